// Recording, submission and read-back on the software driver: the first pixels.
#include <cstring>

#include "rhi_test_shaders.h"
#include "trelm/render_builders.h"
#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

// Side length of the colour and depth targets. pixel() also uses it as the row length, so it fits
// only images that are this wide.
constexpr uint32_t kSize = 64;

// Gives each test a colour and a depth target in one framebuffer. A test records its commands in
// the callback passed to run(), then reads a texture back with readTexture() and compares single
// texels. The shaders, the layout and the pipeline stay null until makeTrianglePipeline() is
// called.
class VulkanCommandListTest : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so without this test
        // the code below would go on to use a device that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = kSize;
        desc.height = kSize;
        desc.format = R8G8B8A8_UNORM;
        desc.flags = RenderTextureFlag::RENDER_TARGET;
        target = device()->createTexture(desc);
        // The description is reused for the depth texture, so both attachments keep the same
        // dimension and size and differ in format and flags.
        desc.format = D32_FLOAT;
        desc.flags = RenderTextureFlag::DEPTH_TARGET;
        depth = device()->createTexture(desc);
        const RenderTexture* colors[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colors;
        framebufferDesc.colorAttachmentsCount = 1;
        framebufferDesc.depthAttachment = depth.get();
        framebuffer = device()->createFramebuffer(framebufferDesc);
    }

    // The fixture's members would otherwise live until its destructor, which runs after the base
    // TearDown, so they are released here first. Users go before what they use: the pipeline
    // before its shaders and layout, the framebuffer before its textures. Resetting a null pointer
    // does nothing, so this also works when SetUp stopped early.
    void TearDown() override {
        pipeline.reset();
        pixelShader.reset();
        vertex.reset();
        layout.reset();
        framebuffer.reset();
        depth.reset();
        target.reset();
        VulkanTest::TearDown();
    }

    // Has to come before any clear or draw into the fixture's framebuffer. A read-back or copy
    // leaves the target in another layout, so each list that renders into it calls this again.
    void toAttachments(RenderCommandList& list) {
        const RenderTextureBarrier barriers[] = {{target.get(), RenderTextureLayout::COLOR_WRITE},
                                                 {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        list.setFramebuffer(framebuffer.get());
    }

    // A pipeline drawing the build-time triangle in the push-constant colour into the target.
    void makeTrianglePipeline(bool depthTest) {
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        // 16 bytes are the four floats of the colour that drawRedTriangle() pushes, visible to the
        // pixel stage.
        layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
        layoutBuilder.end();
        layout = device()->createPipelineLayout(layoutBuilder.getDesc());
        vertex = device()->createShader(kTriangleVS, kTriangleVSSize, "VSMain", RenderShaderFormat::SPIRV);
        pixelShader = device()->createShader(kTrianglePS, kTrianglePSSize, "PSMain", RenderShaderFormat::SPIRV);
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertex.get();
        desc.pixelShader = pixelShader.get();
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = R8G8B8A8_UNORM;
        // Set even when the depth test is off, because the framebuffer has a depth attachment in
        // both cases and Vulkan wants the pipeline to be compatible with the render pass it is
        // used in.
        desc.depthTargetFormat = D32_FLOAT;
        desc.depthEnabled = depthTest;
        desc.depthWriteEnabled = depthTest;
        // With LESS, a fragment passes only if it is nearer than the stored depth, so a test that
        // turns depth on must clear depth first; a clear to 1.0 lets the triangle through.
        desc.depthFunction = RenderComparisonFunction::LESS;
        pipeline = device()->createGraphicsPipeline(desc);
    }

    // Needs makeTrianglePipeline() and a bound framebuffer beforehand. The scissor is the caller's
    // choice, while the viewport covers the whole target.
    void drawRedTriangle(RenderCommandList& list, const RenderRect& scissor) {
        list.setPipeline(pipeline.get());
        // Vulkan records push constants against a pipeline layout, so the layout is set before the
        // colour is pushed.
        list.setGraphicsPipelineLayout(layout.get());
        const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        list.setGraphicsPushConstants(0, red);
        const RenderViewport viewport = {0.0f, 0.0f, float(kSize), float(kSize), 0.0f, 1.0f};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        list.drawInstanced(3, 1, 0, 0);
    }

    // Expects tightly packed rows of kSize four-byte texels. Texel (2, 2) starts at byte (2 * 64 +
    // 2) * 4 = 520. The copy avoids reading the byte array through a pointer of another type.
    uint32_t pixel(const std::vector<uint8_t>& texels, uint32_t x, uint32_t y) {
        uint32_t value;
        memcpy(&value, texels.data() + (size_t(y) * kSize + x) * 4, 4);
        return value;
    }

    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderTexture> depth;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vertex;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipeline> pipeline;
};

constexpr uint32_t kBlue = 0xFFFF0000u; // R8G8B8A8 read as a little-endian word
// Red is the first byte in memory and so the lowest of the word, with alpha the highest: the bytes
// FF 00 00 FF read as 0xFF0000FF. Channels of exactly 0 or 1 convert to UNORM without rounding, so
// the tests can compare for equality.
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;

TEST_F(VulkanCommandListTest, ClearAndDrawATriangle) {
    makeTrianglePipeline(true);
    // Fatal, because recording a draw with a null pipeline would be invalid.
    ASSERT_NE(static_cast<VulkanPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);

    run([&](RenderCommandList& list) {
        toAttachments(list);
        list.clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
        // Clears depth but not stencil, as the D32_FLOAT target has no stencil aspect. Without it
        // the depth test would compare against undefined contents.
        list.clearDepthStencil(true, false, 1.0f, 0);
        drawRedTriangle(list, {0, 0, int32_t(kSize), int32_t(kSize)});
        // Checked inside the callback, while the list is still recording: the clears and the draw
        // leave the render pass open.
        EXPECT_NE(static_cast<VulkanCommandList&>(list).activeRenderPass, VK_NULL_HANDLE);
    });
    const std::vector<uint8_t> texels = readTexture(target.get());
    EXPECT_EQ(pixel(texels, kSize / 2, kSize / 2), kRed) << "centre";
    EXPECT_EQ(pixel(texels, 2, 2), kBlue) << "background";
    EXPECT_EQ(pixel(texels, kSize - 1, kSize - 1), kBlue) << "corner";
    // The bottom edge of the triangle spans x 16..48 at y 16 (Vulkan's y grows downwards).
    EXPECT_EQ(pixel(texels, kSize / 2, kSize / 4 + 1), kRed) << "inside the edge";
    // Row 14 lies two above the edge at 16 and row 17 just below it, so the result does not hang
    // on how the edge row itself is rasterised.
    EXPECT_EQ(pixel(texels, kSize / 2, kSize / 4 - 2), kBlue) << "outside the edge";
}

TEST_F(VulkanCommandListTest, ClearRectanglesAndScissorsAreClamped) {
    // Depth testing is off, so this test needs no depth clear before it draws.
    makeTrianglePipeline(false);

    run([&](RenderCommandList& list) {
        toAttachments(list);
        list.clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
        // Partly outside: only the part inside the target is cleared.
        const RenderRect partly = {-10, -10, 8, 8};
        list.clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f}, &partly, 1);
        // Wholly outside: nothing is recorded (an unclamped rectangle would be invalid usage).
        const RenderRect outside = {100, 0, 200, 10};
        list.clearColor(0, {1.0f, 1.0f, 1.0f, 1.0f}, &outside, 1);
        // A scissor past the right edge limits the triangle to its right half.
        drawRedTriangle(list, {int32_t(kSize) / 2, -5, 1000, 1000});
    });
    const std::vector<uint8_t> texels = readTexture(target.get());
    EXPECT_EQ(pixel(texels, 0, 0), kGreen);
    // Right and bottom are exclusive. The rectangle from -10 to 8 is cut to 0 to 8, which makes
    // (7, 7) the last green texel on the diagonal and (8, 8) the first blue one. The white of the
    // outside rectangle must not show up anywhere that is sampled.
    EXPECT_EQ(pixel(texels, 7, 7), kGreen);
    EXPECT_EQ(pixel(texels, 8, 8), kBlue);
    // The scissor starts at x 32, and the samples at x 28 and x 36 lie four texels to either side
    // of it on the same row.
    EXPECT_EQ(pixel(texels, kSize / 2 - 4, kSize / 2), kBlue) << "left of the scissor";
    EXPECT_EQ(pixel(texels, kSize / 2 + 4, kSize / 2), kRed) << "inside the scissor";
}

