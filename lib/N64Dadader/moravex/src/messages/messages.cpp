// Message queues in game memory and the external message queue.
//
// The rings, their counters and waiting lists are touched only by the game thread that holds
// the processor. The runtime's other threads post QueuedMessage values to one lock-free
// queue; the semaphore beside it counts posted messages not yet taken, so the idle thread can
// sleep on it while nothing is pending.
//
// A message held back because its queue is full goes to a list on the game side, not back
// into the posted queue: put back there it would keep the idle thread spinning, and the
// queue's choice between producers could hand the idle thread its own message again and again
// while another producer's message waits. Held-back messages are retried first, once per
// message call and once per pass of the idle loop, in the order they were held back.
#include <deque>

#include "concurrentqueue.h"
#include "internal.h"
#include "lightweightsemaphore.h"
#include "moravex/messages.h"
#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "os_state.h"

namespace moravex {

namespace rd = tavric::rdram;
namespace q = os_mesg_queue;

namespace {

// The ring's capacity. A count of 0 or below (a queue that holds nothing, or a damaged record)
// is 0: every send finds the queue full, every receive finds it empty.
int32_t capacity(const uint8_t* rdram, uint32_t mq) {
    const int32_t count = read_s32(rdram, mq + q::msg_count);
    return count > 0 ? count : 0;
}

// Index into a ring of `count` slots for any value the game's record may hold.
uint32_t ring_index(int64_t value, int32_t count) {
    const int64_t r = value % count;
    return static_cast<uint32_t>(r < 0 ? r + count : r);
}

bool has_room(const uint8_t* rdram, uint32_t mq) { return read_s32(rdram, mq + q::valid_count) < capacity(rdram, mq); }

// Writes the message into the ring and wakes the first receiver. The queue has room.
void put_message(uint8_t* rdram, uint32_t mq, uint32_t msg, bool jam) {
    const int32_t count = capacity(rdram, mq);
    const int32_t valid = read_s32(rdram, mq + q::valid_count);
    const int32_t first = read_s32(rdram, mq + q::first);
    uint32_t slot;
    if (jam) {
        slot = ring_index(int64_t{count} + first - 1, count);
        write_s32(rdram, mq + q::first, static_cast<int32_t>(slot));
    } else {
        slot = ring_index(int64_t{first} + valid, count);
    }
    rd::write_u32(rdram, rd::read_u32(rdram, mq + q::msg_array) + slot * 4, msg);
    write_s32(rdram, mq + q::valid_count, valid + 1);
    if (!thread_queue_empty(rdram, mq + q::receivers)) {
        schedule_thread(rdram, thread_queue_pop(rdram, mq + q::receivers));
    }
}

void post(const QueuedMessage& message) {
    MessagesState& messages = os().messages;
    push_counted(messages.external_queue, messages.external_count, message);
}

// Delivers one external message; false when it is held back. Its queue came from the game (an
// event, a timer, the VI, a transfer) and is checked as the game's own calls are.
bool deliver(uint8_t* rdram, const QueuedMessage& message) {
    require_message_queue(rdram, message.mq, "dequeue_external_messages");
    if (has_room(rdram, message.mq)) {
        put_message(rdram, message.mq, message.msg, message.jam);
        return true;
    }
    return !message.requeue;
}

int32_t send_core(uint8_t* rdram, uint32_t mq, uint32_t msg, int32_t flag, bool jam) {
    if (!is_game_thread()) {
        post({mq, msg, jam, false});
        return 0;
    }
    dequeue_external_messages(rdram);
    const bool sent = message_queue_insert(rdram, mq, msg, jam, flag == 1);
    check_preemption(rdram);
    return sent ? 0 : -1;
}

// Posts the message of the slot chosen by `slot` while holding events_mutex, so a registration
// cannot change under it.
void post_event(EventSlot MessagesState::*slot, MessageKind kind) {
    MessagesState& messages = os().messages;
    std::lock_guard lock(messages.events_lock);
    if (const EventSlot& event = messages.*slot; event.mq != 0) {
        enqueue_external_message(event.mq, event.msg, false, kind);
    }
}

} // namespace

std::mutex& events_mutex() { return os().messages.events_lock; }

void create_mesg_queue(uint8_t* rdram, uint32_t mq, uint32_t msg_array, int32_t count) {
    rd::write_u32(rdram, mq + q::receivers, 0);
    rd::write_u32(rdram, mq + q::senders, 0);
    write_s32(rdram, mq + q::valid_count, 0);
    write_s32(rdram, mq + q::first, 0);
    write_s32(rdram, mq + q::msg_count, count);
    rd::write_u32(rdram, mq + q::msg_array, msg_array);
}

bool message_queue_insert(uint8_t* rdram, uint32_t mq, uint32_t msg, bool jam, bool block) {
    while (!has_room(rdram, mq)) {
        if (!block) {
            return false;
        }
        thread_queue_insert(rdram, mq + q::senders, this_thread());
        run_next_thread_and_wait(rdram);
    }
    put_message(rdram, mq, msg, jam);
    return true;
}

bool message_queue_receive(uint8_t* rdram, uint32_t mq, uint32_t out, bool block) {
    // A damaged record may claim messages in a ring of no slots: it holds nothing.
    while (read_s32(rdram, mq + q::valid_count) <= 0 || capacity(rdram, mq) == 0) {
        if (!block) {
            return false;
        }
        thread_queue_insert(rdram, mq + q::receivers, this_thread());
        run_next_thread_and_wait(rdram);
    }
    const int32_t count = capacity(rdram, mq);
    const uint32_t first = ring_index(read_s32(rdram, mq + q::first), count);
    if (out != 0) {
        rd::write_u32(rdram, out, rd::read_u32(rdram, rd::read_u32(rdram, mq + q::msg_array) + first * 4));
    }
    write_s32(rdram, mq + q::first, static_cast<int32_t>(ring_index(int64_t{first} + 1, count)));
    write_s32(rdram, mq + q::valid_count, read_s32(rdram, mq + q::valid_count) - 1);
    if (!thread_queue_empty(rdram, mq + q::senders)) {
        schedule_thread(rdram, thread_queue_pop(rdram, mq + q::senders));
    }
    return true;
}

int32_t osSendMesg_core(uint8_t* rdram, uint32_t mq, uint32_t msg, int32_t flag) {
    return send_core(rdram, mq, msg, flag, false);
}

int32_t osJamMesg_core(uint8_t* rdram, uint32_t mq, uint32_t msg, int32_t flag) {
    return send_core(rdram, mq, msg, flag, true);
}

int32_t osRecvMesg_core(uint8_t* rdram, uint32_t mq, uint32_t out, int32_t flag) {
    dequeue_external_messages(rdram);
    const bool received = message_queue_receive(rdram, mq, out, flag == 1);
    check_preemption(rdram);
    return received ? 0 : -1;
}

void enqueue_external_message(uint32_t mq, uint32_t msg, bool jam, MessageKind kind) {
    post({mq, msg, jam, os().messages.requeue_flags[static_cast<size_t>(kind) % message_kind_count]});
}

namespace {

// Tries every held-back message once; those that still find their queue full stay, in order.
// Returns whether any was delivered.
bool retry_held_back(uint8_t* rdram) {
    std::deque<QueuedMessage>& held_back = os().messages.held_back;
    bool delivered = false;
    for (size_t n = held_back.size(); n > 0; --n) {
        const QueuedMessage message = held_back.front();
        held_back.pop_front();
        if (deliver(rdram, message)) {
            delivered = true;
        } else {
            held_back.push_back(message);
        }
    }
    return delivered;
}

void deliver_or_hold(uint8_t* rdram, const QueuedMessage& message) {
    if (!deliver(rdram, message)) {
        os().messages.held_back.push_back(message);
    }
}

} // namespace

void dequeue_external_messages(uint8_t* rdram) {
    retry_held_back(rdram);
    MessagesState& messages = os().messages;
    while (messages.external_count.tryWait()) {
        deliver_or_hold(rdram, take_counted(messages.external_queue));
    }
}

void wait_for_external_message(uint8_t* rdram) {
    if (retry_held_back(rdram)) {
        // A delivery may have woken a thread: the idle loop looks at the run queue first.
        return;
    }
    MessagesState& messages = os().messages;
    messages.external_count.wait();
    deliver_or_hold(rdram, take_counted(messages.external_queue));
}

void set_message_requeue_flags(const std::array<bool, message_kind_count>& flags) {
    os().messages.requeue_flags = flags;
}

void set_event_message(uint32_t event, uint32_t mq, uint32_t msg) {
    MessagesState& messages = os().messages;
    std::lock_guard lock(messages.events_lock);
    switch (event) {
    case 4: messages.sp_event = {mq, msg}; break;
    case 5: messages.si_event = {mq, msg}; break;
    case 6: messages.ai_event = {mq, msg}; break;
    case 9: messages.dp_event = {mq, msg}; break;
    default: break;
    }
}

void send_sp_message() { post_event(&MessagesState::sp_event, MessageKind::SP); }
void send_si_message() { post_event(&MessagesState::si_event, MessageKind::SI); }
void send_ai_message() { post_event(&MessagesState::ai_event, MessageKind::AI); }
void send_dp_message() { post_event(&MessagesState::dp_event, MessageKind::DP); }

} // namespace moravex
