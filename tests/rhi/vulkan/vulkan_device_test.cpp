// The Vulkan interface and device on the software driver.
#include <cstdio>
#include <cstring>

#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

using VulkanDeviceTest = VulkanTest;

// Uses plain TEST instead of the fixture, so the interface and both devices are built here through
// the public factory. The interface is declared first and therefore destroyed last, after the
// devices made from it.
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

// Checks the harness itself: the other fixture tests can rely on the layer only if a deliberate
// mistake really reaches takeValidationMessages().
TEST_F(VulkanDeviceTest, HarnessRecordsValidationMessages) {
    // A buffer of size 0 is invalid usage; the layer must report it through the harness.
    VkBufferCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    createInfo.size = 0;
    createInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // The result is not asserted, because the layer's report is what counts and the driver may
    // accept or reject the call. The handle is destroyed only if one was made, so the test leaks
    // nothing either way.
    if (vkCreateBuffer(device()->vk, &createInfo, nullptr, &buffer) == VK_SUCCESS) {
        vkDestroyBuffer(device()->vk, buffer, nullptr);
    }
    EXPECT_FALSE(takeValidationMessages().empty());
}

TEST_F(VulkanDeviceTest, HarnessReportsSynchronisationHazards) {
    // Two copies into one buffer without a barrier between them: only synchronisation validation
    // sees this, the software driver runs it in order anyway.
    RenderBufferDesc desc;
    // Both buffers get the same 256 bytes, so the two copies write the same range of the target
    // and overlap fully.
    desc.size = 256;
    desc.heapType = RenderHeapType::DEFAULT;
    std::unique_ptr<RenderBuffer> source = device()->createBuffer(desc);
    std::unique_ptr<RenderBuffer> target = device()->createBuffer(desc);
    // Both copies sit in one command list with nothing recorded between them, which makes the
    // second a write after an unsynchronised write.
    run([&](RenderCommandList& list) {
        list.copyBuffer(target.get(), source.get());
        list.copyBuffer(target.get(), source.get());
    });
    bool hazard = false;
    for (const std::string& message : takeValidationMessages()) {
        // Matches the common start of the hazard names, such as SYNC-HAZARD-WRITE-AFTER-WRITE, so
        // the rest of the message may vary. Once true, the flag stays true whatever messages
        // follow.
        hazard = hazard || message.find("SYNC-HAZARD-WRITE") != std::string::npos;
    }
    EXPECT_TRUE(hazard);
}

