// Averages the luminance histogram into LuminanceOutput, adapting over time.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;
[[vk::binding(1, 0)]] ByteAddressBuffer LuminanceHistogram;
[[vk::binding(2, 0)]] RWTexture2D<float> LuminanceOutput;

groupshared uint HistogramShared[64];

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
