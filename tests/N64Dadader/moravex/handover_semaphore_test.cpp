// The semaphore of the hand-over: counts, and waits that end by spinning or after blocking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "moravex/handover_semaphore.h"
#include "watchdog.h"

namespace {

using moravex::HandOverSemaphore;
using namespace std::chrono_literals;

// A lost signal would hang forever: every wait for a thread's end has a watchdog. A hand-over that
// makes no progress for this long can only be a lost wake-up: a sanitizer or a loaded machine
// slows the threads down, it does not stop them.
constexpr std::chrono::seconds signal_limit{20};

// Waits for every thread to end while `progress` keeps changing; fires when it stands still for
// signal_limit.
void wait_while_progressing(std::vector<std::future<void>>& threads, const std::atomic<uint64_t>& progress,
                            const std::string& what) {
    uint64_t seen = progress.load();
    auto changed = std::chrono::steady_clock::now();
    for (std::future<void>& thread : threads) {
        while (thread.wait_for(10ms) != std::future_status::ready) {
            const auto now = std::chrono::steady_clock::now();
            if (const uint64_t value = progress.load(); value != seen) {
                seen = value;
                changed = now;
            } else if (now - changed > signal_limit) {
                test_support::watchdog_fired(what + " (no hand-over for the whole time: a lost wake-up)", signal_limit);
            }
        }
        thread.get();
    }
}

// What a thread does between two hand-overs: mostly nothing or a short spin, sometimes a yield or
// a sleep, so signals land before, during and after the partner's spin and its kernel sleep.
void random_pause(std::mt19937& random) {
    const uint32_t pick = random() % 100;
    if (pick < 40) {
        return;
    }
    if (pick < 75) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(random() % 5000);
        while (std::chrono::steady_clock::now() < until) {
        }
    } else if (pick < 90) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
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
        std::this_thread::sleep_for(20ms); // far past any spin budget
        EXPECT_FALSE(woke.load());
        s.signal();
        test_support::wait_with_watchdog(done, "the blocked waiter", signal_limit);
        EXPECT_TRUE(woke.load());
    }
}

// Many threads, random spins, yields and sleeps between hand-overs, every spin budget: tokens
// passed round a ring of eight threads (each waits on its own semaphore and signals the next), and
// four signallers against four waiters on one semaphore. Every thread finishes its share and the
// counts left over are exactly the signals not taken. Run it many times under ThreadSanitizer
// (tools/sanitizer-tests.sh thread -R HandOverSemaphore.Stress --repeat until-fail:1000).
TEST(HandOverSemaphore, StressManyThreadsRandomPausesLoseNoWakeUp) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const auto budget :
         {std::chrono::nanoseconds(0), std::chrono::nanoseconds(2us), std::chrono::nanoseconds(50us)}) {
        SCOPED_TRACE("spin budget " + std::to_string(budget.count()) + " ns");
        std::atomic<uint64_t> progress{0};

        constexpr int ring_threads = 8;
        constexpr int tokens = 3;
        constexpr int laps = 40;
        std::vector<std::unique_ptr<HandOverSemaphore>> ring;
        for (int i = 0; i < ring_threads; ++i) {
            ring.push_back(std::make_unique<HandOverSemaphore>(budget));
        }
        for (int t = 0; t < tokens; ++t) {
            ring[t * ring_threads / tokens]->signal();
        }
        std::vector<std::future<void>> threads;
        for (int i = 0; i < ring_threads; ++i) {
            threads.push_back(std::async(std::launch::async, [&, i] {
                std::mt19937 random(seed + uint32_t(i));
                for (int pass = 0; pass < tokens * laps; ++pass) {
                    ring[i]->wait();
                    progress.fetch_add(1, std::memory_order_relaxed);
                    random_pause(random);
                    ring[(i + 1) % ring_threads]->signal();
                }
            }));
        }
        wait_while_progressing(threads, progress, "the ring of hand-overs");
        int left = 0;
        for (const auto& semaphore : ring) {
            while (semaphore->try_wait()) {
                ++left;
            }
        }
        EXPECT_EQ(left, tokens);

        constexpr int pairs = 4;
        constexpr int signals = 300;
        HandOverSemaphore shared(budget);
        threads.clear();
        for (int i = 0; i < pairs; ++i) {
            threads.push_back(std::async(std::launch::async, [&, i] {
                std::mt19937 random(seed + 100 + uint32_t(i));
                for (int k = 0; k < signals; ++k) {
                    random_pause(random);
                    shared.signal();
                    progress.fetch_add(1, std::memory_order_relaxed);
                }
            }));
            threads.push_back(std::async(std::launch::async, [&, i] {
                std::mt19937 random(seed + 200 + uint32_t(i));
                for (int k = 0; k < signals; ++k) {
                    shared.wait();
                    progress.fetch_add(1, std::memory_order_relaxed);
                    random_pause(random);
                }
            }));
        }
        wait_while_progressing(threads, progress, "the signallers and waiters");
        EXPECT_FALSE(shared.try_wait());
        EXPECT_EQ(progress.load(), uint64_t(ring_threads * tokens * laps + 2 * pairs * signals));
    }
}

// Two threads handing a turn back and forth, as game threads do, with every budget. The watchdog
// watches progress, not the whole run: under ThreadSanitizer on a loaded machine the 60,000
// hand-overs have taken from under a second to well over ten.
TEST(HandOverSemaphore, PingPongLosesNoTurn) {
    for (const auto budget :
         {std::chrono::nanoseconds(0), std::chrono::nanoseconds(2us), std::chrono::nanoseconds(50us)}) {
        HandOverSemaphore to_first(budget), to_second(budget);
        constexpr int turns = 20000;
        int count = 0; // touched only by the thread holding the turn
        std::atomic<uint64_t> progress{0};
        std::vector<std::future<void>> threads;
        threads.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < turns; ++i) {
                to_second.wait();
                ++count;
                progress.fetch_add(1, std::memory_order_relaxed);
                to_first.signal();
            }
        }));
        threads.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < turns; ++i) {
                ++count;
                progress.fetch_add(1, std::memory_order_relaxed);
                to_second.signal();
                to_first.wait();
            }
        }));
        wait_while_progressing(threads, progress, "the turns");
        EXPECT_EQ(count, 2 * turns);
    }
}

} // namespace
