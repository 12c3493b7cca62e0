#pragma once
// Shared fixture of the menu tests: the UI started through its init hook on a recording render
// device (so contexts are really shown and hidden), frames drawn by the draw hook, option groups
// in a temporary config folder, and helpers that deliver framework events as the UI thread does.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording_device.h"
#include "tavric/runtime_context.h"
#include "tavricinput/input_context.h"
#include "tavricui/core/element.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/menus_context.h"
#include "ui_test_support.h"

namespace menu_test {

// The id of the game the launcher and mod menu tests register.
inline constexpr const char* game_id = "karvo.test";

class MenuFixture : public Vexil::test::RecordingDeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers the program's tabs (general with every feature, controls, graphics, sound, mods)
    // and finalises them from the temporary config folder.
    void register_program_tabs();
    // Finalises the tabs registered so far.
    void finalize_tabs();
    // Starts the UI: the prompt, and the configuration modal when the tabs were finalised.
    void start_ui();
    // One presented frame.
    void frame();
    // Runs `work` with `context` open on this thread, under the UI lock as the UI thread does.
    void in_context(tavricui::ContextId context, const std::function<void()>& work);
    // Raises `event` on `element` in `context`.
    void raise(tavricui::ContextId context, tavricui::Element* element, const tavricui::Event& event);
    // A new context, shown.
    tavricui::ContextId make_shown_context();
    // The element's text as drawn (line breaks as line feeds); read under the UI lock.
    std::string text_of(const tavricui::Element* element);
    std::filesystem::path config_file(const std::string& name) const { return config_folder.path() / name; }
    std::vector<std::string> take_boxes();

    test_support::TempFolder config_folder{"tavricui"};
    // The input layer's state for the test; a fixture may put one with its own clock in its place.
    std::optional<tavricinput::ScopedInputContext> input_context;
    // The runtime's: no game started and no quit requested.
    std::optional<tavric::ScopedRuntimeContext> runtime_context;
    // The program's name, fonts and error box.
    std::optional<tavricui::ScopedProgramConfig> program_config;
    // The menus': no tabs, no launcher, no prompt.
    std::optional<tavricui::ScopedMenusContext> menus_context;
    void fresh_menus() {
        menus_context.reset();
        menus_context.emplace();
    }
    void fresh_runtime() {
        runtime_context.reset();
        runtime_context.emplace();
    }

private:
    bool started_ = false;
    bool tabs_finalized_ = false;
    std::mutex boxes_mutex_;
    std::vector<std::string> boxes_; // guarded by boxes_mutex_
    std::unique_ptr<trelm::RenderCommandQueue> queue_;
    std::unique_ptr<trelm::RenderCommandList> list_;
    std::unique_ptr<trelm::RenderTexture> target_;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer_;
};

} // namespace menu_test
