/*
 * Plots the sample rings of several profiling timers as lines on one ImGui draw list, with a
 * fitted y axis and a legend that can be clicked. A draw reserves the area, fits the axis, then
 * paints the frame, the lines and the legend in that order. A series is known only by its position
 * in the span: its hidden flag, legend rectangle and colour all follow that index, so reordering
 * the span moves them to other lines. Hidden flags and the y range last from one draw to the next,
 * while the legend rectangles are rebuilt.
 */
#include "vexil/frame_time_plot.h"

#include <algorithm>
#include <cmath>

#include "vexil/timing.h"

namespace Vexil {

namespace {

// Ten distinct colours that read well on the dark style.
constexpr ImU32 SeriesColors[] = {
    IM_COL32(76, 114, 176, 255),  IM_COL32(221, 132, 82, 255),  IM_COL32(85, 168, 104, 255),
    IM_COL32(196, 78, 82, 255),   IM_COL32(129, 114, 179, 255), IM_COL32(147, 120, 96, 255),
    IM_COL32(218, 139, 195, 255), IM_COL32(140, 140, 140, 255), IM_COL32(204, 185, 116, 255),
    IM_COL32(100, 181, 205, 255),
};

// Strip left of the frame for the axis labels. It also sets the smallest plot width, 2 * 44 = 88
// pixels, which leaves the frame at least 44.
constexpr float AxisWidth = 44.0f;
constexpr float Padding = 6.0f;

// Sample k of a ring read from its write index: the oldest first.
double ringSample(const ProfilingTimer& timer, uint32_t k) {
    // With count 4 and index 1, k = 0..3 reads samples 1, 2, 3, 0. An empty ring must be caught
    // first, as the modulo would divide by zero.
    const uint32_t count = timer.count();
    return count == 0 ? 0.0 : timer.sample((timer.index() + k) % count);
}

} // namespace

// Colours repeat after the table's end: index 10 gets the colour of index 0.
ImU32 FrameTimePlot::seriesColor(size_t index) { return SeriesColors[index % std::size(SeriesColors)]; }

bool FrameTimePlot::draw(const char* id, std::span<const PlotSeries> series, float height,
                         std::span<const size_t> startHidden) {
    // startHidden counts only for flags added by this call, so a line the user switched on is not
    // hidden again next frame. Growing from 3 to 5 series, a start index of 1 is ignored and 4 is
    // taken.
    if (hidden_.size() < series.size()) {
        const size_t before = hidden_.size();
        hidden_.resize(series.size(), false);
        for (size_t index : startHidden) {
            if (index >= before && index < hidden_.size()) {
                hidden_[index] = true;
            }
        }
    }
    // Cleared before the visibility test, so a plot scrolled out of view leaves empty rectangles
    // rather than stale ones.
    legend_.assign(series.size(), ImVec4());
    ImGui::PushID(id);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 2.0f * AxisWidth);
    const ImVec2 size(width, height);
    ImGui::Dummy(size);
    const bool visible = ImGui::IsItemVisible();
    if (!visible) {
        ImGui::PopID();
        return false;
    }

