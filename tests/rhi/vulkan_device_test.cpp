// The Vulkan interface and device on the software driver.
#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

using VulkanDeviceTest = VulkanTest;

// Goes through createVulkanInterface itself instead of the fixture's objects, so the factory and
// the choice of a device are covered on their own. The ASSERTs stop the test before a null pointer
// would be dereferenced.
TEST(VulkanInterfaceFactory, ProductInterfaceMakesTheSoftwareDevice) {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface();
    ASSERT_NE(renderInterface, nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getDescription().type, RenderDeviceType::CPU);
    // The first enumerated device is taken by its exact name as well.
    std::unique_ptr<RenderDevice> named = renderInterface->createDevice(renderInterface->getDeviceNames()[0]);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getDescription().name, renderInterface->getDeviceNames()[0]);
}

TEST_F(VulkanDeviceTest, HarnessRecordsValidationMessages) {
    // A buffer of size 0 is invalid usage; the layer must report it through the harness.
    VkBufferCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo.size = 0;
    createInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // The driver may accept the call even though the usage is invalid, so a buffer that did get
    // made is destroyed again. The return code is not judged; the test rests on the recorded
    // message alone.
    if (vkCreateBuffer(device()->vk, &createInfo, nullptr, &buffer) == VK_SUCCESS) {
        vkDestroyBuffer(device()->vk, buffer, nullptr);
    }
    EXPECT_FALSE(takeValidationMessages().empty());
}

TEST_F(VulkanDeviceTest, InterfaceAndDeviceOnTheSoftwareDriver) {
    EXPECT_EQ(renderInterface()->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    const std::vector<std::string>& names = renderInterface()->getDeviceNames();
    ASSERT_FALSE(names.empty());
    // Mesa's CPU driver puts "llvmpipe" in its device name. The test is therefore tied to that
    // driver and fails when a hardware GPU is listed first.
    EXPECT_NE(names[0].find("llvmpipe"), std::string::npos) << names[0];
    const RenderDeviceDescription& description = device()->getDescription();
    EXPECT_NE(description.name.find("llvmpipe"), std::string::npos);
    EXPECT_EQ(description.type, RenderDeviceType::CPU);
    EXPECT_GT(description.dedicatedVideoMemory, 0u);

    // An unknown name falls back to the preference rule, which finds the same device.
    std::unique_ptr<RenderDevice> other = renderInterface()->createDevice("no such GPU");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getDescription().name, description.name);
}

