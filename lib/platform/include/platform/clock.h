#pragma once
// The monotonic clock that all time-based logic reads. Tests inject a clock of their own (the
// manual clock of tests/support) so that intervals, deadlines and time-outs can be driven step by
// step without real waiting.

#include <chrono>

namespace platform {

class Clock {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    virtual ~Clock() = default;
    // Any thread.
    virtual time_point now() const = 0;
    // Blocks the calling thread until now() >= deadline.
    virtual void sleep_until(time_point deadline) = 0;
    void sleep_for(duration d) { sleep_until(now() + d); }
};

// The real monotonic clock (steady_clock).
class SteadyClock final : public Clock {
public:
    time_point now() const override;
    void sleep_until(time_point deadline) override;
};

// The clock the program uses by default: one SteadyClock for the whole program.
Clock& steady_clock();

} // namespace platform
