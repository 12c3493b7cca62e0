// A plain Win32 window (no SDL) whose swap chain presents three cleared frames, is resized, and
// presents again at the new size.
#include "check.h"

namespace d3d12check {

namespace {

// Every message goes to the default handling, so the window keeps no state of its own and nothing
// here reacts to a size change. The swap chain's owner has to ask needsResize() itself after the
// messages are pumped.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Drains the queue without blocking, since PeekMessageW returns zero once it is empty. The null
// window filter covers the windows of the calling thread only, so this must run on the thread that
// created the window.
void pumpMessages() {
    MSG message = {};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Owns the window and its class for the length of the check.
class CheckWindow {
public:
    // Registers the class, then creates the window. If either step fails, handle stays null, which
    // is what the caller tests. registered_ is kept apart from handle so that the class is still
    // removed when only the window creation failed.
    CheckWindow() {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = windowProcedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        registered_ = RegisterClassExW(&windowClass) != 0;
        if (registered_) {
            // 320 by 240 is the outer size with caption and borders. The client area is smaller,
            // so the expected swap-chain size is read with clientSize() and not taken from these
            // numbers.
            handle = CreateWindowExW(0, kClassName, L"D3D12 check", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                     320, 240, nullptr, nullptr, windowClass.hInstance, nullptr);
        }
        if (handle != nullptr) {
            ShowWindow(handle, SW_SHOW);
            pumpMessages();
        }
    }
    // The window goes first because a class cannot be unregistered while a window of it still
    // exists.
    ~CheckWindow() {
        if (handle != nullptr) {
            DestroyWindow(handle);
            pumpMessages();
        }
        if (registered_) {
            UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
        }
    }
    // A copy would destroy the same window and unregister the same class twice.
    CheckWindow(const CheckWindow&) = delete;
    CheckWindow& operator=(const CheckWindow&) = delete;

    void clientSize(uint32_t& width, uint32_t& height) const {
        RECT rect = {};
        GetClientRect(handle, &rect);
        width = static_cast<uint32_t>(rect.right - rect.left);
        height = static_cast<uint32_t>(rect.bottom - rect.top);
    }

    HWND handle = nullptr;

private:
    static constexpr const wchar_t* kClassName = L"TrelmD3D12Check";
    bool registered_ = false;
};

// One frame: wait for the swap chain, clear the acquired texture, present it.
bool presentClearedFrame(Gpu& gpu, RenderSwapChain& swapChain, RenderColor color) {
    {
        // The inner scope limits the watchdog to the wait. Its destructor disarms it as soon as
        // wait() returns; a wait longer than 30 seconds ends the process.
        Watchdog watchdog("the swap chain's wait", 30);
        swapChain.wait();
    }
    uint32_t index = 0;
    // The swap chain picks the index, and the same index must be handed to present() below.
    if (!swapChain.acquireTexture(nullptr, &index)) {
        return false;
    }
    RenderTexture* texture = swapChain.getTexture(index);
    if (texture == nullptr) {
        return false;
    }
    const RenderTexture* attachments[] = {texture};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    std::unique_ptr<RenderFramebuffer> framebuffer = gpu.device->createFramebuffer(framebufferDesc);
    // Compares the framebuffer made from the acquired texture with the swap chain's own size, so a
    // texture left at the old size after a resize fails the frame.
    if (framebuffer->getWidth() != swapChain.getWidth() || framebuffer->getHeight() != swapChain.getHeight()) {
        return false;
    }
    std::unique_ptr<RenderCommandList> list = gpu.direct->createCommandList();
    list->begin();
    const RenderTextureBarrier toColor[] = {{texture, RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toColor, 1);
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, color);
    // A texture must be back in the present layout before it is presented, so this barrier follows
    // the clear in the same list.
    const RenderTextureBarrier toPresent[] = {{texture, RenderTextureLayout::PRESENT}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toPresent, 1);
    list->end();
    if (!gpu.run(*gpu.direct, *gpu.directFence, *list)) {
        return false;
    }
    const bool presented = swapChain.present(index, nullptr, 0);
    pumpMessages();
    return presented;
}

} // namespace

bool checkSwapChain(Gpu& gpu) {
    // Declared before the swap chain, so it is destroyed after it and the swap chain does not
    // outlive its window.
    CheckWindow window;
    if (!check(window.handle != nullptr, "Win32 window")) {
        return false;
    }
    RenderSwapChainDesc desc;
    desc.window = window.handle;
    desc.format = B8G8R8A8_UNORM;
    desc.textureCount = 2;
    desc.maxFrameLatency = 1;
    std::unique_ptr<RenderSwapChain> swapChain = gpu.direct->createSwapChain(desc);
    uint32_t width = 0;
    uint32_t height = 0;
    window.clientSize(width, height);
    // The chain of || stops at the first failed check, so later ones neither run nor print. Of two
    // textures, index 1 is the last valid one and index 2 must give null.
    if (!check(!swapChain->isEmpty() && swapChain->getWidth() == width && swapChain->getHeight() == height,
               "swap chain at the client size") ||
        !check(swapChain->getTextureCount() == 2 && swapChain->getTexture(1) != nullptr &&
                   swapChain->getTexture(2) == nullptr,
               "two swap-chain textures") ||
        !check(!swapChain->needsResize(), "no resize needed yet")) {
        return false;
    }
    const RenderColor colors[3] = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
    // Three frames on two textures mean that at least one texture is acquired, cleared and
    // presented a second time.
    for (const RenderColor& color : colors) {
        if (!check(presentClearedFrame(gpu, *swapChain, color), "cleared frame presented")) {
            return false;
        }
    }

    // The flags make the call ignore the position and the null insert-after window, so only the
    // outer size changes.
    SetWindowPos(window.handle, nullptr, 0, 0, 480, 360, SWP_NOMOVE | SWP_NOZORDER);
    pumpMessages();
    window.clientSize(width, height);
    // The order matters: needsResize() has to be true before resize() and false after it, against
    // the client size read again above.
    if (!check(swapChain->needsResize(), "a resized window needs a resize") ||
        !check(swapChain->resize(), "swap chain resized") ||
        !check(swapChain->getWidth() == width && swapChain->getHeight() == height && !swapChain->needsResize(),
               "swap chain at the new size")) {
        return false;
    }
    return check(presentClearedFrame(gpu, *swapChain, colors[0]), "frame presented after the resize");
}

} // namespace d3d12check
