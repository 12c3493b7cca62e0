// The passes that move framebuffers between the GPU and game memory, on the software Vulkan driver
// against the CPU pixel and texel references: the colour write-back to 8-, 16- and 32-bit words with
// every dither pattern, the depth write-back, reinterpretation between pixel sizes and into palettes,
// and the change passes with their count. All results are whole console values and compared exactly,
// except depth read back through the decoder (within one step of the depth word).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pass_test.h"
#include "pixel_reference.h"
#include "texel_reference.h"
#include "vexil/descriptor_sets.h"
#include "vexil/pixel_formats.h"
#include "vexil/shader_constants.h"

namespace Vexil::test {
namespace {

// Each test makes its input from a fixed seed, runs a compute pass through the fixture and
// compares what it reads back with a reference computed on the CPU from the same input. writeBack
// serves both write-back tests: it fills a buffer with a marker, lets the pass write over it and
// returns the bytes. The reinterpretation test sets up its own pass, because its output is a
// texture and it needs a palette. detect runs two passes over one count buffer, the clear first
// and then the comparison or the plain write, and returns count, values and marks as host copies.
// RAM images hold their words big-endian, so words are put together byte by byte before they are
// compared.
constexpr trelm::RenderTextureFlags StorageFlags =
    trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS;
constexpr trelm::RenderBufferFlags ImageBufferFlags =
    trelm::RenderBufferFlag::STORAGE | trelm::RenderBufferFlag::FORMATTED;

// Keeps the low byte of each 32-bit draw. The same seed gives the same bytes on each run, so a
// failing pixel can be reproduced.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = uint8_t(random());
    }
    return bytes;
}

// Rows are taken as tightly packed, so `width` must be the width of the whole texture and not of
// the part a pass wrote: detect's value texture needs 32 here, even for a 9-pixel-wide image.
Rgba8 texelAt(const std::vector<uint8_t>& texels, uint32_t width, uint32_t x, uint32_t y) {
    const size_t at = (size_t(y) * width + x) * 4;
    return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
}

// A `siz` of 0 also falls through to R8_UINT: a 4-bit image is viewed as bytes that hold two
// pixels each.
trelm::RenderFormat viewFormat(uint32_t siz) {
    return siz == 3 ? trelm::R32_UINT : (siz == 2 ? trelm::R16_UINT : trelm::R8_UINT);
}

// The pixel of `siz` at `index` of a RAM image in the console's byte order.
uint32_t bigEndianPixel(const std::vector<uint8_t>& bytes, uint32_t siz, size_t index) {
    // The smallest unit is one byte, so this cannot pick out a 4-bit pixel; the comparison test
    // extracts those nibbles itself.
    const size_t size = siz == 3 ? 4 : (siz == 2 ? 2 : 1);
    uint32_t value = 0;
    for (size_t i = 0; i < size; i++) {
        // The first byte ends up most significant: bytes 0x12 0x34 at `siz` 2 give 0x1234 whatever
        // the host's byte order.
        value = (value << 8) | bytes[index * size + i];
    }
    return value;
}

