// The body of the framebuffer change passes: each thread takes one pixel of the RAM image gNewInput
// (offset + pixel in a framebuffer `resolution.x` wide), decodes it (the console depth word for format
// 5, a colour of its pixel size otherwise) into the change images and marks it in
// gOutputChangeBoolean. With COMPARE only pixels that differ from gCurInput, what the GPU last wrote,
// are marked, and each marked pixel adds one to gOutputCount. Depth goes only into the depth image and
// colour only into the colour image, since the pool binds one value texture under both names; for the
// same reason the depth image is declared with four components (a store must carry at least as many
// as the bound format has), of which an R32 float image keeps the first.
#include "constants.hlsli"
#include "framebuffer_memory.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> gNewInput;
#if COMPARE
[[vk::binding(2, 0)]] Buffer<uint> gCurInput;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount;
#endif
[[vk::binding(0, 1)]] RWTexture2D<float4> gOutputChangeColor;
[[vk::binding(1, 1)]] RWTexture2D<float4> gOutputChangeDepth;
[[vk::binding(2, 1)]] RWTexture2D<uint> gOutputChangeBoolean;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint2 size;
    gOutputChangeBoolean.GetDimensions(size.x, size.y);
    if (any(id.xy >= gConstants.resolution) || any(id.xy >= size)) {
        return;
    }
    const uint2 pixel = id.xy + gConstants.offset;
    const uint width = gConstants.resolution.x;
    const uint value = readFramebufferPixel(gNewInput, gConstants.siz, pixel, width);
    uint changed = 1u;
#if COMPARE
    if (value == readFramebufferPixel(gCurInput, gConstants.siz, pixel, width)) {
        changed = 0u;
    }
    else {
        uint previous;
        InterlockedAdd(gOutputCount[0], 1u, previous);
    }
#endif
    if (gConstants.fmt == VEXIL_FMT_DEPTH) {
        gOutputChangeDepth[id.xy] = float4(decodeDepth(value), 0.0, 0.0, 0.0);
    }
    else {
        gOutputChangeColor[id.xy] = decodeFramebufferPixel(gConstants.siz, value);
    }
    gOutputChangeBoolean[id.xy] = changed;
}
