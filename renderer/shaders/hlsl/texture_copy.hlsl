// Copies gInput at the texture coordinate, scaled and scrolled.
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return float4(0.0, 0.0, 0.0, 0.0);
}
