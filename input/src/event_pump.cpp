// The main thread's SDL event pump and its dispatcher (see event_handling.h). Nothing here holds
// a lock of the input layer while it calls the UI or the options: every scan and assignment
// operation takes the input-state lock for itself.

#include <SDL2/SDL.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "input_context.h"
#include "input_state_internal.h"
#include "platform/log.h"
#include "tavric/game_start.h"
#include "tavricinput/controller_state.h"
#include "tavricinput/event_handling.h"
#include "tavricinput/input.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricinput/motion.h"
#include "tavricinput/ui_services.h"

namespace tavricinput {

namespace {

// Either Alt key counts, since the test only asks for a nonzero overlap with this mask.
constexpr uint16_t alt_modifiers = KMOD_LALT | KMOD_RALT;

// The quit flag, the pending close request and the dropped files persist here between events and
// between calls of handle_events.
EventPump& pump() { return input_context().pump; }

// While one of these is being scanned for, axis motion is ignored and D-pad buttons are not bound.
bool is_menu_scan_input(GameInput input) {
    return input == GameInput::TOGGLE_MENU || input == GameInput::ACCEPT_MENU || input == GameInput::APPLY_MENU;
}

bool is_dpad_button(uint8_t button) {
    // Relies on SDL numbering the four D-pad buttons in a row: up, down, left, right.
    return button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
}

// Straight onto the UI's queue, whatever captures input.
void send_to_ui(const SDL_Event& event) {
    if (const UiServices& ui = ui_services(); ui.queue_event) {
        ui.queue_event(event);
    }
}

void call(const std::function<void()>& entry) {
    // The UI services are optional; calling an empty std::function would throw.
    if (entry) {
        entry();
    }
}

// True only with a nonzero sensitivity, game input enabled and a started game, so opening a menu
// that disables game input gives the cursor back.
bool mouse_aim_active() {
    const UiServices& ui = ui_services();
    const bool has_sensitivity = ui.has_mouse_sensitivity && ui.has_mouse_sensitivity();
    return has_sensitivity && ui.get_mouse_sensitivity && ui.get_mouse_sensitivity() != 0.0 && !game_input_disabled() &&
           tavric::is_game_started();
}

void update_cursor() {
    const bool relative = mouse_aim_active();
    const UiServices& ui = ui_services();
    const bool ui_cursor = ui.is_cursor_visible ? ui.is_cursor_visible() : true;
    // Mouse aim hides the cursor even when the UI wants it shown. Without a UI callback the cursor
    // counts as wanted.
    SDL_ShowCursor(!relative && ui_cursor ? SDL_ENABLE : SDL_DISABLE);
    // Refused where the video driver has no relative mode (the dummy driver): the mouse then
    // moves the cursor as usual, which is all that is lost.
    SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
}

// Whether the button stops a scan: it is a button of the menu toggle in the profile the
// controller uses. Only button bindings count, so a menu toggle bound to a trigger axis with the
// same number as a button does not end scans.
bool is_menu_toggle_button(int32_t instance_id, uint8_t button) {
    // Single-player mode has one controller profile for whatever device sent the event; otherwise
    // the profile is looked up from the controller's instance ID.
    const int32_t profile = is_single_player_mode()
                                ? get_sp_controller_profile_index()
                                : get_controller_profile_index(get_controller_by_instance_id(instance_id));
    if (profile < 0) {
        return false;
    }
    for (size_t i = 0; i < bindings_per_input; ++i) {
        const InputField binding = get_input_binding(profile, GameInput::TOGGLE_MENU, i);
        if (binding.input_type == static_cast<uint32_t>(InputType::ControllerDigital) && binding.input_id == button) {
            return true;
        }
    }
    return false;
}

void handle_key_down(const SDL_KeyboardEvent& key, const SDL_Event& event) {
    // Held-key repeats are dropped while the game takes input, but pass while it is disabled, so
    // that holding a key can repeat in a menu.
    if (key.repeat != 0 && !game_input_disabled()) {
        return;
    }
    const SDL_Scancode scancode = key.keysym.scancode;
    const bool alt_return = scancode == SDL_SCANCODE_RETURN && (key.keysym.mod & alt_modifiers) != 0;
    // F11 carries on below after the toggle and still reaches the UI. Outside a scan Alt+Return
    // does not, so the UI does not also see a plain Return.
    if (scancode == SDL_SCANCODE_F11 || alt_return) {
        call(ui_services().toggle_fullscreen);
    }
    if (is_scanning()) {
        // Escape ends a scan for either device without storing anything, so it cannot be bound by
        // scanning. During a controller scan other keys are swallowed: neither bound nor queued.
        if (scancode == SDL_SCANCODE_ESCAPE) {
            stop_scanning();
        } else if (get_scanning_device() == InputDevice::Keyboard) {
            finish_scanning({static_cast<uint32_t>(InputType::Keyboard), static_cast<int32_t>(scancode)});
        }
    } else if (!alt_return) {
        queue_ui_event(event);
    }
}

void handle_axis_motion(const SDL_ControllerAxisEvent& axis, const SDL_Event& event) {
    if (!scanning_accepts_controller(axis.which)) {
        queue_ui_event(event);
        return;
    }
    if (is_menu_scan_input(get_scanning_input())) {
        return;
    }
    // Scales the raw value to -1.0 up to just under 1.0. Exactly half is still ignored: 16384
    // gives 0.5 and does nothing, 16385 is enough. This keeps drift and light touches from being
    // bound.
    const float value = static_cast<float>(axis.value) / 32768.0f;
    if (value <= 0.5f && value >= -0.5f) {
        return;
    }
    // Tells the UI that this axis is held, so that the stick's return does not move the focus.
    SDL_Event held{};
    held.type = SDL_USEREVENT;
    held.user.code = axis.axis;
    // Sent directly because queue_ui_event drops events while input is being captured.
    send_to_ui(held);
    // The added one gives axis 0 a usable sign. Axis 1 at -20000 scales to about -0.61 and becomes
    // id -2, the form the default tables use.
    const int32_t id = axis.axis + 1;
    finish_scanning({static_cast<uint32_t>(InputType::ControllerAnalog), value > 0.5f ? id : -id});
}

void handle_button_down(const SDL_ControllerButtonEvent& button, const SDL_Event& event) {
    if (!is_scanning() || !scanning_accepts_controller(button.which)) {
        queue_ui_event(event);
        return;
    }
    // Tested before anything is bound, so the current menu toggle button cancels the scan even
    // when the scan is for the toggle itself.
    if (is_menu_toggle_button(button.which, button.button)) {
        stop_scanning();
    } else if (is_menu_scan_input(get_scanning_input()) && is_dpad_button(button.button)) {
        // The D-pad moves through the menu; it cannot become a menu binding.
    } else {
        finish_scanning({static_cast<uint32_t>(InputType::ControllerDigital), button.button});
    }
}

void handle_device_added(const SDL_ControllerDeviceEvent& device) {
    // For an added device SDL's "which" is a device index, valid only for opening it. Later
    // events, removal included, carry the instance ID instead.
    SDL_GameController* controller = SDL_GameControllerOpen(device.which);
    platform::log_info("input", "Controller added: {}", device.which);
    if (controller == nullptr) {
        // A controller that did not open has no identity: it gets no profile.
        return;
    }
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    const char* path = SDL_JoystickPath(joystick);
    platform::log_info("input", "  Instance ID: {}", SDL_JoystickInstanceID(joystick));
    platform::log_info("input", "  Path: {}", path != nullptr ? path : "");
    const ControllerGUID identity = get_controller_identity(controller);
    // Motion needs both sensors, so neither is switched on when one is absent. SDL sends no sensor
    // events until a sensor is enabled.
    if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) &&
        SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL)) {
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE);
        SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_ACCEL, SDL_TRUE);
    }
    add_controller(controller);

    // A zero hash counts as no usable identity. A controller already known keeps the profile it
    // has.
    if (identity.hash == 0 || find_known_controller(identity) != -1) {
        return;
    }
    // In single-player mode the new controller is only noted as pending; otherwise it gets a
    // profile of its own at once.
    if (is_single_player_mode()) {
        add_pending_controller(identity);
    } else {
        set_controller_profile(identity, get_or_create_controller_profile(identity));
    }
}

