// The debug check of the context's threading contract: one thread at a time inside a context.
//
// Every call into the context opens a scope. The first scope of a thread claims the context; a
// scope opened by another thread while the claim stands is a broken contract, reported once per
// context through the log with both threads' names. The check never blocks and never
// changes what the call does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace markup {

class ThreadCheck {
public:
    ThreadCheck(const std::string& context_name, bool enabled) : context_name_(context_name), enabled_(enabled) {}

    // Any thread.
    void set_enabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

    class Scope {
    public:
        explicit Scope(ThreadCheck& check);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ThreadCheck& check_;
        bool owns_ = false;
    };

private:
    void report(uint64_t intruder, uint64_t inside);

    const std::string& context_name_;
    std::atomic<bool> enabled_;
    // The kernel id of the thread inside the context, 0 when none. Acquire/release: the next
    // thread to claim the context sees `depth_` as the last one left it.
    std::atomic<uint64_t> inside_{0};
    uint32_t depth_ = 0; // nested scopes of the thread inside; only that thread touches it
    std::atomic<bool> reported_{false};
};

} // namespace markup
