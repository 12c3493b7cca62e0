/*
 * Keeps a set of typed options with their current values and tells interested code when a value or
 * an option's state changes. Options sit in a vector, and an option's index there is the key for
 * callbacks, dependencies and the disabled, hidden and modified sets. A new value goes into
 * values_, or into temp_values_ when confirmation is required; commit_option_value or apply then
 * takes it over, and revert_temp_config drops it. A change calls the option's callback and then
 * re-evaluates the options that depend on it. State changes collect in option_updates, and
 * listeners are told of them. Options must be added before callbacks or dependencies name them.
 */
#include "tavric/config.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavric::config {

namespace {

// Leaves every byte outside 'A' to 'Z' as it is, so the result depends on no locale and UTF-8
// sequences pass through intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

// The size check comes first so that the loop can index both strings with one counter.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The type must match the alternative held in details, or std::get throws std::bad_variant_access.
// An option of type None has no default and gives std::monostate.
ConfigValue default_value(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum: return std::get<EnumOptionDetails>(option.details).default_value;
    case ConfigOptionType::Number: return std::get<NumberOptionDetails>(option.details).default_value;
    case ConfigOptionType::String: return std::get<StringOptionDetails>(option.details).default_value;
    case ConfigOptionType::Bool: return std::get<BoolOptionDetails>(option.details).default_value;
    case ConfigOptionType::None: break;
    }
    return std::monostate{};
}

// The same number held in two different alternatives is unequal, and a NaN is unequal even to
// itself.
bool values_equal(const ConfigValue& a, const ConfigValue& b) {
    // The variant's own comparison compares the alternative first, then the contents with the
    // contents' own equality (ordinary floating equality for doubles).
    return a == b;
}

// A clash of either the value or the key is enough to refuse. With "low" = 0 present, "Low" = 3
// fails on the key and "high" = 0 fails on the value.
bool enum_option_is_new(const std::vector<ConfigOptionEnumOption>& options, const std::string& key, uint32_t value) {
    for (const auto& choice : options) {
        if (choice.value == value || equal_ignoring_ascii_case(choice.key, key)) {
            return false;
        }
    }
    return true;
}

// Keeps two maps: from the controlling option to its dependents, so that a change finds them
// without a scan, and from the dependent to the values that trigger it.
void ConfigSchema::add_dependency(OptionDependencies& dependencies, size_t dependent, size_t controlling,
                                  const std::vector<ConfigValue>& values) {
    dependencies.dependents[controlling].insert(dependent);
    dependencies.trigger_values[dependent] = values;
}

// The result also lists the dependents that are not triggered, because the caller needs the false
// entries to clear a state set earlier. With triggers 1 and 2, value 2 gives true and value 0
// gives false.
std::map<size_t, bool> ConfigSchema::evaluate_dependency(const OptionDependencies& dependencies, size_t controlling,
                                                         const ConfigValue& value) {
    std::map<size_t, bool> result;
    auto it = dependencies.dependents.find(controlling);
    if (it == dependencies.dependents.end()) {
        return result;
    }
    for (size_t dependent : it->second) {
        bool triggered = false;
        auto triggers = dependencies.trigger_values.find(dependent);
        if (triggers != dependencies.trigger_values.end()) {
            for (const auto& trigger : triggers->second) {
                if (values_equal(trigger, value)) {
                    triggered = true;
                    break;
                }
            }
        }
        result[dependent] = triggered;
    }
    return result;
}

// Leaves the id and file name empty; set_id fills both in. Values take effect at once, since no
// confirmation is required.
Config::Config() : name_("Mod Config"), requires_confirmation_(false), is_mod_config_(true) {}

// The file name is built from the member id_, as the parameter has been moved from by then.
// Members are initialised in declaration order, so id_ must stay declared before file_name_.
Config::Config(std::string name, std::string id, bool requires_confirmation)
    : name_(std::move(name)), id_(std::move(id)), requires_confirmation_(requires_confirmation),
      file_name_(id_ + ".json") {}

// The new option's index is its position in the vector, and other tables store that index, so
// options must not be reordered or removed later. The entry made in values_ or temp_values_ is
// also what lets set_option_value accept the id.
void Config::add_option(ConfigOption option) {
    // Read before the option is moved into the schema, after which its details can no longer be
    // relied on.
    const ConfigValue initial = default_value(option);
    schema_.options.push_back(std::move(option));
    const std::string& id = schema_.options.back().id;
    schema_.options_by_id[id] = schema_.options.size() - 1;
    values_[id] = initial;
    if (requires_confirmation_) {
        temp_values_[id] = initial;
    }
}

void Config::add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                             const std::vector<ConfigOptionEnumOption>& options, uint32_t default_value, bool hidden) {
    add_option({id, name, description, hidden, ConfigOptionType::Enum, EnumOptionDetails{options, default_value}});
}

