// The inspector host's Win32 and D3D12 steps over Dear ImGui's Win32 and D3D12 back ends.

#include "imgui_host_windows.h"

#include <backends/imgui_impl_dx12.h>
#include <backends/imgui_impl_win32.h>
#include <imgui.h>

// The Win32 back end's window procedure; its header leaves the declaration to the caller, so that
// it need not include windows.h.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace Vexil {

bool ImGuiWindowsBackEnds::init(trelm::D3D12Device* device, trelm::D3D12SwapChain* swapChain) {
    window_ = static_cast<HWND>(swapChain->getWindow());
    platformBackEnd_ = ImGui_ImplWin32_Init(window_);
    if (device == nullptr) {
        return platformBackEnd_;
    }
    const trelm::RenderDescriptorRange fontRange{trelm::RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr};
    trelm::RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = &fontRange;
    setDesc.descriptorRangesCount = 1;
    setDesc.lastRangeIsBoundless = false;
    fontDescriptorSet = device->createDescriptorSet(setDesc);
    const auto* fontSet = static_cast<const trelm::D3D12DescriptorSet*>(fontDescriptorSet.get());
    trelm::D3D12DescriptorHeapAllocator& views = *device->viewHeapAllocator;
    const uint32_t slot = fontSet->viewAllocation.offset;
    rendererBackEnd_ = ImGui_ImplDX12_Init(device->d3d, 2, swapChain->nativeFormat, views.heap,
                                           views.getCPUHandleAt(slot), views.getGPUHandleAt(slot));
    // The font texture goes up now, not at the first frame.
    const bool uploaded = rendererBackEnd_ && ImGui_ImplDX12_CreateDeviceObjects();
    return platformBackEnd_ && uploaded;
}

void ImGuiWindowsBackEnds::newFrame() {
    if (platformBackEnd_) {
        ImGui_ImplWin32_NewFrame();
    }
    if (rendererBackEnd_) {
        ImGui_ImplDX12_NewFrame();
    }
}

void ImGuiWindowsBackEnds::draw(trelm::D3D12CommandList* commandList, ImDrawData* drawData) {
    if (drawData == nullptr || !rendererBackEnd_) {
        return;
    }
    commandList->setDescriptorHeaps();
    ImGui_ImplDX12_RenderDrawData(drawData, commandList->d3d);
}

bool ImGuiWindowsBackEnds::handleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ImGui_ImplWin32_WndProcHandler(window_, message, wParam, lParam) != 0;
}

void ImGuiWindowsBackEnds::shutdown() {
    if (rendererBackEnd_) {
        ImGui_ImplDX12_Shutdown();
        rendererBackEnd_ = false;
    }
    if (platformBackEnd_) {
        ImGui_ImplWin32_Shutdown();
        platformBackEnd_ = false;
    }
    fontDescriptorSet.reset();
}

} // namespace Vexil
