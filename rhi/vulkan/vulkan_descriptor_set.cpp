/*
 * Builds one Vulkan descriptor set with a layout and pool of its own, then fills its descriptors
 * one at a time. Construction counts descriptors by type, creates the layout, sizes a pool to
 * match and allocates the set; a failing stage ends the sequence. The setters wrap engine
 * resources in Vulkan info structures and pass them to write(), which turns a flat descriptor
 * index into a binding and array element. When the last range is boundless, its length is fixed at
 * allocation, so the set can hold fewer descriptors than its layout declares.
 */
#include "vulkan_private.h"

#include <algorithm>

namespace trelm {

// Ranges that map to the same Vulkan type are summed into one entry. A boundless last range counts
// with its requested size rather than its declared count, and a size of 0 becomes 1. For a range
// of 2 and a boundless one of size 100, both of one type, the map holds 102 and boundlessCount is
// 100. Without a boundless range it stays 0, which the constructor takes to mean an ordinary set.
std::unordered_map<VkDescriptorType, uint32_t> descriptorSetTypeCounts(const RenderDescriptorSetDesc& desc,
                                                                       uint32_t* boundlessCount) {
    std::unordered_map<VkDescriptorType, uint32_t> counts;
    uint32_t rangeCount = desc.descriptorRangesCount;
    *boundlessCount = 0;
    if (desc.lastRangeIsBoundless && rangeCount > 0) {
        *boundlessCount = desc.boundlessRangeSize > 0 ? desc.boundlessRangeSize : 1;
        counts[toVk(desc.descriptorRanges[rangeCount - 1].type)] += *boundlessCount;
        // Already counted above, so the loop must stop short of it.
        rangeCount--;
    }
    for (uint32_t i = 0; i < rangeCount; i++) {
        counts[toVk(desc.descriptorRanges[i].type)] += desc.descriptorRanges[i].count;
    }
    return counts;
}

// The pool has room for a single set, so the two share one lifetime. A failure is printed and
// returned as a null handle.
VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                      const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                      bool boundless) {
    // Kept per thread to reuse the vector's storage between calls; without the clear, entries of
    // an earlier set would be added to this pool.
    thread_local std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes.clear();
    for (const auto& [type, count] : typeCounts) {
        poolSizes.push_back({type, count});
    }
    VkDescriptorPoolCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // A layout created for update-after-bind can only be allocated from a pool that carries this
    // flag.
    createInfo.flags = boundless ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0;
    createInfo.maxSets = 1;
    createInfo.poolSizeCount = static_cast<uint32_t>(poolSizes.size());
    createInfo.pPoolSizes = poolSizes.empty() ? nullptr : poolSizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorPool(device->vk, &createInfo, nullptr, &pool);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateDescriptorPool", result);
        return VK_NULL_HANDLE;
    }
    return pool;
}

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* owner, const RenderDescriptorSetDesc& desc) : device(owner) {
    uint32_t boundlessCount = 0;
    const auto typeCounts = descriptorSetTypeCounts(desc, &boundlessCount);
    const bool boundless = boundlessCount > 0;
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    if (setLayout->vk == VK_NULL_HANDLE) {
        // Its failure was printed; a set cannot be allocated without a layout.
        return;
    }
    descriptorCount = static_cast<uint32_t>(setLayout->descriptorBindingIndices.size());
    // The layout's index table covers the declared length of the last range, so the part the set
    // does not hold is taken off. With 10 ordinary and 1000 declared boundless descriptors, a size
    // of 100 leaves 1010 - 900 = 110. The min keeps a size above the declared count from wrapping
    // the unsigned subtraction.
    if (boundless) {
        const uint32_t declared = desc.descriptorRanges[desc.descriptorRangesCount - 1].count;
        descriptorCount -= declared - std::min(declared, boundlessCount);
    }
    descriptorPool = createDescriptorPool(device, typeCounts, boundless);
    if (descriptorPool == VK_NULL_HANDLE) {
        return;
    }
    // Tells Vulkan how long the variable-sized last binding is in this set. It points at
    // boundlessCount, which must stay alive until the allocation returns.
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {};
    countInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO;
    countInfo.descriptorSetCount = 1;
    countInfo.pDescriptorCounts = &boundlessCount;
    VkDescriptorSetAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocateInfo.pNext = boundless ? &countInfo : nullptr;
    allocateInfo.descriptorPool = descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &setLayout->vk;
    const VkResult result = vkAllocateDescriptorSets(device->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkAllocateDescriptorSets", result);
        vk = VK_NULL_HANDLE;
    }
}