void Config::add_number_option(const std::string& id, const std::string& name, const std::string& description,
                               double min, double max, double step, int32_t precision, bool percent,
                               double default_value, bool hidden) {
    add_option({id, name, description, hidden, ConfigOptionType::Number,
                NumberOptionDetails{min, max, step, precision, percent, default_value}});
}

// The default is on the same 0 to 100 scale as the limits: half is 50.0, not 0.5.
void Config::add_percent_option(const std::string& id, const std::string& name, const std::string& description,
                                double default_value, bool hidden) {
    add_number_option(id, name, description, 0.0, 100.0, 1.0, 0, true, default_value, hidden);
}

void Config::add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                             bool default_value, bool hidden) {
    add_option({id, name, description, hidden, ConfigOptionType::Bool, BoolOptionDetails{default_value}});
}

// The reference points into the options vector, so a later add_option may invalidate it.
const ConfigOption& Config::get_option(size_t index) const {
    if (index >= schema_.options.size()) {
        throw std::out_of_range("Option index out of range: " + std::to_string(index));
    }
    return schema_.options[index];
}

// Throws for an unknown id. The setters below that use it call it before they change anything, so
// a wrong id leaves the config as it was.
size_t Config::index_of(const std::string& id) const {
    auto it = schema_.options_by_id.find(id);
    if (it == schema_.options_by_id.end()) {
        throw std::out_of_range("Option ID not found: " + id);
    }
    return it->second;
}

const ConfigOption& Config::get_option_by_id(const std::string& id) const { return schema_.options[index_of(id)]; }

bool Config::has_option(const std::string& id) const { return schema_.options_by_id.contains(id); }

// The index is not checked here and must be valid. An option without an entry in the map counts as
// having its default.
ConfigValue Config::value_or_default(const std::unordered_map<std::string, ConfigValue>& map, size_t index) const {
    const ConfigOption& option = schema_.options[index];
    auto it = map.find(option.id);
    return it != map.end() ? it->second : default_value(option);
}

// Unlike get_option_by_id, an unknown id does not throw but gives a default-constructed value.
ConfigValue Config::get_option_value(const std::string& id) const {
    auto it = schema_.options_by_id.find(id);
    return it == schema_.options_by_id.end() ? ConfigValue{} : value_or_default(values_, it->second);
}

// A missing pending entry gives the option's default, not its current value.
ConfigValue Config::get_temp_option_value(const std::string& id) const {
    auto it = schema_.options_by_id.find(id);
    return it == schema_.options_by_id.end() ? ConfigValue{} : value_or_default(temp_values_, it->second);
}

bool Config::is_option_disabled(size_t index) const { return disabled_options_.contains(index); }

// Hidden by its own flag or by a dependency. An index out of range throws through get_option,
// whereas is_option_disabled answers false.
bool Config::is_option_hidden(size_t index) const {
    return get_option(index).hidden || hidden_options_.contains(index);
}

bool Config::is_enum_option_value_disabled(size_t index, uint32_t value) const {
    auto it = disabled_enum_values_.find(index);
    return it != disabled_enum_values_.end() && it->second.contains(value);
}

// A known option without details gives an empty string; an unknown id throws.
std::string Config::get_option_details(const std::string& id) const {
    auto it = option_details_.find(index_of(id));
    return it == option_details_.end() ? std::string{} : it->second;
}

void Config::notify(size_t index, const ConfigValue& new_value, const ConfigValue& old_value,
                    OptionChangeContext context) {
    auto it = change_callbacks_.find(index);
    if (it == change_callbacks_.end()) {
        return;
    }
    // A load reports the value even when it equals the old one. In the other contexts, setting 2
    // over 2 calls nothing.
    if (context == OptionChangeContext::Load || !values_equal(new_value, old_value)) {
        it->second(new_value, old_value, context);
    }
}

// The mark follows the comparison, not the act of setting. With a current value of 1, a pending 2
// marks the option and a return to 1 clears the mark. Listeners are told in both cases.
void Config::update_modified(size_t index) {
    if (values_equal(value_or_default(temp_values_, index), value_or_default(values_, index))) {
        modified_options_.erase(index);
    } else {
        modified_options_.insert(index);
    }
    tell_update_listeners();
}

// An id without an entry in the chosen map is ignored without an error.
void Config::set_option_value(const std::string& id, const ConfigValue& value) {
    auto& map = requires_confirmation_ ? temp_values_ : values_;
    auto entry = map.find(id);
    auto option = schema_.options_by_id.find(id);
    if (entry == map.end() || option == schema_.options_by_id.end()) {
        return;
    }
    const size_t index = option->second;
    // A copy, because the next line overwrites the entry it is read from.
    const ConfigValue old_value = entry->second;
    entry->second = value;
    if (requires_confirmation_) {
        update_modified(index);
        notify(index, value, old_value, OptionChangeContext::Pending);
    } else {
        notify(index, value, old_value, OptionChangeContext::Applied);
    }
    // Reads the stored value again after the callback, so if the callback set this option anew,
    // the dependents follow that later value.
    update_dependents(index);
}

