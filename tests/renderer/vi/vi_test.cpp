// The VI record's derived geometry, its history, and the fitting of the picture into the swap
// chain. Expected values are worked out by hand from the console's register layout.
#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "vexil/vi.h"

namespace {

using Vexil::VI;

// A common NTSC mode: 16-bit pixels, 320 wide, lines 37 to 511, unscaled vertically.
VI ntsc320() {
    VI vi;
    vi.status = 0x3002; // 16-bit, with anti-aliasing bits the geometry ignores
    vi.origin = 0x100000;
    vi.width = 320;
    vi.hRegion = (108u << 16) | 748u;
    vi.vRegion = (37u << 16) | 511u;
    vi.xTransform = 0x200; // 640 pixels of region for 320 of framebuffer
    vi.yTransform = 0x400;
    return vi;
}

TEST(VITest, ViewSizeTable) {
    struct Case {
        const char* name;
        VI vi;
        VI::Size expected;
    };
    VI ntsc = ntsc320();
    VI serrated = ntsc320();
    serrated.status |= 0x40;
    serrated.width = 640;
    serrated.hRegion = (108u << 16) | 748u; // 640 wide
    serrated.xTransform = 0x200;            // scale 2.0
    VI notSerrated = serrated;
    notSerrated.status &= ~0x40u;
    VI emptyRegion = ntsc320();
    emptyRegion.vRegion = (300u << 16) | 300u;
    VI invertedRegion = ntsc320();
    invertedRegion.vRegion = (400u << 16) | 100u;
    VI zeroWidth = ntsc320();
    zeroWidth.width = 0;
    VI halfHeight = ntsc320();
    halfHeight.yTransform = 0x200; // scale 2: 474 / 4 = 118.5 rounds to 119, then 4 x round(30.25) = 120
    VI tallCase = ntsc320();
    tallCase.vRegion = (0u << 16) | 480u; // 240 becomes 244
    VI shortCase = ntsc320();
    shortCase.vRegion = (0u << 16) | 470u; // 235 becomes 236
    const Case cases[] = {
        {"NTSC 320", ntsc, {320, 240}},
        {"serrated 640 is halved and the height doubles", serrated, {320, 476}},
        {"the same without serrate", notSerrated, {640, 240}},
        {"end equal to start", emptyRegion, {0, 0}},
        {"end before start", invertedRegion, {0, 0}},
        {"zero width", zeroWidth, {0, 0}},
        {"half the lines", halfHeight, {320, 120}},
        {"240 rounds up to 244", tallCase, {320, 244}},
        {"235 rounds to 236", shortCase, {320, 236}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.vi.viewSize(), c.expected);
    }
}

TEST(VITest, AdjustedOriginAndPixelSize) {
    VI vi = ntsc320();
    EXPECT_EQ(vi.adjustedOrigin(), 0x100000u - 640);
    vi.status |= 0x40;
    vi.vCurrentLine = 1;
    EXPECT_EQ(vi.adjustedOrigin(), 0x100000u - 1280);
    vi.vCurrentLine = 2;
    EXPECT_EQ(vi.adjustedOrigin(), 0x100000u - 640) << "the even field keeps one line";
    vi.origin = 100;
    EXPECT_EQ(vi.adjustedOrigin(), 100u);
    VI rgba = ntsc320();
    rgba.status = 0x3;
    EXPECT_EQ(rgba.adjustedOrigin(), 0x100000u - 1280);
    VI blank = ntsc320();
    blank.status = 0x1;
    EXPECT_EQ(blank.adjustedOrigin(), 0x100000u);

    EXPECT_EQ(blank.pixelSizeFromType(), 0u);
    blank.status = 0;
    EXPECT_EQ(blank.pixelSizeFromType(), 0u);
    EXPECT_EQ(ntsc320().pixelSizeFromType(), 2u);
    EXPECT_EQ(rgba.pixelSizeFromType(), 3u);
}

TEST(VITest, ScalesGammaVisibilityAndComparisons) {
    VI vi = ntsc320();
    vi.xTransform = (0x200u << 16) | 0x200;
    EXPECT_EQ(vi.xScale(), 2.0f);
    EXPECT_EQ(vi.xOffset(), 0.5f);
    EXPECT_EQ(vi.yScale(), 1.0f);
    EXPECT_EQ(vi.gamma(), 1.0f);
    vi.status |= 0x8;
    EXPECT_EQ(vi.gamma(), 0.45454543828964233f);
    EXPECT_TRUE(vi.visible());
    VI noStart = vi;
    noStart.hRegion = 748;
    EXPECT_FALSE(noStart.visible());
    VI blank = vi;
    blank.status &= ~0x3u;
    EXPECT_FALSE(blank.visible());

    const VI base = ntsc320();
    VI timing = base;
    timing.vSync = 525;
    timing.origin += 0x1000;
    EXPECT_TRUE(base.sameScreenArea(timing));
    EXPECT_TRUE(base.differs(timing));
    VI highBits = base;
    highBits.hRegion |= 0xFC00u << 16; // outside the 10-bit fields
    EXPECT_TRUE(base.sameScreenArea(highBits));
    VI moved = base;
    moved.vRegion += 1;
    EXPECT_FALSE(base.sameScreenArea(moved));
    EXPECT_FALSE(base.differs(base));
}

TEST(VIHistoryTest, CursorMovesBeforeWriting) {
    Vexil::VIHistory history;
    EXPECT_EQ(history.current().value, 0);
    VI vi = ntsc320();
    history.push(vi, 320);
    EXPECT_EQ(history.entryIndex, 1);
    EXPECT_EQ(history.entries[1].value, 320);
    EXPECT_EQ(history.entries[0].value, 0);
    EXPECT_FALSE(history.current().vi.differs(vi));
    history.push(vi, 1);
    history.push(vi, 2);
    EXPECT_EQ(history.entryIndex, 0);
    EXPECT_EQ(history.current().value, 2);
}

TEST(VIHistoryTest, GameFrameRate) {
    const struct {
        int32_t divisors[3];
        uint32_t rate;
    } cases[] = {{{2, 2, 2}, 30}, {{2, 2, 3}, 0}, {{0, 0, 0}, 0}, {{1, 1, 1}, 60}, {{3, 3, 3}, 20}};
    for (const auto& c : cases) {
        Vexil::VIHistory history;
        for (int32_t divisor : c.divisors) {
            history.pushFrameDivisor(divisor);
        }
        EXPECT_EQ(history.gameFrameRate(), c.rate) << c.divisors[0] << c.divisors[1] << c.divisors[2];
    }
    Vexil::VIHistory partial;
    partial.pushFrameDivisor(2);
    partial.pushFrameDivisor(2);
    EXPECT_EQ(partial.gameFrameRate(), 0u) << "slot 0 is still empty";
}

// Changes seen by updates of one interval each give the three-divisor reading at every push: 60
// over the divisor when the three latest are equal and not 0, else 0 (slots not yet written are 0).
TEST(VIHistoryTest, UnmergedChangesGiveTheThreeDivisorReadingAtEveryPush) {
    const int32_t pushed[] = {2, 2, 2, 3, 2, 2, 2, 1, 1, 1, 4, 4, 4, 4, 3, 3, 2, 3, 3, 3, 6, 6, 6};
    Vexil::VIHistory history;
    int32_t latest[3] = {0, 0, 0};
    for (size_t i = 0; i < std::size(pushed); i++) {
        history.pushFrameDivisor(pushed[i], 1);
        latest[0] = latest[1];
        latest[1] = latest[2];
        latest[2] = pushed[i];
        const bool steady = latest[0] != 0 && latest[0] == latest[1] && latest[1] == latest[2];
        EXPECT_EQ(history.gameFrameRate(), steady ? 60u / uint32_t(latest[0]) : 0u) << "after push " << i;
    }
}

// Changes seen by merged updates, oldest first as (divisor, intervals of the update that saw it),
// and the reading after the last. Worked out by hand: frames every P intervals fit when the k-th
// change (from the oldest) falls at phase + k x P inside the intervals of its update, (seen_k -
// intervals_k, seen_k], seen_k the interval that update ended on (the divisors are the distances
// between those ends). The three-divisor reading gives 0 for every one of them.
TEST(VIHistoryTest, MergedChangesGiveTheOneSteadyRateTheyFit) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> changes;
        uint32_t rate;
    };
    const Case cases[] = {
        {"20 fps merged in pairs: seen at 0, 4, 6, 10, made at 0, 3, 6, 9", {{2, 2}, {4, 2}, {2, 2}, {4, 2}}, 20},
        {"30 fps merged in ones and twos: seen at 0, 2, 5, 7, made at 0, 2, 4, 6",
         {{3, 2}, {1, 1}, {2, 2}, {3, 2}, {2, 2}},
         30},
        {"seen at 0, 3, 6, 10 by updates of 3, 3, 2 and 3 intervals: every 3 (at 0, 3, 6, 9) and every 4 "
         "(at -2, 2, 6, 10) fit, so no reading yet",
         {{3, 3}, {3, 3}, {3, 2}, {4, 3}},
         0},
        {"... and the change before, seen at -3 by 3 intervals, leaves only every 3 (every 4 would put it at -6)",
         {{3, 3}, {3, 3}, {3, 3}, {3, 2}, {4, 3}},
         20},
        {"a frame twice as long: seen at 0, 2, 4, 8 by pairs, which no steady period explains",
         {{2, 2}, {2, 2}, {2, 2}, {4, 2}},
         0},
        {"one update of three after unmerged ones: seen at 0, 2, 4, 7, made at 0, 2, 4, 6",
         {{2, 1}, {2, 1}, {2, 1}, {3, 3}},
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vexil::VIHistory history;
        for (const auto& [divisor, intervals] : c.changes) {
            history.pushFrameDivisor(divisor, intervals);
        }
        EXPECT_EQ(history.gameFrameRate(), c.rate);
    }
}

