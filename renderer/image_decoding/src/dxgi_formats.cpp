// DXGI format numbers, as DDS files carry them, against the renderer's formats. The render format
// enumeration follows the DXGI names but not their numbers, so the mapping is by name, one row per
// DXGI number that has a render format; the rows' numbers ascend (checked at compile time).

#include "vexil/image_decoding.h"

#include <array>
#include <utility>

namespace Vexil {

namespace {

using trelm::RenderFormat;

// Pairs the number a file carries with the value makeFormatTable stores at that index.
struct DXGIRow {
    uint32_t dxgi;
    RenderFormat format;
};

// A number without a row, such as 29 or 88, becomes the enumeration's zero value in the lookup
// table, although getDXGIBitsPerPixelOrBlock still gives it a size.
constexpr DXGIRow DXGIRows[] = {
    {1, trelm::R32G32B32A32_TYPELESS},
    {2, trelm::R32G32B32A32_FLOAT},
    {3, trelm::R32G32B32A32_UINT},
    {4, trelm::R32G32B32A32_SINT},
    {5, trelm::R32G32B32_TYPELESS},
    {6, trelm::R32G32B32_FLOAT},
    {7, trelm::R32G32B32_UINT},
    {8, trelm::R32G32B32_SINT},
    {9, trelm::R16G16B16A16_TYPELESS},
    {10, trelm::R16G16B16A16_FLOAT},
    {11, trelm::R16G16B16A16_UNORM},
    {12, trelm::R16G16B16A16_UINT},
    {13, trelm::R16G16B16A16_SNORM},
    {14, trelm::R16G16B16A16_SINT},
    {15, trelm::R32G32_TYPELESS},
    {16, trelm::R32G32_FLOAT},
    {17, trelm::R32G32_UINT},
    {18, trelm::R32G32_SINT},
    {27, trelm::R8G8B8A8_TYPELESS},
    {28, trelm::R8G8B8A8_UNORM},
    {30, trelm::R8G8B8A8_UINT},
    {31, trelm::R8G8B8A8_SNORM},
    {32, trelm::R8G8B8A8_SINT},
    {33, trelm::R16G16_TYPELESS},
    {34, trelm::R16G16_FLOAT},
    {35, trelm::R16G16_UNORM},
    {36, trelm::R16G16_UINT},
    {37, trelm::R16G16_SNORM},
    {38, trelm::R16G16_SINT},
    {39, trelm::R32_TYPELESS},
    {40, trelm::D32_FLOAT},
    {41, trelm::R32_FLOAT},
    {42, trelm::R32_UINT},
    {43, trelm::R32_SINT},
    {48, trelm::R8G8_TYPELESS},
    {49, trelm::R8G8_UNORM},
    {50, trelm::R8G8_UINT},
    {51, trelm::R8G8_SNORM},
    {52, trelm::R8G8_SINT},
    {53, trelm::R16_TYPELESS},
    {54, trelm::R16_FLOAT},
    {55, trelm::D16_UNORM},
    {56, trelm::R16_UNORM},
    {57, trelm::R16_UINT},
    {58, trelm::R16_SNORM},
    {59, trelm::R16_SINT},
    {60, trelm::R8_TYPELESS},
    {61, trelm::R8_UNORM},
    {62, trelm::R8_UINT},
    {63, trelm::R8_SNORM},
    {64, trelm::R8_SINT},
    {70, trelm::BC1_TYPELESS},
    {71, trelm::BC1_UNORM},
    {72, trelm::BC1_UNORM_SRGB},
    {73, trelm::BC2_TYPELESS},
    {74, trelm::BC2_UNORM},
    {75, trelm::BC2_UNORM_SRGB},
    {76, trelm::BC3_TYPELESS},
    {77, trelm::BC3_UNORM},
    {78, trelm::BC3_UNORM_SRGB},
    {79, trelm::BC4_TYPELESS},
    {80, trelm::BC4_UNORM},
    {81, trelm::BC4_SNORM},
    {82, trelm::BC5_TYPELESS},
    {83, trelm::BC5_UNORM},
    {84, trelm::BC5_SNORM},
    {87, trelm::B8G8R8A8_UNORM},
    {94, trelm::BC6H_TYPELESS},
    {95, trelm::BC6H_UF16},
    {96, trelm::BC6H_SF16},
    {97, trelm::BC7_TYPELESS},
    {98, trelm::BC7_UNORM},
    {99, trelm::BC7_UNORM_SRGB},
};

// Equal numbers fail as well as falling ones, so no DXGI number can have two rows, of which
// makeFormatTable would keep the later.
constexpr bool rowsAscend() {
    for (size_t i = 1; i < std::size(DXGIRows); i++) {
        if (DXGIRows[i].dxgi <= DXGIRows[i - 1].dxgi) {
            return false;
        }
    }
    return true;
}
static_assert(rowsAscend(), "DXGI rows must ascend");

// Spreads the rows into an array indexed by DXGI number. The size is the highest number, 99, plus
// one: a row numbered 100 would index past the end and stop the compile-time evaluation, so the
// size has to grow with the rows.
constexpr std::array<RenderFormat, 100> makeFormatTable() {
    std::array<RenderFormat, 100> table{};
    for (const DXGIRow& row : DXGIRows) {
        table[row.dxgi] = row.format;
    }
    return table;
}

constexpr std::array<RenderFormat, 100> FormatTable = makeFormatTable();

// BC1 to BC5 take 70 to 84, BC6H and BC7 take 94 to 99, typeless members included. Numbers between
// the two ranges, such as 87, are plain texels.
bool isBlockCompressed(uint32_t format) { return (format >= 70 && format <= 84) || (format >= 94 && format <= 99); }

} // namespace

// A number that is not block compressed, even an unknown one, gets 1 by 1, so callers can divide
// by the result without testing for zero.
void getDXGIBlockSize(uint32_t format, uint32_t& blockWidth, uint32_t& blockHeight) {
    const uint32_t size = isBlockCompressed(format) ? 4 : 1;
    blockWidth = size;
    blockHeight = size;
}

// The unit goes with getDXGIBlockSize: bits per 4 by 4 block for compressed formats, bits per
// texel otherwise. BC1 therefore gives 64 and not 4.
uint32_t getDXGIBitsPerPixelOrBlock(uint32_t format) {
    if (isBlockCompressed(format)) {
        // BC1 (70 to 72) and BC4 (79 to 81) pack a block into 8 bytes; the other compressed
        // formats take 16.
        const bool eightBytes = (format >= 70 && format <= 72) || (format >= 79 && format <= 81);
        return eightBytes ? 64 : 128;
    }
    if (format >= 1 && format <= 4) {
        return 128;
    }
    if (format >= 5 && format <= 8) {
        return 96;
    }
    if (format >= 9 && format <= 22) {
        return 64;
    }
    if (format >= 23 && format <= 47) {
        return 32;
    }
    if (format >= 48 && format <= 59) {
        return 16;
    }
    if ((format >= 60 && format <= 65)) {
        return 8;
    }
    switch (format) {
    case 66: // R1_UNORM
        return 1;
    case 67: // R9G9B9E5_SHAREDEXP
        return 32;
    case 68: // R8G8_B8G8_UNORM and G8R8_G8B8_UNORM: 32 bits per pair of texels
    case 69:
    case 85:  // B5G6R5_UNORM
    case 86:  // B5G5R5A1_UNORM
    case 107: // YUY2: 32 bits per pair of texels
    case 115: // B4G4R4A4_UNORM
        return 16;
    default: break;
    }
    if (format >= 87 && format <= 93) {
        return 32;
    }
    // Zero means that no size is known; loadImageFromDDS refuses such a file.
    return 0;
}

// The bound is needed because sizes are known for numbers past the table, such as 107 and 115;
// those convert to UNKNOWN.
trelm::RenderFormat convertDXGIFormat(uint32_t format) {
    return format < FormatTable.size() ? FormatTable[format] : trelm::UNKNOWN;
}

} // namespace Vexil
