// The raster vertex modules: the ubershader's (RASTER_UBERSHADER 1, which always hands on the flat
// colour) and the specialised smooth and flat ones (FLAT_COLOR 1 adds the COLOR1 output).
#define RASTER_VERTEX 1
#include "raster_params.hlsli"
#include "raster_vertex.hlsli"

#if RASTER_UBERSHADER
#define RASTER_FLAT_OUTPUT 1
#else
#define RASTER_FLAT_OUTPUT FLAT_COLOR
#endif

void VSMain(in float4 iPosition : POSITION, in float2 iUV : TEXCOORD, in float4 iColor : COLOR, out float4 oPosition : SV_POSITION,
            out float2 oUV : TEXCOORD, out float4 oSmoothColor : COLOR0
#if RASTER_FLAT_OUTPUT
            , out float4 oFlatColor : COLOR1
#endif
) {
#if !RASTER_FLAT_OUTPUT
    float4 oFlatColor;
#endif
    RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);
}
