// The render context's side of the texture-pack actions: the queue is drained into the two sets
// of mod ids, and the cache's packs are replaced whenever an action arrived. Gfx Thread only.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "tavric/mod_facade.h"
#include "tavricui_menus/renderer_services.h"
#include "vexil/texture_cache.h"
#include "vexil/texture_map.h"

namespace tavricui::renderer {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

void TextureCachePackLoader::load_packs(const std::vector<Vexil::ReplacementDirectory>& directories) {
    cache_.loadReplacementDirectories(directories);
}

void TextureCachePackLoader::clear_packs() { cache_.clearReplacements(); }

bool apply_texture_pack_actions(TexturePackSets& sets, TexturePackLoader& loader) {
    bool changed = false;
    TexturePackAction action;
    while (take_texture_pack_action(action)) {
        changed = true;
        std::visit(
            Overloaded{
                [&](TexturePackEnableAction& a) { sets.enabled_texture_packs.insert(std::move(a.mod_id)); },
                [&](TexturePackDisableAction& a) { sets.enabled_texture_packs.erase(a.mod_id); },
                [&](TexturePackSecondaryEnableAction& a) { sets.secondary_disabled_texture_packs.erase(a.mod_id); },
                [&](TexturePackSecondaryDisableAction& a) {
                    sets.secondary_disabled_texture_packs.insert(std::move(a.mod_id));
                },
                [](TexturePackUpdateAction&) {},
            },
            action);
    }
    if (!changed) {
        return false;
    }

    // Positions compare as unsigned, so a mod missing from the load order (-1) sorts first.
    std::vector<std::pair<uint64_t, std::string>> ordered;
    for (const std::string& mod_id : sets.enabled_texture_packs) {
        if (!sets.secondary_disabled_texture_packs.contains(mod_id)) {
            ordered.emplace_back(static_cast<uint64_t>(tavric::mods::get_mod_order_index(mod_id)), mod_id);
        }
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });

    std::vector<Vexil::ReplacementDirectory> directories;
    directories.reserve(ordered.size());
    for (const auto& entry : ordered) {
        // A mod a rescan no longer found (its package removed) has no package to load; asking for
        // it would fail the whole list and leave every other pack unloaded.
        std::filesystem::path path = tavric::mods::get_mod_path_by_id(entry.second);
        if (!path.empty()) {
            directories.push_back({std::move(path), std::string()});
        }
    }
    if (directories.empty()) {
        loader.clear_packs();
    } else {
        loader.load_packs(directories);
    }
    return true;
}

} // namespace tavricui::renderer
