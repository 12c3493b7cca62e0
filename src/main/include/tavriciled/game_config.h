#pragma once
// What makes the generic runtime and menus serve this game: its registration record, the
// default bindings, the option pages with the game's own "Copy Frames to RAM" option and the
// first-run options file, the launcher's callbacks, and the texture-pack content callbacks.
//
// Everything here runs on the main thread at start-up, except the launcher callbacks (UI
// thread) and the content callbacks (whichever thread the mod system calls them on).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavric/config.h"
#include "tavric/contract.h"
#include "tavric/game.h"
#include "tavric/mod_registry_interface.h"
#include "tavricinput/input_types.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/renderer_services.h"

namespace tavriciled {

// Option keys read by the option pages and the texture-pack code.
namespace option_keys {
inline constexpr std::string_view texture_pack_enabled = tavricui::renderer::hd_texture_pack_option_id;
inline constexpr std::string_view gyro_sensitivity = "gyro_sensitivity";
inline constexpr std::string_view mouse_sensitivity = "mouse_sensitivity";
inline constexpr std::string_view joystick_deadzone = "joystick_deadzone";
inline constexpr std::string_view background_input_mode = "background_input_mode";
} // namespace option_keys

inline constexpr uint32_t entry_address = 0x80000400u;
inline constexpr uint32_t main_code_rom = 0x800000u;
inline constexpr uint32_t main_code_address = 0x80001300u;
inline constexpr uint32_t main_code_size = 0xF7D20u;

// The games this program serves: one record.
const std::vector<tavric::GameEntry>& game_entries();

// The services the start-up and launcher code calls. The program uses the input layer, the
// menus and the runtime; tests record the calls.
struct GameServices {
    std::function<void(tavricinput::GameInput, const std::vector<tavricinput::InputField>&)>
        set_default_mapping_keyboard;
    std::function<void(tavricinput::GameInput, const std::vector<tavricinput::InputField>&)>
        set_default_mapping_controller;
    std::function<std::filesystem::path()> config_path;
    std::function<void(const tavricui::config::GeneralTabFeatures&, const std::string&)> create_general_tab;
    std::function<void(const std::string&)> create_controls_tab;
    std::function<tavric::config::Config&(const std::string&)> create_graphics_tab;
    std::function<void(const std::string&)> create_sound_tab;
    std::function<void(const std::string&)> create_mods_tab;
    std::function<void()> finalize;
    std::function<void(bool)> set_copy_frames_to_ram;
    std::function<bool()> boot_requested;
    std::function<bool(const std::string&)> is_rom_valid;
    std::function<void(const std::string&, const std::string&)> start_game;
    std::function<void()> hide_all_contexts;
};
GameServices program_services();

// The game record's on-init callback: maps the translated functions of the game's main code,
// which the game's boot code unpacks itself.
void on_game_init(uint8_t* rdram, CpuContext* ctx);

// The game record's entry: the translated boot function at the entry address, found through the
// function map that the start of a game filled.
void game_entry(uint8_t* rdram, CpuContext* ctx);

// Default bindings, first-run "general.json", option pages, then loading every option group.
void init_game_config(const GameServices& services = program_services());

// Writes config folder / "general.json" with the first-run mouse sensitivity when no such file
// exists. Nothing happens for an empty folder. Throws std::filesystem::filesystem_error
// ("create_directories", "exists") when the folder cannot be made or tested.
void write_first_run_options(const std::filesystem::path& config_folder);

// The launcher's init callback and the options it adds.
void build_launcher_menu(tavricui::LauncherMenu* launcher);
void add_launcher_options(tavricui::GameOptionsMenu* menu);

// The --boot flag, set by the program entry before the launcher exists.
void set_boot_requested(bool requested);

// The launcher's update callback: on the first frame after --boot, starts the stored game once.
class StoredGameBoot {
public:
    explicit StoredGameBoot(GameServices services) : services_(std::move(services)) {}
    void operator()(tavricui::LauncherMenu* launcher);

private:
    GameServices services_;
    bool acted_ = false;
};
void boot_stored_game(tavricui::LauncherMenu* launcher);

// Texture-pack mod content.
void on_texture_pack_enabled(tavric::mods::ModRegistryInterface& registry, size_t mod_index);
void on_texture_pack_disabled(tavric::mods::ModRegistryInterface& registry, size_t mod_index);
void on_texture_packs_reordered(tavric::mods::ModRegistryInterface& registry);
// Registers through the mod facade the texture-pack content kind ("vexil.json", switchable while
// a game runs, the three callbacks above) and the package extension "qpz", which carries only
// texture packs and needs no "mod.json". Called once by the program entry, after the registry is
// installed and before the runtime starts.
void register_texture_pack_content();

} // namespace tavriciled

namespace karvo {
// Adds "copy_frames_to_ram" to the graphics group; applied and loaded values reach `set_flag`.
void add_copy_frames_option(tavric::config::Config& graphics,
                            std::function<void(bool)> set_flag = std::function<void(bool)>());
} // namespace karvo
