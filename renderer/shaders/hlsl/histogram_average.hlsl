// The running average of the luminance (histogram_shared.hlsli), written to LuminanceOutput (0, 0):
// the measured average is the bin-weighted mean of the bins 1 to 63 over the pixels they hold
// (pixelCount less those of bin 0, at least 1), taken back from bins to luminance as
// exp2(minLuminance + (mean - 1) / 62 x luminanceRange); the value kept moves towards it by the
// fraction 1 - exp(-timeDelta x tau) of the difference. One group of 8 x 8 threads, one bin each.
#include "constants.hlsli"
#include "histogram_shared.hlsli"

[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;
[[vk::binding(1, 0)]] ByteAddressBuffer LuminanceHistogram;
[[vk::binding(2, 0)]] RWTexture2D<float> LuminanceOutput;

groupshared uint HistogramShared[64];

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID, uint groupIndex : SV_GroupIndex) {
    const uint count = LuminanceHistogram.Load(groupIndex * 4u);
    HistogramShared[groupIndex] = count * groupIndex;
    GroupMemoryBarrierWithGroupSync();
    [unroll]
    for (uint stride = HistogramBins / 2u; stride > 0u; stride >>= 1) {
        if (groupIndex < stride) {
            HistogramShared[groupIndex] += HistogramShared[groupIndex + stride];
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (groupIndex == 0u) {
        const uint dark = count;
        const float measured = float(max(gConstants.pixelCount, dark + 1u) - dark);
        const float meanBin = float(HistogramShared[0]) / measured;
        const float average = exp2(gConstants.minLuminance + (meanBin - 1.0) / 62.0 * gConstants.luminanceRange);
        const float kept = LuminanceOutput[uint2(0, 0)];
        const float rate = 1.0 - exp(-gConstants.timeDelta * gConstants.tau);
        LuminanceOutput[uint2(0, 0)] = kept + (average - kept) * rate;
    }
}
