#include "moravex/handover_semaphore.h"

#include <immintrin.h>

#include <thread>

namespace moravex {

void HandOverSemaphore::wait() {
    if (semaphore_.tryWait()) {
        return;
    }
    // The clock is read once per round of pauses: a read costs about as much as the round.
    constexpr int pauses_per_round = 32;
    // After this much pure spinning, each round also offers the processor core to another
    // thread: the partner just woken from a kernel sleep is often queued on this very core
    // (the kernel places a woken thread near its waker), and spinning there would only keep
    // it from running.
    constexpr int64_t pure_spin_ns = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < pauses_per_round; ++i) {
            _mm_pause();
            // A plain load first, so a waiting core does not keep taking the line exclusive.
            if (semaphore_.availableApprox() > 0 && semaphore_.tryWait()) {
                return;
            }
        }
        const int64_t spent =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        if (spent >= spin_budget_ns_) {
            break;
        }
        if (spent >= pure_spin_ns) {
            std::this_thread::yield();
        }
    }
    // The library's wait fails only when the kernel refuses a valid semaphore, and then gives its
    // registration back first: waiting again keeps the promise that `wait` returns with a count.
    while (!semaphore_.wait()) {
    }
}

} // namespace moravex
