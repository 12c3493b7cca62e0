// Section 1: the main thread's start-up steps, one function each, every one ending in a report.
// Each saves the registers it keeps (s0 to s3, ra) in its frame, as compiled game code does.
#include "funcs.h"

using namespace tavric::op;

namespace {

// addiu sp, sp, -0x40 ; sw ra, 0x3C(sp) ; sw s0..s3, 0x38..0x2C(sp)
inline void enter(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x40);
    sw(rdram, ctx->r29, 0x3C, ctx->r31);
    sw(rdram, ctx->r29, 0x38, ctx->r16);
    sw(rdram, ctx->r29, 0x34, ctx->r17);
    sw(rdram, ctx->r29, 0x30, ctx->r18);
    sw(rdram, ctx->r29, 0x2C, ctx->r19);
}

// lw s3..s0, ra ; jr ra ; addiu sp, sp, 0x40
inline void leave(uint8_t* rdram, CpuContext* ctx) {
    ctx->r19 = lw(rdram, ctx->r29, 0x2C);
    ctx->r18 = lw(rdram, ctx->r29, 0x30);
    ctx->r17 = lw(rdram, ctx->r29, 0x34);
    ctx->r16 = lw(rdram, ctx->r29, 0x38);
    ctx->r31 = lw(rdram, ctx->r29, 0x3C);
    ctx->r29 = addiu(ctx->r29, 0x40);
}

} // namespace

// Message queues, the SP, DP and SI events, and the audio thread (id 4, priority 12).
extern "C" void func_80001500(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    ctx->r16 = addiu(0, 0);
L_queue:
    // osCreateMesgQueue(0x80101000 + 0x20 * s0, 0x80101200 + 0x20 * s0, 8)
    ctx->r8 = sll(ctx->r16, 5);
    ctx->r4 = addu(ori(lui(0x8010), 0x1000), ctx->r8);
    ctx->r5 = addu(ori(lui(0x8010), 0x1200), ctx->r8);
    ctx->r6 = addiu(0, 8);
    osCreateMesgQueue_host(rdram, ctx);
    ctx->r16 = addiu(ctx->r16, 1);
    ctx->r1 = slti(ctx->r16, 8);
    if (ctx->r1 != 0) {
        goto L_queue;
    }
    // osSetEventMesg(OS_EVENT_SP, SP queue, 0x5A), (OS_EVENT_DP, DP queue, 0xD0), (OS_EVENT_SI, SI queue, 0x51)
    ctx->r4 = addiu(0, 4);
    ctx->r5 = ori(lui(0x8010), 0x1040);
    ctx->r6 = addiu(0, 0x5A);
    osSetEventMesg_host(rdram, ctx);
    ctx->r4 = addiu(0, 9);
    ctx->r5 = ori(lui(0x8010), 0x1060);
    ctx->r6 = addiu(0, 0xD0);
    osSetEventMesg_host(rdram, ctx);
    ctx->r4 = addiu(0, 5);
    ctx->r5 = ori(lui(0x8010), 0x1080);
    ctx->r6 = addiu(0, 0x51);
    osSetEventMesg_host(rdram, ctx);
    // osCreateThread(0x80100400, 4, func_80001F00, 0, stack 0x80188000, priority 12) ; osStartThread
    ctx->r8 = ori(lui(0x8018), 0x8000);
    sw(rdram, ctx->r29, 0x10, ctx->r8);
    ctx->r8 = addiu(0, 12);
    sw(rdram, ctx->r29, 0x14, ctx->r8);
    ctx->r4 = ori(lui(0x8010), 0x0400);
    ctx->r5 = addiu(0, 4);
    ctx->r6 = ori(lui(0x8000), 0x1F00);
    ctx->r7 = addiu(0, 0);
    osCreateThread_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x0400);
    osStartThread_host(rdram, ctx);
    leave(rdram, ctx);
}

