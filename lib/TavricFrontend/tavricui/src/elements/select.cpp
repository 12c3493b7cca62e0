/*
 * Dresses the engine's own select element in the theme and reports the user's choice. The
 * constructor puts the select into a wrapper, beside a focus border and a caret, then styles the
 * parts the engine generated and fills in the options. A choice comes back as a Text event holding
 * the option's value, which is looked up in the option list to move the highlight and call the
 * listeners. The option data and the option elements are parallel lists, and the lookup depends on
 * their matching by index.
 */
#include "tavricui/elements/select.h"

#include <algorithm>
#include <stdexcept>

#include "tavricui/elements/button.h"
#include "tavricui/elements/containers.h"

namespace tavricui {

namespace {

constexpr float border_w = theme::border::width;

// The markup select's generated part; missing parts are a fault of the engine's select.
Element part_of(Element& select, std::string_view tag) {
    // Replaces the engine's message with one that names the select; exceptions of other types pass
    // through unchanged.
    try {
        return select.wrap_child_by_tag(tag);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Select element has no child with the specified tag name");
    }
}

} // namespace

Option::Option(ResourceId id, Element* parent, SelectOption option)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable),
              "option", false),
      option_(std::move(option)) {
    ContextId context = get_current_context();
    // The same string that Select compares with the text of its Text event to find the chosen
    // option.
    set_attribute("value", option_.value);
    set_position(Position::Relative);
    Label* label = context.create_element<Label>(this, option_.text, theme::Typography::LabelXS);
    label->set_padding_left(8.0f, Unit::Dp);
    // The strip is reserved in a transparent colour and the styles only recolour it, so
    // highlighting an option does not push its label sideways.
    set_border_left_width(4.0f, Unit::Dp);
    set_border_left_color(theme::color::Transparent);
    set_color(theme::color::TextDim);
    set_padding(12.0f, Unit::Dp);
    set_height_auto();
    set_width_auto();
    set_overflow(Overflow::Hidden);
    set_min_width(128.0f, Unit::Dp);
    set_typography(theme::Typography::LabelXS);
    set_background_color(theme::color::Transparent);
    set_cursor(Cursor::Pointer);
    // Hover and focus share one look, so mouse and controller users see the same highlight.
    for (Style* s : {&hover_style_, &focus_style_}) {
        s->set_color(theme::color::TextActive);
        s->set_background_color(theme::color::Elevated);
        s->set_border_left_color(theme::color::Elevated);
    }
    disabled_style_.set_color(theme::color::TextDim, 128);
    disabled_style_.set_background_color(theme::color::Transparent);
    disabled_style_.set_border_left_color(theme::color::Transparent);
    disabled_style_.set_cursor(Cursor::None);
    active_style_.set_color(theme::color::PrimaryL);
    active_style_.set_border_left_color(theme::color::PrimaryL);
    add_style(&hover_style_, {"hover"});
    add_style(&focus_style_, {"focus"});
    add_style(&disabled_style_, {"disabled"});
    add_style(&active_style_, {"active"});
}

Option::~Option() = default;

void Option::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: set_style_enabled("focus", std::get<EventFocus>(event.variant).active); break;
    case EventType::Hover:
        // Entering a disabled option does not highlight it, while leaving clears the highlight in
        // any state.
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: apply_enabled_state(*this, std::get<EventEnable>(event.variant).active); break;
    default: break;
    }
}

