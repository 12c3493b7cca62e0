// Section 1: library routines. The first two serve the start-up steps and the third the save of
// the boot count (frames.cpp); the others are the game's routines that the fixture never reaches
// (the frame builder's patches, the scheduler's helpers, the remaining libultra calls), so every
// host function the translation can call is called by name somewhere.
#include "funcs.h"

using namespace tavric::op;

// The audio microcode's handler address of command a0 (16 commands), through a jump table of 16
// entries at 0x800E0100.
extern "C" void func_80002000(uint8_t*, CpuContext* ctx) {
    // sltiu at, a0, 16 ; beqz at, L_out ; move v0, zero
    ctx->r1 = sltiu(ctx->r4, 16);
    ctx->r2 = addiu(0, 0);
    if (ctx->r1 == 0) {
        goto L_out;
    }
    // sll t6, a0, 2 ; lui at, 0x800E ; addu at, at, t6 ; lw t6, 0x100(at) ; jr t6 ; nop
    ctx->r14 = sll(ctx->r4, 2);
    ctx->r1 = lui(0x800E);
    ctx->r1 = addu(ctx->r1, ctx->r14);
    ctx->r14 = addiu(ctx->r1, 0x100);
    switch ((lo32(ctx->r14) - 0x800E0100u) >> 2) {
    case 0: goto L_spnoop;
    case 1: goto L_adpcm;
    case 2: goto L_clearbuff;
    case 3: goto L_envmixer;
    case 4: goto L_loadbuff;
    case 5: goto L_resample;
    case 6: goto L_savebuff;
    case 7: goto L_segment;
    case 8: goto L_setbuff;
    case 9: goto L_setvol;
    case 10: goto L_dmemmove;
    case 11: goto L_loadadpcm;
    case 12: goto L_mixer;
    case 13: goto L_interleave;
    case 14: goto L_polef;
    case 15: goto L_setloop;
    default: switch_error(__func__, 0x80002018, 0x800E0100);
    }
L_spnoop:
    ctx->r2 = addiu(0, 0x1118);
    return;
L_adpcm:
    ctx->r2 = addiu(0, 0x1470);
    return;
L_clearbuff:
    ctx->r2 = addiu(0, 0x11DC);
    return;
L_envmixer:
    ctx->r2 = addiu(0, 0x1B38);
    return;
L_loadbuff:
    ctx->r2 = addiu(0, 0x1214);
    return;
L_resample:
    ctx->r2 = addiu(0, 0x187C);
    return;
L_savebuff:
    ctx->r2 = addiu(0, 0x1254);
    return;
L_segment:
    ctx->r2 = addiu(0, 0x12D0);
    return;
L_setbuff:
    ctx->r2 = addiu(0, 0x12EC);
    return;
L_setvol:
    ctx->r2 = addiu(0, 0x1328);
    return;
L_dmemmove:
    ctx->r2 = addiu(0, 0x140C);
    return;
L_loadadpcm:
    ctx->r2 = addiu(0, 0x1294);
    return;
L_mixer:
    ctx->r2 = addiu(0, 0x1E24);
    return;
L_interleave:
    ctx->r2 = addiu(0, 0x138C);
    return;
L_polef:
    ctx->r2 = addiu(0, 0x170C);
    return;
L_setloop:
    ctx->r2 = addiu(0, 0x144C);
    return;
L_out:
    return;
}

