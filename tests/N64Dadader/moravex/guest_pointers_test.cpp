// Game pointers that the thread, message-queue and controller replacements would read or write:
// each bad one ends the program through the fatal-error path, naming the replacement and the
// address, before the host touches memory it does not own.
#include <gtest/gtest.h>

#include <string>

#include "moravex/os_records.h"
#include "moravex/replacements.h"
#include "rdram_fixture.h"

namespace {

namespace rd = tavric::rdram;

gpr sign_extended(uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); }

constexpr uint32_t good_queue = 0x80100000;
constexpr uint32_t good_ring = 0x80100100;
constexpr uint32_t stack = 0x80200000;
constexpr uint32_t outside = 0xA0000000;     // just past committed game memory
constexpr uint32_t far_outside = 0x7FFFFFF0; // below it, wrapping to the top of the reservation
constexpr uint32_t at_the_end = 0x9FFFFFFC;  // starts inside, runs past the end

struct BadPointer {
    const char* function; // the host replacement
    GameFunction* call;
    uint32_t a0, a1, a2;
    // What the message names, and the address.
    const char* what;
    uint32_t address;
    // Stack words at sp + 0x10 (the stack pointer itself is set to `sp`).
    uint32_t sp = stack;
};

const BadPointer bad_pointers[] = {
    {"osCreateThread_host", osCreateThread_host, outside, 1, 0x80400000, "thread", outside},
    {"osCreateThread_host", osCreateThread_host, 0x80100002, 1, 0x80400000, "thread", 0x80100002},
    {"osCreateThread_host", osCreateThread_host, 0x80100000, 1, 0x80400000, "arguments on the game's stack",
     far_outside, far_outside - 0x10},
    {"osStartThread_host", osStartThread_host, 0, 0, 0, "thread", 0},
    {"osStartThread_host", osStartThread_host, at_the_end, 0, 0, "thread", at_the_end},
    {"osDestroyThread_host", osDestroyThread_host, outside, 0, 0, "thread", outside},
    {"osSetThreadPri_host", osSetThreadPri_host, far_outside, 10, 0, "thread", far_outside},
    {"osGetThreadPri_host", osGetThreadPri_host, 0xFFFFFFF0, 0, 0, "thread", 0xFFFFFFF0},
    {"osCreateMesgQueue_host", osCreateMesgQueue_host, outside, good_ring, 4, "message queue", outside},
    {"osCreateMesgQueue_host", osCreateMesgQueue_host, good_queue, at_the_end, 4, "message array", at_the_end},
    {"osSendMesg_host", osSendMesg_host, outside, 7, 0, "message queue", outside},
    {"osSendMesg_host", osSendMesg_host, good_queue + 0x40, 7, 0, "message array of the queue", outside},
    {"osJamMesg_host", osJamMesg_host, far_outside, 7, 0, "message queue", far_outside},
    {"osRecvMesg_host", osRecvMesg_host, at_the_end, 0, 0, "message queue", at_the_end},
    {"osRecvMesg_host", osRecvMesg_host, good_queue, outside, 0, "message out-address", outside},
    {"osSetEventMesg_host", osSetEventMesg_host, 4, outside, 0, "message queue", outside},
    {"osContInit_host", osContInit_host, good_queue, outside, 0x80100200, "bit pattern", outside},
    {"osContInit_host", osContInit_host, good_queue, 0x80100300, at_the_end, "controller status array", at_the_end},
    {"osContGetReadData_host", osContGetReadData_host, 0x9FFFFFF0, 0, 0, "controller pad array", 0x9FFFFFF0},
};

class GuestPointerDeathTest : public RdramTest {
protected:
    // A good queue at good_queue, and a queue whose ring lies outside at good_queue + 0x40.
    void make_queues() {
        moravex::create_mesg_queue(rdram, good_queue, good_ring, 4);
        moravex::create_mesg_queue(rdram, good_queue + 0x40, outside, 4);
    }

    [[noreturn]] void call(const BadPointer& c) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r4 = sign_extended(c.a0);
        ctx.r5 = sign_extended(c.a1);
        ctx.r6 = sign_extended(c.a2);
        ctx.r29 = sign_extended(c.sp);
        if (rd::in_range(c.sp + 0x10, 8)) {
            rd::write_u32(rdram, c.sp + 0x10, 0x80300000); // a thread's stack
            rd::write_u32(rdram, c.sp + 0x14, 10);         // its priority
        }
        c.call(rdram, &ctx);
        std::exit(5); // the replacement went on
    }
};

std::string expected_report(const BadPointer& c) {
    std::string call = c.function;
    call.erase(call.size() - 5);
    char address[16];
    std::snprintf(address, sizeof(address), "0x%08X", c.address);
    return "^" + call + ": the " + c.what + " at " + address + " (lies outside RDRAM|is not aligned)\n" +
           "Exiting with exit status '1'. Function " + c.function + ", at file ";
}

} // namespace

TEST_F(GuestPointerDeathTest, EachBadPointerEndsTheProgramNamingTheReplacementAndTheAddress) {
    make_queues();
    for (const BadPointer& c : bad_pointers) {
        SCOPED_TRACE(std::string(c.function) + " " + c.what);
        EXPECT_EXIT(call(c), ::testing::ExitedWithCode(1), expected_report(c));
    }
}

// A message that the runtime's own threads posted to a queue the game registered is checked when it
// is delivered.
TEST_F(GuestPointerDeathTest, AMessageForAQueueOutsideRdramEndsTheProgramWhenDelivered) {
    EXPECT_EXIT(
        {
            moravex::enqueue_external_message(outside, 1, false, moravex::MessageKind::VI);
            moravex::dequeue_external_messages(rdram);
            std::exit(5);
        },
        ::testing::ExitedWithCode(1),
        "^dequeue_external_messages: the message queue at 0xA0000000 lies outside RDRAM\n"
        "Exiting with exit status '1'. Function dequeue_external_messages");
}

// Good pointers still reach the replacements' work.
TEST_F(GuestPointerDeathTest, GoodPointersPass) {
    make_queues();
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = sign_extended(0x80100400);
    ctx.r5 = sign_extended(good_ring + 0x40);
    ctx.r6 = 2;
    osCreateMesgQueue_host(rdram, &ctx);
    EXPECT_EQ(rd::read_u32(rdram, 0x80100400 + moravex::os_mesg_queue::msg_array), good_ring + 0x40);
    ctx.r4 = sign_extended(good_queue);
    ctx.r5 = 0;
    ctx.r6 = 0;
    osRecvMesg_host(rdram, &ctx); // no out-address, no message, no wait
    EXPECT_EQ(static_cast<int32_t>(ctx.r2), -1);
    ctx.r4 = 5;
    ctx.r5 = 0;
    osSetEventMesg_host(rdram, &ctx); // queue 0 clears the event
}
