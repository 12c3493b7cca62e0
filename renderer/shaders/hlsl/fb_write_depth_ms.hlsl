// fbWriteDepth from a multisampled depth image.
#define MULTISAMPLED 1
#include "fb_write_depth.hlsl"
