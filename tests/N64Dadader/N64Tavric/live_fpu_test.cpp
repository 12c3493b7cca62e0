// The live generator's floating point and control registers end to end: the cases the design
// names (rounding, the control register, the odd-single pointer in both register modes, the
// status register), the conversions the console would trap on, and compiled C against its
// native build. Each assembled case runs as written and with its registers held (inside a loop
// that never repeats).

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "live_fixture.h"
#include "speed_kernels.h"
#include "tavric/rdram.h"
#include "tavric/translation.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;
namespace rd = tavric::rdram;

constexpr uint32_t data_address = 0x80200000;
constexpr uint32_t status_cu1 = 1u << 29;

uint64_t bits_of(float value) { return std::bit_cast<uint32_t>(value); }

// The host thread's rounding mode back to nearest, whatever a case did.
class RoundingGuard {
public:
    RoundingGuard() { std::fesetround(FE_TONEAREST); }
    ~RoundingGuard() { std::fesetround(FE_TONEAREST); }
    RoundingGuard(const RoundingGuard&) = delete;
    RoundingGuard& operator=(const RoundingGuard&) = delete;
};

// Assembled functions, each also in a held form; runs take a context prepared by the case.
class LiveFpuTest : public MipsFixtureTest {
protected:
    void build(const std::vector<std::pair<std::string, std::string>>& functions) {
        std::string text;
        for (const auto& [name, body] : functions) {
            text += asm_function(name, body + "\njr $ra\nnop");
            text += asm_function(name + "_held", "0:\n" + body + "\nbne $zero, $zero, 0b\nnop\njr $ra\nnop");
        }
        live_ = std::make_unique<LiveMod>(load_assembled_mod(asm_source(text), dir_.path()));
        ASSERT_TRUE(live_->translate());
    }

    // A fresh context in the given register mode with a0..a3 set; `prepare` may change it.
    // `inspect` sees the context the code ran on, before it is copied out.
    CpuContext run(const std::string& name, bool fr, std::initializer_list<uint64_t> arguments,
                   const std::function<void(CpuContext&)>& prepare = {},
                   const std::function<void(const CpuContext&)>& inspect = {}) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        tavric_set_fpr_mode(&ctx, fr);
        ctx.cop0_status = status_cu1 | (fr ? tavric_status_fr : 0);
        gpr* registers[4] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
        size_t i = 0;
        for (uint64_t argument : arguments) {
            *registers[i++] = argument;
        }
        if (prepare) {
            prepare(ctx);
        }
        live_->function(name)(live_->memory.rdram(), &ctx);
        if (inspect) {
            inspect(ctx);
        }
        return ctx;
    }

    uint8_t* rdram() const { return live_->memory.rdram(); }

    std::unique_ptr<LiveMod> live_;
};

const char* const variants[] = {"", "_held"};

TEST_F(LiveFpuTest, RoundingAndTheControlRegister) {
    build({
        {"cvt_w_s", "ctc1 $a1, $31\nmtc1 $a0, $f2\ncvt.w.s $f0, $f2\nmfc1 $v0, $f0"},
        {"round_w_s", "mtc1 $a0, $f2\nround.w.s $f0, $f2\nmfc1 $v0, $f0"},
        {"cfc1", "ctc1 $a0, $31\ncfc1 $v0, $31"},
    });
    RoundingGuard guard;
    struct Case {
        const char* function;
        uint64_t a0;
        uint64_t a1;
        int64_t v0;
    };
    const Case cases[] = {
        {"cvt_w_s", bits_of(2.5f), 0, 2},
        {"cvt_w_s", bits_of(2.5f), 2, 3}, // upward
        {"cvt_w_s", bits_of(-2.5f), 3, -3},
        {"cvt_w_s", bits_of(-2.7f), 1, -2},
        // Halves go to the even neighbour, whatever the rounding mode.
        {"round_w_s", bits_of(2.5f), 0, 2},
        {"round_w_s", bits_of(-2.5f), 0, -2},
        {"round_w_s", bits_of(3.5f), 0, 4},
        {"round_w_s", bits_of(0.5f), 0, 0},
        {"round_w_s", bits_of(2.6f), 0, 3},
        // Only the rounding code survives a write of the control register.
        {"cfc1", 0x1000003, 0, 3},
        {"cfc1", 0xFFFFFFFFFFFFFFFCull, 0, 0},
    };
    for (const char* variant : variants) {
        for (bool fr : {false, true}) {
            for (const Case& c : cases) {
                const std::string name = std::string(c.function) + variant;
                const CpuContext ctx = run(name, fr, {c.a0, c.a1});
                EXPECT_EQ(static_cast<int64_t>(ctx.r2), c.v0) << name << " a0=0x" << std::hex << c.a0 << " a1=" << c.a1;
                std::fesetround(FE_TONEAREST);
            }
        }
    }
    // round.w.s does not depend on the rounding mode in force.
    for (const char* variant : variants) {
        std::fesetround(FE_UPWARD);
        const CpuContext ctx = run(std::string("round_w_s") + variant, false, {bits_of(2.5f)});
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(ctx.r2, 2u) << variant;
    }
}

