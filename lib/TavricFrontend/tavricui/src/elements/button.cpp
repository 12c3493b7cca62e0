/*
 * Builds the text button and the round icon button, and the state styles that colour them. A
 * constructor lays out the element, adds a focus border and its content, then calls set_style,
 * which turns a button style into colours and registers the hover, focus and disabled styles. From
 * then on events only switch those named states on or off and run the pressed callbacks. The icon
 * button also recolours its icon by hand.
 */
#include "tavricui/elements/button.h"

#include "tavricui/elements/containers.h"

namespace tavricui {

namespace {

constexpr float border_w = theme::border::width;

// One theme colour with two flags that change its alphas: basic removes the resting border and
// fill, and tertiary only weakens the hover fill.
struct Scheme {
    theme::color color;
    bool basic;
    bool tertiary;
};

// Returns false for a value outside the enum and leaves out untouched, so callers keep the colours
// they had. Tertiary and Basic share the Elevated colour and differ only in their flags.
bool scheme_of(ButtonStyle style, Scheme& out) {
    switch (style) {
    case ButtonStyle::Primary: out = {theme::color::Primary, false, false}; return true;
    case ButtonStyle::Secondary: out = {theme::color::Secondary, false, false}; return true;
    case ButtonStyle::Tertiary: out = {theme::color::Elevated, false, true}; return true;
    case ButtonStyle::Success: out = {theme::color::Success, false, false}; return true;
    case ButtonStyle::Warning: out = {theme::color::Warning, false, false}; return true;
    case ButtonStyle::Danger: out = {theme::color::Danger, false, false}; return true;
    case ButtonStyle::Basic: out = {theme::color::Elevated, true, false}; return true;
    }
    return false;
}

// The resting and the hover-and-focus alphas; the disabled columns are them shifted right by two.
void apply_scheme(Element& element, ButtonStateStyles& states, const Scheme& scheme, bool with_disabled) {
    // Alphas run up to 255, so 204 is 80 percent, 77 about 30, 26 about 10 and 13 about 5. A
    // Primary button thus rests with a strong border over a faint fill, and hover makes the border
    // opaque.
    const uint32_t rest_border = scheme.basic ? 0 : 204;
    const uint32_t rest_background = scheme.basic ? 0 : 13;
    const uint32_t hover_border = scheme.basic ? 26 : 255;
    const uint32_t hover_background = scheme.basic ? 26 : (scheme.tertiary ? 26 : 77);
    element.set_border_color(scheme.color, rest_border);
    element.set_background_color(scheme.color, rest_background);
    for (Style* s : {&states.hover, &states.focus}) {
        s->set_border_color(scheme.color, hover_border);
        s->set_background_color(scheme.color, hover_background);
    }
    // For a Primary scheme the shift gives a border of 51 and a fill of 3 at rest, and 63 and 19
    // under hover. Icon buttons pass false, because style_round_button already dims them through
    // opacity.
    if (with_disabled) {
        states.disabled.set_border_color(scheme.color, rest_border >> 2);
        states.disabled.set_background_color(scheme.color, rest_background >> 2);
        states.hover_disabled.set_border_color(scheme.color, hover_border >> 2);
        states.hover_disabled.set_background_color(scheme.color, hover_background >> 2);
    }
    // Comes after the colours are written, since on repeat calls this is what makes the element
    // take them up.
    states.register_on(element);
}

} // namespace

// The element is given pointers to these members and later recolouring edits them in place, so
// this object has to live as long as the element uses them. The flag keeps a second set_style from
// adding the same four styles again.
void ButtonStateStyles::register_on(Element& element) {
    if (registered) {
        // A new scheme replaced the colours of styles that may be showing already.
        element.apply_styles();
        return;
    }
    registered = true;
    element.add_style(&hover, {"hover"});
    element.add_style(&focus, {"focus"});
    element.add_style(&disabled, {"disabled"});
    // Covers a button that is disabled while the pointer is on it: disabling does not switch hover
    // off, so both states can be on together.
    element.add_style(&hover_disabled, {"hover", "disabled"});
}

// Shared base look of the round buttons. It has to run before set_style, because it resets the
// border to transparent and would otherwise wipe the scheme's resting border.
void ButtonStateStyles::style_round_button(Element& element, float radius) {
    element.set_border_width(border_w, Unit::Dp);
    element.set_border_radius(radius, Unit::Dp);
    element.set_border_color(theme::color::Transparent);
    element.set_cursor(Cursor::Pointer);
    element.set_color(theme::color::TextDim);
    element.set_tab_index_auto();
    element.set_opacity(1.0f);
    hover.set_color(theme::color::Text);
    focus.set_color(theme::color::Text);
    disabled.set_color(theme::color::TextDim);
    disabled.set_cursor(Cursor::None);
    // The whole element fades, content included, so round buttons need no separate disabled border
    // and fill colours.
    disabled.set_opacity(0.5f);
    hover_disabled.set_color(theme::color::TextDim);
}

// Keeps the disabled style, the base cursor and the focus mode in step, so that a disabled element
// changes its look and its focus handling together. The clickable elements use it as well.
void apply_enabled_state(Element& element, bool enabled) {
    element.set_style_enabled("disabled", !enabled);
    element.set_cursor(enabled ? Cursor::Pointer : Cursor::None);
    element.set_focus_mode(enabled);
}

Button::Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, int size)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      size_(size) {
    ContextId context = get_current_context();
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    // Sizes 32 and 48 get the narrow padding and other sizes the wide one, less two border widths.
    // With a 1 dp border, size 48 gives 10 and size 56 gives 22.
    const float side = (size == 32 || size == 48 ? 12.0f : 24.0f) - 2.0f * border_w;
    set_padding_left(side, Unit::Dp);
    set_padding_right(side, Unit::Dp);
    set_width_auto();
    // Takes off the top and bottom borders, so that height plus borders adds up to size again.
    // Minimum and maximum get the same value, which stops the flex layout from stretching or
    // squeezing the button.
    const float height = static_cast<float>(size) - 2.0f * border_w;
    set_height(height, Unit::Dp);
    set_min_height(height, Unit::Dp);
    set_max_height(height, Unit::Dp);
    set_border_width(border_w, Unit::Dp);
    set_border_radius(theme::border::radius_md, Unit::Dp);
    FocusBorder* focus_border = context.create_element<FocusBorder>(this, true);
    focus_border->set_border_radius(theme::border::radius_md + 4.0f * border_w, Unit::Dp);
    // Does not simply grow with size: 32 is Small, 48 is Normal, and any other value, even one
    // below 32, is Large.
    const LabelStyle label_style = size == 48 ? LabelStyle::Normal : size == 32 ? LabelStyle::Small : LabelStyle::Large;
    label_ = context.create_element<Label>(this, text, label_style);
    set_cursor(Cursor::Pointer);
    set_color(theme::color::Text);
    set_tab_index_auto();
    states_.hover.set_color(theme::color::Text);
    states_.focus.set_color(theme::color::Text);
    states_.disabled.set_color(theme::color::TextDim, 128);
    states_.hover_disabled.set_color(theme::color::Text, 128);
    // Runs last because it registers the state styles, whose text colours have been set just
    // above.
    set_style(style);
}

