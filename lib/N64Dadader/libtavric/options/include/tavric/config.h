#pragma once
// One named group of user options (general, graphics, sound, or the options of one mod): the
// options' descriptions, their current values and, for groups whose changes the user confirms,
// pending values that `apply` makes current. The group tracks which options differ between the
// two sets, disables or hides options by hand or by another option's value, calls one change
// callback per option, and records in `option_updates` which rows the menus must refresh.
// Each group is stored as one JSON file (config_storage.cpp).
//
// A Config has no lock of its own: the menus use their groups from the UI side, the mod system
// uses mod groups only under its configuration mutex.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_backup.h"

namespace tavric::config {

// Alternatives in the order of ConfigOptionType: none, Enum, Number, String, Bool.
using ConfigValue = std::variant<std::monostate, uint32_t, double, std::string, bool>;

enum class ConfigOptionType : uint32_t { None = 0, Enum = 1, Number = 2, String = 3, Bool = 4 };

struct ConfigOptionEnumOption {
    uint32_t value = 0;
    std::string key;  // stored in JSON
    std::string name; // shown
};

struct EnumOptionDetails {
    std::vector<ConfigOptionEnumOption> options;
    uint32_t default_value = 0;
};

// The most digits after the point a number option shows: a double holds no more that mean
// anything in a menu, and the slider's text costs time and memory in proportion to them.
inline constexpr int32_t max_number_precision = 9;

struct NumberOptionDetails {
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    int32_t precision = 0; // digits after the point, 0 to max_number_precision; 0 means whole numbers
    bool percent = false;
    double default_value = 0.0;
};

struct StringOptionDetails {
    std::string default_value;
};

struct BoolOptionDetails {
    bool default_value = false;
};

using ConfigOptionDetails =
    std::variant<EnumOptionDetails, NumberOptionDetails, StringOptionDetails, BoolOptionDetails>;

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false;
    ConfigOptionType type = ConfigOptionType::None;
    ConfigOptionDetails details;
};

// The default value of an option. Throws std::bad_variant_access when the details do not match
// the type.
ConfigValue default_value(const ConfigOption& option);

// Equality of values: same alternative and equal contents; two empty values are equal.
bool values_equal(const ConfigValue& a, const ConfigValue& b);

// Byte-wise equality that ignores the letter case of A to Z only (option keys, choice keys).
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b);

// True when `options` is empty, or when no choice has `key` (ignoring ASCII letter case) and no
// choice has `value`. Used to reject duplicate choices.
bool enum_option_is_new(const std::vector<ConfigOptionEnumOption>& options, const std::string& key, uint32_t value);

// Options disabled or hidden by the value of another option.
struct OptionDependencies {
    // controlling option index -> indices of the options that depend on it
    std::unordered_map<size_t, std::set<size_t>> dependents;
    // dependent option index -> values of its controlling option that switch it into the state
    std::unordered_map<size_t, std::vector<ConfigValue>> trigger_values;
};

struct ConfigSchema {
    std::vector<ConfigOption> options;
    std::unordered_map<std::string, size_t> options_by_id;
    OptionDependencies disabled_dependencies;
    OptionDependencies hidden_dependencies;

    // Adds `dependent` to the controlling option's set and sets its trigger list.
    static void add_dependency(OptionDependencies& dependencies, size_t dependent, size_t controlling,
                               const std::vector<ConfigValue>& values);
    // For each dependent of `controlling`: whether `value` is among its triggers.
    static std::map<size_t, bool> evaluate_dependency(const OptionDependencies& dependencies, size_t controlling,
                                                      const ConfigValue& value);
};

enum class OptionChangeContext : uint32_t { Load = 0, Pending = 1, Applied = 2 };

enum class OptionUpdateKind : uint32_t {
    DisabledChanged = 0,
    HiddenChanged = 1,
    DetailsChanged = 2,
    EnumValuesChanged = 3,
    ValueReverted = 4,
    DescriptionChanged = 5,
};

// The rows of one option that the menus must refresh, kinds in the order recorded.
struct OptionUpdate {
    size_t option_index = 0;
    std::vector<OptionUpdateKind> kinds;
};
using ConfigOptionUpdate = OptionUpdate;

