// Post-processing of the lit image with its motion (gFlow) and average luminance (gLumaAvg). No part
// of the renderer defines an effect for it, so the pass hands its main input (gInput sampled at the
// pixel through gSampler) through unchanged.
#include "fullscreen.hlsli"
#include "gpu_records.hlsli"

[[vk::binding(0, 0)]] ConstantBuffer<RaytracingParams> RtParams;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] Texture2D<float4> gFlow;
[[vk::binding(3, 0)]] Texture2D<float> gLumaAvg;
[[vk::binding(4, 0)]] SamplerState gSampler;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return gInput.SampleLevel(gSampler, input.uv, 0.0);
}