TEST_F(VulkanCommandListTest, RenderPassOpensLazilyAndBarriersCloseIt) {
    run([&](RenderCommandList& list) {
        // The cast gives access to activeRenderPass, which shows when the pass opens and closes
        // while the commands are being recorded.
        auto& vulkanList = static_cast<VulkanCommandList&>(list);
        toAttachments(list);
        EXPECT_EQ(vulkanList.activeRenderPass, VK_NULL_HANDLE) << "setFramebuffer opens nothing";
        list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        EXPECT_NE(vulkanList.activeRenderPass, VK_NULL_HANDLE);
        // A call with no buffers and no textures has nothing to synchronise, so ending the pass
        // for it would only cost a restart.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
        EXPECT_NE(vulkanList.activeRenderPass, VK_NULL_HANDLE) << "an empty barrier keeps the pass";
        const RenderTextureBarrier barrier = {target.get(), RenderTextureLayout::COLOR_WRITE};
        // This barrier names the layout the target already has, and it still ends the pass.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        EXPECT_EQ(vulkanList.activeRenderPass, VK_NULL_HANDLE);
        // The next clear has to open a pass again without another setFramebuffer(), so the list
        // keeps the framebuffer across the barrier.
        list.clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f});
        EXPECT_NE(vulkanList.activeRenderPass, VK_NULL_HANDLE);
    });
    auto* texture = static_cast<VulkanTexture*>(target.get());
    // The texture object itself remembers the layout and stage of its last barrier, and that
    // record outlives the list. It is read before readTexture(), which changes it.
    EXPECT_EQ(texture->textureLayout, RenderTextureLayout::COLOR_WRITE);
    EXPECT_EQ(texture->barrierStages, RenderBarrierStage::GRAPHICS);
    const std::vector<uint8_t> texels = readTexture(target.get());
    EXPECT_EQ(pixel(texels, 5, 5), kRed);
    // The read-back leaves the target as a copy source, so any later rendering into it needs a
    // barrier first.
    EXPECT_EQ(texture->textureLayout, RenderTextureLayout::COPY_SOURCE);
}

