// Copies a colour image into the depth target of the same framebuffer, as the console reads a colour
// image used as a depth buffer: each colour becomes an RGBA 5-5-5-1 word (no dithering) that is read as
// the console's depth word. The colour output (the target is a dummy) is the source colour. Both
// colour formats hold UNORM colours, so usesHDR selects nothing here. With MULTISAMPLED the input has
// SAMPLE_COUNT samples and each sample copies its own.
#include "constants.hlsli"
#include "fullscreen.hlsli"
#include "pixel_formats.hlsli"

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#if MULTISAMPLED
[[vk::binding(1, 0)]] Texture2DMS<float4, SAMPLE_COUNT> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput;
#endif

struct DepthOutput {
    float4 color : SV_Target;
    float depth : SV_Depth;
};

DepthOutput copyColor(float4 color) {
    DepthOutput output;
    output.color = color;
    output.depth = decodeDepth(encodeRGBA16(color, VEXIL_NO_DITHER));
    return output;
}

#if MULTISAMPLED
DepthOutput PSMain(in FullscreenVertex input, uint sampleIndex : SV_SampleIndex) {
    uint2 size;
    uint samples;
    gInput.GetDimensions(size.x, size.y, samples);
    const int2 texel = min(int2(input.position.xy), int2(size) - 1);
    return copyColor(gInput.Load(texel, sampleIndex));
}
#else
DepthOutput PSMain(in FullscreenVertex input) {
    uint2 size;
    gInput.GetDimensions(size.x, size.y);
    const int2 texel = min(int2(input.position.xy), int2(size) - 1);
    return copyColor(gInput.Load(int3(texel, 0)));
}
#endif
