#pragma once
// The inspector's item log, without Dear ImGui: the labelled items one inspector frame drew, each
// with its rectangle in window pixels, and the rule that decides when they are printed. Tests of
// the program find the inspector's widgets through it (`VEXIL_ITEM_LOG=1`): a layout is printed
// whole, a header line and one line per item, whenever it differs from the layout printed last,
// and never while it stays the same, so a still inspector prints nothing frame after frame.
//
// Gfx Thread (the inspector's frame); no locks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vexil::Inspector {

// One labelled item: its label as the inspector gave it (a combo box's entries as
// "<combo box>/<entry>") and its rectangle in whole window pixels.
struct LoggedItem {
    std::string label;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool operator==(const LoggedItem&) const = default;
};

// The item with the rectangle [minX, maxX) x [minY, maxY) in window pixels: the corner rounded
// down, the far corner up, so a partly covered pixel belongs to the item.
LoggedItem loggedItem(std::string label, float minX, float minY, float maxX, float maxY);

// `Inspector item "<label>" x=<x> y=<y> w=<width> h=<height>`, with '"' and '\' in the label
// written as \" and \\.
std::string itemLine(const LoggedItem& item);

// The lines to print for a frame's items after `printed` was printed last: nothing when the two
// are equal (same items, same order, same rectangles), else "Inspector layout: <n> items" followed
// by a line per item of the frame, in the frame's order. A frame without items after a printed
// layout prints the header alone ("Inspector layout: 0 items").
std::vector<std::string> itemLayoutLines(const std::vector<LoggedItem>& printed, const std::vector<LoggedItem>& frame);

// Whether an environment value asks for the item log: set, not empty and not "0".
bool itemLogSwitchOn(const char* value);

// One context's log: the items of the frame being drawn and the layout printed last.
class ItemLayoutLog {
public:
    // Forgets the items of a previous frame.
    void beginFrame();
    void add(LoggedItem item);
    // The lines to print for the frame (itemLayoutLines); when there are any, the frame's layout
    // becomes the one printed last.
    std::vector<std::string> endFrame();

    const std::vector<LoggedItem>& frameItems() const { return frame_; }

private:
    std::vector<LoggedItem> printed_;
    std::vector<LoggedItem> frame_;
};

} // namespace Vexil::Inspector
