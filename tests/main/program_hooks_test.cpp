#include <gtest/gtest.h>

#include <cstring>

#include "moravex/tasks.h"
#include "tavric/audio/asp_main.h"
#include "tavricinput/input.h"
#include "tavriciled/program_hooks.h"

TEST(ProgramHooks, GameThreadNamesComeFromTheThreadRecord) {
    uint8_t record[0x20] = {};
    const uint32_t priority = 10;
    const uint32_t id = 5;
    std::memcpy(record + 4, &priority, 4);   // words are in host order in game memory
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
