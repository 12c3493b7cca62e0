// The semaphore of the hand-over: counts, and waits that end by spinning or after blocking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "moravex/handover_semaphore.h"

namespace {

using moravex::HandOverSemaphore;
using namespace std::chrono_literals;

// Ends the test program when `done` is not ready in time: a lost signal would hang forever.
template <typename T>
void watchdog(std::future<T>& done, const char* what) {
    if (done.wait_for(20s) != std::future_status::ready) {
        std::fprintf(stderr, "watchdog: %s did not finish; a signal was lost\n", what);
        std::abort();
    }
}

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
        std::this_thread::sleep_for(20ms);  // far past any spin budget
        EXPECT_FALSE(woke.load());
        s.signal();
        watchdog(done, "the blocked waiter");
        EXPECT_TRUE(woke.load());
    }
}

// Two threads handing a turn back and forth, as game threads do, with every budget.
TEST(HandOverSemaphore, PingPongLosesNoTurn) {
    for (const auto budget : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(2us), std::chrono::nanoseconds(50us)}) {
        HandOverSemaphore to_first(budget), to_second(budget);
        constexpr int turns = 20000;
        int count = 0;  // touched only by the thread holding the turn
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
        watchdog(first, "the first thread");
        watchdog(second, "the second thread");
        EXPECT_EQ(count, 2 * turns);
    }
}

} // namespace
