#pragma once
// The option page: one option group shown as a scrolling list of rows (one per option, in schema
// order) beside a description panel, with an "Apply" footer for a group that requires
// confirmation. Each row's control fits its option's type: a radio row for an enumeration, a
// slider for a number, a text field for a string, a toggle for a boolean.
//
// Data flows both ways. A row writes every change the player makes into the group at once (the
// pending value where the group requires confirmation). Every other change to a shown option (a
// dependency disables or hides it, a details text or description is set, a choice becomes
// unavailable, pending values are discarded) is recorded by the group in its update list, which
// the page drains at its Update events and turns into refreshes of the rows concerned. Rows never
// poll the group, and the page's Update runs only when the group wakes it (a record appended, the
// pending values changed): with an empty list no pass runs at all.
//
// The group outlives the page. Every read and write of it holds config::option_groups_mutex().
// UI thread, with the page's context open.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavric/config.h"
#include "tavricui/elements/basic.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/config_page.h"
#include "tavricui/elements/toggle.h"
#include "tavricui/elements/value_editors.h"

namespace tavricui {

// One option's row. The row's own enabled state belongs to its hidden state; the option's
// disabled state goes to the control.
class ConfigOptionElement : public Element {
public:
    using ChangeFunction = std::function<void(const std::string&, tavric::config::ConfigValue)>;
    using FocusFunction = std::function<void(const std::string&)>;

    ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                        const tavric::config::Config* config, ChangeFunction on_change, FocusFunction on_focus);
    ~ConfigOptionElement() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigOptionElement"; }

    // Show the option's current value (none of the control's change callbacks run).
    virtual void update_value() = 0;
    // Show the option's disabled state.
    virtual void update_disabled() = 0;
    // Hidden: no space and out of navigation; shown again: displayed, enabled and with the
    // option's disabled state on the control once more.
    void update_hidden();

    const std::string& option_id() const { return option_id_; }
    size_t option_index() const { return option_index_; }
    Label* name_label() const { return name_label_; }

protected:
    // The pending value for a group that requires confirmation, the applied value otherwise.
    tavric::config::ConfigValue shown_value() const;
    const tavric::config::ConfigOption& option() const;
    bool option_disabled() const;

    std::string option_id_;
    size_t option_index_ = 0;
    const tavric::config::Config* config_ = nullptr;
    ChangeFunction on_change_;
    FocusFunction on_focus_;
    Label* name_label_ = nullptr;

private:
    void apply_hidden(bool hidden);
};

class ConfigOptionEnum : public ConfigOptionElement {
public:
    ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                     const tavric::config::Config* config, ChangeFunction on_change, FocusFunction on_focus);
    ~ConfigOptionEnum() override;
    std::string_view get_type_name() const override { return "ConfigOptionEnum"; }

    // Selects the first choice with the shown value; none when no choice has it.
    void update_value() override;
    void update_disabled() override { update_choices_enabled(); }
    void update_details();
    // Every choice disabled while the option is; otherwise each choice unless it is unavailable.
    void update_choices_enabled();

    Radio* radio() const { return radio_; }
    Label* details_label() const { return details_label_; }

private:
    Radio* radio_ = nullptr;
    Label* details_label_ = nullptr;
};

class ConfigOptionNumber : public ConfigOptionElement {
public:
    ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                       const tavric::config::Config* config, ChangeFunction on_change, FocusFunction on_focus);
    ~ConfigOptionNumber() override;
    std::string_view get_type_name() const override { return "ConfigOptionNumber"; }

    void update_value() override;
    void update_disabled() override;

    Slider* slider() const { return slider_; }

private:
    Slider* slider_ = nullptr;
};

class ConfigOptionString : public ConfigOptionElement {
public:
    ConfigOptionString(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                       const tavric::config::Config* config, ChangeFunction on_change, FocusFunction on_focus);
    ~ConfigOptionString() override;
    std::string_view get_type_name() const override { return "ConfigOptionString"; }

    void update_value() override;
    void update_disabled() override;

    TextInput* text_input() const { return text_input_; }

private:
    TextInput* text_input_ = nullptr;
};

class ConfigOptionBool : public ConfigOptionElement {
public:
    ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                     const tavric::config::Config* config, ChangeFunction on_change, FocusFunction on_focus);
    ~ConfigOptionBool() override;
    std::string_view get_type_name() const override { return "ConfigOptionBool"; }

    void update_value() override;
    void update_disabled() override;

    Toggle* toggle() const { return toggle_; }

private:
    Toggle* toggle_ = nullptr;
};

class ConfigPageOptionsMenu : public ConfigPage {
public:
    // `markup_descriptions`: descriptions are mark-up (the configuration modal), else plain text
    // (a mod's options).
    ConfigPageOptionsMenu(ResourceId id, Element* parent, tavric::config::Config* config, bool markup_descriptions);
    ~ConfigPageOptionsMenu() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigPageOptionsMenu"; }

    // Builds the list of rows; called once by the constructor.
    void render_config_options();
    // The footer with "Apply"; called by the constructor for a group that requires confirmation.
    void render_confirmation_footer();
    // Shows the option's description.
    void on_option_focus(const std::string& option_id);
    // Stores the player's value in the group, or hands it to the writer when one is set.
    void on_option_value_changed(const std::string& option_id, tavric::config::ConfigValue value);
    // For a group whose values are shared with other threads under a lock of its owner (a mod's
    // options, which the registry writes under its own lock): the page then never writes the
    // group itself. Called on the UI thread without the groups' lock held.
    using ValueWriter = std::function<void(const std::string&, const tavric::config::ConfigValue&)>;
    void set_value_writer(ValueWriter writer) { value_writer_ = std::move(writer); }

    const std::vector<ConfigOptionElement*>& rows() const { return rows_; }
    Element* description() const { return description_; }
    Button* apply_button() const { return apply_button_; }
    const std::string& shown_option_id() const { return shown_option_id_; }

private:
    void set_description(const std::string& text);
    // Drains the group's update list into the rows. Caller holds the groups' lock.
    void run_update_pass();

    tavric::config::Config* config_ = nullptr;
    bool markup_descriptions_ = false;
    std::vector<ConfigOptionElement*> rows_;
    Element* description_ = nullptr;
    std::string shown_option_id_;
    Button* apply_button_ = nullptr;
    ConfigOptionElement::FocusFunction on_option_focus_;
    ConfigOptionElement::ChangeFunction on_option_value_changed_;
    ValueWriter value_writer_;
    // Wakes this page's Update; the group holds it weakly.
    std::shared_ptr<const std::function<void()>> update_listener_;
};

} // namespace tavricui