// The cartridge: the PI handle, then a DMA of the header name (ROM 0x20, 16 bytes) to 0x80101900.
extern "C" void func_80001600(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    osCartRomInit_host(rdram, ctx);
    ctx->r16 = ctx->r2;
    // osPiStartDma(mb 0x80101920, priority 0, OS_READ, 0x20, 0x80101900, 16, PI queue)
    ctx->r8 = ori(lui(0x8010), 0x1900);
    sw(rdram, ctx->r29, 0x10, ctx->r8);
    ctx->r8 = addiu(0, 16);
    sw(rdram, ctx->r29, 0x14, ctx->r8);
    ctx->r8 = ori(lui(0x8010), 0x1000);
    sw(rdram, ctx->r29, 0x18, ctx->r8);
    ctx->r4 = ori(lui(0x8010), 0x1920);
    ctx->r5 = addiu(0, 0);
    ctx->r6 = addiu(0, 0);
    ctx->r7 = addiu(0, 0x20);
    osPiStartDma_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1000);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    // fixture_report(3, handle, first word copied, PI message)
    ctx->r4 = addiu(0, 3);
    ctx->r5 = ctx->r16;
    ctx->r6 = lw(rdram, ori(lui(0x8010), 0x1900), 0);
    ctx->r7 = lw(rdram, ctx->r29, 0x20);
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}

// A one-shot timer of 2 ms (93750 counts) between two readings of the clock.
extern "C" void func_80001700(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    osGetTime_host(rdram, ctx);
    ctx->r16 = ctx->r2;
    ctx->r17 = ctx->r3;
    // osSetTimer(0x80101400, countdown 0:93750, interval 0:0, timer queue, 0x71)
    sw(rdram, ctx->r29, 0x10, 0);
    sw(rdram, ctx->r29, 0x14, 0);
    ctx->r8 = ori(lui(0x8010), 0x10A0);
    sw(rdram, ctx->r29, 0x18, ctx->r8);
    ctx->r8 = addiu(0, 0x71);
    sw(rdram, ctx->r29, 0x1C, ctx->r8);
    ctx->r4 = ori(lui(0x8010), 0x1400);
    ctx->r6 = addiu(0, 0);
    ctx->r7 = ori(lui(0x0001), 0x6E36);
    osSetTimer_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x10A0);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    osGetTime_host(rdram, ctx);
    // s2 = (v0:v1 > s0:s1), unsigned 64-bit
    ctx->r18 = sltu(ctx->r16, ctx->r2);
    if (ctx->r2 != ctx->r16) {
        goto L_compared;
    }
    ctx->r18 = sltu(ctx->r17, ctx->r3);
L_compared:
    ctx->r4 = addiu(0, 4);
    ctx->r5 = lw(rdram, ctx->r29, 0x20);
    ctx->r6 = ctx->r18;
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}

