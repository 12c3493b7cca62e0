// The console's time base, the timers and the Timer Thread.
//
// osSetTimer writes the timer record and posts an AddTimerAction; the Timer Thread keeps the
// armed timers in a set ordered by the expiry it copied when it armed each one (the record in
// game memory may be written again by the game, a set key must not change underneath), waits
// for new actions until the earliest is due, and posts its message.
#include <algorithm>
#include <thread>

#include "concurrentqueue.h"
#include "internal.h"
#include "lightweightsemaphore.h"
#include "moravex/messages.h"
#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "moravex/timers.h"
#include "os_state.h"
#include "platform/context_slot.h"
#include "platform/thread.h"
#include "tavric/errors.h"

namespace moravex {

namespace rd = tavric::rdram;
using namespace std::chrono;

namespace {

void timer_thread_func(uint8_t* rdram) {
    set_native_thread_priority(3);
    TimerSet timers(rdram, runtime_clock(), get_start_time());
    for (;;) {
        timer_thread_step(timers);
    }
}

} // namespace

uint64_t ticks_from_duration(nanoseconds elapsed) {
    return static_cast<uint64_t>(elapsed.count() / 1000) * 46875 / 1000;
}

nanoseconds duration_from_ticks(uint64_t ticks) {
    // ticks * 1000 / 46875 in whole microseconds, split so that the product cannot overflow. A
    // span beyond a century (a game's "never" countdown) is held at a century, so that adding it
    // to a time point stays in range.
    constexpr uint64_t century_us = uint64_t{100} * 365 * 24 * 3600 * 1'000'000;
    const uint64_t micros = ticks / 46875 * 1000 + ticks % 46875 * 1000 / 46875;
    return nanoseconds(static_cast<int64_t>(std::min(micros, century_us) * 1000));
}

platform::Clock& runtime_clock() { return *os().timers.clock; }

TimePoint get_start_time() { return os().timers.start; }

nanoseconds time_since_start() { return runtime_clock().now() - get_start_time(); }

uint64_t osGetCount_core() { return ticks_from_duration(time_since_start()); }

uint64_t osGetTime_core() { return ticks_from_duration(time_since_start()); }

int32_t osSetTimer_core(uint8_t* rdram, uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t mq,
                        uint32_t msg) {
    // The Timer Thread reads and rewrites the record while the timer is armed.
    if (!game_record_in_rdram(timer, os_timer::size, "a timer")) {
        return 0;
    }
    const uint64_t expiry = (countdown != 0 ? countdown : interval) + osGetCount_core();
    write_host_value<uint64_t>(rdram, timer + os_timer::expiry, expiry);
    write_host_value<uint64_t>(rdram, timer + os_timer::interval, interval);
    rd::write_u32(rdram, timer + os_timer::mq, mq);
    rd::write_u32(rdram, timer + os_timer::msg, msg);
    TimersState& timers = os().timers;
    push_counted(timers.actions, timers.action_count, AddTimerAction{timer, expiry});
    return 0;
}

TimerSet::TimerSet(uint8_t* rdram, platform::Clock& clock, TimePoint start)
    : rdram_(rdram), clock_(clock), start_(start) {}

void TimerSet::add(uint32_t timer, uint64_t expiry) {
    if (auto it = armed_expiry_.find(timer); it != armed_expiry_.end()) {
        by_expiry_.erase({it->second, timer});
    }
    armed_expiry_[timer] = expiry;
    by_expiry_.insert({expiry, timer});
}

void TimerSet::add(uint32_t timer) { add(timer, read_host_value<uint64_t>(rdram_, timer + os_timer::expiry)); }

uint32_t TimerSet::first() const { return by_expiry_.empty() ? 0 : by_expiry_.begin()->second; }

std::optional<milliseconds> TimerSet::wait_before_first() const {
    if (by_expiry_.empty()) {
        return std::nullopt;
    }
    const nanoseconds remaining = start_ + duration_from_ticks(by_expiry_.begin()->first) - clock_.now();
    if (remaining < nanoseconds::zero()) {
        return milliseconds::zero();
    }
    return duration_cast<milliseconds>(remaining);
}

void TimerSet::fire_first() {
    if (by_expiry_.empty()) {
        return;
    }
    const uint32_t timer = by_expiry_.begin()->second;
    by_expiry_.erase(by_expiry_.begin());
    armed_expiry_.erase(timer);
    const uint32_t mq = rd::read_u32(rdram_, timer + os_timer::mq);
    if (mq != 0) {
        enqueue_external_message(mq, rd::read_u32(rdram_, timer + os_timer::msg), false, MessageKind::Timer);
    }
    const uint64_t interval = read_host_value<uint64_t>(rdram_, timer + os_timer::interval);
    if (interval != 0) {
        // A periodic timer counts its next period from this firing, so it drifts and never bursts.
        const uint64_t expiry = ticks_from_duration(clock_.now() - start_) + interval;
        write_host_value<uint64_t>(rdram_, timer + os_timer::expiry, expiry);
        add(timer, expiry);
    }
}

void timer_thread_step(TimerSet& timers) {
    TimersState& state = os().timers;
    const std::optional<milliseconds> wait = timers.wait_before_first();
    const bool action_arrived =
        !wait ? state.action_count.wait()
              : wait->count() > 0 && state.action_count.wait(duration_cast<microseconds>(*wait).count());
    if (action_arrived) {
        const AddTimerAction action = take_counted(state.actions);
        timers.add(action.timer, action.expiry);
        return;
    }
    timers.fire_first();
}

void start_timer_thread(uint8_t* rdram) {
    try {
        platform::start_context_thread<OsContext>("Timer Thread", [rdram] { timer_thread_func(rdram); }).detach();
    } catch (const std::system_error& e) {
        tavric::fatal_error(std::string("Failed to start the Timer Thread: ") + e.what(), "start_timer_thread");
    }
}

void sleep_until(platform::Clock& clock, TimePoint deadline) {
    const auto now = clock.now();
    if (now < deadline) {
        clock.sleep_for(ceil<milliseconds>(deadline - now));
    }
}

void sleep_milliseconds(uint32_t ms) { std::this_thread::sleep_for(milliseconds(ms)); }

} // namespace moravex