    // The y axis: 0..20 the first time, then fitted to what the visible lines hold.
    if (shown_) {
        // Inverted bounds: with no visible sample low stays above high, and the previous range is
        // kept.
        double low = INFINITY;
        double high = -INFINITY;
        for (size_t s = 0; s < series.size(); s++) {
            if (hidden_[s] || series[s].timer == nullptr) {
                continue;
            }
            for (uint32_t k = 0; k < series[s].timer->count(); k++) {
                const double value = ringSample(*series[s].timer, k);
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
        if (low <= high) {
            // Samples from 10 to 30 give a range of 8..32. A flat line at 16 gives 15.5..16.5, as
            // the 0.5 minimum keeps the range from collapsing.
            const double margin = std::max((high - low) * 0.1, 0.5);
            yMin_ = low - margin;
            yMax_ = high + margin;
        }
    }
    shown_ = true;

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 frameMin(origin.x + AxisWidth, origin.y);
    const ImVec2 frameMax(origin.x + size.x, origin.y + size.y - ImGui::GetTextLineHeight() - Padding);
    drawList->AddRectFilled(frameMin, frameMax, ImGui::GetColorU32(ImGuiCol_FrameBg));
    drawList->AddRect(frameMin, frameMax, ImGui::GetColorU32(ImGuiCol_Border));
    const ImU32 textColor = ImGui::GetColorU32(ImGuiCol_Text);
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", yMax_);
    drawList->AddText(ImVec2(origin.x, frameMin.y), textColor, text);
    std::snprintf(text, sizeof(text), "%.1f", yMin_);
    drawList->AddText(ImVec2(origin.x, frameMax.y - ImGui::GetTextLineHeight()), textColor, text);
    drawList->AddText(ImVec2(origin.x, (frameMin.y + frameMax.y) * 0.5f - ImGui::GetTextLineHeight() * 0.5f), textColor,
                      "ms");

    // The lines, clipped to the frame.
    drawList->PushClipRect(frameMin, frameMax, true);
    const double range = yMax_ > yMin_ ? yMax_ - yMin_ : 1.0;
    for (size_t s = 0; s < series.size(); s++) {
        const ProfilingTimer* timer = series[s].timer;
        // A single sample has no segment to draw, and count - 1 would make the step divide by
        // zero.
        if (hidden_[s] || timer == nullptr || timer->count() < 2) {
            continue;
        }
        const uint32_t count = timer->count();
        const float step = (frameMax.x - frameMin.x) / float(count - 1);
        ImVec2 previous;
        for (uint32_t k = 0; k < count; k++) {
            const double fraction = (ringSample(*timer, k) - yMin_) / range;
            // Screen y grows downwards, so the fraction is taken off the bottom edge: in a range
            // of 8..32 a sample of 20 gives 0.5, half way up.
            const ImVec2 point(frameMin.x + step * float(k), frameMax.y - float(fraction) * (frameMax.y - frameMin.y));
            if (k > 0) {
                drawList->AddLine(previous, point, seriesColor(s), 2.0f);
            }
            previous = point;
        }
    }
    drawList->PopClipRect();

    // The legend: one entry per series at the top left of the frame; a click flips its line.
    const float line = ImGui::GetTextLineHeight();
    ImVec2 at(frameMin.x + Padding, frameMin.y + Padding);
    const ImGuiIO& io = ImGui::GetIO();
    // Legend entries are painted, not ImGui items, so the click is tested by hand against their
    // rectangles.
    const bool clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                         ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    for (size_t s = 0; s < series.size(); s++) {
        const ImVec2 textSize = ImGui::CalcTextSize(series[s].label);
        const ImVec4 entry(at.x, at.y, at.x + line + style.ItemInnerSpacing.x + textSize.x, at.y + line);
        legend_[s] = entry;
        if (clicked && io.MousePos.x >= entry.x && io.MousePos.x < entry.z && io.MousePos.y >= entry.y &&
            io.MousePos.y < entry.w) {
            // Flipped after the lines were painted: the entry changes colour in this frame, its
            // line in the next.
            hidden_[s] = !hidden_[s];
        }
        const ImU32 color = hidden_[s] ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : seriesColor(s);
        drawList->AddRectFilled(ImVec2(at.x + 2.0f, at.y + 2.0f), ImVec2(at.x + line - 2.0f, at.y + line - 2.0f),
                                color);
        drawList->AddText(ImVec2(at.x + line + style.ItemInnerSpacing.x, at.y),
                          hidden_[s] ? ImGui::GetColorU32(ImGuiCol_TextDisabled) : textColor, series[s].label);
        at.y += line + 1.0f;
    }
    ImGui::PopID();
    return true;
}

} // namespace Vexil
