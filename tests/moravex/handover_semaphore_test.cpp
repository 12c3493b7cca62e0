// The semaphore of the hand-over: counts, and waits that end by spinning or after blocking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "moravex/handover_semaphore.h"
#include "watchdog.h"

namespace {

using moravex::HandOverSemaphore;
using namespace std::chrono_literals;

// A lost signal would hang forever: every wait for a thread's end has a watchdog.
constexpr std::chrono::seconds signal_limit{20};

TEST(HandOverSemaphore, KeepsOneCountPerSignal) {
    HandOverSemaphore s;
    EXPECT_FALSE(s.try_wait());
    s.signal();
    s.signal();
    s.wait();
    EXPECT_TRUE(s.try_wait());
    EXPECT_FALSE(s.try_wait());
}

TEST(HandOverSemaphore, EachLineHoldsOneSemaphore) {
    EXPECT_EQ(alignof(HandOverSemaphore) % 64, 0u);
    HandOverSemaphore pair[2];
    EXPECT_GE(reinterpret_cast<std::uintptr_t>(&pair[1]) - reinterpret_cast<std::uintptr_t>(&pair[0]), 64u);
}

// A waiter that outlasts its spin blocks in the kernel, and a later signal still wakes it.
TEST(HandOverSemaphore, AWaiterPastItsSpinWakesOnTheSignal) {
    for (const auto budget : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(50us)}) {
        HandOverSemaphore s(budget);
        std::atomic<bool> woke{false};
        auto done = std::async(std::launch::async, [&] {
            s.wait();
            woke.store(true);
        });
        std::this_thread::sleep_for(20ms); // far past any spin budget
        EXPECT_FALSE(woke.load());
        s.signal();
        test_support::wait_with_watchdog(done, "the blocked waiter", signal_limit);
        EXPECT_TRUE(woke.load());
    }
}

// Two threads handing a turn back and forth, as game threads do, with every budget.
TEST(HandOverSemaphore, PingPongLosesNoTurn) {
    for (const auto budget :
         {std::chrono::nanoseconds(0), std::chrono::nanoseconds(2us), std::chrono::nanoseconds(50us)}) {
        HandOverSemaphore to_first(budget), to_second(budget);
        constexpr int turns = 20000;
        int count = 0; // touched only by the thread holding the turn
        auto second = std::async(std::launch::async, [&] {
            for (int i = 0; i < turns; ++i) {
                to_second.wait();
                ++count;
                to_first.signal();
            }
        });
        auto first = std::async(std::launch::async, [&] {
            for (int i = 0; i < turns; ++i) {
                ++count;
                to_second.signal();
                to_first.wait();
            }
        });
        test_support::wait_with_watchdog(first, "the first thread", signal_limit);
        test_support::wait_with_watchdog(second, "the second thread", signal_limit);
        EXPECT_EQ(count, 2 * turns);
    }
}

} // namespace
