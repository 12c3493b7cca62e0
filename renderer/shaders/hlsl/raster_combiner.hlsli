// The colour combiner of the raster shaders: (A - B) x C + D per cycle, for colour and for alpha, in
// the rasteriser's integer arithmetic on 8-bit channels.
//
// Fields of the combiner words (ccH is the command's first word, its low 24 bits; ccL its second):
//   cycle 0: colour A ccH 20-23, C ccH 15-19, B ccL 28-31, D ccL 15-17;
//            alpha A ccH 12-14, C ccH 9-11, B ccL 12-14, D ccL 9-11;
//   cycle 1: colour A ccH 5-8, C ccH 0-4, B ccL 24-27, D ccL 6-8;
//            alpha A ccL 21-23, C ccL 18-20, B ccL 3-5, D ccL 0-2.
// Inputs: colour A 0 combined, 1 texel 0, 2 texel 1, 3 primitive, 4 shade, 5 environment, 6 one,
// 7 noise, else zero; colour B the same up to 5, then 6 key centre, 7 convert K4, else zero; colour C
// the same up to 5, then 6 key scale, 7 combined alpha, 8 texel 0 alpha, 9 texel 1 alpha, 10 primitive
// alpha, 11 shade alpha, 12 environment alpha, 13 LOD fraction, 14 primitive LOD fraction, 15 convert
// K5, else zero; colour D up to 5, then 6 one, 7 zero. Alpha A, B and D: 0 combined, 1 texel 0, 2 texel
// 1, 3 primitive, 4 shade, 5 environment, 6 one, 7 zero (all alphas); alpha C: 0 LOD fraction, 1 to 5
// as A, 6 primitive LOD fraction, 7 zero.
//
// One cycle: the rasteriser uses the cycle-1 fields, and both texel inputs read texel 0. Two cycles:
// cycle 0 reads texel 0 and texel 1 as named; in cycle 1 the two trade places, and "combined" is
// cycle 0's result (in cycle 0, and in one-cycle mode, it reads zero).
//
// Arithmetic: a cycle's channel is ((A - B) x C' + D x 256 + 128) >> 8 (arithmetic shift), clamped to
// 0 to 255, where C' widens a multiplier of 0 to 255 to 0 to 256 (C + (C >> 7), so that one times a
// value is that value). The convert constants are 9-bit signed values; one is 255, the fractions
// 0 to 255.
#ifndef VEXIL_RASTER_COMBINER_HLSLI
#define VEXIL_RASTER_COMBINER_HLSLI

#include "raster_common.hlsli"

struct CombinerInputs {
    int4 texel0;
    int4 texel1;
    int4 primitive;
    int4 shade;
    int4 environment;
    int3 keyCenter;
    int3 keyScale;
    int noise;
    int lodFraction;
    int primitiveLODFraction;
    int convertK4;
    int convertK5;
};

struct CombinerSelectors {
    uint colorA;
    uint colorB;
    uint colorC;
    uint colorD;
    uint alphaA;
    uint alphaB;
    uint alphaC;
    uint alphaD;
};

CombinerSelectors combinerSelectors(RenderParams rp, uint cycle) {
    CombinerSelectors selectors;
    if (cycle == 0u) {
        selectors.colorA = (rp.ccH >> 20) & 0xFu;
        selectors.colorC = (rp.ccH >> 15) & 0x1Fu;
        selectors.colorB = (rp.ccL >> 28) & 0xFu;
        selectors.colorD = (rp.ccL >> 15) & 0x7u;
        selectors.alphaA = (rp.ccH >> 12) & 0x7u;
        selectors.alphaC = (rp.ccH >> 9) & 0x7u;
        selectors.alphaB = (rp.ccL >> 12) & 0x7u;
        selectors.alphaD = (rp.ccL >> 9) & 0x7u;
    }
    else {
        selectors.colorA = (rp.ccH >> 5) & 0xFu;
        selectors.colorC = rp.ccH & 0x1Fu;
        selectors.colorB = (rp.ccL >> 24) & 0xFu;
        selectors.colorD = (rp.ccL >> 6) & 0x7u;
        selectors.alphaA = (rp.ccL >> 21) & 0x7u;
        selectors.alphaC = (rp.ccL >> 18) & 0x7u;
        selectors.alphaB = (rp.ccL >> 3) & 0x7u;
        selectors.alphaD = rp.ccL & 0x7u;
    }
    return selectors;
}

