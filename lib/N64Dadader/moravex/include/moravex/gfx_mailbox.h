#pragma once
// The Gfx Thread's mailbox: the actions other threads hand the Gfx Thread, taken in the order they
// were queued, and the one screen update that waits beside them.
//
// At most one screen update waits. A newer one takes the waiting one's place in the order and its
// registers, and adds the VI intervals it stands for to those of the waiting one, so that a
// renderer slower than the VI clock never builds a backlog of screen updates. The waiting update
// comes after the actions queued before it and, when it arrived while the screen update before it
// ran, after those queued while that one ran: a graphics task waits behind one screen update at
// most. A screen update taken counts as running until the Gfx Thread takes its next action.
//
// One mutex guards the queue, the waiting update and its place; one condition variable wakes the
// Gfx Thread. Nothing is dropped: a push that cannot store its action throws.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "moravex/tasks.h"

namespace moravex {

class GfxMailbox {
public:
    // Any thread. Queues the action behind every action queued before it; a ScreenUpdateAction goes
    // to push_screen_update.
    void push(const GfxAction& action);
    // Any thread. Waits as the one screen update, or merges into the one that waits.
    void push_screen_update(const ScreenUpdateAction& update);
    // The Gfx Thread, the one consumer. The next action, after waiting up to `timeout` for one;
    // none when none came.
    std::optional<GfxAction> take(std::chrono::microseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<GfxAction> queue_; // guarded by mutex_; never holds a screen update
    ScreenUpdateAction update_;   // guarded by mutex_; the waiting screen update
    bool update_waiting_ = false; // guarded by mutex_
    size_t ahead_of_update_ = 0;  // guarded by mutex_; the queued actions taken before the waiting update
    bool update_running_ = false; // guarded by mutex_; the last action taken was a screen update
};

} // namespace moravex
