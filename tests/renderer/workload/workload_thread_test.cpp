// The workload thread's batches without a GPU: the output frames a batch yields, their weights and
// interpolation targets, the progress records the present thread reads, the processed id and the
// released slot; and a run of the real workload and idle threads against a producer thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "platform/thread.h"
#include "vexil/shared_resources.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"

namespace Vexil {
namespace {

constexpr uint32_t Shown = 0x00100000;

// A clock that stands still but for one step a test arms: taken right after the next reading, so
// everything the reader measures from that reading on finds the step behind it.
class SteppingClock final : public platform::Clock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        const time_point reading = now_;
        now_ += armed_;
        armed_ = duration::zero();
        return reading;
    }
    // A sleeper moves the time on to its deadline.
    void sleep_until(time_point deadline) override {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, deadline);
    }
    void stepAfterNextReading(duration step) {
        std::lock_guard lock(mutex_);
        armed_ = step;
    }

private:
    mutable std::mutex mutex_; // guards now_ and armed_
    mutable time_point now_;
    mutable duration armed_ = duration::zero();
};

class WorkloadThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        WorkloadQueueSetup setup;
        setup.sharedResources = &shared;
        // The batch starts its time right after the present wait: a preparation that takes time
        // is a step of the clock after that first reading.
        setup.waitForPresent = [this](uint64_t presentId) {
            clock.stepAfterNextReading(preparation);
            {
                std::lock_guard lock(presentMutex);
                presentWaits.push_back(presentId);
            }
            if (duringBatch) {
                const std::function<void()> once = std::move(duringBatch);
                duringBatch = nullptr;
                once();
            }
        };
        queue.setup(setup);
        shared.discardFramebuffers = false;
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
        shared.userConfig.idleWorkActive = false;
        // The present thread shows the framebuffer at Shown.
        shared.framebufferManager.get(Shown, 2, 320, 240).onScreen = true;
    }

    // Closes the workload at the write cursor as the full sync stamps it and queues its present.
    void closeWorkload(uint64_t id, uint32_t gameRate, bool paused = false, uint64_t presentId = 1) {
        Workload& w = queue.currentSlot();
        w.reset();
        w.workloadId = id;
        w.presentId = presentId;
        w.gameFrameRate = gameRate;
        w.paused = paused ? 1 : 0;
        w.pausedInterpolationWeight = 0.25f;
        w.viRectangle[0] = 320;
        w.viRectangle[1] = 240;
        w.addFramebufferPair(Shown, 0, 2, 320, 0);
        w.fbPairs.pairs[0].drawColorArea = FixedRect(0, 0, 320 * 4, 240 * 4);
        w.viFramebufferDrawn = true;
        w.viFramebufferAddress = Shown;
        queue.queuePresent(id, Shown);
        queue.advanceWriteCursor();
    }

    SteppingClock clock;
    std::chrono::microseconds preparation{0}; // how long each batch's preparation takes
    SharedResources shared;
    WorkloadQueue queue{clock};
    std::mutex presentMutex;
    std::vector<uint64_t> presentWaits; // guarded by presentMutex
    // Run once by the next batch, once it has been taken (at its present wait).
    std::function<void()> duringBatch;
};

