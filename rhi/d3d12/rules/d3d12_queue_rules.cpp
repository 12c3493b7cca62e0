/*
 * Works out swap-chain and present parameters, tracks whether a swap chain's buffers are usable,
 * describes framebuffer attachment views and converts timestamps. The flags from
 * d3d12SwapChainFlags feed d3d12PresentCall, which allows tearing only if the chain was made with
 * it. D3D12SwapChainState first learns the outcome of creation through created, then drives each
 * resize through a port that does the actual window and DXGI work. Both view builders rely on one
 * shared step that reduces texture and view to a shape, then copy that shape into the matching
 * D3D12 union member.
 */
#include <algorithm>

#include "d3d12_queue_rules.h"

namespace trelm {

// Gives 0x840 with tearing support and 0x40 without.
uint32_t d3d12SwapChainFlags(bool tearingSupported) {
    return kD3D12SwapChainFlagFrameLatencyWaitable | (tearingSupported ? kD3D12SwapChainFlagAllowTearing : 0);
}

// The interval is 1 only with vsync and the tearing flag is set only without it, so the two never
// meet; DXGI accepts tearing with interval 0 alone. With flags 0x840, vsync off gives interval 0
// and flag 0x200, while vsync on with present waiting gives 0 and 0.
D3D12PresentCall d3d12PresentCall(bool vsyncEnabled, bool presentWaitEnabled, uint32_t swapChainFlags) {
    D3D12PresentCall call;
    call.syncInterval = vsyncEnabled && !presentWaitEnabled ? 1 : 0;
    call.flags =
        !vsyncEnabled && (swapChainFlags & kD3D12SwapChainFlagAllowTearing) != 0 ? kD3D12PresentAllowTearing : 0;
    return call;
}

// The size is stored even when creation failed; buffersReady then stays false, so isEmpty and
// needsResize both report true.
void D3D12SwapChainState::created(bool made, bool buffersFetched, uint32_t clientWidth, uint32_t clientHeight) {
    made_ = made;
    buffersReady_ = made && buffersFetched;
    width_ = clientWidth;
    height_ = clientHeight;
}

bool D3D12SwapChainState::resize(D3D12SwapChainPort& port) {
    // Writes straight into the stored size, so the getters follow the window even when the resize
    // goes no further. For a minimised window of 0 by 0 the buffers stay ready, isEmpty turns true
    // through the size, and needsResize turns true once the window has an area again.
    port.clientSize(width_, height_);
    if (width_ == 0 || height_ == 0 || !made_) {
        return false;
    }
    // Cleared before the first step that can fail, so each early return below leaves the chain
    // marked as needing a resize.
    buffersReady_ = false;
    port.releaseBuffers();
    if (!port.resizeBuffers()) {
        return false;
    }
    if (!port.fetchBuffers(width_, height_)) {
        // Whatever was fetched goes again, so that no texture holds a buffer of a broken set.
        port.releaseBuffers();
        return false;
    }
    buffersReady_ = true;
    return true;
}

bool D3D12SwapChainState::needsResize(uint32_t clientWidth, uint32_t clientHeight) const {
    return !buffersReady() || clientWidth != width_ || clientHeight != height_;
}

bool D3D12SwapChainState::isEmpty() const { return !buffersReady() || width_ == 0 || height_ == 0; }

namespace {

// Layers left from `first` of `total`, at most `wanted`.
uint32_t layersLeft(uint32_t total, uint32_t first, uint32_t wanted) {
    // The comparison comes first because the unsigned subtraction would wrap for a first layer
    // past the end. With 6 layers, first 4 and 8 wanted, 2 remain; from layer 6 on the result is
    // 0.
    return first < total ? std::min(total - first, wanted) : 0;
}

// The fields both view kinds share, worked out once.
struct AttachmentView {
    enum class Kind : uint8_t {
        NONE,
        TEXTURE1D,
        TEXTURE1DARRAY,
        TEXTURE2D,
        TEXTURE2DMS,
        TEXTURE2DARRAY,
        TEXTURE2DMSARRAY,
        TEXTURE3D
    };
    // NONE stays in place for an unknown or unhandled dimension and ends as an UNKNOWN view
    // dimension in both builders.
    Kind kind = Kind::NONE;
    uint32_t mipSlice = 0;
    uint32_t firstSlice = 0;
    uint32_t arraySize = 0;
};

// Reduces a texture and its optional view to the fields an attachment needs. The array form
// follows the texture, not the view: one layer of a 6-layer 2D texture, at index 2, still becomes
// TEXTURE2DARRAY with first slice 2 and size 1, because the plain 2D form has no field to select a
// slice.
AttachmentView attachmentView(const RenderTextureDesc& texture, const RenderTextureViewDesc* view) {
    const bool multisampled = texture.multisampling.sampleCount >= 2;
    const bool array = texture.arraySize >= 2;
    AttachmentView out;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    if (view != nullptr) {
        dimension = view->dimension;
        out.mipSlice = view->mipSlice;
        out.firstSlice = view->arrayIndex;
        out.arraySize = layersLeft(texture.arraySize, view->arrayIndex, view->arraySize);
    } else {
        // Without a view the attachment covers mip 0 and all layers from layer 0.
        switch (texture.dimension) {
        case RenderTextureDimension::TEXTURE_1D: dimension = RenderTextureViewDimension::TEXTURE_1D; break;
        case RenderTextureDimension::TEXTURE_2D: dimension = RenderTextureViewDimension::TEXTURE_2D; break;
        case RenderTextureDimension::TEXTURE_3D: dimension = RenderTextureViewDimension::TEXTURE_3D; break;
        default: break;
        }
        out.arraySize = texture.arraySize;
    }
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        out.kind = array ? AttachmentView::Kind::TEXTURE1DARRAY : AttachmentView::Kind::TEXTURE1D;
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        if (array) {
            out.kind = multisampled ? AttachmentView::Kind::TEXTURE2DMSARRAY : AttachmentView::Kind::TEXTURE2DARRAY;
        } else {
            out.kind = multisampled ? AttachmentView::Kind::TEXTURE2DMS : AttachmentView::Kind::TEXTURE2D;
        }
        break;
    case RenderTextureViewDimension::TEXTURE_3D: out.kind = AttachmentView::Kind::TEXTURE3D; break;
    default: break;
    }
    return out;
}

} // namespace

