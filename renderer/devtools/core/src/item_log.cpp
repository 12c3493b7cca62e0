/*
 * Records the labelled rectangles of each inspector frame and produces text lines when the layout
 * differs from the last one printed. Each frame needs beginFrame, then add for its items, then
 * endFrame.
 */
#include "vexil/item_log.h"

#include <cmath>

namespace Vexil::Inspector {

LoggedItem loggedItem(std::string label, float minX, float minY, float maxX, float maxY) {
    LoggedItem item;
    item.label = std::move(label);
    // Minimums round down and maximums up, so the whole item is covered: 10.6 to 20.2 becomes x =
    // 10 and width 21 - 10 = 11.
    item.x = int32_t(std::floor(minX));
    item.y = int32_t(std::floor(minY));
    item.width = int32_t(std::ceil(maxX)) - item.x;
    item.height = int32_t(std::ceil(maxY)) - item.y;
    return item;
}

std::string itemLine(const LoggedItem& item) {
    std::string line = "Inspector item \"";
    for (const char c : item.label) {
        // Escaping quotes and backslashes keeps the label's closing quote unambiguous.
        if (c == '"' || c == '\\') {
            line += '\\';
        }
        line += c;
    }
    line += "\" x=" + std::to_string(item.x) + " y=" + std::to_string(item.y) + " w=" + std::to_string(item.width) +
            " h=" + std::to_string(item.height);
    return line;
}

std::vector<std::string> itemLayoutLines(const std::vector<LoggedItem>& printed, const std::vector<LoggedItem>& frame) {
    std::vector<std::string> lines;
    if (frame == printed) {
        return lines;
    }
    lines.reserve(frame.size() + 1);
    // This heading makes a changed layout yield at least one line, even with no items; endFrame
    // takes an empty result to mean unchanged.
    lines.push_back("Inspector layout: " + std::to_string(frame.size()) + " items");
    for (const LoggedItem& item : frame) {
        lines.push_back(itemLine(item));
    }
    return lines;
}

bool itemLogSwitchOn(const char* value) {
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

void ItemLayoutLog::beginFrame() { frame_.clear(); }

void ItemLayoutLog::add(LoggedItem item) { frame_.push_back(std::move(item)); }

std::vector<std::string> ItemLayoutLog::endFrame() {
    std::vector<std::string> lines = itemLayoutLines(printed_, frame_);
    if (!lines.empty()) {
        printed_ = frame_;
    }
    return lines;
}

} // namespace Vexil::Inspector
