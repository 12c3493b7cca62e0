/*
 * Creates a texture's resource and placement through the D3D12 resource helper, or, with the
 * second constructor, records the description of a resource the object does not own. The ownership
 * flag decides whether the destructor releases anything. Views keep a plain pointer to the texture
 * they were made from.
 */
#include "d3d12_private.h"

namespace trelm {

D3D12Texture::D3D12Texture(D3D12Device* owner, D3D12Pool* ownerPool, const RenderTextureDesc& textureDesc)
    : device(owner), pool(ownerPool), desc(textureDesc) {
    // The clear value is read from textureDesc below, while the caller's pointer is still valid;
    // the stored copy drops that pointer so it cannot dangle later.
    desc.optimizedClearValue = nullptr;
    const D3D12_RESOURCE_DESC resourceDesc = makeTextureResourceDesc(textureDesc);
    D3D12_CLEAR_VALUE clearValue = {};
    const bool hasClearValue = makeTextureClearValue(textureDesc, clearValue);
    D3D12ResourceRequest request;
    request.desc = &resourceDesc;
    request.initialState = D3D12_RESOURCE_STATE_COMMON;
    request.clearValue = hasClearValue ? &clearValue : nullptr;
    request.heapType = D3D12_HEAP_TYPE_DEFAULT;
    request.committed = textureDesc.committed;
    request.buffer = false;
    request.pool = pool;
    createD3D12Resource(device, request, &d3d, placement);
}

D3D12Texture::D3D12Texture(D3D12Device* owner, const RenderTextureDesc& textureDesc)
    : device(owner), ownsResource(false), desc(textureDesc) {
    desc.optimizedClearValue = nullptr;
}

D3D12Texture::~D3D12Texture() {
    if (ownsResource) {
        // The resource goes first, then the memory it was placed in.
        releaseCom(d3d);
        releaseD3D12Placement(pool, placement);
    }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<D3D12TextureView>(this, viewDesc);
}

void D3D12Texture::setName(const std::string& name) {
    if (d3d != nullptr) {
        d3d->SetName(utf8ToWide(name).c_str());
    }
}

D3D12TextureView::D3D12TextureView(D3D12Texture* viewed, const RenderTextureViewDesc& viewDesc)
    : texture(viewed), desc(viewDesc), info(makeTextureViewInfo(viewed->desc, viewDesc)) {}

} // namespace trelm
