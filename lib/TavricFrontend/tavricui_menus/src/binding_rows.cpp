// The mapping list's elements. A binding button's recording animation and focus pulse read the
// UI clock, so a test clock steps them exactly.
#include "tavricui_menus/binding_rows.h"

#include <cmath>
#include <utility>

#include "tavricui/core/theme.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/containers.h"

namespace tavricui {

namespace {

// The input layer's text for a binding that has no glyph.
constexpr std::string_view unknown_binding_text = "UNKNOWN";

// The 50% offsets put the element's top left corner at the middle of its parent, and the
// translation then moves it back by half its own size. A 32 dp icon in a 200 dp wide button starts
// at 100 dp and ends up with its left edge at 84 dp. The size need not be known, which the binding
// text relies on because its width varies. The parent must be positioned, or the offsets would be
// taken from some element further out.
void centre_absolutely(Element& element) {
    element.set_position(Position::Absolute);
    element.set_top(50.0f, Unit::Percent);
    element.set_left(50.0f, Unit::Percent);
    element.set_translate_2d(-50.0f, -50.0f, Unit::Percent);
}

} // namespace

// The negative insets make the box larger than its parent by `margin` on each side. GameInputRow
// scrolls this box into view instead of itself, so a row keeps some space between it and the edge
// of the list. With the 16 dp used there, the box is 32 dp taller than the row.
ScrollBuffer::ScrollBuffer(ResourceId id, Element* parent, float margin) : Element(id, parent, 0u, "div", false) {
    set_position(Position::Absolute);
    set_top(-margin, Unit::Dp);
    set_left(-margin, Unit::Dp);
    set_right(-margin, Unit::Dp);
    set_bottom(-margin, Unit::Dp);
    // The box lies over its own row and reaches into the neighbouring ones, so it must let the
    // pointer through. Otherwise it could take the clicks and hovers meant for the buttons below
    // it.
    set_pointer_events(PointerEvents::None);
}

// The children are built once and then only shown, hidden or restyled. Update is not among the
// events asked for here: the animations get it through queue_update.
BindingButton::BindingButton(ResourceId id, Element* parent, std::string_view text)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "button", false) {
    ContextId context = get_current_context();
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1.0f, 1.0f, 100.0f, Unit::Percent);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_width(100.0f, Unit::Percent);
    // Both border widths are taken off the 56 dp that GameInputRow gives the strip holding these
    // buttons.
    set_height(56.0f - 2.0f * theme::border::width, Unit::Dp);
    set_padding(8.0f, Unit::Dp);
    set_border_width(theme::border::width, Unit::Dp);
    set_border_radius(8.0f, Unit::Dp);
    set_border_color(theme::color::ElevatedSoft);
    set_background_color(theme::color::ElevatedSoft);
    set_color(theme::color::TextDim);
    set_cursor(Cursor::Pointer);

    // The three styles are members because add_style is given their addresses. They have to live
    // as long as the button, and process_event rewrites the focus style in place while the button
    // has focus.
    hover_style_.set_border_color(theme::color::ElevatedBorder);
    hover_style_.set_background_color(theme::color::Elevated);
    hover_style_.set_color(theme::color::Text);
    focus_style_.set_border_color(theme::color::ElevatedBorderHard);
    focus_style_.set_background_color(theme::color::Elevated);
    focus_style_.set_color(theme::color::TextActive);
    disabled_style_.set_color(theme::color::TextDim);
    disabled_style_.set_opacity(0.5f);
    disabled_style_.set_cursor(Cursor::None);
    add_style(&hover_style_, {"hover"});
    add_style(&focus_style_, {"focus"});
    add_style(&disabled_style_, {"disabled"});

    text_element_ = context.create_element<Element>(this, 0u, "div", true);
    centre_absolutely(*text_element_);
    text_element_->set_font_family("promptfont");
    text_element_->set_font_size(32.0f, Unit::Dp);
    text_element_->set_font_style(FontStyle::Normal);
    text_element_->set_font_weight(400);
    text_element_->set_line_height(32.0f, Unit::Dp);
    text_element_->set_opacity(1.0f);

    unknown_icon_ = context.create_element<Svg>(this, "icons/Question.svg");
    centre_absolutely(*unknown_icon_);
    unknown_icon_->set_width(32.0f, Unit::Dp);
    unknown_icon_->set_height(32.0f, Unit::Dp);

    // This has to follow the creation of both the text element and the icon, because
    // set_binding_text writes to both of them.
    set_binding_text(text);

    // The overlay covers the whole button and is hidden by opacity alone, so set_recording can
    // show it without touching the layout.
    recording_overlay_ = context.create_element<Element>(this, 0u, "div", false);
    recording_overlay_->set_display(Display::Flex);
    recording_overlay_->set_position(Position::Absolute);
    recording_overlay_->set_inset(0.0f, Unit::Dp);
    recording_overlay_->set_align_items(AlignItems::Center);
    recording_overlay_->set_justify_content(JustifyContent::Center);
    recording_overlay_->set_opacity(0.0f);

    recording_dot_ = context.create_element<Element>(recording_overlay_, 0u, "div", false);
    recording_dot_->set_width(24.0f, Unit::Dp);
    recording_dot_->set_height(24.0f, Unit::Dp);
    // Half of the 24 dp side, which makes the square a circle.
    recording_dot_->set_border_radius(12.0f, Unit::Dp);
    recording_dot_->set_background_color(theme::color::Danger);

    ring_box_ = context.create_element<Element>(recording_overlay_, 0u, "div", false);
    // The overlay is a flex container, so a ring left in the flow would sit beside the dot. Taken
    // out of the flow and centred, it surrounds the dot with (36 - 24) / 2 = 6 dp to spare on each
    // side when the dot is at full scale.
    centre_absolutely(*ring_box_);
    ring_box_->set_width(36.0f, Unit::Dp);
    ring_box_->set_height(36.0f, Unit::Dp);
    ring_icon_ = context.create_element<Svg>(ring_box_, "icons/RecordBorder.svg");
    ring_icon_->set_width(36.0f, Unit::Dp);
    ring_icon_->set_height(36.0f, Unit::Dp);
    ring_icon_->set_image_color(theme::color::Danger);
}

