/*
 * Sends the runtime's errors to the log and to an optional error box hook, and ends the process
 * through platform::quick_exit, which both exit functions share.
 */
#include "tavric/errors.h"

#include <atomic>
#include <cstdio>

#include "platform/log.h"
#include "platform/process.h"

namespace tavric {

namespace {
// Written once before any runtime thread starts, read from any thread afterwards.
std::atomic<void (*)(const char*)> show_error_box{nullptr};
} // namespace

void set_error_handling_callbacks(const ErrorHooks& hooks) {
    show_error_box.store(hooks.show_error_box, std::memory_order_release);
}

void report_error(const std::string& text) {
    platform::log_error("runtime", "{}", text.c_str());
    // The hook is loaded once, so the pointer tested is the pointer called; the acquire pairs with
    // the release store in set_error_handling_callbacks.
    if (auto hook = show_error_box.load(std::memory_order_acquire)) {
        hook(text.c_str());
    }
}

void exit_with_status(const char* file, int line, const char* function, int status) {
    platform::log_error("runtime", "Exiting with exit status '{}'. Function {}, at file {}:{}", status, function, file,
                        line);
    platform::quick_exit(status);
}

void fault_exit(int status) { platform::quick_exit(status); }

} // namespace tavric
