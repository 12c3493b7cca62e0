// Texels of the console's texture memory (TMEM, 4096 bytes in the order the loads write them): where a
// tile's texel lies, and what colour its bits give. The including file defines, before this include,
// `uint readTMEMByte(uint address)`, which returns the byte at a TMEM address (0 to 4095) and 0 for an
// address its resource does not hold.
//
// Addressing. A tile starts at byte `address` and its rows are `stride` bytes apart. Odd rows have
// their two 32-bit halves of every 64-bit word exchanged (address XOR 4), as the loads leave them.
// 32-bit texels keep red and green in the low half of TMEM and blue and alpha at the same offset in the
// high half (OR 0x800), so their addresses wrap at 2048. 16-bit YUV texels are split the same way, one
// byte a texel in each half: the low half holds U and V once per pair of texels (texel s's pair at
// s & ~1: U, then V), the high half one Y per texel (at s), so their addresses wrap at 2048 too. With a
// palette (TLUT) the high half holds the palette, so texel addresses wrap at 2048 as well; all others
// wrap at 4096.
//
// Palettes. The other-mode TLUT value: bit 15 enables the palette, bit 14 selects IA 16-bit entries
// (else RGBA 5-5-5-1). With a palette every 4-bit texel, whatever its format, indexes entry
// palette x 16 + texel, and every 8-bit texel entry texel; entry i is the first two bytes of the four
// copies that a palette load writes at 0x800 + 8 x i. 16- and 32-bit texels never use the palette.
//
// Colours by size and format:
// - 32-bit: RGBA 8-8-8-8 in every format.
// - 16-bit: IA gives intensity and alpha bytes; YUV gives the rasteriser's texture-unit colour
//   (YUVConversion below); RGBA, CI and I read as RGBA 5-5-5-1.
// - 8-bit: IA gives a 4-bit intensity over a 4-bit alpha; every other format is an intensity used for
//   all four channels (a colour index without a palette shows the index).
// - 4-bit: IA gives a 3-bit intensity over a 1-bit alpha; every other format is an intensity used for
//   all four channels.
// Narrow channels widen by bit replication.
#ifndef VEXIL_TEXEL_FORMATS_HLSLI
#define VEXIL_TEXEL_FORMATS_HLSLI

#include "pixel_formats.hlsli"

// How a 16-bit YUV texel becomes a colour, as the rasteriser's texture unit does it. U and V are
// taken about 128 (U - 128, V - 128). With `enabled` (the draw's texture-convert mode converts), the
// colour is converted with the SetConvert coefficients K0 to K3 (`k`, 9-bit values as the command
// gives them, read as signed): each term K x C is ((2K + 1) x C + 128) >> 8, and R = Y + K0 V,
// G = Y + K1 U + K2 V, B = Y + K3 U, each clamped to 0 to 255; alpha is Y. Without it the texel is
// the unconverted (U, V, Y, Y), U and V clamped to 0 to 255 (the signed values' negative half reads
// as 0: the decoded image holds unsigned bytes).
struct YUVConversion {
    bool enabled;
    int4 k;
};

// The console's standard coefficients (175, -43, -89, 222), converting.
YUVConversion standardYUVConversion() {
    YUVConversion conversion;
    conversion.enabled = true;
    conversion.k = int4(175, 0x1D5, 0x1A7, 222);
    return conversion;
}

// Whether a draw's texture pipeline converts, from its other-mode high word: bit 11 clear converts
// in the first cycle, bit 10 clear in the second (two-cycle mode only). Its YUV texels are decoded
// converted unless every cycle it runs only filters.
bool drawConvertsYUV(uint otherModeHigh, bool twoCycles) {
    return (otherModeHigh & 0x800u) == 0u || (twoCycles && (otherModeHigh & 0x400u) == 0u);
}

struct TexelTile {
    uint fmt;
    uint siz;
    uint address;  // bytes
    uint stride;   // bytes
    uint tlut;
    uint palette;
    YUVConversion conversion;
};

bool tlutEnabled(uint tlut) {
    return (tlut & 0x8000u) != 0;
}

// The palette entry an index selects, as colour.
float4 paletteColor(uint tlut, uint index) {
    const uint address = 0x800u + (index & 0xFFu) * 8u;
    const uint entry = (readTMEMByte(address) << 8) | readTMEMByte(address + 1u);
    if ((tlut & 0x4000u) != 0) {
        const uint intensity = entry >> 8;
        return bytesToColor(uint4(intensity, intensity, intensity, entry & 0xFFu));
    }
    return decodeRGBA16(entry);
}

// One term K x C of the conversion: K a 9-bit value read as signed.
int yuvTerm(int k, int c) {
    const int signedK = (k & 0x100) != 0 ? (k | ~0x1FF) : (k & 0x1FF);
    return ((2 * signedK + 1) * c + 128) >> 8;
}

