/*
 * Holds the bindings a profile falls back on, one table for the keyboard and one for controllers,
 * and writes them into profiles. Both tables live in the shared input context, start from the
 * built-in lists and can be replaced one input at a time. The first lookup sets a flag that
 * freezes them, so every replacement has to come before any default is read, including the reads
 * made while profiles are loaded or reset. Resets go through the same lookup and store the result
 * slot by slot in the profile.
 */
#include "tavricinput/default_mappings.h"

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>

#include "input_context.h"
#include "tavricinput/input.h"
#include "tavricinput/input_profiles.h"

namespace tavricinput {

namespace {

constexpr uint32_t keyboard_key = static_cast<uint32_t>(InputType::Keyboard);
constexpr uint32_t controller_button = static_cast<uint32_t>(InputType::ControllerDigital);
constexpr uint32_t controller_axis = static_cast<uint32_t>(InputType::ControllerAnalog);

Table builtin_keyboard() {
    using enum GameInput;
    // The ids are SDL scancodes, the same numbers handle_key_down stores when a scan ends. One key
    // may serve several inputs: 40 is both START and ACCEPT_MENU.
    return {
        {Y_AXIS_POS, {{keyboard_key, 26}}},
        {Y_AXIS_NEG, {{keyboard_key, 22}}},
        {X_AXIS_NEG, {{keyboard_key, 4}}},
        {X_AXIS_POS, {{keyboard_key, 7}}},
        {A, {{keyboard_key, 44}}},
        {B, {{keyboard_key, 225}}},
        {Z, {{keyboard_key, 20}}},
        {L, {{keyboard_key, 8}}},
        {R, {{keyboard_key, 21}}},
        {START, {{keyboard_key, 40}}},
        {C_UP, {{keyboard_key, 82}}},
        {C_DOWN, {{keyboard_key, 81}}},
        {C_LEFT, {{keyboard_key, 80}}},
        {C_RIGHT, {{keyboard_key, 79}}},
        {DPAD_UP, {{keyboard_key, 12}}},
        {DPAD_DOWN, {{keyboard_key, 14}}},
        {DPAD_LEFT, {{keyboard_key, 13}}},
        {DPAD_RIGHT, {{keyboard_key, 15}}},
        {TOGGLE_MENU, {{keyboard_key, 41}}},
        {ACCEPT_MENU, {{keyboard_key, 40}}},
        {BACK_MENU, {{keyboard_key, 106}}},
        {APPLY_MENU, {{keyboard_key, 9}}},
        {TAB_LEFT_MENU, {{keyboard_key, 107}}},
        {TAB_RIGHT_MENU, {{keyboard_key, 108}}},
    };
}

Table builtin_controller() {
    using enum GameInput;
    // An axis id is the SDL axis number plus one, negative for the negative direction, as
    // handle_axis_motion builds it: -2 is axis 1 pushed negative. Button ids are SDL's own and
    // start at 0. A second field fills the input's second binding slot.
    return {
        {Y_AXIS_POS, {{controller_axis, -2}}},
        {Y_AXIS_NEG, {{controller_axis, 2}}},
        {X_AXIS_NEG, {{controller_axis, -1}}},
        {X_AXIS_POS, {{controller_axis, 1}}},
        {A, {{controller_button, 0}}},
        {B, {{controller_button, 2}}},
        {Z, {{controller_axis, 5}}},
        {L, {{controller_button, 9}}},
        {R, {{controller_axis, 6}}},
        {START, {{controller_button, 6}}},
        {C_UP, {{controller_axis, -4}, {controller_button, 8}}},
        {C_DOWN, {{controller_axis, 4}, {controller_button, 10}}},
        {C_LEFT, {{controller_axis, -3}, {controller_button, 3}}},
        {C_RIGHT, {{controller_axis, 3}, {controller_button, 1}}},
        {DPAD_UP, {{controller_button, 11}}},
        {DPAD_DOWN, {{controller_button, 12}}},
        {DPAD_LEFT, {{controller_button, 13}}},
        {DPAD_RIGHT, {{controller_button, 14}}},
        {TOGGLE_MENU, {{controller_button, 4}}},
        {ACCEPT_MENU, {{controller_button, 0}}},
        {BACK_MENU, {{controller_button, 2}}},
        {APPLY_MENU, {{controller_button, 3}, {controller_button, 6}}},
        {TAB_LEFT_MENU, {{controller_button, 9}}},
        {TAB_RIGHT_MENU, {{controller_button, 10}}},
    };
}

Defaults& defaults() { return input_context().defaults; }

void set_default(Table& table, GameInput input, const std::vector<InputField>& fields) {
    // Profiles may already hold copies of the old defaults, so a late change is refused with an
    // exception instead of reaching only some of them.
    if (defaults().used.load(std::memory_order_relaxed)) {
        throw std::runtime_error("Cannot set default mapping after it has been used.");
    }
    // Replaces the whole list for this input; nothing is merged with the built-in fields.
    table[input] = fields;
}

} // namespace

Defaults::Defaults() : keyboard(builtin_keyboard()), controller(builtin_controller()) {}

std::vector<InputField> get_default_mapping(InputDevice device, GameInput input) {
    Defaults& d = defaults();
    // Set before the lookup, so even a query that finds nothing freezes the tables.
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
    // The unsigned cast turns a negative value into a huge one, so this single test refuses both
    // ends of the range.
    if (static_cast<uint32_t>(input) >= game_input_count) {
        throw std::out_of_range("game input " + std::to_string(static_cast<uint32_t>(input)) + " is outside 0-23");
    }
    const std::vector<InputField> fields = get_default_mapping(device, input);
    // Writes every slot, not just those with a default. An input with one default field gets it in
    // slot 0 and empty fields after it, so no earlier extra binding survives the reset.
    for (size_t i = 0; i < bindings_per_input; ++i) {
        set_input_binding(profile, input, i, i < fields.size() ? fields[i] : InputField{});
    }
}

void reset_profile_bindings(int32_t profile, InputDevice device) {
    if (device == InputDevice::Keyboard && profile >= 0) {
        // A keyboard profile that belongs to an assigned player is emptied instead of getting the
        // defaults. The walk ends at the first unassigned player, so assigned players are expected
        // to sit together from 0.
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

} // namespace tavricinput
