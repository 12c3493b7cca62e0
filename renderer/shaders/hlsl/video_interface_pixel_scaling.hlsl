// The video-interface output with anti-aliased pixel scaling: every texel covers a block of output
// pixels with its own colour, and only the one output pixel that straddles a texel edge blends the two
// texels, by how much of it lies on each side. At whole-number scales this is nearest sampling. The
// interface is the plain output's; the blend is computed here from the texels themselves (outside the
// texture, the border's opaque black) rather than by the linear sampler, whose anisotropic filtering
// may widen its footprint where these coordinates jump from texel to texel.
#include "video_interface.hlsli"

float4 borderTexel(int2 texel) {
    uint2 size;
    gInput.GetDimensions(size.x, size.y);
    const bool inside = all(texel >= 0) && all(texel < int2(size)) && all(float2(texel) < gConstants.textureResolution);
    return inside ? gInput.Load(int3(texel, 0)) : float4(0.0, 0.0, 0.0, 1.0);
}

float4 PSMain(in FullscreenVertex input) : SV_Target {
    const float2 position = videoTexelPosition(input.uv);
    const float2 pixelsPerTexel = 1.0 / max(fwidth(position), float2(1e-6, 1e-6));
    const float2 edge = floor(position + 0.5);
    // The point to read, in texels; texel centres lie at whole numbers plus one half.
    const float2 readAt = edge + clamp((position - edge) * pixelsPerTexel, -0.5, 0.5) - 0.5;
    const int2 first = int2(floor(readAt));
    const float2 weight = readAt - float2(first);
    const float4 top = lerp(borderTexel(first), borderTexel(first + int2(1, 0)), weight.x);
    const float4 bottom = lerp(borderTexel(first + int2(0, 1)), borderTexel(first + int2(1, 1)), weight.x);
    return videoOutput(lerp(top, bottom, weight.y));
}
