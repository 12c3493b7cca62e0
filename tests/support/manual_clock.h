#pragma once
// A clock that moves only when a test advances it. Sleepers wake when the time they wait for has
// been reached. Any thread.

#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace test_support {

class ManualClock final : public platform::Clock {
public:
    explicit ManualClock(time_point start = time_point{}) : now_(start) {}

    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void sleep_until(time_point deadline) override {
        std::unique_lock lock(mutex_);
        ++sleepers_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return now_ >= deadline; });
        --sleepers_;
    }

    void advance(duration d) {
        {
            std::lock_guard lock(mutex_);
            now_ += d;
        }
        changed_.notify_all();
    }

    void set(time_point t) {
        {
            std::lock_guard lock(mutex_);
            now_ = t;
        }
        changed_.notify_all();
    }

    // Number of threads blocked in sleep_until right now, for tests that wait for a sleeper.
    int sleepers() const {
        std::lock_guard lock(mutex_);
        return sleepers_;
    }

private:
    mutable std::mutex mutex_; // guards now_ and sleepers_
    std::condition_variable changed_;
    time_point now_;
    int sleepers_ = 0;
};

} // namespace test_support
