/*
 * Implements a horizontal slider with a number beside it, moved by pointer, by left and right
 * navigation, or from code. These ways of setting a value meet in store_value(), which snaps to
 * the step, places the handle, redraws the text and, for user input only, calls the listeners. The
 * track, the bar and the handle are nested, and their drags go through the same conversion from
 * pointer position to value. Minimum, maximum and step are read afresh on each store.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tavricui/elements/value_editors.h"

namespace tavricui {

namespace {

// lround(value / step) as a 32-bit integer, times the step. The ratio is kept inside the 32-bit
// range first: a tiny step from a mod would otherwise overflow the conversion.
double snap(double value, double step) {
    // A step of zero means a continuous slider, and dividing by it is avoided.
    if (step == 0.0) {
        return value;
    }
    double ratio = value / step;
    // NaN comes from a NaN value or from infinity over infinity. It has to go before the clamp,
    // which would let it through.
    if (std::isnan(ratio)) {
        ratio = 0.0;
    }
    ratio = std::clamp(ratio, static_cast<double>(std::numeric_limits<int32_t>::min()),
                       static_cast<double>(std::numeric_limits<int32_t>::max()));
    // The grid counts from zero, not from the minimum, and halves round away from zero: with step
    // 10, 25 gives a ratio of 2.5, then 3, then 30, and -25 gives -30.
    return static_cast<double>(static_cast<int32_t>(std::lround(ratio))) * step;
}

// Truncated toward zero for the "%d" texts, kept inside the int range.
int truncate_to_int(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    // Cuts instead of rounding, so 99.9 is shown as 99. The clamp also brings infinities into
    // range.
    return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

} // namespace

Slider::Slider(ResourceId id, Element* parent, SliderType type)
    : Element(id, parent,
              event_bit(EventType::Focus) | event_bit(EventType::Enable) | event_bit(EventType::Update) |
                  event_bit(EventType::Navigate),
              "div", false),
      type_(type) {
    ContextId context = get_current_context();
    set_cursor(Cursor::Pointer);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_text_align(TextAlign::Left);
    set_min_width(120.0f, Unit::Dp);
    enable_focus();
    // Left and right change the value through the Navigate event, so they must not move the focus
    // away.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);

    value_label_ = context.create_element<Label>(this, "0", LabelStyle::Normal);
    value_label_->set_margin_right(20.0f, Unit::Dp);
    value_label_->set_min_width(60.0f, Unit::Dp);
    value_label_->set_max_width(60.0f, Unit::Dp);

    // Only the horizontal position counts. The callbacks sit on the track, the bar and the handle,
    // so a drag works wherever it begins.
    auto from_pointer = [this](float x, float) { set_value_from_pointer(x); };
    auto from_drag = [this](float x, float, DragPhase) { set_value_from_pointer(x); };
    track_ = context.create_element<Clickable>(this, true);
    track_->set_flex(1.0f, 0.0f);
    track_->set_flex_basis_auto();
    track_->add_pressed_callback(from_pointer);
    track_->add_dragged_callback(from_drag);

    bar_ = context.create_element<Clickable>(track_, true);
    bar_->set_width(100.0f, Unit::Percent);
    bar_->set_height(2.0f, Unit::Dp);
    bar_->set_margin_top(8.0f, Unit::Dp);
    bar_->set_background_color(theme::color::WhiteA20);
    bar_->add_pressed_callback(from_pointer);
    bar_->add_dragged_callback(from_drag);

    handle_ = context.create_element<Clickable>(bar_, true);
    handle_->set_position(Position::Relative);
    handle_->set_width(16.0f, Unit::Dp);
    handle_->set_height(16.0f, Unit::Dp);
    // Centres the 16 dp handle on the 2 dp bar: (2 - 16) / 2 is -7. The side margins of -8 are
    // half its width, so its middle, not its edge, marks the value.
    handle_->set_margin_top(-7.0f, Unit::Dp);
    handle_->set_margin_right(-8.0f, Unit::Dp);
    handle_->set_margin_left(-8.0f, Unit::Dp);
    handle_->set_background_color(theme::color::TextDim);
    handle_->set_border_radius(theme::border::radius_sm, Unit::Dp);
    handle_->set_cursor(Cursor::Pointer);
    // The handle's own press callback only takes the focus; the value follows once it is dragged.
    handle_->add_pressed_callback([this](float, float) { focus(); });
    handle_->add_dragged_callback(from_drag);

    // Forced, because the value equals the stored one and the handle and text would otherwise not
    // get their first state. It needs handle_ and value_label_, so it comes last.
    store_value(value_, true, false);
}

Slider::~Slider() = default;

// Redraws even when the value is unchanged, and does not call the listeners.
void Slider::set_value(double value) { store_value(value, true, false); }

void Slider::add_value_changed_callback(std::function<void(double)> callback) {
    value_changed_callbacks_.push_back(std::move(callback));
}

void Slider::set_focus_callback(std::function<void(bool)> callback) { focus_callback_ = std::move(callback); }

// The comparison comes after snapping, so dragging from 30 to 33 with step 10 gives 30 again and
// notifies nobody. Only the handle's position is clamped to the range; value_ keeps what it was
// given, apart from the snapping.
void Slider::store_value(double value, bool force, bool notify) {
    value = snap(value, step_value_);
    if (!force && value == value_) {
        return;
    }
    value_ = value;
    // The range may be negative: with minimum 10 and maximum 0, the value 2.5 gives -7.5 / -10, so
    // the handle stands at 75 percent.
    const double range = max_value_ - min_value_;
    // An empty range has no position on the bar: the handle rests at its start.
    const double fraction = range != 0.0 ? std::clamp((value - min_value_) / range, 0.0, 1.0) : 0.0;
    handle_percent_ = std::isnan(fraction) ? 0.0f : static_cast<float>(fraction * 100.0);
    handle_->set_left(handle_percent_, Unit::Percent);
    render_text();
    if (notify) {
        for (const auto& callback : value_changed_callbacks_) {
            callback(value_);
        }
    }
}

void Slider::render_text() {
    // snprintf cuts a longer text to fit and still terminates it, so a huge decimal loses its
    // tail.
    char text[32];
    switch (type_) {
    case SliderType::Decimal: std::snprintf(text, sizeof(text), "%.*f", precision_, value_); break;
    case SliderType::Percent: std::snprintf(text, sizeof(text), "%d%%", truncate_to_int(value_)); break;
    case SliderType::Integer: std::snprintf(text, sizeof(text), "%d", truncate_to_int(value_)); break;
    default: text[0] = '\0'; break;
    }
    value_text_ = text;
    value_label_->set_text(value_text_);
}

// Measures against the track whichever part was hit. With the track starting at 100 and 200 wide,
// x = 150 gives 0.25, or 25 in a range from 0 to 100, before snapping. A track without width yet
// yields the minimum.
void Slider::set_value_from_pointer(float x) {
    const float width = track_->get_client_width();
    float fraction = width > 0.0f ? (x - track_->get_absolute_left()) / width : 0.0f;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    store_value(min_value_ + static_cast<double>(fraction) * (max_value_ - min_value_), false, true);
    focus();
}

void Slider::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        handle_->set_style_enabled("focus", active);
        if (active) {
            // Starts the pulse; the Update handler then renews its own request as long as the
            // handle is marked as focused.
            queue_update();
        }
        if (focus_callback_) {
            focus_callback_(active);
        }
        break;
    }
    case EventType::Enable: {
        const bool enabled = std::get<EventEnable>(event.variant).active;
        set_cursor(enabled ? Cursor::Pointer : Cursor::None);
        set_focus_mode(enabled);
        handle_->set_background_color(enabled ? theme::color::TextDim : theme::color::BW25);
        break;
    }
    case EventType::Update:
        if (!is_enabled()) {
            handle_->set_background_color(theme::color::BW25);
        } else if (handle_->is_style_enabled("focus")) {
            handle_->set_background_color(get_pulse_color(750));
            queue_update();
        } else {
            // The last Update after the focus is lost restores the resting colour and requests no
            // more.
            handle_->set_background_color(theme::color::TextDim);
        }
        break;
    case EventType::Navigate: {
        const NavDirection direction = std::get<EventNavigate>(event.variant).direction;
        if (direction != NavDirection::Left && direction != NavDirection::Right) {
            break;
        }
        const double next = value_ + (direction == NavDirection::Right ? step_value_ : -step_value_);
        // std::clamp requires its lower bound not to exceed the upper, so the limits are put in
        // order for a reversed range.
        const double clamped = std::clamp(next, std::min(min_value_, max_value_), std::max(min_value_, max_value_));
        // At the end of the range nothing changes: 100 plus a step of 10 clamps back to 100, and
        // the listeners stay quiet.
        if (clamped != value_) {
            store_value(clamped, false, true);
        }
        break;
    }
    default: break;
    }
}

InputValue Slider::get_input_value() { return value_; }

// Takes the three numeric kinds and leaves the slider alone for others. Unlike set_value(), it
// skips the redraw when the snapped value is already stored; neither of them notifies.
void Slider::set_input_value(const InputValue& value) {
    double v = 0.0;
    if (const auto* u = std::get_if<uint32_t>(&value)) {
        v = *u;
    } else if (const auto* f = std::get_if<float>(&value)) {
        v = *f;
    } else if (const auto* d = std::get_if<double>(&value)) {
        v = *d;
    } else {
        return;
    }
    store_value(v, false, false);
}

} // namespace tavricui
