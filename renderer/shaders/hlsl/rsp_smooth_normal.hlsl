// Smooth vertex normals from the faces that share a vertex, written to dstWorldNorm (xyz, w 0): one
// thread per vertex of dstWorldNorm. The faces are the triangles of srcFaceIndices from indexStart,
// indexCount indices (three per face, every index naming a vertex of srcWorldPos). A face shares a
// vertex when one of its corners lies at the vertex's world position (srcWorldPos xyz), so vertices
// repeated at one place (a seam of texture coordinates or colours) are smoothed together. The
// vertex's normal is the sum of the normals of those faces (cross(b - a, c - a), so larger faces
// weigh more), normalised. A vertex no face with an area shares keeps its own normal, srcCol's xyz
// normalised (the lit vertex's normal), or 0 when that is 0. Faces naming a vertex past srcWorldPos
// are skipped, and indices past srcFaceIndices end the range.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPSmoothNormalCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> srcWorldPos;
[[vk::binding(2, 0)]] StructuredBuffer<float4> srcCol;
[[vk::binding(3, 0)]] StructuredBuffer<uint> srcFaceIndices;
[[vk::binding(4, 0)]] RWStructuredBuffer<float4> dstWorldNorm;

float3 normalisedOrZero(float3 value) {
    const float length2 = dot(value, value);
    return length2 > 0.0 ? value * rsqrt(length2) : float3(0.0, 0.0, 0.0);
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint outputs;
    uint stride;
    dstWorldNorm.GetDimensions(outputs, stride);
    uint positions;
    srcWorldPos.GetDimensions(positions, stride);
    uint indexTotal;
    srcFaceIndices.GetDimensions(indexTotal, stride);
    const uint vertex = id.x;
    if (vertex >= outputs || vertex >= positions) {
        return;
    }
    const float3 position = srcWorldPos[vertex].xyz;
    const uint first = min(gConstants.indexStart, indexTotal);
    const uint end = first + min(gConstants.indexCount, indexTotal - first);
    float3 sum = float3(0.0, 0.0, 0.0);
    for (uint i = first; i + 3u <= end; i += 3u) {
        const uint a = srcFaceIndices[i];
        const uint b = srcFaceIndices[i + 1u];
        const uint c = srcFaceIndices[i + 2u];
        if (a >= positions || b >= positions || c >= positions) {
            continue;
        }
        const float3 pa = srcWorldPos[a].xyz;
        const float3 pb = srcWorldPos[b].xyz;
        const float3 pc = srcWorldPos[c].xyz;
        if (all(pa == position) || all(pb == position) || all(pc == position)) {
            sum += cross(pb - pa, pc - pa);
        }
    }
    float3 normal = normalisedOrZero(sum);
    if (all(normal == float3(0.0, 0.0, 0.0))) {
        uint colors;
        srcCol.GetDimensions(colors, stride);
        normal = vertex < colors ? normalisedOrZero(srcCol[vertex].xyz) : float3(0.0, 0.0, 0.0);
    }
    dstWorldNorm[vertex] = float4(normal, 0.0);
}
