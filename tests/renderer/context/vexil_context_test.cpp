// The render context on the software Vulkan driver with the validation layer, in a window of the
// test's X server: set-up and its failure, the configuration it keeps from the runtime's graphics
// options and answers the render scale from, the MSAA level it publishes, frames and shutdown.
#include <gtest/gtest.h>

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "tavric/config_path.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/renderer_services.h"
#include "temp_folder.h"
#include "vexil/vexil_context.h"
#include "window_test.h"

namespace {

using moravex::renderer::GraphicsConfig;
using moravex::renderer::RendererContext;

class VexilContextTest : public Vexil::test::WindowTest {
protected:
    VexilContextTest() : WindowTest("context", 640, 720) {}

    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The program makes the graphics options before the renderer, which reports to them.
        static bool graphics_options_made = false;
        if (!graphics_options_made) {
            tavricui::config::create_graphics_tab("Graphics");
            graphics_options_made = true;
        }
    }
    void TearDown() override {
        WindowTest::TearDown();
        moravex::set_graphics_config(GraphicsConfig{});
    }

    std::vector<uint8_t> rdram = std::vector<uint8_t>(1 << 20);
};

TEST_F(VexilContextTest, KeepsTheMappedConfigurationAndAnswersTheRenderScale) {
    withoutValidationMessages([&] {
        GraphicsConfig config;
        config.res_option = 1;
        config.ds_option = 4;
        config.msaa_option = 2;
        config.api_option = 2;
        moravex::set_graphics_config(config);
        tavricui::renderer::set_max_msaa_level(3);

        std::unique_ptr<RendererContext> context;
        tavricui::renderer::create_vexil_context(context, rdram.data(), {window, 0}, true, false);
        ASSERT_TRUE(context->valid()) << context->get_setup_result();
        EXPECT_EQ(context->get_setup_result(), 0u);
        EXPECT_EQ(context->get_chosen_api(), 2u);
        // Original 2x with downsampling 4 renders at 8 times the console's size.
        EXPECT_EQ(context->get_resolution_scale(), 8.0f);
        // The software driver has no programmable sample positions, so no MSAA is offered.
        EXPECT_EQ(tavricui::renderer::get_max_msaa_level(), 0);

        struct Step {
            const char* name;
            std::function<void(GraphicsConfig&)> change;
            bool changed;
            float scale;
        };
        const Step steps[] = {
            {"equal records", [](GraphicsConfig&) {}, false, 8.0f},
            {"the api alone", [](GraphicsConfig& c) { c.api_option = 1; }, true, 8.0f},
            {"the window's integer scale", [](GraphicsConfig& c) { c.res_option = 2; }, true, 3.0f},
            {"MSAA 8x", [](GraphicsConfig& c) { c.msaa_option = 3; }, true, 3.0f},
            {"original size", [](GraphicsConfig& c) { c.res_option = 0; }, true, 4.0f},
        };
        GraphicsConfig current = config;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            GraphicsConfig next = current;
            step.change(next);
            EXPECT_EQ(context->update_config(current, next), step.changed);
            EXPECT_EQ(context->get_resolution_scale(), step.scale);
            current = next;
        }

        for (int frame = 0; frame < 3; ++frame) {
            context->update_screen();
        }
        // The rate the renderer keeps: the display's, when it reports one; none is made up when it
        // does not (as Xvfb's screens may not).
        SDL_DisplayMode mode{};
        if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0) {
            EXPECT_GE(context->get_display_framerate(), 1u);
        } else {
            EXPECT_EQ(context->get_display_framerate(), 0u);
        }
        context->shutdown();
        context.reset();
    });
}

TEST_F(VexilContextTest, AFailedSetupIsInvalidAndStillNamesItsApi) {
    withoutValidationMessages([&] {
        std::unique_ptr<RendererContext> context;
        // Without a window there is nothing to make a swap chain for.
        tavricui::renderer::create_vexil_context(context, rdram.data(), {nullptr, 0}, true, false);
        EXPECT_FALSE(context->valid());
        EXPECT_EQ(context->get_setup_result(), 3u);
        EXPECT_EQ(context->get_chosen_api(), 2u);
        EXPECT_EQ(context->get_display_framerate(), 0u) << "no monitor rate is known without a renderer";
        context.reset();
    });
}

// The renderer's own file in the config folder keeps what only the inspector sets; the settings
// the menus own stand over it, so a start never shows other settings than the menus do.
TEST_F(VexilContextTest, TheMenusSettingsStandOverTheRenderersOwnFile) {
    test_support::TempFolder home;
    test_support::write_text(home.path() / "vexil.json",
                             R"({"configuration": {"resolution": "Original", "downsampleMultiplier": 1}})");
    tavric::set_config_path(home.path());
    withoutValidationMessages([&] {
        GraphicsConfig config;
        config.res_option = 1;
        config.ds_option = 4;
        moravex::set_graphics_config(config);
        std::unique_ptr<RendererContext> context;
        tavricui::renderer::create_vexil_context(context, rdram.data(), {window, 0}, false, false);
        ASSERT_TRUE(context->valid()) << context->get_setup_result();
        // Original 2x with downsampling 4, as the menus say; the file's original size would be 1.
        EXPECT_EQ(context->get_resolution_scale(), 8.0f);
        context->shutdown();
        context.reset();
    });
    tavric::set_config_path({});
}

} // namespace
