// The submission side's rules that need no D3D12 runtime: present parameters, swap-chain flags and
// the swap chain's states across creation and resizes, the view descriptions of framebuffer
// attachments, and timestamp conversion. Built into the Windows back end and natively.
#pragma once

#include "d3d12_rules.h"

namespace trelm {

// --- Swap chains ---

// DXGI values (the DXGI headers are not part of the native build; the Windows build checks them).
constexpr uint32_t kD3D12SwapChainFlagFrameLatencyWaitable = 0x40;
constexpr uint32_t kD3D12SwapChainFlagAllowTearing = 0x800;
constexpr uint32_t kD3D12PresentAllowTearing = 0x200;

// A flip-model swap chain always has a frame-latency waitable object; it may tear when the system
// allows it.
uint32_t d3d12SwapChainFlags(bool tearingSupported);

struct D3D12PresentCall {
    uint32_t syncInterval = 0;
    uint32_t flags = 0;
};

// Sync interval 1 with vsync unless the caller waits for presents itself; without vsync the
// present may tear when the swap chain was made for it.
D3D12PresentCall d3d12PresentCall(bool vsyncEnabled, bool presentWaitEnabled, uint32_t swapChainFlags);

// What the swap chain's states ask of the window and of DXGI.
class D3D12SwapChainPort {
public:
    virtual ~D3D12SwapChainPort() = default;
    // The window's client area now.
    virtual void clientSize(uint32_t& width, uint32_t& height) const = 0;
    // Lets go of every texture's buffer (ResizeBuffers needs none held).
    virtual void releaseBuffers() = 0;
    // ResizeBuffers, keeping the count and format and taking the window's size; false (printed) on failure.
    virtual bool resizeBuffers() = 0;
    // Gives each texture its buffer at this size; false (printed) when one could not be had.
    virtual bool fetchBuffers(uint32_t width, uint32_t height) = 0;
};

// A swap chain that failed anywhere (creation, ResizeBuffers, fetching a buffer) is empty, needs a
// resize and hands out no texture; the next successful resize brings it back. One whose creation
// failed has nothing to resize and stays empty.
class D3D12SwapChainState {
public:
    // After creation: whether the swap chain was made, whether its textures got their buffers, and
    // the client size it was made at.
    void created(bool made, bool buffersFetched, uint32_t clientWidth, uint32_t clientHeight);
    // False when the window has no area (nothing is released then), creation failed, or a step failed.
    bool resize(D3D12SwapChainPort& port);
    bool needsResize(uint32_t clientWidth, uint32_t clientHeight) const;
    bool isEmpty() const;
    // The textures hold buffers of the swap chain: they may be handed out.
    bool buffersReady() const { return made_ && buffersReady_; }
    uint32_t getWidth() const { return width_; }
    uint32_t getHeight() const { return height_; }

private:
    bool made_ = false;
    bool buffersReady_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

// --- Framebuffers ---

// The view of a colour attachment: the view's format when a view is given, else the texture's;
// dimensions by the view (or, without one, the texture), multisampled and array forms by the
// texture's sample count and array size. A view's array size is cut to the layers left from its
// first one, as for every view.
D3D12_RENDER_TARGET_VIEW_DESC makeFramebufferRTV(const RenderTextureDesc& texture, const RenderTextureViewDesc* view);
// The same for the depth attachment (3D has no depth view); R32G8X24_TYPELESS becomes
// D32_FLOAT_S8X24_UINT, and a read-only attachment gets a read-only depth view.
D3D12_DEPTH_STENCIL_VIEW_DESC makeFramebufferDSV(const RenderTextureDesc& texture, const RenderTextureViewDesc* view,
                                                 bool readOnly);

// --- Query pools ---

// Ticks at `frequency` per second as whole nanoseconds (truncated, exact for any tick count); 0
// for a frequency of 0.
uint64_t d3d12TimestampNanoseconds(uint64_t ticks, uint64_t frequency);

} // namespace trelm
