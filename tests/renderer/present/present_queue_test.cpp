// The present queue with its real thread on the recording device and a window-less swap chain:
// which entries are shown and which dropped, the producer's wait for room, repeats, the waits for
// a present, and the pacing of presents on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_swap_chain.h"
#include "manual_clock.h"
#include "ntsc_vi.h"
#include "platform/thread.h"
#include "recording_shader_library.h"
#include "vexil/present_queue.h"
#include "vexil/render_worker.h"
#include "vexil/ring_cursor.h"
#include "vexil/shared_resources.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"

namespace Vexil::test {
namespace {

constexpr uint32_t FramebufferAddress = 0x100000;

// A 320 x 240 picture whose scan-out starts on the second line of FramebufferAddress.
VI shownVI() { return ntscVI(FramebufferAddress + 640); }

class PresentQueueTest : public RecordingShaderLibraryTest {
protected:
    void SetUp() override {
        RecordingShaderLibraryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        worker = std::make_unique<RenderWorker>(&device, "Present Graphics", trelm::RenderCommandListType::DIRECT);
        swapChain = std::make_unique<FakeSwapChain>(device, clock, 1920, 1080);
        // The workload thread is stood in for by the test: waits for workloads last until it marks them.
        workloads.running.store(true);
        queue = std::make_unique<PresentQueue>(clock);
        queue->drawHook = [this](trelm::RenderCommandList*, trelm::RenderFramebuffer*) { hookCalls.fetch_add(1); };
    }

    void TearDown() override {
        stop();
        RecordingShaderLibraryTest::TearDown();
    }

    void start() {
        PresentQueueSetup setup;
        setup.device = &device;
        setup.swapChain = swapChain.get();
        setup.presentWorker = worker.get();
        setup.workloadQueue = &workloads;
        setup.sharedResources = &shared;
        setup.shaderLibrary = library.get();
        queue->setup(setup);
    }

    // The workload queue stops first, as in the application's teardown, so that no wait for a
    // workload outlives it.
    void stop() {
        {
            std::lock_guard lock(workloads.processedMutex);
            workloads.running.store(false);
        }
        workloads.processedCondition.notify_all();
        if (queue != nullptr) {
            test_support::run_with_watchdog("the present thread's end", [&] { queue.reset(); });
        }
    }

    // The producer's side: fills the entry at the write cursor and advances.
    void queueEntry(uint64_t presentId, uint64_t workloadId, const VI& vi = VI{}) {
        Present& entry = queue->currentEntry();
        entry.vi = vi;
        entry.repeat = false;
        entry.presentId = presentId;
        entry.workloadId = workloadId;
        entry.oldestWorkloadId = workloadId;
        test_support::run_with_watchdog("room for present " + std::to_string(presentId),
                                        [&] { queue->advanceWriteCursor(); });
    }

    // Waits until the entry was shown or dropped and its handling is over.
    void waitPresented(uint64_t presentId) {
        test_support::run_with_watchdog("present " + std::to_string(presentId),
                                        [&] { queue->waitForPresent(presentId); });
        queue->synchronize();
    }

    void waitUntilAwaited(uint64_t workloadId) {
        test_support::poll_with_watchdog(
            [&] {
                std::lock_guard lock(workloads.queueMutex);
                return workloads.awaitedWorkloadId >= workloadId;
            },
            "the wait for workload " + std::to_string(workloadId));
    }

    int32_t releasedCursor() {
        std::lock_guard lock(queue->queueMutex);
        return queue->releasedCursor;
    }

