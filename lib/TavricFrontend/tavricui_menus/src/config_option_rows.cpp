// The option rows. Rows read the group only when the page asks them to (at construction and from
// the page's update pass, both holding the groups' lock); their controls' callbacks go to the
// page's handlers, which take the lock themselves.
#include <utility>

#include "tavricui_menus/config_options_menu.h"

namespace tavricui {

namespace {

using tavric::config::ConfigValue;

} // namespace

// The row keeps both keys of its option: the index is used to look up the definition and the
// hidden and disabled states, the id for values and for the callbacks. The config is held as a
// plain pointer that the row does not own, so it must outlive the row.
ConfigOptionElement::ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                                         const tavric::config::Config* config, ChangeFunction on_change,
                                         FocusFunction on_focus)
    : Element(id, parent, event_bit(EventType::Focus) | event_bit(EventType::Hover), "div", false),
      option_id_(std::move(option_id)), option_index_(option_index), config_(config), on_change_(std::move(on_change)),
      on_focus_(std::move(on_focus)) {
    ContextId context = get_current_context();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_padding(12.0f, Unit::Dp);
    set_height_auto();
    set_width(100.0f, Unit::Percent);
    set_as_navigation_container(NavigationType::Spatial);

    const std::string& name = option().name;
    name_label_ = context.create_element<Label>(this, name, theme::Typography::LabelMD);
    // The label is created even for an empty name because the derived rows set margins on
    // name_label_ without checking it. Only the spacing changes: the top padding goes away.
    if (name.empty()) {
        set_padding_top(0.0f, Unit::Dp);
    } else {
        name_label_->set_margin_bottom(8.0f, Unit::Dp);
    }
    // The kinds' controls do not exist yet: only the row's own state here.
    apply_hidden(config_->is_option_hidden(option_index_));
}

ConfigOptionElement::~ConfigOptionElement() = default;

// Returns a reference into the config, not a copy, so it should be used only while the groups'
// lock is held.
const tavric::config::ConfigOption& ConfigOptionElement::option() const { return config_->get_option(option_index_); }

bool ConfigOptionElement::option_disabled() const { return config_->is_option_disabled(option_index_); }

// In a group that requires confirmation the row shows the pending value, so an edit stays visible
// before it is applied. Other groups have no such step and show the stored value directly.
ConfigValue ConfigOptionElement::shown_value() const {
    return config_->get_requires_confirmation() ? config_->get_temp_option_value(option_id_)
                                                : config_->get_option_value(option_id_);
}

// A hidden row is also disabled, so its controls cannot be used while it is out of the layout. The
// two settings must change together.
void ConfigOptionElement::apply_hidden(bool hidden) {
    set_display(hidden ? Display::None : Display::Flex);
    set_enabled(!hidden);
}

void ConfigOptionElement::update_hidden() {
    const bool hidden = config_->is_option_hidden(option_index_);
    apply_hidden(hidden);
    if (!hidden) {
        // Enabling the row again re-enables the controls below it wholesale (a radio row all its
        // choices): the option's own disabled state goes back on.
        update_disabled();
    }
}

// Only gaining focus or hover is reported, so leaving a row does not call the handler and whatever
// was reported last stands. Scrolling is limited to focus, since a hovered row is already under
// the pointer.
void ConfigOptionElement::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        if (std::get<EventFocus>(event.variant).active) {
            on_focus_(option_id_);
            scroll_into_view(false);
        }
        break;
    case EventType::Hover:
        if (std::get<EventHover>(event.variant).active) {
            on_focus_(option_id_);
        }
        break;
    default: break;
    }
}

ConfigOptionEnum::ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                                   const tavric::config::Config* config, ChangeFunction on_change,
                                   FocusFunction on_focus)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_focus)) {
    ContextId context = get_current_context();
    // The radio and the details text share this line, below the name label that the base
    // constructor placed.
    Element* line = context.create_element<Element>(this, 0u, "div", false);
    line->set_display(Display::Flex);
    line->set_flex_direction(FlexDirection::Row);
    line->set_align_items(AlignItems::Center);
    line->set_justify_content(JustifyContent::FlexStart);
    line->set_width(100.0f, Unit::Percent);
    line->set_gap(12.0f, Unit::Dp);
    name_label_->set_margin_bottom(4.0f, Unit::Dp);

    const auto& choices = std::get<tavric::config::EnumOptionDetails>(option().details).options;
    // The radio speaks in positions and the config in values, and this list translates between
    // them. With choices valued 0, 2 and 5, picking the second gives index 1 and reports 2. The
    // callback holds its own copy, so it does not read the config without the lock.
    std::vector<uint32_t> values;
    for (const auto& choice : choices) {
        values.push_back(choice.value);
    }
    radio_ = context.create_element<Radio>(line);
    // Focus on the radio reports the same option id as focus on the row itself.
    radio_->set_focus_callback([this](bool focused) {
        if (focused) {
            on_focus_(option_id_);
        }
    });
    radio_->add_index_changed_callback([this, values](uint32_t index) {
        // update_value may set an index equal to the number of choices when the stored value
        // matches none. This check keeps such an index from reading past the list and from being
        // reported as a change.
        if (index < values.size()) {
            on_change_(option_id_, values[index]);
        }
    });
    details_label_ = context.create_element<Label>(line, "", theme::Typography::LabelXS);
    details_label_->set_color(theme::color::Primary);
    // The options must be added in the order of `choices`, because the index callback,
    // update_value and update_choices_enabled all rely on equal positions. The update calls come
    // afterwards, as they need the finished list and the details label.
    for (const auto& choice : choices) {
        radio_->add_option(choice.name);
    }
    update_value();
    update_details();
    update_choices_enabled();
}

