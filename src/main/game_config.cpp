/*
 * Describes the one game to the tavric runtime and wires its default input mappings, option tabs,
 * launcher menu, stored-ROM boot and texture pack hooks. init_game_config goes through the
 * GameServices table it is handed, which program_services fills with the real functions. The
 * launcher menu and the stored-ROM boot both use the first element of game_entries, so they act on
 * the same game. The boot flag goes in through set_boot_requested and comes back through the
 * boot_requested service, so a StoredGameBoot call made before it is set does nothing.
 */
#include "tavriciled/game_config.h"

#include "game_thumbnail.h"
#include "tavric/funcs.h"

#include <cstdio>
#include <span>
#include <string_view>

#include "platform/file_backup.h"
#include "platform/log.h"
#include "tavric/game_start.h"
#include "tavric/mod_facade.h"
#include "tavric/overlays.h"
#include "tavriciled/folders.h"
#include "tavricinput/default_mappings.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui_menus/renderer_services.h"

namespace tavriciled {

namespace {

using tavricinput::GameInput;
using tavricinput::InputField;
using tavricinput::InputType;

constexpr InputField key(int32_t scancode) { return {static_cast<uint32_t>(InputType::Keyboard), scancode}; }
constexpr InputField button(int32_t sdl_button) {
    return {static_cast<uint32_t>(InputType::ControllerDigital), sdl_button};
}
// The sign tells the two directions of one axis apart: in the controller table -1 is C_LEFT and 1
// is C_RIGHT. Zero has no sign, so it could not name a direction.
constexpr InputField axis(int32_t signed_axis) {
    return {static_cast<uint32_t>(InputType::ControllerAnalog), signed_axis};
}

struct Binding {
    GameInput input;
    // Usually one field, but an input may list several: R on the controller has both a button and
    // an axis.
    std::vector<InputField> fields;
};

const std::vector<Binding>& keyboard_defaults() {
    using enum GameInput;
    static const std::vector<Binding> table{
        {C_UP, {key(26)}},       {C_DOWN, {key(22)}},     {C_LEFT, {key(4)}},      {C_RIGHT, {key(7)}},
        {X_AXIS_NEG, {key(80)}}, {X_AXIS_POS, {key(79)}}, {Y_AXIS_NEG, {key(82)}}, {Y_AXIS_POS, {key(81)}},
        {Z, {key(224)}},         {R, {key(44)}},          {A, {key(8)}},           {B, {key(20)}},
        {L, {key(43)}},          {START, {key(40)}},      {DPAD_LEFT, {key(13)}},  {DPAD_RIGHT, {key(15)}},
        {DPAD_UP, {key(12)}},    {DPAD_DOWN, {key(14)}},
    };
    return table;
}

// Has no DPAD entries, unlike the keyboard table, so init_game_config sets no controller default
// for those four inputs.
const std::vector<Binding>& controller_defaults() {
    using enum GameInput;
    static const std::vector<Binding> table{
        {C_UP, {axis(-2)}},       {C_DOWN, {axis(2)}},       {C_LEFT, {axis(-1)}},     {C_RIGHT, {axis(1)}},
        {X_AXIS_NEG, {axis(-3)}}, {X_AXIS_POS, {axis(3)}},   {Y_AXIS_NEG, {axis(-4)}}, {Y_AXIS_POS, {axis(4)}},
        {Z, {axis(6)}},           {R, {button(0), axis(5)}}, {A, {button(10)}},        {B, {button(9)}},
        {L, {button(3)}},         {START, {button(6)}},
    };
    return table;
}

const char* const copy_frames_description =
    "Whether every frame is also copied back into the console's memory, as the N64 leaves it there for the game to "
    "read. The game doesn't read its frames back. The copy is a second draw of each frame, and in a browser it holds "
    "each frame back by about 6 ms.<br/><b>Off:</b> no copy. <b>Original:</b> every frame is copied, as on the "
    "console. Try it if something looks or behaves wrong.<br/>Takes effect the next time the game is started.";

// Written by the program entry before the launcher exists; read on the UI thread.
std::atomic<bool> boot_flag{false};

} // namespace

// Built on the first call and kept for the rest of the program, so references into it, such as the
// game_id used by StoredGameBoot, stay valid. Callers use front() without a check, so the list
// must never be empty.
const std::vector<tavric::GameEntry>& game_entries() {
    static const std::vector<tavric::GameEntry> entries = [] {
        tavric::GameEntry entry;
        entry.rom_hash = translated_rom_digest(); // the image the built-in translation came from
        entry.internal_name = "KARVO_MELDRANE_TOSKI";
        entry.display_name = "Karvo: Meldrane Toskiv";
        entry.game_id = "karvo1.n64.us.1.0";
        entry.mod_game_id = "karvo1";
        entry.save_type = 0; // the game saves on controller paks
        // The span only points at the image bytes and does not own them, so the array must outlive
        // the entry.
        entry.thumbnail = std::span<const uint8_t>(kGameThumbnail, kGameThumbnailSize); // a PNG of 512 x 512
        entry.supported_flag = true;
        entry.has_compressed_code = false;
        // Going through int32_t sign-extends the address to 64 bits, the way a MIPS register holds
        // a 32-bit address: 0x80001000 would become 0xFFFFFFFF80001000. A direct cast from an
        // unsigned value would leave the upper half zero.
        entry.entrypoint_address = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(entry_address)));
        entry.entrypoint = game_entry;
        entry.on_thread_start = nullptr;
        entry.on_init = on_game_init;
        return std::vector<tavric::GameEntry>{entry};
    }();
    return entries;
}

