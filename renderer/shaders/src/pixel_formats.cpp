/*
 * Converts packed 16-bit and 32-bit colours and 16-bit depth values to floats, and floats back to
 * a 32-bit colour with the first channel in the top byte.
 */
#include "vexil/pixel_formats.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Vexil {

namespace {

constexpr float toUnit(uint32_t byte) { return float(byte) / 255.0f; }

// Repeats the top bits at the bottom so that the full range is reached: 31 gives 248 | 7 = 255,
// and 0 stays 0.
constexpr uint32_t expand5(uint32_t value) { return (value << 3) | (value >> 2); }

} // namespace

ColorFloats decodeRGBA16(uint32_t value) {
    return {toUnit(expand5((value >> 11) & 31u)), toUnit(expand5((value >> 6) & 31u)),
            toUnit(expand5((value >> 1) & 31u)), (value & 1u) != 0 ? 1.0f : 0.0f};
}

ColorFloats decodeRGBA8(uint32_t value) {
    return {toUnit(value >> 24), toUnit((value >> 16) & 0xFFu), toUnit((value >> 8) & 0xFFu), toUnit(value & 0xFFu)};
}

uint32_t encodeRGBA8(const ColorFloats& color) {
    // 1.9999999: a fraction of one half exactly (0.5 x 255 = 127.5) rounds down.
    constexpr float BelowTwo = std::bit_cast<float>(0x3FFFFFFFu);
    uint32_t word = 0;
    for (float channel : color) {
        // NaN is tested first because clamp would pass it on, and converting it to an integer is
        // undefined; it encodes as 255.
        const float x = std::isnan(channel) ? 255.0f : std::clamp(channel * 255.0f, 0.0f, 255.0f);
        const float whole = std::trunc(x);
        const uint32_t value = uint32_t(whole) + uint32_t((x - whole) * BelowTwo);
        word = (word << 8) | value;
    }
    return word;
}

float decodeDepth(uint16_t value) {
    const uint32_t exponent = (value >> 13) & 7u;
    const uint32_t mantissa = (value >> 2) & 0x7FFu;
    const uint32_t shift = exponent < 6 ? 6 - exponent : 0;
    // The exponent sets where a segment starts and its step: 0 starts at 0 with step 64, 7 starts
    // at 0x3F800 with step 1, where mantissa 0x7FF reaches 0x3FFFF, exactly 1.0.
    const uint32_t depth18 = (0x40000u - (0x40000u >> exponent)) + (mantissa << shift);
    return float(depth18) / float(0x3FFFF);
}

} // namespace Vexil
