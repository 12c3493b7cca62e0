// Host replacements that compute: the 64-bit helpers, address translation, the stubs.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <limits>

#include "moravex/replacements.h"
#include "rdram_fixture.h"

namespace {

// Registers are 64 bits wide and hold a 32-bit value with its sign extended: 0x80001000 becomes
// 0xFFFFFFFF80001000. Without the cast through int32_t the upper half would be zero and the
// comparisons below would fail.
gpr sext(uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// A 64-bit argument travels as two 32-bit halves, the high one in the lower-numbered register:
// 0x100000005 as `a` gives r4 = 1 and r5 = 5.
CpuContext with_pair_args(uint64_t a, uint64_t b) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = sext(static_cast<uint32_t>(a >> 32));
    ctx.r5 = sext(static_cast<uint32_t>(a));
    ctx.r6 = sext(static_cast<uint32_t>(b >> 32));
    ctx.r7 = sext(static_cast<uint32_t>(b));
    return ctx;
}

TEST(ArithmeticHelpers, GiveTheConsoleResultsInV0AndV1) {
    // Serves both as the largest unsigned value and, for the signed helpers, as -1.
    constexpr uint64_t all = ~uint64_t{0};
    constexpr auto min = static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    struct Case {
        const char* what;
        GameFunction* f;
        uint64_t a, b, result;
    };
    // Division by 0, and the most negative value by -1, are undefined in C++ and may trap on the
    // host, so the helpers need a fixed answer for each. The product case is 2^64 + 2^33 + 1, of
    // which the low 64 bits remain: v0 = 2, v1 = 1.
    const Case cases[] = {
        {"__udivdi3 all ones by 2", __udivdi3_host, all, 2, 0x7FFFFFFFFFFFFFFFull},
        {"__udivdi3 by 0", __udivdi3_host, 1234, 0, all},
        {"__umoddi3", __umoddi3_host, 0x100000005ull, 0x10, 5},
        {"__umoddi3 by 0 keeps the dividend", __umoddi3_host, 0x123456789ull, 0, 0x123456789ull},
        {"__divdi3 -7 by 2 toward zero", __divdi3_host, static_cast<uint64_t>(-7), 2, static_cast<uint64_t>(-3)},
        {"__divdi3 positive by 0", __divdi3_host, 7, 0, all},
        {"__divdi3 negative by 0", __divdi3_host, static_cast<uint64_t>(-7), 0, 1},
        {"__divdi3 most negative by -1 wraps", __divdi3_host, min, all, min},
        {"__muldi3 low 64 bits", __muldi3_host, 0x100000001ull, 0x100000001ull, 0x200000001ull},
        {"__muldi3 signed operands", __muldi3_host, static_cast<uint64_t>(-3), 5, static_cast<uint64_t>(-15)},
    };
    for (const Case& c : cases) {
        CpuContext ctx = with_pair_args(c.a, c.b);
        // No game memory is passed: these helpers work on registers alone.
        c.f(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, sext(static_cast<uint32_t>(c.result >> 32))) << c.what;
        EXPECT_EQ(ctx.r3, sext(static_cast<uint32_t>(c.result))) << c.what;
    }
    // The two examples as registers: v0 0x7FFFFFFF and v1 -1; v0 -1 and v1 -3.
    CpuContext ctx = with_pair_args(all, 2);
    __udivdi3_host(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0x7FFFFFFFu);
    EXPECT_EQ(static_cast<int64_t>(ctx.r3), -1);
    ctx = with_pair_args(static_cast<uint64_t>(-7), 2);
    __divdi3_host(nullptr, &ctx);
    EXPECT_EQ(static_cast<int64_t>(ctx.r2), -1);
    EXPECT_EQ(static_cast<int64_t>(ctx.r3), -3);
}

TEST(ArithmeticHelpers, UnsignedToFloatingPointRoundsToNearestWhateverTheGameMode) {
    const int saved = std::fegetround();
    std::fesetround(FE_TOWARDZERO);
    // 2^64 - 1 fits neither a float nor a double, so the rounding mode decides the result: to
    // nearest gives 2^64, while toward zero would give 2^64 - 2^40 as a float and 2^64 - 2^11 as a
    // double.
    CpuContext ctx = with_pair_args(~uint64_t{0}, 0);
    ctx.f0.u32h = 0xABCD1234;
    u64_to_float_host(nullptr, &ctx);
    EXPECT_EQ(ctx.f0.fl, 18446744073709551616.0f);
    EXPECT_EQ(ctx.f0.u32h, 0xABCD1234u) << "a single leaves the slot's high half alone";
    // Reuses the argument in r4 and r5, which the first conversion must therefore have left in
    // place.
    u64_to_double_host(nullptr, &ctx);
    EXPECT_EQ(ctx.f0.d, 18446744073709551616.0);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO) << "the game's mode is restored";
    // The rounding mode belongs to the thread and would otherwise carry over into later tests.
    std::fesetround(saved);
}

TEST(VirtualToPhysical, StripsOnlyTheDirectMappedSegments) {
    struct Case {
        uint32_t in, out;
    };
    // Addresses from 0x80000000 to 0xBFFFFFFF lose their top three bits. The last two cases sit on
    // either side of the upper edge: 0xBFFFFFFF is still stripped, 0xC0000000 comes back
    // unchanged.
    const Case cases[] = {{0xA0001000, 0x1000},
                          {0x80001000, 0x1000},
                          {0x00001000, 0x1000},
                          {0xC0000000, 0xC0000000},
                          {0xBFFFFFFF, 0x1FFFFFFF}};
    for (const Case& c : cases) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r4 = sext(c.in);
        osVirtualToPhysical_host(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, sext(c.out)) << std::hex << c.in;
    }
}

class Stubs : public RdramTest {};

TEST_F(Stubs, LeaveEveryRegisterAndGameMemoryAsTheyWere) {
    GameFunction* const silent[] = {func_8009D140_stub, func_8009D170_stub, func_8009D570_stub, func_800A0D00_stub,
                                    func_800A13BC_stub, func_800A1560_stub, func_800A1610_stub, func_800A1630_stub,
                                    func_800A16B0_stub, func_800A56A0_stub, func_800A56C0_stub, func_800A64F0_stub,
                                    func_800AADF0_stub};
    std::vector<uint8_t> before(rdram, rdram + 0x10000);
    CpuContext ctx;
    tavric_init_context(&ctx);
    // Gives each register a repeated non-zero digit, from 0x11... for r0 to 0xFF... for r14 and
    // then round again, so a register set to 0 shows. Indexing from r0 relies on the 32 registers
    // lying side by side.
    for (int i = 0; i < 32; ++i) {
        (&ctx.r0)[i] = 0x1111111111111111ull * static_cast<uint64_t>(i % 15 + 1);
    }
    CpuContext expected = ctx;
    for (GameFunction* f : silent) {
        f(rdram, &ctx);
        EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0);
    }
    // These two do answer, with 0 in v0. Once r2 has its old value back, comparing the whole
    // context shows that nothing else changed.
    for (GameFunction* f : {func_8009CFF0_stub, func_800A1220_stub}) {
        ctx = expected;
        f(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 0u);
        ctx.r2 = expected.r2;
        EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0);
    }
    // Covers the first 64 KiB of game memory, after the stubs of both groups have run.
    EXPECT_EQ(std::memcmp(before.data(), rdram, before.size()), 0);
}

} // namespace