    test_support::ManualClock clock{platform::Clock::time_point{std::chrono::seconds(1)}};
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<FakeSwapChain> swapChain;
    WorkloadQueue workloads;
    SharedResources shared;
    std::atomic<int> hookCalls{0};
    std::unique_ptr<PresentQueue> queue;
};

// The rings' previous index wraps from the first entry to the last, for both cursor types.
TEST(RingCursorTest, ThePreviousIndexWrapsAtTheFirstEntry) {
    struct Case {
        uint32_t cursor, mask, previous;
    };
    for (const Case c : {Case{0, 3, 3}, Case{1, 3, 0}, Case{3, 3, 2}, Case{0, 7, 7}, Case{5, 7, 4}}) {
        SCOPED_TRACE(c.cursor);
        EXPECT_EQ(ringPreviousIndex(c.cursor, c.mask), c.previous);
        EXPECT_EQ(ringPreviousIndex(int32_t(c.cursor), int32_t(c.mask)), int32_t(c.previous));
    }
}

// Two entries queued before the thread wakes: the first is dropped once its workload is done (its
// id published, nothing drawn), the second is shown with the user interface over it.
TEST_F(PresentQueueTest, TwoEntriesBeforeTheThreadWakesDropTheFirst) {
    queueEntry(1, 5);
    queueEntry(2, 5);
    start();
    waitUntilAwaited(5);
    EXPECT_EQ(queue->lastPresentedId(), 0u);
    workloads.markProcessed(5);
    waitPresented(2);
    EXPECT_EQ(swapChain->presentTimes().size(), 1u);
    EXPECT_EQ(swapChain->acquires(), 1u);
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_EQ(releasedCursor(), 2);
}

// A minimised window drops every entry, finishes the planned frames in the progress record, and
// never holds the producer for long.
TEST_F(PresentQueueTest, AMinimisedWindowDropsEveryEntry) {
    swapChain->empty.store(true);
    {
        std::lock_guard lock(shared.frameMutex);
        shared.currentProgress().target = 3;
    }
    start();
    for (uint64_t id = 1; id <= 10; id++) {
        queueEntry(id, 0);
    }
    waitPresented(10);
    EXPECT_EQ(swapChain->acquires(), 0u);
    EXPECT_TRUE(swapChain->presentTimes().empty());
    EXPECT_EQ(hookCalls.load(), 0);
    std::lock_guard lock(shared.frameMutex);
    EXPECT_EQ(shared.currentProgress().presented, 3);
}

// With three entries queued or in use, a fourth producer waits until the present thread releases one.
TEST_F(PresentQueueTest, AFourthProducerWaitsForARelease) {
    queueEntry(1, 9);
    queueEntry(2, 0);
    queueEntry(3, 0);
    start();
    waitUntilAwaited(9);
    EXPECT_TRUE(queue->isFull());
    std::atomic<bool> advanced{false};
    std::thread producer = platform::start_thread("producer", [&] {
        queueEntry(4, 0);
        advanced.store(true);
    });
    // The entries cannot be released before workload 9 is done, so the producer must still wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(advanced.load());
    workloads.markProcessed(9);
    test_support::join_with_watchdog(producer, "the fourth producer");
    EXPECT_TRUE(advanced.load());
    waitPresented(4);
    // 1 and 2 were dropped for a newer entry; 3 too unless the thread took it before 4 came.
    const size_t presents = swapChain->presentTimes().size();
    EXPECT_GE(presents, 1u);
    EXPECT_LE(presents, 2u);
}

// A renderer slower than the game, in game frames of a clock the test moves: the workload thread's
// batches each take `duration` frames from their start (a stand-in for the GPU's time, taken once
// the batch may begin, that is after its present wait).
class SlowBatches {
public:
    explicit SlowBatches(uint32_t duration) : duration_(duration) {}

    // Workload thread, at the start of each batch.
    void render() {
        std::unique_lock lock(mutex_);
        const uint32_t start = now_;
        end_ = start + duration_;
        rendering_ = true;
        changed_.wait(lock, [&] { return now_ >= end_ || stopping_; });
        rendering_ = false;
    }
    // One game frame passes.
    void tick() {
        {
            std::lock_guard lock(mutex_);
            now_++;
        }
        changed_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }
    // A batch is being rendered and its time has not come yet.
    bool busy() {
        std::lock_guard lock(mutex_);
        return rendering_ && now_ < end_;
    }

private:
    const uint32_t duration_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t now_ = 0;       // guarded by mutex_
    uint32_t end_ = 0;       // guarded by mutex_
    bool rendering_ = false; // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
};

// A swap chain that notes, at each present, the entry shown and the newest workload the workload
// thread had finished by then.
class NotingSwapChain final : public FakeSwapChain {
public:
    NotingSwapChain(trelm::RenderDevice& device, const platform::Clock& clock, WorkloadQueue& workloads)
        : FakeSwapChain(device, clock, 1280, 960), workloads_(workloads) {}

    struct Shown {
        uint64_t presentId = 0;
        uint64_t newestWorkloadId = 0;
    };

