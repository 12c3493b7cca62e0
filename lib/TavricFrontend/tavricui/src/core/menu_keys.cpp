// The menu keys: the engine's identifiers of the keys the menu actions are sent as, and the key a
// controller button stands for.
#include "tavricui/core/ui_hooks.h"
#include "tavricui/core/ui_host.h"
#include "ui_state.h"

namespace tavricui {

markup::KeyIdentifier menu_key_identifier(SDL_Keycode key) {
    if (key >= SDLK_F16 && key <= SDLK_F24) {
        return static_cast<markup::KeyIdentifier>(markup::KI_F16 + (key - SDLK_F16));
    }
    return convert_key(key);
}

SDL_Keycode menu_key_of_button(const UiHost& host, uint8_t button) {
    if (host.menu_key_of_button) {
        if (const SDL_Keycode key = host.menu_key_of_button(button); key != 0) {
            return key;
        }
    }
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return SDLK_RIGHT;
    default: return 0;
    }
}

bool is_menu_function_key(SDL_Scancode scancode) {
    return scancode >= SDL_SCANCODE_F15 && scancode <= SDL_SCANCODE_F17;
}

} // namespace tavricui