TEST_F(VulkanCommandListTest, CopiesBetweenBuffersAndTextures) {
    RenderBufferDesc uploadDesc;
    uploadDesc.size = kSize * kSize * 4;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> upload = device()->createBuffer(uploadDesc);
    auto* words = static_cast<uint32_t*>(upload->map());
    for (uint32_t i = 0; i < kSize * kSize; i++) {
        // Each texel holds its own index, y * 64 + x, so a texel read back tells exactly where in
        // the source it came from.
        words[i] = i;
    }
    upload->unmap();
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = kSize;
    desc.height = kSize;
    desc.format = R8G8B8A8_UNORM;
    std::unique_ptr<RenderTexture> source = device()->createTexture(desc);
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toCopy[] = {{source.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
        // The last footprint argument equals the width, matching the loop above, which fills the
        // buffer with no padding between rows.
        list.copyTextureRegion(
            RenderTextureCopyLocation::Subresource(source.get()),
            RenderTextureCopyLocation::PlacedFootprint(upload.get(), R8G8B8A8_UNORM, kSize, kSize, 1, kSize));
        // The source was just written and is read next, so this barrier makes the second copy wait
        // for the first as well as changing the layouts.
        const RenderTextureBarrier swap[] = {{source.get(), RenderTextureLayout::COPY_SOURCE},
                                             {target.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, swap, 2);
        // The 8x8 block at (4, 4) of the source lands at (10, 20) of the target.
        const RenderBox box = {4, 4, 0, 12, 12, 1};
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(target.get()),
                               RenderTextureCopyLocation::Subresource(source.get()), 10, 20, 0, &box);
    });
    const std::vector<uint8_t> texels = readTexture(target.get());
    // Target (10, 20) gets source (4, 4), which is 4 * 64 + 4 = 260. The block's last texel (17,
    // 27) gets source (11, 11), which is 715, so both corners of the box are covered.
    EXPECT_EQ(pixel(texels, 10, 20), 4u * kSize + 4);
    EXPECT_EQ(pixel(texels, 17, 27), 11u * kSize + 11);

    run([&](RenderCommandList& list) {
        // The read-back left the target as a copy source, so it has to become a copy destination
        // again. The source is already in the layout named here.
        const RenderTextureBarrier swap[] = {{source.get(), RenderTextureLayout::COPY_SOURCE},
                                             {target.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, swap, 2);
        list.copyTexture(target.get(), source.get());
    });
    const std::vector<uint8_t> whole = readTexture(target.get());
    // The last texel, 4095, shows that the copy reached the far corner. The earlier block copy did
    // not touch it.
    EXPECT_EQ(pixel(whole, 63, 63), 63u * kSize + 63);
}

// A dispatch right after a clear, with the clear's render pass still open, and a push of the rest
// of a range from an offset: both are recorded as valid Vulkan and do what they say.
TEST_F(VulkanCommandListTest, ClearThenDispatchWithPartialPushConstants) {
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t outputIndex = setBuilder.addReadWriteStructuredBuffer(0);
    setBuilder.end();
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::COMPUTE);
    layoutBuilder.addDescriptorSet(setBuilder);
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> computeLayout = device()->createPipelineLayout(layoutBuilder.getDesc());
    std::unique_ptr<RenderShader> shader =
        device()->createShader(kPushWordsCS, kPushWordsCSSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = computeLayout.get();
    pipelineDesc.computeShader = shader.get();
    std::unique_ptr<RenderPipeline> compute = device()->createComputePipeline(pipelineDesc);
    RenderBufferDesc outputDesc;
    outputDesc.size = 16;
    // The shader writes straight into a readback buffer, so the CPU can map the result without a
    // copy in between.
    outputDesc.heapType = RenderHeapType::READBACK;
    outputDesc.flags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    std::unique_ptr<RenderBuffer> output = device()->createBuffer(outputDesc);
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(setBuilder.getDesc());
    set->setBuffer(outputIndex, output.get());

    run([&](RenderCommandList& list) {
        const RenderBufferBarrier toWrite = {output.get(), RenderBufferAccess::WRITE};
        // Recorded before the clear on purpose: after it, this barrier would end the render pass
        // and the dispatch would no longer meet an open one.
        list.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
        toAttachments(list);
        list.clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
        // The pipeline, the layout, the set and the push constants are all set while the clear's
        // pass is still open.
        list.setPipeline(compute.get());
        list.setComputePipelineLayout(computeLayout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        const uint32_t all[4] = {1, 2, 3, 4};
        list.setComputePushConstants(0, all);
        const uint32_t rest[3] = {7, 8, 9};
        // Offset 4 skips the first word, and size 0 stands for the rest of the range: 16 - 4 = 12
        // bytes, the three words of rest. The first word keeps its 1 from the full push, so the
        // shader should see 1, 7, 8, 9.
        list.setComputePushConstants(0, rest, 4, 0);
        list.dispatch(1, 1, 1);
        // Vulkan does not allow a dispatch inside a render pass, so the list has to end the pass
        // itself before recording it.
        EXPECT_EQ(static_cast<VulkanCommandList&>(list).activeRenderPass, VK_NULL_HANDLE)
            << "the dispatch closed the pass";
        // Orders the shader's writes before later reads of the buffer, which is mapped once the
        // list has run.
        const RenderBufferBarrier toRead = {output.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    });
    const auto* words = static_cast<const uint32_t*>(output->map());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{1, 7, 8, 9}));
    output->unmap();
    // Ending the pass early must still store its contents, so the clear colour has to survive the
    // dispatch.
    EXPECT_EQ(pixel(readTexture(target.get()), 3, 3), kBlue) << "the clear before the dispatch";
}

// A texture-to-texture copy without a box copies the whole of the named level.
TEST_F(VulkanCommandListTest, CopiesAWholeMipLevelWithoutABox) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = kSize;
    desc.height = kSize;
    // The five levels are 64, 32, 16, 8 and 4 texels wide.
    desc.mipLevels = 5;
    desc.format = R8G8B8A8_UNORM;
    std::unique_ptr<RenderTexture> source = device()->createTexture(desc);
    std::unique_ptr<RenderTexture> destination = device()->createTexture(desc);
    constexpr uint32_t kLevel = 2;
    // 64 >> 2 gives 16, so this level has 256 texels and takes up 1024 bytes.
    constexpr uint32_t kLevelSize = kSize >> kLevel;
    RenderBufferDesc uploadDesc;
    uploadDesc.size = kLevelSize * kLevelSize * 4;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> upload = device()->createBuffer(uploadDesc);
    auto* texels = static_cast<uint32_t*>(upload->map());
    for (uint32_t i = 0; i < kLevelSize * kLevelSize; i++) {
        // The set high byte keeps even texel 0 from being zero, so a copy that did nothing cannot
        // pass by reading zeroed memory.
        texels[i] = 0x01000000u + i;
    }
    upload->unmap();
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toFill = {source.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toFill, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(source.get(), kLevel),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), R8G8B8A8_UNORM, kLevelSize,
                                                                          kLevelSize, 1, kLevelSize));
        const RenderTextureBarrier toCopy[] = {{source.get(), RenderTextureLayout::COPY_SOURCE},
                                               {destination.get(), RenderTextureLayout::COPY_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        // With no box the extent has to come from the named level, 16 by 16. Using the size of
        // level 0 would reach past the level's edge.
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(destination.get(), kLevel),
                               RenderTextureCopyLocation::Subresource(source.get(), kLevel));
    });
    const std::vector<uint8_t> copied = readTexture(destination.get(), kLevel);
    // Fatal, since the loop below reads at offsets up to the end of the level and would run past a
    // shorter result.
    ASSERT_EQ(copied.size(), size_t(kLevelSize) * kLevelSize * 4);
    // Samples the first texel, texel 19, which is (3, 1), and the last one, 255. The middle one
    // would be wrong if the rows were spaced differently.
    for (uint32_t i : {0u, kLevelSize + 3, kLevelSize * kLevelSize - 1}) {
        uint32_t value;
        memcpy(&value, copied.data() + i * 4, 4);
        EXPECT_EQ(value, 0x01000000u + i) << "texel " << i;
    }
}