// v0 = a0 / a1, with the checks the compiler puts after a division: break 7 for a zero divisor,
// break 6 for the most negative value divided by -1.
extern "C" void func_80002100(uint8_t*, CpuContext* ctx) {
    gpr hi = 0, lo = 0;
    // div zero, a0, a1 ; bnez a1, 1f ; nop ; break 7
    div(ctx->r4, ctx->r5, hi, lo);
    if (ctx->r5 != 0) {
        goto L_1;
    }
    do_break(0x8000210C);
L_1:
    // addiu at, zero, -1 ; bne a1, at, 2f ; lui at, 0x8000 ; bne a0, at, 2f ; nop ; break 6
    ctx->r1 = addiu(0, -1);
    if (ctx->r5 != ctx->r1) {
        ctx->r1 = lui(0x8000);
        goto L_2;
    }
    ctx->r1 = lui(0x8000);
    if (ctx->r4 != ctx->r1) {
        goto L_2;
    }
    do_break(0x80002124);
L_2:
    // mflo v0 ; jr ra ; nop
    ctx->r2 = lo;
    (void)hi;
    return;
}

// Saving and loading on the controller pak: find the file (handle a0, name a1, extension a2),
// create it when it is missing, then read or write (a3 = 1) its first 0x100 bytes at 0x80108000;
// a failed transfer deletes it. v0 the last call's status. The frame keeps the file number at
// sp + 0x20, the file's state record at sp + 0x24 to 0x43, and s0 to s3 and ra above them.
extern "C" void func_80002200(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x60);
    sw(rdram, ctx->r29, 0x5C, ctx->r31);
    sw(rdram, ctx->r29, 0x54, ctx->r19);
    sw(rdram, ctx->r29, 0x50, ctx->r18);
    sw(rdram, ctx->r29, 0x4C, ctx->r17);
    sw(rdram, ctx->r29, 0x48, ctx->r16);
    ctx->r16 = ctx->r4;
    ctx->r17 = ctx->r5;
    ctx->r18 = ctx->r6;
    ctx->r19 = ctx->r7;
    // pfs_find_file(handle, company 0x3459, game 0x4E4B5445, name, extension, sp + 0x20)
    sw(rdram, ctx->r29, 0x10, ctx->r18);
    sw(rdram, ctx->r29, 0x14, addiu(ctx->r29, 0x20));
    ctx->r4 = ctx->r16;
    ctx->r5 = ori(0, 0x3459);
    ctx->r6 = ori(lui(0x4E4B), 0x5445);
    ctx->r7 = ctx->r17;
    pfs_find_file(rdram, ctx);
    if (ctx->r2 == 0) {
        goto L_found;
    }
    // pfs_allocate_file(..., size 0x100, sp + 0x20)
    sw(rdram, ctx->r29, 0x14, addiu(0, 0x100));
    sw(rdram, ctx->r29, 0x18, addiu(ctx->r29, 0x20));
    ctx->r4 = ctx->r16;
    ctx->r5 = ori(0, 0x3459);
    ctx->r6 = ori(lui(0x4E4B), 0x5445);
    ctx->r7 = ctx->r17;
    pfs_allocate_file(rdram, ctx);
    if (ctx->r2 != 0) {
        goto L_out;
    }
L_found:
    // pfs_file_state(handle, file, sp + 0x24)
    ctx->r4 = ctx->r16;
    ctx->r5 = lw(rdram, ctx->r29, 0x20);
    ctx->r6 = addiu(ctx->r29, 0x24);
    pfs_file_state(rdram, ctx);
    // pfs_read_write_file(handle, file, flag, offset 0, size 0x100, buffer 0x80108000)
    sw(rdram, ctx->r29, 0x10, addiu(0, 0x100));
    sw(rdram, ctx->r29, 0x14, ori(lui(0x8010), 0x8000));
    ctx->r4 = ctx->r16;
    ctx->r5 = lw(rdram, ctx->r29, 0x20);
    ctx->r6 = ctx->r19;
    ctx->r7 = addiu(0, 0);
    pfs_read_write_file(rdram, ctx);
    if (ctx->r2 == 0) {
        goto L_out;
    }
    sw(rdram, ctx->r29, 0x10, ctx->r18);
    ctx->r4 = ctx->r16;
    ctx->r5 = ori(0, 0x3459);
    ctx->r6 = ori(lui(0x4E4B), 0x5445);
    ctx->r7 = ctx->r17;
    pfs_delete_file(rdram, ctx);
