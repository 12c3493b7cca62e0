// Host replacements of the libultra thread, message and event calls.
#include "moravex/messages.h"
#include "moravex/replacements.h"
#include "moravex/threads.h"
#include "tavric/host_call.h"

using namespace moravex;
using namespace tavric::host_call;

// Forwards the game's thread, message and event calls to the runtime. Each function reads its
// arguments from the register context, with the fifth and later ones on the game's stack, and
// stores a result only where the call has one.
extern "C" void osCreateThread_host(uint8_t* rdram, CpuContext* ctx) {
    // The first four arguments come from registers. The stack pointer and the priority follow at
    // 0x10 and 0x14, just past the 16 bytes the calling convention reserves for those registers.
    create_game_thread(rdram, arg(ctx, 0), static_cast<int32_t>(arg(ctx, 1)), arg(ctx, 2), arg(ctx, 3),
                       stack_arg(rdram, ctx, 0x10), static_cast<int32_t>(stack_arg(rdram, ctx, 0x14)));
}

extern "C" void osStartThread_host(uint8_t* rdram, CpuContext* ctx) { start_thread(rdram, arg(ctx, 0)); }

extern "C" void osDestroyThread_host(uint8_t* rdram, CpuContext* ctx) { destroy_thread(rdram, arg(ctx, 0)); }

extern "C" void osSetThreadPri_host(uint8_t* rdram, CpuContext* ctx) {
    // Priorities are signed, and the casts here and in osGetThreadPri_host keep the bits, so
    // 0xFFFFFFFF is -1.
    set_thread_priority(rdram, arg(ctx, 0), static_cast<int32_t>(arg(ctx, 1)));
}

extern "C" void osGetThreadPri_host(uint8_t* rdram, CpuContext* ctx) {
    set_result(ctx, static_cast<uint32_t>(get_thread_priority(rdram, arg(ctx, 0))));
}

extern "C" void osCreateMesgQueue_host(uint8_t* rdram, CpuContext* ctx) {
    create_mesg_queue(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)));
}

extern "C" void osSendMesg_host(uint8_t* rdram, CpuContext* ctx) {
    // The last argument is the signed blocking flag. A blocking call may hand the processor to
    // other game threads before the result is stored.
    set_result(ctx, static_cast<uint32_t>(
                        osSendMesg_core(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)))));
}

extern "C" void osJamMesg_host(uint8_t* rdram, CpuContext* ctx) {
    set_result(
        ctx, static_cast<uint32_t>(osJamMesg_core(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)))));
}

extern "C" void osRecvMesg_host(uint8_t* rdram, CpuContext* ctx) {
    set_result(ctx, static_cast<uint32_t>(
                        osRecvMesg_core(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)))));
}

extern "C" void osSetEventMesg_host(uint8_t*, CpuContext* ctx) {
    set_event_message(arg(ctx, 0), arg(ctx, 1), arg(ctx, 2));
}
