// Change-kind labels and the combiner's texel and alpha inputs.

#include "vexil/draw_attribute.h"

namespace Vexil {

namespace {

// The combiner's fields by cycle, as (word, first bit, width); word 0 is the combine command's
// word0 (the low half of the 64-bit value), word 1 its word1.
struct CombinerField {
    uint32_t word;
    uint32_t shift;
    uint32_t width;
    bool colorMultiplier; // 8 + n also reads texel n (its alpha)
};

constexpr CombinerField CycleFields[2][8] = {
    {
        {0, 20, 4, false}, // colour sub A
        {0, 15, 5, true},  // colour multiplier
        {1, 28, 4, false}, // colour sub B
        {1, 15, 3, false}, // colour add
        {0, 12, 3, false}, // alpha sub A
        {0, 9, 3, false},  // alpha multiplier
        {1, 12, 3, false}, // alpha sub B
        {1, 9, 3, false},  // alpha add
    },
    {
        {0, 5, 4, false},
        {0, 0, 5, true},
        {1, 24, 4, false},
        {1, 6, 3, false},
        {1, 21, 3, false},
        {1, 18, 3, false},
        {1, 3, 3, false},
        {1, 0, 3, false},
    },
};

uint32_t fieldValue(uint64_t combiner, const CombinerField& field) {
    const uint32_t word = field.word == 0 ? uint32_t(combiner) : uint32_t(combiner >> 32);
    return (word >> field.shift) & ((1u << field.width) - 1);
}

bool cycleReadsTexel(uint64_t combiner, uint32_t cycle, uint32_t texel) {
    for (const CombinerField& field : CycleFields[cycle]) {
        const uint32_t value = fieldValue(combiner, field);
        if (value == texel + 1 || (field.colorMultiplier && value == texel + 8)) {
            return true;
        }
    }
    return false;
}

} // namespace

const char* drawAttributeLabel(uint32_t kind) {
    switch (DrawAttribute(kind)) {
    case DrawAttribute::Zero: return "Zero";
    case DrawAttribute::UID: return "UID";
    case DrawAttribute::Tris: return "Tris";
    case DrawAttribute::Scissor: return "Scissor";
    case DrawAttribute::Combine: return "Combine";
    case DrawAttribute::Texture: return "Texture";
    case DrawAttribute::OtherMode: return "OtherMode";
    case DrawAttribute::GeometryMode: return "GeometryMode";
    case DrawAttribute::PrimColor: return "PrimColor";
    case DrawAttribute::EnvColor: return "EnvColor";
    case DrawAttribute::FogColor: return "FogColor";
    case DrawAttribute::FillColor: return "FillColor";
    case DrawAttribute::BlendColor: return "BlendColor";
    case DrawAttribute::Lights: return "Lights";
    case DrawAttribute::Extended: return "Extended";
    default: return "Unknown";
    }
}

bool combinerUsesTexel(uint64_t combiner, uint64_t otherMode, uint32_t texel, bool force) {
    const uint32_t n = texel & 1;
    const uint32_t cycleType = uint32_t(otherMode >> 52) & 3; // other-mode high word bits 20-21
    switch (cycleType) {
    case 0: // one cycle: the hardware runs the second cycle's inputs
        if (force) {
            return cycleReadsTexel(combiner, 1, n);
        }
        return n == 0 && (cycleReadsTexel(combiner, 1, 0) || cycleReadsTexel(combiner, 1, 1));
    case 1: // two cycles: in the second the two texels trade places
        return cycleReadsTexel(combiner, 0, n) || cycleReadsTexel(combiner, 1, 1 - n);
    case 2: // copy
        return n == 0;
    default: // fill
        return false;
    }
}

uint32_t decodeAlphaInput(uint64_t combiner, uint32_t slot, uint32_t cycle) {
    if (slot > 3) {
        return 9;
    }
    // Alpha fields are entries 4 to 7 of a cycle, in the order sub A, multiplier, sub B, add.
    static constexpr uint32_t FieldOfSlot[4] = {4, 6, 5, 7};
    const uint32_t value = fieldValue(combiner, CycleFields[cycle & 1][FieldOfSlot[slot]]);
    if (slot == 2) {
        static constexpr uint32_t Multiplier[8] = {6, 1, 2, 3, 4, 5, 7, 9};
        return Multiplier[value];
    }
    static constexpr uint32_t Term[8] = {0, 1, 2, 3, 4, 5, 8, 9};
    return Term[value];
}

} // namespace Vexil