// The plan of a batch alone, from its first and last workload and the present rate, before any
// frame is rendered.
TEST(WorkloadThreadPlanTest, OnlyABatchShownFasterThanTheGameDrawsItUnpausedAndDisplayedIsInterpolated) {
    struct Case {
        const char* name;
        uint32_t presentRate;
        uint32_t gameRate;
        bool firstPaused, lastPaused, displayed;
        uint32_t frames;
        bool interpolating;
        float deltaTime;
    };
    const Case cases[] = {
        {"the game's own rate", 0, 30, false, false, true, 1, false, 1.0f / 30.0f},
        {"twice the game's rate", 60, 30, false, false, true, 2, true, 1.0f / 60.0f},
        {"first paused", 60, 30, true, false, true, 1, false, 1.0f / 30.0f},
        {"last paused", 60, 30, false, true, true, 1, false, 1.0f / 30.0f},
        {"nothing displayed", 60, 30, false, false, false, 1, false, 1.0f / 30.0f},
        {"144 after a reset", 144, 30, false, false, true, 4, true, 1.0f / 144.0f},
        {"no faster than the game", 30, 30, false, false, true, 1, false, 1.0f / 30.0f},
    };
    test_support::ManualClock clock;
    WorkloadQueue queue{clock};
    Workload& first = queue.slot(0);
    Workload& last = queue.slot(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.frameParameters.presentRate = c.presentRate;
        first.gameFrameRate = 0; // the last workload's rate counts
        last.gameFrameRate = c.gameRate;
        first.paused = c.firstPaused ? 1 : 0;
        last.paused = c.lastPaused ? 1 : 0;
        const OutputFramePacing::Plan plan = queue.planOutputFrames(first, last, c.displayed);
        EXPECT_EQ(plan.frames, c.frames);
        EXPECT_EQ(plan.interpolating, c.interpolating);
        EXPECT_FLOAT_EQ(plan.deltaTime, c.deltaTime);
    }
}

TEST_F(WorkloadThreadTest, AGameFrameAtTwiceItsRateBecomesTwoFramesTheSecondInAnInterpolationTarget) {
    queue.running = true;
    closeWorkload(1, 30, false, 7);
    ASSERT_TRUE(queue.runBatch());

    const WorkloadQueue::BatchRecord& batch = queue.lastBatch;
    EXPECT_EQ(batch.count, 1u);
    EXPECT_TRUE(batch.displayed.valid);
    EXPECT_EQ(batch.displayed.address, Shown);
    EXPECT_TRUE(batch.interpolating);
    ASSERT_EQ(batch.frames, 2u);
    ASSERT_EQ(batch.weights.size(), 2u);
    EXPECT_FLOAT_EQ(batch.weights[0].previous, 0.0f);
    EXPECT_FLOAT_EQ(batch.weights[0].current, 0.5f);
    EXPECT_FLOAT_EQ(batch.weights[1].previous, 0.5f);
    EXPECT_FLOAT_EQ(batch.weights[1].current, 1.0f);
    EXPECT_EQ(batch.targetIndices, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(shared.interpolationTargets.size(), 1u);
    EXPECT_EQ(shared.gameFrameRate.load(), 30u);
    EXPECT_EQ(shared.batchFramebufferAddresses, (std::vector<uint32_t>{Shown}));
    {
        std::lock_guard lock(presentMutex);
        EXPECT_EQ(presentWaits, (std::vector<uint64_t>{7}));
    }

    // A new present id moved the batch to the other record; without multisampling only the frame
    // in the target counts as produced for the present thread.
    EXPECT_EQ(shared.interpolationProgressIndex, 1u);
    const InterpolationProgress& progress = shared.interpolationProgress[1];
    EXPECT_EQ(progress.target, 2);
    EXPECT_EQ(progress.produced, 1);
    EXPECT_EQ(progress.state, 0);

    std::lock_guard lock(queue.queueMutex);
    EXPECT_EQ(queue.releasedCursor, 0u);
    EXPECT_EQ(queue.readCursor, 1u);
    std::lock_guard processedLock(queue.processedMutex);
    EXPECT_EQ(queue.processedWorkloadId, 1u);
}

TEST_F(WorkloadThreadTest, BatchesThatCannotBeInterpolatedYieldOneFrame) {
    struct Case {
        const char* name;
        UserConfiguration::RefreshRate refresh;
        uint32_t gameRate;
        bool onScreen;
        bool paused;
        float previous, current;
    };
    const Case cases[] = {
        {"the game's own rate", UserConfiguration::RefreshRate::Original, 30, true, false, 0.0f, 1.0f},
        {"unknown game rate", UserConfiguration::RefreshRate::Manual, 0, true, false, 0.0f, 1.0f},
        {"nothing displayed", UserConfiguration::RefreshRate::Manual, 30, false, false, 0.0f, 1.0f},
        {"paused", UserConfiguration::RefreshRate::Manual, 30, true, true, 0.75f, 0.25f},
    };
    queue.running = true;
    uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shared.userConfig.refreshRate = c.refresh;
        shared.framebufferManager.find(Shown)->onScreen = c.onScreen;
        uint32_t released = 0;
        {
            std::lock_guard lock(queue.queueMutex);
            released = queue.releasedCursor;
        }
        closeWorkload(++id, c.gameRate, c.paused);
        ASSERT_TRUE(queue.runBatch());
        const WorkloadQueue::BatchRecord& batch = queue.lastBatch;
        EXPECT_EQ(batch.frames, 1u);
        EXPECT_FALSE(batch.interpolating);
        ASSERT_EQ(batch.weights.size(), 1u);
        EXPECT_FLOAT_EQ(batch.weights[0].previous, c.previous);
        EXPECT_FLOAT_EQ(batch.weights[0].current, c.current);
        EXPECT_EQ(batch.targetIndices, (std::vector<uint32_t>{0}));
        EXPECT_EQ(shared.currentProgress().target, 1);
        std::lock_guard lock(queue.queueMutex);
        // A paused batch may be rendered again: its slot stays held.
        EXPECT_EQ(queue.releasedCursor, c.paused ? released : batch.start);
    }
    EXPECT_TRUE(shared.interpolationTargets.empty());
}

