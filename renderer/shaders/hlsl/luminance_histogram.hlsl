// Counts the luminance of HDRTexture's pixels into LuminanceHistogram (histogram_shared.hlsli),
// adding to the counts it holds: each pixel of inputWidth x inputHeight goes to bin 0 when its
// luminance is below MinimumLuminance, else to bin 1 + floor((log2 luminance - minLuminance) x
// oneOverLuminanceRange x 62), held to 1 to 63. Each group counts its 8 x 8 pixels in shared memory
// first, then adds its 64 bins to the buffer.
#include "constants.hlsli"
#include "histogram_shared.hlsli"

[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> HDRTexture;
[[vk::binding(2, 0)]] RWByteAddressBuffer LuminanceHistogram;

groupshared uint HistogramShared[64];

uint binOf(float luminance) {
    if (luminance < MinimumLuminance) {
        return 0u;
    }
    const float position = saturate((log2(luminance) - gConstants.minLuminance) * gConstants.oneOverLuminanceRange);
    return min(uint(position * 62.0) + 1u, HistogramBins - 1u);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID, uint groupIndex : SV_GroupIndex) {
    HistogramShared[groupIndex] = 0u;
    GroupMemoryBarrierWithGroupSync();
    if (id.x < gConstants.inputWidth && id.y < gConstants.inputHeight) {
        const float3 color = HDRTexture.Load(int3(id.xy, 0)).rgb;
        InterlockedAdd(HistogramShared[binOf(luminanceOf(color))], 1u);
    }
    GroupMemoryBarrierWithGroupSync();
    const uint count = HistogramShared[groupIndex];
    if (count != 0u) {
        LuminanceHistogram.InterlockedAdd(groupIndex * 4u, count);
    }
}
