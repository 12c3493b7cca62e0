// Contiguous ranges of a linear space handed out best fit: descriptors of a descriptor heap, bytes
// of a memory block. Free ranges are kept twice, by offset (to merge neighbours on free) and by size
// (to find the smallest range that holds a request; among equal sizes the one freed first), so
// allocate and free cost O(log n) in the number of free ranges. Touching free ranges are always
// merged, and the free count is the sum of the free ranges.
//
// Not locked: each owner guards its allocator itself.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace trelm {

class D3D12RangeAllocator {
public:
    static constexpr uint64_t kNoSpace = ~uint64_t(0);

    // The whole space [0, size) free; size 0 leaves nothing to allocate.
    explicit D3D12RangeAllocator(uint64_t size = 0);
    void reset(uint64_t size);

    // Start of a new range of `count` units whose start is a multiple of `alignment`, or kNoSpace.
    // Alignment 1 takes the smallest free range that holds the count; a larger alignment takes the
    // smallest that still holds it once its start is aligned, and keeps the skipped head free.
    uint64_t allocate(uint64_t count, uint64_t alignment = 1);
    // Returns a range that allocate handed out; a count of 0 does nothing.
    void free(uint64_t offset, uint64_t count);

    uint64_t freeCount() const { return freeCount_; }
    size_t freeRangeCount() const { return byOffset_.size(); }

private:
    using SizeIndex = std::multimap<uint64_t, uint64_t>; // size -> offset
    struct FreeRange {
        uint64_t size = 0;
        SizeIndex::iterator bySize;
    };

    void addRange(uint64_t offset, uint64_t size);
    void removeRange(std::map<uint64_t, FreeRange>::iterator range);

    std::map<uint64_t, FreeRange> byOffset_;
    SizeIndex bySize_;
    uint64_t freeCount_ = 0;
};

// The free descriptors of one descriptor heap. Any thread: each call holds the mutex throughout.
class D3D12DescriptorRanges {
public:
    static constexpr uint32_t kNoSpace = 0xFFFFFFFFu;

    explicit D3D12DescriptorRanges(uint32_t heapSize) : ranges_(heapSize) {}
    // Start of `count` consecutive descriptors, or kNoSpace.
    uint32_t allocate(uint32_t count);
    void free(uint32_t offset, uint32_t count);
    uint32_t freeCount() const;

private:
    mutable std::mutex mutex_;
    D3D12RangeAllocator ranges_; // guarded by mutex_
};

} // namespace trelm
