// What the write-back passes share: the pixel of the render target that a console pixel reads, and
// the store of a pixel value into the RAM image gOutput (framebuffer_memory.hlsli has its layout).
//
// The render target holds the framebuffer at one scale in both directions, the ratio of its width to
// the framebuffer's (`resolution.x`); the constants carry no scale of their own. A console pixel
// reads the target texel under its centre, clamped to the target.
#ifndef VEXIL_FRAMEBUFFER_WRITE_HLSLI
#define VEXIL_FRAMEBUFFER_WRITE_HLSLI

#include "constants.hlsli"
#include "framebuffer_memory.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput;

int2 targetTexel(uint2 pixel, uint2 targetSize) {
    const float scale = float(targetSize.x) / float(max(gConstants.resolution.x, 1u));
    const int2 texel = int2(floor((float2(pixel) + 0.5) * scale));
    return clamp(texel, int2(0, 0), int2(targetSize) - 1);
}

void writeFramebufferElement(uint siz, uint2 pixel, uint element) {
    uint count;
    gOutput.GetDimensions(count);
    const uint index = framebufferElementIndex(siz, pixel, gConstants.resolution.x);
    if (index < count) {
        gOutput[index] = siz == 2u ? swapBytes16(element) : (siz == 3u ? swapBytes32(element) : element);
    }
}

#endif