D3D12_RENDER_TARGET_VIEW_DESC makeFramebufferRTV(const RenderTextureDesc& texture, const RenderTextureViewDesc* view) {
    D3D12_RENDER_TARGET_VIEW_DESC desc = {};
    desc.Format = toDXGI(view != nullptr ? view->format : texture.format);
    const AttachmentView shape = attachmentView(texture, view);
    switch (shape.kind) {
    case AttachmentView::Kind::TEXTURE1D:
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1D;
        desc.Texture1D.MipSlice = shape.mipSlice;
        break;
    case AttachmentView::Kind::TEXTURE1DARRAY:
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1DARRAY;
        desc.Texture1DArray.MipSlice = shape.mipSlice;
        desc.Texture1DArray.FirstArraySlice = shape.firstSlice;
        desc.Texture1DArray.ArraySize = shape.arraySize;
        break;
    case AttachmentView::Kind::TEXTURE2D:
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipSlice = shape.mipSlice;
        desc.Texture2D.PlaneSlice = 0;
        break;
    // Multisampled textures have a single mip level, so the multisampled forms carry no mip slice.
    case AttachmentView::Kind::TEXTURE2DMS: desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS; break;
    case AttachmentView::Kind::TEXTURE2DARRAY:
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray.MipSlice = shape.mipSlice;
        desc.Texture2DArray.FirstArraySlice = shape.firstSlice;
        desc.Texture2DArray.ArraySize = shape.arraySize;
        desc.Texture2DArray.PlaneSlice = 0;
        break;
    case AttachmentView::Kind::TEXTURE2DMSARRAY:
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
        desc.Texture2DMSArray.FirstArraySlice = shape.firstSlice;
        desc.Texture2DMSArray.ArraySize = shape.arraySize;
        break;
    case AttachmentView::Kind::TEXTURE3D:
        desc.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        desc.Texture3D.MipSlice = shape.mipSlice;
        // Binds one depth slice, the first, of the chosen mip.
        desc.Texture3D.FirstWSlice = 0;
        desc.Texture3D.WSize = 1;
        break;
    default: desc.ViewDimension = D3D12_RTV_DIMENSION_UNKNOWN; break;
    }
    return desc;
}

D3D12_DEPTH_STENCIL_VIEW_DESC makeFramebufferDSV(const RenderTextureDesc& texture, const RenderTextureViewDesc* view,
                                                 bool readOnly) {
    D3D12_DEPTH_STENCIL_VIEW_DESC desc = {};
    desc.Format = toDXGI(view != nullptr ? view->format : texture.format);
    // The typeless format is meant for the resource; a depth view needs the typed one that names
    // its depth and stencil parts.
    if (desc.Format == DXGI_FORMAT_R32G8X24_TYPELESS) {
        desc.Format = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
    }
    desc.Flags = readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    const AttachmentView shape = attachmentView(texture, view);
    switch (shape.kind) {
    case AttachmentView::Kind::TEXTURE1D:
        desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1D;
        desc.Texture1D.MipSlice = shape.mipSlice;
        break;
    case AttachmentView::Kind::TEXTURE1DARRAY:
        desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1DARRAY;
        desc.Texture1DArray.MipSlice = shape.mipSlice;
        desc.Texture1DArray.FirstArraySlice = shape.firstSlice;
        desc.Texture1DArray.ArraySize = shape.arraySize;
        break;
    case AttachmentView::Kind::TEXTURE2D:
        desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipSlice = shape.mipSlice;
        break;
    case AttachmentView::Kind::TEXTURE2DMS: desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS; break;
    case AttachmentView::Kind::TEXTURE2DARRAY:
        desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray.MipSlice = shape.mipSlice;
        desc.Texture2DArray.FirstArraySlice = shape.firstSlice;
        desc.Texture2DArray.ArraySize = shape.arraySize;
        break;
    case AttachmentView::Kind::TEXTURE2DMSARRAY:
        desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
        desc.Texture2DMSArray.FirstArraySlice = shape.firstSlice;
        desc.Texture2DMSArray.ArraySize = shape.arraySize;
        break;
    default:
        // No depth view of a 3D texture.
        desc.ViewDimension = D3D12_DSV_DIMENSION_UNKNOWN;
        break;
    }
    return desc;
}

uint64_t d3d12TimestampNanoseconds(uint64_t ticks, uint64_t frequency) {
    if (frequency == 0) {
        return 0;
    }
    // The 128-bit product keeps every tick count exact where a double would round.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * 1000000000u / frequency);
}

} // namespace trelm
