// Records one primary command buffer. Render passes open lazily: setFramebuffer only records the
// target, the first draw or clear begins its pass, and everything Vulkan records only outside a pass
// (barriers, copies, resolves, dispatches, ray dispatches, acceleration-structure builds, query
// resets), another setFramebuffer or end close it.
//
// Texture layouts, barrier stages and the hardware queue of the last barrier live in the resources
// and are the state after the work recorded so far, in whatever list it was recorded (the thread rule
// is written on VulkanBuffer). A barrier's source scope is the stages the resource's last barrier
// named; for a resource from another hardware queue it is the queue's semaphore-wait stage instead
// (the semaphore orders the other queue's work), and a swap-chain image (from the presentation
// engine) adds that stage, so the barrier is ordered after the wait for it. Both scopes are cut to the
// stages of the list's queue family.
#include "platform/log.h"
#include "vulkan_private.h"

#include <algorithm>
#include <cstdio>

namespace trelm {

namespace {

constexpr VkShaderStageFlags kComputeStages = VK_SHADER_STAGE_COMPUTE_BIT;
// Vertex, both tessellation stages, geometry and fragment in Vulkan's shader stage bits: 0x1 + 0x2
// + 0x4 + 0x8 + 0x10 = 0x1F.
constexpr VkShaderStageFlags kGraphicsStages = 0x1F;
// The six ray tracing stages are the consecutive bits 0x100 (ray generation) to 0x2000 (callable),
// which add up to 0x3F00.
constexpr VkShaderStageFlags kRaytracingStages = 0x3F00;

// The geometry stage is added on request, because Vulkan does not allow a barrier to name it when
// the geometry shader feature is not enabled.
VkPipelineStageFlags graphicsStages(bool geometryShader) {
    VkPipelineStageFlags stages =
        VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
        VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (geometryShader) {
        stages |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    return stages;
}

// Acceleration-structure builds count as compute work here, so a COMPUTE barrier also covers
// builds and ray dispatches when ray tracing is available.
VkPipelineStageFlags computeStages(bool raytracing) {
    VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    if (raytracing) {
        stages |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    }
    return stages;
}

VkPipelineStageFlags graphicsStages(const VulkanDevice* device) {
    return graphicsStages(device->capabilities.geometryShader);
}

VkPipelineStageFlags computeStages(const VulkanDevice* device) {
    return computeStages(device->capabilities.raytracing);
}

// Turns the stages a resource's last barrier named into a source scope. No stages yield 0, which
// adds nothing to the caller's mask. HOST goes with COPY to cover CPU access to mapped memory.
VkPipelineStageFlags sourceStageMask(const VulkanDevice* device, RenderBarrierStages stages) {
    VkPipelineStageFlags mask = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        mask |= graphicsStages(device);
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        mask |= computeStages(device);
    }
    if (stages & RenderBarrierStage::COPY) {
        mask |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return mask;
}

// Rounds up to whole 4-texel blocks: 5 gives (5 + 3) / 4 * 4 = 8, and 8 stays 8.
uint32_t roundUp4(uint32_t value) { return (value + 3) / 4 * 4; }

VkImageSubresourceLayers subresourceLayers(const VulkanTexture* texture, uint32_t mipLevel, uint32_t arrayIndex) {
    return {textureBarrierAspect(texture->desc), mipLevel, arrayIndex, 1};
}

} // namespace

// Gives the stages a queue family may name in a barrier. A graphics or compute family gets
// TRANSFER even when it does not report the transfer bit, since Vulkan makes copies implicit for
// both. The constructor stores the result and barriers() masks with it.
VkPipelineStageFlags queueFamilyStages(VkQueueFlags flags, bool geometryShader, bool raytracing) {
    VkPipelineStageFlags stages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT |
                                  VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    if (flags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)) {
        stages |= VK_PIPELINE_STAGE_TRANSFER_BIT;
    }
    if (flags & VK_QUEUE_GRAPHICS_BIT) {
        stages |= graphicsStages(geometryShader);
    }
    if (flags & VK_QUEUE_COMPUTE_BIT) {
        // Indirect dispatches read their arguments at the draw-indirect stage.
        stages |= computeStages(raytracing) | VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
    }
    return stages;
}

// Intersects a rectangle with a width by height area. In a 64 by 64 area, left -10, top 20, right
// 100, bottom 50 becomes offset (0, 20) and extent 64 by 30. Past the right edge, left 80 and
// right 100 give 64 - 80 = -16, raised to 0, so the extent is empty instead of wrapping to a huge
// unsigned value.
VkRect2D clampRect(const RenderRect& rect, int32_t width, int32_t height) {
    VkRect2D out;
    out.offset.x = std::max(rect.left, 0);
    out.offset.y = std::max(rect.top, 0);
    out.extent.width = static_cast<uint32_t>(std::max(std::min(rect.right, width) - out.offset.x, 0));
    out.extent.height = static_cast<uint32_t>(std::max(std::min(rect.bottom, height) - out.offset.y, 0));
    return out;
}

// The list has a pool of its own, so lists can be recorded on different threads. A failure is
// printed and leaves a null handle, which the destructor checks.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* queue) : commandQueue(queue), device(queue->device) {
    VkCommandPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without this flag begin() could not reset the buffer by itself; the whole pool would have to
    // be reset.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = device->familyIndexFor(commandQueue->type);
    VkResult result = vkCreateCommandPool(device->vk, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateCommandPool", result);
        commandPool = VK_NULL_HANDLE;
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkAllocateCommandBuffers", result);
        vk = VK_NULL_HANDLE;
    }
    if (const VulkanQueueFamily* family = device->findQueueFamily(poolInfo.queueFamilyIndex)) {
        familyStages =
            queueFamilyStages(family->flags, device->capabilities.geometryShader, device->capabilities.raytracing);
    }
}

