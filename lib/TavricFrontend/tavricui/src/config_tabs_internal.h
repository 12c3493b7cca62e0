#pragma once
// Shared between the tab registry and the graphics tab.

namespace tavricui::config {

void reset_graphics_tab_for_tests();

} // namespace tavricui::config