    bool present(uint32_t index, trelm::RenderCommandSemaphore** waits, uint32_t count) override {
        Shown shown;
        // The present thread publishes an entry's id before it presents the entry's first image.
        shown.presentId = presents->lastPresentedId();
        {
            std::lock_guard lock(workloads_.processedMutex);
            shown.newestWorkloadId = workloads_.processedWorkloadId;
        }
        {
            std::lock_guard lock(mutex_);
            shown_.push_back(shown);
        }
        return FakeSwapChain::present(index, waits, count);
    }

    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    PresentQueue* presents = nullptr;

private:
    WorkloadQueue& workloads_;
    std::mutex mutex_;
    std::vector<Shown> shown_; // guarded by mutex_
};

// The real workload and present threads with a renderer whose batches take longer than a game
// frame. The test plays the Gfx Thread of a game drawing one frame per tick of the clock: it closes
// the frame's workload and queues its present, unless the present queue is full (the Gfx Thread
// would wait there, so the game's frame comes later). Between ticks both threads finish what
// they can do without the clock. The picture advances at least once in two batch durations and
// never shows a frame more than two game frames older than the newest one the renderer finished.
TEST_F(PresentQueueTest, ARendererSlowerThanTheGameStillAdvancesThePicture) {
    constexpr uint32_t Ticks = 60;
    for (const uint32_t duration : {2u, 3u, 5u}) {
        SCOPED_TRACE(testing::Message() << "batches of " << duration << " game frames");
        stop();
        SlowBatches slow(duration);
        auto sharedResources = std::make_unique<SharedResources>();
        sharedResources->userConfig.refreshRate = UserConfiguration::RefreshRate::Original;
        sharedResources->userConfig.idleWorkActive = false;
        sharedResources->discardFramebuffers = false;
        auto workloadQueue = std::make_unique<WorkloadQueue>();
        auto notingSwapChain = std::make_unique<NotingSwapChain>(device, clock, *workloadQueue);
        queue = std::make_unique<PresentQueue>(clock);
        notingSwapChain->presents = queue.get();
        PresentQueue* presents = queue.get();
        WorkloadQueueSetup workloadSetup;
        workloadSetup.sharedResources = sharedResources.get();
        workloadSetup.presentQueueFull = [presents] { return presents->isFull(); };
        workloadSetup.waitForPresent = [presents, &slow](uint64_t presentId) {
            presents->waitForPresent(presentId);
            slow.render();
        };
        workloadQueue->setup(workloadSetup);
        PresentQueueSetup presentSetup;
        presentSetup.device = &device;
        presentSetup.swapChain = notingSwapChain.get();
        presentSetup.presentWorker = worker.get();
        presentSetup.workloadQueue = workloadQueue.get();
        presentSetup.sharedResources = sharedResources.get();
        presentSetup.shaderLibrary = library.get();
        queue->setup(presentSetup);
        workloadQueue->start();

        const auto processed = [&] {
            std::lock_guard lock(workloadQueue->processedMutex);
            return workloadQueue->processedWorkloadId;
        };
        uint64_t produced = 0;
        // Both threads wait for the clock: the workload thread inside a batch whose time has not
        // come or with nothing to take, the present thread for a workload not yet finished (each
        // entry up to the newest finished one handled and released) or for an entry.
        const auto settle = [&] {
            test_support::poll_with_watchdog(
                [&] {
                    const uint64_t finished = processed();
                    if (!slow.busy() && finished != produced) {
                        return false;
                    }
                    const uint64_t handled = std::min(finished, produced);
                    if (queue->lastPresentedId() != handled || releasedCursor() != int32_t(handled & 3)) {
                        return false;
                    }
                    std::lock_guard lock(workloadQueue->queueMutex);
                    return handled == produced || workloadQueue->awaitedWorkloadId > handled;
                },
                "both threads to wait for the clock");
        };

        uint32_t lastAdvance = 0;
        uint64_t lastShown = 0;
        uint32_t longestStill = 0; // ticks without a newer picture
        uint32_t stillSince = 0;
        for (uint32_t tick = 0; tick < Ticks; tick++) {
            if (!queue->isFull()) {
                produced++;
                Workload& workload = workloadQueue->currentSlot();
                workload.reset();
                workload.workloadId = produced;
                workload.presentId = produced - 1; // the present queued before the frame closed
                workload.gameFrameRate = 60;
                workload.viFramebufferDrawn = true;
                workload.viFramebufferAddress = FramebufferAddress;
                test_support::run_with_watchdog("room for workload " + std::to_string(produced),
                                                [&] { workloadQueue->advanceWriteCursor(); });
                queueEntry(produced, produced);
                workloadQueue->queuePresent(produced, FramebufferAddress);
            }
            settle();
            const std::vector<NotingSwapChain::Shown> shown = notingSwapChain->shown();
            if (!shown.empty() && shown.back().presentId > lastShown) {
                lastShown = shown.back().presentId;
                lastAdvance = tick;
            }
            if (tick - lastAdvance > longestStill) {
                longestStill = tick - lastAdvance;
                stillSince = lastAdvance;
            }
            slow.tick();
        }
        settle();
        EXPECT_LE(longestStill, 2 * duration) << "the picture stood still from tick " << stillSince;

        slow.stop();
        test_support::run_with_watchdog("the workload thread's end", [&] { workloadQueue->stop(); });
        test_support::run_with_watchdog("the present thread's end", [&] { queue.reset(); });
        const std::vector<NotingSwapChain::Shown> shown = notingSwapChain->shown();
        EXPECT_GE(shown.size(), Ticks / (2 * duration));
        for (const NotingSwapChain::Shown& s : shown) {
            EXPECT_LE(s.newestWorkloadId - std::min(s.newestWorkloadId, s.presentId), 2u)
                << "present " << s.presentId << " shown after frame " << s.newestWorkloadId << " was rendered";
        }
    }
}

// A full queue: the producer's next entry joins it in place of one of the two newest entries not
// yet taken, whose contents come back to the write cursor. The older gives way, unless only it
// will be ready when the workload thread's current batch ends; one carrying the CPU's drawing is
// never replaced. When the thread takes an entry, the ids replaced before it count as dropped at
// once: a workload closed after one of them waits for that id before it renders, and it may be
// the very workload the entry waits for.
TEST_F(PresentQueueTest, AFullQueueTakesTheNewestUpdateInPlaceOfAnEntryQueued) {
    const auto fillNext = [&](uint64_t id) {
        Present& next = queue->currentEntry();
        next.presentId = id;
        next.workloadId = id;
        next.oldestWorkloadId = id;
        next.repeat = false;
    };
    queueEntry(1, 1);
    queueEntry(2, 2);
    queueEntry(3, 3);
    ASSERT_TRUE(queue->isFull());
    const int32_t write = queue->writeCursor;
    const int32_t newest = queue->previousIndex();
    const int32_t older = ringPreviousIndex(newest, PresentQueue::EntryMask);

    // Workloads up to 2 taken: entry 2 will be ready first, entry 3 gives way.
    fillNext(5); // 4 was stamped too, and replaced by 5 before 5 came
    ASSERT_TRUE(queue->replaceNewestQueued(2));
    EXPECT_EQ(queue->writeCursor, write);
    EXPECT_EQ(queue->entries[size_t(older)].presentId, 2u);
    EXPECT_EQ(queue->entries[size_t(newest)].presentId, 5u);
    EXPECT_EQ(queue->currentEntry().presentId, 3u) << "the replaced entry's contents to fill again";

    // Workloads up to 5 taken: both will be ready together, the older gives way.
    fillNext(6);
    ASSERT_TRUE(queue->replaceNewestQueued(5));
    EXPECT_EQ(queue->entries[size_t(older)].presentId, 5u);
    EXPECT_EQ(queue->entries[size_t(newest)].presentId, 6u);
    EXPECT_EQ(queue->currentEntry().presentId, 2u);

    queue->entries[size_t(newest)].operationResults.resize(1);
    EXPECT_FALSE(queue->replaceNewestQueued(6)) << "the CPU's drawing was dropped unseen";
    queue->entries[size_t(newest)].operationResults.clear();

    start();
    workloads.markProcessed(1);
    // Entry 1 handled, the thread waits for workload 5 with the ids up to 4 published.
    waitUntilAwaited(5);
    EXPECT_EQ(queue->lastPresentedId(), 4u);
    workloads.markProcessed(6);
    waitPresented(6);
    EXPECT_EQ(releasedCursor(), write);
}

// A repeated entry is shown again but releases neither its entry nor its pooled texture again.
TEST_F(PresentQueueTest, ARepeatIsShownAgainAndReleasedOnce) {
    queue->changeTexturePool.entries[7].id = 7;
    queue->changeTexturePool.entries[7].inUse = true;
    queue->currentEntry().operationResults = {FramebufferOperation::makeWriteChanges(FramebufferAddress, 7)};
    queueEntry(1, 0);
    start();
    waitPresented(1);
    EXPECT_EQ(releasedCursor(), 1);
    {
        std::lock_guard lock(queue->framebufferChangeMutex);
        EXPECT_FALSE(queue->changeTexturePool.entries[7].inUse);
        queue->changeTexturePool.entries[7].inUse = true;
    }
    EXPECT_TRUE(queue->entries[0].operationResults.empty());

    Present& last = queue->entries[queue->previousIndex()];
    last.repeat = true;
    last.presentId = 2;
    last.operationResults = {FramebufferOperation::makeWriteChanges(FramebufferAddress, 7)};
    queue->repeatLastPresent();
    waitPresented(2);
    EXPECT_EQ(swapChain->presentTimes().size(), 2u);
    EXPECT_EQ(hookCalls.load(), 2);
    EXPECT_EQ(releasedCursor(), 1);
    std::lock_guard lock(queue->framebufferChangeMutex);
    EXPECT_TRUE(queue->changeTexturePool.entries[7].inUse);
}

// A wait for a shown id returns at once; a wait for an id never shown returns at shutdown.
TEST_F(PresentQueueTest, WaitsEndWhenShownOrAtShutdown) {
    start();
    queueEntry(1, 0);
    waitPresented(1);
    waitPresented(1);
    std::atomic<bool> returned{false};
    std::thread waiter = platform::start_thread("waiter", [&] {
        queue->waitForPresent(5);
        returned.store(true);
    });
    PresentQueue* stopping = queue.get();
    test_support::run_with_watchdog("the queue's shutdown", [&] { stopping->shutdown(); });
    test_support::join_with_watchdog(waiter, "the wait for present 5");
    EXPECT_TRUE(returned.load());
    EXPECT_LT(queue->lastPresentedId(), 5u);
}

// A framebuffer already on screen whose batch plans no frame draws nothing, but its id is still
// published so that a waiter on a still screen goes on.
TEST_F(PresentQueueTest, AnOnScreenFramebufferWithoutPlannedFramesPublishesItsId) {
    {
        std::lock_guard lock(shared.targetsMutex);
        Framebuffer& framebuffer = shared.framebufferManager.get(FramebufferAddress, 2, 320, 240);
        framebuffer.onScreen = true;
        shared.batchFramebufferAddresses = {FramebufferAddress};
    }
    queueEntry(1, 0, shownVI());
    start();
    waitPresented(1);
    EXPECT_EQ(swapChain->acquires(), 0u);
    EXPECT_EQ(hookCalls.load(), 0);
    std::lock_guard lock(shared.targetsMutex);
    EXPECT_TRUE(shared.framebufferManager.find(FramebufferAddress)->onScreen);
}

// The workload thread records into the shared targets, and tracks their layouts as it records,
// under the render mutex: the present holds it from its first look at the targets until the first
// image is drawn, whether the picture is a framebuffer's target or the entry's copy of game
// memory, and writes the CPU's changes into the shared target first.
TEST_F(PresentQueueTest, DrawsTheFirstImageUnderTheRenderMutex) {
    struct Case {
        const char* what;
        bool framebuffer; // the GPU drew the shown framebuffer; else the picture is game memory
        bool cpuChanges;  // the entry carries the CPU's drawing into it
        long changeDraws; // RAM images drawn into a target: the CPU's changes or the game-memory picture
    };
    const Case cases[] = {
        {"a framebuffer's target", true, false, 0},
        {"a framebuffer's target with the CPU's changes", true, true, 1},
        {"the entry's copy of game memory", false, false, 1},
    };
    // The change writes draw with the multisampling set.
    ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, trelm::RenderMultisampling()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stop();
        workloads.running.store(true);
        queue = std::make_unique<PresentQueue>(clock);
        std::atomic<int> heldWhileDrawing{-1};
        queue->drawHook = [&](trelm::RenderCommandList*, trelm::RenderFramebuffer*) {
            // Asked from another thread: the present thread may not try a mutex it may hold.
            std::thread probe = platform::start_thread("probe", [&] {
                const bool free = shared.renderMutex.try_lock();
                if (free) {
                    shared.renderMutex.unlock();
                }
                heldWhileDrawing.store(free ? 0 : 1);
            });
            probe.join();
        };
        std::string ownTexture;
        {
            std::lock_guard lock(shared.targetsMutex);
            shared.renderTargetManager.destroyAll();
            shared.renderTargetManager.setMultisampling(trelm::RenderMultisampling());
            shared.framebufferManager.framebuffers.clear();
            shared.batchFramebufferAddresses.clear();
            if (c.framebuffer) {
                RenderTarget* own = shared.renderTargetManager.get(RenderTargetKey{FramebufferAddress, 320, 2, 1});
                own->resize(worker.get(), 640, 480);
                ownTexture = nameOf(own->sampledTexture());
                Framebuffer& framebuffer = shared.framebufferManager.get(FramebufferAddress, 2, 320, 240);
                framebuffer.lastUsage = 1;
                shared.batchFramebufferAddresses = {FramebufferAddress};
            }
        }
        {
            std::lock_guard lock(shared.frameMutex);
            shared.currentProgress() = InterpolationProgress{};
            shared.currentProgress().target = 1;
        }
        Present& entry = queue->currentEntry();
        entry.imageBytes.assign(c.framebuffer ? 0 : 320 * 240 * 2, 0x5A);
        entry.operationResults.clear();
        if (c.cpuChanges) {
            std::lock_guard lock(queue->framebufferChangeMutex);
            const TexturePoolEntry& change = queue->changeTexturePool.get(worker.get(), 0, 320, 240, false);
            entry.operationResults = {FramebufferOperation::makeWriteChanges(FramebufferAddress, change.id)};
        }
        device.log.takeLines();
        queueEntry(1, 0, shownVI());
        start();
        waitPresented(1);
        EXPECT_EQ(heldWhileDrawing.load(), 1);
        const std::vector<std::string> lines = device.log.takeLines();
        const auto changesWritten = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("setPipeline " + nameOf(library->fbChangesDrawColor.pipeline.get())) != std::string::npos;
        });
        EXPECT_EQ(changesWritten, c.changeDraws);
        if (c.framebuffer) {
            const auto sampled = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.rfind("set#", 0) == 0 && line.find(" setTexture 0 " + ownTexture) != std::string::npos;
            });
            EXPECT_EQ(sampled, 1);
        }
    }
}