// Video: a low-resolution NTSC mode without gamma correction, and a VI message (0x1E) at every
// retrace. The frames follow in the frame loop (frames.cpp), which reports the first one.
extern "C" void func_80001800(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    ctx->r4 = addiu(0, 1);
    osViBlack_host(rdram, ctx);
    // The mode record at 0x80101500.
    ctx->r8 = ori(lui(0x8010), 0x1500);
    sw(rdram, ctx->r8, 0x00, addiu(0, 2));
    sw(rdram, ctx->r8, 0x04, ori(0, 0x311E));
    sw(rdram, ctx->r8, 0x08, addiu(0, 0x140));
    sw(rdram, ctx->r8, 0x0C, ori(lui(0x03E5), 0x2239));
    sw(rdram, ctx->r8, 0x10, addiu(0, 0x20D));
    sw(rdram, ctx->r8, 0x14, addiu(0, 0xC15));
    sw(rdram, ctx->r8, 0x18, ori(lui(0x0C15), 0x0C15));
    sw(rdram, ctx->r8, 0x1C, ori(lui(0x006C), 0x02EC));
    sw(rdram, ctx->r8, 0x20, addiu(0, 0x200));
    sw(rdram, ctx->r8, 0x24, 0);
    ctx->r9 = addiu(0, 0);
L_field:
    ctx->r10 = addu(ctx->r8, ctx->r9);
    sw(rdram, ctx->r10, 0x28, addiu(0, 0x280));
    sw(rdram, ctx->r10, 0x2C, addiu(0, 0x400));
    sw(rdram, ctx->r10, 0x30, ori(lui(0x0025), 0x01FF));
    sw(rdram, ctx->r10, 0x34, ori(lui(0x000E), 0x0204));
    sw(rdram, ctx->r10, 0x38, addiu(0, 2));
    ctx->r9 = addiu(ctx->r9, 0x14);
    ctx->r1 = slti(ctx->r9, 0x28);
    if (ctx->r1 != 0) {
        goto L_field;
    }
    ctx->r4 = ctx->r8;
    osViSetMode_host(rdram, ctx);
    ctx->r4 = addiu(0, 0x42);
    osViSetSpecialFeatures_host(rdram, ctx);
    ctx->r4 = addiu(0, 0);
    osViBlack_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1020);
    ctx->r5 = addiu(0, 0x1E);
    ctx->r6 = addiu(0, 1);
    osViSetEvent_host(rdram, ctx);
    leave(rdram, ctx);
}

// An audio task: the microcode's data image at 0x80103000 gets its command table, a command list
// at 0x80104000 moves 0x100 bytes of samples (0x80105000) through DMEM to the output buffer
// (0x80106000), and the result is compared word by word.
extern "C" void func_80001900(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    ctx->r16 = addiu(0, 0);
L_table:
    ctx->r4 = ctx->r16;
    func_80002000(rdram, ctx);
    ctx->r8 = sll(ctx->r16, 1);
    ctx->r8 = addu(ori(lui(0x8010), 0x3010), ctx->r8);
    sh(rdram, ctx->r8, 0, ctx->r2);
    ctx->r16 = addiu(ctx->r16, 1);
    ctx->r1 = slti(ctx->r16, 16);
    if (ctx->r1 != 0) {
        goto L_table;
    }
    // 64 stereo frames: a square wave of period 16 on the left, silence on the right; the output
    // buffer is filled with 0x5555 so that only the task can make it equal.
    ctx->r16 = addiu(0, 0);
L_sample:
    ctx->r8 = sll(ctx->r16, 2);
    ctx->r9 = addu(ori(lui(0x8010), 0x5000), ctx->r8);
    ctx->r10 = andi(ctx->r16, 8);
    ctx->r11 = addiu(0, 8000);
    if (ctx->r10 != 0) {
        goto L_high;
    }
    ctx->r11 = addiu(0, -8000);
L_high:
    sh(rdram, ctx->r9, 0, ctx->r11);
    sh(rdram, ctx->r9, 2, 0);
    ctx->r9 = addu(ori(lui(0x8010), 0x6000), ctx->r8);
    sw(rdram, ctx->r9, 0, ori(lui(0x5555), 0x5555));
    ctx->r16 = addiu(ctx->r16, 1);
    ctx->r1 = slti(ctx->r16, 64);
    if (ctx->r1 != 0) {
        goto L_sample;
    }
    // A_SETBUFF in 0, out 0, 0x100 bytes ; A_LOADBUFF 0x105000 ; A_SAVEBUFF 0x106000
    ctx->r8 = ori(lui(0x8010), 0x4000);
    sw(rdram, ctx->r8, 0x00, lui(0x0800));
    sw(rdram, ctx->r8, 0x04, addiu(0, 0x100));
    sw(rdram, ctx->r8, 0x08, lui(0x0400));
    sw(rdram, ctx->r8, 0x0C, ori(lui(0x0010), 0x5000));
    sw(rdram, ctx->r8, 0x10, lui(0x0600));
    sw(rdram, ctx->r8, 0x14, ori(lui(0x0010), 0x6000));
    // The task at 0x80101640: type 2, its data image, the list and its size.
    ctx->r9 = ori(lui(0x8010), 0x1640);
    ctx->r10 = addiu(0, 0);
L_clear:
    ctx->r11 = addu(ctx->r9, ctx->r10);
    sw(rdram, ctx->r11, 0, 0);
    ctx->r10 = addiu(ctx->r10, 4);
    ctx->r1 = slti(ctx->r10, 0x40);
    if (ctx->r1 != 0) {
        goto L_clear;
    }
    sw(rdram, ctx->r9, 0x00, addiu(0, 2));
    sw(rdram, ctx->r9, 0x10, ori(lui(0x8030), 0x1000));
    sw(rdram, ctx->r9, 0x18, ori(lui(0x8010), 0x3000));
    sw(rdram, ctx->r9, 0x1C, addiu(0, 0xF80));
    sw(rdram, ctx->r9, 0x30, ctx->r8);
    sw(rdram, ctx->r9, 0x34, addiu(0, 0x18));
    ctx->r4 = ctx->r9;
    osSpTaskStartGo_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1040);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    // s1 = the number of bytes of the output equal to the samples, compared by words
    ctx->r16 = addiu(0, 0);
    ctx->r17 = addiu(0, 0);
