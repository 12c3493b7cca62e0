#include "tavric/mods/mod_config_storage.h"

namespace tavric::mods {

bool load_mod_config(const std::string& mod_id, config::Config& config) {
    return config.load_config(
        [bound_id = mod_id](const nlohmann::json& stored) { return parse_mod_config_storage(stored, bound_id); });
}

bool parse_mod_config_storage(const nlohmann::json& stored, const std::string& mod_id) {
    if (!stored.is_object()) {
        return false;
    }
    auto id = stored.find("mod_id");
    if (id == stored.end() || !id->is_string() || id->get_ref<const std::string&>() != mod_id) {
        return false;
    }
    // Files written by another version of the mod or of the program are accepted as they are.
    auto storage = stored.find("storage");
    return storage != stored.end() && storage->is_object();
}

} // namespace tavric::mods
