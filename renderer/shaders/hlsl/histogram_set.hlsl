// Writes luminanceValue to LuminanceOutput (0, 0) in place of the running average, so the average
// starts from a known value.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<HistogramSetCB> gConstants;
[[vk::binding(1, 0)]] RWTexture2D<float> LuminanceOutput;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    LuminanceOutput[uint2(0, 0)] = gConstants.luminanceValue;
}
