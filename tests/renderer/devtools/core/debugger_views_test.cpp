// The debugger's work on a recorded frame without Dear ImGui: the highlight colours of its two
// colour views, the slider limits and frame counts, the VI register lines and what choosing a
// warning selects.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "vexil/debugger_views.h"
#include "vexil/pixel_formats.h"
#include "vexil/workload.h"
#include "vexil/workload_message.h"

namespace Vexil {
namespace {

// The debugger's generator, written out here: state = state x 1664525 + 1013904223 (32 bits),
// the number (state & 0xFFFFFF) / 2^24.
float referenceRandom(uint32_t& state) {
    // The state advances before it is read, so the seed itself is not the first number. It is
    // taken by reference, which lets two draws in a row continue one sequence, and unsigned
    // wrap-around supplies the 32-bit modulus.
    state = state * 1664525u + 1013904223u;
    // Only the low 24 bits are kept. A float holds each such integer exactly, so the division
    // loses nothing and the result stays below 1: at most 16777215 / 16777216.
    return float(state & 0xFFFFFFu) / 16777216.0f;
}

// Works out the expected colour of a call apart from the code under test. The seed is the group
// id, or the world matrix number when the id is 0xFFFFFFFF. The two draws swap roles between the
// branches: a grouped call takes its strong first channel (0.25 to 1) from the second draw, an
// ungrouped one its strong third channel from the first draw. Changing the order of the draws
// would therefore change both colours.
uint32_t referenceGroupColor(uint32_t groupId, uint32_t minWorldMatrix) {
    const bool grouped = groupId != 0xFFFFFFFFu;
    uint32_t state = grouped ? groupId : minWorldMatrix;
    const float r1 = referenceRandom(state);
    const float r2 = referenceRandom(state);
    return grouped ? encodeRGBA8({0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f})
                   : encodeRGBA8({0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f});
}

// A frame whose pairs, projections and draw calls the cases add, with their tiles and groups.
class DebugFrame {
public:
    // The index is read back from the count after the addition, so it names the right pair even
    // when the frame reuses its current, still empty one. Give a pair a draw call before asking
    // for the next if the two must be distinct.
    uint32_t pair(uint32_t colorAddress = 0x100000, uint32_t depthAddress = 0x200000) {
        frame.addFramebufferPair(colorAddress, 0, 2, 320, depthAddress);
        return frame.fbPairs.count - 1;
    }

    uint32_t projection(uint32_t pairIndex, ProjectionType type) {
        return frame.fbPairs.pairs[pairIndex].appendProjection(0, type);
    }

    // A draw call with one tile per entry of `native` (1: the tile has a native sampler) and its
    // lowest world matrix in the group `groupId` (none when groupId is absent).
    DrawCall& call(uint32_t pairIndex, uint32_t projectionIndex, std::vector<int> native, uint16_t minWorld = 0,
                   uint32_t triangles = 1) {
        // The tile index is taken before the pushes below, so the call's tiles form one run. With
        // two tiles already stored, a call of one tile gets index 2 and count 1.
        DrawCall call;
        call.tileIndex = uint32_t(frame.rdpTiles.size());
        call.tileCount = uint32_t(native.size());
        for (int n : native) {
            RDPTile tile;
            tile.nativeSampler = n != 0 ? 3 : 0;
            frame.rdpTiles.push_back(tile);
            // Both tile arrays grow together, so one tile index is valid in each of them.
            frame.textureTiles.push_back(TextureTile());
        }
        // The call spans a single world matrix. Its group is not stored here: group() records that
        // for the matrix, before or after the call is added.
        call.minWorldMatrix = minWorld;
        call.maxWorldMatrix = minWorld;
        call.triangleCount = triangles;
        FramebufferPair& pair = frame.fbPairs.pairs[pairIndex];
        pair.projections[projectionIndex].addDrawCall(call);
        // The projection counts its own calls, while the totals of the pair and the frame are
        // raised here by hand. All three have to agree for the debugger pass to see a consistent
        // frame.
        pair.drawCallCount++;
        frame.drawCallCount++;
        Projection& projection = pair.projections[projectionIndex];
        // The reference points into the projection's vector, not at the local copy, so callers can
        // edit the stored call. Adding another call to the same projection may move the storage,
        // so finish the edits before that.
        return projection.drawCalls[projection.drawCallCount - 1];
    }

