/*
 * Hands out byte ranges inside heaps and decides when those heaps are made and given back. A
 * caller asks kindFor which block kind suits a resource, passes that kind to place, and later
 * hands the resulting placement to release; the block list, guarded by the pool's mutex, ties
 * these steps together. The first block of the right kind with room is used, and a new one is made
 * when none has it. A placement points at its block, so it must not be used once the pool is gone.
 */
#include "d3d12_memory.h"

#include <algorithm>

namespace trelm {

namespace {

// The alignment must not be 0. With 64 KiB alignment 100000 becomes 131072, while an exact
// multiple stays as it is.
uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

} // namespace

D3D12_HEAP_FLAGS heapFlagsFor(D3D12HeapKind kind) {
    switch (kind) {
    case D3D12HeapKind::BUFFERS: return D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
    case D3D12HeapKind::TARGET_TEXTURES: return D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES;
    case D3D12HeapKind::OTHER_TEXTURES: return D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES;
    default: return D3D12_HEAP_FLAG_NONE;
    }
}

D3D12MemoryPool::D3D12MemoryPool(D3D12HeapSource& source, const D3D12MemoryPoolDesc& desc)
    : source_(source), desc_(desc) {
    if (desc_.blockSize == 0) {
        desc_.blockSize = kDefaultBlockSize;
    }
    desc_.blockSize = roundUp(desc_.blockSize, kPlacementAlignment);
    // Has to agree with what kindFor gives a buffer in this pool: place compares kinds exactly, so
    // blocks of another kind would not be filled by buffers.
    const D3D12HeapKind firstKind =
        (desc_.separateKinds || desc_.buffersOnly) ? D3D12HeapKind::BUFFERS : D3D12HeapKind::ALL;
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < desc_.minBlockCount; i++) {
        // Stops at the first failure: makeBlock sets the result to S_OK on entry, so a later
        // success would wipe the code that initResult reports.
        if (!makeBlock(desc_.blockSize, firstKind, false, initResult_)) {
            break;
        }
    }
}

D3D12MemoryPool::~D3D12MemoryPool() {
    std::lock_guard lock(mutex_);
    for (auto& block : blocks_) {
        source_.releaseHeap(block->heap);
    }
}

bool D3D12MemoryPool::kindFor(bool buffer, bool targetTexture, D3D12HeapKind& kind) const {
    if (!buffer && desc_.buffersOnly) {
        return false;
    }
    if (desc_.buffersOnly) {
        kind = D3D12HeapKind::BUFFERS;
    } else if (!desc_.separateKinds) {
        kind = D3D12HeapKind::ALL;
    } else if (buffer) {
        kind = D3D12HeapKind::BUFFERS;
    } else {
        kind = targetTexture ? D3D12HeapKind::TARGET_TEXTURES : D3D12HeapKind::OTHER_TEXTURES;
    }
    return true;
}

bool D3D12MemoryPool::makeBlock(uint64_t size, D3D12HeapKind kind, bool oversized, HRESULT& result) {
    result = S_OK;
    void* heap = source_.createHeap(size, kind, result);
    if (heap == nullptr) {
        // A null heap with a success code is turned into an error, or place would return S_OK with
        // an empty placement.
        if (SUCCEEDED(result)) {
            result = E_OUTOFMEMORY;
        }
        return false;
    }
    auto block = std::make_unique<D3D12MemoryBlock>();
    block->heap = heap;
    block->size = size;
    block->kind = kind;
    block->oversized = oversized;
    block->freeSpace.reset(size);
    // Each block sits behind a unique_ptr, so growing the list does not move it and the pointers
    // held by placements stay valid.
    blocks_.push_back(std::move(block));
    return true;
}

