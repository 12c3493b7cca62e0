// Game threads and the hand-over protocol.
//
// A hand-over is two steps: signal the chosen thread's `running` semaphore, then wait on one's
// own. The outgoing thread reads everything it needs (its own context) before the signal, and
// touches nothing shared between the signal and its wait: from the signal on, the chosen thread
// owns game memory and the queues. A thread destroyed while it sleeps finds the `context`
// field of its OSThread no longer pointing at its context when it wakes, and ends by
// thread_terminated.
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "internal.h"
#include "moravex/messages.h"
#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "os_state.h"
#include "platform/context_slot.h"
#include "platform/thread.h"
#include "tavric/contract.h"
#include "tavric/host_call.h"

namespace moravex {

namespace rd = tavric::rdram;

namespace {

// Which game thread the calling host thread runs, if any: per host thread, written only by the
// thread itself (at its start), so they stay thread_local beside the context.
thread_local uint32_t current_thread = 0;
thread_local UltraThreadContext* current_context = nullptr;
thread_local bool game_thread_flag = false;

[[noreturn]] void no_threads_left() { throw std::runtime_error("No threads left to run!\n"); }

void default_run_thread_function(uint8_t* rdram, uint32_t entry, uint32_t sp, uint32_t arg) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    tavric::host_call::set_arg(&ctx, 0, arg);
    tavric::host_call::set_stack_pointer(&ctx, sp);
    get_function(entry)(rdram, &ctx);
}

bool holds_context(const uint8_t* rdram, uint32_t thread, const UltraThreadContext* context) {
    return thread_context(rdram, thread) == context;
}

// Hands the processor to `next` and sleeps until it comes back. Handed to the idle loop, only an
// external event (a task done, a VI, a timer) can make this thread runnable again, a task or an
// interval later: it sleeps at once, where a spin would only burn the processor.
void switch_to(uint8_t* rdram, uint32_t next) {
    UltraThreadContext* target = thread_context(rdram, next);
    const bool to_idle_loop = next == idle_loop_thread();
    target->running.signal();
    UltraThreadContext* own = current_context;
    if (to_idle_loop) {
        own->running.wait_sleeping();
    } else {
        own->running.wait();
    }
    if (!holds_context(rdram, current_thread, own)) {
        throw thread_terminated{};
    }
}

void game_thread_entry(uint8_t* rdram, uint32_t thread, uint32_t entry, uint32_t arg, UltraThreadContext* context) {
    current_thread = thread;
    current_context = context;
    game_thread_flag = true;
    context->initialized.signal();

    bool started = true;
    try {
        wait_for_resumed(rdram);
    } catch (const thread_terminated&) {
        started = false;
    }
    if (started && holds_context(rdram, thread, context)) {
        try {
            const uint32_t sp = rd::read_u32(rdram, thread + os_thread::start_sp);
            if (const RuntimeLinks& links = os().threads.links; links.run_thread_function != nullptr) {
                links.run_thread_function(rdram, entry, sp, arg);
            } else {
                default_run_thread_function(rdram, entry, sp, arg);
            }
        } catch (const thread_terminated&) {
        }
        if (holds_context(rdram, thread, context)) {
            // Returned from its entry function or destroyed itself: it still holds the
            // processor and passes it on without waiting.
            set_thread_context(rdram, thread, nullptr);
            const uint32_t next = thread_queue_pop(rdram, run_queue_id);
            if (next == 0) {
                no_threads_left();
            }
            thread_context(rdram, next)->running.signal();
        }
    }
    ThreadsState& threads = os().threads;
    push_counted(threads.deleted, threads.deleted_count, context);
}

// Joins and frees one ended thread, waiting up to `timeout_usecs` (below 0: for ever) for it.
// False on a timeout, and for the null entry join_thread_cleaner queues to end the cleaner.
bool clean_one_entry(int64_t timeout_usecs) {
    ThreadsState& threads = os().threads;
    if (!threads.deleted_count.wait(timeout_usecs)) {
        return false;
    }
    UltraThreadContext* context = take_counted(threads.deleted);
    if (context == nullptr) {
        return false;
    }
    if (context->host_thread.joinable()) {
        context->host_thread.join();
    }
    delete context;
    return true;
}

// Sleeps until a thread ends; the shutdown's null entry ends it.
void thread_cleaner_func() {
    for (;;) {
        if (!clean_one_entry(-1)) {
            return;
        }
    }
}

} // namespace

void set_runtime_links(const RuntimeLinks& new_links) { os().threads.links = new_links; }

const RuntimeLinks& runtime_links() { return os().threads.links; }

bool runtime_exit_requested() {
    const RuntimeLinks& links = runtime_links();
    return links.exit_requested != nullptr && links.exit_requested();
}

bool runtime_game_started() {
    const RuntimeLinks& links = runtime_links();
    return links.is_game_started != nullptr && links.is_game_started();
}

uint32_t this_thread() { return current_thread; }

uint32_t idle_loop_thread() { return os().threads.idle_thread.load(std::memory_order_relaxed); }

bool is_game_thread() { return game_thread_flag; }

void set_is_game_thread() { game_thread_flag = true; }

void wait_for_resumed(uint8_t* rdram) {
    UltraThreadContext* own = current_context;
    own->running.wait();
    if (!holds_context(rdram, current_thread, own)) {
        throw thread_terminated{};
    }
}

void schedule_thread(uint8_t* rdram, uint32_t thread) {
    thread_queue_insert(rdram, run_queue_id, thread);
    rd::write_u16(rdram, thread + os_thread::state, 1);
}

