#pragma once
// CPU reference of the console's framebuffer pixels, its dithering and its 16-bit depth word, written
// apart from the shaders for the tests that compare GPU output with it.
//
// - Pixels: 32-bit RGBA 8-8-8-8 (red in the top byte); 16-bit RGBA 5-5-5-1 whose alpha bit is the
//   top bit of the 8-bit alpha; 8-bit pixels hold the red byte (and read back as an intensity);
//   4-bit pixels its top four bits.
// - Dithering of 16-bit pixels: patterns 0 (magic square) and 1 (Bayer) are 4 x 4 matrices of 0 to 7;
//   2 is noise hashed from the position and a seed; anything else is none. A channel reduced to five
//   bits goes up by one (at most 31) when its three dropped bits exceed the pixel's dither value.
// - Depth: depth x 0x3FFFF rounded is the rasteriser's 18-bit depth; the word holds the count of its
//   leading ones among bits 17 to 11 (at most 7) in bits 15 to 13 and the following 11 bits in bits
//   12 to 2; bits 1 and 0 are 0.

#include <cstdint>

#include "texel_reference.h"

namespace Vexil::test {

// The pattern's dither value at a pixel, or -1 without dithering.
int referenceDitherValue(uint32_t pattern, uint32_t x, uint32_t y, uint32_t seed);

// A colour of 8-bit channels as a framebuffer pixel of `siz`, dithered (16-bit only) for pixel (x, y).
uint32_t referenceEncodePixel(uint32_t siz, const Rgba8& color, uint32_t pattern, uint32_t seed, uint32_t x,
                              uint32_t y);

// A framebuffer pixel of `siz` as a colour of 8-bit channels.
Rgba8 referenceDecodePixel(uint32_t siz, uint32_t value);

uint16_t referenceEncodeDepth(double depth);
double referenceDecodeDepth(uint16_t word);

// The largest difference between a depth and its word decoded again: one step of the word's
// mantissa at that depth, plus half of the 18-bit rounding.
double referenceDepthStep(double depth);

} // namespace Vexil::test
