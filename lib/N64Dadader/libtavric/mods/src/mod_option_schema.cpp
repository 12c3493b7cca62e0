/*
 * Turns the JSON description of one mod option into a config::ConfigOption and records how options
 * disable or hide one another. The work takes two passes: parse_config_option checks an option
 * object and adds it to the Config, then parse_option_dependencies resolves the ids it names
 * against that Config, so the options have to be added first. The readers work on pointers into
 * the JSON document, which has to stay unchanged during the call. A failure in the first pass
 * returns a ModOpeningError and leaves the offending key in error_param.
 */
#include "tavric/mods/mod_option_schema.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tavric/mods/mod_json.h"

namespace tavric::mods {

namespace {

using config::ConfigOption;
using config::ConfigOptionType;
using config::ConfigValue;
using nlohmann::json;

// Names are matched exactly, so "enum" is no type. None has no entry, which makes a schema naming
// it fail like an unknown word.
constexpr std::array<std::pair<std::string_view, ConfigOptionType>, 4> type_names = {{
    {"Enum", ConfigOptionType::Enum},
    {"Number", ConfigOptionType::Number},
    {"String", ConfigOptionType::String},
    {"Bool", ConfigOptionType::Bool},
}};

// The member `key` of an object; null when absent or when `object` is no object.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    // The pointer returned refers into `object` and holds only while that object lives unchanged.
    // A key present with a JSON null still gives a pointer, so the read_optional functions treat
    // null as a wrong type, not as absent.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

ModOpeningError fail(std::string& error_param, const char* key, ModOpeningError code) {
    error_param = key;
    return code;
}

// An optional member of one JSON type: absent leaves `out` as it is; the wrong type is false.
bool read_optional_string(const json& object, const char* key, std::string& out) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    out = value->get<std::string>();
    return true;
}

bool read_optional_number(const json& object, const char* key, double& out) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return true;
    }
    if (!value->is_number()) {
        return false;
    }
    out = value->get<double>();
    return true;
}

bool read_optional_bool(const json& object, const char* key, bool& out) {
    const json* value = member(object, key);
    if (value == nullptr) {
        return true;
    }
    if (!value->is_boolean()) {
        return false;
    }
    out = value->get<bool>();
    return true;
}

// Any JSON number as a signed 32-bit integer: truncated toward zero and clamped, so a value out of
// range cannot reach an undefined conversion.
int32_t to_int32_truncated(const json& number) {
    constexpr int32_t low = std::numeric_limits<int32_t>::min();
    constexpr int32_t high = std::numeric_limits<int32_t>::max();
    // Unsigned has to be tested first: nlohmann's is_number_integer is true for unsigned values
    // too, and one above the int64 range would turn negative there. 3000000000 comes out as
    // 2147483647.
    if (number.is_number_unsigned()) {
        const uint64_t value = number.get<uint64_t>();
        return value > static_cast<uint64_t>(high) ? high : static_cast<int32_t>(value);
    }
    if (number.is_number_integer()) {
        const int64_t value = number.get<int64_t>();
        return value < low ? low : value > high ? high : static_cast<int32_t>(value);
    }
    const double value = number.get<double>();
    // NaN compares false with both bounds below, so it would reach the cast, which is undefined
    // for it. Infinities are caught by the bounds.
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(low)) {
        return low;
    }
    if (value >= static_cast<double>(high)) {
        return high;
    }
    return static_cast<int32_t>(value);
}

