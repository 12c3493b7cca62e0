// Image decoding on the recording device: the DXGI tables, DDS headers, the upload
// layout and copies of DDS files (read from the copy log and the upload buffer), damaged DDS files,
// PNG files of several colour types and raw RGBA8 pixels.
#include <gtest/gtest.h>

#include <numeric>
#include <utility>

#include "image_fixtures.h"
#include "recording_device.h"
#include "vexil/image_decoding.h"

namespace Vexil::test {
namespace {

// DDS pixel format flags. Set, this bit says that the header's four-character code names the
// format; the RGB bit below says that the bit count and channel masks do.
constexpr uint32_t DDSFourCCFlag = 0x4;
constexpr uint32_t DDSRGBFlag = 0x40;

// Whether loadImageFromBytes takes `file`; a file it refuses leaves no texture behind.
bool loadsFromBytes(trelm::RenderDevice* device, trelm::RenderCommandList* list, const Bytes& file,
                    std::unique_ptr<trelm::RenderBuffer>& uploadBuffer) {
    // A fresh image for each call, so that a texture left from an earlier load cannot hide a
    // refusal in the check below.
    ImageTexture image;
    const bool loaded = loadImageFromBytes(image, device, list, file, uploadBuffer);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can stand only in a function that
    // returns void.
    EXPECT_EQ(loaded, image.texture != nullptr);
    return loaded;
}

// Checks the three DXGI lookups row by row against one table, then goes through a range of numbers
// to show that no two of them give the same known render format.
TEST(DXGIFormatTest, TablesFollowTheFormatNames) {
    struct Case {
        uint32_t dxgi;
        trelm::RenderFormat format;
        // Bits of one pixel where `block` is 1 and of a whole block where it is 4: format 71 has
        // 64 bits, so 8 bytes hold 4 x 4 texels.
        uint32_t bits;
        uint32_t block;
    };
    const Case cases[] = {
        {0, trelm::UNKNOWN, 0, 1},           {2, trelm::R32G32B32A32_FLOAT, 128, 1},
        {6, trelm::R32G32B32_FLOAT, 96, 1},  {10, trelm::R16G16B16A16_FLOAT, 64, 1},
        {18, trelm::R32G32_SINT, 64, 1},     {19, trelm::UNKNOWN, 64, 1},
        {24, trelm::UNKNOWN, 32, 1},         {28, trelm::R8G8B8A8_UNORM, 32, 1},
        {29, trelm::UNKNOWN, 32, 1},         {40, trelm::D32_FLOAT, 32, 1},
        {41, trelm::R32_FLOAT, 32, 1},       {45, trelm::UNKNOWN, 32, 1},
        {49, trelm::R8G8_UNORM, 16, 1},      {55, trelm::D16_UNORM, 16, 1},
        {61, trelm::R8_UNORM, 8, 1},         {65, trelm::UNKNOWN, 8, 1},
        {71, trelm::BC1_UNORM, 64, 4},       {72, trelm::BC1_UNORM_SRGB, 64, 4},
        {74, trelm::BC2_UNORM, 128, 4},      {77, trelm::BC3_UNORM, 128, 4},
        {80, trelm::BC4_UNORM, 64, 4},       {84, trelm::BC5_SNORM, 128, 4},
        {85, trelm::UNKNOWN, 16, 1},         {87, trelm::B8G8R8A8_UNORM, 32, 1},
        {88, trelm::UNKNOWN, 32, 1},         {91, trelm::UNKNOWN, 32, 1},
        {95, trelm::BC6H_UF16, 128, 4},      {98, trelm::BC7_UNORM, 128, 4},
        {99, trelm::BC7_UNORM_SRGB, 128, 4}, {100, trelm::UNKNOWN, 0, 1},
        {107, trelm::UNKNOWN, 16, 1},        {115, trelm::UNKNOWN, 16, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertDXGIFormat(c.dxgi), c.format) << c.dxgi;
        EXPECT_EQ(getDXGIBitsPerPixelOrBlock(c.dxgi), c.bits) << c.dxgi;
        // Zero is not an expected size in any row, so a lookup that left its outputs untouched
        // would fail here.
        uint32_t width = 0;
        uint32_t height = 0;
        getDXGIBlockSize(c.dxgi, width, height);
        EXPECT_EQ(width, c.block) << c.dxgi;
        EXPECT_EQ(height, c.block) << c.dxgi;
    }
    // Every render format a DXGI number maps to is found once, except none.
    std::vector<int> seen(trelm::RENDER_FORMAT_COUNT, 0);
    // Runs well past 115, the highest number in the table above, so numbers without an entry must
    // also give a value that is a valid index into `seen`.
    for (uint32_t dxgi = 0; dxgi < 200; dxgi++) {
        seen[convertDXGIFormat(dxgi)]++;
    }
    // Starts at 1 to leave out UNKNOWN, which many numbers share. A count of 0 is accepted too,
    // since a render format need not have a DXGI number.
    for (uint32_t format = 1; format < trelm::RENDER_FORMAT_COUNT; format++) {
        EXPECT_LE(seen[format], 1) << format;
    }
    EXPECT_EQ(seen[trelm::R32G8X24_TYPELESS], 0);
}

// Each row becomes a header without pixel data, which is enough because decodeDDSHeader looks at
// the header alone. With the FourCC flag the code decides; otherwise the other flags, the bit
// count and the masks do. A format that is not recognised still decodes, with format 0, so
// refusing it is left to the loaders.
TEST(DDSHeaderTest, LegacyPixelFormatsDecodeByFlagThenCodeOrMasks) {
    struct Case {
        const char* name;
        uint32_t pixelFlags;
        uint32_t fourCC;
        uint32_t bits;
        // In the order red, green, blue, alpha: R8G8B8A8 has red in 0xFF, B8G8R8A8 has it in
        // 0xFF0000.
        uint32_t masks[4];
        // The expected DXGI number, 0 where the header matches no known format.
        uint32_t format;
    };
    const Case cases[] = {
        {"DXT1", DDSFourCCFlag, fourCC("DXT1"), 0, {}, 71},
        {"DXT3", DDSFourCCFlag, fourCC("DXT3"), 0, {}, 74},
        {"DXT4", DDSFourCCFlag, fourCC("DXT4"), 0, {}, 77},
        {"ATI1", DDSFourCCFlag, fourCC("ATI1"), 0, {}, 80},
        {"BC4S", DDSFourCCFlag, fourCC("BC4S"), 0, {}, 81},
        {"ATI2", DDSFourCCFlag, fourCC("ATI2"), 0, {}, 83},
        {"BC5S", DDSFourCCFlag, fourCC("BC5S"), 0, {}, 84},
        {"RGBG", DDSFourCCFlag, fourCC("RGBG"), 0, {}, 68},
        {"YUY2", DDSFourCCFlag, fourCC("YUY2"), 0, {}, 107},
        {"code 36", DDSFourCCFlag, 36, 0, {}, 11},
        {"code 113", DDSFourCCFlag, 113, 0, {}, 10},
        {"code 116", DDSFourCCFlag, 116, 0, {}, 2},
        {"unknown code", DDSFourCCFlag, fourCC("ABCD"), 0, {}, 0},
        {"FourCC wins over masks",
         DDSFourCCFlag | DDSRGBFlag,
         fourCC("DXT5"),
         32,
         {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         77},
        {"R8G8B8A8", DDSRGBFlag, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 28},
        {"B8G8R8A8", DDSRGBFlag, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 87},
        {"B8G8R8X8", DDSRGBFlag, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}, 88},
        {"24-bit", DDSRGBFlag, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 88},
        {"B5G6R5", DDSRGBFlag, 0, 16, {0xF800, 0x7E0, 0x1F, 0}, 85},
        {"B5G5R5A1", DDSRGBFlag, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 86},
        {"R10G10B10A2", DDSRGBFlag, 0, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, 24},
        {"R32 float", DDSRGBFlag, 0, 32, {0xFFFFFFFF, 0, 0, 0}, 41},
        {"unlisted masks", DDSRGBFlag, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0x1}, 0},
        {"luminance 8", 0x20000, 0, 8, {0xFF, 0, 0, 0}, 61},
        {"luminance 16", 0x20000, 0, 16, {0xFFFF, 0, 0, 0}, 56},
        {"luminance and alpha", 0x20000, 0, 16, {0xFF, 0, 0, 0xFF00}, 49},
        {"alpha 8", 0x2, 0, 8, {}, 65},
        {"bump 16", 0x80000, 0, 16, {0xFF, 0xFF00, 0, 0}, 51},
        {"bump 32", 0x80000, 0, 32, {0xFFFF, 0xFFFF0000, 0, 0}, 37},
        {"no flag", 0, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that no flag, code or mask carries over from the row before.
        DDSHeaderFields fields;
        fields.pixelFlags = c.pixelFlags;
        fields.fourCC = c.fourCC;
        fields.bits = c.bits;
        std::copy(std::begin(c.masks), std::end(c.masks), fields.masks);
        const Bytes file = makeDDS(fields, {});
        DDSDescriptor descriptor;
        ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), descriptor)) << c.name;
        EXPECT_EQ(descriptor.format, c.format) << c.name;
        // 4 bytes of signature and 124 of header. These files have no DX10 extension, so pixel
        // data would start right here.
        EXPECT_EQ(descriptor.headerSize, 128u) << c.name;
    }
}

