// Writes a depth image into memory as the console's 16-bit depth words; reads only offset and
// resolution of the constants. With MULTISAMPLED the input is a multisampled image.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput;
#if MULTISAMPLED
[[vk::binding(0, 1)]] Texture2DMS<float> gInput;
#else
[[vk::binding(0, 1)]] Texture2D<float> gInput;
#endif

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