TEST_F(VulkanDeviceTest, InterfaceAndDeviceOnTheSoftwareDriver) {
    EXPECT_EQ(renderInterface()->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    const std::vector<std::string>& names = renderInterface()->getDeviceNames();
    // Has to be an ASSERT: names[0] is read on the next line and would be out of bounds for an
    // empty list.
    ASSERT_FALSE(names.empty());
    // llvmpipe is the Mesa rasteriser whose name the software Vulkan device carries. Searching for
    // the word leaves room for the version details around it.
    EXPECT_NE(names[0].find("llvmpipe"), std::string::npos) << names[0];
    const RenderDeviceDescription& description = device()->getDescription();
    EXPECT_NE(description.name.find("llvmpipe"), std::string::npos);
    EXPECT_EQ(description.type, RenderDeviceType::CPU);
    EXPECT_GT(description.dedicatedVideoMemory, 0u);

    // An unknown name falls back to the preference rule, which finds the same device.
    std::unique_ptr<RenderDevice> other = renderInterface()->createDevice("no such GPU");
    ASSERT_NE(other, nullptr);
    // Devices are compared by name, since the second one is a separate object with its own handle.
    EXPECT_EQ(other->getDescription().name, description.name);
}

// Values that depend on the driver's build are compared with what Vulkan reports at run time,
// while the fixed expectations describe the software driver. Running on other hardware would break
// the latter.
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
    // The comparison is strict: 0x20000000 is 512 MiB, so a device with exactly that much memory
    // must not prefer HDR, and one byte more must.
    EXPECT_EQ(capabilities.preferHDR, device()->getDescription().dedicatedVideoMemory > 0x20000000ull);
    EXPECT_EQ(capabilities.geometryShader, true);
    VkPhysicalDeviceFeatures features = {};
    vkGetPhysicalDeviceFeatures(device()->physicalDevice, &features);
    // The feature is asked from the driver directly, so the capability is checked against an
    // independent source and not against the device's own bookkeeping.
    EXPECT_EQ(capabilities.dualSourceBlending, features.dualSrcBlend == VK_TRUE);
    EXPECT_TRUE(capabilities.specializedShaders);
    // 8-bit index buffers are reported exactly when the driver offers their extension.
    uint32_t extensionCount = 0;
    // The usual two-call enumeration: with a null array Vulkan only writes the count, which sizes
    // the vector for the second call.
    vkEnumerateDeviceExtensionProperties(device()->physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> extensions(extensionCount);
    vkEnumerateDeviceExtensionProperties(device()->physicalDevice, nullptr, &extensionCount, extensions.data());
    bool uint8Extension = false;
    for (const VkExtensionProperties& extension : extensions) {
        // extensionName is a char array, so it is wrapped in std::string to compare the text; a
        // bare == would compare addresses.
        uint8Extension |= std::string(extension.extensionName) == VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME;
    }
    EXPECT_EQ(capabilities.indexTypeUint8, uint8Extension);
    // Without null descriptors the device keeps a placeholder vertex buffer, and only then.
    EXPECT_EQ(device()->nullBuffer != nullptr, !device()->nullDescriptorSupported);

    const VkPhysicalDeviceLimits& limits = device()->physicalDeviceProperties.limits;
    // Depth formats must report the depth limit, including the typeless one that a depth-stencil
    // view can use.
    for (RenderFormat format : {D32_FLOAT, R32G8X24_TYPELESS, D16_UNORM}) {
        EXPECT_EQ(device()->getSampleCountsSupported(format), limits.framebufferDepthSampleCounts);
    }
    // Formats that are not depth report the colour limit, and UNKNOWN falls on this side as well.
    for (RenderFormat format : {UNKNOWN, R8G8B8A8_UNORM, BC7_UNORM}) {
        EXPECT_EQ(device()->getSampleCountsSupported(format), limits.framebufferColorSampleCounts);
    }
}

// Several queue objects may stand for one hardware queue, which counts them in its users. The test
// asks for five queues of three types, so DIRECT and COMPUTE each appear twice.
TEST_F(VulkanDeviceTest, QueueObjectsShareTheHardwareQueuesByUseCount) {
    std::vector<std::unique_ptr<RenderCommandQueue>> queues;
    const RenderCommandListType types[] = {RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE,
                                           RenderCommandListType::COPY, RenderCommandListType::DIRECT,
                                           RenderCommandListType::COMPUTE};
    for (RenderCommandListType type : types) {
        queues.push_back(device()->createCommandQueue(type));
    }
    size_t hardwareQueues = 0;
    for (const VulkanQueueFamily& family : device()->queueFamilies) {
        hardwareQueues += family.queues.size();
    }
    // The strict sharing checks apply only if the device has a single hardware queue in total.
    // With more, the five objects may be spread out and neither the pointer nor the count is
    // fixed.
    if (hardwareQueues == 1) {
        const VulkanHardwareQueue* shared = static_cast<VulkanCommandQueue*>(queues[0].get())->queue;
        for (auto& queue : queues) {
            EXPECT_EQ(static_cast<VulkanCommandQueue*>(queue.get())->queue, shared);
            // Vulkan requires access to a VkQueue to be externally synchronised, so a queue shared
            // by several objects needs a mutex they all reach.
            ASSERT_NE(shared->mutex, nullptr);
        }
        // The suite's own queue uses it too.
        EXPECT_EQ(shared->users.size(), queues.size() + 1);
    }
    for (auto& queue : queues) {
        const auto* vulkanQueue = static_cast<VulkanCommandQueue*>(queue.get());
        // Holds on any queue layout: the family stored in the queue must be the one the device
        // picks for that type.
        EXPECT_EQ(vulkanQueue->familyIndex, device()->familyIndexFor(vulkanQueue->type));
    }
    const size_t before = static_cast<VulkanCommandQueue*>(queues[0].get())->queue->users.size();
    queues.pop_back();
    // The removed queue is a COMPUTE one and queues[0] is DIRECT. If they share a hardware queue
    // the count can drop, for example from 6 to 5; if not, it stays the same, hence LE and not LT.
    EXPECT_LE(static_cast<VulkanCommandQueue*>(queues[0].get())->queue->users.size(), before);
}

TEST_F(VulkanDeviceTest, PoolsPlaceBuffersAndTexturesInBlocks) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    // A minimum and maximum of one block means the block is there as soon as the pool is, so the
    // byte count taken below already includes it.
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
    // The uniform buffer alignment applies because the buffers are flagged CONSTANT; storage
    // buffers would have a different limit.
    const VkDeviceSize alignment = device()->physicalDeviceProperties.limits.minUniformBufferOffsetAlignment;
    for (size_t i = 0; i < buffers.size(); i++) {
        const VulkanAllocationInfo& info = static_cast<VulkanBuffer*>(buffers[i].get())->allocationInfo;
        EXPECT_EQ(info.offset % alignment, 0u);
        if (i > 0) {
            // Buffers must follow each other without overlap. With an alignment of 256, for
            // example, a 1000-byte buffer at offset 0 puts the next one at 1024 or later.
            EXPECT_GE(info.offset, static_cast<VulkanBuffer*>(buffers[i - 1].get())->allocationInfo.offset + 1000);
        }
        // The mapping is left open on purpose. The loop below maps each buffer a second time,
        // which tests nested mapping, and then unmaps twice to balance both calls.
        auto* bytes = static_cast<uint8_t*>(buffers[i]->map());
        ASSERT_NE(bytes, nullptr);
        // The markers are 1, 2 and 3. All are written before any is read back, so a buffer whose
        // mapping pointed at another's bytes would show the wrong value.
        bytes[0] = uint8_t(i + 1);
    }
    // Allocations of one block share its mapping; each sees its own bytes.
    for (size_t i = 0; i < buffers.size(); i++) {
        EXPECT_EQ(static_cast<uint8_t*>(buffers[i]->map())[0], uint8_t(i + 1));
        buffers[i]->unmap();
        buffers[i]->unmap();
    }
    // Once every allocation is gone, the block's space is used from its start again.
    buffers.clear();
    std::unique_ptr<RenderBuffer> again = pool->createBuffer(bufferDesc);
    EXPECT_EQ(static_cast<VulkanBuffer*>(again.get())->allocationInfo.offset, 0u);
    // The buffer has to go before the pool that holds its memory is released below.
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
    texture.reset();
    // The texture pool was created after allocatedWithPool was taken. It must be gone before the
    // last check, or its memory could hide that the upload pool's block was freed.
    texturePool.reset();
    pool.reset();
    EXPECT_LT(device()->allocator->allocatedBytes(), allocatedWithPool);
}

