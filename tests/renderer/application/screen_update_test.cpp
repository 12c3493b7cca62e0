// The screen update's CPU-drawing path on the recording device: when the CPU drew into the shown
// framebuffer, the changes become the entry's operations and are written at once into the state's
// own target of that framebuffer (the one the next copy to game memory reads back), so the
// CPU's drawing is not lost to an older image.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game_memory.h"
#include "ntsc_vi.h"
#include "recording_device.h"
#include "recording_shader_library.h"
#include "vexil/present_queue.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/state.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"

namespace Vexil::test {
namespace {

constexpr uint32_t FramebufferAddress = 0x100000;

class ScreenUpdateTest : public RecordingShaderLibraryTest {
protected:
    void SetUp() override {
        RecordingShaderLibraryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, trelm::RenderMultisampling()));
        worker = std::make_unique<RenderWorker>(&device, "Framebuffer Graphics", trelm::RenderCommandListType::DIRECT);
        makeState();
    }

    // A state of its own over the test's memory and queues.
    void makeState() {
        state = std::make_unique<State>(rdram.get(), &miWord, std::function<void()>());
        StateContext context;
        context.device = &device;
        context.framebufferGraphicsWorker = worker.get();
        context.shaderLibrary = library.get();
        context.workloadQueue = &workloads;
        context.presentQueue = &presents;
        state->setupRenderResources(context);
    }

    void TearDown() override {
        state.reset();
        worker.reset();
        library.reset();
        RecordingDeviceTest::TearDown();
    }

    TestRDRAM rdram;
    uint32_t miWord = 0;
    std::unique_ptr<RenderWorker> worker;
    // Neither queue runs a thread: the test reads the entries the update leaves.
    WorkloadQueue workloads;
    PresentQueue presents;
    std::unique_ptr<State> state;
};

TEST_F(ScreenUpdateTest, TheCPUsDrawingReachesTheStatesOwnTarget) {
    struct Case {
        const char* what;
        bool cpuWrites;     // the CPU changes the picture before the update
        uint32_t lastUsage; // the target that last received the framebuffer's drawing (0: none)
        size_t operations;  // the entry's operation records
        long changeDraws;   // change images drawn into a target
    };
    const Case cases[] = {
        {"the CPU drew into a framebuffer the GPU drew", true, 1, 1, 1},
        {"nothing changed since", false, 1, 0, 0},
        {"the CPU drew into a framebuffer no target holds", true, 0, 1, 0},
    };
    Framebuffer& framebuffer = state->framebufferManager.get(FramebufferAddress, 2, 320, 240);
    framebuffer.writtenBytes = 320 * 240 * 2;
    RenderTarget* target = state->renderTargetManager.get(RenderTargetKey{FramebufferAddress, 320, 2, 1});
    target->resize(worker.get(), 320, 240);
    const std::string targetTexture = nameOf(target->sampledTexture());
    const std::string drawChanges = "setPipeline " + nameOf(library->fbChangesDrawColor.pipeline.get());
    uint8_t value = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framebuffer.lastUsage = c.lastUsage;
        if (c.cpuWrites) {
            rdram[FramebufferAddress + 640 + 100] = ++value;
        }
        device.log.takeLines();
        const size_t index = size_t(presents.writeCursor);
        state->updateScreen(ntscVI(FramebufferAddress + 640), false);
        const Present& entry = presents.entries[index];
        ASSERT_EQ(entry.operationResults.size(), c.operations);
        if (c.operations != 0) {
            EXPECT_EQ(entry.operationResults.front().type, FramebufferOperationType::WriteChanges);
        }
        const std::vector<std::string> lines = device.log.takeLines();
        const long draws = long(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(drawChanges) != std::string::npos;
        }));
        EXPECT_EQ(draws, c.changeDraws);
        if (c.changeDraws != 0) {
            // The change image is drawn into the framebuffer's colour target.
            const bool intoTarget = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(targetTexture) != std::string::npos;
            });
            EXPECT_TRUE(intoTarget);
        }
        // The entry is taken by no present thread: give it back, as the thread would.
        presents.entries[index].operationResults.clear();
        presents.changeTexturePool.resetUse();
        presents.releasedCursor = presents.writeCursor;
    }
}