VulkanCommandList::~VulkanCommandList() {
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device->vk, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device->vk, commandPool, nullptr);
    }
}

// Starts a fresh recording. The previous submission of this list must have completed, because
// Vulkan forbids resetting a pending buffer. The one-time flag means the list is recorded anew
// before it is submitted again. Failures are printed, not returned.
void VulkanCommandList::begin() {
    const VkResult resetResult = vkResetCommandBuffer(vk, 0);
    if (resetResult != VK_SUCCESS) {
        printVulkanError("vkResetCommandBuffer", resetResult);
    }
    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    if (result != VK_SUCCESS) {
        printVulkanError("vkBeginCommandBuffer", result);
    }
}

void VulkanCommandList::end() {
    endActiveRenderPass();
    const VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkEndCommandBuffer", result);
        return;
    }
    // Vulkan carries no bindings from one recording to the next, so the target and the layouts are
    // dropped too; the next recording has to set them again.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Begins the target's render pass if none is open. With no target it does nothing, so
// setFramebuffer has to come before draws. No clear values are passed, so the pass must not use a
// clear load operation; clears go through clearAttachment.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr) {
        return;
    }
    VkRenderPassBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    beginInfo.renderPass = targetFramebuffer->renderPass;
    beginInfo.framebuffer = targetFramebuffer->vk;
    beginInfo.renderArea.extent = {targetFramebuffer->width, targetFramebuffer->height};
    vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    activeRenderPass = targetFramebuffer->renderPass;
    activePassStoresReadOnlyDepth = targetFramebuffer->storesReadOnlyDepth;
}

