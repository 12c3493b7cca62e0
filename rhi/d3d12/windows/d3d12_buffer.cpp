/*
 * Creates one GPU buffer from its description, keeps the resource together with its states and
 * pool placement, and gives the CPU mapped access to it. The constructor leaves the creation to
 * createD3D12Resource. When d3d is null, map, unmap, setName and getDeviceAddress do nothing or
 * return null or 0.
 */
#include "d3d12_private.h"

namespace trelm {

D3D12Buffer::D3D12Buffer(D3D12Device* owner, D3D12Pool* ownerPool, const RenderBufferDesc& bufferDesc)
    : device(owner), pool(ownerPool), desc(bufferDesc) {
    const D3D12_RESOURCE_DESC resourceDesc = makeBufferResourceDesc(desc);
    resourceStates = initialBufferState(desc);
    D3D12ResourceRequest request;
    request.desc = &resourceDesc;
    request.initialState = resourceStates;
    request.heapType = toD3D12(desc.heapType);
    request.committed = desc.committed;
    request.buffer = true;
    request.pool = pool;
    createD3D12Resource(device, request, &d3d, placement);
}

D3D12Buffer::~D3D12Buffer() {
    // The resource goes first, because it may occupy the memory that its placement then gives back
    // to the pool.
    releaseCom(d3d);
    releaseD3D12Placement(pool, placement);
}

void* D3D12Buffer::map(uint32_t subresource, const RenderRange* readRange) {
    if (d3d == nullptr) {
        return nullptr;
    }
    D3D12_RANGE range = {};
    // To D3D12 a null range means the CPU may read the whole subresource, while an empty one such
    // as {0, 0} means it reads nothing. The range does not shift the returned pointer, which stays
    // at the start of the subresource.
    if (readRange != nullptr) {
        range = {static_cast<SIZE_T>(readRange->begin), static_cast<SIZE_T>(readRange->end)};
    }
    void* data = nullptr;
    const HRESULT result = d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &data);
    if (FAILED(result)) {
        printD3D12Error("Map", result);
        return nullptr;
    }
    return data;
}

void D3D12Buffer::unmap(uint32_t subresource, const RenderRange* writtenRange) {
    if (d3d == nullptr) {
        return;
    }
    D3D12_RANGE range = {};
    if (writtenRange != nullptr) {
        range = {static_cast<SIZE_T>(writtenRange->begin), static_cast<SIZE_T>(writtenRange->end)};
    }
    d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string& name) {
    if (d3d != nullptr) {
        d3d->SetName(utf8ToWide(name).c_str());
    }
}

uint64_t D3D12Buffer::getDeviceAddress() const { return d3d != nullptr ? d3d->GetGPUVirtualAddress() : 0; }

} // namespace trelm
