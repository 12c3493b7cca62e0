// The host forms of MIPS constructs, one table per family, each run in all four rounding modes:
// integer results must not depend on the mode, and the FPU conversions must follow it.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "tavric/translation.h"

using namespace tavric::op;

namespace {

// Pairs the number a game writes to FPU control register 31 with the `<cfenv>` constant the host
// must then report. The name serves in failure messages and as the suffix of the test's name,
// where gtest accepts only letters, digits and underscores.
struct Mode {
    int mips;
    int host;
    const char* name;
};
// Each entry's position equals its mips value, and the four-column tables in ConversionsToIntegers
// follow the same order.
const Mode modes[] = {
    {0, FE_TONEAREST, "nearest"},
    {1, FE_TOWARDZERO, "toward_zero"},
    {2, FE_UPWARD, "up"},
    {3, FE_DOWNWARD, "down"},
};

class InEveryRoundingMode : public ::testing::TestWithParam<Mode> {
protected:
    // Saves the host's mode before ctc1_31 replaces it. The fatal assertion keeps a test body from
    // running in the wrong mode, as gtest skips the body after a fatal failure in SetUp but still
    // calls TearDown.
    void SetUp() override {
        saved_ = fegetround();
        ctc1_31(static_cast<gpr>(GetParam().mips));
        ASSERT_EQ(fegetround(), GetParam().host);
    }
    // The mode belongs to the thread, so without this it would leak into whichever test runs next.
    void TearDown() override { fesetround(saved_); }
    int saved_ = FE_TONEAREST;
};

// Writes a signed value as its sign-extended 64-bit register pattern: S(-1) is all ones and
// S(INT32_MIN) is 0xFFFFFFFF80000000.
constexpr gpr S(int64_t v) { return static_cast<gpr>(v); }

} // namespace

