// The draw-call popup on a Dear ImGui context without a renderer: what it names as hovered when no
// row is, and which rows it lists.
#include <gtest/gtest.h>

#include <imgui.h>

#include "vexil/debugger_state.h"
#include "vexil/game_editor.h"
#include "vexil/workload.h"
#include "windowless_imgui.h"

namespace Vexil {
namespace {

// Draws the popup frame by frame over a workload with one framebuffer pair, one projection and one
// draw call, so {0, 0, 0} is the only call that exists. Tests fill the debugger state, run
// listFrame, then read back the hovered call and the rows.
class CallListTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::createWindowlessImGuiContext(640.0f, 480.0f);
        frame.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        const uint32_t projection = frame.fbPairs.pairs[0].appendProjection(0, ProjectionType::Rectangle);
        Projection& p = frame.fbPairs.pairs[0].projections[projection];
        p.drawCalls.resize(1);
        // The count is stored apart from the vector, so both are set to 1.
        p.drawCallCount = 1;
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame; the popup is opened first when asked.
    bool listFrame(bool openPopup) {
        ImGui::NewFrame();
        if (openPopup) {
            ImGui::OpenPopup("##popupCallindices");
        }
        const bool selected = Inspector::drawCallList(debugger, frame);
        ImGui::Render();
        return selected;
    }

    Workload frame;
    DebuggerState debugger;
};

TEST_F(CallListTest, NoHoveredRowNamesNoCallNotTheFirstCall) {
    // Starts from a real call, so None afterwards proves the drawing reset it.
    debugger.hoveredCall = {0, 0, 0};
    debugger.callList = {{0, 0, 0}};
    EXPECT_FALSE(listFrame(false));
    EXPECT_EQ(debugger.hoveredCall, CallIndices::None);
    EXPECT_NE(debugger.hoveredCall, (CallIndices{0, 0, 0})) << "call 0 of pair 0 is a call";
    EXPECT_GE(debugger.hoveredCall.pair, frame.fbPairs.count);
    EXPECT_TRUE(debugger.callList.empty()) << "a closed popup forgets its rows";
}

TEST_F(CallListTest, AnOpenPopupKeepsItsRowsAndSkipsCallsTheFrameLacks) {
    // The second entry names a missing pair and the third a missing call, yet all three stay in
    // the list.
    debugger.callList = {{0, 0, 0}, {3, 0, 0}, {0, 0, 7}};
    EXPECT_FALSE(listFrame(true));
    EXPECT_EQ(debugger.callList.size(), 3u);
    EXPECT_EQ(debugger.hoveredCall, CallIndices::None);
    EXPECT_FALSE(listFrame(false)) << "still open";
    EXPECT_EQ(debugger.callList.size(), 3u);
}

} // namespace
} // namespace Vexil
