// Transforms vertices into world space for frame interpolation: positions, normals and velocities.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPWorldCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<int> srcNorm;
[[vk::binding(4, 0)]] Buffer<uint> srcIndices;
[[vk::binding(5, 0)]] StructuredBuffer<float4x4> worldMats;
[[vk::binding(6, 0)]] StructuredBuffer<float4x4> invTWorldMats;
[[vk::binding(7, 0)]] StructuredBuffer<float4x4> prevWorldMats;
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm;
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