void check_preemption(uint8_t* rdram) {
    const uint32_t self = current_thread;
    const uint32_t head = thread_queue_peek(rdram, run_queue_id);
    if (head == 0 || self == 0) {
        return;
    }
    if (read_s32(rdram, self + os_thread::priority) < read_s32(rdram, head + os_thread::priority)) {
        thread_queue_pop(rdram, run_queue_id);
        schedule_thread(rdram, self);
        switch_to(rdram, head);
    }
}

void run_next_thread_and_wait(uint8_t* rdram) {
    if (current_context == nullptr) {
        // Only a game thread can give the processor away and wait to get it back.
        throw std::logic_error("run_next_thread_and_wait called on a host thread that runs no game thread");
    }
    const uint32_t next = thread_queue_pop(rdram, run_queue_id);
    if (next == 0) {
        no_threads_left();
    }
    switch_to(rdram, next);
}

void create_game_thread(uint8_t* rdram, uint32_t thread, int32_t id, uint32_t entry, uint32_t arg, uint32_t stack,
                        int32_t priority) {
    rd::write_u32(rdram, thread + os_thread::next, 0);
    rd::write_u32(rdram, thread + os_thread::queue, 0);
    write_s32(rdram, thread + os_thread::priority, priority);
    write_s32(rdram, thread + os_thread::id, id);
    rd::write_u16(rdram, thread + os_thread::state, 0);
    rd::write_u32(rdram, thread + os_thread::start_sp, stack - 16);

    auto* context = new UltraThreadContext();
    set_thread_context(rdram, thread, context);
    try {
        // Named here, on the game thread that holds the processor, while its record is still as made.
        context->host_thread = platform::start_context_thread<OsContext>(
            get_thread_name(rdram, thread), [=] { game_thread_entry(rdram, thread, entry, arg, context); });
    } catch (const std::system_error& e) {
        tavric::fatal_error("Failed to create a host thread for game thread " + std::to_string(id) + ": " + e.what(),
                            "create_game_thread");
    }
    context->initialized.wait();
}

void start_thread(uint8_t* rdram, uint32_t thread) {
    if (current_thread != 0) {
        schedule_thread(rdram, thread);
        check_preemption(rdram);
        return;
    }
    // The boot code on the "Game Start Thread": the thread runs at once beside the caller.
    rd::write_u16(rdram, thread + os_thread::state, 1);
    if (UltraThreadContext* context = thread_context(rdram, thread)) {
        context->running.signal();
    }
}

void destroy_thread(uint8_t* rdram, uint32_t thread) {
    if (thread == 0 || thread == current_thread) {
        throw thread_terminated{};
    }
    if (rd::read_u16(rdram, thread + os_thread::state) != 0) {
        thread_queue_remove(rdram, rd::read_u32(rdram, thread + os_thread::queue), thread);
    }
    if (UltraThreadContext* old = thread_context(rdram, thread)) {
        set_thread_context(rdram, thread, nullptr);
        old->running.signal();
    }
}

void set_thread_priority(uint8_t* rdram, uint32_t thread, int32_t priority) {
    const uint32_t target = thread == 0 ? current_thread : thread;
    if (read_s32(rdram, target + os_thread::priority) == priority) {
        return;
    }
    write_s32(rdram, target + os_thread::priority, priority);
    const uint32_t queue = rd::read_u32(rdram, target + os_thread::queue);
    if (target != current_thread && rd::read_u16(rdram, target + os_thread::state) != 0 && queue != 0) {
        // Re-sort: a waiting list or the run queue stays ordered by priority.
        if (thread_queue_remove(rdram, queue, target)) {
            thread_queue_insert(rdram, queue, target);
        }
    }
    check_preemption(rdram);
}

int32_t get_thread_priority(uint8_t* rdram, uint32_t thread) {
    return read_s32(rdram, (thread == 0 ? current_thread : thread) + os_thread::priority);
}

std::string get_thread_name(const uint8_t* rdram, uint32_t thread) {
    if (const ThreadHooks& hooks = os().threads.hooks; hooks.get_game_thread_name != nullptr) {
        std::string name;
        hooks.get_game_thread_name(name, rdram + rd::offset(thread));
        return name;
    }
    return "Game Thread " + std::to_string(read_s32(rdram, thread + os_thread::id));
}

void set_native_thread_priority(uint32_t level) {
    if (level > 4) {
        throw std::runtime_error("Invalid thread priority!");
    }
    // The host priority stays as it is: the levels only document intent.
}

void set_thread_callbacks(const ThreadHooks& hooks) { os().threads.hooks = hooks; }

bool clean_one_ended_thread(int64_t timeout_usecs) { return clean_one_entry(timeout_usecs); }

void start_thread_cleaner() {
    os().threads.cleaner = platform::start_context_thread<OsContext>("Thread Cleaner", thread_cleaner_func);
}

void join_thread_cleaner() {
    std::thread& cleaner = os().threads.cleaner;
    if (cleaner.joinable()) {
        push_counted(os().threads.deleted, os().threads.deleted_count, static_cast<UltraThreadContext*>(nullptr));
        cleaner.join();
    }
}

} // namespace moravex

extern "C" void idle_scheduler_loop(uint8_t* rdram) {
    moravex::os().threads.idle_thread.store(moravex::this_thread(), std::memory_order_relaxed);
    for (;;) {
        moravex::wait_for_external_message(rdram);
        moravex::check_preemption(rdram);
    }
}
