/*
 * Draws a sliding switch from a track, a border and a knob, with two icons in the icon version.
 * Clicks and set_checked both end in set_checked_internal: a click animates and notifies, while a
 * call from code jumps silently. An animated change leaves the knob where it is and queues an
 * update, and Update events then move it step by step to its target. Track, border and knob each
 * own a set of state styles, so a state has to be switched on all three together.
 */
#include "tavricui/elements/toggle.h"

#include <algorithm>
#include <cmath>

#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/containers.h"

namespace tavricui {

namespace {

constexpr float border_w = theme::border::width;

// Slots of a StateSet. The last three apply when both named states are on, which gives a checked
// toggle its own hover, focus and disabled look.
enum StateIndex : size_t { Hover, Focus, Disabled, Checked, HoverChecked, FocusChecked, DisabledChecked };

// Lengths are in dp. checked_left must be width - inset - knob to leave the same gap at both ends:
// 64 - 6 - 24 = 34 for the small size, 144 - 8 - 56 = 80 for the large one.
struct Geometry {
    float width;
    float height;
    float knob;
    float inset;
    float unchecked_left;
    float checked_left;
};

constexpr Geometry small_geometry{64.0f, 36.0f, 24.0f, 6.0f, 6.0f, 34.0f};
constexpr Geometry large_geometry{144.0f, 72.0f, 56.0f, 8.0f, 8.0f, 80.0f};

const Geometry& geometry(bool large) { return large ? large_geometry : small_geometry; }

int64_t now_ns() { return ui_clock_now().count(); }

} // namespace

void Toggle::StateSet::register_on(Element& element) {
    element.add_style(&styles[Hover], {"hover"});
    element.add_style(&styles[Focus], {"focus"});
    element.add_style(&styles[Disabled], {"disabled"});
    element.add_style(&styles[Checked], {"checked"});
    element.add_style(&styles[HoverChecked], {"hover", "checked"});
    element.add_style(&styles[FocusChecked], {"focus", "checked"});
    element.add_style(&styles[DisabledChecked], {"disabled", "checked"});
}

Toggle::Toggle(ResourceId id, Element* parent, bool large)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      large_(large) {
    ContextId context = get_current_context();
    const Geometry& g = geometry(large);
    enable_focus();
    set_position(Position::Relative);
    set_width(g.width, Unit::Dp);
    set_height(g.height, Unit::Dp);
    set_border_radius(g.height / 2.0f, Unit::Dp);
    set_opacity(0.9f);
    set_cursor(Cursor::Pointer);
    set_background_color(theme::color::Transparent);
    toggle_states_.register_on(*this);

    focus_border_ = context.create_element<FocusBorder>(this, false);
    focus_border_->set_border_radius((g.height + 8.0f * border_w) / 2.0f, Unit::Dp);

    border_ = context.create_element<PseudoBorder>(this, true, 0.0f, 0.0f);
    border_->set_border_radius((g.height - 2.0f * border_w) / 2.0f, Unit::Dp);
    border_states_.register_on(*border_);

    knob_ = context.create_element<Element>(this, 0u, "div", false);
    knob_->set_position(Position::Absolute);
    knob_->set_top(50.0f, Unit::Percent);
    knob_->set_translate_2d(0.0f, -50.0f, Unit::Percent);
    knob_->set_width(g.knob, Unit::Dp);
    knob_->set_height(g.knob, Unit::Dp);
    knob_->set_border_radius(g.knob / 2.0f, Unit::Dp);
    knob_states_.register_on(*knob_);

    // Has to wait until knob_ and border_ exist, because apply_colors writes to both.
    apply_colors(false);
    apply_colors(true);
    // Forced, because checked_ may already be false and the early return would then leave the knob
    // without a position.
    Toggle::set_checked_internal(false, false, true, false);
}

Toggle::~Toggle() = default;

ToggleColors Toggle::get_unchecked_colors() const {
    return {theme::color::BW50, theme::color::WhiteA5, theme::color::TextDim, theme::color::TextDim};
}

ToggleColors Toggle::get_checked_colors() const {
    return {theme::color::Primary, theme::color::PrimaryA30, theme::color::Primary, theme::color::PrimaryD};
}

float Toggle::target_position(bool checked) const {
    const Geometry& g = geometry(large_);
    return checked ? g.checked_left : g.unchecked_left;
}

// Unchecked resting colours go on the elements themselves, as their base style; checked ones go
// into the Checked state style. Hover and focus share one look, and the knob gets colours only for
// the resting and disabled states.
void Toggle::apply_colors(bool checked) {
    const ToggleColors c = checked ? get_checked_colors() : get_unchecked_colors();
    Style& toggle_rest = checked ? toggle_states_.styles[Checked] : static_cast<Style&>(*this);
    Style& knob_rest = checked ? knob_states_.styles[Checked] : static_cast<Style&>(*knob_);
    Style& border_rest = checked ? border_states_.styles[Checked] : static_cast<Style&>(*border_);
    const size_t hover = checked ? HoverChecked : Hover;
    const size_t focus = checked ? FocusChecked : Focus;
    const size_t disabled = checked ? DisabledChecked : Disabled;
    toggle_rest.set_border_color(c.border);
    knob_rest.set_background_color(c.knob);
    border_rest.set_border_color(c.border);
    for (size_t index : {hover, focus}) {
        toggle_states_.styles[index].set_border_color(c.border);
        toggle_states_.styles[index].set_background_color(c.hover_background);
        border_states_.styles[index].set_border_color(c.border);
    }
    toggle_states_.styles[disabled].set_border_color(c.border, 128);
    border_states_.styles[disabled].set_border_color(c.border, 128);
    knob_states_.styles[disabled].set_background_color(c.knob_disabled, 128);
}

void Toggle::set_checked(bool checked) { set_checked_internal(checked, false, false, false); }

void Toggle::add_checked_callback(std::function<void(bool)> callback) {
    checked_callbacks_.push_back(std::move(callback));
}

// Without force, a request for the current state returns at once, so callbacks run only on a real
// change.
void Toggle::set_checked_internal(bool checked, bool animate, bool force, bool notify) {
    if (!force && checked == checked_) {
        return;
    }
    checked_ = checked;
    float x = 0.0f;
    if (animate) {
        // Restarting the clock keeps the first step from covering the idle time since the last
        // update. knob_position_ is left alone, so a click in mid-slide turns the knob round from
        // where it is.
        last_update_time_ = now_ns();
        queue_update();
        x = knob_position_;
    } else {
        x = target_position(checked);
        knob_position_ = x;
    }
    knob_->set_left(x, Unit::Dp);
    if (notify) {
        for (const auto& callback : checked_callbacks_) {
            callback(checked);
        }
    }
    for (Element* e : {static_cast<Element*>(this), static_cast<Element*>(border_), knob_}) {
        e->set_style_enabled("checked", checked);
    }
}

void Toggle::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Update: {
        const int64_t now = now_ns();
        // Kept from going negative, because std::clamp below needs a lower bound that is not above
        // the upper one.
        const double dt = std::max(0.0, static_cast<double>(now - last_update_time_) / 1e9);
        last_update_time_ = now;
        const float target = target_position(checked_);
        const float max_step = static_cast<float>(knob_speed * dt);
        const float distance = target - knob_position_;
        // Moves by at most max_step and cannot overshoot. With a step of 5, a small knob at 6
        // heading for 34 goes to 11; at 31 it moves only the remaining 3.
        knob_position_ += std::clamp(distance, -max_step, max_step);
        // The tolerance absorbs float rounding. Once the knob has snapped to the target no further
        // update is queued, which ends the animation.
        if (std::fabs(target - knob_position_) < 0.0001f) {
            knob_position_ = target;
            knob_->set_left(target, Unit::Dp);
        } else {
            knob_->set_left(knob_position_, Unit::Dp);
            queue_update();
        }
        break;
    }
    case EventType::Click:
        if (is_enabled()) {
            set_checked_internal(!checked_, true, false, true);
        }
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        for (Element* e : {static_cast<Element*>(this), static_cast<Element*>(border_), knob_}) {
            e->set_style_enabled("focus", active);
        }
        // On a settled toggle this update leaves the knob in place, since the distance to its
        // target is 0.
        queue_update();
        break;
    }
    case EventType::Hover: {
        // A disabled toggle does not light up when the pointer enters, but a leave event still
        // clears the style.
        const bool hovered = std::get<EventHover>(event.variant).active && is_enabled();
        for (Element* e : {static_cast<Element*>(this), static_cast<Element*>(border_), knob_}) {
            e->set_style_enabled("hover", hovered);
        }
        break;
    }
    case EventType::Enable: {
        const bool enabled = std::get<EventEnable>(event.variant).active;
        // The toggle itself is not in this list; apply_enabled_state handles it below.
        for (Element* e : {static_cast<Element*>(border_), knob_}) {
            e->set_style_enabled("disabled", !enabled);
        }
        apply_enabled_state(*this, enabled);
        break;
    }
    default: break;
    }
}

