// Which adapter the device is made on, and what the device reports of it.
#include "d3d12_rules.h"

namespace trelm {

// describe returns false past the last adapter, which ends the loop. Skipped adapters leave no
// gap, so a position in this list is not an adapter index.
std::vector<std::string> listD3D12AdapterNames(D3D12AdapterSource& source) {
    std::vector<std::string> names;
    D3D12AdapterInfo info;
    for (uint32_t i = 0; source.describe(i, info); i++) {
        if ((info.flags & kD3D12SkippedAdapterFlags) == 0) {
            names.push_back(info.name);
        }
    }
    return names;
}

// Takes the adapter with the most dedicated memory, unless one bears the preferred name, which
// wins at once. On equal memory the earlier one stays: 4, 8 and 8 GB choose index 1. Returns -1
// when no adapter qualifies.
int32_t chooseD3D12Adapter(D3D12AdapterSource& source, const std::string& preferredName) {
    int32_t chosen = -1;
    uint64_t chosenMemory = 0;
    D3D12AdapterInfo info;
    for (uint32_t i = 0; source.describe(i, info); i++) {
        if ((info.flags & kD3D12SkippedAdapterFlags) != 0) {
            continue;
        }
        HRESULT shaderModelResult = S_OK;
        if (!source.open(i, shaderModelResult)) {
            continue;
        }
        // A runtime that does not know the highest model asked for answers E_INVALIDARG and leaves
        // the model asked for; any other failure rules the adapter out.
        if (FAILED(shaderModelResult) && shaderModelResult != E_INVALIDARG) {
            source.discard(i);
            continue;
        }
        const bool preferred = info.name == preferredName;
        // The first test lets an adapter that reports no dedicated memory be chosen when nothing
        // better has come yet.
        if (chosen < 0 || info.dedicatedVideoMemory > chosenMemory || preferred) {
            // May happen several times in one search; the last adapter kept is the one returned.
            source.keep(i);
            chosen = static_cast<int32_t>(i);
            chosenMemory = info.dedicatedVideoMemory;
            if (preferred) {
                break;
            }
        } else {
            source.discard(i);
        }
    }
    return chosen;
}

// Mixes fixed answers with queried ones. A tier counts only when its options query was answered,
// so a failed query reads as an absent feature.
RenderDeviceCapabilities makeD3D12Capabilities(const D3D12FeatureAnswers& answers, uint64_t dedicatedVideoMemory) {
    RenderDeviceCapabilities capabilities;
    capabilities.geometryShader = true;
    capabilities.raytracing = answers.options5 && answers.raytracingTier >= D3D12_RAYTRACING_TIER_1_0;
    capabilities.raytracingStateUpdate = answers.options5 && answers.raytracingTier >= D3D12_RAYTRACING_TIER_1_1;
    capabilities.sampleLocations = answers.options2 && answers.programmableSamplePositionsTier > 0;
    capabilities.resolveModes = answers.options2;
    capabilities.descriptorIndexing = true;
    capabilities.scalarBlockLayout = true;
    capabilities.bufferDeviceAddress = true;
    capabilities.samplerMirrorClampToEdge = true;
    capabilities.presentWait = true;
    capabilities.displayTiming = false;
    capabilities.dualSourceBlending = true;
    capabilities.specializedShaders = true;
    capabilities.preferredSwapChainFormat = B8G8R8A8_UNORM;
    capabilities.maxTextureSize = 16384;
    // The shift gives 512 MiB in bytes; an adapter with exactly that much does not prefer HDR.
    capabilities.preferHDR = dedicatedVideoMemory > (512ull << 20);
    return capabilities;
}

} // namespace trelm
