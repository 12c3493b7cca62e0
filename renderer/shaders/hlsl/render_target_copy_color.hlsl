// Copies a depth image into a colour target of the same framebuffer, as the console shows a depth
// buffer read as a colour image: each depth becomes the console's 16-bit depth word, read as an RGBA
// 5-5-5-1 colour. Source and target share their pixel grid. The layout has the copies' shared
// constant range; this shader reads no constants. With MULTISAMPLED the input has SAMPLE_COUNT
// samples and each sample copies its own.
#include "constants.hlsli"
#include "fullscreen.hlsli"
#include "pixel_formats.hlsli"

[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#if MULTISAMPLED
[[vk::binding(1, 0)]] Texture2DMS<float, SAMPLE_COUNT> gInput;
#else
[[vk::binding(1, 0)]] Texture2D<float> gInput;
#endif

#if MULTISAMPLED
float4 PSMain(in FullscreenVertex input, uint sampleIndex : SV_SampleIndex) : SV_Target {
    uint2 size;
    uint samples;
    gInput.GetDimensions(size.x, size.y, samples);
    const int2 texel = min(int2(input.position.xy), int2(size) - 1);
    return decodeRGBA16(encodeDepth(gInput.Load(texel, sampleIndex)));
}
#else
float4 PSMain(in FullscreenVertex input) : SV_Target {
    uint2 size;
    gInput.GetDimensions(size.x, size.y);
    const int2 texel = min(int2(input.position.xy), int2(size) - 1);
    return decodeRGBA16(encodeDepth(gInput.Load(int3(texel, 0))));
}
#endif
