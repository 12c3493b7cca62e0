/*
 * Wraps one fixed-size D3D12 descriptor heap whose slots are handed out by index. The constructor
 * creates the heap and records its start handles and slot stride, allocation and freeing go
 * through a range tracker, and the handle getters turn a slot index into an address.
 */
#include "d3d12_private.h"

namespace trelm {

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* owner, uint32_t size,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE heapType)
    : heapSize(size), device_(owner) {
    const bool shaderVisible =
        heapType == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || heapType == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = heapType;
    desc.NumDescriptors = heapSize;
    desc.Flags = shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    desc.NodeMask = 0;
    const HRESULT result = device_->d3d->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap));
    if (FAILED(result)) {
        printD3D12Error("CreateDescriptorHeap", result);
        heap = nullptr;
        // No free range: every allocation fails.
        ranges_ = std::make_unique<D3D12DescriptorRanges>(0);
        return;
    }
    cpuStart_ = cpuHandleForHeapStart(heap);
    // D3D12 lets only view and sampler heaps be shader visible, so render target and depth heaps
    // have no GPU start to ask for.
    if (shaderVisible) {
        gpuStart_ = gpuHandleForHeapStart(heap);
    }
    increment_ = device_->d3d->GetDescriptorHandleIncrementSize(heapType);
    ranges_ = std::make_unique<D3D12DescriptorRanges>(heapSize);
}

D3D12DescriptorHeapAllocator::~D3D12DescriptorHeapAllocator() { releaseCom(heap); }

uint32_t D3D12DescriptorHeapAllocator::allocate(uint32_t count) { return ranges_->allocate(count); }

void D3D12DescriptorHeapAllocator::free(uint32_t offset, uint32_t count) { ranges_->free(offset, count); }

D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(uint32_t index) const {
    // The index is widened before the multiplication. With an increment of 32, slot 3 lies 96
    // bytes past the start.
    return {cpuStart_.ptr + SIZE_T(index) * increment_};
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(uint32_t index) const {
    return {gpuStart_.ptr + UINT64(index) * increment_};
}

} // namespace trelm