// The picture in game memory is named by a number that changes only with its bytes, and copied
// into the entry only when the update queues one: an interval that changes nothing leaves the
// entry without a copy. Each set-up runs the same sequence of intervals from a fresh state.
TEST_F(ScreenUpdateTest, TheShownImageIsCopiedOnlyIntoAQueuedEntry) {
    struct Setup {
        const char* what;
        uint32_t writtenBytes; // the known framebuffer's drawn bytes (0: no framebuffer is known)
    };
    struct Step {
        const char* what;
        int32_t cpuWrite; // the image byte the CPU changes before the update (-1: none)
        bool viChange;    // the VI registers change (the picture stays)
        bool queued;      // the update queues an entry
        bool newImage;    // with a new image number
    };
    const Setup setups[] = {
        {"no framebuffer known", 0},
        {"a framebuffer drawn whole", 320 * 240 * 2},
        {"a framebuffer drawn in its upper half", 320 * 120 * 2},
    };
    const Step steps[] = {
        {"the first picture", -1, false, true, true},
        {"nothing changed", -1, false, false, false},
        {"the CPU wrote into the picture's first rows", 700, false, true, true},
        {"nothing changed again", -1, false, false, false},
        {"the CPU wrote into the picture's last rows", 320 * 230 * 2, false, true, true},
        {"the VI registers changed", -1, true, true, false},
        {"nothing changed after that", -1, false, false, false},
    };
    const uint32_t imageAddress = FramebufferAddress;
    const size_t imageBytes = 320 * 240 * 2;
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.what);
        makeState();
        if (setup.writtenBytes != 0) {
            Framebuffer& framebuffer = state->framebufferManager.get(FramebufferAddress, 2, 320, 240);
            framebuffer.writtenBytes = setup.writtenBytes;
        }
        VI vi = ntscVI(FramebufferAddress + 640);
        uint64_t imageId = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.cpuWrite >= 0) {
                rdram[imageAddress + uint32_t(step.cpuWrite)]++;
            }
            if (step.viChange) {
                vi.xTransform++;
            }
            const int32_t index = presents.writeCursor;
            presents.entries[size_t(index)].imageBytes.clear();
            state->updateScreen(vi, false);
            const Present& entry = presents.entries[size_t(index)];
            ASSERT_EQ(presents.writeCursor != index, step.queued);
            if (!step.queued) {
                EXPECT_TRUE(entry.imageBytes.empty());
                continue;
            }
            ASSERT_EQ(entry.imageBytes.size(), imageBytes);
            EXPECT_TRUE(std::equal(entry.imageBytes.begin(), entry.imageBytes.end(), rdram + imageAddress));
            EXPECT_EQ(entry.imageId != imageId, step.newImage);
            imageId = entry.imageId;
            // The entry is taken by no present thread: give it back, as the thread would.
            presents.entries[size_t(index)].operationResults.clear();
            presents.changeTexturePool.resetUse();
            presents.releasedCursor = presents.writeCursor;
        }
    }
}