// Does nothing when no pass is open, so commands that must run outside a pass call it
// unconditionally. The target is kept: a copy between two draws splits them into two passes over
// the same framebuffer.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        if (activePassStoresReadOnlyDepth) {
            // Draws may have sampled the read-only depth attachment; its store comes after them.
            VkMemoryBarrier barrier = {};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            // This is recorded inside the pass, which Vulkan permits only if the subpass declares
            // a matching dependency on itself. The by-region flag is required there, as both
            // stages work in framebuffer space.
            vkCmdPipelineBarrier(vk, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                                 VK_DEPENDENCY_BY_REGION_BIT, 1, &barrier, 0, nullptr, 0, nullptr);
            activePassStoresReadOnlyDepth = false;
        }
        vkCmdEndRenderPass(vk);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// Collects the transitions of the given resources into one vkCmdPipelineBarrier. The source scope
// comes from what a resource's last barrier recorded, and that record is then replaced, so taking
// the old stages must come before storing the new ones. A buffer last named for COMPUTE and now
// for COPY, on the same queue, gives the compute stages plus TOP_OF_PIPE as source, and TRANSFER,
// HOST and BOTTOM_OF_PIPE as destination.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
    // Leaving before endActiveRenderPass keeps an empty call from splitting the current pass.
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    endActiveRenderPass();
    thread_local std::vector<VkBufferMemoryBarrier> bufferMemoryBarriers;
    thread_local std::vector<VkImageMemoryBarrier> imageMemoryBarriers;
    bufferMemoryBarriers.clear();
    imageMemoryBarriers.clear();

    // Without synchronization2 Vulkan rejects an empty stage mask, and resources with no recorded
    // stages add nothing, so the source starts from a stage that waits for nothing.
    VkPipelineStageFlags srcStageMask = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    VkPipelineStageFlags dstStageMask = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        dstStageMask |= graphicsStages(device);
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        dstStageMask |= computeStages(device);
    }
    if (stages & RenderBarrierStage::COPY) {
        dstStageMask |=
            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    } else {
        // Both branches add BOTTOM_OF_PIPE, so the destination mask is not empty even when the
        // caller names no stage.
        dstStageMask |= VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    }
    // The caller names stages but no kinds of access, so both sides cover all reads and writes;
    // these two bits are valid with any stage.
    constexpr VkAccessFlags kAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    // A resource whose last barrier was on another hardware queue was last used there, and a swap-chain
    // image by the presentation engine: this submission waits for that through a semaphore, and the
    // barrier chains to the wait by taking the wait's stage into its source scope.
    const VkPipelineStageFlags waitStage = semaphoreWaitStage(commandQueue->type);
    const VulkanHardwareQueue* hardwareQueue = commandQueue->queue;

    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        VkBufferMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        barrier.srcAccessMask = kAccess;
        barrier.dstAccessMask = kAccess;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        bufferMemoryBarriers.push_back(barrier);
        // The stages of another queue's work are ordered by the semaphore, not by this barrier.
        if (buffer->barrierQueue != nullptr && buffer->barrierQueue != hardwareQueue) {
            srcStageMask |= waitStage;
        } else {
            srcStageMask |= sourceStageMask(device, buffer->barrierStages);
        }
        buffer->barrierStages = stages;
        buffer->barrierQueue = hardwareQueue;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        VkImageMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask = kAccess;
        barrier.dstAccessMask = kAccess;
        // The transition starts from the layout the last recorded barrier left, so lists that
        // touch the same texture have to be submitted in the order they were recorded.
        barrier.oldLayout = toVk(texture->textureLayout);
        barrier.newLayout = toVk(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        // All levels and layers change layout together, which is why one tracked layout per
        // texture is enough.
        barrier.subresourceRange = {textureBarrierAspect(texture->desc), 0, texture->desc.mipLevels, 0,
                                    texture->desc.arraySize};
        imageMemoryBarriers.push_back(barrier);
        if (texture->barrierQueue != nullptr && texture->barrierQueue != hardwareQueue) {
            srcStageMask |= waitStage;
        } else {
            srcStageMask |= sourceStageMask(device, texture->barrierStages);
        }
        if (!texture->ownership) {
            srcStageMask |= waitStage;
        }
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
        texture->barrierQueue = hardwareQueue;
    }
    // A copy or compute family has no stages of the others: a stage the caller names for work this
    // queue cannot do is dropped rather than recorded.
    srcStageMask &= familyStages;
    // queueFamilyStages includes TOP_OF_PIPE and BOTTOM_OF_PIPE for any family, so the bits seeded
    // above survive the cut. GRAPHICS on a compute-only family, for example, shrinks to
    // DRAW_INDIRECT and BOTTOM_OF_PIPE.
    dstStageMask &= familyStages;
    vkCmdPipelineBarrier(vk, srcStageMask, dstStageMask, 0, 0, nullptr,
                         static_cast<uint32_t>(bufferMemoryBarriers.size()), bufferMemoryBarriers.data(),
                         static_cast<uint32_t>(imageMemoryBarriers.size()), imageMemoryBarriers.data());
}