TEST_F(VulkanDeviceTest, FullPoolRefusesAndPrintsTheCall) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.maxBlockCount = 1;
    std::unique_ptr<RenderPool> pool = device()->createPool(poolDesc);
    // The description sets no block size, so the size the allocator chose is read back and the
    // requests are scaled to it.
    const VkDeviceSize blockSize = static_cast<VulkanPool*>(pool.get())->pool->blockSize;
    RenderBufferDesc bufferDesc;
    // One such buffer fits, two do not: together they need the block size plus 2 bytes, and the
    // pool may not add a second block.
    bufferDesc.size = blockSize / 2 + 1;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    std::unique_ptr<RenderBuffer> first = pool->createBuffer(bufferDesc);
    EXPECT_NE(static_cast<VulkanBuffer*>(first.get())->vk, VK_NULL_HANDLE);
    // Capturing starts after the first buffer, so the output checked below belongs to the refused
    // request alone.
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderBuffer> second = pool->createBuffer(bufferDesc);
    const std::string output = testing::internal::GetCapturedStderr();
    // A failed creation still returns an object, but with a null handle, so callers have to check
    // vk and not just the pointer. Mapping such a buffer yields null.
    EXPECT_EQ(static_cast<VulkanBuffer*>(second.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(output.find("vmaCreateBuffer failed with error code 0x"), std::string::npos) << output;
    EXPECT_EQ(second->map(), nullptr);
}

// A free function so that the pattern lambdas below can call it without capturing anything.
RenderBufferDesc storageBuffer(RenderHeapType heap, VkDeviceSize size) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = RenderBufferFlag::STORAGE;
    return desc;
}