// The colour of a YUV texel from its bytes.
float4 yuvColor(uint y, uint u, uint v, YUVConversion conversion) {
    const int luma = int(y);
    const int cu = int(u) - 128;
    const int cv = int(v) - 128;
    if (!conversion.enabled) {
        return bytesToColor(uint4(uint(clamp(cu, 0, 255)), uint(clamp(cv, 0, 255)), y, y));
    }
    const int4 k = conversion.k;
    const int r = luma + yuvTerm(k.x, cv);
    const int g = luma + yuvTerm(k.y, cu) + yuvTerm(k.z, cv);
    const int b = luma + yuvTerm(k.w, cu);
    return bytesToColor(uint4(uint(clamp(r, 0, 255)), uint(clamp(g, 0, 255)), uint(clamp(b, 0, 255)), y));
}

// The colour of texel s from its bits (the low 4 << siz bits of `bits`). `yuvPair` holds the 32 bits of
// the texel's pair (U, Y0, V, Y1 from the most significant byte) for 16-bit YUV texels, as a
// framebuffer's memory holds them.
float4 decodeTexelBits(uint fmt, uint siz, uint bits, uint tlut, uint palette, uint yuvPair, uint s, YUVConversion conversion) {
    if (siz >= 3u) {
        return decodeRGBA8(bits);
    }
    if (siz == 2u) {
        if (fmt == VEXIL_FMT_YUV) {
            const uint luma = (s & 1u) != 0 ? (yuvPair & 0xFFu) : ((yuvPair >> 16) & 0xFFu);
            return yuvColor(luma, yuvPair >> 24, (yuvPair >> 8) & 0xFFu, conversion);
        }
        if (fmt == VEXIL_FMT_IA) {
            return bytesToColor(uint4(((bits >> 8) & 0xFFu).xxx, bits & 0xFFu));
        }
        return decodeRGBA16(bits & 0xFFFFu);
    }
    if (siz == 1u) {
        const uint value = bits & 0xFFu;
        if (tlutEnabled(tlut)) {
            return paletteColor(tlut, value);
        }
        if (fmt == VEXIL_FMT_IA) {
            return bytesToColor(uint4(expand4(value >> 4).xxx, expand4(value & 0xFu)));
        }
        return decodeIntensity8(value);
    }
    const uint nibble = bits & 0xFu;
    if (tlutEnabled(tlut)) {
        return paletteColor(tlut, ((palette & 0xFu) << 4) | nibble);
    }
    if (fmt == VEXIL_FMT_IA) {
        return bytesToColor(uint4(expand3(nibble >> 1).xxx, (nibble & 1u) * 255u));
    }
    return decodeIntensity8(expand4(nibble));
}

// The TMEM address of byte `offset` of row `t`, wrapped inside the texel area.
uint texelByteAddress(TexelTile tile, uint t, uint offset) {
    const bool split = tile.siz == 3u || (tile.siz == 2u && tile.fmt == VEXIL_FMT_YUV);
    const uint wrap = (split || tlutEnabled(tile.tlut)) ? 0x7FFu : 0xFFFu;
    const uint swap = (t & 1u) << 2;
    return ((tile.address + t * tile.stride + offset) & wrap) ^ swap;
}

// `count` bytes (1 to 4) of row `t` from byte `offset` on, the first in the most significant bits.
// Written without a loop: the raster modules that include this are specialised, and the specialiser
// takes no loop that carries a value.
uint readTexelBytes(TexelTile tile, uint t, uint offset, uint count) {
    uint value = readTMEMByte(texelByteAddress(tile, t, offset));
    if (count > 1u) {
        value = (value << 8) | readTMEMByte(texelByteAddress(tile, t, offset + 1u));
    }
    if (count > 2u) {
        value = (value << 8) | readTMEMByte(texelByteAddress(tile, t, offset + 2u));
    }
    if (count > 3u) {
        value = (value << 8) | readTMEMByte(texelByteAddress(tile, t, offset + 3u));
    }
    return value;
}

// The colour of texel (s, t) of a tile.
float4 decodeTexel(TexelTile tile, uint s, uint t) {
    const uint siz = min(tile.siz, 3u);
    uint bits = 0;
    if (siz == 2u && tile.fmt == VEXIL_FMT_YUV) {
        const uint pair = s & ~1u;
        const uint u = readTMEMByte(texelByteAddress(tile, t, pair));
        const uint v = readTMEMByte(texelByteAddress(tile, t, pair + 1u));
        const uint y = readTMEMByte(texelByteAddress(tile, t, s) | 0x800u);
        return yuvColor(y, u, v, tile.conversion);
    }
    if (siz == 3u) {
        const uint red = texelByteAddress(tile, t, s * 2u);
        const uint green = texelByteAddress(tile, t, s * 2u + 1u);
        bits = (readTMEMByte(red) << 24) | (readTMEMByte(green) << 16) | (readTMEMByte(red | 0x800u) << 8) | readTMEMByte(green | 0x800u);
    }
    else if (siz == 2u) {
        bits = readTexelBytes(tile, t, s * 2u, 2u);
    }
    else if (siz == 1u) {
        bits = readTexelBytes(tile, t, s, 1u);
    }
    else {
        const uint packed = readTexelBytes(tile, t, s >> 1, 1u);
        bits = (s & 1u) != 0 ? (packed & 0xFu) : (packed >> 4);
    }
    return decodeTexelBits(tile.fmt, siz, bits, tile.tlut, tile.palette, 0u, s, tile.conversion);
}

#endif
