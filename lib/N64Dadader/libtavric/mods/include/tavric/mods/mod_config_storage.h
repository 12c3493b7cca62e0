#pragma once
// A mod's stored option values: one JSON file per mod in "mod_config" under the config folder, named
// after the mod id, in the option group's mod form {"mod_id", "mod_version", "tavric_version",
// "storage"}. A stored file is applied only when it belongs to the mod; nothing about a missing,
// damaged or foreign file is reported, the options then keep their defaults. Writing is the group's
// own save.
//
// Called by the mod system under its lock (one thread at a time per group).

#include <string>

#include <nlohmann/json.hpp>

#include "tavric/config.h"

namespace tavric::mods {

// Loads the group's stored values with the ownership check bound to a copy of `mod_id`; returns the
// group's load result (false when a file was found that belongs to another mod or has no
// "storage" object).
bool load_mod_config(const std::string& mod_id, config::Config& config);

// True when `stored` is an object whose "mod_id" is a string equal to `mod_id` byte for byte and
// whose "storage" is an object. The version members are not read.
bool parse_mod_config_storage(const nlohmann::json& stored, const std::string& mod_id);

} // namespace tavric::mods