// Takes over one pending value in memory without saving. Dependents need no update, as they
// already follow the pending value.
void Config::commit_option_value(const std::string& id) {
    auto option = schema_.options_by_id.find(id);
    // Without confirmation every value is current already; there is no pending value to copy
    // (copying the absent one would put the default over the player's value).
    if (option == schema_.options_by_id.end() || !requires_confirmation_) {
        return;
    }
    const size_t index = option->second;
    const ConfigValue pending = value_or_default(temp_values_, index);
    const ConfigValue old_value = value_or_default(values_, index);
    // Stored before the callback runs, so a callback that asks for the current value gets the new
    // one.
    values_[id] = pending;
    notify(index, pending, old_value, OptionChangeContext::Applied);
    modified_options_.erase(index);
    tell_update_listeners();
}

// Takes values over in index order, so the callback of one option sees earlier options updated and
// later ones still old. Without confirmation it only saves. The result is that of the save; values
// already taken over stay in effect whatever it is.
bool Config::apply() {
    if (requires_confirmation_) {
        for (size_t i = 0; i < schema_.options.size(); ++i) {
            const ConfigValue pending = value_or_default(temp_values_, i);
            const ConfigValue old_value = value_or_default(values_, i);
            values_[schema_.options[i].id] = pending;
            notify(i, pending, old_value, OptionChangeContext::Applied);
        }
        modified_options_.clear();
        tell_update_listeners();
    }
    return save_config(to_json());
}

// Copies the current values back over the pending ones. With current 1 and pending 2, the callback
// receives 1 as new and 2 as old; options that did not differ get no callback.
void Config::revert_temp_config() {
    if (!requires_confirmation_) {
        return;
    }
    modified_options_.clear();
    for (size_t i = 0; i < schema_.options.size(); ++i) {
        const ConfigValue current = value_or_default(values_, i);
        const ConfigValue old_pending = value_or_default(temp_values_, i);
        temp_values_[schema_.options[i].id] = current;
        notify(i, current, old_pending, OptionChangeContext::Pending);
    }
    // A separate loop, because record_update tells the listeners: by now every pending value has
    // been restored, so none of them sees a half-reverted set. Unchanged options are recorded too.
    for (size_t i = 0; i < schema_.options.size(); ++i) {
        record_update(i, OptionUpdateKind::ValueReverted);
    }
    update_all_dependents();
}

// With confirmation the pending value decides, so dependents change state before the value is
// applied.
void Config::update_dependents(size_t index) {
    const ConfigValue value = value_or_default(requires_confirmation_ ? temp_values_ : values_, index);
    update_dependent_states(schema_.disabled_dependencies, index, value, disabled_options_,
                            OptionUpdateKind::DisabledChanged);
    update_dependent_states(schema_.hidden_dependencies, index, value, hidden_options_,
                            OptionUpdateKind::HiddenChanged);
}

// The set passed as states must be the one that belongs to kind. Only real changes are recorded:
// with trigger 1, going from 0 to 1 inserts the dependent and records it, and setting 1 again does
// nothing. Options that depend on the dependent are not visited, since its value has not changed.
void Config::update_dependent_states(const OptionDependencies& dependencies, size_t index, const ConfigValue& value,
                                     std::set<size_t>& states, OptionUpdateKind kind) {
    const bool hiding = kind == OptionUpdateKind::HiddenChanged;
    for (const auto& [dependent, on] : ConfigSchema::evaluate_dependency(dependencies, index, value)) {
        // An option hidden by its own flag stays hidden; its dependency changes nothing.
        if (hiding && schema_.options[dependent].hidden) {
            continue;
        }
        const bool current = hiding ? is_option_hidden(dependent) : is_option_disabled(dependent);
        if (on == current) {
            continue;
        }
        if (on) {
            states.insert(dependent);
        } else {
            states.erase(dependent);
        }
        record_update(dependent, kind);
    }
}

// Treats each option in turn as the controlling one; an option without dependents changes nothing.
void Config::update_all_dependents() {
    for (size_t i = 0; i < schema_.options.size(); ++i) {
        update_dependents(i);
    }
}

