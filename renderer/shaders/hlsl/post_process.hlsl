// Post-processing of the lit image with its motion (gFlow) and average luminance (gLumaAvg).
#include "fullscreen.hlsli"
#include "gpu_records.hlsli"

[[vk::binding(0, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] Texture2D<float4> gFlow;
[[vk::binding(3, 0)]] Texture2D<float> gLumaAvg;
[[vk::binding(4, 0)]] SamplerState gSampler;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return float4(0.0, 0.0, 0.0, 0.0);
}
