/*
 * Finds device memory for buffers and images and binds them to it. A request without a pool gets a
 * device allocation of its own, while one with a pool is placed inside a shared block, by
 * advancing a top offset in linear pools or by searching free ranges in the others. Destroying a
 * resource gives its space back, and a block left empty may be returned to the device. One mutex
 * guards blocks, map counts and totals; the block and pool helpers do not take it, so their
 * callers must hold it.
 */
#include "vulkan_memory.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace trelm {

namespace {

// 64 MiB, the largest regular pool block; createPool goes lower for small heaps.
constexpr VkDeviceSize kDefaultBlockSize = 64ull << 20;
// Offset 0 is a valid placement, so failure needs another value, and the largest possible one
// cannot be an offset inside a block.
constexpr VkDeviceSize kNoFit = ~VkDeviceSize(0);

bool wantsHostAccess(const VulkanAllocationCreateInfo& createInfo) {
    return (createInfo.flags &
            (VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE | VulkanAllocationFlag::HOST_ACCESS_RANDOM)) != 0;
}

} // namespace

// Picks the memory type that is allowed by memoryTypeBits, has all required flags and matches the
// most preferred flags. Returns -1 if no type qualifies. If three candidates match 1, 2 and 2
// preferred flags, the second wins, because a tie does not replace the earlier type.
int32_t findVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t memoryTypeBits,
                             const VulkanAllocationCreateInfo& createInfo) {
    VkMemoryPropertyFlags required = createInfo.requiredFlags;
    VkMemoryPropertyFlags preferred = createInfo.preferredFlags;
    if (wantsHostAccess(createInfo)) {
        // Coherent memory spares every caller the flushes and invalidations.
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    }
    if (createInfo.flags & VulkanAllocationFlag::HOST_ACCESS_RANDOM) {
        // Random access includes reads, which are slow from uncached memory. This stays a
        // preference so that devices without a cached, coherent type still get a result.
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    }
    int32_t best = -1;
    // Starting below zero lets a type that matches no preferred flag still be chosen.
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

// Rounds top up to the alignment and tests whether size fits behind it. With top 100 and alignment
// 64 the offset is 163 / 64 * 64 = 128; a 256-byte block then takes a size of up to 128, and 129
// gives kNoFit.
VkDeviceSize placeInBlock(VkDeviceSize top, VkDeviceSize blockSize, VkDeviceSize size, VkDeviceSize alignment) {
    const VkDeviceSize align = std::max<VkDeviceSize>(alignment, 1);
    const VkDeviceSize offset = (top + align - 1) / align * align;
    // Comparing with the space left avoids overflow in offset + size. The first test must come
    // first, or the subtraction could wrap.
    if (offset > blockSize || size > blockSize - offset) {
        return kNoFit;
    }
    return offset;
}

namespace {

// The alignment must not be zero, as it is the divisor; take clamps its values to at least 1
// before calling.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

// The map goes from the start of each free range to its length. A new block is one range covering
// all of it, and size 0 leaves no ranges.
void VulkanFreeRanges::reset(VkDeviceSize size) {
    ranges_.clear();
    if (size > 0) {
        ranges_.emplace(0, size);
    }
}

// First fit: takes the lowest range that can hold the request. With granularity 64, size 100 and
// alignment 16 in a free range from 300 to 1000, the placement is 320 and its end is rounded from
// 420 to 448. The footprint is 128, and 300 to 320 and 448 to 1000 stay free. The caller must keep
// the footprint, because release needs it rather than the size.
bool VulkanFreeRanges::take(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize granularity, VkDeviceSize* offset,
                            VkDeviceSize* footprint) {
    const VkDeviceSize page = std::max<VkDeviceSize>(granularity, 1);
    // Vulkan alignments and the granularity are powers of two, so the larger one satisfies both.
    // Starting and ending on page boundaries keeps neighboring resources off the same page.
    const VkDeviceSize align = std::max(std::max<VkDeviceSize>(alignment, 1), page);
    for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
        const VkDeviceSize start = it->first;
        const VkDeviceSize end = start + it->second;
        const VkDeviceSize placed = alignUp(start, align);
        // The first test keeps the subtraction from wrapping when rounding has moved the start
        // past the end of the range.
        if (placed >= end || size > end - placed) {
            continue;
        }
        // The range may end off a page boundary, so rounding up must not claim bytes beyond it.
        const VkDeviceSize placedEnd = std::min(alignUp(placed + size, page), end);
        // Erasing invalidates the iterator. That is fine here because start and end were copied
        // and the function returns without advancing it.
        ranges_.erase(it);
        if (placed > start) {
            ranges_.emplace(start, placed - start);
        }
        if (placedEnd < end) {
            ranges_.emplace(placedEnd, end - placedEnd);
        }
        *offset = placed;
        *footprint = placedEnd - placed;
        return true;
    }
    return false;
}

// Puts a range back and merges it with free neighbors, so that large requests can fit again. With
// 0 to 100 and 200 to 300 free, releasing offset 100 with footprint 100 first absorbs the range at
// 200, then the one at 0, leaving a single range of 300. The arguments must be the pair that take
// returned, given back once.
void VulkanFreeRanges::release(VkDeviceSize offset, VkDeviceSize footprint) {
    if (footprint == 0) {
        return;
    }
    VkDeviceSize start = offset;
    VkDeviceSize size = footprint;
    auto next = ranges_.lower_bound(offset);
    if (next != ranges_.end() && next->first == start + size) {
        size += next->second;
        next = ranges_.erase(next);
    }
    if (next != ranges_.begin()) {
        // next may be the end iterator here; stepping back is still valid because the map is not
        // empty.
        auto previous = std::prev(next);
        if (previous->first + previous->second == start) {
            start = previous->first;
            size += previous->second;
            ranges_.erase(previous);
        }
    }
    ranges_.emplace(start, size);
}

// A total over all ranges; a request of this size may still fail when the space is split up.
VkDeviceSize VulkanFreeRanges::freeBytes() const {
    VkDeviceSize total = 0;
    for (const auto& range : ranges_) {
        total += range.second;
    }
    return total;
}

// Memory types and limits are fixed for a physical device, so they are read once and kept.
VulkanMemoryAllocator::VulkanMemoryAllocator(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress)
    : physicalDevice_(physicalDevice), device_(device), bufferDeviceAddress_(bufferDeviceAddress) {
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memoryProperties_);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    bufferImageGranularity_ = std::max<VkDeviceSize>(properties.limits.bufferImageGranularity, 1);
    maxAllocationCount_ = properties.limits.maxMemoryAllocationCount;
}

