#pragma once
// The options a mod declares in "mod.json" under "config_schema": each option object becomes a
// `ConfigOption` of the mod's option group, and "disabled_from" / "hidden_from" become the group's
// own disable and hide dependencies, which the group then evaluates itself. The manifest reader
// drives it in two passes: every option first, the dependencies afterwards, so an option may
// depend on one declared after it.
//
// Every failure is a `ModOpeningError` code with the offending key as its error parameter; nothing
// is printed or thrown. Called by whoever owns the option group (the mod system under its lock).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavric/config.h"
#include "tavric/mods/mod_errors.h"

namespace tavric::mods {

// Which of the group's dependency maps a dependency goes to.
enum class OptionDependencyMap { Disable, Hide };

// The option type named by a "type" text: "Enum", "Number", "String" or "Bool", letter case
// included; none for any other text.
std::optional<config::ConfigOptionType> config_option_type_from_name(std::string_view name);

// Reads one option object. With a group, the option is added to it (its value set to the default);
// without one it is only checked. Returns Good, or 9, 10, 11 or 20 with the key in `error_param`.
ModOpeningError parse_config_option(const nlohmann::json& option, config::Config* config, std::string& error_param);

// Records the "disabled_from" and then the "hidden_from" dependency of an option already added to
// `config`. Returns Good, InvalidDisableOptionDependency or InvalidHiddenOptionDependency.
ModOpeningError parse_option_dependencies(const nlohmann::json& option, config::Config& config);

// Records one dependency of the option `option_id` under `key`. True when the key is absent (nothing
// is stored) or names a valid dependency (stored in `target`).
bool parse_option_dependency(const nlohmann::json& option, const std::string& option_id, config::Config& config,
                             OptionDependencyMap target, const std::string& key);

// The values of `named` that "matches" lists: one boolean for a Bool option; for an Enum option the
// values of the listed choice keys (ignoring ASCII letter case), up to the first key that names no
// choice. Empty for anything else.
std::vector<config::ConfigValue> read_dependency_values(const nlohmann::json& matches,
                                                        const config::ConfigOption& named);

} // namespace tavric::mods
