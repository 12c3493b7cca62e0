// Clears the luminance histogram (histogram_shared.hlsli): one group of 8 x 8 threads writes its 64
// bins to 0.
#include "histogram_shared.hlsli"

[[vk::binding(0, 0)]] RWByteAddressBuffer LuminanceHistogram;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const uint bin = id.y * 8u + id.x;
    if (id.x < 8u && bin < HistogramBins) {
        LuminanceHistogram.Store(bin * 4u, 0u);
    }
}
