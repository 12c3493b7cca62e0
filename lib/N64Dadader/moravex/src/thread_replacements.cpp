// Host replacements of the libultra thread, message and event calls.
#include "call_args.h"
#include "moravex/messages.h"
#include "moravex/replacements.h"
#include "moravex/threads.h"

using namespace moravex;
using namespace moravex::args;

extern "C" void osCreateThread_host(uint8_t* rdram, CpuContext* ctx) {
    create_game_thread(rdram, a0(ctx), static_cast<int32_t>(a1(ctx)), a2(ctx), a3(ctx),
                       stack_word(rdram, ctx, 0x10), static_cast<int32_t>(stack_word(rdram, ctx, 0x14)));
}

extern "C" void osStartThread_host(uint8_t* rdram, CpuContext* ctx) {
    start_thread(rdram, a0(ctx));
}

extern "C" void osDestroyThread_host(uint8_t* rdram, CpuContext* ctx) {
    destroy_thread(rdram, a0(ctx));
}

extern "C" void osSetThreadPri_host(uint8_t* rdram, CpuContext* ctx) {
    set_thread_priority(rdram, a0(ctx), static_cast<int32_t>(a1(ctx)));
}

extern "C" void osGetThreadPri_host(uint8_t* rdram, CpuContext* ctx) {
    set_v0(ctx, static_cast<uint32_t>(get_thread_priority(rdram, a0(ctx))));
}

extern "C" void osCreateMesgQueue_host(uint8_t* rdram, CpuContext* ctx) {
    create_mesg_queue(rdram, a0(ctx), a1(ctx), static_cast<int32_t>(a2(ctx)));
}

extern "C" void osSendMesg_host(uint8_t* rdram, CpuContext* ctx) {
    set_v0(ctx, static_cast<uint32_t>(osSendMesg_core(rdram, a0(ctx), a1(ctx), static_cast<int32_t>(a2(ctx)))));
}

extern "C" void osJamMesg_host(uint8_t* rdram, CpuContext* ctx) {
    set_v0(ctx, static_cast<uint32_t>(osJamMesg_core(rdram, a0(ctx), a1(ctx), static_cast<int32_t>(a2(ctx)))));
}

extern "C" void osRecvMesg_host(uint8_t* rdram, CpuContext* ctx) {
    set_v0(ctx, static_cast<uint32_t>(osRecvMesg_core(rdram, a0(ctx), a1(ctx), static_cast<int32_t>(a2(ctx)))));
}

extern "C" void osSetEventMesg_host(uint8_t*, CpuContext* ctx) {
    set_event_message(a0(ctx), a1(ctx), a2(ctx));
}
