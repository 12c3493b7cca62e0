#pragma once
// The launcher as the game module sees it: the menu of one game with its options, and the two
// callbacks the launcher calls (once when it is built, and every frame).
//
// Called on the UI thread.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tavricui {

class GameOptionsMenu {
public:
    virtual ~GameOptionsMenu() = default;
    // Options appear in the order in which they are added.
    virtual void add_start_game_or_load_rom_option(const std::string& start_text, const std::string& load_text) = 0;
    virtual void add_setup_controls_option(const std::string& text) = 0;
    virtual void add_settings_option(const std::string& text) = 0;
    virtual void add_mods_option(const std::string& text) = 0;
    virtual void add_exit_option(const std::string& text) = 0;
};

class LauncherMenu {
public:
    virtual ~LauncherMenu() = default;
    // Creates the launcher's menu for a game; the menu belongs to the launcher.
    virtual GameOptionsMenu& init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                                    const std::string& title, std::span<const uint8_t> thumbnail,
                                                    bool show_title) = 0;
};

using LauncherCallback = std::function<void(LauncherMenu&)>;

// Set at start-up on the main thread, before the launcher exists.
void set_launcher_init_callback(LauncherCallback callback);
void set_launcher_update_callback(LauncherCallback callback);

// Called by the launcher: once when it is built, and every frame. Nothing happens without a
// callback.
void run_launcher_init_callback(LauncherMenu& menu);
void run_launcher_update_callback(LauncherMenu& menu);

} // namespace tavricui
