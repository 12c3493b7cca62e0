#pragma once
// The launcher: the program's first screen, shown whenever nothing else is shown and no game
// runs. It holds the program's name, its version and the option tiles of one game (start the game
// or load its ROM, controls, settings, mods, exit), and the game-mode menu that "Start Game" opens
// when enabled mods provide game modes.
//
// The launcher lives in a UI context of its own, built once by init_launcher_menu at the UI's
// start. The game module fills it through the init callback and drives it each frame through the
// update callback; both are stored on the main thread before the UI starts.
//
// Everything here runs on the UI thread, with the launcher context open where a member says
// nothing else: building, the per-frame update, events and the actions, the blocking file dialog
// and the error boxes included.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavric/game.h"
#include "tavricui/core/element.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/elements/basic.h"

namespace tavricui {

class LauncherMenu;
class GameOptionsMenu;
class GameOption;
class GameModeMenu;
class GameModeOption;

using LauncherMenuCallback = std::function<void(LauncherMenu*)>;

// Main thread, before the UI starts: the callback takes the stored one's place.
void set_launcher_init_callback(LauncherMenuCallback callback);
void set_launcher_update_callback(LauncherMenuCallback callback);

// UI thread: builds the launcher's context (once per UI start, after the style sheet is loaded).
// Without an init callback the launcher fills itself as the game module's callback does.
void init_launcher_menu();
// UI thread, every frame in which the launcher is shown: runs the update callback.
void update_launcher_menu();
// The launcher's context; null before init_launcher_menu. Any thread.
ContextId get_launcher_context();
// The launcher's root element; null before init_launcher_menu. UI thread.
LauncherMenu* get_launcher_menu();

// What the launcher calls outside the UI. The program uses the defaults; tests record the calls.
struct LauncherServices {
    std::function<bool(const std::string& game_id)> is_rom_valid;
    // False for a registered game whose record accepts no ROM (no game code is built in).
    std::function<bool(const std::string& game_id)> has_game_code;
    std::function<tavric::select_rom_result(const std::filesystem::path&, const std::string& game_id)> select_rom;
    std::function<void(const std::string& game_id, const std::string& game_mode)> start_game;
    std::function<void()> request_quit;
    // Enabled and auto-enabled game-mode mods of the mod game id.
    std::function<size_t(const std::string& mod_game_id)> count_game_modes;
    std::function<void(const std::string& tab)> set_config_tab;
    std::function<void()> open_config_modal;
    std::function<void()> hide_all_contexts;
};
LauncherServices default_launcher_services();
// The services in force. Any thread.
LauncherServices launcher_services();
// Replaces the services; main thread before the UI starts, or tests while no frame is drawn.
void set_launcher_services(LauncherServices services);

// The texts the launcher shows of its own.
inline constexpr const char* no_game_code_text =
    "This build holds no game code, so it cannot start a game. See README: building with the generated game "
    "sources.";
inline constexpr const char* no_file_dialog_text = "No file dialog program was found. Install zenity to choose a ROM.";

class LauncherMenu : public Element {
public:
    LauncherMenu(ResourceId id, Element* parent, ContextId context);
    ~LauncherMenu() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "LauncherMenu"; }

    // The menu of one game in the options area, in place of an earlier one. Layout: 0 left,
    // 1 centre, 2 right. Needs the launcher context open.
    GameOptionsMenu* init_game_options_menu(const std::string& game_id, const std::string& mod_game_id,
                                            const std::string& title, std::span<const uint8_t> thumbnail,
                                            int32_t layout);
    void open_game_mode_menu(const std::string& game_id, const std::string& title, std::span<const uint8_t> thumbnail);
    void close_game_mode_menu();

    GameOptionsMenu* game_options_menu() const { return game_options_menu_; }
    GameModeMenu* game_mode_menu() const { return game_mode_menu_; }
    Label* version_label() const { return version_label_; }
    Label* title_label() const { return title_label_; }
    // The line under the title in a build without game code; null otherwise.
    Label* note_label() const { return note_label_; }

private:
    Element* background_ = nullptr;
    Element* options_area_ = nullptr;
    Label* version_label_ = nullptr;
    Element* title_wrapper_ = nullptr;
    Label* title_label_ = nullptr;
    Label* note_label_ = nullptr;
    GameOptionsMenu* game_options_menu_ = nullptr;
    GameModeMenu* game_mode_menu_ = nullptr;
    bool focus_start_pending_ = false;
};

