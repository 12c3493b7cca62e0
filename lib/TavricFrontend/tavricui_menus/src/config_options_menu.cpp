/*
 * Shows one option group as a column of rows beside a description text and keeps both in step with
 * the group. Input flows from a row through its callbacks into the group. Changes made elsewhere
 * come back as records in option_updates, which the page drains in its Update event. Groups with
 * confirmation also get a footer whose Apply button follows is_dirty(). The group is shared with
 * other threads, so the code here holds option_groups_mutex() while it reads or writes it. That
 * mutex is recursive, which lets a method that already holds it call another that locks again.
 */
#include "tavricui_menus/config_options_menu.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/log.h"
#include "tavricui_menus/config_tabs.h"

namespace tavricui {

namespace {

using tavric::config::ConfigOption;
using tavric::config::ConfigOptionType;
using tavric::config::ConfigValue;
using tavric::config::OptionUpdateKind;
using Lock = std::lock_guard<std::recursive_mutex>;

} // namespace

ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId id, Element* parent, tavric::config::Config* config,
                                             bool markup_descriptions)
    : ConfigPage(id, parent,
                 event_bit(EventType::Hover) | event_bit(EventType::Update) | event_bit(EventType::MenuAction)),
      config_(config), markup_descriptions_(markup_descriptions) {
    ContextId context = get_current_context();
    set_as_navigation_container(NavigationType::Vertical);
    // Held until the constructor returns. render_config_options() locks the same mutex again,
    // which works because it is recursive. Writers that take the lock cannot add a record between
    // the building of the rows and the registration of the listener below.
    Lock lock(config::option_groups_mutex());
    render_config_options();

    // The description goes into the right column, while the rows fill the left one.
    // set_description() writes through this pointer without a check, so the element must exist
    // before the first call.
    description_ = context.create_element<Element>(get_body()->get_right(), 0u, "p", true);
    description_->set_typography(theme::Typography::Body);
    description_->set_line_height(28.0f, Unit::Dp);
    description_->set_padding(8.0f, Unit::Dp);
    set_description("");

    if (config_->get_requires_confirmation()) {
        render_confirmation_footer();
    }
    // The update pass runs only when the group has something for it: writers on any thread (the
    // Gfx Thread, the main thread) hold the groups' lock while they append a record or change what
    // is pending, and the listener wakes this page for the next frame. A record appended while a
    // pass drains waits for the lock and wakes the page again. The first pass is the Update every
    // new element hears.
    update_listener_ = std::make_shared<const std::function<void()>>([waker = make_update_waker()] { waker.wake(); });
    config_->add_update_listener(update_listener_);
}

ConfigPageOptionsMenu::~ConfigPageOptionsMenu() = default;

