// What the command list records: Vulkan's command entry points are swapped for recorders while a
// list is recorded, so the exact arguments can be checked. The recorders do not forward, so the
// commands never reach the driver.
#include <cstring>
#include <functional>

#include "trelm/render_builders.h"
#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

// The barriers, pushes and index types gather over the whole test, as do the counters. The copy
// regions, clear rectangles and scissors are replaced by each call, so they show the latest call
// alone.
struct Recorded {
    // One entry per vkCmdPipelineBarrier call. The arrays are copied because the caller's pointers
    // need only last for the call.
    struct Barrier {
        VkPipelineStageFlags src;
        VkPipelineStageFlags dst;
        std::vector<VkImageMemoryBarrier> images;
        std::vector<VkBufferMemoryBarrier> buffers;
    };
    std::vector<Barrier> barriers;
    int beginRenderPass = 0;
    int endRenderPass = 0;
    std::vector<VkBufferImageCopy> bufferImageCopies;
    std::vector<VkImageCopy> imageCopies;
    struct Push {
        VkShaderStageFlags stages;
        uint32_t offset;
        uint32_t size;
    };
    std::vector<Push> pushes;
    std::vector<VkIndexType> indexTypes;
    std::vector<VkClearRect> clearRects;
    // Counts calls, because clearRects keeps its old contents when a clear is dropped and so can't
    // show that no call was made.
    int clears = 0;
    std::vector<VkRect2D> scissors;
    // Dispatches, resolves and query pool resets share this counter, so a test has to compare it
    // before and after the one command it looks at.
    int outsidePassCommands = 0;
};

// The recorders are lambdas converted to plain function pointers, which can't capture the fixture,
// so they reach its Recorded through this pointer. It is set before the first recorder is
// installed and cleared after the last one is removed.
Recorded* gRecorded = nullptr;

