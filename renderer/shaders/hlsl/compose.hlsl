// The composition of the lighting buffers into one colour. No part of the renderer defines how the
// buffers combine, so the pass hands its main input, the diffuse colour (gDiffuse sampled at the
// pixel through gSampler), through unchanged. Binding 1 of the set has no shader name.
#include "fullscreen.hlsli"

[[vk::binding(0, 0)]] SamplerState gSampler;
[[vk::binding(2, 0)]] Texture2D<float4> gDiffuse;
[[vk::binding(3, 0)]] Texture2D<float4> gDirectLight;
[[vk::binding(4, 0)]] Texture2D<float4> gIndirectLight;
[[vk::binding(5, 0)]] Texture2D<float4> gReflection;
[[vk::binding(6, 0)]] Texture2D<float4> gRefraction;
[[vk::binding(7, 0)]] Texture2D<float4> gTransparent;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return gDiffuse.SampleLevel(gSampler, input.uv, 0.0);
}
