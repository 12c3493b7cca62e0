// Enabling mods and their load order. A mod is active when the player enabled it or when an
// enabled mod depends on it, directly or through other mods (its required dependencies only).
// While a game's mods are loaded, every change of a mod's active state is told to the content
// kinds it carries at once; before that, loading tells them (mod_loading.cpp).
#include <algorithm>
#include <iterator>

#include "tavric/mods/mod_list_file.h"
#include "tavric/mods/mod_registry.h"

namespace tavric::mods {

// Walks the dependency graph with its own stack instead of recursion. The set doubles as the
// visited mark, so cycles end: if A needs B, and B needs C and A, a walk from A adds B and C and
// skips A as the root. Ids already in the set on entry are neither reported nor followed again.
void ModRegistry::collect_dependencies(const std::string& root, std::set<std::string>& into,
                                       const std::function<void(size_t)>& on_added) const {
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string id = std::move(stack.back());
        stack.pop_back();
        auto opened = mod_ids_.find(id);
        if (opened == mod_ids_.end()) {
            continue; // a mod that is not installed brings no dependencies
        }
        for (const ModDependency& dependency : opened_mods_[opened->second].manifest.dependencies) {
            if (dependency.optional || dependency.mod_id == root || into.contains(dependency.mod_id) ||
                is_blocked(dependency.mod_id, dependency.version)) {
                continue;
            }
            // The id is added even when no such mod is installed, so the set may hold ids without
            // an opened mod. on_added is called for installed ones only, and users of the set must
            // look each id up.
            into.insert(dependency.mod_id);
            stack.push_back(dependency.mod_id);
            if (on_added) {
                if (auto added = mod_ids_.find(dependency.mod_id); added != mod_ids_.end()) {
                    on_added(added->second);
                }
            }
        }
    }
}

// Tells each content kind the mod carries. Kinds outside the registered range and kinds without a
// handler are skipped. The handlers run while enable_mod holds registry_mutex_.
void ModRegistry::call_on_enabled(size_t mod_index) {
    for (size_t kind : opened_mods_[mod_index].mod_content_types) {
        if (kind < content_types_.size() && content_types_[kind].on_enabled) {
            content_types_[kind].on_enabled(*this, mod_index);
        }
    }
}

void ModRegistry::call_on_disabled(size_t mod_index) {
    for (size_t kind : opened_mods_[mod_index].mod_content_types) {
        if (kind < content_types_.size() && content_types_[kind].on_disabled) {
            content_types_[kind].on_disabled(*this, mod_index);
        }
    }
}

// Changes the player's own choice for one mod and brings the automatically enabled dependencies
// into line with it. An unknown or blocked mod, or one that may not change now, is left as it is
// without a message, and nothing is queued for saving.
void ModRegistry::enable_mod(const std::string& mod_id, bool enabled, bool save) {
    std::lock_guard lock(registry_mutex_);
    auto found = mod_ids_.find(mod_id);
    if (found == mod_ids_.end()) {
        return;
    }
    const size_t mod_index = found->second;
    const OpenedMod& mod = opened_mods_[mod_index];
    const bool loaded = loaded_game_index_ != -1;
    // While a game is loaded (the index is not -1), only mods that allow toggling at run time and
    // belong to that game may change.
    if (loaded && (!mod.runtime_toggleable || !is_mod_of_game(mod_index, loaded_game_index_))) {
        return;
    }
    if (is_blocked(mod_id, mod.manifest.version)) {
        return;
    }

    if (enabled) {
        // Enabling an id that is already in the set calls no handler and walks no dependencies.
        if (enabled_mods_.insert(mod_id).second) {
            if (loaded) {
                call_on_enabled(mod_index);
            }
            // The live set is passed in, so a dependency that another enabled mod already brought
            // in is not reported a second time.
            collect_dependencies(mod_id, auto_enabled_mods_, [&](size_t added) {
                if (loaded) {
                    call_on_enabled(added);
                }
            });
        }
    } else if (enabled_mods_.erase(mod_id) != 0) {
        if (loaded) {
            call_on_disabled(mod_index);
        }
        // Dependencies can be shared, so the needed set is built anew from the mods still enabled.
        // If A and D both need B, disabling A keeps B, because the walk from D finds it.
        std::set<std::string> still_needed;
        for (const std::string& id : enabled_mods_) {
            collect_dependencies(id, still_needed, {});
        }
        if (loaded) {
            // Compares the old set with the new one, so it must run before the assignment below
            // replaces the old one.
            for (const std::string& id : auto_enabled_mods_) {
                auto opened = mod_ids_.find(id);
                if (!still_needed.contains(id) && opened != mod_ids_.end()) {
                    call_on_disabled(opened->second);
                }
            }
        }
        auto_enabled_mods_ = std::move(still_needed);
    }
    // apply_mod_list passes false, so that applying the stored list does not queue a write of it
    // for every mod.
    if (save) {
        post(ModConfigQueueSave{});
    }
}