Select::Select(ResourceId id, Element* parent, std::vector<SelectOption> options, std::string initial_value)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Enable) | event_bit(EventType::Text),
              "select", false),
      initial_value_(std::move(initial_value)), options_(std::move(options)) {
    ContextId context = get_current_context();
    // The wrapper is created under the given parent and the select is then moved into it. The
    // focus border and the caret can thus sit beside the select, where clearing the select's
    // children does not touch them.
    wrapper_ = context.create_element<Element>(parent, 0u, "div", false);
    reparent(wrapper_);
    wrapper_->set_display(Display::Block);
    wrapper_->set_height(48.0f, Unit::Dp);
    wrapper_->set_width(100.0f, Unit::Percent);
    wrapper_->set_position(Position::Relative);
    FocusBorder* focus_border = context.create_element<FocusBorder>(wrapper_, true);
    focus_border->set_border_radius(border_w * 4.0f + theme::border::radius_md, Unit::Dp);

    set_display(Display::Block);
    set_text_align(TextAlign::Left);
    set_position(Position::Relative);
    set_padding_right(16.0f, Unit::Dp);
    set_padding_left(16.0f, Unit::Dp);
    set_height(48.0f, Unit::Dp);
    set_width(100.0f, Unit::Percent);
    set_min_width(192.0f, Unit::Dp);
    set_border_width(border_w, Unit::Dp);
    set_border_radius(theme::border::radius_md, Unit::Dp);
    set_border_color(theme::color::ElevatedBorder);
    set_typography(theme::Typography::Body);
    set_focus_mode(true);
    set_color(theme::color::Text);
    set_background_color(theme::color::Transparent);
    set_cursor(Cursor::Pointer);
    for (NavDirection d : {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left}) {
        set_nav_auto(d);
    }
    hover_style_.set_color(theme::color::TextActive);
    hover_style_.set_background_color(theme::color::Elevated);
    hover_style_.set_border_color(theme::color::ElevatedBorder);
    focus_style_.set_color(theme::color::TextActive);
    focus_style_.set_background_color(theme::color::Elevated);
    focus_style_.set_border_color(theme::color::ElevatedBorderHard);
    // The pair covers a disabled select with and without hover. Since the second style is tied to
    // both names, a select that is disabled while still hovered also looks disabled.
    for (Style* s : {&disabled_style_, &hover_disabled_style_}) {
        s->set_color(theme::color::TextDim, 128);
        s->set_background_color(theme::color::Transparent);
        s->set_border_color(theme::color::ElevatedBorder, 204 / 4);
        s->set_cursor(Cursor::None);
    }

    // The drop-down list, the shown value and the arrow are generated by the engine, so they are
    // fetched by tag; if one is missing, the constructor throws.
    Element box = part_of(*this, "selectbox");
    box.set_margin_top(4.0f, Unit::Dp);
    box.set_width_auto();
    box.set_padding_top(8.0f, Unit::Dp);
    box.set_padding_bottom(8.0f, Unit::Dp);
    box.set_background_color(theme::color::Background3);
    box.set_border_width(border_w, Unit::Dp);
    box.set_border_radius(theme::border::radius_sm, Unit::Dp);
    box.set_border_color(theme::color::BorderSoft);
    Element value = part_of(*this, "selectvalue");
    value.set_display(Display::Block);
    value.set_position(Position::Absolute);
    // Starts at half the parent's height and is then moved up by half its own height, which
    // centres the text whatever its size.
    value.set_top(50.0f, Unit::Percent);
    value.set_left(16.0f, Unit::Dp);
    value.set_width_auto();
    value.set_height_auto();
    value.set_translate_2d(0.0f, -50.0f, Unit::Percent);
    Element arrow = part_of(*this, "selectarrow");
    // The engine's arrow is hidden because caret_ takes its place.
    arrow.set_display(Display::None);

    build_options();

    caret_ = context.create_element<Svg>(wrapper_, "icons/Caret.svg");
    caret_->set_display(Display::Block);
    caret_->set_position(Position::Absolute);
    // In the 48 dp wrapper the top starts at 24, and moving up by half of the caret's own 24 puts
    // it from 12 to 36, the vertical centre.
    caret_->set_top(50.0f, Unit::Percent);
    caret_->set_right(16.0f, Unit::Dp);
    caret_->set_translate_2d(0.0f, -50.0f, Unit::Percent);
    caret_->set_width(24.0f, Unit::Dp);
    caret_->set_height(24.0f, Unit::Dp);
    caret_->set_color(theme::color::TextDim);
    // The caret lies over the select, so it lets clicks through; otherwise pressing it would not
    // open the list.
    caret_->set_pointer_events(PointerEvents::None);

    add_style(&hover_style_, {"hover"});
    add_style(&focus_style_, {"focus"});
    add_style(&disabled_style_, {"disabled"});
    add_style(&hover_disabled_style_, {"hover", "disabled"});
}

Select::~Select() = default;

// Recreates the option elements in the order of options_. An empty initial value means no
// preselection, so an option whose own value is empty is not chosen here. If several options share
// the initial value, each is highlighted and selected_index_ ends on the last.
void Select::build_options() {
    ContextId context = get_current_context();
    clear_children();
    // Emptied together with the children, since the pointers refer to the elements just removed.
    option_elements_.clear();
    for (size_t i = 0; i < options_.size(); ++i) {
        Option* option = context.create_element<Option>(this, options_[i]);
        option_elements_.push_back(option);
        if (!initial_value_.empty() && initial_value_ == options_[i].value) {
            // Set only once the matching option has been created, so that the select has an entry
            // for this value.
            set_select_value(initial_value_);
            selected_index_ = static_cast<int32_t>(i);
            option->set_style_enabled("active", true);
        }
    }
}

// Listeners get a pointer into options_ together with the index. The entry belongs to the select,
// so a listener that needs it later should copy it.
void Select::add_change_callback(std::function<void(SelectOption*, int32_t)> callback) {
    change_callbacks_.push_back(std::move(callback));
}

void Select::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        // The wrapper gets the focus state too, because the focus border is its child and not the
        // select's.
        wrapper_->set_style_enabled("focus", active);
        break;
    }
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: apply_enabled_state(*this, std::get<EventEnable>(event.variant).active); break;
    case EventType::Text: {
        const std::string& text = std::get<EventText>(event.variant).text;
        // The shorter length bounds the loop, so neither list is read past its end.
        const size_t n = std::min(option_elements_.size(), options_.size());
        int32_t matched = -1;
        // Runs to the end without stopping at a match, because the other options must lose their
        // highlight. With values a, b, a and the text a, options 0 and 2 light up and matched ends
        // as 2.
        for (size_t i = 0; i < n; ++i) {
            const bool match = options_[i].value == text;
            option_elements_[i]->set_style_enabled("active", match);
            if (match) {
                matched = static_cast<int32_t>(i);
            }
        }
        // An unknown value clears the highlights but keeps selected_index_ and calls no listener.
        if (matched < 0) {
            break;
        }
        selected_index_ = matched;
        // The index is not compared with the previous one, so choosing the same option again also
        // notifies.
        for (const auto& callback : change_callbacks_) {
            callback(&options_[static_cast<size_t>(matched)], matched);
        }
        break;
    }
    case EventType::Update: {
        // Whether the list is open is read from the state of the value part on each Update. The
        // caret is turned only when that state changes.
        const bool now_open = part_of(*this, "selectvalue").has_pseudo_class("checked");
        if (now_open != open_) {
            open_ = now_open;
            caret_->set_rotation(open_ ? 180.0f : 0.0f);
        }
        // Asks for the next Update, since the polling would otherwise end after one pass.
        queue_update();
        break;
    }
    default: break;
    }
}

} // namespace tavricui
