// Vertex processing of a workload, one thread per vertex from vertexStart on: the geometry
// microcode's transform, lighting, texture-coordinate generation and fog, done on the GPU.
//
// Matrices hold row vectors (a point p becomes p x M, as the CPU side writes them); read with the
// shader's default column-major packing, mul(M, v) is that product. Every index a vertex carries is
// checked against its buffer: a record that is not there reads as zeros, a matrix as the identity.
//
// - Position: the source position moved back along its velocity by 1 - curFrameWeight, through the
//   world transform and the view-projection transform of its indices, then through the viewport of
//   its projection: screen = (x/w x scale.x + translate.x, -y/w x scale.y + translate.y,
//   z/w x scale.z + translate.z) in console pixels and depth (0 to 1). dstPos = (screen, w), so a
//   rasteriser can rebuild clip coordinates; a w closer to 0 than 1e-6 is moved out to 1e-6 with its
//   sign (0 counts as positive).
// - Colour: the four colour bytes over 255. A vertex with a light count is lit instead: the bytes
//   are a signed normal (and alpha), turned by the world transform's upper 3 x 3 and normalised; the
//   last of its lights is the ambient colour, each other light adds colour x max(0, n . l) with l
//   its normalised direction, or, when its kc is not 0, a point light at posDir with l towards it and
//   the intensity times 1 / max(1, kc / 8 + kl x d / 256 + kq x d^2 / 65536) at distance d; the sum is
//   clamped to 1.
// - Texture coordinates: the source coordinates moved back along their velocity like the position.
//   With texture generation (look-at index bit 0) the source coordinates are the texture scales
//   instead: with the look-at record (index >> 2), d = (n . x, n . y) and u = 0.5 + 0.5 d, or
//   1 - acos(d) / pi with linear generation (bit 1); the coordinates are u x scale / 64 texels (a scale
//   of 0x07C0 spans 31 texels). The arc cosine is a polynomial good to 2e-8 rather than the driver's,
//   whose precision the graphics API leaves loose (thousands of units in the last place).
// - Fog: a fog index f > 0 replaces alpha by clamp(z/w x mul + offset, 0, 255) / 255 with fog record
//   f - 1.
//
// prevFrameWeight is not needed: this pass writes no motion.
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

static const float Pi = 3.14159265358979;

uint loadUint(Buffer<uint> buffer, uint index) {
    uint count;
    buffer.GetDimensions(count);
    return index < count ? buffer[index] : 0u;
}

int loadInt(Buffer<int> buffer, uint index) {
    uint count;
    buffer.GetDimensions(count);
    return index < count ? buffer[index] : 0;
}

float loadFloat(Buffer<float> buffer, uint index) {
    uint count;
    buffer.GetDimensions(count);
    return index < count ? buffer[index] : 0.0;
}

float3 loadFloat3(Buffer<float> buffer, uint index) {
    return float3(loadFloat(buffer, index * 3u), loadFloat(buffer, index * 3u + 1u), loadFloat(buffer, index * 3u + 2u));
}

float2 loadFloat2(Buffer<float> buffer, uint index) {
    return float2(loadFloat(buffer, index * 2u), loadFloat(buffer, index * 2u + 1u));
}

static const float4x4 Identity = float4x4(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0);

float4x4 loadWorldTransform(uint index) {
    uint count;
    uint stride;
    worldTransforms.GetDimensions(count, stride);
    return index < count ? worldTransforms[index] : Identity;
}

float4x4 loadViewProjTransform(uint index) {
    uint count;
    uint stride;
    viewProjTransforms.GetDimensions(count, stride);
    return index < count ? viewProjTransforms[index] : Identity;
}

RSPViewport loadViewport(uint index) {
    uint count;
    uint stride;
    rspViewportVector.GetDimensions(count, stride);
    RSPViewport viewport = (RSPViewport)0;
    if (index < count) {
        viewport = rspViewportVector[index];
    }
    return viewport;
}

RSPLight loadLight(uint index) {
    uint count;
    uint stride;
    rspLightVector.GetDimensions(count, stride);
    RSPLight light = (RSPLight)0;
    if (index < count) {
        light = rspLightVector[index];
    }
    return light;
}

RSPLookAt loadLookAt(uint index) {
    uint count;
    uint stride;
    rspLookAtVector.GetDimensions(count, stride);
    RSPLookAt lookAt = (RSPLookAt)0;
    if (index < count) {
        lookAt = rspLookAtVector[index];
    }
    return lookAt;
}

RSPFog loadFog(uint index) {
    uint count;
    uint stride;
    rspFogVector.GetDimensions(count, stride);
    RSPFog fog = (RSPFog)0;
    if (index < count) {
        fog = rspFogVector[index];
    }
    return fog;
}

