/*
 * Turns the step numbers and values that the game's code passes in registers into text lines, and
 * lets other threads wait on them. A report reads its values from the CPU context and the stack,
 * formats them, prints the line, stores it and wakes the waiters. One process-wide object holds
 * the state: a mutex guards the lines and the progress, while the renderer's counts and the idle
 * request are atomics, so those writers never take the lock.
 */
#include "fixture_report.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "scene.h"
#include "tavric/host_call.h"
#include "tavric/rdram.h"

namespace fixture {

namespace {

constexpr uint32_t started_step = 0;
// Must stay equal to the number the game's main thread loads into a0 after its last start-up step,
// or wait_until_finished would time out.
constexpr uint32_t finished_step = 13;
constexpr uint32_t frame_step = 14;

// The report of the one game of the process. Written by the game thread that runs, read by the
// test's driver; the renderer's counts come from the Gfx Thread.
class Report {
public:
    // `frame` counts only for a frame step; for the others it is just their first value and is
    // ignored. The line is printed before the lock is taken, so a slow standard error does not
    // hold up the waiters, and it is already out when they wake.
    void add(uint32_t step, const std::string& line, uint32_t frame) {
        if (step == started_step) {
            std::fprintf(stderr, "fixture game started\n");
        } else {
            std::fprintf(stderr, "fixture: %s\n", line.c_str());
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        // Once set it stays set, so the frame reports that follow do not clear it.
        finished_ = finished_ || step == finished_step;
        if (step == frame_step) {
            frame_ = frame;
        }
        changed_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool wait_until_finished(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a call made after the finish returns true at
        // once.
        return changed_.wait_for(lock, limit, [this] { return finished_; });
    }
    bool wait_for_frame(uint32_t frame, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // At least, not equal: the game may report several frames before the waiter wakes. Frame 0
        // is met at once, since frame_ starts at 0.
        return changed_.wait_for(lock, limit, [&] { return frame_ >= frame; });
    }
    void set_counts(uint32_t targets, uint32_t textures, uint32_t framebuffers) {
        targets_.store(targets, std::memory_order_relaxed);
        textures_.store(textures, std::memory_order_relaxed);
        // Published last: a report that sees it sees the other two.
        framebuffers_.store(framebuffers + 1, std::memory_order_release);
    }
    std::string counts() const {
        // Pairs with the release store in set_counts: once this is not 0, the targets and textures
        // read below are at least as new as that store. Before the first graphics task the text is
        // empty, and a true count of 0 framebuffers is stored as 1 and printed as 0.
        const uint32_t framebuffers = framebuffers_.load(std::memory_order_acquire);
        if (framebuffers == 0) {
            return {};
        }
        return fmt::format(", renderer: {} targets, {} textures, {} framebuffers",
                           targets_.load(std::memory_order_relaxed), textures_.load(std::memory_order_relaxed),
                           framebuffers - 1);
    }

private:
    std::mutex mutex_; // guards lines_, finished_ and frame_
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool finished_ = false;
    uint32_t frame_ = 0;
    std::atomic<uint32_t> targets_{0};
    std::atomic<uint32_t> textures_{0};
    std::atomic<uint32_t> framebuffers_{0}; // the count + 1; 0 before the first

public:
    // Outside the mutex and relaxed, because no other data depends on it.
    std::atomic<bool> idle{false};
};

Report& report() {
    // Built on the first call from whichever thread comes first; the language makes that
    // initialisation thread-safe.
    static Report r;
    return r;
}

std::string describe(uint32_t step, const uint32_t v[5]) {
    // Registers arrive as unsigned words; this shows a negative one as such, so 0xFFFFFFFF prints
    // as -1.
    const auto s = [](uint32_t x) { return static_cast<int32_t>(x); };
    switch (step) {
    case started_step: return "game started";
    case 1: return fmt::format("boot: header 0x{:08X}, count rate {}", v[0], v[1]);
    case 2: return fmt::format("main thread: id {}, priority {}", s(v[0]), s(v[1]));
    case 3: return fmt::format("cartridge: handle 0x{:08X}, dma 0x{:08X}, message 0x{:X}", v[0], v[1], v[2]);
    case 4: return fmt::format("timer: message 0x{:X}, clock advanced {}", v[0], v[1]);
    case 5:
        return fmt::format("video: first frame, vi message 0x{:X}, graphics task done: sp 0x{:X}, dp 0x{:X}, audio "
                           "task done: sp 0x{:X}",
                           v[0], v[1], v[2], v[3]);
    case 6: return fmt::format("audio task: {} of {} bytes through the signal processor, {} frames", v[0], v[1], v[2]);
    case 7: return fmt::format("audio interface: frequency {}", v[0]);
    case 8: return fmt::format("controllers: status {}, pattern 0x{:X}, si message 0x{:X}", s(v[0]), v[1], v[2]);
    case 9:
        return fmt::format("pak: status {}, plugged 0x{:X}, {} of {} files, {} bytes free", s(v[0]), v[1], v[2], v[3],
                           v[4]);
    case 10:
        return fmt::format("runtime calls: 0x{:08X}{:08X}, 0x{:08X}{:08X} through get_function, physical 0x{:X}", v[0],
                           v[1], v[2], v[3], v[4]);
    case 11: return fmt::format("fpu: toward zero {}, nearest {}, mode read {}", s(v[0]), s(v[1]), v[2]);
    case 12: return fmt::format("saves: boot count {}, pak status {}", v[0], s(v[1]));
    case finished_step: return "finished";
    // The fourth value packs four bytes, lowest first: colour, paused, stick X and stick Y, the
    // last two signed. So 0xF6050102 gives colour 2, paused 1, stick 5 -10. The fifth holds the
    // buttons in its low half and the boot count in its high half: 0x00038000 gives buttons
    // 0x8000, boot 3. The counts are the latest published when the line is made, which need not
    // belong to this frame.
    case frame_step:
        return fmt::format("frame {}: angle {}, yaw {}, colour {}, paused {}, stick {} {}, buttons 0x{:04X}, boot {}",
                           v[0], v[1], s(v[2]), v[3] & 0xFF, (v[3] >> 8) & 0xFF, int8_t(v[3] >> 16), int8_t(v[3] >> 24),
                           v[4] & 0xFFFF, v[4] >> 16) +
               report().counts();
    default: return fmt::format("unknown step {}", step);
    }
}

} // namespace

std::vector<std::string> reported_steps() { return report().lines(); }

bool wait_until_finished(std::chrono::milliseconds limit) { return report().wait_until_finished(limit); }

bool wait_for_frame(uint32_t frame, std::chrono::milliseconds limit) { return report().wait_for_frame(frame, limit); }

// Nothing here clears the request, so every later frame report returns 1 as well.
void request_idle() { report().idle.store(true, std::memory_order_relaxed); }

void set_renderer_counts(uint32_t targets, uint32_t textures, uint32_t framebuffers) {
    report().set_counts(targets, textures, framebuffers);
}

} // namespace fixture

extern "C" void fixture_report(uint8_t* rdram, CpuContext* ctx) {
    namespace rd = tavric::rdram;
    const uint32_t sp = static_cast<uint32_t>(ctx->r29);
    // The first three values come from a1 to a3, the last two from the caller's stack; a stack
    // word that cannot be read counts as 0.
    const uint32_t values[5] = {
        static_cast<uint32_t>(ctx->r5),
        static_cast<uint32_t>(ctx->r6),
        static_cast<uint32_t>(ctx->r7),
        rd::checked_read_u32(rdram, sp + 0x10).value_or(0),
        rd::checked_read_u32(rdram, sp + 0x14).value_or(0),
    };
    const auto step = static_cast<uint32_t>(ctx->r4);
    fixture::report().add(step, fixture::describe(step, values), values[0]);
    // Only a frame's report sets a result; after any other step the game's code must not expect
    // one.
    if (step == fixture::frame_step) {
        tavric::host_call::set_result(ctx, fixture::report().idle.load(std::memory_order_relaxed) ? 1 : 0);
    }
}

extern "C" void fixture_prepare_audio(uint8_t* rdram, CpuContext*) { fixture::scene::prepare_audio(rdram); }

extern "C" void fixture_prepare_frame(uint8_t* rdram, CpuContext* ctx) {
    tavric::host_call::set_result(ctx, fixture::scene::prepare_frame(rdram));
}