// The set is not freed separately, because destroying its pool releases it. The check covers a
// constructor that returned before it had a pool.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
    setLayout.reset();
}

// Completes a write begun by a setter and submits it at once. Vulkan has read the info structures
// by the time the update call returns, so setters can keep them on the stack.
void VulkanDescriptorSet::write(uint32_t descriptorIndex, VkWriteDescriptorSet& write) {
    // A set without a handle (its creation failed) has nothing to write into; an index past the set
    // would name no binding, or a descriptor beyond what a boundless set holds.
    if (vk == VK_NULL_HANDLE || descriptorIndex >= descriptorCount) {
        return;
    }
    const uint32_t bindingIndex = setLayout->descriptorBindingIndices[descriptorIndex];
    const VkDescriptorSetLayoutBinding& binding = setLayout->setBindings[bindingIndex];
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = vk;
    write.dstBinding = binding.binding;
    // The base is the flat index at which the binding starts: index 5 with base 3 is element 2.
    write.dstArrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
    write.descriptorCount = 1;
    // The type comes from the layout, not from the setter, and decides which info pointer Vulkan
    // reads.
    write.descriptorType = binding.descriptorType;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    if (buffer == nullptr) {
        return;
    }
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    VkDescriptorBufferInfo bufferInfo = {};
    bufferInfo.buffer = vulkanBuffer->vk;
    // Only a structured view moves the start: stride 16 and first element 4 give offset 64. A
    // formatted view has its range inside its own handle.
    if (bufferStructuredView != nullptr && bufferFormattedView == nullptr) {
        bufferInfo.offset = uint64_t(bufferStructuredView->structureByteStride) * bufferStructuredView->firstElement;
    }
    // An explicit size is used unchanged, while 0 means the rest of the buffer: 256 bytes at
    // offset 64 give a range of 192.
    bufferInfo.range = bufferSize != 0 ? bufferSize : vulkanBuffer->desc.size - bufferInfo.offset;
    // Declared outside the branch because writeSet keeps its address until write() returns.
    VkBufferView texelView = VK_NULL_HANDLE;
    VkWriteDescriptorSet writeSet = {};
    writeSet.pBufferInfo = &bufferInfo;
    if (bufferFormattedView != nullptr) {
        texelView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView)->vk;
        writeSet.pTexelBufferView = &texelView;
    }
    write(descriptorIndex, writeSet);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture == nullptr) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    // Without an explicit view, the texture's own image view is bound.
    imageInfo.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                                 : static_cast<const VulkanTexture*>(texture)->imageView;
    imageInfo.imageLayout = toVk(textureLayout);
    VkWriteDescriptorSet writeSet = {};
    writeSet.pImageInfo = &imageInfo;
    write(descriptorIndex, writeSet);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    imageInfo.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    // Vulkan ignores the layout for a plain sampler descriptor.
    imageInfo.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkWriteDescriptorSet writeSet = {};
    writeSet.pImageInfo = &imageInfo;
    write(descriptorIndex, writeSet);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) {
        return;
    }
    const VkAccelerationStructureKHR handle =
        static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    // Acceleration structures have no pointer field in VkWriteDescriptorSet, so the handle travels
    // through pNext. The count here must equal the descriptorCount of 1 that write() sets.
    VkWriteDescriptorSetAccelerationStructureKHR structureInfo = {};
    structureInfo.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    structureInfo.accelerationStructureCount = 1;
    structureInfo.pAccelerationStructures = &handle;
    VkWriteDescriptorSet writeSet = {};
    writeSet.pNext = &structureInfo;
    write(descriptorIndex, writeSet);
}

} // namespace trelm
