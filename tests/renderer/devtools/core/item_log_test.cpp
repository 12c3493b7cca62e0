// The item log's rule without Dear ImGui: when one frame's labelled items are printed (only when
// the layout differs from the one printed last), what a printed line says, and the switch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexil/item_log.h"

namespace Vexil::Inspector {
namespace {

// The numbers are x, y, width and height in window pixels. The popup entry's y of 141 lies between
// the other two items.
const LoggedItem Mode{"Resolution Mode", 68, 120, 300, 19};
const LoggedItem Filter{"Filtering", 68, 166, 300, 19};
const LoggedItem Entry{"Resolution Mode/Original", 68, 141, 300, 17};

// The expected lines come from itemLine() itself, so the layout table checks which lines appear
// and in what order, while their exact wording is checked in a separate test.
std::string line(const LoggedItem& item) { return itemLine(item); }

TEST(ItemLog, ALayoutIsPrintedWholeOnlyWhenItDiffersFromTheOnePrintedLast) {
    struct Case {
        const char* what;
        std::vector<LoggedItem> printed;
        std::vector<LoggedItem> frame;
        std::vector<std::string> lines;
    };
    // Each of these copies differs from its original in one field, so every row that uses one
    // shows that this field alone is enough to have the whole layout printed again.
    LoggedItem moved = Filter;
    moved.y += 1;
    LoggedItem wider = Mode;
    wider.width += 1;
    LoggedItem renamed = Mode;
    renamed.label = "Resolution Mode##2";
    const std::string header2 = "Inspector layout: 2 items";
    const std::vector<Case> cases = {
        {"nothing before, nothing now", {}, {}, {}},
        {"the first layout", {}, {Mode, Filter}, {header2, line(Mode), line(Filter)}},
        {"the same layout again", {Mode, Filter}, {Mode, Filter}, {}},
        {"an item one pixel lower", {Mode, Filter}, {Mode, moved}, {header2, line(Mode), line(moved)}},
        {"an item one pixel wider", {Mode, Filter}, {wider, Filter}, {header2, line(wider), line(Filter)}},
        {"another label at the same place", {Mode, Filter}, {renamed, Filter}, {header2, line(renamed), line(Filter)}},
        {"a popup's entry appears",
         {Mode, Filter},
         {Mode, Entry, Filter},
         {"Inspector layout: 3 items", line(Mode), line(Entry), line(Filter)}},
        {"the same items in another order", {Mode, Filter}, {Filter, Mode}, {header2, line(Filter), line(Mode)}},
        {"every item gone", {Mode, Filter}, {}, {"Inspector layout: 0 items"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(itemLayoutLines(c.printed, c.frame), c.lines) << c.what;
    }
}

TEST(ItemLog, LinesGiveTheLabelAndTheRectangleInWholeWindowPixels) {
    // Quotes and backslashes in a label are escaped with a backslash, which keeps the closing
    // quote of the label recognisable in a printed line.
    EXPECT_EQ(itemLine(Mode), "Inspector item \"Resolution Mode\" x=68 y=120 w=300 h=19");
    EXPECT_EQ(itemLine({"say \"hi\" \\ there", 0, 0, 1, 1}),
              "Inspector item \"say \\\"hi\\\" \\\\ there\" x=0 y=0 w=1 h=1");
    // A partly covered pixel belongs to the item: the near corner down, the far corner up.
    EXPECT_EQ(loggedItem("a", 10.5f, 20.25f, 110.5f, 39.75f), (LoggedItem{"a", 10, 20, 101, 20}));
    EXPECT_EQ(loggedItem("b", 8.0f, 16.0f, 308.0f, 35.0f), (LoggedItem{"b", 8, 16, 300, 19}));
    // Rounding the near corner down means towards minus infinity: -4.5 becomes -5, not -4. The
    // width is then 3 - (-5) = 8, and the height 6 - (-2) = 8 after 5.5 is rounded up. Sizes are
    // taken between rounded corners, not rounded by themselves.
    EXPECT_EQ(loggedItem("c", -4.5f, -2.0f, 3.0f, 5.5f), (LoggedItem{"c", -5, -2, 8, 8}));
}

TEST(ItemLog, ALogComparesEachFrameWithTheLayoutItPrintedLast) {
    // One log serves all the frames below, so the order of the checks matters: each depends on the
    // layout printed before it. A printed frame returns one header plus a line for each item, so
    // two items give 3.
    ItemLayoutLog log;
    const auto frame = [&](const std::vector<LoggedItem>& items) {
        log.beginFrame();
        for (const LoggedItem& item : items) {
            log.add(item);
        }
        return log.endFrame().size();
    };
    EXPECT_EQ(frame({Mode, Filter}), 3u) << "the first layout";
    EXPECT_EQ(frame({Mode, Filter}), 0u) << "a still inspector prints nothing";
    EXPECT_EQ(frame({Mode, Filter}), 0u);
    EXPECT_EQ(frame({Mode, Entry, Filter}), 4u) << "the popup opened";
    EXPECT_EQ(frame({Mode, Entry, Filter}), 0u);
    EXPECT_EQ(frame({Mode, Filter}), 3u) << "the popup closed: back to the first layout, printed again";
    EXPECT_EQ(frame({}), 1u) << "the header alone says the items are gone";
    EXPECT_EQ(frame({}), 0u);
}

TEST(ItemLog, TheSwitchIsOnForAnyValueButEmptyAndZero) {
    // A null pointer is what getenv() returns for an unset variable, so it must be accepted and
    // count as off.
    EXPECT_FALSE(itemLogSwitchOn(nullptr));
    EXPECT_FALSE(itemLogSwitchOn(""));
    EXPECT_FALSE(itemLogSwitchOn("0"));
    EXPECT_TRUE(itemLogSwitchOn("1"));
    EXPECT_TRUE(itemLogSwitchOn("yes"));
}

} // namespace
} // namespace Vexil::Inspector