// Returns no device memory, so allocations and pools must have gone through free and destroyPool
// before this, while the device still exists.
VulkanMemoryAllocator::~VulkanMemoryAllocator() = default;

// Turns the -1 of the search into a Vulkan error; memoryType is written just on success.
VkResult VulkanMemoryAllocator::findMemoryTypeIndex(uint32_t memoryTypeBits,
                                                    const VulkanAllocationCreateInfo& createInfo,
                                                    uint32_t* memoryType) const {
    const int32_t index = findVulkanMemoryType(memoryProperties_, memoryTypeBits, createInfo);
    if (index < 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    *memoryType = static_cast<uint32_t>(index);
    return VK_SUCCESS;
}

// Gets one device allocation and sets the block up as empty. Block fields and totals change on
// success alone, so a failed call needs no undoing in the counters.
VkResult VulkanMemoryAllocator::allocateBlock(uint32_t memoryType, VkDeviceSize size, bool deviceAddress,
                                              VulkanMemoryBlock& block) {
    // The device refuses, or worse, past this many allocations; say so before asking it.
    if (allocationCount_ >= maxAllocationCount_) {
        return VK_ERROR_TOO_MANY_OBJECTS;
    }
    VkMemoryAllocateFlagsInfo flagsInfo = {};
    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // Memory behind a buffer whose address is queried must be allocated with this flag. Pools pass
    // the allocator-wide setting, because a block is created before its later buffers are known.
    allocateInfo.pNext = deviceAddress ? &flagsInfo : nullptr;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    const VkResult result = vkAllocateMemory(device_, &allocateInfo, nullptr, &block.memory);
    if (result == VK_SUCCESS) {
        block.size = size;
        block.top = 0;
        block.freeRanges.reset(size);
        allocatedBytes_ += size;
        allocationCount_++;
    }
    return result;
}

void VulkanMemoryAllocator::freeBlock(VulkanMemoryBlock& block) {
    if (block.memory == VK_NULL_HANDLE) {
        return;
    }
    // However high mapCount is, the memory was mapped once, so one unmap is enough.
    if (block.mapCount > 0) {
        vkUnmapMemory(device_, block.memory);
    }
    vkFreeMemory(device_, block.memory, nullptr);
    allocatedBytes_ -= block.size;
    allocationCount_--;
    block = VulkanMemoryBlock();
}

// Serves a request from a block of its own or from the given pool. On failure the partly filled
// record stays in allocation, and createBuffer and createImage pass it to free. The lock ends with
// this call, which matters because free takes the same mutex.
VkResult VulkanMemoryAllocator::allocate(const VkMemoryRequirements& requirements,
                                         const VulkanAllocationCreateInfo& createInfo, bool deviceAddress, bool image,
                                         std::unique_ptr<VulkanAllocation>& allocation) {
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
        // A dedicated block starts the resource at offset 0, which meets any alignment.
        allocation->info = {memoryType, allocation->block->memory, 0, requirements.size};
        return VK_SUCCESS;
    }
    // A pool is tied to one memory type, so a resource that cannot live there is refused rather
    // than placed elsewhere. Images are refused by buffers-only pools because those use a
    // granularity of 1, which would not keep images and buffers on separate pages.
    if ((requirements.memoryTypeBits & (1u << pool->memoryType)) == 0 || (image && pool->buffersOnly)) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    return allocateInPool(*pool, requirements, *allocation);
}

