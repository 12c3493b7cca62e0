// Draw-call picking without Dear ImGui: where the picture lies in the swap chain, and which draw
// calls of a frame a point of the picture hits, in which order.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "vexil/picking.h"
#include "vexil/workload.h"

namespace Vexil {
namespace {

// A frame of one pair whose projections the cases add, with the frame-wide arrays they read.
class PickFrame {
public:
    PickFrame() { frame.addFramebufferPair(0x100000, 0, 2, 320, 0x200000); }

    FramebufferPair& pair() { return frame.fbPairs.pairs[0]; }

    uint32_t projection(ProjectionType type) { return pair().appendProjection(0, type); }

    // A rectangle call of pixel edges (inclusive), stored in 10.2.
    void rectangle(uint32_t projectionIndex, int32_t left, int32_t top, int32_t right, int32_t bottom) {
        DrawCall call;
        call.rect = FixedRect(left * 4, top * 4, right * 4, bottom * 4);
        add(projectionIndex, call);
    }

    // A call of triangles given as screen vertices (x, y, z), three a triangle: face-indexed screen
    // positions for the signal processor's projections, raw vertices otherwise.
    void triangles(uint32_t projectionIndex, std::initializer_list<std::initializer_list<float>> vertices) {
        DrawCall call;
        call.triangleCount = uint32_t(vertices.size() / 3);
        const bool rsp = pair().projections[projectionIndex].usesRSPTransforms();
        VertexArray<float>& target = rsp ? frame.screenPositions : frame.rdpPositions;
        const uint32_t first = uint32_t(target.size() / 4);
        if (rsp) {
            call.faceIndicesStart = uint32_t(frame.srcFaceIndices.size());
        } else {
            call.rdpFaceIndicesStart = first;
        }
        uint32_t index = first;
        for (const auto& vertex : vertices) {
            const std::vector<float> v(vertex);
            const size_t at = target.size();
            target.resize(at + 4);
            target[at] = v[0];
            target[at + 1] = v[1];
            target[at + 2] = v[2];
            target[at + 3] = 1.0f;
            if (rsp) {
                // Face indices in reverse pairs of vertices would change nothing; keep them in order.
                frame.srcFaceIndices.push_back(index);
            }
            index++;
        }
        add(projectionIndex, call);
    }

    std::vector<CallIndices> pick(float x, float y, bool expectHit) {
        const bool hit = Inspector::pickDrawCalls(debugger, frame, x, y);
        EXPECT_EQ(hit, expectHit);
        return debugger.callList;
    }