// A renderer slower than the VI clock gets one update for several intervals: the game's frame
// rate, measured in intervals, comes out the same as with one update per interval. The game
// shows a new picture every `frameIntervals` intervals, by swapping framebuffers or by drawing
// with the CPU into the one shown.
TEST_F(ScreenUpdateTest, MergedIntervalsGiveTheSameGameFrameRate) {
    struct Case {
        const char* what;
        uint32_t frameIntervals;  // VI intervals per game frame
        uint32_t mergedIntervals; // intervals each update stands for
        bool cpuDrawn;            // the game draws with the CPU instead of swapping framebuffers
        uint32_t rate;
    };
    const Case cases[] = {
        {"30 fps, two intervals per update", 2, 2, false, 30},
        {"15 fps, two intervals per update", 4, 2, false, 15},
        {"20 fps, three intervals per update", 3, 3, false, 20},
        {"30 fps drawn by the CPU, two intervals per update", 2, 2, true, 30},
    };
    const auto measure = [&](const Case& c, uint32_t perUpdate) {
        makeState();
        for (uint32_t interval = perUpdate - 1; interval < 24 * c.frameIntervals; interval += perUpdate) {
            const uint32_t frame = interval / c.frameIntervals;
            uint32_t origin = FramebufferAddress + 640;
            if (c.cpuDrawn) {
                rdram[FramebufferAddress + 640 + 100] = uint8_t(frame + 1);
            } else {
                origin += (frame % 2) * 0x40000;
            }
            test_support::run_with_watchdog("a screen update",
                                            [&] { state->updateScreen(ntscVI(origin), false, perUpdate); });
            // The entry is taken by no present thread: give it back, as the thread would.
            presents.entries[size_t(presents.previousIndex())].operationResults.clear();
            presents.releasedCursor = presents.writeCursor;
        }
        return state->viHistory.gameFrameRate();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(measure(c, 1), c.rate) << "one update per interval";
        EXPECT_EQ(measure(c, c.mergedIntervals), c.rate) << "merged updates";
    }
}