TEST_P(InEveryRoundingMode, IntegerArithmetic) {
    struct Case {
        const char* what;
        gpr got;
        gpr expected;
    };
    // The got column is computed while this array is initialised, after SetUp has chosen the mode.
    // Keep the array non-static: a static one would be filled once, in the first mode, and
    // compared unchanged in the other three. Word operations work on the low 32 bits and
    // sign-extend the result, so srl by 0 turns 0x80000000 back into 0xFFFFFFFF80000000, while srl
    // by 1 leaves bit 31 clear and gives 0x40000000. Variable word shifts mask the count: 36 & 31
    // is 4.
    const Case cases[] = {
        {"addiu 0x7FFFFFFF + 1 wraps and sign-extends", addiu(0x7FFFFFFF, 1), 0xFFFFFFFF80000000ull},
        {"addu 0x7FFFFFFF + 1 without a fault", addu(0x7FFFFFFF, 1), 0xFFFFFFFF80000000ull},
        {"addiu uses the low word only", addiu(0x123456789ull, 0), 0x23456789ull},
        {"addiu with a negative immediate", addiu(0, -1), ~gpr{0}},
        {"subu 0x80000000 - 1", subu(S(INT32_MIN), 1), 0x7FFFFFFFull},
        {"lui sign-extends", lui(0x8000), 0xFFFFFFFF80000000ull},
        {"lui positive", lui(0x1234), 0x12340000ull},
        {"andi zero-extends the immediate", andi(~gpr{0}, 0x8001), 0x8001ull},
        {"ori zero-extends the immediate", ori(0, 0xFFFF), 0xFFFFull},
        {"xori keeps the high bits", xori(0xFFFFFFFF00000000ull, 0xFFFF), 0xFFFFFFFF0000FFFFull},
        {"nor of zeros", nor(0, 0), ~gpr{0}},
        {"and on 64 bits", and_(0xF0F0F0F0F0F0F0F0ull, 0xFFFF0000FFFF0000ull), 0xF0F00000F0F00000ull},
        {"slt signed", slt(S(-1), 0), 1},
        {"slt equal", slt(5, 5), 0},
        {"sltu unsigned", sltu(S(-1), 0), 0},
        {"slti with a negative immediate", slti(S(-2), -1), 1},
        {"sltiu -1 is all ones: true for 0", sltiu(0, -1), 1},
        {"sltiu -1 is all ones: true for 0xFFFFFFFF", sltiu(0xFFFFFFFFull, -1), 1},
        {"sltiu -1 is all ones: false for all ones", sltiu(~gpr{0}, -1), 0},
        {"sll by 0 truncates a 64-bit value", sll(0x0000000180000000ull, 0), 0xFFFFFFFF80000000ull},
        {"sll sign-extends", sll(0x40000000, 1), 0xFFFFFFFF80000000ull},
        {"srl by 0 keeps 0xFFFFFFFF80000000", srl(0xFFFFFFFF80000000ull, 0), 0xFFFFFFFF80000000ull},
        {"srl by 1 of 0xFFFFFFFF80000000", srl(0xFFFFFFFF80000000ull, 1), 0x40000000ull},
        {"sra by 4", sra(0xFFFFFFFF80000000ull, 4), 0xFFFFFFFFF8000000ull},
        {"sllv uses the low 5 bits", sllv(1, 33), 2},
        {"srav uses the low 5 bits", srav(0xFFFFFFFF80000000ull, 36), 0xFFFFFFFFF8000000ull},
        {"dsll32", dsll32(1, 0), 0x100000000ull},
        {"dsra32 keeps the sign", dsra32(0x8000000000000000ull, 31), ~gpr{0}},
        {"dsrl32", dsrl32(0x8000000000000000ull, 31), 1},
        {"daddu full width", daddu(0xFFFFFFFFull, 1), 0x100000000ull},
        {"dsllv uses 6 bits", dsllv(1, 63), 0x8000000000000000ull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what << " (" << GetParam().name << ")";
    }
}

TEST_P(InEveryRoundingMode, MultiplyAndDivide) {
    // These operations return two results through references, so the table stores which one to run
    // and the loop below makes the call.
    enum Op { MULT, MULTU, DIV, DIVU, DDIVU, DMULTU, DDIV };
    struct Case {
        const char* what;
        Op op;
        gpr rs, rt, lo, hi;
    };
    // Division by zero has fixed results here: hi keeps the dividend, and lo is -1 for a signed
    // dividend of 7 but 1 for -7. Unsigned division by zero gives all ones in lo. Each 32-bit half
    // is sign-extended by itself: 0xFFFFFFFF squared is 0xFFFFFFFE00000001, so lo is 1 and hi
    // becomes 0xFFFFFFFFFFFFFFFE.
    const Case cases[] = {
        {"mult -1 * -1", MULT, S(-1), S(-1), 1, 0},
        {"mult takes the low words signed", MULT, 0x100000002ull, 3, 6, 0},
        {"mult 0x40000000 * 4", MULT, 0x40000000, 4, 0, 1},
        {"multu 0xFFFFFFFF * 0xFFFFFFFF", MULTU, 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFFFFFFFFFEull},
        {"div 7 / 0", DIV, 7, 0, S(-1), 7},
        {"div -7 / 0", DIV, S(-7), 0, 1, S(-7)},
        {"div -7 / 2 truncates", DIV, S(-7), 2, S(-3), S(-1)},
        {"div 7 / -2", DIV, 7, S(-2), S(-3), 1},
        {"div INT_MIN / -1 does not fault", DIV, S(INT32_MIN), S(-1), 0xFFFFFFFF80000000ull, 0},
        {"div uses the low word of the divisor", DIV, 8, 0x100000002ull, 4, 0},
        {"divu 7 / 0", DIVU, 7, 0, ~gpr{0}, 7},
        {"divu 0x80000000 / 0", DIVU, S(INT32_MIN), 0, ~gpr{0}, 0xFFFFFFFF80000000ull},
        {"divu 0xFFFFFFFF / 2", DIVU, S(-1), 2, 0x7FFFFFFF, 1},
        {"divu 0xFFFFFFFE / 1 sign-extends", DIVU, 0xFFFFFFFE, 1, 0xFFFFFFFFFFFFFFFEull, 0},
        {"ddivu by 0 keeps the dividend in hi", DDIVU, 0x123456789ull, 0, ~gpr{0}, 0x123456789ull},
        {"ddivu full width", DDIVU, 0xFFFFFFFFFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFull, 0xFFFFFFFFull},
        {"dmultu high half", DMULTU, 0xFFFFFFFFFFFFFFFFull, 2, 0xFFFFFFFFFFFFFFFEull, 1},
        {"ddiv INT64_MIN / -1 does not fault", DDIV, 0x8000000000000000ull, S(-1), 0x8000000000000000ull, 0},
    };
    for (const Case& c : cases) {
        // No case expects either of these start values, so an operation that leaves hi or lo
        // unwritten fails its check.
        gpr hi = 0xDEAD, lo = 0xBEEF;
        switch (c.op) {
        // The calls take hi before lo, the reverse of the table's columns.
        case MULT: mult(c.rs, c.rt, hi, lo); break;
        case MULTU: multu(c.rs, c.rt, hi, lo); break;
        case DIV: div(c.rs, c.rt, hi, lo); break;
        case DIVU: divu(c.rs, c.rt, hi, lo); break;
        case DDIVU: ddivu(c.rs, c.rt, hi, lo); break;
        case DMULTU: dmultu(c.rs, c.rt, hi, lo); break;
        case DDIV: ddiv(c.rs, c.rt, hi, lo); break;
        }
        EXPECT_EQ(lo, c.lo) << c.what << " lo (" << GetParam().name << ")";
        EXPECT_EQ(hi, c.hi) << c.what << " hi (" << GetParam().name << ")";
    }
}

TEST_P(InEveryRoundingMode, ConversionsToIntegers) {
    // Expected results per mode: nearest (ties to even), toward zero, up, down.
    struct Case {
        // Widening a float to double is exact, so one value and one row of results serve both
        // cvt_w_s and cvt_w_d.
        float value;
        int32_t cvt[4];
    };
    // The ties show the even rule: 2.5 goes down to 2 but 3.5 goes up to 4 in nearest mode. Values
    // that don't fit in 32 bits, and NaN, give INT32_MIN in every mode.
    const Case cases[] = {
        {2.5f, {2, 2, 3, 2}},
        {-2.5f, {-2, -2, -2, -3}},
        {3.5f, {4, 3, 4, 3}},
        {-0.4f, {0, 0, 0, -1}},
        {1.0e10f, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
        {std::numeric_limits<float>::quiet_NaN(), {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}},
    };
    const int m = GetParam().mips;
    for (const Case& c : cases) {
        EXPECT_EQ(cvt_w_s(c.value), c.cvt[m]) << "cvt.w.s " << c.value << " (" << GetParam().name << ")";
        EXPECT_EQ(cvt_w_d(static_cast<double>(c.value)), c.cvt[m]) << "cvt.w.d " << c.value;
    }
    // trunc ignores the mode.
    EXPECT_EQ(trunc_w_s(-2.5f), -2);
    EXPECT_EQ(trunc_w_s(2.99f), 2);
    EXPECT_EQ(trunc_w_d(-2.5), -2);
    // 3.0e9 lies above INT32_MAX (2147483647), so truncation also yields INT32_MIN for it.
    EXPECT_EQ(trunc_w_s(3.0e9f), INT32_MIN);
    EXPECT_EQ(trunc_w_d(std::numeric_limits<double>::quiet_NaN()), INT32_MIN);
    EXPECT_EQ(trunc_w_d(-2147483648.5), INT32_MIN + 0);
    // The fraction is dropped before the range matters: 2147483647.9 is greater than INT32_MAX,
    // yet it truncates to a value that fits.
    EXPECT_EQ(trunc_w_d(2147483647.9), INT32_MAX);
}

TEST_P(InEveryRoundingMode, ArithmeticFollowsTheMode) {
    // 1 + 2^-24 is not representable in single precision: the mode decides.
    const float tiny = std::ldexp(1.0f, -24);
    // The volatile read happens at run time, which keeps the compiler from folding the sum in
    // advance, without regard to the mode set by SetUp.
    const volatile float one = 1.0f;
    const float sum = add_s(one, tiny);
    // The next float after 1 is 1 + 2^-23, so the exact sum lies halfway between two floats.
    // Nearest picks the even one, 1.0, and only upward rounding reaches the neighbour.
    const float expected_up = std::nextafter(1.0f, 2.0f);
    const float expected = GetParam().mips == 2 ? expected_up : 1.0f;
    EXPECT_EQ(sum, expected) << GetParam().name;
    const float negsum = add_s(-one, -tiny);
    // With the signs flipped, downward is the mode that moves away from zero, which tells it apart
    // from toward zero.
    EXPECT_EQ(negsum, GetParam().mips == 3 ? -expected_up : -1.0f) << GetParam().name;

    // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218; the tie goes to the
    // even 16777216. The checks after this one have exact results, so they hold in all four modes.
    EXPECT_EQ(cvt_s_w(16777217), GetParam().mips == 2 ? 16777218.0f : 16777216.0f);
    EXPECT_EQ(cvt_d_w(-5), -5.0);
    EXPECT_EQ(cvt_d_s(0.5f), 0.5);
    EXPECT_EQ(sqrt_s(16.0f), 4.0f);
    EXPECT_EQ(mul_d(3.0, 0.5), 1.5);
    EXPECT_EQ(div_s(1.0f, 4.0f), 0.25f);
    EXPECT_EQ(sub_d(1.0, 0.25), 0.75);
}

TEST_P(InEveryRoundingMode, SignBitOperationsAndCompares) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    // Bits are compared because -0.0f == 0.0f is true, and a float comparison would miss a sign
    // that was kept.
    EXPECT_EQ(f32_bits(abs_s(-0.0f)), 0u);
    EXPECT_EQ(f32_bits(neg_s(0.0f)), 0x80000000u);
    EXPECT_EQ(f32_bits(abs_s(-nan)) & 0x80000000u, 0u); // NaNs keep their payload, lose the sign
    EXPECT_EQ(f64_bits(neg_d(1.0)), 0xBFF0000000000000ull);
    struct Case {
        const char* what;
        bool got, expected;
    };
    // An ordered or equal compare with a NaN operand is false, even NaN against itself, while 0
    // and -0 count as equal.
    const Case cases[] = {
        {"c.eq.s NaN NaN", c_eq_s(nan, nan), false},   {"c.lt.s NaN 1", c_lt_s(nan, 1.0f), false},
        {"c.le.s 1 NaN", c_le_s(1.0f, nan), false},    {"c.eq.d NaN NaN", c_eq_d(dnan, dnan), false},
        {"c.le.d NaN NaN", c_le_d(dnan, dnan), false}, {"c.eq.s 0 -0", c_eq_s(0.0f, -0.0f), true},
        {"c.lt.s -1 0", c_lt_s(-1.0f, 0.0f), true},    {"c.le.d 2 2", c_le_d(2.0, 2.0), true},
        {"c.lt.d 2 2", c_lt_d(2.0, 2.0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what << " (" << GetParam().name << ")";
    }
    // A false compare means bc1f is taken.
    bool cond = c_eq_s(nan, nan);
    EXPECT_TRUE(!cond);
}

TEST_P(InEveryRoundingMode, ControlRegisterKeepsOnlyTheRoundingMode) {
    EXPECT_EQ(cfc1_31(), static_cast<gpr>(GetParam().mips));
    // 5 & 3 is 1.
    ctc1_31(5); // only the low two bits count: toward zero
    EXPECT_EQ(fegetround(), FE_TOWARDZERO);
    EXPECT_EQ(cfc1_31(), 1u);
    // The upper bits are dropped, not stored: cfc1_31 reads back 2 and not 0xFFFFFF02. The mode
    // changed here is undone by TearDown, which restores the one saved before the test.
    ctc1_31(0xFFFFFF02);
    EXPECT_EQ(cfc1_31(), 2u);
}

// The lambda names each instance after its mode, so a failure reads as "nearest" or "up" and not
// as an index. The names must stay unique.
INSTANTIATE_TEST_SUITE_P(Modes, InEveryRoundingMode, ::testing::ValuesIn(modes),
                         [](const ::testing::TestParamInfo<Mode>& test) { return std::string(test.param.name); });
