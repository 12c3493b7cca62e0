#include "tavriciled/program_hooks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>

#include "platform/log.h"
#include "tavric/audio/asp_main.h"
#include "tavric/game_start.h"
#include "tavriciled/game_input.h"
#include "tavriciled/game_patches.h"
#include "tavriciled/sdl_hooks.h"
#include "tavricinput/input.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/api/ui_api.h"
#include "tavricui_menus/assign_players.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/controls_page.h"
#include "tavricui_menus/mod_install.h"
#include "tavricui_menus/mod_menu.h"
#include "tavricui_menus/prompt.h"
#include "tavricui_menus/renderer_services.h"
#include "vexil/vexil_context.h"

namespace tavriciled {

namespace {

// Written by main before the runtime starts; read-only afterwards.
int window_width = 1600;
int window_height = 1200;
std::optional<GameInput> game_input;
RenderContextHook render_context_hook = nullptr;

// Where a terminate signal finds the program. Until the window is up, start-up may wait on
// something that never answers (a display, a device) and no main loop is there to see a quit
// request: the signal ends the program itself. From then on the main loop, which follows at once,
// is asked to quit.
enum SignalState : int { starting_up, window_up, quit_signalled };
std::atomic<int> signal_state{starting_up};

// Called on the main thread once the window is up.
void hear_quit_requests() {
    int expected = starting_up;
    signal_state.compare_exchange_strong(expected, window_up, std::memory_order_acq_rel);
}

uint64_t init_window_system() { return init_sdl(); }

void create_window(moravex::WindowHandle& out, uint64_t) {
    const NativeWindow window = create_game_window(window_width, window_height);
    tavricui::set_game_window(static_cast<SDL_Window*>(window.window));
    out.window = window.window;
    out.thread_id = window.thread_id;
    hear_quit_requests();
}

void update_window_system(uint64_t) {
    tavricinput::handle_events();
    tavricui::run_window_system_requests();
    int signalled = quit_signalled;
    if (signal_state.compare_exchange_strong(signalled, window_up, std::memory_order_acq_rel)) {
        // As the close button, the shown tab is left first so its settings are stored. There is no
        // one to ask about unapplied graphics changes: they stay unapplied and the program ends.
        tavricui::config::leave_tab_before_quit();
        tavric::request_quit();
    }
    if (display_connection_lost()) {
        tavric::request_quit();
    }
}

// The main loop sleeps until the window system has an event (input, a window change, an event
// another thread pushed) or 16 ms (a frame) have passed, the longest a request of another thread
// (cursor, mouse capture, clipboard) or a quit signal waits to be seen. The event stays queued
// for the update.
void wait_window_system(uint64_t) { SDL_WaitEventTimeout(nullptr, 16); }

void queue_samples_hook(int16_t* samples, size_t count) { queue_samples(samples, count); }

// Each VI interval (the VI Thread): the controllers' rumble step and the audio device's quiet count.
void on_vi() {
    tavricinput::update_rumble();
    audio_interval();
}

bool get_input_hook(int port, uint16_t* buttons, float* x, float* y) {
    return game_input ? game_input->get_input(port, *buttons, *x, *y) : false;
}

void make_render_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t* rdram,
                         moravex::WindowHandle window, bool developer_mode) {
    tavricui::renderer::create_vexil_context(out, rdram, window, true, developer_mode);
    if (render_context_hook != nullptr && out != nullptr) {
        render_context_hook(out, rdram);
    }
}

void show_error_box(const char* text) { tavricui::message_box(text); }

uint32_t read_word(const uint8_t* record, size_t offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

} // namespace

moravex::RspMicrocode get_rsp_microcode(const moravex::OSTask* task) {
    if (task->type == 2) {
        return aspMain;
    }
    platform::log_error("game", "Unknown task: {}", task->type);
    return nullptr;
}

void get_game_thread_name(std::string& out, const uint8_t* thread_record) {
    out = "[Game] " + std::to_string(static_cast<int32_t>(read_word(thread_record, 20))) + " (priority " +
          std::to_string(static_cast<int32_t>(read_word(thread_record, 4))) + ")";
}

moravex::ConnectedDeviceInfo get_connected_device_info(int port) {
    if (port != 0) {
        return {0, 0};
    }
    if (tavricinput::is_single_player_mode() || tavricinput::is_player_assigned(0, false)) {
        return {1, 1};
    }
    return {0, 0};
}

tavricinput::UiServices input_ui_services() {
    tavricinput::UiServices services;
    services.has_rumble_strength = tavricui::config::has_rumble_strength;
    services.get_rumble_strength = tavricui::config::get_rumble_strength;
    services.has_mouse_sensitivity = tavricui::config::has_mouse_sensitivity;
    services.get_mouse_sensitivity = tavricui::config::get_mouse_sensitivity;
    services.get_joystick_deadzone = tavricui::config::get_joystick_deadzone;
    services.is_context_capturing_input = tavricui::is_context_capturing_input;
    services.is_overlay_capturing_keyboard = tavricui::renderer::inspector_captures_keyboard;
    services.is_overlay_capturing_mouse = tavricui::renderer::inspector_captures_mouse;
    services.queue_event = tavricui::queue_event;
    services.is_cursor_visible = tavricui::is_cursor_visible;
    services.show_cursor_and_refocus = tavricui::show_cursor_and_refocus;
    services.open_quit_game_prompt = tavricui::open_quit_game_prompt;
    services.close_window = tavricui::config::quit_or_ask;
    services.toggle_fullscreen = tavricui::config::toggle_fullscreen;
    services.close_assign_players_modal = tavricui::close_assign_players_modal;
    services.update_controls_page = tavricui::ConfigPageControls::update;
    services.drop_files = [](const std::vector<std::filesystem::path>& files) {
        tavricui::drop_files(std::list<std::filesystem::path>(files.begin(), files.end()));
    };
    services.refresh_mod_menu = tavricui::ModMenu::request_update;
    return services;
}

void set_render_context_hook(RenderContextHook hook) { render_context_hook = hook; }

bool request_quit_from_signal() {
    int state = signal_state.load(std::memory_order_acquire);
    while (state != starting_up) {
        if (signal_state.compare_exchange_weak(state, quit_signalled, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

tavric::StartupConfig make_startup_config(const tavric::Version& version, const CommandLine& command_line) {
    window_width = command_line.window_width;
    window_height = command_line.window_height;
    game_input.emplace(InputSources{
                           tavricinput::get_n64_input,
                           [] { return tavricui::config::get_mouse_sensitivity(); },
                           tavricinput::game_input_disabled,
                           tavricinput::get_mouse_deltas,
                           [] {
                               return !tavricui::renderer::inspector_captures_mouse() &&
                                      (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
                           },
                           ::accumulate_aim_delta,
                       },
                       command_line.playback);

    tavric::StartupConfig config;
    config.argc = 0;
    config.argv = nullptr;
    config.version = version;
    config.window = tavric::no_window;
    config.rsp_hooks.get_rsp_microcode = get_rsp_microcode;
    config.renderer_hooks.create_render_context = make_render_context;
    config.audio_hooks.queue_samples = queue_samples_hook;
    config.audio_hooks.get_frames_remaining = get_frames_remaining;
    config.audio_hooks.set_frequency = set_frequency;
    config.input_hooks.poll_input = tavricinput::poll_input;
    config.input_hooks.get_input = get_input_hook;
    config.input_hooks.set_rumble = tavricinput::set_rumble;
    config.input_hooks.get_connected_device_info = get_connected_device_info;
    config.window_hooks.init_window_system = init_window_system;
    config.window_hooks.create_window = create_window;
    config.window_hooks.update_window_system = update_window_system;
    config.window_hooks.wait_window_system = wait_window_system;
    config.video_hooks.on_vi = on_vi;
    config.video_hooks.on_screen_handoff = tavricui::deliver_mod_callbacks;
    config.error_hooks.show_error_box = show_error_box;
    config.thread_hooks.get_game_thread_name = get_game_thread_name;
    config.requeue_flags = {true, true, true, false, false, false, true};
    return config;
}

} // namespace tavriciled