// Alloc/free patterns against general, linear and buffer-only pools: the device memory a pool holds
// (bytes held) against the bytes of the resources alive at the end (bytes live).
TEST_F(VulkanDeviceTest, PoolPatternsHoldLittleMoreThanTheyUse) {
    constexpr VkDeviceSize kMiB = 1 << 20;
    // Collects what a pattern leaves behind: kept owns the surviving buffers, and live adds up
    // their requested sizes without any alignment padding.
    struct Run {
        std::vector<std::unique_ptr<RenderBuffer>> kept;
        VkDeviceSize live = 0;
    };
    // The patterns and bounds are plain function pointers, so their lambdas cannot capture.
    // Whatever a pattern needs from the test has to come through its parameters; kMiB is usable
    // because it is a compile-time constant.
    struct Case {
        const char* name;
        RenderPoolDesc pool;
        // Runs the pattern on the pool; what it keeps alive is live at the end.
        void (*pattern)(RenderPool& pool, VkDeviceSize blockSize, Run& run);
        // Upper bound of the bytes held, from the pool's block size.
        VkDeviceSize (*maxHeld)(VkDeviceSize blockSize);
    };
    auto oneBlock = [](VkDeviceSize blockSize) { return blockSize; };
    // The pool descriptions are filled by position, so the two trailing flags are easily swapped
    // without a compile error.
    const Case cases[] = {
        {"fragmenting: 400 x 1 MiB, every 16th kept",
         {RenderHeapType::DEFAULT, 0, 0, false, false},
         [](RenderPool& pool, VkDeviceSize, Run& run) {
             // Kept are i = 0, 16, ... 384, which is 25 buffers or 25 MiB. The others are freed at
             // the end of their iteration, so at most 26 MiB exist at once; without reuse of freed
             // space the 400 MiB would spill over one block.
             for (int i = 0; i < 400; i++) {
                 std::unique_ptr<RenderBuffer> made = pool.createBuffer(storageBuffer(RenderHeapType::DEFAULT, kMiB));
                 if (i % 16 == 0) {
                     run.kept.push_back(std::move(made));
                     run.live += kMiB;
                 }
             }
         },
         oneBlock},
        {"fragmenting: mixed sizes freed out of order, then the holes refilled",
         {RenderHeapType::DEFAULT, 0, 0, false, true},
         [](RenderPool& pool, VkDeviceSize, Run& run) {
             std::vector<std::unique_ptr<RenderBuffer>> made;
             for (int i = 0; i < 96; i++) {
                 // Sizes cycle through 640, 1280 and 1920 KiB. The 96 buffers make 32 such groups
                 // of 3840 KiB, which gives the 120 MiB used in the bound.
                 made.push_back(pool.createBuffer(storageBuffer(RenderHeapType::DEFAULT, (i % 3 + 1) * 640 * 1024)));
             }
             // Every other one goes; the same sizes come back into the gaps.
             for (int i = 1; i < 96; i += 2) {
                 // The new buffer is created before the assignment frees the old one, so the pool
                 // briefly holds one buffer more than 120 MiB. A refill therefore uses a gap left
                 // by an earlier step or space that was still free, never the slot it replaces.
                 made[i] = pool.createBuffer(storageBuffer(RenderHeapType::DEFAULT, (i % 3 + 1) * 640 * 1024));
             }
             for (auto& kept : made) {
                 run.live += static_cast<VulkanBuffer*>(kept.get())->desc.size;
                 run.kept.push_back(std::move(kept));
             }
         },
         // 120 MiB live fill two blocks; the refills must not need a third.
         [](VkDeviceSize blockSize) { return 2 * blockSize; }},
        {"oversized: a request of 1.5 blocks beside small ones",
         {RenderHeapType::DEFAULT, 0, 2, false, false},
         [](RenderPool& pool, VkDeviceSize blockSize, Run& run) {
             // Too large for an ordinary block, so it needs an allocation of its own size. The
             // bound of 2.5 blocks is this 1.5 plus one normal block for the eight small buffers.
             run.kept.push_back(pool.createBuffer(storageBuffer(RenderHeapType::DEFAULT, blockSize + blockSize / 2)));
             run.live += blockSize + blockSize / 2;
             for (int i = 0; i < 8; i++) {
                 run.kept.push_back(pool.createBuffer(storageBuffer(RenderHeapType::DEFAULT, kMiB)));
                 run.live += kMiB;
             }
         },
         [](VkDeviceSize blockSize) { return blockSize + blockSize + blockSize / 2; }},
        {"upload: 256 KiB staging buffers written and recycled",
         {RenderHeapType::GPU_UPLOAD, 0, 0, false, true},
         [](RenderPool& pool, VkDeviceSize, Run& run) {
             for (int i = 0; i < 200; i++) {
                 // Every tenth buffer survives, 20 in all, so 5 MiB are live at the end. The other
                 // 180 are destroyed when their iteration ends and their space must be used again.
                 std::unique_ptr<RenderBuffer> made =
                     pool.createBuffer(storageBuffer(RenderHeapType::GPU_UPLOAD, 256 * 1024));
                 auto* bytes = static_cast<uint8_t*>(made->map());
                 // Inside the lambda a failed ASSERT returns from the pattern only; the calling
                 // loop goes on with the buffers kept so far.
                 ASSERT_NE(bytes, nullptr);
                 memset(bytes, i, 256 * 1024);
                 made->unmap();
                 if (i % 10 == 0) {
                     run.kept.push_back(std::move(made));
                     run.live += 256 * 1024;
                 }
             }
         },
         oneBlock},
        {"linear: the same staging pattern reclaims only whole blocks",
         {RenderHeapType::UPLOAD, 0, 0, true, true},
         [](RenderPool& pool, VkDeviceSize blockSize, Run& run) {
             // Each block's buffers are all freed before the next block fills, so one block is
             // reused over and over.
             const VkDeviceSize perBlock = blockSize / (256 * 1024);
             // With a block of 64 MiB, for example, a round makes 256 buffers and fills the block
             // exactly. The ring frees them all when the round ends; if the block were not rewound
             // then, the next round would need a second one and break the bound.
             for (VkDeviceSize round = 0; round < 3; round++) {
                 std::vector<std::unique_ptr<RenderBuffer>> ring;
                 for (VkDeviceSize i = 0; i < perBlock; i++) {
                     ring.push_back(pool.createBuffer(storageBuffer(RenderHeapType::UPLOAD, 256 * 1024)));
                 }
             }
             run.kept.push_back(pool.createBuffer(storageBuffer(RenderHeapType::UPLOAD, 256 * 1024)));
             run.live += 256 * 1024;
         },
         oneBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the pool exists, so that held also counts any block allocated together with
        // the pool.
        const VkDeviceSize before = device()->allocator->allocatedBytes();
        std::unique_ptr<RenderPool> pool = device()->createPool(c.pool);
        VulkanMemoryPool* memoryPool = static_cast<VulkanPool*>(pool.get())->pool;
        ASSERT_NE(memoryPool, nullptr);
        if (c.pool.heapType == RenderHeapType::GPU_UPLOAD) {
            const VkMemoryPropertyFlags flags =
                device()->allocator->memoryProperties().memoryTypes[memoryPool->memoryType].propertyFlags;
            // Both properties are required together. Testing the masked flags against wanted, and
            // not for non-zero, rejects a memory type that has just one of them.
            const VkMemoryPropertyFlags wanted =
                VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
            EXPECT_EQ(flags & wanted, wanted);
        }
        // Declared after the pool, so on an early return from an ASSERT the buffers are destroyed
        // before the pool they live in.
        Run run;
        c.pattern(*pool, memoryPool->blockSize, run);
        for (const auto& kept : run.kept) {
            // A refused buffer would count as live without holding memory and would distort the
            // figures, so the case stops here.
            ASSERT_NE(static_cast<VulkanBuffer*>(kept.get())->vk, VK_NULL_HANDLE);
        }
        const VkDeviceSize held = device()->allocator->allocatedBytes() - before;
        printf("[ pool     ] %-70s held %6.1f MiB for %6.1f MiB live\n", c.name, double(held) / kMiB,
               double(run.live) / kMiB);
        EXPECT_LE(held, c.maxHeld(memoryPool->blockSize));
        // The lower bound guards the measurement: blocks cannot be smaller than the buffers inside
        // them, so less held than live means the accounting is off.
        EXPECT_GE(held, run.live);
        // Every resource freed: at most one spare block stays.
        run.kept.clear();
        // In the oversized case this also requires the allocation of 1.5 blocks to be given back,
        // as it exceeds the one block allowed to stay.
        EXPECT_LE(device()->allocator->allocatedBytes() - before, memoryPool->blockSize);
        pool.reset();
        // Destroying the pool must return the spare block too, which also gives the next case a
        // clean starting count.
        EXPECT_EQ(device()->allocator->allocatedBytes(), before);
    }
}

// Vulkan's bufferImageGranularity forbids linear and optimally tiled resources from sharing a page
// of that size within one memory object. Placing buffer, image, buffer in turn tests both
// transitions.
TEST_F(VulkanDeviceTest, PoolsKeepBuffersAndImagesOnPagesOfTheirOwn) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    std::unique_ptr<RenderPool> pool = device()->createPool(poolDesc);
    RenderBufferDesc bufferDesc;
    bufferDesc.size = 100;
    bufferDesc.heapType = RenderHeapType::DEFAULT;
    bufferDesc.flags = RenderBufferFlag::CONSTANT;
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = 4;
    textureDesc.height = 4;
    textureDesc.format = R8G8B8A8_UNORM;
    std::unique_ptr<RenderBuffer> first = pool->createBuffer(bufferDesc);
    std::unique_ptr<RenderTexture> image = pool->createTexture(textureDesc);
    std::unique_ptr<RenderBuffer> second = pool->createBuffer(bufferDesc);
    const VkDeviceSize page = device()->physicalDeviceProperties.limits.bufferImageGranularity;
    const VkDeviceSize firstEnd = static_cast<VulkanBuffer*>(first.get())->allocationInfo.offset + 100;
    const VulkanAllocationInfo& imageInfo = static_cast<VulkanTexture*>(image.get())->allocationInfo;
    const VkDeviceSize secondStart = static_cast<VulkanBuffer*>(second.get())->allocationInfo.offset;
    // Compares the page of the last byte used with the page where the next resource starts; the
    // minus one keeps a resource that ends exactly on a boundary from claiming the next page. With
    // pages of 1024, the first buffer at offset 0 ends in page 0, so the image must start at 1024
    // or later. If the granularity is 1, this only checks order and overlap.
    EXPECT_GT(imageInfo.offset / page, (firstEnd - 1) / page);
    EXPECT_GT(secondStart / page, (imageInfo.offset + imageInfo.size - 1) / page);

    // A buffer-only pool refuses images instead of placing them beside buffers unpadded.
    poolDesc.allowOnlyBuffers = true;
    std::unique_ptr<RenderPool> buffersOnly = device()->createPool(poolDesc);
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderTexture> refused = buffersOnly->createTexture(textureDesc);
    const std::string output = testing::internal::GetCapturedStderr();
    // As with buffers, a refused texture comes back as an object with a null handle.
    EXPECT_EQ(static_cast<VulkanTexture*>(refused.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(output.find("vmaCreateImage failed with error code 0x"), std::string::npos) << output;
}

// The replaced Vulkan entry points are plain function pointers, so the lambdas standing in for
// them cannot capture. Their state and the saved originals live here instead.
VkPhysicalDeviceMemoryProperties gFakeMemory = {};
PFN_vkGetPhysicalDeviceMemoryProperties gRealMemoryProperties = nullptr;
PFN_vkGetPhysicalDeviceProperties gRealProperties = nullptr;
uint32_t gAllocationLimit = 0;

TEST_F(VulkanDeviceTest, GpuUploadPoolWithoutDeviceLocalHostMemoryFails) {
    // A discrete GPU without host-visible video memory: device-local, and host-visible elsewhere.
    gRealMemoryProperties = vkGetPhysicalDeviceMemoryProperties;
    // Starting from the real properties keeps the heap list valid; only the memory types are
    // rewritten. Type 0 keeps its heap index and type 1 is pointed at heap 0.
    gRealMemoryProperties(device()->physicalDevice, &gFakeMemory);
    gFakeMemory.memoryTypeCount = 2;
    gFakeMemory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    gFakeMemory.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0};
    // The replacement is in place only while the device is created. The pools are made after it is
    // removed, so the expectations below depend on the device keeping the memory properties it
    // read at creation.
    vkGetPhysicalDeviceMemoryProperties = [](VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* properties) {
        *properties = gFakeMemory;
    };
    std::unique_ptr<RenderDevice> discrete = renderInterface()->createDevice("");
    // Restored before the ASSERT, so that an early return cannot leave the fake properties active
    // for later tests.
    vkGetPhysicalDeviceMemoryProperties = gRealMemoryProperties;
    ASSERT_NE(discrete, nullptr);
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::GPU_UPLOAD;
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderPool> pool = discrete->createPool(poolDesc);
    const std::string output = testing::internal::GetCapturedStderr();
    // Pool creation follows the same pattern as buffers: the wrapper exists, while its inner pool
    // is null.
    EXPECT_EQ(static_cast<VulkanPool*>(pool.get())->pool, nullptr);
    EXPECT_NE(output.find("vmaFindMemoryTypeIndex failed with error code 0x"), std::string::npos) << output;
    // The other heaps still find their memory.
    poolDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderPool> upload = discrete->createPool(poolDesc);
    // Index 1 is the host-visible type faked above, which shows that the device chose from the
    // fake list.
    EXPECT_EQ(static_cast<VulkanPool*>(upload.get())->pool->memoryType, 1u);
}

TEST_F(VulkanDeviceTest, DeviceAllocationsStayWithinTheDeviceLimit) {
    // An allocator of its own, on a device that reports room for two allocations.
    gAllocationLimit = 2;
    gRealProperties = vkGetPhysicalDeviceProperties;
    // Forwards through the saved pointer, because calling the global one would re-enter this
    // lambda without end. Only the allocation limit is changed; the other properties stay real.
    vkGetPhysicalDeviceProperties = [](VkPhysicalDevice physicalDevice, VkPhysicalDeviceProperties* properties) {
        gRealProperties(physicalDevice, properties);
        properties->limits.maxMemoryAllocationCount = gAllocationLimit;
    };
    // The allocator has to read the limit in its constructor, since the original function is put
    // back right after.
    VulkanMemoryAllocator allocator(device()->physicalDevice, device()->vk, false);
    vkGetPhysicalDeviceProperties = gRealProperties;

    VkBufferCreateInfo bufferInfo = {};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 4096;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    const VulkanAllocationCreateInfo request = allocationForHeap(RenderHeapType::DEFAULT);
    struct Made {
        VkBuffer buffer = VK_NULL_HANDLE;
        VulkanAllocation* allocation = nullptr;
    };
    // Returns the raw result so that each call can be checked for success or the exact error. The
    // allocation info is not needed and is dropped.
    auto make = [&](const VulkanAllocationCreateInfo& createInfo, Made& made) {
        VulkanAllocationInfo info;
        return allocator.createBuffer(bufferInfo, createInfo, 0, &made.buffer, &made.allocation, &info);
    };
    Made a, b, c;
    EXPECT_EQ(make(request, a), VK_SUCCESS);
    EXPECT_EQ(make(request, b), VK_SUCCESS);
    EXPECT_EQ(make(request, c), VK_ERROR_TOO_MANY_OBJECTS);
    // The refused request must not leave a VkBuffer behind, as nothing would destroy it.
    EXPECT_EQ(c.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(allocator.allocationCount(), 2u);
    // A pool needs a device allocation for its first block, too.
    VulkanMemoryPool* pool = nullptr;
    // Succeeds although both allocations are taken, since a pool with no minimum block count
    // allocates nothing until its first resource.
    ASSERT_EQ(allocator.createPool(0, 0, 0, false, true, &pool), VK_SUCCESS);
    VulkanAllocationCreateInfo inPool = request;
    inPool.pool = pool;
    EXPECT_EQ(make(inPool, c), VK_ERROR_TOO_MANY_OBJECTS);
    // Brings the count from 2 to 1. The pool's block then takes the free place for b, and c fits
    // into the same block without another device allocation.
    allocator.destroyBuffer(b.buffer, b.allocation);
    EXPECT_EQ(make(inPool, b), VK_SUCCESS);
    EXPECT_EQ(make(inPool, c), VK_SUCCESS) << "placed in the pool's block";
    // The two are a's own memory and the pool's block, which b and c share.
    EXPECT_EQ(allocator.allocationCount(), 2u);
    allocator.destroyBuffer(a.buffer, a.allocation);
    allocator.destroyBuffer(b.buffer, b.allocation);
    allocator.destroyBuffer(c.buffer, c.allocation);
    // The pool goes last, after the buffers placed in it; its block is the final allocation, so
    // the count must reach 0.
    allocator.destroyPool(pool);
    EXPECT_EQ(allocator.allocationCount(), 0u);
}

TEST_F(VulkanDeviceTest, DedicatedAllocationsAndHeapTypes) {
    const RenderHeapType heaps[] = {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK};
    for (RenderHeapType heap : heaps) {
        // Runs each heap with and without a committed allocation, six combinations in all; both
        // kinds must meet the same expectations.
        for (bool committed : {false, true}) {
            RenderBufferDesc desc;
            desc.size = 4096;
            desc.heapType = heap;
            desc.flags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
            desc.committed = committed;
            const VkDeviceSize before = device()->allocator->allocatedBytes();
            std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(desc);
            const auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
            ASSERT_NE(vulkanBuffer->vk, VK_NULL_HANDLE);
            // The total must grow for uncommitted buffers too, so space already allocated cannot
            // serve the request. LE would miss this; the check is at least 4096 because the driver
            // may need more than was asked for.
            EXPECT_GE(device()->allocator->allocatedBytes(), before + 4096);
            const VkMemoryPropertyFlags flags = device()
                                                    ->allocator->memoryProperties()
                                                    .memoryTypes[vulkanBuffer->allocationInfo.memoryType]
                                                    .propertyFlags;
            // DEFAULT memory promises nothing about CPU access, so its flags are left unchecked,
            // whereas upload and readback buffers have to be mappable.
            if (heap != RenderHeapType::DEFAULT) {
                EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
            }
        }
    }
}

} // namespace
} // namespace trelm::test
