/*
 * Tells time and sleeps by the monotonic std::chrono::steady_clock, so wall-clock changes move no
 * deadline.
 */
#include "platform/clock.h"

#include <thread>

namespace platform {

Clock::time_point SteadyClock::now() const {
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

void SteadyClock::sleep_until(time_point deadline) { std::this_thread::sleep_until(deadline); }

Clock& steady_clock() {
    // Local, so it is ready even for callers during static initialisation.
    static SteadyClock clock;
    return clock;
}

} // namespace platform