// Covers how missing sizes are filled in, how legacy and DX10 headers tell lines, images, volumes
// and cubes apart, and which headers are refused outright.
TEST(DDSHeaderTest, DimensionsTypesAndRefusals) {
    DDSHeaderFields volume;
    // Width, height and mip count of 0 are each read as 1, so later size calculations do not meet
    // an empty image.
    volume.width = 0;
    volume.height = 0;
    volume.depth = 4;
    volume.mipCount = 0;
    // The depth flag of the legacy header. With it the file decodes as a volume and its depth of 4
    // counts.
    volume.headerFlags = 0x800000;
    DDSDescriptor descriptor;
    Bytes file = makeDDS(volume, {});
    ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), descriptor));
    EXPECT_EQ(descriptor.width, 1u);
    EXPECT_EQ(descriptor.height, 1u);
    EXPECT_EQ(descriptor.mipCount, 1u);
    EXPECT_EQ(descriptor.depth, 4u);
    EXPECT_EQ(descriptor.type, DDSTextureType::ThreeDimensional);

    DDSHeaderFields cube;
    cube.caps2 = 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000; // four faces
    file = makeDDS(cube, {});
    EXPECT_FALSE(decodeDDSHeader(file.data(), file.size(), descriptor));
    // 0xFC00 is the six face bits 0x400 to 0x8000 together. A legacy cube needs the whole set,
    // which is why the four faces above are refused.
    cube.caps2 = 0x200 | 0xFC00;
    file = makeDDS(cube, {});
    ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), descriptor));
    EXPECT_EQ(descriptor.type, DDSTextureType::Cube);

    DDSHeaderFields dx10;
    dx10.dx10 = true;
    dx10.dxgiFormat = 98;
    // Depth 7 and array size 6 are both set although no known dimension uses both, so the loop can
    // see which of them the decoder keeps and which it resets to 1.
    dx10.depth = 7;
    dx10.arraySize = 6;
    // 2, 3 and 4 are the DX10 codes for one, two and three dimensions. 9 is not a valid code and
    // falls back to two-dimensional.
    const std::pair<uint32_t, DDSTextureType> dimensions[] = {{2, DDSTextureType::OneDimensional},
                                                              {3, DDSTextureType::TwoDimensional},
                                                              {4, DDSTextureType::ThreeDimensional},
                                                              {9, DDSTextureType::TwoDimensional}};
    for (const auto& [dimension, type] : dimensions) {
        dx10.dimension = dimension;
        file = makeDDS(dx10, {});
        ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), descriptor)) << dimension;
        EXPECT_EQ(descriptor.type, type) << dimension;
        // The 128 bytes of the legacy header and 20 of the DX10 extension.
        EXPECT_EQ(descriptor.headerSize, 148u);
        EXPECT_EQ(descriptor.format, 98u);
        EXPECT_EQ(descriptor.bitsPerPixelOrBlock, 128u);
        EXPECT_EQ(descriptor.blockWidth, 4u);
        // Lines and images have depth 1, while a volume keeps its 7. The unknown dimension 9 keeps
        // the 7 as well, although its type is two-dimensional.
        EXPECT_EQ(descriptor.depth, dimension == 2 || dimension == 3 ? 1u : 7u) << dimension;
        // A volume cannot be an array, so its 6 becomes 1; the other dimensions keep it.
        EXPECT_EQ(descriptor.arraySize, dimension == 4 ? 1u : 6u) << dimension;
    }
    dx10.dimension = 3;
    // The DX10 cube flag takes precedence over dimension 3, which alone would give a
    // two-dimensional image.
    dx10.miscFlags = 0x2;
    file = makeDDS(dx10, {});
    ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), descriptor));
    EXPECT_EQ(descriptor.type, DDSTextureType::Cube);

    // Too short for the header or its DX10 extension, or not a DDS file.
    file = makeDDS(dx10, {});
    // One byte less than the 148 that a DX10 header needs. The buffer itself is longer, so it is
    // the size passed in that must stop the decoder.
    EXPECT_FALSE(decodeDDSHeader(file.data(), 147, descriptor));
    EXPECT_FALSE(decodeDDSHeader(file.data(), 100, descriptor));
    // Breaks the "DDS " signature and leaves the rest of the header valid.
    file[0] = 'X';
    EXPECT_FALSE(decodeDDSHeader(file.data(), file.size(), descriptor));
}