GameServices program_services() {
    GameServices s;
    s.set_default_mapping_keyboard = tavricinput::set_default_mapping_keyboard;
    s.set_default_mapping_controller = tavricinput::set_default_mapping_controller;
    // The working directory is read when the service is called, not when the table is built.
    s.config_path = [] { return get_config_path(std::filesystem::current_path()); };
    s.create_general_tab = [](const tavricui::config::GeneralTabFeatures& features, const std::string& name) {
        tavricui::config::create_general_tab(features, name);
    };
    s.create_controls_tab = tavricui::config::create_controls_tab;
    // The tab's Config is handed back because init_game_config adds the frame copy option to it.
    s.create_graphics_tab = [](const std::string& name) -> tavric::config::Config& {
        return tavricui::config::create_graphics_tab(name);
    };
    s.create_sound_tab = [](const std::string& name) { tavricui::config::create_sound_tab(name); };
    s.create_mods_tab = tavricui::config::create_mods_tab;
    s.finalize = tavricui::config::finalize;
    s.set_copy_frames_to_ram = tavricui::renderer::set_copy_frames_to_ram;
    s.boot_requested = [] { return boot_flag.load(std::memory_order_acquire); };
    s.is_rom_valid = tavric::is_rom_valid;
    s.start_game = tavric::start_game;
    s.hide_all_contexts = tavricui::hide_all_contexts;
    return s;
}

void on_game_init(uint8_t*, CpuContext*) {
    tavric::overlays::load_overlays(main_code_rom, main_code_address, main_code_size);
}

// Finds the function by its console address on each call instead of being bound to one native
// function.
void game_entry(uint8_t* rdram, CpuContext* ctx) { get_function(entry_address)(rdram, ctx); }

