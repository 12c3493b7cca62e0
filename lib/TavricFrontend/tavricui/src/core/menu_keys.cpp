// The menu keys: the key a controller button stands for, the menu toggle's buttons, and the game
// inputs of the menu actions.
#include "tavricinput/controller_state.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricui/core/ui_hooks.h"
#include "ui_state.h"

namespace tavricui {

namespace {

bool is_digital_binding(const tavricinput::InputField& binding, uint8_t button) {
    return binding.input_type == static_cast<uint32_t>(tavricinput::InputType::ControllerDigital) &&
           binding.input_id == button;
}

} // namespace

markup::KeyIdentifier menu_key_identifier(SDL_Keycode key) {
    if (key >= SDLK_F16 && key <= SDLK_F24) {
        return static_cast<markup::KeyIdentifier>(markup::KI_F16 + (key - SDLK_F16));
    }
    return convert_key(key);
}

SDL_Keycode menu_key_of_button(uint8_t button) {
    const int32_t profile = tavricinput::get_player_input_profile(0, tavricinput::InputDevice::Controller);
    if (profile >= 0) {
        for (const MenuKeyBinding& entry : menu_key_bindings()) {
            for (size_t i = 0; i < tavricinput::bindings_per_input; ++i) {
                if (is_digital_binding(tavricinput::get_input_binding(profile, entry.input, i), button)) {
                    return entry.sdl_key;
                }
            }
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

bool is_menu_toggle_button(const SDL_ControllerButtonEvent& button) {
    const int32_t profile =
        tavricinput::is_single_player_mode()
            ? tavricinput::get_sp_controller_profile_index()
            : tavricinput::get_controller_profile_index(tavricinput::get_controller_by_instance_id(button.which));
    if (profile < 0) {
        return false;
    }
    for (size_t i = 0; i < tavricinput::bindings_per_input; ++i) {
        if (is_digital_binding(tavricinput::get_input_binding(profile, tavricinput::GameInput::TOGGLE_MENU, i),
                               button.button)) {
            return true;
        }
    }
    return false;
}

tavricinput::GameInput menu_action_input(MenuAction action) {
    for (const MenuKeyBinding& entry : menu_key_bindings()) {
        if (entry.action == action) {
            return entry.input;
        }
    }
    return tavricinput::GameInput::COUNT;
}

bool is_menu_function_key(SDL_Scancode scancode) {
    return scancode >= SDL_SCANCODE_F15 && scancode <= SDL_SCANCODE_F17;
}

} // namespace tavricui
