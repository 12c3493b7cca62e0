// A filtered copy of gInput into gOutput: each texel of TextureSize becomes the 3 x 3 tent filter
// (weights 1 2 1 / 2 4 2 / 1 2 1 over 16) of the input around it, every tap read through gSampler
// (nearest, clamped addressing, so taps past an edge repeat the edge) at its centre, TexelSize being
// the size of one texel in texture coordinates. Texels past TextureSize or the output image are
// left alone.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint2 outputSize;
    gOutput.GetDimensions(outputSize.x, outputSize.y);
    if (any(id.xy >= gConstants.TextureSize) || any(id.xy >= outputSize)) {
        return;
    }
    const float2 centre = (float2(id.xy) + 0.5) * gConstants.TexelSize;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll]
    for (int j = -1; j <= 1; j++) {
        [unroll]
        for (int i = -1; i <= 1; i++) {
            const float weight = float((2 - abs(i)) * (2 - abs(j)));
            sum += weight * gInput.SampleLevel(gSampler, centre + float2(i, j) * gConstants.TexelSize, 0.0);
        }
    }
    gOutput[id.xy] = sum / 16.0;
}
