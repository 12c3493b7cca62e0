#include "platform/log.h"
#include "vulkan_private.h"

#include <cstdio>

namespace trelm {

VulkanPool::VulkanPool(VulkanDevice* owner, const RenderPoolDesc& desc) : device(owner) {
    // The pool's one memory type serves every resource placed in it, so it must meet the heap's
    // requirements itself: a GPU-upload pool without device-local, host-visible memory fails here.
    const VulkanAllocationCreateInfo createInfo = allocationForHeap(desc.heapType);
    uint32_t memoryType = 0;
    VkResult result = device->allocator->findMemoryTypeIndex(~0u, createInfo, &memoryType);
    if (result != VK_SUCCESS) {
        platform::log_error("vulkan", "vmaFindMemoryTypeIndex failed with error code 0x{:X}.",
                            static_cast<unsigned>(result));
        return;
    }
    result = device->allocator->createPool(memoryType, desc.minBlockCount, desc.maxBlockCount, desc.useLinearAlgorithm,
                                           desc.allowOnlyBuffers, &pool);
    if (result != VK_SUCCESS) {
        platform::log_error("vulkan", "vmaCreatePool failed with error code 0x{:X}.", static_cast<unsigned>(result));
        pool = nullptr;
    }
}

VulkanPool::~VulkanPool() {
    if (pool != nullptr) {
        device->allocator->destroyPool(pool);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

} // namespace trelm
