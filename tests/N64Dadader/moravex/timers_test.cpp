// Ticks, timers and the timer set, on a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "manual_clock.h"
#include "moravex/os_records.h"
#include "moravex/replacements.h"
#include "moravex/timers.h"
#include "platform/clock.h"
#include "rdram_fixture.h"

namespace {

namespace rd = tavric::rdram;
using namespace moravex;
using namespace std::chrono;

// The tests set the clock by hand, so expiries are exact and no real time has to pass. arm goes
// through osSetTimer_core, which fills the timer's record and posts an action; a test then either
// puts the timer into a TimerSet with add or lets timer_thread_step take the posted action.
// fire_first sends the message of the earliest timer to mq, where drain reads it, and puts a
// periodic timer back into the set. The last test checks sleep_until with a clock that only
// records its sleeps.
constexpr uint32_t mq = 0x80003000, ring = 0x80003100;
constexpr uint32_t timer_a = 0x80004000, timer_b = 0x80004040;

class Timers : public RdramTest {
protected:
    void SetUp() override {
        RdramTest::SetUp();
        os_context.reset();
        // Ties the tick count to the manual clock with start as tick 0. The osGetCount and
        // osSetTimer calls take no clock argument, so without this they would not follow the
        // test's time.
        os_context.emplace(clock, start);
        create_mesg_queue(rdram, mq, ring, 16);
    }
    // Both times become ticks rounded down, at 46.875 per microsecond: 500 microseconds give
    // 23437, not 23437.5.
    void arm(uint32_t timer, nanoseconds countdown, nanoseconds interval, uint32_t msg) {
        osSetTimer_core(rdram, timer, ticks_from_duration(countdown), ticks_from_duration(interval), mq, msg);
    }
    uint64_t expiry(uint32_t timer) { return read_host_value<uint64_t>(rdram, timer + os_timer::expiry); }

    // Two hours past the clock's zero point, so a count taken from zero instead of from start
    // would show. It must be declared before clock, whose initializer reads it.
    const platform::Clock::time_point start = platform::Clock::time_point{} + hours(2);
    test_support::ManualClock clock{start};
};

TEST_F(Timers, TickCountIsCountedFromTheProgramStart) {
    clock.set(start + seconds(10));
    // 10 s at 46,875,000 ticks a second.
    EXPECT_EQ(osGetCount_core(), 468'750'000u);
    EXPECT_EQ(osGetTime_core(), 468'750'000u);
    EXPECT_EQ(ticks_from_duration(microseconds(1)), 46u); // 46.875 rounded down
    EXPECT_EQ(duration_from_ticks(46'875'000), seconds(1));

    // Past 2^31 ticks the low word reads as negative in a register.
    clock.set(start + seconds(46));
    // 46 s are 2,156,250,000 ticks, just above 2^31 = 2,147,483,648. The count comes back
    // sign-extended in r2; the 64-bit time is split, with its high word, still 0, in r2 and its
    // low word sign-extended in r3.
    CpuContext ctx;
    tavric_init_context(&ctx);
    osGetCount_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF00000000ull | static_cast<uint32_t>(osGetCount_core()));
    osGetTime_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0xFFFFFFFF00000000ull | static_cast<uint32_t>(osGetCount_core()));
}

TEST_F(Timers, TimersWithEqualExpiriesFireInAddressOrder) {
    TimerSet set(rdram, clock, start);
    arm(timer_b, milliseconds(5), {}, 2);
    arm(timer_a, milliseconds(5), {}, 1);
    // timer_b is armed and added first but lies 0x40 higher, so order of insertion would give {2,
    // 1}.
    set.add(timer_b);
    set.add(timer_a);
    clock.set(start + milliseconds(5));
    set.fire_first();
    set.fire_first();
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(set.empty());
}

TEST_F(Timers, WaitBeforeTheFirstTimerIsWholeMillisecondsRoundedDown) {
    struct Case {
        nanoseconds ahead;
        milliseconds wait;
    };
    const Case cases[] = {
        {microseconds(500), milliseconds(0)},
        {microseconds(1900), milliseconds(1)},
        {milliseconds(16), milliseconds(16)},
        {-milliseconds(3), milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead.count());
        TimerSet set(rdram, clock, start);
        clock.set(start + seconds(1));
        // With the clock at 1 s, the case of -3 ms gives an expiry at 997 ms. That has already
        // passed, and the wait is 0 rather than negative.
        write_host_value<uint64_t>(rdram, timer_a + os_timer::expiry, ticks_from_duration(seconds(1) + c.ahead));
        set.add(timer_a);
        EXPECT_EQ(set.wait_before_first(), c.wait);
    }
    TimerSet empty(rdram, clock, start);
    // An empty set gives no value at all, which keeps it apart from a timer that is due now and
    // waits 0.
    EXPECT_EQ(empty.wait_before_first(), std::nullopt);
}

