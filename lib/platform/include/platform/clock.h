#pragma once
// The monotonic clock that all time-based logic reads. Tests inject a ManualClock so that
// intervals, deadlines and time-outs can be driven step by step without real waiting.

#include <chrono>
#include <condition_variable>
#include <mutex>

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

// A clock that moves only when a test advances it. Sleepers wake when the time they wait for
// has been reached. Any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(time_point start = time_point{});
    time_point now() const override;
    void sleep_until(time_point deadline) override;
    void advance(duration d);
    void set(time_point t);
    // Number of threads blocked in sleep_until right now, for tests that wait for a sleeper.
    int sleepers() const;

private:
    mutable std::mutex mutex_; // guards now_ and sleepers_
    std::condition_variable changed_;
    time_point now_;
    int sleepers_ = 0;
};

// The clock the program uses by default: one SteadyClock for the whole program.
Clock& steady_clock();

} // namespace platform