// Whether a cycle's fields name texel n (0 or 1) as the combiner's texel inputs number them.
bool selectorsReadTexel(CombinerSelectors selectors, uint n) {
    const uint texel = n + 1u;
    if (selectors.colorA == texel || selectors.colorB == texel || selectors.colorD == texel) {
        return true;
    }
    if (selectors.colorC == texel || selectors.colorC == texel + 7u) {
        return true;
    }
    if (selectors.alphaA == texel || selectors.alphaB == texel || selectors.alphaC == texel || selectors.alphaD == texel) {
        return true;
    }
    return false;
}

// Whether the draw samples texel n (its tile for texel 0, the next one for texel 1).
bool drawUsesTexel(RenderParams rp, uint n) {
    const uint cycle = cycleType(rp);
    if (cycle == CycleCopy) {
        return n == 0u;
    }
    if (cycle == CycleOne) {
        if (n != 0u) {
            return false;
        }
        const CombinerSelectors selectors = combinerSelectors(rp, 1u);
        return selectorsReadTexel(selectors, 0u) || selectorsReadTexel(selectors, 1u);
    }
    if (cycle == CycleTwo) {
        if (selectorsReadTexel(combinerSelectors(rp, 0u), n)) {
            return true;
        }
        return selectorsReadTexel(combinerSelectors(rp, 1u), 1u - n);
    }
    return false;
}

int3 colorInputA(uint selector, CombinerInputs inputs, int4 combined) {
    int3 value = int3(0, 0, 0);
    switch (selector) {
    case 0u: value = combined.rgb; break;
    case 1u: value = inputs.texel0.rgb; break;
    case 2u: value = inputs.texel1.rgb; break;
    case 3u: value = inputs.primitive.rgb; break;
    case 4u: value = inputs.shade.rgb; break;
    case 5u: value = inputs.environment.rgb; break;
    case 6u: value = int3(255, 255, 255); break;
    case 7u: value = int3(inputs.noise, inputs.noise, inputs.noise); break;
    default: break;
    }
    return value;
}

int3 colorInputB(uint selector, CombinerInputs inputs, int4 combined) {
    int3 value = int3(0, 0, 0);
    switch (selector) {
    case 0u: value = combined.rgb; break;
    case 1u: value = inputs.texel0.rgb; break;
    case 2u: value = inputs.texel1.rgb; break;
    case 3u: value = inputs.primitive.rgb; break;
    case 4u: value = inputs.shade.rgb; break;
    case 5u: value = inputs.environment.rgb; break;
    case 6u: value = inputs.keyCenter; break;
    case 7u: value = int3(inputs.convertK4, inputs.convertK4, inputs.convertK4); break;
    default: break;
    }
    return value;
}

int3 colorInputC(uint selector, CombinerInputs inputs, int4 combined) {
    int3 value = int3(0, 0, 0);
    switch (selector) {
    case 0u: value = combined.rgb; break;
    case 1u: value = inputs.texel0.rgb; break;
    case 2u: value = inputs.texel1.rgb; break;
    case 3u: value = inputs.primitive.rgb; break;
    case 4u: value = inputs.shade.rgb; break;
    case 5u: value = inputs.environment.rgb; break;
    case 6u: value = inputs.keyScale; break;
    case 7u: value = combined.aaa; break;
    case 8u: value = inputs.texel0.aaa; break;
    case 9u: value = inputs.texel1.aaa; break;
    case 10u: value = inputs.primitive.aaa; break;
    case 11u: value = inputs.shade.aaa; break;
    case 12u: value = inputs.environment.aaa; break;
    case 13u: value = int3(inputs.lodFraction, inputs.lodFraction, inputs.lodFraction); break;
    case 14u: value = int3(inputs.primitiveLODFraction, inputs.primitiveLODFraction, inputs.primitiveLODFraction); break;
    case 15u: value = int3(inputs.convertK5, inputs.convertK5, inputs.convertK5); break;
    default: break;
    }
    return value;
}

