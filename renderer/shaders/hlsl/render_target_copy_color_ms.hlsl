// renderTargetCopyColor from a multisampled depth image of SAMPLE_COUNT samples.
#define MULTISAMPLED 1
#include "render_target_copy_color.hlsl"