// Without ray tracing, the ray-tracing commands print why and record nothing; the list stays valid.
TEST_F(VulkanCommandListTest, RayTracingCommandsWithoutTheFeaturePrintAndRecordNothing) {
    if (device()->getCapabilities().raytracing) {
        GTEST_SKIP() << "the device has ray tracing";
    }
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.heapType = RenderHeapType::DEFAULT;
    bufferDesc.flags = RenderBufferFlag::SHADER_BINDING_TABLE;
    std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(bufferDesc);
    RenderAccelerationStructureDesc structureDesc;
    structureDesc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    structureDesc.buffer = RenderBufferReference(buffer.get());
    structureDesc.size = 256;
    // Capturing starts before the structure is created, because that call prints the message as
    // well and is part of the count below.
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderAccelerationStructure> structure = device()->createAccelerationStructure(structureDesc);
    std::string output;
    run([&](RenderCommandList& list) {
        toAttachments(list);
        // Opens a render pass first. A ray-tracing command that recorded anything would have to
        // end it, so the pass still being open afterwards shows that nothing was recorded.
        list.clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f});
        list.traceRays(kSize, kSize, 1, RenderBufferReference(buffer.get()), RenderShaderBindingGroupsInfo());
        list.buildBottomLevelAS(structure.get(), RenderBufferReference(buffer.get()), RenderBottomLevelASBuildInfo());
        list.buildTopLevelAS(structure.get(), RenderBufferReference(buffer.get()), RenderBufferReference(buffer.get()),
                             RenderTopLevelASBuildInfo());
        EXPECT_NE(static_cast<VulkanCommandList&>(list).activeRenderPass, VK_NULL_HANDLE) << "nothing was recorded";
    });
    output = testing::internal::GetCapturedStderr();
    size_t messages = 0;
    // Starts each search one character after the last hit, so each message is counted once and the
    // loop ends when none is left.
    for (size_t at = output.find("Ray tracing is not supported by this device.\n"); at != std::string::npos;
         at = output.find("Ray tracing is not supported by this device.\n", at + 1)) {
        messages++;
    }
    // One message each from creating the structure, tracing rays, and building the bottom and the
    // top level.
    EXPECT_EQ(messages, 4u) << output;
    // The green clear arriving in the target shows that the list could still be submitted and ran.
    EXPECT_EQ(pixel(readTexture(target.get()), 0, 0), kGreen);
}

