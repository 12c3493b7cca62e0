// The program's UiHost: what the framework's draw hook, modal footer and error box ask of the
// runtime, the input layer, the general options and the prompt.
#include "tavricui_menus/program_ui_host.h"

#include "tavric/game_start.h"
#include "tavricinput/controller_state.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/prompt.h"

namespace tavricui {

namespace {

struct MenuActionInput {
    MenuAction action;
    tavricinput::GameInput input;
};

constexpr MenuActionInput menu_action_inputs[] = {
    {MenuAction::Accept, tavricinput::GameInput::ACCEPT_MENU},
    {MenuAction::Apply, tavricinput::GameInput::APPLY_MENU},
    {MenuAction::Back, tavricinput::GameInput::BACK_MENU},
    {MenuAction::Toggle, tavricinput::GameInput::TOGGLE_MENU},
    {MenuAction::TabLeft, tavricinput::GameInput::TAB_LEFT_MENU},
    {MenuAction::TabRight, tavricinput::GameInput::TAB_RIGHT_MENU},
};

bool is_digital_binding(const tavricinput::InputField& binding, uint8_t button) {
    return binding.input_type == static_cast<uint32_t>(tavricinput::InputType::ControllerDigital) &&
           binding.input_id == button;
}

// The first menu input bound to the button in player 0's controller profile, as its menu key; 0
// for none.
SDL_Keycode bound_menu_key(uint8_t button) {
    const int32_t profile = tavricinput::get_player_input_profile(0, tavricinput::InputDevice::Controller);
    if (profile < 0) {
        return 0;
    }
    for (const MenuKeyBinding& entry : menu_key_bindings()) {
        const tavricinput::GameInput input = menu_action_input(entry.action);
        if (input == tavricinput::GameInput::COUNT) {
            continue;
        }
        for (size_t i = 0; i < tavricinput::bindings_per_input; ++i) {
            if (is_digital_binding(tavricinput::get_input_binding(profile, input, i), button)) {
                return entry.sdl_key;
            }
        }
    }
    return 0;
}

// Whether the button is one of the menu toggle's button bindings in the profile the controller
// uses.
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

// The footer's prompts come from the single-player profile of the device the player navigates
// with, or from player 0's device and profile.
PromptSource prompt_source(bool controller_navigation) {
    PromptSource source;
    if (tavricinput::is_single_player_mode()) {
        source.has_device = true;
        if (controller_navigation) {
            source.device = static_cast<int32_t>(tavricinput::InputDevice::Controller);
            source.profile = tavricinput::get_sp_controller_profile_index();
        } else {
            source.device = static_cast<int32_t>(tavricinput::InputDevice::Keyboard);
            source.profile = tavricinput::get_sp_keyboard_profile_index();
        }
        return source;
    }
    const tavricinput::InputDevice player_device = tavricinput::get_player_input_device(0, false);
    if (player_device == tavricinput::InputDevice::None) {
        return source;
    }
    source.has_device = true;
    source.device = static_cast<int32_t>(player_device);
    source.profile = tavricinput::get_player_input_profile(0, player_device);
    return source;
}

// The keys the back and tab actions are delivered through are no prompt for the player, except
// the tab keys of a modal with tabs: without them a keyboard player is told no way between tabs.
bool shown_in_footer(const tavricinput::InputField& binding, MenuAction action, bool tab_keys) {
    const auto type = static_cast<tavricinput::InputType>(binding.input_type);
    if (type == tavricinput::InputType::None) {
        return false;
    }
    if (tab_keys && (action == MenuAction::TabLeft || action == MenuAction::TabRight)) {
        return true;
    }
    return !(type == tavricinput::InputType::Keyboard &&
             is_menu_function_key(static_cast<SDL_Scancode>(binding.input_id)));
}

std::vector<std::string> prompt_glyphs(const PromptSource& source, MenuAction action, bool tab_keys) {
    std::vector<std::string> glyphs;
    const tavricinput::GameInput input = menu_action_input(action);
    if (input == tavricinput::GameInput::COUNT) {
        return glyphs;
    }
    for (size_t i = 0; i < tavricinput::bindings_per_input; ++i) {
        const tavricinput::InputField binding = tavricinput::get_input_binding(source.profile, input, i);
        if (shown_in_footer(binding, action, tab_keys)) {
            glyphs.push_back(binding.to_string());
        }
    }
    return glyphs;
}

} // namespace

tavricinput::GameInput menu_action_input(MenuAction action) {
    for (const MenuActionInput& entry : menu_action_inputs) {
        if (entry.action == action) {
            return entry.input;
        }
    }
    return tavricinput::GameInput::COUNT;
}

UiHost program_ui_host() {
    UiHost host;
    host.is_game_started = [] { return tavric::is_game_started(); };
    host.is_input_captured = [] { return tavricinput::is_capturing_input(); };
    host.menu_key_of_button = bound_menu_key;
    host.is_menu_toggle_button = is_menu_toggle_button;
    host.background_input_mode = []() -> std::optional<bool> {
        if (!config::has_general_tab()) {
            return std::nullopt;
        }
        return config::get_background_input_mode();
    };
    host.is_debug_mode = [] { return config::has_general_tab() && config::get_debug_mode(); };
    host.prompt_source = prompt_source;
    host.prompt_glyphs = prompt_glyphs;
    host.is_prompt_busy_on_this_thread = [] { return is_prompt_busy_on_this_thread(); };
    host.notify = [](const std::string& title, const char* text) {
        open_notification_prompt(title, text, "OK", nullptr, ButtonStyle::Tertiary);
    };
    return host;
}

} // namespace tavricui