L_compare:
    ctx->r8 = lw(rdram, addu(ori(lui(0x8010), 0x5000), ctx->r16), 0);
    ctx->r9 = lw(rdram, addu(ori(lui(0x8010), 0x6000), ctx->r16), 0);
    if (ctx->r8 != ctx->r9) {
        goto L_next;
    }
    ctx->r17 = addiu(ctx->r17, 4);
L_next:
    ctx->r16 = addiu(ctx->r16, 4);
    ctx->r1 = slti(ctx->r16, 0x100);
    if (ctx->r1 != 0) {
        goto L_compare;
    }
    // frames = 0x100 / 4, with the compiler's division checks
    ctx->r4 = addiu(0, 0x100);
    ctx->r5 = addiu(0, 4);
    func_80002100(rdram, ctx);
    ctx->r4 = addiu(0, 6);
    ctx->r5 = ctx->r17;
    ctx->r6 = addiu(0, 0x100);
    ctx->r7 = ctx->r2;
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}

// The audio interface, through the audio thread: a message to it, its reply.
extern "C" void func_80001A00(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x10C0);
    ctx->r5 = addiu(0, 0x60);
    ctx->r6 = addiu(0, 1);
    osSendMesg_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x10E0);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r4 = addiu(0, 7);
    ctx->r5 = lw(rdram, ctx->r29, 0x20);
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}

// The controllers: status records at 0x80101700, pads at 0x80101720, the bit pattern at 0x80101740.
extern "C" void func_80001B00(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1080);
    ctx->r5 = ori(lui(0x8010), 0x1740);
    ctx->r6 = ori(lui(0x8010), 0x1700);
    osContInit_host(rdram, ctx);
    ctx->r16 = ctx->r2;
    ctx->r4 = ori(lui(0x8010), 0x1080);
    osContStartReadData_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1080);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1720);
    osContGetReadData_host(rdram, ctx);
    ctx->r4 = addiu(0, 8);
    ctx->r5 = ctx->r16;
    ctx->r6 = lbu(rdram, ori(lui(0x8010), 0x1740), 0);
    ctx->r7 = lw(rdram, ctx->r29, 0x20);
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}

