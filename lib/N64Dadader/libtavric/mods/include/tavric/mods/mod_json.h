#pragma once
// JSON helpers shared by the readers of the mod system's files (manifests, the mod list). Any thread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavric::mods {

// False when `value` is not an array. Otherwise clears `out` and copies the elements in order; when
// an element is not a string, clears `out` again and returns false.
bool json_get_string_array(const nlohmann::json& value, std::vector<std::string>& out);

} // namespace tavric::mods
