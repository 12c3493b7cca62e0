#pragma once
// Shared fixture of the UI framework tests: a markup context drawn by the software render
// interface, handed to the UI as its markup context, and helpers that stand in for the UI
// thread's frame until the UI core exists.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "markup/context.h"
#include "markup/software_render_interface.h"
#include "tavricui/core/document.h"
#include "tavricui/core/element.h"
#include "tavricui/core/ui_context.h"
#include "temp_folder.h"

namespace ui_test {

class UiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `build` with `context` open on the calling thread.
    void in_context(tavricui::ContextId context, const std::function<void()>& build);
    // A new context whose document is shown.
    tavricui::ContextId make_shown_context();
    // One frame as the UI thread runs it: under the UI lock, each given context applies its
    // updates, then the markup context updates and renders.
    void frame(std::initializer_list<tavricui::ContextId> contexts);
    // Engine input under the UI lock, as the UI thread delivers it.
    void press_key(int key);
    void move_mouse(int x, int y);
    void click_at(int x, int y);

    std::unique_ptr<markup::Context> markup_context;
    std::unique_ptr<markup::SoftwareRenderInterface> render;
};

// An element that records the framework events it receives, as "Type payload" texts.
class Probe : public tavricui::Element {
public:
    using Element::Element;
    void process_event(const tavricui::Event& event) override;
    tavricui::InputValue get_input_value() override { return value; }
    std::string_view get_type_name() const override { return "Probe"; }

    std::vector<std::string> seen;
    tavricui::InputValue value = std::monostate{};
};

std::string describe(const tavricui::Event& event);

} // namespace ui_test