// A choice key with its letters A to Z lowered: keys equal ignoring ASCII letter case map to the same text.
std::string fold_ascii_case(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

// Gives each choice its position in "options" as its value: ["Low", "High"] with default "high"
// yields the values 0 and 1 and a default of 1. Without "options" no choice is added, and a
// "default" then has nothing to match.
ModOpeningError read_enum_details(const json& option, config::EnumOptionDetails& details, std::string& error_param) {
    if (const json* choices = member(option, "options")) {
        std::vector<std::string> keys;
        if (!json_get_string_array(*choices, keys)) {
            return fail(error_param, "options", ModOpeningError::IncorrectConfigSchemaType);
        }
        std::unordered_set<std::string> seen;
        for (size_t i = 0; i < keys.size(); ++i) {
            // Look-ups ignore ASCII case, so "On" and "ON" could not be told apart later; both
            // fold to "on" and the second insert fails.
            if (!seen.insert(fold_ascii_case(keys[i])).second) {
                return fail(error_param, "options", ModOpeningError::DuplicateEnumStrings);
            }
            details.options.push_back({static_cast<uint32_t>(i), keys[i], keys[i]});
        }
    }
    // Without a "default" the first choice is selected, as its value is 0.
    details.default_value = 0;
    if (const json* default_key = member(option, "default")) {
        if (!default_key->is_string()) {
            return fail(error_param, "default", ModOpeningError::IncorrectConfigSchemaType);
        }
        const std::string& text = default_key->get_ref<const std::string&>();
        bool found = false;
        for (const auto& choice : details.options) {
            if (config::equal_ignoring_ascii_case(choice.key, text)) {
                details.default_value = choice.value;
                found = true;
                break;
            }
        }
        if (!found) {
            return fail(error_param, "default", ModOpeningError::InvalidConfigSchemaDefault);
        }
    }
    return ModOpeningError::Good;
}

// Absent members keep the values `details` came with. Checks run in the order written, so with
// several bad members error_param names the first of them.
ModOpeningError read_number_details(const json& option, config::NumberOptionDetails& details,
                                    std::string& error_param) {
    constexpr ModOpeningError wrong_type = ModOpeningError::IncorrectConfigSchemaType;
    if (!read_optional_number(option, "min", details.min)) {
        return fail(error_param, "min", wrong_type);
    }
    if (!read_optional_number(option, "max", details.max)) {
        return fail(error_param, "max", wrong_type);
    }
    if (!read_optional_number(option, "step", details.step)) {
        return fail(error_param, "step", wrong_type);
    }
    if (const json* precision = member(option, "precision")) {
        if (!precision->is_number()) {
            return fail(error_param, "precision", wrong_type);
        }
        // Truncated first, so 2.7 gives 2 and -0.5 gives 0; past 0 to 9 digits the option's text
        // would cost the menus minutes and gigabytes to render.
        const int32_t digits = to_int32_truncated(*precision);
        // 1e20 was clamped to the int32 maximum and fails here, as does -1; the check comes after
        // truncation so that -0.5 passes as 0.
        if (digits < 0 || digits > config::max_number_precision) {
            return fail(error_param, "precision", wrong_type);
        }
        details.precision = digits;
    }
    if (!read_optional_bool(option, "percent", details.percent)) {
        return fail(error_param, "percent", wrong_type);
    }
    if (!read_optional_number(option, "default", details.default_value)) {
        return fail(error_param, "default", wrong_type);
    }
    return ModOpeningError::Good;
}

} // namespace

std::optional<ConfigOptionType> config_option_type_from_name(std::string_view name) {
    for (const auto& [text, type] : type_names) {
        if (text == name) {
            return type;
        }
    }
    return std::nullopt;
}

ModOpeningError parse_config_option(const json& option, config::Config* config, std::string& error_param) {
    constexpr ModOpeningError missing = ModOpeningError::MissingConfigSchemaField;
    constexpr ModOpeningError wrong_type = ModOpeningError::IncorrectConfigSchemaType;
    ConfigOption parsed;
    parsed.hidden = false;
    // Both members are required, and "id" is checked first, so an object lacking both reports
    // "id".
    for (auto [key, target] : {std::pair{"id", &parsed.id}, std::pair{"name", &parsed.name}}) {
        const json* value = member(option, key);
        if (value == nullptr) {
            return fail(error_param, key, missing);
        }
        if (!value->is_string()) {
            return fail(error_param, key, wrong_type);
        }
        *target = value->get<std::string>();
    }
    if (!read_optional_string(option, "description", parsed.description)) {
        return fail(error_param, "description", wrong_type);
    }
    const json* type_name = member(option, "type");
    if (type_name == nullptr) {
        return fail(error_param, "type", missing);
    }
    // get_ref throws on a value of another type, hence the is_string test ahead of it. A
    // non-string and an unknown name end in the same error.
    const std::optional<ConfigOptionType> type =
        type_name->is_string() ? config_option_type_from_name(type_name->get_ref<const std::string&>()) : std::nullopt;
    if (!type) {
        return fail(error_param, "type", wrong_type);
    }
    parsed.type = *type;

    // The details stored have to match parsed.type: read_dependency_values later chooses by type
    // and calls std::get, which throws on another alternative.
    switch (parsed.type) {
    case ConfigOptionType::Enum: {
        config::EnumOptionDetails details;
        if (ModOpeningError result = read_enum_details(option, details, error_param); result != ModOpeningError::Good) {
            return result;
        }
        parsed.details = std::move(details);
        break;
    }
    case ConfigOptionType::Number: {
        config::NumberOptionDetails details;
        if (ModOpeningError result = read_number_details(option, details, error_param);
            result != ModOpeningError::Good) {
            return result;
        }
        parsed.details = details;
        break;
    }
    case ConfigOptionType::String: {
        config::StringOptionDetails details;
        if (!read_optional_string(option, "default", details.default_value)) {
            return fail(error_param, "default", wrong_type);
        }
        parsed.details = std::move(details);
        break;
    }
    case ConfigOptionType::Bool: {
        config::BoolOptionDetails details;
        if (!read_optional_bool(option, "default", details.default_value)) {
            return fail(error_param, "default", wrong_type);
        }
        parsed.details = details;
        break;
    }
    case ConfigOptionType::None: return fail(error_param, "type", wrong_type);
    }

    // With a null config the option is only validated and then dropped. Nothing is added before
    // this point, so a failed option leaves the config unchanged.
    if (config != nullptr) {
        config->add_option(std::move(parsed));
    }
    return ModOpeningError::Good;
}