class GameOptionsMenu : public Element {
public:
    GameOptionsMenu(ResourceId id, Element* parent, const std::string& game_id, const std::string& mod_game_id,
                    const std::string& title, std::span<const uint8_t> thumbnail, int32_t layout);
    ~GameOptionsMenu() override;
    std::string_view get_type_name() const override { return "GameOptionsMenu"; }

    // Each add needs the launcher context open: tiles are made in the current context.
    GameOption* add_option(const std::string& text, std::function<void()> pressed);
    GameOption* add_start_game_or_load_rom_option(const std::string& load_rom_text, const std::string& start_game_text);
    GameOption* add_setup_controls_option(const std::string& text);
    GameOption* add_settings_option(const std::string& text);
    GameOption* add_mods_option(const std::string& text);
    GameOption* add_exit_option(const std::string& text);

    const std::vector<GameOption*>& options() const { return options_; }
    GameOption* start_option() const { return start_option_; }
    const std::string& game_id() const { return game_id_; }
    const std::string& mod_game_id() const { return mod_game_id_; }
    bool rom_valid() const { return rom_valid_; }

private:
    GameOption* add_config_option(const std::string& text, const std::string& tab);
    void start_or_load(GameOption* tile, const std::string& start_game_text);
    // The ROM selection: file dialog, ROM check, an error box per failure; `done` hears whether a
    // ROM was stored.
    void select_rom(const std::function<void(bool)>& done);

    std::vector<GameOption*> options_;
    GameOption* start_option_ = nullptr;
    std::string game_id_;
    std::string mod_game_id_;
    std::string title_;
    std::span<const uint8_t> thumbnail_;
    bool rom_valid_ = false;
    int32_t layout_ = 1;
};

class GameOption : public Element {
public:
    GameOption(ResourceId id, Element* parent, const std::string& name, std::function<void()> pressed, int32_t layout);
    ~GameOption() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameOption"; }

    void set_name(const std::string& name);
    void set_pressed_callback(std::function<void()> pressed);
    const std::string& name() const { return name_; }
    Label* label() const { return label_; }

private:
    std::string name_;
    std::function<void()> pressed_;
    Label* label_ = nullptr;
    Style hover_style_{resource_id_none};
    Style focus_style_{resource_id_none};
    Style disabled_style_{resource_id_none};
    Style hover_disabled_style_{resource_id_none};
};

// The full-screen list of the base game and every enabled game-mode mod; a child of the launcher
// menu, made on first use and reused.
class GameModeMenu : public Element {
public:
    GameModeMenu(ResourceId id, Element* parent);
    ~GameModeMenu() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameModeMenu"; }

    // Prepares one showing; the list is built at the next Update.
    void open(const std::string& game_id, const std::string& title, std::span<const uint8_t> thumbnail);
    void make_options();
    void start_game_mode();
    // Releases every image this menu queued.
    void release_thumbnails();

    const std::vector<GameModeOption*>& options() const { return options_; }
    const std::string& chosen_mode_id() const { return chosen_mode_id_; }

private:
    void focus_entry(GameModeOption* entry);

    LauncherMenu* launcher_ = nullptr;
    // The entry to focus once it can take the focus; null when done.
    GameModeOption* focus_target_ = nullptr;
    Element* wrapper_ = nullptr;
    Element* list_ = nullptr;
    std::vector<GameModeOption*> options_;
    bool rebuild_pending_ = false;
    int32_t scroll_countdown_ = 0;
    std::string game_id_;
    std::string title_;
    std::span<const uint8_t> thumbnail_;
    std::string chosen_mode_id_;
    std::unordered_set<std::string> thumbnail_names_;
};

class GameModeOption : public Element {
public:
    GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> chosen,
                   const std::string& mode_id, const std::string& display_name, const std::string& image_source);
    ~GameModeOption() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "GameModeOption"; }

    const std::string& mode_id() const { return mode_id_; }
    Label* name_label() const { return name_label_; }
    Image* image() const { return image_; }
    void set_programmatic_focus(bool on) { programmatic_focus_ = on; }

private:
    std::string mode_id_;
    std::function<void(const std::string&)> chosen_;
    Image* image_ = nullptr;
    Element* text_column_ = nullptr;
    Label* name_label_ = nullptr;
    Style hover_style_{resource_id_none};
    Style focus_style_{resource_id_none};
    bool programmatic_focus_ = false;
};

} // namespace tavricui
