#pragma once
// Shared between the sources of the OS emulation; not part of its interface.

#include "concurrentqueue.h"

namespace moravex {

// Takes the element whose count the caller has just taken from the queue's semaphore. The
// producer signals after its push, so the element is there or on its way.
template <typename T>
T take_counted(moodycamel::ConcurrentQueue<T>& queue) {
    T item;
    while (!queue.try_dequeue(item)) {
    }
    return item;
}

void reset_thread_queues_for_tests();
void reset_renderer_config_for_tests();
void reset_audio_for_tests();

} // namespace moravex