// Uses the first block with room and adds a new block when none has any. The caller has already
// checked that the pool's memory type suits the resource.
VkResult VulkanMemoryAllocator::allocateInPool(VulkanMemoryPool& pool, const VkMemoryRequirements& requirements,
                                               VulkanAllocation& allocation) {
    VulkanMemoryBlock* chosen = nullptr;
    VkDeviceSize offset = kNoFit;
    VkDeviceSize footprint = 0;
    for (auto& block : pool.blocks) {
        // An oversized block was sized to one request and has no room to share.
        if (block->oversized) {
            continue;
        }
        if (pool.linear) {
            // Rounding each start to the granularity keeps neighbors on separate pages: with 1024,
            // a resource ending at 100 is followed by one at 1024. The footprint stays 0 here, as
            // free does not use it for linear pools.
            offset = placeInBlock(block->top, block->size, requirements.size,
                                  std::max(requirements.alignment, pool.granularity));
            if (offset != kNoFit) {
                chosen = block.get();
                break;
            }
        } else if (block->freeRanges.take(requirements.size, requirements.alignment, pool.granularity, &offset,
                                          &footprint)) {
            chosen = block.get();
            break;
        }
    }
    if (chosen == nullptr) {
        // A limit of 0 means no limit. Oversized blocks count toward it as well.
        if (pool.maxBlockCount != 0 && pool.blocks.size() >= pool.maxBlockCount) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        // A request larger than a block gets a block of its own, sized to it.
        const bool oversized = requirements.size > pool.blockSize;
        auto block = std::make_unique<VulkanMemoryBlock>();
        const VkResult result = allocateBlock(pool.memoryType, oversized ? requirements.size : pool.blockSize,
                                              bufferDeviceAddress_, *block);
        if (result != VK_SUCCESS) {
            return result;
        }
        block->oversized = oversized;
        chosen = block.get();
        pool.blocks.push_back(std::move(block));
        // Both cases begin at offset 0 of a new block, so no search is needed. The free ranges of
        // an oversized block are left untouched, and free skips them in turn.
        if (oversized || pool.linear) {
            offset = 0;
            footprint = requirements.size;
        } else if (!chosen->freeRanges.take(requirements.size, requirements.alignment, pool.granularity, &offset,
                                            &footprint)) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY; // a fresh block holds any request no larger than itself
        }
    }
    // The top moves forward with each placement and returns to 0 when the block's last allocation
    // is freed, so holes in a linear block are not reused before then.
    if (pool.linear && !chosen->oversized) {
        chosen->top = offset + requirements.size;
    }
    chosen->liveAllocations++;
    allocation.block = chosen;
    allocation.pool = &pool;
    allocation.footprint = footprint;
    allocation.info = {pool.memoryType, chosen->memory, offset, requirements.size};
    return VK_SUCCESS;
}