// A single of an odd register is the word the odd-single pointer reaches: the high word of the
// slot below in FR=0, its own slot in FR=1. Singles of even registers are the low word of their
// slot and keep its high word.
TEST_F(LiveFpuTest, SinglesOfOddRegistersGoThroughThePointer) {
    build({
        {"lwc1_even", "lwc1 $f0, 0($a0)"},
        // $f0 reached whole as well: a held slot keeps its high word.
        {"lwc1_even_whole", "lwc1 $f0, 0($a0)\nmov.d $f2, $f0"},
        {"lwc1_odd", "lwc1 $f1, 0($a0)"},
        {"lwc1_odd_add", "lwc1 $f1, 0($a0)\nadd.s $f0, $f0, $f1"},
        {"cvt_odd", "cvt.w.s $f1, $f2"},
        {"swc1_odd", "swc1 $f3, 0($a0)"},
    });
    rd::write_u32(rdram(), data_address, bits_of(1.5f));
    constexpr uint32_t old_word = 0xDEADBEEF;
    const auto fill = [](CpuContext& ctx) {
        ctx.f0.u64 = 0x4000000000000000ull | old_word; // high word 2.0f: the odd single in FR=0
        ctx.f1.u64 = (uint64_t{old_word} << 32) | old_word;
        ctx.f2.u64 = (uint64_t{0x3F800000} << 32) | bits_of(-7.5f);
    };
    const uint64_t address = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(data_address)));
    for (const char* variant : variants) {
        const std::string v = variant;
        for (bool fr : {false, true}) {
            SCOPED_TRACE(fmt::format("{}FR={}", v, fr ? 1 : 0));
            CpuContext ctx = run("lwc1_even" + v, fr, {address}, fill);
            EXPECT_EQ(ctx.f0.u32l, bits_of(1.5f));
            EXPECT_EQ(ctx.f0.u32h, 0x40000000u); // the other half of the slot unchanged
            ctx = run("lwc1_even_whole" + v, fr, {address}, fill);
            EXPECT_EQ(ctx.f0.u32l, bits_of(1.5f));
            EXPECT_EQ(ctx.f0.u32h, 0x40000000u);
            EXPECT_EQ(ctx.f2.u64, ctx.f0.u64);

            ctx = run("lwc1_odd" + v, fr, {address}, fill);
            EXPECT_EQ(fr ? ctx.f1.u32l : ctx.f0.u32h, bits_of(1.5f));
            EXPECT_EQ(fr ? ctx.f0.u32h : ctx.f1.u32l, fr ? 0x40000000u : old_word);
            EXPECT_EQ(ctx.f0.u32l, old_word);

            // add.s reads $f1 through the pointer as well: 1.5 + the low word of $f0.
            ctx = run("lwc1_odd_add" + v, fr, {address}, [&](CpuContext& c) {
                fill(c);
                c.f0.u32l = bits_of(0.25f);
            });
            EXPECT_EQ(ctx.f0.u32l, bits_of(1.75f));

            // The conversion's word lands through the pointer, read again after the helper call.
            ctx = run("cvt_odd" + v, fr, {}, fill);
            EXPECT_EQ(fr ? ctx.f1.u32l : ctx.f0.u32h, static_cast<uint32_t>(-8)); // -7.5 to even
            EXPECT_EQ(ctx.f2.u32l, bits_of(-7.5f));

            ctx = run("swc1_odd" + v, fr, {address}, [&](CpuContext& c) {
                fill(c);
                c.f2.u32h = 0x11111111; // $f3 in FR=0
                c.f3.u32l = 0x22222222; // $f3 in FR=1
            });
            EXPECT_EQ(rd::read_u32(rdram(), data_address), fr ? 0x22222222u : 0x11111111u);
            rd::write_u32(rdram(), data_address, bits_of(1.5f));
        }
    }
}