TEST_F(VulkanCommandListTest, TimestampsRise) {
    std::unique_ptr<RenderQueryPool> queries = device()->createQueryPool(2);
    ASSERT_EQ(queries->getCount(), 2u);
    run([&](RenderCommandList& list) {
        // Vulkan requires a query to be reset before it is written, and the reset must be recorded
        // outside a render pass, so this comes first.
        list.resetQueryPool(queries.get(), 0, 2);
        list.writeTimestamp(queries.get(), 0);
        toAttachments(list);
        list.clearColor(0, {0.5f, 0.5f, 0.5f, 1.0f});
        // An empty barrier keeps the pass open, so the framebuffer is unbound below while its pass
        // is still active.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, nullptr, 0);
        list.setFramebuffer(nullptr);
        list.writeTimestamp(queries.get(), 1);
    });
    // Fetches the values from the pool. It has to run after the list has finished and before
    // getResults() is read.
    queries->queryResults();
    const uint64_t* results = queries->getResults();
    EXPECT_GT(results[0], 0u);
    // Equal values are allowed, because the clock may not tick between two writes this close
    // together.
    EXPECT_GE(results[1], results[0]);
}

// Nothing is drawn. The test records bindings that are full, partly empty and null, and then the
// refusal of an unsupported index format.
TEST_F(VulkanCommandListTest, IndexAndVertexBuffers) {
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    bufferDesc.flags = RenderBufferFlag::INDEX | RenderBufferFlag::VERTEX;
    std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(bufferDesc);
    // Saved because the test switches the flag off on the device itself and has to put it back.
    const bool uint8Supported = device()->capabilities.indexTypeUint8;
    std::string output;
    run([&](RenderCommandList& list) {
        const RenderIndexBufferView view16 = {RenderBufferReference(buffer.get()), 256, R16_UINT};
        list.setIndexBuffer(&view16);
        list.setIndexBuffer(nullptr);
        // The first view starts at byte 16 and covers 64 bytes; the second has no buffer and size
        // 0, which covers an empty slot between bound ones or after them.
        const RenderVertexBufferView views[2] = {{RenderBufferReference(buffer.get(), 16), 64},
                                                 {RenderBufferReference(), 0}};
        list.setVertexBuffers(0, views, 2, nullptr);
        list.setVertexBuffers(0, nullptr, 0, nullptr);
        // Without the capability an 8-bit view is refused instead of recorded.
        device()->capabilities.indexTypeUint8 = false;
        const RenderIndexBufferView view8 = {RenderBufferReference(buffer.get()), 256, R8_UINT};
        // The capture covers this one call, so the text checked at the end can only come from the
        // refused view.
        testing::internal::CaptureStderr();
        list.setIndexBuffer(&view8);
        output = testing::internal::GetCapturedStderr();
        // Restored at once, so what follows sees the device's real capability. If 8-bit indices
        // are supported, the same view is then recorded for real.
        device()->capabilities.indexTypeUint8 = uint8Supported;
        if (uint8Supported) {
            list.setIndexBuffer(&view8);
        }
    });
    EXPECT_NE(output.find("8-bit index buffers are not supported by this device."), std::string::npos) << output;
}

