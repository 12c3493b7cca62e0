// Descriptor slots of a set. Every descriptor of a bounded range is one entry; a boundless last range
// is one entry that stands for all of its descriptors. Entries of a kind take consecutive slots in
// range order, which is the order the root signature lays its table ranges out in.
#include <algorithm>

#include "d3d12_rules.h"

namespace trelm {

D3D12DescriptorSetLayout::D3D12DescriptorSetLayout(const RenderDescriptorSetDesc& desc) {
    const uint32_t rangeCount = desc.descriptorRanges != nullptr ? desc.descriptorRangesCount : 0;
    const bool boundless = desc.lastRangeIsBoundless && rangeCount > 0;
    for (uint32_t r = 0; r < rangeCount; r++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[r];
        const bool boundlessRange = boundless && r + 1 == rangeCount;
        Heap heap = Heap::VIEW;
        if (range.type == RenderDescriptorRangeType::SAMPLER) {
            heap = range.immutableSampler != nullptr ? Heap::NONE : Heap::SAMPLER;
        }
        uint32_t* counter = heap == Heap::SAMPLER ? &samplerCount_ : &viewCount_;
        const uint32_t entries = boundlessRange ? 1 : range.count;
        const uint32_t span = boundlessRange ? desc.boundlessRangeSize : 1;
        for (uint32_t i = 0; i < entries; i++) {
            Entry entry;
            entry.type = range.type;
            entry.heap = heap;
            if (heap != Heap::NONE) {
                entry.heapIndex = *counter;
                *counter += span;
            }
            entries_.push_back(entry);
        }
        if (boundlessRange) {
            lastEntrySpan_ = span;
        }
    }
}

D3D12DescriptorSetLayout::Slot D3D12DescriptorSetLayout::slotOf(uint32_t descriptorIndex) const {
    Slot slot;
    if (entries_.empty()) {
        return slot;
    }
    const uint32_t lastEntry = static_cast<uint32_t>(entries_.size() - 1);
    const uint32_t entryIndex = std::min(descriptorIndex, lastEntry);
    const uint32_t past = descriptorIndex - entryIndex;
    const Entry& entry = entries_[entryIndex];
    // Past the last entry only the descriptors a boundless range holds exist.
    if (entry.heap == Heap::NONE || past >= (entryIndex == lastEntry ? lastEntrySpan_ : 1)) {
        return slot;
    }
    slot.heap = entry.heap;
    slot.type = entry.type;
    slot.offset = entry.heapIndex + past;
    return slot;
}

bool D3D12DescriptorSetLayout::heapSlot(uint32_t descriptorIndex, Heap heap, uint32_t rangeStart, uint32_t rangeCount,
                                        uint32_t& slot) const {
    const Slot found = slotOf(descriptorIndex);
    if (found.heap != heap || heap == Heap::NONE || found.offset >= rangeCount) {
        return false;
    }
    slot = rangeStart + found.offset;
    return true;
}

} // namespace trelm