// mtc0 of the status register switches the register mode, and with it the odd-single pointer,
// from the next instruction on; mfc0 reads the status back sign-extended.
TEST_F(LiveFpuTest, StatusRegisterSwitchesTheRegisterMode) {
    build({{"switch", "mtc0 $a0, $12\nnop\nlwc1 $f1, 0($a1)\nmfc0 $v0, $12"}});
    rd::write_u32(rdram(), data_address, 0x12345678);
    const uint64_t address = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(data_address)));
    // The pointer is checked inside the context the code ran on.
    const auto pointer_slot = [](const CpuContext& ctx) {
        return reinterpret_cast<const uint8_t*>(ctx.odd_single_ptr) - reinterpret_cast<const uint8_t*>(&ctx);
    };
    constexpr ptrdiff_t f1_low = offsetof(CpuContext, f1);
    constexpr ptrdiff_t f0_high = offsetof(CpuContext, f0) + 4;
    for (const char* variant : variants) {
        const std::string name = std::string("switch") + variant;
        ptrdiff_t slot = 0;
        CpuContext ctx = run(name, false, {status_cu1 | tavric_status_fr, address}, {},
                             [&](const CpuContext& c) { slot = pointer_slot(c); });
        EXPECT_EQ(slot, f1_low) << name;
        EXPECT_EQ(ctx.fr_bit, 1) << name;
        EXPECT_EQ(ctx.f1.u32l, 0x12345678u) << name;
        EXPECT_EQ(ctx.f0.u32h, 0u) << name;
        EXPECT_EQ(ctx.r2, status_cu1 | tavric_status_fr) << name;

        ctx = run(name, true, {0xA0000000, address}, {}, [&](const CpuContext& c) { slot = pointer_slot(c); });
        EXPECT_EQ(slot, f0_high) << name;
        EXPECT_EQ(ctx.fr_bit, 0) << name;
        EXPECT_EQ(ctx.f0.u32h, 0x12345678u) << name;
        EXPECT_EQ(ctx.f1.u32l, 0u) << name;
        EXPECT_EQ(ctx.r2, 0xFFFFFFFFA0000000ull) << name;
    }
}

