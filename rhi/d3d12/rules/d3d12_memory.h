// Placement of resources in the blocks of a D3D12 pool.
//
// A resource outside a pool is committed (its own implicit heap). A pool is a list of heaps (blocks)
// holding placed resources, and this file keeps its books without touching D3D12: a heap source
// makes and releases the heaps (ID3D12Heap in the back end, counted bytes in tests). A general pool
// keeps each block's free space in a range allocator over bytes and places best fit, so freed space
// is reused at once; a linear pool places one after the other and reclaims a block's space only once
// every resource in it is gone. A request larger than a block gets a heap of its own, released with
// it. A block that empties is released while another empty block of its kind remains and the pool
// holds more than its minimum, so a pool keeps at most one spare block of a kind. The pool never
// holds more blocks than its maximum (0: no limit), counting the oversized ones.
//
// On resource-heap tier 1 a heap holds buffers, or render-target and depth textures, or other
// textures, never two of these: such a pool keeps blocks of each kind apart. On tier 2 one block
// holds every kind, except that a buffer-only pool refuses textures.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "d3d12_range_allocator.h"
#include "d3d12_rules.h"

namespace trelm {

enum class D3D12HeapKind : uint8_t { ALL = 0, BUFFERS = 1, TARGET_TEXTURES = 2, OTHER_TEXTURES = 3 };

// The heap flags that restrict a heap to its kind (none for ALL).
D3D12_HEAP_FLAGS heapFlagsFor(D3D12HeapKind kind);

class D3D12HeapSource {
public:
    virtual ~D3D12HeapSource() = default;
    // A heap of `size` bytes for resources of `kind`, or null with the call's code in `result`
    // (the source prints the failure).
    virtual void* createHeap(uint64_t size, D3D12HeapKind kind, HRESULT& result) = 0;
    virtual void releaseHeap(void* heap) = 0;
};

struct D3D12MemoryBlock {
    void* heap = nullptr;
    uint64_t size = 0;
    D3D12HeapKind kind = D3D12HeapKind::ALL;
    // Linear pools: end of the last placement.
    uint64_t top = 0;
    // General pools: the free bytes.
    D3D12RangeAllocator freeSpace;
    bool oversized = false;
    uint32_t liveAllocations = 0;
};

struct D3D12Placement {
    D3D12MemoryBlock* block = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct D3D12MemoryPoolDesc {
    uint64_t blockSize = 0;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool linear = false;
    bool buffersOnly = false;
    // Resource-heap tier 1: buffers, target textures and other textures in separate blocks.
    bool separateKinds = false;
};

// Any thread: the pool's mutex guards its blocks.
class D3D12MemoryPool {
public:
    static constexpr uint64_t kDefaultBlockSize = 64ull << 20;
    // Placed resources (other than multisampled textures, which pools commit) start on 64 KiB.
    static constexpr uint64_t kPlacementAlignment = 64ull << 10;

    // Makes the minimum blocks at once (of the buffer kind when kinds are kept apart); blockSize 0
    // takes the default.
    D3D12MemoryPool(D3D12HeapSource& source, const D3D12MemoryPoolDesc& desc);
    ~D3D12MemoryPool();
    D3D12MemoryPool(const D3D12MemoryPool&) = delete;
    D3D12MemoryPool& operator=(const D3D12MemoryPool&) = delete;

    // S_OK, or the code of the heap that could not be made for the minimum blocks.
    HRESULT initResult() const { return initResult_; }

    // The kind of block a resource goes to in this pool; false when the pool refuses it (a texture
    // in a buffer-only pool).
    bool kindFor(bool buffer, bool targetTexture, D3D12HeapKind& kind) const;

    // Places `size` bytes on a multiple of `alignment` in a block of `kind`. E_OUTOFMEMORY when no
    // block has room and the pool may not grow; a heap's own code when it could not be made.
    HRESULT place(uint64_t size, uint64_t alignment, D3D12HeapKind kind, D3D12Placement& placement);
    void release(const D3D12Placement& placement);

    uint64_t blockSize() const { return desc_.blockSize; }
    // Bytes of all heaps the pool holds, and their number.
    uint64_t heldBytes() const;
    uint32_t blockCount() const;

private:
    bool makeBlock(uint64_t size, D3D12HeapKind kind, bool oversized, HRESULT& result);
    void releaseEmptyBlock(D3D12MemoryBlock* block);

    D3D12HeapSource& source_;
    D3D12MemoryPoolDesc desc_;
    HRESULT initResult_ = S_OK;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<D3D12MemoryBlock>> blocks_; // guarded by mutex_
};

} // namespace trelm