    // World matrix `world` belongs to a group with this id.
    void group(uint16_t world, uint32_t groupId) {
        // Matrices skipped by the resize are filled with 0xFFFFFFFF, meaning no group record. On
        // an empty frame, group(3, 43) makes four entries, and 0 to 2 hold that mark.
        if (frame.modelGroupIndices.size() <= world) {
            frame.modelGroupIndices.resize(world + 1, 0xFFFFFFFFu);
        }
        TransformGroup group;
        group.matrixId = groupId;
        // The size before the push is the index of the new record. Each call adds a record of its
        // own, even for an id already present, so two matrices can share an id through different
        // records.
        frame.modelGroupIndices[world] = uint32_t(frame.transformGroups.size());
        frame.transformGroups.push_back(group);
    }

    Workload frame;
    DebuggerState debugger;
    HighlightColors colors = HighlightColors::make();
};

TEST(DebuggerHighlight, ColoursFollowTheViewsTable) {
    struct Case {
        const char* name;
        bool nativeView;
        bool groupView;
        ProjectionType type;
        std::vector<int> tiles;
        int32_t groupId; // -1: the world matrix has no group record, -2: group 0xFFFFFFFF
        uint32_t expected;
    };
    const HighlightColors colors = HighlightColors::make();
    // Every call uses world matrix 5, which is why 5 is the seed expected for the ungrouped cases.
    // For group 7 the second argument of referenceGroupColor plays no part.
    const std::vector<Case> cases = {
        {"no tiles", true, false, ProjectionType::Perspective, {}, -1, colors.noTextures},
        {"two of two native", true, false, ProjectionType::Perspective, {1, 1}, -1, colors.allNative},
        {"one of two native", true, false, ProjectionType::Perspective, {0, 1}, -1, colors.someNative},
        {"none of two native", true, false, ProjectionType::Perspective, {0, 0}, -1, colors.noneNative},
        {"native view wins over groups", true, true, ProjectionType::Perspective, {1}, 7, colors.allNative},
        {"group zero", false, true, ProjectionType::Orthographic, {}, 0, colors.groupZero},
        {"group 7", false, true, ProjectionType::Perspective, {}, 7, referenceGroupColor(7, 5)},
        {"no group: seeded by the matrix",
         false,
         true,
         ProjectionType::Perspective,
         {},
         -2,
         referenceGroupColor(0xFFFFFFFFu, 5)},
        {"no group record", false, true, ProjectionType::Perspective, {}, -1, referenceGroupColor(0xFFFFFFFFu, 5)},
        {"rectangles are not coloured by group", false, true, ProjectionType::Rectangle, {}, 7, 0},
        {"raw triangles neither", false, true, ProjectionType::Triangle, {}, 7, 0},
        {"views off", false, false, ProjectionType::Perspective, {1}, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugFrame f;
        f.debugger.viewNativeSamplers = c.nativeView;
        f.debugger.viewTransformGroups = c.groupView;
        const uint32_t pair = f.pair();
        const uint32_t projection = f.projection(pair, c.type);
        // With -1 nothing is added, so the index array stays empty and matrix 5 lies past its end.
        // With -2 a record exists but its id is 0xFFFFFFFF. Both routes must end in the colour
        // seeded by the matrix.
        if (c.groupId >= 0) {
            f.group(5, uint32_t(c.groupId));
        } else if (c.groupId == -2) {
            f.group(5, 0xFFFFFFFFu);
        }
        // The call starts with a colour that no case expects, so a pass that skipped it would
        // show. This matters most for the cases expecting 0, where the old colour has to be
        // cleared.
        f.call(pair, projection, c.tiles, 5).highlightColor = 0x12345678u;
        Inspector::runDebuggerPass(f.debugger, f.frame, f.colors);
        EXPECT_EQ(f.frame.fbPairs.pairs[0].projections[0].drawCalls[0].highlightColor, c.expected);
    }
    // The two seeds really differ from each other.
    EXPECT_NE(referenceGroupColor(7, 5), referenceGroupColor(0xFFFFFFFFu, 5));
}

TEST(DebuggerHighlight, AGroupHasOneColourAndTheHoveredCallKeepsItsOwn) {
    DebugFrame f;
    f.debugger.viewTransformGroups = true;
    const uint32_t pair = f.pair();
    const uint32_t projection = f.projection(pair, ProjectionType::Perspective);
    // Matrices 1 and 2 get separate records with the same id, so equal colours for the first two
    // calls prove that the id is the seed, not the matrix or the record's position.
    f.group(1, 42);
    f.group(2, 42);
    f.group(3, 43);
    f.call(pair, projection, {}, 1);
    f.call(pair, projection, {}, 2);
    f.call(pair, projection, {}, 3);
    // This call uses matrix 1 as well and would take the colour of group 42 if it were not
    // hovered. The pass does not have to set the hover colour here, just leave the one already
    // stored.
    f.call(pair, projection, {}, 1).highlightColor = f.colors.hover;
    f.debugger.hoveredCall = {0, 0, 3};
    Inspector::runDebuggerPass(f.debugger, f.frame, f.colors);
    const std::vector<DrawCall>& calls = f.frame.fbPairs.pairs[0].projections[0].drawCalls;
    EXPECT_EQ(calls[0].highlightColor, calls[1].highlightColor);
    EXPECT_EQ(calls[0].highlightColor, referenceGroupColor(42, 0));
    EXPECT_NE(calls[2].highlightColor, calls[0].highlightColor);
    EXPECT_EQ(calls[3].highlightColor, f.colors.hover);
}

TEST(DebuggerViews, ClampsFollowTheFrame) {
    struct Case {
        const char* name;
        uint32_t pairs;
        uint32_t calls;
        int32_t viewFramebuffer;
        int32_t viewDrawCall;
        int32_t expectedFramebuffer;
        int32_t expectedDrawCall;
        int32_t lastFramebuffer;
        bool depthEnabled;
    };
    // The highest framebuffer view is pairs - 1, so a frame without pairs gives -1, the
    // whole-frame value. The draw call view may reach the count itself: with 10 calls, 10 stays
    // and 11 becomes 10. A view of -1 is kept, and the depth view is enabled when the framebuffer
    // view after clamping is 0 or more.
    const std::vector<Case> cases = {
        {"no pairs", 0, 0, -1, -1, -1, -1, -1, false},
        {"no pairs lowers a view", 0, 0, 3, 5, -1, 0, -1, false},
        {"fewer pairs lower the view", 2, 10, 5, 4, 1, 4, 1, true},
        {"the count itself is a valid call", 3, 10, 0, 10, 0, 10, 2, true},
        {"above the count", 3, 10, 2, 11, 2, 10, 2, true},
        {"whole frame", 3, 10, -1, -1, -1, -1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebuggerState debugger;
        debugger.viewFramebuffer = c.viewFramebuffer;
        debugger.viewDrawCall = c.viewDrawCall;
        const Inspector::DebuggerRanges ranges = Inspector::clampViews(debugger, c.pairs, c.calls);
        EXPECT_EQ(debugger.viewFramebuffer, c.expectedFramebuffer);
        EXPECT_EQ(debugger.viewDrawCall, c.expectedDrawCall);
        EXPECT_EQ(ranges.lastFramebuffer, c.lastFramebuffer);
        EXPECT_EQ(ranges.lastDrawCall, int32_t(c.calls));
        EXPECT_EQ(ranges.depthViewEnabled, c.depthEnabled);
    }
}

TEST(DebuggerViews, CountsAndTheViewedImage) {
    DebugFrame f;
    // A pair is only left behind once it holds draws.
    const uint32_t first = f.pair(0x100000, 0x200000);
    // The triangles of the three pairs add up to 3 + (2 + 2) + 1 = 8 over four draw calls, the
    // totals expected below.
    f.call(first, f.projection(first, ProjectionType::Perspective), {}, 0, 3);
    const uint32_t second = f.pair(0x300000, 0x400000);
    const uint32_t rect = f.projection(second, ProjectionType::Rectangle);
    f.call(second, rect, {}, 0, 2);
    f.call(second, rect, {}, 0, 2);
    f.frame.fbPairs.pairs[second].syncRequired = true;
    const uint32_t third = f.pair(0x500000, 0x600000);
    f.call(third, f.projection(third, ProjectionType::Triangle), {}, 0, 1);
    ASSERT_EQ(f.frame.fbPairs.count, 3u);

    // View 1 is the second pair, so the viewed address is that pair's colour image, 0x300000, and
    // becomes its depth image, 0x400000, once the depth view is switched on.
    f.debugger.viewFramebuffer = 1;
    Inspector::FrameCounts counts = Inspector::runDebuggerPass(f.debugger, f.frame, f.colors);
    EXPECT_EQ(counts.drawCalls, 4u);
    EXPECT_EQ(counts.triangles, 8u);
    EXPECT_EQ(counts.pairs, 3u);
    // The flagged pair and the last one, which has no flag.
    EXPECT_EQ(counts.synchronizations, 2u);
    EXPECT_EQ(f.debugger.viewedImageAddress, 0x300000u);
    f.debugger.viewDepthBuffer = true;
    Inspector::runDebuggerPass(f.debugger, f.frame, f.colors);
    EXPECT_EQ(f.debugger.viewedImageAddress, 0x400000u);

    // A frame of one pair without the flag still counts one synchronisation.
    DebugFrame single;
    // The pair holds no draw calls, so the one synchronisation comes from the pair being last, not
    // from any work in it. The frame without pairs below has no last pair and counts none.
    single.pair();
    EXPECT_EQ(Inspector::runDebuggerPass(single.debugger, single.frame, single.colors).synchronizations, 1u);
    DebugFrame empty;
    EXPECT_EQ(Inspector::runDebuggerPass(empty.debugger, empty.frame, empty.colors).synchronizations, 0u);
}

TEST(DebuggerViews, WarningsSelectTheLastCallHoldingTheirIndex) {
    DebugFrame f;
    const uint32_t pair = f.pair();
    const uint32_t projection = f.projection(pair, ProjectionType::Perspective);
    DrawCall& a = f.call(pair, projection, {0, 0}); // tiles 0, 1
    // The first call covers loads 0 and 1 and the second covers load 1 alone, so load 1 belongs to
    // both. These fields are set before the second call is added because that may move the storage
    // `a` refers to.
    a.loadIndex = 0;
    a.loadCount = 2;
    DrawCall& b = f.call(pair, projection, {0}); // tile 2
    b.loadIndex = 1;
    b.loadCount = 1;

    struct Case {
        const char* name;
        WorkloadMessageKind kind;
        // A draw call warning uses all three numbers as pair, projection and call. The tile and
        // load warnings use just the first, as a frame-wide index.
        std::array<uint32_t, 3> indices;
        bool selects;
        CallIndices selected;
        int32_t tile;
        int32_t load;
    };
    // A draw call warning resets both highlights to -1. A tile or load warning sets its own
    // highlight and leaves the other at its starting 5. When no call holds the index, the
    // selection and both highlights stay as they were.
    const std::vector<Case> cases = {
        {"draw call", WorkloadMessageKind::DrawCall, {0, 0, 1}, true, {0, 0, 1}, -1, -1},
        {"tile of the first call", WorkloadMessageKind::TextureTile, {1, 0, 0}, true, {0, 0, 0}, 1, 5},
        {"tile of the second call", WorkloadMessageKind::TextureTile, {2, 0, 0}, true, {0, 0, 1}, 2, 5},
        {"load in both: the last wins", WorkloadMessageKind::LoadOperation, {1, 0, 0}, true, {0, 0, 1}, 5, 1},
        {"tile in no call", WorkloadMessageKind::TextureTile, {9, 0, 0}, false, {7, 7, 7}, 5, 5},
        {"load in no call", WorkloadMessageKind::LoadOperation, {4, 0, 0}, false, {7, 7, 7}, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebuggerState debugger;
        // The starting values match no selection the table expects to be made, so a field that was
        // wrongly written, or wrongly left alone, shows up in the comparison.
        debugger.selectedCall = {7, 7, 7};
        debugger.highlightedTextureTile = 5;
        debugger.highlightedLoadOperation = 5;
        WorkloadMessage warning;
        warning.kind = c.kind;
        std::copy(c.indices.begin(), c.indices.end(), warning.indices);
        EXPECT_EQ(Inspector::selectWarning(debugger, f.frame, warning), c.selects);
        EXPECT_EQ(debugger.selectionChanged, c.selects);
        EXPECT_EQ(debugger.selectedCall, c.selected);
        EXPECT_EQ(debugger.highlightedTextureTile, c.tile);
        EXPECT_EQ(debugger.highlightedLoadOperation, c.load);
    }
}

TEST(DebuggerViews, VILinesCutTheRegistersIntoTheirFields) {
    VI vi;
    // The low byte 0x43 holds the type in bits 0-1 and serrate in bit 6. The next byte, 0x32,
    // holds the anti-aliasing mode in bits 8-9 and the pixel advance in bits 12-15. Bit 16 is the
    // dither filter.
    vi.status = 0x0001'3243u; // type 3, gamma dither 0, correction 0, divot 0, bus 0, serrate 1, AA 2, pixel advance 3,
                              // dither filter 1
    vi.origin = 0x1234;
    // From the low end the fields are 8, 8, 4 and 10 bits wide: 0x39 = 57, 0x22 = 34, 5 and 0x3F =
    // 63. Each value is different, so swapped fields cannot pass.
    vi.burst = (0x3Fu << 20) | (0x5u << 16) | (0x22u << 8) | 0x39u;
    vi.hSync = (0x15u << 16) | 0xC15u;
    // The high half is Leap A (0xC15 = 3093) and the low half Leap B (0xC16 = 3094). They differ
    // by one, so exchanging the halves would be noticed.
    vi.leap = (0xC15u << 16) | 0xC16u;
    vi.hRegion = (108u << 16) | 748u;
    vi.vRegion = (37u << 16) | 511u;
    vi.vBurst = 0x000E0204u;
    const std::vector<Inspector::TextLine> lines = Inspector::viLines(vi);
    // Compares the level, the text and the value of a line but not its position, so it cannot tell
    // apart lines that occur under two headings.
    const auto has = [&lines](const Inspector::TextLine& wanted) {
        return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    };
    EXPECT_EQ(lines.front(), (Inspector::TextLine{0, "Status:", ""}));
    EXPECT_TRUE(has({1, "Type:", "TYPE_32_BIT"}));
    EXPECT_TRUE(has({1, "Serrate: 1", ""}));
    EXPECT_TRUE(has({1, "Gamma Correction Enable: 0", ""}));
    EXPECT_TRUE(has({1, "Anti-Aliasing Mode:", "RESAMP_ONLY"}));
    EXPECT_TRUE(has({1, "Pixel Advance: 3", ""}));
    EXPECT_TRUE(has({1, "Dither Filter: 1", ""}));
    EXPECT_TRUE(has({0, "Origin: 4660 / 0x1234", ""}));
    EXPECT_TRUE(has({1, "H Sync Width: 57", ""}));
    EXPECT_TRUE(has({1, "Color Width: 34", ""}));
    EXPECT_TRUE(has({1, "V Sync Width: 5", ""}));
    EXPECT_TRUE(has({1, "Color Start: 63", ""}));
    EXPECT_TRUE(has({1, "H Sync: 3093", ""}));
    EXPECT_TRUE(has({1, "Leap: 21", ""}));
    EXPECT_TRUE(has({1, "Leap A: 3093", ""}));
    EXPECT_TRUE(has({1, "Leap B: 3094", ""}));
    EXPECT_TRUE(has({1, "H Start: 108", ""}));
    EXPECT_TRUE(has({1, "H End: 748", ""}));
    EXPECT_TRUE(has({1, "V Start: 37", ""}));
    EXPECT_TRUE(has({1, "V End: 511", ""}));
    // The vertical burst register is cut like the burst register, after its own heading.
    const auto vBurst = std::find(lines.begin(), lines.end(), Inspector::TextLine{0, "V Burst:", ""});
    ASSERT_NE(vBurst, lines.end());
    EXPECT_EQ(*(vBurst + 1), (Inspector::TextLine{1, "H Sync Width: 4", ""}));
    EXPECT_EQ(*(vBurst + 2), (Inspector::TextLine{1, "Color Width: 2", ""}));
    EXPECT_EQ(*(vBurst + 3), (Inspector::TextLine{1, "V Sync Width: 14", ""}));
    // An rfind limited to position 0 is a prefix test, so the number after the label is left open.
    EXPECT_EQ(lines.back().text.rfind("Y Offset: ", 0), 0u);

    VI blank;
    // Bits 8-9 give mode 3, which has no name and prints as Unknown, while the zero type bits give
    // BLANK.
    blank.status = 0x300; // AA mode 3
    const std::vector<Inspector::TextLine> blankLines = Inspector::viLines(blank);
    EXPECT_EQ(blankLines[1], (Inspector::TextLine{1, "Type:", "BLANK"}));
    EXPECT_NE(std::find(blankLines.begin(), blankLines.end(), Inspector::TextLine{1, "Anti-Aliasing Mode:", "Unknown"}),
              blankLines.end());
}

TEST(DebuggerViews, ModifyAndFlushNames) {
    EXPECT_STREQ(Inspector::modifyKindName(0x10 | 0), "Modify XY");
    EXPECT_STREQ(Inspector::modifyKindName(0x10 | 1), "Modify Z");
    EXPECT_STREQ(Inspector::modifyKindName(0x10 | 2), "Line corner");
    // Kind 3 has no name of its own and falls back to the text of kind 0. In the same way, reasons
    // 0 and 6 below share the fallback sentence.
    EXPECT_STREQ(Inspector::modifyKindName(0x10 | 3), "Modify XY");
    EXPECT_STREQ(Inspector::flushReasonText(3), "The color image was changed.");
    EXPECT_STREQ(Inspector::flushReasonText(0), "No valid reason provided.");
    EXPECT_STREQ(Inspector::flushReasonText(6), "No valid reason provided.");
}

// An "S2D Commands" entry's calls: from its first call on in frame order, on into the next
// projection and pair, never past the frame's end; a first call the frame lacks gives none.
TEST(DebuggerViews, ASpriteGroupsCallsRunOnInFrameOrder) {
    DebugFrame f;
    const uint32_t p0 = f.pair();
    const uint32_t a = f.projection(p0, ProjectionType::Rectangle);
    const uint32_t b = f.projection(p0, ProjectionType::Rectangle);
    for (int i = 0; i < 3; i++) {
        f.call(p0, a, {});
    }
    f.call(p0, b, {});
    const uint32_t p1 = f.pair(0x300000); // a pair of its own once the first holds calls
    ASSERT_EQ(p1, 1u);
    const uint32_t c = f.projection(p1, ProjectionType::Rectangle);
    f.call(p1, c, {});
    f.call(p1, c, {});
    // Flattened in this order, positions 0 to 2 are the first projection, 3 is the second, and 4
    // and 5 belong to the second pair. The cases below use these positions.
    const std::tuple<uint32_t, uint32_t, uint32_t> layout[] = {{p0, a, 3u}, {p0, b, 1u}, {p1, c, 2u}};
    std::vector<const DrawCall*> all; // taken once every call is stored
    for (const auto& [pair, projection, count] : layout) {
        for (uint32_t i = 0; i < count; i++) {
            all.push_back(&f.frame.fbPairs.pairs[pair].projections[projection].drawCalls[i]);
        }
    }
    struct Case {
        const char* what;
        DrawCallGroup group;
        std::vector<size_t> calls; // positions in `all`
    };
    const auto group = [](uint32_t pair, uint32_t projection, uint32_t call, uint32_t count) {
        DrawCallGroup g;
        g.pairIndex = pair;
        g.projectionIndex = projection;
        g.drawCallIndex = call;
        g.drawCallCount = count;
        return g;
    };
    // Starting at call 2 with a count of 3 gives positions 2, 3 and 4, crossing a projection and
    // then a pair. Call 1 of a projection holding one call is not carried over into the next
    // projection: the result is empty.
    const Case cases[] = {
        {"within a projection", group(0, 0, 1, 2), {1, 2}},
        {"on into the next projection and pair", group(0, 0, 2, 3), {2, 3, 4}},
        {"cut at the frame's end", group(1, 0, 1, 5), {5}},
        {"a first call the frame lacks", group(0, 1, 1, 2), {}},
        {"a pair the frame lacks", group(2, 0, 0, 1), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<const DrawCall*> expected;
        for (size_t i : k.calls) {
            expected.push_back(all[i]);
        }
        const std::vector<DrawCall*> found = Inspector::groupDrawCalls(f.frame, k.group);
        // Pointers are compared, so the function must return the frame's own calls in order; equal
        // copies would fail.
        EXPECT_EQ(std::vector<const DrawCall*>(found.begin(), found.end()), expected);
    }
}

} // namespace
} // namespace Vexil
