#pragma once
// The input layer's shared types: the game inputs, binding kinds and devices.

#include <cstdint>
#include <string_view>

namespace tavricinput {

// The enumerator names are also the keys under which bindings are stored.
enum class GameInput : uint32_t {
    Y_AXIS_POS = 0,
    Y_AXIS_NEG,
    X_AXIS_NEG,
    X_AXIS_POS,
    A,
    B,
    Z,
    L,
    R,
    START,
    C_UP,
    C_DOWN,
    C_LEFT,
    C_RIGHT,
    DPAD_UP,
    DPAD_DOWN,
    DPAD_LEFT,
    DPAD_RIGHT,
    TOGGLE_MENU,
    ACCEPT_MENU,
    BACK_MENU,
    APPLY_MENU,
    TAB_LEFT_MENU,
    TAB_RIGHT_MENU,
    COUNT,  // number of game inputs; also stands for no input
};
inline constexpr uint32_t game_input_count = static_cast<uint32_t>(GameInput::COUNT);

enum class InputType : uint32_t {
    None = 0,
    Keyboard = 1,           // an SDL scancode
    Mouse = 2,              // reserved: never reads as pressed
    ControllerDigital = 3,  // an SDL game-controller button number
    ControllerAnalog = 4,   // +-(SDL axis + 1), the sign giving the direction
};

enum class InputDevice : uint32_t { Controller = 0, Keyboard = 1, None = 2 };

// One binding.
struct InputField {
    uint32_t input_type = 0;  // an InputType
    int32_t input_id = 0;

    bool operator==(const InputField&) const = default;
};

} // namespace tavricinput
