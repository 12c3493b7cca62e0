// Work split over queues: a texture written on the copy queue and sampled on the direct queue, the
// path of texture uploads and pack streaming.
#include <cstring>

#include "rhi_test_shaders.h"
#include "trelm/render_builders.h"
#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

using VulkanQueueTest = VulkanTest;

// The hook below is a lambda stored in a plain function pointer, so it cannot capture and leaves
// its findings in these globals. The starting value matches neither sharing mode, so the check
// fails if the hook did not run.
VkSharingMode gImageSharing = VK_SHARING_MODE_MAX_ENUM;
std::vector<uint32_t> gImageFamilies;
PFN_vkCreateImage gRealCreateImage = nullptr;

// Uploads an image on one queue and samples it on another, with a semaphore as the link between
// them. It also checks how the image was declared for sharing between queue families.
TEST_F(VulkanQueueTest, TextureWrittenOnTheCopyQueueIsSampledOnTheDirectQueue) {
    constexpr uint32_t kSize = 8;
    std::unique_ptr<RenderCommandQueue> copyQueue = device()->createCommandQueue(RenderCommandListType::COPY);
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = kSize;
    textureDesc.height = kSize;
    textureDesc.format = R8G8B8A8_UNORM;
    // The image is shared the way the device shares every resource between its queue families.
    gRealCreateImage = vkCreateImage;
    // Records the sharing settings and passes the call on unchanged, so the texture is a real one
    // and can be used by the rest of the test.
    vkCreateImage = [](VkDevice device, const VkImageCreateInfo* info, const VkAllocationCallbacks* allocator,
                       VkImage* image) {
        gImageSharing = info->sharingMode;
        // The family list is copied because the pointers in the create info need not outlive the
        // call. A count of 0 leaves the vector empty.
        gImageFamilies.assign(info->pQueueFamilyIndices, info->pQueueFamilyIndices + info->queueFamilyIndexCount);
        return gRealCreateImage(device, info, allocator, image);
    };
    std::unique_ptr<RenderTexture> texture = device()->createTexture(textureDesc);
    // The real entry point goes back right after the one creation under test, so later images do
    // not overwrite the record.
    vkCreateImage = gRealCreateImage;
    const std::vector<uint32_t>& shared = device()->sharedQueueFamilies;
    // An empty family list means exclusive ownership. Otherwise the image must be concurrent and
    // name exactly the families the device shares.
    EXPECT_EQ(gImageSharing, shared.empty() ? VK_SHARING_MODE_EXCLUSIVE : VK_SHARING_MODE_CONCURRENT);
    EXPECT_EQ(gImageFamilies, shared);
    if (device()->copyFamilyIndex == device()->directFamilyIndex) {
        EXPECT_TRUE(shared.empty()) << "one family needs no sharing";
    }

    // Four quadrants of four colours, uploaded on the copy queue.
    RenderBufferDesc uploadDesc;
    uploadDesc.size = kSize * kSize * 4;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> upload = device()->createBuffer(uploadDesc);
    constexpr uint32_t kColors[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    auto* texels = static_cast<uint32_t*>(upload->map());
    for (uint32_t y = 0; y < kSize; y++) {
        for (uint32_t x = 0; x < kSize; x++) {
            // The lower half adds 2 and the right half adds 1: x = 5, y = 2 gives colour 1, green,
            // and x = 2, y = 6 gives colour 2, blue.
            texels[y * kSize + x] = kColors[(y >= kSize / 2 ? 2 : 0) + (x >= kSize / 2 ? 1 : 0)];
        }
    }
    upload->unmap();
    std::unique_ptr<RenderCommandList> copyList = copyQueue->createCommandList();
    copyList->begin();
    // The copy list leaves the image in the copy destination layout, and the direct list makes the
    // change to shader read.
    const RenderTextureBarrier toCopy = {texture.get(), RenderTextureLayout::COPY_DEST};
    copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    copyList->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture.get()),
        RenderTextureCopyLocation::PlacedFootprint(upload.get(), R8G8B8A8_UNORM, kSize, kSize, 1, kSize));
    copyList->end();

    // The direct queue samples it once the copy queue's semaphore is signalled.
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t textureIndex = setBuilder.addTexture(0);
    const uint32_t samplerIndex = setBuilder.addSampler(1);
    const uint32_t outputIndex = setBuilder.addReadWriteStructuredBuffer(2);
    setBuilder.end();
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addDescriptorSet(setBuilder);
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> layout = device()->createPipelineLayout(layoutBuilder.getDesc());
    std::unique_ptr<RenderShader> shader =
        device()->createShader(kSampleCS, kSampleCSSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    std::unique_ptr<RenderPipeline> pipeline = device()->createComputePipeline(pipelineDesc);
    RenderSamplerDesc samplerDesc;
    samplerDesc.minFilter = RenderFilter::NEAREST;
    samplerDesc.magFilter = RenderFilter::NEAREST;
    std::unique_ptr<RenderSampler> sampler = device()->createSampler(samplerDesc);
    RenderBufferDesc outputDesc;
    outputDesc.size = 4 * 16;
    // The shader writes straight into host-readable memory, so no copy to a second buffer is
    // needed before mapping.
    outputDesc.heapType = RenderHeapType::READBACK;
    outputDesc.flags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    std::unique_ptr<RenderBuffer> output = device()->createBuffer(outputDesc);
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(setBuilder.getDesc());
    set->setTexture(textureIndex, texture.get(), RenderTextureLayout::SHADER_READ);
    set->setSampler(samplerIndex, sampler.get());
    set->setBuffer(outputIndex, output.get());
    std::unique_ptr<RenderCommandList> directList = queue()->createCommandList();
    directList->begin();
    // No queue family ownership transfer is recorded. Concurrent sharing does without one, as does
    // a single family using the image exclusively.
    const RenderTextureBarrier toRead = {texture.get(), RenderTextureLayout::SHADER_READ};
    const RenderBufferBarrier toWrite = {output.get(), RenderBufferAccess::WRITE};
    directList->barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, &toRead, 1);
    directList->setPipeline(pipeline.get());
    directList->setComputePipelineLayout(layout.get());
    directList->setComputeDescriptorSet(set.get(), 0);
    directList->dispatch(1, 1, 1);
    // Closes the shader's write access after the dispatch, before the CPU reads the buffer.
    const RenderBufferBarrier toHost = {output.get(), RenderBufferAccess::READ};
    directList->barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    directList->end();

    std::unique_ptr<RenderCommandSemaphore> uploaded = device()->createCommandSemaphore();
    std::unique_ptr<RenderCommandFence> copied = device()->createCommandFence();
    std::unique_ptr<RenderCommandFence> sampled = device()->createCommandFence();
    // The same array is the signal list of the copy submission and the wait list of the direct
    // one, which is what orders the two queues.
    RenderCommandSemaphore* semaphores[] = {uploaded.get()};
    const RenderCommandList* copyLists[] = {copyList.get()};
    const RenderCommandList* directLists[] = {directList.get()};
    // The signalling submission goes in first, so the direct queue waits for a signal that is
    // already on its way.
    copyQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, copied.get());
    queue()->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0, sampled.get());
    {
        // The inner block limits the watchdog to the two waits, where a semaphore that is never
        // signalled would otherwise hang the test.
        Watchdog watchdog("waiting for the copy and the direct queue");
        // The copy has its own fence, so its command list and upload buffer are known to be idle
        // before they are destroyed at the end of the test.
        copyQueue->waitForCommandFence(copied.get());
        queue()->waitForCommandFence(sampled.get());
    }

    const auto* colors = static_cast<const float*>(output->map());
    ASSERT_NE(colors, nullptr);
    for (int quadrant = 0; quadrant < 4; quadrant++) {
        for (int channel = 0; channel < 4; channel++) {
            // Channel 0 is the lowest byte. For quadrant 2, 0xFFFF0000, channel 2 shifts by 16 and
            // yields 255, so 1.0 is expected, while channel 0 yields 0.
            const float expected = float((kColors[quadrant] >> (8 * channel)) & 0xFF) / 255.0f;
            EXPECT_FLOAT_EQ(colors[quadrant * 4 + channel], expected)
                << "quadrant " << quadrant << " channel " << channel;
        }
    }
    output->unmap();
}

} // namespace
} // namespace trelm::test