// Screen updates, oldest first as (intervals it stood for, whether it saw a change), fed to a
// history as the screen update does: a change pushes the intervals since the change before, a
// quiet update where it ended. Worked out by hand as above, with a quiet update of several
// intervals holding no frame or an even number of them (two swaps of a game drawing into two
// framebuffers, which show the framebuffer shown before) and one of one interval none.
TEST(VIHistoryTest, QuietMergedUpdatesThatMayHideTwoSwapsLeaveNoSlowerRate) {
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, bool>> pattern; // repeated `times` times
        int times;
        uint32_t rate;
    };
    const Case cases[] = {
        {"30 fps seen in threes: a change every other update, made at 2 and hidden at 4 and 6, or 10 fps: either "
         "fits, so no reading",
         {{3, true}, {3, false}},
         10,
         0},
        {"the same changes with the intervals between seen one by one: only every 6 fits",
         {{3, true}, {1, false}, {1, false}, {1, false}},
         10,
         10},
        {"15 fps seen in threes: a quiet update of three holds one frame of every 2 or 3 and none of every 4",
         {{3, false}, {3, true}, {3, true}, {3, true}},
         5,
         15},
        {"60 fps seen by one and two intervals in turn: every 1, two swaps hidden in each pair, fits as well as every "
         "3, which the three-divisor reading would give",
         {{1, true}, {2, false}},
         10,
         0},
        {"20 fps seen by ones and twos in turn: made at 3, 6, 9 in the pairs, the ones quiet",
         {{1, false}, {2, true}},
         10,
         20},
        {"a change every 42 intervals seen by pairs, with more quiet pairs between than the history keeps: not "
         "read",
         {{2, true},  {2, false}, {2, false}, {2, false}, {2, false}, {2, false}, {2, false},
          {2, false}, {2, false}, {2, false}, {2, false}, {2, false}, {2, false}, {2, false},
          {2, false}, {2, false}, {2, false}, {2, false}, {2, false}, {2, false}, {2, false}},
         6,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vexil::VIHistory history;
        int32_t sinceChange = 0;
        for (int i = 0; i < c.times; i++) {
            for (const auto& [intervals, change] : c.pattern) {
                sinceChange += intervals;
                if (change) {
                    history.pushFrameDivisor(sinceChange, intervals);
                    sinceChange = 0;
                } else {
                    history.pushQuietUpdate(sinceChange, intervals);
                }
            }
        }
        EXPECT_EQ(history.gameFrameRate(), c.rate);
    }
}