// Each batch hands its targets out from the first entry on, as the present thread takes frame k's
// image from entry k - 1: the second batch reuses the first's three and adds a fourth.
TEST_F(WorkloadThreadTest, TheSecondBatchAt144ReusesTheTargetsFromTheFirstEntryOn) {
    shared.userConfig.refreshRateTarget = 144;
    queue.running = true;
    closeWorkload(1, 30);
    ASSERT_TRUE(queue.runBatch());
    EXPECT_EQ(queue.lastBatch.frames, 4u);
    EXPECT_EQ(shared.interpolationTargets.size(), 3u);
    EXPECT_EQ(queue.lastBatch.targetIndices, (std::vector<uint32_t>{0, 1, 2, 3}));

    closeWorkload(2, 30);
    ASSERT_TRUE(queue.runBatch());
    const WorkloadQueue::BatchRecord& batch = queue.lastBatch;
    ASSERT_EQ(batch.frames, 5u);
    EXPECT_EQ(shared.interpolationTargets.size(), 4u);
    EXPECT_EQ(batch.targetIndices, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(batch.weights[0].previous, 0.0f);
    EXPECT_NEAR(batch.weights[0].current, 6.0f / 144.0f, 1e-6);
    // The same present id keeps the record; its count starts again for the batch.
    EXPECT_EQ(shared.interpolationProgressIndex, 1u);
    EXPECT_EQ(shared.currentProgress().target, 5);
    EXPECT_EQ(shared.currentProgress().produced, 4);
}

// A target handed out again while the present thread has not shown the previous record's frame in
// it: the next batch of two or more frames is one frame shorter.
TEST_F(WorkloadThreadTest, ATargetReusedBeforeItWasShownShortensTheNextBatch) {
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "not shown");
        queue.pacing = OutputFramePacing();
        queue.running = true;
        uint64_t id = shown ? 10 : 0;
        id++;
        closeWorkload(id, 30, false, id);
        ASSERT_TRUE(queue.runBatch());
        if (shown) {
            std::lock_guard lock(shared.frameMutex);
            shared.currentProgress().presented = shared.currentProgress().produced;
        }
        id++;
        closeWorkload(id, 30, false, id);
        ASSERT_TRUE(queue.runBatch());
        EXPECT_EQ(queue.lastBatch.frames, 2u);
        EXPECT_EQ(queue.pacing.catchUp, !shown);
        id++;
        closeWorkload(id, 30, false, id);
        ASSERT_TRUE(queue.runBatch());
        EXPECT_EQ(queue.lastBatch.frames, shown ? 2u : 1u);
        EXPECT_FLOAT_EQ(queue.lastBatch.weights.back().current, 1.0f);
    }
}

