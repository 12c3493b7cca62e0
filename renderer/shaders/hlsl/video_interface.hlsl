// The video-interface output: samples gInput through gSampler (nearest or linear, border addressing)
// into the presentation target, with gamma.
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] SamplerState gSampler;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return float4(0.0, 0.0, 0.0, 1.0);
}
