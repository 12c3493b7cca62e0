#pragma once
// Manifests for the mod system's tests: a complete, valid "mod.json" as a JSON object that each
// case edits, and the helpers to hand it to the reader.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace manifest_fixtures {

inline nlohmann::json valid_manifest() {
    return nlohmann::json{
        {"game_id", "mm"},    {"id", "cool_mod"},         {"display_name", "Cool Mod"},
        {"version", "1.2.3"}, {"authors", {"Ann", "Bo"}}, {"minimum_tavric_version", "0.9.0"},
    };
}

// The valid manifest after `edit`, as text.
inline std::string edited(const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json manifest = valid_manifest();
    edit(manifest);
    return manifest.dump();
}

// The valid manifest with the options of a "config_schema".
inline std::string with_options(const nlohmann::json& options) {
    return edited([&](nlohmann::json& m) { m["config_schema"] = {{"options", options}}; });
}

inline std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

} // namespace manifest_fixtures