// Rebuilds the left column from the schema. The old children are removed first and rows_ is
// refilled, so that run_update_pass() finds the new rows and not the removed ones.
void ConfigPageOptionsMenu::render_config_options() {
    ContextId context = get_current_context();
    Element* column = get_body()->get_left();
    column->clear_children();
    column->set_padding(0.0f, Unit::Dp);
    column->set_display(Display::Block);
    column->set_position(Position::Relative);
    column->set_height(100.0f, Unit::Percent);

    Element* list = context.create_element<Element>(column, 0u, "div", false);
    list->set_display(Display::Block);
    list->set_width(100.0f, Unit::Percent);
    list->set_min_height(100.0f, Unit::Percent);
    list->set_max_height(100.0f, Unit::Percent);
    list->set_padding(16.0f, Unit::Dp);
    list->set_overflow_y(Overflow::Auto);
    list->set_as_navigation_container(NavigationType::Vertical);

    rows_.clear();
    // Both callbacks are members because every row is handed the same pair. They capture this and
    // lead back to the page's own handlers.
    on_option_focus_ = [this](const std::string& option_id) { on_option_focus(option_id); };
    on_option_value_changed_ = [this](const std::string& option_id, ConfigValue value) {
        on_option_value_changed(option_id, std::move(value));
    };

    Lock lock(config::option_groups_mutex());
    const tavric::config::ConfigSchema& schema = config_->get_config_schema();
    // The loop walks a copy of the options, while the owner of an id is looked up in the schema
    // itself. The lock keeps the two in agreement for the whole loop.
    const std::vector<ConfigOption> options = schema.options;
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& option_id = options[i].id;
        // A mod may declare an id twice: the value belongs to the later option (of any type), so
        // the earlier one has no value of its own to show or change.
        if (const auto owner = schema.options_by_id.find(option_id);
            owner != schema.options_by_id.end() && owner->second != i) {
            // With the ids a, b, a, options_by_id maps a to 2. Position 0 is skipped, and rows are
            // made for positions 1 and 2. Each row still gets its position in the full list, so
            // rows_ can be shorter than the schema and must not be indexed by option index.
            continue;
        }
        ConfigOptionElement* row = nullptr;
        switch (options[i].type) {
        case ConfigOptionType::Enum:
            row = context.create_element<ConfigOptionEnum>(list, option_id, i, config_, on_option_value_changed_,
                                                           on_option_focus_);
            break;
        case ConfigOptionType::Number:
            row = context.create_element<ConfigOptionNumber>(list, option_id, i, config_, on_option_value_changed_,
                                                             on_option_focus_);
            break;
        case ConfigOptionType::String:
            row = context.create_element<ConfigOptionString>(list, option_id, i, config_, on_option_value_changed_,
                                                             on_option_focus_);
            break;
        case ConfigOptionType::Bool:
            row = context.create_element<ConfigOptionBool>(list, option_id, i, config_, on_option_value_changed_,
                                                           on_option_focus_);
            break;
        case ConfigOptionType::None:
            // A schema never holds one.
            continue;
        }
        // Applies the current disabled and hidden state once. Later changes arrive as
        // DisabledChanged and HiddenChanged records.
        row->update_disabled();
        row->update_hidden();
        rows_.push_back(row);
    }
}

void ConfigPageOptionsMenu::render_confirmation_footer() {
    ContextId context = get_current_context();
    ConfigHeaderFooter* footer = show_footer();
    footer->set_as_navigation_container(NavigationType::Horizontal);
    apply_button_ = context.create_element<Button>(footer->get_right(), "Apply", ButtonStyle::Secondary, 72);
    // Starts disabled. If the group already has pending changes, the next Update event compares
    // the button with is_dirty() and enables it.
    apply_button_->set_enabled(false);
    apply_button_->set_selected(true);
    apply_button_->add_pressed_callback([this] {
        Lock lock(config::option_groups_mutex());
        config_->apply();
        // Asks the group again instead of assuming that nothing is pending after apply(), so the
        // button stays enabled if the group still reports changes.
        apply_button_->set_enabled(config_->is_dirty());
    });
}

// With markup_descriptions_ set the text is parsed as markup, so tags such as <b> take effect.
// Otherwise it is escaped and the tags show as plain characters.
void ConfigPageOptionsMenu::set_description(const std::string& text) {
    if (markup_descriptions_) {
        description_->set_text_unescaped(text);
    } else {
        description_->set_text(text);
    }
}

void ConfigPageOptionsMenu::on_option_focus(const std::string& option_id) {
    if (description_ == nullptr) {
        return;
    }
    // Remembered so that a later DescriptionChanged record for this option can refresh the text on
    // screen.
    shown_option_id_ = option_id;
    std::string text;
    {
        // The text is copied inside this scope, so the lock is released before the element is
        // changed.
        Lock lock(config::option_groups_mutex());
        text = config_->get_option_by_id(option_id).description;
    }
    set_description(text);
}

