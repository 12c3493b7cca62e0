// The raster pixel modules: the ubershader's (RASTER_UBERSHADER 1, which always takes the flat colour
// and chooses by the smooth-shading flag) and the specialised smooth and flat ones (FLAT_COLOR 1 takes
// COLOR1 without interpolation; without it the flat colour is the smooth one). BACKGROUND_DEPTH_
// MULTISAMPLED builds the form for multisampled targets. The second output is the blend weight of the
// dual-source blend: the build moves it to location 0, index 1.
#include "raster_params.hlsli"
#include "raster_pixel.hlsli"

#if RASTER_UBERSHADER
#define RASTER_FLAT_INPUT 1
#else
#define RASTER_FLAT_INPUT FLAT_COLOR
#endif

void PSMain(in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 vertexSmoothColor : COLOR0,
#if RASTER_FLAT_INPUT
            nointerpolation in float4 vertexFlatColor : COLOR1,
#endif
            out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {
#if !RASTER_FLAT_INPUT
    const float4 vertexFlatColor = vertexSmoothColor;
#endif
    float4 resultColor;
    float4 resultAlpha;
    if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, RASTER_UBERSHADER != 0, resultColor,
                  resultAlpha)) {
        discard;
    }
    pixelColor = resultColor;
    pixelAlpha = resultAlpha;
}
