// Tile scroll matching, frame by frame: a tile paired with its previous frame's tile in every batch,
// each batch continuing the state of the one before, with the step, the pair interpolated between
// and tilesChanged expected at each pairing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vexil/frame_matching.h"
#include "vexil/matching_sorts.h"
#include "vexil/workload.h"

namespace Vexil::test {
namespace {

// A tile of the S axis at `uls` (lrs the same), T standing at 0.
RDPTile scrolledTile(float uls, uint32_t masks = 32, uint32_t cms = 0) {
    RDPTile tile;
    tile.fmt = 2;
    tile.siz = 1;
    tile.stride = 64;
    tile.masks = masks;
    tile.maskt = 32;
    tile.shifts = 1.0f;
    tile.shiftt = 1.0f;
    tile.uls = uls;
    // With both edges equal, coordinates 0 and 2 of the state must come out the same, which the
    // sequence table relies on.
    tile.lrs = uls;
    tile.cms = cms;
    return tile;
}

std::vector<RDPTile> scroll(const std::vector<float>& positions, uint32_t masks = 32, uint32_t cms = 0) {
    std::vector<RDPTile> frames;
    for (float uls : positions) {
        frames.push_back(scrolledTile(uls, masks, cms));
    }
    return frames;
}

// The states after pairing frame k with frame k - 1 (index k - 1) and the tilesChanged byte of each.
struct TileRun {
    std::vector<TileInterpolationState> states;
    std::vector<uint8_t> changed;
};

// Plays the frames through matchTiles one pairing at a time. A run of n frames gives n - 1 states,
// so pairing p is found at index p - 1.
TileRun runTiles(const std::vector<RDPTile>& frames) {
    TileRun run;
    Workload workloads[2];
    // Sized once up front, because each pairing passes a pointer to the record before it. Record 0
    // is never filled in, having no earlier frame.
    std::vector<WorkloadInterpolation> records(frames.size());
    for (size_t k = 1; k < frames.size(); k++) {
        Workload& now = workloads[k & 1];
        Workload& before = workloads[(k - 1) & 1];
        // The two workloads swap roles at each step, and both tile lists are written afresh, so
        // the scroll state is carried from pairing to pairing by the records alone.
        now.rdpTiles = {frames[k]};
        before.rdpTiles = {frames[k - 1]};
        WorkloadInterpolation& record = records[k];
        record.tileStates.assign(1, TileInterpolationState());
        record.usedPreviousTiles.assign(1, false);
        record.valid = 1;
        // The first pairing has no state to continue and gets null, which is the start from reset
        // the table speaks of.
        const WorkloadInterpolation* previousRecord = k > 1 ? &records[k - 1] : nullptr;
        uint8_t changed = 0;
        matchTiles(now, before, record, previousRecord, {packPair(0, 0)}, changed);
        run.states.push_back(record.tileStates[0]);
        run.changed.push_back(changed);
    }
    return run;
}

struct TileExpectation {
    size_t pairing; // 1: the first frame paired with the one before
    float step;
    float previous;
    float current;
    uint8_t interpolate;
    uint8_t changed;
};

// Each case lists only the pairings worth checking. Where the filter is not yet at work, previous
// is current less the step known before the pairing: from 0 to 2 that step is 0, giving 2 and 2,
// and from 2 to 4 it is 2, giving 2 and 4.
TEST(TileMatching, SequenceTable) {
    struct Case {
        std::string name;
        std::vector<RDPTile> frames;
        std::vector<TileExpectation> expected; // coordinate 0 (uls); lrs follows it
        std::function<void(const TileRun&)> more;
    };
    std::vector<RDPTile> otherFormat = scroll({0, 2});
    // Everything else still matches, so the format alone must stop the pairing.
    otherFormat[1].fmt = 0;
    std::vector<RDPTile> otherAddress = scroll({0, 2});
    otherAddress[1].address = 256;
    otherAddress[1].palette = 3;
    const std::vector<Case> cases = {
        {"+2 a frame with masks 32 from reset: learnt, then the step pair, then the filter",
         scroll({0, 2, 4, 6, 8, 11, 13}),
         {{1, 2, 2, 2, 1, 1},
          {2, 2, 2, 4, 1, 1},
          {3, 2, 4, 6, 1, 1},
          {4, 2, 6, 8, 1, 1},
          // The filter owes part of an uneven step, and pays it the next frame.
          {5, 3, 8, 10.575f, 1, 1},
          {6, 2, 10.575f, 12.972917f, 1, 1}},
         [](const TileRun& run) {
             // Four steps of 2 have been taken by now, and the history holds one set bit for each.
             EXPECT_EQ(run.states[3].frameCount[0], 4);
             EXPECT_EQ(run.states[3].history[0], 0xF);
             // The tile moved 3 but was shown moving 2.575, from 8 to 10.575, which leaves 0.425
             // owed. The next pairing moves 2 more and ends at 12.972917, nearly caught up with
             // 13.
             EXPECT_FLOAT_EQ(run.states[4].carry[0], 0.425f);
         }},
        {"the wrap from 126 to 0 is read as +2 and keeps the step",
         scroll({120, 122, 124, 126, 0}),
         {{4, 2, -2, 0, 1, 1}},
         [](const TileRun& run) {
             // The period is 128 here, so 0 stands for 128 and the step is 128 - 126 = 2. A wrap
             // taken as a jump of -126 would not leave four steps summing to 8.
             EXPECT_EQ(run.states[3].frameCount[0], 4);
             EXPECT_EQ(run.states[3].accumulated[0], 8.0f);
         }},
        {"with masks 24 (a period of 96, no power of two) the wrap of two periods from 190 to 0 is read as +2 "
         "and keeps the step",
         scroll({184, 186, 188, 190, 0}, 24),
         {{4, 2, -2, 0, 1, 1}},
         [](const TileRun& run) {
             // Two periods are 192, and 192 - 190 = 2, so folding by a single period, or by a bit
             // mask, would not give this step.
             EXPECT_EQ(run.states[3].frameCount[0], 4);
             EXPECT_EQ(run.states[3].accumulated[0], 8.0f);
         }},
        {"one step after frames standing still moves nothing yet: the filter waits for a second",
         scroll({0, 0, 0, 0, 2}),
         {{4, 2, 2, 2, 1, 1}},
         [](const TileRun& run) {
             // Frames standing still are counted too, but only the last pairing moved. Its bit is
             // the lowest, so the newest pairing enters the history at bit 0.
             EXPECT_EQ(run.states[3].frameCount[0], 4);
             EXPECT_EQ(run.states[3].history[0], 1);
         }},
        {"a step of 5 resets the filter",
         scroll({0, 2, 4, 6, 8, 13}),
         {{5, 5, 8, 13, 1, 1}},
         [](const TileRun& run) {
             // From 8 to 13 the filter is emptied altogether, and the pair expected is the raw
             // positions, 8 and 13.
             EXPECT_EQ(run.states[4].frameCount[0], 0);
             EXPECT_EQ(run.states[4].accumulated[0], 0.0f);
             EXPECT_EQ(run.states[4].history[0], 0);
         }},
        {"a reversal resets the filter and starts it with the new step",
         scroll({0, 2, 4, 6, 4}),
         {{4, -2, 4, 4, 1, 1}},
         [](const TileRun& run) {
             // Unlike the step of 5, the turn from 6 back to 4 is itself counted as the first
             // step. The sum keeps its sign, while the peak holds the size of the step.
             EXPECT_EQ(run.states[3].frameCount[0], 1);
             EXPECT_EQ(run.states[3].accumulated[0], -2.0f);
             EXPECT_EQ(run.states[3].peak[0], 2.0f);
         }},
        {"where the old step predicted, the step is kept", scroll({0, 2, 4.3f}), {{2, 2, 2.3f, 4.3f, 1, 1}}, {}},
        {"a coordinate halfway between two rounds away from 0: 2.5 is not where the step of 1 leads (2)",
         scroll({0, 1, 2.5f}),
         {{2, 1.5f, 1, 2.5f, 1, 1}},
         {}},
        {"and -2.5 is not where the step of -1 leads (-2)", scroll({0, -1, -2.5f}), {{2, -1.5f, -1, -2.5f, 1, 1}}, {}},
        {"coordinates past 2^23, all whole, where the old step predicted",
         scroll({8388608.0f, 8388610.0f, 8388612.0f}),
         {{2, 2, 8388610.0f, 8388612.0f, 1, 1}},
         {}},
        {"a clamped axis never counts as unchanged", scroll({0, 2, 4.3f}, 32, 2), {{2, 2.3f, 2, 4.3f, 1, 1}}, {}},
        {"a clamped axis does not fold a wrap",
         scroll({120, 122, 124, 126, 0}, 32, 2),
         {{4, 2, -2, 0, 1, 1}},
         [](const TileRun& run) { EXPECT_EQ(run.states[3].frameCount[0], 0); }},
        {"mask 0 never updates its step: previous = current until the filter takes over",
         scroll({0, 2, 4, 6, 8}, 0),
         {{1, 0, 2, 2, 1, 1}, {3, 0, 6, 6, 1, 1}, {4, 0, 6, 8, 1, 1}},
         {}},
        {"after 32 frames the frame count and the sum are halved",
         scroll({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}),
         {{32, 1, 31, 32, 1, 1}},
         [](const TileRun& run) {
             // Pairing 31 is the last before the halving. The next would reach 32 steps and a sum
             // of 32, and both become 16, so the average step stays 1.
             EXPECT_EQ(run.states[30].frameCount[0], 31);
             EXPECT_EQ(run.states[30].accumulated[0], 31.0f);
             EXPECT_EQ(run.states[31].frameCount[0], 16);
             EXPECT_EQ(run.states[31].accumulated[0], 16.0f);
         }},
        {"tiles of differing formats never pair", otherFormat, {{1, 0, 0, 0, 0, 0}}, {}},
        {"tiles of differing addresses and palettes do", otherAddress, {{1, 2, 2, 2, 1, 1}}, {}},
        {"a tile standing still changes nothing", scroll({5, 5, 5}), {{2, 0, 5, 5, 1, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileRun run = runTiles(c.frames);
        for (const TileExpectation& e : c.expected) {
            SCOPED_TRACE("pairing " + std::to_string(e.pairing));
            // Pairings count from 1 and states from 0; at() throws if a case names a pairing its
            // frames don't reach.
            const TileInterpolationState& s = run.states.at(e.pairing - 1);
            // Index 0 is uls and index 2 is lrs. The tolerance lets filtered values round, but
            // past 2^23 neighbouring floats are 1 apart, so there it demands equality.
            for (int i : {0, 2}) {
                EXPECT_NEAR(s.step[i], e.step, 1e-5f);
                EXPECT_NEAR(s.previous[i], e.previous, 1e-4f);
                EXPECT_NEAR(s.current[i], e.current, 1e-4f);
            }
            // T stands at 0 and stays so.
            EXPECT_EQ(s.previous[1], 0.0f);
            EXPECT_EQ(s.current[3], 0.0f);
            EXPECT_EQ(s.interpolate, e.interpolate);
            // This is apart from interpolate: a tile standing still is paired, yet reports no
            // change.
            EXPECT_EQ(run.changed.at(e.pairing - 1), e.changed);
        }
        // Cases without further checks leave the function empty, and calling an empty
        // std::function throws.
        if (c.more) {
            c.more(run);
        }
    }
}

// The arguments are two pairs, a with b and c with d, and both must agree. The table puts the
// limit at a ratio of 2.5 either way: 5 against 2 and 0.8 against 2 pass, 5.1 and 0.7 fail.
// Opposite signs fail, and a pair of zeros passes only beside a pair that moves.
TEST(TileMatching, StepsAgree) {
    struct Case {
        float a, b, c, d;
        bool agree;
    };
    const Case cases[] = {
        {2, 2, 2, 2, true},   {2, 0, 2, 0, false},    {2, 2, 0, 0, true},    {0, 0, 2, 2, true},
        {5, 2, 5, 2, true},   {5.1f, 2, 0, 0, false}, {0.8f, 2, 0, 0, true}, {0.7f, 2, 0, 0, false},
        {-2, 2, 0, 0, false}, {-2, -3, 0, 0, true},   {2, 2, 3, 0, false},   {0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stepsAgree(c.a, c.b, c.c, c.d), c.agree) << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

TEST(TileMatching, APairedPreviousTileIsUsedOnce) {
    Workload now;
    Workload before;
    now.rdpTiles = {scrolledTile(2), scrolledTile(2)};
    before.rdpTiles = {scrolledTile(0)};
    WorkloadInterpolation record;
    // The states are sized by the current tiles and the used flags by the previous ones, hence 2
    // and 1.
    record.tileStates.assign(2, TileInterpolationState());
    record.usedPreviousTiles.assign(1, false);
    uint8_t changed = 0;
    // Only the first pair can succeed. The second asks for a previous tile already taken, the
    // third names current tile 5 of two, and the last names previous tile 9 of one.
    matchTiles(now, before, record, nullptr, {packPair(0, 0), packPair(1, 0), packPair(5, 0), packPair(0, 9)}, changed);
    EXPECT_EQ(record.tileStates[0].interpolate, 1);
    EXPECT_EQ(record.tileStates[1].interpolate, 0);
    EXPECT_EQ(record.usedPreviousTiles, std::vector<bool>{true});
    // The first pair moved from 0 to 2 and set this; the pairs turned down after it must not clear
    // it.
    EXPECT_EQ(changed, 1);
}

} // namespace
} // namespace Vexil::test
