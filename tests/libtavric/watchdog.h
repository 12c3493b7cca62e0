#pragma once
// Runs a blocking call on its own thread and ends the test program with a message when it does
// not return in time, so that a deadlock fails the test instead of hanging it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace tavric_test {

inline void run_with_watchdog(const char* what, std::function<void()> call,
                              std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "Watchdog: %s did not return within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
}

} // namespace tavric_test