TEST_F(VulkanCommandListTest, DepthOnlyAndDepthStencilFramebuffers) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 48;
    desc.height = 24;
    // The format holds both depth and stencil, so the clears below can address either aspect.
    desc.format = R32G8X24_TYPELESS;
    desc.flags = RenderTextureFlag::DEPTH_TARGET;
    std::unique_ptr<RenderTexture> depthStencil = device()->createTexture(desc);
    // Both variants are built on the same texture. The read-only one is created and inspected but
    // not cleared, since a clear would write to it.
    for (bool readOnly : {false, true}) {
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.depthAttachment = depthStencil.get();
        framebufferDesc.depthAttachmentReadOnly = readOnly;
        std::unique_ptr<RenderFramebuffer> depthOnly = device()->createFramebuffer(framebufferDesc);
        const auto* vulkanFramebuffer = static_cast<VulkanFramebuffer*>(depthOnly.get());
        EXPECT_NE(vulkanFramebuffer->vk, VK_NULL_HANDLE);
        EXPECT_NE(vulkanFramebuffer->depthView, VK_NULL_HANDLE) << "both aspects need a view of their own";
        EXPECT_EQ(depthOnly->getWidth(), 48u) << "the size comes from the depth texture";
        EXPECT_EQ(depthOnly->getHeight(), 24u);
        if (!readOnly) {
            run([&](RenderCommandList& list) {
                const RenderTextureBarrier barrier = {depthStencil.get(), RenderTextureLayout::DEPTH_WRITE};
                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
                list.setFramebuffer(depthOnly.get());
                list.clearDepthStencil(true, true, 0.5f, 3);
                // Clears the stencil alone, so the depth value of 0.0 passed here is not meant to
                // be applied. This covers a clear of one aspect while the pass from the first
                // clear is open.
                list.clearDepthStencil(false, true, 0.0f, 7);
            });
        }
    }
}

