// The world-transform pass of frame interpolation, one thread per vertex from vertexStart on: the
// workload's vertices in world space for the displayed frame.
//
// Matrices hold row vectors (a point p becomes p x M, as the CPU side writes them); read with the
// shader's default column-major packing, mul(M, v) is that product. Each vertex names its matrix by
// its world index; a matrix that is not there reads as the identity, a source value as zero.
//
// - Position: the source position moved back along its velocity by 1 - curFrameWeight, as a point
//   (w = 1) through worldMats: dstPos is the product, all four values.
// - Velocity: the same position at prevFrameWeight through prevWorldMats (the previous display
//   frame's matrix); dstVel = (dstPos.xyz - that.xyz, 0), how far the vertex moved since then.
// - Normal: the first three colour bytes read as signed values, as a direction (w = 0) through
//   invTWorldMats (the inverse transpose, which keeps normals perpendicular to a scaled surface),
//   normalised; dstNorm = (n, 0), or zero for a zero normal.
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

static const float4x4 Identity = float4x4(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0);

float loadFloat(Buffer<float> buffer, uint index) {
    uint count;
    buffer.GetDimensions(count);
    return index < count ? buffer[index] : 0.0;
}

float3 loadFloat3(Buffer<float> buffer, uint index) {
    return float3(loadFloat(buffer, index * 3u), loadFloat(buffer, index * 3u + 1u), loadFloat(buffer, index * 3u + 2u));
}

int loadInt(Buffer<int> buffer, uint index) {
    uint count;
    buffer.GetDimensions(count);
    return index < count ? buffer[index] : 0;
}

uint loadUint(Buffer<uint> buffer, uint index) {
    uint count;
    buffer.GetDimensions(count);
    return index < count ? buffer[index] : 0u;
}

// One function per buffer: structured buffers cannot be passed as arguments.
float4x4 loadWorldMatrix(uint index) {
    uint count;
    uint stride;
    worldMats.GetDimensions(count, stride);
    return index < count ? worldMats[index] : Identity;
}

float4x4 loadInverseTransposeMatrix(uint index) {
    uint count;
    uint stride;
    invTWorldMats.GetDimensions(count, stride);
    return index < count ? invTWorldMats[index] : Identity;
}

float4x4 loadPreviousWorldMatrix(uint index) {
    uint count;
    uint stride;
    prevWorldMats.GetDimensions(count, stride);
    return index < count ? prevWorldMats[index] : Identity;
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint i = gConstants.vertexStart + id.x;
    const uint matrixIndex = loadUint(srcIndices, i);
    const float3 position = loadFloat3(srcPos, i);
    const float3 velocity = loadFloat3(srcVel, i);

    const float3 current = position - velocity * (1.0 - gConstants.curFrameWeight);
    const float3 previous = position - velocity * (1.0 - gConstants.prevFrameWeight);
    const float4 worldPosition = mul(loadWorldMatrix(matrixIndex), float4(current, 1.0));
    const float4 previousPosition = mul(loadPreviousWorldMatrix(matrixIndex), float4(previous, 1.0));

    const uint colorIndex = i * 4u;
    const float3 rawNormal = float3(loadInt(srcNorm, colorIndex), loadInt(srcNorm, colorIndex + 1u), loadInt(srcNorm, colorIndex + 2u));
    const float3 normal = mul(loadInverseTransposeMatrix(matrixIndex), float4(rawNormal, 0.0)).xyz;
    const float length2 = dot(normal, normal);
    const float3 unit = length2 > 0.0 ? normal / sqrt(length2) : float3(0.0, 0.0, 0.0);

    uint count;
    uint stride;
    dstPos.GetDimensions(count, stride);
    if (i < count) {
        dstPos[i] = worldPosition;
    }
    dstNorm.GetDimensions(count, stride);
    if (i < count) {
        dstNorm[i] = float4(unit, 0.0);
    }
    dstVel.GetDimensions(count, stride);
    if (i < count) {
        dstVel[i] = float4(worldPosition.xyz - previousPosition.xyz, 0.0);
    }
}
