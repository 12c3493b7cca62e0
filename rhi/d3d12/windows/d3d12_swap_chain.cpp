// A flip-discard swap chain on a window, with a frame-latency waitable object and tearing where the
// system allows it. Whether it is empty, needs a resize or may hand out its textures is decided by
// D3D12SwapChainState over the calls below; a swap chain that failed anywhere hands out nothing
// until a resize succeeds.
#include "d3d12_commands.h"
#include "platform/log.h"

namespace trelm {

// Shows rendered images in a window through DXGI. The constructor creates the swap chain, wraps
// its back buffers in textures and reports the outcome to state, which the later calls consult. A
// frame typically goes through wait, acquireTexture, getTexture and present, with needsResize
// telling when resize is due. The creation flags are stored because resizing and presenting depend
// on them too.
static_assert(kD3D12SwapChainFlagFrameLatencyWaitable == DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT);
// The computed flags go to DXGI unconverted, so the constants have to match its own.
static_assert(kD3D12SwapChainFlagAllowTearing == DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING);
static_assert(kD3D12PresentAllowTearing == DXGI_PRESENT_ALLOW_TEARING);

D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue* owner, const RenderSwapChainDesc& swapChainDesc)
    : desc(swapChainDesc), queue(owner) {
    D3D12Device* device = queue->device;
    nativeFormat = toDXGI(desc.format);
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    clientSize(clientWidth, clientHeight);
    flags = d3d12SwapChainFlags(device->renderInterface->tearingSupported);

    DXGI_SWAP_CHAIN_DESC1 chainDesc = {};
    chainDesc.Width = clientWidth;
    chainDesc.Height = clientHeight;
    chainDesc.Format = nativeFormat;
    chainDesc.Stereo = FALSE;
    chainDesc.SampleDesc.Count = 1;
    chainDesc.SampleDesc.Quality = 0;
    chainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    chainDesc.BufferCount = desc.textureCount;
    chainDesc.Scaling = DXGI_SCALING_STRETCH;
    chainDesc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    chainDesc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    chainDesc.Flags = flags;

    if (queue->d3d == nullptr) {
        platform::log_error("d3d12", "A swap chain was asked of a command queue whose creation failed.");
        return;
    }
    auto* window = static_cast<HWND>(desc.window);
    IDXGIFactory4* factory = device->renderInterface->dxgiFactory;
    IDXGISwapChain1* swapChain1 = nullptr;
    HRESULT result = factory->CreateSwapChainForHwnd(queue->d3d, window, &chainDesc, nullptr, nullptr, &swapChain1);
    if (FAILED(result)) {
        printD3D12Error("CreateSwapChainForHwnd", result);
        return;
    }
    // The first interface is released whatever the outcome, since on success d3d holds its own
    // reference.
    result = swapChain1->QueryInterface(IID_PPV_ARGS(&d3d));
    swapChain1->Release();
    if (FAILED(result)) {
        printD3D12Error("QueryInterface", result);
        d3d = nullptr;
        return;
    }
    // Stops DXGI from switching to full screen by itself on Alt+Enter.
    result = factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(result)) {
        printD3D12Error("MakeWindowAssociation", result);
        releaseCom(d3d);
        return;
    }
    // Unlike the failures above, this one is only reported and the swap chain stays in use.
    result = d3d->SetMaximumFrameLatency(desc.maxFrameLatency);
    if (FAILED(result)) {
        printD3D12Error("SetMaximumFrameLatency", result);
    }
    waitableObject = d3d->GetFrameLatencyWaitableObject();

    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.format = desc.format;
    textureDesc.depth = 1;
    textureDesc.mipLevels = 1;
    textureDesc.arraySize = 1;
    textureDesc.flags = RenderTextureFlag::RENDER_TARGET;
    // The wrappers are made once without a buffer; fetchBuffers puts the D3D12 buffers into them.
    for (uint32_t i = 0; i < desc.textureCount; i++) {
        textures.push_back(std::make_unique<D3D12Texture>(device, textureDesc));
    }
    const bool fetched = fetchBuffers(clientWidth, clientHeight);
    // Fetching can fail part way: if buffer 2 of three fails, buffers 0 and 1 are already held and
    // are released here.
    if (!fetched) {
        releaseBuffers();
    }
    state.created(true, fetched, clientWidth, clientHeight);
}