// Adds the upload buffer to the device and command list of the base fixture. A test loads an
// image, then reads the recorded calls from the device's log and the bytes to be copied from the
// upload buffer's memory.
class TextureDecodingTest : public RecordingCopyListTest {
protected:
    // Valid only after a load that succeeded, because it dereferences the buffer that the load put
    // into `uploadBuffer`. Take the reference again after another load, which puts a new buffer
    // there.
    const RecordingBuffer& upload() const { return *dynamic_cast<const RecordingBuffer*>(uploadBuffer.get()); }
    // Holds the copies since the log was last emptied with takeLines, so a test with several loads
    // empties it between them.
    std::vector<std::string> copies() const { return device.log.linesStartingWith("list#1 copyTextureRegion"); }

    // The loaders hand their buffer over here, since the recorded copies read from it after the
    // load has returned. As a member of the derived class it is destroyed before the device in the
    // base.
    std::unique_ptr<trelm::RenderBuffer> uploadBuffer;
};

// Bytes that count up from `first` and wrap from 255 to 0, so a byte's value tells its position
// modulo 256. For example, byte 400 of counting(6000, 0) is 400 - 256 = 144.
Bytes counting(size_t size, uint8_t first) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The smallest compressed image: its size goes up to the whole 4 x 4 block, and the block's 8
// bytes take a full 256-byte row in the upload buffer.
TEST_F(TextureDecodingTest, OneTexelBC1FileIsOneBlockInOneRow) {
    DDSHeaderFields fields;
    fields.pixelFlags = DDSFourCCFlag;
    fields.fourCC = fourCC("DXT1");
    const Bytes block = {1, 2, 3, 4, 5, 6, 7, 8};
    ImageTexture texture;
    ASSERT_TRUE(loadImageFromBytes(texture, &device, list.get(), makeDDS(fields, block), uploadBuffer));
    EXPECT_EQ(texture.format, trelm::BC1_UNORM);
    EXPECT_EQ(texture.width, 4u);
    EXPECT_EQ(texture.height, 4u);
    EXPECT_EQ(texture.mipmaps, 1u);
    EXPECT_EQ(texture.memorySize, 256u);
    // Compares the whole log, so the order counts too: the buffer is filled and unmapped, and the
    // texture's barrier is recorded, before the copy that needs both. The format is the render
    // format's own number, 55 for DXGI 71. The row length is in texels: 256 bytes / 8 per block *
    // 4 = 128.
    EXPECT_EQ(
        device.log.lines(),
        (std::vector<std::string>{
            "createTexture texture#1 dimension=2 size=4x4x1 mips=1 layers=1 samples=1 format=55 flags=0x0",
            "createBuffer buffer#1 size=256 heap=2 flags=0x0 committed=0",
            "buffer#1 map 0",
            "buffer#1 unmap 0",
            "list#1 barriers stages=0x4 buffers=[] textures=[texture#1:7]",
            "list#1 copyTextureRegion texture#1 mip=0 layer=0 at 0,0,0 from buffer#1+0 format=55 size=4x4x1 row=128",
        }));
    // Comparing the full 256 bytes also requires the 248 after the block to be zero.
    Bytes expected(256, 0);
    std::copy(block.begin(), block.end(), expected.begin());
    EXPECT_EQ(upload().memory, expected);
}

