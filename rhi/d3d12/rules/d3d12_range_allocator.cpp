/*
 * Tracks free ranges of a linear space, which the memory pool counts in bytes and
 * D3D12DescriptorRanges hands out under a lock. Two maps describe the same ranges: the one by
 * offset finds neighbours to merge, the one by size finds the smallest fit. addRange and
 * removeRange change both together, while freeCount_ is kept by their callers.
 */
#include "d3d12_range_allocator.h"

#include <iterator>

namespace trelm {

D3D12RangeAllocator::D3D12RangeAllocator(uint64_t size) { reset(size); }

void D3D12RangeAllocator::reset(uint64_t size) {
    byOffset_.clear();
    bySize_.clear();
    freeCount_ = 0;
    if (size > 0) {
        addRange(0, size);
        freeCount_ = size;
    }
}

void D3D12RangeAllocator::addRange(uint64_t offset, uint64_t size) {
    auto [range, inserted] = byOffset_.try_emplace(offset);
    if (!inserted) {
        return;
    }
    range->second.size = size;
    range->second.bySize = bySize_.emplace(size, offset);
}

void D3D12RangeAllocator::removeRange(std::map<uint64_t, FreeRange>::iterator range) {
    bySize_.erase(range->second.bySize);
    byOffset_.erase(range);
}

// Takes the smallest range that still fits after alignment and returns what is left on either
// side. From a free range at 10 of size 100, 20 units aligned to 16 land at 16, leaving 10 to 16
// and 36 to 110 free.
uint64_t D3D12RangeAllocator::allocate(uint64_t count, uint64_t alignment) {
    if (count == 0 || freeCount_ < count) {
        return kNoSpace;
    }
    const uint64_t align = alignment > 1 ? alignment : 1;
    for (auto candidate = bySize_.lower_bound(count); candidate != bySize_.end(); ++candidate) {
        const uint64_t start = candidate->second;
        const uint64_t size = candidate->first;
        const uint64_t placed = (start + align - 1) / align * align;
        const uint64_t head = placed - start;
        if (head > size || size - head < count) {
            continue;
        }
        // Invalidates candidate, which is why start and size were copied out first.
        removeRange(byOffset_.find(start));
        if (head > 0) {
            addRange(start, head);
        }
        if (size - head > count) {
            addRange(placed + count, size - head - count);
        }
        freeCount_ -= count;
        return placed;
    }
    return kNoSpace;
}

// Merges with both neighbours, so no two free ranges touch: with 0 to 10 and 20 to 30 free, giving
// back 10 to 20 leaves one range, 0 to 30.
void D3D12RangeAllocator::free(uint64_t offset, uint64_t count) {
    if (count == 0) {
        return;
    }
    uint64_t start = offset;
    uint64_t size = count;
    auto after = byOffset_.upper_bound(offset);
    freeCount_ += count;
    if (after != byOffset_.begin()) {
        auto before = std::prev(after);
        if (before->first + before->second.size == start) {
            start = before->first;
            size += before->second.size;
            removeRange(before);
        }
    }
    if (after != byOffset_.end() && after->first == start + size) {
        size += after->second.size;
        removeRange(after);
    }
    addRange(start, size);
}

uint32_t D3D12DescriptorRanges::allocate(uint32_t count) {
    std::lock_guard lock(mutex_);
    const uint64_t offset = ranges_.allocate(count);
    // The 64-bit failure value is mapped to the 32-bit one explicitly rather than left to the
    // narrowing cast.
    return offset == D3D12RangeAllocator::kNoSpace ? kNoSpace : static_cast<uint32_t>(offset);
}

void D3D12DescriptorRanges::free(uint32_t offset, uint32_t count) {
    std::lock_guard lock(mutex_);
    ranges_.free(offset, count);
}

uint32_t D3D12DescriptorRanges::freeCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(ranges_.freeCount());
}

} // namespace trelm
