// Writes a fixed luminance in place of the adapted one.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<HistogramSetCB> gConstants;
[[vk::binding(1, 0)]] RWTexture2D<float> LuminanceOutput;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    LuminanceOutput[uint2(0, 0)] = gConstants.luminanceValue;
}