// Creates general.json only when it is absent, so settings already saved there are kept. Folder
// and lookup errors are thrown to the caller as filesystem_error, while a failed write is just
// logged.
void write_first_run_options(const std::filesystem::path& config_folder) {
    // Without this, an empty folder would make the file path relative to the working directory.
    if (config_folder.empty()) {
        return;
    }
    std::filesystem::create_directories(config_folder);
    const auto file = config_folder / "general.json";
    if (std::filesystem::exists(file)) {
        return;
    }
    // Written whole under another name first, so a failed write never leaves a partial file
    // that would count as existing from then on.
    static constexpr std::string_view text = "{ \"mouse_sensitivity\": 50 }\n";
    if (!platform::write_file_atomically(file, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {
        platform::log_error("game", "Could not write {}", file.string().c_str());
    }
}

// Sets the input defaults, writes the first-run options, builds the tabs and calls finalize after
// the last tab. The services are called without being tested, so they must all be set, except
// set_copy_frames_to_ram, for which add_copy_frames_option has a fallback.
void init_game_config(const GameServices& services) {
    for (const Binding& b : keyboard_defaults()) {
        services.set_default_mapping_keyboard(b.input, b.fields);
    }
    for (const Binding& b : controller_defaults()) {
        services.set_default_mapping_controller(b.input, b.fields);
    }
    try {
        // config_path is called inside the try as well, because looking up the working directory
        // can throw the same exception type.
        write_first_run_options(services.config_path());
    } catch (const std::filesystem::filesystem_error& e) {
        // The runtime's start makes its folders in the same config folder and ends the program with
        // an error box when it cannot; until then the option pages are built as usual.
        platform::log_error("game", "Could not write the first-run options: {}", e.what());
    }

    services.create_general_tab({true, true, true}, "General");
    services.create_controls_tab("Controls");
    karvo::add_copy_frames_option(services.create_graphics_tab("Graphics"), services.set_copy_frames_to_ram);
    services.create_sound_tab("Sound");
    services.create_mods_tab("Mods");
    services.finalize();
}

void build_launcher_menu(tavricui::LauncherMenu* launcher) {
    const tavric::GameEntry& game = game_entries().front();
    add_launcher_options(
        launcher->init_game_options_menu(game.game_id, game.mod_game_id, game.display_name, game.thumbnail, 1));
}

// The menu pointer is used unchecked and must not be null. The first option takes both labels, so
// one entry covers the cases with and without a ROM.
void add_launcher_options(tavricui::GameOptionsMenu* menu) {
    menu->add_start_game_or_load_rom_option("Load ROM", "Start Game");
    menu->add_setup_controls_option("Controls");
    menu->add_settings_option("Settings");
    menu->add_mods_option("Mods");
    menu->add_exit_option("Exit");
}

// The release store pairs with the acquire load in the boot_requested service, so a thread that
// sees the flag set also sees what was written before it.
void set_boot_requested(bool requested) { boot_flag.store(requested, std::memory_order_release); }

// Starts the stored game at most once per object. A call made while no boot is requested leaves
// acted_ false, so a later call can still act.
void StoredGameBoot::operator()(tavricui::LauncherMenu*) {
    if (acted_ || !services_.boot_requested()) {
        return;
    }
    // Set before the ROM check, so an invalid ROM is logged once and not tried again on each
    // further call.
    acted_ = true;
    const std::string& game_id = game_entries().front().game_id;
    if (services_.is_rom_valid(game_id)) {
        services_.start_game(game_id, "");
        services_.hide_all_contexts();
    } else {
        platform::log_error("game", "--boot: no valid stored ROM, staying in the launcher");
    }
}

// The static object keeps acted_ between calls, which is what makes repeated calls harmless after
// the first attempt. Its services are fixed on the first call.
void boot_stored_game(tavricui::LauncherMenu* launcher) {
    static StoredGameBoot boot(program_services());
    boot(launcher);
}

void on_texture_pack_enabled(tavric::mods::ModRegistryInterface& registry, size_t mod_index) {
    tavricui::renderer::enable_texture_pack(registry, mod_index);
}

void on_texture_pack_disabled(tavric::mods::ModRegistryInterface& registry, size_t mod_index) {
    tavricui::renderer::disable_texture_pack(registry, mod_index);
}

// Needs no registry or index: the renderer is only told to update its texture packs.
void on_texture_packs_reordered(tavric::mods::ModRegistryInterface&) {
    tavricui::renderer::trigger_texture_pack_update();
}

void register_texture_pack_content() {
    tavric::mods::ModContentKind texture_pack;
    texture_pack.content_filename = "vexil.json";
    texture_pack.allow_runtime_toggle = true;
    texture_pack.on_enabled = on_texture_pack_enabled;
    texture_pack.on_disabled = on_texture_pack_disabled;
    texture_pack.on_reordered = on_texture_packs_reordered;
    // The content type must be registered first, since its returned id is what ties the container
    // type to it.
    const size_t kind = tavric::mods::register_content_type(texture_pack);
    tavric::mods::register_container_type("qpz", {kind}, false);
}

} // namespace tavriciled

namespace karvo {

// An empty set_flag falls back to the renderer's own setter. The option key must be the same in
// both calls on graphics, or the callback would not belong to this option.
void add_copy_frames_option(tavric::config::Config& graphics, std::function<void(bool)> set_flag) {
    if (!set_flag) {
        set_flag = tavricui::renderer::set_copy_frames_to_ram;
    }
    // Matches the option's default of 0 (Off), so flag and option agree even if the callback is
    // never called.
    set_flag(false);
    graphics.add_enum_option("copy_frames_to_ram", "Copy Frames to RAM", tavriciled::copy_frames_description,
                             {{0, "Off", "Off"}, {1, "Original", "Original"}}, 0, false);
    // The lambda captures set_flag by value because it is called after this function has returned.
    graphics.add_option_change_callback("copy_frames_to_ram",
                                        [set_flag](tavric::config::ConfigValue value, tavric::config::ConfigValue,
                                                   tavric::config::OptionChangeContext context) {
                                            // A pending change waits for Apply; the renderer reads the flag when a game
                                            // starts.
                                            if (context == tavric::config::OptionChangeContext::Pending) {
                                                return;
                                            }
                                            // get_if gives null when the value holds another type,
                                            // and that counts as Off. Otherwise 1 turns the copy
                                            // on and 0 turns it off.
                                            const auto* chosen = std::get_if<uint32_t>(&value);
                                            set_flag(chosen != nullptr && *chosen == 1);
                                        });
}

} // namespace karvo
