#pragma once
// The input layer's shared types: the game inputs, binding kinds and devices, input profiles,
// the player table's entries and the identity of a physical controller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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
    COUNT, // number of game inputs; also stands for no input
};
inline constexpr uint32_t game_input_count = static_cast<uint32_t>(GameInput::COUNT);

enum class InputType : uint32_t {
    None = 0,
    Keyboard = 1,          // an SDL scancode
    Mouse = 2,             // reserved: never reads as pressed
    ControllerDigital = 3, // an SDL game-controller button number
    ControllerAnalog = 4,  // +-(SDL axis + 1), the sign giving the direction
};

enum class InputDevice : uint32_t { Controller = 0, Keyboard = 1, None = 2 };

// One binding. {None, 0} is the empty binding.
struct InputField {
    uint32_t input_type = 0; // an InputType
    int32_t input_id = 0;

    bool operator==(const InputField&) const = default;

    // The binding's text in the glyph font's code points, UTF-8: "" for the empty binding,
    // "UNKNOWN" for a key, button or axis without a glyph and for mouse bindings. Any thread.
    std::string to_string() const;
};

inline constexpr size_t bindings_per_input = 2;

// One input profile: two bindings per game input, for one kind of device.
struct InputProfile {
    std::string key;  // unique; the profile's index is found by it
    std::string name; // shown to the user
    InputDevice device = InputDevice::None;
    std::array<std::array<InputField, bindings_per_input>, game_input_count> mappings{};
    bool custom = false; // offered in the list of selectable profiles of its device
};

// One player's entry in the player table: profile indices, -1 for none.
struct PlayerProfiles {
    int32_t controller_profile = -1;
    int32_t keyboard_profile = -1;
};
inline constexpr int32_t player_table_size = 128;

// The identity of a physical controller. Controllers with the same four numbers share an
// identity whatever their serial numbers: only the hash is compared.
struct ControllerGUID {
    uint64_t hash = 0;  // 0 stands for no controller
    std::string serial; // empty when the controller has none
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t version = 0;
    uint32_t crc16 = 0; // the CRC16 of the joystick GUID
};

// A controller the program has met, with the profile it uses.
struct KnownController {
    ControllerGUID guid;
    int32_t profile = -1;
};

} // namespace tavricinput
