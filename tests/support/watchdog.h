#pragma once
// Every blocking wait in a test runs under a watchdog: when the wait does not end within its limit,
// the test program prints what it waited for and aborts, so a deadlock fails the test instead of
// hanging it.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

// Long enough for the slowest wait under a sanitizer on a loaded machine.
inline constexpr std::chrono::seconds watchdog_limit{60};

[[noreturn]] inline void watchdog_fired(const std::string& what, std::chrono::seconds limit) {
    std::fprintf(stderr, "watchdog: %s did not happen within %lld s\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
}

// Fires unless it is destroyed within the limit. Put one in the scope of a blocking call.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds limit = watchdog_limit)
        : thread_([this, what = std::move(what), limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  watchdog_fired(what, limit);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false; // guarded by mutex_
    std::thread thread_;    // last: starts after the members it uses
};

inline void run_with_watchdog(const std::string& what, const std::function<void()>& call,
                              std::chrono::seconds limit = watchdog_limit) {
    Watchdog watchdog(what, limit);
    call();
}

inline void join_with_watchdog(std::thread& thread, const std::string& what,
                               std::chrono::seconds limit = watchdog_limit) {
    Watchdog watchdog(what, limit);
    thread.join();
}

// Waits on `changed` until `ready()` holds.
template <typename Lock, typename Ready>
void wait_with_watchdog(std::condition_variable& changed, Lock& lock, Ready ready, const std::string& what,
                        std::chrono::seconds limit = watchdog_limit) {
    if (!changed.wait_for(lock, limit, ready)) {
        watchdog_fired(what, limit);
    }
}

// Waits until `result` is ready.
template <typename T>
void wait_with_watchdog(const std::future<T>& result, const std::string& what,
                        std::chrono::seconds limit = watchdog_limit) {
    if (result.wait_for(limit) != std::future_status::ready) {
        watchdog_fired(what, limit);
    }
}

// Polls `ready()` every millisecond until it holds.
template <typename Ready>
void poll_with_watchdog(Ready ready, const std::string& what, std::chrono::seconds limit = watchdog_limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up) {
            watchdog_fired(what, limit);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace test_support
