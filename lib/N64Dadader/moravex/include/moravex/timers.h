#pragma once
// The console's time base (46,875,000 ticks per second from the program's start), the host side
// of osGetCount, osGetTime and osSetTimer, the Timer Thread and the sleeps of the runtime.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"

namespace moravex {

using TimePoint = platform::Clock::time_point;

inline constexpr uint64_t ticks_per_second = 46'875'000;

// OSTimer fields by offset; interval and expiry are 8-byte host values.
namespace os_timer {
inline constexpr uint32_t interval = 0x08;
inline constexpr uint32_t expiry = 0x10;
inline constexpr uint32_t mq = 0x18;
inline constexpr uint32_t msg = 0x1C;
inline constexpr uint32_t size = 0x20; // up to the end of the fields the runtime touches
} // namespace os_timer

// Ticks in a span of time (whole microseconds first, then rounded down) and back.
uint64_t ticks_from_duration(std::chrono::nanoseconds elapsed);
std::chrono::nanoseconds duration_from_ticks(uint64_t ticks);

// The runtime's clock and the time the console's time counts from: the context's (see
// os_context.h), the real clock and the program's start unless a test chose others.
platform::Clock& runtime_clock();
TimePoint get_start_time();
std::chrono::nanoseconds time_since_start();

// The tick count now. Any thread.
uint64_t osGetCount_core();
uint64_t osGetTime_core();
// Arms the timer at console address `timer`. Returns 0. Game threads.
int32_t osSetTimer_core(uint8_t* rdram, uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t mq,
                        uint32_t msg);

// What osSetTimer posts to the Timer Thread: the timer and the expiry it was armed with, copied
// so that a later write of the record cannot move the timer inside the set.
struct AddTimerAction {
    uint32_t timer;
    uint64_t expiry;
};

// The armed timers, ordered by the expiry copied when each was armed, then by address. Owned by
// the Timer Thread.
class TimerSet {
public:
    TimerSet(uint8_t* rdram, platform::Clock& clock, TimePoint start);

    // Arms a timer at `expiry`; a timer armed already is taken out first.
    void add(uint32_t timer, uint64_t expiry);
    // Arms a timer at the expiry its record holds.
    void add(uint32_t timer);
    bool empty() const { return by_expiry_.empty(); }
    size_t size() const { return by_expiry_.size(); }
    // The earliest timer, or 0.
    uint32_t first() const;
    // How long to wait for new actions before the earliest timer fires: whole milliseconds,
    // rounded down; 0 when it is due. Empty set: nothing.
    std::optional<std::chrono::milliseconds> wait_before_first() const;
    // Fires the earliest timer now: posts its message and re-arms it when periodic.
    void fire_first();

private:
    uint8_t* rdram_;
    platform::Clock& clock_;
    TimePoint start_;
    std::set<std::pair<uint64_t, uint32_t>> by_expiry_;
    std::unordered_map<uint32_t, uint64_t> armed_expiry_; // timer -> its key in by_expiry_
};

// Starts the detached Timer Thread. On the "Game Start Thread".
void start_timer_thread(uint8_t* rdram);
// One pass of the Timer Thread over `timers`: applies the actions that arrive before the
// earliest timer is due, or fires it. On the Timer Thread.
void timer_thread_step(TimerSet& timers);

// Sleeps until `deadline` in whole milliseconds, rounded up; returns at once when it has passed.
void sleep_until(platform::Clock& clock, TimePoint deadline);
void sleep_milliseconds(uint32_t milliseconds);

} // namespace moravex
