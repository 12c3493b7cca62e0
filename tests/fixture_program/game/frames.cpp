// Section 1: the scene. The set-up copies the asset block from the ROM and fills the two task
// records; the save step keeps the boot count on the controller pak; the frame loop runs one game
// frame per two VI messages for as long as the game runs: controller 1, the state update, an
// audio task whose buffer the audio thread hands to the audio interface, the graphics task and the
// buffer swap, then the frame's report, which may ask the game to idle: it then only receives its
// VI messages. The frame's data is prepared by the host helpers
// fixture_prepare_audio and fixture_prepare_frame.
//
// Game memory used here (see also threads.cpp):
//   0x80110000  the state record (scene.h: StateField)
//   0x80280000  the asset block, 0x8000 bytes from ROM 0x100000
//   0x80290000  the frame's data; its header is the graphics task's display list
//   0x80101600, 0x80101640  the graphics and the audio task records
//   0x80101A40  the boot count file's name (16 bytes) and extension (4 bytes)
#include "funcs.h"

using namespace tavric::op;

// The scene's set-up: the state record cleared, the asset block copied by cartridge DMA, the task
// records filled.
extern "C" void func_80002600(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x30);
    sw(rdram, ctx->r29, 0x2C, ctx->r31);
    ctx->r8 = lui(0x8011);
    ctx->r9 = addiu(0, 0);
L_clear_state:
    ctx->r10 = addu(ctx->r8, ctx->r9);
    sw(rdram, ctx->r10, 0, 0);
    ctx->r9 = addiu(ctx->r9, 4);
    ctx->r1 = slti(ctx->r9, 0x50);
    if (ctx->r1 != 0) {
        goto L_clear_state;
    }
    // osPiStartDma(mb 0x80101920, priority 0, OS_READ, 0x100000, 0x80280000, 0x8000, PI queue)
    ctx->r8 = lui(0x8028);
    sw(rdram, ctx->r29, 0x10, ctx->r8);
    ctx->r8 = ori(0, 0x8000);
    sw(rdram, ctx->r29, 0x14, ctx->r8);
    ctx->r8 = ori(lui(0x8010), 0x1000);
    sw(rdram, ctx->r29, 0x18, ctx->r8);
    ctx->r4 = ori(lui(0x8010), 0x1920);
    ctx->r5 = addiu(0, 0);
    ctx->r6 = addiu(0, 0);
    ctx->r7 = lui(0x0010);
    osPiStartDma_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1000);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    // Both task records cleared.
    ctx->r8 = ori(lui(0x8010), 0x1600);
    ctx->r9 = addiu(0, 0);
L_clear_tasks:
    ctx->r10 = addu(ctx->r8, ctx->r9);
    sw(rdram, ctx->r10, 0, 0);
    ctx->r9 = addiu(ctx->r9, 4);
    ctx->r1 = slti(ctx->r9, 0x80);
    if (ctx->r1 != 0) {
        goto L_clear_tasks;
    }
    // The graphics task: type 1, the microcode blob's text and data, the frame header.
    sw(rdram, ctx->r8, 0x00, addiu(0, 1));
    sw(rdram, ctx->r8, 0x10, lui(0x8028));
    sw(rdram, ctx->r8, 0x14, addiu(0, 0x1390));
    sw(rdram, ctx->r8, 0x18, ori(lui(0x8028), 0x1400));
    sw(rdram, ctx->r8, 0x1C, addiu(0, 0x420));
    sw(rdram, ctx->r8, 0x30, lui(0x8029));
    sw(rdram, ctx->r8, 0x34, addiu(0, 0x20));
    // The audio task: type 2, the audio microcode's data image, the frame's command list.
    sw(rdram, ctx->r8, 0x40, addiu(0, 2));
    sw(rdram, ctx->r8, 0x50, ori(lui(0x8030), 0x1000));
    sw(rdram, ctx->r8, 0x58, ori(lui(0x8028), 0x2000));
    sw(rdram, ctx->r8, 0x5C, addiu(0, 0xF80));
    sw(rdram, ctx->r8, 0x70, ori(lui(0x8029), 0x0800));
    ctx->r31 = lw(rdram, ctx->r29, 0x2C);
    ctx->r29 = addiu(ctx->r29, 0x30);
    return;
}