BindingButton::~BindingButton() = default;

// Keeps exactly one of the text and the question icon displayed. Only an exact match with the
// unknown text selects the icon: an empty string shows an empty text element and no icon. Opacity
// is left alone, so a text set during a recording stays hidden until the recording ends.
void BindingButton::set_binding_text(std::string_view text) {
    // A copy is kept because the view may point into a temporary string, as with the result of
    // to_string in GameInputRow::set_bindings.
    binding_text_ = std::string(text);
    if (text == unknown_binding_text) {
        text_element_->set_text("");
        text_element_->set_display(Display::None);
        unknown_icon_->set_display(Display::Block);
    } else {
        text_element_->set_text(text);
        text_element_->set_display(Display::Block);
        unknown_icon_->set_display(Display::None);
    }
}

// Swaps the binding for the recording overlay through opacity. The choice between text and icon is
// held in their display property, so it survives a recording and needs no restoring afterwards.
void BindingButton::set_recording(bool recording) {
    recording_ = recording;
    text_element_->set_opacity(recording ? 0.0f : 1.0f);
    unknown_icon_->set_opacity(recording ? 0.0f : 1.0f);
    recording_overlay_->set_opacity(recording ? 1.0f : 0.0f);
    // This starts the animation, and each Update then queues the next one. Stopping needs no call:
    // the next Update finds recording_ false and does not queue another for the dot.
    if (recording) {
        queue_update();
    }
}

void BindingButton::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks_.push_back(std::move(callback));
}

// The sine swings the scale around 0.85 by 0.075 either way, with a period of 1500 ms. At 0 ms the
// result is 0.85, at 375 ms it peaks at 0.925 and at 1125 ms it is lowest at 0.775, so the dot
// never reaches its full size.
float BindingButton::dot_scale(int64_t ms) {
    constexpr float depth = 0.15f;
    const float wave = std::sin(2.0f * 3.14159f * static_cast<float>(ms) / 1500.0f);
    return 1.0f - depth + 0.5f * depth * wave;
}

void BindingButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            // The callbacks run in the order they were added, before the toggle. The toggle reads
            // recording_ afterwards, so it inverts whatever state the callbacks leave behind.
            for (const auto& callback : pressed_callbacks_) {
                callback();
            }
            set_recording(!recording_);
        }
        break;
    case EventType::Focus: show_focus(*this, std::get<EventFocus>(event.variant).active); break;
    case EventType::Hover:
        // A disabled button does not take the hover style, while the end of a hover clears it in
        // either state.
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: apply_enabled_state(*this, std::get<EventEnable>(event.variant).active); break;
    case EventType::Update:
        if (recording_) {
            queue_update();
            // The phase comes from the clock and not from the moment recording began, so the dot
            // may start at any point of its cycle.
            const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(ui_clock_now()).count();
            const float scale = dot_scale(ms);
            recording_dot_->set_scale_2d(scale, scale);
        }
        // The pulse colour replaces the text and border colours the constructor gave the focus
        // style. apply_styles is called because the style object was changed behind the element's
        // back, and the queued update keeps the pulse going for as long as the style is enabled.
        if (is_style_enabled("focus")) {
            const Color pulse = get_pulse_color(750);
            focus_style_.set_color(pulse);
            focus_style_.set_border_color(pulse);
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

GameInputRow::GameInputRow(ResourceId id, Element* parent, const GameInputContext& context,
                           std::function<void()> on_hover, BindFunction on_bind, ClearFunction on_clear_or_reset)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Hover), "div", false),
      input_(context.input), on_hover_(std::move(on_hover)) {
    ContextId ui = get_current_context();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100.0f, Unit::Percent);
    set_height(64.0f, Unit::Dp);
    set_padding_top(4.0f, Unit::Dp);
    set_padding_bottom(4.0f, Unit::Dp);
    set_padding_right(16.0f, Unit::Dp);
    set_padding_left(20.0f, Unit::Dp);
    set_border_radius(8.0f, Unit::Dp);
    set_background_color(theme::color::Transparent);
    active_style_.set_background_color(theme::color::ElevatedSoft);
    add_style(&active_style_, {"cont_opt_active"});

    Label* name = ui.create_element<Label>(this, context.name, theme::Typography::LabelMD);
    // The bases of 300% and 400% far exceed the row's width, so both parts shrink. Shrinking is
    // weighted by the basis, which leaves the name and the bindings in a ratio of roughly 3 to 4.
    name->set_flex(2.0f, 1.0f, 300.0f, Unit::Percent);
    name->set_height_auto();

    Element* bindings = ui.create_element<Element>(this, 0u, "div", false);
    bindings->set_display(Display::Flex);
    bindings->set_position(Position::Relative);
    bindings->set_flex(2.0f, 1.0f, 400.0f, Unit::Percent);
    bindings->set_flex_direction(FlexDirection::Row);
    bindings->set_align_items(AlignItems::Center);
    bindings->set_justify_content(JustifyContent::SpaceBetween);
    bindings->set_width(100.0f, Unit::Percent);
    bindings->set_height(56.0f, Unit::Dp);
    bindings->set_padding_right(12.0f, Unit::Dp);
    bindings->set_padding_left(4.0f, Unit::Dp);
    bindings->set_gap(4.0f, Unit::Dp);

    for (int index = 0; index < static_cast<int>(tavricinput::bindings_per_input); ++index) {
        BindingButton* button = ui.create_element<BindingButton>(bindings, "");
        // Each button needs its own copy of on_bind, and the captured index tells the handler
        // which binding slot was pressed.
        button->add_pressed_callback([on_bind, input = input_, index] { on_bind(input, index); });
        binding_buttons_.push_back(button);
    }
    // front() requires bindings_per_input to be at least one.
    binding_buttons_.front()->set_selected(true);

    // One button serves both purposes: an input that may not be left without a binding gets a
    // reset in place of a clear. The flag is passed on so that a single handler can tell them
    // apart.
    const bool reset = !context.clearable;
    clear_button_ = ui.create_element<IconButton>(this, reset ? "icons/Reset.svg" : "icons/Trash.svg",
                                                  reset ? ButtonStyle::Warning : ButtonStyle::Danger, 56);
    clear_button_->add_pressed_callback(
        [on_clear_or_reset = std::move(on_clear_or_reset), input = input_, reset] { on_clear_or_reset(input, reset); });

    // Remembers what each button shows, with one entry per button because set_bindings uses the
    // same index for both. The buttons start with empty text, and a slot that is first given a
    // default InputField keeps it.
    shown_bindings_.assign(tavricinput::bindings_per_input, tavricinput::InputField{});
    scroll_buffer_ = ui.create_element<ScrollBuffer>(this, 16.0f);
}

GameInputRow::~GameInputRow() = default;

// Focus and hover drive the same style, so the latest of the two events decides whether the row is
// highlighted. Only focus scrolls: doing so on hover would move the rows under the pointer.
void GameInputRow::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("cont_opt_active", active);
        if (active) {
            on_hover_();
        }
        scroll_buffer_->scroll_into_view(false);
        break;
    }
    case EventType::Hover: {
        const bool active = std::get<EventHover>(event.variant).active;
        set_style_enabled("cont_opt_active", active);
        if (active) {
            on_hover_();
        }
        break;
    }
    default: break;
    }
}

// Surplus bindings are ignored, and buttons beyond the end of a shorter list are left as they are,
// including their recording state.
void GameInputRow::set_bindings(const std::vector<tavricinput::InputField>& bindings) {
    for (size_t i = 0; i < bindings.size() && i < binding_buttons_.size(); ++i) {
        // Done before the comparison, so that binding the same input again still ends the
        // recording display.
        binding_buttons_[i]->set_recording(false);
        if (bindings[i] != shown_bindings_[i]) {
            binding_buttons_[i]->set_binding_text(bindings[i].to_string());
            shown_bindings_[i] = bindings[i];
        }
    }
}

GameInputRowsWrapper::GameInputRowsWrapper(ResourceId id, Element* parent, const std::string& title, bool is_menu_group)
    : Element(id, parent, 0u, "div", false), is_menu_group_(is_menu_group) {
    set_display(Display::Block);
    // An empty title creates no label, so the group takes no space for a heading or its margins.
    if (!title.empty()) {
        Label* label = get_current_context().create_element<Label>(this, title, theme::Typography::LabelSM);
        label->set_margin_top(24.0f, Unit::Dp);
        label->set_margin_left(20.0f, Unit::Dp);
        label->set_margin_bottom(8.0f, Unit::Dp);
        label->set_color(theme::color::PrimaryL);
    }
}

} // namespace tavricui
