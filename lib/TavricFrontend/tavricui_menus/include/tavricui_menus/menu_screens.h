#pragma once
// The screens the program hands to the UI (set_menu_screens) before the renderer starts: so far
// the launcher, the prompt and the configuration modal.

#include "tavricui/core/ui_hooks.h"

namespace tavricui {

// The modal's entries need the configuration tabs finalised before the UI starts.
MenuScreens program_menu_screens();

} // namespace tavricui
