#pragma once
// The console's colour and depth words as the CPU side needs them (clear values of fill draws,
// among others). The same rules are written for the shaders in renderer/shaders/hlsl/pixel_formats.hlsli:
// 5-bit channels widen by bit replication, 8-bit channels divide by 255, and the 16-bit depth word is
// a 3-bit exponent and an 11-bit mantissa of the rasteriser's 18-bit depth above a 2-bit delta.
//
// Pure functions; any thread.

#include <array>
#include <cstdint>

namespace Vexil {

// Red, green, blue, alpha in [0, 1].
using ColorFloats = std::array<float, 4>;

// The low 16 bits as an RGBA 5-5-5-1 colour.
ColorFloats decodeRGBA16(uint32_t value);

// The four bytes from the most significant (red) to the least significant (alpha).
ColorFloats decodeRGBA8(uint32_t value);

// The inverse of decodeRGBA8: each channel times 255, clamped to [0, 255] (NaN as 255), rounded up
// only from a fraction of 0.50000003 (the fraction times the float below 2, 0x3FFFFFFF, cut).
uint32_t encodeRGBA8(const ColorFloats& color);

// A console depth word as depth in [0, 1]; the delta bits do not change it.
float decodeDepth(uint16_t value);

} // namespace Vexil
