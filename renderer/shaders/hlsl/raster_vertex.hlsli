// RasterVS, the vertex half of the raster shader.
//
// Positions: a rectangle's vertices (render flag bit 0) are the corners of a unit quad (-1 to 1, y up),
// which the draw's screenScale and screenOffset place on the target; every other vertex is a screen
// position in console pixels and depth with its clip w (the vertex-processing output), turned into
// normalised coordinates over the pair's resolution (FbParams.resolution) first. Then
// clip = (ndc x screenScale + screenOffset, depth) x w, with y negated at the end because the SPIR-V
// target's clip space grows downwards. With the primitive depth source (other mode bit 2) every vertex
// takes the draw's primitive depth.
//
// Colours: the vertex colour goes out twice, interpolated (smooth) and for the provoking vertex (flat);
// texture coordinates (texels) pass through.
#ifndef VEXIL_RASTER_VERTEX_HLSLI
#define VEXIL_RASTER_VERTEX_HLSLI

#include "raster_common.hlsli"

void RasterVS(const RenderParams rp, in float4 iPosition, in float2 iUV, in float4 iColor, out float4 oPosition, out float2 oUV,
              out float4 oSmoothColor, out float4 oFlatColor) {
    float2 ndc = iPosition.xy;
    float depth = iPosition.z;
    float w = 1.0;
    if ((rp.flags & RenderFlagRectangle) == 0u) {
        ndc = float2(iPosition.x / FbParams.resolution.x * 2.0 - 1.0, 1.0 - iPosition.y / FbParams.resolution.y * 2.0);
        w = iPosition.w;
    }
    if (zSourcePrimitive(rp)) {
        depth = loadRDPParams(loadRenderIndices().instanceIndex).primDepth.x;
    }
    const float2 clip = ndc * gConstants.screenScale + gConstants.screenOffset;
    oPosition = float4(clip.x * w, -clip.y * w, depth * w, w);
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}

#endif
