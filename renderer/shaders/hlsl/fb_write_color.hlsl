// Writes a colour image into memory words in the console's pixel format fmt/siz, with dithering.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput;
[[vk::binding(0, 1)]] Texture2D<float4> gInput;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
