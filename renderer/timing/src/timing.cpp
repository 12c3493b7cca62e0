/*
 * Turns readings of an injected monotonic clock into logged durations and deadline waits. A
 * profiling timer accumulates start/end spans, and logging publishes a value to a ring that other
 * threads can read through atomics. The sleeper feeds each measured slice back into running
 * statistics, which decide when its next wait stops sleeping and starts spinning.
 */
#include "vexil/timing.h"

#include <cmath>
#include <thread>

namespace Vexil {

namespace {

double millisecondsBetween(int64_t earlier, int64_t later) {
    // The integer division drops the part below a microsecond: 1,234,567 ns becomes 1234 µs, then
    // 1.234 ms.
    return static_cast<double>((later - earlier) / 1000) / 1000.0;
}

// Observations this long are stalls, not slices: they would inflate the estimate for good.
constexpr double SliceObservationLimit = 0.002;

} // namespace

int64_t clockNanoseconds(const platform::Clock& clock) { return clock.now().time_since_epoch().count(); }

ProfilingTimer::ProfilingTimer(uint32_t sampleCount, const platform::Clock& clock)
    : clock_(clock), count_(sampleCount), samples_(std::make_unique<std::atomic<double>[]>(sampleCount)) {
    for (uint32_t i = 0; i < count_; i++) {
        samples_[i].store(0.0, std::memory_order_relaxed);
    }
}

void ProfilingTimer::reset() { accumulated_ = 0.0; }

void ProfilingTimer::start() { startTime_ = clockNanoseconds(clock_); }

double ProfilingTimer::end() {
    if (startTime_ != 0) {
        accumulated_ += millisecondsBetween(startTime_, clockNanoseconds(clock_));
    }
    startTime_ = 0;
    return accumulated_;
}

void ProfilingTimer::log() { logValue(accumulated_); }

void ProfilingTimer::logValue(double value) {
    if (count_ == 0) {
        return;
    }
    // Relaxed is enough here because only the owner's thread writes the index.
    uint32_t i = index_.load(std::memory_order_relaxed);
    samples_[i].store(value, std::memory_order_relaxed);
    i++;
    if (i >= count_) {
        i %= count_;
    }
    // Released after the sample is stored, so a reader that acquires this index also sees that
    // sample. It names the next slot to write, which holds the oldest entry once the ring has
    // wrapped.
    index_.store(i, std::memory_order_release);
}

void ProfilingTimer::logAndRestart() {
    if (startTime_ == 0) {
        accumulated_ = 0.0;
        startTime_ = clockNanoseconds(clock_);
    }
    logValue(millisecondsBetween(startTime_, clockNanoseconds(clock_)) + accumulated_);
    accumulated_ = 0.0;
    startTime_ = clockNanoseconds(clock_);
}

uint32_t ProfilingTimer::index() const { return index_.load(std::memory_order_acquire); }

uint32_t ProfilingTimer::count() const { return count_; }

double ProfilingTimer::sample(uint32_t i) const {
    return i < count_ ? samples_[i].load(std::memory_order_relaxed) : 0.0;
}

double ProfilingTimer::mean() const {
    if (count_ == 0) {
        return 0.0;
    }
    double sum = 0.0;
    for (uint32_t i = 0; i < count_; i++) {
        sum += samples_[i].load(std::memory_order_relaxed);
    }
    // Divides by the capacity, so unwritten slots count as zero: a single 8.0 in four slots gives
    // 2.0.
    return sum / count_;
}

int64_t Timer::current(const platform::Clock& clock) { return clockNanoseconds(clock); }

void Timer::update(int64_t& timestamp, const platform::Clock& clock) { timestamp = clockNanoseconds(clock); }

int64_t Timer::microsecondsSince(int64_t timestamp, const platform::Clock& clock) {
    return (clockNanoseconds(clock) - timestamp) / 1000;
}

PreciseSleeper::PreciseSleeper(const platform::Clock& clock, SleepFunction sleep)
    : clock_(clock), sleep_(std::move(sleep)) {
    if (!sleep_) {
        sleep_ = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); };
    }
}

void PreciseSleeper::preciseSleep(int64_t deadline) {
    int64_t now = clockNanoseconds(clock_);
    if (deadline - now < 0) {
        return;
    }
    double remaining = static_cast<double>(deadline - now) / 1e9;
    int64_t last = now;
    PreciseSleepStatistics& s = statistics_;
    while (remaining > s.estimate) {
        sleep_(SliceLength);
        now = clockNanoseconds(clock_);
        const double observed = static_cast<double>(now - last) / 1e9;
        last = now;
        if (observed < SliceObservationLimit) {
            s.count++;
            const double delta = observed - s.mean;
            s.mean += delta / static_cast<double>(s.count);
            s.m2 += (observed - s.mean) * delta;
            // Mean plus two standard deviations. The count starts at 1 and was just raised, so the
            // divisor is at least 1. A first slice of 0.2 ms gives mean 0.15 ms and an estimate of
            // about 0.29 ms.
            s.estimate = s.mean + 2.0 * std::sqrt(s.m2 / static_cast<double>(s.count - 1));
        }
        // Stalls are subtracted too, since that time has passed even though the statistics ignore
        // it.
        remaining -= observed;
    }
    while (clockNanoseconds(clock_) < deadline) {
    }
}

} // namespace Vexil
