/*
 * Basic layout boxes, border overlays and the colour pulse that marks the focused element. A focus
 * border starts out transparent and follows its parent's focus state: gaining focus queues an
 * update, and each update paints the current pulse colour and queues the next. Losing focus ends
 * that chain and makes the border transparent again. The colour comes from the shared UI clock, so
 * borders with the same period pulse in step.
 */
#include "tavricui/elements/containers.h"

#include <algorithm>
#include <cmath>

#include "tavricui/core/ui_hooks.h"

namespace tavricui {

Container::Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify,
                     uint32_t events_enabled)
    : Element(id, parent, events_enabled, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(direction);
    set_justify_content(justify);
}

Container::~Container() = default;

ScrollContainer::ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction)
    : Element(id, parent, 0, "div", false) {
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    switch (direction) {
    case ScrollDirection::Horizontal:
        // The limit holds the box to its parent's size along the scroll axis, so that larger
        // content overflows inside it and can be scrolled.
        set_max_width(100.0f, Unit::Percent);
        set_overflow_x(Overflow::Auto);
        break;
    case ScrollDirection::Vertical:
        set_max_height(100.0f, Unit::Percent);
        set_overflow_y(Overflow::Auto);
        break;
    }
}

ScrollContainer::~ScrollContainer() = default;

PseudoBorder::PseudoBorder(ResourceId id, Element* parent, bool inside, float border_width, float gap)
    : Element(id, parent, 0, "div", false) {
    // Zero or a negative width means the theme's width, and this has to be settled before the
    // inset is worked out from it.
    if (border_width <= 0.0f) {
        border_width = theme::border::width;
    }
    set_border_width(border_width, Unit::Dp);
    set_position(Position::Absolute);
    // The overlay lies over or around its parent, so it lets pointer input pass through.
    set_pointer_events(PointerEvents::None);
    // A positive inset moves the frame inwards and a negative one outside the parent. Width 2 and
    // gap 4 give -6 outside, while the inside case ignores the gap.
    const float inset = inside ? border_width : -(border_width + gap);
    set_left(inset, Unit::Dp);
    set_top(inset, Unit::Dp);
    set_right(inset, Unit::Dp);
    set_bottom(inset, Unit::Dp);
}

PseudoBorder::~PseudoBorder() = default;

FocusBorder::FocusBorder(ResourceId id, Element* parent, bool wide)
    : PseudoBorder(id, parent, false, 2.0f * theme::border::width, 2.0f * theme::border::width * (wide ? 2.0f : 1.0f)) {
    // Has to match the colour really set on the border, since show skips any colour equal to it.
    shown_ = unfocused_color();
    set_border_color(shown_);
    // A new element hears one Update at the next frame, which starts the pulse of a parent
    // focused already.
    pulsing_ = parent != nullptr && parent->is_style_enabled("focus");
}

FocusBorder::~FocusBorder() = default;

Color FocusBorder::unfocused_color() {
    Color color = theme::get_color(theme::color::PrimaryL);
    color.a = 0;
    return color;
}

void FocusBorder::show(const Color& color) {
    if (color != shown_) {
        shown_ = color;
        set_border_color(color);
    }
}

void FocusBorder::parent_state_changed(std::string_view state, bool enabled) {
    // Ignoring a repeated state keeps a second focus notice from queueing another update beside
    // the one already running.
    if (state != "focus" || enabled == pulsing_) {
        return;
    }
    pulsing_ = enabled;
    if (enabled) {
        queue_update();
    } else {
        show(unfocused_color());
    }
}

void FocusBorder::process_event(const Event& event) {
    // An update still queued when focus was lost ends here, without painting or queueing another.
    if (event.type != EventType::Update || !pulsing_) {
        return;
    }
    show(get_pulse_color(750));
    queue_update();
}

Color lerp_color(const Color& from, const Color& to, float t) {
    auto channel = [t](uint8_t a, uint8_t b) {
        // Truncates, so halfway from 10 to 15 is 12. The clamp keeps the cast to a byte defined
        // when t lies outside 0 to 1.
        const float v = std::lerp(static_cast<float>(a), static_cast<float>(b), t);
        return static_cast<uint8_t>(std::clamp(std::trunc(v), 0.0f, 255.0f));
    };
    return Color{channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), channel(from.a, to.a)};
}

Color get_pulse_color(uint32_t period_ms) {
    if (period_ms == 0) {
        return theme::get_color(theme::color::SecondaryL);
    }
    // Reads the clock count as nanoseconds and takes the remainder as an integer, because a float
    // could not hold a large millisecond count exactly.
    const uint64_t ms = static_cast<uint64_t>(ui_clock_now().count()) / 1'000'000u;
    const float phase = static_cast<float>(ms % period_ms);
    // A triangle wave that falls from 1 to 0 and climbs back within one period. With 750 ms, phase
    // 0 gives 1 and the SecondaryL colour, and phase 375 gives 0 and Secondary.
    const float x = std::fabs(2.0f * phase / static_cast<float>(period_ms) - 1.0f);
    Color from = theme::get_color(theme::color::Secondary);
    Color to = theme::get_color(theme::color::SecondaryL);
    from.a = 255;
    to.a = 255;
    return lerp_color(from, to, x);
}

} // namespace tavricui
