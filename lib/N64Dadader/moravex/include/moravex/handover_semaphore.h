#pragma once
// The semaphore a game thread sleeps on between hand-overs.
//
// A hand-over is a signal from the thread giving the processor up and a wait by the thread
// taking it. When the partner answers within microseconds, a kernel sleep and wake-up costs
// more than the whole exchange, so `wait` first spins for a time budget (with a pause
// instruction, so a sibling hyper-thread keeps its share of the core) and only then blocks. The
// budget is measured in time, not in iterations: it must outlast a kernel wake-up of the
// partner, or a pair that once fell asleep keeps taking the kernel path at every hand-over.
//
// The counter sits alone on its cache line, so the line that moves between the two cores at a
// hand-over carries nothing else.
//
// Why no signal is ever lost (a lost one would leave a game thread asleep for good):
// - Every signal is one atomic add of 1 to the count, and every wait ends by taking 1 from it.
//   Changes of one atomic variable happen in one total order, whatever the threads and cores, so
//   no signal can be overwritten or counted twice.
// - The spin takes a count only with a compare-and-swap from a value above 0 to one less: it
//   takes a signal that is there, or nothing, and leaves no mark on the count when it gives up.
// - The waiter that blocks first subtracts 1 unconditionally. If the count was above 0 it took a
//   signal and does not block. Otherwise the count is now negative: minus the number of blocked
//   or blocking waiters. Each signal's add reads the value before it; when that value is
//   negative, a waiter registered before the signal, and the signal posts the kernel semaphore
//   once for it. So for every subtraction that found no signal, exactly one later add posts.
// - The kernel semaphore counts too: a post made before the waiter reaches its sleep is kept and
//   taken when it gets there. Nothing depends on which of the two comes first, which is how a
//   wake-up is lost with a flag and a condition variable.
// - The blocking wait has no timeout, so the library's path that gives a registration back is
//   never taken, and an interrupted sleep is resumed. `wait` returns only with a count taken.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "concurrentqueue.h"
#include "lightweightsemaphore.h"

namespace moravex {

class alignas(64) HandOverSemaphore {
public:
    // How long `wait` spins before it blocks in the kernel.
    static constexpr std::chrono::microseconds default_spin_budget{50};

    explicit HandOverSemaphore(std::chrono::nanoseconds spin_budget = default_spin_budget)
        : spin_budget_ns_(spin_budget.count()) {}
    HandOverSemaphore(const HandOverSemaphore&) = delete;
    HandOverSemaphore& operator=(const HandOverSemaphore&) = delete;

    // Adds one count and wakes a blocked waiter. Any thread.
    void signal() { semaphore_.signal(); }

    // Takes one count, spinning up to the budget before blocking. Any thread.
    void wait();

    // Takes one count, blocking in the kernel at once when there is none, for a wait that no
    // partner answers within a spin. Any thread.
    void wait_sleeping() {
        sleeping_waits_.fetch_add(1, std::memory_order_relaxed);
        while (!semaphore_.wait()) {
        }
    }

    // How many waits went to sleep without a spin.
    uint32_t sleeping_waits() const { return sleeping_waits_.load(std::memory_order_relaxed); }

    // Takes one count if there is one. Any thread.
    bool try_wait() { return semaphore_.tryWait(); }

private:
    // No iteration-counted spin of its own: the timed spin in `wait` replaces it.
    moodycamel::LightweightSemaphore semaphore_{0, 0};
    int64_t spin_budget_ns_;
    std::atomic<uint32_t> sleeping_waits_{0};
};

// alignas(64) also rounds the size up: nothing else ever shares the line.
static_assert(sizeof(HandOverSemaphore) % 64 == 0);

} // namespace moravex