// Vulkan forbids dispatches inside a render pass, so an open one is closed; the next draw reopens
// it.
void VulkanCommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) {
    endActiveRenderPass();
    vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& groups) {
    if (!raytracingAvailable(device)) {
        return;
    }
    endActiveRenderPass();
    const VkDeviceAddress base = shaderBindingTable.ref->getDeviceAddress() + shaderBindingTable.offset;
    // Finds the first record of a group. With base 0x1000, offset 64, stride 32 and startIndex 2
    // the address is 0x1000 + 64 + 64 = 0x1080. A group of size 0 gets address 0, which stands for
    // an absent table. Widening the stride to 64 bits keeps the product from overflowing.
    auto region = [base](const RenderShaderBindingGroupInfo& group) {
        VkStridedDeviceAddressRegionKHR out = {};
        out.deviceAddress = group.size != 0 ? base + group.offset + uint64_t(group.stride) * group.startIndex : 0;
        out.stride = group.stride;
        out.size = group.size;
        return out;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(groups.rayGen);
    // Vulkan requires the ray generation region to hold exactly one record, so its size must equal
    // its stride; startIndex has already picked which one.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(groups.miss);
    const VkStridedDeviceAddressRegionKHR hit = region(groups.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(groups.callable);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hit, &callable, width, height, depth);
}

void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
    // The pass has to be open before the draw is recorded. startIndexLocation counts indices from
    // the offset given to setIndexBuffer, and baseVertexLocation is added to the index values and
    // may be negative.
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

// The pipeline's type picks the bind point. The three points are independent in Vulkan, so binding
// a compute pipeline leaves the graphics one in place. Layouts are not taken from the pipeline;
// they are set separately.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    switch (vulkanPipeline->type) {
    case VulkanPipeline::Type::Compute:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, vulkanPipeline->vk);
        break;
    case VulkanPipeline::Type::Graphics:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, vulkanPipeline->vk);
        break;
    case VulkanPipeline::Type::Raytracing:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, vulkanPipeline->vk);
        break;
    default: break;
    }
}

// Records nothing, as Vulkan has no command to bind a layout alone. The compute push-constant and
// descriptor-set calls dereference the pointer, so this has to come before them and the layout
// must stay alive meanwhile.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

// Shared by the three bind points. data points at the first byte to push, not at the start of the
// range, and offset is relative to the range. For a range at offset 16 with size 64, offset 48 and
// size 32 leave a rest of 16, so 16 bytes go to offset 64. rangeIndex must be below the layout's
// number of ranges.
void VulkanCommandList::setPushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask,
                                         uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    // Size 0 is the rest of the range from the offset; nothing is ever pushed past the range.
    if (offset >= range.size) {
        return;
    }
    const uint32_t rest = range.size - offset;
    vkCmdPushConstants(vk, layout->vk, range.stageFlags & stageMask, range.offset + offset,
                       size != 0 ? std::min(size, rest) : rest, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    setPushConstants(activeComputePipelineLayout, kComputeStages, rangeIndex, data, offset, size);
}