// SetUp saves the entry points, installs the recorders and only then opens a list. TearDown drops
// the list before it puts the entry points back. Tests record through list and read the arguments
// from recorded.
class RecordingTest : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so it has to be
        // tested here before the queue is used.
        if (HasFatalFailure()) {
            return;
        }
        // The values are positional and must follow the field order of the saved struct. A newly
        // recorded command needs a field there, an entry here, a recorder below and a restore in
        // TearDown.
        saved = {
            vkCmdPipelineBarrier, vkCmdBeginRenderPass, vkCmdEndRenderPass,    vkCmdCopyBufferToImage, vkCmdCopyImage,
            vkCmdPushConstants,   vkCmdBindIndexBuffer, vkCmdClearAttachments, vkCmdSetScissor,        vkCmdDraw,
            vkCmdDispatch,        vkCmdResolveImage,    vkCmdResetQueryPool};
        gRecorded = &recorded;
        // Global memory barriers and dependency flags are not kept, so a test can't check them
        // through this recorder.
        vkCmdPipelineBarrier = [](VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst,
                                  VkDependencyFlags, uint32_t, const VkMemoryBarrier*, uint32_t bufferCount,
                                  const VkBufferMemoryBarrier* buffers, uint32_t imageCount,
                                  const VkImageMemoryBarrier* images) {
            gRecorded->barriers.push_back({src, dst, {images, images + imageCount}, {buffers, buffers + bufferCount}});
        };
        vkCmdBeginRenderPass = [](VkCommandBuffer, const VkRenderPassBeginInfo*, VkSubpassContents) {
            gRecorded->beginRenderPass++;
        };
        vkCmdEndRenderPass = [](VkCommandBuffer) { gRecorded->endRenderPass++; };
        vkCmdCopyBufferToImage = [](VkCommandBuffer, VkBuffer, VkImage, VkImageLayout, uint32_t count,
                                    const VkBufferImageCopy* regions) {
            // assign replaces the previous regions, so a later copy hides an earlier one, and the
            // size seen by a test is the region count of a single call.
            gRecorded->bufferImageCopies.assign(regions, regions + count);
        };
        vkCmdCopyImage = [](VkCommandBuffer, VkImage, VkImageLayout, VkImage, VkImageLayout, uint32_t count,
                            const VkImageCopy* regions) { gRecorded->imageCopies.assign(regions, regions + count); };
        vkCmdPushConstants = [](VkCommandBuffer, VkPipelineLayout, VkShaderStageFlags stages, uint32_t offset,
                                uint32_t size, const void*) {
            gRecorded->pushes.push_back({stages, offset, size});
        };
        vkCmdBindIndexBuffer = [](VkCommandBuffer, VkBuffer, VkDeviceSize, VkIndexType type) {
            gRecorded->indexTypes.push_back(type);
        };
        vkCmdClearAttachments = [](VkCommandBuffer, uint32_t, const VkClearAttachment*, uint32_t count,
                                   const VkClearRect* rects) {
            gRecorded->clears++;
            gRecorded->clearRects.assign(rects, rects + count);
        };
        vkCmdSetScissor = [](VkCommandBuffer, uint32_t, uint32_t count, const VkRect2D* rects) {
            gRecorded->scissors.assign(rects, rects + count);
        };
        // Draws leave no record, but they still need a stub: the render pass around them is only
        // recorded, so the driver would see a draw outside a pass.
        vkCmdDraw = [](VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {};
        vkCmdDispatch = [](VkCommandBuffer, uint32_t, uint32_t, uint32_t) { gRecorded->outsidePassCommands++; };
        vkCmdResolveImage = [](VkCommandBuffer, VkImage, VkImageLayout, VkImage, VkImageLayout, uint32_t,
                               const VkImageResolve*) { gRecorded->outsidePassCommands++; };
        vkCmdResetQueryPool = [](VkCommandBuffer, VkQueryPool, uint32_t, uint32_t) {
            gRecorded->outsidePassCommands++;
        };
        // The list is opened after the swap, so commands issued through these entry points go to
        // the recorders from the start.
        list = queue()->createCommandList();
        list->begin();
    }

    void TearDown() override {
        if (list) {
            // Whatever was recorded never reached the driver, so the list is reset rather than ended.
            vkCmdEndRenderPass = saved.endRenderPass;
            // No real pass was ever begun, since vkCmdBeginRenderPass was a recorder. The handle
            // is cleared so that the list doesn't go away believing that a pass is still open.
            static_cast<VulkanCommandList*>(list.get())->activeRenderPass = VK_NULL_HANDLE;
            // The list is released here rather than with the fixture's members, because those
            // outlive the base TearDown at the end of this method.
            list.reset();
        }
        vkCmdPipelineBarrier = saved.pipelineBarrier;
        vkCmdBeginRenderPass = saved.beginRenderPass;
        vkCmdEndRenderPass = saved.endRenderPass;
        vkCmdCopyBufferToImage = saved.copyBufferToImage;
        vkCmdCopyImage = saved.copyImage;
        vkCmdPushConstants = saved.pushConstants;
        vkCmdBindIndexBuffer = saved.bindIndexBuffer;
        vkCmdClearAttachments = saved.clearAttachments;
        vkCmdSetScissor = saved.setScissor;
        vkCmdDraw = saved.draw;
        vkCmdDispatch = saved.dispatch;
        vkCmdResolveImage = saved.resolveImage;
        vkCmdResetQueryPool = saved.resetQueryPool;
        // A recorder would dereference this pointer, so it is cleared only once every entry point
        // has its saved value again.
        gRecorded = nullptr;
        VulkanTest::TearDown();
    }

    // Creates a square 2D texture. size is the edge of level 0, so size 256 with 3 mips has levels
    // of 256, 128 and 64 texels.
    std::unique_ptr<RenderTexture> texture(RenderFormat format, RenderTextureFlags flags, uint32_t size = 256,
                                           uint32_t mips = 1) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_2D;
        desc.width = size;
        desc.height = size;
        desc.mipLevels = mips;
        desc.format = format;
        desc.flags = flags;
        return device()->createTexture(desc);
    }

    // The driver's entry points as they were before the swap. SetUp fills the fields by position,
    // so their order matters.
    struct {
        PFN_vkCmdPipelineBarrier pipelineBarrier;
        PFN_vkCmdBeginRenderPass beginRenderPass;
        PFN_vkCmdEndRenderPass endRenderPass;
        PFN_vkCmdCopyBufferToImage copyBufferToImage;
        PFN_vkCmdCopyImage copyImage;
        PFN_vkCmdPushConstants pushConstants;
        PFN_vkCmdBindIndexBuffer bindIndexBuffer;
        PFN_vkCmdClearAttachments clearAttachments;
        PFN_vkCmdSetScissor setScissor;
        PFN_vkCmdDraw draw;
        PFN_vkCmdDispatch dispatch;
        PFN_vkCmdResolveImage resolveImage;
        PFN_vkCmdResetQueryPool resetQueryPool;
    } saved = {};
    // GoogleTest builds a new fixture for each test, so these records start out empty and barrier
    // indices count from the start of the test.
    Recorded recorded;
    std::unique_ptr<RenderCommandList> list;
};