    Workload frame;
    DebuggerState debugger;

private:
    void add(uint32_t projectionIndex, const DrawCall& call) {
        pair().projections[projectionIndex].addDrawCall(call);
        pair().drawCallCount++;
        frame.drawCallCount++;
    }
};

TEST(Picking, APointOnARectanglesEdgeHitsItAndLaterRectanglesComeFirst) {
    PickFrame f;
    const uint32_t rects = f.projection(ProjectionType::Rectangle);
    f.rectangle(rects, 10, 10, 20, 20);
    f.rectangle(rects, 15, 15, 40, 40);
    struct Case {
        float x, y;
        std::vector<CallIndices> expected;
    };
    const Case cases[] = {
        {10.0f, 10.0f, {{0, 0, 0}}},            // top-left corner
        {20.0f, 20.0f, {{0, 0, 1}, {0, 0, 0}}}, // bottom-right corner, inside the later one
        {17.0f, 17.0f, {{0, 0, 1}, {0, 0, 0}}},
        {20.12f, 12.0f, {{0, 0, 0}}}, // rounds to the right edge (80.48 -> 80)
        {40.0f, 40.0f, {{0, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(f.pick(c.x, c.y, true), c.expected);
    }
    // Just outside: nothing, and the rows of the last pick stay.
    EXPECT_EQ(f.pick(9.8f, 12.0f, false), (std::vector<CallIndices>{{0, 0, 1}}));
}

TEST(Picking, TrianglesAreListedNearestFirstOnceEachAndOutOfRangeDepthsFallThrough) {
    PickFrame f;
    const uint32_t rects = f.projection(ProjectionType::Rectangle);
    f.rectangle(rects, 0, 0, 100, 100); // depth 1 - 0 / 5 = 1: behind every triangle below
    const uint32_t scene = f.projection(ProjectionType::Perspective);
    // Call 0: its first triangle holds the point behind the far plane; the second at 0.5.
    f.triangles(scene, {{0, 0, 1.5f}, {60, 0, 1.5f}, {0, 60, 1.5f}, {0, 0, 0.5f}, {60, 0, 0.5f}, {0, 60, 0.5f}});
    // Call 1: both triangles hold the point (listed once), the first at 0.25.
    f.triangles(scene, {{0, 0, 0.25f}, {60, 0, 0.25f}, {0, 60, 0.25f}, {0, 0, 0.1f}, {60, 0, 0.1f}, {0, 60, 0.1f}});
    // Call 2: in front of the near plane only: never listed.
    f.triangles(scene, {{0, 0, -0.5f}, {60, 0, -0.5f}, {0, 60, -0.5f}});
    const uint32_t raw = f.projection(ProjectionType::Triangle);
    // A raw triangle whose depth varies across it: 0.1 + 0.8 * (x / 60) at the point (15, 10).
    f.triangles(raw, {{0, 0, 0.1f}, {60, 0, 0.9f}, {0, 60, 0.1f}});

    EXPECT_EQ(f.pick(15.0f, 10.0f, true), (std::vector<CallIndices>{{0, 1, 1}, {0, 2, 0}, {0, 1, 0}, {0, 0, 0}}));
    // Outside every triangle (x + y > 60) only the rectangle is left.
    EXPECT_EQ(f.pick(50.0f, 50.0f, true), (std::vector<CallIndices>{{0, 0, 0}}));
}

TEST(Picking, NothingHitLeavesTheListAndAFrameWithoutDrawCallsHasNothingToHit) {
    PickFrame f;
    f.debugger.callList = {{3, 2, 1}};
    EXPECT_EQ(f.pick(5.0f, 5.0f, false), (std::vector<CallIndices>{{3, 2, 1}}));

    const uint32_t rects = f.projection(ProjectionType::Rectangle);
    f.rectangle(rects, 0, 0, 10, 10);
    f.frame.drawCallCount = 0; // a frame that counted no draw calls
    EXPECT_EQ(f.pick(5.0f, 5.0f, false), (std::vector<CallIndices>{{3, 2, 1}}));

    // A call whose vertices lie past the frame's arrays hits nothing.
    PickFrame g;
    const uint32_t scene = g.projection(ProjectionType::Orthographic);
    g.triangles(scene, {{0, 0, 0.5f}, {60, 0, 0.5f}, {0, 60, 0.5f}});
    g.frame.srcFaceIndices[2] = 1000;
    EXPECT_TRUE(g.pick(5.0f, 5.0f, false).empty());
}

TEST(Picking, ThePictureIsFittedWholeAndCentredInTheSwapChain) {
    struct Case {
        const char* name;
        float scale[2];
        uint32_t divisor;
    };
    const Case cases[] = {
        {"320 x 240 at scale 1", {1.0f, 1.0f}, 1},
        {"divisor 2", {1.0f, 1.0f}, 2},
        {"scale 3 over divisor 2", {3.0f, 3.0f}, 2},
    };
    const VI vi; // no picture of its own: the use-VI flag is off
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trelm::RenderViewport viewport;
        trelm::RenderRect scissor;
        ASSERT_TRUE(Inspector::placePicture(1920, 1080, vi, c.scale, c.divisor, false, viewport, scissor));
        EXPECT_FLOAT_EQ(viewport.x, 240.0f);
        EXPECT_FLOAT_EQ(viewport.y, 0.0f);
        EXPECT_FLOAT_EQ(viewport.width, 1440.0f);
        EXPECT_FLOAT_EQ(viewport.height, 1080.0f);
        EXPECT_FLOAT_EQ(viewport.minDepth, 0.0f);
        EXPECT_FLOAT_EQ(viewport.maxDepth, 1.0f);
        EXPECT_EQ(scissor.left, 240);
        EXPECT_EQ(scissor.top, 0);
        EXPECT_EQ(scissor.right, 1680);
        EXPECT_EQ(scissor.bottom, 1080);
    }
    trelm::RenderViewport untouched;
    untouched.x = 7.0f;
    trelm::RenderRect scissor;
    const float scale[2] = {1.0f, 1.0f};
    EXPECT_FALSE(Inspector::placePicture(0, 1080, vi, scale, 1, false, untouched, scissor));
    EXPECT_FALSE(Inspector::placePicture(1920, 1080, vi, scale, 1, true, untouched, scissor)) << "a VI with no picture";
    EXPECT_FLOAT_EQ(untouched.x, 7.0f);
}

TEST(Picking, LabelsNamePairsAndProjections) {
    PickFrame f;
    f.projection(ProjectionType::Orthographic);
    f.projection(ProjectionType::Rectangle);
    f.projection(ProjectionType::Perspective);
    f.projection(ProjectionType::Triangle);
    f.pair().appendProjection(0, ProjectionType{});
    EXPECT_EQ(Inspector::framebufferLabel(12), "Framebuffers #12");
    const char* names[] = {"Orthographic #0", "Rectangle #1", "Perspective #2", "Triangle #3", "Unknown #4"};
    for (uint32_t i = 0; i < 5; i++) {
        EXPECT_EQ(Inspector::callTypeName(f.frame, 0, i), names[i]);
    }
    EXPECT_EQ(Inspector::callTypeName(f.frame, 0, 5), "Unknown #5");
    EXPECT_EQ(Inspector::callTypeName(f.frame, 1, 0), "Unknown #0");
}

} // namespace
} // namespace Vexil
