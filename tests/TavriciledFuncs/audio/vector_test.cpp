// The vector library against per-lane scalar arithmetic.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "scalar_rsp.h"
#include "tavric/audio/rsp_vector.h"

using namespace tavric::audio;
using namespace audio_test;

namespace {

// Wrapped in a struct because a function cannot return a plain array, and lanes() hands its eight
// values back by value.
struct Lanes {
    int16_t e[8];
};

Lanes lanes(Vec v) {
    Lanes l;
    vto(v, l.e);
    return l;
}

// Accumulator lanes as signed 48-bit values, read back through the three slices.
void read_acc(const Accumulator& a, int64_t (&out)[8]) {
    // The three slices are bits 47..32, 31..16 and 15..0 of each lane. vsar takes the accumulator
    // here only to read it, so the order of these reads does not matter.
    const Lanes hi = lanes(vsar(a, AccSlice::high));
    const Lanes mid = lanes(vsar(a, AccSlice::middle));
    const Lanes lo = lanes(vsar(a, AccSlice::low));
    // Only the high slice is sign-extended. The other two go through u16, or a negative slice
    // would smear ones over the bits above it. Slices -1, 0xFFFF and 0xFFFB join to -5.
    for (int i = 0; i < 8; ++i) {
        out[i] =
            static_cast<int64_t>(static_cast<uint64_t>(int64_t{hi.e[i]}) << 32) | (u16(mid.e[i]) << 16) | u16(lo.e[i]);
    }
}

void set_acc(Accumulator& a, const int64_t (&v)[8]) {
    int32_t hm[8];
    int16_t lo[8];
    for (int i = 0; i < 8; ++i) {
        hm[i] = static_cast<int32_t>(wrap48(v[i]) >> 16);
        lo[i] = static_cast<int16_t>(v[i]);
    }
    a.low = vfrom(lo).v;
    // The setr form lists the lowest element first, so hm_low holds lanes 0 to 3 and hm_high lanes
    // 4 to 7, in the order vsar reads them back.
    a.hm_low = _mm_setr_epi32(hm[0], hm[1], hm[2], hm[3]);
    a.hm_high = _mm_setr_epi32(hm[4], hm[5], hm[6], hm[7]);
}

// The extremes, their neighbours and the halfway points, where saturation and sign handling
// change. -0x8000 is the one value whose fraction square saturates.
constexpr int16_t edge_values[] = {0, 1, -1, 2, 0x7FFF, -0x8000, 0x7FFE, -0x7FFF, 0x4000, -0x4000, 0x00FF, 0x0100};

// The seed is fixed and each test makes its own Source, so a failing lane turns up again on the
// next run of the same build.
struct Source {
    std::mt19937 rng{20260611};
    // About one draw in three comes from the edge table, so that operands meet at the extremes far
    // more often than uniform values would. The rest keep the low 16 bits of a draw.
    int16_t value() {
        if (rng() % 3 == 0) {
            return edge_values[rng() % std::size(edge_values)];
        }
        return static_cast<int16_t>(rng());
    }
    // Case 0 puts a value at bit 16 with an empty low slice. Case 1 lands just below the upper
    // clamp, with bits 47..16 at 32766 or 32767, so a small addition can cross it. The other half
    // of the draws fill all 48 bits.
    int64_t acc() {
        switch (rng() % 4) {
        case 0: return wrap48(int64_t{value()} << 16);
        case 1: return wrap48(0x7FFF0000ll + value());
        default: return wrap48((static_cast<int64_t>(rng()) << 24) ^ static_cast<int64_t>(rng()));
        }
    }
};

// One lane of an operation: accumulator in/out and the result.
using ScalarOp = int16_t (*)(int64_t& acc, int16_t s, int16_t t);
using VectorOp = Vec (*)(Accumulator&, Vec, Vec);

// Models operations that write only the low slice: bits 47..16 survive and the wrapped low half is
// returned. With acc = 0x12345 and low = -1, acc becomes 0x1FFFF and the result is -1.
int16_t set_low(int64_t& acc, int64_t low) {
    acc = (acc & ~int64_t{0xFFFF}) | (low & 0xFFFF);
    return static_cast<int16_t>(low);
}

// Both members must describe the same operation. They are plain function pointers, so a lambda in
// the table can capture nothing.
struct OpCase {
    const char* name;
    VectorOp vector;
    ScalarOp scalar;
};

// At namespace scope because the captureless lambdas below need flags to pass. The scalar forms
// model no carry, so the test must clear this before each operation.
VectorFlags unused_flags;

// Each scalar form first updates the accumulator in place, then derives the result from it or from
// the operands. A new entry must keep to that, since the test compares both.
const OpCase op_cases[] = {
    {"VMULF", vmulf,
     [](int64_t& a, int16_t s, int16_t t) {
         // Replaces the old accumulator. 0x8000 is half a unit at bit 16, so the slice taken by
         // acc_clamp is rounded.
         a = wrap48(2 * int64_t{s} * t + 0x8000);
         return acc_clamp(a);
     }},
    {"VMACF", vmacf,
     [](int64_t& a, int16_t s, int16_t t) {
         // Adds no 0x8000 of its own: a sum is rounded only if an earlier step, such as VMULF,
         // left that half unit in the accumulator.
         a = wrap48(a + 2 * int64_t{s} * t);
         return acc_clamp(a);
     }},
    {"VMUDL", vmudl,
     [](int64_t& a, int16_t s, int16_t t) {
         // Keeps the upper half of the unsigned product. The largest is 0xFFFF * 0xFFFF >> 16 =
         // 0xFFFE, so bits 47..16 stay zero and no clamp is needed.
         a = (u16(s) * u16(t)) >> 16;
         return static_cast<int16_t>(a);
     }},
    {"VMUDM", vmudm,
     [](int64_t& a, int16_t s, int16_t t) {
         // Only t is unsigned. The shift in acc_clamp rounds down, so s = -1 and t = 1 give -1,
         // not 0.
         a = int64_t{s} * u16(t);
         return acc_clamp(a);
     }},
    {"VMADM", vmadm,
     [](int64_t& a, int16_t s, int16_t t) {
         a = wrap48(a + int64_t{s} * u16(t));
         return acc_clamp(a);
     }},
    {"VMUDN", vmudn,
     [](int64_t& a, int16_t s, int16_t t) {
         // Here s is the unsigned operand, the mirror of VMUDM. A single product never leaves the
         // range of the clamp, so this returns the low slice; the clamp matters once VMADN
         // accumulates.
         a = u16(s) * t;
         return static_cast<int16_t>(acc_low_or_clamp(a));
     }},
    {"VMADN", vmadn,
     [](int64_t& a, int16_t s, int16_t t) {
         a = wrap48(a + u16(s) * t);
         return static_cast<int16_t>(acc_low_or_clamp(a));
     }},
    {"VMUDH", vmudh,
     [](int64_t& a, int16_t s, int16_t t) {
         // The product sits at bit 16, so the result is the whole product saturated: 300 * 200 =
         // 60000 gives 32767.
         a = wrap48((int64_t{s} * t) * 65536);
         return acc_clamp(a);
     }},
    {"VMADH", vmadh,
     [](int64_t& a, int16_t s, int16_t t) {
         a = wrap48(a + (int64_t{s} * t) * 65536);
         return acc_clamp(a);
     }},
    {"VADD", [](Accumulator& a, Vec s, Vec t) { return vadd(a, unused_flags, s, t); },
     [](int64_t& a, int16_t s, int16_t t) {
         // The accumulator takes the wrapped sum while the result saturates: 32767 + 1 leaves
         // 0x8000 in the low slice and returns 32767.
         set_low(a, s + t);
         return clamp16(int64_t{s} + t);
     }},
    {"VSUB", [](Accumulator& a, Vec s, Vec t) { return vsub(a, unused_flags, s, t); },
     [](int64_t& a, int16_t s, int16_t t) {
         set_low(a, s - t);
         return clamp16(int64_t{s} - t);
     }},
    {"VAND", vand, [](int64_t& a, int16_t s, int16_t t) { return set_low(a, s & t); }},
    {"VXOR", vxor, [](int64_t& a, int16_t s, int16_t t) { return set_low(a, s ^ t); }},
    {"VGE", [](Accumulator& a, Vec s, Vec t) { return vge(a, unused_flags, s, t); },
     [](int64_t& a, int16_t s, int16_t t) { return set_low(a, s >= t ? s : t); }},
    {"VCL", [](Accumulator& a, Vec s, Vec t) { return vcl(a, unused_flags, s, t); },
     [](int64_t& a, int16_t s, int16_t t) { return set_low(a, u16(s) >= u16(t) ? t : s); }},
};

} // namespace

