/*
 * Turns a buffer description into a Vulkan buffer with memory from the device's allocator. The
 * description's flags become usage bits, its heap type becomes both memory preferences and
 * transfer directions, and the constructor joins them in one creation call. A failed creation is
 * printed and leaves a null handle, which the destructor skips. Formatted views are made from an
 * existing buffer and reach the device through it, so a view has to be destroyed before its
 * buffer.
 */
#include "vulkan_private.h"

namespace trelm {

// DEFAULT merely prefers device-local memory, so the allocation can fall back to another type,
// while GPU_UPLOAD requires memory that is both device-local and host-visible and fails where
// there is none. Heap types without a case keep the default request.
VulkanAllocationCreateInfo allocationForHeap(RenderHeapType heapType) {
    VulkanAllocationCreateInfo createInfo;
    switch (heapType) {
    case RenderHeapType::DEFAULT: createInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: createInfo.flags = VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE; break;
    case RenderHeapType::READBACK: createInfo.flags = VulkanAllocationFlag::HOST_ACCESS_RANDOM; break;
    case RenderHeapType::GPU_UPLOAD:
        createInfo.flags = VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE;
        createInfo.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    default: break;
    }
    return createInfo;
}

VkBufferUsageFlags toVkBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    if (flags & RenderBufferFlag::VERTEX) {
        usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::INDEX) {
        usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::STORAGE) {
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::CONSTANT) {
        usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        // A formatted buffer is readable as a uniform texel buffer; shader writes through a view
        // need the storage texel bit as well.
        if (flags & RenderBufferFlag::STORAGE) {
            usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
        }
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH) {
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE) {
        usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    }
    constexpr RenderBufferFlags kAddressFlags = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                                                RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                                                RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                                RenderBufferFlag::SHADER_BINDING_TABLE;
    // 0x1E8 has five bits set (0x8, 0x20, 0x40, 0x80 and 0x100), as many as there are flags in the
    // set; the build stops if a changed flag value alters the sum.
    static_assert(kAddressFlags == 0x1E8);
    if (bufferDeviceAddress && (flags & kAddressFlags)) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    return usage;
}

namespace {

// Directions are seen from the GPU: an upload buffer is a copy source and a readback buffer a copy
// destination, so recording a copy into an upload buffer is invalid usage.
VkBufferUsageFlags heapTransferUsage(RenderHeapType heapType) {
    switch (heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD: return VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    case RenderHeapType::UPLOAD: return VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    case RenderHeapType::READBACK: return VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    default: return 0;
    }
}

} // namespace

VulkanBuffer::VulkanBuffer(VulkanDevice* owner, VulkanPool* memoryPool, const RenderBufferDesc& description)
    : device(owner), pool(memoryPool), desc(description) {
    VkBufferCreateInfo bufferInfo = {};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = desc.size;
    if (device->sharedQueueFamilies.empty()) {
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    } else {
        // Concurrent sharing lets the listed queue families use the buffer without ownership
        // transfers, which VulkanCommandList::barriers counts on when it names no families.
        bufferInfo.sharingMode = VK_SHARING_MODE_CONCURRENT;
        bufferInfo.queueFamilyIndexCount = static_cast<uint32_t>(device->sharedQueueFamilies.size());
        bufferInfo.pQueueFamilyIndices = device->sharedQueueFamilies.data();
    }
    bufferInfo.usage =
        toVkBufferUsage(desc.flags, device->capabilities.bufferDeviceAddress) | heapTransferUsage(desc.heapType);

    VulkanAllocationCreateInfo createInfo = allocationForHeap(desc.heapType);
    if (desc.committed) {
        createInfo.flags |= VulkanAllocationFlag::DEDICATED_MEMORY;
    }
    if (pool != nullptr) {
        createInfo.pool = pool->pool;
    }
    VkDeviceSize alignment = 0;
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) &&
        device->rtPipelineProperties.shaderGroupBaseAlignment != 0) {
        // A shader binding table's device address must meet this base alignment; the initial 0
        // asks for no extra alignment.
        alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    }
    const VkResult result =
        device->allocator->createBuffer(bufferInfo, createInfo, alignment, &vk, &allocation, &allocationInfo);
    if (result != VK_SUCCESS) {
        printVulkanError("vmaCreateBuffer", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) {
        device->allocator->destroyBuffer(vk, allocation);
    }
}

// The subresource index and the range are ignored: the whole allocation is mapped, and a null
// return means mapping failed. Pair each successful map with one unmap.
void* VulkanBuffer::map(uint32_t, const RenderRange*) {
    void* data = nullptr;
    const VkResult result = device->allocator->mapMemory(allocation, &data);
    if (result != VK_SUCCESS) {
        printVulkanError("vmaMapMemory", result);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*) { device->allocator->unmapMemory(allocation); }

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setName(const std::string&) {}

// Valid only when the buffer was created with the device-address usage bit, which toVkBufferUsage
// adds for the address flags on devices with that capability.
uint64_t VulkanBuffer::getDeviceAddress() const {
    VkBufferDeviceAddressInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* viewedBuffer, RenderFormat format)
    : buffer(viewedBuffer) {
    VkBufferViewCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    createInfo.buffer = buffer->vk;
    createInfo.format = toVk(format);
    createInfo.offset = 0;
    // The view spans the whole buffer, from offset 0 to the size given in the description.
    createInfo.range = buffer->desc.size;
    const VkResult result = vkCreateBufferView(buffer->device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateBufferView", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

} // namespace trelm