// Follows three mips from their tightly packed places in the file to padded rows in the upload
// buffer. In the file they start at 148, 148 + 6000 = 6148 and 6148 + 1664 = 7812. In the buffer
// they take 15 * 512 = 7680, 8 * 256 = 2048 and 4 * 256 = 1024 bytes, which gives the offsets 7680
// and 9728 and the total 10752.
TEST_F(TextureDecodingTest, BC7MipsLieAtTheirFileAndBufferOffsets) {
    DDSHeaderFields fields;
    fields.dx10 = true;
    fields.dxgiFormat = 98;
    fields.width = 100;
    fields.height = 60;
    fields.mipCount = 3;
    // Mip data: 25 x 15, 13 x 8 and 7 x 4 blocks of 16 bytes, each mip counting from its own value.
    Bytes data = counting(6000, 0);
    const Bytes mip1 = counting(1664, 100);
    const Bytes mip2 = counting(448, 200);
    data.insert(data.end(), mip1.begin(), mip1.end());
    data.insert(data.end(), mip2.begin(), mip2.end());
    const Bytes file = makeDDS(fields, data);
    // Confirms the file offsets used further down: each mip's first byte has its own start value,
    // 100 or 200, so a wrong offset shows up here and not as a puzzling copy error.
    ASSERT_EQ(file[6148], 100);
    ASSERT_EQ(file[7812], 200);

    ImageTexture texture;
    ASSERT_TRUE(loadImageFromDDS(texture, &device, list.get(), file.data(), file.size(), uploadBuffer));
    EXPECT_EQ(texture.memorySize, 10752u);
    EXPECT_EQ(texture.mipmaps, 3u);
    EXPECT_EQ(device.log.linesStartingWith("createTexture"),
              (std::vector<std::string>{
                  "createTexture texture#1 dimension=2 size=100x60x1 mips=3 layers=1 samples=1 format=73 flags=0x0"}));
    EXPECT_EQ(device.log.linesStartingWith("createBuffer"),
              (std::vector<std::string>{"createBuffer buffer#1 size=10752 heap=2 flags=0x0 committed=0"}));
    // Sizes are those of the mips in texels, not rounded up to blocks, while the row length comes
    // from the pitch: 512 / 16 * 4 = 128 for mip 0 and 256 / 16 * 4 = 64 for the others.
    EXPECT_EQ(
        copies(),
        (std::vector<std::string>{
            "list#1 copyTextureRegion texture#1 mip=0 layer=0 at 0,0,0 from buffer#1+0 format=73 size=100x60x1 row=128",
            "list#1 copyTextureRegion texture#1 mip=1 layer=0 at 0,0,0 from buffer#1+7680 format=73 size=50x30x1 "
            "row=64",
            "list#1 copyTextureRegion texture#1 mip=2 layer=0 at 0,0,0 from buffer#1+9728 format=73 size=25x15x1 "
            "row=64",
        }));
    // Rows of 400, 208 and 112 bytes at pitches of 512, 256 and 256, padding zero.
    const Bytes& buffer = upload().memory;
    struct Row {
        size_t buffer;
        size_t file;
        size_t bytes;
        size_t pitch;
    };
    const Row rows[] = {{0, 148, 400, 512}, {7680, 6148, 208, 256}, {9728, 7812, 112, 256}};
    for (const Row& row : rows) {
        // The second row shows the step between rows: the buffer moves on by the pitch, the file
        // by the bytes of a row. In mip 1 that is 256 against 208.
        for (size_t r = 0; r < 2; r++) {
            const size_t at = row.buffer + r * row.pitch;
            EXPECT_TRUE(std::equal(buffer.begin() + at, buffer.begin() + at + row.bytes,
                                   file.begin() + row.file + r * row.bytes))
                << "mip at " << row.buffer << " row " << r;
            // The first padding byte after the row. If rows were copied at the wrong length, data
            // of the next row would stand here.
            EXPECT_EQ(buffer[at + row.bytes], 0) << "mip at " << row.buffer << " row " << r;
        }
    }
}

