// What the raster shaders share: the raster pipeline layout's bindings and push constants, the bits
// of the render flags and of the rasteriser's other-mode words they read, and the per-draw records.
//
// The five words of a draw (RenderParams) reach the code as a function argument: the ubershader
// reads them from DynamicRenderParams, the specialised modules build them from their specialisation
// constants. Every decision on them is an `if` or a `switch` on the words (never a select between two
// computed values), so that a specialised module keeps only the code its draw state reaches.
#ifndef VEXIL_RASTER_COMMON_HLSLI
#define VEXIL_RASTER_COMMON_HLSLI

#include "constants.hlsli"
#include "gpu_records.hlsli"
#include "raster_set.hlsli"
#include "raster_framebuffer_set.hlsli"

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

// Render flags (the description's `flags` word).
static const uint RenderFlagRectangle = 1u << 0;
static const uint RenderFlagSmoothShade = 1u << 3;
static const uint RenderFlagTrueBilinear = 1u << 4;
static const uint RenderFlagDynamicTiles = 1u << 7;
static const uint RenderFlagRawTMEM = 1u << 8;
static const uint RenderFlagTile0AddressShift = 9u;  // cms at bits 9-10, cmt at 11-12
static const uint RenderFlagTile1AddressShift = 13u; // cms at bits 13-14, cmt at 15-16
static const uint RenderFlagUpscale = 1u << 27;
static const uint RenderFlagScaleLOD = 1u << 28;

// Other-mode high word.
static const uint CycleOne = 0u;
static const uint CycleTwo = 1u;
static const uint CycleCopy = 2u;
static const uint CycleFill = 3u;

uint cycleType(RenderParams rp) {
    return (rp.omH >> 20) & 3u;
}

// The texture filter (bits 12-13): 0 point, 2 bilinear, 3 average; 1 samples like point.
uint textureFilter(RenderParams rp) {
    return (rp.omH >> 12) & 3u;
}

bool textureLOD(RenderParams rp) {
    return (rp.omH & (1u << 16)) != 0u;
}

// The palette mode (bits 14-15) as the texel decoder takes it.
uint tlutMode(RenderParams rp) {
    return rp.omH & 0xC000u;
}

uint rgbDither(RenderParams rp) {
    return (rp.omH >> 6) & 3u;
}

uint alphaDither(RenderParams rp) {
    return (rp.omH >> 4) & 3u;
}

// Other-mode low word.
bool alphaCompare(RenderParams rp) {
    return (rp.omL & 1u) != 0u;
}

bool alphaCompareDithered(RenderParams rp) {
    return (rp.omL & 3u) == 3u;
}

bool zSourcePrimitive(RenderParams rp) {
    return (rp.omL & (1u << 2)) != 0u;
}

bool depthCompare(RenderParams rp) {
    return (rp.omL & (1u << 4)) != 0u;
}

uint coverageDestination(RenderParams rp) {
    return (rp.omL >> 8) & 3u;
}

uint depthMode(RenderParams rp) {
    return (rp.omL >> 10) & 3u;
}

bool coverageTimesAlpha(RenderParams rp) {
    return (rp.omL & (1u << 12)) != 0u;
}

bool alphaFromCoverage(RenderParams rp) {
    return (rp.omL & (1u << 13)) != 0u;
}

bool forceBlend(RenderParams rp) {
    return (rp.omL & (1u << 14)) != 0u;
}

// The draw's records; an index outside its list reads as zeros.
RenderIndices loadRenderIndices() {
    uint count;
    uint stride;
    instanceRenderIndices.GetDimensions(count, stride);
    RenderIndices indices = (RenderIndices)0;
    if (gConstants.renderIndex < count) {
        indices = instanceRenderIndices[gConstants.renderIndex];
    }
    return indices;
}

RDPParams loadRDPParams(uint instanceIndex) {
    uint count;
    uint stride;
    instanceRDPParams.GetDimensions(count, stride);
    RDPParams params = (RDPParams)0;
    if (instanceIndex < count) {
        params = instanceRDPParams[instanceIndex];
    }
    return params;
}

RenderParams loadDynamicRenderParams(uint instanceIndex) {
    uint count;
    uint stride;
    DynamicRenderParams.GetDimensions(count, stride);
    RenderParams rp = (RenderParams)0;
    if (instanceIndex < count) {
        rp = DynamicRenderParams[instanceIndex];
    }
    return rp;
}

// A colour of the draw's records as the rasteriser's 8-bit channels.
int4 colorBytes(float4 color) {
    return int4(floor(saturate(color) * 255.0 + 0.5));
}

// A value 0 to 255 per pixel and frame, for the combiner's noise input, the noise dithers and the
// post-blend noise.
uint pixelNoise(uint2 pixel, uint frame, uint salt) {
    uint hash = pixel.x * 0x8DA6B343u ^ pixel.y * 0xD8163841u ^ frame * 0xCB1AB31Fu ^ salt * 0x9E3779B9u;
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 12;
    hash *= 0x297A2D39u;
    hash ^= hash >> 15;
    return hash >> 24;
}

#endif