// A picture shown from game memory is uploaded into its target once: a later entry with the same
// image (no CPU drawing in between) uploads nothing, a new image is uploaded again.
TEST_F(PresentQueueTest, AnUnchangedGameMemoryPictureIsNotUploadedAgain) {
    ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, trelm::RenderMultisampling()));
    {
        std::lock_guard lock(shared.frameMutex);
        shared.currentProgress() = InterpolationProgress{};
        shared.currentProgress().target = 1;
    }
    start();
    const struct {
        uint64_t imageId;
        uint8_t fill;
        long uploads;
    } presents[] = {{7, 0x5A, 1}, {7, 0x5A, 0}, {7, 0x5A, 0}, {8, 0x33, 1}, {8, 0x33, 0}};
    uint64_t presentId = 0;
    for (const auto& p : presents) {
        presentId++;
        SCOPED_TRACE(presentId);
        Present& entry = queue->currentEntry();
        entry.imageBytes.assign(320 * 240 * 2, p.fill);
        entry.imageId = p.imageId;
        entry.operationResults.clear();
        device.log.takeLines();
        queueEntry(presentId, 0, shownVI());
        waitPresented(presentId);
        const std::vector<std::string> lines = device.log.takeLines();
        const auto uploads = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("setPipeline " + nameOf(library->fbChangesDrawColor.pipeline.get())) != std::string::npos;
        });
        EXPECT_EQ(uploads, p.uploads);
    }
    EXPECT_GE(hookCalls.load(), 5);
}