IconToggle::IconToggle(ResourceId id, Element* parent, std::string_view left_icon, std::string_view right_icon,
                       bool large)
    : Toggle(id, parent, large) {
    ContextId context = get_current_context();
    // The Toggle constructor painted with Toggle's own colours, since overrides do not take effect
    // during base construction. Only the unchecked colours differ here, so only they are applied
    // again.
    apply_colors(false);
    const Geometry& g = geometry(large);
    // Gives 24 - 12 = 12 dp for small and 56 - 16 = 40 dp for large. Placed 2 * inset from its
    // side, each icon is centred on a resting place of the knob: the small left icon spans 12 to
    // 24, the unchecked knob 6 to 30.
    const float icon_size = g.knob - 2.0f * g.inset;
    auto make_icon = [&](std::string_view src) {
        Svg* icon = context.create_element<Svg>(this, src);
        icon->set_position(Position::Absolute);
        icon->set_width(icon_size, Unit::Dp);
        icon->set_height(icon_size, Unit::Dp);
        icon->set_top(50.0f, Unit::Percent);
        icon->set_translate_2d(0.0f, -50.0f, Unit::Percent);
        icon->set_image_color(theme::color::White);
        // Lets the pointer reach the toggle through the icon.
        icon->set_pointer_events(PointerEvents::None);
        return icon;
    };
    left_icon_ = make_icon(left_icon);
    left_icon_->set_left(2.0f * g.inset, Unit::Dp);
    right_icon_ = make_icon(right_icon);
    right_icon_->set_right(2.0f * g.inset, Unit::Dp);
    left_icon_->set_opacity(checked_ ? 0.5f : 1.0f);
    right_icon_->set_opacity(checked_ ? 1.0f : 0.5f);
}

IconToggle::~IconToggle() = default;

ToggleColors IconToggle::get_unchecked_colors() const {
    return {theme::color::Secondary, theme::color::SecondaryA30, theme::color::Secondary, theme::color::SecondaryD};
}

// The base call comes first because the opacities follow the new checked_. The icon on the knob's
// side is fully opaque and the other is at half.
void IconToggle::set_checked_internal(bool checked, bool animate, bool force, bool notify) {
    const bool old = checked_;
    Toggle::set_checked_internal(checked, animate, force, notify);
    // The icons are made after the toggle's own first placement.
    if ((force || old != checked_) && left_icon_ != nullptr) {
        left_icon_->set_opacity(checked_ ? 0.5f : 1.0f);
        right_icon_->set_opacity(checked_ ? 1.0f : 0.5f);
    }
}

} // namespace tavricui
