#include <gtest/gtest.h>

#include <cstring>

#include "moravex/tasks.h"
#include "tavric/audio/asp_main.h"
#include "tavriciled/program_hooks.h"
#include "tavricinput/controller_state.h"
#include "tavricinput/input.h"
#include "tavricinput/ui_services.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/menus_context.h"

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
    const tavricui::ScopedMenusContext menus;
    tavric::config::Config& general = tavricui::config::create_general_tab({true, false, false}, "General");
    general.set_option_value("joystick_deadzone", 20.0);
    tavricinput::set_ui_services(tavriciled::input_ui_services());

    const tavricinput::UiServices& services = tavricinput::ui_services();
    EXPECT_TRUE(services.has_rumble_strength());
    EXPECT_EQ(services.get_rumble_strength(), 25.0);
    EXPECT_FALSE(services.has_mouse_sensitivity());
    float x = 1.0f;
    float y = 1.0f;
    EXPECT_FLOAT_EQ(tavricinput::apply_joystick_deadzone(0.6f, -0.1f, x, y), 0.2f);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_EQ(y, 0.0f);
    // Without a mouse option there is no mouse aim, and no UI captures input yet.
    tavricinput::get_mouse_deltas(x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_FALSE(tavricinput::game_input_disabled());

    tavricinput::set_ui_services({});
}

namespace {

// What the render context hook below saw, and the context it put in the made one's place.
struct SeenContext {
    moravex::renderer::RendererContext* made = nullptr;
    moravex::renderer::RendererContext* replacement = nullptr;
    uint8_t* rdram = nullptr;
};
SeenContext seen_context;

class ReplacementContext final : public moravex::renderer::RendererContext {
public:
    explicit ReplacementContext(std::unique_ptr<moravex::renderer::RendererContext> made) : made_(std::move(made)) {}
    bool valid() override { return made_->valid(); }
    uint32_t get_setup_result() override { return made_->get_setup_result(); }
    uint32_t get_chosen_api() override { return made_->get_chosen_api(); }
    bool update_config(const moravex::renderer::GraphicsConfig&, const moravex::renderer::GraphicsConfig&) override {
        return false;
    }
    void enable_instant_present() override {}
    void send_dl(const moravex::OSTask*) override {}
    void send_dummy_workload(uint32_t) override {}
    void update_screen() override {}
    void shutdown() override {}
    uint32_t get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }

private:
    std::unique_ptr<moravex::renderer::RendererContext> made_;
};

void wrap_context(std::unique_ptr<moravex::renderer::RendererContext>& context, uint8_t* rdram) {
    seen_context.made = context.get();
    seen_context.rdram = rdram;
    context = std::make_unique<ReplacementContext>(std::move(context));
    seen_context.replacement = context.get();
}

} // namespace

// The program's render context reaches the hook before anything else does, and what the hook leaves
// in its place is what the runtime gets. Without a window the renderer's set-up fails at once, which
// is enough here.
TEST(ProgramHooks, TheRenderContextHookSeesEachContextAndMayWrapIt) {
    uint8_t rdram[16] = {};
    const tavric::StartupConfig config = tavriciled::make_startup_config({0, 2, 6, ""}, tavriciled::CommandLine{});
    ASSERT_NE(config.renderer_hooks.create_render_context, nullptr);

    std::unique_ptr<moravex::renderer::RendererContext> plain;
    config.renderer_hooks.create_render_context(plain, rdram, moravex::WindowHandle{}, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(seen_context.made, nullptr) << "no hook is set by default";

    tavriciled::set_render_context_hook(wrap_context);
    std::unique_ptr<moravex::renderer::RendererContext> wrapped;
    config.renderer_hooks.create_render_context(wrapped, rdram, moravex::WindowHandle{}, false);
    tavriciled::set_render_context_hook(nullptr);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_NE(seen_context.made, nullptr);
    EXPECT_EQ(seen_context.rdram, rdram);
    EXPECT_EQ(wrapped.get(), seen_context.replacement);
    EXPECT_FALSE(wrapped->valid()) << "the made context answers through the wrapper";
}
