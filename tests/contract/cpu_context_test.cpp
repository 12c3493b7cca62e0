/*
 * Pins the register context that generated code and host code share: first its byte offsets, then
 * where single-precision values are kept. Each behavioural test starts from tavric_init_context,
 * which leaves the context in 32-bit mode. A cop0_status_write that changes bit 26 then moves
 * odd_single_ptr and fr_bit together, and later accesses to odd float registers follow the new
 * placement.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "tavric/contract.h"
#include "tavric/translation.h"

using namespace tavric::op;

TEST(CpuContext, BinaryLayoutIsFixed) {
    // Shared with native mod libraries and generated machine code.
    EXPECT_EQ(offsetof(CpuContext, r0), 0u);
    // Registers are eight bytes apart, so r31 is at 31 * 8 = 248. The float registers follow at
    // once: f0 at 256, f31 at 256 + 31 * 8 = 504.
    EXPECT_EQ(offsetof(CpuContext, r31), 248u);
    EXPECT_EQ(offsetof(CpuContext, f0), 256u);
    EXPECT_EQ(offsetof(CpuContext, f31), 504u);
    EXPECT_EQ(offsetof(CpuContext, odd_single_ptr), 528u);
    EXPECT_EQ(offsetof(CpuContext, cop0_status), 536u);
    EXPECT_EQ(offsetof(CpuContext, fr_bit), 540u);
}

TEST(CpuContext, OddSinglesFollowTheFpuMode) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    EXPECT_EQ(ctx.fr_bit, 0);
    EXPECT_EQ(ctx.reserved[0], 0u);

    // 32-bit mode: f1 is the high half of f0's slot, so a double in f0 changes.
    set_fd(&ctx, 0, 0.0);
    set_fs(&ctx, 1, 1.0f);
    // 0x3F800000 is the bit pattern of 1.0f. As the high word of a double whose low word is zero
    // it reads as 0.0078125, so f0 is no longer zero.
    EXPECT_EQ(ctx.f0.u32h, 0x3F800000u);
    EXPECT_NE(get_fd(&ctx, 0), 0.0);
    EXPECT_EQ(ctx.f1.u64, 0u);
    set_fs(&ctx, 3, 2.0f);
    EXPECT_EQ(ctx.f2.u32h, 0x40000000u);

    // 64-bit mode: each register has its own slot.
    cop0_status_write(&ctx, tavric_status_fr);
    EXPECT_EQ(ctx.fr_bit, 1);
    set_fd(&ctx, 0, 0.0);
    set_fs(&ctx, 1, 1.0f);
    EXPECT_EQ(get_fd(&ctx, 0), 0.0);
    EXPECT_EQ(ctx.f1.u32l, 0x3F800000u);
    set_fs(&ctx, 31, 3.0f);
    EXPECT_EQ(ctx.f31.u32l, 0x40400000u);

    // Even singles always use the low half; writing one keeps the high half.
    ctx.f4.u64 = 0xAAAAAAAABBBBBBBBull;
    set_fs(&ctx, 4, 1.0f);
    EXPECT_EQ(ctx.f4.u64, 0xAAAAAAAA3F800000ull);
}

TEST(CpuContext, StatusWritesSwitchModeOnlyWhenBit26Changes) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    uint32_t* const initial = ctx.odd_single_ptr;
    cop0_status_write(&ctx, 0x00000001); // bit 26 unchanged
    EXPECT_EQ(ctx.odd_single_ptr, initial);
    EXPECT_EQ(ctx.cop0_status, 1u);
    EXPECT_EQ(ctx.fr_bit, 0);
    cop0_status_write(&ctx, 0x04000001);
    // The pointer names the word that holds f1 in the current mode. Successive odd registers are
    // 16 bytes apart in both modes, so moving this one pointer moves them all.
    EXPECT_EQ(ctx.odd_single_ptr, &ctx.f1.u32l);
    cop0_status_write(&ctx, 0x04000003); // still 64-bit mode
    EXPECT_EQ(ctx.odd_single_ptr, &ctx.f1.u32l);
    EXPECT_EQ(ctx.cop0_status, 0x04000003u);
    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.odd_single_ptr, &ctx.f0.u32h);
    EXPECT_EQ(ctx.fr_bit, 0);
}

TEST(CpuContext, StatusReadSignExtends) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    cop0_status_write(&ctx, 0x80000000);
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000ull);
}

TEST(CpuContext, MovesBetweenGeneralAndFloatRegisters) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    mtc1(&ctx, 2, 0xFFFFFFFFBF800000ull);
    EXPECT_EQ(get_fs(&ctx, 2), -1.0f);
    EXPECT_EQ(mfc1(&ctx, 2), 0xFFFFFFFFBF800000ull); // sign-extended
    mtc1(&ctx, 5, 0x3F800000);
    EXPECT_EQ(ctx.f4.u32h, 0x3F800000u);
    EXPECT_EQ(mfc1(&ctx, 5), 0x3F800000ull);

    uint32_t mem[4] = {};
    // rdram stands for console address 0x80000000, so base + 8 is mem[2].
    uint8_t* rdram = reinterpret_cast<uint8_t*>(mem);
    const gpr base = 0xFFFFFFFF80000000ull;
    ctx.f6.d = 1.5;
    sdc1(rdram, &ctx, 6, base, 0);
    EXPECT_EQ(mem[0], 0x3FF80000u); // high word first
    EXPECT_EQ(mem[1], 0u);
    ldc1(rdram, &ctx, 8, base, 0);
    EXPECT_EQ(ctx.f8.d, 1.5);
    set_fs(&ctx, 7, 2.0f);
    swc1(rdram, &ctx, 7, base, 8);
    EXPECT_EQ(mem[2], 0x40000000u);
    lwc1(rdram, &ctx, 10, base, 8);
    EXPECT_EQ(get_fs(&ctx, 10), 2.0f);
}
