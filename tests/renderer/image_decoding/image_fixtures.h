#pragma once
// Image files written by the tests: DDS files with a legacy or DX10 header and PNG files of any
// colour type (palette ones included) written chunk by chunk.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vexil::test {

using Bytes = std::vector<uint8_t>;

void putU32(Bytes& bytes, size_t offset, uint32_t value);

struct DDSHeaderFields {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 0;
    uint32_t mipCount = 1;
    uint32_t headerFlags = 0;
    uint32_t pixelFlags = 0;
    uint32_t fourCC = 0;
    uint32_t bits = 0;
    uint32_t masks[4] = {}; // red, green, blue, alpha
    uint32_t caps2 = 0;
    bool dx10 = false;
    uint32_t dxgiFormat = 0;
    uint32_t dimension = 3;
    uint32_t miscFlags = 0;
    uint32_t arraySize = 1;
};

constexpr uint32_t fourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

// The header (128 or 148 bytes) followed by `data`.
Bytes makeDDS(const DDSHeaderFields& fields, const Bytes& data);

// A PNG of `width` x `height` from rows of `channels`-byte pixels (colour type 0 grey, 2 RGB,
// 3 palette indices, 4 grey and alpha, 6 RGBA), 8 bits per sample. `palette` holds RGB triples,
// `paletteAlpha` the tRNS entries (both for colour type 3).
Bytes makePNG(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& pixels, const Bytes& palette = {},
              const Bytes& paletteAlpha = {});

} // namespace Vexil::test
