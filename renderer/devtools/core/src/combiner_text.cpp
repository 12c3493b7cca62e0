/*
 * Turns the two words of a colour combiner command into readable formulas, and numeric call types
 * into names. A per-cycle table tells which bits hold each operand; the value read there picks a
 * name, and the four names are joined as (A - B) * C + D. Colour values first pass through a
 * mapping, because the same number can select different inputs in different operands, while alpha
 * values index their name tables directly.
 */
#include "vexil/combiner_text.h"

#include <array>

namespace Vexil::Inspector {

namespace {

// Where an operand lies: in the first or the second word, its lowest bit and its width.
struct Field {
    bool second;
    uint32_t shift;
    uint32_t width;

    uint32_t read(uint32_t first, uint32_t secondWord) const {
        // The shift drops the bits below the field and the mask those above it. Colour A of cycle
        // 1 has shift 5 and width 4, so a first word of 0x60 gives 3.
        return ((second ? secondWord : first) >> shift) & ((1u << width) - 1u);
    }
};

// The operands A, B, C, D of one cycle.
struct CycleFields {
    Field color[4];
    Field alpha[4];
};

// Indexed by cycle, then by operand in the order A, B, C, D. Both the name lookup and the formula
// rely on that order.
constexpr CycleFields Cycles[2] = {
    {{{false, 20, 4}, {true, 28, 4}, {false, 15, 5}, {true, 15, 3}},
     {{false, 12, 3}, {true, 12, 3}, {false, 9, 3}, {true, 9, 3}}},
    {{{false, 5, 4}, {true, 24, 4}, {false, 0, 5}, {true, 6, 3}},
     {{true, 21, 3}, {true, 3, 3}, {true, 18, 3}, {true, 0, 3}}},
};

// The positions are the input numbers that colorInput returns, so the two must change together.
constexpr const char* InputNames[21] = {
    "C_COMBINED",    "C_TEXEL0",    "C_TEXEL1",         "C_PRIMITIVE",     "C_SHADE",        "C_ENVIRONMENT",
    "C_KEY_CENTER",  "C_KEY_SCALE", "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA",  "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA",
    "C_SHADE_ALPHA", "C_ENV_ALPHA", "C_LOD_FRACTION",   "C_PRIM_LOD_FRAC", "C_NOISE",        "C_K4",
    "C_K5",          "C_ONE",       "C_ZERO",
};

constexpr uint32_t One = 19;
constexpr uint32_t Zero = 20;

// The input a colour operand's value selects, by operand (A, B, C, D).
uint32_t colorInput(int operand, uint32_t value) {
    // Values 0 to 5 select the same input in all four operands; only higher ones depend on the
    // operand.
    if (value <= 5) {
        return value;
    }
    switch (operand) {
    case 0: return value == 6 ? One : value == 7 ? 16 : Zero;
    case 1: return value == 6 ? 6 : value == 7 ? 17 : Zero;
    case 2: {
        constexpr uint32_t Inputs[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18}; // values 6 to 15
        // Operand C is five bits wide, so values up to 31 arrive here. Value 13 reads Inputs[7],
        // which is 14, C_LOD_FRACTION; 16 and above give C_ZERO.
        return value <= 15 ? Inputs[value - 6] : Zero;
    }
    default: return value == 6 ? One : Zero;
    }
}

constexpr const char* AlphaNames[8] = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                       "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
// Operand C reads a different input for 0 and 6.
constexpr const char* AlphaCNames[8] = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                        "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

std::string formula(const std::array<std::string, 4>& names, const std::array<uint32_t, 4>& values) {
    const auto term = [&](int i) { return names[i] + "(" + std::to_string(values[i]) + ")"; };
    return "(" + term(0) + " - " + term(1) + ") * " + term(2) + " + " + term(3);
}

} // namespace

std::string combinerInputName(uint32_t input) { return input < 21 ? InputNames[input] : "C_UNKNOWN"; }

std::string combinerColorText(uint32_t firstWord, uint32_t secondWord, uint32_t cycle) {
    const CycleFields& fields = Cycles[cycle == 0 ? 0 : 1];
    std::array<std::string, 4> names;
    std::array<uint32_t, 4> values{};
    for (int i = 0; i < 4; i++) {
        values[i] = fields.color[i].read(firstWord, secondWord);
        names[i] = combinerInputName(colorInput(i, values[i]));
    }
    return formula(names, values);
}

std::string combinerAlphaText(uint32_t firstWord, uint32_t secondWord, uint32_t cycle) {
    const CycleFields& fields = Cycles[cycle == 0 ? 0 : 1];
    std::array<std::string, 4> names;
    std::array<uint32_t, 4> values{};
    for (int i = 0; i < 4; i++) {
        values[i] = fields.alpha[i].read(firstWord, secondWord);
        // Alpha fields are three bits wide, so the value stays within the eight names.
        names[i] = (i == 2 ? AlphaCNames : AlphaNames)[values[i]];
    }
    return formula(names, values);
}

std::string callTypeText(uint32_t attribute) {
    switch (attribute) {
    case 0: return "Zero";
    case 1: return "UID";
    case 2: return "Tris";
    case 5: return "Scissor";
    case 7: return "Combine";
    case 8: return "Texture";
    case 9: return "OtherMode";
    case 11: return "GeometryMode";
    case 12: return "PrimColor";
    case 13: return "EnvColor";
    case 14: return "FogColor";
    case 15: return "FillColor";
    case 16: return "BlendColor";
    case 18: return "Lights";
    case 26: return "Extended";
    default: return "Unknown";
    }
}

} // namespace Vexil::Inspector