// The controller pak of port 1: plug pattern at 0x80101880, handle at 0x80101800, counts after it.
extern "C" void func_80001C00(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1080);
    ctx->r5 = ori(lui(0x8010), 0x1880);
    pfs_is_plug(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1080);
    ctx->r5 = ori(lui(0x8010), 0x1800);
    ctx->r6 = addiu(0, 0);
    pfs_init_pak(rdram, ctx);
    ctx->r16 = ctx->r2;
    ctx->r4 = ori(lui(0x8010), 0x1800);
    ctx->r5 = ori(lui(0x8010), 0x1884);
    ctx->r6 = ori(lui(0x8010), 0x1888);
    pfs_num_files(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1800);
    ctx->r5 = ori(lui(0x8010), 0x188C);
    pfs_free_blocks(rdram, ctx);
    // fixture_report(9, status, plug pattern, files in use, directory size, free bytes)
    ctx->r8 = lw(rdram, ori(lui(0x8010), 0x1884), 0);
    sw(rdram, ctx->r29, 0x10, ctx->r8);
    ctx->r8 = lw(rdram, ori(lui(0x8010), 0x188C), 0);
    sw(rdram, ctx->r29, 0x14, ctx->r8);
    ctx->r4 = addiu(0, 9);
    ctx->r5 = ctx->r16;
    ctx->r6 = lbu(rdram, ori(lui(0x8010), 0x1880), 0);
    ctx->r7 = lw(rdram, ori(lui(0x8010), 0x1888), 0);
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}

// The C runtime's 64-bit helpers, one called by name and one through its console address, and an
// address translation.
extern "C" void func_80001D00(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    // __udivdi3(0xFFFFFFFFFFFFFFFF, 2)
    ctx->r4 = addiu(0, -1);
    ctx->r5 = addiu(0, -1);
    ctx->r6 = addiu(0, 0);
    ctx->r7 = addiu(0, 2);
    __udivdi3_host(rdram, ctx);
    ctx->r16 = ctx->r2;
    ctx->r17 = ctx->r3;
    // lui t9, 0x800A ; addiu t9, t9, -0x2BE8 ; jalr t9: __muldi3(0x100000000, 3)
    ctx->r25 = lui(0x800A);
    ctx->r25 = addiu(ctx->r25, -0x2BE8);
    ctx->r4 = addiu(0, 1);
    ctx->r5 = addiu(0, 0);
    ctx->r6 = addiu(0, 0);
    ctx->r7 = addiu(0, 3);
    get_function(lo32(ctx->r25))(rdram, ctx);
    ctx->r18 = ctx->r2;
    ctx->r19 = ctx->r3;
    ctx->r4 = ori(lui(0xA000), 0x1000);
    osVirtualToPhysical_host(rdram, ctx);
    // fixture_report(10, quotient high and low words, product high and low words, physical address)
    sw(rdram, ctx->r29, 0x10, ctx->r19);
    sw(rdram, ctx->r29, 0x14, ctx->r2);
    ctx->r4 = addiu(0, 10);
    ctx->r5 = ctx->r16;
    ctx->r6 = ctx->r17;
    ctx->r7 = ctx->r18;
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}

// The FPU's rounding modes: 2.7 converted toward zero and to nearest; the mode read back.
extern "C" void func_80001E00(uint8_t* rdram, CpuContext* ctx) {
    enter(rdram, ctx);
    // cfc1 s0, $31 ; ctc1 1, $31 ; lui t0, 0x402C ; ori t0, t0, 0xCCCD ; mtc1 t0, $f0 ; cvt.w.s $f2, $f0
    ctx->r16 = cfc1_31();
    ctx->r8 = addiu(0, 1);
    ctc1_31(ctx->r8);
    ctx->r8 = lui(0x402C);
    ctx->r8 = ori(ctx->r8, 0xCCCD);
    mtc1(ctx, 0, ctx->r8);
    set_fsw(ctx, 2, cvt_w_s(get_fs(ctx, 0)));
    ctx->r17 = mfc1(ctx, 2);
    ctx->r18 = cfc1_31();
    // ctc1 s0, $31 ; cvt.w.s $f4, $f0
    ctc1_31(ctx->r16);
    set_fsw(ctx, 4, cvt_w_s(get_fs(ctx, 0)));
    ctx->r4 = addiu(0, 11);
    ctx->r5 = ctx->r17;
    ctx->r6 = mfc1(ctx, 4);
    ctx->r7 = ctx->r18;
    fixture_report(rdram, ctx);
    leave(rdram, ctx);
}
