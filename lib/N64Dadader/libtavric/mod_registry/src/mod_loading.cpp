// Loading a game's mods, as far as mods load today: the selection of the enabled mods of the game,
// their minimum program version, and their content kinds told that they are active. Mod code and
// ROM patches do not load yet, so a selected mod carrying either fails the start with
// FailedToLoadCode, which the launcher shows, rather than starting the game without it.
#include <algorithm>

#include "platform/log.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_registry.h"

namespace tavric::mods {

namespace {

// Major, then minor, then patch; the first that differs decides and suffixes take no part.
bool program_is_older(const Version& program, const Version& minimum) {
    if (program.major != minimum.major) {
        return program.major < minimum.major;
    }
    if (program.minor != minimum.minor) {
        return program.minor < minimum.minor;
    }
    return program.patch < minimum.patch;
}

} // namespace

void ModRegistry::on_code_content_enabled(size_t mod_index) {
    if (mod_index >= opened_mods_.size()) {
        return;
    }
    auto loaded = loaded_mod_ids_.find(opened_mods_[mod_index].manifest.mod_id);
    if (loaded != loaded_mod_ids_.end()) {
        code_mods_to_load_.push_back(loaded->second);
    }
}

void ModRegistry::unload_mods() {
    loaded_mod_ids_.clear();
    code_mods_to_load_.clear();
    loaded_game_index_ = -1;
}

std::vector<ModLoadErrorDetails> ModRegistry::load_mods(const GameEntry& game, const std::string& game_mode,
                                                        uint8_t* /*rdram*/, uint32_t /*base_address*/, uint32_t& used) {
    used = 0;
    code_mods_to_load_.clear();
    const int64_t game_index = game_index_of(game.mod_game_id);
    if (game_index < 0) {
        return {{game.mod_game_id, ModLoadingError::InvalidGame, ""}};
    }
    // A start after a successful one begins afresh; nothing it loaded stays loaded.
    unload_mods();

    std::vector<ModLoadErrorDetails> failures;
    std::vector<size_t> selected;
    const Version program = get_project_version();
    for (size_t i = 0; i < opened_mods_.size(); ++i) {
        const ModManifest& manifest = opened_mods_[i].manifest;
        if (!is_mod_of_game(i, game_index)) {
            continue;
        }
        if (!enabled_mods_.contains(manifest.mod_id) && !auto_enabled_mods_.contains(manifest.mod_id)) {
            continue;
        }
        if (manifest.custom_gamemode && manifest.mod_id != game_mode) {
            continue;
        }
        selected.push_back(i);
        loaded_mod_ids_.emplace(manifest.mod_id, i);
        platform::log_info("mods", "Loading mod {}", manifest.mod_id);
        if (program_is_older(program, manifest.minimum_tavric_version)) {
            failures.push_back(
                {manifest.mod_id, ModLoadingError::MinimumVersionNotMet, manifest.minimum_tavric_version.to_string()});
        } else {
            call_on_enabled(i);
        }
    }
    if (failures.empty()) {
        for (size_t i : selected) {
            const std::vector<size_t>& kinds = opened_mods_[i].mod_content_types;
            const bool carries_code = std::find(kinds.begin(), kinds.end(), code_content_type_) != kinds.end() ||
                                      std::find(kinds.begin(), kinds.end(), patch_content_type_) != kinds.end();
            if (carries_code) {
                failures.push_back({opened_mods_[i].manifest.mod_id, ModLoadingError::FailedToLoadCode,
                                    code_mod_load_error_to_string(CodeModLoadingError::InternalError)});
            }
        }
    }
    if (!failures.empty()) {
        unload_mods();
        return failures;
    }
    loaded_game_index_ = game_index;
    return {};
}

} // namespace tavric::mods
