// Buffers, textures, views, samplers and shaders on the software driver.
#include <cstring>

#include "rhi_test_shaders.h"
#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

// Creates resources through the device of the test harness and checks the native Vulkan objects
// behind them. Each test fills a descriptor, hands it to the device or to a parent resource, and
// casts the returned interface pointer down to its back-end class to read the handle, layout or
// aspect. Views are created from a buffer or texture that stays alive beside them. The tests share
// no resources: each one owns its objects through local unique pointers. The last one covers a
// creation that fails, where an object still comes back but without a handle.
class VulkanResourcesTest : public VulkanTest {
protected:
    // Looks for one memory type that carries both properties. A device-local type next to a
    // separate host-visible type does not count, because a single allocation lives in one type.
    bool hasDeviceLocalHostVisibleMemory() {
        const VkPhysicalDeviceMemoryProperties& properties = device()->allocator->memoryProperties();
        const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        for (uint32_t i = 0; i < properties.memoryTypeCount; i++) {
            // Comparing with the whole mask demands both bits; a test for non-zero would accept
            // plain system memory, which has just the host-visible one.
            if ((properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(VulkanResourcesTest, BuffersOfEveryHeapType) {
    struct Case {
        RenderHeapType heap;
        RenderBufferFlags flags;
        bool mappable;
    };
    const Case cases[] = {
        {RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX, false},
        {RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, true},
        {RenderHeapType::READBACK, RenderBufferFlag::STORAGE, true},
        {RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false},
        {RenderHeapType::GPU_UPLOAD, RenderBufferFlag::STORAGE, true},
    };
    for (const Case& c : cases) {
        // Skips this row alone, so the other heap types are still tested on a device without such
        // memory.
        if (c.heap == RenderHeapType::GPU_UPLOAD && !hasDeviceLocalHostVisibleMemory()) {
            continue;
        }
        RenderBufferDesc desc;
        desc.size = 256;
        desc.heapType = c.heap;
        desc.flags = c.flags;
        std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(desc);
        ASSERT_NE(static_cast<VulkanBuffer*>(buffer.get())->vk, VK_NULL_HANDLE);
        if (c.mappable) {
            // Nested mappings give the same address; the contents survive an unmap.
            auto* first = static_cast<uint8_t*>(buffer->map());
            ASSERT_NE(first, nullptr);
            // The range starts at 16 on purpose: an implementation that applied it to the pointer
            // would return an address 16 bytes past the first one.
            const RenderRange range = {16, 32};
            EXPECT_EQ(buffer->map(0, &range), first) << "the range is ignored";
            // Because 7 is odd, the 256 products are distinct modulo 256 (37 * 7 = 259 is stored
            // as 3), so shifted or partly lost contents show up.
            for (int i = 0; i < 256; i++) {
                first[i] = uint8_t(i * 7);
            }
            // Two maps are open here, so two unmaps are needed to balance them before the buffer
            // is mapped afresh.
            buffer->unmap();
            buffer->unmap();
            auto* again = static_cast<uint8_t*>(buffer->map());
            for (int i = 0; i < 256; i++) {
                ASSERT_EQ(again[i], uint8_t(i * 7));
            }
            buffer->unmap();
        }
        // A formatted view needs a buffer created with texel buffer usage, which comes from this
        // flag; just the fourth row sets it.
        if (c.flags & RenderBufferFlag::FORMATTED) {
            std::unique_ptr<RenderBufferFormattedView> view = buffer->createBufferFormattedView(R32_UINT);
            EXPECT_NE(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
        }
    }
    // The address can be queried only where the device feature is present. A constant buffer is
    // used since the usage rules add the address bit for it, but not for a pure vertex buffer.
    if (device()->getCapabilities().bufferDeviceAddress) {
        RenderBufferDesc desc;
        desc.size = 256;
        desc.heapType = RenderHeapType::DEFAULT;
        desc.flags = RenderBufferFlag::CONSTANT;
        std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(desc);
        EXPECT_NE(buffer->getDeviceAddress(), 0u);
    }
}

TEST_F(VulkanResourcesTest, TexturesAndViews) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = 64;
    desc.height = 64;
    // Five levels of a 64 x 64 image are 64, 32, 16, 8 and 4 wide, so the view on mip slice 2
    // below starts at the 16 x 16 level.
    desc.mipLevels = 5;
    desc.format = R8G8B8A8_UNORM;
    std::unique_ptr<RenderTexture> texture = device()->createTexture(desc);
    auto* vulkanTexture = static_cast<VulkanTexture*>(texture.get());
    ASSERT_NE(vulkanTexture->vk, VK_NULL_HANDLE);
    EXPECT_NE(vulkanTexture->imageView, VK_NULL_HANDLE);
    // A new optimal-tiling image has undefined contents and layout, and the tracked layout must
    // say so until the first barrier.
    EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout::UNKNOWN);

    RenderTextureViewDesc viewDesc;
    viewDesc.format = R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipSlice = 2;
    std::unique_ptr<RenderTextureView> view = texture->createTextureView(viewDesc);
    EXPECT_NE(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);

    RenderTextureDesc cubeDesc;
    cubeDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    cubeDesc.width = 16;
    cubeDesc.height = 16;
    // Twelve layers hold two cubes of six faces, enough for both a single cube view and a cube
    // array view.
    cubeDesc.arraySize = 12;
    cubeDesc.format = R16G16B16A16_FLOAT;
    cubeDesc.flags = RenderTextureFlag::CUBE;
    std::unique_ptr<RenderTexture> cube = device()->createTexture(cubeDesc);
    ASSERT_NE(static_cast<VulkanTexture*>(cube.get())->vk, VK_NULL_HANDLE);
    RenderTextureViewDesc cubeView;
    cubeView.format = R16G16B16A16_FLOAT;
    cubeView.dimension = RenderTextureViewDimension::TEXTURE_CUBE;
    cubeView.arraySize = 6;
    std::unique_ptr<RenderTextureView> single = cube->createTextureView(cubeView);
    EXPECT_NE(static_cast<VulkanTextureView*>(single.get())->vk, VK_NULL_HANDLE);
    // The same descriptor is reused with both cubes; more than six layers turns the view type into
    // a cube array.
    cubeView.arraySize = 12;
    if (device()->physicalDeviceProperties.limits.maxImageArrayLayers >= 12) {
        std::unique_ptr<RenderTextureView> array = cube->createTextureView(cubeView);
        EXPECT_NE(static_cast<VulkanTextureView*>(array.get())->vk, VK_NULL_HANDLE);
    }

    RenderTextureDesc depthDesc;
    depthDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    depthDesc.width = 32;
    depthDesc.height = 32;
    // This format becomes a combined depth-stencil format in Vulkan, yet the default view covers
    // depth alone: a view that is sampled may name one aspect only.
    depthDesc.format = R32G8X24_TYPELESS;
    depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
    std::unique_ptr<RenderTexture> depth = device()->createTexture(depthDesc);
    EXPECT_EQ(static_cast<VulkanTexture*>(depth.get())->imageSubresourceRange.aspectMask,
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_NE(static_cast<VulkanTexture*>(depth.get())->imageView, VK_NULL_HANDLE);

    // Copies the size and format of the first texture and drops the mip chain, so what differs is
    // the usage and the committed request.
    RenderTextureDesc storageDesc = desc;
    storageDesc.mipLevels = 1;
    storageDesc.flags =
        RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
    storageDesc.committed = true;
    std::unique_ptr<RenderTexture> storage = device()->createTexture(storageDesc);
    EXPECT_NE(static_cast<VulkanTexture*>(storage.get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanResourcesTest, SamplersAndShaders) {
    RenderSamplerDesc samplerDesc;
    samplerDesc.addressU = RenderTextureAddressMode::CLAMP;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    std::unique_ptr<RenderSampler> sampler = device()->createSampler(samplerDesc);
    EXPECT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);

    std::unique_ptr<RenderShader> shader =
        device()->createShader(kReadbackCS, kReadbackCSSize, "CSMain", RenderShaderFormat::SPIRV);
    EXPECT_NE(static_cast<VulkanShader*>(shader.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanShader*>(shader.get())->entryPointName, "CSMain");
    // A null entry point is allowed and must end up as an empty name; building a std::string
    // straight from a null pointer would be undefined behaviour.
    std::unique_ptr<RenderShader> unnamed =
        device()->createShader(kTriangleVS, kTriangleVSSize, nullptr, RenderShaderFormat::SPIRV);
    EXPECT_NE(static_cast<VulkanShader*>(unnamed.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanShader*>(unnamed.get())->entryPointName, "");
}

TEST_F(VulkanResourcesTest, FailedCreationPrintsTheCallAndKeepsTheObject) {
    // The layer reports the impossible size too; only the back end's reaction counts here.
    RenderBufferDesc bufferDesc;
    // 2^62 bytes still fit the 64-bit size field but no memory heap, so the allocation itself
    // fails rather than the arithmetic before it.
    bufferDesc.size = 1ull << 62;
    bufferDesc.heapType = RenderHeapType::UPLOAD;
    bufferDesc.flags = RenderBufferFlag::STORAGE;
    // Capturing has to start before the creation and end right after it, so that the text holds
    // the output of this one call.
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderBuffer> buffer = device()->createBuffer(bufferDesc);
    const std::string output = testing::internal::GetCapturedStderr();
    // Failure shows in the handle and not in the pointer, so a caller that tests just the returned
    // pointer will not notice it.
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(static_cast<VulkanBuffer*>(buffer.get())->vk, VK_NULL_HANDLE);
    // The digits after 0x are left out of the search because the error code may differ between
    // drivers.
    EXPECT_NE(output.find("vmaCreateBuffer failed with error code 0x"), std::string::npos) << output;
    takeValidationMessages();
}

} // namespace
} // namespace trelm::test
