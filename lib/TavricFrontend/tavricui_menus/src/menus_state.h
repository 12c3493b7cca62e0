#pragma once
// The menus' state beside the UI framework's: the mod textures' ids, the controls page's refresh
// counter and the player-assignment modal. Made on first use and never destroyed, as the
// framework's UI runtime is.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "tavricui/core/ui_context.h"

namespace tavricui {

class AssignPlayersModal;

// The ids of mod textures: a counter that never hands an id out twice and the ids not yet destroyed.
struct ModTextureIds {
    std::mutex mutex;
    uint32_t next = 0;                 // mutex
    std::unordered_set<uint32_t> live; // mutex
};

struct MenusRuntime {
    ModTextureIds mod_textures;
    // Bumped by any thread that wants the controls page rendered anew; the page compares it at
    // each Update.
    std::atomic<int32_t> controls_page_updates{0};
    // The player-assignment modal (set and cleared by the modal itself) and its context: UI
    // thread. The close request: set by any thread, carried out by the modal's next Update.
    AssignPlayersModal* assign_players_modal = nullptr;
    ContextId assign_players_context;
    std::atomic<bool> assign_players_close_requested{false};
};

MenusRuntime& menus_runtime();

} // namespace tavricui