// Decides whether a block that has just lost its last allocation goes back to the device. Say
// minBlockCount is 1 and the pool has blocks A and B: if B empties while A is in use, B stays as
// the spare; when A empties too, B already is the spare, so A is released.
void VulkanMemoryAllocator::releaseEmptyBlock(VulkanMemoryPool& pool, VulkanMemoryBlock* block) {
    auto owned = std::find_if(pool.blocks.begin(), pool.blocks.end(),
                              [block](const auto& entry) { return entry.get() == block; });
    if (owned == pool.blocks.end()) {
        return;
    }
    // Placement skips oversized blocks, so an empty one would never be used again and goes at
    // once, whatever minBlockCount says.
    bool release = block->oversized;
    if (!release && pool.blocks.size() > pool.minBlockCount) {
        // One spare block stays so that a pool working at a block boundary does not allocate and
        // free device memory on every resource.
        release = std::any_of(pool.blocks.begin(), pool.blocks.end(), [block](const auto& entry) {
            return entry.get() != block && !entry->oversized && entry->liveAllocations == 0;
        });
    }
    if (release) {
        // freeBlock reads the block, so it must run before erase destroys it.
        freeBlock(*block);
        pool.blocks.erase(owned);
    }
}

// Returns the memory behind a record and deletes the record, so the pointer is dead afterwards;
// null is accepted. A dedicated block is freed outright, while a pooled one loses one live
// allocation.
void VulkanMemoryAllocator::free(VulkanAllocation* allocation) {
    if (allocation == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (allocation->ownBlock) {
        freeBlock(*allocation->ownBlock);
    } else if (allocation->block != nullptr && allocation->block->liveAllocations > 0) {
        VulkanMemoryBlock* block = allocation->block;
        VulkanMemoryPool* pool = allocation->pool;
        // Just blocks managed by free ranges take the space back now. A linear block waits until
        // it is empty, and an oversized one is released whole.
        if (pool != nullptr && !pool->linear && !block->oversized) {
            block->freeRanges.release(allocation->info.offset, allocation->footprint);
        }
        block->liveAllocations--;
        if (block->liveAllocations == 0) {
            block->top = 0;
            if (pool != nullptr) {
                // The block may be destroyed by this call and must not be touched after it.
                releaseEmptyBlock(*pool, block);
            }
        }
    }
    delete allocation;
}

// Creates the buffer first, since its memory requirements can be queried only from an existing
// buffer, then finds memory and binds it. On failure both handles are null and allocationInfo is
// left unwritten.
VkResult VulkanMemoryAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo,
                                             const VulkanAllocationCreateInfo& createInfo, VkDeviceSize alignment,
                                             VkBuffer* buffer, VulkanAllocation** allocation,
                                             VulkanAllocationInfo* allocationInfo) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult result = vkCreateBuffer(device_, &bufferInfo, nullptr, buffer);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, *buffer, &requirements);
    // The caller can ask for a stricter alignment than the driver reports, but not a looser one.
    requirements.alignment = std::max(requirements.alignment, alignment);
    // This affects dedicated allocations; pool blocks follow the allocator-wide setting instead.
    const bool deviceAddress =
        bufferDeviceAddress_ && (bufferInfo.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
    std::unique_ptr<VulkanAllocation> owned;
    result = allocate(requirements, createInfo, deviceAddress, false, owned);
    if (result == VK_SUCCESS) {
        result = vkBindBufferMemory(device_, *buffer, owned->info.deviceMemory, owned->info.offset);
    }
    if (result != VK_SUCCESS) {
        // free deletes the record itself, so ownership must be released to it or the record would
        // be deleted twice.
        free(owned.release());
        vkDestroyBuffer(device_, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        return result;
    }
    *allocationInfo = owned->info;
    *allocation = owned.release();
    return VK_SUCCESS;
}

// Destroys the buffer before its memory goes back for reuse. The GPU must be done with both.
// Either argument may be null.
void VulkanMemoryAllocator::destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(device_, buffer, nullptr);
    }
    free(allocation);
}

