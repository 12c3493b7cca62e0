// DDS and PNG images into GPU textures. A DDS file's mips are copied from the file
// into an upload buffer whose layout the texture copy takes as it is: each mip at the next
// multiple of 512 bytes, each row at a pitch rounded up to 256 bytes. Everything a file says about
// sizes is checked, in 64-bit arithmetic that refuses overflow, before anything is created.

#include "vexil/image_decoding.h"

#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "trelm/render_texture_desc.h"

namespace Vexil {

namespace {

constexpr uint32_t DDSMagic = 0x20534444; // "DDS "
// The 4 magic bytes and the 124-byte header; the DX10 extension adds 20 bytes, and the first mip
// follows directly after whichever applies.
constexpr uint32_t DDSHeaderSize = 128;
constexpr uint32_t DDSHeaderSizeDX10 = 148;
// These two alignments are what Direct3D 12 asks of texture data placed in a buffer.
constexpr uint64_t RowPitchAlignment = 256;
constexpr uint64_t MipAlignment = 512;

// Puts the first character in the lowest byte, as readU32 does, so a code read from a file
// compares directly. The casts to uint8_t keep a negative char from spreading its sign into the
// higher bytes.
constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of `bytes`
// matters. There is no bounds check: callers compare the size first.
uint32_t readU32(const uint8_t* bytes, uint32_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// Works for any non-zero alignment, not just powers of two: 400 rounded to 256 gives 512. The sum
// must not wrap, which the callers' ranges have to ensure.
uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint64_t divideRoundingUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// a * b + c, false on overflow.
bool multiplyAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& result) {
    // When the product overflows, `result` is left untouched; when only the sum does, it holds the
    // wrapped value. Use it only after a true return.
    uint64_t product = 0;
    return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &result);
}

// One legacy pixel-format row: bits per pixel and the four masks.
struct MaskRow {
    uint32_t bits;
    uint32_t red, green, blue, alpha;
    // A DXGI number, not a render format.
    uint32_t format;
};

// The first row whose bits and four masks all match.
uint32_t matchMasks(const MaskRow* rows, size_t count, uint32_t bits, uint32_t red, uint32_t green, uint32_t blue,
                    uint32_t alpha) {
    for (size_t i = 0; i < count; i++) {
        const MaskRow& row = rows[i];
        if (row.bits == bits && row.red == red && row.green == green && row.blue == blue && row.alpha == alpha) {
            return row.format;
        }
    }
    // Zero has no bits per pixel in getDXGIBitsPerPixelOrBlock, so an unmatched file is refused
    // later by loadImageFromDDS and not here.
    return 0;
}

// Masks apply to the texel read as a little-endian number, so red at 0xFF is the first byte (28)
// and red at 0xFF0000 the third (87). Some rows give numbers without a render format, such as 85
// and 88: the header still decodes, but the image is not loaded.
constexpr MaskRow RGBRows[] = {
    {16, 0x7C00, 0x3E0, 0x1F, 0x8000, 86},        {16, 0xF800, 0x7E0, 0x1F, 0, 85},
    {16, 0xF00, 0xF0, 0xF, 0xF000, 115},          {24, 0xFF0000, 0xFF00, 0xFF, 0, 88},
    {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28}, {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
    {32, 0xFF0000, 0xFF00, 0xFF, 0, 88},          {32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24},
    {32, 0xFFFF, 0xFFFF0000, 0, 0, 35},           {32, 0xFFFFFFFF, 0, 0, 0, 41},
};

// Luminance lands in red and alpha in green. The two-channel layout is accepted with a bit count
// of 8 as well as 16; both give 49, and later sizes come from that number, not from the file's bit
// count.
constexpr MaskRow LuminanceRows[] = {
    {8, 0xFF, 0, 0, 0, 61},
    {8, 0xFF, 0, 0, 0xFF00, 49},
    {16, 0xFFFF, 0, 0, 0, 56},
    {16, 0xFF, 0, 0, 0xFF00, 49},
};

// The signed counterparts: all three rows give SNORM formats.
constexpr MaskRow BumpRows[] = {
    {16, 0xFF, 0xFF00, 0, 0, 51},
    {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 31},
    {32, 0xFFFF, 0xFFFF0000, 0, 0, 37},
};

// The field holds either four characters or a small plain number, for instance 113 for DXGI 10,
// R16G16B16A16_FLOAT. DXT2 and DXT4 share the results of DXT3 and DXT5: they differ only in
// premultiplied alpha, which a DXGI number does not record.
uint32_t fourCCFormat(uint32_t code) {
    switch (code) {
    case fourCC('D', 'X', 'T', '1'): return 71;
    case fourCC('D', 'X', 'T', '2'):
    case fourCC('D', 'X', 'T', '3'): return 74;
    case fourCC('D', 'X', 'T', '4'):
    case fourCC('D', 'X', 'T', '5'): return 77;
    case fourCC('A', 'T', 'I', '1'):
    case fourCC('B', 'C', '4', 'U'): return 80;
    case fourCC('B', 'C', '4', 'S'): return 81;
    case fourCC('A', 'T', 'I', '2'):
    case fourCC('B', 'C', '5', 'U'): return 83;
    case fourCC('B', 'C', '5', 'S'): return 84;
    case fourCC('R', 'G', 'B', 'G'): return 68;
    case fourCC('G', 'R', 'G', 'B'): return 69;
    case fourCC('Y', 'U', 'Y', '2'): return 107;
    case 23: return 85;
    case 25: return 86;
    case 26: return 115;
    case 28: return 61;
    case 31: return 24;
    case 36: return 11;
    case 110: return 13;
    case 111: return 54;
    case 112: return 34;
    case 113: return 10;
    case 114: return 41;
    case 115: return 16;
    case 116: return 2;
    default: return 0;
    }
}

// The first flag set, in the order tested, decides alone. An RGB file whose masks match no row
// gives 0 even when a later flag is set too. The caller must have checked that the 128-byte header
// is present.
uint32_t legacyFormat(const uint8_t* bytes) {
    const uint32_t flags = readU32(bytes, 80);
    const uint32_t bits = readU32(bytes, 88);
    const uint32_t red = readU32(bytes, 92);
    const uint32_t green = readU32(bytes, 96);
    const uint32_t blue = readU32(bytes, 100);
    const uint32_t alpha = readU32(bytes, 104);
    if (flags & 0x4) {
        return fourCCFormat(readU32(bytes, 84));
    }
    if (flags & 0x40) {
        return matchMasks(RGBRows, std::size(RGBRows), bits, red, green, blue, alpha);
    }
    if (flags & 0x20000) {
        return matchMasks(LuminanceRows, std::size(LuminanceRows), bits, red, green, blue, alpha);
    }
    if (flags & 0x2) {
        return bits == 8 ? 65 : 0;
    }
    if (flags & 0x80000) {
        return matchMasks(BumpRows, std::size(BumpRows), bits, red, green, blue, alpha);
    }
    return 0;
}

// Counts the halvings of the larger side down to 1, plus the full image: 1024 by 512 gives 11, and
// 5 by 5 gives 3 (5, 2, 1).
uint32_t maxMipCount(uint32_t width, uint32_t height) {
    uint32_t size = std::max(width, height);
    uint32_t count = 1;
    while (size > 1) {
        size >>= 1;
        count++;
    }
    return count;
}

// Has to be recorded before the first copy into the texture, which expects the COPY_DEST layout.
void recordCopyBarrier(trelm::RenderCommandList* commandList, trelm::RenderTexture* texture) {
    const trelm::RenderTextureBarrier barrier = {texture, trelm::RenderTextureLayout::COPY_DEST};
    commandList->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
}

// Makes the upload buffer in the caller's slot and maps it; null when either fails.
uint8_t* makeUploadBuffer(trelm::RenderDevice* device, uint64_t size,
                          std::unique_ptr<trelm::RenderBuffer>& uploadBuffer) {
    // Frees the slot's previous buffer before the new one is made, so no copy still pending on the
    // GPU may be reading from it.
    uploadBuffer.reset();
    trelm::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = trelm::RenderHeapType::UPLOAD;
    uploadBuffer = device->createBuffer(desc);
    if (!uploadBuffer || !uploadBuffer->isValid()) {
        return nullptr;
    }
    // The buffer stays mapped; the loader that fills it unmaps it before recording the copies.
    return static_cast<uint8_t*>(uploadBuffer->map());
}

// Where one DDS mip lies in the file and in the upload buffer.
struct DDSMip {
    // Counted from the start of the file, header included.
    uint64_t source = 0;
    // One row of blocks as the file packs it, without padding; `rowPitch` is the same row's
    // spacing in the upload buffer.
    uint64_t rowBytes = 0;
    uint64_t rowPitch = 0;
    uint64_t rows = 0;     // in the upload buffer: the texture's mip, whole blocks of the rounded height
    uint64_t fileRows = 0; // in the file: the image's mip, which may be a block row shorter
    // Start in the upload buffer, a multiple of MipAlignment.
    uint64_t offset = 0;
};

// The mip layout of a checked descriptor; false when the file is too short for it or a size
// overflows.
bool layOutDDS(const DDSDescriptor& dds, uint64_t fileSize, uint32_t roundedWidth, uint32_t roundedHeight,
               std::vector<DDSMip>& mips, uint64_t& bufferSize) {
    // Kept in bits and without the header, which is added when `source` is computed.
    uint64_t sourceBits = 0;
    uint64_t end = 0;
    // The caller must have limited the count with maxMipCount: that bounds this allocation and
    // keeps the shifts by `i` below 32.
    mips.resize(dds.mipCount);
    for (uint32_t i = 0; i < dds.mipCount; i++) {
        DDSMip& mip = mips[i];
        const uint64_t blocksAcross = divideRoundingUp(std::max(1u, dds.width >> i), dds.blockWidth);
        const uint64_t blocksDown = divideRoundingUp(std::max(1u, dds.height >> i), dds.blockHeight);
        uint64_t rowBits = 0;
        // The added 7 makes the division by 8 round up to whole bytes.
        if (!multiplyAdd(blocksAcross, dds.bitsPerPixelOrBlock, 7, rowBits)) {
            return false;
        }
        mip.rowBytes = rowBits / 8;
        // Across as down, the rounded texture's mip can be a block wider than the file's (1025
        // texels round to 1028: its second mip is 129 blocks across, the file's 128): the pitch
        // holds the texture's row, and the extra block stays zero.
        const uint64_t textureBlocksAcross = divideRoundingUp(std::max(1u, roundedWidth >> i), dds.blockWidth);
        uint64_t textureRowBits = 0;
        if (!multiplyAdd(textureBlocksAcross, dds.bitsPerPixelOrBlock, 7, textureRowBits)) {
            return false;
        }
        // For example, 100 RGBA8 texels take 400 bytes and get a pitch of 512.
        mip.rowPitch = roundUp(std::max(mip.rowBytes, textureRowBits / 8), RowPitchAlignment);
        mip.rows = divideRoundingUp(std::max(1u, roundedHeight >> i), dds.blockHeight);
        // A height that is no whole number of blocks can give the texture's mip one block row more
        // than the file's (17 rows round to 20: its second mip has 10 rows, the file's 8); that
        // row stays zero rather than being read from the next mip or past the file.
        mip.fileRows = std::min<uint64_t>(blocksDown, mip.rows);
        mip.offset = roundUp(end, MipAlignment);
        mip.source = dds.headerSize + sourceBits / 8;
        uint64_t sourceEnd = 0;
        // This bound is what keeps the copy loops in loadImageFromDDS inside the file's bytes; a
        // mip that ends exactly at the end of the file passes.
        if (!multiplyAdd(mip.fileRows, mip.rowBytes, mip.source, sourceEnd) || sourceEnd > fileSize) {
            return false;
        }
        if (!multiplyAdd(mip.rows, mip.rowPitch, mip.offset, end)) {
            return false;
        }
        uint64_t mipBits = 0;
        // The plain multiplication cannot wrap: the same product already passed the overflow check
        // for `rowBits`.
        if (!multiplyAdd(blocksAcross * dds.bitsPerPixelOrBlock, blocksDown, 0, mipBits) ||
            __builtin_add_overflow(sourceBits, mipBits, &sourceBits)) {
            return false;
        }
    }
    bufferSize = end;
    return true;
}

} // namespace

// Lists the refused formats: integers, depth, R32G8X24_TYPELESS and UNKNOWN. Whatever else lies
// below RENDER_FORMAT_COUNT is accepted, typeless formats too, so an integer or depth format added
// to the enumeration must also be added here.
bool formatSamplesAsFloat(trelm::RenderFormat format) {
    switch (format) {
    case trelm::UNKNOWN:
    case trelm::R32G32B32A32_UINT:
    case trelm::R32G32B32A32_SINT:
    case trelm::R32G32B32_UINT:
    case trelm::R32G32B32_SINT:
    case trelm::R16G16B16A16_UINT:
    case trelm::R16G16B16A16_SINT:
    case trelm::R32G32_UINT:
    case trelm::R32G32_SINT:
    case trelm::R8G8B8A8_UINT:
    case trelm::R8G8B8A8_SINT:
    case trelm::R16G16_UINT:
    case trelm::R16G16_SINT:
    case trelm::D32_FLOAT:
    case trelm::R32G8X24_TYPELESS:
    case trelm::R32_UINT:
    case trelm::R32_SINT:
    case trelm::R8G8_UINT:
    case trelm::R8G8_SINT:
    case trelm::D16_UNORM:
    case trelm::R16_UINT:
    case trelm::R16_SINT:
    case trelm::R8_UINT:
    case trelm::R8_SINT: return false;
    default: return format < trelm::RENDER_FORMAT_COUNT;
    }
}

bool textureFitsDevice(const trelm::RenderDevice* device, uint64_t width, uint64_t height) {
    const uint64_t limit = device->getCapabilities().maxTextureSize;
    // A limit of 0 counts as no limit; a side equal to the limit still fits.
    return limit == 0 || (width <= limit && height <= limit);
}

// Fills `descriptor` only on success. Success does not mean the format is known: an unrecognised
// one comes back with 0 bits per pixel or block, which the caller has to test.
bool decodeDDSHeader(const uint8_t* bytes, uint64_t size, DDSDescriptor& descriptor) {
    // The size test comes first so that the magic is never read from a shorter input.
    if (size < DDSHeaderSize || readU32(bytes, 0) != DDSMagic) {
        return false;
    }
    DDSDescriptor dds;
    // Zero fields count as 1, so later divisions and mip counts start from a real size. The file
    // stores the height before the width.
    dds.width = std::max(1u, readU32(bytes, 16));
    dds.height = std::max(1u, readU32(bytes, 12));
    dds.depth = std::max(1u, readU32(bytes, 24));
    dds.mipCount = std::max(1u, readU32(bytes, 28));
    const uint32_t pixelFlags = readU32(bytes, 80);
    if ((pixelFlags & 0x4) && readU32(bytes, 84) == fourCC('D', 'X', '1', '0')) {
        if (size < DDSHeaderSizeDX10) {
            return false;
        }
        dds.format = readU32(bytes, 128);
        dds.arraySize = readU32(bytes, 140);
        // The resource dimension: 2 is a line, 3 a flat image or a cube, 4 a volume. Other values
        // keep the type the descriptor starts with.
        switch (readU32(bytes, 132)) {
        case 2:
            dds.type = DDSTextureType::OneDimensional;
            dds.depth = 1;
            break;
        case 3:
            dds.depth = 1;
            if (readU32(bytes, 136) & 0x2) {
                dds.type = DDSTextureType::Cube;
            }
            break;
        case 4:
            dds.type = DDSTextureType::ThreeDimensional;
            dds.arraySize = 1;
            break;
        default: break;
        }
        dds.headerSize = DDSHeaderSizeDX10;
    } else {
        dds.format = legacyFormat(bytes);
        const uint32_t headerFlags = readU32(bytes, 8);
        const uint32_t caps2 = readU32(bytes, 112);
        // Either mark is enough for a volume, and it wins over the cube bits.
        if ((headerFlags & 0x800000) || (caps2 & 0x200000)) {
            dds.type = DDSTextureType::ThreeDimensional;
        } else if (caps2 & 0x200) {
            // The six bits of 0xFC00 stand for the six faces; a cube with a face missing is
            // refused.
            if ((caps2 & 0xFC00) != 0xFC00) {
                return false;
            }
            dds.type = DDSTextureType::Cube;
            dds.arraySize = 1;
            dds.depth = 1;
        }
        dds.headerSize = DDSHeaderSize;
    }
    dds.bitsPerPixelOrBlock = getDXGIBitsPerPixelOrBlock(dds.format);
    getDXGIBlockSize(dds.format, dds.blockWidth, dds.blockHeight);
    descriptor = dds;
    return true;
}

// Validates, lays out the mips, creates the texture, fills the upload buffer and records the
// copies. Nothing reaches the GPU until the caller submits the list, so `uploadBuffer` and the
// texture must outlive its execution. A false return can leave sizes set in `image`, but no
// texture.
bool loadImageFromDDS(ImageTexture& image, trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                      const uint8_t* bytes, uint64_t size, std::unique_ptr<trelm::RenderBuffer>& uploadBuffer) {
    DDSDescriptor dds;
    if (!decodeDDSHeader(bytes, size, dds)) {
        return false;
    }
    const trelm::RenderFormat format = convertDXGIFormat(dds.format);
    if (!formatSamplesAsFloat(format) || dds.bitsPerPixelOrBlock == 0) {
        return false;
    }
    // A replacement is one two-dimensional image: the shaders sample every texture as one. Array
    // files keep their first element's mips first, so those are taken; a one-row line and a volume
    // of one slice are that image too. Cube maps and deeper volumes have no single image, and their
    // slices would sit between the mips this layout expects.
    switch (dds.type) {
    case DDSTextureType::OneDimensional:
        // A block-compressed line is refused as well, since its height would be rounded up to 4.
        if (dds.height != 1 || dds.blockHeight != 1) {
            return false;
        }
        break;
    case DDSTextureType::TwoDimensional: break;
    case DDSTextureType::ThreeDimensional:
        if (dds.depth != 1) {
            return false;
        }
        break;
    case DDSTextureType::Cube: return false;
    }
    // Must come before layOutDDS, which relies on this limit.
    if (dds.mipCount > maxMipCount(dds.width, dds.height)) {
        return false;
    }
    const uint32_t roundedWidth = uint32_t(roundUp(dds.width, dds.blockWidth));
    const uint32_t roundedHeight = uint32_t(roundUp(dds.height, dds.blockHeight));
    // Catches wrapping in the 32-bit casts: a width of 4294967293 with 4-texel blocks rounds to
    // 2^32, which becomes 0 and is less than the width.
    if (roundedWidth < dds.width || roundedHeight < dds.height ||
        !textureFitsDevice(device, roundedWidth, roundedHeight)) {
        return false;
    }
    std::vector<DDSMip> mips;
    uint64_t bufferSize = 0;
    if (!layOutDDS(dds, size, roundedWidth, roundedHeight, mips, bufferSize)) {
        return false;
    }

    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = roundedWidth;
    desc.height = roundedHeight;
    desc.depth = 1;
    desc.mipLevels = dds.mipCount;
    desc.arraySize = 1;
    desc.format = format;
    image.texture = device->createTexture(desc);
    image.format = format;
    image.width = roundedWidth;
    image.height = roundedHeight;
    image.mipmaps = dds.mipCount;
    // The size of the padded upload layout, not what the device allocates for the texture.
    image.memorySize = bufferSize;

    uint8_t* mapped = makeUploadBuffer(device, bufferSize, uploadBuffer);
    if (mapped == nullptr) {
        // Without an upload there are no pixels to copy, so the image must not keep an empty
        // texture.
        image.texture.reset();
        return false;
    }
    // Clears the row padding, the gaps between mips and the extra blocks of rounded sizes, none of
    // which the copies below write.
    std::memset(mapped, 0, bufferSize);
    for (const DDSMip& mip : mips) {
        // Equal sizes mean the file's rows already lie at the buffer's pitch, so the whole mip
        // moves in one copy.
        if (mip.rowBytes == mip.rowPitch) {
            std::memcpy(mapped + mip.offset, bytes + mip.source, mip.fileRows * mip.rowPitch);
        } else {
            for (uint64_t row = 0; row < mip.fileRows; row++) {
                std::memcpy(mapped + mip.offset + row * mip.rowPitch, bytes + mip.source + row * mip.rowBytes,
                            mip.rowBytes);
            }
        }
    }
    uploadBuffer->unmap();

    recordCopyBarrier(commandList, image.texture.get());
    const uint32_t unitBytes = trelm::RenderFormatSize(format);
    for (uint32_t i = 0; i < dds.mipCount; i++) {
        const DDSMip& mip = mips[i];
        // The footprint wants its row length in texels, so the pitch is turned into blocks and
        // then into texels: 256 bytes of 8-byte blocks are 32 blocks, or 128 texels.
        const uint32_t rowWidth = uint32_t(divideRoundingUp(mip.rowPitch, unitBytes) * dds.blockWidth);
        commandList->copyTextureRegion(trelm::RenderTextureCopyLocation::Subresource(image.texture.get(), i),
                                       trelm::RenderTextureCopyLocation::PlacedFootprint(
                                           uploadBuffer.get(), format, std::max(1u, roundedWidth >> i),
                                           std::max(1u, roundedHeight >> i), 1, rowWidth, mip.offset));
    }
    return true;
}

// The unnamed size is not checked: `pixels` must hold `height` rows of `rowPitch` bytes. The same
// rule as for DDS applies to the upload buffer, which has to live until the recorded copy has run.
bool loadImageFromRGBA8(ImageTexture& image, trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                        const uint8_t* pixels, uint64_t, uint32_t width, uint32_t height, uint32_t rowPitch,
                        std::unique_ptr<trelm::RenderBuffer>& uploadBuffer) {
    if (!textureFitsDevice(device, width, height)) {
        return false;
    }
    image.format = trelm::R8G8B8A8_UNORM;
    image.width = width;
    image.height = height;
    image.mipmaps = 1;

    image.texture = device->createTexture(trelm::texture2DDesc(width, height, trelm::R8G8B8A8_UNORM));

    const uint64_t alignedPitch = roundUp(rowPitch, RowPitchAlignment);
    const uint64_t bufferSize = uint64_t(height) * alignedPitch;
    image.memorySize = bufferSize;
    uint8_t* mapped = makeUploadBuffer(device, bufferSize, uploadBuffer);
    if (mapped == nullptr) {
        image.texture.reset();
        return false;
    }
    // The pitch only ever grows by rounding, so the other branch means equal pitches, where
    // `bufferSize` is exactly the size of the source.
    if (rowPitch < alignedPitch) {
        for (uint64_t row = 0; row < height; row++) {
            std::memcpy(mapped + row * alignedPitch, pixels + row * rowPitch, rowPitch);
        }
    } else {
        std::memcpy(mapped, pixels, bufferSize);
    }
    uploadBuffer->unmap();

    recordCopyBarrier(commandList, image.texture.get());
    // Dividing by the 4 bytes of a texel gives the row length: a width of 100 has a pitch of 512
    // and so 128 texels.
    commandList->copyTextureRegion(
        trelm::RenderTextureCopyLocation::Subresource(image.texture.get(), 0),
        trelm::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), trelm::R8G8B8A8_UNORM, width, height, 1,
                                                          uint32_t(alignedPitch / 4), 0));
    return true;
}

