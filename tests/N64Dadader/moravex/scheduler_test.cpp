// Traces of small games on the real scheduler: which thread runs when.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "game_harness.h"
#include "platform/thread.h"

namespace {

using namespace harness;
using Entries = std::vector<std::string>;

void trace_add(const std::string& entry) { current_game()->trace.add(entry); }

// A thread that only records that it ran: "ran <arg>".
void record_and_return(uint8_t*, CpuContext* ctx) {
    trace_add("ran " + std::to_string(static_cast<uint32_t>(ctx->r4)));
}

class Scheduler : public GameTest {};

TEST_F(Scheduler, ThreadsStartedWithPriorities10_20_10RunHighestThenNewestEqual) {
    run([](uint8_t* rdram, CpuContext* ctx) {
        create(rdram, ctx, 2, record_and_return, 10, 1);
        create(rdram, ctx, 3, record_and_return, 20, 2);
        create(rdram, ctx, 4, record_and_return, 10, 3);
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
        start(rdram, ctx, 4);
        trace_add("controller started all");
    });
    EXPECT_EQ(trace().wait_for(4), (Entries{"controller started all", "ran 2", "ran 3", "ran 1"}));
}

// Receiver: waits on queue 1 and records what it got.
void receiver(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    trace_add("receiver waits");
    trace_add("receiver got " + std::to_string(recv(rdram, ctx, 1, true)));
}

// Sender: sends 5 to queue 1 and records that the send returned.
void sender(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    trace_add("sender sends");
    send(rdram, ctx, 1, 5, true);
    trace_add("sender goes on");
}

struct PreemptionCase {
    int32_t receiver_priority;
    Entries expected;
};

class Preemption : public GameTest, public ::testing::WithParamInterface<PreemptionCase> {};

TEST_P(Preemption, ReceiverWokenByASendPreemptsOnlyWhenOfHigherPriority) {
    const int32_t receiver_priority = GetParam().receiver_priority;
    run([receiver_priority](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create(rdram, ctx, 2, sender, 10);
        create(rdram, ctx, 3, receiver, receiver_priority);
        // The receiver is started last, so it runs first even at equal priority.
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
    });
    EXPECT_EQ(trace().wait_for(4), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Priorities, Preemption,
    ::testing::Values(PreemptionCase{20, {"receiver waits", "sender sends", "receiver got 5", "sender goes on"}},
                      PreemptionCase{10, {"receiver waits", "sender sends", "sender goes on", "receiver got 5"}}));

TEST_F(Scheduler, PreemptedThreadGoesBackAheadOfItsEquals) {
    run([](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create(rdram, ctx, 2, record_and_return, 10, 9);
        create(rdram, ctx, 3, sender, 10);
        create(rdram, ctx, 4, receiver, 20);
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
        start(rdram, ctx, 4);
    });
    EXPECT_EQ(trace().wait_for(5),
              (Entries{"receiver waits", "sender sends", "receiver got 5", "sender goes on", "ran 9"}));
}

void destroyer(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    trace_add("destroy receiver");
    call(osDestroyThread_host, rdram, ctx, thread_addr(3));
    trace_add("send " + std::to_string(send(rdram, ctx, 1, 9, false)));
    // Still there: the destroyed receiver did not take it.
    trace_add("left in queue " + std::to_string(recv(rdram, ctx, 1, false)));
}

TEST_F(Scheduler, DestroyedReceiverIsNotWokenByALaterMessage) {
    run([](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create(rdram, ctx, 2, destroyer, 10);
        create(rdram, ctx, 3, receiver, 20);
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
    });
    EXPECT_EQ(trace().wait_for(4), (Entries{"receiver waits", "destroy receiver", "send 0", "left in queue 9"}));
    EXPECT_EQ(rd::read_u32(rdram(), queue_addr(1) + moravex::os_mesg_queue::receivers), 0u);
    EXPECT_EQ(moravex::thread_context(rdram(), thread_addr(3)), nullptr);
}

TEST_F(Scheduler, ExternalMessageWakesABlockedReceiver) {
    run([](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create(rdram, ctx, 3, receiver, 20);
        start(rdram, ctx, 3);
    });
    trace().wait_for(1);
    moravex::enqueue_external_message(queue_addr(1), 42, false, moravex::MessageKind::SI);
    EXPECT_EQ(trace().wait_for(2), (Entries{"receiver waits", "receiver got 42"}));
}

// Receiver that also reports how many of its waits for the processor went to sleep at once.
// It first waits on queue 2 once: the idle thread has entered its loop by the time that wait ends.
// With an argument of 1 it then makes the sender ready.
void counting_receiver(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    const bool start_sender = ctx->r4 == 1;
    recv(rdram, ctx, 2, true);
    if (start_sender) {
        create(rdram, ctx, 2, sender, 10);
        start(rdram, ctx, 2);
    }
    const moravex::HandOverSemaphore& running = moravex::thread_context(rdram, moravex::this_thread())->running;
    const uint32_t before = running.sleeping_waits();
    rd::write_u32(rdram, scratch, before);
    trace_add("receiver waits");
    const int64_t got = recv(rdram, ctx, 1, true);
    trace_add("receiver got " + std::to_string(got) + " after " + std::to_string(running.sleeping_waits() - before) +
              " sleeping waits");
}

struct HandOverCase {
    bool sender_ready; // a game thread can run when the receiver blocks; else only the idle loop
    Entries expected;
};

class HandOverToTheIdleLoop : public GameTest, public ::testing::WithParamInterface<HandOverCase> {};

// Handed to the idle loop, a thread waits for an external event, which is never within a spin:
// it sleeps at once. Handed to another game thread, it spins first, as the partner may answer
// within microseconds.
TEST_P(HandOverToTheIdleLoop, OnlyAThreadThatLeavesTheIdleLoopToRunSleepsWithoutASpin) {
    const bool sender_ready = GetParam().sender_ready;
    run([sender_ready](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create_queue(rdram, ctx, 2, 1);
        create(rdram, ctx, 3, counting_receiver, 20, sender_ready ? 1 : 0);
        start(rdram, ctx, 3);
    });
    // Polls `done` for up to ten seconds; a fault that keeps it false then shows in the trace.
    const auto poll = [](const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The idle loop runs only once every other game thread waits: the receiver waits on queue 2.
    poll([] { return moravex::idle_loop_thread() == thread_addr(idle_index); });
    moravex::enqueue_external_message(queue_addr(2), 1, false, moravex::MessageKind::SI);
    if (!sender_ready) {
        // The message for queue 1 is posted once the receiver has gone to sleep on it.
        trace().wait_for(1);
        const uint32_t before = rd::read_u32(rdram(), scratch);
        const moravex::HandOverSemaphore& running = moravex::thread_context(rdram(), thread_addr(3))->running;
        poll([&] { return running.sleeping_waits() > before; });
        moravex::enqueue_external_message(queue_addr(1), 42, false, moravex::MessageKind::SI);
    }
    EXPECT_EQ(trace().wait_for(GetParam().expected.size()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(NextThread, HandOverToTheIdleLoop,
                         ::testing::Values(HandOverCase{false,
                                                        {"receiver waits", "receiver got 42 after 1 sleeping waits"}},
                                           HandOverCase{true,
                                                        {"receiver waits", "sender sends",
                                                         "receiver got 5 after 0 sleeping waits", "sender goes on"}}));

// Fills queue 1 (one slot), waits for a go on queue 2, then drains queue 1.
void filler(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    send(rdram, ctx, 1, 1, true);
    trace_add("filled");
    recv(rdram, ctx, 2, true);
    trace_add("got " + std::to_string(recv(rdram, ctx, 1, false)));
    trace_add("got " + std::to_string(recv(rdram, ctx, 1, true)));
    trace_add("then " + std::to_string(recv(rdram, ctx, 1, false)));
}

TEST_F(Scheduler, HeldBackMessageOfAKeptKindArrivesLaterAndADroppedKindIsLost) {
    std::array<bool, moravex::message_kind_count> keep{};
    keep[static_cast<size_t>(moravex::MessageKind::Timer)] = true;
    keep[static_cast<size_t>(moravex::MessageKind::SP)] = true;
    moravex::set_message_requeue_flags(keep);
    run([](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create_queue(rdram, ctx, 2, 1);
        create(rdram, ctx, 2, filler, 20);
        start(rdram, ctx, 2);
    });
    trace().wait_for(1);
    // One producer: the idle thread sees these in this order, while queue 1 is still full.
    moravex::enqueue_external_message(queue_addr(1), 2, false, moravex::MessageKind::Timer);
    moravex::enqueue_external_message(queue_addr(1), 3, false, moravex::MessageKind::VI);
    moravex::enqueue_external_message(queue_addr(2), 0, false, moravex::MessageKind::SP);
    EXPECT_EQ(trace().wait_for(4), (Entries{"filled", "got 1", "got 2", "then -1"}));
}

// Posts two messages to queue 1 as a runtime thread would, then waits on queue 2: its message
// call delivers the first (waking one receiver) and holds the second back (the ring is full).
void poster(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    moravex::enqueue_external_message(queue_addr(1), 1, false, moravex::MessageKind::SP);
    moravex::enqueue_external_message(queue_addr(1), 2, false, moravex::MessageKind::Timer);
    trace_add("posted");
    recv(rdram, ctx, 2, true);
}

TEST_F(Scheduler, HeldBackMessageDeliveredByTheIdleLoopRunsTheReceiverItWakes) {
    std::array<bool, moravex::message_kind_count> keep{};
    keep[static_cast<size_t>(moravex::MessageKind::Timer)] = true;
    moravex::set_message_requeue_flags(keep);
    run([](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create_queue(rdram, ctx, 2, 1);
        create(rdram, ctx, 2, receiver, 20);
        create(rdram, ctx, 3, receiver, 10);
        create(rdram, ctx, 4, poster, 5);
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
        start(rdram, ctx, 4);
    });
    EXPECT_EQ(trace().wait_for(5),
              (Entries{"receiver waits", "receiver waits", "posted", "receiver got 1", "receiver got 2"}));
}

void jammer(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    trace_add("jammer tries " + std::to_string(jam(rdram, ctx, 1, 2, false)));
    jam(rdram, ctx, 1, 2, true);
    trace_add("jammer done");
}

void drainer(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    trace_add("got " + std::to_string(recv(rdram, ctx, 1, false)));
    trace_add("got " + std::to_string(recv(rdram, ctx, 1, false)));
}

TEST_F(Scheduler, BlockingJamIntoAFullQueueWaitsUntilAReceiveFreesTheSlot) {
    run([](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        send(rdram, ctx, 1, 1, false);
        create(rdram, ctx, 2, drainer, 10);
        create(rdram, ctx, 3, jammer, 20);
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
    });
    // The receive wakes the waiting jammer, which outranks the receiver and runs at once.
    EXPECT_EQ(trace().wait_for(4), (Entries{"jammer tries -1", "jammer done", "got 1", "got 2"}));
}

void self_destroyer(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    trace_add("self destroy");
    call(osDestroyThread_host, rdram, ctx, 0);
    trace_add("never here");
}

TEST_F(Scheduler, DestroyingThreadZeroEndsTheCallerAndTheNextThreadRuns) {
    run([](uint8_t* rdram, CpuContext* ctx) {
        create(rdram, ctx, 2, record_and_return, 5, 7);
        create(rdram, ctx, 3, self_destroyer, 10);
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
    });
    EXPECT_EQ(trace().wait_for(2), (Entries{"self destroy", "ran 7"}));
    EXPECT_EQ(moravex::thread_context(rdram(), thread_addr(3)), nullptr);
}

// Raises a waiting thread's priority; the waiting list is re-sorted, so it gets the message.
void prioritiser(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x20;
    call(osSetThreadPri_host, rdram, ctx, thread_addr(3), 30);
    call(osGetThreadPri_host, rdram, ctx, thread_addr(3));
    trace_add("priority " + std::to_string(static_cast<int64_t>(ctx->r2)));
    send(rdram, ctx, 1, 8, false);
    trace_add("sent");
}

TEST_F(Scheduler, RaisedPriorityResortsTheWaitingListAndPreemptsOnWake) {
    run([](uint8_t* rdram, CpuContext* ctx) {
        create_queue(rdram, ctx, 1, 1);
        create(rdram, ctx, 2, prioritiser, 15);
        create(rdram, ctx, 3, receiver, 20); // waits first, then is overtaken by 4
        create(rdram, ctx, 4, receiver, 25);
        start(rdram, ctx, 2);
        start(rdram, ctx, 3);
        start(rdram, ctx, 4);
    });
    // Thread 3 now heads the waiting list: it takes the message and runs at once.
    EXPECT_EQ(trace().wait_for(5),
              (Entries{"receiver waits", "receiver waits", "priority 30", "receiver got 8", "sent"}));
    EXPECT_EQ(rd::read_u32(rdram(), queue_addr(1) + moravex::os_mesg_queue::receivers), thread_addr(4));
}

void record_names(uint8_t*, CpuContext*) {
    trace_add(platform::current_thread_name());
    trace_add(platform::current_os_thread_name());
}

TEST_F(Scheduler, LongThreadNamesAreCutForTheSystemOnlyAndKeptWholeForLogs) {
    moravex::set_thread_callbacks({[](std::string& out, const uint8_t* record) {
        int32_t id;
        std::memcpy(&id, record + 20, 4);
        out = "[Game] " + std::to_string(id) + " (priority 10), a name far beyond the limit";
    }});
    run([](uint8_t* rdram, CpuContext* ctx) {
        create(rdram, ctx, 2, record_names, 10);
        start(rdram, ctx, 2);
    });
    EXPECT_EQ(trace().wait_for(2), (Entries{"[Game] 2 (priority 10), a name far beyond the limit", "[Game] 2 (prior"}));
}

} // namespace
