/*
 * Implements a row of mutually exclusive options, each a focusable label that reports its index
 * when clicked. The row owns the choice: a click goes from the option to select(), which moves the
 * checked mark, stores the index and tells the listeners. Values set from code take the same path
 * but stay silent. Navigation set on the row is handed on to the options at its edges, because the
 * options are what holds the focus.
 */
#include "tavricui/elements/value_editors.h"

#include <algorithm>
#include <cmath>

#include "tavricui/elements/button.h"
#include "tavricui/elements/containers.h"

namespace tavricui {

namespace {

// Truncated toward zero and wrapped to 32 bits; kept inside the 64-bit range first so that a
// mod's out-of-range number cannot reach an undefined conversion.
uint32_t truncate_to_u32(double v) {
    // NaN and both infinities become 0, which selects the first option.
    if (!std::isfinite(v)) {
        return 0;
    }
    // The limit of 9.0e18 lies just inside the signed 64-bit maximum of about 9.22e18, so the cast
    // below is defined.
    const double t = std::clamp(std::trunc(v), -9.0e18, 9.0e18);
    // Going through the signed type lets negatives wrap: -1.5 becomes -1 and then 4294967295,
    // while 4294967297.0 becomes 1.
    return static_cast<uint32_t>(static_cast<int64_t>(t));
}

} // namespace

RadioOption::RadioOption(ResourceId id, Element* parent, std::string_view label, uint32_t index)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable) | event_bit(EventType::Update) | event_bit(EventType::MouseButton),
              "label", true),
      index_(index) {
    enable_focus();
    set_text(label);
    set_cursor(Cursor::Pointer);
    set_typography(theme::Typography::LabelSM);
    // The border is present from the start and the styles only recolour it, so checking or
    // focusing an option does not shift the layout.
    set_border_color(theme::color::Text, 0);
    set_border_bottom_width(theme::border::width, Unit::Dp);
    set_color(theme::color::TextInactive);
    set_padding_top(8.0f, Unit::Dp);
    // The border's width is taken off the padding, so padding and border together come to 8 dp,
    // the same as above the text.
    set_padding_bottom(8.0f - theme::border::width, Unit::Dp);
    set_text_transform(TextTransform::Uppercase);
    set_height_auto();
    set_opacity(1.0f);
    hover_style_.set_color(theme::color::WhiteA80);
    checked_style_.set_color(theme::color::White);
    checked_style_.set_border_color(theme::color::Text);
    focus_style_.set_border_color(theme::color::SecondaryA80);
    disabled_style_.set_color(theme::color::TextInactive);
    disabled_style_.set_opacity(0.5f);
    disabled_style_.set_cursor(Cursor::None);
    add_style(&hover_style_, {"hover"});
    add_style(&checked_style_, {"checked"});
    add_style(&focus_style_, {"focus"});
    add_style(&disabled_style_, {"disabled"});
}

RadioOption::~RadioOption() = default;

void RadioOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // A disabled option is out of the choice: its clicks select nothing.
        if (on_clicked_ && is_enabled()) {
            on_clicked_(index_);
        }
        break;
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        show_focus(*this, active);
        // Passed on to the row, so its focus callback also fires when the focus lands on a single
        // option.
        if (on_focus_) {
            on_focus_(active);
        }
        break;
    }
    case EventType::Enable: apply_enabled_state(*this, std::get<EventEnable>(event.variant).active); break;
    case EventType::Update: pulse_focus(*this, focus_style_); break;
    default: break;
    }
}

Radio::Radio(ResourceId id, Element* parent)
    : Container(id, parent, FlexDirection::Row, JustifyContent::FlexStart,
                event_bit(EventType::Focus) | event_bit(EventType::Enable) | event_bit(EventType::Update)) {
    set_gap(24.0f, Unit::Dp);
    set_align_items(AlignItems::FlexStart);
    set_as_navigation_container(NavigationType::Horizontal);
}

Radio::~Radio() = default;

// An option's index is its position at the time it is added. The first one is checked at once,
// without notifying, so a row with options starts with a choice. Each later one is linked left and
// right with its predecessor: the third gets index 2 and is joined to options_[1].
void Radio::add_option(std::string_view label) {
    ContextId context = get_current_context();
    const auto index = static_cast<uint32_t>(options_.size());
    RadioOption* option = context.create_element<RadioOption>(this, label, index);
    // Clicking the option that is already chosen moves the focus to it, but select() then returns
    // early and no listener is called.
    option->set_on_clicked([this, option](uint32_t i) {
        option->focus();
        select(i, false, true);
    });
    option->set_on_focus([this](bool active) {
        if (focus_callback_) {
            focus_callback_(active);
        }
    });
    options_.push_back(option);
    if (options_.size() == 1) {
        option->set_style_enabled("checked", true);
        option->set_selected(true);
        index_ = 0;
    } else {
        RadioOption* previous = options_[options_.size() - 2];
        previous->set_nav(NavDirection::Right, *option);
        option->set_nav(NavDirection::Left, *previous);
    }
}

