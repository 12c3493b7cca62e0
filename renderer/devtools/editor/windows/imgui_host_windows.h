#pragma once
// The inspector host's Windows steps: Dear ImGui's Win32 platform back end on the swap chain's
// native window and its D3D12 renderer back end over the D3D12 back end's device. The host (see
// vexil/imgui_host.h for the SDL2 and Vulkan steps) creates Dear ImGui's context first and calls
// these in its own order: init after the context exists, newFrame before Dear ImGui's new frame,
// draw with the ended frame's draw data, handleWindowMessage from the application's message hook,
// shutdown before the context is destroyed.
//
// Threads and locks as the host's: every call under the present queue's inspector lock, newFrame
// on the Gfx Thread inside the host's frameMutex, draw on the present thread inside it too.

#include <windows.h>

#include <memory>

#include "d3d12_commands.h"

struct ImDrawData;

namespace Vexil {

class ImGuiWindowsBackEnds {
public:
    ImGuiWindowsBackEnds() = default;
    ImGuiWindowsBackEnds(const ImGuiWindowsBackEnds&) = delete;
    ImGuiWindowsBackEnds& operator=(const ImGuiWindowsBackEnds&) = delete;

    // The Win32 back end on the swap chain's window; then, with a device, one descriptor of the
    // device's shader-visible view heap reserved for the font texture (a set of one texture range),
    // the D3D12 back end on the device with two frames in flight, the swap chain's colour format,
    // that heap and the slot's two handles, and the font texture uploaded through it. Without a
    // device (another graphics API) only the platform back end is made. False when a back end
    // could not be initialised (the host records no failure of its own and goes on).
    bool init(trelm::D3D12Device* device, trelm::D3D12SwapChain* swapChain);
    // The new frames of the Win32 back end and, when made, the D3D12 back end.
    void newFrame();
    // Records the draw data into the list, which is recording inside the swap chain's framebuffer:
    // the device's shader-visible heaps are bound first, then the D3D12 back end records. Nothing
    // without draw data or without the D3D12 back end.
    void draw(trelm::D3D12CommandList* commandList, ImDrawData* drawData);
    // The message, with the swap chain's window, to the Win32 back end's window procedure; true
    // when it consumed it.
    bool handleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Shuts down the D3D12 back end, then the Win32 back end, then releases the font's descriptor.
    void shutdown();

    // The reserved font descriptor (D3D12 only).
    std::unique_ptr<trelm::RenderDescriptorSet> fontDescriptorSet;

private:
    HWND window_ = nullptr;
    bool platformBackEnd_ = false;
    bool rendererBackEnd_ = false;
};

} // namespace Vexil
