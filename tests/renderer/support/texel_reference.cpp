#include "texel_reference.h"

#include <algorithm>
#include <cmath>

namespace Vexil::test {

namespace {

enum Format : uint32_t { RGBA = 0, YUV = 1, CI = 2, IA = 3, I = 4 };

uint8_t widen(uint32_t value, int bits) {
    // Repeat the bit pattern from the top down until eight bits are filled.
    uint32_t result = 0;
    int filled = 0;
    while (filled < 8) {
        result = (result << bits) | value;
        filled += bits;
    }
    return uint8_t(result >> (filled - 8));
}

Rgba8 gray(uint8_t intensity, uint8_t alpha) { return {intensity, intensity, intensity, alpha}; }

Rgba8 fromRGBA5551(uint32_t value) {
    return {widen((value >> 11) & 0x1F, 5), widen((value >> 6) & 0x1F, 5), widen((value >> 1) & 0x1F, 5),
            uint8_t((value & 1) ? 255 : 0)};
}

Rgba8 paletteEntry(const TmemImage& tmem, uint32_t tlut, uint32_t index) {
    const uint32_t at = 0x800 + index * 8;
    const uint32_t entry = uint32_t(tmem[at]) << 8 | tmem[at + 1];
    if (tlut & 0x4000) {
        return gray(uint8_t(entry >> 8), uint8_t(entry));
    }
    return fromRGBA5551(entry);
}

uint8_t clampByte(double value) { return uint8_t(std::clamp(value, 0.0, 255.0)); }

// The texture unit's colour for one YUV texel.
Rgba8 fromYUV(uint32_t y, uint32_t u, uint32_t v, const ReferenceConversion& conversion) {
    const int64_t cu = int64_t(u) - 128;
    const int64_t cv = int64_t(v) - 128;
    if (!conversion.convert) {
        return {clampByte(double(cu)), clampByte(double(cv)), uint8_t(y), uint8_t(y)};
    }
    // (2K + 1) / 256 of the value, rounded half up.
    const auto scaled = [](int32_t k, int64_t value) {
        return std::floor((double(2 * int64_t(k) + 1) * double(value) + 128.0) / 256.0);
    };
    const double luma = double(y);
    return {clampByte(luma + scaled(conversion.k[0], cv)),
            clampByte(luma + scaled(conversion.k[1], cu) + scaled(conversion.k[2], cv)),
            clampByte(luma + scaled(conversion.k[3], cu)), uint8_t(y)};
}

// Byte i of row t of the tile as the texel fetch sees it: the odd-row exchange undone, the row
// wrapped within `area` bytes from `base`.
uint8_t rowByte(const TmemImage& tmem, const ReferenceTile& tile, uint32_t t, uint32_t i, uint32_t area,
                uint32_t base) {
    uint32_t address = (tile.address + t * tile.stride + i) % area;
    if (t % 2 == 1) {
        address ^= 4;
    }
    return tmem[base + address];
}

} // namespace

Rgba8 referenceTexelFromBits(const TmemImage& tmem, uint32_t fmt, uint32_t siz, uint32_t bits, uint32_t tlut,
                             uint32_t palette, uint32_t yuvPair, uint32_t s, const ReferenceConversion& conversion) {
    const bool withPalette = (tlut & 0x8000) != 0;
    switch (siz) {
    case 0:
        if (withPalette) {
            return paletteEntry(tmem, tlut, (palette & 0xF) * 16 + (bits & 0xF));
        }
        if (fmt == IA) {
            return gray(widen((bits >> 1) & 7, 3), (bits & 1) ? 255 : 0);
        }
        return gray(widen(bits & 0xF, 4), widen(bits & 0xF, 4));
    case 1:
        if (withPalette) {
            return paletteEntry(tmem, tlut, bits & 0xFF);
        }
        if (fmt == IA) {
            return gray(widen((bits >> 4) & 0xF, 4), widen(bits & 0xF, 4));
        }
        return gray(uint8_t(bits), uint8_t(bits));
    case 2:
        if (fmt == YUV) {
            // A pair as memory holds it: U, Y of the even texel, V, Y of the odd one.
            const uint32_t y = s % 2 == 1 ? yuvPair & 0xFF : (yuvPair >> 16) & 0xFF;
            return fromYUV(y, yuvPair >> 24, (yuvPair >> 8) & 0xFF, conversion);
        }
        if (fmt == IA) {
            return gray(uint8_t(bits >> 8), uint8_t(bits));
        }
        return fromRGBA5551(bits & 0xFFFF);
    default: return {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
    }
}

Rgba8 referenceTexel(const TmemImage& tmem, const ReferenceTile& tile, uint32_t s, uint32_t t,
                     const ReferenceConversion& conversion) {
    const uint32_t siz = std::min(tile.siz, 3u);
    const bool yuv = siz == 2 && tile.fmt == YUV;
    const uint32_t area = (siz == 3 || yuv || (tile.tlut & 0x8000) != 0) ? 2048 : 4096;
    if (yuv) {
        // One byte per texel in each half: the pair's U and V low, the texel's Y high.
        const uint32_t pairStart = s - s % 2;
        return fromYUV(rowByte(tmem, tile, t, s, area, 2048), rowByte(tmem, tile, t, pairStart, area, 0),
                       rowByte(tmem, tile, t, pairStart + 1, area, 0), conversion);
    }
    if (siz == 3) {
        // Two bytes per texel in each half, at the same offsets.
        return {rowByte(tmem, tile, t, s * 2, area, 0), rowByte(tmem, tile, t, s * 2 + 1, area, 0),
                rowByte(tmem, tile, t, s * 2, area, 2048), rowByte(tmem, tile, t, s * 2 + 1, area, 2048)};
    }
    const uint32_t bitsPerTexel = 4u << siz;
    const uint32_t firstBit = s * bitsPerTexel;
    uint32_t bits = 0;
    for (uint32_t bit = firstBit; bit < firstBit + bitsPerTexel; bit++) {
        bits = (bits << 1) | ((rowByte(tmem, tile, t, bit / 8, area, 0) >> (7 - bit % 8)) & 1);
    }
    return referenceTexelFromBits(tmem, tile.fmt, siz, bits, tile.tlut, tile.palette, 0, s);
}

std::vector<uint8_t> referenceDecodeTile(const TmemImage& tmem, const ReferenceTile& tile, uint32_t width,
                                         uint32_t height, const ReferenceConversion& conversion) {
    std::vector<uint8_t> texels;
    texels.reserve(size_t(width) * height * 4);
    for (uint32_t t = 0; t < height; t++) {
        for (uint32_t s = 0; s < width; s++) {
            const Rgba8 texel = referenceTexel(tmem, tile, s, t, conversion);
            texels.insert(texels.end(), texel.begin(), texel.end());
        }
    }
    return texels;
}

} // namespace Vexil::test