// Moves the checked mark from the old index to the new one. Either may lie outside the list: with
// three options, index 5 unchecks the old one, checks none and is still stored, and a following
// index 1 finds nothing to uncheck.
void Radio::select(uint32_t index, bool force, bool notify) {
    if (index == index_ && !force) {
        return;
    }
    if (index_ < options_.size()) {
        options_[index_]->set_style_enabled("checked", false);
        options_[index_]->set_selected(false);
    }
    if (index < options_.size()) {
        options_[index]->set_style_enabled("checked", true);
        options_[index]->set_selected(true);
    }
    // Stored before the callbacks run, so a listener that reads the input value gets the new
    // index.
    index_ = index;
    if (notify) {
        for (const auto& callback : index_changed_callbacks_) {
            callback(index);
        }
    }
}

// Silent on purpose of the last argument: listeners hear about clicks, not about values set from
// code.
void Radio::set_index(uint32_t index) { select(index, false, false); }

void Radio::add_index_changed_callback(std::function<void(uint32_t)> callback) {
    index_changed_callbacks_.push_back(std::move(callback));
}

void Radio::set_focus_callback(std::function<void(bool)> callback) { focus_callback_ = std::move(callback); }

// Picks the options from which a direction leaves the row. Up and Down leave from each option,
// Right only from the last and Left only from the first, so the links between neighbours made in
// add_option() are not overwritten.
template <typename Apply>
void Radio::for_nav_targets(NavDirection direction, Apply apply) {
    // front() and back() are undefined on an empty list.
    if (options_.empty()) {
        return;
    }
    switch (direction) {
    case NavDirection::Up:
    case NavDirection::Down:
        for (RadioOption* option : options_) {
            apply(*option);
        }
        break;
    case NavDirection::Right: apply(*options_.back()); break;
    case NavDirection::Left: apply(*options_.front()); break;
    }
}

// This setter and the three after it apply the rule to the container and then to its edge options.
// They reach only options that exist by now, so navigation should be set after the options are
// added.
void Radio::set_nav_auto(NavDirection direction) {
    Container::set_nav_auto(direction);
    for_nav_targets(direction, [direction](Element& e) { e.set_nav_auto(direction); });
}

void Radio::set_nav_none(NavDirection direction) {
    Container::set_nav_none(direction);
    for_nav_targets(direction, [direction](Element& e) { e.set_nav_none(direction); });
}

void Radio::set_nav(NavDirection direction, const Element& target) {
    Container::set_nav(direction, target);
    // Capturing target by reference is fine because the lambda is used up before this call
    // returns.
    for_nav_targets(direction, [direction, &target](Element& e) { e.set_nav(direction, target); });
}

void Radio::set_nav_manual(NavDirection direction, std::string_view selector) {
    Container::set_nav_manual(direction, selector);
    for_nav_targets(direction, [direction, selector](Element& e) { e.set_nav_manual(direction, selector); });
}

void Radio::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        if (!options_.empty() && focus_callback_) {
            focus_callback_(std::get<EventFocus>(event.variant).active);
        }
        break;
    // Enabling or disabling the row overrides the state of each option, including one that was set
    // separately.
    case EventType::Enable: {
        const bool enabled = std::get<EventEnable>(event.variant).active;
        for (RadioOption* option : options_) {
            option->set_enabled(enabled);
        }
        break;
    }
    default: break;
    }
}

InputValue Radio::get_input_value() { return index_; }

// Accepts the three numeric kinds and ignores others. A negative number wraps to a huge index, so
// no option ends up checked: -1.0 is stored as 4294967295.
void Radio::set_input_value(const InputValue& value) {
    if (const auto* u = std::get_if<uint32_t>(&value)) {
        set_index(*u);
    } else if (const auto* f = std::get_if<float>(&value)) {
        set_index(truncate_to_u32(*f));
    } else if (const auto* d = std::get_if<double>(&value)) {
        set_index(truncate_to_u32(*d));
    }
}

} // namespace tavricui
