#include "platform/clock.h"

#include <thread>

namespace platform {

Clock::time_point SteadyClock::now() const {
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

void SteadyClock::sleep_until(time_point deadline) {
    std::this_thread::sleep_until(deadline);
}

ManualClock::ManualClock(time_point start) : now_(start) {}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleep_until(time_point deadline) {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline; });
    --sleepers_;
}

void ManualClock::advance(duration d) {
    {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    changed_.notify_all();
}

void ManualClock::set(time_point t) {
    {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    changed_.notify_all();
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

Clock& steady_clock() {
    static SteadyClock clock;
    return clock;
}

} // namespace platform