// Builds the inverse of mod_order_, from mod index to position: an order of {2, 0, 1} gives
// positions {1, 2, 0}. A mod missing from the order keeps -1. It must run after every change to
// mod_order_, or the two disagree.
void ModRegistry::rebuild_order_positions() {
    mod_order_positions_.assign(opened_mods_.size(), -1);
    for (size_t position = 0; position < mod_order_.size(); ++position) {
        if (mod_order_[position] < mod_order_positions_.size()) {
            mod_order_positions_[mod_order_[position]] = static_cast<int64_t>(position);
        }
    }
}

// Loads the stored list with no lock held, sorts the mods under the lock, then enables them. The
// lock is released before the last step because enable_mod takes the same mutex itself.
void ModRegistry::apply_mod_list() {
    std::set<std::string> stored_enabled;
    std::vector<std::string> stored_order;
    std::filesystem::path list_path;
    std::string game_mode;
    {
        std::lock_guard lock(registry_mutex_);
        list_path = mod_list_path_;
        game_mode = latest_game_mode_;
    }
    if (!list_path.empty()) {
        load_mod_list(list_path, game_mode, stored_enabled, stored_order);
    }

    const size_t count = opened_mods_.size();
    // Tells a mod the player left disabled, which is listed but not enabled, from one the list has
    // never named. Only the latter follows its manifest's default.
    std::vector<bool> listed(count, false);
    {
        std::lock_guard lock(registry_mutex_);
        latest_game_mode_ = game_mode;
        // Mods the list does not name keep their scan order in front of the named ones; a later
        // mention of an id overrides an earlier one.
        std::vector<size_t> keys(count);
        for (size_t i = 0; i < count; ++i) {
            keys[i] = i;
        }
        // With three mods and a stored order naming mod 2 and then mod 0, the keys become {4, 1,
        // 3}, which sorts to 1, 2, 0.
        for (size_t position = 0; position < stored_order.size(); ++position) {
            if (auto opened = mod_ids_.find(stored_order[position]); opened != mod_ids_.end()) {
                keys[opened->second] = count + position;
                listed[opened->second] = true;
            }
        }
        mod_order_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            mod_order_[i] = i;
        }
        // No two keys are equal, since unlisted mods stay below count and each listed one has its
        // own position above it, so an unstable sort gives a fixed result.
        std::sort(mod_order_.begin(), mod_order_.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        rebuild_order_positions();
    }
    for (size_t i = 0; i < count; ++i) {
        const ModManifest& manifest = opened_mods_[i].manifest;
        if (stored_enabled.contains(manifest.mod_id) || (!listed[i] && manifest.enabled_by_default)) {
            enable_mod(manifest.mod_id, true, false);
        }
    }
    // The save thread waits while the hold is set. Releasing it only here keeps it from
    // overwriting the stored list before that list has been read and applied.
    release_save_hold();
}

// Moves a mod to a position counted among the mods of one game, or among all mods when the game id
// is empty. With order {0, 5, 1, 2}, where 5 belongs to another game, moving 2 to position 1 gives
// {0, 5, 2, 1}.
void ModRegistry::set_mod_index(const std::string& mod_game_id, const std::string& mod_id, size_t position) {
    std::lock_guard lock(registry_mutex_);
    const int64_t game_index = game_index_of(mod_game_id);
    auto found = mod_ids_.find(mod_id);
    if (found == mod_ids_.end()) {
        return;
    }
    const size_t moved = found->second;
    auto of_game = [&](size_t mod_index) { return mod_game_id.empty() || is_mod_of_game(mod_index, game_index); };
    // A mod of another game would be listed twice by the placement below.
    if (!of_game(moved)) {
        return;
    }
    // Taken out first, so the position counts the remaining mods only. A position past the last of
    // them leaves the mod at the end of the whole list.
    mod_order_.erase(std::remove(mod_order_.begin(), mod_order_.end(), moved), mod_order_.end());
    size_t seen = 0;
    auto place = mod_order_.end();
    for (auto it = mod_order_.begin(); it != mod_order_.end(); ++it) {
        if (of_game(*it)) {
            if (seen == position) {
                place = it;
                break;
            }
            ++seen;
        }
    }
    mod_order_.insert(place, moved);
    // Done before the handlers below, so they find positions that match the new order.
    rebuild_order_positions();
    for (size_t kind : opened_mods_[moved].mod_content_types) {
        if (kind < content_types_.size() && content_types_[kind].on_reordered) {
            content_types_[kind].on_reordered(*this);
        }
    }
    post(ModConfigQueueSave{});
}

} // namespace tavric::mods
