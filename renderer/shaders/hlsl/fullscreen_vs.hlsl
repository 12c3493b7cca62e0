// The shared vertex shader of the full-screen passes: three vertices from the vertex index, no
// vertex buffers, one triangle that covers the whole target. Texture coordinate (0, 0) is the
// target's top-left corner (clip-space y grows downwards on the SPIR-V target).
#include "fullscreen.hlsli"

FullscreenVertex VSMain(uint vertexId : SV_VertexID) {
    FullscreenVertex output;
    output.uv = float2((vertexId << 1) & 2, vertexId & 2);
    output.position = float4(output.uv * 2.0 - 1.0, 0.0, 1.0);
    return output;
}
