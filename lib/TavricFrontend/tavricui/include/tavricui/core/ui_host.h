#pragma once
// What the UI framework asks of the program above it: whether a game runs, the input layer's
// bindings behind the menu keys and the modal footer's prompts, the general options the draw hook
// reads, and the prompt the error box falls back to. The program (the menus) hands one UiHost to
// the framework at set-up (set_ui_host); an entry left empty answers as if nothing were above the
// framework: no game runs, nothing captures input, only the D-pad stands for menu keys, no button
// toggles the menu, the background-input hint is left alone, the debugger stays off, the footer
// shows no prompts and the error box has no prompt to fall back to.

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavricui/core/events.h"

namespace tavricui {

// The input device and profile the modal footer's prompts are read from; `has_device` is false
// when player 0 has no device, and the footer then shows none.
struct PromptSource {
    bool has_device = false;
    int32_t device = 0;
    int32_t profile = -1;
    bool operator==(const PromptSource&) const = default;
};

struct UiHost {
    // Whether a game runs. Present thread, UI lock held.
    std::function<bool()> is_game_started;
    // Whether the input layer takes every event (a binding scan). Present thread, UI lock held.
    std::function<bool()> is_input_captured;
    // The menu key (an SDL key code) a controller button is bound to as a menu input; 0 for none,
    // and the D-pad then stands for the arrow keys. Present thread, UI lock held.
    std::function<SDL_Keycode(uint8_t button)> menu_key_of_button;
    // Whether the button is bound to the menu toggle for the controller that pressed it.
    std::function<bool(const SDL_ControllerButtonEvent& button)> is_menu_toggle_button;
    // Whether controller events reach the program while its window is in the background; nullopt
    // while that option does not exist. Present thread, before the UI lock is taken.
    std::function<std::optional<bool>()> background_input_mode;
    // Whether F8 shows the markup engine's debugger. Present thread, UI lock held.
    std::function<bool()> is_debug_mode;
    // Where the modal footer's prompts come from, given whether the player navigates with a
    // controller, and the glyphs of the bindings it shows for a menu action (`tab_keys`: the
    // modal has tabs). The UI thread, UI lock held.
    std::function<PromptSource(bool controller_navigation)> prompt_source;
    std::function<std::vector<std::string>(const PromptSource& source, MenuAction action, bool tab_keys)> prompt_glyphs;
    // The error box's fall-back when no box can be shown and the UI is up: whether the calling
    // thread is inside the prompt's own code (then nothing is said), and saying the text in a
    // notification titled `title`. Any thread.
    std::function<bool()> is_prompt_busy_on_this_thread;
    std::function<void(const std::string& title, const char* text)> notify;
};

// Replaces the host. Main thread, before the renderer starts (tests: any time no frame is drawn).
void set_ui_host(UiHost host);
// The host as last set. Any thread.
std::shared_ptr<const UiHost> ui_host();

} // namespace tavricui
