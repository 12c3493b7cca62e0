// Texels of the console's texture memory (TMEM, 4096 bytes in the order the loads write them): where a
// tile's texel lies, and what colour its bits give. The including file defines, before this include,
// `uint readTMEMByte(uint address)`, which returns the byte at a TMEM address (0 to 4095) and 0 for an
// address its resource does not hold.
//
// Addressing. A tile starts at byte `address` and its rows are `stride` bytes apart. Odd rows have
// their two 32-bit halves of every 64-bit word exchanged (address XOR 4), as the loads leave them.
// 32-bit texels keep red and green in the low half of TMEM and blue and alpha at the same offset in the
// high half (OR 0x800), so their addresses wrap at 2048; with a palette (TLUT) the high half holds the
// palette, so texel addresses wrap at 2048 as well; all others wrap at 4096.
//
// Palettes. The other-mode TLUT value: bit 15 enables the palette, bit 14 selects IA 16-bit entries
// (else RGBA 5-5-5-1). With a palette every 4-bit texel, whatever its format, indexes entry
// palette x 16 + texel, and every 8-bit texel entry texel; entry i is the first two bytes of the four
// copies that a palette load writes at 0x800 + 8 x i. 16- and 32-bit texels never use the palette.
//
// Colours by size and format:
// - 32-bit: RGBA 8-8-8-8 in every format.
// - 16-bit: IA gives intensity and alpha bytes; YUV gives U, Y0, V, Y1 per pair of texels converted with
//   the rasteriser's default coefficients (175, -43, -89, 222 in 1/128: R = Y + K0 V, G = Y + K1 U + K2 V,
//   B = Y + K3 U with U and V taken about 128, each term rounded down, results clamped to 0 to 255,
//   alpha 255); RGBA, CI and I read as RGBA 5-5-5-1.
// - 8-bit: IA gives a 4-bit intensity over a 4-bit alpha; every other format is an intensity used for
//   all four channels (a colour index without a palette shows the index).
// - 4-bit: IA gives a 3-bit intensity over a 1-bit alpha; every other format is an intensity used for
//   all four channels.
// Narrow channels widen by bit replication.
#ifndef VEXIL_TEXEL_FORMATS_HLSLI
#define VEXIL_TEXEL_FORMATS_HLSLI

#include "pixel_formats.hlsli"

struct TexelTile {
    uint fmt;
    uint siz;
    uint address;  // bytes
    uint stride;   // bytes
    uint tlut;
    uint palette;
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

int yuvChannel(int luma, int term) {
    // The coefficients are in 1/128; an arithmetic shift rounds toward minus infinity.
    return clamp(luma + (term >> 7), 0, 255);
}

// The colour of texel s from its bits (the low 4 << siz bits of `bits`). `yuvPair` holds the 32 bits of
// the texel's pair (U, Y0, V, Y1 from the most significant byte) for 16-bit YUV texels.
float4 decodeTexelBits(uint fmt, uint siz, uint bits, uint tlut, uint palette, uint yuvPair, uint s) {
    if (siz >= 3u) {
        return decodeRGBA8(bits);
    }
    if (siz == 2u) {
        if (fmt == VEXIL_FMT_YUV) {
            const int u = int(yuvPair >> 24) - 128;
            const int luma = int((s & 1u) != 0 ? (yuvPair & 0xFFu) : ((yuvPair >> 16) & 0xFFu));
            const int v = int((yuvPair >> 8) & 0xFFu) - 128;
            return bytesToColor(uint4(yuvChannel(luma, 175 * v), yuvChannel(luma, -43 * u - 89 * v), yuvChannel(luma, 222 * u), 255));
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
    const uint wrap = (tile.siz == 3u || tlutEnabled(tile.tlut)) ? 0x7FFu : 0xFFFu;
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
    uint yuvPair = 0;
    if (siz == 3u) {
        const uint red = texelByteAddress(tile, t, s * 2u);
        const uint green = texelByteAddress(tile, t, s * 2u + 1u);
        bits = (readTMEMByte(red) << 24) | (readTMEMByte(green) << 16) | (readTMEMByte(red | 0x800u) << 8) | readTMEMByte(green | 0x800u);
    }
    else if (siz == 2u) {
        bits = readTexelBytes(tile, t, s * 2u, 2u);
        if (tile.fmt == VEXIL_FMT_YUV) {
            yuvPair = readTexelBytes(tile, t, (s & ~1u) * 2u, 4u);
        }
    }
    else if (siz == 1u) {
        bits = readTexelBytes(tile, t, s, 1u);
    }
    else {
        const uint packed = readTexelBytes(tile, t, s >> 1, 1u);
        bits = (s & 1u) != 0 ? (packed & 0xFu) : (packed >> 4);
    }
    return decodeTexelBits(tile.fmt, siz, bits, tile.tlut, tile.palette, yuvPair, s);
}

#endif