// 17 x 17 rounds up to 20 x 20: the texture's second mip is 10 rows (3 block rows), the file's
// 8 (2 block rows). The file's rows are copied and the texture's extra block row stays zero, so
// a file that ends with such a mip is whole, and an inner one does not take the next mip's data.
TEST_F(TextureDecodingTest, AMipWithABlockRowMoreThanTheFilesKeepsItZero) {
    DDSHeaderFields fields;
    fields.pixelFlags = DDSFourCCFlag;
    fields.fourCC = fourCC("DXT1");
    fields.width = 17;
    fields.height = 17;
    // Mip 0: 5 x 5 blocks; mip 1: 2 x 2 blocks; mips 2 to 4 (when present): 1 block each.
    Bytes data = counting(200, 1);
    // Goes on from the 200 of mip 0, so the 232 bytes of both mips have different values and a
    // misplaced row cannot match by chance.
    const Bytes mip1 = counting(32, 201);
    data.insert(data.end(), mip1.begin(), mip1.end());
    // With 5 mips there is more data behind mip 1 that could be copied by mistake; with 2 the file
    // ends there, and reading a third block row would run past its end.
    for (uint32_t mipCount : {5u, 2u}) {
        SCOPED_TRACE(mipCount);
        fields.mipCount = mipCount;
        Bytes withMips = data;
        // 8 bytes for each mip after the second: 24 for 5 mips, none for 2. The 0xEE would show up
        // in the zero row if mip 1 took data from the mip behind it.
        withMips.insert(withMips.end(), 8 * (mipCount - 2), 0xEE);
        const Bytes file = makeDDS(fields, withMips);
        ImageTexture texture;
        ASSERT_TRUE(loadImageFromDDS(texture, &device, list.get(), file.data(), file.size(), uploadBuffer));
        EXPECT_EQ(texture.width, 20u);
        EXPECT_EQ(texture.height, 20u);
        // Mip 1 at 1536 (after 5 rows of pitch 256): rows of 16 bytes, the third all zero.
        const Bytes& buffer = upload().memory;
        // The five rows of mip 0 end at 1280, and mip 1 starts at the next multiple of 512, which
        // is 1536. Its three block rows are then at 1536, 1792 and 2048.
        EXPECT_TRUE(std::equal(buffer.begin() + 1536, buffer.begin() + 1536 + 16, mip1.begin()));
        EXPECT_TRUE(std::equal(buffer.begin() + 1792, buffer.begin() + 1792 + 16, mip1.begin() + 16));
        EXPECT_EQ(Bytes(buffer.begin() + 2048, buffer.begin() + 2048 + 16), Bytes(16, 0));
        device.log.takeLines();
    }
}

// 1025 x 4 rounds up to 1028 x 4: the texture's second mip is 514 texels (129 blocks) across, the
// file's 512 (128 blocks). The copy's rows hold the texture's width, the file's blocks fill them
// and the extra block stays zero.
TEST_F(TextureDecodingTest, AMipWithABlockMoreAcrossThanTheFilesKeepsItZero) {
    DDSHeaderFields fields;
    fields.pixelFlags = DDSFourCCFlag;
    fields.fourCC = fourCC("DXT1");
    fields.width = 1025;
    fields.height = 4;
    fields.mipCount = 2;
    Bytes data = counting(257 * 8, 1);
    // Starts again at 7, where mip 0 running on would give 9, so the two cannot be confused at the
    // border.
    const Bytes mip1 = counting(128 * 8, 7);
    data.insert(data.end(), mip1.begin(), mip1.end());
    const Bytes file = makeDDS(fields, data);
    ImageTexture texture;
    ASSERT_TRUE(loadImageFromDDS(texture, &device, list.get(), file.data(), file.size(), uploadBuffer));
    EXPECT_EQ(texture.width, 1028u);
    const std::vector<std::string> lines = copies();
    ASSERT_EQ(lines.size(), 2u);
    // Pitches of 2304 and 1280 bytes: 1152 and 640 texels of 8-byte blocks of 4.
    EXPECT_TRUE(lines[0].ends_with("size=1028x4x1 row=1152")) << lines[0];
    // The pitch has to follow the texture's 129 blocks: 1032 bytes go up to 1280. The file's 128
    // blocks are exactly 1024 bytes and would have given 512 texels.
    EXPECT_TRUE(lines[1].ends_with("size=514x2x1 row=640")) << lines[1];
    // The space at the end keeps a longer number that begins with 2560 from matching.
    EXPECT_NE(lines[1].find("from buffer#1+2560 "), std::string::npos) << lines[1];
    const Bytes& buffer = upload().memory;
    EXPECT_TRUE(std::equal(mip1.begin(), mip1.end(), buffer.begin() + 2560));
    // The 129th block, directly behind the 1024 bytes that come from the file.
    EXPECT_EQ(Bytes(buffer.begin() + 2560 + 1024, buffer.begin() + 2560 + 1032), Bytes(8, 0));
}