int3 colorInputD(uint selector, CombinerInputs inputs, int4 combined) {
    int3 value = int3(0, 0, 0);
    switch (selector) {
    case 0u: value = combined.rgb; break;
    case 1u: value = inputs.texel0.rgb; break;
    case 2u: value = inputs.texel1.rgb; break;
    case 3u: value = inputs.primitive.rgb; break;
    case 4u: value = inputs.shade.rgb; break;
    case 5u: value = inputs.environment.rgb; break;
    case 6u: value = int3(255, 255, 255); break;
    default: break;
    }
    return value;
}

int alphaInput(uint selector, CombinerInputs inputs, int4 combined) {
    int value = 0;
    switch (selector) {
    case 0u: value = combined.a; break;
    case 1u: value = inputs.texel0.a; break;
    case 2u: value = inputs.texel1.a; break;
    case 3u: value = inputs.primitive.a; break;
    case 4u: value = inputs.shade.a; break;
    case 5u: value = inputs.environment.a; break;
    case 6u: value = 255; break;
    default: break;
    }
    return value;
}

int alphaInputC(uint selector, CombinerInputs inputs) {
    int value = 0;
    switch (selector) {
    case 0u: value = inputs.lodFraction; break;
    case 1u: value = inputs.texel0.a; break;
    case 2u: value = inputs.texel1.a; break;
    case 3u: value = inputs.primitive.a; break;
    case 4u: value = inputs.shade.a; break;
    case 5u: value = inputs.environment.a; break;
    case 6u: value = inputs.primitiveLODFraction; break;
    default: break;
    }
    return value;
}

int3 widenMultiplier(int3 value) {
    return value + (max(value, int3(0, 0, 0)) >> 7);
}

int4 combineCycle(CombinerSelectors selectors, CombinerInputs inputs, int4 combined) {
    const int3 a = colorInputA(selectors.colorA, inputs, combined);
    const int3 b = colorInputB(selectors.colorB, inputs, combined);
    const int3 c = widenMultiplier(colorInputC(selectors.colorC, inputs, combined));
    const int3 d = colorInputD(selectors.colorD, inputs, combined);
    const int alphaA = alphaInput(selectors.alphaA, inputs, combined);
    const int alphaB = alphaInput(selectors.alphaB, inputs, combined);
    const int alphaC = widenMultiplier(int3(alphaInputC(selectors.alphaC, inputs), 0, 0)).x;
    const int alphaD = alphaInput(selectors.alphaD, inputs, combined);
    const int3 rgb = ((a - b) * c + d * 256 + 128) >> 8;
    const int alpha = ((alphaA - alphaB) * alphaC + alphaD * 256 + 128) >> 8;
    return clamp(int4(rgb, alpha), int4(0, 0, 0, 0), int4(255, 255, 255, 255));
}

// The combiner's result for the draw's cycle type (one or two cycles).
int4 combine(RenderParams rp, CombinerInputs inputs) {
    const int4 zero = int4(0, 0, 0, 0);
    if (cycleType(rp) == CycleTwo) {
        const int4 first = combineCycle(combinerSelectors(rp, 0u), inputs, zero);
        CombinerInputs swapped = inputs;
        swapped.texel0 = inputs.texel1;
        swapped.texel1 = inputs.texel0;
        return combineCycle(combinerSelectors(rp, 1u), swapped, first);
    }
    CombinerInputs single = inputs;
    single.texel1 = inputs.texel0;
    return combineCycle(combinerSelectors(rp, 1u), single, zero);
}

#endif