TEST(VectorUnit, EveryOperationMatchesItsScalarFormOnRandomAndEdgeLanes) {
    Source src;
    for (const OpCase& op : op_cases) {
        for (int round = 0; round < 2000; ++round) {
            int16_t s[8], t[8];
            int64_t acc_in[8];
            for (int i = 0; i < 8; ++i) {
                s[i] = src.value();
                t[i] = src.value();
                acc_in[i] = src.acc();
            }
            Accumulator acc;
            // The starting accumulator matters even to operations that do not accumulate: VADD or
            // VAND must leave bits 47..16 as they were, which the comparison below checks.
            set_acc(acc, acc_in);
            unused_flags = {};
            const Lanes result = lanes(op.vector(acc, vfrom(s), vfrom(t)));
            int64_t acc_out[8];
            read_acc(acc, acc_out);
            for (int i = 0; i < 8; ++i) {
                // The scalar form changes its accumulator, so it works on a copy and acc_in stays
                // intact for the failure message.
                int64_t expected_acc = acc_in[i];
                const int16_t expected = op.scalar(expected_acc, s[i], t[i]);
                ASSERT_EQ(result.e[i], expected) << op.name << " s=" << s[i] << " t=" << t[i] << " acc=" << acc_in[i];
                ASSERT_EQ(acc_out[i], wrap48(expected_acc))
                    << op.name << " accumulator, s=" << s[i] << " t=" << t[i] << " acc=" << acc_in[i];
            }
        }
    }
}

