// A framebuffer's image in game memory as the change and write-back passes see it: a buffer in the
// console's byte order read through a formatted view of its pixel size (8-bit elements for 4- and
// 8-bit pixels, 16-bit for 16-bit pixels, 32-bit for 32-bit pixels). A view element holds the bytes in
// little-endian order, so 16- and 32-bit pixels are byte-swapped on the way in and out. Rows are the
// framebuffer's width apart ((width << siz) / 2 bytes); 4-bit pixels share a byte, the even one in the
// high nibble. Elements the view does not hold read as 0 and are never written.
#ifndef VEXIL_FRAMEBUFFER_MEMORY_HLSLI
#define VEXIL_FRAMEBUFFER_MEMORY_HLSLI

#include "pixel_formats.hlsli"

uint framebufferElementIndex(uint siz, uint2 pixel, uint width) {
    if (siz == 0u) {
        return pixel.y * (width >> 1) + (pixel.x >> 1);
    }
    return pixel.y * width + pixel.x;
}

uint pixelFromElement(uint siz, uint element, uint x) {
    if (siz == 0u) {
        return (x & 1u) != 0 ? (element & 0xFu) : ((element >> 4) & 0xFu);
    }
    if (siz == 1u) {
        return element & 0xFFu;
    }
    return siz == 2u ? swapBytes16(element) : swapBytes32(element);
}

uint readFramebufferPixel(Buffer<uint> image, uint siz, uint2 pixel, uint width) {
    uint count;
    image.GetDimensions(count);
    const uint index = framebufferElementIndex(siz, pixel, width);
    return index < count ? pixelFromElement(siz, image[index], pixel.x) : 0u;
}

#endif
