/*
 * Claims a context by storing the calling thread's kernel id in one atomic, and counts that
 * thread's nested scopes so the claim ends with the last of them.
 */
#include "thread_check.h"

#include <unistd.h>

#include <fstream>

#include "platform/log.h"

namespace markup {

namespace {

uint64_t current_thread() {
    // Cached per thread, so opening a scope costs no system call after the first.
    thread_local const uint64_t id = static_cast<uint64_t>(gettid());
    return id;
}

// The name the thread gave itself, read from the kernel's record of the thread; "?" once it
// has ended.
std::string thread_name(uint64_t id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    if (!in || !std::getline(in, name)) return "?";
    return name;
}

} // namespace

ThreadCheck::Scope::Scope(ThreadCheck& check) : check_(check) {
    if (!check.enabled()) return;
    const uint64_t me = current_thread();
    uint64_t inside = check.inside_.load(std::memory_order_acquire);
    if (inside == me) {
        ++check.depth_;
        owns_ = true;
        return;
    }
    // The exchange must expect 0, meaning unclaimed; when it fails it writes the holder's id into
    // `inside`, which the report then names.
    inside = 0;
    if (check.inside_.compare_exchange_strong(inside, me, std::memory_order_acq_rel)) {
        check.depth_ = 1;
        owns_ = true;
        return;
    }
    if (!check.reported_.exchange(true, std::memory_order_relaxed)) check.report(me, inside);
}

ThreadCheck::Scope::~Scope() {
    // Tests `owns_` rather than enabled(), so a claim taken before the check was switched off is
    // still given up, and an intruder's scope leaves the depth alone.
    if (owns_ && --check_.depth_ == 0) check_.inside_.store(0, std::memory_order_release);
}

void ThreadCheck::report(uint64_t intruder, uint64_t inside) {
    platform::log_error(
        "markup",
        "markup: Markup context '{}': thread '{}' ({}) called into it while thread '{}' ({}) was inside "
        "it; calls into one context must be serialised",
        context_name_, thread_name(intruder), intruder, thread_name(inside), inside);
}

} // namespace markup
