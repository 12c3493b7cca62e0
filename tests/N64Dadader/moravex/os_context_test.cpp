// The OS emulation's context holds all of its state: a fresh one starts empty, and when it ends
// the one before is in use again, as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "manual_clock.h"
#include "moravex/messages.h"
#include "moravex/os_context.h"
#include "moravex/threads.h"
#include "moravex/timers.h"
#include "platform/clock.h"
#include "rdram_fixture.h"

namespace {

using namespace moravex;
using namespace std::chrono_literals;

constexpr uint32_t context_test_mq = 0x80005000;
constexpr uint32_t context_test_ring = 0x80005100;

class OsContextTest : public RdramTest {};

TEST_F(OsContextTest, AFreshContextStartsEmptyAndTheOneBeforeComesBack) {
    create_mesg_queue(rdram, context_test_mq, context_test_ring, 4);
    set_event_message(4, context_test_mq, 7); // the SP event
    enqueue_external_message(context_test_mq, 1, false, MessageKind::PI);
    {
        const ScopedOsContext fresh;
        // Neither the SP registration nor the pending message is in the fresh context.
        send_sp_message();
        EXPECT_TRUE(drain(context_test_mq).empty());
        set_event_message(4, context_test_mq, 9);
        enqueue_external_message(context_test_mq, 2, false, MessageKind::PI);
    }
    // The outer context's pending message and registration, and nothing of the fresh one's.
    send_sp_message();
    EXPECT_EQ(drain(context_test_mq), (std::vector<uint32_t>{1, 7}));
}

TEST_F(OsContextTest, AContextWithItsOwnClockCountsTheConsoleTimeFromItsStart) {
    const platform::Clock::time_point start = platform::Clock::time_point{} + 5h;
    test_support::ManualClock clock{start + 2s};
    {
        const ScopedOsContext timed(clock, start);
        EXPECT_EQ(&runtime_clock(), &clock);
        EXPECT_EQ(get_start_time(), start);
        EXPECT_EQ(osGetCount_core(), 2 * ticks_per_second);
    }
    EXPECT_EQ(&runtime_clock(), &platform::steady_clock());
    EXPECT_NE(get_start_time(), start);
}

// A thread of the OS emulation uses the context in use when it started: a context swapped under
// it would leave it on another one, or on a freed one. Both swaps are caught while it runs.
TEST_F(OsContextTest, AContextSwapWhileAThreadOfTheEmulationRunsIsCaught) {
    start_thread_cleaner();
    try {
        const ScopedOsContext swapped;
        ADD_FAILURE() << "a context was put in use while the Thread Cleaner ran";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "The OS emulation's context put in use while 1 of its threads run");
    }
    join_thread_cleaner();
    // With the thread ended, the same swap is fine.
    EXPECT_NO_THROW(ScopedOsContext{});
}

TEST_F(OsContextTest, AContextEndedWhileItsThreadRunsAborts) {
    EXPECT_DEATH(
        {
            const ScopedOsContext fresh;
            start_thread_cleaner(); // never joined before the scope ends
        },
        "The OS emulation's context ended while 1 of its threads run");
}

} // namespace
