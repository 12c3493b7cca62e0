// Hand-written in the shape the translator emits: one host function per game function, the
// MIPS delay-slot order kept, memory through the rdram rules, calls with rdram and the context.
#include "fixture_game.h"

#include "tavric/overlays.h"
#include "tavric/translation.h"

using namespace tavric::op;

namespace {

// A relocated %hi/%lo pair: the target's address where its section is loaded now.
gpr relocated(uint16_t section, uint32_t offset) {
    return sext32(static_cast<uint32_t>(tavric::overlays::section_addresses()[section]) + offset);
}

} // namespace

extern "C" void func_80000400(uint8_t* rdram, CpuContext* ctx) {
    // lui t2, 0x8000 ; addiu t2, t2, 0x440 ; lui sp, 0x8010 ; j func_80000440 ; addiu sp, sp, -0x20
    ctx->r10 = lui(0x8000);
    ctx->r10 = addiu(ctx->r10, 0x440);
    ctx->r29 = lui(0x8010);
    ctx->r29 = addiu(ctx->r29, -0x20);
    func_80000440(rdram, ctx);
    return;
}

extern "C" void func_80000440(uint8_t* rdram, CpuContext* ctx) {
    // sw a0, 0x300(zero-based 0x80000000) ; jal 0x800013C0 ; nop ; jr ra ; nop
    sw(rdram, lui(0x8000), 0x300, ctx->r4);
    fixture_replacement(rdram, ctx);
    return;
}

extern "C" void func_80000480(uint8_t*, CpuContext*) {
    // jr ra ; nop
    return;
}

extern "C" void func_80001300(uint8_t*, CpuContext* ctx) {
    // jr ra ; addu v0, a0, a1
    ctx->r2 = addu(ctx->r4, ctx->r5);
    return;
}

extern "C" void func_80001340(uint8_t*, CpuContext* ctx) {
    // sll t6, a0, 2 ; lui at, %hi(table) ; addu at, at, t6 ; lw t6, %lo(table)(at) ; jr t6 ; nop
    ctx->r14 = sll(ctx->r4, 2);
    ctx->r1 = lui(0x8000);
    ctx->r1 = addu(ctx->r1, ctx->r14);
    ctx->r14 = addiu(ctx->r1, 0x1600); // the table load yields the entry's address
    switch ((lo32(ctx->r14) - fixture::jump_table_vram) >> 2) {
    case 0: goto L_case0;
    case 1: goto L_case1;
    case 2: goto L_case2;
    default: switch_error(__func__, fixture::jump_table_jr_vram, fixture::jump_table_vram);
    }
L_case0:
    ctx->r2 = addiu(0, 10);
    return;
L_case1:
    ctx->r2 = addiu(0, 20);
    return;
L_case2:
    ctx->r2 = addiu(0, 30);
    return;
}

extern "C" void func_80001380(uint8_t* rdram, CpuContext* ctx) {
    // jalr a0 ; nop ; jr ra ; nop
    get_function(lo32(ctx->r4))(rdram, ctx);
    return;
}

extern "C" void func_80001400(uint8_t* rdram, CpuContext* ctx) {
    gpr hi = 0, lo = 0;
    (void)rdram;
    // div zero, a0, a1 ; bnez a1, 1f ; nop ; break 7 ; 1: addiu at, zero, -1 ; bne a1, at, 2f ; lui at, 0x8000 ;
    // bne a0, at, 2f ; nop ; break 6 ; 2: mflo v0 ; jr ra ; nop
    div(ctx->r4, ctx->r5, hi, lo);
    if (ctx->r5 != 0) {
        goto L_1;
    }
    do_break(fixture::break_vram);
L_1:
    ctx->r1 = addiu(0, -1);
    if (ctx->r5 != ctx->r1) {
        ctx->r1 = lui(0x8000);
        goto L_2;
    }
    ctx->r1 = lui(0x8000);
    if (ctx->r4 != ctx->r1) {
        goto L_2;
    }
    do_break(fixture::break_vram + 0x14);
L_2:
    ctx->r2 = lo;
    (void)hi;
    return;
}

extern "C" void func_80002000(uint8_t*, CpuContext* ctx) {
    // lui v0, %hi(data) ; jr ra ; addiu v0, v0, %lo(data)
    ctx->r2 = relocated(fixture::overlay_index, fixture::overlay_data_offset);
    return;
}

extern "C" void func_8000200C(uint8_t* rdram, CpuContext* ctx) {
    // lui t0, %hi(main_word) ; lw v0, %lo(main_word)(t0) ; jr ra ; nop
    ctx->r8 = relocated(1, fixture::main_word_vram - fixture::main_vram);
    ctx->r2 = lw(rdram, ctx->r8, 0);
    return;
}

extern "C" void func_8000201C(uint8_t* rdram, CpuContext* ctx) {
    // addiu sp, sp, -0x18 ; sw ra, 0x14(sp) ; jal func_80002000 ; nop ; lw ra, 0x14(sp) ;
    // addiu v0, v0, 4 ; jr ra ; addiu sp, sp, 0x18
    ctx->r29 = addiu(ctx->r29, -0x18);
    sw(rdram, ctx->r29, 0x14, ctx->r31);
    func_80002000(rdram, ctx);
    ctx->r31 = lw(rdram, ctx->r29, 0x14);
    ctx->r2 = addiu(ctx->r2, 4);
    ctx->r29 = addiu(ctx->r29, 0x18);
    return;
}

extern "C" void func_8000203C(uint8_t*, CpuContext* ctx) {
    // The patch code's body, which takes the place of the overlay's: jr ra ; addiu v0, zero, 0x222
    ctx->r2 = addiu(0, 0x222);
    return;
}

extern "C" void fixture_replacement(uint8_t*, CpuContext* ctx) { ctx->r2 = 0x1234; }

extern "C" void fixture_patch_version(uint8_t*, CpuContext* ctx) { ctx->r2 = 1; }
