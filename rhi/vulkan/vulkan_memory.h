// GPU memory for the Vulkan back end.
//
// Resources outside pools get one VkDeviceMemory each. A pool holds fixed-size blocks of one memory
// type. A general pool keeps each block's free space as sorted, coalesced ranges and places an
// allocation in the first range it fits (first fit), so freed space is used again at once. A linear
// pool places allocations one after the other and reclaims a block's space only once every
// allocation in it is freed, which is what ring-like use needs. A request larger than a block gets a
// block of its own, freed with it. A block that empties is released while another empty block
// remains above the pool's minimum, so a pool keeps at most one spare block.
//
// Pools that may hold images keep every allocation on pages of the buffer-image granularity of its
// own (start and end rounded to it), so a buffer and an image never share one; buffer-only pools skip
// that padding and refuse images. Mapping is counted per VkDeviceMemory, so nested map/unmap pairs
// work and allocations that share a block share one mapping. Blocks get the device-address allocate
// flag when the device enables buffer device addresses and a buffer may need it. The number of
// device allocations never exceeds the device's maxMemoryAllocationCount.
#pragma once

#ifndef VK_ENABLE_BETA_EXTENSIONS
#define VK_ENABLE_BETA_EXTENSIONS
#endif
#include <volk.h>

#include <cstdint>
#include <map>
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

// The free space of one block of a general pool: sorted, coalesced ranges, first fit.
class VulkanFreeRanges {
public:
    void reset(VkDeviceSize size);
    // Places `size` bytes at `alignment`; with a granularity above 1 the placement starts and ends on
    // multiples of it. Returns false when no range holds it. `offset` receives the allocation's
    // offset, `footprint` the bytes taken from the free space (what `release` gives back).
    bool take(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize granularity, VkDeviceSize* offset,
              VkDeviceSize* footprint);
    void release(VkDeviceSize offset, VkDeviceSize footprint);
    VkDeviceSize freeBytes() const;
    size_t rangeCount() const { return ranges_.size(); }

private:
    std::map<VkDeviceSize, VkDeviceSize> ranges_; // offset -> size, never adjacent
};

struct VulkanMemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    // Linear pools: end of the last placement.
    VkDeviceSize top = 0;
    // General pools: the free space.
    VulkanFreeRanges freeRanges;
    // A block made for one request larger than the pool's block size.
    bool oversized = false;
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
    // Bytes taken from the block's free space at info.offset (general pools).
    VkDeviceSize footprint = 0;
};

struct VulkanMemoryPool {
    uint32_t memoryType = 0;
    VkDeviceSize blockSize = 0;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool linear = false;
    bool buffersOnly = false;
    // Alignment of placements: the buffer-image granularity, or 1 in buffer-only pools.
    VkDeviceSize granularity = 1;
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

    VkResult findMemoryTypeIndex(uint32_t memoryTypeBits, const VulkanAllocationCreateInfo& createInfo,
                                 uint32_t* memoryType) const;
    // `alignment` 0: the buffer's own alignment requirement.
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationCreateInfo& createInfo,
                          VkDeviceSize alignment, VkBuffer* buffer, VulkanAllocation** allocation,
                          VulkanAllocationInfo* allocationInfo);
    void destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationCreateInfo& createInfo,
                         VkImage* image, VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo);
    void destroyImage(VkImage image, VulkanAllocation* allocation);
    VkResult mapMemory(VulkanAllocation* allocation, void** data);
    void unmapMemory(VulkanAllocation* allocation);
    // A pool of `memoryType`; a buffer-only pool refuses images and does not pad to the granularity.
    VkResult createPool(uint32_t memoryType, uint32_t minBlockCount, uint32_t maxBlockCount, bool linear,
                        bool buffersOnly, VulkanMemoryPool** pool);
    void destroyPool(VulkanMemoryPool* pool);

    // Bytes of device memory currently allocated from Vulkan (for tests and statistics).
    VkDeviceSize allocatedBytes() const;
    // Device allocations (VkDeviceMemory objects) that currently exist.
    uint32_t allocationCount() const;

private:
    VkResult allocate(const VkMemoryRequirements& requirements, const VulkanAllocationCreateInfo& createInfo,
                      bool deviceAddress, bool image, std::unique_ptr<VulkanAllocation>& allocation);
    VkResult allocateInPool(VulkanMemoryPool& pool, const VkMemoryRequirements& requirements,
                            VulkanAllocation& allocation);
    VkResult allocateBlock(uint32_t memoryType, VkDeviceSize size, bool deviceAddress, VulkanMemoryBlock& block);
    void freeBlock(VulkanMemoryBlock& block);
    void free(VulkanAllocation* allocation);
    // Called with the mutex held when the last allocation of a pool block is freed.
    void releaseEmptyBlock(VulkanMemoryPool& pool, VulkanMemoryBlock* block);

    VkPhysicalDevice physicalDevice_;
    VkDevice device_;
    bool bufferDeviceAddress_;
    VkPhysicalDeviceMemoryProperties memoryProperties_ = {};
    VkDeviceSize bufferImageGranularity_ = 1;
    uint32_t maxAllocationCount_ = UINT32_MAX;
    mutable std::mutex mutex_;
    VkDeviceSize allocatedBytes_ = 0; // guarded by mutex_
    uint32_t allocationCount_ = 0;    // guarded by mutex_
};

// Offset at which an allocation of `size` bytes and `alignment` fits after `top` in a block of
// `blockSize` bytes, or ~0 when it does not fit.
VkDeviceSize placeInBlock(VkDeviceSize top, VkDeviceSize blockSize, VkDeviceSize size, VkDeviceSize alignment);

} // namespace trelm