// Run this after parse_config_option has added the whole set of options: a dependency on an option
// not yet added is rejected. The disable rule is recorded before the hide rule is read, so a
// failure in "hidden_from" leaves the former in the config.
ModOpeningError parse_option_dependencies(const json& option, config::Config& config) {
    // The option was added by the first pass, so its id is a string the group knows; an option
    // object that was not added has no dependencies to record.
    const json* id = member(option, "id");
    // is_string guards the get_ref that follows it. A missing, non-string or unknown id is
    // reported as a disable error, although neither dependency has been read yet.
    if (id == nullptr || !id->is_string() || !config.has_option(id->get_ref<const std::string&>())) {
        return ModOpeningError::InvalidDisableOptionDependency;
    }
    const std::string& option_id = id->get_ref<const std::string&>();
    if (!parse_option_dependency(option, option_id, config, OptionDependencyMap::Disable, "disabled_from")) {
        return ModOpeningError::InvalidDisableOptionDependency;
    }
    if (!parse_option_dependency(option, option_id, config, OptionDependencyMap::Hide, "hidden_from")) {
        return ModOpeningError::InvalidHiddenOptionDependency;
    }
    return ModOpeningError::Good;
}

// Reads an object such as {"id": "mode", "matches": ["fast"]} under `key` and ties `option_id` to
// the option it names. An absent key is success with nothing recorded; a present one must name a
// known option and match at least one value.
bool parse_option_dependency(const json& option, const std::string& option_id, config::Config& config,
                             OptionDependencyMap target, const std::string& key) {
    const json* dependency = member(option, key.c_str());
    if (dependency == nullptr) {
        return true;
    }
    if (!dependency->is_object()) {
        return false;
    }
    const json* named_id = member(*dependency, "id");
    if (named_id == nullptr || !named_id->is_string()) {
        return false;
    }
    const std::string& named = named_id->get_ref<const std::string&>();
    if (!config.has_option(named)) {
        return false;
    }
    const json* matches = member(*dependency, "matches");
    if (matches == nullptr) {
        return false;
    }
    // An empty result covers a `matches` of the wrong shape, a first element that is no known
    // choice, and a named option whose type cannot be matched.
    const std::vector<ConfigValue> values = read_dependency_values(*matches, config.get_option_by_id(named));
    if (values.empty()) {
        return false;
    }
    if (target == OptionDependencyMap::Disable) {
        config.add_option_disabled_dependency(option_id, named, values);
    } else {
        config.add_option_hidden_dependency(option_id, named, values);
    }
    return true;
}

// Converts `matches` by the type of the option depended on: one boolean for Bool, an array of
// choice keys for Enum. Number and String options yield nothing, which the caller turns into a
// failure.
std::vector<ConfigValue> read_dependency_values(const json& matches, const ConfigOption& named) {
    std::vector<ConfigValue> values;
    switch (named.type) {
    case ConfigOptionType::Bool:
        if (matches.is_boolean()) {
            values.emplace_back(matches.get<bool>());
        }
        break;
    case ConfigOptionType::Enum: {
        if (!matches.is_array()) {
            break;
        }
        // One look-up per listed key; keys repeated among the choices keep their first value, as a
        // scan in order would find.
        std::unordered_map<std::string, uint32_t> values_by_key;
        for (const auto& choice : std::get<config::EnumOptionDetails>(named.details).options) {
            values_by_key.emplace(fold_ascii_case(choice.key), choice.value);
        }
        for (const json& element : matches) {
            // This break and the one below leave the loop but keep what was gathered: ["low",
            // "nope", "high"] gives the value of "low" alone when "nope" is no choice.
            if (!element.is_string()) {
                break;
            }
            auto found = values_by_key.find(fold_ascii_case(element.get_ref<const std::string&>()));
            if (found == values_by_key.end()) {
                break;
            }
            values.emplace_back(found->second);
        }
        break;
    }
    case ConfigOptionType::Number:
    case ConfigOptionType::String:
    case ConfigOptionType::None: break;
    }
    return values;
}

} // namespace tavric::mods
