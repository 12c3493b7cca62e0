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
// - 16-bit YUV tiles are split like 32-bit ones: the low half holds, for every pair of texels, its U
//   byte then its V byte (two bytes per pair, so one byte per texel), the high half at the same
//   offsets one Y byte per texel; their rows wrap within 2048 bytes.
// - 32-bit texels are RGBA 8-8-8-8. 16-bit: IA (intensity, alpha), YUV as the texture unit gives it
//   (below), else RGBA 5-5-5-1.
//   8-bit: IA (4-bit intensity, 4-bit alpha), else intensity. 4-bit: IA (3-bit intensity, 1-bit
//   alpha), else intensity. Intensities fill all four channels; narrow values widen by repeating
//   their bits.
// - YUV, from the RDP's documented texture filter: the unit reads U - 128, V - 128 and Y. With its
//   colour conversion on, each product of a SetConvert coefficient K (signed) and U or V is taken as
//   (2K + 1) / 256 of it, rounded half up: R = Y + K0 V, G = Y + K1 U + K2 V, B = Y + K3 U, A = Y.
//   Without it the texel is (U - 128, V - 128, Y, Y). Channels are held as bytes, so each is
//   clamped to 0 to 255.

#include <array>
#include <cstdint>
#include <vector>

namespace Vexil::test {

using Rgba8 = std::array<uint8_t, 4>;
using TmemImage = std::array<uint8_t, 4096>;

// What the texture-decode pass reads of a tile. address and stride in bytes; tlut is the other-mode
// TLUT value (0, 0x8000 RGBA16 palette, 0xC000 IA16 palette).
// The texture unit's YUV conversion: whether it converts, and K0 to K3 as signed numbers (the
// defaults are the console's standard coefficients).
struct ReferenceConversion {
    bool convert = true;
    int32_t k[4] = {175, -43, -89, 222};
};

struct ReferenceTile {
    uint32_t fmt = 0;
    uint32_t siz = 0;
    uint32_t address = 0;
    uint32_t stride = 0;
    uint32_t tlut = 0;
    uint32_t palette = 0;
};

// The texel at (s, t) of the tile; YUV texels with `conversion`.
Rgba8 referenceTexel(const TmemImage& tmem, const ReferenceTile& tile, uint32_t s, uint32_t t,
                     const ReferenceConversion& conversion = {});

// The tile's texels for width x height, row after row, four bytes each.
std::vector<uint8_t> referenceDecodeTile(const TmemImage& tmem, const ReferenceTile& tile, uint32_t width,
                                         uint32_t height, const ReferenceConversion& conversion = {});

// A texel from its own bits (4 << siz of them, the first texel of a word in the most significant bits),
// as a framebuffer reinterpreted as a texture gives them. yuvPair holds the bits of the texel's pair
// (U Y0 V Y1) for 16-bit YUV texels, whose odd member is s odd. Palette entries come from `tmem`.
Rgba8 referenceTexelFromBits(const TmemImage& tmem, uint32_t fmt, uint32_t siz, uint32_t bits, uint32_t tlut,
                             uint32_t palette, uint32_t yuvPair, uint32_t s,
                             const ReferenceConversion& conversion = {});

} // namespace Vexil::test
