/*
 * Creates fences and semaphores and feeds recorded command lists to a hardware queue. A queue
 * object picks one hardware queue of its family at construction and may share it with other queue
 * objects, so the mutex stored beside that queue guards submission. executeCommandLists gathers
 * the native handles, submits them as one batch and returns without waiting for the GPU. To learn
 * that the work is done, a caller passes a fence there and then calls waitForCommandFence, which
 * also resets the fence for its next submission.
 */
#include "vulkan_private.h"

namespace trelm {

// Chooses the pipeline stage that is held back until a wait semaphore signals; earlier stages of
// the same batch may already run. The stage has to be one the queue's family supports, hence the
// choice by list type.
VkPipelineStageFlags semaphoreWaitStage(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::COPY:
        // A transfer-only family has no graphics or compute stages to wait at.
        return VK_PIPELINE_STAGE_TRANSFER_BIT;
    case RenderCommandListType::COMPUTE: return VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    default:
        // Work before the first colour write may overlap the wait (acquired swap-chain images are
        // first written there); barriers after a wait include this stage to chain to it.
        return VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    }
}

VulkanCommandFence::VulkanCommandFence(VulkanDevice* owner) : device(owner) {
    VkFenceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // No signalled flag is set, so the fence starts unsignalled and a wait on it blocks until a
    // submission that carries it completes.
    const VkResult result = vkCreateFence(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateFence", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, vk, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* owner) : device(owner) {
    VkSemaphoreCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    const VkResult result = vkCreateSemaphore(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateSemaphore", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->vk, vk, nullptr);
    }
}

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* owner, RenderCommandListType queueType)
    : device(owner), type(queueType) {
    familyIndex = device->familyIndexFor(type);
    VulkanQueueFamily* family = device->findQueueFamily(familyIndex);
    if (family == nullptr || family->queues.empty()) {
        return;
    }
    queueIndex = leastUsedHardwareQueue(family->queues);
    // Points into the family's own storage, so those elements must not move while this object
    // exists. The pointer is also what the destructor tests before it unregisters.
    queue = &family->queues[queueIndex];
    // The first queue object to land on a hardware queue creates its mutex; later ones find it and
    // share it, so all of them lock the same one.
    if (!queue->mutex) {
        queue->mutex = std::make_unique<std::mutex>();
    }
    queue->users.insert(this);
}

VulkanCommandQueue::~VulkanCommandQueue() {
    if (queue != nullptr) {
        queue->users.erase(this);
    }
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                                             RenderCommandFence* signalFence) {
    // Kept per thread so that repeated submissions reuse their capacity and threads don't disturb
    // each other's lists. They hold the previous call's handles until cleared.
    thread_local std::vector<VkCommandBuffer> commandBuffers;
    thread_local std::vector<VkSemaphore> waits;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkSemaphore> signals;
    commandBuffers.clear();
    waits.clear();
    waitStages.clear();
    signals.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        commandBuffers.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        // Vulkan reads the semaphore and stage arrays in parallel, so each semaphore needs its own
        // stage entry: three waits give three equal stages.
        waitStages.push_back(semaphoreWaitStage(type));
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signals.push_back(static_cast<VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }
    VkSubmitInfo submitInfo = {};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.waitSemaphoreCount = static_cast<uint32_t>(waits.size());
    submitInfo.pWaitSemaphores = waits.empty() ? nullptr : waits.data();
    submitInfo.pWaitDstStageMask = waitStages.empty() ? nullptr : waitStages.data();
    submitInfo.commandBufferCount = static_cast<uint32_t>(commandBuffers.size());
    submitInfo.pCommandBuffers = commandBuffers.empty() ? nullptr : commandBuffers.data();
    submitInfo.signalSemaphoreCount = static_cast<uint32_t>(signals.size());
    submitInfo.pSignalSemaphores = signals.empty() ? nullptr : signals.data();
    const VkFence fence = signalFence != nullptr ? static_cast<VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;
    VkResult result;
    {
        // Vulkan requires callers to synchronise access to a queue, and other queue objects may
        // submit to this one from other threads. Only the submit is locked, since the arrays
        // belong to this thread.
        std::lock_guard lock(*queue->mutex);
        result = vkQueueSubmit(queue->queue, 1, &submitInfo, fence);
    }
    if (result != VK_SUCCESS) {
        printVulkanError("vkQueueSubmit", result);
    }
}

void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    VkFence handle = static_cast<VulkanCommandFence*>(fence)->vk;
    // Blocks with no practical timeout. The fence must have been passed to a submission, or
    // nothing will signal it.
    const VkResult result = vkWaitForFences(device->vk, 1, &handle, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        printVulkanError("vkWaitForFences", result);
        return;
    }
    // A fence must be unsignalled when it is submitted again. The reset comes after a successful
    // wait, when the GPU no longer uses the fence.
    const VkResult resetResult = vkResetFences(device->vk, 1, &handle);
    if (resetResult != VK_SUCCESS) {
        printVulkanError("vkResetFences", resetResult);
    }
}

} // namespace trelm
