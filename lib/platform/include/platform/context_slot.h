#pragma once
// A library keeps its program-wide state in one context object, which every function of the
// library reaches through one accessor. The process has its own context, made on first use and
// never freed (threads that are never joined, and code run while the process ends, may use it to
// the end); a test that wants a clean library puts a fresh one in use with a ScopedContext
// instead of resetting the parts one by one.
//
// The threads a library starts use the context in use when they start. Each counts itself with
// a ContextThread, made by the starting thread before the new one exists and ended when the new
// thread's body is done. A context put in use, or the one before put back, while any of them runs
// would leave them on a context other than the library's (or on a freed one): the scope checks
// the count and reports it, a std::logic_error when it begins and a report and abort when it
// ends, where nothing can be thrown.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "platform/thread.h"

namespace platform {

template <typename Context>
class ContextSlot {
public:
    // The context in use; the process's own is made by the first call. Any thread.
    static Context& get() { return *root().in_use; }

    // How many threads counted by a ContextThread run. Any thread.
    static int running_threads() { return root().running.load(std::memory_order_acquire); }

private:
    template <typename>
    friend class ScopedContext;
    template <typename>
    friend class ContextThread;

    struct Root {
        Context* in_use;
        std::atomic<int> running{0};
    };

    static Root& root() {
        static Root* const slot = new Root{new Context()};
        return *slot;
    }
};

// Counts one thread of the context's library from its making (by the thread that starts the new
// one, before it exists) to its end (when the new thread's body is done): move it into the body.
template <typename Context>
class ContextThread {
public:
    ContextThread() { ContextSlot<Context>::root().running.fetch_add(1, std::memory_order_acq_rel); }
    ContextThread(ContextThread&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    ContextThread& operator=(ContextThread&&) = delete;
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;
    ~ContextThread() {
        if (counted_) {
            ContextSlot<Context>::root().running.fetch_sub(1, std::memory_order_acq_rel);
        }
    }

private:
    bool counted_ = true;
};

// Starts a thread of the context's library (start_thread), counted by a ContextThread from now to
// the end of its body.
template <typename Context, typename Body>
std::thread start_context_thread(std::string name, Body body) {
    return start_thread(std::move(name),
                        [counted = ContextThread<Context>(), body = std::move(body)]() mutable { body(); });
}

// Puts `context` in use for its lifetime and the one before back after it. `end` runs at its end
// while `context` is still in use (to join or cancel what the context started). `name` names the
// context in the reports of a swap made while its threads run.
template <typename Context>
class ScopedContext {
public:
    ScopedContext(const char* name, std::unique_ptr<Context> context, std::function<void()> end = {})
        : name_(name), context_(std::move(context)), end_(std::move(end)) {
        auto& root = ContextSlot<Context>::root();
        check_no_threads(root, "put in use");
        previous_ = root.in_use;
        root.in_use = context_.get();
    }

    ~ScopedContext() {
        if (end_) {
            end_();
        }
        auto& root = ContextSlot<Context>::root();
        const int running = root.running.load(std::memory_order_acquire);
        if (running != 0) {
            std::fprintf(stderr, "%s\n", swap_error(running, "ended").c_str());
            std::fflush(stderr);
            std::abort();
        }
        root.in_use = previous_;
    }

    ScopedContext(const ScopedContext&) = delete;
    ScopedContext& operator=(const ScopedContext&) = delete;

    Context& context() { return *context_; }
    Context& previous() { return *previous_; }

private:
    void check_no_threads(typename ContextSlot<Context>::Root& root, const char* what) const {
        const int running = root.running.load(std::memory_order_acquire);
        if (running != 0) {
            throw std::logic_error(swap_error(running, what));
        }
    }

    std::string swap_error(int running, const char* what) const {
        return std::string(name_) + " " + what + " while " + std::to_string(running) + " of its threads run";
    }

    const char* name_;
    std::unique_ptr<Context> context_;
    std::function<void()> end_;
    Context* previous_ = nullptr;
};

} // namespace platform