TEST_F(Timers, AFarExpiryWaitsLongInsteadOfWrappingIntoThePast) {
    // Games arm "never" timers with huge countdowns; the tick count must not wrap on the way
    // to a host time point.
    struct Case {
        uint64_t expiry;
        nanoseconds at_least;
    };
    // 2^40 ticks are about 6.5 hours; the millisecond taken off allows for the wait being rounded
    // down. 2^63 ticks are over 6,000 years, while signed 64-bit nanoseconds reach about 292, so
    // the larger cases ask only for at least a year.
    const Case cases[] = {
        {uint64_t{1} << 40, duration_from_ticks(uint64_t{1} << 40) - milliseconds(1)},
        {uint64_t{1} << 55, hours(24 * 365)},
        {uint64_t{1} << 63, hours(24 * 365)},
        {~uint64_t{0}, hours(24 * 365)},
    };
    for (const Case& c : cases) {
        TimerSet set(rdram, clock, start);
        set.add(timer_a, c.expiry);
        const std::optional<milliseconds> wait = set.wait_before_first();
        ASSERT_TRUE(wait.has_value());
        EXPECT_GE(*wait, c.at_least) << c.expiry;
    }
    EXPECT_EQ(duration_from_ticks(uint64_t{1} << 40), microseconds((uint64_t{1} << 40) * 1000 / 46875));
    // Both lie beyond the range of 64-bit nanoseconds, so they may meet at one limit, but the
    // longer count must not come out shorter.
    EXPECT_LE(duration_from_ticks(uint64_t{1} << 62), duration_from_ticks(uint64_t{1} << 63));
}

TEST_F(Timers, ATimerRecordOutsideGameMemoryIsNotArmed) {
    for (uint32_t bad : {0u, 0xA0000000u, 0x9FFFFFF0u}) {
        // The call returns 0 even for a record it refuses, so the result does not tell the caller
        // that nothing was armed.
        EXPECT_EQ(osSetTimer_core(rdram, bad, 100, 0, mq, 9), 0);
    }
    arm(timer_a, milliseconds(1), {}, 1);
    TimerSet set(rdram, clock, start);
    // Only the good timer was posted: the step takes it and nothing else is waiting.
    timer_thread_step(set);
    EXPECT_EQ(set.first(), timer_a);
    clock.set(start + milliseconds(1));
    set.fire_first();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{1}));
}

TEST_F(Timers, PeriodicTimerRearmsFromItsFiringTime) {
    TimerSet set(rdram, clock, start);
    arm(timer_a, {}, milliseconds(1), 7); // countdown 0: the interval is the first countdown
    EXPECT_EQ(expiry(timer_a), ticks_from_duration(milliseconds(1)));
    set.add(timer_a);
    clock.set(start + milliseconds(4)); // fired late
    set.fire_first();
    // The new expiry is 4 + 1 = 5 ms, or 234,375 ticks. Counting from the old expiry of 1 ms would
    // give 2 ms, already past, and a burst of late firings; here the missed periods are dropped
    // and a single message is sent.
    EXPECT_EQ(expiry(timer_a), ticks_from_duration(milliseconds(4)) + ticks_from_duration(milliseconds(1)));
    EXPECT_EQ(set.first(), timer_a);
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{7}));
}

TEST_F(Timers, TimerKeepsTheExpiryItWasArmedWithWhenItsRecordChanges) {
    TimerSet set(rdram, clock, start);
    arm(timer_a, milliseconds(10), {}, 1);
    arm(timer_b, milliseconds(20), {}, 2);
    // Each step takes one posted action, so two timers need two steps. Nothing is due yet, as the
    // clock still stands at start.
    timer_thread_step(set);
    timer_thread_step(set);
    // The game writes timer b's record again without arming it: the set does not move it.
    write_host_value<uint64_t>(rdram, timer_b + os_timer::expiry, 0);
    clock.set(start + milliseconds(10));
    EXPECT_EQ(set.first(), timer_a);
    set.fire_first();
    // timer_b is still due at 20 ms. Had the set gone by the 0 in the record, b would have come
    // first and this wait would not be 10 ms.
    EXPECT_EQ(set.wait_before_first(), milliseconds(10));
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{1}));
}