// The boot count: read from its file on the controller pak (made when missing), one more, written
// back, kept in the state record and reported.
extern "C" void func_80002900(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x30);
    sw(rdram, ctx->r29, 0x2C, ctx->r31);
    sw(rdram, ctx->r29, 0x28, ctx->r16);
    // The name "FIXTURE BOOTS" in the pak's characters, then the extension "B".
    ctx->r16 = ori(lui(0x8010), 0x1A40);
    sw(rdram, ctx->r16, 0x00, ori(lui(0x2022), 0x2B2D));
    sw(rdram, ctx->r16, 0x04, ori(lui(0x2E2B), 0x1E0F));
    sw(rdram, ctx->r16, 0x08, ori(lui(0x1B28), 0x282D));
    sw(rdram, ctx->r16, 0x0C, lui(0x2C00));
    sw(rdram, ctx->r16, 0x10, lui(0x1B00));
    // func_80002200(pak handle, name, extension, read)
    ctx->r4 = ori(lui(0x8010), 0x1800);
    ctx->r5 = ctx->r16;
    ctx->r6 = addiu(ctx->r16, 0x10);
    ctx->r7 = addiu(0, 0);
    func_80002200(rdram, ctx);
    ctx->r8 = ori(lui(0x8010), 0x8000);
    ctx->r9 = lw(rdram, ctx->r8, 0);
    ctx->r9 = addiu(ctx->r9, 1);
    sw(rdram, ctx->r8, 0, ctx->r9);
    sw(rdram, lui(0x8011), 0x24, ctx->r9);
    // func_80002200(pak handle, name, extension, write)
    ctx->r4 = ori(lui(0x8010), 0x1800);
    ctx->r5 = ctx->r16;
    ctx->r6 = addiu(ctx->r16, 0x10);
    ctx->r7 = addiu(0, 1);
    func_80002200(rdram, ctx);
    // fixture_report(12, boot count, the write's status)
    ctx->r6 = ctx->r2;
    ctx->r5 = lw(rdram, lui(0x8011), 0x24);
    ctx->r4 = addiu(0, 12);
    fixture_report(rdram, ctx);
    ctx->r16 = lw(rdram, ctx->r29, 0x28);
    ctx->r31 = lw(rdram, ctx->r29, 0x2C);
    ctx->r29 = addiu(ctx->r29, 0x30);
    return;
}

// The state update from controller 1's pad at 0x80101720: the frame count, the rotation unless
// paused, the camera's turn by the stick, A for the next colour set, Start to pause or go on.
extern "C" void func_80002800(uint8_t* rdram, CpuContext* ctx) {
    ctx->r8 = lui(0x8011);
    ctx->r9 = lw(rdram, ctx->r8, 0x00);
    ctx->r9 = addiu(ctx->r9, 1);
    sw(rdram, ctx->r8, 0x00, ctx->r9);
    ctx->r10 = ori(lui(0x8010), 0x1720);
    ctx->r11 = lhu(rdram, ctx->r10, 0);
    ctx->r12 = lb(rdram, ctx->r10, 2);
    ctx->r13 = lb(rdram, ctx->r10, 3);
    sw(rdram, ctx->r8, 0x14, ctx->r11);
    sw(rdram, ctx->r8, 0x1C, ctx->r12);
    sw(rdram, ctx->r8, 0x20, ctx->r13);
    // t6 = buttons pressed since the last frame
    ctx->r14 = lw(rdram, ctx->r8, 0x18);
    ctx->r14 = nor(ctx->r14, 0);
    ctx->r14 = and_(ctx->r14, ctx->r11);
    sw(rdram, ctx->r8, 0x18, ctx->r11);
    ctx->r15 = lw(rdram, ctx->r8, 0x10);
    if (ctx->r15 != 0) {
        goto L_turn;
    }
    ctx->r9 = lw(rdram, ctx->r8, 0x04);
    ctx->r9 = addiu(ctx->r9, 1);
    sw(rdram, ctx->r8, 0x04, ctx->r9);
L_turn:
    ctx->r9 = lw(rdram, ctx->r8, 0x08);
    ctx->r24 = sra(ctx->r12, 4);
    ctx->r9 = addu(ctx->r9, ctx->r24);
    sw(rdram, ctx->r8, 0x08, ctx->r9);
    ctx->r1 = andi(ctx->r14, 0x8000);
    if (ctx->r1 == 0) {
        goto L_start;
    }
    ctx->r9 = lw(rdram, ctx->r8, 0x0C);
    ctx->r9 = addiu(ctx->r9, 1);
    ctx->r9 = andi(ctx->r9, 3);
    sw(rdram, ctx->r8, 0x0C, ctx->r9);
L_start:
    ctx->r1 = andi(ctx->r14, 0x1000);
    if (ctx->r1 == 0) {
        goto L_out;
    }
    ctx->r15 = xori(ctx->r15, 1);
    sw(rdram, ctx->r8, 0x10, ctx->r15);
L_out:
    return;
}

// The frame loop. s0 the state record, s1 the first VI message, s2 the audio task's SP message,
// s3 the graphics task's SP message, s4 its DP message.
extern "C" void func_80002700(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x40);
    sw(rdram, ctx->r29, 0x3C, ctx->r31);
    ctx->r16 = lui(0x8011);
