#pragma once
// CPU reference of the console's rasteriser as the raster shaders model it, written apart from the
// shaders for the tests that compare GPU output with it: the colour combiner, the blender and the
// texture unit's addressing and filtering.
//
// The rules it models:
// - Combiner: per cycle and per channel ((A - B) x C' + 256 D + 128) >> 8 (arithmetic shift), clamped
//   to 0..255; C' is C + (C >> 7) for C >= 0. One-cycle mode uses the second cycle's fields with texel 1
//   reading texel 0; two-cycle mode runs the first cycle, then the second with the texels traded and
//   "combined" the first result (zero before).
// - Blender: (P A + M B) / (A + B) per cycle (zero when A + B is zero) on colours of 0..1; the
//   framebuffer's alpha counts as one. The last cycle blends only with force blend, otherwise it
//   passes P.
// - Texture unit, per axis: the coordinate to 1/32 texel (rounded down), shifted right by the tile's
//   shift (0 to 10) or left by 16 - shift (11 to 15), minus the tile's upper-left corner (10.2) times 8,
//   minus 16 when filtering; clamp to [0, (lr - ul) x 8] with fraction 0 at the ends; then the mask,
//   mirrored when the mode asks. Filters: point, bilinear, three-point and average over the four
//   texels, with 5-bit fractions and rounding to nearest.

#include <array>
#include <cstdint>
#include <functional>

namespace Vexil::test {

using Channels = std::array<int, 4>; // r, g, b, a of 0..255

struct ReferenceCombinerInputs {
    Channels texel0{};
    Channels texel1{};
    Channels primitive{};
    Channels shade{};
    Channels environment{};
    std::array<int, 3> keyCenter{};
    std::array<int, 3> keyScale{};
    int noise = 0;
    int lodFraction = 0;
    int primitiveLODFraction = 0;
    int convertK4 = 0; // sign-extended
    int convertK5 = 0;
};

// The combiner's output for the combiner words and the cycle type (0 one cycle, 1 two cycles).
Channels referenceCombine(uint32_t ccL, uint32_t ccH, uint32_t cycleType, const ReferenceCombinerInputs& inputs);

// Whether the combiner of that cycle type reads texel n (0: the draw's tile, 1: the next one).
bool referenceCombinerUsesTexel(uint32_t ccL, uint32_t ccH, uint32_t cycleType, uint32_t n);

using Color = std::array<double, 3>;

struct ReferenceBlenderInputs {
    Color pixel{};      // the combiner's colour
    double alpha = 0.0; // the combined alpha (or coverage) the A input 0 reads
    Color memory{};     // the framebuffer's colour
    Color blendColor{};
    Color fogColor{};
    double fogAlpha = 0.0;
    double shadeAlpha = 0.0;
};

// The blended colour for the other-mode low word and the cycle type (0 or 1).
Color referenceBlend(uint32_t omL, uint32_t cycleType, const ReferenceBlenderInputs& inputs);

struct ReferenceTileAddressing {
    uint32_t shiftS = 0; // the tile's shift fields, 0 to 15
    uint32_t shiftT = 0;
    uint32_t uls = 0; // 10.2
    uint32_t ult = 0;
    uint32_t lrs = 0;
    uint32_t lrt = 0;
    uint32_t cms = 0; // bit 0 mirror, bit 1 clamp
    uint32_t cmt = 0;
    uint32_t maskS = 0; // the mask fields: 2^mask texels, 0 for none
    uint32_t maskT = 0;
};

// Filters: 0 point, 2 bilinear or three-point (trueBilinear chooses), 3 average.
Channels referenceSampleTile(const ReferenceTileAddressing& tile, double s, double t, uint32_t filter,
                             bool trueBilinear, const std::function<Channels(int s, int t)>& texel);

} // namespace Vexil::test
