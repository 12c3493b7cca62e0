// Transforms the workload's vertices with their viewports, fog, lights, look-at vectors and
// transforms into screen positions, texture coordinates and colours.
#include "constants.hlsli"
#include "gpu_records.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPProcessCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos;
[[vk::binding(2, 0)]] Buffer<float> srcVel;
[[vk::binding(3, 0)]] Buffer<float> srcTc;
[[vk::binding(4, 0)]] Buffer<float> srcTcVel;
[[vk::binding(5, 0)]] Buffer<uint> srcCol;
[[vk::binding(6, 0)]] Buffer<int> srcNorm;
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices;
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices;
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices;
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices;
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts;
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices;
[[vk::binding(13, 0)]] StructuredBuffer<RSPViewport> rspViewportVector;
[[vk::binding(14, 0)]] StructuredBuffer<RSPFog> rspFogVector;
[[vk::binding(15, 0)]] StructuredBuffer<RSPLight> rspLightVector;
[[vk::binding(16, 0)]] StructuredBuffer<RSPLookAt> rspLookAtVector;
[[vk::binding(17, 0)]] StructuredBuffer<float4x4> viewProjTransforms;
[[vk::binding(18, 0)]] StructuredBuffer<float4x4> worldTransforms;
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos;
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc;
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol;

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
