// Frames copied into game memory one display list late by the display-list state, on the
// recording device with scripted readbacks: a clean copy lands whole and leaves a hash that sees
// no CPU change; a guest thread writing the framebuffer meanwhile never loses a word; reports are
// throttled; with waiting the check leaves frames whose readback has not finished.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "frame_recording_test.h"
#include "game_memory.h"
#include "log_capture.h"
#include "tavric/rdram.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/state.h"
#include "vulkan_test_harness.h"
#include "watchdog.h"

namespace Vexil::test {
namespace {

// Two bytes per pixel make 64 * 2 * 16 = 2048 bytes, or 512 words.
constexpr uint32_t Address = 0x100000;
constexpr uint32_t Width = 64;
constexpr uint32_t Rows = 16;
constexpr uint32_t Words = Width * 2 * Rows / 4;

// Each round is queueFrame, then check. queueFrame needs the worker's command list open and leaves
// it executed; check opens it again once the state no longer counts the worker as executed.
class LateCopyTest : public FrameRecordingTest {
protected:
    void SetUp() override {
        FrameRecordingTest::SetUp();
        ASSERT_NE(rdram.get(), nullptr);
        framebuffer = &state.framebufferManager.get(Address, 2, Width, Rows);
        framebuffer->writtenBytes = Words * 4;
        target.resize(worker.get(), Width, Rows);
        state.context.framebufferGraphicsWorker = worker.get();
    }

    // The guest thread stores to these words atomically, so they are read the same way.
    uint32_t word(uint32_t index) {
        return std::atomic_ref<uint32_t>(*wordPointer(index)).load(std::memory_order_relaxed);
    }
    uint32_t* wordPointer(uint32_t index) { return reinterpret_cast<uint32_t*>(rdram + Address + index * 4); }

    // Fills the framebuffer's memory with `before`, queues the frame's write-back, executes the
    // worker's list, lists the frame late and scripts its readback to hold `frame`.
    void queueFrame(uint32_t (*before)(uint32_t), uint32_t (*frame)(uint32_t)) {
        // The old words must be in place before the write-back is queued: a word that differs from
        // them when the check runs counts as written by the CPU.
        for (uint32_t i = 0; i < Words; i++) {
            *wordPointer(i) = before(i);
        }
        if (!framebuffer->changes.readbackPending()) {
            framebuffer->changes.compact();
        }
        framebuffer->copyTargetToRAM(worker.get(), &target, Width, 0, Rows, 0, 1, *library);
        worker->commandList->end();
        worker->execute();
        state.framebufferWorkerExecuted = true;
        state.addRAMWriteback(*framebuffer, Width, 0, Rows);
        ASSERT_TRUE(framebuffer->changes.readbackPending());
        // The newest readback is the last one queued. The assertion above also guards this index,
        // which would wrap if nothing had been queued.
        std::vector<uint8_t>& memory =
            recording(
                framebuffer->changes.readbackEntries[framebuffer->changes.readbacksQueued - 1].readbackBuffer.get())
                .memory;
        ASSERT_GE(memory.size(), Words * 4);
        for (uint32_t i = 0; i < Words; i++) {
            const uint32_t value = frame(i);
            // The readback holds the console's byte order, high byte first, while game memory is
            // read here as whole host words. Word 1 of a frame, 0x20000001, is stored as 20 00 00
            // 01.
            const uint8_t console[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                                        uint8_t(value)};
            std::memcpy(memory.data() + i * 4, console, 4);
        }
    }
    // Passing true makes the check leave a frame until its readback is marked finished; passing
    // false has it copied now. When a frame is left, the worker still counts as executed and its
    // list stays closed.
    void check(bool waitForReadbacks) {
        state.checkFramebufferCPUWrites(waitForReadbacks);
        if (!state.framebufferWorkerExecuted) {
            worker->commandList->begin();
        }
    }

