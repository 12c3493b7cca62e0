// The video-interface output with anti-aliased pixel scaling: every texel covers a block of output
// pixels with its own colour, and only the one output pixel that straddles a texel edge blends the two
// texels, by how much of it lies on each side (a linear sampler reads between the texel centres). At
// whole-number scales this is nearest sampling. The interface is the plain output's.
#include "video_interface.hlsli"

float4 PSMain(in FullscreenVertex input) : SV_Target {
    const float2 position = videoTexelPosition(input.uv);
    const float2 pixelsPerTexel = 1.0 / max(fwidth(position), float2(1e-6, 1e-6));
    const float2 edge = floor(position + 0.5);
    const float2 offset = clamp((position - edge) * pixelsPerTexel, -0.5, 0.5);
    return videoOutput(videoSample(edge + offset));
}