// The accumulator-free form gives vmulf's result on every pair of an edge value and on random
// pairs.
TEST(VectorUnit, MultiplyFractionResultAloneMatchesTheFullOperation) {
    Source source;
    std::vector<int16_t> values(std::begin(edge_values), std::end(edge_values));
    for (int i = 0; i < 4000; ++i) values.push_back(source.value());
    // The windows overlap, since the step of 3 is shorter than the 8 lanes, so a value is tried in
    // several lanes.
    for (size_t i = 0; i + 8 <= values.size(); i += 3) {
        for (size_t j = 0; j + 8 <= values.size(); j += 97) {
            int16_t s[8], t[8];
            for (int k = 0; k < 8; ++k) {
                s[k] = values[i + k];
                // The stride of 5 gives t other neighbours than s. The modulo is needed at the
                // end: with 4012 values, j = 3977 and k = 7 reach 4012, which wraps to 0.
                t[k] = values[(j + 5 * k) % values.size()];
            }
            Accumulator acc;
            const Lanes full = lanes(vmulf(acc, vfrom(s), vfrom(t)));
            const Lanes alone = lanes(vmulf_result(vfrom(s), vfrom(t)));
            for (int k = 0; k < 8; ++k) {
                ASSERT_EQ(alone.e[k], full.e[k]) << s[k] << " x " << t[k];
            }
        }
    }
    // Every pair of edge values, both ways round.
    for (int16_t a : edge_values) {
        // Needed because the loops above put only edge values 0, 5 and 10 into t. Splatted
        // operands make all lanes alike, so lane 0 is enough.
        for (int16_t b : edge_values) {
            Accumulator acc;
            EXPECT_EQ(lanes(vmulf_result(vsplat(a), vsplat(b))).e[0], lanes(vmulf(acc, vsplat(a), vsplat(b))).e[0])
                << a << " x " << b;
        }
    }
}

