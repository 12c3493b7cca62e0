#pragma once
// CPU reference of the console's texel formats, written apart from the shaders for the tests that
// compare GPU output with it: the texels of a tile of texture memory (TMEM) as 8-bit RGBA.
//
// The rules it models (the texture-decode pass and the raster shaders follow them):
// - TMEM is 4096 bytes as the loads leave them. A tile's row t starts at address + t x stride; in odd
//   rows the two 4-byte halves of every 8-byte word are exchanged. 32-bit texels keep red and green in
//   the low 2048 bytes and blue and alpha 2048 bytes higher; their rows, and the rows of every tile
//   drawn with a palette, wrap within the low 2048 bytes; other rows wrap at 4096.
// - With a palette (tlut bit 15; bit 14 selects IA entries over RGBA 5-5-5-1), 4-bit texels of any
//   format index entry palette x 16 + texel and 8-bit texels entry texel; entry i is the big-endian
//   16-bit value at 0x800 + 8 x i.
// - 32-bit texels are RGBA 8-8-8-8. 16-bit: IA (intensity, alpha), YUV (pairs U Y0 V Y1 converted with
//   the coefficients 175, -43, -89, 222 over 128, each product rounded down), else RGBA 5-5-5-1.
//   8-bit: IA (4-bit intensity, 4-bit alpha), else intensity. 4-bit: IA (3-bit intensity, 1-bit
//   alpha), else intensity. Intensities fill all four channels; narrow values widen by repeating
//   their bits.

#include <array>
#include <cstdint>
#include <vector>

namespace Vexil::test {

using Rgba8 = std::array<uint8_t, 4>;
using TmemImage = std::array<uint8_t, 4096>;

// What the texture-decode pass reads of a tile. address and stride in bytes; tlut is the other-mode
// TLUT value (0, 0x8000 RGBA16 palette, 0xC000 IA16 palette).
struct ReferenceTile {
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t address = 0;
    uint32_t stride = 0;
    uint32_t tlut = 0;
    uint32_t palette = 0;
};

// The texel at (s, t) of the tile.
Rgba8 referenceTexel(const TmemImage& tmem, const ReferenceTile& tile, uint32_t s, uint32_t t);

// The tile's texels for width x height, row after row, four bytes each.
std::vector<uint8_t> referenceDecodeTile(const TmemImage& tmem, const ReferenceTile& tile, uint32_t width,
                                         uint32_t height);

// A texel from its own bits (4 << siz of them, the first texel of a word in the most significant bits),
// as a framebuffer reinterpreted as a texture gives them. yuvPair holds the bits of the texel's pair
// (U Y0 V Y1) for 16-bit YUV texels, whose odd member is s odd. Palette entries come from `tmem`.
Rgba8 referenceTexelFromBits(const TmemImage& tmem, uint32_t fmt, uint32_t siz, uint32_t bits, uint32_t tlut,
                             uint32_t palette, uint32_t yuvPair, uint32_t s);

} // namespace Vexil::test
