// textureCopy from a multisampled gInput of SAMPLE_COUNT samples, resolving into a single-sampled
// target: the samples of the source texel are averaged.
#include "constants.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLE_COUNT> gInput;

float4 PSMain(in FullscreenVertex input) : SV_Target {
    uint2 size;
    uint samples;
    gInput.GetDimensions(size.x, size.y, samples);
    const float2 position = floor(input.uv * gConstants.uvScale + gConstants.uvScroll);
    const int2 texel = clamp(int2(position), int2(0, 0), int2(size) - 1);
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    for (int i = 0; i < SAMPLE_COUNT; i++) {
        sum += gInput.Load(texel, i);
    }
    return sum / float(SAMPLE_COUNT);
}
