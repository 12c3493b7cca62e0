/*
 * Copies a JSON array of strings into a vector, which is emptied if an element has another type
 * and untouched for a non-array.
 */
#include "tavric/mods/mod_json.h"

namespace tavric::mods {

bool json_get_string_array(const nlohmann::json& value, std::vector<std::string>& out) {
    if (!value.is_array()) {
        return false;
    }
    out.clear();
    for (const nlohmann::json& element : value) {
        if (!element.is_string()) {
            out.clear();
            return false;
        }
        out.push_back(element.get<std::string>());
    }
    return true;
}

} // namespace tavric::mods