HRESULT D3D12MemoryPool::place(uint64_t size, uint64_t alignment, D3D12HeapKind kind, D3D12Placement& placement) {
    placement = {};
    if (size == 0) {
        return E_INVALIDARG;
    }
    const uint64_t align = std::max(alignment, kPlacementAlignment);
    std::lock_guard lock(mutex_);
    D3D12MemoryBlock* chosen = nullptr;
    uint64_t offset = 0;
    for (auto& block : blocks_) {
        if (block->oversized || block->kind != kind) {
            continue;
        }
        if (desc_.linear) {
            // With top at 70000 and 64 KiB alignment the next placement starts at 131072. Testing
            // placed against the block size first keeps the subtraction from wrapping.
            const uint64_t placed = roundUp(block->top, align);
            if (placed <= block->size && size <= block->size - placed) {
                chosen = block.get();
                offset = placed;
                break;
            }
        } else {
            const uint64_t placed = block->freeSpace.allocate(size, align);
            if (placed != D3D12RangeAllocator::kNoSpace) {
                chosen = block.get();
                offset = placed;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        if (desc_.maxBlockCount != 0 && blocks_.size() >= desc_.maxBlockCount) {
            return E_OUTOFMEMORY;
        }
        // A request larger than a block gets a heap of its own, sized to it.
        const bool oversized = size > desc_.blockSize;
        HRESULT result = S_OK;
        if (!makeBlock(oversized ? roundUp(size, kPlacementAlignment) : desc_.blockSize, kind, oversized, result)) {
            return result;
        }
        chosen = blocks_.back().get();
        offset = 0;
        if (!desc_.linear && !oversized) {
            offset = chosen->freeSpace.allocate(size, align); // a fresh block holds any request no larger than itself
        }
    }
    // The search above skips oversized blocks, so they need neither top nor free-space
    // bookkeeping.
    if (desc_.linear && !chosen->oversized) {
        chosen->top = offset + size;
    }
    chosen->liveAllocations++;
    placement.block = chosen;
    placement.offset = offset;
    placement.size = size;
    return S_OK;
}

void D3D12MemoryPool::release(const D3D12Placement& placement) {
    D3D12MemoryBlock* block = placement.block;
    if (block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (block->liveAllocations == 0) {
        return;
    }
    if (!desc_.linear && !block->oversized) {
        block->freeSpace.free(placement.offset, placement.size);
    }
    // Resetting top matters when the block is kept, as the next linear placement then starts at 0
    // again. releaseEmptyBlock may destroy the block, so it has to come last.
    if (--block->liveAllocations == 0) {
        block->top = 0;
        releaseEmptyBlock(block);
    }
}

// Runs with the mutex already held by release and must not lock it again, as std::mutex is not
// recursive. With a minimum of 1 and two empty blocks of a kind, the one that just emptied goes
// and the other stays.
void D3D12MemoryPool::releaseEmptyBlock(D3D12MemoryBlock* block) {
    auto owned =
        std::find_if(blocks_.begin(), blocks_.end(), [block](const auto& entry) { return entry.get() == block; });
    if (owned == blocks_.end()) {
        return;
    }
    bool release = block->oversized;
    if (!release && blocks_.size() > desc_.minBlockCount) {
        // One spare block of a kind stays, so a pool working at a block boundary does not make and
        // release a heap for every resource.
        release = std::any_of(blocks_.begin(), blocks_.end(), [block](const auto& entry) {
            return entry.get() != block && !entry->oversized && entry->kind == block->kind &&
                   entry->liveAllocations == 0;
        });
    }
    if (release) {
        // The heap pointer is read out of the block, so this has to precede the erase that
        // destroys it.
        source_.releaseHeap(block->heap);
        blocks_.erase(owned);
    }
}

uint64_t D3D12MemoryPool::heldBytes() const {
    std::lock_guard lock(mutex_);
    uint64_t total = 0;
    for (const auto& block : blocks_) {
        total += block->size;
    }
    return total;
}

uint32_t D3D12MemoryPool::blockCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(blocks_.size());
}

} // namespace trelm