// The fused form of a fraction multiply followed by a fraction multiply-accumulate gives the
// pair's result, on edge values in every position and on random lanes.
TEST(VectorUnit, MultiplyThenAccumulateFractionResultMatchesThePair) {
    Source source;
    int16_t v[4][8];
    // The first 10000 rounds draw from edge values alone, so that four extremes often meet in one
    // lane; the later ones use the general mix.
    for (int round = 0; round < 20000; ++round) {
        for (auto& row : v) {
            for (int16_t& e : row)
                e = round < 10000 ? edge_values[source.rng() % std::size(edge_values)] : source.value();
        }
        Accumulator acc;
        // Called for the accumulator it leaves, rounding constant included; its result is dropped.
        vmulf(acc, vfrom(v[0]), vfrom(v[1]));
        const Lanes pair = lanes(vmacf(acc, vfrom(v[2]), vfrom(v[3])));
        const Lanes fused = lanes(vmulf_vmacf_result(vfrom(v[0]), vfrom(v[1]), vfrom(v[2]), vfrom(v[3])));
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(fused.e[k], pair.e[k]) << v[0][k] << " " << v[1][k] << " " << v[2][k] << " " << v[3][k];
        }
    }
    // The largest possible sum: 2^31 + 2^31 + 0x8000 = 0x100008000, which does not fit in 32 bits.
    // Bits 47..16 hold 65536, so the result must be 32767, not the 0 that a 32-bit sum would give.
    Accumulator acc;
    const Vec min = vsplat(-0x8000);
    vmulf(acc, min, min);
    EXPECT_EQ(lanes(vmulf_vmacf_result(min, min, min, min)).e[0], lanes(vmacf(acc, min, min)).e[0]);
}

// The fused 16.16 multiply against the five operations it stands for: both results and the
// accumulator they leave.
TEST(VectorUnit, FixedPointMultiplyMatchesItsFiveOperations) {
    Source source;
    int16_t v[4][8];
    for (int round = 0; round < 20000; ++round) {
        for (auto& row : v) {
            for (int16_t& e : row)
                e = round < 10000 ? edge_values[source.rng() % std::size(edge_values)] : source.value();
        }
        const Vec whole = vfrom(v[0]), fraction = vfrom(v[1]), high = vfrom(v[2]), low = vfrom(v[3]);
        Accumulator acc;
        // The partial products go from lowest to highest weight. For 1.5 x 2.5 (1, 0x8000, 2,
        // 0x8000) the accumulator runs 0x4000, 0xC000, 0x1C000, 0x3C000, which is 3 and 0xC000, or
        // 3.75.
        vmudl(acc, fraction, low);
        vmadm(acc, whole, low);
        vmadn(acc, fraction, high);
        const Lanes w = lanes(vmadh(acc, whole, high));
        // Adding zero leaves the accumulator unchanged and returns the fraction with the clamp
        // applied: 0 or 0xFFFF once the whole part has overflowed, where the raw low slice would
        // differ.
        const Lanes f = lanes(vmadn(acc, vzero(), vzero()));
        Accumulator fused_acc;
        Vec fused_whole, fused_fraction;
        vmul_fixed_16_16(fused_acc, whole, fraction, high, low, fused_whole, fused_fraction);
        int64_t expected_acc[8], fused_acc_lanes[8];
        read_acc(acc, expected_acc);
        read_acc(fused_acc, fused_acc_lanes);
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(lanes(fused_whole).e[k], w.e[k])
                << v[0][k] << "." << v[1][k] << " x " << v[2][k] << "." << v[3][k];
            ASSERT_EQ(lanes(fused_fraction).e[k], f.e[k])
                << v[0][k] << "." << v[1][k] << " x " << v[2][k] << "." << v[3][k];
            ASSERT_EQ(fused_acc_lanes[k], expected_acc[k]);
        }
    }
}