// Conversions of NaNs and of values outside the integer's range, where the console traps: the
// most negative integer, as translated game code gives (translation.h's rule).
TEST_F(LiveFpuTest, OutOfRangeConversionsGiveTheMostNegativeInteger) {
    std::vector<std::pair<std::string, std::string>> functions;
    for (const char* op : {"cvt", "trunc", "round", "ceil", "floor"}) {
        for (const char* fmt_name : {"s", "d"}) {
            functions.emplace_back(fmt::format("{}_w_{}", op, fmt_name),
                                   fmt::format("dmtc1 $a0, $f2\n{}.w.{} $f0, $f2\nmfc1 $v0, $f0", op, fmt_name));
        }
    }
    for (const char* fmt_name : {"s", "d"}) {
        functions.emplace_back(fmt::format("cvt_l_{}", fmt_name),
                               fmt::format("dmtc1 $a0, $f2\ncvt.l.{} $f0, $f2\ndmfc1 $v0, $f0", fmt_name));
    }
    build(functions);
    RoundingGuard guard;

    const auto single = [](float v) { return bits_of(v); };
    const auto dbl = [](double v) { return std::bit_cast<uint64_t>(v); };
    constexpr int64_t word_min = INT32_MIN;
    constexpr int64_t long_min = INT64_MIN;
    struct Case {
        const char* function;
        uint64_t input;
        int64_t expected;
    };
    const Case cases[] = {
        // 3e9 would be a negative number after a 64-bit conversion cut to 32 bits.
        {"cvt_w_s", single(3e9f), word_min},
        {"cvt_w_s", single(-3e9f), word_min},
        {"cvt_w_s", single(NAN), word_min},
        {"cvt_w_s", single(INFINITY), word_min},
        {"cvt_w_s", single(2147483648.0f), word_min},
        {"cvt_w_s", single(-2147483648.0f), word_min}, // in range: the same value
        {"cvt_w_s", single(2147483520.0f), 2147483520},
        {"cvt_w_d", dbl(3e9), word_min},
        {"cvt_w_d", dbl(2147483647.0), 2147483647},
        {"cvt_w_d", dbl(-2147483649.0), word_min},
        {"cvt_w_d", dbl(NAN), word_min},
        {"trunc_w_s", single(3e9f), word_min},
        {"trunc_w_s", single(-INFINITY), word_min},
        {"trunc_w_s", single(NAN), word_min},
        {"trunc_w_d", dbl(2147483647.9), 2147483647},
        {"trunc_w_d", dbl(-2147483648.9), word_min}, // truncates to -2^31: in range
        {"trunc_w_d", dbl(-2147483649.0), word_min},
        {"trunc_w_d", dbl(1e300), word_min},
        {"round_w_s", single(3e9f), word_min},
        {"round_w_d", dbl(2147483647.5), word_min}, // rounds to 2^31
        {"round_w_d", dbl(2147483646.5), 2147483646},
        {"round_w_d", dbl(NAN), word_min},
        {"ceil_w_s", single(2147483648.0f), word_min},
        {"ceil_w_d", dbl(2147483646.5), 2147483647},
        {"ceil_w_d", dbl(2147483647.5), word_min},
        {"ceil_w_d", dbl(-INFINITY), word_min},
        {"floor_w_s", single(-3e9f), word_min},
        {"floor_w_d", dbl(-2147483648.5), word_min},
        {"floor_w_d", dbl(-2147483647.5), -2147483648},
        {"floor_w_d", dbl(NAN), word_min},
        {"cvt_l_s", single(1e19f), long_min},
        {"cvt_l_s", single(-1e19f), long_min},
        {"cvt_l_s", single(NAN), long_min},
        {"cvt_l_s", single(3e9f), 3000000000},
        {"cvt_l_d", dbl(9223372036854775808.0), long_min},
        {"cvt_l_d", dbl(-9223372036854775808.0), long_min}, // in range: the same value
        {"cvt_l_d", dbl(INFINITY), long_min},
        {"cvt_l_d", dbl(NAN), long_min},
        {"cvt_l_d", dbl(-3e9), -3000000000},
    };
    for (const char* variant : variants) {
        for (bool fr : {false, true}) {
            for (const Case& c : cases) {
                const std::string name = std::string(c.function) + variant;
                const CpuContext ctx = run(name, fr, {c.input});
                const int64_t expected = std::string_view(c.function).starts_with("cvt_l")
                                             ? c.expected
                                             : static_cast<int64_t>(static_cast<int32_t>(c.expected));
                EXPECT_EQ(static_cast<int64_t>(ctx.r2), expected)
                    << name << " FR=" << fr << " input 0x" << std::hex << c.input;
            }
        }
    }
    // Translated game code gives the same for the kinds its rules spell out.
    for (const Case& c : cases) {
        const std::string_view f = c.function;
        const float s = std::bit_cast<float>(static_cast<uint32_t>(c.input));
        const double d = std::bit_cast<double>(c.input);
        if (f == "cvt_w_s") {
            EXPECT_EQ(tavric::op::cvt_w_s(s), c.expected) << std::hex << c.input;
        } else if (f == "cvt_w_d") {
            EXPECT_EQ(tavric::op::cvt_w_d(d), c.expected) << std::hex << c.input;
        } else if (f == "trunc_w_s") {
            EXPECT_EQ(tavric::op::trunc_w_s(s), c.expected) << std::hex << c.input;
        } else if (f == "trunc_w_d") {
            EXPECT_EQ(tavric::op::trunc_w_d(d), c.expected) << std::hex << c.input;
        }
    }
}

