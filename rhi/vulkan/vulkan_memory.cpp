#include "vulkan_memory.h"

#include <algorithm>
#include <bit>

namespace trelm {

namespace {

constexpr VkDeviceSize kDefaultBlockSize = 64ull << 20;
constexpr VkDeviceSize kNoFit = ~VkDeviceSize(0);

bool wantsHostAccess(const VulkanAllocationCreateInfo& createInfo) {
    return (createInfo.flags & (VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE | VulkanAllocationFlag::HOST_ACCESS_RANDOM)) != 0;
}

} // namespace

int32_t findVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t memoryTypeBits,
                             const VulkanAllocationCreateInfo& createInfo) {
    VkMemoryPropertyFlags required = createInfo.requiredFlags;
    VkMemoryPropertyFlags preferred = createInfo.preferredFlags;
    if (wantsHostAccess(createInfo)) {
        // Coherent memory spares every caller the flushes and invalidations.
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
    if (createInfo.flags & VulkanAllocationFlag::HOST_ACCESS_RANDOM) {
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    }
    int32_t best = -1;
    int bestScore = -1;
    for (uint32_t i = 0; i < properties.memoryTypeCount; i++) {
        if ((memoryTypeBits & (1u << i)) == 0) {
            continue;
        }
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) {
            continue;
        }
        const int score = std::popcount(flags & preferred);
        if (score > bestScore) {
            best = static_cast<int32_t>(i);
            bestScore = score;
        }
    }
    return best;
}

VkDeviceSize placeInBlock(VkDeviceSize top, VkDeviceSize blockSize, VkDeviceSize size, VkDeviceSize alignment) {
    const VkDeviceSize align = std::max<VkDeviceSize>(alignment, 1);
    const VkDeviceSize offset = (top + align - 1) / align * align;
    if (offset > blockSize || size > blockSize - offset) {
        return kNoFit;
    }
    return offset;
}

VulkanMemoryAllocator::VulkanMemoryAllocator(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress)
    : physicalDevice_(physicalDevice), device_(device), bufferDeviceAddress_(bufferDeviceAddress) {
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memoryProperties_);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    bufferImageGranularity_ = std::max<VkDeviceSize>(properties.limits.bufferImageGranularity, 1);
}

VulkanMemoryAllocator::~VulkanMemoryAllocator() = default;