ConfigOptionEnum::~ConfigOptionEnum() = default;

// Finds the position of the shown value, the first one if several choices share it. With values 0,
// 2 and 5, a value of 2 gives index 1, while a value of 3 matches nothing and gives 3, one past
// the last choice. std::get throws if the config holds another type for this option.
void ConfigOptionEnum::update_value() {
    const uint32_t value = std::get<uint32_t>(shown_value());
    const auto& choices = std::get<tavric::config::EnumOptionDetails>(option().details).options;
    uint32_t index = static_cast<uint32_t>(choices.size());
    for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].value == value) {
            index = static_cast<uint32_t>(i);
            break;
        }
    }
    radio_->set_index(index);
}

// update_value does not refresh this text, so a caller that wants both brought up to date has to
// call both.
void ConfigOptionEnum::update_details() { details_label_->set_text(config_->get_option_details(option_id_)); }

// A choice is enabled only if neither the whole option nor that choice is disabled. The config is
// asked by the choice's position, not by its stored value. With three choices of which the second
// is unavailable, the first and third stay enabled, but a disabled option turns off all three.
void ConfigOptionEnum::update_choices_enabled() {
    const std::vector<RadioOption*>& choices = radio_->options();
    if (choices.empty()) {
        return;
    }
    const bool disabled = option_disabled();
    for (size_t p = 0; p < choices.size(); ++p) {
        const bool unavailable = config_->is_enum_option_value_disabled(option_index_, static_cast<uint32_t>(p));
        choices[p]->set_enabled(!disabled && !unavailable);
    }
}

// The option's details must hold NumberOptionDetails, or std::get throws.
ConfigOptionNumber::ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                                       const tavric::config::Config* config, ChangeFunction on_change,
                                       FocusFunction on_focus)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_focus)) {
    ContextId context = get_current_context();
    const auto& details = std::get<tavric::config::NumberOptionDetails>(option().details);
    slider_ = context.create_element<Slider>(this, details.percent ? SliderType::Percent : SliderType::Decimal);
    slider_->set_width(100.0f, Unit::Percent);
    slider_->set_max_width(512.0f, Unit::Dp);
    // The limits, step and precision are set before update_value below, so the first value meets
    // the option's own range and not the slider's initial one.
    slider_->set_min_value(details.min);
    slider_->set_max_value(details.max);
    slider_->set_step_value(details.step);
    slider_->set_precision(details.precision);
    slider_->add_value_changed_callback([this](double value) { on_change_(option_id_, value); });
    slider_->set_focus_callback([this](bool focused) {
        if (focused) {
            on_focus_(option_id_);
        }
    });
    // Both calls need slider_ to exist. Made from a constructor, they run this class's versions.
    update_value();
    update_disabled();
}

ConfigOptionNumber::~ConfigOptionNumber() = default;

// The value must be stored as a double. std::get does not convert an integer and throws instead.
void ConfigOptionNumber::update_value() { slider_->set_value(std::get<double>(shown_value())); }

void ConfigOptionNumber::update_disabled() { slider_->set_enabled(!option_disabled()); }

ConfigOptionString::ConfigOptionString(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                                       const tavric::config::Config* config, ChangeFunction on_change,
                                       FocusFunction on_focus)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_focus)) {
    ContextId context = get_current_context();
    name_label_->set_margin_bottom(4.0f, Unit::Dp);
    text_input_ = context.create_element<TextInput>(this, true);
    text_input_->set_width(100.0f, Unit::Percent);
    text_input_->set_max_width(100.0f, Unit::Percent);
    // The text is filled in before the change callback is added, so the initial value cannot come
    // back to the page as an edit.
    update_value();
    text_input_->add_text_changed_callback([this](const std::string& text) { on_change_(option_id_, text); });
    text_input_->set_focus_callback([this](bool focused) {
        if (focused) {
            on_focus_(option_id_);
        }
    });
}

ConfigOptionString::~ConfigOptionString() = default;

void ConfigOptionString::update_value() { text_input_->set_text(std::get<std::string>(shown_value())); }

void ConfigOptionString::update_disabled() { text_input_->set_enabled(!option_disabled()); }

ConfigOptionBool::ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                                   const tavric::config::Config* config, ChangeFunction on_change,
                                   FocusFunction on_focus)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_focus)) {
    ContextId context = get_current_context();
    name_label_->set_margin_bottom(4.0f, Unit::Dp);
    // The toggle starts unchecked as a placeholder, and update_value sets the real state at once.
    // As in the string row, this comes before the callback is added, so setting it up is not
    // reported as a change.
    toggle_ = context.create_element<Toggle>(this, false);
    update_value();
    // Only the row's own Focus and Hover show the description: the toggle gets no focus callback.
    toggle_->add_checked_callback([this](bool checked) { on_change_(option_id_, checked); });
}

ConfigOptionBool::~ConfigOptionBool() = default;

void ConfigOptionBool::update_value() { toggle_->set_checked(std::get<bool>(shown_value())); }

// Goes by the option's own state alone. Hiding is handled for the whole row by apply_hidden, after
// which update_hidden restores this state when the row is shown again.
void ConfigOptionBool::update_disabled() { toggle_->set_enabled(!option_disabled()); }

} // namespace tavricui