// Binds one set at setIndex; the pipeline used later needs a layout compatible with the one given
// here. No dynamic offsets are passed, so the set must not hold dynamic buffer descriptors.
void VulkanCommandList::setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout,
                                         RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    const VkDescriptorSet handle = static_cast<VulkanDescriptorSet*>(descriptorSet)->vk;
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &handle, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

// The graphics layout is kept apart from the compute and ray tracing ones, so a dispatch between
// two draws does not disturb it.
void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    setPushConstants(activeGraphicsPipelineLayout, kGraphicsStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    setPushConstants(activeRaytracingPipelineLayout, kRaytracingStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr) {
        return;
    }
    // 8-bit indices are an optional Vulkan feature; binding them without it is invalid, so the
    // request is logged and dropped.
    if (view->format == R8_UINT && !device->capabilities.indexTypeUint8) {
        platform::log_error("vulkan", "8-bit index buffers are not supported by this device.");
        return;
    }
    const auto* buffer = static_cast<const VulkanBuffer*>(view->buffer.ref);
    vkCmdBindIndexBuffer(vk, buffer->vk, view->buffer.offset, toVkIndexType(view->format));
}

// Fills consecutive bindings from startSlot. The two arrays run in parallel with the views, so a
// view without a buffer still needs an entry: with startSlot 2 and three views, an empty second
// view must land in binding 3 and not shift the third one down.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    thread_local std::vector<VkBuffer> buffers;
    thread_local std::vector<VkDeviceSize> offsets;
    buffers.clear();
    offsets.clear();
    for (uint32_t i = 0; i < viewCount; i++) {
        const auto* buffer = static_cast<const VulkanBuffer*>(views[i].buffer.ref);
        if (buffer != nullptr) {
            buffers.push_back(buffer->vk);
        } else if (device->nullDescriptorSupported) {
            buffers.push_back(VK_NULL_HANDLE);
        } else {
            buffers.push_back(static_cast<const VulkanBuffer*>(device->nullBuffer.get())->vk);
        }
        offsets.push_back(views[i].buffer.offset);
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, buffers.data(), offsets.data());
}

// Passes the viewports through unconverted, which needs RenderViewport to have VkViewport's fields
// in the same order; the assertion checks the size alone. A count of 0 is treated as 1, so
// viewports must point at one element at least.
void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    if (count < 2) {
        vkCmdSetViewport(vk, 0, 1, reinterpret_cast<const VkViewport*>(viewports));
        return;
    }
    thread_local std::vector<VkViewport> scratch;
    scratch.assign(reinterpret_cast<const VkViewport*>(viewports),
                   reinterpret_cast<const VkViewport*>(viewports) + count);
    vkCmdSetViewport(vk, 0, count, scratch.data());
}

// Clamps against the target set at the time of the call, so setFramebuffer comes first; a later
// change of target does not redo the clamping.
void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    // With no target the limit is the largest int32_t: negative edges are still cut, and since
    // right is held to that limit, offset plus extent cannot exceed it, as Vulkan requires.
    const int32_t width = targetFramebuffer != nullptr ? int32_t(targetFramebuffer->width) : 0x7FFFFFFF;
    const int32_t height = targetFramebuffer != nullptr ? int32_t(targetFramebuffer->height) : 0x7FFFFFFF;
    if (count < 2) {
        const VkRect2D rect = clampRect(scissorRects[0], width, height);
        vkCmdSetScissor(vk, 0, 1, &rect);
        return;
    }
    thread_local std::vector<VkRect2D> scratch;
    scratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        scratch.push_back(clampRect(scissorRects[i], width, height));
    }
    vkCmdSetScissor(vk, 0, count, scratch.data());
}

// Switches the target without opening its pass, so a target replaced before any draw or clear
// records no pass. Setting the current framebuffer again also ends the pass, and null leaves no
// target.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

