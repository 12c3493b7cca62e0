#pragma once
// The item log (item_log.h) on a Dear ImGui context: the inspector's windows name each labelled
// item right after drawing it, and the item's rectangle comes from Dear ImGui's last-item record.
// The log hangs on the current context (its `io.UserData`); without one every call below returns
// at once. The host attaches a log when the environment sets `VEXIL_ITEM_LOG` (itemLogSwitchOn)
// and prints its lines at the end of each frame.
//
// The thread that builds the context's frames, between its NewFrame and Render.

#include <string>

namespace Vexil::Inspector {

class ItemLayoutLog;

// Makes `log` the current context's item log; null detaches it.
void setItemLog(ItemLayoutLog* log);
ItemLayoutLog* currentItemLog();

// Logs the item drawn last under `label`, when the context has a log and the item is on the
// screen: inside its window's clipping rectangle, in a window not held back for this frame (Dear
// ImGui lays a new popup out unseen for a frame before it places it).
void logItem(const char* label);
void logItem(const std::string& label);

// Logs the title bar of the window just begun under its title (collapsed or not).
void logWindowTitle(const char* title);

// A combo box over `count` names whose entries are logged as "<label>/<name>" while its popup is
// open; the box itself is logged as `label`. `index` is the chosen entry; true when an entry was
// chosen, even the one shown. Dear ImGui's default popup height.
bool loggedCombo(const char* label, int& index, const char* const* names, int count);

} // namespace Vexil::Inspector
