// What the two change-draw passes share: the change images of a Resolution-sized piece of game
// memory stretched over the viewport, and the texel under a pixel (clamped to the images).
#ifndef VEXIL_FB_CHANGES_DRAW_HLSLI
#define VEXIL_FB_CHANGES_DRAW_HLSLI

#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gColor;
[[vk::binding(2, 0)]] Texture2D<float> gDepth;
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean;

int3 changeTexel(float2 uv) {
    uint2 size;
    gBoolean.GetDimensions(size.x, size.y);
    const uint2 limit = min(gConstants.Resolution, size);
    const int2 texel = int2(floor(uv * float2(gConstants.Resolution)));
    return int3(clamp(texel, int2(0, 0), int2(limit) - 1), 0);
}

#endif
