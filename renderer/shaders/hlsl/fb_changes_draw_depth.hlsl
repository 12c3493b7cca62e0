// Writes the changed pixels of a depth framebuffer as depth: gDepth where gBoolean marks a change;
// other pixels keep their depth. The colour target is a dummy.
#include "fb_changes_draw.hlsli"

struct DepthOutput {
    float4 color : SV_Target;
    float depth : SV_Depth;
};

DepthOutput PSMain(in FullscreenVertex input) {
    const int3 texel = changeTexel(input.uv);
    if (gBoolean.Load(texel) == 0) {
        discard;
    }
    DepthOutput output;
    output.color = float4(0.0, 0.0, 0.0, 0.0);
    output.depth = gDepth.Load(texel);
    return output;
}