// Leaves out the geometry shader stage, which the test below adds on devices that report geometry
// shaders.
constexpr VkPipelineStageFlags kGraphics = 0x78E;

TEST_F(RecordingTest, BarrierStagesAndLayouts) {
    const VkPipelineStageFlags g =
        kGraphics | (device()->getCapabilities().geometryShader ? VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT : 0);
    std::unique_ptr<RenderTexture> color = texture(R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    // The texture is new, so the first barrier is expected to start from the undefined layout and
    // from the top of the pipe, having no earlier use to wait for.
    RenderTextureBarrier barrier = {color.get(), RenderTextureLayout::SHADER_READ};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    barrier.layout = RenderTextureLayout::COPY_SOURCE;
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, nullptr, 0);
    // This has to be an ASSERT, as the lines after it index the vector.
    ASSERT_EQ(recorded.barriers.size(), 2u) << "an empty barrier records nothing";
    EXPECT_EQ(recorded.barriers[0].images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(recorded.barriers[0].images[0].newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(recorded.barriers[0].src, VkPipelineStageFlags(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
    EXPECT_EQ(recorded.barriers[0].dst, g | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    EXPECT_EQ(recorded.barriers[1].images[0].oldLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The source stages come from the resource's previous barrier, not from the caller: the
    // GRAPHICS stages that were the destination of the first barrier are the source of the second,
    // which itself names COPY.
    EXPECT_EQ(recorded.barriers[1].src, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | g);
    EXPECT_EQ(recorded.barriers[1].dst, VkPipelineStageFlags(0x7000));
    EXPECT_EQ(recorded.barriers[1].images[0].srcAccessMask, VkAccessFlags(0x18000));

    // Compute stages carry the ray-tracing stages only on devices with ray tracing.
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 64;
    bufferDesc.heapType = RenderHeapType::DEFAULT;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(bufferDesc);
    const RenderBufferBarrier bufferBarrier = {buffer.get(), RenderBufferAccess::WRITE};
    // The same pattern for a buffer. These two calls are entries 2 and 3, and the compute stages
    // that end the first must begin the second.
    list->barriers(RenderBarrierStage::COMPUTE, &bufferBarrier, 1, nullptr, 0);
    list->barriers(RenderBarrierStage::GRAPHICS, &bufferBarrier, 1, nullptr, 0);
    const VkPipelineStageFlags c = device()->getCapabilities().raytracing ? 0x2200800 : 0x800;
    EXPECT_EQ(recorded.barriers[2].dst, c | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    EXPECT_EQ(recorded.barriers[3].src, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | c);
    // The barrier covers the whole 64-byte buffer.
    EXPECT_EQ(recorded.barriers[3].buffers[0].size, 64u);

    std::unique_ptr<RenderTexture> depth = texture(D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    std::unique_ptr<RenderTexture> depthStencil = texture(R32G8X24_TYPELESS, RenderTextureFlag::DEPTH_TARGET);
    const RenderTextureBarrier depthBarriers[] = {{depth.get(), RenderTextureLayout::DEPTH_WRITE},
                                                  {depthStencil.get(), RenderTextureLayout::DEPTH_WRITE}};
    // Both images go into one call, so they form one entry with two images in the order passed.
    // The format with stencil has to name both aspects, while D32_FLOAT has depth alone.
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, depthBarriers, 2);
    EXPECT_EQ(recorded.barriers[4].images[0].subresourceRange.aspectMask,
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(recorded.barriers[4].images[1].subresourceRange.aspectMask,
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
}

// Barriers after a semaphore wait chain to it: on swap-chain images (the presentation engine used them
// last) and on resources whose last barrier was recorded for another hardware queue.
TEST_F(RecordingTest, BarriersChainToTheSemaphoreWaitOfTheirSubmission) {
    // A barrier is ordered after a semaphore wait only if its source stages include the stage at
    // which that wait happens. The test expects color attachment output to be that stage.
    constexpr VkPipelineStageFlags kWait = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    std::unique_ptr<RenderTexture> owned = texture(R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 64);
    RenderTextureDesc desc = static_cast<VulkanTexture*>(owned.get())->desc;
    // A second texture object built around the image of owned plays the swap-chain image, so no
    // swap chain is needed. It is declared after owned and therefore destroyed before the texture
    // whose image it uses.
    VulkanTexture presentable(device(), desc, static_cast<VulkanTexture*>(owned.get())->vk);
    const RenderTextureBarrier toColor = {&presentable, RenderTextureLayout::COLOR_WRITE};
    const RenderTextureBarrier toPresent = {&presentable, RenderTextureLayout::PRESENT};
    // Color, present, color is the sequence across two frames: the third barrier has to start from
    // the layout that the second one left.
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    ASSERT_EQ(recorded.barriers.size(), 3u);
    for (const Recorded::Barrier& barrier : recorded.barriers) {
        EXPECT_EQ(barrier.src & kWait, kWait) << "a swap-chain image waits for its acquisition";
    }
    EXPECT_EQ(recorded.barriers[2].images[0].oldLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
        << "the layout the last frame left";

    // Owned resources: the first barrier starts at the top of the pipe, a later one on the same
    // hardware queue needs no wait stage, one after another hardware queue's barrier does.
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 64;
    bufferDesc.heapType = RenderHeapType::DEFAULT;
    std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(bufferDesc);
    const RenderBufferBarrier bufferBarrier = {buffer.get(), RenderBufferAccess::READ};
    const RenderTextureBarrier ownedBarrier = {owned.get(), RenderTextureLayout::SHADER_READ};
    list->barriers(RenderBarrierStage::COMPUTE, &bufferBarrier, 1, &ownedBarrier, 1);
    list->barriers(RenderBarrierStage::COMPUTE, &bufferBarrier, 1, &ownedBarrier, 1);
    // Exactly the top of the pipe, although three barriers have already named the same VkImage
    // through presentable: stages and layouts are tracked per texture object, not per image.
    EXPECT_EQ(recorded.barriers[3].src, VkPipelineStageFlags(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
    EXPECT_EQ(recorded.barriers[4].src & kWait, 0u);
    // Only the address matters. It stands for a different hardware queue when barrierQueue is
    // compared, and nothing is submitted to it.
    const VulkanHardwareQueue elsewhere;
    static_cast<VulkanBuffer*>(buffer.get())->barrierQueue = &elsewhere;
    // The buffer and the texture get separate calls because one call has a single source stage
    // mask: together, either one could supply the wait stage and hide its absence for the other.
    list->barriers(RenderBarrierStage::COMPUTE, &bufferBarrier, 1, nullptr, 0);
    static_cast<VulkanTexture*>(owned.get())->barrierQueue = &elsewhere;
    list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &ownedBarrier, 1);
    EXPECT_EQ(recorded.barriers[5].src & kWait, kWait);
    EXPECT_EQ(recorded.barriers[6].src & kWait, kWait);
    // The barrier also makes this list's queue the resource's last one, so a following barrier on
    // the same queue would not need the wait stage again.
    EXPECT_EQ(static_cast<VulkanTexture*>(owned.get())->barrierQueue, static_cast<VulkanCommandQueue*>(queue())->queue);
    EXPECT_EQ(recorded.barriers[6].src & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0u)
        << "another queue's stages are the semaphore's to order";

    // On a transfer-only family (a dedicated copy queue) no graphics or compute stage is named, even
    // when the resource's last barrier here or the caller names them.
    static_cast<VulkanCommandList*>(list.get())->familyStages = queueFamilyStages(VK_QUEUE_TRANSFER_BIT, true, true);
    const RenderTextureBarrier toCopy = {owned.get(), RenderTextureLayout::COPY_DEST};
    // The last barrier on owned named compute and the caller names graphics here, so both the
    // source and the destination have stages to filter out.
    list->barriers(RenderBarrierStage::COPY | RenderBarrierStage::GRAPHICS, nullptr, 0, &toCopy, 1);
    const VkPipelineStageFlags transferOnly = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT |
                                              VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    // The source is held only to a subset of the permitted stages, whereas the destination must
    // match exactly: bottom of pipe, host and transfer.
    EXPECT_EQ(recorded.barriers[7].src & ~transferOnly, 0u);
    EXPECT_EQ(recorded.barriers[7].dst, transferOnly & ~VkPipelineStageFlags(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
}

TEST_F(RecordingTest, RenderPassOpensOncePerFramebufferUse) {
    std::unique_ptr<RenderTexture> color = texture(R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 640);
    const RenderTexture* colors[] = {color.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    std::unique_ptr<RenderFramebuffer> framebuffer = device()->createFramebuffer(desc);
    list->setFramebuffer(framebuffer.get());
    list->drawInstanced(3, 1, 0, 0);
    list->drawInstanced(3, 1, 0, 0);
    // Two draws, one begin: the second draw finds the pass already open.
    EXPECT_EQ(recorded.beginRenderPass, 1);
    const RenderTextureBarrier barrier = {color.get(), RenderTextureLayout::COLOR_WRITE};
    // A barrier closes the pass but leaves the framebuffer set, so the next draw opens a second
    // pass without another setFramebuffer.
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    EXPECT_EQ(recorded.endRenderPass, 1);
    list->drawInstanced(3, 1, 0, 0);
    EXPECT_EQ(recorded.beginRenderPass, 2);

    // With no rectangles given, the clear covers the full attachment, 640 texels wide.
    list->clearColor(0, {});
    ASSERT_EQ(recorded.clearRects.size(), 1u);
    EXPECT_EQ(recorded.clearRects[0].rect.extent.width, 640u);
    // Vulkan takes an offset and an extent where RenderRect holds edges. Clipping moves the left
    // edge from -10 to 0, so the width is 50 - 0 = 50 and not 50 + 10 = 60.
    const RenderRect partly = {-10, -10, 50, 50};
    list->clearColor(0, {}, &partly, 1);
    EXPECT_EQ(recorded.clearRects[0].rect.offset.x, 0);
    EXPECT_EQ(recorded.clearRects[0].rect.extent.width, 50u);
    const int clears = recorded.clears;
    // The rectangle starts at x = 700, past the 640-texel edge, so clipping leaves it empty. The
    // call count is compared because clearRects would still hold the previous rectangle.
    const RenderRect outside = {700, 0, 800, 10};
    list->clearColor(0, {}, &outside, 1);
    EXPECT_EQ(recorded.clears, clears) << "nothing left to clear";

    // Clamped to the framebuffer, x runs from 0 to 640 and y keeps its 10 to 20, giving an extent
    // of 640 by 10.
    const RenderRect scissor = {-5, 10, 2000, 20};
    list->setScissors(&scissor, 1);
    ASSERT_EQ(recorded.scissors.size(), 1u);
    EXPECT_EQ(recorded.scissors[0].extent.width, 640u);
    EXPECT_EQ(recorded.scissors[0].extent.height, 10u);
    // Without a framebuffer there is no upper bound to clamp to, but the negative left edge still
    // moves to 0, so the width is 2000 and not 2005.
    list->setFramebuffer(nullptr);
    list->setScissors(&scissor, 1);
    EXPECT_EQ(recorded.scissors[0].extent.width, 2000u);
}

// Vulkan records these only outside a render pass: each ends the open one first, and the next draw
// opens it again.
TEST_F(RecordingTest, CommandsOutsideARenderPassCloseIt) {
    std::unique_ptr<RenderTexture> color = texture(R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 64);
    std::unique_ptr<RenderTexture> resolved = texture(R8G8B8A8_UNORM, RenderTextureFlag::NONE, 64);
    std::unique_ptr<RenderQueryPool> queries = device()->createQueryPool(2);
    const RenderTexture* colors[] = {color.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    std::unique_ptr<RenderFramebuffer> framebuffer = device()->createFramebuffer(desc);
    // Pairs a command with the name that SCOPED_TRACE prints when one of the loop's checks fails.
    struct Case {
        const char* name;
        std::function<void(RenderCommandList&)> record;
    };
    const Case cases[] = {
        {"dispatch", [](RenderCommandList& l) { l.dispatch(1, 1, 1); }},
        {"resolve", [&](RenderCommandList& l) { l.resolveTexture(resolved.get(), color.get()); }},
        {"query reset", [&](RenderCommandList& l) { l.resetQueryPool(queries.get(), 0, 2); }},
    };
    // Set once for all the cases: the draw in each round has to reopen the pass from this state
    // alone.
    list->setFramebuffer(framebuffer.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->drawInstanced(3, 1, 0, 0);
        // Both counts are taken after the draw, so a change in them can only come from the command
        // under test.
        const int ended = recorded.endRenderPass;
        const int recordedBefore = recorded.outsidePassCommands;
        c.record(*list);
        EXPECT_EQ(recorded.endRenderPass, ended + 1);
        EXPECT_EQ(recorded.outsidePassCommands, recordedBefore + 1);
        // The list's own state is checked too, since a stale handle here would keep the next draw
        // from opening a pass.
        EXPECT_EQ(static_cast<VulkanCommandList*>(list.get())->activeRenderPass, VK_NULL_HANDLE);
    }
    // One begin for each of the three draws. A command that left the pass open would make the
    // count smaller.
    EXPECT_EQ(recorded.beginRenderPass, 3) << "each draw after them opened the pass again";
}

TEST_F(RecordingTest, CopiesRoundBlockCompressedFootprints) {
    std::unique_ptr<RenderTexture> bc1 = texture(BC1_UNORM, RenderTextureFlag::NONE, 32);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 4096;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> upload = device()->createBuffer(bufferDesc);
    // Neither 30 nor 14 is a multiple of BC1's 4-texel block. Vulkan wants the buffer's row length
    // and image height in whole blocks, so they round up to 32 and 16, while the copied extent
    // stays 30 by 14.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(bc1.get()),
                            RenderTextureCopyLocation::PlacedFootprint(upload.get(), BC1_UNORM, 30, 14, 1, 30, 512));
    ASSERT_EQ(recorded.bufferImageCopies.size(), 1u);
    const VkBufferImageCopy& copy = recorded.bufferImageCopies[0];
    EXPECT_EQ(copy.bufferRowLength, 32u);
    EXPECT_EQ(copy.bufferImageHeight, 16u);
    EXPECT_EQ(copy.bufferOffset, 512u);
    EXPECT_EQ(copy.imageExtent.width, 30u);
    EXPECT_EQ(copy.imageExtent.height, 14u);

    std::unique_ptr<RenderTexture> source = texture(R8G8B8A8_UNORM, RenderTextureFlag::NONE, 256, 3);
    std::unique_ptr<RenderTexture> destination = texture(R8G8B8A8_UNORM, RenderTextureFlag::NONE, 256, 3);
    list->copyTexture(destination.get(), source.get());
    // All levels go into one vkCmdCopyImage call. The recorder keeps the latest call only, so
    // three calls of one region each would leave a size of 1 here.
    ASSERT_EQ(recorded.imageCopies.size(), 3u);
    EXPECT_EQ(recorded.imageCopies[0].extent.width, 256u);
    EXPECT_EQ(recorded.imageCopies[1].extent.width, 128u);
    EXPECT_EQ(recorded.imageCopies[2].extent.height, 64u);
    EXPECT_EQ(recorded.imageCopies[2].dstSubresource.mipLevel, 2u);

    // Without a box a level-to-level copy takes the named level's extent.
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(destination.get(), 2),
                            RenderTextureCopyLocation::Subresource(source.get(), 2));
    ASSERT_EQ(recorded.imageCopies.size(), 1u);
    // Level 2 of a 256-texel texture is 256 >> 2 = 64 wide. Taking the size of level 0 would give
    // 256.
    EXPECT_EQ(recorded.imageCopies[0].extent.width, 64u);
    EXPECT_EQ(recorded.imageCopies[0].extent.height, 64u);
    EXPECT_EQ(recorded.imageCopies[0].extent.depth, 1u);
}

TEST_F(RecordingTest, PushConstantsAreMaskedPerBindPoint) {
    RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::VERTEX);
    // This range occupies bytes 16 to 48 of the push constant block. Offsets passed to the setters
    // count from the start of a range, so 16 has to be added to each of them.
    builder.addPushConstant(1, 0, 16, 32, RenderShaderStageFlag::PIXEL | RenderShaderStageFlag::COMPUTE);
    builder.end();
    std::unique_ptr<RenderPipelineLayout> layout = device()->createPipelineLayout(builder.getDesc());
    // 32 bytes, as large as the second range, so there is enough data for the largest push a call
    // can make into it.
    const uint32_t data[8] = {};
    list->setGraphicsPipelineLayout(layout.get());
    list->setComputePipelineLayout(layout.get());
    // A size of 0 means the rest of the range: offset 4 becomes 16 + 4 = 20 and the size 32 - 4 =
    // 28. The range is declared for pixel and compute, but a graphics push names the fragment
    // stage alone.
    list->setGraphicsPushConstants(1, data, 4, 0);
    list->setComputePushConstants(1, data, 0, 8);
    ASSERT_EQ(recorded.pushes.size(), 2u);
    EXPECT_EQ(recorded.pushes[0].stages, VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(recorded.pushes[0].offset, 20u);
    EXPECT_EQ(recorded.pushes[0].size, 28u) << "the rest of the range, not past it";
    EXPECT_EQ(recorded.pushes[1].stages, VkShaderStageFlags(VK_SHADER_STAGE_COMPUTE_BIT));
    EXPECT_EQ(recorded.pushes[1].size, 8u);
    // A size reaching past the range is cut at its end; an offset at or past the end pushes nothing.
    list->setComputePushConstants(1, data, 24, 16);
    // Offset 32 is the end of the range. Nothing is left to push, even though a size of 0
    // otherwise asks for the rest, so the total stays at 3.
    list->setComputePushConstants(1, data, 32, 0);
    ASSERT_EQ(recorded.pushes.size(), 3u);
    EXPECT_EQ(recorded.pushes[2].offset, 40u);
    EXPECT_EQ(recorded.pushes[2].size, 8u);
}

TEST_F(RecordingTest, IndexTypes) {
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 64;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    bufferDesc.flags = RenderBufferFlag::INDEX;
    std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(bufferDesc);
    // R32_FLOAT is no index format. It is expected to yield VK_INDEX_TYPE_MAX_ENUM instead of
    // being taken for a 32-bit index because of its size.
    for (RenderFormat format : {R16_UINT, R32_UINT, R32_FLOAT}) {
        const RenderIndexBufferView view = {RenderBufferReference(buffer.get()), 64, format};
        list->setIndexBuffer(&view);
    }
    EXPECT_EQ(recorded.indexTypes,
              (std::vector<VkIndexType>{VK_INDEX_TYPE_UINT16, VK_INDEX_TYPE_UINT32, VK_INDEX_TYPE_MAX_ENUM}));
}

// Filled by the vkUpdateDescriptorSets recorder in the test below, which can't capture locals.
// Entry i of each vector belongs to the same write. The image and buffer pointers inside gWrites
// may dangle after the call, so tests read the copied infos instead.
std::vector<VkWriteDescriptorSet> gWrites;
std::vector<VkDescriptorImageInfo> gImageInfos;
std::vector<VkDescriptorBufferInfo> gBufferInfos;

TEST_F(RecordingTest, DescriptorWritesTakeTheBindingsTypeAndElement) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    // The setters take a flat descriptor index, not a binding. Index 0 is binding 0, index 1 is
    // binding 2, indices 2 to 4 are the three elements of binding 7, and index 5 is binding 9.
    builder.addConstantBuffer(0);
    builder.addReadWriteTexture(2);
    builder.addTexture(7, 3);
    builder.addStructuredBuffer(9);
    builder.end();
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(builder.getDesc());
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = 8;
    textureDesc.height = 8;
    textureDesc.format = R8G8B8A8_UNORM;
    textureDesc.flags = RenderTextureFlag::STORAGE;
    std::unique_ptr<RenderTexture> texture = device()->createTexture(textureDesc);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 1 << 20;
    bufferDesc.heapType = RenderHeapType::DEFAULT;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(bufferDesc);

    // The fixture doesn't swap this entry point, so the test saves and restores it itself.
    const PFN_vkUpdateDescriptorSets real = vkUpdateDescriptorSets;
    // These vectors are globals and would keep the writes of an earlier run of the test in the
    // same process.
    gWrites.clear();
    gImageInfos.clear();
    gBufferInfos.clear();
    vkUpdateDescriptorSets = [](VkDevice, uint32_t count, const VkWriteDescriptorSet* writes, uint32_t,
                                const VkCopyDescriptorSet*) {
        for (uint32_t i = 0; i < count; i++) {
            gWrites.push_back(writes[i]);
            // A write that has no image info still adds an empty entry, as does one without buffer
            // info below, which keeps the three vectors in step.
            gImageInfos.push_back(writes[i].pImageInfo != nullptr ? *writes[i].pImageInfo : VkDescriptorImageInfo{});
            gBufferInfos.push_back(writes[i].pBufferInfo != nullptr ? *writes[i].pBufferInfo
                                                                    : VkDescriptorBufferInfo{});
        }
    };
    set->setTexture(1, texture.get(), RenderTextureLayout::GENERAL);
    // Index 4 is the last element of the array that starts at index 2, so the write goes to
    // binding 7, element 4 - 2 = 2.
    set->setTexture(4, texture.get(), RenderTextureLayout::SHADER_READ);
    // This call and the sampler call after it pass null, which is why seven calls leave five
    // writes.
    set->setTexture(3, nullptr, RenderTextureLayout::SHADER_READ);
    set->setSampler(2, nullptr);
    set->setBuffer(5, buffer.get());
    // The view starts 16 * 4 = 64 bytes into the buffer. No size is given, so the range is the
    // remainder, (1 << 20) - 64 bytes.
    const RenderBufferStructuredView structured = {16, 4};
    set->setBuffer(5, buffer.get(), 0, &structured);
    // An explicit size is used as the range, in place of the rest of the buffer.
    set->setBuffer(5, buffer.get(), 256);
    // Restored before the first assertion, because a failing ASSERT returns from the test at once
    // and would leave the recorder installed for the tests that follow.
    vkUpdateDescriptorSets = real;

    ASSERT_EQ(gWrites.size(), 5u) << "writes with a null resource make no call";
    EXPECT_EQ(gWrites[0].dstBinding, 2u);
    EXPECT_EQ(gWrites[0].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);
    EXPECT_EQ(gImageInfos[0].imageLayout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(gImageInfos[0].imageView, static_cast<VulkanTexture*>(texture.get())->imageView);
    EXPECT_EQ(gWrites[1].dstBinding, 7u);
    EXPECT_EQ(gWrites[1].dstArrayElement, 2u);
    EXPECT_EQ(gWrites[1].descriptorType, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    EXPECT_EQ(gImageInfos[1].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(gWrites[2].dstBinding, 9u);
    EXPECT_EQ(gBufferInfos[2].offset, 0u);
    EXPECT_EQ(gBufferInfos[2].range, 1u << 20);
    EXPECT_EQ(gBufferInfos[3].offset, 64u);
    EXPECT_EQ(gBufferInfos[3].range, (1u << 20) - 64);
    EXPECT_EQ(gBufferInfos[4].range, 256u);
}

} // namespace
} // namespace trelm::test
