// Shows one of the raster set's images, chosen by RtParams.visualizationMode, through the raster
// pipeline layout. Built twice: with DESCRIPTOR_INDEXING for devices with descriptor indexing
// (declaring the one-dimensional TMEM images) and without.
#include "fullscreen.hlsli"
#include "raster_set.hlsli"
#include "raster_framebuffer_set.hlsli"

float4 PSMain(in FullscreenVertex input) : SV_Target {
    return float4(0.0, 0.0, 0.0, 0.0);
}