// Compiled C: a NaN test (an unordered compare), and the speed kernels against their native
// build, the float matrix bit for bit.
TEST_F(LiveFpuTest, CompiledCodeMatchesTheNativeBuild) {
    const std::string source = speed_kernels_source() + R"(
int float_is_nan(float x) { return __builtin_isnan(x); }
int double_is_nan(double x) { return __builtin_isnan(x); }
)";
    LiveMod live(load_compiled_mod(source, dir_.path()));
    ASSERT_TRUE(live.translate());
    uint8_t* memory = live.memory.rdram();

    const auto call = [&](const std::string& name, std::initializer_list<uint64_t> arguments,
                          const std::function<void(CpuContext&)>& prepare = {}) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r29 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(stack_top)));
        gpr* registers[4] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
        size_t i = 0;
        for (uint64_t argument : arguments) {
            *registers[i++] = argument;
        }
        if (prepare) {
            prepare(ctx);
        }
        live.function(name)(memory, &ctx);
        return ctx;
    };
    const auto with_float = [](float value) { return [value](CpuContext& ctx) { ctx.f12.fl = value; }; };
    EXPECT_EQ(call("float_is_nan", {}, with_float(NAN)).r2, 1u);
    EXPECT_EQ(call("float_is_nan", {}, with_float(1.0f)).r2, 0u);
    EXPECT_EQ(call("float_is_nan", {}, with_float(-INFINITY)).r2, 0u);
    EXPECT_EQ(call("double_is_nan", {}, [](CpuContext& ctx) { ctx.f12.d = NAN; }).r2, 1u);
    EXPECT_EQ(call("double_is_nan", {}, [](CpuContext& ctx) { ctx.f12.d = 1.0; }).r2, 0u);

    const auto address = [](uint32_t a) {
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)));
    };
    constexpr uint32_t a_address = 0x80200000, b_address = 0x80201000, out_address = 0x80202000;
    float a[16], b[16];
    for (int i = 0; i < 16; i++) {
        a[i] = std::ldexp(static_cast<float>(i * 7 + 3), -(i % 5)) * (i % 3 == 0 ? -1.0f : 1.0f) + 0.1f * i;
        b[i] = 1.0f / static_cast<float>(i + 3) - 0.25f * static_cast<float>(i % 4);
        rd::write_u32(memory, a_address + 4 * i, std::bit_cast<uint32_t>(a[i]));
        rd::write_u32(memory, b_address + 4 * i, std::bit_cast<uint32_t>(b[i]));
    }
    float native[16];
    kernel_matrix_multiply(native, a, b, 3);
    call("kernel_matrix_multiply", {address(out_address), address(a_address), address(b_address), 3});
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(rd::read_u32(memory, out_address + 4 * i), std::bit_cast<uint32_t>(native[i])) << "element " << i;
    }

    std::vector<unsigned char> bytes(4096);
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 5));
        rd::write_u8(memory, a_address + static_cast<uint32_t>(i), bytes[i]);
    }
    EXPECT_EQ(static_cast<uint32_t>(call("kernel_crc32", {address(a_address), bytes.size()}).r2),
              kernel_crc32(bytes.data(), static_cast<unsigned>(bytes.size())));

    std::vector<int> values(4096);
    std::mt19937 rng(0x5EED);
    for (size_t i = 0; i < values.size(); i++) {
        values[i] = static_cast<int>(rng());
        rd::write_u32(memory, a_address + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(values[i]));
    }
    kernel_insertion_sort(values.data(), static_cast<int>(values.size()));
    call("kernel_insertion_sort", {address(a_address), values.size()});
    constexpr uint32_t copy_address = a_address + 0x10000;
    call("kernel_copy_words", {address(copy_address), address(a_address), values.size()});
    for (size_t i = 0; i < values.size(); i++) {
        ASSERT_EQ(rd::read_u32(memory, copy_address + 4 * static_cast<uint32_t>(i)), static_cast<uint32_t>(values[i]))
            << "element " << i;
    }
}

} // namespace
