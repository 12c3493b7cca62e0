/*
 * Keeps one process-wide id string behind a mutex; setter and getter both copy it under the lock,
 * so callers never hold a reference to the shared string.
 */
#include "tavricui/mod_menu.h"

#include <mutex>

namespace tavricui {

namespace {

struct GameModId {
    std::mutex mutex; // guards id
    std::string id;
};

GameModId& game_mod_id() {
    static GameModId g;
    return g;
}

} // namespace

void ModMenu::update_game_mod_id(const std::string& mod_game_id) {
    std::lock_guard lock(game_mod_id().mutex);
    game_mod_id().id = mod_game_id;
}

std::string ModMenu::get_game_mod_id() {
    std::lock_guard lock(game_mod_id().mutex);
    return game_mod_id().id;
}

} // namespace tavricui
