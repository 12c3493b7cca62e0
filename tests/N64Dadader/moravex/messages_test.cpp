// Message rings and external delivery, driven from the test thread without a running game:
// nothing here blocks, so no game thread is needed.
#include <gtest/gtest.h>

#include <vector>

#include "moravex/messages.h"
#include "moravex/os_records.h"
#include "moravex/threads.h"
#include "rdram_fixture.h"

namespace {

namespace rd = tavric::rdram;
namespace q = moravex::os_mesg_queue;
using namespace moravex;

// The records lie apart: the damaged-counters test below clears and checks from 32 bytes before
// the ring to 80 bytes past its start, which reaches neither the queue record nor `out` 256 bytes
// further on.
constexpr uint32_t mq = 0x80001000;
constexpr uint32_t ring = 0x80001100;
constexpr uint32_t out = 0x80001200;
constexpr uint32_t waiter = 0x80002000;

class Messages : public RdramTest {
protected:
    int32_t field(uint32_t offset) { return read_s32(rdram, mq + offset); }
    // The received message, or -1 when the queue was empty.
    int64_t receive() { return message_queue_receive(rdram, mq, out, false) ? int64_t{rd::read_u32(rdram, out)} : -1; }
    // Replaces the whole set of flags: the array starts as all false, so every kind but this one
    // is dropped when its queue is full.
    void keep(MessageKind kind) {
        std::array<bool, message_kind_count> flags{};
        flags[static_cast<size_t>(kind)] = true;
        set_message_requeue_flags(flags);
    }
};

TEST_F(Messages, RingKeepsOrderAndRefusesWhenFull) {
    create_mesg_queue(rdram, mq, ring, 2);
    EXPECT_EQ(field(q::msg_count), 2);
    EXPECT_EQ(rd::read_u32(rdram, mq + q::msg_array), ring);
    EXPECT_TRUE(message_queue_insert(rdram, mq, 11, false, false));
    EXPECT_TRUE(message_queue_insert(rdram, mq, 12, false, false));
    // Slots 0 and 1 now hold 11 and 12. A full ring refuses an append and a jam alike, and the
    // refused 13 must leave no trace: the receives below give 11, 12 and 14.
    EXPECT_FALSE(message_queue_insert(rdram, mq, 13, false, false));
    EXPECT_FALSE(message_queue_insert(rdram, mq, 13, true, false));
    EXPECT_EQ(receive(), 11);
    EXPECT_TRUE(message_queue_insert(rdram, mq, 14, false, false)); // wraps to slot 0
    EXPECT_EQ(receive(), 12);
    EXPECT_EQ(receive(), 14);
    EXPECT_EQ(receive(), -1);
}

TEST_F(Messages, JamIntoARingOfEightWritesTheLastSlotAndIsReceivedFirst) {
    create_mesg_queue(rdram, mq, ring, 8);
    message_queue_insert(rdram, mq, 1, false, false);
    message_queue_insert(rdram, mq, 2, true, false);
    // The jam steps `first` back one slot, from 0 round to 7, so 2 lands 28 bytes into the ring
    // while 1 stays in slot 0. The next receive starts at slot 7.
    EXPECT_EQ(rd::read_u32(rdram, ring + 7 * 4), 2u);
    EXPECT_EQ(field(q::first), 7);
    EXPECT_EQ(receive(), 2);
    EXPECT_EQ(receive(), 1);
}

TEST_F(Messages, ReceiveWithoutAnAddressDropsTheOldest) {
    create_mesg_queue(rdram, mq, ring, 4);
    message_queue_insert(rdram, mq, 1, false, false);
    message_queue_insert(rdram, mq, 2, false, false);
    // A marker that would be overwritten if the receive stored a message here. Address 0 means
    // there is nowhere to store it, yet the call still takes 1 out of the ring and answers true.
    rd::write_u32(rdram, out, 0xDEAD);
    EXPECT_TRUE(message_queue_receive(rdram, mq, 0, false));
    EXPECT_EQ(rd::read_u32(rdram, out), 0xDEADu);
    EXPECT_EQ(receive(), 2);
}

// Records the console never checked: a ring of no slots, or counters a game has damaged. Each
// must neither trap (a division by a count of 0) nor write outside the ring.
TEST_F(Messages, QueueOfNoSlotsOrDamagedCountersNeverTrapsOrWritesOutsideItsRing) {
    struct Case {
        const char* what;
        int32_t count, valid, first;
    };
    const Case cases[] = {
        {"count 0", 0, 0, 0},         {"negative count", -3, 0, 0},       {"messages claimed in no slots", 0, 2, 0},
        {"negative first", 4, 0, -5}, {"negative valid count", 4, -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two blocks overlap and clear 28 words in a row, from 8 before the ring to word 19 of
        // it. That covers each word checked below and removes what the case before wrote.
        for (uint32_t i = 0; i < 16; ++i) {
            rd::write_u32(rdram, ring - 32 + i * 4, 0);
            rd::write_u32(rdram, ring + 16 + i * 4, 0);
        }
        create_mesg_queue(rdram, mq, ring, c.count);
        // The damage goes in after the queue is created, since creating it sets up the record and
        // would undo it.
        write_s32(rdram, mq + q::valid_count, c.valid);
        write_s32(rdram, mq + q::first, c.first);
        message_queue_insert(rdram, mq, 0x55, false, false);
        message_queue_insert(rdram, mq, 0x66, true, false);
        // The answers of these calls are not checked, as a damaged record has no right answer;
        // what counts is that they return and where they write.
        receive();
        enqueue_external_message(mq, 0x77, false, MessageKind::VI);
        dequeue_external_messages(rdram);
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(rd::read_u32(rdram, ring - 32 + i * 4), 0u) << "word before the ring " << i;
        }
        // A negative count cast straight to unsigned would be huge (-3 gives 4294967293) and the
        // loop would check nothing. With 0 slots all 12 words must stay clear; with 4 slots, words
        // 4 to 11.
        const uint32_t slots = c.count > 0 ? static_cast<uint32_t>(c.count) : 0;
        for (uint32_t i = slots; i < 12; ++i) {
            EXPECT_EQ(rd::read_u32(rdram, ring + i * 4), 0u) << "word after the ring " << i;
        }
    }
}

TEST_F(Messages, QueueOfNoSlotsRefusesEverySendAndReceive) {
    create_mesg_queue(rdram, mq, ring, 0);
    EXPECT_FALSE(message_queue_insert(rdram, mq, 1, false, false));
    EXPECT_FALSE(message_queue_insert(rdram, mq, 1, true, false));
    EXPECT_EQ(receive(), -1);
    EXPECT_EQ(field(q::valid_count), 0);
}

TEST_F(Messages, HeldBackMessageIsTriedOncePerCallAndNeverLost) {
    keep(MessageKind::Timer);
    create_mesg_queue(rdram, mq, ring, 1);
    message_queue_insert(rdram, mq, 1, false, false);
    enqueue_external_message(mq, 2, false, MessageKind::Timer);
    dequeue_external_messages(rdram); // returns although the message cannot go anywhere
    dequeue_external_messages(rdram);
    EXPECT_EQ(receive(), 1);
    // The held-back 2 is still outside the ring: a receive does not fetch external messages, so it
    // takes another delivery, now that the slot is free, to bring it in. Two failed tries have
    // neither lost nor doubled it.
    EXPECT_EQ(receive(), -1);
    dequeue_external_messages(rdram);
    EXPECT_EQ(receive(), 2);
}

TEST_F(Messages, MessageOfADroppedKindIsLostWhenItsQueueIsFull) {
    keep(MessageKind::Timer);
    create_mesg_queue(rdram, mq, ring, 1);
    message_queue_insert(rdram, mq, 1, false, false);
    enqueue_external_message(mq, 3, false, MessageKind::VI);
    dequeue_external_messages(rdram);
    EXPECT_EQ(receive(), 1);
    // With the slot free again, a message that was merely held back would arrive now. That none
    // does shows the 3 was dropped by the first delivery.
    dequeue_external_messages(rdram);
    EXPECT_EQ(receive(), -1);
}

TEST_F(Messages, ExternalDeliveryKeepsOrderHonoursJamAndWakesTheFirstReceiver) {
    create_mesg_queue(rdram, mq, ring, 4);
    write_s32(rdram, waiter + os_thread::priority, 10);
    // The waiter is just a record in game memory with no thread behind it, enough to watch it move
    // from the receivers' list to the run queue.
    thread_queue_insert(rdram, mq + q::receivers, waiter);
    enqueue_external_message(mq, 1, false, MessageKind::PI);
    enqueue_external_message(mq, 2, false, MessageKind::PI);
    enqueue_external_message(mq, 3, true, MessageKind::PI);
    dequeue_external_messages(rdram);
    EXPECT_EQ(thread_queue_peek(rdram, run_queue_id), waiter);
    EXPECT_EQ(rd::read_u16(rdram, waiter + os_thread::state), 1);
    EXPECT_TRUE(thread_queue_empty(rdram, mq + q::receivers));
    // Waking the waiter handed it no message, so all three are still in the ring: 1 and 2 were
    // appended in turn and 3 was jammed in ahead of them.
    EXPECT_EQ(receive(), 3);
    EXPECT_EQ(receive(), 1);
    EXPECT_EQ(receive(), 2);
}

TEST_F(Messages, SendFromAHostThreadIsPostedAndAnswersZeroEvenWhenDropped) {
    create_mesg_queue(rdram, mq, ring, 1);
    message_queue_insert(rdram, mq, 1, false, false);
    // Which path a send takes depends on the calling thread, so the checks below mean something
    // only off a game thread.
    ASSERT_FALSE(is_game_thread());
    // Both calls answer before the full ring is tried, even the jam that asks to block, so 0 means
    // posted and not delivered.
    EXPECT_EQ(osSendMesg_core(rdram, mq, 2, 0), 0);
    EXPECT_EQ(osJamMesg_core(rdram, mq, 3, 1), 0);
    EXPECT_EQ(field(q::valid_count), 1); // nothing touched the ring yet
    dequeue_external_messages(rdram);
    EXPECT_EQ(receive(), 1);
    // The first delivery found the slot taken by 1. No kind was marked to be kept here, so 2 and 3
    // are gone and this second delivery has nothing to bring.
    dequeue_external_messages(rdram);
    EXPECT_EQ(receive(), -1);
}

TEST_F(Messages, EventSlotsPostTheirRegisteredMessages) {
    struct Case {
        uint32_t event;
        void (*send)();
    };
    const Case cases[] = {{4, send_sp_message}, {5, send_si_message}, {6, send_ai_message}, {9, send_dp_message}};
    create_mesg_queue(rdram, mq, ring, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        c.send(); // nothing registered yet: nothing posted
        set_event_message(c.event, mq, 100 + c.event);
        c.send();
        dequeue_external_messages(rdram);
        EXPECT_EQ(receive(), 100 + c.event);
        EXPECT_EQ(receive(), -1);
    }
    // Events the runtime does not serve change no slot.
    for (uint32_t event : {7u, 8u}) {
        // Had one of these overwritten a served slot, the sends below would bring a 1 in place of
        // that slot's message.
        set_event_message(event, mq, 1);
    }
    for (const Case& c : cases) {
        c.send();
    }
    dequeue_external_messages(rdram);
    // Four messages posted with no delivery between them fit the eight slots and come out in the
    // order sent: 104, 105, 106, 109.
    for (const Case& c : cases) {
        EXPECT_EQ(receive(), 100 + c.event);
    }
}

} // namespace
