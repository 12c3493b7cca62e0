/*
 * Implements a text field that keeps its current content in text_. Code changes it through
 * set_text, which also writes the value attribute, while typing arrives as Text events, which
 * store the new text first and then run the callbacks in the order they were added.
 */
#include "tavricui/elements/value_editors.h"

namespace tavricui {

TextInput::TextInput(ResourceId id, Element* parent, bool text_visible)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Text), "input", false) {
    if (!text_visible) {
        set_attribute("type", "password");
    }
    set_min_width(60.0f, Unit::Dp);
    set_border_color(theme::color::TextA50);
    set_border_width(theme::border::width, Unit::Dp);
    // The border takes its share of the 8 dp, so border and padding together stay 8 dp if the
    // border width changes.
    set_padding(8.0f - theme::border::width, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_focus_mode(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();
    focus_style_.set_border_color(theme::color::Primary);
    add_style(&focus_style_, {"focus"});
}

TextInput::~TextInput() = default;

// Does not run the text callbacks itself; those are run from the Text event.
void TextInput::set_text(std::string_view text) {
    text_ = std::string(text);
    set_attribute("value", text_);
}

void TextInput::add_text_changed_callback(std::function<void(const std::string&)> callback) {
    text_changed_callbacks_.push_back(std::move(callback));
}

void TextInput::set_focus_callback(std::function<void(bool)> callback) { focus_callback_ = std::move(callback); }

void TextInput::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        if (focus_callback_) {
            focus_callback_(active);
        }
        set_style_enabled("focus", active);
        break;
    }
    case EventType::Text:
        text_ = std::get<EventText>(event.variant).text;
        for (const auto& callback : text_changed_callbacks_) {
            callback(text_);
        }
        break;
    default: break;
    }
}

} // namespace tavricui
