// The workload ring: its cursors, the wait for a released slot, the batch decision over closed
// slots, the present list and the frame log.

#include "vexil/workload_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <thread>

#include "log_capture.h"
#include "manual_clock.h"
#include "platform/thread.h"
#include "vexil/workload.h"
#include "watchdog.h"

namespace Vexil {
namespace {

using BatchEnd = WorkloadQueue::BatchEnd;

// A closed workload of the ring as the full sync stamps it.
struct Closed {
    // Field order matters to the tables below, which fill it positionally: {1, 1, 0x1000} is id 1
    // with one pair showing 0x1000, and {2} is id 2 with every default.
    uint64_t id = 0;
    uint32_t pairs = 1;
    uint32_t shown = 0; // 0: no shown framebuffer
    bool offscreen = false;
    bool paused = false;
};

// Writes the slot in place and leaves the ring's cursors alone, so a caller has to move
// writeCursor past the slot itself before the queue counts it as closed.
void close(WorkloadQueue& queue, uint32_t index, const Closed& closed) {
    Workload& w = queue.slot(index);
    w.reset();
    w.workloadId = closed.id;
    // The vector only grows, since count alone says how many entries are in use. With closed.pairs
    // at 0 it keeps its size and the count becomes 0.
    w.fbPairs.pairs.resize(std::max<size_t>(w.fbPairs.pairs.size(), closed.pairs));
    w.fbPairs.count = closed.pairs;
    w.viFramebufferDrawn = closed.shown != 0;
    w.viFramebufferAddress = closed.shown;
    w.drawsOffscreen = closed.offscreen;
    w.paused = closed.paused ? 1 : 0;
}

// The write cursor may not step onto the released slot. A fresh ring of 64 slots has that one at
// 63, so the writer gets 62 free steps from 0 and blocks on the 63rd.
TEST(WorkloadQueueTest, AFreshRingAdvancesUpToTheReleasedSlotAndThenWaitsForIt) {
    WorkloadQueue queue;
    // The test stands in for a running workload thread.
    queue.running = true;
    EXPECT_EQ(queue.readCursor, 0u);
    EXPECT_EQ(queue.writeCursor, 0u);
    EXPECT_EQ(queue.releasedCursor, 63u);
    EXPECT_EQ(queue.previousIndex(), 63u);
    for (uint32_t i = 0; i < 62; i++) {
        queue.advanceWriteCursor();
    }
    EXPECT_EQ(queue.writeCursor, 62u);
    EXPECT_EQ(queue.previousIndex(), 61u);

    std::atomic<bool> advanced{false};
    std::thread producer;
    {
        test_support::Watchdog watchdog("the advance after slot 62");
        producer = platform::start_thread("producer", [&] {
            queue.advanceWriteCursor();
            advanced = true;
        });
        // Once the producer registered itself it is inside the advance; while slot 63 is the
        // released one it cannot leave it.
        for (;;) {
            // The lock lives for one pass of the loop, so the mutex is free between two looks and
            // the producer can get at it.
            std::lock_guard lock(queue.queueMutex);
            if (queue.producerThreadId == producer.get_id()) {
                break;
            }
        }
        {
            // The cursor changes under the mutex, so the change cannot slip in between the
            // producer's check and its sleep, where the notification after it would be lost.
            std::lock_guard lock(queue.queueMutex);
            EXPECT_FALSE(advanced.load());
            EXPECT_EQ(queue.writeCursor, 62u);
            // With the released slot at 0, the step from 62 to 63 no longer meets it; the step
            // after that one would.
            queue.releasedCursor = 0;
        }
        // As the workload thread does when it releases slots.
        queue.queueCondition.notify_all();
        // After the join no other thread uses the queue, so the checks below read its cursors
        // without the lock.
        producer.join();
    }
    EXPECT_TRUE(advanced.load());
    EXPECT_EQ(queue.writeCursor, 63u);
    EXPECT_EQ(queue.previousIndex(), 62u);
}

// The producer sleeps on the queue's condition while the ring is full; a stopping queue releases
// nothing more, so the wait ends there with the cursor where it was.
TEST(WorkloadQueueTest, AProducerWaitingOnAFullRingReturnsWhenTheQueueStops) {
    WorkloadQueue queue;
    queue.running = true;
    for (uint32_t i = 0; i < 62; i++) {
        queue.advanceWriteCursor();
    }
    std::atomic<bool> advanced{false};
    test_support::Watchdog watchdog("the waiting producer's end at the queue's stop");
    std::thread producer = platform::start_thread("producer", [&] {
        queue.advanceWriteCursor();
        advanced = true;
    });
    for (;;) {
        std::lock_guard lock(queue.queueMutex);
        if (queue.producerThreadId == producer.get_id()) {
            break;
        }
    }
    EXPECT_FALSE(advanced.load());
    // No thread was started here and running was set by hand, so what this checks is that stop()
    // by itself wakes a sleeping producer.
    queue.stop();
    producer.join();
    EXPECT_TRUE(advanced.load());
    // The slot after 62 was never released, so a cursor at 63 would mean that the producer had
    // stepped onto a slot still held.
    EXPECT_EQ(queue.writeCursor, 62u);
}

TEST(WorkloadQueueTest, TheBatchEndsWhereTheSlotsCursorsAndPresentListSayIt) {
    struct Case {
        const char* name;
        std::vector<Closed> closed;
        // Drawing frames the last displayed frame took. A shown frame reached with fewer is held
        // back at first: one closed workload against 2 gives no batch even with its present
        // queued.
        uint32_t gameFramesBefore = 0;
        std::vector<WorkloadQueue::PresentRecord> presents;
        // 0 stands for no waiter. Workloads 1 and 2, showing nothing, give no batch with 0, but go
        // together as a batch of two once 2 is awaited.
        uint64_t awaited = 0;
        // The ring is full when the slot after the write cursor is the released one: two closed
        // workloads put the cursor at 2, so 3 means full, while 63 leaves plenty of room.
        uint32_t released = 63;
        uint32_t count;
        // Empty when takeBatch is expected to leave the caller's reason unwritten, which goes with
        // a count of 0.
        std::optional<BatchEnd> reason;
    };
    // A change of the shown framebuffer is what completes a frame. Take the five workloads
    // alternating between 0x1000 and 0x2000: the present record names workload 3, workload 4 is
    // complete because 5 shows the other framebuffer, and 5 has nothing behind it yet. The batch
    // therefore takes 4 and ends with Next.
    const std::vector<Case> cases = {
        {"nothing closed", {}, 0, {}, 0, 63, 0, std::nullopt},
        {"nothing closed on a full ring", {}, 0, {}, 0, 1, 0, BatchEnd::Full},
        {"paused at the head", {{1, 1, 0, false, true}, {2}}, 0, {}, 0, 63, 1, BatchEnd::Paused},
        {"paused after others", {{1}, {2}, {3, 1, 0, false, true}}, 0, {}, 0, 63, 2, BatchEnd::Paused},
        {"present with both records",
         {{1, 1, 0x1000}, {2, 1, 0x1000}},
         2,
         {{1, 0x1000}, {2, 0x1000}},
         0,
         63,
         2,
         BatchEnd::Present},
        {"present of the first alone is too few", {{1, 1, 0x1000}}, 2, {{1, 0x1000}}, 0, 63, 0, std::nullopt},
        {"wait without the second record",
         {{1, 1, 0x1000}, {2, 1, 0x1000}},
         2,
         {{1, 0x1000}},
         0,
         63,
         2,
         BatchEnd::Wait},
        {"next displayed frame", {{1, 1, 0x1000}, {2, 1, 0x2000}}, 0, {}, 0, 63, 1, BatchEnd::Next},
        {"offscreen after a shown frame", {{1, 1, 0x1000}, {2, 1, 0, true}}, 0, {}, 0, 63, 1, BatchEnd::Next},
        {"ring full after the walk", {{1}, {2}}, 0, {}, 0, 3, 2, BatchEnd::Full},
        {"nobody waits", {{1}, {2}}, 0, {}, 0, 63, 0, std::nullopt},
        {"an awaited workload", {{1}, {2}}, 0, {}, 2, 63, 2, BatchEnd::Wait},
        // Behind the game: the displayed frames complete behind the first go in the same batch.
        {"the screen was handed a later frame too",
         {{1, 1, 0x1000}, {2, 1, 0x2000}},
         1,
         {{1, 0x1000}, {2, 0x2000}},
         0,
         63,
         2,
         BatchEnd::Present},
        {"a frame the next one completed",
         {{1, 1, 0x1000}, {2, 1, 0x2000}, {3, 1, 0x1000}},
         1,
         {{1, 0x1000}},
         0,
         63,
         2,
         BatchEnd::Next},
        {"the frames up to the newest complete one",
         {{1, 1, 0x1000}, {2, 1, 0x2000}, {3, 1, 0x1000}, {4, 1, 0x2000}, {5, 1, 0x1000}},
         1,
         {{3, 0x1000}},
         0,
         63,
         4,
         BatchEnd::Next},
        {"a paused workload behind them",
         {{1, 1, 0x1000}, {2, 1, 0x2000}, {3, 1, 0, false, true}},
         1,
         {{1, 0x1000}, {2, 0x2000}},
         0,
         63,
         2,
         BatchEnd::Present},
        {"a later frame not complete yet",
         {{1, 1, 0x1000}, {2, 1, 0x2000}},
         1,
         {{1, 0x1000}},
         0,
         63,
         1,
         BatchEnd::Present},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new queue for each case, so that no cursor, present record or awaited id carries over
        // into the next one.
        WorkloadQueue queue;
        for (uint32_t i = 0; i < c.closed.size(); i++) {
            close(queue, i, c.closed[i]);
        }
        // One past the last closed slot; with no closed workloads it equals the read cursor and
        // the ring is empty.
        queue.writeCursor = uint32_t(c.closed.size());
        queue.releasedCursor = c.released;
        queue.gameFramesBefore = c.gameFramesBefore;
        queue.awaitedWorkloadId = c.awaited;
        for (const auto& present : c.presents) {
            queue.queuePresent(present.workloadId, present.framebufferAddress);
        }
        std::optional<BatchEnd> reason;
        BatchEnd stored = BatchEnd::Present;
        uint32_t count = 0;
        {
            // takeBatch runs with the queue's mutex held by its caller, here and in
            // HeldFixture::take.
            std::lock_guard lock(queue.queueMutex);
            // A value that no case expects. If it is still there after the call, no reason was
            // written, and that must not be mistaken for a real end.
            const BatchEnd untouched = BatchEnd(99);
            stored = untouched;
            count = queue.takeBatch(0, &stored);
            if (stored != untouched) {
                reason = stored;
            }
        }
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(reason, c.reason);
    }
}

// A shown frame with fewer drawing frames than the last displayed one, ready because somebody
// waits for it.
struct HeldFixture {
    // The queue goes on reading this clock after construction, so the clock has to outlive the
    // fixture; the tests declare it first for that.
    explicit HeldFixture(test_support::ManualClock& clock) : queue(clock) {
        close(queue, 0, {7, 1, 0x1000});
        queue.writeCursor = 1;
        // One closed drawing frame against two before it: this is what holds the batch back
        // although workload 7 is awaited.
        queue.gameFramesBefore = 2;
        queue.awaitedWorkloadId = 7;
    }
    std::pair<uint32_t, std::optional<BatchEnd>> take() {
        std::lock_guard lock(queue.queueMutex);
        BatchEnd reason = BatchEnd(99);
        const uint32_t count = queue.takeBatch(0, &reason);
        return {count, reason == BatchEnd(99) ? std::nullopt : std::optional(reason)};
    }
    WorkloadQueue queue;
};

TEST(WorkloadQueueTest, ABatchHeldBackLongerThan300MillisecondsIsTaken) {
    test_support::ManualClock clock;
    HeldFixture fixture(clock);
    // The limit includes its end: at 299,999,999 ns the batch is still held, and one nanosecond
    // more, exactly 300 ms, lets it go.
    EXPECT_EQ(fixture.take(), std::make_pair(0u, std::optional<BatchEnd>()));
    clock.advance(std::chrono::nanoseconds(299'999'999));
    EXPECT_EQ(fixture.take(), std::make_pair(0u, std::optional<BatchEnd>()));
    clock.advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(fixture.take(), std::make_pair(1u, std::optional<BatchEnd>(BatchEnd::Held)));
}

TEST(WorkloadQueueTest, ABlockedPresentQueueReleasesTheBatchOnlyWhenItHasNoRoom) {
    test_support::ManualClock clock;
    HeldFixture fixture(clock);
    bool presentFull = false;
    WorkloadQueueSetup setup;
    // Captures the flag by reference, so the test changes the answer between two takes without
    // another setup.
    setup.presentQueueFull = [&] { return presentFull; };
    fixture.queue.setup(setup);
    // The clock stands still in this test, so the 300 ms limit cannot be what frees the batch. It
    // takes both a blocked present and a full queue; either one alone leaves it held.
    fixture.queue.presentBlocked = true;
    EXPECT_EQ(fixture.take(), std::make_pair(0u, std::optional<BatchEnd>()));
    presentFull = true;
    EXPECT_EQ(fixture.take(), std::make_pair(1u, std::optional<BatchEnd>(BatchEnd::Held)));
    fixture.queue.presentBlocked = false;
    EXPECT_EQ(fixture.take(), std::make_pair(0u, std::optional<BatchEnd>()));
}

TEST(WorkloadQueueTest, ThePresentListKeepsTheLastEightAndAWaitRaisesTheAwaitedIds) {
    WorkloadQueue queue;
    for (uint64_t id = 1; id <= 9; id++) {
        // Nine records for eight entries: id 9 overwrites id 1 in entry 0 and the index moves on
        // to 1.
        queue.queuePresent(id, uint32_t(0x1000 * id));
    }
    std::vector<uint64_t> ids;
    for (const auto& record : queue.presentList) {
        ids.push_back(record.workloadId);
    }
    // The entries are in ring order, 9 first and then 2 to 8, so they are sorted before the
    // comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(queue.presentListIndex, 1u);

    // The producer is the thread that advanced the ring; a wait on a stopped queue returns at once.
    test_support::Watchdog watchdog("waits on a stopped queue");
    // Makes this thread the producer, so the wait for 5 below also raises awaitedByProducer, while
    // the wait for 8 from the other thread raises only the general id.
    queue.advanceWriteCursor();
    queue.waitForWorkload(5);
    EXPECT_EQ(queue.awaitedWorkloadId, 5u);
    EXPECT_EQ(queue.awaitedByProducer, 5u);
    std::thread other = platform::start_thread("present", [&] { queue.waitForWorkload(8); });
    other.join();
    EXPECT_EQ(queue.awaitedWorkloadId, 8u);
    EXPECT_EQ(queue.awaitedByProducer, 5u);
    // Nothing has been taken from the ring yet, so the read cursor has to stay at 0 and not wrap
    // back to 63.
    queue.repeatLastWorkload();
    EXPECT_EQ(queue.readCursor, 0u);
}

// The wait goes on through an earlier workload's processing (which wakes it) and returns once its
// own workload was processed.
TEST(WorkloadQueueTest, AWaitReturnsOnceTheWorkloadWasProcessed) {
    WorkloadQueue queue;
    queue.running = true;
    test_support::Watchdog watchdog("the wait for workload 3");
    std::atomic<bool> returned = false;
    uint64_t processedOnReturn = 0;
    std::thread waiter = platform::start_thread("present", [&] {
        queue.waitForWorkload(3);
        {
            // Read by the waiter itself right after its wait, so the value shows what had been
            // processed at that moment and not what the test thread did later.
            std::lock_guard lock(queue.processedMutex);
            processedOnReturn = queue.processedWorkloadId;
        }
        returned = true;
    });
    for (;;) {
        std::lock_guard lock(queue.queueMutex);
        // Workload 2 is marked only once the wait is registered; marked earlier, it might wake
        // nobody and the check that the wait goes on would prove little.
        if (queue.awaitedWorkloadId == 3) {
            break;
        }
    }
    queue.markProcessed(2);
    // That a wait does not return can only be watched for a while. The loop leaves early if it
    // does return, so only a passing run spends the full 50 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (!returned && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(returned) << "the wait for workload 3 returned once workload 2 was processed";
    queue.markProcessed(3);
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(processedOnReturn, 3u);
    queue.running = false;
}

TEST(WorkloadQueueTest, AnEmptyFrameLogVariableTurnsTheLogOnAndItsLinesAreWritten) {
    ::setenv("VEXIL_FRAME_LOG", "", 1);
    WorkloadQueue queue;
    // The variable is read during setup, so the log stays on after it is unset again.
    queue.setup({});
    ::unsetenv("VEXIL_FRAME_LOG");
    ASSERT_TRUE(queue.frameLog);
    close(queue, 0, {4, 2, 0x100000});
    Workload& w = queue.slot(0);
    w.fbPairs.pairs[0].colorAddress = 0x100000;
    w.fbPairs.pairs[0].colorWidth = 320;
    w.fbPairs.pairs[0].drawColorArea = FixedRect(0, 0, 40, 40);
    // This pair gets no draw area, which is what puts "/empty" behind its width in the expected
    // line.
    w.fbPairs.pairs[1].colorAddress = 0x200000;
    w.fbPairs.pairs[1].colorWidth = 64;
    // No pairs and no shown framebuffer: the workload counts in n=2 but not in drawn=1, and its
    // own line ends right after the colon.
    close(queue, 1, {5, 0});
    queue.gameFramesBefore = 1;

    test_support::LogCapture capture("frame");
    queue.queuePresent(4, 0x100000);
    // The queue is not running, so this returns at once, yet it still writes its WAIT line.
    queue.waitForWorkload(4);
    queue.logBatch(0, 2, BatchEnd::Present);
    const std::vector<std::string> lines = capture.texts();
    ASSERT_EQ(lines.size(), 5u);
    // The lines carrying a time are matched by pattern since its value varies; the workload lines
    // have none and are compared exactly.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("PQ t=[0-9]+ wl=4 fb=00100000")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("WAIT t=[0-9]+ wl=4")));
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("GF t=[0-9]+ n=2 end=present drawn=1 before=1")));
    EXPECT_EQ(lines[3], "  WL 4 shown=00100000 off=0 pairs=2: 00100000/320 00200000/64/empty");
    EXPECT_EQ(lines[4], "  WL 5 shown=00000000 off=0 pairs=0:");
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.stream, platform::LogStream::StandardError);
    }
}

TEST(WorkloadQueueTest, WithoutTheVariableNothingIsLogged) {
    ::unsetenv("VEXIL_FRAME_LOG");
    WorkloadQueue queue;
    // Setup has to come after the variable is removed, as it decides there whether the log is on.
    queue.setup({});
    test_support::LogCapture capture("frame");
    queue.queuePresent(1, 0x1000);
    queue.waitForWorkload(1);
    EXPECT_TRUE(capture.texts().empty());
}

} // namespace
} // namespace Vexil
