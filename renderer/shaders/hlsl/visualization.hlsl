// Shows one of the raster set's images, chosen by RtParams.visualizationMode, through the raster
// pipeline layout: the image's texel at the pixel (the images have the target's size; a pixel past
// an image reads it as 0). Built twice: with DESCRIPTOR_INDEXING for devices with descriptor
// indexing (declaring the one-dimensional TMEM images) and without.
//
// Modes: 1 shading position (xyz as colour), 2 shading normal (xyz x 0.5 + 0.5), 3 specular,
// 4 diffuse, 5 instance id (a colour hashed from the id; id 0 black), 6 direct light, 7 indirect
// light, 8 reflection, 9 refraction, 10 transparent, 11 motion (gFlow xy x 0.5 + 0.5, blue 0),
// 12 reactive mask, 13 lock mask, 14 depth (grey), 15 filtered direct light, 16 filtered indirect
// light: each opaque (alpha 1), the colour channels as the image holds them. Mode 0 and any other
// value show nothing (alpha 0, which the pipeline's alpha blending leaves unchanged).
#include "fullscreen.hlsli"
#include "raster_set.hlsli"
#include "raster_framebuffer_set.hlsli"

float4 opaque(float3 color) {
    return float4(color, 1.0);
}

float3 idColor(uint id) {
    if (id == 0u) {
        return float3(0.0, 0.0, 0.0);
    }
    uint hash = id * 0x9E3779B1u;
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    return float3(float(hash & 0xFFu), float((hash >> 8) & 0xFFu), float((hash >> 16) & 0xFFu)) / 255.0;
}

float4 PSMain(in FullscreenVertex input) : SV_Target {
    const uint2 pixel = uint2(input.position.xy);
    switch (RtParams.visualizationMode) {
    case 1u: return opaque(gShadingPosition[pixel].xyz);
    case 2u: return opaque(gShadingNormal[pixel].xyz * 0.5 + 0.5);
    case 3u: return opaque(gShadingSpecular[pixel].rgb);
    case 4u: return opaque(gDiffuse[pixel].rgb);
    case 5u: return opaque(idColor(gInstanceId[pixel]));
    case 6u: return opaque(gDirectLightAccum[pixel].rgb);
    case 7u: return opaque(gIndirectLightAccum[pixel].rgb);
    case 8u: return opaque(gReflection[pixel].rgb);
    case 9u: return opaque(gRefraction[pixel].rgb);
    case 10u: return opaque(gTransparent[pixel].rgb);
    case 11u: return opaque(float3(gFlow[pixel].xy * 0.5 + 0.5, 0.0));
    case 12u: return opaque(gReactiveMask[pixel].rgb);
    case 13u: return opaque(gLockMask[pixel].rgb);
    case 14u: return opaque(gDepth[pixel].xxx);
    case 15u: return opaque(gFilteredDirectLight[pixel].rgb);
    case 16u: return opaque(gFilteredIndirectLight[pixel].rgb);
    default: return float4(0.0, 0.0, 0.0, 0.0);
    }
}
