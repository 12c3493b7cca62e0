#pragma once
// The program's answers to what the UI framework asks of it (UiHost): the runtime's game start,
// the input layer's menu bindings and capture, the general options, and the prompt.

#include "tavricinput/input_types.h"
#include "tavricui/core/events.h"
#include "tavricui/core/ui_host.h"

namespace tavricui {

// The host the program hands the framework (set_ui_host) before the renderer starts.
UiHost program_ui_host();

// The game input of the menu action; COUNT for none. Any thread.
tavricinput::GameInput menu_action_input(MenuAction action);

} // namespace tavricui
