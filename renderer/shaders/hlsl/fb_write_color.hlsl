// Writes a colour image into memory words in the console's pixel format of size `siz`, dithering
// 16-bit pixels by `ditherPattern` at the pixel's framebuffer position (pixel_formats.hlsli). A 4-bit
// framebuffer is written a byte (two pixels) per even thread.
#include "framebuffer_write.hlsli"

[[vk::binding(0, 1)]] Texture2D<float4> gInput;

uint encodePixel(uint2 pixel, uint2 targetSize) {
    const float4 color = gInput.Load(int3(targetTexel(pixel, targetSize), 0));
    const uint dither = ditherValue(gConstants.ditherPattern, pixel, gConstants.ditherRandomSeed);
    return encodeFramebufferPixel(gConstants.siz, color, dither);
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= gConstants.resolution)) {
        return;
    }
    uint2 targetSize;
    gInput.GetDimensions(targetSize.x, targetSize.y);
    const uint2 pixel = id.xy + gConstants.offset;
    if (gConstants.siz == 0u) {
        if ((pixel.x & 1u) != 0) {
            return;
        }
        const uint low = pixel.x + 1u < gConstants.resolution.x ? encodePixel(pixel + uint2(1, 0), targetSize) : 0u;
        writeFramebufferElement(0u, pixel, (encodePixel(pixel, targetSize) << 4) | low);
        return;
    }
    writeFramebufferElement(gConstants.siz, pixel, encodePixel(pixel, targetSize));
}
