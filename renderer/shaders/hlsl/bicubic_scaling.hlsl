// Bicubic scaling of gInput into gOutput: output texel (x, y) of OutputResolution lies at input
// position (x + 0.5) x InputResolution / OutputResolution - 0.5 (texel centres at whole numbers), and
// is the Catmull-Rom cubic (a = -0.5) of the 4 x 4 input texels around it, each axis weighted apart.
// Taps outside the input take the nearest edge texel (gSampler, nearest with clamped addressing).
// Texels past OutputResolution or the output image are left alone; an empty input writes nothing.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<BicubicCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;
[[vk::binding(3, 0)]] SamplerState gSampler;

// The Catmull-Rom weight of a tap at distance d (0 to 2) from the sample point.
float cubicWeight(float d) {
    const float x = abs(d);
    if (x < 1.0) {
        return (1.5 * x - 2.5) * x * x + 1.0;
    }
    if (x < 2.0) {
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    }
    return 0.0;
}

// Input texel (x, y), clamped to the input's edges, through the sampler at its centre.
float4 inputTexel(int x, int y) {
    const float2 size = float2(gConstants.InputResolution);
    return gInput.SampleLevel(gSampler, (float2(x, y) + 0.5) / size, 0.0);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint2 outputSize;
    gOutput.GetDimensions(outputSize.x, outputSize.y);
    if (any(id.xy >= gConstants.OutputResolution) || any(id.xy >= outputSize) || any(gConstants.InputResolution == 0u)) {
        return;
    }
    const float2 scale = float2(gConstants.InputResolution) / float2(gConstants.OutputResolution);
    const float2 position = (float2(id.xy) + 0.5) * scale - 0.5;
    const float2 base = floor(position);
    const float2 fraction = position - base;
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    [unroll]
    for (int j = -1; j <= 2; j++) {
        const float wy = cubicWeight(float(j) - fraction.y);
        [unroll]
        for (int i = -1; i <= 2; i++) {
            const float wx = cubicWeight(float(i) - fraction.x);
            sum += wx * wy * inputTexel(int(base.x) + i, int(base.y) + j);
        }
    }
    gOutput[id.xy] = sum;
}
