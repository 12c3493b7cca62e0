// Tests a vertex's screen position against the background depth and writes the faces that pass
// from srcFaceIndices to dstFaceIndices. With BACKGROUND_DEPTH_MULTISAMPLED the depth is
// multisampled.
#include "constants.hlsli"
#include "gpu_records.hlsli"

#define RASTER_FRAMEBUFFER_SET 1
#include "raster_framebuffer_set.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices;

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
}