L_frame:
    // Two VI messages a game frame.
    ctx->r4 = ori(lui(0x8010), 0x1020);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r17 = lw(rdram, ctx->r29, 0x20);
    ctx->r4 = ori(lui(0x8010), 0x1020);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    // Controller 1: the read through the SI, then the pads.
    ctx->r4 = ori(lui(0x8010), 0x1080);
    osContStartReadData_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1080);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1720);
    osContGetReadData_host(rdram, ctx);
    func_80002800(rdram, ctx);
    // The audio task for this frame, then its buffer to the audio thread.
    osAiGetLength_host(rdram, ctx);
    sw(rdram, ctx->r16, 0x28, ctx->r2);
    fixture_prepare_audio(rdram, ctx);
    ctx->r8 = ori(lui(0x8010), 0x1640);
    ctx->r9 = lw(rdram, ctx->r16, 0x30);
    sw(rdram, ctx->r8, 0x34, ctx->r9);
    ctx->r4 = ctx->r8;
    osSpTaskStartGo_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1040);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r18 = lw(rdram, ctx->r29, 0x20);
    ctx->r4 = ori(lui(0x8010), 0x10C0);
    ctx->r5 = lw(rdram, ctx->r16, 0x2C);
    ctx->r6 = addiu(0, 1);
    osSendMesg_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x10E0);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    // The graphics task, its SP and DP messages, and the buffer swap.
    fixture_prepare_frame(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1600);
    osSpTaskStartGo_host(rdram, ctx);
    ctx->r4 = ori(lui(0x8010), 0x1040);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r19 = lw(rdram, ctx->r29, 0x20);
    ctx->r4 = ori(lui(0x8010), 0x1060);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    ctx->r20 = lw(rdram, ctx->r29, 0x20);
    // osViSwapBuffer(frame & 1 ? 0x80225800 : 0x80200000)
    ctx->r9 = lw(rdram, ctx->r16, 0x00);
    ctx->r4 = lui(0x8020);
    ctx->r1 = andi(ctx->r9, 1);
    if (ctx->r1 == 0) {
        goto L_swap;
    }
    ctx->r4 = ori(lui(0x8022), 0x5800);
L_swap:
    osViSwapBuffer_host(rdram, ctx);
    // After the first frame: fixture_report(5, VI message, graphics SP and DP messages, audio SP message)
    ctx->r9 = lw(rdram, ctx->r16, 0x00);
    ctx->r1 = xori(ctx->r9, 1);
    if (ctx->r1 != 0) {
        goto L_report;
    }
    sw(rdram, ctx->r29, 0x10, ctx->r18);
    ctx->r4 = addiu(0, 5);
    ctx->r5 = ctx->r17;
    ctx->r6 = ctx->r19;
    ctx->r7 = ctx->r20;
    fixture_report(rdram, ctx);
L_report:
    // fixture_report(14, frame, angle, yaw, colour | paused << 8 | stick x << 16 | stick y << 24,
    // buttons | boot count << 16)
    ctx->r8 = lw(rdram, ctx->r16, 0x0C);
    ctx->r9 = lw(rdram, ctx->r16, 0x10);
    ctx->r9 = sll(ctx->r9, 8);
    ctx->r8 = or_(ctx->r8, ctx->r9);
    ctx->r9 = lw(rdram, ctx->r16, 0x1C);
    ctx->r9 = andi(ctx->r9, 0xFF);
    ctx->r9 = sll(ctx->r9, 16);
    ctx->r8 = or_(ctx->r8, ctx->r9);
    ctx->r9 = lw(rdram, ctx->r16, 0x20);
    ctx->r9 = sll(ctx->r9, 24);
    ctx->r8 = or_(ctx->r8, ctx->r9);
    sw(rdram, ctx->r29, 0x10, ctx->r8);
    ctx->r8 = lw(rdram, ctx->r16, 0x14);
    ctx->r9 = lw(rdram, ctx->r16, 0x24);
    ctx->r9 = sll(ctx->r9, 16);
    ctx->r8 = or_(ctx->r8, ctx->r9);
    sw(rdram, ctx->r29, 0x14, ctx->r8);
    ctx->r4 = addiu(0, 14);
    ctx->r5 = lw(rdram, ctx->r16, 0x00);
    ctx->r6 = lw(rdram, ctx->r16, 0x04);
    ctx->r7 = lw(rdram, ctx->r16, 0x08);
    fixture_report(rdram, ctx);
    if (ctx->r2 == 0) {
        goto L_frame;
    }
    // Asked to idle: only the VI messages from now on.
L_idle:
    ctx->r4 = ori(lui(0x8010), 0x1020);
    ctx->r5 = addiu(ctx->r29, 0x20);
    ctx->r6 = addiu(0, 1);
    osRecvMesg_host(rdram, ctx);
    goto L_idle;
}