// Follows the same steps as createBuffer. Images have no device address, so that flag is false,
// and the image flag lets allocate turn away buffers-only pools.
VkResult VulkanMemoryAllocator::createImage(const VkImageCreateInfo& imageInfo,
                                            const VulkanAllocationCreateInfo& createInfo, VkImage* image,
                                            VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult result = vkCreateImage(device_, &imageInfo, nullptr, image);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, *image, &requirements);
    std::unique_ptr<VulkanAllocation> owned;
    result = allocate(requirements, createInfo, false, true, owned);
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

// Vulkan does not allow mapping the same memory object twice at once, so the whole block is mapped
// once and counted. Two allocations at offsets 0 and 4096 of one block cause a single vkMapMemory,
// a count of 2 and pointers 4096 bytes apart. The memory must be host visible.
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

// Each successful mapMemory needs one matching call. Pointers into the block stay valid until the
// last user unmaps, even if that is a different allocation.
void VulkanMemoryAllocator::unmapMemory(VulkanAllocation* allocation) {
    if (allocation == nullptr || allocation->block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    VulkanMemoryBlock& block = *allocation->block;
    // An extra call is ignored, as decrementing 0 would break the count.
    if (block.mapCount == 0) {
        return;
    }
    if (--block.mapCount == 0) {
        vkUnmapMemory(device_, block.memory);
        block.mapped = nullptr;
    }
}

VkResult VulkanMemoryAllocator::createPool(uint32_t memoryType, uint32_t minBlockCount, uint32_t maxBlockCount,
                                           bool linear, bool buffersOnly, VulkanMemoryPool** pool) {
    *pool = nullptr;
    if (memoryType >= memoryProperties_.memoryTypeCount) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    auto created = std::make_unique<VulkanMemoryPool>();
    created->memoryType = memoryType;
    // Small heaps get smaller blocks so that a pool never claims a large share of them.
    const VkDeviceSize heapSize =
        memoryProperties_.memoryHeaps[memoryProperties_.memoryTypes[memoryType].heapIndex].size;
    // An eighth of the heap, kept between 1 MiB and 64 MiB: a 256 MiB heap gives 32 MiB, an 8 GiB
    // heap is cut from 1 GiB to 64 MiB, and a 4 MiB heap is raised from 512 KiB to 1 MiB.
    created->blockSize = std::min(kDefaultBlockSize, std::max<VkDeviceSize>(heapSize / 8, 1ull << 20));
    created->minBlockCount = minBlockCount;
    created->maxBlockCount = maxBlockCount;
    created->linear = linear;
    created->buffersOnly = buffersOnly;
    // The granularity rule concerns buffers or linear images next to optimally tiled images. With
    // buffers alone it does not apply, so 1 lets them pack tightly.
    created->granularity = buffersOnly ? 1 : bufferImageGranularity_;
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < minBlockCount; i++) {
        auto block = std::make_unique<VulkanMemoryBlock>();
        const VkResult result = allocateBlock(memoryType, created->blockSize, bufferDeviceAddress_, *block);
        if (result != VK_SUCCESS) {
            // The blocks made so far are handed back so that the device memory and the totals are
            // as before. The failed block is not in the list and holds no memory.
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

// Frees the blocks without looking for live allocations. Records from this pool would be left
// pointing at deleted blocks, so they must be freed first.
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

// Counts memory taken from the device, not memory in use: a 64 MiB block holding one small buffer
// adds the full 64 MiB.
VkDeviceSize VulkanMemoryAllocator::allocatedBytes() const {
    std::lock_guard lock(mutex_);
    return allocatedBytes_;
}

// The number of device allocations checked against the device limit. Many resources in one block
// count as one.
uint32_t VulkanMemoryAllocator::allocationCount() const {
    std::lock_guard lock(mutex_);
    return allocationCount_;
}

} // namespace trelm
