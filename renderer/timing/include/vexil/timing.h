#pragma once
// The renderer's timing tools over the platform's monotonic clock, read as signed 64-bit
// nanoseconds. Durations are whole microseconds (integer division) or milliseconds made from them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace Vexil {

// The clock as signed 64-bit nanoseconds.
int64_t clockNanoseconds(const platform::Clock& clock);

// A ring of recent durations in milliseconds for the inspector's plots. Written by its owner's
// thread only; the readers (`index`, `count`, `sample`, `mean`) may run on any thread and see
// each entry either before or after a write, never torn.
class ProfilingTimer {
public:
    explicit ProfilingTimer(uint32_t sampleCount, const platform::Clock& clock = platform::steady_clock());

    // Owner's thread.
    void reset();
    void start();
    // Adds the time since `start` to the accumulated milliseconds and stops; returns the total.
    // A timer that is not running adds nothing.
    double end();
    void log();
    void logValue(double value);
    // Logs the running measurement (about zero on a stopped timer) and starts the next at once.
    void logAndRestart();

    // Any thread.
    uint32_t index() const;
    uint32_t count() const;
    double sample(uint32_t i) const;
    double mean() const;

private:
    const platform::Clock& clock_;
    uint32_t count_;
    std::unique_ptr<std::atomic<double>[]> samples_;
    std::atomic<uint32_t> index_{0};
    double accumulated_ = 0.0; // owner's thread
    int64_t startTime_ = 0;    // owner's thread; 0 while stopped
};

// Timestamps in nanoseconds of the monotonic clock. Any thread.
struct Timer {
    static int64_t current(const platform::Clock& clock = platform::steady_clock());
    static void update(int64_t& timestamp, const platform::Clock& clock = platform::steady_clock());
    static int64_t microsecondsSince(int64_t timestamp, const platform::Clock& clock = platform::steady_clock());
};

// How long one sleep slice takes at worst, learnt from the slices a thread has slept (running
// mean and sum of squared deviations, in seconds).
struct PreciseSleepStatistics {
    double estimate = 0.0001;
    double mean = 0.0001;
    double m2 = 0.0;
    uint64_t count = 1;
};

// Waits for a deadline more precisely than a plain sleep: short sleeps while the remaining time
// exceeds the learnt worst slice, then spinning on the clock. Its statistics belong to one
// thread: each thread that paces itself owns its own sleeper.
class PreciseSleeper {
public:
    using SleepFunction = std::function<void(std::chrono::nanoseconds)>;

    static constexpr std::chrono::nanoseconds SliceLength = std::chrono::microseconds(100);

    explicit PreciseSleeper(const platform::Clock& clock = platform::steady_clock(), SleepFunction sleep = {});

    // Returns once the clock has reached `deadline` (nanoseconds of the clock).
    void preciseSleep(int64_t deadline);
    const PreciseSleepStatistics& statistics() const { return statistics_; }

private:
    const platform::Clock& clock_;
    SleepFunction sleep_;
    PreciseSleepStatistics statistics_;
};

} // namespace Vexil
