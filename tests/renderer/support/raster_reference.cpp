/*
 * Works out on the CPU what the colour combiner, the blender and the tile sampler give for one
 * pixel. The combiner finds its selectors through CycleFields and works in integers, feeding the
 * clamped result of a first cycle to the second. The blender works in floating point and clamps
 * once at the end. The sampler turns each coordinate into two texel indices and a fraction, then
 * mixes what the caller's callback returns for them.
 */
#include "raster_reference.h"

#include <algorithm>
#include <cmath>

namespace Vexil::test {
namespace {

// Where a combiner field lies: in the first word (ccH) or the second (ccL), its lowest bit and width.
struct Field {
    bool high;
    uint32_t shift;
    uint32_t width;
};

// The eight fields of a cycle in the order colour A, B, C, D, alpha A, B, C, D.
constexpr Field CycleFields[2][8] = {
    {{true, 20, 4},
     {false, 28, 4},
     {true, 15, 5},
     {false, 15, 3},
     {true, 12, 3},
     {false, 12, 3},
     {true, 9, 3},
     {false, 9, 3}},
    {{true, 5, 4},
     {false, 24, 4},
     {true, 0, 5},
     {false, 6, 3},
     {false, 21, 3},
     {false, 3, 3},
     {false, 18, 3},
     {false, 0, 3}},
};

uint32_t fieldValue(uint32_t ccL, uint32_t ccH, const Field& field) {
    return ((field.high ? ccH : ccL) >> field.shift) & ((1U << field.width) - 1);
}

// The order must match the columns of CycleFields; runCycle reaches B, C and D by adding 1 to 3 to
// the A slot.
enum Slot { ColorA, ColorB, ColorC, ColorD, AlphaA, AlphaB, AlphaC, AlphaD };

// The value an input selector gives, channel by channel (colour slots give r, g, b; alpha slots a).
int inputValue(Slot slot, uint32_t selector, int channel, const ReferenceCombinerInputs& in, const Channels& combined) {
    const bool alphaSlot = slot >= AlphaA;
    const int c = alphaSlot ? 3 : channel;
    // The inputs every slot shares below 6 (alpha C differs at 0).
    if (!(slot == AlphaC && selector == 0)) {
        switch (selector) {
        case 0: return combined[c];
        case 1: return in.texel0[c];
        case 2: return in.texel1[c];
        case 3: return in.primitive[c];
        case 4: return in.shade[c];
        case 5: return in.environment[c];
        default: break;
        }
    }
    switch (slot) {
    case ColorA: return selector == 6 ? 255 : selector == 7 ? in.noise : 0;
    case ColorB: return selector == 6 ? in.keyCenter[channel] : selector == 7 ? in.convertK4 : 0;
    case ColorC: {
        // Selectors 7 to 12 spread one alpha over all three colour channels, in the order of the
        // shared inputs 0 to 5.
        switch (selector) {
        case 6: return in.keyScale[channel];
        case 7: return combined[3];
        case 8: return in.texel0[3];
        case 9: return in.texel1[3];
        case 10: return in.primitive[3];
        case 11: return in.shade[3];
        case 12: return in.environment[3];
        case 13: return in.lodFraction;
        case 14: return in.primitiveLODFraction;
        case 15: return in.convertK5;
        default: return 0;
        }
    }
    case ColorD: return selector == 6 ? 255 : 0;
    case AlphaC: return selector == 0 ? in.lodFraction : selector == 6 ? in.primitiveLODFraction : 0;
    default: // alpha A, B and D
        return selector == 6 ? 255 : 0;
    }
}

Channels runCycle(uint32_t ccL, uint32_t ccH, int cycle, const ReferenceCombinerInputs& in, const Channels& combined) {
    Channels out{};
    for (int channel = 0; channel < 4; channel++) {
        const bool alpha = channel == 3;
        const Slot a = alpha ? AlphaA : ColorA;
        int terms[4];
        for (int term = 0; term < 4; term++) {
            const Slot slot = Slot(int(a) + term);
            terms[term] = inputValue(slot, fieldValue(ccL, ccH, CycleFields[cycle][slot]), channel, in, combined);
        }
        int multiplier = terms[2];
        // Stretches 0 to 255 into 0 to 256 so that 255 multiplies by exactly one: (200 x 256 +
        // 128) >> 8 is 200, where 200 x 255 would end as 199. Negative multipliers stay as they
        // are.
        if (multiplier >= 0) {
            multiplier += multiplier >> 7;
        }
        // D is scaled by 256 to match the product, and 128 rounds to nearest: A 255, B 55, C 128
        // (129 by now) and D 55 give 40008 >> 8 = 156.
        const int value = ((terms[0] - terms[1]) * multiplier + terms[3] * 256 + 128) >> 8;
        out[channel] = std::clamp(value, 0, 255);
    }
    return out;
}

double clamp01(double value) { return std::min(1.0, std::max(0.0, value)); }

} // namespace

Channels referenceCombine(uint32_t ccL, uint32_t ccH, uint32_t cycleType, const ReferenceCombinerInputs& inputs) {
    const Channels zero{};
    if (cycleType == 1) {
        const Channels first = runCycle(ccL, ccH, 0, inputs, zero);
        // In the second cycle the texel selectors trade places: selector 1 reads texel 1 and
        // selector 2 reads texel 0.
        ReferenceCombinerInputs traded = inputs;
        std::swap(traded.texel0, traded.texel1);
        return runCycle(ccL, ccH, 1, traded, first);
    }
    // A single cycle uses the second set of fields, both texel selectors read texel 0, and the
    // combined inputs are zero because no cycle ran before.
    ReferenceCombinerInputs single = inputs;
    single.texel1 = inputs.texel0;
    return runCycle(ccL, ccH, 1, single, zero);
}

bool referenceCombinerUsesTexel(uint32_t ccL, uint32_t ccH, uint32_t cycleType, uint32_t n) {
    auto cycleReads = [&](int cycle, uint32_t texel) {
        for (int slot = 0; slot < 8; slot++) {
            const uint32_t value = fieldValue(ccL, ccH, CycleFields[cycle][slot]);
            // Selector `texel` + 1 reads the texel in any slot; `texel` + 8 is its alpha, in
            // colour C only.
            if (value == texel + 1 || (slot == ColorC && value == texel + 8)) {
                return true;
            }
        }
        return false;
    };
    switch (cycleType) {
    case 0: return n == 0 && (cycleReads(1, 0) || cycleReads(1, 1));
    // 1 - n follows the trade of texels in referenceCombine's second cycle.
    case 1: return cycleReads(0, n) || cycleReads(1, 1 - n);
    case 2: return n == 0;
    default: return false;
    }
}

Color referenceBlend(uint32_t omL, uint32_t cycleType, const ReferenceBlenderInputs& inputs) {
    const bool forceBlend = (omL & (1U << 14)) != 0;
    Color pixel = inputs.pixel;
    const int cycles = cycleType == 1 ? 2 : 1;
    for (int cycle = 0; cycle < cycles; cycle++) {
        const uint32_t p = (omL >> (30 - 2 * cycle)) & 3;
        const uint32_t a = (omL >> (26 - 2 * cycle)) & 3;
        const uint32_t m = (omL >> (22 - 2 * cycle)) & 3;
        const uint32_t b = (omL >> (18 - 2 * cycle)) & 3;
        auto color = [&](uint32_t selector) {
            // Selector 0 reads the current `pixel`, so a second cycle blends the first's result.
            // The channel loop below writes to `result` because `pixel` must stay whole until
            // every channel is done.
            const Color options[4] = {pixel, inputs.memory, inputs.blendColor, inputs.fogColor};
            return options[selector];
        };
        const double alphas[4] = {inputs.alpha, inputs.fogAlpha, inputs.shadeAlpha, 0.0};
        const double weightA = alphas[a];
        const double weightsB[4] = {1.0 - weightA, 1.0, 1.0, 0.0};
        const double weightB = weightsB[b];
        const bool last = cycle == cycles - 1;
        // Without force blend the last cycle passes P through unweighted; the first of two cycles
        // still blends.
        if (last && !forceBlend) {
            pixel = color(p);
            break;
        }
        Color result{};
        // The division normalises weights that do not add up to 1: 0.5 and 1 give (0.5 P + M) /
        // 1.5. Two zero weights leave black.
        if (weightA + weightB > 0.0) {
            for (int channel = 0; channel < 3; channel++) {
                result[channel] = (color(p)[channel] * weightA + color(m)[channel] * weightB) / (weightA + weightB);
            }
        }
        pixel = result;
    }
    for (double& channel : pixel) {
        channel = clamp01(channel);
    }
    return pixel;
}

namespace {

struct Axis {
    int first;
    int second;
    int fraction;
};

Axis addressAxis(double coordinate, uint32_t shift, uint32_t ul, uint32_t lr, uint32_t mode, uint32_t mask,
                 bool filtered) {
    // Counts in 1/32 texel. Floor and the arithmetic shifts keep negatives in step: -1/32 gives
    // texel -1 with fraction 31.
    int64_t fixed = int64_t(std::floor(coordinate * 32.0));
    if (shift <= 10) {
        fixed >>= shift; // arithmetic on the signed value
    } else {
        // Shifts 11 to 15 enlarge: 15 doubles the coordinate, 11 multiplies it by 32.
        fixed *= int64_t(1) << (16 - shift);
    }
    // `ul` is in quarter texels, hence the 8. Filtering then steps back half a texel, so the
    // fraction runs between texel centres.
    fixed -= int64_t(ul) * 8;
    if (filtered) {
        fixed -= 16;
    }
    Axis axis{int(fixed >> 5), int(fixed >> 5) + 1, int(fixed & 31)};
    if ((mode & 2) != 0) {
        const int64_t limit = std::max<int64_t>(0, (int64_t(lr) - int64_t(ul)) * 8);
        const int last = int(limit >> 5);
        if (fixed < 0) {
            axis = {0, 0, 0};
        } else if (fixed >= limit) {
            axis = {last, last, 0};
        } else if (axis.second > last) {
            // Reached when `lr` is not on a whole texel: `ul` 0 and `lr` 126 give limit 1008 and
            // last 31, so at 1000 the neighbour 32 becomes 31.
            axis.second = last;
        }
    }
    if (mask != 0) {
        // `mask` is the repeat length in texels, and mirroring relies on it being a power of two.
        // With 8, texel 9 wraps to 1, or mirrored to 6; texel -1 gives 7, or mirrored 0. This runs
        // after clamping, on the clamped indices.
        const bool mirror = (mode & 1) != 0;
        for (int* texel : {&axis.first, &axis.second}) {
            uint32_t value = uint32_t(*texel);
            if (mirror && (value & mask) != 0) {
                value = ~value;
            }
            *texel = int(value % mask);
        }
    }
    return axis;
}

} // namespace

Channels referenceSampleTile(const ReferenceTileAddressing& tile, double s, double t, uint32_t filter,
                             bool trueBilinear, const std::function<Channels(int s, int t)>& texel) {
    const bool filtered = filter >= 2;
    const Axis as = addressAxis(s, tile.shiftS, tile.uls, tile.lrs, tile.cms, tile.maskS, filtered);
    const Axis at = addressAxis(t, tile.shiftT, tile.ult, tile.lrt, tile.cmt, tile.maskT, filtered);
    if (!filtered) {
        return texel(as.first, at.first);
    }
    const Channels t00 = texel(as.first, at.first);
    const Channels t10 = texel(as.second, at.first);
    const Channels t01 = texel(as.first, at.second);
    const Channels t11 = texel(as.second, at.second);
    const int fs = as.fraction;
    const int ft = at.fraction;
    Channels out{};
    for (int c = 0; c < 4; c++) {
        int value;
        if (filter == 3) {
            value = (t00[c] + t10[c] + t01[c] + t11[c] + 2) >> 2;
        } else if (trueBilinear) {
            const int top = t00[c] * (32 - fs) + t10[c] * fs;
            const int bottom = t01[c] * (32 - fs) + t11[c] * fs;
            // The weights add up to 32 x 32 = 1024, so 512 rounds to nearest.
            value = (top * (32 - ft) + bottom * ft + 512) >> 10;
        } else if (fs + ft < 32) {
            // Only the three texels of the triangle holding the point count. With t00 0, t10 100,
            // t01 0, fs 16 and ft 8 this is 1616 >> 5 = 50, whatever t11 is. The other half starts
            // from t11 in the same way.
            value = t00[c] + ((fs * (t10[c] - t00[c]) + ft * (t01[c] - t00[c]) + 16) >> 5);
        } else {
            value = t11[c] + (((32 - fs) * (t01[c] - t11[c]) + (32 - ft) * (t10[c] - t11[c]) + 16) >> 5);
        }
        out[c] = value;
    }
    return out;
}

} // namespace Vexil::test