Button::~Button() = default;

// Can be called again at any time; the state styles are refilled in place and applied anew.
void Button::set_style(ButtonStyle style) {
    style_ = style;
    Scheme scheme{};
    if (scheme_of(style, scheme)) {
        apply_scheme(*this, states_, scheme, true);
    }
}

void Button::add_pressed_callback(std::function<void()> callback) { pressed_callbacks_.push_back(std::move(callback)); }

void Button::set_text(std::string_view text) { label_->set_text(text); }

// Clicks and hover count only while the button is enabled, but the end of a hover always clears
// the state because active is false then. Focus follows its event without that check.
void Button::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            for (const auto& callback : pressed_callbacks_) {
                callback();
            }
        }
        break;
    case EventType::Focus: set_style_enabled("focus", std::get<EventFocus>(event.variant).active); break;
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: apply_enabled_state(*this, std::get<EventEnable>(event.variant).active); break;
    default: break;
    }
}

IconButton::IconButton(ResourceId id, Element* parent, const std::string& src, ButtonStyle style, int size)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false),
      size_(size) {
    ContextId context = get_current_context();
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    // The same length serves as width and height, and half of it as the radius, which makes the
    // button a circle. A size of 56 with a 1 dp border gives sides of 54 and a radius of 27.
    const float s = static_cast<float>(size) - 2.0f * border_w;
    set_width(s, Unit::Dp);
    set_min_width(s, Unit::Dp);
    set_max_width(s, Unit::Dp);
    set_height(s, Unit::Dp);
    set_min_height(s, Unit::Dp);
    set_max_height(s, Unit::Dp);
    states_.style_round_button(*this, s / 2.0f);
    FocusBorder* focus_border = context.create_element<FocusBorder>(this, true);
    focus_border->set_border_radius(static_cast<float>(size) + 4.0f * border_w, Unit::Dp);
    icon_ = context.create_element<Svg>(this, src);
    // The icon does not scale evenly with the button: 20 gives 16, 32 gives 24, 72 gives 40, and
    // any other size gives 32.
    const float icon_width = size == 20 ? 16.0f : size == 72 ? 40.0f : size == 32 ? 24.0f : 32.0f;
    icon_->set_width(icon_width, Unit::Dp);
    icon_->set_color(theme::color::TextDim);
    set_style(style);
}

IconButton::~IconButton() = default;

void IconButton::set_style(ButtonStyle style) {
    style_ = style;
    Scheme scheme{};
    if (scheme_of(style, scheme)) {
        apply_scheme(*this, states_, scheme, false);
    }
}

void IconButton::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks_.push_back(std::move(callback));
}

void IconButton::process_event(const Event& event) {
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
        // The state styles belong to the button, so the icon's own colour has to be changed
        // alongside them.
        icon_->set_color(active ? theme::color::Text : theme::color::TextDim);
        break;
    }
    case EventType::Hover: {
        const bool hovered = std::get<EventHover>(event.variant).active && is_enabled();
        set_style_enabled("hover", hovered);
        icon_->set_color(hovered ? theme::color::Text : theme::color::TextDim);
        break;
    }
    case EventType::Enable:
        apply_enabled_state(*this, std::get<EventEnable>(event.variant).active);
        // Enabling and disabling both return the icon to its dim colour; the next focus or hover
        // event can light it again.
        icon_->set_color(theme::color::TextDim);
        break;
    default: break;
    }
}

} // namespace tavricui
