// The output-frame accumulator: frames per batch, the weights of each frame, rate changes and the
// catch-up after a wait for the present thread.

#include "vexil/output_frame_pacing.h"

#include <gtest/gtest.h>

#include <memory>

#include <array>
#include <vector>

#include "interpolation_sequence.h"
#include "vexil/frame_matching.h"
#include "vexil/interpolation_passes.h"

namespace Vexil {
namespace {

using Weights = OutputFramePacing::Weights;

// Runs one batch the way the workload thread does when no frame is skipped or dropped.
std::vector<Weights> runBatch(OutputFramePacing& pacing, uint32_t gameRate, uint32_t presentRate,
                              bool interpolatable = true) {
    const OutputFramePacing::Plan plan = pacing.plan(gameRate, presentRate, interpolatable);
    std::vector<Weights> weights;
    for (uint32_t k = 0; k < plan.frames; k++) {
        weights.push_back(plan.interpolating ? pacing.interpolatedWeights() : Weights{0.0f, 1.0f});
        pacing.gameTicks = pacing.nextTicks();
    }
    return weights;
}

TEST(OutputFramePacingTest, FramesPerBatchCarryTheRemainderOfThePresentRate) {
    struct Case {
        uint32_t gameRate;
        uint32_t presentRate;
        std::vector<uint32_t> frames;
    };
    const Case cases[] = {
        {30, 144, {4, 5, 5, 5, 5, 4, 5}},
        {30, 60, {2, 2, 2}},
        {20, 60, {3, 3}},
        {30, 30, {1, 1}},  // not above the game rate: the game's own frames
        {60, 30, {1, 1}},  // below it
        {0, 144, {1, 1}},  // unknown game rate
        {30, 0, {1, 1, 1}} // the game's own rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "g " << c.gameRate << ", R " << c.presentRate);
        OutputFramePacing pacing;
        std::vector<uint32_t> frames;
        for (size_t i = 0; i < c.frames.size(); i++) {
            frames.push_back(uint32_t(runBatch(pacing, c.gameRate, c.presentRate).size()));
        }
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(OutputFramePacingTest, EachFrameSpansItsShareOfTheGameFrame) {
    OutputFramePacing pacing;
    const std::vector<Weights> first = runBatch(pacing, 30, 60);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FLOAT_EQ(first[0].previous, 0.0f);
    EXPECT_FLOAT_EQ(first[0].current, 0.5f);
    EXPECT_FLOAT_EQ(first[1].previous, 0.5f);
    EXPECT_FLOAT_EQ(first[1].current, 1.0f);

    // At 144 the second batch begins 24 ticks before its first frame's game frame: weights computed
    // on unsigned counters would wrap to 1.0 there.
    OutputFramePacing fast;
    runBatch(fast, 30, 144);
    const std::vector<Weights> second = runBatch(fast, 30, 144);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_FLOAT_EQ(second[0].previous, 0.0f);
    EXPECT_NEAR(second[0].current, 6.0f / 144.0f, 1e-6);
    EXPECT_FLOAT_EQ(second[4].current, 126.0f / 144.0f); // 18 ticks carry into the third batch
    for (size_t k = 1; k < second.size(); k++) {
        EXPECT_FLOAT_EQ(second[k].previous, second[k - 1].current);
    }

    OutputFramePacing original;
    const std::vector<Weights> single = runBatch(original, 30, 0);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_FLOAT_EQ(single[0].previous, 0.0f);
    EXPECT_FLOAT_EQ(single[0].current, 1.0f);
}

// A 60 Hz game presented at 144 Hz: each batch of the interpolation sequence's game frames,
// matched with the one before, yields the frames the pacing plans, and in each the bar stands
// 40 x w1 pixels right of where the previous game frame had it (the transform pass's matrix).
TEST(OutputFramePacingTest, AGameAt60HzPresentedAt144HzMovesItsBarWithEachFramesWeight) {
    using Sequence = test::InterpolationSequence;
    const std::vector<std::vector<float>> expected = {{5.0f / 12, 10.0f / 12},
                                                      {3.0f / 12, 8.0f / 12},
                                                      {1.0f / 12, 6.0f / 12, 11.0f / 12},
                                                      {4.0f / 12, 9.0f / 12},
                                                      {2.0f / 12, 7.0f / 12, 1.0f}};
    std::array<std::unique_ptr<Workload>, 6> workloads;
    WorkloadRing ring{};
    std::array<WorkloadProcessor, 2> processors;
    uint8_t uploads = 0, tiles = 0, lookAts = 0;
    TransformInterpolationPass transforms;
    OutputFramePacing pacing;
    // Game frame 0 is the first batch: nothing before it to interpolate from.
    for (uint32_t frame = 0; frame <= expected.size(); frame++) {
        SCOPED_TRACE(testing::Message() << "game frame " << frame);
        workloads[frame] = std::make_unique<Workload>();
        Sequence::buildFrame(*workloads[frame], frame, frame + 1);
        ring[frame] = workloads[frame].get();
        WorkloadProcessor& now = processors[frame & 1];
        const WorkloadProcessor& before = processors[(frame + 1) & 1];
        now.processScene(ring, std::vector<uint32_t>{frame});
        now.matchPreviousFrame(nullptr, ring, before, nullptr, uploads, tiles, lookAts);
        if (frame == 0) {
            continue;
        }
        const OutputFramePacing::Plan plan = pacing.plan(60, 144, true);
        ASSERT_TRUE(plan.interpolating);
        std::vector<float> weights;
        for (uint32_t k = 0; k < plan.frames; k++) {
            const OutputFramePacing::Weights w = pacing.interpolatedWeights();
            pacing.gameTicks = pacing.nextTicks();
            weights.push_back(w.current);
            InterpolationPassArgs args;
            args.ring = &ring;
            args.current = &now;
            args.previous = &before;
            args.curFrameWeight = w.current;
            args.prevFrameWeight = w.previous;
            transforms.run(args);
            const Matrix4& bar = workloads[frame]->curWorldTransforms.at(1);
            const float previousX = Sequence::barMatrix(frame - 1).m[3][0];
            EXPECT_NEAR(bar.m[3][0], previousX + Sequence::BarStepX * w.current, 1.0f) << "w1 " << w.current;
            EXPECT_NEAR(bar.m[3][1], Sequence::BarY, 1.0f);
        }
        ASSERT_EQ(weights.size(), expected[frame - 1].size());
        for (size_t k = 0; k < weights.size(); k++) {
            EXPECT_NEAR(weights[k], expected[frame - 1][k], 1e-6f) << k;
        }
    }
}

TEST(OutputFramePacingTest, ARateChangeOrABatchThatCannotBeInterpolatedRestartsTheCounters) {
    OutputFramePacing pacing;
    runBatch(pacing, 30, 144); // 4 frames, 24 ticks carried
    EXPECT_EQ(pacing.presentTicks, 144u);
    EXPECT_EQ(pacing.gameTicks, 120u);

    EXPECT_EQ(runBatch(pacing, 30, 120).size(), 4u); // restarted: 120 / 30, nothing carried
    EXPECT_EQ(pacing.presentTicks, 120u);
    EXPECT_EQ(pacing.lastPresentRate, 120u);

    runBatch(pacing, 25, 120);
    EXPECT_EQ(pacing.lastGameRate, 25u);
    EXPECT_EQ(pacing.presentTicks, 120u);

    const OutputFramePacing::Plan plan = pacing.plan(25, 120, false);
    EXPECT_EQ(plan.frames, 1u);
    EXPECT_FALSE(plan.interpolating);
    EXPECT_EQ(pacing.presentTicks, 0u);
    EXPECT_EQ(pacing.gameTicks, 0u);

    // The game's own rate leaves the counters alone.
    runBatch(pacing, 30, 144);
    pacing.plan(30, 0, true);
    EXPECT_EQ(pacing.presentTicks, 144u);
    EXPECT_EQ(pacing.gameTicks, 120u);
}

TEST(OutputFramePacingTest, CatchUpShortensTheNextBatchOfTwoOrMoreFramesByOne) {
    OutputFramePacing pacing;
    pacing.catchUp = true;
    const OutputFramePacing::Plan plan = pacing.plan(30, 60, true);
    EXPECT_EQ(plan.frames, 1u);
    EXPECT_FALSE(pacing.catchUp);
    // The dropped frame's ticks are consumed: the one frame left is the batch's second half.
    const Weights weights = pacing.interpolatedWeights();
    EXPECT_FLOAT_EQ(weights.previous, 0.5f);
    EXPECT_FLOAT_EQ(weights.current, 1.0f);

    // A batch of one frame keeps the request for the next.
    OutputFramePacing single;
    single.catchUp = true;
    EXPECT_EQ(single.plan(30, 45, true).frames, 1u);
    EXPECT_TRUE(single.catchUp);
}

TEST(OutputFramePacingTest, SkippedAndDroppedFramesStillConsumeTheirTicks) {
    OutputFramePacing pacing;
    const OutputFramePacing::Plan plan = pacing.plan(30, 120, true);
    ASSERT_EQ(plan.frames, 4u);
    pacing.gameTicks = pacing.nextTicks(); // frame 0 rendered
    pacing.skipFrame();                    // frame 1's turn passed
    uint64_t next = pacing.nextTicks();    // frame 2 rendered, then the next batch waits
    next += pacing.droppedTicks(2, plan.frames);
    pacing.gameTicks = next;
    EXPECT_EQ(pacing.gameTicks, pacing.presentTicks);
    EXPECT_EQ(runBatch(pacing, 30, 120).size(), 4u);
}

} // namespace
} // namespace Vexil
