// Reinterprets a framebuffer's colour as another pixel format (through the palette gInputTLUT).
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor;
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT;
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput;

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