void handle_sensor(const SDL_ControllerSensorEvent& sensor) {
    // Only the gyro reading passes on its timestamp. Other sensor types are ignored.
    if (sensor.sensor == SDL_SENSOR_GYRO) {
        process_gyro_reading(sensor.which, sensor.data, sensor.timestamp);
    } else if (sensor.sensor == SDL_SENSOR_ACCEL) {
        process_accel_reading(sensor.which, sensor.data);
    }
}

} // namespace

void handle_events() {
    EventPump& p = pump();
    SDL_Event event;
    // Once quit is set it stays set, so later calls take no more events from SDL.
    while (!p.quit && SDL_PollEvent(&event)) {
        p.quit = handle_sdl_event(event);
        // Runs after each event, because any of them may open a menu or change what the UI shows.
        update_cursor();
    }
    // Cleared only after the queue is drained: events that arrived in the same batch as the input
    // that ended a scan are kept from the UI, which would otherwise act on them.
    clear_scanning_finished();
    // Happens once, on the first pass that sees the game started.
    if (!p.mod_menu_refreshed && tavric::is_game_started()) {
        p.mod_menu_refreshed = true;
        call(ui_services().refresh_mod_menu);
    }
}

void queue_ui_event(const SDL_Event& event) {
    if (is_capturing_input() || scanning_just_finished()) {
        return;
    }
    send_to_ui(event);
}

