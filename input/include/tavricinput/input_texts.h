#pragma once
// The fixed texts of the game inputs and what the controls page asks about each. The binding
// texts are InputField::to_string (input_types.h). All of it is constant data: any thread.

#include <string>

#include "tavricinput/input_types.h"

namespace tavricinput {

// The display name, the description (empty for the inputs the game reads) and the stored key
// (the enumerator's name). Throw std::out_of_range for an input outside 0-23.
const std::string& get_game_input_name(GameInput input);
const std::string& get_game_input_description(GameInput input);
const std::string& get_game_input_enum_name(GameInput input);

// True for the menu inputs TOGGLE_MENU to TAB_RIGHT_MENU, which only the UI reads.
bool is_menu_input(GameInput input);
// False for TOGGLE_MENU and ACCEPT_MENU: without them the menu could not be reached or used.
bool input_can_be_cleared(GameInput input);
// No input is disabled: the controls page shows a row for each.
bool is_input_disabled(GameInput input);

} // namespace tavricinput
