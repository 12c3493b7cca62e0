#pragma once
// Host replacements of libultra calls: GameFunctions that the function table maps at the
// console addresses of the routines they replace. Arguments come from a0 to a3 and the game's
// stack at sp + 0x10 onwards; results go to v0 (sign-extended), v0:v1 or f0. A replacement
// without a result leaves v0 as it was. Called on game threads.

#include "tavric/contract.h"

extern "C" {
// Threads and messages.
void osCreateThread_host(uint8_t* rdram, CpuContext* ctx);
void osStartThread_host(uint8_t* rdram, CpuContext* ctx);
void osDestroyThread_host(uint8_t* rdram, CpuContext* ctx);
void osSetThreadPri_host(uint8_t* rdram, CpuContext* ctx);
void osGetThreadPri_host(uint8_t* rdram, CpuContext* ctx);
void osCreateMesgQueue_host(uint8_t* rdram, CpuContext* ctx);
void osSendMesg_host(uint8_t* rdram, CpuContext* ctx);
void osJamMesg_host(uint8_t* rdram, CpuContext* ctx);
void osRecvMesg_host(uint8_t* rdram, CpuContext* ctx);
void osSetEventMesg_host(uint8_t* rdram, CpuContext* ctx);
}

extern "C" {
// Time.
void osGetTime_host(uint8_t* rdram, CpuContext* ctx);
void osGetCount_host(uint8_t* rdram, CpuContext* ctx);
void osSetTimer_host(uint8_t* rdram, CpuContext* ctx);
// 64-bit arithmetic helpers of the game's C runtime. A zero divisor gives the values the
// console's 64-bit division leaves (quotient all ones, or -1 / 1 by the dividend's sign;
// remainder the dividend) instead of a host trap.
void __umoddi3_host(uint8_t* rdram, CpuContext* ctx);
void __udivdi3_host(uint8_t* rdram, CpuContext* ctx);
void __divdi3_host(uint8_t* rdram, CpuContext* ctx);
void __muldi3_host(uint8_t* rdram, CpuContext* ctx);
void u64_to_double_host(uint8_t* rdram, CpuContext* ctx);
void u64_to_float_host(uint8_t* rdram, CpuContext* ctx);
// Video.
void osViSetMode_host(uint8_t* rdram, CpuContext* ctx);
void osViSetSpecialFeatures_host(uint8_t* rdram, CpuContext* ctx);
void osViSwapBuffer_host(uint8_t* rdram, CpuContext* ctx);
void osViBlack_host(uint8_t* rdram, CpuContext* ctx);
void osViSetEvent_host(uint8_t* rdram, CpuContext* ctx);
// Controllers.
void osContStartReadData_host(uint8_t* rdram, CpuContext* ctx);
void osContGetReadData_host(uint8_t* rdram, CpuContext* ctx);
void osContInit_host(uint8_t* rdram, CpuContext* ctx);
// Signal processor, audio, memory.
void osSpTaskStartGo_host(uint8_t* rdram, CpuContext* ctx);
void osAiSetFrequency_host(uint8_t* rdram, CpuContext* ctx);
void osVirtualToPhysical_host(uint8_t* rdram, CpuContext* ctx);
void osAiSetNextBuffer_host(uint8_t* rdram, CpuContext* ctx);
void osAiGetLength_host(uint8_t* rdram, CpuContext* ctx);
// Routines with nothing to do on the host: v0 = 0 (the first two) or nothing at all.
void func_8009CFF0_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A1220_stub(uint8_t* rdram, CpuContext* ctx);
void func_8009D140_stub(uint8_t* rdram, CpuContext* ctx);
void func_8009D170_stub(uint8_t* rdram, CpuContext* ctx);
void func_8009D570_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A0D00_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A13BC_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A1560_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A1610_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A1630_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A16B0_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A56A0_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A56C0_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A64F0_stub(uint8_t* rdram, CpuContext* ctx);
void func_800AADF0_stub(uint8_t* rdram, CpuContext* ctx);
}