// Returns true when the pump should stop. The returns inside the quit case skip the player
// assignment step at the end.
bool handle_sdl_event(const SDL_Event& event) {
    EventPump& p = pump();
    switch (event.type) {
    case SDL_QUIT: {
        // SDL follows the closing of the last window with a quit event. The flag set by the window
        // event tells that case, where the UI may ask first, from a bare quit request, which ends
        // the program at once. Reading it also resets it.
        const bool closing = std::exchange(p.close_requested, false);
        const UiServices& ui = ui_services();
        if (!closing) {
            tavric::request_quit();
            return true;
        }
        if (!tavric::is_game_started()) {
            // The UI may keep the program running (a tab with changes to apply or discard).
            if (ui.close_window) {
                ui.close_window();
            } else {
                tavric::request_quit();
            }
            return tavric::exit_requested();
        }
        // With a game running the window's close handler comes first, then the quit prompt, and a
        // direct quit request only when the UI offers neither.
        if (ui.close_window) {
            ui.close_window();
        } else if (ui.open_quit_game_prompt) {
            ui.open_quit_game_prompt();
        } else {
            tavric::request_quit();
        }
        call(ui.show_cursor_and_refocus);
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            p.close_requested = true;
        }
        queue_ui_event(event);
        break;
    case SDL_KEYDOWN: handle_key_down(event.key, event); break;
    case SDL_MOUSEMOTION:
        // Motion counts toward the game only while its input is enabled, but is offered to the UI
        // either way.
        if (!game_input_disabled()) {
            add_mouse_delta(static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel));
        }
        queue_ui_event(event);
        break;
    case SDL_CONTROLLERAXISMOTION: handle_axis_motion(event.caxis, event); break;
    case SDL_CONTROLLERBUTTONDOWN: handle_button_down(event.cbutton, event); break;
    case SDL_CONTROLLERBUTTONUP:
        // The UI ends its key repeats with it.
        send_to_ui(event);
        break;
    case SDL_CONTROLLERDEVICEADDED: handle_device_added(event.cdevice); break;
    case SDL_CONTROLLERDEVICEREMOVED:
        platform::log_info("input", "Controller removed: {}", event.cdevice.which);
        remove_controller(event.cdevice.which);
        break;
    case SDL_CONTROLLERSENSORUPDATE: handle_sensor(event.csensor); break;
    // SDL brackets a drop with begin and complete events. Files are gathered in between and handed
    // over as one list.
    case SDL_DROPBEGIN: p.dropped_files.clear(); break;
    case SDL_DROPFILE:
        if (event.drop.file != nullptr) {
            const std::string utf8(event.drop.file);
            // SDL gives the name in UTF-8. Building the path from a u8string keeps it from being
            // read in the platform's narrow encoding.
            p.dropped_files.emplace_back(std::u8string(utf8.begin(), utf8.end()));
            // SDL2 leaves the name for the receiver to free.
            SDL_free(event.drop.file);
        }
        break;
    case SDL_DROPCOMPLETE:
        if (const UiServices& ui = ui_services(); ui.drop_files) {
            ui.drop_files(p.dropped_files);
        }
        break;
    default: queue_ui_event(event); break;
    }
    // Comes after the dispatch, so a controller added by this event is already registered.
    update_player_assignment(event);
    return false;
}

void update_player_assignment(const SDL_Event& event) {
    // Taking the flag also clears it, so the UI is told once per change. The event that finds it
    // set claims nothing.
    if (detail::take_assignment_changed()) {
        const UiServices& ui = ui_services();
        call(ui.close_assign_players_modal);
        call(ui.update_controls_page);
        return;
    }
    if (!is_assigning_players()) {
        return;
    }
    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        detail::claim_controller(get_controller_by_instance_id(event.cbutton.which));
    } else if (event.type == SDL_KEYDOWN) {
        const SDL_Scancode scancode = event.key.keysym.scancode;
        // SDL numbers the arrows in a row as right, left, down, up (79 to 82), so one range covers
        // all four.
        if (scancode >= SDL_SCANCODE_RIGHT && scancode <= SDL_SCANCODE_UP) {
            return; // the arrows move through the screen
        }
        if (scancode == SDL_SCANCODE_ESCAPE) {
            detail::end_assignment_without_commit();
        } else {
            // Any key other than the arrows and Escape claims the keyboard for a player.
            detail::claim_keyboard();
        }
    }
}

} // namespace tavricinput
