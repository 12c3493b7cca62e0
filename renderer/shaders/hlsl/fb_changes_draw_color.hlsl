// Draws the changed pixels of a colour framebuffer: gColor where gBoolean marks a change; other
// pixels keep what the target holds.
#include "fb_changes_draw.hlsli"

float4 PSMain(in FullscreenVertex input) : SV_Target {
    const int3 texel = changeTexel(input.uv);
    if (gBoolean.Load(texel) == 0) {
        discard;
    }
    return gColor.Load(texel);
}
