// Where a raster module takes its draw's five words from: the ubershader (RASTER_UBERSHADER 1) reads
// them from DynamicRenderParams at the draw's instance index; a specialised module has them as the
// specialisation constants 0 to 4, which the SPIR-V specialiser replaces by the draw's values before it
// folds. The vertex modules declare only the words they read (RASTER_VERTEX: 0, 1 and 4).
#ifndef VEXIL_RASTER_PARAMS_HLSLI
#define VEXIL_RASTER_PARAMS_HLSLI

#include "raster_common.hlsli"

#if RASTER_UBERSHADER
RenderParams getRenderParams() {
    return loadDynamicRenderParams(loadRenderIndices().instanceIndex);
}
#else
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
#if !RASTER_VERTEX
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;

// The words go through a local record, never straight into expressions: an expression of constants
// alone would become a specialisation-constant operation, which the build keeps out of the modules.
RenderParams getRenderParams() {
    RenderParams rp;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
#if RASTER_VERTEX
    rp.ccL = 0u;
    rp.ccH = 0u;
#else
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
#endif
    rp.flags = rpFlagsValue;
    return rp;
}
#endif

#endif