// Presents are paced to the present rate only when it is above the game's frame rate.
TEST_F(PresentQueueTest, PacesPresentsAboveTheGameRate) {
    struct Case {
        uint32_t presentRate;
        uint32_t gameRate;
        int64_t gap; // between consecutive presents, on a clock only the pacing moves
    };
    const Case cases[] = {{120, 30, 8'333'333}, {60, 30, 16'666'666}, {30, 30, 0}, {0, 30, 0}, {144, 0, 6'944'444}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.presentRate) + " against " + std::to_string(c.gameRate));
        stop();
        workloads.running.store(true);
        swapChain = std::make_unique<FakeSwapChain>(device, clock, 1920, 1080);
        queue = std::make_unique<PresentQueue>(clock);
        queue->sleepUntil = [this](int64_t deadline) {
            clock.set(platform::Clock::time_point{std::chrono::nanoseconds(deadline)});
        };
        {
            std::lock_guard lock(shared.configurationMutex);
            shared.presentRate = c.presentRate;
        }
        shared.gameFrameRate.store(c.gameRate);
        start();
        for (uint64_t id = 1; id <= 3; id++) {
            queueEntry(id, 0);
            waitPresented(id);
        }
        const std::vector<int64_t> times = swapChain->presentTimes();
        ASSERT_EQ(times.size(), 3u);
        EXPECT_EQ(times[1] - times[0], c.gap);
        EXPECT_EQ(times[2] - times[1], c.gap);
    }
}