// Holds the one helper that the colour and depth write-backs share; the fixture for the change
// passes builds on it too.
class FramebufferPassesLavapipeTest : public PassLavapipeTest {
protected:
    // Runs fbWriteColor (or fbWriteDepth with `depth`) from `input` into a RAM image of
    // width x rows pixels first filled with 0xEE bytes.
    std::vector<uint8_t> writeBack(const ShaderRecord& record, trelm::RenderTexture& input, const FbCommonCB& constants,
                                   uint32_t rows) {
        // The row length of the RAM image comes from the constants, while its height is the
        // separate `rows`, so the buffer can hold rows that the pass is not asked to write.
        const uint32_t width = constants.resolution[0];
        // Shifting by `siz` and halving turns pixels into bytes: 13 pixels at `siz` 2 are 52 / 2 =
        // 26 bytes a row, and 7 rows are 182 bytes. A 4-bit image would need an even width here,
        // since the halving drops a remainder.
        const size_t bytes = (size_t(width) << constants.siz) / 2 * rows;
        const std::vector<uint8_t> marker(bytes, 0xEE);
        std::unique_ptr<trelm::RenderBuffer> memory = uploadBuffer(marker.data(), bytes, ImageBufferFlags);
        std::unique_ptr<trelm::RenderBufferFormattedView> view =
            memory->createBufferFormattedView(viewFormat(constants.siz));
        // The output goes in one descriptor set and the input in another. Their order in pass.sets
        // below, write set first, has to match the order the shader's layout expects.
        const TileCopyWriteDescriptorSet writeSet(device());
        writeSet.descriptorSet->setBuffer(writeSet.gOutput, memory.get(), 0, nullptr, view.get());
        const TileCopyReadDescriptorSet readSet(device());
        readSet.descriptorSet->setTexture(readSet.gInput, &input, trelm::RenderTextureLayout::SHADER_READ);
        ComputePass pass;
        pass.record = &record;
        pass.constants = &constants;
        pass.sets = {writeSet.descriptorSet.get(), readSet.descriptorSet.get()};
        pass.writes = {memory.get()};
        pass.readTextures = {&input};
        // The group counts round up, in groups of 8 pixels: 13 columns need (13 + 7) / 8 = 2
        // groups. Rounding down would leave the last 5 columns unwritten.
        pass.groups[0] = (width + 7) / 8;
        pass.groups[1] = (constants.resolution[1] + 7) / 8;
        dispatch(pass);
        // The result is a host copy, so the buffer, its view and the descriptor sets can all go
        // when this returns.
        return readBuffer(*memory, bytes);
    }
};

