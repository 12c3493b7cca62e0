/*
 * Calls the program's hooks directly with hand-made records and compares the answers for game
 * threads, audio tasks, controller ports and input options. The last two tests change state shared
 * by the whole process (player mode, installed services, config tabs) and reset it at the end, so
 * that later tests do not meet their settings.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "moravex/tasks.h"
#include "tavric/audio/asp_main.h"
#include "tavriciled/program_hooks.h"
#include "tavricinput/controller_state.h"
#include "tavricinput/input.h"
#include "tavricinput/ui_services.h"
#include "tavricui/config_tabs.h"

TEST(ProgramHooks, GameThreadNamesComeFromTheThreadRecord) {
    uint8_t record[0x20] = {};
    const uint32_t priority = 10;
    const uint32_t id = 5;
    std::memcpy(record + 4, &priority, 4); // words are in host order in game memory
    std::memcpy(record + 20, &id, 4);
    std::string name;
    tavriciled::get_game_thread_name(name, record);
    EXPECT_EQ(name, "[Game] 5 (priority 10)");
}

TEST(ProgramHooks, OnlyAudioTasksHaveAMicrocode) {
    moravex::OSTask task{};
    task.type = 2;
    EXPECT_EQ(tavriciled::get_rsp_microcode(&task), &aspMain);
    task.type = 7;
    ::testing::internal::CaptureStderr();
    // An unknown type gives a null pointer and a line on stderr, so the capture has to start
    // before this call.
    EXPECT_EQ(tavriciled::get_rsp_microcode(&task), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown task: 7\n");
}

TEST(ProgramHooks, OnlyPortZeroHoldsAController) {
    tavricinput::set_single_player_mode(true);
    EXPECT_EQ(tavriciled::get_connected_device_info(0).kind, 1u);
    EXPECT_EQ(tavriciled::get_connected_device_info(0).accessory, 1u);
    for (int port : {1, 2, 3}) {
        EXPECT_EQ(tavriciled::get_connected_device_info(port).kind, 0u);
    }
    // In multiplayer mode port 0 answers only once player 0 is assigned: nobody is yet.
    tavricinput::set_single_player_mode(false);
    EXPECT_EQ(tavriciled::get_connected_device_info(0).kind, 0u);
    tavricinput::set_single_player_mode(true);
}

// The input layer reads the general options through the record main installs.
TEST(ProgramHooks, InputLayerReadsTheGeneralOptions) {
    tavricui::config::reset_config_tabs_for_tests();
    tavric::config::Config& general = tavricui::config::create_general_tab({true, false, false}, "General");
    general.set_option_value("joystick_deadzone", 20.0);
    tavricinput::set_ui_services(tavriciled::input_ui_services());

    const tavricinput::UiServices& services = tavricinput::ui_services();
    EXPECT_TRUE(services.has_rumble_strength());
    // Only the dead zone was set above, so 25.0 is what a freshly created general tab yields.
    EXPECT_EQ(services.get_rumble_strength(), 25.0);
    EXPECT_FALSE(services.has_mouse_sensitivity());
    float x = 1.0f;
    float y = 1.0f;
    // The option of 20 percent becomes 0.2, which is also the return value. The rest of the range
    // is stretched: (0.6 - 0.2) / (1 - 0.2) = 0.5 for x, while 0.1 lies inside the zone and gives
    // 0 for y.
    EXPECT_FLOAT_EQ(tavricinput::apply_joystick_deadzone(0.6f, -0.1f, x, y), 0.2f);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_EQ(y, 0.0f);
    // Without a mouse option there is no mouse aim, and no UI captures input yet.
    tavricinput::get_mouse_deltas(x, y);
    // x still held 0.5 from the dead zone check, so the zero was written by get_mouse_deltas.
    EXPECT_EQ(x, 0.0f);
    EXPECT_FALSE(tavricinput::game_input_disabled());

    // The services read the general options, so they are taken out before the tabs are reset.
    tavricinput::set_ui_services({});
    tavricui::config::reset_config_tabs_for_tests();
}