TEST_F(VulkanCommandListTest, ResolveAveragesAMultisampledTarget) {
    // The supported counts are a bit mask, so the test is skipped unless the bit for four samples
    // is set.
    if ((device()->getSampleCountsSupported(R8G8B8A8_UNORM) & RenderSampleCount_4) == 0) {
        GTEST_SKIP() << "the device has no 4x multisampling";
    }
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = kSize;
    desc.height = kSize;
    desc.format = R8G8B8A8_UNORM;
    desc.flags = RenderTextureFlag::RENDER_TARGET;
    desc.multisampling.sampleCount = 4;
    std::unique_ptr<RenderTexture> multisampled = device()->createTexture(desc);
    const RenderTexture* colors[] = {multisampled.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    // A framebuffer of its own is needed, because the fixture's one pairs single-sampled colour
    // with single-sampled depth.
    std::unique_ptr<RenderFramebuffer> msaaFramebuffer = device()->createFramebuffer(framebufferDesc);
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toColor = {multisampled.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.setFramebuffer(msaaFramebuffer.get());
        list.clearColor(0, {0.0f, 1.0f, 0.0f, 1.0f});
        // A resolve command must be recorded outside a render pass. This barrier ends the clear's
        // pass and moves both textures to their resolve layouts.
        const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {target.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list.resolveTexture(target.get(), multisampled.get());
    });
    const std::vector<uint8_t> texels = readTexture(target.get());
    // All four samples of a texel hold the same green, so their average is exactly green and can
    // be compared for equality.
    EXPECT_EQ(pixel(texels, 0, 0), kGreen);
    EXPECT_EQ(pixel(texels, kSize - 1, kSize / 2), kGreen);
}

} // namespace
} // namespace trelm::test