// Called with the new value, the previous value and the reason.
using OptionChangeCallback = std::function<void(ConfigValue, ConfigValue, OptionChangeContext)>;
// Checks a parsed option file before it is applied (the mod system's ownership check).
using ConfigCheck = std::function<bool(const nlohmann::json&)>;

class Config {
public:
    // The mod form: name "Mod Config", stored in "mod_config"; the mod system sets the id and the
    // mod's version afterwards.
    Config();
    Config(std::string name, std::string id, bool requires_confirmation);

    // --- Options ---
    void add_option(ConfigOption option);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::vector<ConfigOptionEnumOption>& options, uint32_t default_value,
                         bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description, double min,
                           double max, double step, int32_t precision, bool percent, double default_value,
                           bool hidden = false);
    void add_percent_option(const std::string& id, const std::string& name, const std::string& description,
                            double default_value, bool hidden = false);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                         bool default_value, bool hidden = false);

    // --- Reading ---
    const ConfigSchema& get_config_schema() const { return schema_; }
    // Throws std::out_of_range "Option index out of range: <index>".
    const ConfigOption& get_option(size_t index) const;
    // Throws std::out_of_range "Option ID not found: <id>".
    const ConfigOption& get_option_by_id(const std::string& id) const;
    bool has_option(const std::string& id) const;
    // The current value; the default when none is stored; empty for an unknown id.
    ConfigValue get_option_value(const std::string& id) const;
    // The pending value, likewise (the default for a group without confirmation).
    ConfigValue get_temp_option_value(const std::string& id) const;
    bool is_dirty() const { return !modified_options_.empty(); }
    bool is_option_disabled(size_t index) const;
    bool is_option_hidden(size_t index) const;
    bool is_enum_option_value_disabled(size_t index, uint32_t value) const;
    // The extra text set with set_option_details ("" when none).
    std::string get_option_details(const std::string& id) const;

    const std::string& get_name() const { return name_; }
    const std::string& get_id() const { return id_; }
    const std::string& get_file_name() const { return file_name_; }
    const std::string& get_mod_version() const { return mod_version_; }
    bool get_requires_confirmation() const { return requires_confirmation_; }
    bool is_mod_config() const { return is_mod_config_; }
    bool is_loaded() const { return loaded_; }
    const std::set<size_t>& get_modified_options() const { return modified_options_; }

    // --- Changing ---
    // Stores a pending value (with confirmation) or a current one; ignored for an id without a value.
    void set_option_value(const std::string& id, const ConfigValue& value);
    // Makes the option's pending value current without saving; ignored for an unknown id and for a
    // group without confirmation, whose values are all current.
    void commit_option_value(const std::string& id);
    // Makes every pending value current (with confirmation) and saves the file. False when the
    // file could not be written (save_config says so).
    bool apply();
    // Replaces every pending value by the current one (with confirmation only).
    void revert_temp_config();

    // The operations below throw std::out_of_range "Option ID not found: <id>" for an unknown id.
    void set_option_disabled(const std::string& id, bool disabled);
    void set_option_details(const std::string& id, const std::string& details);
    void set_option_description(const std::string& id, const std::string& description);
    void set_enum_option_value_disabled(const std::string& id, uint32_t value, bool disabled);
    void add_option_change_callback(const std::string& id, OptionChangeCallback callback);
    void add_option_disabled_dependency(const std::string& id, const std::string& controlling_id,
                                        const std::vector<ConfigValue>& values);
    void add_option_disabled_dependency(const std::string& id, const std::string& controlling_id, uint32_t value);
    void add_option_hidden_dependency(const std::string& id, const std::string& controlling_id,
                                      const std::vector<ConfigValue>& values);
    void add_option_hidden_dependency(const std::string& id, const std::string& controlling_id, uint32_t value_a,
                                      uint32_t value_b);
    void set_option_value_parser(const std::string& id, std::function<ConfigValue(const nlohmann::json&)> parser);
    void set_option_value_serializer(const std::string& id,
                                     std::function<nlohmann::json(const ConfigValue&)> serializer);

    void set_id(const std::string& id);
    void set_mod_version(const std::string& version);

    // --- JSON storage ---
    // The options keyed by id (the plain form).
    nlohmann::json options_to_json() const;
    // The plain form, or the mod form {"mod_id", "mod_version", "tavric_version", "storage"}.
    nlohmann::json to_json() const;
    // Writes `json` to the group's file through a temporary file, keeping a ".bak"; calls
    // save_callback whatever the result. True on success; a failure is logged with the file's
    // path and handed to save_failure_callback. A file or backup the load could not read is first
    // moved aside (platform::set_aside_file, the new name logged); when that fails nothing is
    // written. The file is written through platform::write_file_with_backup.
    bool save_config(const nlohmann::json& json);
    // Decodes one option's value from the JSON found under its id (null when absent).
    ConfigValue value_from_json(const nlohmann::json& value, const ConfigOption& option) const;
    // Reads the file (else its ".bak", else the defaults) and sets the values. False when `check`
    // rejected the file; no value is taken from it then, but the disabled and hidden states are
    // evaluated for the values the options keep. A file or backup that is there but cannot be read
    // or parsed is kept: the first save moves it aside (save_config) rather than over it.
    bool load_config(const ConfigCheck& check = {});

    // Rows the menus must refresh; read and cleared by the menus. Writers append through
    // record_update, which tells the update listeners.
    std::vector<OptionUpdate> option_updates;
    // Adds `kind` to the option's record (a new record when it has none) and tells the listeners.
    void record_update(size_t index, OptionUpdateKind kind);
    // Listeners are told after a record is added to option_updates and after anything that may
    // change is_dirty(), on the writer's thread with the writer's locks held: a listener takes no
    // lock but a leaf lock of its own. The group keeps only a weak reference: a listener lasts
    // until its owner lets it go, which needs neither the group nor its lock (an owner may outlive
    // the group or die on another thread).
    void add_update_listener(const std::shared_ptr<const std::function<void()>>& listener);
    // Called after a successful load from JSON.
    std::function<void()> load_callback;
    // Called after every save attempt.
    std::function<void()> save_callback;
    // Called after a save that failed, with the path of the file that was not written, on the
    // saving thread with its locks held: it must take no lock but a leaf lock of its own.
    std::function<void(const std::filesystem::path&)> save_failure_callback;

