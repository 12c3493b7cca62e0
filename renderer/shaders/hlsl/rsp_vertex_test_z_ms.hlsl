// rspVertexTestZ against a multisampled background depth.
#define BACKGROUND_DEPTH_MULTISAMPLED 1
#include "rsp_vertex_test_z.hlsl"
