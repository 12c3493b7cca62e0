#pragma once
// The bits of a shader description's `flags` word (RenderFlags), which display-list interpretation
// sets for each draw and the raster shaders read whole.

#include <cstdint>

namespace Vexil::RenderFlags {

constexpr uint32_t Rectangle = 1U << 0;      // the draw belongs to a rectangle projection
constexpr uint32_t NoNearClipping = 1U << 1; // depth clipping off
constexpr uint32_t Culling = 1U << 2;        // cull mode FRONT
constexpr uint32_t SmoothShade = 1U << 3;    // the flat colour is the smooth colour
constexpr uint32_t TrueBilinear = 1U << 4;   // bilinear filtering instead of three-point
constexpr uint32_t BlendTwoCycleStandard = 1U << 5;
constexpr uint32_t BlendTwoCycleMemory = 1U << 6;
constexpr uint32_t DynamicTiles = 1U << 7; // the tiles' address modes differ: read each tile's
constexpr uint32_t RawTMEM = 1U << 8;      // a tile samples texture memory instead of a texture
constexpr uint32_t Tile0AddressShift = 9;  // first tile: cms bits 9-10, cmt bits 11-12
constexpr uint32_t Tile1AddressShift = 13; // second tile: cms bits 13-14, cmt bits 15-16
constexpr uint32_t UsesTexel0 = 1U << 17;
constexpr uint32_t UsesTexel1 = 1U << 18;
constexpr uint32_t Tile0SamplerShift = 19; // nativeSampler of the first tile, 4 bits
constexpr uint32_t Tile1SamplerShift = 23; // and of the second
constexpr uint32_t Upscale = 1U << 27;     // texture coordinates per target pixel, not per console pixel
constexpr uint32_t ScaleLOD = 1U << 28;    // level of detail per target pixel
constexpr uint32_t HighPrecisionColor = 1U << 29;
constexpr uint32_t SampleCountShift = 30; // log2 of the render targets' sample count

// The tile address-mode fields for a tile's cms and cmt (bit 0 mirror, bit 1 clamp).
constexpr uint32_t tileAddressModes(uint32_t shift, uint32_t cms, uint32_t cmt) {
    return ((cms & 3U) << shift) | ((cmt & 3U) << (shift + 2));
}

} // namespace Vexil::RenderFlags
