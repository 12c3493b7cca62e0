// Images uploaded on the software Vulkan driver through the copies the decoders record,
// then read back: an RGBA8 PNG whose rows need a wider pitch, and a BC1 DDS with two mips.
#include <gtest/gtest.h>

#include <cstring>

#include "image_fixtures.h"
#include "lavapipe_test.h"
#include "vexil/image_decoding.h"
#include "vulkan_private.h"

namespace Vexil::test {
namespace {

// Adds a read-back for block-compressed mips, where sizes count in 4 x 4 blocks rather than
// pixels.
class ImageUploadTest : public LavapipeTest {
protected:
    // The blocks of one mip of a block-compressed texture, rows packed.
    Bytes readBlocks(trelm::RenderTexture& texture, trelm::RenderFormat format, uint32_t mip, uint32_t width,
                     uint32_t height) {
        // Partly covered blocks count in full: a width of 10 gives (10 + 3) / 4 = 3 blocks.
        const uint32_t blocksAcross = (width + 3) / 4;
        const uint32_t blocksDown = (height + 3) / 4;
        const uint64_t size = uint64_t(blocksAcross) * blocksDown * trelm::RenderFormatSize(format);
        trelm::RenderBufferDesc desc;
        desc.size = size;
        desc.heapType = trelm::RenderHeapType::READBACK;
        std::unique_ptr<trelm::RenderBuffer> buffer = device()->createBuffer(desc);
        run([&](trelm::RenderCommandList& list) {
            const trelm::RenderTextureBarrier toCopy = {&texture, trelm::RenderTextureLayout::COPY_SOURCE};
            list.barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            // The last argument is the row length in texels, rounded up to whole blocks: 3 blocks
            // give 12. The rows then lie in the buffer without padding, as `size` assumes.
            list.copyTextureRegion(trelm::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), format, width,
                                                                                     height, 1, blocksAcross * 4),
                                   trelm::RenderTextureCopyLocation::Subresource(&texture, mip));
            const trelm::RenderBufferBarrier toRead = {buffer.get(), trelm::RenderBufferAccess::READ};
            list.barriers(trelm::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        });
        Bytes blocks(size);
        const void* mapped = buffer->map();
        // If mapping fails the result stays all zeros, which does not match the pattern the BC1
        // test uploads, so its comparison fails.
        if (mapped != nullptr) {
            std::memcpy(blocks.data(), mapped, size);
            buffer->unmap();
        }
        return blocks;
    }
};

TEST_F(ImageUploadTest, RGBA8PNGReadsBackAsItsPixels) {
    // 65 pixels make rows of 260 bytes, a multiple of 4 but of no higher power of two, so rows
    // aligned more coarsely need padding.
    const uint32_t width = 65;
    const uint32_t height = 3;
    Bytes pixels(width * height * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        // `i / 260` is the row number. Row 1 starts with 1820 + 1, which is 29 as a byte, where
        // row 0 starts with 0, so a row read at the wrong pitch shows up.
        pixels[i] = uint8_t(i * 7 + i / 260);
    }
    const Bytes png = makePNG(width, height, 6, pixels);
    ImageTexture texture;
    bool loaded = false;
    // Declared outside the lambda so that the buffer outlives the recording of the copies that
    // read from it.
    std::unique_ptr<trelm::RenderBuffer> uploadBuffer;
    run([&](trelm::RenderCommandList& list) {
        loaded = loadImageFromBytes(texture, device(), &list, png, uploadBuffer);
    });
    ASSERT_TRUE(loaded);
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = trelm::R8G8B8A8_UNORM;
    EXPECT_EQ(readRenderTarget(*texture.texture, desc), pixels);
}

TEST_F(ImageUploadTest, BC1DDSMipsReadBackAsTheirBlocks) {
    // The format queries below need the Vulkan physical device, which the generic device interface
    // is cast down to reach.
    auto* vulkanDevice = dynamic_cast<trelm::VulkanDevice*>(device());
    ASSERT_NE(vulkanDevice, nullptr);
    VkPhysicalDeviceFeatures features = {};
    vkGetPhysicalDeviceFeatures(vulkanDevice->physicalDevice, &features);
    VkFormatProperties properties = {};
    vkGetPhysicalDeviceFormatProperties(vulkanDevice->physicalDevice, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, &properties);
    // Both are needed: BC textures enabled at all, and this format usable as a copy destination
    // with optimal tiling, since the blocks arrive by a copy.
    if (!features.textureCompressionBC ||
        (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) == 0) {
        GTEST_SKIP() << "the device has no BC1_UNORM (VK_FORMAT_BC1_RGBA_UNORM_BLOCK) textures";
    }
    // 10 x 6: mip 0 rounds up to 12 x 8 (3 x 2 blocks), mip 1 is 6 x 4 (2 x 1 blocks).
    DDSHeaderFields fields;
    fields.pixelFlags = 0x4;
    fields.fourCC = fourCC("DXT1");
    fields.width = 10;
    fields.height = 6;
    fields.mipCount = 2;
    // BC1 blocks take 8 bytes: six for mip 0, then two for mip 1, 64 bytes in all.
    Bytes data(6 * 8 + 2 * 8);
    for (size_t i = 0; i < data.size(); i++) {
        // 31 is odd, so the 64 bytes all differ modulo 256 and a misplaced block cannot pass for
        // another.
        data[i] = uint8_t(31 * i + 5);
    }
    const Bytes dds = makeDDS(fields, data);
    ImageTexture texture;
    bool loaded = false;
    std::unique_ptr<trelm::RenderBuffer> uploadBuffer;
    run([&](trelm::RenderCommandList& list) {
        loaded = loadImageFromBytes(texture, device(), &list, dds, uploadBuffer);
    });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(texture.width, 12u);
    EXPECT_EQ(texture.height, 8u);
    EXPECT_EQ(readBlocks(*texture.texture, trelm::BC1_UNORM, 0, 12, 8), Bytes(data.begin(), data.begin() + 48));
    // Mip 1 starts after the 48 bytes of mip 0. Its size is half the rounded 12 x 8; half of 10 x
    // 6 would be 5 x 3, though that also covers 2 x 1 blocks.
    EXPECT_EQ(readBlocks(*texture.texture, trelm::BC1_UNORM, 1, 6, 4), Bytes(data.begin() + 48, data.end()));
}

} // namespace
} // namespace Vexil::test
