#include "tavricinput/default_mappings.h"

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>

#include "tavricinput/input.h"
#include "tavricinput/input_profiles.h"

namespace tavricinput {

namespace {

using Table = std::map<GameInput, std::vector<InputField>>;

constexpr uint32_t key = static_cast<uint32_t>(InputType::Keyboard);
constexpr uint32_t button = static_cast<uint32_t>(InputType::ControllerDigital);
constexpr uint32_t axis = static_cast<uint32_t>(InputType::ControllerAnalog);

Table builtin_keyboard() {
    using enum GameInput;
    return {
        {Y_AXIS_POS, {{key, 26}}},
        {Y_AXIS_NEG, {{key, 22}}},
        {X_AXIS_NEG, {{key, 4}}},
        {X_AXIS_POS, {{key, 7}}},
        {A, {{key, 44}}},
        {B, {{key, 225}}},
        {Z, {{key, 20}}},
        {L, {{key, 8}}},
        {R, {{key, 21}}},
        {START, {{key, 40}}},
        {C_UP, {{key, 82}}},
        {C_DOWN, {{key, 81}}},
        {C_LEFT, {{key, 80}}},
        {C_RIGHT, {{key, 79}}},
        {DPAD_UP, {{key, 12}}},
        {DPAD_DOWN, {{key, 14}}},
        {DPAD_LEFT, {{key, 13}}},
        {DPAD_RIGHT, {{key, 15}}},
        {TOGGLE_MENU, {{key, 41}}},
        {ACCEPT_MENU, {{key, 40}}},
        {BACK_MENU, {{key, 106}}},
        {APPLY_MENU, {{key, 9}}},
        {TAB_LEFT_MENU, {{key, 107}}},
        {TAB_RIGHT_MENU, {{key, 108}}},
    };
}

Table builtin_controller() {
    using enum GameInput;
    return {
        {Y_AXIS_POS, {{axis, -2}}},
        {Y_AXIS_NEG, {{axis, 2}}},
        {X_AXIS_NEG, {{axis, -1}}},
        {X_AXIS_POS, {{axis, 1}}},
        {A, {{button, 0}}},
        {B, {{button, 2}}},
        {Z, {{axis, 5}}},
        {L, {{button, 9}}},
        {R, {{axis, 6}}},
        {START, {{button, 6}}},
        {C_UP, {{axis, -4}, {button, 8}}},
        {C_DOWN, {{axis, 4}, {button, 10}}},
        {C_LEFT, {{axis, -3}, {button, 3}}},
        {C_RIGHT, {{axis, 3}, {button, 1}}},
        {DPAD_UP, {{button, 11}}},
        {DPAD_DOWN, {{button, 12}}},
        {DPAD_LEFT, {{button, 13}}},
        {DPAD_RIGHT, {{button, 14}}},
        {TOGGLE_MENU, {{button, 4}}},
        {ACCEPT_MENU, {{button, 0}}},
        {BACK_MENU, {{button, 2}}},
        {APPLY_MENU, {{button, 3}, {button, 6}}},
        {TAB_LEFT_MENU, {{button, 9}}},
        {TAB_RIGHT_MENU, {{button, 10}}},
    };
}

struct Defaults {
    Table keyboard = builtin_keyboard();
    Table controller = builtin_controller();
    // Set by every read, which may come from several threads at once.
    std::atomic<bool> used{false};
};

Defaults& defaults() {
    static Defaults d;
    return d;
}

void set_default(Table& table, GameInput input, const std::vector<InputField>& fields) {
    if (defaults().used.load(std::memory_order_relaxed)) {
        throw std::runtime_error("Cannot set default mapping after it has been used.");
    }
    table[input] = fields;
}

} // namespace

std::vector<InputField> get_default_mapping(InputDevice device, GameInput input) {
    Defaults& d = defaults();
    d.used.store(true, std::memory_order_relaxed);
    const Table* table = device == InputDevice::Keyboard     ? &d.keyboard
                         : device == InputDevice::Controller ? &d.controller
                                                             : nullptr;
    if (table == nullptr) {
        return {};
    }
    const auto found = table->find(input);
    return found == table->end() ? std::vector<InputField>{} : found->second;
}

void set_default_mapping_keyboard(GameInput input, const std::vector<InputField>& fields) {
    set_default(defaults().keyboard, input, fields);
}

void set_default_mapping_controller(GameInput input, const std::vector<InputField>& fields) {
    set_default(defaults().controller, input, fields);
}

void reset_input_binding(int32_t profile, InputDevice device, GameInput input) {
    if (static_cast<uint32_t>(input) >= game_input_count) {
        throw std::out_of_range("game input " + std::to_string(static_cast<uint32_t>(input)) + " is outside 0-23");
    }
    const std::vector<InputField> fields = get_default_mapping(device, input);
    for (size_t i = 0; i < bindings_per_input; ++i) {
        set_input_binding(profile, input, i, i < fields.size() ? fields[i] : InputField{});
    }
}

void reset_profile_bindings(int32_t profile, InputDevice device) {
    if (device == InputDevice::Keyboard && profile >= 0) {
        for (int32_t player = 0; player < player_table_size && is_player_assigned(player, false); ++player) {
            if (find_keyboard_player_profile(player) == profile) {
                for (uint32_t input = 0; input < game_input_count; ++input) {
                    clear_input_binding(profile, static_cast<GameInput>(input));
                }
                return;
            }
        }
    }
    for (uint32_t input = 0; input < game_input_count; ++input) {
        reset_input_binding(profile, device, static_cast<GameInput>(input));
    }
}

void reset_default_mappings_for_tests() {
    Defaults& d = defaults();
    d.keyboard = builtin_keyboard();
    d.controller = builtin_controller();
    d.used.store(false, std::memory_order_relaxed);
}

} // namespace tavricinput
