// GPU memory for the Vulkan back end.
//
// Resources outside pools get one VkDeviceMemory each. A pool holds fixed-size blocks of one memory
// type; allocations are placed one after the other in a block (honouring alignment and the buffer-image
// granularity) and a block's space is reclaimed once every allocation in it is freed, which is what
// ring-like linear use needs. Mapping is counted per VkDeviceMemory, so nested map/unmap pairs work and
// allocations that share a block share one mapping. Blocks get the device-address allocate flag when
// the device enables buffer device addresses and a buffer may need it.
#pragma once

#ifndef VK_ENABLE_BETA_EXTENSIONS
#define VK_ENABLE_BETA_EXTENSIONS
#endif
#include <volk.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace trelm {

using VulkanAllocationFlags = uint32_t;
namespace VulkanAllocationFlag {
constexpr VulkanAllocationFlags NONE = 0x0;
constexpr VulkanAllocationFlags DEDICATED_MEMORY = 0x1;
// The CPU writes the memory front to back (upload).
constexpr VulkanAllocationFlags HOST_ACCESS_SEQUENTIAL_WRITE = 0x2;
// The CPU reads and writes in any order (readback).
constexpr VulkanAllocationFlags HOST_ACCESS_RANDOM = 0x4;
} // namespace VulkanAllocationFlag

struct VulkanMemoryPool;

struct VulkanAllocationCreateInfo {
    VulkanAllocationFlags flags = VulkanAllocationFlag::NONE;
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    VulkanMemoryPool* pool = nullptr;
};

struct VulkanAllocationInfo {
    uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
};

struct VulkanMemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    VkDeviceSize top = 0;
    uint32_t liveAllocations = 0;
    uint32_t mapCount = 0;
    uint8_t* mapped = nullptr;
};

struct VulkanAllocation {
    VulkanMemoryBlock* block = nullptr;
    // Owned when the allocation is not in a pool.
    std::unique_ptr<VulkanMemoryBlock> ownBlock;
    VulkanMemoryPool* pool = nullptr;
    VulkanAllocationInfo info;
};

struct VulkanMemoryPool {
    uint32_t memoryType = 0;
    VkDeviceSize blockSize = 0;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool linear = false;
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks;
};

// Memory type for the type bits and request, or -1. Types lacking a required flag (or host visibility
// and coherence when the CPU accesses the memory) are skipped; among the rest the one with the most
// preferred flags wins, random host access prefers cached memory, and ties go to the lower index.
int32_t findVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t memoryTypeBits,
                             const VulkanAllocationCreateInfo& createInfo);

// Any thread: the allocator's mutex guards pools, blocks and map counts.
class VulkanMemoryAllocator {
public:
    VulkanMemoryAllocator(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress);
    ~VulkanMemoryAllocator();

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return memoryProperties_; }

    VkResult findMemoryTypeIndex(uint32_t memoryTypeBits, const VulkanAllocationCreateInfo& createInfo, uint32_t* memoryType) const;
    // `alignment` 0: the buffer's own alignment requirement.
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationCreateInfo& createInfo, VkDeviceSize alignment,
                          VkBuffer* buffer, VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo);
    void destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationCreateInfo& createInfo, VkImage* image,
                         VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo);
    void destroyImage(VkImage image, VulkanAllocation* allocation);
    VkResult mapMemory(VulkanAllocation* allocation, void** data);
    void unmapMemory(VulkanAllocation* allocation);
    VkResult createPool(uint32_t memoryType, uint32_t minBlockCount, uint32_t maxBlockCount, bool linear, VulkanMemoryPool** pool);
    void destroyPool(VulkanMemoryPool* pool);

    // Bytes of device memory currently allocated from Vulkan (for tests and statistics).
    VkDeviceSize allocatedBytes() const;

private:
    VkResult allocate(const VkMemoryRequirements& requirements, const VulkanAllocationCreateInfo& createInfo, bool deviceAddress,
                      std::unique_ptr<VulkanAllocation>& allocation);
    VkResult allocateBlock(uint32_t memoryType, VkDeviceSize size, bool deviceAddress, VulkanMemoryBlock& block);
    void freeBlock(VulkanMemoryBlock& block);
    void free(VulkanAllocation* allocation);

    VkPhysicalDevice physicalDevice_;
    VkDevice device_;
    bool bufferDeviceAddress_;
    VkPhysicalDeviceMemoryProperties memoryProperties_ = {};
    VkDeviceSize bufferImageGranularity_ = 1;
    mutable std::mutex mutex_;
    VkDeviceSize allocatedBytes_ = 0; // guarded by mutex_
};

// Offset at which an allocation of `size` bytes and `alignment` fits after `top` in a block of
// `blockSize` bytes, or ~0 when it does not fit.
VkDeviceSize placeInBlock(VkDeviceSize top, VkDeviceSize blockSize, VkDeviceSize size, VkDeviceSize alignment);

} // namespace trelm