TEST(VectorUnit, MultiplyFractionSaturatesOnlyForMinTimesMin) {
    struct Case {
        int16_t s, t, expected;
        int64_t acc;
    };
    // The first row shows that only the result saturates: 0x80000000 + 0x8000 stays in the
    // accumulator while its upper part, 32768, becomes 32767.
    const Case cases[] = {
        {-32768, -32768, 32767, 0x000080008000ll},
        {-32768, 32767, -32767, wrap48(-2 * 32768ll * 32767 + 0x8000)},
        {32767, 32767, 32766, 2 * 32767ll * 32767 + 0x8000},
        {0x4000, 0x4000, 0x2000, 0x20008000ll},
        {-1, 1, 0, 0x7FFE}, // -2 + 0x8000 rounds to 0
    };
    for (const Case& c : cases) {
        Accumulator acc;
        const Lanes r = lanes(vmulf(acc, vsplat(c.s), vsplat(c.t)));
        int64_t out[8];
        read_acc(acc, out);
        EXPECT_EQ(r.e[3], c.expected) << c.s << " x " << c.t;
        EXPECT_EQ(out[3], c.acc) << c.s << " x " << c.t;
    }
}

TEST(VectorUnit, MultiplyAccumulateLowClampsByTheHighBits) {
    struct Case {
        const char* what;
        int64_t acc_before;
        // Unsigned because vmadn reads s that way; 0xFFFF counts as 65535, not -1.
        uint16_t s;
        int16_t t;
        uint16_t expected;
    };
    // For the row below -32768, -0x80000000 - 0xFFFF has -32769 in bits 47..16 and gives 0. In the
    // last row, adding 1 to the largest 48-bit value wraps to the most negative one, so the clamp
    // sees a negative number.
    const Case cases[] = {
        {"in range, low slice", 0, 0x1234, 1, 0x1234},
        {"in range, negative high bits keep the low slice", -5, 1, 0, 0xFFFB},
        {"bits 47..16 above 32767 give 0xFFFF", 0x7FFF0000ll, 0xFFFF, 1, 0xFFFF},
        {"bits 47..16 at 32767 keep the low slice", 0x7FFF0000ll, 0x0001, 1, 0x0001},
        {"bits 47..16 below -32768 give 0", wrap48(-0x80000000ll), 0xFFFF, -1, 0},
        {"bits 47..16 at -32768 keep the low slice", wrap48(-0x80000000ll), 0x0002, 1, 0x0002},
        {"the 48-bit wrap turns a large positive sum negative", 0x7FFFFFFFFFFFll, 0x0001, 1, 0},
    };
    for (const Case& c : cases) {
        int64_t before[8];
        for (int64_t& b : before) {
            b = c.acc_before;
        }
        Accumulator acc;
        set_acc(acc, before);
        const Lanes r = lanes(vmadn(acc, vsplat_u(c.s), vsplat(c.t)));
        EXPECT_EQ(static_cast<uint16_t>(r.e[5]), c.expected) << c.what;
    }
}

TEST(VectorUnit, CompareSelectsSignedMaximumAndClipUnsignedMinimum) {
    const int16_t s[8] = {5, -5, 7, -32768, 32767, 0, -1, 100};
    const int16_t t[8] = {3, 3, 7, 32767, -32768, -1, 0, 100};
    Accumulator acc;
    VectorFlags flags;
    const Lanes ge = lanes(vge(acc, flags, vfrom(s), vfrom(t)));
    const int16_t ge_expected[8] = {5, 3, 7, 32767, 32767, 0, 0, 100};
    // Runs on the flags vge left, so the checks below see the state after both operations.
    const Lanes cl = lanes(vcl(acc, flags, vfrom(s), vfrom(t)));
    // Unsigned: -1 is 0xFFFF, -32768 is 0x8000.
    const int16_t cl_expected[8] = {3, 3, 7, 32767, 32767, 0, 0, 100};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ge.e[i], ge_expected[i]) << "VGE lane " << i;
        EXPECT_EQ(cl.e[i], cl_expected[i]) << "VCL lane " << i;
    }
    // Clip bits mark the lanes where s >= t unsigned: all but lanes 4 and 5.
    EXPECT_EQ(flags.vcc >> 8, 0b11001111u);
    // vge, vadd and vsub take these bits as input, so a stale one would alter the next operation.
    EXPECT_EQ(flags.vco, 0);
    EXPECT_EQ(flags.vce, 0);
}