// The plain true and false values are pinned to what the software driver offers, so another driver
// may fail them. The remaining expectations are worked out from the device's own properties and
// extensions, and follow the driver.
TEST_F(VulkanDeviceTest, CapabilitiesOfTheSoftwareDriver) {
    const RenderDeviceCapabilities& capabilities = device()->getCapabilities();
    EXPECT_FALSE(capabilities.descriptorIndexing);
    EXPECT_FALSE(capabilities.raytracing);
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    EXPECT_FALSE(capabilities.presentWait);
    EXPECT_FALSE(capabilities.sampleLocations);
    EXPECT_TRUE(capabilities.resolveModes);
    EXPECT_EQ(capabilities.preferredSwapChainFormat, B8G8R8A8_UNORM);
    EXPECT_EQ(capabilities.maxTextureSize, device()->physicalDeviceProperties.limits.maxImageDimension2D);
    // 0x20000000 is 536,870,912 bytes, or 512 MiB. The comparison is strict: a device with exactly
    // 512 MiB does not prefer HDR, one byte more does.
    EXPECT_EQ(capabilities.preferHDR, device()->getDescription().dedicatedVideoMemory > 0x20000000ull);
    EXPECT_EQ(capabilities.geometryShader, true);
    // 8-bit index buffers are reported exactly when the driver offers their extension.
    uint32_t extensionCount = 0;
    // The usual two-call pattern: with a null array the call only stores the count, which sizes
    // the vector that the second call fills.
    vkEnumerateDeviceExtensionProperties(device()->physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> extensions(extensionCount);
    vkEnumerateDeviceExtensionProperties(device()->physicalDevice, nullptr, &extensionCount, extensions.data());
    bool uint8Extension = false;
    for (const VkExtensionProperties& extension : extensions) {
        // extensionName is a char array, so it is wrapped in a string to compare the text and not
        // the addresses. The |= keeps an earlier match when later extensions differ.
        uint8Extension |= std::string(extension.extensionName) == VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME;
    }
    EXPECT_EQ(capabilities.indexTypeUint8, uint8Extension);
    // Without null descriptors the device keeps a placeholder vertex buffer, and only then.
    EXPECT_EQ(device()->nullBuffer != nullptr, !device()->nullDescriptorSupported);

    const VkPhysicalDeviceLimits& limits = device()->physicalDeviceProperties.limits;
    // The typeless R32G8X24 must count as a depth format although its name does not say so;
    // otherwise it would get the colour limits. UNKNOWN, in the loop below, falls on the colour
    // side.
    for (RenderFormat format : {D32_FLOAT, R32G8X24_TYPELESS, D16_UNORM}) {
        EXPECT_EQ(device()->getSampleCountsSupported(format), limits.framebufferDepthSampleCounts);
    }
    for (RenderFormat format : {UNKNOWN, R8G8B8A8_UNORM, BC7_UNORM}) {
        EXPECT_EQ(device()->getSampleCountsSupported(format), limits.framebufferColorSampleCounts);
    }
}

TEST_F(VulkanDeviceTest, QueueObjectsShareTheHardwareQueuesByUseCount) {
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    // DIRECT and COMPUTE appear twice, so queue objects of one type have to cope with a hardware
    // queue that is already in use.
    const RenderCommandListType types[] = {RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE, RenderCommandListType::COPY,
                                           RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE};
    for (RenderCommandListType type : types) {
        queues.push_back(device()->createCommandQueue(type));
    }
    size_t hardwareQueues = 0;
    for (const VulkanQueueFamily& family : device()->queueFamilies) {
        hardwareQueues += family.queues.size();
    }
    // How queue objects spread over several hardware queues depends on the driver, so exact
    // sharing is checked only when there is just one. All five objects must then point to it, and
    // with the suite's own queue it has 5 + 1 = 6 users.
    if (hardwareQueues == 1) {
        const VulkanHardwareQueue* shared = static_cast<VulkanCommandQueue*>(queues[0].get())->queue;
        for (auto& queue : queues) {
            EXPECT_EQ(static_cast<VulkanCommandQueue*>(queue.get())->queue, shared);
            // Vulkan requires the caller to synchronise access to a queue, so a queue shared by
            // several objects needs a mutex.
            ASSERT_NE(shared->mutex, nullptr);
        }
        // The suite's own queue uses it too.
        EXPECT_EQ(shared->users.size(), queues.size() + 1);
    }
    for (auto& queue : queues) {
        const auto* vulkanQueue = static_cast<VulkanCommandQueue*>(queue.get());
        EXPECT_EQ(vulkanQueue->familyIndex, device()->familyIndexFor(vulkanQueue->type));
    }
    const size_t before = static_cast<VulkanCommandQueue*>(queues[0].get())->queue->users.size();
    queues.pop_back();
    // Destroying the last queue object must not raise the count. A strict decrease can't be asked
    // for: queues[0] is DIRECT and the dropped one COMPUTE, and where these sit on different
    // hardware queues the count of the first stays as it was.
    EXPECT_LE(static_cast<VulkanCommandQueue*>(queues[0].get())->queue->users.size(), before);
}

TEST_F(VulkanDeviceTest, PoolsPlaceBuffersAndTexturesInBlocks) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    // One block at least and one at most: the block exists as soon as the pool does, and the pool
    // can't grow. The byte count read after createPool thus already includes the block, and
    // placing buffers in it must leave that count unchanged.
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 1;
    poolDesc.useLinearAlgorithm = true;
    std::unique_ptr<RenderPool> pool = device()->createPool(poolDesc);
    ASSERT_NE(static_cast<VulkanPool*>(pool.get())->pool, nullptr);
    const VkDeviceSize allocatedWithPool = device()->allocator->allocatedBytes();

    RenderBufferDesc bufferDesc;
    bufferDesc.size = 1000;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    bufferDesc.flags = RenderBufferFlag::CONSTANT;
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    for (int i = 0; i < 3; i++) {
        buffers.push_back(pool->createBuffer(bufferDesc));
        ASSERT_NE(static_cast<VulkanBuffer*>(buffers.back().get())->vk, VK_NULL_HANDLE);
    }
    EXPECT_EQ(device()->allocator->allocatedBytes(), allocatedWithPool) << "placed in the pool's block";
    // The buffers are CONSTANT, so their offsets must suit uniform buffers. With an alignment of
    // 256, for example, a buffer after one at offset 0 can start at 1024 at the earliest, the
    // first multiple that clears its 1000 bytes.
    const VkDeviceSize alignment = device()->physicalDeviceProperties.limits.minUniformBufferOffsetAlignment;
    for (size_t i = 0; i < buffers.size(); i++) {
        const VulkanAllocationInfo& info = static_cast<VulkanBuffer*>(buffers[i].get())->allocationInfo;
        EXPECT_EQ(info.offset % alignment, 0u);
        if (i > 0) {
            EXPECT_GE(info.offset, static_cast<VulkanBuffer*>(buffers[i - 1].get())->allocationInfo.offset + 1000);
        }
        auto* bytes = static_cast<uint8_t*>(buffers[i]->map());
        ASSERT_NE(bytes, nullptr);
        bytes[0] = uint8_t(i + 1);
    }
    // Allocations of one block share its mapping; each sees its own bytes.
    for (size_t i = 0; i < buffers.size(); i++) {
        EXPECT_EQ(static_cast<uint8_t*>(buffers[i]->map())[0], uint8_t(i + 1));
        // Each buffer was mapped twice, once in the loop above to write and once here to read, so
        // two unmaps balance the count.
        buffers[i]->unmap();
        buffers[i]->unmap();
    }
    // Once every allocation is gone, the block's space is used from its start again.
    buffers.clear();
    std::unique_ptr<RenderBuffer> again = pool->createBuffer(bufferDesc);
    EXPECT_EQ(static_cast<VulkanBuffer*>(again.get())->allocationInfo.offset, 0u);
    again.reset();

    RenderPoolDesc texturePoolDesc;
    texturePoolDesc.heapType = RenderHeapType::DEFAULT;
    std::unique_ptr<RenderPool> texturePool = device()->createPool(texturePoolDesc);
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = 32;
    textureDesc.height = 32;
    textureDesc.format = R8G8B8A8_UNORM;
    std::unique_ptr<RenderTexture> texture = texturePool->createTexture(textureDesc);
    EXPECT_NE(static_cast<VulkanTexture*>(texture.get())->imageView, VK_NULL_HANDLE);
    // Resources go before the pool that holds their memory, since a VMA pool must be empty when it
    // is destroyed. The buffer pool was emptied the same way above.
    texture.reset();
    texturePool.reset();
    pool.reset();
    // The baseline included the buffer pool's block, so the total falls below it only if
    // destroying the pool gave that block back.
    EXPECT_LT(device()->allocator->allocatedBytes(), allocatedWithPool);
}