L_out:
    ctx->r16 = lw(rdram, ctx->r29, 0x48);
    ctx->r17 = lw(rdram, ctx->r29, 0x4C);
    ctx->r18 = lw(rdram, ctx->r29, 0x50);
    ctx->r19 = lw(rdram, ctx->r29, 0x54);
    ctx->r31 = lw(rdram, ctx->r29, 0x5C);
    ctx->r29 = addiu(ctx->r29, 0x60);
    return;
}

// The frame builder's host patches: start of a frame (its record in s0), the camera's matrices
// and projection, the scissors and end commands, and mouse aim (yaw and pitch addresses in a0 and
// a1, scales in f12 and f14, the look value in f6, limits in f16 and f18).
extern "C" void func_80002300(uint8_t* rdram, CpuContext* ctx) {
    on_frame_start(rdram, lo32(ctx->r16));
    patch_camera_matrices(rdram, lo32(ori(lui(0x8011), 0x95F4)));
    scale_projection_floats(rdram, lo32(addiu(ctx->r29, 0xC0)), 5);
    expand_frame_scissors(rdram);
    append_frame_end_commands(rdram);
    apply_mouse_aim(rdram, lo32(ctx->r4), get_fs(ctx, 12), lo32(ctx->r5), get_fs(ctx, 14), &fslot(ctx, 6).u64,
                    get_fs(ctx, 16), get_fs(ctx, 18));
    finish_frame_commands(rdram);
    return;
}

// The scheduler's and the audio code's helpers: audio status, thread-queue routines, the pak
// routines' fixed answers, and the message, thread and count calls the start-up does not use.
extern "C" void func_80002400(uint8_t* rdram, CpuContext* ctx) {
    query_audio_busy(rdram, ctx);
    if (ctx->r2 != 0) {
        goto L_queue;
    }
    stub_return_1(rdram, ctx);
    stub_return_0(rdram, ctx);
L_queue:
    queue_thread_insert(rdram, ctx);
    queue_thread_pop(rdram, ctx);
    osJamMesg_host(rdram, ctx);
    osDestroyThread_host(rdram, ctx);
    osGetCount_host(rdram, ctx);
    return;
}

// The rest of libultra's calls that have nothing to do on the host, the remaining 64-bit helpers,
// and the status register's FPU mode bit.
extern "C" void func_80002500(uint8_t* rdram, CpuContext* ctx) {
    func_8009CFF0_stub(rdram, ctx);
    func_8009D140_stub(rdram, ctx);
    func_8009D170_stub(rdram, ctx);
    func_8009D570_stub(rdram, ctx);
    func_8009E260_stub(rdram, ctx);
    func_800A0D00_stub(rdram, ctx);
    func_800A1220_stub(rdram, ctx);
    func_800A13BC_stub(rdram, ctx);
    func_800A1560_stub(rdram, ctx);
    func_800A1610_stub(rdram, ctx);
    func_800A1630_stub(rdram, ctx);
    func_800A16B0_stub(rdram, ctx);
    func_800A56A0_stub(rdram, ctx);
    func_800A56C0_stub(rdram, ctx);
    func_800A64F0_stub(rdram, ctx);
    func_800AADF0_stub(rdram, ctx);
    __umoddi3_host(rdram, ctx);
    __divdi3_host(rdram, ctx);
    __muldi3_host(rdram, ctx);
    u64_to_double_host(rdram, ctx);
    u64_to_float_host(rdram, ctx);
    // mfc0 t0, Status ; lui at, 0x0400 ; or t0, t0, at ; mtc0 t0, Status
    ctx->r8 = cop0_status_read(ctx);
    ctx->r8 = or_(ctx->r8, lui(0x0400));
    cop0_status_write(ctx, lo32(ctx->r8));
    return;
}