TEST_F(Timers, TimerSetAgainWhileArmedFiresOnceAtItsNewTime) {
    TimerSet set(rdram, clock, start);
    arm(timer_a, milliseconds(10), {}, 1);
    timer_thread_step(set);
    arm(timer_a, milliseconds(20), {}, 2);
    timer_thread_step(set); // the action is pending: taken without waiting
    // Arming again replaces the earlier entry instead of adding a second one. At 10 ms, the old
    // expiry, there are therefore still 10 ms to wait, and only message 2 is sent.
    EXPECT_EQ(set.size(), 1u);
    clock.set(start + milliseconds(10));
    EXPECT_EQ(set.wait_before_first(), milliseconds(10));
    clock.set(start + milliseconds(20));
    EXPECT_EQ(set.wait_before_first(), milliseconds(0));
    set.fire_first();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{2}));
}

TEST_F(Timers, TimerWithoutAQueueFiresSilently) {
    TimerSet set(rdram, clock, start);
    // Countdown 1 tick, interval 0, queue 0, message 5. With interval 0 the timer leaves the set
    // once it has fired, even though there is no queue to send to.
    osSetTimer_core(rdram, timer_a, 1, 0, 0, 5);
    set.add(timer_a);
    clock.set(start + milliseconds(1));
    set.fire_first();
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(drain(mq).empty());
}

TEST_F(Timers, TimerThreadStepTakesActionsAndFiresWhatIsDue) {
    TimerSet set(rdram, clock, start);
    arm(timer_a, microseconds(500), {}, 3);
    timer_thread_step(set); // the set was empty: takes the posted action
    EXPECT_EQ(set.first(), timer_a);
    timer_thread_step(set); // due within a millisecond: fires without waiting
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{3}));
}

TEST_F(Timers, SetTimerTakesItsArgumentsFromRegistersAndStack) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    const uint32_t sp = 0x80005000;
    // The MIPS calling convention passes the first four words in r4 to r7 and aligns a 64-bit
    // value to an even register, so the countdown skips r5 and fills r6 and r7, high word first.
    // The remaining arguments start at sp + 0x10.
    ctx.r29 = 0xFFFFFFFF80005000ull;
    ctx.r4 = 0xFFFFFFFF80004000ull;
    ctx.r6 = 0;                                  // countdown high
    ctx.r7 = 46875;                              // countdown low: 1 ms
    rd::write_u32(rdram, sp + 0x10, 1);          // interval high
    rd::write_u32(rdram, sp + 0x14, 0x00000002); // interval low
    rd::write_u32(rdram, sp + 0x18, mq);
    rd::write_u32(rdram, sp + 0x1C, 0x99);
    // A value other than 0, so the check below proves that the call itself writes its result to
    // r2.
    ctx.r2 = 0x1234;
    osSetTimer_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(read_host_value<uint64_t>(rdram, timer_a + os_timer::interval), 0x100000002ull);
    EXPECT_EQ(expiry(timer_a), 46875u);
    EXPECT_EQ(rd::read_u32(rdram, timer_a + os_timer::mq), mq);
    EXPECT_EQ(rd::read_u32(rdram, timer_a + os_timer::msg), 0x99u);
}

// Records each sleep instead of sleeping.
class RecordingClock final : public platform::Clock {
public:
    time_point now() const override { return now_; }
    // Jumps to the deadline at once, so the test's next clock.now() already includes this sleep.
    void sleep_until(time_point deadline) override {
        slept.push_back(deadline - now_);
        now_ = deadline;
    }
    time_point now_{};
    std::vector<duration> slept;
};

TEST(SleepUntil, SleepsWholeMillisecondsRoundedUpAndNotAtAllForThePast) {
    RecordingClock clock;
    // 1.5 ms is rounded up to 2 ms, since rounding down would end the sleep before its deadline.
    // The last two calls must not reach the clock at all, so slept holds two entries for four
    // calls.
    sleep_until(clock, clock.now() + microseconds(1500));
    sleep_until(clock, clock.now() + milliseconds(3));
    sleep_until(clock, clock.now());
    sleep_until(clock, clock.now() - milliseconds(1));
    EXPECT_EQ(clock.slept, (std::vector<platform::Clock::duration>{milliseconds(2), milliseconds(3)}));
}

} // namespace
