// Writes a depth image into memory as the console's 16-bit depth words (pixel_formats.hlsli); reads
// only offset and resolution of the constants. With MULTISAMPLED the input is a multisampled image,
// whose first sample gives the pixel's depth.
#include "framebuffer_write.hlsli"

#if MULTISAMPLED
[[vk::binding(0, 1)]] Texture2DMS<float> gInput;
#else
[[vk::binding(0, 1)]] Texture2D<float> gInput;
#endif

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) {
        return;
    }
    uint2 targetSize;
#if MULTISAMPLED
    uint samples;
    gInput.GetDimensions(targetSize.x, targetSize.y, samples);
    const float depth = gInput.Load(targetTexel(id.xy + gConstants.offset, targetSize), 0);
#else
    gInput.GetDimensions(targetSize.x, targetSize.y);
    const float depth = gInput.Load(int3(targetTexel(id.xy + gConstants.offset, targetSize), 0));
#endif
    writeFramebufferElement(2u, id.xy + gConstants.offset, encodeDepth(depth));
}
