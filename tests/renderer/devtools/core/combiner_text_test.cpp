// The combiner formulas and input names, with the Set Combine Mode words built by an encoder of
// the test's own from the command's published field layout, and the draw-attribute names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexil/combiner_text.h"

namespace Vexil::Inspector {
namespace {

// One cycle's operands: colour a, b, c, d and alpha A, B, C, D.
struct CycleOperands {
    // Zero is itself a selection: an operand left alone reads as COMBINED, except alpha C, where 0
    // is LOD_FRACTION.
    uint32_t a = 0, b = 0, c = 0, d = 0;
    uint32_t alphaA = 0, alphaB = 0, alphaC = 0, alphaD = 0;
};

// The first word carries a and c of both cycles with alpha A and C of cycle 0; the second takes
// all the rest, so one cycle's formula needs both words.
struct CombineWords {
    uint32_t first = 0;
    uint32_t second = 0;
};

// The mask cuts a value that is too large instead of letting it spill into the neighbouring field:
// 16 in a 4-bit field becomes 0. The width must stay below 32, where the shift would be undefined;
// the fields here use 3 to 5.
uint32_t place(uint32_t value, uint32_t shift, uint32_t width) { return (value & ((1u << width) - 1u)) << shift; }

// The command's two words as the microcode's macros pack them (opcode byte left out).
CombineWords encode(const CycleOperands& c0, const CycleOperands& c1) {
    CombineWords w;
    // The six fields fill bits 0 to 23 and leave the top byte clear. For the operands named shaded
    // below in cycle 0 this gives 0x100000 + 0x20000 + 0x7000 + 0xE00 = 0x127E00.
    w.first = place(c0.a, 20, 4) | place(c0.c, 15, 5) | place(c0.alphaA, 12, 3) | place(c0.alphaC, 9, 3) |
              place(c1.a, 5, 4) | place(c1.c, 0, 5);
    // These ten fields fill all 32 bits without a gap, so a wrong shift or width here would
    // overlap a neighbour.
    w.second = place(c0.b, 28, 4) | place(c1.b, 24, 4) | place(c1.alphaA, 21, 3) | place(c1.alphaC, 18, 3) |
               place(c0.d, 15, 3) | place(c0.alphaB, 12, 3) | place(c0.alphaD, 9, 3) | place(c1.d, 6, 3) |
               place(c1.alphaB, 3, 3) | place(c1.alphaD, 0, 3);
    return w;
}

TEST(CombinerText, Formulas) {
    struct Case {
        const char* name;
        CycleOperands cycle0;
        CycleOperands cycle1;
        uint32_t cycle;
        const char* color;
        const char* alpha;
    };
    // Texel 0 times shade for colour, and shade alone for alpha. The number that selects zero
    // depends on the slot: 15 is used for the 4-bit b, 7 for the 3-bit d and the alpha operands.
    CycleOperands shaded;
    shaded.a = 1;
    shaded.b = 15;
    shaded.c = 4;
    shaded.d = 7;
    shaded.alphaA = 7;
    shaded.alphaB = 7;
    shaded.alphaC = 7;
    shaded.alphaD = 4;
    // One number names different inputs in different slots: 7 is NOISE for a but K4 for b, and 6
    // is ONE for d and alpha A but PRIM_LOD_FRAC for alpha C.
    CycleOperands edges;
    edges.a = 7;
    edges.b = 7;
    edges.c = 15;
    edges.d = 6;
    edges.alphaA = 6;
    edges.alphaB = 0;
    edges.alphaC = 6;
    edges.alphaD = 0;
    // Most cases fill one cycle and leave the other at zero, so reading a field from the wrong
    // cycle changes the text. The number in parentheses is the raw field value.
    const std::vector<Case> cases = {
        {"zero words, first cycle",
         {},
         {},
         0,
         "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {"zero words, second cycle",
         {},
         {},
         1,
         "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {"first cycle",
         shaded,
         {},
         0,
         "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)",
         "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_SHADE(4)"},
        {"second cycle",
         {},
         shaded,
         1,
         "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)",
         "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_SHADE(4)"},
        {"any cycle other than 0 is the second",
         {},
         shaded,
         5,
         "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)",
         "(A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_SHADE(4)"},
        {"the other cycle's fields stay out",
         shaded,
         {},
         1,
         "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)",
         "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
        {"the operands' own inputs", edges, edges, 0, "(C_NOISE(7) - C_K4(7)) * C_K5(15) + C_ONE(6)",
         "(A_ONE(6) - A_COMBINED(0)) * A_PRIM_LOD_FRAC(6) + A_COMBINED(0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CombineWords w = encode(c.cycle0, c.cycle1);
        EXPECT_EQ(combinerColorText(w.first, w.second, c.cycle), c.color);
        EXPECT_EQ(combinerAlphaText(w.first, w.second, c.cycle), c.alpha);
    }
}

// Every value of every colour operand, against the input table of the colour combiner.
TEST(CombinerText, EveryColourOperandValue) {
    // The tables are indexed by field value. Those of a and b differ only at 6 and 7: ONE and
    // NOISE against KEY_CENTER and K4.
    const std::vector<std::string> a = {"C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT",
                                        "C_ONE",      "C_NOISE",  "C_ZERO",   "C_ZERO",      "C_ZERO",  "C_ZERO",
                                        "C_ZERO",     "C_ZERO",   "C_ZERO",   "C_ZERO"};
    const std::vector<std::string> b = {
        "C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT", "C_KEY_CENTER", "C_K4",
        "C_ZERO",     "C_ZERO",   "C_ZERO",   "C_ZERO",      "C_ZERO",  "C_ZERO",        "C_ZERO",       "C_ZERO"};
    std::vector<std::string> c = {"C_COMBINED",     "C_TEXEL0",       "C_TEXEL1",          "C_PRIMITIVE",
                                  "C_SHADE",        "C_ENVIRONMENT",  "C_KEY_SCALE",       "C_COMBINED_ALPHA",
                                  "C_TEXEL0_ALPHA", "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA", "C_SHADE_ALPHA",
                                  "C_ENV_ALPHA",    "C_LOD_FRACTION", "C_PRIM_LOD_FRAC",   "C_K5"};
    // The c field is five bits wide but only its first sixteen values are listed above; 16 to 31
    // all read as zero.
    c.resize(32, "C_ZERO");
    const std::vector<std::string> d = {"C_COMBINED", "C_TEXEL0",      "C_TEXEL1", "C_PRIMITIVE",
                                        "C_SHADE",    "C_ENVIRONMENT", "C_ONE",    "C_ZERO"};
    // The term of one operand in the first cycle's text: its name and value in parentheses.
    const auto term = [](const CycleOperands& operands, int which) {
        const CombineWords w = encode(operands, {});
        const std::string text = combinerColorText(w.first, w.second, 0);
        // "(" A " - " B ") * " C " + " D
        const size_t minus = text.find(" - ");
        // An operand ends in its own parenthesis, so this finds the outer one that follows it.
        // With a = 1 the text starts "(C_TEXEL0(1) - ", the minus is found at 12, and substr(1,
        // 11) returns "C_TEXEL0(1)".
        const size_t times = text.find(") * ");
        const size_t plus = text.find(" + ");
        switch (which) {
        case 0: return text.substr(1, minus - 1);
        case 1: return text.substr(minus + 3, times - minus - 3);
        case 2: return text.substr(times + 4, plus - times - 4);
        default: return text.substr(plus + 3);
        }
    };
    for (uint32_t v = 0; v < 32; v++) {
        SCOPED_TRACE(v);
        CycleOperands operands;
        // The loop runs over the five bits of c; a and b stop at 15 and d at 7, because place
        // would cut larger values and 16 would come back as 0.
        if (v < 16) {
            operands = {};
            operands.a = v;
            EXPECT_EQ(term(operands, 0), a[v] + "(" + std::to_string(v) + ")");
            operands = {};
            operands.b = v;
            EXPECT_EQ(term(operands, 1), b[v] + "(" + std::to_string(v) + ")");
        }
        // Clearing the operands before each check leaves a single field set, so a value decoded
        // from a neighbouring field cannot match by chance.
        operands = {};
        operands.c = v;
        EXPECT_EQ(term(operands, 2), c[v] + "(" + std::to_string(v) + ")");
        if (v < 8) {
            operands = {};
            operands.d = v;
            EXPECT_EQ(term(operands, 3), d[v] + "(" + std::to_string(v) + ")");
        }
    }
}

TEST(CombinerText, InputAndAttributeNames) {
    // These numbers index one common list of inputs, not an operand's field: K4 is 17 here but 7
    // in the b slot. The last named entry is 20, so 21 tests the first value past it and
    // 0xFFFFFFFF the largest.
    EXPECT_EQ(combinerInputName(0), "C_COMBINED");
    EXPECT_EQ(combinerInputName(17), "C_K4");
    EXPECT_EQ(combinerInputName(20), "C_ZERO");
    EXPECT_EQ(combinerInputName(21), "C_UNKNOWN");
    EXPECT_EQ(combinerInputName(0xFFFFFFFFu), "C_UNKNOWN");

    const char* names[28] = {"Zero",     "UID",       "Tris",       "Unknown", "Unknown",      "Scissor",   "Unknown",
                             "Combine",  "Texture",   "OtherMode",  "Unknown", "GeometryMode", "PrimColor", "EnvColor",
                             "FogColor", "FillColor", "BlendColor", "Unknown", "Lights",       "Unknown",   "Unknown",
                             "Unknown",  "Unknown",   "Unknown",    "Unknown", "Unknown",      "Extended",  "Unknown"};
    // The argument is a bit's position and not its mask: 8 gives "Texture". Positions without a
    // name, such as 3 and 4, must give "Unknown" and not the nearest name.
    for (uint32_t bit = 0; bit < 28; bit++) {
        EXPECT_EQ(callTypeText(bit), names[bit]) << bit;
    }
    EXPECT_EQ(callTypeText(27), "Unknown");
    // A number far past the 28 listed positions has to end in the same fallback and not in a read
    // beyond a table.
    EXPECT_EQ(callTypeText(1000), "Unknown");
}

} // namespace
} // namespace Vexil::Inspector
