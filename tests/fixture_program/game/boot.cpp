// Section 0: the boot code at the game's entry address.
#include "funcs.h"

using namespace tavric::op;

// addiu a0, zero, 0 ; jal fixture_report ; lui t2, 0x8000 ; addiu t2, t2, 0x4C4 ; lui sp, 0x8015 ;
// j func_800004C4 ; addiu sp, sp, -0x4A50
extern "C" void func_80000400(uint8_t* rdram, CpuContext* ctx) {
    // fixture_report(0): the game has started
    ctx->r4 = addiu(0, 0);
    fixture_report(rdram, ctx);
    ctx->r10 = lui(0x8000);
    ctx->r10 = addiu(ctx->r10, 0x4C4);
    ctx->r29 = lui(0x8015);
    ctx->r29 = addiu(ctx->r29, -0x4A50);
    func_800004C4(rdram, ctx);
    return;
}

// The boot loader: copies the cartridge header, stores the count rate, reports both, then creates
// and starts the idle thread (id 1, priority 10) and returns to the runtime.
extern "C" void func_800004C4(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = addiu(ctx->r29, -0x28);
    sw(rdram, ctx->r29, 0x24, ctx->r31);
    // boot_copy_rom(rom 0, 0x80101A00, 12)
    ctx->r4 = addiu(0, 0);
    ctx->r5 = ori(lui(0x8010), 0x1A00);
    ctx->r6 = addiu(0, 12);
    boot_copy_rom(rdram, ctx);
    // store_count_rate(0x800EE420)
    ctx->r16 = ori(lui(0x800E), 0xE420);
    store_count_rate(rdram, lo32(ctx->r16));
    // fixture_report(1, header word, low word of the count rate)
    ctx->r4 = addiu(0, 1);
    ctx->r5 = lw(rdram, ori(lui(0x8010), 0x1A00), 0);
    ctx->r6 = lw(rdram, ctx->r16, 4);
    fixture_report(rdram, ctx);
    // osCreateThread(0x80100000, 1, func_80001300, 0, stack 0x80180000, priority 10)
    ctx->r8 = lui(0x8018);
    sw(rdram, ctx->r29, 0x10, ctx->r8);
    ctx->r8 = addiu(0, 10);
    sw(rdram, ctx->r29, 0x14, ctx->r8);
    ctx->r4 = lui(0x8010);
    ctx->r5 = addiu(0, 1);
    ctx->r6 = ori(lui(0x8000), 0x1300);
    ctx->r7 = addiu(0, 0);
    osCreateThread_host(rdram, ctx);
    // osStartThread(0x80100000)
    ctx->r4 = lui(0x8010);
    osStartThread_host(rdram, ctx);
    ctx->r31 = lw(rdram, ctx->r29, 0x24);
    ctx->r29 = addiu(ctx->r29, 0x28);
    return;
}