VkResult VulkanMemoryAllocator::findMemoryTypeIndex(uint32_t memoryTypeBits, const VulkanAllocationCreateInfo& createInfo,
                                                    uint32_t* memoryType) const {
    const int32_t index = findVulkanMemoryType(memoryProperties_, memoryTypeBits, createInfo);
    if (index < 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    *memoryType = static_cast<uint32_t>(index);
    return VK_SUCCESS;
}

VkResult VulkanMemoryAllocator::allocateBlock(uint32_t memoryType, VkDeviceSize size, bool deviceAddress, VulkanMemoryBlock& block) {
    VkMemoryAllocateFlagsInfo flagsInfo = {};
    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.pNext = deviceAddress ? &flagsInfo : nullptr;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    const VkResult result = vkAllocateMemory(device_, &allocateInfo, nullptr, &block.memory);
    if (result == VK_SUCCESS) {
        block.size = size;
        block.top = 0;
        allocatedBytes_ += size;
    }
    return result;
}

void VulkanMemoryAllocator::freeBlock(VulkanMemoryBlock& block) {
    if (block.memory == VK_NULL_HANDLE) {
        return;
    }
    if (block.mapCount > 0) {
        vkUnmapMemory(device_, block.memory);
    }
    vkFreeMemory(device_, block.memory, nullptr);
    allocatedBytes_ -= block.size;
    block = VulkanMemoryBlock();
}

VkResult VulkanMemoryAllocator::allocate(const VkMemoryRequirements& requirements, const VulkanAllocationCreateInfo& createInfo,
                                         bool deviceAddress, std::unique_ptr<VulkanAllocation>& allocation) {
    std::lock_guard lock(mutex_);
    allocation = std::make_unique<VulkanAllocation>();
    VulkanMemoryPool* pool = createInfo.pool;
    if (pool == nullptr) {
        uint32_t memoryType = 0;
        VkResult result = findMemoryTypeIndex(requirements.memoryTypeBits, createInfo, &memoryType);
        if (result != VK_SUCCESS) {
            return result;
        }
        allocation->ownBlock = std::make_unique<VulkanMemoryBlock>();
        result = allocateBlock(memoryType, requirements.size, deviceAddress, *allocation->ownBlock);
        if (result != VK_SUCCESS) {
            return result;
        }
        allocation->block = allocation->ownBlock.get();
        allocation->block->liveAllocations = 1;
        allocation->info = {memoryType, allocation->block->memory, 0, requirements.size};
        return VK_SUCCESS;
    }

    if ((requirements.memoryTypeBits & (1u << pool->memoryType)) == 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    if (requirements.size > pool->blockSize) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    // Buffers and images may share a block, so every placement honours the granularity between them.
    const VkDeviceSize alignment = std::max(requirements.alignment, bufferImageGranularity_);
    VulkanMemoryBlock* chosen = nullptr;
    VkDeviceSize offset = kNoFit;
    for (auto& block : pool->blocks) {
        if (block->liveAllocations == 0) {
            block->top = 0;
        }
        offset = placeInBlock(block->top, block->size, requirements.size, alignment);
        if (offset != kNoFit) {
            chosen = block.get();
            break;
        }
    }
    if (chosen == nullptr) {
        if (pool->maxBlockCount != 0 && pool->blocks.size() >= pool->maxBlockCount) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        auto block = std::make_unique<VulkanMemoryBlock>();
        const VkResult result = allocateBlock(pool->memoryType, pool->blockSize, bufferDeviceAddress_, *block);
        if (result != VK_SUCCESS) {
            return result;
        }
        chosen = block.get();
        pool->blocks.push_back(std::move(block));
        offset = 0;
    }
    chosen->top = offset + requirements.size;
    chosen->liveAllocations++;
    allocation->block = chosen;
    allocation->pool = pool;
    allocation->info = {pool->memoryType, chosen->memory, offset, requirements.size};
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::free(VulkanAllocation* allocation) {
    if (allocation == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (allocation->ownBlock) {
        freeBlock(*allocation->ownBlock);
    } else if (allocation->block != nullptr && allocation->block->liveAllocations > 0) {
        allocation->block->liveAllocations--;
        if (allocation->block->liveAllocations == 0) {
            allocation->block->top = 0;
        }
    }
    delete allocation;
}

VkResult VulkanMemoryAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationCreateInfo& createInfo,
                                             VkDeviceSize alignment, VkBuffer* buffer, VulkanAllocation** allocation,
                                             VulkanAllocationInfo* allocationInfo) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult result = vkCreateBuffer(device_, &bufferInfo, nullptr, buffer);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, *buffer, &requirements);
    requirements.alignment = std::max(requirements.alignment, alignment);
    const bool deviceAddress = bufferDeviceAddress_ && (bufferInfo.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
    std::unique_ptr<VulkanAllocation> owned;
    result = allocate(requirements, createInfo, deviceAddress, owned);
    if (result == VK_SUCCESS) {
        result = vkBindBufferMemory(device_, *buffer, owned->info.deviceMemory, owned->info.offset);
    }
    if (result != VK_SUCCESS) {
        free(owned.release());
        vkDestroyBuffer(device_, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return result;
    }
    *allocationInfo = owned->info;
    *allocation = owned.release();
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(device_, buffer, nullptr);
    }
    free(allocation);
}

VkResult VulkanMemoryAllocator::createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationCreateInfo& createInfo,
                                            VkImage* image, VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult result = vkCreateImage(device_, &imageInfo, nullptr, image);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, *image, &requirements);
    std::unique_ptr<VulkanAllocation> owned;
    result = allocate(requirements, createInfo, false, owned);
    if (result == VK_SUCCESS) {
        result = vkBindImageMemory(device_, *image, owned->info.deviceMemory, owned->info.offset);
    }
    if (result != VK_SUCCESS) {
        free(owned.release());
        vkDestroyImage(device_, *image, nullptr);
        *image = VK_NULL_HANDLE;
        return result;
    }
    *allocationInfo = owned->info;
    *allocation = owned.release();
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyImage(VkImage image, VulkanAllocation* allocation) {
    if (image != VK_NULL_HANDLE) {
        vkDestroyImage(device_, image, nullptr);
    }
    free(allocation);
}

VkResult VulkanMemoryAllocator::mapMemory(VulkanAllocation* allocation, void** data) {
    *data = nullptr;
    if (allocation == nullptr || allocation->block == nullptr) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard lock(mutex_);
    VulkanMemoryBlock& block = *allocation->block;
    if (block.mapCount == 0) {
        void* mapped = nullptr;
        const VkResult result = vkMapMemory(device_, block.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        if (result != VK_SUCCESS) {
            return result;
        }
        block.mapped = static_cast<uint8_t*>(mapped);
    }
    block.mapCount++;
    *data = block.mapped + allocation->info.offset;
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::unmapMemory(VulkanAllocation* allocation) {
    if (allocation == nullptr || allocation->block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    VulkanMemoryBlock& block = *allocation->block;
    if (block.mapCount == 0) {
        return;
    }
    if (--block.mapCount == 0) {
        vkUnmapMemory(device_, block.memory);
        block.mapped = nullptr;
    }
}

VkResult VulkanMemoryAllocator::createPool(uint32_t memoryType, uint32_t minBlockCount, uint32_t maxBlockCount, bool linear,
                                           VulkanMemoryPool** pool) {
    *pool = nullptr;
    if (memoryType >= memoryProperties_.memoryTypeCount) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    auto created = std::make_unique<VulkanMemoryPool>();
    created->memoryType = memoryType;
    // Small heaps get smaller blocks so that a pool never claims a large share of them.
    const VkDeviceSize heapSize = memoryProperties_.memoryHeaps[memoryProperties_.memoryTypes[memoryType].heapIndex].size;
    created->blockSize = std::min(kDefaultBlockSize, std::max<VkDeviceSize>(heapSize / 8, 1ull << 20));
    created->minBlockCount = minBlockCount;
    created->maxBlockCount = maxBlockCount;
    created->linear = linear;
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < minBlockCount; i++) {
        auto block = std::make_unique<VulkanMemoryBlock>();
        const VkResult result = allocateBlock(memoryType, created->blockSize, bufferDeviceAddress_, *block);
        if (result != VK_SUCCESS) {
            for (auto& made : created->blocks) {
                freeBlock(*made);
            }
            return result;
        }
        created->blocks.push_back(std::move(block));
    }
    *pool = created.release();
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyPool(VulkanMemoryPool* pool) {
    if (pool == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    for (auto& block : pool->blocks) {
        freeBlock(*block);
    }
    delete pool;
}

VkDeviceSize VulkanMemoryAllocator::allocatedBytes() const {
    std::lock_guard lock(mutex_);
    return allocatedBytes_;
}

} // namespace trelm
