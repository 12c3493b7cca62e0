// The game's controller answer: the bindings of a player's two profiles turned into the N64
// button word and stick. The bindings are copied under the binding-state lock first, and the
// devices read after it is released, so the two locks are never held together.

#include <algorithm>
#include <array>
#include <utility>

#include "tavricinput/controller_state.h"
#include "tavricinput/input.h"
#include "tavricinput/input_profiles.h"

namespace tavricinput {

namespace {

// The inputs that set a bit of the button word, with libultra's masks.
constexpr std::array<std::pair<GameInput, uint16_t>, 14> button_bits{{
    {GameInput::A, 0x8000},
    {GameInput::B, 0x4000},
    {GameInput::Z, 0x2000},
    {GameInput::START, 0x1000},
    {GameInput::DPAD_UP, 0x0800},
    {GameInput::DPAD_DOWN, 0x0400},
    {GameInput::DPAD_LEFT, 0x0200},
    {GameInput::DPAD_RIGHT, 0x0100},
    {GameInput::L, 0x0020},
    {GameInput::R, 0x0010},
    {GameInput::C_UP, 0x0008},
    {GameInput::C_DOWN, 0x0004},
    {GameInput::C_LEFT, 0x0002},
    {GameInput::C_RIGHT, 0x0001},
}};

const std::array<InputField, bindings_per_input>& bindings_of(const ProfileBindings& profile, GameInput input) {
    return profile[static_cast<size_t>(input)];
}

void add_held_buttons(uint16_t& buttons, int player, const ProfileBindings& profile) {
    for (const auto& [input, bit] : button_bits) {
        if (get_digital_state(player, bindings_of(profile, input))) {
            buttons = static_cast<uint16_t>(buttons | bit);
        }
    }
}

// Right minus left and up minus down, from one profile.
std::pair<float, float> stick_of(int player, const ProfileBindings& profile) {
    const auto analog = [&](GameInput input) { return get_analog_value(player, bindings_of(profile, input)); };
    return {analog(GameInput::X_AXIS_POS) - analog(GameInput::X_AXIS_NEG),
            analog(GameInput::Y_AXIS_POS) - analog(GameInput::Y_AXIS_NEG)};
}

} // namespace

void accumulate_buttons(uint16_t& buttons, int player, int32_t profile) {
    if (profile < 0) {
        return;
    }
    add_held_buttons(buttons, player, get_profile_bindings(profile));
}

bool get_n64_input(int player, uint16_t& buttons, float& x, float& y) {
    buttons = 0;
    x = 0.0f;
    y = 0.0f;
    if (game_input_disabled()) {
        return true;
    }

    const PlayerBindings bindings = get_player_bindings(player, is_single_player_mode());
    if (bindings.controller_profile >= 0) {
        add_held_buttons(buttons, player, bindings.controller);
    }
    if (bindings.keyboard_profile >= 0) {
        add_held_buttons(buttons, player, bindings.keyboard);
    }

    if (bindings.controller_profile >= 0) {
        const auto [stick_x, stick_y] = stick_of(player, bindings.controller);
        apply_joystick_deadzone(stick_x, stick_y, x, y);
    }
    // Keyboard directions are all or nothing, so they skip the deadzone.
    if (bindings.keyboard_profile >= 0) {
        const auto [key_x, key_y] = stick_of(player, bindings.keyboard);
        x += key_x;
        y += key_y;
    }
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
    return true;
}

} // namespace tavricinput
