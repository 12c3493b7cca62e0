// textureCopy from a multisampled gInput of SAMPLE_COUNT samples: resolves into a single-sampled
// target.
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLE_COUNT> gInput;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return float4(0.0, 0.0, 0.0, 0.0);
}
