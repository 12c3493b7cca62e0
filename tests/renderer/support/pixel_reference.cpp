/*
 * Computes on the CPU the pixel and depth words that GPU results are compared with. Colours pass
 * through a dither value and fiveBits when encoded to 16 bits; depths are rounded to 18 bits and
 * then split by the DepthRanges table, which encoding, decoding and the tolerance all share.
 */
#include "pixel_reference.h"

#include <cmath>

namespace Vexil::test {

namespace {

// The rasteriser's two dither matrices, row y & 3, column x & 3, as the console's documentation
// gives them. Its Bayer matrix is its own, not the textbook ordered-dither matrix.
constexpr int MagicSquare[4][4] = {{0, 6, 1, 7}, {4, 2, 5, 3}, {3, 5, 2, 4}, {7, 1, 6, 0}};
constexpr int Bayer[4][4] = {{0, 4, 1, 5}, {4, 0, 5, 1}, {3, 7, 2, 6}, {7, 3, 6, 2}};

// The 18-bit depth ranges of the eight exponents: where each starts and how far its mantissa steps.
struct DepthRange {
    uint32_t start;
    uint32_t shift;
};
// Range e starts at 0x40000 - (0x40000 >> e) and holds 2048 steps of 1 << shift, which the 11-bit
// mantissa counts; range 0 is 2048 x 64 = 0x20000 long.
constexpr DepthRange DepthRanges[8] = {{0x00000, 6}, {0x20000, 5}, {0x30000, 4}, {0x38000, 3},
                                       {0x3C000, 2}, {0x3E000, 1}, {0x3F000, 0}, {0x3F800, 0}};

// Channel 30 is 3 x 8 + 6, so dither 4 gives 4 and dither 6 gives 3. A dither of -1 truncates.
uint32_t fiveBits(uint8_t channel, int dither) {
    uint32_t value = channel >> 3;
    if (dither >= 0 && int(channel & 7) > dither) {
        value = value < 31 ? value + 1 : 31;
    }
    return value;
}

uint32_t depth18(double depth) {
    const double clamped = depth < 0.0 ? 0.0 : (depth > 1.0 ? 1.0 : depth);
    return uint32_t(std::floor(clamped * 0x3FFFF + 0.5));
}

int exponentOf(uint32_t depth) {
    int exponent = 7;
    while (exponent > 0 && depth < DepthRanges[exponent].start) {
        exponent--;
    }
    return exponent;
}

} // namespace

int referenceDitherValue(uint32_t pattern, uint32_t x, uint32_t y, uint32_t seed) {
    switch (pattern) {
    case 0: return MagicSquare[y % 4][x % 4];
    case 1: return Bayer[y % 4][x % 4];
    case 2: {
        uint32_t hash = (x * 0x8DA6B343u) ^ (y * 0xD8163841u) ^ (seed * 0xCB1AB31Fu);
        hash ^= hash >> 15;
        hash *= 0x2C1B3C6Du;
        hash ^= hash >> 12;
        // The top three bits give 0 to 7, the same range as the matrices.
        return int(hash >> 29);
    }
    default: return -1;
    }
}

uint32_t referenceEncodePixel(uint32_t siz, const Rgba8& color, uint32_t pattern, uint32_t seed, uint32_t x,
                              uint32_t y) {
    switch (siz) {
    case 3: return uint32_t(color[0]) << 24 | uint32_t(color[1]) << 16 | uint32_t(color[2]) << 8 | color[3];
    case 2: {
        const int dither = referenceDitherValue(pattern, x, y, seed);
        return fiveBits(color[0], dither) << 11 | fiveBits(color[1], dither) << 6 | fiveBits(color[2], dither) << 1 |
               (color[3] >= 128 ? 1 : 0);
    }
    case 1: return color[0];
    default: return color[0] >> 4;
    }
}

Rgba8 referenceDecodePixel(uint32_t siz, uint32_t value) {
    if (siz == 3) {
        return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    }
    if (siz == 2) {
        // Repeating the top bits at the bottom widens 31 to 255 and 16 to 132.
        const auto widen5 = [](uint32_t v) { return uint8_t((v << 3) | (v >> 2)); };
        return {widen5((value >> 11) & 31), widen5((value >> 6) & 31), widen5((value >> 1) & 31),
                uint8_t((value & 1) ? 255 : 0)};
    }
    const uint8_t intensity = siz == 1 ? uint8_t(value) : uint8_t((value & 15) * 17);
    return {intensity, intensity, intensity, intensity};
}

// Depth 0.5 becomes 0x20000, the start of range 1, so exponent 1 and mantissa 0 give 0x2000; depth
// 1.0 gives 0xFFFC.
uint16_t referenceEncodeDepth(double depth) {
    const uint32_t value = depth18(depth);
    const int exponent = exponentOf(value);
    const uint32_t mantissa = ((value - DepthRanges[exponent].start) >> DepthRanges[exponent].shift) & 0x7FF;
    return uint16_t(exponent << 13 | mantissa << 2);
}

// Gives the low end of the step, as the bits shifted out in encoding come back as zeros.
double referenceDecodeDepth(uint16_t word) {
    const DepthRange& range = DepthRanges[word >> 13];
    return double(range.start + (uint32_t((word >> 2) & 0x7FF) << range.shift)) / 0x3FFFF;
}

double referenceDepthStep(double depth) {
    return (double(1u << DepthRanges[exponentOf(depth18(depth))].shift) + 0.5) / 0x3FFFF;
}

} // namespace Vexil::test