// One image per planned frame of the shown framebuffer: without multisampling the first image is
// the framebuffer's own target and the rest come from the interpolation targets; with it, all of
// them do. A batch that ends early shows only what was produced. `presented` counts the images.
TEST_F(PresentQueueTest, ShowsOneImagePerPlannedFrame) {
    struct Case {
        const char* what;
        uint32_t samples;
        int32_t target;
        int32_t produced;
        uint8_t state;
        std::vector<int> images; // -1 the framebuffer's target, k interpolation target k
        int32_t presented;
    };
    const Case cases[] = {
        {"three frames", 1, 3, 3, 0, {-1, 0, 1}, 2},
        {"three frames, multisampled", 4, 3, 3, 0, {0, 1, 2}, 3},
        {"an early end", 1, 3, 1, 1, {-1, 0}, 3},
        {"one frame", 1, 1, 1, 1, {-1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stop();
        workloads.running.store(true);
        queue = std::make_unique<PresentQueue>(clock);
        queue->drawHook = [this](trelm::RenderCommandList*, trelm::RenderFramebuffer*) { hookCalls.fetch_add(1); };
        std::vector<std::string> textures;
        {
            std::lock_guard lock(shared.targetsMutex);
            shared.renderTargetManager.destroyAll();
            shared.renderTargetManager.setMultisampling(trelm::RenderMultisampling());
            RenderTarget* own = shared.renderTargetManager.get(RenderTargetKey{FramebufferAddress, 320, 2, 1});
            own->resize(worker.get(), 640, 480);
            shared.renderTargetManager.multisampling.sampleCount = c.samples;
            shared.framebufferManager.get(FramebufferAddress, 2, 320, 240).onScreen = false;
            shared.batchFramebufferAddresses = {FramebufferAddress};
            textures.push_back(nameOf(own->sampledTexture()));
        }
        {
            std::lock_guard lock(shared.frameMutex);
            shared.interpolationTargets.clear();
            for (int k = 0; k < 3; k++) {
                auto target =
                    std::make_unique<RenderTarget>(FramebufferAddress, 1, trelm::RenderMultisampling(), false);
                target->resize(worker.get(), 640, 480);
                target->resolutionScale = ResolutionScale{2.0f, 2.0f, {0.0f, 0.0f}};
                shared.interpolationTargets.push_back(std::move(target));
            }
            InterpolationProgress& progress = shared.currentProgress();
            progress = InterpolationProgress{};
            progress.target = c.target;
            progress.produced = c.produced;
            progress.state = c.state;
            for (const auto& target : shared.interpolationTargets) {
                textures.push_back(nameOf(target->sampledTexture()));
            }
        }
        device.log.takeLines();
        const uint32_t acquiresBefore = swapChain->acquires();
        queueEntry(1, 0, shownVI());
        start();
        waitPresented(1);
        std::vector<std::string> shown;
        for (const std::string& line : device.log.takeLines()) {
            const size_t at = line.find(" setTexture 0 ");
            if (line.rfind("set#", 0) == 0 && at != std::string::npos) {
                shown.push_back(line.substr(at + 14, line.find(' ', at + 14) - (at + 14)));
            }
        }
        std::vector<std::string> expected;
        for (const int image : c.images) {
            expected.push_back(textures[size_t(image + 1)]);
        }
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(swapChain->acquires() - acquiresBefore, c.images.size());
        std::lock_guard lock(shared.frameMutex);
        EXPECT_EQ(shared.currentProgress().presented, c.presented);
        EXPECT_EQ(shared.currentProgress().presenting, 0);
    }
}

} // namespace
} // namespace Vexil::test
