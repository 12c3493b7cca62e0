// Texture-to-buffer copies: a texture written by a compute pass is read back through a placed
// footprint, whole or as a box placed inside a wider footprint.
#include <cstring>

#include "rhi_test_shaders.h"
#include "trelm/render_builders.h"
#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

// Both extents are multiples of the 8x8 thread group, so the dispatch of 24 / 8 by 16 / 8 = 3 by 2
// groups covers the level exactly, with no texel left over.
constexpr uint32_t kWidth = 24;
constexpr uint32_t kHeight = 16;
// Bit 31 is clear here and set in each value texel() returns, so an untouched word can't pass for
// a copied one.
constexpr uint32_t kSentinel = 0x5A5A5A5Au;

// The value expected at a texel: x in the low 16 bits, y above it, bit 31 set. Texel (5, 3) gives
// 0x80030005, so a wrong value read back shows which texel it came from.
uint32_t texel(uint32_t x, uint32_t y) { return 0x80000000u | (y << 16) | x; }

struct ReadbackCase {
    const char* name;
    bool box;                // copy the box below instead of the whole level
    RenderBox source;        // the box, when used
    uint32_t footprintWidth; // rows of the footprint, in texels
    uint32_t footprintHeight;
    uint32_t dstX; // where the copied region starts inside the footprint
    uint32_t dstY;
    uint64_t offset; // the footprint's byte offset in the buffer
};

class VulkanReadbackTest : public VulkanTest, public ::testing::WithParamInterface<ReadbackCase> {};

TEST_P(VulkanReadbackTest, ComputeWrittenTexelsLandWhereTheFootprintSays) {
    const ReadbackCase& c = GetParam();
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = kWidth;
    textureDesc.height = kHeight;
    textureDesc.format = R32_UINT;
    textureDesc.flags = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
    std::unique_ptr<RenderTexture> texture = device()->createTexture(textureDesc);

    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // This is the descriptor's index within the set, which setTexture takes below, rather than its
    // binding number.
    const uint32_t output = setBuilder.addReadWriteTexture(0);
    setBuilder.end();
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(setBuilder);
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> layout = device()->createPipelineLayout(layoutBuilder.getDesc());
    std::unique_ptr<RenderShader> shader =
        device()->createShader(kPatternCS, kPatternCSSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    pipelineDesc.threadGroupSizeX = 8;
    pipelineDesc.threadGroupSizeY = 8;
    std::unique_ptr<RenderPipeline> pipeline = device()->createComputePipeline(pipelineDesc);
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(setBuilder.getDesc());
    set->setTexture(output, texture.get(), RenderTextureLayout::GENERAL);

    // The buffer ends where the footprint ends. The box case needs 256 + 32 * 12 * 4 = 1792 bytes,
    // or 448 words.
    const uint64_t bufferSize = c.offset + uint64_t(c.footprintWidth) * c.footprintHeight * 4;
    RenderBufferDesc bufferDesc;
    bufferDesc.size = bufferSize;
    bufferDesc.heapType = RenderHeapType::READBACK;
    std::unique_ptr<RenderBuffer> readback = device()->createBuffer(bufferDesc);
    auto* words = static_cast<uint32_t*>(readback->map());
    ASSERT_NE(words, nullptr);
    // Filling the whole buffer first lets the checks below detect writes outside the copied region
    // as well as texels that never arrived.
    for (uint64_t i = 0; i < bufferSize / 4; i++) {
        words[i] = kSentinel;
    }
    readback->unmap();

    // The buffer is mapped as soon as run returns, so the test relies on run having executed the
    // list to its end.
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toWrite = {texture.get(), RenderTextureLayout::GENERAL};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        list.dispatch(kWidth / 8, kHeight / 8, 1);
        const RenderTextureBarrier toCopy = {texture.get(), RenderTextureLayout::COPY_SOURCE};
        // The copy must see the compute writes, and the image has to leave GENERAL for the layout
        // a copy reads from.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback.get(), R32_UINT, c.footprintWidth, c.footprintHeight, 1,
                                                       c.footprintWidth, c.offset),
            RenderTextureCopyLocation::Subresource(texture.get()), c.dstX, c.dstY, 0, c.box ? &c.source : nullptr);
        const RenderBufferBarrier toRead = {readback.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });

    // Giving the whole level a box of its own lets one formula below serve both cases.
    const RenderBox region = c.box ? c.source : RenderBox{0, 0, 0, kWidth, kHeight, 1};
    std::vector<uint32_t> got(bufferSize / 4);
    memcpy(got.data(), readback->map(), bufferSize);
    readback->unmap();
    for (uint32_t i = 0; i < c.offset / 4; i++) {
        ASSERT_EQ(got[i], kSentinel) << "word " << i << " before the footprint";
    }
    for (uint32_t y = 0; y < c.footprintHeight; y++) {
        for (uint32_t x = 0; x < c.footprintWidth; x++) {
            // The box case copies 13 - 5 = 8 by 9 - 3 = 6 texels to (6, 2), so x from 6 to 13 and
            // y from 2 to 7 are inside.
            const bool inside = x >= c.dstX && x < c.dstX + (region.right - region.left) && y >= c.dstY &&
                                y < c.dstY + (region.bottom - region.top);
            // Footprint texel (6, 2) maps back to source texel (5, 3), and (13, 7) to (12, 8).
            const uint32_t expected = inside ? texel(region.left + x - c.dstX, region.top + y - c.dstY) : kSentinel;
            // Rows are footprintWidth words apart, not the region's width. Footprint texel (6, 2)
            // of the box case is word 64 + 2 * 32 + 6 = 134.
            ASSERT_EQ(got[c.offset / 4 + size_t(y) * c.footprintWidth + x], expected)
                << "footprint texel " << x << ", " << y;
        }
    }
}

// The second case leaves sentinel texels on all four sides of the region and 64 words before the
// footprint, so a mistaken row length, start or offset shows up.
INSTANTIATE_TEST_SUITE_P(
    Copies, VulkanReadbackTest,
    ::testing::Values(ReadbackCase{"WholeLevel", false, {}, kWidth, kHeight, 0, 0, 0},
                      ReadbackCase{"BoxInsideAWiderFootprint", true, {5, 3, 0, 13, 9, 1}, 32, 12, 6, 2, 256}),
    [](const ::testing::TestParamInfo<ReadbackCase>& test) { return std::string(test.param.name); });

} // namespace
} // namespace trelm::test
