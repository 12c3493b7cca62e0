// Committed resources outside pools; pools of heaps with placed resources (books kept by
// D3D12MemoryPool).
#include "d3d12_private.h"

namespace trelm {

// Chooses where a resource's memory comes from and gives it back. createD3D12Resource either makes
// a committed resource or asks the pool's D3D12MemoryPool for a range and places the resource
// there. The memory pool does the bookkeeping and reaches D3D12 through D3D12PoolHeaps, which
// makes and releases the heaps. The owner of a placed resource returns its range with
// releaseD3D12Placement while the pool still exists.
D3D12PoolHeaps::D3D12PoolHeaps(ID3D12Device* device, const D3D12_HEAP_PROPERTIES& properties, bool buffersOnly)
    : device_(device), properties_(properties), buffersOnly_(buffersOnly) {}

void* D3D12PoolHeaps::createHeap(uint64_t size, D3D12HeapKind kind, HRESULT& result) {
    D3D12_HEAP_DESC desc = {};
    desc.SizeInBytes = size;
    desc.Properties = properties_;
    desc.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
    // A buffers-only pool fixes the flags whatever the kind; otherwise the kind of the block
    // decides them.
    desc.Flags = buffersOnly_ ? D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS : heapFlagsFor(kind);
    ID3D12Heap* heap = nullptr;
    result = device_->CreateHeap(&desc, IID_PPV_ARGS(&heap));
    if (FAILED(result)) {
        printD3D12Error("CreateHeap", result);
        return nullptr;
    }
    return heap;
}

void D3D12PoolHeaps::releaseHeap(void* heap) {
    if (heap != nullptr) {
        static_cast<ID3D12Heap*>(heap)->Release();
    }
}

D3D12Pool::D3D12Pool(D3D12Device* owner, const RenderPoolDesc& poolDesc, bool umaAdapter)
    : device(owner), desc(poolDesc) {
    if (umaAdapter && desc.heapType == RenderHeapType::GPU_UPLOAD) {
        // Upload memory the GPU reads at full speed: on a UMA adapter that is the custom heap with
        // the upload type's CPU properties.
        heapProperties = customHeapProperties(device->d3d, 0, D3D12_HEAP_TYPE_UPLOAD);
    } else {
        // The other properties stay zero, meaning unknown, as D3D12 requires for heap types that
        // are not custom.
        heapProperties.Type = toD3D12(desc.heapType);
    }
    heaps = std::make_unique<D3D12PoolHeaps>(device->d3d, heapProperties, desc.allowOnlyBuffers);
    D3D12MemoryPoolDesc memoryDesc;
    memoryDesc.minBlockCount = desc.minBlockCount;
    memoryDesc.maxBlockCount = desc.maxBlockCount;
    memoryDesc.linear = desc.useLinearAlgorithm;
    memoryDesc.buffersOnly = desc.allowOnlyBuffers;
    memoryDesc.separateKinds = device->separateHeapKinds;
    // The memory pool is given the heap source by reference, so `heaps` must be made first and
    // outlive it.
    memory = std::make_unique<D3D12MemoryPool>(*heaps, memoryDesc);
    if (FAILED(memory->initResult())) {
        printD3D12Error("CreatePool", memory->initResult());
        // The pool object remains: placed requests then fail with E_OUTOFMEMORY, while committed
        // ones still work, as they need only heapProperties.
        memory.reset();
    }
}

D3D12Pool::~D3D12Pool() {
    // Memory goes first because its blocks are released through `heaps`.
    memory.reset();
    heaps.reset();
}

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc& bufferDesc) {
    return std::make_unique<D3D12Buffer>(device, this, bufferDesc);
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc& textureDesc) {
    return std::make_unique<D3D12Texture>(device, this, textureDesc);
}

namespace {

HRESULT createCommitted(D3D12Device* device, const D3D12ResourceRequest& request,
                        const D3D12_HEAP_PROPERTIES& properties, D3D12_HEAP_FLAGS flags, ID3D12Resource** resource) {
    return device->d3d->CreateCommittedResource(&properties, flags, request.desc, request.initialState,
                                                request.clearValue, IID_PPV_ARGS(resource));
}

// Finds the kind of heap, then the size and alignment, then a range in a block, and creates the
// resource at that offset. A failure after the range was taken gives it back.
HRESULT createPlaced(D3D12Device* device, const D3D12ResourceRequest& request, ID3D12Resource** resource,
                     D3D12Placement& placement) {
    D3D12MemoryPool* memory = request.pool->memory.get();
    if (memory == nullptr) {
        return E_OUTOFMEMORY;
    }
    D3D12HeapKind kind = D3D12HeapKind::ALL;
    const bool target = (request.desc->Flags &
                         (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
    if (!memory->kindFor(request.buffer, target, kind)) {
        return E_INVALIDARG;
    }
    const D3D12_RESOURCE_ALLOCATION_INFO info = resourceAllocationInfo(device->d3d, *request.desc);
    // GetResourceAllocationInfo returns no error code; a size of UINT64_MAX is how it reports a
    // description it cannot accept.
    if (info.SizeInBytes == UINT64_MAX) {
        return E_INVALIDARG;
    }
    HRESULT result = memory->place(info.SizeInBytes, info.Alignment, kind, placement);
    if (FAILED(result)) {
        return result;
    }
    auto* heap = static_cast<ID3D12Heap*>(placement.block->heap);
    result = device->d3d->CreatePlacedResource(heap, placement.offset, request.desc, request.initialState,
                                               request.clearValue, IID_PPV_ARGS(resource));
    if (FAILED(result)) {
        // The caller gets an empty placement on failure and could not free the range itself, so it
        // would stay taken.
        memory->release(placement);
        placement = {};
    }
    return result;
}

} // namespace

void createD3D12Resource(D3D12Device* device, const D3D12ResourceRequest& request, ID3D12Resource** resource,
                         D3D12Placement& placement) {
    *resource = nullptr;
    // Committed resources keep this empty placement; its null block later tells
    // releaseD3D12Placement that there is nothing to return.
    placement = {};
    // Multisampled textures need heaps of a larger alignment than pool blocks have; they are
    // always committed.
    const bool multisampled = request.desc->SampleDesc.Count > 1;
    HRESULT result = S_OK;
    if (request.pool == nullptr) {
        D3D12_HEAP_PROPERTIES properties = {};
        properties.Type = request.heapType;
        // Default-heap memory is written before it is read; zeroing it is wasted work.
        const D3D12_HEAP_FLAGS flags =
            request.heapType == D3D12_HEAP_TYPE_DEFAULT ? D3D12_HEAP_FLAG_CREATE_NOT_ZEROED : D3D12_HEAP_FLAG_NONE;
        result = createCommitted(device, request, properties, flags, resource);
    } else if (request.committed || multisampled) {
        // Outside the blocks, but still in the pool's type of memory: request.heapType is not read
        // here. A texture with 4 samples comes this way even when `committed` is false.
        result = createCommitted(device, request, request.pool->heapProperties, D3D12_HEAP_FLAG_NONE, resource);
    } else {
        result = createPlaced(device, request, resource, placement);
    }
    if (FAILED(result)) {
        printD3D12Error("CreateResource", result);
        *resource = nullptr;
    }
}

// Can be called for any resource, pooled or not. The placement is emptied afterwards, so a second
// call with it does nothing.
void releaseD3D12Placement(D3D12Pool* pool, D3D12Placement& placement) {
    if (pool != nullptr && pool->memory != nullptr && placement.block != nullptr) {
        pool->memory->release(placement);
    }
    placement = {};
}

} // namespace trelm