// The clamp sits between the constant and the slope factor, in the order Vulkan takes them. The
// values take effect with pipelines that declare depth bias as dynamic state.
void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// Clears inside the pass, opening it if needed, so a clear between draws does not split the pass.
// It reads the target's size, so a framebuffer must be set.
void VulkanCommandList::clearAttachment(const VkClearAttachment& attachment, const RenderRect* rects, uint32_t count) {
    checkActiveRenderPass();
    thread_local std::vector<VkClearRect> clearRects;
    clearRects.clear();
    const int32_t width = int32_t(targetFramebuffer->width);
    const int32_t height = int32_t(targetFramebuffer->height);
    // No rectangles means the whole framebuffer. The trailing 0 and 1 are the first layer and the
    // layer count.
    if (rects == nullptr || count == 0) {
        clearRects.push_back({{{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}}, 0, 1});
    }
    for (uint32_t i = 0; rects != nullptr && i < count; i++) {
        const VkRect2D rect = clampRect(rects[i], width, height);
        // Vulkan forbids empty clear rectangles, and clampRect gives those for areas outside the
        // target: on one 640 wide, left 700 and right 800 give 640 - 700, raised to 0.
        if (rect.extent.width > 0 && rect.extent.height > 0) {
            clearRects.push_back({rect, 0, 1});
        }
    }
    // When all the given rectangles fall outside, nothing is cleared; that must not turn into a
    // clear of the whole target.
    if (!clearRects.empty()) {
        vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(clearRects.size()), clearRects.data());
    }
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* rects,
                                   uint32_t rectsCount) {
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = colorValue.r;
    attachment.clearValue.color.float32[1] = colorValue.g;
    attachment.clearValue.color.float32[2] = colorValue.b;
    attachment.clearValue.color.float32[3] = colorValue.a;
    clearAttachment(attachment, rects, rectsCount);
}

void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                          const RenderRect* rects, uint32_t rectsCount) {
    VkClearAttachment attachment = {};
    // The aspect left out keeps its contents. At least one flag must be set, as Vulkan does not
    // accept an empty aspect mask.
    attachment.aspectMask =
        (clearDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) | (clearStencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    clearAttachment(attachment, rects, rectsCount);
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size) {
    endActiveRenderPass();
    // VkBufferCopy lists the source offset first, the reverse of this method's arguments.
    const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(srcBuffer.ref)->vk,
                    static_cast<const VulkanBuffer*>(dstBuffer.ref)->vk, 1, &region);
}