// Most cases change one thing in a valid BC1 or DX10 header. Each must be refused by both the DDS
// loader and the general one, before the device is asked for anything.
TEST_F(TextureDecodingTest, RefusedDDSFilesCreateNothing) {
    DDSHeaderFields bc1;
    bc1.pixelFlags = DDSFourCCFlag;
    bc1.fourCC = fourCC("DXT1");
    bc1.width = 8;
    bc1.height = 8;
    bc1.mipCount = 4;
    const Bytes whole = makeDDS(bc1, Bytes(32 + 8 + 8 + 8, 0x55)); // 2 x 2 blocks, then 1, 1, 1

    struct Case {
        const char* name;
        Bytes file;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than its header", Bytes(whole.begin(), whole.begin() + 100)});
    cases.push_back({"shorter than its last mip", Bytes(whole.begin(), whole.end() - 1)});
    DDSHeaderFields tooManyMips = bc1;
    // An 8 x 8 image has the mips 8, 4, 2 and 1, so a fifth cannot exist. The 4096 bytes are more
    // than enough, which leaves the mip count as the reason to refuse.
    tooManyMips.mipCount = 5;
    cases.push_back({"more mips than the size allows", makeDDS(tooManyMips, Bytes(4096, 0))});
    DDSHeaderFields huge = bc1;
    // Rounding this up to blocks in 32 bits would wrap: 0xFFFFFFFF + 3 is 2, and 2 / 4 is 0
    // blocks, for which the 64 bytes would seem to be enough.
    huge.width = 0xFFFFFFFF;
    huge.height = 0xFFFFFFFF;
    huge.mipCount = 1;
    cases.push_back({"sizes past any file", makeDDS(huge, Bytes(64, 0))});
    DDSHeaderFields noRenderFormat;
    noRenderFormat.pixelFlags = DDSRGBFlag;
    noRenderFormat.bits = 32;
    noRenderFormat.masks[0] = 0xFF0000;
    noRenderFormat.masks[1] = 0xFF00;
    noRenderFormat.masks[2] = 0xFF;
    cases.push_back({"B8G8R8X8 has no render format", makeDDS(noRenderFormat, Bytes(4, 0))});
    DDSHeaderFields unknown;
    unknown.dx10 = true;
    unknown.dxgiFormat = 200;
    cases.push_back({"unknown DXGI format", makeDDS(unknown, Bytes(64, 0))});
    // The shaders sample every replacement as floats.
    for (const auto& [dxgi, name] : {std::pair{30u, "R8G8B8A8_UINT"}, std::pair{59u, "R16_SINT"},
                                     std::pair{40u, "D32_FLOAT"}, std::pair{55u, "D16_UNORM"}}) {
        // Having a render format is not sufficient: D32_FLOAT and D16_UNORM both have one in the
        // DXGI table and are still refused as replacements.
        DDSHeaderFields notFloat;
        notFloat.dx10 = true;
        notFloat.dxgiFormat = dxgi;
        cases.push_back({name, makeDDS(notFloat, Bytes(64, 0))});
    }
    // Such a header decodes without error as a cube, so it is the loader that has to turn it down.
    // The four-face cube after it already fails in decodeDDSHeader.
    DDSHeaderFields cube;
    cube.dx10 = true;
    cube.dxgiFormat = 28;
    cube.miscFlags = 0x2;
    cube.arraySize = 6;
    cases.push_back({"cube map", makeDDS(cube, Bytes(64, 0))});
    DDSHeaderFields fourFaces = bc1;
    fourFaces.caps2 = 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000;
    cases.push_back({"cube map of four faces", makeDDS(fourFaces, Bytes(4096, 0))});
    DDSHeaderFields volume;
    volume.dx10 = true;
    volume.dxgiFormat = 28;
    volume.dimension = 4;
    volume.depth = 2;
    cases.push_back({"volume of two slices", makeDDS(volume, Bytes(64, 0))});
    DDSHeaderFields tallLine = volume;
    tallLine.dimension = 2;
    tallLine.height = 2;
    cases.push_back({"one-dimensional image of two rows", makeDDS(tallLine, Bytes(64, 0))});

    for (const Case& c : cases) {
        ImageTexture texture;
        EXPECT_FALSE(loadImageFromDDS(texture, &device, list.get(), c.file.data(), c.file.size(), uploadBuffer))
            << c.name;
        EXPECT_EQ(texture.texture, nullptr) << c.name;
        EXPECT_FALSE(loadsFromBytes(&device, list.get(), c.file, uploadBuffer)) << c.name;
        // An empty log shows that the checks come before the first device call. It covers both
        // loads above.
        EXPECT_TRUE(device.log.takeLines().empty()) << c.name;
    }
    ImageTexture texture;
    // The base file itself loads, so the BC1 cases above fail because of what was changed in them.
    EXPECT_TRUE(loadImageFromDDS(texture, &device, list.get(), whole.data(), whole.size(), uploadBuffer));
}

// The recording device makes textures of up to 16384 texels a side, as most GPUs do; a pack image
// past that is refused before anything is created, whatever the file's kind.
TEST_F(TextureDecodingTest, ImagesLargerThanTheDeviceCanMakeAreRefused) {
    constexpr uint32_t Limit = 16384;
    // PNG colour type 6 is RGBA, 4 bytes a texel. The size is widened before multiplying so that
    // the product is computed in size_t.
    auto rgbaPNG = [](uint32_t width, uint32_t height) {
        return makePNG(width, height, 6, Bytes(size_t(width) * height * 4, 0x40));
    };
    DDSHeaderFields r8;
    r8.dx10 = true;
    r8.dxgiFormat = 61;
    r8.width = Limit + 1;
    DDSHeaderFields bc1;
    bc1.pixelFlags = DDSFourCCFlag;
    bc1.fourCC = fourCC("DXT1");
    // 16381 texels need 4096 blocks, which is 16384 texels and just within the limit.
    bc1.width = Limit - 3; // whole blocks make it 16384
    bc1.height = 4;
    // Built before the width changes below, because makeDDS writes the values the fields have at
    // that moment.
    const Bytes bc1AtLimit = makeDDS(bc1, Bytes(Limit / 4 * 8, 0));
    bc1.width = Limit + 1; // whole blocks make it 16388
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"PNG one texel too wide", rgbaPNG(Limit + 1, 1)},
        {"PNG one texel too tall", rgbaPNG(1, Limit + 1)},
        {"DDS one texel too wide", makeDDS(r8, Bytes(Limit + 1, 0))},
        {"BC1 DDS too wide in whole blocks", makeDDS(bc1, Bytes((Limit + 4) / 4 * 8, 0))},
    };
    // Each file holds enough data for its size, so the size alone is what gets it refused.
    for (const Case& c : cases) {
        EXPECT_FALSE(loadsFromBytes(&device, list.get(), c.file, uploadBuffer)) << c.name;
        EXPECT_TRUE(device.log.takeLines().empty()) << c.name;
    }
    const Bytes pixels(size_t(Limit + 1) * 4, 0);
    ImageTexture texture;
    EXPECT_FALSE(loadImageFromRGBA8(texture, &device, list.get(), pixels.data(), pixels.size(), Limit + 1, 1,
                                    (Limit + 1) * 4, uploadBuffer));
    EXPECT_TRUE(device.log.takeLines().empty());

    // The largest size itself is made.
    EXPECT_TRUE(loadsFromBytes(&device, list.get(), rgbaPNG(Limit, 1), uploadBuffer));
    EXPECT_TRUE(loadsFromBytes(&device, list.get(), bc1AtLimit, uploadBuffer));
}

