// Profiling timers, timestamps and the precise sleep, on clocks the tests move themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "manual_clock.h"
#include "platform/clock.h"
#include "vexil/timing.h"

namespace {

using namespace std::chrono_literals;
using platform::Clock;

// A clock that moves by `step` every time it is read, so spinning on it ends, and by whatever a
// fake sleep adds.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::chrono::nanoseconds start, std::chrono::nanoseconds step) : now_(start), step_(step) {}
    // Returns the time before the step, so the first read gives exactly `start`. The members it
    // changes are mutable because the method is const.
    time_point now() const override {
        reads_++;
        const time_point value = time_point(now_);
        now_ += step_;
        return value;
    }
    // Jumps straight to the deadline, never backwards, and does not count as a read.
    void sleep_until(time_point deadline) override {
        if (deadline.time_since_epoch() > now_) {
            now_ = deadline.time_since_epoch();
        }
    }
    void advance(std::chrono::nanoseconds d) { now_ += d; }
    // Reads the time without stepping the clock or counting a read, so a test can work out a
    // deadline and check the result without disturbing either.
    int64_t peek() const { return now_.count(); }
    int reads() const { return reads_; }

private:
    mutable std::chrono::nanoseconds now_;
    std::chrono::nanoseconds step_;
    mutable int reads_ = 0;
};

// Every sleep slice takes `slice` on the clock.
struct FakeSleep {
    SteppingClock& clock;
    std::chrono::nanoseconds slice;
    std::vector<std::chrono::nanoseconds> requested = {};
    // The returned function captures `this`, so the FakeSleep must stay in place for as long as a
    // sleeper may call it. The clock moves by `slice` whatever duration was asked for, which lets
    // a test make a sleep overshoot.
    Vexil::PreciseSleeper::SleepFunction function() {
        return [this](std::chrono::nanoseconds d) {
            requested.push_back(d);
            clock.advance(slice);
        };
    }
};

TEST(ProfilingTimerTest, RingWrapsAndMeanCountsUnwrittenEntriesAsZero) {
    test_support::ManualClock clock(Clock::time_point(1s));
    Vexil::ProfilingTimer timer(120, clock);
    EXPECT_EQ(timer.count(), 120u);
    EXPECT_EQ(timer.mean(), 0.0);
    for (int i = 0; i < 120; i++) {
        // Sixty values of 2 and sixty of 4 sum to 360, and 360 / 120 gives the mean of 3. The
        // 120th write brings the index back to 0.
        timer.logValue(i < 60 ? 2.0 : 4.0);
    }
    EXPECT_EQ(timer.index(), 0u);
    EXPECT_DOUBLE_EQ(timer.mean(), 3.0);
    // The ring is full, so this value replaces the oldest one, in slot 0, and slot 1 keeps its
    // 2.0.
    timer.logValue(99.0);
    EXPECT_EQ(timer.index(), 1u);
    EXPECT_EQ(timer.sample(0), 99.0);
    EXPECT_EQ(timer.sample(1), 2.0);

    Vexil::ProfilingTimer fresh(4, clock);
    fresh.logValue(8.0);
    // The sum is divided by the capacity, not by the number of values logged: 8 / 4 = 2.
    EXPECT_DOUBLE_EQ(fresh.mean(), 2.0);
}

TEST(ProfilingTimerTest, MeasurementsAccumulateInWholeMicroseconds) {
    test_support::ManualClock clock(Clock::time_point(1s));
    Vexil::ProfilingTimer timer(8, clock);
    timer.start();
    clock.advance(1500999ns); // 1500.999 us: the partial microsecond is dropped
    EXPECT_DOUBLE_EQ(timer.end(), 1.5);
    timer.start();
    clock.advance(250us);
    // Results are in milliseconds and add up over start and end pairs: 1.5 + 0.25 = 1.75.
    EXPECT_DOUBLE_EQ(timer.end(), 1.75);
    clock.advance(10ms);
    EXPECT_DOUBLE_EQ(timer.end(), 1.75) << "a stopped timer adds nothing";
    timer.log();
    EXPECT_EQ(timer.sample(0), 1.75);
    // Only the accumulated time is cleared. The write position stays at 1, so the next log fills
    // slot 1.
    timer.reset();
    timer.log();
    EXPECT_EQ(timer.sample(1), 0.0);
    EXPECT_EQ(timer.sample(0), 1.75) << "reset leaves the ring alone";
}

TEST(ProfilingTimerTest, LogAndRestartOnAStoppedTimerLogsZeroAndKeepsRunning) {
    test_support::ManualClock clock(Clock::time_point(1s));
    Vexil::ProfilingTimer timer(8, clock);
    timer.start();
    clock.advance(3ms);
    timer.end(); // 3 ms accumulated, stopped
    // The 3 ms gathered before the stop are dropped, not logged, yet a slot is still written and
    // timing begins here.
    timer.logAndRestart();
    EXPECT_EQ(timer.sample(0), 0.0) << "a stopped timer restarts from nothing";
    EXPECT_EQ(timer.index(), 1u);
    clock.advance(2ms);
    timer.logAndRestart();
    EXPECT_DOUBLE_EQ(timer.sample(1), 2.0) << "the timer kept running after the first call";
    clock.advance(1ms);
    // Each call logs only the time since the previous one, so this gives 1 ms rather than the
    // running total of 3.
    timer.logAndRestart();
    EXPECT_DOUBLE_EQ(timer.sample(2), 1.0);
}

