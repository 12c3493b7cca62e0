// The blender of the raster shaders: (P x A + M x B) / (A + B) per cycle, finished by the pipeline's
// fixed-function blend where it reads the framebuffer.
//
// Fields of the other-mode low word: cycle 0 P 30-31, A 26-27, M 22-23, B 18-19; cycle 1 P 28-29,
// A 24-25, M 20-21, B 16-17. P and M: 0 the pixel colour (the combiner's result in the first cycle,
// the first cycle's result in the second), 1 the framebuffer's colour (memory), 2 the blend colour,
// 3 the fog colour. A: 0 the combined alpha (the coverage value when alpha-from-coverage is on), 1 the
// fog alpha, 2 the shade alpha, 3 zero. B: 0 one minus A, 1 the memory alpha, 2 one, 3 zero.
//
// One-cycle mode blends with the cycle-0 fields; two-cycle mode blends cycle 0, then cycle 1. Without
// force blend the last cycle does not blend (a fully covered pixel): its result is its P input. A
// weight sum of zero gives zero.
//
// Memory is unknown to the shader, so each value is kept as X + w x memory: X a colour, w the weight
// of the framebuffer's colour, both exact for every input because the weights never depend on memory
// (the memory alpha reads as one: a drawn pixel's coverage is full). The pipeline then blends the
// first output, X / (1 - w), with the framebuffer by SRC1_ALPHA and INV_SRC1_ALPHA of the second
// output's alpha, 1 - w: X + w x memory. A value that is all memory (w = 1) outputs zero with weight
// zero.
#ifndef VEXIL_RASTER_BLENDER_HLSLI
#define VEXIL_RASTER_BLENDER_HLSLI

#include "raster_common.hlsli"

struct BlendValue {
    float3 color;   // X
    float memory;   // w
};

struct BlenderInputs {
    BlendValue pixel;
    float3 blendColor;
    float3 fogColor;
    float combinedAlpha;
    float fogAlpha;
    float shadeAlpha;
};

BlendValue blendValue(float3 color, float memory) {
    BlendValue value;
    value.color = color;
    value.memory = memory;
    return value;
}

BlendValue blenderColorInput(uint selector, BlenderInputs inputs) {
    BlendValue value = blendValue(inputs.fogColor, 0.0);
    switch (selector) {
    case 0u: value = inputs.pixel; break;
    case 1u: value = blendValue(float3(0.0, 0.0, 0.0), 1.0); break;
    case 2u: value = blendValue(inputs.blendColor, 0.0); break;
    default: break;
    }
    return value;
}

float blenderAlphaInput(uint selector, BlenderInputs inputs) {
    float value = 0.0;
    switch (selector) {
    case 0u: value = inputs.combinedAlpha; break;
    case 1u: value = inputs.fogAlpha; break;
    case 2u: value = inputs.shadeAlpha; break;
    default: break;
    }
    return value;
}

float blenderWeightB(uint selector, float a) {
    float value = 0.0;
    switch (selector) {
    case 0u: value = 1.0 - a; break;
    case 1u: value = 1.0; break;
    case 2u: value = 1.0; break;
    default: break;
    }
    return value;
}

// One cycle of the blender (cycle 0 or 1); `blend` false passes P through.
BlendValue blendCycle(RenderParams rp, uint cycle, BlenderInputs inputs, bool blend) {
    const uint shift = cycle == 0u ? 0u : 2u;
    const BlendValue p = blenderColorInput((rp.omL >> (30u - shift)) & 3u, inputs);
    if (!blend) {
        return p;
    }
    const float a = blenderAlphaInput((rp.omL >> (26u - shift)) & 3u, inputs);
    const BlendValue m = blenderColorInput((rp.omL >> (22u - shift)) & 3u, inputs);
    const float b = blenderWeightB((rp.omL >> (18u - shift)) & 3u, a);
    const float sum = a + b;
    BlendValue result = blendValue(float3(0.0, 0.0, 0.0), 0.0);
    if (sum > 0.0) {
        result.color = (p.color * a + m.color * b) / sum;
        result.memory = (p.memory * a + m.memory * b) / sum;
    }
    return result;
}

// The blender's result for the draw's cycle type (one or two cycles).
BlendValue blend(RenderParams rp, BlenderInputs inputs) {
    if (cycleType(rp) == CycleTwo) {
        BlenderInputs second = inputs;
        second.pixel = blendCycle(rp, 0u, inputs, true);
        return blendCycle(rp, 1u, second, forceBlend(rp));
    }
    return blendCycle(rp, 0u, inputs, forceBlend(rp));
}

#endif
