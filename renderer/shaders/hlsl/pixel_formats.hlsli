// The console's framebuffer pixel formats, its 16-bit depth word and its dithering, shared by every
// pass that moves pixels between the GPU and game memory. The C++ decoders of vexil/pixel_formats.h
// follow the same rules.
//
// Colours on the GPU are UNORM values in [0, 1] in both colour-target formats (8 and 16 bits per
// channel); a conversion into console bits first rounds to the console's 8-bit channel, which is
// exact for 8-bit targets, so neither conversion depends on the high-precision colour choice.
//
// Framebuffer pixels: 32-bit RGBA 8-8-8-8 (red in the top byte), 16-bit RGBA 5-5-5-1, 8-bit pixels
// (colour-indexed or intensity images: the byte is the red channel going out and an intensity coming
// back) and 4-bit pixels the same way with a nibble. Memory holds them in the console's big-endian
// byte order.
//
// Depth word: the rasteriser's 18-bit depth (the float depth times 0x3FFFF) stored in 14 bits as a
// 3-bit exponent, the number of leading one bits among bits 17 to 11 (at most 7), and the 11 bits that
// follow those ones, above a 2-bit delta that is written as 0.
//
// Dithering (`ditherPattern`, the rasteriser's colour dither modes): 0 the magic square, 1 the Bayer
// matrix, both 4 x 4 matrices of values 0 to 7 indexed by the pixel's position (row y & 3, column
// x & 3) as the rasteriser holds them: the magic square 0 6 1 7 / 4 2 5 3 / 3 5 2 4 / 7 1 6 0, and its
// Bayer matrix 0 4 1 5 / 4 0 5 1 / 3 7 2 6 / 7 3 6 2, which is not the textbook ordered-dither
// matrix; 2 noise, a value 0 to 7
// hashed from the position and `ditherRandomSeed`; 3 (and anything else) no dithering. Reducing an 8-bit
// channel to 5 bits adds one when its three dropped bits exceed the dither value (at most 31); without
// dithering the bits are dropped.
#ifndef VEXIL_PIXEL_FORMATS_HLSLI
#define VEXIL_PIXEL_FORMATS_HLSLI

#define VEXIL_FMT_RGBA 0u
#define VEXIL_FMT_YUV 1u
#define VEXIL_FMT_CI 2u
#define VEXIL_FMT_IA 3u
#define VEXIL_FMT_I 4u
#define VEXIL_FMT_DEPTH 5u

#define VEXIL_DITHER_MAGIC_SQUARE 0u
#define VEXIL_DITHER_BAYER 1u
#define VEXIL_DITHER_NOISE 2u
#define VEXIL_NO_DITHER 8u

uint swapBytes16(uint value) {
    return ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
}

uint swapBytes32(uint value) {
    return (value << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) | (value >> 24);
}

// Widening by bit replication, so that the largest value becomes 255.
uint expand5(uint value) {
    return (value << 3) | (value >> 2);
}

uint expand4(uint value) {
    return value * 17u;
}

uint expand3(uint value) {
    return (value << 5) | (value << 2) | (value >> 1);
}

float4 bytesToColor(uint4 bytes) {
    return float4(bytes) / 255.0;
}

// A colour channel as the console's 8-bit value.
uint4 colorToBytes(float4 color) {
    return uint4(floor(saturate(color) * 255.0 + 0.5));
}

float4 decodeRGBA16(uint word) {
    return bytesToColor(uint4(expand5((word >> 11) & 31u), expand5((word >> 6) & 31u), expand5((word >> 1) & 31u), (word & 1u) * 255u));
}

float4 decodeRGBA8(uint word) {
    return bytesToColor(uint4(word >> 24, (word >> 16) & 0xFFu, (word >> 8) & 0xFFu, word & 0xFFu));
}

float4 decodeIntensity8(uint value) {
    return bytesToColor(uint4(value, value, value, value));
}

// The dither value of a pixel, 0 to 7, or VEXIL_NO_DITHER.
uint ditherValue(uint pattern, uint2 position, uint seed) {
    // Each matrix packed four bits per entry, row 0 in the low 16 bits, x in the low nibble.
    const uint2 magicSquare = uint2(0x35247160u, 0x06174253u);
    const uint2 bayer = uint2(0x15045140u, 0x26376273u);
    const uint shift = ((position.y & 1u) << 4) + ((position.x & 3u) << 2);
    if (pattern == VEXIL_DITHER_MAGIC_SQUARE) {
        return ((position.y & 2u) != 0 ? magicSquare.y : magicSquare.x) >> shift & 7u;
    }
    if (pattern == VEXIL_DITHER_BAYER) {
        return ((position.y & 2u) != 0 ? bayer.y : bayer.x) >> shift & 7u;
    }
    if (pattern == VEXIL_DITHER_NOISE) {
        uint hash = position.x * 0x8DA6B343u ^ position.y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
        hash ^= hash >> 15;
        hash *= 0x2C1B3C6Du;
        hash ^= hash >> 12;
        return hash >> 29;
    }
    return VEXIL_NO_DITHER;
}

uint reduceTo5Bits(uint channel, uint dither) {
    const uint up = (dither != VEXIL_NO_DITHER && (channel & 7u) > dither) ? 1u : 0u;
    return min((channel >> 3) + up, 31u);
}

uint encodeRGBA16(float4 color, uint dither) {
    const uint4 bytes = colorToBytes(color);
    return (reduceTo5Bits(bytes.r, dither) << 11) | (reduceTo5Bits(bytes.g, dither) << 6) | (reduceTo5Bits(bytes.b, dither) << 1) |
           (bytes.a >> 7);
}

uint encodeRGBA8(float4 color) {
    const uint4 bytes = colorToBytes(color);
    return (bytes.r << 24) | (bytes.g << 16) | (bytes.b << 8) | bytes.a;
}

// A framebuffer pixel of `siz` (0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit) as colour.
float4 decodeFramebufferPixel(uint siz, uint value) {
    if (siz == 3u) {
        return decodeRGBA8(value);
    }
    if (siz == 2u) {
        return decodeRGBA16(value);
    }
    if (siz == 1u) {
        return decodeIntensity8(value & 0xFFu);
    }
    return decodeIntensity8(expand4(value & 0xFu));
}

// A colour as a framebuffer pixel of `siz`; only 16-bit pixels are dithered, as on the console.
uint encodeFramebufferPixel(uint siz, float4 color, uint dither) {
    if (siz == 3u) {
        return encodeRGBA8(color);
    }
    if (siz == 2u) {
        return encodeRGBA16(color, dither);
    }
    const uint red = colorToBytes(color).r;
    return siz == 1u ? red : red >> 4;
}

uint depthExponent(uint depth18) {
    const uint inverted = ~(depth18 >> 11) & 0x7Fu;
    return inverted == 0 ? 7u : 6u - firstbithigh(inverted);
}

uint depthMantissaShift(uint exponent) {
    return exponent < 6u ? 6u - exponent : 0u;
}

uint encodeDepth(float depth) {
    const uint depth18 = uint(floor(saturate(depth) * 262143.0 + 0.5));
    const uint exponent = depthExponent(depth18);
    const uint mantissa = (depth18 >> depthMantissaShift(exponent)) & 0x7FFu;
    return (exponent << 13) | (mantissa << 2);
}

float decodeDepth(uint word) {
    const uint exponent = (word >> 13) & 7u;
    const uint mantissa = (word >> 2) & 0x7FFu;
    const uint depth18 = (0x40000u - (0x40000u >> exponent)) + (mantissa << depthMantissaShift(exponent));
    return float(depth18) / 262143.0;
}

#endif