    // Declaration order matters: state is built from rdram's pointer and miWord's address, so both
    // must come first, and they also outlive it.
    TestRDRAM rdram;
    uint32_t miWord = 0;
    State state{rdram.get(), &miWord, {}};
    Framebuffer* framebuffer = nullptr;
    RenderTarget target{Address, 1, trelm::RenderMultisampling(), false};
};

// The top digit tells old memory from the frame, and the index below it shows that a word landed
// in its own place. The CPU's values in the tests start with 0xC or 0xDEAD, so they match neither.
uint32_t oldWord(uint32_t i) { return 0x10000000u | i; }
uint32_t frameWord(uint32_t i) { return 0x20000000u | i; }

TEST_F(LateCopyTest, ACleanCopyLandsWholeAndLeavesNoCPUChange) {
    queueFrame(oldWord, frameWord);
    check(false);
    for (uint32_t i = 0; i < Words; i++) {
        ASSERT_EQ(word(i), frameWord(i)) << i;
    }
    EXPECT_EQ(state.cpuWriteCount, 0u);
    EXPECT_TRUE(state.ramWritebacks.empty());
    EXPECT_TRUE(state.rdramSnapshots.empty());
    EXPECT_FALSE(framebuffer->changes.readbackPending());
    std::vector<Framebuffer*> changed;
    // The copy itself changed game memory, so the stored hash has to cover the new words.
    // Otherwise this would report the renderer's own copy as a CPU write.
    state.framebufferManager.checkRAMChanges(rdram, changed, false);
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(tavric::rdram::read_u32(rdram, tavric::rdram::base_address + Address + Words * 4),
              0u); // nothing past the frame
}

TEST_F(LateCopyTest, WithWaitingFramesWaitForTheirReadbacks) {
    queueFrame(oldWord, frameWord);
    check(true); // not known to have finished: nothing happens
    EXPECT_EQ(state.ramWritebacks.size(), 1u);
    EXPECT_EQ(word(0), oldWord(0));
    EXPECT_TRUE(state.framebufferWorkerExecuted);

    // Whoever waited for the worker marks the readbacks finished.
    worker->wait();
    // With the flag cleared by hand, the next check both copies the frame and opens the worker's
    // list again.
    state.framebufferWorkerExecuted = false;
    framebuffer->markReadbacksFinished();
    check(true);
    EXPECT_TRUE(state.ramWritebacks.empty());
    EXPECT_EQ(word(Words - 1), frameWord(Words - 1));
}

TEST_F(LateCopyTest, AWordTheCPUWroteIsNeverOverwritten) {
    test_support::Watchdog watchdog("the late-copy rounds", std::chrono::seconds(240));
    testing::internal::CaptureStderr();
    // The fixed seed repeats the words and values written, but not how the two threads interleave.
    std::mt19937 random(7);
    uint32_t cleanRounds = 0;
    for (uint32_t round = 0; round < 1000; round++) {
        SCOPED_TRACE(round);
        queueFrame(oldWord, frameWord);
        // The guest thread writes a few words at random moments around the check.
        std::atomic<bool> ready{false};
        // If the thread writes one index twice, the map keeps the later value, which is also the
        // one memory must hold.
        std::map<uint32_t, uint32_t> written; // the thread's own until joined
        const uint32_t seed = random();
        std::thread guest([&, seed] {
            // The thread has its own generator, seeded beforehand, because a shared one would be a
            // data race.
            std::mt19937 own(seed);
            ready.store(true, std::memory_order_release);
            const uint32_t writes = 1 + own() % 3;
            for (uint32_t n = 0; n < writes; n++) {
                for (uint32_t spin = own() % 4000; spin > 0; spin--) {
                    // The fence keeps the compiler from dropping the empty delay loop, without a
                    // barrier for the processor.
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                }
                const uint32_t index = own() % Words;
                // Round and write number make each value distinct: the second write of round 5 is
                // 0xC0000501.
                const uint32_t value = 0xC0000000u | (round << 8) | n;
                std::atomic_ref<uint32_t>(*wordPointer(index)).store(value, std::memory_order_relaxed);
                written[index] = value;
            }
        });
        // Waiting until the thread runs gives its writes a chance to overlap the check instead of
        // all coming after it.
        while (!ready.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
        const uint32_t reportsBefore = state.cpuWriteCount;
        check(false);
        // The join comes before any comparison, so the map and the thread's last stores can be
        // read without a race.
        guest.join();

        for (const auto& [index, value] : written) {
            ASSERT_EQ(word(index), value) << "word " << index << " lost the CPU's write";
        }
        const bool cpuWrote = state.cpuWriteCount != reportsBefore;
        cleanRounds += cpuWrote ? 0 : 1;
        for (uint32_t i = 0; i < Words; i++) {
            if (written.count(i) != 0) {
                continue;
            }
            const uint32_t value = word(i);
            // A write noticed partway may leave some words copied and others old, so both are
            // accepted. With no report the frame must have landed whole, even if the thread wrote
            // after the copy.
            if (cpuWrote) {
                ASSERT_TRUE(value == oldWord(i) || value == frameWord(i)) << i;
            } else {
                ASSERT_EQ(value, frameWord(i)) << i;
            }
        }
        EXPECT_FALSE(framebuffer->changes.readbackPending());
    }
    testing::internal::GetCapturedStderr();
    // How often the guest thread came before or during the check depends on timing; recorded only.
    RecordProperty("rounds without a CPU write reported", int(cleanRounds));
}

TEST_F(LateCopyTest, ReportsAreThrottledToTheFirst16AndPowersOfTwo) {
    test_support::LogCapture log("renderer");
    // 130 rounds go just past 128, so the list also shows that 129 and 130 stay silent.
    for (uint32_t round = 0; round < 130; round++) {
        // Here the write falls between queueing and check, with no second thread, so each round
        // must count exactly one CPU write.
        queueFrame(oldWord, frameWord);
        *wordPointer(round % Words) = 0xDEAD0000u | round; // before the check
        check(false);
        ASSERT_EQ(word(round % Words), 0xDEAD0000u | round);
        ASSERT_EQ(word((round + 1) % Words), oldWord((round + 1) % Words)); // the frame was skipped whole
    }
    const std::string reports = log.text();
    std::vector<uint32_t> counts;
    const std::regex line("Vexil: the CPU wrote to the framebuffer at 0x00100000 before its frame was copied to RAM a "
                          "list late; it keeps what the CPU "
                          "wrote \\(([0-9]+) times so far\\)\n");
    for (auto it = std::sregex_iterator(reports.begin(), reports.end(), line); it != std::sregex_iterator(); ++it) {
        counts.push_back(uint32_t(std::stoul((*it)[1])));
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64, 128}));
    EXPECT_EQ(state.cpuWriteCount, 130u);
    // 256 is the next power of two, beyond the rounds run above, so the rule is asked directly.
    EXPECT_TRUE(State::shouldReportCPUWrite(256));
    EXPECT_FALSE(State::shouldReportCPUWrite(257));
}

} // namespace
} // namespace Vexil::test
