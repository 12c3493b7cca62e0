#pragma once
// The default bindings of every game input, per device: the built-in table, in which the game
// module replaces entries at start-up. The first read of a default freezes the tables. The
// reset operations copy defaults into a profile.
//
// The set operations run on the main thread at start-up, before the first read; afterwards the
// tables are only read (main thread, UI thread). No lock on the tables: nothing writes them
// after the first read. The used flag is atomic, since every read sets it.

#include <cstdint>
#include <vector>

#include "tavricinput/input_types.h"

namespace tavricinput {

// Sets the used flag, then returns the input's default list for Keyboard or Controller; an
// empty list for None and for an input the table lacks.
std::vector<InputField> get_default_mapping(InputDevice device, GameInput input);

// Replace the input's whole keyboard or controller default list. After the first read they
// throw std::runtime_error "Cannot set default mapping after it has been used." and change
// nothing.
void set_default_mapping_keyboard(GameInput input, const std::vector<InputField>& fields);
void set_default_mapping_controller(GameInput input, const std::vector<InputField>& fields);

// Binding 0 of the input becomes the device's first default and binding 1 its second; a missing
// default empties the binding (device None empties both). Throws std::out_of_range for an input
// outside 0-23. Any thread.
void reset_input_binding(int32_t profile, InputDevice device, GameInput input);

// Resets every input as reset_input_binding does, with one exception: a Keyboard reset of the
// per-player keyboard profile of a player in the committed assignment (is_player_assigned)
// empties all its bindings instead. Any thread holding no lock of the input layer.
void reset_profile_bindings(int32_t profile, InputDevice device);

} // namespace tavricinput
