// The native objects of the Vulkan back end as include/trelm/vulkan_native.h hands them out.
// The back end's own header first: it brings volk and the beta extensions before the core header.
#include "vulkan_private.h"

#include "trelm/vulkan_native.h"

namespace trelm::vulkan {

// Bridges the renderer's abstract objects to the Vulkan handles behind them, for code that issues
// Vulkan calls of its own. Each function that takes an object finds the back end's class with
// dynamic_cast, so a null pointer and an object of another back end are treated alike: the caller
// gets false, null or an empty value. Handles read from an object stay owned by it, while created
// render passes and descriptor pools go back through the destroy functions here.
bool nativeDevice(RenderDevice* device, NativeDevice& out) {
    out = NativeDevice();
    auto* vulkanDevice = dynamic_cast<VulkanDevice*>(device);
    if (vulkanDevice == nullptr) {
        return false;
    }
    // A device without an interface still counts as a success; just the instance is null then.
    out.instance = vulkanDevice->renderInterface != nullptr ? vulkanDevice->renderInterface->instance : VK_NULL_HANDLE;
    out.physicalDevice = vulkanDevice->physicalDevice;
    out.device = vulkanDevice->vk;
    return true;
}

// The wrapper and the queue it refers to are checked separately, as the family index alone is of
// no use.
NativeQueue nativeQueue(RenderCommandQueue* queue) {
    auto* vulkanQueue = dynamic_cast<VulkanCommandQueue*>(queue);
    if (vulkanQueue == nullptr || vulkanQueue->queue == nullptr) {
        return {};
    }
    return {vulkanQueue->familyIndex, vulkanQueue->queue->queue};
}

RenderCommandQueue* swapChainQueue(RenderSwapChain* swapChain) {
    auto* vulkanSwapChain = dynamic_cast<VulkanSwapChain*>(swapChain);
    return vulkanSwapChain != nullptr ? vulkanSwapChain->commandQueue : nullptr;
}

VkFormat swapChainFormat(RenderSwapChain* swapChain) {
    auto* vulkanSwapChain = dynamic_cast<VulkanSwapChain*>(swapChain);
    return vulkanSwapChain != nullptr ? vulkanSwapChain->pickedSurfaceFormat.format : VK_FORMAT_UNDEFINED;
}

VkFormat nativeFormat(RenderFormat format) { return toVk(format); }

// Commands recorded from outside may bind other pipelines, so the list forgets its three active
// layouts before the handle is handed over. Fetch the handle again after using the list's own
// methods.
VkCommandBuffer recordingCommandBuffer(RenderCommandList* commandList) {
    auto* list = dynamic_cast<VulkanCommandList*>(commandList);
    if (list == nullptr) {
        return VK_NULL_HANDLE;
    }
    list->checkActiveRenderPass();
    list->activeComputePipelineLayout = nullptr;
    list->activeGraphicsPipelineLayout = nullptr;
    list->activeRaytracingPipelineLayout = nullptr;
    return list->vk;
}

VkRenderPass createRenderPass(RenderDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount) {
    auto* vulkanDevice = dynamic_cast<VulkanDevice*>(device);
    if (vulkanDevice == nullptr) {
        return VK_NULL_HANDLE;
    }
    return trelm::createRenderPass(vulkanDevice, colorFormats, colorFormatCount, depthFormat, sampleCount);
}

VkDescriptorPool createDescriptorPool(RenderDevice* device,
                                      const std::unordered_map<VkDescriptorType, uint32_t>& counts,
                                      bool updateAfterBind) {
    auto* vulkanDevice = dynamic_cast<VulkanDevice*>(device);
    if (vulkanDevice == nullptr) {
        return VK_NULL_HANDLE;
    }
    return trelm::createDescriptorPool(vulkanDevice, counts, updateAfterBind);
}

// The GPU must have finished with the render pass, as Vulkan destroys it at once.
void destroyRenderPass(RenderDevice* device, VkRenderPass renderPass) {
    auto* vulkanDevice = dynamic_cast<VulkanDevice*>(device);
    if (vulkanDevice != nullptr && renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(vulkanDevice->vk, renderPass, nullptr);
    }
}

void destroyDescriptorPool(RenderDevice* device, VkDescriptorPool pool) {
    auto* vulkanDevice = dynamic_cast<VulkanDevice*>(device);
    if (vulkanDevice != nullptr && pool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(vulkanDevice->vk, pool, nullptr);
    }
}

PFN_vkGetInstanceProcAddr instanceProcAddress() { return vkGetInstanceProcAddr; }

} // namespace trelm::vulkan
