// Draws the changed pixels of a colour framebuffer (gColor where gBoolean marks a change).
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gColor;
[[vk::binding(2, 0)]] Texture2D<float> gDepth;
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return float4(0.0, 0.0, 0.0, 0.0);
}