D3D12SwapChain::~D3D12SwapChain() {
    releaseBuffers();
    textures.clear();
    if (waitableObject != nullptr) {
        CloseHandle(waitableObject);
    }
    releaseCom(d3d);
}

// Yields 0 by 0 without a window or when the query fails; a minimised window has an empty client
// area as well.
void D3D12SwapChain::clientSize(uint32_t& width, uint32_t& height) const {
    RECT rect = {};
    if (desc.window == nullptr || !GetClientRect(static_cast<HWND>(desc.window), &rect)) {
        width = 0;
        height = 0;
        return;
    }
    width = static_cast<uint32_t>(rect.right - rect.left);
    height = static_cast<uint32_t>(rect.bottom - rect.top);
}

// DXGI refuses to resize while references to back buffers remain, so this has to run before
// resizeBuffers. The texture wrappers themselves stay.
void D3D12SwapChain::releaseBuffers() {
    for (const std::unique_ptr<D3D12Texture>& texture : textures) {
        releaseCom(texture->d3d);
    }
}

// The flags are the ones from creation, because DXGI does not let a resize add or drop the
// waitable object.
bool D3D12SwapChain::resizeBuffers() {
    // Count, size from the window and format kept.
    const HRESULT result = d3d->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, flags);
    if (FAILED(result)) {
        printD3D12Error("ResizeBuffers", result);
        return false;
    }
    return true;
}

// Takes each buffer from DXGI and resets the tracked size, state and layout of its wrapper. It
// stops at the first failure and leaves the buffers fetched so far to the caller.
bool D3D12SwapChain::fetchBuffers(uint32_t width, uint32_t height) {
    for (size_t i = 0; i < textures.size(); i++) {
        D3D12Texture& texture = *textures[i];
        const HRESULT result = d3d->GetBuffer(static_cast<UINT>(i), IID_PPV_ARGS(&texture.d3d));
        if (FAILED(result)) {
            printD3D12Error("GetBuffer", result);
            texture.d3d = nullptr;
            return false;
        }
        texture.desc.width = width;
        texture.desc.height = height;
        // In D3D12, COMMON and PRESENT are the same state, so this agrees with the layout set
        // below.
        texture.resourceStates = D3D12_RESOURCE_STATE_COMMON;
        texture.layout = RenderTextureLayout::PRESENT;
    }
    return true;
}

// Presents on the queue the swap chain was created with, after the work already submitted there.
// The parameters are unused, as DXGI tracks the current buffer itself.
bool D3D12SwapChain::present(uint32_t, RenderCommandSemaphore**, uint32_t) {
    if (state.isEmpty()) {
        return false;
    }
    // The creation flags matter here because DXGI accepts a tearing present only on a swap chain
    // created for it, and only with sync interval 0.
    const D3D12PresentCall call = d3d12PresentCall(vsyncEnabled, desc.presentWaitEnabled, flags);
    const HRESULT result = d3d->Present(call.syncInterval, call.flags);
    if (FAILED(result)) {
        printD3D12Error("Present", result);
        return false;
    }
    return true;
}

// Blocks until DXGI is ready to take another frame, which bounds the queued frames by
// maxFrameLatency. Without a waitable object it returns at once.
void D3D12SwapChain::wait() {
    if (waitableObject != nullptr) {
        WaitForSingleObject(waitableObject, INFINITE);
    }
}

// The state object runs the resize and is given this swap chain to work on.
bool D3D12SwapChain::resize() { return state.resize(*this); }

// Reads the window's size anew on each call and leaves the comparison to state.
bool D3D12SwapChain::needsResize() const {
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    clientSize(clientWidth, clientHeight);
    return state.needsResize(clientWidth, clientHeight);
}

// Gives null while the buffers are not ready or when the index is out of range. The swap chain
// keeps ownership of the texture.
RenderTexture* D3D12SwapChain::getTexture(uint32_t textureIndex) {
    if (!state.buffersReady() || textureIndex >= textures.size()) {
        return nullptr;
    }
    return textures[textureIndex].get();
}

// On false, textureIndex is left unwritten. Otherwise it receives the index of the buffer DXGI
// will present next.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore*, uint32_t* textureIndex) {
    if (state.isEmpty()) {
        return false;
    }
    *textureIndex = d3d->GetCurrentBackBufferIndex();
    return true;
}

} // namespace trelm