TEST(VectorUnit, CompareHonoursBothCarryBitsOnEqualLanes) {
    // With both VCO bits of a lane set, an equal lane is not "greater or equal".
    const int16_t s[8] = {4, 4, 4, 4, 4, 4, 4, 4};
    Accumulator acc;
    VectorFlags flags;
    flags.vco = 0x0101; // lane 0: carry and not-equal; lane 1 untouched
    const Vec t = vfrom(s);
    const Lanes r = lanes(vge(acc, flags, vfrom(s), t));
    // Both choices give 4 on an equal lane, so the result cannot show which was taken; only the
    // cleared bit 0 of vcc does.
    EXPECT_EQ(r.e[0], 4);
    EXPECT_EQ(flags.vcc & 0xFF, 0xFEu);
    EXPECT_EQ(flags.vco, 0);
}

TEST(VectorUnit, AddAndSubtractTakeTheCarryBitsThenClearThem) {
    Accumulator acc;
    VectorFlags flags;
    // Bit i of the low byte belongs to lane i. Lane 1 has no carry and serves as the control:
    // 32766 stays, while lanes 0 and 7 reach 32767.
    flags.vco = 0x0081; // carry into lanes 0 and 7
    const Lanes sum = lanes(vadd(acc, flags, vsplat(32766), vsplat(0)));
    EXPECT_EQ(sum.e[0], 32767);
    EXPECT_EQ(sum.e[1], 32766);
    EXPECT_EQ(sum.e[7], 32767);
    EXPECT_EQ(flags.vco, 0);
    // Set again because the previous vadd consumed the carry.
    flags.vco = 0x0001;
    const Lanes low = lanes(vadd(acc, flags, vsplat(32767), vsplat(0)));
    EXPECT_EQ(low.e[0], 32767);                              // 32768 saturates
    EXPECT_EQ(lanes(vsar(acc, AccSlice::low)).e[0], -32768); // the accumulator keeps the wrapped sum
    // For vsub the bit is a borrow: lane 1 gives -32767 - 0 - 1 = -32768, still in range, and lane
    // 0 is untouched.
    flags.vco = 0x0002;
    const Lanes diff = lanes(vsub(acc, flags, vsplat(-32767), vsplat(0)));
    EXPECT_EQ(diff.e[1], -32768);
    EXPECT_EQ(diff.e[0], -32767);
}

TEST(VectorUnit, ElementSelectorsPickThePartsPatterns) {
    // Each element is 10 plus its index, so a wrong lane in a failure names the element it came
    // from.
    const int16_t e[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    const Vec x = vfrom(e);
    struct Case {
        const char* what;
        Vec got;
        int16_t expected[8];
    };
    // Lane i takes element i | 1 for the odd pairs, and element 2 or 0 of its own group of four
    // for the halves: lane 5 reads element 6 or element 4.
    const Case cases[] = {
        {"odd pairs", vsel_odd_pairs(x), {11, 11, 13, 13, 15, 15, 17, 17}},
        {"half 2", vsel_half2(x), {12, 12, 12, 12, 16, 16, 16, 16}},
        {"half 0", vsel_half0(x), {10, 10, 10, 10, 14, 14, 14, 14}},
        {"element 0", vbroadcast<0>(x), {10, 10, 10, 10, 10, 10, 10, 10}},
        {"element 3", vbroadcast<3>(x), {13, 13, 13, 13, 13, 13, 13, 13}},
        {"element 6", vbroadcast<6>(x), {16, 16, 16, 16, 16, 16, 16, 16}},
    };
    for (const Case& c : cases) {
        const Lanes got = lanes(c.got);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(got.e[i], c.expected[i]) << c.what << " lane " << i;
        }
    }
}
