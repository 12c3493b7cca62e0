// Downsamples a render target by averaging boxes of ResolutionScale texels.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
