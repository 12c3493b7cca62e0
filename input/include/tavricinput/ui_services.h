#pragma once
// What the input layer asks of the menus and the UI. The UI depends on the input layer, so the
// input layer cannot call it directly: the program installs this record of functions at
// start-up, and tests install their own.
//
// An empty entry answers as if the option or the UI did not exist: no option, 0, not capturing,
// events and dropped files go nowhere, screens to close or rebuild are not there. Two entries
// keep the program usable without a UI: an empty quit prompt quits at once (event_handling.h),
// and an empty cursor query leaves the cursor shown.

#include <SDL2/SDL_events.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace tavricinput {

struct UiServices {
    // The general options. The getters are only asked after their has_ function said yes,
    // except the deadzone, which every general option group holds.
    std::function<bool()> has_rumble_strength;
    std::function<double()> get_rumble_strength; // 0 to 100
    std::function<bool()> has_mouse_sensitivity;
    std::function<double()> get_mouse_sensitivity; // 0 to 100
    std::function<double()> get_joystick_deadzone; // 0 to 100
    // True while a shown UI context captures input; the game then reads every port as released.
    std::function<bool()> is_context_capturing_input;
    // True while a developer window drawn over the game (the renderer's inspector) wants the
    // keyboard, or the mouse: the game's snapshot then holds no key, or no mouse movement.
    std::function<bool()> is_overlay_capturing_keyboard;
    std::function<bool()> is_overlay_capturing_mouse;

    // The rest is called on the main thread, from the event pump, with no lock of the input
    // layer held.
    // Puts an event on the UI's event queue.
    std::function<void(const SDL_Event&)> queue_event;
    // Whether the UI wants the mouse cursor shown.
    std::function<bool()> is_cursor_visible;
    // Shows the cursor and moves the UI's focus handling to the mouse.
    std::function<void()> show_cursor_and_refocus;
    // Shows the prompt that asks whether to quit the running game.
    std::function<void()> open_quit_game_prompt;
    // The window's close button: the UI ends the program (before a game starts) or asks first,
    // after leaving what it shows as a player would. When empty, the program ends at once before
    // a game starts and the quit prompt asks after.
    std::function<void()> close_window;
    // Flips between windowed and full screen and stores the choice.
    std::function<void()> toggle_fullscreen;
    // Installs the files dropped on the window as mods.
    std::function<void(const std::vector<std::filesystem::path>&)> drop_files;
    // Has the mod menu, when it exists, look at its buttons again (called once a game started).
    std::function<void()> refresh_mod_menu;
    // Hides the assign-players screen when it is shown.
    std::function<void()> close_assign_players_modal;
    // Marks the controls page for rebuilding, when it exists.
    std::function<void()> update_controls_page;
};

// Replaces the record. Main thread at start-up, before the runtime starts (tests: while no
// other thread uses the input layer); every other thread only reads it afterwards.
void set_ui_services(UiServices services);

// The installed record. Any thread, after start-up.
const UiServices& ui_services();

} // namespace tavricinput
