// Priority-ordered thread queues, linked through OSThread.next. Called only by the game thread
// that holds the processor, so nothing here is locked.
#include <cstdio>

#include "internal.h"
#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "os_state.h"
#include "platform/log.h"

namespace moravex {

namespace rd = tavric::rdram;

namespace {

// Keeps threads in singly linked lists, highest priority first, with 0 as the end. The run queue's
// head lives in the OS state, and any other queue's head is the word at the queue's own address in
// game memory. Insertion keeps the order that pop and peek rely on, since both simply take the
// head. The links and the owning queue are stored in the thread records, so a thread can be in one
// list at a time.
uint32_t read_head(const uint8_t* rdram, uint32_t queue) {
    return queue == run_queue_id ? os().threads.run_queue_head : rd::read_u32(rdram, queue);
}

void write_head(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    if (queue == run_queue_id) {
        os().threads.run_queue_head = thread;
    } else {
        rd::write_u32(rdram, queue, thread);
    }
}

uint32_t next_of(const uint8_t* rdram, uint32_t thread) { return rd::read_u32(rdram, thread + os_thread::next); }

} // namespace

void thread_queue_insert(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    // The whole list is searched before anything is written, because linking a thread a second
    // time could close the list into a loop that no walk would leave. A duplicate keeps its
    // present place.
    for (uint32_t t = read_head(rdram, queue); t != 0; t = next_of(rdram, t)) {
        if (t == thread) {
            // The flag is kept in the OS state, so the warning is logged once and not at each
            // repeat.
            if (bool& warned = os().threads.duplicate_warned; !warned) {
                platform::log_warning("moravex", "moravex: thread {} was put in a queue it was in already",
                                      read_s32(rdram, thread + os_thread::id));
                warned = true;
            }
            return;
        }
    }
    const int32_t priority = read_s32(rdram, thread + os_thread::priority);
    uint32_t prev = 0;
    uint32_t cur = read_head(rdram, queue);
    // The newest thread goes first among equals: stop at the first one not above it.
    while (cur != 0 && read_s32(rdram, cur + os_thread::priority) > priority) {
        prev = cur;
        cur = next_of(rdram, cur);
    }
    // With priorities 20, 10 and 10 queued, a new 10 stops at the first 10 and is linked between
    // it and the 20.
    rd::write_u32(rdram, thread + os_thread::next, cur);
    rd::write_u32(rdram, thread + os_thread::queue, queue);
    if (prev == 0) {
        write_head(rdram, queue, thread);
    } else {
        rd::write_u32(rdram, prev + os_thread::next, thread);
    }
}

uint32_t thread_queue_pop(uint8_t* rdram, uint32_t queue) {
    const uint32_t head = read_head(rdram, queue);
    if (head == 0) {
        return 0;
    }
    write_head(rdram, queue, next_of(rdram, head));
    // A queue field of 0 tells set_thread_priority that the thread needs no re-sorting. The old
    // next link may stay, as an insertion overwrites it.
    rd::write_u32(rdram, head + os_thread::queue, 0);
    return head;
}

bool thread_queue_remove(uint8_t* rdram, uint32_t queue, uint32_t thread) {
    // A queue of 0 means the thread is in no list, and reading a head from address 0 would be
    // meaningless.
    if (queue == 0) {
        return false;
    }
    uint32_t prev = 0;
    for (uint32_t t = read_head(rdram, queue); t != 0; prev = t, t = next_of(rdram, t)) {
        if (t == thread) {
            // The head has no predecessor, so the queue's head is moved on instead of a link.
            if (prev == 0) {
                write_head(rdram, queue, next_of(rdram, t));
            } else {
                rd::write_u32(rdram, prev + os_thread::next, next_of(rdram, t));
            }
            // The neighbours have been joined by now, so the thread's own link can be cleared
            // without losing the rest of the list.
            rd::write_u32(rdram, t + os_thread::next, 0);
            return true;
        }
    }
    return false;
}

bool thread_queue_empty(uint8_t* rdram, uint32_t queue) { return read_head(rdram, queue) == 0; }

uint32_t thread_queue_peek(uint8_t* rdram, uint32_t queue) { return read_head(rdram, queue); }

} // namespace moravex