// The input texture is uploaded once and shared by the cases; each case gets a new RAM image from
// writeBack, so nothing written by one size can hide a miss in the next.
TEST_F(FramebufferPassesLavapipeTest, ColorWriteBackEncodesEverySizeAndDitherPattern) {
    // Neither 13 nor the 5 written rows is a multiple of 8, so the last group in each direction is
    // only partly used.
    constexpr uint32_t Width = 13;
    constexpr uint32_t Height = 7;
    const std::vector<uint8_t> texels = randomBytes(Width * Height * 4, 5);
    // The description is built in a lambda that is called on the spot, which keeps it out of the
    // rest of the test.
    std::unique_ptr<trelm::RenderTexture> input = uploadTexture(
        [&] {
            trelm::RenderTextureDesc desc;
            desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
            desc.width = Width;
            desc.height = Height;
            desc.format = trelm::R8G8B8A8_UNORM;
            return desc;
        }(),
        texels.data());
    // `pattern` and `seed` go unchanged both to the pass and to the reference. The two noise cases
    // differ only in their seed, so a pass that ignored the seed would fail at least one of them.
    const struct {
        const char* name;
        uint32_t siz;
        uint32_t pattern;
        uint32_t seed;
    } cases[] = {
        {"16-bit, magic square", 2, 0, 0},
        {"16-bit, Bayer", 2, 1, 0},
        {"16-bit, noise", 2, 2, 0x1234},
        {"16-bit, noise, other seed", 2, 2, 77},
        {"16-bit, no dither", 2, 3, 0},
        {"32-bit", 3, 1, 0},
        {"8-bit", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows 2 to 6 only: the first two rows of the image keep what they held.
        FbCommonCB constants;
        // The offset moves the whole operation, not just the destination: row 2 of memory is
        // compared with row 2 of the input, dithered for y = 2.
        constants.offset[1] = 2;
        constants.resolution[0] = Width;
        // This is the number of rows to write and not the row to stop at: starting at 2, 5 rows
        // end with row 6.
        constants.resolution[1] = Height - 2;
        constants.siz = c.siz;
        constants.ditherPattern = c.pattern;
        constants.ditherRandomSeed = c.seed;
        // The buffer is given all 7 rows although 5 are written, so that the rows above the offset
        // exist and can be checked.
        const std::vector<uint8_t> memory = writeBack(library().fbWriteColor, *input, constants, Height);
        // Bytes per pixel: `siz` 1 gives 1, 2 gives 2 and 3 gives 4.
        const size_t pixelBytes = size_t(1) << c.siz >> 1;
        // The marker must survive in the two rows above the offset, which are 2 * 13 * 2 = 52
        // bytes at 16 bits.
        for (size_t i = 0; i < 2 * Width * pixelBytes; i++) {
            ASSERT_EQ(memory[i], 0xEE) << "byte " << i << " above the written rows";
        }
        for (uint32_t y = 2; y < Height; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                const uint32_t expected =
                    referenceEncodePixel(c.siz, texelAt(texels, Width, x, y), c.pattern, c.seed, x, y);
                // A fatal assertion leaves the test at the first wrong pixel, so one broken
                // encoding does not report each pixel of the image; the cases after it do not run
                // then.
                ASSERT_EQ(bigEndianPixel(memory, c.siz, size_t(y) * Width + x), expected)
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// Checks each word twice: against the reference encoder for the exact bits, and through
// decodeDepth for how far the stored depth has moved from the input.
TEST_F(FramebufferPassesLavapipeTest, DepthWriteBackDecodesWithinOneDepthStep) {
    constexpr uint32_t Width = 16;
    // Nine rows are one more than a group holds, so the second row of groups is dispatched for a
    // single row of pixels.
    constexpr uint32_t Height = 9;
    std::mt19937 random(3);
    std::vector<float> depths(Width * Height);
    // Draws run from 0 to 262143. The largest one gives 262143.25 / 262143, slightly above 1,
    // which a float depth texture can hold.
    for (float& depth : depths) {
        // A quarter of an 18-bit step above a whole step, away from where rounding could go either way.
        depth = (float(random() % 0x40000u) + 0.25f) / 262143.0f;
    }
    // The two ends of the range are set by hand, since random draws are unlikely to hit them
    // exactly.
    depths[0] = 0.0f;
    depths[1] = 1.0f;
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = Width;
    desc.height = Height;
    desc.format = trelm::D32_FLOAT;
    desc.flags = trelm::RenderTextureFlag::DEPTH_TARGET;
    std::unique_ptr<trelm::RenderTexture> input = uploadTexture(desc, depths.data());
    FbCommonCB constants;
    constants.resolution[0] = Width;
    constants.resolution[1] = Height;
    // Format 5 at 16 bits is the same pair that the depth test of the change passes uses.
    constants.siz = 2;
    constants.fmt = 5;
    const std::vector<uint8_t> memory = writeBack(library().fbWriteDepth, *input, constants, Height);
    for (uint32_t i = 0; i < Width * Height; i++) {
        const uint16_t word = uint16_t(bigEndianPixel(memory, 2, i));
        // Inputs just above 1 are held to 1 before they reach the reference, so the pass has to
        // saturate them as well.
        const double depth = std::min(double(depths[i]), 1.0);
        EXPECT_EQ(word, referenceEncodeDepth(depth)) << "pixel " << i;
        // The tolerance depends on the depth itself, because the size of a step is not the same
        // over the whole range.
        EXPECT_NEAR(decodeDepth(word), depth, referenceDepthStep(depth)) << "pixel " << i;
    }
}

// The expected image is rebuilt in two stages: each source row is encoded to one long string of
// bits, then that string is cut into pieces of the destination's size and each piece is decoded as
// a texel.
TEST_F(FramebufferPassesLavapipeTest, ReinterpretationReadsTheSourceBitsAsTheDestinationFormat) {
    constexpr uint32_t SourceWidth = 10;
    constexpr uint32_t Height = 6;
    const std::vector<uint8_t> texels = randomBytes(SourceWidth * Height * 4, 11);
    trelm::RenderTextureDesc sourceDesc;
    sourceDesc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    sourceDesc.width = SourceWidth;
    sourceDesc.height = Height;
    sourceDesc.format = trelm::R8G8B8A8_UNORM;
    std::unique_ptr<trelm::RenderTexture> source = uploadTexture(sourceDesc, texels.data());
    // These bytes are the palette memory for both sides: the pass reads them as a texture and the
    // reference takes them as `tmem`.
    const std::vector<uint8_t> tmemBytes = randomBytes(4096, 12);
    TmemImage tmem;
    std::copy(tmemBytes.begin(), tmemBytes.end(), tmem.begin());
    trelm::RenderTextureDesc tlutDesc;
    // One texel per byte, so a texel coordinate in this texture is a byte address in the 4096-byte
    // memory.
    tlutDesc.dimension = trelm::RenderTextureDimension::TEXTURE_1D;
    tlutDesc.width = 4096;
    tlutDesc.format = trelm::R8_UINT;
    std::unique_ptr<trelm::RenderTexture> tlut = uploadTexture(tlutDesc, tmem.data());

    // The cases cover destinations narrower than the source, wider than it and equal to it.
    // `tlutFormat` is 0 without a palette, 1 for RGBA16 and 2 for IA16.
    const struct {
        const char* name;
        uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat, pattern;
    } cases[] = {
        {"16-bit as 8-bit intensity", 2, 0, 1, 4, 0, 1},
        {"16-bit as IA8", 2, 0, 1, 3, 0, 0},
        {"16-bit as CI8 with an RGBA16 palette", 2, 0, 1, 2, 1, 1},
        {"16-bit as CI8 with an IA16 palette", 2, 0, 1, 2, 2, 3},
        {"16-bit as CI4 with a palette", 2, 0, 0, 2, 1, 0},
        {"8-bit as RGBA16", 1, 2, 2, 0, 0, 0},
        {"8-bit as IA16", 1, 4, 2, 3, 0, 0},
        {"16-bit as RGBA32", 2, 0, 3, 0, 0, 2},
        {"32-bit as RGBA16", 3, 0, 2, 0, 0, 0},
        {"16-bit as YUV", 2, 0, 2, 1, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The difference of the two sizes is the power of two between the pixel counts, positive
        // when the destination's pixels are smaller.
        const int sizeShift = int(c.srcSiz) - int(c.dstSiz);
        // A row keeps its number of bits, so its pixel count changes: ten 16-bit pixels are 160
        // bits, which make 20 pixels of 8 bits, 40 of 4 bits or 5 of 32 bits.
        const uint32_t width = sizeShift >= 0 ? SourceWidth << sizeShift : SourceWidth >> -sizeShift;
        trelm::RenderTextureDesc outputDesc;
        std::unique_ptr<trelm::RenderTexture> output =
            createTexture(width, Height, trelm::R8G8B8A8_UNORM, StorageFlags, &outputDesc);
        const FramebufferRAMCopyDescriptorSet set(device());
        set.descriptorSet->setTexture(set.gInputColor, source.get(), trelm::RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gInputTLUT, tlut.get(), trelm::RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.gOutput, output.get(), trelm::RenderTextureLayout::GENERAL);
        FbReinterpretCB constants;
        constants.resolution[0] = width;
        constants.resolution[1] = Height;
        // Source pixels per output pixel, the inverse of the change in width: 16-bit as 8-bit
        // gives 10 / 20 = 0.5, and 8-bit as 16-bit gives 10 / 5 = 2.
        constants.sampleScale = sizeShift >= 0 ? 1.0f / float(1 << sizeShift) : float(1 << -sizeShift);
        constants.srcSiz = c.srcSiz;
        constants.srcFmt = c.srcFmt;
        constants.dstSiz = c.dstSiz;
        constants.dstFmt = c.dstFmt;
        constants.tlutFormat = c.tlutFormat;
        constants.ditherPattern = c.pattern;
        // The seed and the offsets (3, 5) below are repeated as literals in the reference call
        // further down; change them in both places.
        constants.ditherRandomSeed = 99;
        constants.ditherOffset[0] = 3;
        constants.ditherOffset[1] = 5;
        ComputePass pass;
        pass.record = &library().fbReinterpret;
        pass.constants = &constants;
        pass.sets = {set.descriptorSet.get()};
        pass.readTextures = {source.get(), tlut.get()};
        pass.writeTextures = {output.get()};
        pass.groups[0] = (width + 7) / 8;
        pass.groups[1] = (Height + 7) / 8;
        dispatch(pass);
        const std::vector<uint8_t> actual = readRenderTarget(*output, outputDesc);

        // The row's bits: every source pixel as console bits, most significant first.
        const uint32_t srcBits = 4u << c.srcSiz;
        const uint32_t dstBits = 4u << c.dstSiz;
        // The pass takes the palette format as 0, 1 or 2, while the reference takes it as a bit
        // field, so it is translated here.
        const uint32_t tlutValue = c.tlutFormat == 0 ? 0 : (c.tlutFormat == 2 ? 0xC000 : 0x8000);
        for (uint32_t y = 0; y < Height; y++) {
            std::vector<bool> row;
            for (uint32_t x = 0; x < SourceWidth; x++) {
                const uint32_t value =
                    referenceEncodePixel(c.srcSiz, texelAt(texels, SourceWidth, x, y), c.pattern, 99, x + 3, y + 5);
                // Going from the top bit down makes the string read like big-endian memory, so a
                // piece may lie inside one source pixel or span two of them.
                for (int bit = int(srcBits) - 1; bit >= 0; bit--) {
                    row.push_back(((value >> bit) & 1) != 0);
                }
            }
            // Cuts out destination pixel x. With 4-bit pieces, x = 5 takes bits 20 to 23, which is
            // the second nibble of the second 16-bit source pixel.
            const auto piece = [&](uint32_t x) {
                uint32_t bits = 0;
                for (uint32_t bit = 0; bit < dstBits; bit++) {
                    bits = (bits << 1) | (row[size_t(x) * dstBits + bit] ? 1 : 0);
                }
                return bits;
            };
            for (uint32_t x = 0; x < width; x++) {
                const uint32_t pair = (piece(x & ~1u) << 16) | (c.dstSiz == 2 ? piece(x | 1u) : 0);
                const Rgba8 expected =
                    referenceTexelFromBits(tmem, c.dstFmt, c.dstSiz, piece(x), tlutValue, 0, pair, x);
                const Rgba8 got = texelAt(actual, width, x, y);
                ASSERT_EQ(got, expected) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// Adds detect, which runs the passes that look for changes in a RAM image; the images of its tests
// must fit in 32 x 32 pixels, the size of its textures.
class FramebufferChangesLavapipeTest : public FramebufferPassesLavapipeTest {
protected:
    // Host copies of what the passes wrote. `values` and `marks` have rows of 32 texels, so they
    // are indexed with 32 and not with the image's width.
    struct Changes {
        uint32_t count = 0;
        std::vector<uint8_t> values; // the value texture
        std::vector<uint8_t> marks;  // the mark texture
    };

    // Runs fbChangesClear, then fbChangesCompare (with `current`) or fbChangesWrite (without) over a
    // width x height RAM image of pixel size `siz`, into a value texture of `valueFormat`.
    Changes detect(const std::vector<uint8_t>& fresh, const std::vector<uint8_t>* current, uint32_t fmt, uint32_t siz,
                   uint32_t width, uint32_t height, trelm::RenderFormat valueFormat) {
        std::unique_ptr<trelm::RenderBuffer> freshBuffer = uploadBuffer(fresh.data(), fresh.size(), ImageBufferFlags);
        std::unique_ptr<trelm::RenderBufferFormattedView> freshView =
            freshBuffer->createBufferFormattedView(viewFormat(siz));
        std::unique_ptr<trelm::RenderBuffer> currentBuffer;
        std::unique_ptr<trelm::RenderBufferFormattedView> currentView;
        if (current != nullptr) {
            currentBuffer = uploadBuffer(current->data(), current->size(), ImageBufferFlags);
            currentView = currentBuffer->createBufferFormattedView(viewFormat(siz));
        }
        // A value that no test expects, so a clear that did nothing would show up in the returned
        // count.
        const uint32_t stale = 12345;
        std::unique_ptr<trelm::RenderBuffer> count = uploadBuffer(&stale, 4, trelm::RenderBufferFlag::STORAGE);
        // Elements of 4 bytes from the first one on: the count is a single 32-bit word.
        const trelm::RenderBufferStructuredView countView = {4, 0};

        // Pool textures are larger than the image, in steps of 32.
        trelm::RenderTextureDesc valueDesc;
        // The description is kept because the readback needs it.
        std::unique_ptr<trelm::RenderTexture> value = createTexture(32, 32, valueFormat, StorageFlags, &valueDesc);
        // The marks outside the image are read too: they start as zeros, not as whatever the
        // memory held before.
        trelm::RenderTextureDesc markDesc;
        markDesc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        markDesc.width = 32;
        markDesc.height = 32;
        markDesc.format = trelm::R8_UINT;
        markDesc.flags = StorageFlags;
        const std::vector<uint8_t> unmarked(32 * 32, 0);
        std::unique_ptr<trelm::RenderTexture> mark = uploadTexture(markDesc, unmarked.data());
        const FramebufferChangePoolDescriptorSet pool(device());
        // One texture is bound to both the colour and the depth output, so `valueFormat` has to
        // suit `fmt`: the tests pair format 0 with R8G8B8A8_UNORM and format 5 with R32_FLOAT.
        pool.descriptorSet->setTexture(pool.gOutputChangeColor, value.get(), trelm::RenderTextureLayout::GENERAL);
        pool.descriptorSet->setTexture(pool.gOutputChangeDepth, value.get(), trelm::RenderTextureLayout::GENERAL);
        pool.descriptorSet->setTexture(pool.gOutputChangeBoolean, mark.get(), trelm::RenderTextureLayout::GENERAL);
        const FramebufferChangeBufferDescriptorSet clearSet(device());
        clearSet.descriptorSet->setBuffer(clearSet.gOutputCount, count.get(), 0, &countView);
        const FramebufferChangeCopyDescriptorSet copySet(device());
        copySet.descriptorSet->setBuffer(copySet.gNewInput, freshBuffer.get(), 0, nullptr, freshView.get());
        // Without a current image the fresh one takes its binding too, so that the set is complete
        // for fbChangesWrite.
        copySet.descriptorSet->setBuffer(copySet.gCurInput, current ? currentBuffer.get() : freshBuffer.get(), 0,
                                         nullptr, current ? currentView.get() : freshView.get());
        copySet.descriptorSet->setBuffer(copySet.gOutputCount, count.get(), 0, &countView);

        // This has to come before the main pass, which adds to the same count buffer and would
        // otherwise start from the stale number.
        ComputePass clear;
        clear.record = &library().fbChangesClear;
        clear.sets = {clearSet.descriptorSet.get()};
        clear.writes = {count.get()};
        dispatch(clear);

        FbCommonCB constants;
        constants.resolution[0] = width;
        constants.resolution[1] = height;
        constants.fmt = fmt;
        constants.siz = siz;
        ComputePass pass;
        pass.record = current != nullptr ? &library().fbChangesCompare : &library().fbChangesWrite;
        pass.constants = &constants;
        pass.sets = {copySet.descriptorSet.get(), pool.descriptorSet.get()};
        pass.reads = {freshBuffer.get()};
        // The current image is listed as read only when there is one; otherwise currentBuffer
        // holds a null pointer.
        if (current != nullptr) {
            pass.reads.push_back(currentBuffer.get());
        }
        pass.writes = {count.get()};
        pass.writeTextures = {value.get(), mark.get()};
        pass.groups[0] = (width + 7) / 8;
        pass.groups[1] = (height + 7) / 8;
        dispatch(pass);

        Changes changes;
        const std::vector<uint8_t> countBytes = readBuffer(*count, 4);
        std::memcpy(&changes.count, countBytes.data(), 4);
        changes.values = readRenderTarget(*value, valueDesc);
        changes.marks = readRenderTarget(*mark, markDesc);
        return changes;
    }
};

// Flips single bits in a copy of a random image and expects the pass to find just those pixels,
// while it still decodes the whole image.
TEST_F(FramebufferChangesLavapipeTest, ComparisonCountsAndMarksExactlyTheChangedPixels) {
    // The 4-bit image has an even width, 18, so each row fills whole bytes: 9 bytes a row, 27 in
    // all.
    const struct {
        const char* name;
        uint32_t siz;
        uint32_t width;
        uint32_t height;
    } cases[] = {{"16-bit", 2, 20, 11}, {"32-bit", 3, 9, 17}, {"8-bit", 1, 24, 5}, {"4-bit", 0, 18, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t bytes = (size_t(c.width) << c.siz) / 2 * c.height;
        const std::vector<uint8_t> current = randomBytes(bytes, 40 + c.siz);
        std::vector<uint8_t> fresh = current;
        // Change a few bits of some pixels, never changing the same pixel twice.
        std::mt19937 random(c.siz);
        const uint32_t pixels = c.width * c.height;
        std::vector<bool> changed(pixels, false);
        uint32_t changedCount = 0;
        // Repeated draws are skipped, so fewer than 23 pixels may change. A second flip could undo
        // the first one, and the pass counts pixels, not flipped bits.
        for (int i = 0; i < 23; i++) {
            const uint32_t pixel = random() % pixels;
            if (changed[pixel]) {
                continue;
            }
            changed[pixel] = true;
            changedCount++;
            const uint32_t x = pixel % c.width;
            const uint32_t y = pixel / c.width;
            // A 4-bit image holds two pixels in a byte: pixel 23 of the 18-wide image is x = 5, y
            // = 1, in byte 9 + 2 = 11. For the larger sizes the pixel's first byte is found and
            // one of its bytes picked: 32-bit pixel 10 starts at byte 40, plus 0 to 3.
            const size_t byte = c.siz == 0 ? size_t(y) * (c.width / 2) + x / 2
                                           : ((size_t(y) * c.width + x) << c.siz) / 2 + random() % (1u << c.siz >> 1);
            // Exactly one bit flips. In a 4-bit image the even pixel is the high nibble, so 0x10
            // or 0x01 changes it without touching its neighbour.
            fresh[byte] ^= c.siz == 0 ? ((x & 1) ? 0x01 : 0x10) : uint8_t(1u << (random() % 8));
        }
        const Changes changes = detect(fresh, &current, 0, c.siz, c.width, c.height, trelm::R8G8B8A8_UNORM);
        // A non-fatal check, so the marks below are still compared after a wrong count and show
        // where it came from.
        EXPECT_EQ(changes.count, changedCount);
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                const uint32_t pixel = y * c.width + x;
                ASSERT_EQ(changes.marks[y * 32 + x], changed[pixel] ? 1 : 0) << "pixel (" << x << ", " << y << ")";
                // The nibble is extracted here, high half for even x, because bigEndianPixel reads
                // whole bytes.
                const uint32_t value = c.siz == 0
                                           ? ((fresh[size_t(y) * (c.width / 2) + x / 2] >> ((x & 1) ? 0 : 4)) & 15)
                                           : bigEndianPixel(fresh, c.siz, pixel);
                // Unchanged pixels are compared as well: the pass has to write the fresh value of
                // the whole image and not only of what changed.
                ASSERT_EQ(texelAt(changes.values, 32, x, y), referenceDecodePixel(c.siz, value))
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// Without a current image there is nothing to compare, so each pixel of the image counts as new in
// the marks while the count stays at the cleared zero.
TEST_F(FramebufferChangesLavapipeTest, WritingMarksEveryPixelAndCountsNothing) {
    constexpr uint32_t Width = 12;
    constexpr uint32_t Height = 10;
    const std::vector<uint8_t> fresh = randomBytes(Width * Height * 2, 8);
    const Changes changes = detect(fresh, nullptr, 0, 2, Width, Height, trelm::R8G8B8A8_UNORM);
    EXPECT_EQ(changes.count, 0u) << "the clear ran and nothing counted";
    // The loops cover the whole 32 x 32 texture. The 2 x 2 groups reach 16 x 16 pixels, so columns
    // 12 to 15 check that the pass stops at the image's edge inside a group.
    for (uint32_t y = 0; y < 32; y++) {
        for (uint32_t x = 0; x < 32; x++) {
            const bool inside = x < Width && y < Height;
            ASSERT_EQ(changes.marks[y * 32 + x], inside ? 1 : 0) << "pixel (" << x << ", " << y << ")";
        }
    }
}

// Runs the plain write with format 5 on random words, so the value texture receives decoded depths
// instead of colours.
TEST_F(FramebufferChangesLavapipeTest, DepthImagesDecodeTheDepthWord) {
    constexpr uint32_t Width = 8;
    constexpr uint32_t Height = 4;
    const std::vector<uint8_t> fresh = randomBytes(Width * Height * 2, 21);
    const Changes changes = detect(fresh, nullptr, 5, 2, Width, Height, trelm::R32_FLOAT);
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            float depth;
            // A texel is one 4-byte float here, and rows are still 32 texels apart. Copying the
            // bytes avoids reading a float through a byte pointer.
            std::memcpy(&depth, &changes.values[(y * 32 + x) * 4], 4);
            const uint16_t word = uint16_t(bigEndianPixel(fresh, 2, y * Width + x));
            // Allows a few units in the last place, for the rounding of the decoded depth to
            // single precision.
            ASSERT_FLOAT_EQ(depth, float(referenceDecodeDepth(word))) << "pixel (" << x << ", " << y << ")";
        }
    }
}

} // namespace
} // namespace Vexil::test