void ConfigPageOptionsMenu::on_option_value_changed(const std::string& option_id, ConfigValue value) {
    // A value_writer_ takes over the whole write. On this path the method neither takes the lock
    // nor touches the group or the Apply button, which the next Update event brings in line with
    // is_dirty().
    if (value_writer_) {
        value_writer_(option_id, value);
        return;
    }
    Lock lock(config::option_groups_mutex());
    config_->set_option_value(option_id, value);
    if (config_->get_requires_confirmation() && apply_button_ != nullptr) {
        apply_button_->set_enabled(config_->is_dirty());
    }
}

void ConfigPageOptionsMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction:
        // Applies without going through the button. The group must require confirmation, since
        // other groups have no pending state to confirm on this page. The button follows at the
        // next Update.
        if (std::get<EventMenuAction>(event.variant).action == MenuAction::Apply) {
            Lock lock(config::option_groups_mutex());
            if (config_->get_requires_confirmation()) {
                config_->apply();
            }
        }
        break;
    case EventType::Update: {
        Lock lock(config::option_groups_mutex());
        if (apply_button_ != nullptr) {
            const bool dirty = config_->is_dirty();
            // Compares first, so that set_enabled() runs when the state has really changed and not
            // at each Update.
            if (apply_button_->is_enabled() != dirty) {
                apply_button_->set_enabled(dirty);
            }
        }
        // Runs under the lock taken at the top of this case, which run_update_pass() relies on
        // because it takes none itself.
        run_update_pass();
        break;
    }
    case EventType::Hover:
        if (!std::get<EventHover>(event.variant).active) {
            set_description("");
        }
        break;
    default: break;
    }
}

// Drains the group's records and applies each to its row. The caller must hold
// option_groups_mutex(), because the method empties option_updates and keeps a reference to the
// schema's options while it works.
void ConfigPageOptionsMenu::run_update_pass() {
    if (config_->option_updates.empty()) {
        return;
    }
    // Moves the records out and leaves an empty list behind, so each record is handled once and
    // the next pass returns at the check above.
    const std::vector<tavric::config::OptionUpdate> updates = std::exchange(config_->option_updates, {});
    const std::vector<ConfigOption>& options = config_->get_config_schema().options;
    for (const tavric::config::OptionUpdate& update : updates) {
        if (update.option_index >= options.size()) {
            continue; // the group records only indices of its own options
        }
        const ConfigOption& option = options[update.option_index];
        ConfigOptionElement* row = nullptr;
        // Rows are matched by id because skipped duplicates shift positions. With the ids a, b, a,
        // rows_ holds b and a. A record for index 2 finds the second row, and so does a record for
        // index 0, since both options have the id a.
        for (ConfigOptionElement* candidate : rows_) {
            if (candidate->option_id() == option.id) {
                row = candidate;
                break;
            }
        }
        if (row == nullptr) {
            platform::log_info("ui", "Failed to update conf option: '{}'", option.id);
            continue;
        }
        // Details and unavailable choices exist only for enumerations: other rows have nothing
        // to show for them.
        auto* enum_row = dynamic_cast<ConfigOptionEnum*>(row);
        // One record can carry several kinds. They are applied in the order in which the record
        // lists them.
        for (OptionUpdateKind kind : update.kinds) {
            switch (kind) {
            case OptionUpdateKind::DisabledChanged: row->update_disabled(); break;
            case OptionUpdateKind::HiddenChanged: row->update_hidden(); break;
            case OptionUpdateKind::DetailsChanged:
                if (enum_row != nullptr) {
                    enum_row->update_details();
                }
                break;
            case OptionUpdateKind::EnumValuesChanged:
                if (enum_row != nullptr) {
                    enum_row->update_choices_enabled();
                }
                break;
            case OptionUpdateKind::ValueReverted: row->update_value(); break;
            case OptionUpdateKind::DescriptionChanged:
                // The description element is shared by all rows, so the new text is shown when
                // this option was the last to get focus and is ignored for any other.
                if (description_ != nullptr && shown_option_id_ == option.id) {
                    set_description(option.description);
                }
                break;
            }
        }
    }
}

} // namespace tavricui
