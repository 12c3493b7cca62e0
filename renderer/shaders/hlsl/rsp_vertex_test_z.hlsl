// Tests one vertex against the background depth and passes on the faces of its group: when the
// vertex's screen position (screenPos, console pixels and depth) lies on the target (times
// resolutionScale) and its depth is not behind the depth there, the indexCount face indices from
// srcIndexStart are copied to dstIndexStart; otherwise those places get index 0, so every face of the
// group degenerates and draws nothing. Indices outside either buffer are skipped. With
// BACKGROUND_DEPTH_MULTISAMPLED the depth is multisampled and its first sample is tested.
#include "constants.hlsli"
#include "gpu_records.hlsli"

#define RASTER_FRAMEBUFFER_SET 1
#include "raster_framebuffer_set.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos;
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices;

bool vertexVisible() {
    uint positions;
    uint stride;
    screenPos.GetDimensions(positions, stride);
    if (gConstants.vertexIndex >= positions) {
        return false;
    }
    const float4 position = screenPos[gConstants.vertexIndex];
    const float2 pixel = floor(position.xy * gConstants.resolutionScale);
    uint2 size;
#if BACKGROUND_DEPTH_MULTISAMPLED
    uint samples;
    gBackgroundDepth.GetDimensions(size.x, size.y, samples);
#else
    gBackgroundDepth.GetDimensions(size.x, size.y);
#endif
    // Written so that a NaN position fails.
    if (!(pixel.x >= 0.0 && pixel.y >= 0.0 && pixel.x < float(size.x) && pixel.y < float(size.y))) {
        return false;
    }
#if BACKGROUND_DEPTH_MULTISAMPLED
    const float depth = gBackgroundDepth.Load(int2(pixel), 0);
#else
    const float depth = gBackgroundDepth.Load(int3(pixel, 0));
#endif
    return position.z <= depth;
}

[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    const bool visible = vertexVisible();
    uint sourceCount;
    uint destinationCount;
    uint stride;
    srcFaceIndices.GetDimensions(sourceCount, stride);
    dstFaceIndices.GetDimensions(destinationCount, stride);
    if (gConstants.dstIndexStart >= destinationCount) {
        return;
    }
    const uint written = min(gConstants.indexCount, destinationCount - gConstants.dstIndexStart);
    for (uint k = 0; k < written; k++) {
        const uint source = gConstants.srcIndexStart + k;
        const bool copied = visible && source >= gConstants.srcIndexStart && source < sourceCount;
        dstFaceIndices[gConstants.dstIndexStart + k] = copied ? srcFaceIndices[source] : 0u;
    }
}
