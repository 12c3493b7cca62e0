/*
 * Gives each UI test a headless 640 by 480 markup context drawn in software, and stands in for the
 * UI thread's frame and input. SetUp hands the context to the UI library, and TearDown takes it
 * back before freeing it. Tests build elements inside in_context, then call frame to apply queued
 * updates, lay out and render. The frame and input helpers take the UI lock themselves.
 */
#include "ui_test_support.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>

#include "markup/input.h"
#include "tavricui/core/color_parser.h"

namespace ui_test {

void UiFixture::SetUp() {
    // Error boxes of death tests must not reach a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    tavricui::install_color_parser();
    markup_context = std::make_unique<markup::Context>("main", markup::Vector2i{640, 480});
    render = std::make_unique<markup::SoftwareRenderInterface>(640, 480);
    markup_context->set_render_interface(render.get());
    tavricui::register_color_element(*markup_context);
    tavricui::set_markup_context(markup_context.get(), "assets/");
}

void UiFixture::TearDown() {
    // The UI's contexts go first, while the markup context they were created against still exists.
    // The UI then drops its pointer, and only after that is the markup context freed.
    tavricui::destroy_all_contexts();
    tavricui::set_markup_context(nullptr, "");
    // Freed here because members are destroyed in reverse order: render would otherwise go before
    // the context that was given its raw pointer.
    markup_context.reset();
}

void UiFixture::in_context(tavricui::ContextId context, const std::function<void()>& build) {
    context.open();
    build();
    context.close();
}

tavricui::ContextId UiFixture::make_shown_context() {
    tavricui::ContextId id = tavricui::create_context();
    std::lock_guard ui(tavricui::ui_mutex());
    id.get_document()->show(markup::FocusFlag::None);
    return id;
}

void UiFixture::frame(std::initializer_list<tavricui::ContextId> contexts) {
    std::lock_guard ui(tavricui::ui_mutex());
    for (tavricui::ContextId id : contexts) {
        id.open();
        // Runs before the markup update, so style changes made by these updates are computed and
        // drawn in the same frame.
        id.process_updates();
        id.close();
    }
    markup_context->update();
    markup_context->render();
}

void UiFixture::press_key(int key) {
    std::lock_guard ui(tavricui::ui_mutex());
    markup_context->process_key_down(static_cast<markup::KeyIdentifier>(key), 0);
}

void UiFixture::move_mouse(int x, int y) {
    std::lock_guard ui(tavricui::ui_mutex());
    markup_context->process_mouse_move(x, y, 0);
}

void UiFixture::click_at(int x, int y) {
    std::lock_guard ui(tavricui::ui_mutex());
    // The button events carry no position, so the move decides where the click lands.
    markup_context->process_mouse_move(x, y, 0);
    markup_context->process_mouse_button_down(0, 0);
    markup_context->process_mouse_button_up(0, 0);
}

// Picks the text by the type held in the variant, so a click at 1, 1 becomes "Click 1 1".
// Enumerations are printed as their integer values. An alternative that no overload accepts stops
// the build, and an event without a payload reads "Update".
std::string describe(const tavricui::Event& event) {
    using tavricui::EventType;
    struct Visitor {
        std::string operator()(const tavricui::EventClick& e) const { return fmt::format("Click {} {}", e.x, e.y); }
        std::string operator()(const tavricui::EventFocus& e) const { return fmt::format("Focus {}", e.active); }
        std::string operator()(const tavricui::EventHover& e) const { return fmt::format("Hover {}", e.active); }
        std::string operator()(const tavricui::EventEnable& e) const { return fmt::format("Enable {}", e.active); }
        std::string operator()(const tavricui::EventDrag& e) const {
            return fmt::format("Drag {} {} {}", e.x, e.y, static_cast<int>(e.phase));
        }
        std::string operator()(const tavricui::EventText& e) const { return "Text " + e.text; }
        std::string operator()(const tavricui::EventNavigate& e) const {
            return fmt::format("Navigate {}", static_cast<int>(e.direction));
        }
        std::string operator()(const tavricui::EventMouseButton& e) const {
            return fmt::format("MouseButton {} {} {} {}", e.x, e.y, e.button, e.pressed);
        }
        std::string operator()(const tavricui::EventMenuAction& e) const {
            return fmt::format("MenuAction {}", static_cast<int>(e.action));
        }
        std::string operator()(const std::monostate&) const { return "Update"; }
    };
    return std::visit(Visitor{}, event.variant);
}

void Probe::process_event(const tavricui::Event& event) { seen.push_back(describe(event)); }

} // namespace ui_test