TEST_F(TextureDecodingTest, AcceptedShapesAndHeaderWidthZero) {
    // Width 0 is read as 1; an array file gives its first element; a one-row line and a volume of one
    // slice are two-dimensional textures, as the shaders sample every replacement.
    DDSHeaderFields narrow;
    narrow.pixelFlags = DDSRGBFlag;
    narrow.bits = 32;
    narrow.masks[0] = 0xFF;
    narrow.masks[1] = 0xFF00;
    narrow.masks[2] = 0xFF0000;
    narrow.masks[3] = 0xFF000000;
    narrow.width = 0;
    narrow.height = 2;
    ImageTexture texture;
    const Bytes narrowFile = makeDDS(narrow, counting(8, 1));
    ASSERT_TRUE(loadImageFromDDS(texture, &device, list.get(), narrowFile.data(), narrowFile.size(), uploadBuffer));
    EXPECT_EQ(texture.width, 1u);
    EXPECT_EQ(texture.format, trelm::R8G8B8A8_UNORM);
    EXPECT_EQ(
        copies(),
        (std::vector<std::string>{
            "list#1 copyTextureRegion texture#1 mip=0 layer=0 at 0,0,0 from buffer#1+0 format=20 size=1x2x1 row=64"}));
    // Row 1 starts at the pitch of 256 and holds the file's second texel, bytes 5 to 8. The row in
    // the file is 4 bytes long, which also shows that the width was taken as 1.
    EXPECT_EQ(upload().memory[256], 5);

    DDSHeaderFields array;
    array.dx10 = true;
    array.dxgiFormat = 87;
    array.width = 2;
    array.height = 1;
    // Three elements of 2 x 1 texels, 8 bytes each, make the 24 bytes of data. The texture is
    // still created with one layer.
    array.arraySize = 3;
    const Bytes arrayFile = makeDDS(array, counting(24, 1));
    // Emptying the log does not restart its numbering, so the next texture is texture#2.
    device.log.takeLines();
    ASSERT_TRUE(loadImageFromDDS(texture, &device, list.get(), arrayFile.data(), arrayFile.size(), uploadBuffer));
    EXPECT_EQ(device.log.linesStartingWith("createTexture"),
              (std::vector<std::string>{
                  "createTexture texture#2 dimension=2 size=2x1x1 mips=1 layers=1 samples=1 format=24 flags=0x0"}));

    // The three flat files below have the same 2 x 1 size and reach it by different headers: a
    // DX10 line, a DX10 volume and a legacy volume marked by the depth flag.
    DDSHeaderFields line = array;
    line.dimension = 2;
    line.arraySize = 1;
    DDSHeaderFields slice = line;
    slice.dimension = 4;
    slice.depth = 1;
    DDSHeaderFields legacySlice = narrow;
    legacySlice.width = 2;
    legacySlice.height = 1;
    legacySlice.headerFlags = 0x800000;
    const struct {
        const char* name;
        Bytes file;
    } flat[] = {
        {"one-dimensional line", makeDDS(line, counting(8, 1))},
        {"volume of one slice", makeDDS(slice, counting(8, 1))},
        {"legacy volume of one slice", makeDDS(legacySlice, counting(8, 1))},
    };
    for (const auto& c : flat) {
        device.log.takeLines();
        ASSERT_TRUE(loadImageFromDDS(texture, &device, list.get(), c.file.data(), c.file.size(), uploadBuffer))
            << c.name;
        const std::vector<std::string> created = device.log.linesStartingWith("createTexture");
        ASSERT_EQ(created.size(), 1u) << c.name;
        // Stops before the format, since the DX10 files use DXGI 87 and the legacy one has
        // R8G8B8A8 masks.
        EXPECT_NE(created[0].find(" dimension=2 size=2x1x1 mips=1 layers=1 "), std::string::npos)
            << c.name << ": " << created[0];
    }
}