// Picks one of three copies from the two location types: footprint to subresource, subresource to
// footprint, and anything else as image to image. Textures are passed with their tracked layouts,
// so a barrier to a layout that allows the copy has to be recorded before.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                          uint32_t dstZ, const RenderBox* srcBox) {
    endActiveRenderPass();
    const auto* dstTexture = static_cast<const VulkanTexture*>(dstLocation.texture);
    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
        srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const auto* srcBuffer = static_cast<const VulkanBuffer*>(srcLocation.buffer);
        const bool blocks = RenderFormatIsBlockCompressed(dstTexture->desc.format);
        VkBufferImageCopy region = {};
        region.bufferOffset = srcLocation.placedFootprint.offset;
        // Vulkan wants the row length and image height of compressed data in whole blocks, given
        // in texels: a 10-texel row is stored as 3 blocks and is passed as 12.
        region.bufferRowLength =
            blocks ? roundUp4(srcLocation.placedFootprint.rowWidth) : srcLocation.placedFootprint.rowWidth;
        region.bufferImageHeight =
            blocks ? roundUp4(srcLocation.placedFootprint.height) : srcLocation.placedFootprint.height;
        region.imageSubresource =
            subresourceLayers(dstTexture, dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex);
        region.imageOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        // The extent stays unrounded: Vulkan allows a size that is not a multiple of the block
        // when it reaches the level's edge, as with small mips. srcBox plays no part in this
        // direction.
        region.imageExtent = {srcLocation.placedFootprint.width, srcLocation.placedFootprint.height,
                              srcLocation.placedFootprint.depth};
        vkCmdCopyBufferToImage(vk, srcBuffer->vk, dstTexture->vk, toVk(dstTexture->textureLayout), 1, &region);
        return;
    }
    const auto* srcTexture = static_cast<const VulkanTexture*>(srcLocation.texture);
    if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT &&
        srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        const auto* dstBuffer = static_cast<const VulkanBuffer*>(dstLocation.buffer);
        const auto& footprint = dstLocation.placedFootprint;
        const bool blocks = RenderFormatIsBlockCompressed(footprint.format);
        // The destination point addresses the footprint in texels (whole 4x4 blocks when compressed),
        // so it moves the region's start inside the buffer.
        const uint32_t unit = blocks ? 4 : 1;
        const uint32_t rowLength = blocks ? roundUp4(footprint.rowWidth) : footprint.rowWidth;
        const uint32_t imageHeight = blocks ? roundUp4(footprint.height) : footprint.height;
        const uint64_t unitSize = RenderFormatSize(footprint.format);
        // Bytes per row of texels, or per row of blocks when compressed: a row width of 10 with
        // 8-byte blocks gives 12 / 4 * 8 = 24.
        const uint64_t rowPitch = uint64_t(rowLength / unit) * unitSize;
        VkBufferImageCopy region = {};
        // With that pitch of 24 and a height of 10, rounded to 12 and so 3 block rows per slice,
        // the point (4, 8, 1) lands (1 * 3 + 2) * 24 + 1 * 8 = 128 bytes past the footprint's
        // offset. The 64-bit casts keep the products from overflowing for large volumes.
        region.bufferOffset = footprint.offset + (uint64_t(dstZ) * (imageHeight / unit) + dstY / unit) * rowPitch +
                              uint64_t(dstX / unit) * unitSize;
        region.bufferRowLength = rowLength;
        region.bufferImageHeight = imageHeight;
        region.imageSubresource =
            subresourceLayers(srcTexture, srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex);
        if (srcBox != nullptr) {
            region.imageOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
            region.imageExtent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top,
                                  srcBox->back - srcBox->front};
        } else {
            const uint32_t mip = srcLocation.subresource.mipLevel;
            // A level halves the size of the one before, rounding down but not below 1: 100 by 20
            // is 12 by 2 at level 3 and 3 by 1 at level 5.
            region.imageExtent = {std::max(1u, srcTexture->desc.width >> mip),
                                  std::max(1u, srcTexture->desc.height >> mip),
                                  std::max(1u, srcTexture->desc.depth >> mip)};
        }
        vkCmdCopyImageToBuffer(vk, srcTexture->vk, toVk(srcTexture->textureLayout), dstBuffer->vk, 1, &region);
        return;
    }
    VkImageCopy region = {};
    region.srcSubresource =
        subresourceLayers(srcTexture, srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex);
    region.dstSubresource =
        subresourceLayers(dstTexture, dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex);
    region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
    if (srcBox != nullptr) {
        region.srcOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
        region.extent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top, srcBox->back - srcBox->front};
    } else {
        // The whole of the named level, not of level 0.
        const uint32_t mip = srcLocation.subresource.mipLevel;
        region.extent = {std::max(1u, srcTexture->desc.width >> mip), std::max(1u, srcTexture->desc.height >> mip),
                         std::max(1u, srcTexture->desc.depth >> mip)};
    }
    vkCmdCopyImage(vk, srcTexture->vk, toVk(srcTexture->textureLayout), dstTexture->vk, toVk(dstTexture->textureLayout),
                   1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanBuffer*>(dstBuffer);
    // The length is the destination's size, so the source must be at least as large.
    const VkBufferCopy region = {0, 0, dst->desc.size};
    vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(srcBuffer)->vk, dst->vk, 1, &region);
}

