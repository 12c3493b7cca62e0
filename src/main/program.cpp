// The program: prepares the process, registers this game with the runtime and hands over to the
// runtime's start, which returns only when the program ends.
#include "tavriciled/program.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/crash_handler.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "tavric/config_path.h"
#include "tavric/errors.h"
#include "tavric/funcs.h"
#include "tavric/game.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/overlays.h"
#include "tavric/runtime.h"
#include "tavric/version.h"
#include "tavriciled/command_line.h"
#include "tavriciled/folders.h"
#include "tavriciled/game_config.h"
#include "tavriciled/game_patches.h"
#include "tavriciled/program_hooks.h"
#include "tavriciled/sdl_hooks.h"
#include "tavricinput/input.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/api/ui_api.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/menu_screens.h"
#include "tavricui_menus/program_ui_host.h"
#include "tavricui_menus/save_failures.h"

namespace tavriciled {

namespace {

// The project version of the build (CMakeLists.txt), the one place it is written.
constexpr const char* program_version = TAVRICILED_VERSION;
constexpr const char* primary_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* primary_font_family = "DejaVu Sans";
constexpr const char* bold_font = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A terminate signal quits like the window's close button once the window is up. Before that it
// ends the program at once, by the signal's own default action: start-up may be waiting on
// something that never answers (a display, a device), and no main loop is there to hear it.
void on_terminate_signal(int signal_number) {
    if (request_quit_from_signal()) {
        return;
    }
    static constexpr char message[] = "Ended by a terminate signal before the window was up.\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof(message) - 1);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

int run_program(int argc, char** argv) {
    platform::install_crash_handlers();
    platform::set_function_describer(tavric::overlays::describe_translated_function);

    const char* x_display = std::getenv("DISPLAY");
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    if ((x_display == nullptr || *x_display == '\0') && (wayland_display == nullptr || *wayland_display == '\0')) {
        platform::log_error("game",
                            "Tavriciled needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is set.");
        return 1;
    }

    const CommandLine command_line =
        parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (command_line.stacks_seconds) {
        platform::start_stack_dump_watchdog(*command_line.stacks_seconds);
    }

    tavric::Version version{-1, -1, -1, ""};
    if (!tavric::Version::from_string(program_version, version)) {
        tavric::report_error(std::string("Invalid version string: ") + program_version);
        return 1;
    }

    std::error_code ec;
    if (auto folder = choose_working_folder(std::filesystem::current_path(ec), platform::executable_path())) {
        std::filesystem::current_path(*folder, ec);
    }

    // A terminate request quits like the window's close button.
    std::signal(SIGTERM, on_terminate_signal);
    std::signal(SIGINT, on_terminate_signal);

    tavricui::programconfig::set_program_name(program_name);
    tavricui::programconfig::set_program_id(program_id);

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        platform::log_error("game", "Failed to initialize SDL audio: {}", SDL_GetError());
    }
    open_audio_device(48000);
    // The mappings file lies beside the program (the build copies it there from "assets").
    load_controller_mappings(platform::executable_path().parent_path() / "tavriccontrollerdb.txt");

    tavricui::register_primary_font(primary_font, primary_font_family);
    tavricui::register_extra_font(bold_font);

    tavric::set_config_path(get_config_path(std::filesystem::current_path(ec)));
    // Installed before the games are registered, which registers their mod game ids with it. It
    // lives until the runtime's quick exit; the runtime's shutdown stops its save thread.
    tavric::mods::ModRegistry mod_registry(std::chrono::milliseconds(1000));
    platform::set_crash_code_owners(&mod_registry.crash_code_owners());
    tavric::mods::set_mod_registry(&mod_registry);
    tavric::mods::install_mod_hook_tables(&mod_registry.hook_tables());
    // The mod list and the mods' option files that cannot be written are named to the player as
    // the settings files are.
    mod_registry.set_save_failure_handler(tavricui::report_save_failure);
    for (const tavric::GameEntry& game : game_entries()) {
        tavric::register_game(game);
    }
    register_texture_pack_content();
    register_section_tables();
    register_game_patches();
    tavricinput::set_single_player_mode(true);
    init_game_config();
    set_main_volume_source([] { return tavricui::config::get_main_volume(); });
    tavricinput::set_ui_services(input_ui_services());

    tavricui::set_ui_host(tavricui::program_ui_host());
    tavricui::set_menu_screens(tavricui::program_menu_screens());
    tavricui::set_launcher_init_callback(build_launcher_menu);
    tavricui::set_launcher_update_callback(boot_stored_game);
    set_boot_requested(command_line.boot);
    tavricui::register_ui_exports();

    tavric::start_runtime(make_startup_config(version, command_line));
    // Only when game memory could not be reserved: nothing uses the registry any more.
    tavric::mods::install_mod_hook_tables(nullptr);
    tavric::mods::set_mod_registry(nullptr);
    return 0;
}

} // namespace tavriciled
