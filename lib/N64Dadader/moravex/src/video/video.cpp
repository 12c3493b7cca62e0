// The VI settings and the VI Thread's 60 Hz clock.
//
// The game's calls change the next record; each interval the VI Thread turns the next record
// into register values and makes it current. Intervals lie on a 1/60 s grid counted from the
// program's start; after a stall the clock moves to the next grid point instead of catching up.
#include <cstring>
#include <mutex>

#include "internal.h"
#include "moravex/messages.h"
#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "moravex/timers.h"
#include "moravex/video.h"
#include "os_state.h"

namespace moravex {

namespace rd = tavric::rdram;
namespace m = os_vi_mode;
using namespace std::chrono;

namespace {

// The records in the context in use. Caller holds events_mutex().
ViState& current_state() { return os().video.current(); }
ViState& next_state() { return os().video.next(); }

// The dummy mode as game memory would hold it: one host-order word per console word.
struct DummyMode {
    uint32_t words[m::size / 4] = {};
    constexpr DummyMode() {
        auto set_field = [this](uint32_t offset, uint32_t value) { words[offset / 4] = value; };
        words[0] = 2;
        set_field(m::ctrl, 0x311E);
        set_field(m::width, 0x140);
        set_field(m::burst, 0x03E52239);
        set_field(m::vsync, 0x20D);
        set_field(m::hsync, 0xC15);
        set_field(m::leap, 0x0C150C15);
        set_field(m::hstart, 0x006C02EC);
        set_field(m::xscale, 0x200);
        for (uint32_t field : {0u, 0x14u}) {
            set_field(m::origin + field, 0x280);
            set_field(m::yscale + field, 0x400);
            set_field(m::vstart + field, 0x002501FF);
            set_field(m::vburst + field, 0x000E0204);
            set_field(m::vintr + field, 2);
        }
    }
};
constexpr DummyMode dummy_mode{};

uint32_t mode_word(const uint8_t* mode, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, mode + offset, 4);
    return v;
}

uint64_t grid_count(nanoseconds since_start) {
    return static_cast<uint64_t>(since_start.count()) * 60 / 1'000'000'000 + 1;
}

} // namespace

const uint8_t* dummy_vi_mode() { return reinterpret_cast<const uint8_t*>(dummy_mode.words); }

void set_vi_mode(uint8_t* rdram, uint32_t mode) {
    // The VI Thread reads the record through the stored pointer, long after this call.
    if (!game_record_in_rdram(mode, m::size, "a VI mode")) {
        return;
    }
    std::lock_guard lock(events_mutex());
    next_state().mode = rdram + rd::offset(mode);
    next_state().control = rd::read_u32(rdram, mode + m::ctrl);
}

void set_vi_framebuffer(uint32_t framebuffer) {
    std::lock_guard lock(events_mutex());
    next_state().framebuffer = framebuffer;
}

void set_vi_special_features(uint32_t features) {
    std::lock_guard lock(events_mutex());
    ViState& next = next_state();
    uint32_t& control = next.control;
    if (features & 0x01) control |= 0x08;
    if (features & 0x02) control &= ~0x08u;
    if (features & 0x04) control |= 0x04;
    if (features & 0x08) control &= ~0x04u;
    if (features & 0x10) control |= 0x10;
    if (features & 0x20) control &= ~0x10u;
    if (features & 0x40) {
        control &= ~0x10300u;
        control |= 0x10000;
    }
    if (features & 0x80) {
        control &= ~0x10000u;
        if (next.mode != nullptr) {
            control |= mode_word(next.mode, m::ctrl) & 0x300;
        }
    }
}

void set_vi_black(uint8_t active) {
    std::lock_guard lock(events_mutex());
    if (active != 0) {
        next_state().state_flags |= vi_state_black;
    } else {
        next_state().state_flags &= ~vi_state_black;
    }
}

void set_vi_event(uint32_t mq, uint32_t msg, uint32_t retrace_count) {
    std::lock_guard lock(events_mutex());
    next_state().vi_mq = mq;
    next_state().vi_msg = msg;
    // A count of 0 would stop VI messages for good (the countdown would wrap around).
    next_state().retrace_count = retrace_count == 0 ? 1 : retrace_count;
}

void set_vi_callback(const VideoHooks& new_hooks) { os().video.hooks = new_hooks; }

const VideoHooks& video_hooks() { return os().video.hooks; }

ViState next_vi_state() {
    std::lock_guard lock(events_mutex());
    return next_state();
}

ViRegisters vi_registers_from(const ViState& state, const ViRegisters& previous) {
    const uint8_t* mode = state.mode;
    ViRegisters r = previous;
    r.status = state.control;
    r.origin = physical_address(state.framebuffer) + mode_word(mode, m::origin);
    r.width = mode_word(mode, m::width);
    r.intr = mode_word(mode, m::vintr);
    r.burst = mode_word(mode, m::burst);
    r.vsync = mode_word(mode, m::vsync);
    r.hsync = mode_word(mode, m::hsync);
    r.leap = mode_word(mode, m::leap);
    r.hstart = (state.state_flags & vi_state_black) != 0 ? 0 : mode_word(mode, m::hstart);
    r.vstart = mode_word(mode, m::vstart);
    r.vburst = mode_word(mode, m::vburst);
    r.xscale = mode_word(mode, m::xscale);
    r.yscale = mode_word(mode, m::yscale);
    return r;
}

ViClock::ViClock(platform::Clock& clock, platform::Clock::time_point start) : clock_(clock), start_(start) {}

platform::Clock::time_point ViClock::next_deadline() const {
    // Rounded up to the nanosecond, so that an interval run at its deadline counts as inside it.
    const auto grid = nanoseconds((vi_count_ * 1'000'000'000 + 59) / 60);
    const auto now = clock_.now();
    const auto deadline = start_ + grid;
    if (deadline <= now || deadline - now >= seconds(2)) {
        return now;
    }
    return deadline;
}

void ViClock::step() {
    sleep_until(clock_, next_deadline());
    run_interval();
}

void ViClock::run_interval() {
    vi_count_ = grid_count(clock_.now() - start_);
    const bool started = runtime_game_started();
    if (!started) {
        const uint32_t framebuffer = dummy_framebuffers[second_dummy_ ? 1 : 0];
        second_dummy_ = !second_dummy_;
        {
            std::lock_guard lock(events_mutex());
            next_state().mode = dummy_vi_mode();
            next_state().control = 0x311E;
            next_state().framebuffer = framebuffer;
        }
        enqueue_gfx_action(DummyWorkloadAction{framebuffer});
    }
    enqueue_gfx_action(ScreenUpdateAction{registers_});
    {
        std::lock_guard lock(events_mutex());
        if (next_state().mode != nullptr) {
            registers_ = vi_registers_from(next_state(), registers_);
            os().video.current_index ^= 1;
            next_state() = current_state();
        }
        if (started) {
            if (retrace_countdown_ == 1) {
                if (current_state().vi_mq != 0) {
                    enqueue_external_message(current_state().vi_mq, current_state().vi_msg, false, MessageKind::VI);
                }
                retrace_countdown_ = current_state().retrace_count;
            } else {
                --retrace_countdown_;
            }
        }
    }
    if (started) {
        send_ai_message();
    }
    if (const VideoHooks& hooks = video_hooks(); hooks.on_vi != nullptr) {
        hooks.on_vi();
    }
}

void vi_thread_func() {
    set_native_thread_priority(4);
    ViClock clock(runtime_clock(), get_start_time());
    while (!runtime_exit_requested()) {
        clock.step();
    }
}

} // namespace moravex
