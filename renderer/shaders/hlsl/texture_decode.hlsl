// Decodes texture memory (TMEM, one word per texel row position) into an RGBA32 float image.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
[[vk::binding(1, 0)]] Texture1D<uint> TMEM;
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
