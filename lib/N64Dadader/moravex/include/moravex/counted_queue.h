#pragma once
// A lock-free queue whose elements a semaphore counts: the hand-off between the threads of the OS
// emulation other than the Gfx Thread's mailbox (external messages, signal-processor tasks, timer
// actions, ended threads). The producer stores the element, then signals; the consumer waits on
// the semaphore, then takes the element it counted.
//
// As the Gfx mailbox, a push that cannot store its element throws std::bad_alloc, and then counts
// nothing: a consumer is never woken for an element that is not there.

#include <new>

#include "concurrentqueue.h"
#include "lightweightsemaphore.h"

namespace moravex {

// Any thread. Stores `item` and counts it for the consumer.
template <typename T, typename Traits>
void push_counted(moodycamel::ConcurrentQueue<T, Traits>& queue, moodycamel::LightweightSemaphore& count,
                  const T& item) {
    if (!queue.enqueue(item)) {
        throw std::bad_alloc();
    }
    count.signal();
}

// The consumer. Takes the element whose count it has just taken from the queue's semaphore: the
// producer signals only after its push, so the element is there or on its way.
template <typename T, typename Traits>
T take_counted(moodycamel::ConcurrentQueue<T, Traits>& queue) {
    T item;
    while (!queue.try_dequeue(item)) {
    }
    return item;
}

} // namespace moravex