// Covers the five PNG colour types 0, 2, 3, 4 and 6. Whatever the file stores, the upload holds
// four bytes a texel, with alpha 255 where the file gives none.
TEST_F(TextureDecodingTest, PNGFilesOfAnyColourTypeBecomeRGBA8) {
    struct Case {
        const char* name;
        Bytes file;
        Bytes texels;
    };
    // In the palette case the indices 0, 2, 1 pick the first, third and second colour. The
    // transparency list has one entry, so index 0 gets alpha 128 and the others 255.
    const Case cases[] = {
        {"palette with transparency",
         makePNG(3, 1, 3, {0, 2, 1}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {128}),
         {10, 20, 30, 128, 70, 80, 90, 255, 40, 50, 60, 255}},
        {"RGB without alpha", makePNG(2, 1, 2, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
        {"grey", makePNG(2, 1, 0, {7, 9}), {7, 7, 7, 255, 9, 9, 9, 255}},
        {"grey and alpha", makePNG(1, 1, 4, {7, 9}), {7, 7, 7, 9}},
        {"RGBA", makePNG(1, 1, 6, {1, 2, 3, 4}), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        ImageTexture texture;
        ASSERT_TRUE(loadImageFromBytes(texture, &device, list.get(), c.file, uploadBuffer)) << c.name;
        EXPECT_EQ(texture.format, trelm::R8G8B8A8_UNORM) << c.name;
        EXPECT_EQ(texture.mipmaps, 1u) << c.name;
        // The widest case is three texels, 12 bytes, so each image is a single row padded to 256.
        EXPECT_EQ(texture.memorySize, 256u) << c.name;
        EXPECT_EQ(Bytes(upload().memory.begin(), upload().memory.begin() + c.texels.size()), c.texels) << c.name;
    }
    Bytes damaged = makePNG(2, 1, 2, {1, 2, 3, 4, 5, 6});
    // The closing IEND chunk of a PNG has 12 bytes, so cutting 30 also removes 18 bytes of what
    // comes before it.
    damaged.resize(damaged.size() - 30);
    EXPECT_FALSE(loadsFromBytes(&device, list.get(), damaged, uploadBuffer));
    // Shorter than the 8-byte PNG signature, so telling the file's kind must not read past the
    // end.
    EXPECT_FALSE(loadsFromBytes(&device, list.get(), {0x89, 'P', 'N'}, uploadBuffer));
    EXPECT_FALSE(loadsFromBytes(&device, list.get(), {'G', 'I', 'F', '8', '9', 'a'}, uploadBuffer));
}

// Takes the widths on both sides of a pitch step: 64 texels are exactly 256 bytes, while 65 are
// 260 and need 512. The row length in texels follows from that, 512 / 4 = 128, and so does the
// buffer size, 3 * 512 = 1536.
TEST_F(TextureDecodingTest, RGBA8RowsAreCopiedAtAPitchOf256BytesOrMore) {
    struct Case {
        uint32_t width;
        uint32_t pitch;
        const char* copy;
        const char* buffer;
    };
    const Case cases[] = {
        {64, 256,
         "list#1 copyTextureRegion texture#1 mip=0 layer=0 at 0,0,0 from buffer#1+0 format=20 size=64x3x1 row=64",
         "createBuffer buffer#1 size=768 heap=2 flags=0x0 committed=0"},
        {65, 512,
         "list#1 copyTextureRegion texture#2 mip=0 layer=0 at 0,0,0 from buffer#2+0 format=20 size=65x3x1 row=128",
         "createBuffer buffer#2 size=1536 heap=2 flags=0x0 committed=0"},
    };
    for (const Case& c : cases) {
        // Three rows without padding, matching the source pitch of width * 4 passed to the loader.
        const Bytes pixels = counting(size_t(c.width) * 4 * 3, 0);
        ImageTexture texture;
        ASSERT_TRUE(loadImageFromRGBA8(texture, &device, list.get(), pixels.data(), pixels.size(), c.width, 3,
                                       c.width * 4, uploadBuffer));
        EXPECT_EQ(texture.memorySize, uint64_t(c.pitch) * 3);
        EXPECT_EQ(copies(), std::vector<std::string>{c.copy});
        EXPECT_EQ(device.log.linesStartingWith("createBuffer"), std::vector<std::string>{c.buffer});
        const Bytes& buffer = upload().memory;
        // Rows are compared one at a time because their distances differ: at width 65 they are 260
        // bytes apart in the source and 512 in the buffer.
        for (uint32_t row = 0; row < 3; row++) {
            EXPECT_TRUE(std::equal(buffer.begin() + row * c.pitch, buffer.begin() + row * c.pitch + c.width * 4,
                                   pixels.begin() + row * c.width * 4))
                << c.width << " row " << row;
        }
        // Without this the second pass would find the first one's copy and buffer lines as well,
        // and its comparisons with a single line would fail.
        device.log.takeLines();
    }
}

} // namespace
} // namespace Vexil::test