// Chooses the decoder by the leading bytes, not by a file name. `image` is cleared first, so
// nothing of an earlier load survives a failure, while `uploadBuffer` is replaced only once a
// loader gets as far as making its own.
bool loadImageFromBytes(ImageTexture& image, trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                        const std::vector<uint8_t>& bytes, std::unique_ptr<trelm::RenderBuffer>& uploadBuffer) {
    image = ImageTexture();
    // Both signature tests read four bytes.
    if (bytes.size() < 4) {
        return false;
    }
    if (readU32(bytes.data(), 0) == DDSMagic) {
        return loadImageFromDDS(image, device, commandList, bytes.data(), bytes.size(), uploadBuffer);
    }
    if (bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
        // stb_image takes the length as an int, so a larger size would be cut by the casts below.
        if (bytes.size() > uint64_t(INT_MAX)) {
            return false;
        }
        int width = 0;
        int height = 0;
        int channels = 0;
        // A size the device cannot make is refused before its pixels are decoded.
        if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels) ||
            !textureFitsDevice(device, uint64_t(width), uint64_t(height))) {
            return false;
        }
        // The final 4 asks for RGBA whatever the file holds; `channels` only reports the file's
        // own count and is not used.
        stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
        if (pixels == nullptr) {
            return false;
        }
        const bool loaded = loadImageFromRGBA8(image, device, commandList, pixels, uint64_t(width) * height * 4,
                                               uint32_t(width), uint32_t(height), uint32_t(width) * 4, uploadBuffer);
        // Needed on failure as well as success; the pixels were already copied into the upload
        // buffer, so the recorded copy does not depend on them.
        stbi_image_free(pixels);
        return loaded;
    }
    return false;
}

} // namespace Vexil
