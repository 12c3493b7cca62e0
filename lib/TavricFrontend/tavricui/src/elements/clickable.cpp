/*
 * Provides a bare clickable area that reports pointer positions, and a pill-shaped button with an
 * optional icon and an optional label. The area forwards presses and drags to its callbacks with
 * their coordinates, while the pill reacts to completed clicks and passes no arguments. Both
 * switch named states from events and share the enabled-state helper with the other buttons. The
 * pill also reuses their state styles, but picks its own colours and alphas.
 */
#include "tavricui/elements/clickable.h"

#include "tavricui/elements/containers.h"

namespace tavricui {

Clickable::Clickable(ResourceId id, Element* parent, bool draggable)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Hover) | event_bit(EventType::Enable) |
                  event_bit(EventType::MouseButton) | (draggable ? event_bit(EventType::Drag) : 0u),
              "div", false) {
    set_cursor(Cursor::Pointer);
    // Dragging needs both halves: the Drag event bit passed to the base above, and the drag mode
    // set here.
    if (draggable) {
        set_drag(Drag::Drag);
    }
}

Clickable::~Clickable() = default;

void Clickable::add_pressed_callback(std::function<void(float, float)> callback) {
    pressed_callbacks_.push_back(std::move(callback));
}

void Clickable::add_dragged_callback(std::function<void(float, float, DragPhase)> callback) {
    dragged_callbacks_.push_back(std::move(callback));
}

void Clickable::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MouseButton: {
        const auto& press = std::get<EventMouseButton>(event.variant);
        // Fires when button 0 goes down, not when it is released, so callbacks get the position
        // where the press began. Releases and other buttons are ignored.
        if (is_enabled() && press.button == 0 && press.pressed) {
            for (const auto& callback : pressed_callbacks_) {
                callback(press.x, press.y);
            }
        }
        break;
    }
    case EventType::Drag: {
        const auto& drag = std::get<EventDrag>(event.variant);
        // Every phase of the drag goes through the same callbacks, which have to tell start,
        // movement and end apart by the phase. Disabling the element stops the reports, even in
        // the middle of a drag.
        if (is_enabled()) {
            for (const auto& callback : dragged_callbacks_) {
                callback(drag.x, drag.y, drag.phase);
            }
        }
        break;
    }
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: apply_enabled_state(*this, std::get<EventEnable>(event.variant).active); break;
    default: break;
    }
}

// An empty text or icon source creates no child for it, so label_ or icon_ stays null and later
// code has to check before using the icon.
PillButton::PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& icon_src,
                       ButtonStyle style, int size)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      size_(size) {
    ContextId context = get_current_context();
    const float border_w = theme::border::width;
    const float e = static_cast<float>(size) - 2.0f * border_w;
    enable_focus();
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    // The minimum width equals the height, so a pill with very short content is still at least as
    // wide as it is tall; automatic width lets longer text stretch it.
    set_min_width(e, Unit::Dp);
    set_width_auto();
    // Small pills get tight sides, 2 dp for size 20 and 6 dp for size 32; other sizes get 16 dp.
    const float side = size == 32 ? 6.0f : size == 20 ? 2.0f : 16.0f;
    set_padding_left(side, Unit::Dp);
    set_padding_right(side, Unit::Dp);
    set_height(e, Unit::Dp);
    set_min_height(e, Unit::Dp);
    set_max_height(e, Unit::Dp);
    // Half the height as radius gives fully rounded ends. This call also makes the border
    // transparent, so it stays ahead of set_style.
    states_.style_round_button(*this, e / 2.0f);
    FocusBorder* focus_border = context.create_element<FocusBorder>(this, true);
    focus_border->set_border_radius(e / 2.0f + 4.0f * border_w, Unit::Dp);
    if (!icon_src.empty()) {
        // Matches the icon button's table except at size 32, where the icon is 12 dp instead of
        // 24. Here the value sets the height, not the width.
        const float icon_size = size == 20 ? 16.0f : size == 72 ? 40.0f : size == 32 ? 12.0f : 32.0f;
        icon_ = context.create_element<Svg>(this, icon_src);
        icon_->set_height(icon_size, Unit::Dp);
        icon_->set_image_color(theme::color::TextDim);
    }
    if (!text.empty()) {
        label_ = context.create_element<Label>(this, text, LabelStyle::Large);
        // The gap separates icon from label, so a pill with text alone gets none and its label
        // stays centred.
        if (icon_ != nullptr) {
            label_->set_margin_left(8.0f, Unit::Dp);
        }
    }
    set_style(style);
}

PillButton::~PillButton() = default;

// Unlike the other buttons, Tertiary and Basic take the Text colour here, and only Basic loses its
// resting border and fill.
void PillButton::set_style(ButtonStyle style) {
    style_ = style;
    switch (style) {
    case ButtonStyle::Primary: apply_color(theme::color::Primary, false); break;
    case ButtonStyle::Secondary: apply_color(theme::color::Secondary, false); break;
    case ButtonStyle::Tertiary: apply_color(theme::color::Text, false); break;
    case ButtonStyle::Success: apply_color(theme::color::Success, false); break;
    case ButtonStyle::Warning: apply_color(theme::color::Warning, false); break;
    case ButtonStyle::Danger: apply_color(theme::color::Danger, false); break;
    case ButtonStyle::Basic: apply_color(theme::color::Text, true); break;
    }
}

// Basic is invisible at rest and gets a soft border of 77 on hover or focus, where other styles go
// to 255; the fill is 77 for both. Disabled colours are not set, since the half opacity from
// style_round_button does the dimming.
void PillButton::apply_color(theme::color color, bool basic) {
    set_border_color(color, basic ? 0 : 204);
    set_background_color(color, basic ? 0 : 13);
    for (Style* s : {&states_.hover, &states_.focus}) {
        s->set_border_color(color, basic ? 77 : 255);
        s->set_background_color(color, 77);
    }
    states_.register_on(*this);
}

void PillButton::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks_.push_back(std::move(callback));
}

void PillButton::process_event(const Event& event) {
    // The icon is coloured apart from the button's styles, and a pill with text alone has none,
    // hence the null check.
    auto icon_colour = [this](bool lit) {
        if (icon_ != nullptr) {
            icon_->set_image_color(lit ? theme::color::Text : theme::color::TextDim);
        }
    };
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            for (const auto& callback : pressed_callbacks_) {
                callback();
            }
        }
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        icon_colour(active);
        break;
    }
    case EventType::Hover: {
        const bool hovered = std::get<EventHover>(event.variant).active && is_enabled();
        set_style_enabled("hover", hovered);
        icon_colour(hovered);
        break;
    }
    case EventType::Enable:
        apply_enabled_state(*this, std::get<EventEnable>(event.variant).active);
        // Dims the icon whichever way the enabled state changed.
        icon_colour(false);
        break;
    default: break;
    }
}

} // namespace tavricui
