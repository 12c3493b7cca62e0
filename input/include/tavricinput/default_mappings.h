#pragma once
// The default bindings of every game input, per device: the built-in table, in which the game
// module replaces entries at start-up. The first read of a default freezes the tables.
//
// The set operations run on the main thread at start-up, before the first read; afterwards the
// tables are only read (main thread, UI thread). No lock: nothing writes after the first read.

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

// Restores the built-in tables and clears the used flag, for tests.
void reset_default_mappings_for_tests();

} // namespace tavricinput
