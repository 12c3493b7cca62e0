// What the video-interface output passes share. The viewport covers the picture; its texture
// coordinate (0 to 1) spans the VI's view, videoResolution texels of gInput from its top-left corner,
// so texel position = uv x videoResolution and the sampled coordinate is that over textureResolution.
// Whatever lies outside the texture reads the sampler's opaque black border. The output applies the
// VI's gamma (1 when its gamma correction is off) to the colour channels; alpha is 1.
#ifndef VEXIL_VIDEO_INTERFACE_HLSLI
#define VEXIL_VIDEO_INTERFACE_HLSLI

#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] SamplerState gSampler;

float2 videoTexelPosition(float2 uv) {
    return uv * gConstants.videoResolution;
}

float4 videoSample(float2 texelPosition) {
    return gInput.SampleLevel(gSampler, texelPosition / max(gConstants.textureResolution, float2(1.0, 1.0)), 0.0);
}

float4 videoOutput(float4 color) {
    const float3 rgb = saturate(color.rgb);
    return float4(gConstants.gamma == 1.0 ? rgb : pow(rgb, gConstants.gamma), 1.0);
}

#endif
