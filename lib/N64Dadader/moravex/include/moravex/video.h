#pragma once
// The video interface: a double-buffered copy of the game's VI settings and the 60 Hz clock
// of the VI Thread, which turns them into register values at every interval, asks the Gfx
// Thread to show the screen and posts the game's VI and AI messages.

#include <cstdint>

#include "moravex/hooks.h"
#include "moravex/tasks.h"
#include "platform/clock.h"

namespace moravex {

// OSViMode words the runtime reads, by offset.
namespace os_vi_mode {
inline constexpr uint32_t ctrl = 0x04;
inline constexpr uint32_t width = 0x08;
inline constexpr uint32_t burst = 0x0C;
inline constexpr uint32_t vsync = 0x10;
inline constexpr uint32_t hsync = 0x14;
inline constexpr uint32_t leap = 0x18;
inline constexpr uint32_t hstart = 0x1C;
inline constexpr uint32_t xscale = 0x20;
inline constexpr uint32_t origin = 0x28; // field 1
inline constexpr uint32_t yscale = 0x2C;
inline constexpr uint32_t vstart = 0x30;
inline constexpr uint32_t vburst = 0x34;
inline constexpr uint32_t vintr = 0x38;
inline constexpr uint32_t size = 0x50;
} // namespace os_vi_mode

inline constexpr uint32_t vi_state_black = 0x20;

struct ViState {
    const uint8_t* mode = nullptr; // host location of an OSViMode (game memory or the dummy mode)
    uint32_t framebuffer = 0;
    uint32_t vi_mq = 0;
    uint32_t vi_msg = 0;
    uint32_t state_flags = 0;
    uint32_t control = 0;
    uint32_t retrace_count = 1;
};

// The built-in mode shown before a game runs (NTSC, low resolution, anti-aliased).
const uint8_t* dummy_vi_mode();
inline constexpr uint32_t dummy_framebuffers[2] = {0x80700000, 0x80725800};

// --- Host side of the libultra VI calls; they change the next record. Any thread. ---
void set_vi_mode(uint8_t* rdram, uint32_t mode);
void set_vi_framebuffer(uint32_t framebuffer);
void set_vi_special_features(uint32_t features);
void set_vi_black(uint8_t active);
// A retrace count of 0 counts as 1.
void set_vi_event(uint32_t mq, uint32_t msg, uint32_t retrace_count);
void set_vi_callback(const VideoHooks& hooks);
const VideoHooks& video_hooks();

// A copy of the next record, under the events mutex.
ViState next_vi_state();

// The registers a state describes; `previous` gives the fields the state does not set.
ViRegisters vi_registers_from(const ViState& state, const ViRegisters& previous);

// The VI Thread's clock: one interval per step, on the 1/60 s grid of `start`.
class ViClock {
public:
    ViClock(platform::Clock& clock, platform::Clock::time_point start);

    // Sleeps until the next interval, then runs it. On the VI Thread.
    void step();
    // The next interval's deadline as of now: a deadline that has passed, or lies 2 s or more
    // ahead, is now.
    platform::Clock::time_point next_deadline() const;
    // The work of one interval at the clock's present time.
    void run_interval();

    uint64_t vi_count() const { return vi_count_; }

private:
    platform::Clock& clock_;
    platform::Clock::time_point start_;
    uint64_t vi_count_ = 0;
    uint32_t retrace_countdown_ = 1;
    bool second_dummy_ = false;
    ViRegisters registers_{}; // computed at the previous interval
};

// The VI Thread's body until the exit flag.
void vi_thread_func();

} // namespace moravex
