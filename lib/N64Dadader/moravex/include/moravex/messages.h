#pragma once
// Console message queues and messages arriving from host threads.

#include <cstdint>

namespace moravex {

// Where an external message comes from; decides whether it may be held back when the
// target queue is full.
enum class MessageKind : uint8_t { Timer = 0, SP = 1, SI = 2, AI = 3, VI = 4, PI = 5, DP = 6 };

// Posts a message to the game queue at game address `mq`; delivered by the running game
// thread at its next scheduling point. Any thread.
void enqueue_external_message(uint32_t mq, uint32_t msg, bool jam, MessageKind kind);

} // namespace moravex
