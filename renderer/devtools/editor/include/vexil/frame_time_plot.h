#pragma once
// A line plot of frame times drawn with Dear ImGui's draw lists: one line per timer over the
// timer's ring of millisecond samples, oldest first (from the ring's write index), a y axis
// labelled "ms" that starts at 0..20 the first time the plot is shown and fits the visible lines
// from then on, and a legend whose entries hide and show their line when clicked.
//
// Gfx Thread, inside an inspector frame; the timers are read with their own atomics.

#include <cstdint>
#include <span>
#include <vector>

#include <imgui.h>

namespace Vexil {

class ProfilingTimer;

struct PlotSeries {
    const char* label = "";
    const ProfilingTimer* timer = nullptr; // null draws nothing
};

class FrameTimePlot {
public:
    // The line colours, in series order (repeating after the last).
    static ImU32 seriesColor(size_t index);

    // Draws the plot into the current window at full width (`height` pixels tall); false when the
    // window is collapsed or clipped and nothing was drawn. A series hidden the first time the plot
    // sees it starts hidden once (`startHidden`, by index).
    bool draw(const char* id, std::span<const PlotSeries> series, float height,
              std::span<const size_t> startHidden = {});

    bool hidden(size_t index) const { return index < hidden_.size() && hidden_[index]; }
    // The y axis of the last frame drawn.
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    // The legend entry of a series in screen pixels (min x, min y, max x, max y) as last drawn.
    ImVec4 legendEntry(size_t index) const { return index < legend_.size() ? legend_[index] : ImVec4(); }

private:
    bool shown_ = false;
    std::vector<bool> hidden_;
    std::vector<ImVec4> legend_;
    double yMin_ = 0.0;
    double yMax_ = 20.0;
};

} // namespace Vexil