Vexil::VIOutputInput outputInput(uint32_t width, uint32_t height) {
    Vexil::VIOutputInput input;
    input.vi = ntsc320();
    input.resolutionScale[0] = 2.0f;
    input.resolutionScale[1] = 2.0f;
    input.swapChainWidth = width;
    input.swapChainHeight = height;
    return input;
}

void expectLayout(const std::optional<Vexil::VIOutputLayout>& layout, float x, float y, float w, float h,
                  trelm::RenderRect scissor) {
    ASSERT_TRUE(layout.has_value());
    EXPECT_FLOAT_EQ(layout->viewport.x, x);
    EXPECT_FLOAT_EQ(layout->viewport.y, y);
    EXPECT_FLOAT_EQ(layout->viewport.width, w);
    EXPECT_FLOAT_EQ(layout->viewport.height, h);
    EXPECT_EQ(layout->viewport.minDepth, 0.0f);
    EXPECT_EQ(layout->viewport.maxDepth, 1.0f);
    EXPECT_EQ(layout->scissor.left, scissor.left);
    EXPECT_EQ(layout->scissor.top, scissor.top);
    EXPECT_EQ(layout->scissor.right, scissor.right);
    EXPECT_EQ(layout->scissor.bottom, scissor.bottom);
}

TEST(VIOutputLayoutTest, LandscapeFitsTheHeight) {
    // 640 x 480 texels on 1920 x 1080: scale 2.25, bars left and right.
    expectLayout(Vexil::viOutputLayout(outputInput(1920, 1080)), 240, 0, 1440, 1080, {240, 0, 1680, 1080});
}