// Keeps one entry per option and appends the kinds in order, repeats included. Disabling option 3
// and then setting its details leaves one entry for 3 with DisabledChanged and DetailsChanged.
void Config::record_update(size_t index, OptionUpdateKind kind) {
    auto it = std::find_if(option_updates.begin(), option_updates.end(),
                           [index](const OptionUpdate& update) { return update.option_index == index; });
    if (it != option_updates.end()) {
        it->kinds.push_back(kind);
    } else {
        option_updates.push_back({index, {kind}});
    }
    tell_update_listeners();
}

// The list holds weak references, so the caller must keep the shared pointer for as long as it
// wants calls; releasing it ends the subscription.
void Config::add_update_listener(const std::shared_ptr<const std::function<void()>>& listener) {
    std::erase_if(update_listeners_, [](const auto& entry) { return entry.expired(); });
    update_listeners_.push_back(listener);
}

void Config::tell_update_listeners() {
    bool expired = false;
    for (const auto& entry : update_listeners_) {
        // The lock keeps the function alive until its call returns.
        if (const auto listener = entry.lock()) {
            (*listener)();
        } else {
            expired = true;
        }
    }
    // Erased only after the loop, as erasing inside it would invalidate the iterators in use.
    if (expired) {
        std::erase_if(update_listeners_, [](const auto& entry) { return entry.expired(); });
    }
}

// Writes to the same set as the disabled dependencies, so whichever acts last decides the state.
// Nothing is recorded when the state already matches.
void Config::set_option_disabled(const std::string& id, bool disabled) {
    const size_t index = index_of(id);
    if (disabled == is_option_disabled(index)) {
        return;
    }
    if (disabled) {
        disabled_options_.insert(index);
    } else {
        disabled_options_.erase(index);
    }
    record_update(index, OptionUpdateKind::DisabledChanged);
}

void Config::set_option_details(const std::string& id, const std::string& details) {
    const size_t index = index_of(id);
    option_details_[index] = details;
    record_update(index, OptionUpdateKind::DetailsChanged);
}

// Changes the schema's own text, so get_option returns the new description from then on.
void Config::set_option_description(const std::string& id, const std::string& description) {
    const size_t index = index_of(id);
    schema_.options[index].description = description;
    record_update(index, OptionUpdateKind::DescriptionChanged);
}

// The value is not compared with the option's choices. An update is recorded even when the set
// stays the same.
void Config::set_enum_option_value_disabled(const std::string& id, uint32_t value, bool disabled) {
    const size_t index = index_of(id);
    auto& set = disabled_enum_values_[index];
    if (disabled) {
        set.insert(value);
    } else {
        set.erase(value);
    }
    record_update(index, OptionUpdateKind::EnumValuesChanged);
}

// An option has one callback; a second call replaces the first.
void Config::add_option_change_callback(const std::string& id, OptionChangeCallback callback) {
    change_callbacks_[index_of(id)] = std::move(callback);
}

// Both options must exist already, or index_of throws before anything is stored. The dependency is
// not evaluated here: it takes effect when the controlling option's dependents are next updated.
void Config::add_option_disabled_dependency(const std::string& id, const std::string& controlling_id,
                                            const std::vector<ConfigValue>& values) {
    ConfigSchema::add_dependency(schema_.disabled_dependencies, index_of(id), index_of(controlling_id), values);
}

void Config::add_option_disabled_dependency(const std::string& id, const std::string& controlling_id, uint32_t value) {
    // The braces make a list with one element; parentheses would take the value as the length of
    // the list.
    add_option_disabled_dependency(id, controlling_id, std::vector<ConfigValue>{value});
}

void Config::add_option_hidden_dependency(const std::string& id, const std::string& controlling_id,
                                          const std::vector<ConfigValue>& values) {
    ConfigSchema::add_dependency(schema_.hidden_dependencies, index_of(id), index_of(controlling_id), values);
}

// Either value hides the option. With 1 and 2 given, a controlling value of 2 hides it and 0 shows
// it, unless its own flag hides it.
void Config::add_option_hidden_dependency(const std::string& id, const std::string& controlling_id, uint32_t value_a,
                                          uint32_t value_b) {
    add_option_hidden_dependency(id, controlling_id, std::vector<ConfigValue>{value_a, value_b});
}

// Keyed by id rather than index, so it can be set before the option is added, and an unknown id
// does not throw.
void Config::set_option_value_parser(const std::string& id, std::function<ConfigValue(const nlohmann::json&)> parser) {
    value_parsers_[id] = std::move(parser);
}

void Config::set_option_value_serializer(const std::string& id,
                                         std::function<nlohmann::json(const ConfigValue&)> serializer) {
    value_serializers_[id] = std::move(serializer);
}

// The file name derives from the id, so both must change together. No file on disk is renamed
// here.
void Config::set_id(const std::string& id) {
    id_ = id;
    file_name_ = id + ".json";
}

void Config::set_mod_version(const std::string& version) { mod_version_ = version; }

} // namespace tavric::config
