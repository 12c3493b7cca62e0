/*
 * Makes the DXGI factory, asks it about tearing, lists the adapter names and creates devices.
 * Constructors cannot return a failure, so they leave a null pointer behind: createD3D12Interface
 * checks dxgiFactory and createDevice checks d3d, and both turn it into a null result. Devices are
 * given a pointer to the interface, which releases the factory when destroyed.
 */
#include <cwchar>

#include "d3d12_private.h"

namespace trelm {

bool D3D12FactoryAdapters::describe(uint32_t index, D3D12AdapterInfo& info) {
    IDXGIAdapter1* adapter = nullptr;
    // DXGI_ERROR_NOT_FOUND past the last adapter; any other failure ends the list as well.
    if (FAILED(factory_->EnumAdapters1(index, &adapter))) {
        return false;
    }
    DXGI_ADAPTER_DESC1 desc = {};
    const HRESULT result = adapter->GetDesc1(&desc);
    // The description is a copy, so the adapter can go before the result is checked and both paths
    // below release it.
    adapter->Release();
    if (FAILED(result)) {
        printD3D12Error("GetDesc1", result);
        // Listed nowhere, but the adapters after it still are.
        info = {};
        info.flags = kD3D12SkippedAdapterFlags;
        return true;
    }
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    info.name = wideToUtf8(desc.Description, wcsnlen(desc.Description, std::size(desc.Description)));
    info.dedicatedVideoMemory = desc.DedicatedVideoMemory;
    info.flags = desc.Flags;
    return true;
}

D3D12Interface::D3D12Interface() {
    HRESULT result = CreateDXGIFactory2(0, IID_PPV_ARGS(&dxgiFactory));
    if (FAILED(result)) {
        printD3D12Error("CreateDXGIFactory2", result);
        dxgiFactory = nullptr;
        return;
    }
    IDXGIFactory5* factory5 = nullptr;
    // The tearing query needs IDXGIFactory5. Where the system lacks it, tearingSupported stays
    // false and creation goes on.
    if (SUCCEEDED(dxgiFactory->QueryInterface(IID_PPV_ARGS(&factory5)))) {
        BOOL allowTearing = FALSE;
        result = factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowTearing, sizeof(allowTearing));
        // The query can succeed and still answer FALSE, so both are needed.
        tearingSupported = SUCCEEDED(result) && allowTearing;
        factory5->Release();
    }
    capabilities.shaderFormat = RenderShaderFormat::DXIL;
    D3D12FactoryAdapters adapters(dxgiFactory);
    deviceNames = listD3D12AdapterNames(adapters);
}

D3D12Interface::~D3D12Interface() { releaseCom(dxgiFactory); }

std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
    if (device->d3d == nullptr) {
        return nullptr;
    }
    return device;
}

const std::vector<std::string>& D3D12Interface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& D3D12Interface::getCapabilities() const { return capabilities; }

std::unique_ptr<RenderInterface> createD3D12Interface() {
    auto renderInterface = std::make_unique<D3D12Interface>();
    if (renderInterface->dxgiFactory == nullptr) {
        return nullptr;
    }
    return renderInterface;
}

} // namespace trelm
