#pragma once
// Console message queues in game memory, the events the hardware posts to, and the external
// message queue by which the runtime's own threads reach the game's queues. Only game threads
// touch the queues in game memory; every other thread posts an external message, which a game
// thread delivers at its next message call (or the idle loop at once).

#include <array>
#include <cstdint>
#include <mutex>

namespace moravex {

// Where an external message comes from; decides whether it may be held back when the
// target queue is full.
enum class MessageKind : uint8_t { Timer = 0, SP = 1, SI = 2, AI = 3, VI = 4, PI = 5, DP = 6 };
inline constexpr size_t message_kind_count = 7;

struct QueuedMessage {
    uint32_t mq;
    uint32_t msg;
    bool jam;     // put at the front of the ring
    bool requeue; // hold back (do not drop) when the queue is full
};

// --- Host side of the libultra message calls. A flag of 1 blocks. ---
void create_mesg_queue(uint8_t* rdram, uint32_t mq, uint32_t msg_array, int32_t count);
// 0 sent, -1 full and not blocking. On a thread that is no game thread: posted, always 0.
int32_t osSendMesg_core(uint8_t* rdram, uint32_t mq, uint32_t msg, int32_t flag);
int32_t osJamMesg_core(uint8_t* rdram, uint32_t mq, uint32_t msg, int32_t flag);
// 0 received, -1 empty and not blocking. Game threads only. `out` 0 discards the message.
int32_t osRecvMesg_core(uint8_t* rdram, uint32_t mq, uint32_t out, int32_t flag);

// Ring operations with the blocking rules; game threads only.
bool message_queue_insert(uint8_t* rdram, uint32_t mq, uint32_t msg, bool jam, bool block);
bool message_queue_receive(uint8_t* rdram, uint32_t mq, uint32_t out, bool block);

// Posts a message to the game queue at game address `mq`; delivered by the running game
// thread at its next scheduling point. Never blocks. Any thread.
void enqueue_external_message(uint32_t mq, uint32_t msg, bool jam, MessageKind kind);
// Delivers every pending external message without waiting. Game threads only.
void dequeue_external_messages(uint8_t* rdram);
// Delivers the held-back messages whose queues have room now; when there are none, waits for
// one external message and delivers it. Game threads only (the idle loop).
void wait_for_external_message(uint8_t* rdram);

// Which kinds are held back (true) or dropped (false) when their queue is full. Called once by
// the runtime's start, before any external message is posted.
void set_message_requeue_flags(const std::array<bool, message_kind_count>& flags);

// osSetEventMesg: event 4 SP, 5 SI, 6 AI, 9 DP; every other event is ignored. Any thread.
void set_event_message(uint32_t event, uint32_t mq, uint32_t msg);
// Post the event's registered message (nothing when none is registered). Any thread.
void send_sp_message();
void send_si_message();
void send_ai_message();
void send_dp_message();

// Guards the event slots and the VI state.
std::mutex& events_mutex();

} // namespace moravex
