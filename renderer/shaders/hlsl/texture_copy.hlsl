// Copies gInput at the texture coordinate, scaled and scrolled: the target's texture coordinate
// (0 to 1 over the viewport) times uvScale plus uvScroll is the source texel, in source pixels. Reads
// clamp to the source.
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    uint2 size;
    gInput.GetDimensions(size.x, size.y);
    const float2 position = floor(input.uv * gConstants.uvScale + gConstants.uvScroll);
    const int2 texel = clamp(int2(position), int2(0, 0), int2(size) - 1);
    return gInput.Load(int3(texel, 0));
}