TEST(VIOutputLayoutTest, PortraitFitsTheWidth) {
    // Scale 1080 / 640 = 1.6875: 810 lines high, centred at 960.
    expectLayout(Vexil::viOutputLayout(outputInput(1080, 1920)), 0, 555, 1080, 810, {0, 555, 1080, 1365});
}

TEST(VIOutputLayoutTest, DownsampledAndOddSizes) {
    Vexil::VIOutputInput input = outputInput(1000, 999);
    input.downsampleFactor = 2; // T = 320 x 240: scale 1000 / 320 = 3.125, 750 high
    expectLayout(Vexil::viOutputLayout(input), 0, 124.5f, 1000, 750, {0, 125, 1000, 875});
}

TEST(VIOutputLayoutTest, BlackBordersKeptFitsTheConsoleFrame) {
    Vexil::VIOutputInput input = outputInput(1920, 1080);
    input.vi.vRegion = (37u << 16) | 300u; // registers describe a short picture
    input.removeBlackBorders = false;
    expectLayout(Vexil::viOutputLayout(input), 240, 0, 1440, 1080, {240, 0, 1680, 1080});
}

TEST(VIOutputLayoutTest, NothingToDrawWithoutArea) {
    Vexil::VIOutputInput zeroView = outputInput(1920, 1080);
    zeroView.vi.vRegion = (37u << 16) | 37u;
    ASSERT_TRUE(zeroView.vi.visible());
    EXPECT_FALSE(Vexil::viOutputLayout(zeroView).has_value());
    Vexil::VIOutputInput zeroScale = outputInput(1920, 1080);
    zeroScale.resolutionScale[0] = 0.0f;
    EXPECT_FALSE(Vexil::viOutputLayout(zeroScale).has_value());
    Vexil::VIOutputInput zeroDownsample = outputInput(1920, 1080);
    zeroDownsample.downsampleFactor = 0;
    EXPECT_FALSE(Vexil::viOutputLayout(zeroDownsample).has_value());
    EXPECT_FALSE(Vexil::viOutputLayout(outputInput(0, 1080)).has_value());
    EXPECT_FALSE(Vexil::viOutputLayout(outputInput(1920, 0)).has_value());
}

} // namespace