void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    thread_local std::vector<VkImageCopy> regions;
    regions.clear();
    // Walks the destination's levels and copies array layer 0 of each, so the source needs at
    // least as many levels, none of them smaller. 256 by 64 at level 7, for example, is copied as
    // 2 by 1.
    for (uint32_t m = 0; m < dst->desc.mipLevels; m++) {
        VkImageCopy region = {};
        region.srcSubresource = subresourceLayers(src, m, 0);
        region.dstSubresource = subresourceLayers(dst, m, 0);
        region.extent = {std::max(1u, dst->desc.width >> m), std::max(1u, dst->desc.height >> m),
                         std::max(1u, dst->desc.depth >> m)};
        regions.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                   static_cast<uint32_t>(regions.size()), regions.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// vkCmdResolveImage has no mode argument, so the mode is ignored and the format settles how
// samples are combined. The source must be multisampled and the destination single-sampled, both
// already in layouts that allow the resolve.
void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode) {
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    thread_local std::vector<VkImageResolve> regions;
    regions.clear();
    for (uint32_t m = 0; m < dst->desc.mipLevels; m++) {
        VkImageResolve region = {};
        region.srcSubresource = subresourceLayers(src, m, 0);
        region.dstSubresource = subresourceLayers(dst, m, 0);
        region.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
        if (srcRect != nullptr) {
            region.srcOffset = {srcRect->left, srcRect->top, 0};
            // right and bottom are exclusive: left 16, top 8, right 80, bottom 40 take 64 by 32
            // texels from (16, 8).
            region.extent = {uint32_t(srcRect->right - srcRect->left), uint32_t(srcRect->bottom - srcRect->top),
                             dst->desc.depth};
        } else {
            region.extent = {dst->desc.width, dst->desc.height, dst->desc.depth};
        }
        regions.push_back(region);
    }
    vkCmdResolveImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                      static_cast<uint32_t>(regions.size()), regions.data());
}

// Records a full build, not an update, of one structure from meshCount geometries. The scratch
// range must not be used by another build at the same time, and a barrier has to follow before the
// structure is read.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    if (!raytracingAvailable(device)) {
        return;
    }
    endActiveRenderPass();
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = toVkBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.geometryCount = buildInfo.meshCount;
    // buildData carries ready-made Vulkan geometry records; it must hold meshCount of them and
    // stay alive until the build command is recorded.
    geometryInfo.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    geometryInfo.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    ranges.clear();
    // One range per geometry, in the same order; the zeroed offsets start reading at the beginning
    // of the geometry's data.
    for (uint32_t i = 0; i < buildInfo.meshCount; i++) {
        VkAccelerationStructureBuildRangeInfoKHR range = {};
        range.primitiveCount = buildInfo.meshPrimitiveCounts[i];
        ranges.push_back(range);
    }
    // Vulkan takes an array of range pointers, one per structure built; with one structure the
    // address of a single pointer serves as that array.
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangePointer);
}

// The top level has a single geometry whose primitives are the instances, so the instance count is
// passed as the primitive count. The bottom-level structures they refer to must be built, with a
// barrier in between, before this build runs.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    if (!raytracingAvailable(device)) {
        return;
    }
    endActiveRenderPass();
    VkAccelerationStructureGeometryKHR geometry = {};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The buffer holds the instance records themselves, one after another, and not pointers to
    // them.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = instancesBuffer.ref->getDeviceAddress() + instancesBuffer.offset;
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = toVkBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    geometryInfo.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    VkAccelerationStructureBuildRangeInfoKHR range = {};
    range.primitiveCount = buildInfo.instanceCount;
    const VkAccelerationStructureBuildRangeInfoKHR* rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &rangePointer);
}

void VulkanCommandList::discardTexture(const RenderTexture*) {}

void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
    // Resets are not allowed inside a render pass, so resetting in the middle of rendering splits
    // the pass.
    endActiveRenderPass();
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

// Vulkan allows timestamps inside a pass, so none is closed here. BOTTOM_OF_PIPE makes the value
// land after the earlier commands have finished. The query must have been reset since its last
// use.
void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk,
                        queryIndex);
}

} // namespace trelm