TEST_F(VulkanDeviceTest, FullPoolRefusesAndPrintsTheCall) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.maxBlockCount = 1;
    std::unique_ptr<RenderPool> pool = device()->createPool(poolDesc);
    // The description above sets no block size, so the size the pool ended up with is read from
    // the pool itself.
    const VkDeviceSize blockSize = static_cast<VulkanPool*>(pool.get())->pool->blockSize;
    RenderBufferDesc bufferDesc;
    // Just over half a block: one buffer fits, two never do. With a block of 1024 bytes each would
    // take 513, and 1026 is too much; the limit of one block rules out a second one.
    bufferDesc.size = blockSize / 2 + 1;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    std::unique_ptr<RenderBuffer> first = pool->createBuffer(bufferDesc);
    EXPECT_NE(static_cast<VulkanBuffer*>(first.get())->vk, VK_NULL_HANDLE);
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderBuffer> second = pool->createBuffer(bufferDesc);
    const std::string output = testing::internal::GetCapturedStderr();
    // A failed creation still returns an object, but one with a null handle, so callers must look
    // at the handle and not the pointer. Mapping such a buffer gives null.
    EXPECT_EQ(static_cast<VulkanBuffer*>(second.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(output.find("vmaCreateBuffer failed with error code 0x"), std::string::npos) << output;
    EXPECT_EQ(second->map(), nullptr);
}

TEST_F(VulkanDeviceTest, DedicatedAllocationsAndHeapTypes) {
    const RenderHeapType heaps[] = {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK};
    for (RenderHeapType heap : heaps) {
        for (bool committed : {false, true}) {
            RenderBufferDesc desc;
            desc.size = 4096;
            desc.heapType = heap;
            desc.flags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
            desc.committed = committed;
            // Read anew in each round, because the buffer of the previous round is destroyed at
            // the end of its scope. The check below uses "at least", as the memory taken may be
            // larger than the 4096 bytes asked for.
            const VkDeviceSize before = device()->allocator->allocatedBytes();
            std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(desc);
            const auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
            ASSERT_NE(vulkanBuffer->vk, VK_NULL_HANDLE);
            EXPECT_GE(device()->allocator->allocatedBytes(), before + 4096);
            const VkMemoryPropertyFlags flags =
                device()->allocator->memoryProperties().memoryTypes[vulkanBuffer->allocationInfo.memoryType].propertyFlags;
            // The CPU maps upload and readback buffers, so their memory type must be host visible.
            // Nothing is asked of DEFAULT, since a software driver may well offer host-visible
            // memory there too.
            if (heap != RenderHeapType::DEFAULT) {
                EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
            }
        }
    }
}

} // namespace
} // namespace trelm::test
