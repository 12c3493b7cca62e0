// Host replacements of the libultra thread, message and event calls. Every record address the game
// passes is checked against committed game memory before it is touched.
#include <cstdio>
#include <string>

#include "internal.h"
#include "moravex/messages.h"
#include "moravex/os_records.h"
#include "moravex/replacements.h"
#include "moravex/threads.h"
#include "tavric/errors.h"
#include "tavric/host_call.h"

namespace moravex {

// Checks the addresses a game passes to the thread, message and event calls, then forwards the
// calls to the runtime. A bad address ends in a fatal error that names the libultra call, the kind
// of record and the address. Each check comes before the runtime call that uses the address, and
// arguments that may be 0 skip it. For a message queue both the record and the message array it
// points to are checked.
void require_game_pointer(uint32_t address, uint64_t size, uint32_t alignment, const char* function, const char* what) {
    const bool inside = tavric::rdram::in_range(address, size);
    if (inside && address % alignment == 0) {
        return;
    }
    // The libultra call's name: the host function's without its "_host".
    std::string call = function;
    // Only a suffix at the very end is cut. In "osSendMesg_host" it is found at 10, and 10 + 5
    // equals the length of 15, leaving "osSendMesg".
    if (const size_t suffix = call.rfind("_host"); suffix != std::string::npos && suffix + 5 == call.size()) {
        call.erase(suffix);
    }
    char text[160];
    // snprintf cuts a longer text to fit the buffer and still ends it with a null character.
    std::snprintf(text, sizeof(text), "%s: the %s at 0x%08X %s", call.c_str(), what, address,
                  inside ? "is not aligned" : "lies outside RDRAM");
    tavric::fatal_error(text, function);
}

void require_message_queue(const uint8_t* rdram, uint32_t mq, const char* function) {
    namespace q = os_mesg_queue;
    // The record has to pass first, since the count and the array address are read out of it next.
    require_game_pointer(mq, q::size, 4, function, "message queue");
    const int32_t count = read_s32(rdram, mq + q::msg_count);
    // The size is computed in 64 bits: a count of 0x40000000 gives 2^32 bytes, which would wrap to
    // 0 in 32 bits and pass as an empty range. A count of 0 or less has no array to check.
    if (count > 0) {
        require_game_pointer(tavric::rdram::read_u32(rdram, mq + q::msg_array), uint64_t{4} * uint32_t(count), 4,
                             function, "message array of the queue");
    }
}

} // namespace moravex

using namespace moravex;
using namespace tavric::host_call;

namespace {

// A thread argument: 0 names the calling thread where the call allows it.
void require_thread(uint32_t thread, bool zero_is_self, const char* function) {
    // With zero_is_self false, 0 goes through the address check like any other value.
    if (thread != 0 || !zero_is_self) {
        require_game_pointer(thread, os_thread::size, 4, function, "thread");
    }
}

} // namespace

extern "C" void osCreateThread_host(uint8_t* rdram, CpuContext* ctx) {
    require_thread(arg(ctx, 0), false, __func__);
    // The 8 bytes cover the two stack arguments at 0x10 and 0x14, which are read only after this
    // check.
    require_game_pointer(stack_pointer(ctx) + 0x10, 8, 4, __func__, "arguments on the game's stack");
    create_game_thread(rdram, arg(ctx, 0), static_cast<int32_t>(arg(ctx, 1)), arg(ctx, 2), arg(ctx, 3),
                       stack_arg(rdram, ctx, 0x10), static_cast<int32_t>(stack_arg(rdram, ctx, 0x14)));
}

extern "C" void osStartThread_host(uint8_t* rdram, CpuContext* ctx) {
    require_thread(arg(ctx, 0), false, __func__);
    start_thread(rdram, arg(ctx, 0));
}

extern "C" void osDestroyThread_host(uint8_t* rdram, CpuContext* ctx) {
    // Here 0 is allowed: destroy_thread takes it as the calling thread and ends that thread by
    // throwing thread_terminated.
    require_thread(arg(ctx, 0), true, __func__);
    destroy_thread(rdram, arg(ctx, 0));
}

extern "C" void osSetThreadPri_host(uint8_t* rdram, CpuContext* ctx) {
    // For 0 the runtime falls back to the current thread's record, so there is no address to
    // check.
    require_thread(arg(ctx, 0), true, __func__);
    set_thread_priority(rdram, arg(ctx, 0), static_cast<int32_t>(arg(ctx, 1)));
}

extern "C" void osGetThreadPri_host(uint8_t* rdram, CpuContext* ctx) {
    require_thread(arg(ctx, 0), true, __func__);
    set_result(ctx, static_cast<uint32_t>(get_thread_priority(rdram, arg(ctx, 0))));
}

extern "C" void osCreateMesgQueue_host(uint8_t* rdram, CpuContext* ctx) {
    const auto count = static_cast<int32_t>(arg(ctx, 2));
    require_game_pointer(arg(ctx, 0), os_mesg_queue::size, 4, __func__, "message queue");
    // The array is checked from the arguments, because the queue record does not hold them until
    // create_mesg_queue has run.
    if (count > 0) {
        require_game_pointer(arg(ctx, 1), uint64_t{4} * uint32_t(count), 4, __func__, "message array");
    }
    create_mesg_queue(rdram, arg(ctx, 0), arg(ctx, 1), count);
}

extern "C" void osSendMesg_host(uint8_t* rdram, CpuContext* ctx) {
    // This is repeated at every call, since the queue record lies in game memory and the game may
    // have changed it since the queue was created.
    require_message_queue(rdram, arg(ctx, 0), __func__);
    set_result(ctx, static_cast<uint32_t>(
                        osSendMesg_core(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)))));
}

extern "C" void osJamMesg_host(uint8_t* rdram, CpuContext* ctx) {
    require_message_queue(rdram, arg(ctx, 0), __func__);
    set_result(
        ctx, static_cast<uint32_t>(osJamMesg_core(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)))));
}

extern "C" void osRecvMesg_host(uint8_t* rdram, CpuContext* ctx) {
    require_message_queue(rdram, arg(ctx, 0), __func__);
    // An out-address of 0 is passed on unchecked. Any other must be an aligned word, and is
    // checked before the call can block or take a message.
    if (arg(ctx, 1) != 0) {
        require_game_pointer(arg(ctx, 1), 4, 4, __func__, "message out-address");
    }
    set_result(ctx, static_cast<uint32_t>(
                        osRecvMesg_core(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)))));
}

extern "C" void osSetEventMesg_host(uint8_t*, CpuContext* ctx) {
    // Queue 0 clears the event. The ring is checked when an event's message is delivered.
    if (arg(ctx, 1) != 0) {
        require_game_pointer(arg(ctx, 1), os_mesg_queue::size, 4, __func__, "message queue");
    }
    set_event_message(arg(ctx, 0), arg(ctx, 1), arg(ctx, 2));
}
