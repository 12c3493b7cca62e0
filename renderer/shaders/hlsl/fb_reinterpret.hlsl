// Reinterprets a tile copy of a framebuffer as a texture of another pixel size or format, the way the
// console samples a framebuffer's memory as a texture: each source pixel becomes the console's bits of
// the source size (16-bit pixels dithered by ditherPattern at the pixel's position plus ditherOffset),
// the row's bits are read again in destination-sized pieces, the first piece in the most significant
// bits, and each piece is decoded as a texel of the destination format (texel_formats.hlsli), through
// the palette gInputTLUT when tlutFormat names one.
//
// Destination pixel x starts at source position x times sampleScale (the ratio of destination to
// source pixel sizes); a smaller destination takes piece x mod (source bits / destination bits) of its
// source pixel, a larger one joins that many source pixels.
//
// The palette is texture memory as the texture cache holds it (palette entries at 0x800 + 8 x index);
// tlutFormat: 0 none, 1 RGBA 5-5-5-1 entries, 2 IA entries (the other-mode TLUT value plus one, 0x8001
// and 0xC001, is read the same way). The constants carry no palette number, so 4-bit destinations
// index the first palette. Bytes the palette texture does not hold read as 0. YUV destinations are
// converted with the console's standard coefficients: the constants carry no draw's own.
#include "constants.hlsli"

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor;
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT;
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput;

uint readTMEMByte(uint address) {
    uint width;
    gInputTLUT.GetDimensions(width);
    return address < width ? (gInputTLUT.Load(int2(address, 0)) & 0xFFu) : 0u;
}

#include "texel_formats.hlsli"

// The other-mode TLUT value the palette kind stands for.
uint otherModeTLUT(uint tlutFormat) {
    if (tlutFormat == 0u) {
        return 0u;
    }
    const uint kind = tlutFormat - 1u;
    return (kind == 1u || (kind & 0xC000u) == 0xC000u) ? 0xC000u : 0x8000u;
}

uint sourceBits(uint2 sourcePixel, uint2 sourceSize) {
    if (sourcePixel.x >= sourceSize.x || sourcePixel.y >= sourceSize.y) {
        return 0u;
    }
    const float4 color = gInputColor.Load(int3(sourcePixel, 0));
    const uint dither = ditherValue(gConstants.ditherPattern, sourcePixel + gConstants.ditherOffset, gConstants.ditherRandomSeed);
    return encodeFramebufferPixel(gConstants.srcSiz, color, dither);
}

// The destination-sized piece of the source row's bits for destination pixel x.
uint destinationBits(uint x, uint y, uint srcSiz, uint dstSiz, uint2 sourceSize) {
    const uint dstBits = 4u << dstSiz;
    const uint sourceX = uint(floor(float(x) * gConstants.sampleScale));
    if (dstSiz <= srcSiz) {
        const uint pieces = 1u << (srcSiz - dstSiz);
        const uint piece = x & (pieces - 1u);
        const uint value = sourceBits(uint2(sourceX, y), sourceSize);
        const uint mask = dstBits == 32u ? 0xFFFFFFFFu : ((1u << dstBits) - 1u);
        return (value >> ((pieces - 1u - piece) * dstBits)) & mask;
    }
    const uint joined = 1u << (dstSiz - srcSiz);
    const uint srcBits = 4u << srcSiz;
    uint bits = 0u;
    for (uint i = 0; i < joined; i++) {
        bits = (bits << srcBits) | sourceBits(uint2(sourceX + i, y), sourceSize);
    }
    return bits;
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
    uint2 outputSize;
    gOutput.GetDimensions(outputSize.x, outputSize.y);
    if (any(id.xy >= gConstants.resolution) || any(id.xy >= outputSize)) {
        return;
    }
    uint2 sourceSize;
    gInputColor.GetDimensions(sourceSize.x, sourceSize.y);
    const uint srcSiz = min(gConstants.srcSiz, 3u);
    const uint dstSiz = min(gConstants.dstSiz, 3u);
    const uint bits = destinationBits(id.x, id.y, srcSiz, dstSiz, sourceSize);
    uint yuvPair = 0u;
    if (dstSiz == 2u && gConstants.dstFmt == VEXIL_FMT_YUV) {
        const uint first = id.x & ~1u;
        yuvPair = (destinationBits(first, id.y, srcSiz, dstSiz, sourceSize) << 16) | destinationBits(first + 1u, id.y, srcSiz, dstSiz, sourceSize);
    }
    gOutput[id.xy] = decodeTexelBits(gConstants.dstFmt, dstSiz, bits, otherModeTLUT(gConstants.tlutFormat), 0u, yuvPair, id.x,
                                     standardYUVConversion());
}
