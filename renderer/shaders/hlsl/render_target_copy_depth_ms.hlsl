// renderTargetCopyDepth from a multisampled colour image of SAMPLE_COUNT samples.
#define MULTISAMPLED 1
#include "render_target_copy_depth.hlsl"
