// The raster framebuffer set: set 3 of the raster pipelines, set 1 of the vertex depth test
// (RASTER_FRAMEBUFFER_SET). With BACKGROUND_DEPTH_MULTISAMPLED the background depth is a
// multisampled image. Binding 1 has no shader name and is left undeclared.
#ifndef VEXIL_RASTER_FRAMEBUFFER_SET_HLSLI
#define VEXIL_RASTER_FRAMEBUFFER_SET_HLSLI

#include "gpu_records.hlsli"

#ifndef RASTER_FRAMEBUFFER_SET
#define RASTER_FRAMEBUFFER_SET 3
#endif

[[vk::binding(0, RASTER_FRAMEBUFFER_SET)]] ConstantBuffer<FramebufferParams> FbParams;
#if BACKGROUND_DEPTH_MULTISAMPLED
[[vk::binding(2, RASTER_FRAMEBUFFER_SET)]] Texture2DMS<float> gBackgroundDepth;
#else
[[vk::binding(2, RASTER_FRAMEBUFFER_SET)]] Texture2D<float> gBackgroundDepth;
#endif

#endif