TEST_F(WorkloadThreadTest, ANewerBatchWaitingEndsTheBatchEarly) {
    shared.userConfig.refreshRateTarget = 120;
    queue.running = true;
    closeWorkload(1, 30);
    // The second workload closes while the first one's batch is under way (two waiting together
    // would have gone into one batch).
    duringBatch = [this] { closeWorkload(2, 30); };
    ASSERT_TRUE(queue.runBatch());
    const WorkloadQueue::BatchRecord& batch = queue.lastBatch;
    EXPECT_EQ(batch.count, 1u);
    EXPECT_EQ(batch.frames, 4u);
    // Frame 1 is the first to look at the ring: the second workload waits, so the batch stops.
    EXPECT_TRUE(batch.endedEarly);
    EXPECT_EQ(batch.weights.size(), 2u);
    EXPECT_EQ(shared.currentProgress().state, 1);
    EXPECT_EQ(queue.pacing.gameTicks, queue.pacing.presentTicks);
}

// A batch whose preparation already took longer than the game frame renders its first frame only;
// the skipped frames still consume their ticks and the record says no further frame comes.
TEST_F(WorkloadThreadTest, APreparationPastTheGameFrameTimeSkipsEveryLaterFrame) {
    struct Case {
        std::chrono::microseconds preparation;
        uint32_t rendered;
    };
    shared.userConfig.refreshRateTarget = 120;
    for (const Case c : {Case{std::chrono::microseconds(40'000), 1}, Case{std::chrono::microseconds(0), 4}}) {
        SCOPED_TRACE(c.preparation.count());
        preparation = c.preparation;
        queue.pacing = OutputFramePacing();
        queue.running = true;
        closeWorkload(c.rendered, 30, false, c.rendered);
        ASSERT_TRUE(queue.runBatch());
        const WorkloadQueue::BatchRecord& batch = queue.lastBatch;
        EXPECT_EQ(batch.frames, 4u);
        EXPECT_EQ(batch.weights.size(), c.rendered);
        EXPECT_EQ(batch.skipped, 4 - c.rendered);
        EXPECT_EQ(queue.pacing.gameTicks, queue.pacing.presentTicks);
        EXPECT_EQ(shared.currentProgress().state, c.rendered < 4 ? 1 : 0);
    }
}

TEST_F(WorkloadThreadTest, AConfigurationChangeIsMarkedAppliedAfterTheBatch) {
    queue.running = true;
    shared.userConfigChanged = true;
    closeWorkload(1, 30);
    ASSERT_TRUE(queue.runBatch());
    std::lock_guard lock(shared.configurationMutex);
    EXPECT_FALSE(shared.userConfigChanged);
    EXPECT_TRUE(shared.userConfigApplied);
}

// While frames are presented at a rate of their own, each batch is matched with the one before:
// its workload is paired with the previous batch's. At the game's own rate nothing is matched.
TEST_F(WorkloadThreadTest, EachBatchIsMatchedWithTheOneBeforeWhileFramesArePresentedAtARateOfTheirOwn) {
    queue.running = true;
    struct Step {
        UserConfiguration::RefreshRate rate;
        bool matched;
        bool paired;
    };
    const Step steps[] = {
        {UserConfiguration::RefreshRate::Manual, true, false}, // nothing before it
        {UserConfiguration::RefreshRate::Manual, true, true},
        {UserConfiguration::RefreshRate::Original, false, false},
        {UserConfiguration::RefreshRate::Manual, true, true},
    };
    uint64_t id = 0;
    for (const Step& step : steps) {
        id++;
        SCOPED_TRACE(id);
        shared.userConfig.refreshRate = step.rate;
        closeWorkload(id, 30, false, id);
        ASSERT_TRUE(queue.runBatch());
        const WorkloadProcessor& current = queue.processors[queue.currentProcessor];
        const WorkloadProcessor& previous = queue.processors[queue.previousProcessor];
        ASSERT_EQ(current.slots.size(), 1u);
        EXPECT_EQ(current.processed, step.matched ? 1 : 0);
        const WorkloadInterpolation& record = current.interpolations[current.slots[0]];
        EXPECT_EQ(record.valid, step.paired ? 1 : 0);
        if (step.paired) {
            EXPECT_EQ(record.previousSlot, previous.slots.at(0));
        }
    }
}

// Only a batch that shows frames between two game frames is matched: not one presented at the
// game's own rate (a 60 fps game on a 60 Hz target, the menu's default), of unknown rate, or with
// nothing displayed, though a frame rate is set for all of them.
TEST_F(WorkloadThreadTest, ABatchWithoutInBetweenFramesRunsNoMatching) {
    struct Case {
        const char* name;
        int target;
        uint32_t gameRate;
        bool onScreen;
        bool matched;
    };
    const Case cases[] = {
        {"the game's rate", 60, 60, true, false},  {"above the target", 60, 120, true, false},
        {"unknown game rate", 60, 0, true, false}, {"nothing displayed", 60, 30, false, false},
        {"in-between frames", 60, 30, true, true}, {"the game's rate again", 60, 60, true, false},
    };
    queue.running = true;
    uint64_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shared.userConfig.refreshRateTarget = c.target;
        shared.framebufferManager.find(Shown)->onScreen = c.onScreen;
        id++;
        closeWorkload(id, c.gameRate, false, id);
        ASSERT_TRUE(queue.runBatch());
        EXPECT_EQ(queue.lastBatch.interpolating, c.matched);
        EXPECT_EQ(queue.processors[queue.currentProcessor].processed, c.matched ? 1 : 0);
    }
}

TEST_F(WorkloadThreadTest, TheRealThreadsRenderAHundredBatchesOfAProducer) {
    shared.userConfig.idleWorkActive = true;
    queue.start();
    {
        test_support::Watchdog watchdog("a hundred batches through the workload thread");
        // The Gfx Thread's rhythm when the game waits for each frame: one workload per batch.
        for (uint64_t id = 1; id <= 100; id++) {
            closeWorkload(id, 30, false, id);
            queue.waitForWorkload(id);
        }
        // Once nothing is left the thread polls the ring; synchronize returns between batches.
        queue.synchronize();
        queue.stop();
    }
    std::lock_guard lock(queue.processedMutex);
    EXPECT_EQ(queue.processedWorkloadId, 100u);
    std::lock_guard presentLock(presentMutex);
    ASSERT_EQ(presentWaits.size(), 100u);
    for (size_t i = 0; i < presentWaits.size(); i++) {
        EXPECT_EQ(presentWaits[i], i + 1);
    }
}

TEST_F(WorkloadThreadTest, AProducerAheadOfTheThreadIsServedInBatches) {
    queue.start();
    {
        test_support::Watchdog watchdog("a producer running ahead of the workload thread");
        for (uint64_t id = 1; id <= 100; id++) {
            closeWorkload(id, 30, false, id);
        }
        queue.waitForWorkload(100);
        queue.stop();
    }
    std::lock_guard presentLock(presentMutex);
    ASSERT_FALSE(presentWaits.empty());
    EXPECT_LE(presentWaits.size(), 100u);
    for (size_t i = 1; i < presentWaits.size(); i++) {
        EXPECT_LT(presentWaits[i - 1], presentWaits[i]);
    }
}

TEST_F(WorkloadThreadTest, StoppingEndsTheThreadsWhileTheyWait) {
    shared.userConfig.idleWorkActive = false;
    queue.start();
    test_support::Watchdog watchdog("the threads' end");
    queue.stop();
    EXPECT_FALSE(queue.runBatch());
}

} // namespace
} // namespace Vexil
