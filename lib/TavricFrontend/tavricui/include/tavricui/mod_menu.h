#pragma once
// The mod menu's program-wide game mod id: which game's mods the menus list. The launcher stores
// the selected game's mod game id before it opens the configuration modal, starts a game or opens
// the game-mode menu; the game-mode menu reads it, and a mod menu copies it when it is made.
//
// Any thread.

#include <string>

namespace tavricui {

class ModMenu {
public:
    static void update_game_mod_id(const std::string& mod_game_id);
    static std::string get_game_mod_id();
};

} // namespace tavricui