// Updates merged in steps that do not line up with the game's frames: each update stands for one
// to three intervals, in a fixed or an irregular order, and shows the registers of its last
// interval. No update ever reads a rate other than the game's; where merges are never longer than
// the game's frame, the game's rate is read for at least 9 of 10 updates once it has shown a few
// frames. A longer update can hold two of its frames, and a game that swaps two framebuffers then
// shows the same registers as before it (30 fps merged in threes looks just like 10 fps): those
// read 0, the rate not known, rather than a slower one.
TEST_F(ScreenUpdateTest, IrregularlyMergedUpdatesGiveTheGamesFrameRate) {
    struct Case {
        const char* what;
        uint32_t frameIntervals; // VI intervals per game frame
        uint32_t fewest;         // intervals an update stands for: fewest to most, in a random order
        uint32_t most;
        bool cpuDrawn;      // the game draws with the CPU instead of swapping framebuffers
        uint32_t leastRead; // updates of 100 that read the game's rate
    };
    const Case cases[] = {
        {"30 fps, two intervals per update", 2, 2, 2, false, 90},
        {"30 fps, one or two", 2, 1, 2, false, 90},
        {"30 fps drawn by the CPU, one or two", 2, 1, 2, true, 90},
        {"20 fps, two", 3, 2, 2, false, 90},
        {"20 fps, three", 3, 3, 3, false, 90},
        {"20 fps, one or two", 3, 1, 2, false, 90},
        {"20 fps, one to three", 3, 1, 3, false, 90},
        {"20 fps, two or three", 3, 2, 3, false, 90},
        {"15 fps, three", 4, 3, 3, false, 90},
        {"15 fps, one or two", 4, 1, 2, false, 90},
        {"15 fps, one to three", 4, 1, 3, false, 90},
        {"15 fps drawn by the CPU, one to three", 4, 1, 3, true, 90},
        {"30 fps, one interval per update", 2, 1, 1, false, 90},
        {"15 fps, one", 4, 1, 1, false, 90},
        {"30 fps, three: every other update hides two swaps", 2, 3, 3, false, 0},
        {"30 fps, two or three", 2, 2, 3, false, 0},
        {"30 fps, one to three", 2, 1, 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeState();
        std::mt19937 random(7);
        const uint32_t rate = 60 / c.frameIntervals;
        uint32_t interval = 0; // the last interval the update stands for
        uint32_t counted = 0;
        uint32_t right = 0;
        uint32_t wrong = 0;
        while (counted < 100) {
            const uint32_t merged = c.fewest + uint32_t(random() % (c.most - c.fewest + 1));
            interval += merged;
            const uint32_t frame = interval / c.frameIntervals;
            uint32_t origin = FramebufferAddress + 640;
            if (c.cpuDrawn) {
                rdram[FramebufferAddress + 640 + 100] = uint8_t(frame + 1);
            } else {
                origin += (frame % 2) * 0x40000;
            }
            test_support::run_with_watchdog("a screen update",
                                            [&] { state->updateScreen(ntscVI(origin), false, merged); });
            presents.entries[size_t(presents.previousIndex())].operationResults.clear();
            presents.releasedCursor = presents.writeCursor;
            if (frame >= 8) {
                counted++;
                const uint32_t reading = state->viHistory.gameFrameRate();
                right += reading == rate ? 1 : 0;
                wrong += reading != rate && reading != 0 ? 1 : 0;
            }
        }
        EXPECT_GE(right, c.leastRead) << "updates read at " << rate << " fps, of " << counted;
        EXPECT_EQ(wrong, 0u) << "updates read at another rate than " << rate << " fps, of " << counted;
    }
}

// Behind a present thread that holds every entry while it waits for a slower renderer, a screen
// update does not wait for room (that would hold the game's next graphics task): it takes the place
// of the newest entry queued. An entry carrying the CPU's drawing is never replaced: the update
// waits for room then.
TEST_F(ScreenUpdateTest, OnAFullPresentQueueAnUpdateTakesThePlaceOfTheNewestQueued) {
    const auto fill = [&] {
        // The entry after the write cursor in use by the present thread, the two after it queued.
        presents.releasedCursor = (presents.writeCursor + 1) & PresentQueue::EntryMask;
        presents.readCursor = (presents.writeCursor + 2) & PresentQueue::EntryMask;
    };
    // As while its thread runs: an advance on a full queue waits for room.
    presents.running.store(true);
    fill();
    const int32_t write = presents.writeCursor;
    const int32_t newest = presents.previousIndex();
    const int32_t older = presents.readCursor;
    presents.entries[size_t(older)].presentId = 39;
    presents.entries[size_t(newest)].presentId = 40;
    VI vi = ntscVI(FramebufferAddress + 640);
    vi.xTransform++;
    test_support::run_with_watchdog("an update on a full present queue", [&] { state->updateScreen(vi, false); });
    EXPECT_EQ(presents.writeCursor, write) << "the queue grew";
    // Nothing rendered or being rendered: the older entry gives way.
    EXPECT_FALSE(presents.entries[size_t(newest)].vi.differs(vi)) << "the newest entry is not the update";
    EXPECT_EQ(presents.entries[size_t(newest)].presentId, state->presentCounter);
    EXPECT_EQ(presents.entries[size_t(older)].presentId, 40u);
    EXPECT_EQ(presents.entries[size_t(write)].presentId, 39u);

    // The newest entry carries the CPU's drawing: the next update waits for room.
    presents.entries[size_t(newest)].operationResults.resize(1);
    vi.xTransform++;
    std::thread update([&] { state->updateScreen(vi, false); });
    test_support::poll_with_watchdog([&] { return workloads.presentBlocked.load(); }, "the update to wait for room");
    EXPECT_EQ(presents.writeCursor, write);
    {
        std::lock_guard lock(presents.queueMutex);
        presents.releasedCursor = presents.readCursor;
    }
    presents.queueCondition.notify_all();
    test_support::join_with_watchdog(update, "the waiting update's end");
    EXPECT_NE(presents.writeCursor, write) << "the update was not queued";
    EXPECT_FALSE(presents.entries[size_t(newest)].operationResults.empty()) << "the CPU's drawing was replaced";
    EXPECT_FALSE(presents.entries[size_t(write)].vi.differs(vi));
    presents.entries[size_t(newest)].operationResults.clear();
    presents.running.store(false);
}

} // namespace
} // namespace Vexil::test