private:
    size_t index_of(const std::string& id) const;
    ConfigValue value_or_default(const std::unordered_map<std::string, ConfigValue>& map, size_t index) const;
    void notify(size_t index, const ConfigValue& new_value, const ConfigValue& old_value, OptionChangeContext context);
    void update_modified(size_t index);
    void update_dependents(size_t index);
    void update_all_dependents();
    void update_dependent_states(const OptionDependencies& dependencies, size_t index, const ConfigValue& value,
                                 std::set<size_t>& states, OptionUpdateKind kind);
    void tell_update_listeners();
    nlohmann::json encode_option(const ConfigOption& option, const ConfigValue& value) const;
    enum class DocumentRead { Missing, NotRegular, Damaged, Read };
    DocumentRead read_document(const std::filesystem::path& path, nlohmann::json& out) const;

    std::string name_;
    std::string id_;
    bool requires_confirmation_ = false;
    std::set<size_t> modified_options_;
    bool loaded_ = false;
    bool is_mod_config_ = false;
    std::string file_name_;
    std::string mod_version_;
    ConfigSchema schema_;
    std::unordered_map<std::string, ConfigValue> values_;
    std::unordered_map<std::string, ConfigValue> temp_values_;
    std::unordered_map<size_t, OptionChangeCallback> change_callbacks_;
    std::set<size_t> disabled_options_;
    std::set<size_t> hidden_options_;
    std::unordered_map<size_t, std::string> option_details_;
    std::unordered_map<size_t, std::set<uint32_t>> disabled_enum_values_;
    std::unordered_map<std::string, std::function<ConfigValue(const nlohmann::json&)>> value_parsers_;
    std::unordered_map<std::string, std::function<nlohmann::json(const ConfigValue&)>> value_serializers_;
    std::vector<std::weak_ptr<const std::function<void()>>> update_listeners_;
    // The file and backup that load_config found but could not read or parse: they hold the
    // player's bytes, so the next save moves them aside before it writes anything.
    platform::UnreadableFiles unreadable_files_{"option file", "options"};
};

// The folder of option files: the config folder, or its "mod_config" folder for mod groups.
std::filesystem::path get_config_storage_path(bool is_mod_config);

} // namespace tavric::config