// The arc cosine by the classic minimax polynomial in sqrt(1 - |x|) (error below 2e-8 on [0, 1]),
// mirrored for negative x.
float2 arcCosine(float2 x) {
    const float2 a = abs(x);
    float2 p = -0.0012624911;
    p = p * a + 0.0066700901;
    p = p * a - 0.0170881256;
    p = p * a + 0.0308918810;
    p = p * a - 0.0501743046;
    p = p * a + 0.0889789874;
    p = p * a - 0.2145988016;
    p = p * a + 1.5707963050;
    const float2 angle = sqrt(1.0 - a) * p;
    return float2(x.x < 0.0 ? Pi - angle.x : angle.x, x.y < 0.0 ? Pi - angle.y : angle.y);
}

float3 normalizeOrZero(float3 v) {
    const float length2 = dot(v, v);
    return length2 > 0.0 ? v * rsqrt(length2) : float3(0.0, 0.0, 0.0);
}

float3 lightColor(float3 normal, float3 worldPosition, uint first, uint count) {
    float3 total = loadLight(first + count - 1u).col;
    for (uint k = 0; k + 1u < count; k++) {
        const RSPLight light = loadLight(first + k);
        float intensity;
        if (light.kc != 0) {
            const float3 toLight = light.posDir - worldPosition;
            const float distance = length(toLight);
            const float falloff = float(light.kc) / 8.0 + float(light.kl) * distance / 256.0 + float(light.kq) * distance * distance / 65536.0;
            intensity = max(dot(normal, normalizeOrZero(toLight)), 0.0) / max(falloff, 1.0);
        }
        else {
            intensity = max(dot(normal, normalizeOrZero(light.posDir)), 0.0);
        }
        total += light.col * intensity;
    }
    return saturate(total);
}

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (id.x >= gConstants.vertexCount) {
        return;
    }
    const uint i = gConstants.vertexStart + id.x;
    const float rewind = 1.0 - gConstants.curFrameWeight;

    const float3 position = loadFloat3(srcPos, i) - loadFloat3(srcVel, i) * rewind;
    const float4x4 world = loadWorldTransform(loadUint(srcWorldIndices, i));
    const uint viewProjIndex = loadUint(srcViewProjIndices, i);
    const float4 worldPosition = mul(world, float4(position, 1.0));
    const float4 clip = mul(loadViewProjTransform(viewProjIndex), worldPosition);
    const float w = abs(clip.w) < 1e-6 ? (clip.w < 0.0 ? -1e-6 : 1e-6) : clip.w;
    const float3 normalized = clip.xyz / w;
    const RSPViewport viewport = loadViewport(viewProjIndex);
    const float3 screen = float3(normalized.x, -normalized.y, normalized.z) * viewport.scale + viewport.translate;

    const uint colorIndex = i * 4u;
    float4 color = float4(loadUint(srcCol, colorIndex), loadUint(srcCol, colorIndex + 1u), loadUint(srcCol, colorIndex + 2u),
                          loadUint(srcCol, colorIndex + 3u)) / 255.0;
    const float3 rawNormal = float3(loadInt(srcNorm, colorIndex), loadInt(srcNorm, colorIndex + 1u), loadInt(srcNorm, colorIndex + 2u));
    const float3 normal = normalizeOrZero(mul((float3x3)world, rawNormal));
    const uint lightCount = loadUint(srcLightCounts, i);
    if (lightCount != 0) {
        color.rgb = lightColor(normal, worldPosition.xyz, loadUint(srcLightIndices, i), lightCount);
    }

    const uint lookAtIndex = loadUint(srcLookAtIndices, i);
    float2 texcoord = loadFloat2(srcTc, i);
    if ((lookAtIndex & 1u) != 0) {
        const RSPLookAt lookAt = loadLookAt(lookAtIndex >> 2);
        const float2 facing = clamp(float2(dot(normal, lookAt.x), dot(normal, lookAt.y)), -1.0, 1.0);
        const float2 generated = (lookAtIndex & 2u) != 0 ? 1.0 - arcCosine(facing) / Pi : facing * 0.5 + 0.5;
        texcoord = generated * texcoord / 64.0;
    }
    else {
        texcoord -= loadFloat2(srcTcVel, i) * rewind;
    }

    const uint fogIndex = loadUint(srcFogIndices, i);
    if (fogIndex != 0) {
        const RSPFog fog = loadFog(fogIndex - 1u);
        color.a = clamp(normalized.z * fog.mul + fog.offset, 0.0, 255.0) / 255.0;
    }

    uint count;
    uint stride;
    dstPos.GetDimensions(count, stride);
    if (i < count) {
        dstPos[i] = float4(screen, w);
    }
    dstTc.GetDimensions(count, stride);
    if (i < count) {
        dstTc[i] = texcoord;
    }
    dstCol.GetDimensions(count, stride);
    if (i < count) {
        dstCol[i] = color;
    }
}
