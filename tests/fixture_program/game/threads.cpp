// Section 1: the game's three threads. The idle thread (id 1) starts the main thread (id 3) and
// becomes the idle loop; the main thread runs the game's start-up steps, reports that it has
// finished and then plays the scene for ever (frames.cpp); the audio thread (id 4) hands sample
// buffers to the audio interface when the main thread asks.
//
// Game memory used by the threads and steps:
//   0x80100000 + 0x200 * n  thread records (1 idle, 3 main, 4 audio at 0x80100000, 0x80100200, 0x80100400)
//   0x80101000 + 0x20 * q   message queues: 0 PI, 1 VI, 2 SP, 3 DP, 4 SI, 5 timer, 6 audio, 7 reply
//   0x80101200 + 0x20 * q   their message arrays (8 messages each)
//   0x80180000, 0x80184000, 0x80188000  stack tops of the idle, main and audio threads
#include "funcs.h"

using namespace tavric::op;

// The idle thread: addiu sp, sp, -0x20 ; create and start the main thread ; osSetThreadPri(0, 0) ;
// b . (the idle loop)
extern "C" void func_80001300(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x20);
    // osCreateThread(0x80100200, 3, func_80001380, 0, stack 0x80184000, priority 10)
    ctx->r8 = ori(lui(0x8018), 0x4000);
    sw(rdram, ctx->r29, 0x10, ctx->r8);
    ctx->r8 = addiu(0, 10);
    sw(rdram, ctx->r29, 0x14, ctx->r8);
    ctx->r4 = ori(lui(0x8010), 0x0200);
    ctx->r5 = addiu(0, 3);
    ctx->r6 = ori(lui(0x8000), 0x1380);
    ctx->r7 = addiu(0, 0);
    osCreateThread_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x0200);
    osStartThread_host(rdram, ctx);
    ctx->r4 = addiu(0, 0);
    ctx->r5 = addiu(0, 0);
    osSetThreadPri_host(rdram, ctx);
    idle_scheduler_loop(rdram);
}

// The main thread: the start-up steps, the scene's set-up and save, then the frame loop, which
// never returns.
extern "C" void func_80001380(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x40);
    sw(rdram, ctx->r29, 0x3C, ctx->r31);
    // fixture_report(2, own id, osGetThreadPri(0))
    ctx->r4 = addiu(0, 0);
    osGetThreadPri_host(rdram, ctx);
    ctx->r6 = ctx->r2;
    ctx->r5 = lw(rdram, ori(lui(0x8010), 0x0200), 0x14);
    ctx->r4 = addiu(0, 2);
    fixture_report(rdram, ctx);
    func_80001500(rdram, ctx);
    func_80001600(rdram, ctx);
    func_80001700(rdram, ctx);
    func_80001800(rdram, ctx);
    func_80001900(rdram, ctx);
    func_80001A00(rdram, ctx);
    func_80001B00(rdram, ctx);
    func_80001C00(rdram, ctx);
    func_80001D00(rdram, ctx);
    func_80001E00(rdram, ctx);
    func_80002600(rdram, ctx);
    func_80002900(rdram, ctx);
    ctx->r4 = addiu(0, 13);
    fixture_report(rdram, ctx);
    func_80002700(rdram, ctx);
}

// The audio thread: waits for a message. A message whose low four bits are 0 (the start-up's)
// sets the output rate to 32000 Hz, hands the start-up's buffer (0x100 bytes at 0x80106000) to the
// audio interface and replies with the rate it was given; any other is a frame's buffer address
// with its number of 160-sample stereo sub-chunks (640 bytes each) in those bits, handed to the
// audio interface, and the reply is the interface's length.
extern "C" void func_80001F00(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x30);
L_loop:
    ctx->r4 = ori(lui(0x8010), 0x10C0);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r8 = lw(rdram, ctx->r29, 0x20);
    ctx->r9 = andi(ctx->r8, 0xF);
    if (ctx->r9 != 0) {
        goto L_frame_buffer;
    }
    ctx->r4 = addiu(0, 32000);
    osAiSetFrequency_host(rdram, ctx);
    ctx->r16 = ctx->r2;
    ctx->r4 = ori(lui(0x8010), 0x6000);
    ctx->r5 = addiu(0, 0x100);
    osAiSetNextBuffer_host(rdram, ctx);
    osAiGetLength_host(rdram, ctx);
    goto L_reply;
L_frame_buffer:
    // a1 = sub-chunks x 640 ; a0 = the buffer
    ctx->r5 = sll(ctx->r9, 7);
    ctx->r10 = sll(ctx->r9, 9);
    ctx->r5 = addu(ctx->r5, ctx->r10);
    ctx->r4 = xor_(ctx->r8, ctx->r9);
    osAiSetNextBuffer_host(rdram, ctx);
    osAiGetLength_host(rdram, ctx);
    ctx->r16 = ctx->r2;
L_reply:
    ctx->r4 = ori(lui(0x8010), 0x10E0);
    ctx->r5 = ctx->r16;
    ctx->r6 = addiu(0, 1);
    osSendMesg_host(rdram, ctx);
    goto L_loop;
}