TEST(TimerTest, MicrosecondsSinceATimestamp) {
    test_support::ManualClock clock(Clock::time_point(5s));
    int64_t stamp = Vexil::Timer::current(clock);
    EXPECT_EQ(stamp, 5'000'000'000);
    clock.advance(2999ns);
    // 2999 ns is cut down to 2 whole microseconds, not rounded to 3.
    EXPECT_EQ(Vexil::Timer::microsecondsSince(stamp, clock), 2);
    // Writes the current time into `stamp` itself, so the elapsed time starts again from 0.
    Vexil::Timer::update(stamp, clock);
    EXPECT_EQ(Vexil::Timer::microsecondsSince(stamp, clock), 0);
}

TEST(PreciseSleepTest, DeadlineInThePastReturnsAtOnce) {
    SteppingClock clock(10ms, 1us);
    FakeSleep sleep{clock, 150us};
    Vexil::PreciseSleeper sleeper(clock, sleep.function());
    // The argument is an absolute time in nanoseconds, not a duration: 5 ms lies before the
    // clock's 10 ms, so a single read is enough to return. The statistics keep their starting
    // values, a count of 1 and an estimate of 0.0001 s.
    sleeper.preciseSleep(5'000'000);
    EXPECT_TRUE(sleep.requested.empty());
    EXPECT_EQ(sleeper.statistics().count, 1u);
    EXPECT_EQ(sleeper.statistics().estimate, 0.0001);
    EXPECT_EQ(clock.reads(), 1);
}

TEST(PreciseSleepTest, DeadlineWithinTheEstimateOnlySpins) {
    SteppingClock clock(10ms, 1us);
    FakeSleep sleep{clock, 150us};
    Vexil::PreciseSleeper sleeper(clock, sleep.function());
    const int64_t deadline = clock.peek() + 80'000; // 80 us, below the first estimate of 100 us
    // No sleep is requested, so only the 1 us step of each clock read carries the time to the
    // deadline. With a clock that stood still this spin would not end.
    sleeper.preciseSleep(deadline);
    EXPECT_TRUE(sleep.requested.empty());
    EXPECT_GE(clock.peek(), deadline);
    EXPECT_EQ(sleeper.statistics().count, 1u);
}

TEST(PreciseSleepTest, AcceptedSliceUpdatesTheEstimate) {
    SteppingClock clock(10ms, 1us);
    FakeSleep sleep{clock, 150us};
    Vexil::PreciseSleeper sleeper(clock, sleep.function());
    // 240 us ahead: one slice (observed 151 us including the clock read) leaves 89 us, below the
    // new estimate, so the rest is spun.
    const int64_t deadline = clock.peek() + 240'000;
    sleeper.preciseSleep(deadline);
    ASSERT_EQ(sleep.requested.size(), 1u);
    EXPECT_EQ(sleep.requested[0], 100us);
    const Vexil::PreciseSleepStatistics& s = sleeper.statistics();
    const double observed = 151e-6;
    // A running mean and sum of squared deviations, in seconds, with the starting 100 us as the
    // first sample. The mean becomes 100 + 51 / 2 = 125.5 us, and m2 is 25.5 x 51 = 1300.5 square
    // microseconds.
    const double mean = 0.0001 + (observed - 0.0001) / 2.0;
    const double m2 = (observed - mean) * (observed - 0.0001);
    EXPECT_EQ(s.count, 2u);
    EXPECT_NEAR(s.mean, mean, 1e-12);
    EXPECT_NEAR(s.m2, m2, 1e-15);
    // The estimate is the mean plus two standard deviations. With two samples, dividing m2 by
    // count - 1 changes nothing, so its root, about 36.1 us, gives roughly 197.6 us.
    EXPECT_NEAR(s.estimate, mean + 2.0 * std::sqrt(m2), 1e-12);
    EXPECT_GE(clock.peek(), deadline);
}

TEST(PreciseSleepTest, LongSliceLeavesTheStatisticsAlone) {
    SteppingClock clock(10ms, 1us);
    FakeSleep sleep{clock, 5ms};
    Vexil::PreciseSleeper sleeper(clock, sleep.function());
    const int64_t deadline = clock.peek() + 1'000'000;
    // The single 5 ms slice runs past the deadline 1 ms ahead, so no second one is requested. Such
    // an outlier is kept out of the statistics, where it would inflate the estimate and make later
    // waits spin far longer.
    sleeper.preciseSleep(deadline);
    EXPECT_EQ(sleep.requested.size(), 1u);
    const Vexil::PreciseSleepStatistics& s = sleeper.statistics();
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.mean, 0.0001);
    EXPECT_EQ(s.m2, 0.0);
    EXPECT_EQ(s.estimate, 0.0001);
}

TEST(PreciseSleepTest, RealClockReachesTheDeadline) {
    Vexil::PreciseSleeper sleeper;
    const int64_t deadline = Vexil::Timer::current() + 2'000'000;
    sleeper.preciseSleep(deadline);
    // Only an early return fails here. There is no upper limit, because the system may wake the
    // thread late by any amount.
    EXPECT_GE(Vexil::Timer::current(), deadline);
}

} // namespace
