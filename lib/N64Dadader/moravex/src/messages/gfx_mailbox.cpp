// The Gfx Thread's mailbox: its queue of actions and the one screen update that waits beside it.
#include "moravex/gfx_mailbox.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace moravex {

void GfxMailbox::push(const GfxAction& action) {
    if (const auto* update = std::get_if<ScreenUpdateAction>(&action)) {
        push_screen_update(*update);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(action);
    }
    // Woken once the lock is released: the Gfx Thread takes the same lock as soon as it wakes.
    arrived_.notify_one();
}

void GfxMailbox::push_screen_update(const ScreenUpdateAction& update) {
    const uint32_t intervals = std::max<uint32_t>(update.vi_intervals, 1);
    {
        std::lock_guard lock(mutex_);
        update_.registers = update.registers;
        if (update_waiting_) {
            // Keeps its place; counts every interval it stands for, for the renderer's measure of
            // the game's frame rate.
            update_.vi_intervals += intervals;
            return;
        }
        update_.vi_intervals = intervals;
        update_waiting_ = true;
        ahead_of_update_ = queue_.size();
    }
    arrived_.notify_one();
}

std::optional<GfxAction> GfxMailbox::take(std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    if (update_running_) {
        // The screen update taken last has run: what was queued meanwhile goes before the next one.
        update_running_ = false;
        if (update_waiting_) {
            ahead_of_update_ = queue_.size();
        }
    }
    if (!arrived_.wait_for(lock, timeout, [this] { return update_waiting_ || !queue_.empty(); })) {
        return std::nullopt;
    }
    if (update_waiting_ && ahead_of_update_ == 0) {
        update_waiting_ = false;
        update_running_ = true;
        return GfxAction(update_);
    }
    GfxAction action = std::move(queue_.front());
    queue_.pop_front();
    if (update_waiting_) {
        --ahead_of_update_;
    }
    return action;
}

} // namespace moravex
