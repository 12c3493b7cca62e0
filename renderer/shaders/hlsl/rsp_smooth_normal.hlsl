// Averages face normals into smooth per-vertex normals.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> srcWorldPos;
[[vk::binding(2, 0)]] StructuredBuffer<float4> srcCol;
[[vk::binding(3, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> dstWorldNorm;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
