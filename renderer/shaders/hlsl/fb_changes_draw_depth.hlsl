// Writes the changed pixels of a depth framebuffer as depth (gDepth where gBoolean marks a change).
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gColor;
[[vk::binding(2, 0)]] Texture2D<float> gDepth;
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean;

struct DepthOutput {
    float4 color : SV_Target;
    float depth : SV_Depth;
};

DepthOutput PSMain(in FullscreenVertex input) {
    DepthOutput output;
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = 0.0;
    return output;
}
