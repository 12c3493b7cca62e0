/*
 * Tells how many bytes one element of a format takes: a texel, or a whole 4x4 block for the BC
 * formats. The sizes are laid out in a table at compile time and looked up by format value.
 */
#include "trelm/render_format.h"

#include <array>

namespace trelm {

namespace {

constexpr std::array<uint8_t, RENDER_FORMAT_COUNT> kFormatSizes = [] {
    std::array<uint8_t, RENDER_FORMAT_COUNT> sizes{};
    // Both ends are included, so each call relies on the formats between them being consecutive in
    // the enum.
    auto fill = [&sizes](uint32_t first, uint32_t last, uint8_t size) {
        for (uint32_t i = first; i <= last; i++) {
            sizes[i] = size;
        }
    };
    fill(UNKNOWN, UNKNOWN, 1);
    fill(R32G32B32A32_TYPELESS, R32G32B32A32_SINT, 16);
    fill(R32G32B32_TYPELESS, R32G32B32_SINT, 12);
    fill(R16G16B16A16_TYPELESS, R16G16B16A16_SINT, 8);
    fill(R32G32_TYPELESS, R32G32_SINT, 8);
    fill(R8G8B8A8_TYPELESS, B8G8R8A8_UNORM, 4);
    fill(R16G16_TYPELESS, R16G16_SINT, 4);
    fill(R32_TYPELESS, D32_FLOAT, 4);
    fill(R32G8X24_TYPELESS, R32G8X24_TYPELESS, 8);
    fill(R32_FLOAT, R32_SINT, 4);
    fill(R8G8_TYPELESS, R8G8_SINT, 2);
    fill(R16_TYPELESS, R16_SINT, 2);
    fill(R8_TYPELESS, R8_SINT, 1);
    fill(BC1_TYPELESS, BC1_UNORM_SRGB, 8);
    fill(BC2_TYPELESS, BC3_UNORM_SRGB, 16);
    fill(BC4_TYPELESS, BC4_SNORM, 8);
    fill(BC5_TYPELESS, BC7_UNORM_SRGB, 16);
    return sizes;
}();

// Zero marks an entry no fill reached, so a format added without a size stops the build.
static_assert(
    [] {
        for (uint8_t size : kFormatSizes) {
            if (size == 0) {
                return false;
            }
        }
        return true;
    }(),
    "every format has a size");

} // namespace

// UNKNOWN and values past the table give 1, never 0.
uint32_t RenderFormatSize(RenderFormat format) { return format < RENDER_FORMAT_COUNT ? kFormatSizes[format] : 1; }

} // namespace trelm
