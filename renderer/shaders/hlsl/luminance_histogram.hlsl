// Counts the luminance of HDRTexture's pixels into LuminanceHistogram.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> HDRTexture;
[[vk::binding(2, 0)]] RWByteAddressBuffer LuminanceHistogram;

groupshared uint HistogramShared[64];

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
