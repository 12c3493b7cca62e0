// The game editor's "Render" tab: frame times, their averages, the texture pool, the shader
// count, the ubershader switches and the device's facts.
#include <array>
#include <cinttypes>

#include <imgui.h>

#include "vexil/application_window.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_item_log.h"
#include "vexil/present_queue.h"
#include "vexil/shader_cache.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"
#include "vexil/workload_queue.h"

namespace Vexil::Inspector {

namespace {

// The labels, the average formats and the timers in RenderTabSources share one index, so a new
// timer needs an entry at the same place in each. The fixed indices in RenderTabSources::from and
// in StartHidden have to follow any change of order.
constexpr size_t TimerCount = 10;
// "Update Screen (API)" starts hidden.
constexpr size_t StartHidden[] = {7};

const char* const TimerLabels[TimerCount] = {
    "Present",
    "Renderer (CPU)",
    "Renderer (GPU)",
    "Matching",
    "Workload",
    "Display List (API)",
    "Display List (CPU)",
    "Update Screen (API)",
    "Update Screen (VI Changed)",
    "Update Screen (CPU)",
};

// Each entry is handed to ImGui::Text as the format itself, with two doubles behind it: the mean
// in milliseconds, then the rate. An entry must therefore keep exactly two floating-point
// conversions, in that order.
const char* const AverageFormats[TimerCount] = {
    "Average Present (OS): %fms (%.1f FPS)\n",
    "Average Renderer (CPU): %fms (%.1f FPS)\n",
    "Average Renderer (GPU): %fms (%.1f FPS)\n",
    "Average Matching (CPU): %fms (%.1f FPS)\n",
    "Average Workload: %fms (%.1f FPS)\n",
    "Average Display List (API): %fms (%.1f FPS)\n",
    "Average Display List (CPU): %fms (%.1f FPS)\n",
    "Average Update Screen (API): %fms (%.1f FPS)\n",
    "Average Update Screen (VI Changed): %fms (%.1f FPS)\n",
    "Average Update Screen (CPU): %fms (%.1f FPS)\n",
};

const char* graphicsAPIName(uint32_t graphicsAPI) {
    switch (graphicsAPI) {
    case 0: return "Graphics API: D3D12";
    case 1: return "Graphics API: Vulkan";
    case 2: return "Graphics API: Metal";
    default: return "Graphics API: Unknown";
    }
}

} // namespace

// The result only borrows: it holds pointers taken from the context and the addresses of timers
// inside the state, so it must not be used after either is gone. When a queue is null its timer
// entries are left as RenderTabSources initialises them.
RenderTabSources RenderTabSources::from(State& state, uint32_t graphicsAPI) {
    const StateContext& context = state.context;
    RenderTabSources sources;
    if (context.presentQueue != nullptr) {
        sources.timers[0] = &context.presentQueue->presentTimer;
    }
    sources.workloadQueue = context.workloadQueue;
    if (context.workloadQueue != nullptr) {
        // The queue's four timers land in entries 1 to 4, so its timer 2 becomes entry 3, which is
        // labelled "Matching".
        for (size_t i = 0; i < 4; i++) {
            sources.timers[1 + i] = context.workloadQueue->timers[i].get();
        }
    }
    // The context's two timers sit between the state's own: its timer 0 is drawn as "Display List
    // (API)" and its timer 1 as "Update Screen (API)", the series that starts hidden.
    sources.timers[5] = context.timers[0];
    sources.timers[6] = &state.displayListTimer;
    sources.timers[7] = context.timers[1];
    sources.timers[8] = &state.viChangeTimer;
    sources.timers[9] = &state.screenUpdateTimer;
    sources.textureCache = context.textureCache;
    sources.shaderCache = context.shaderCache;
    sources.device = context.device;
    sources.swapChain = context.swapChain;
    sources.window = context.window;
    sources.graphicsAPI = graphicsAPI;
    return sources;
}

// Each block tests the pointers it needs, so the tab still draws the rest when a queue, a cache,
// the window or the device is absent.
void drawRenderTab(const RenderTabSources& sources, FrameTimePlot& plot) {
    const std::array<const ProfilingTimer*, TimerCount>& timers = sources.timers;
    std::array<PlotSeries, TimerCount> series;
    for (size_t i = 0; i < TimerCount; i++) {
        series[i] = {TimerLabels[i], timers[i]};
    }

    // The plot is twelve text lines high. Its return value also decides whether the averages and
    // the texture pool figures below are drawn at all.
    if (plot.draw("Frametimes", series, 12.0f * ImGui::GetTextLineHeightWithSpacing(), StartHidden)) {
        for (size_t i = 0; i < TimerCount; i++) {
            const double mean = timers[i] != nullptr ? timers[i]->mean() : 0.0;
            // The mean is in milliseconds, so 1000 divided by it is a rate per second: a mean of
            // 16 ms is shown as 62.5 FPS.
            ImGui::Text(AverageFormats[i], mean, 1000.0 / mean);
        }
        if (sources.textureCache != nullptr) {
            uint64_t used = 0;
            uint64_t cached = 0;
            uint64_t limit = 0;
            sources.textureCache->getReplacementPoolStats(used, cached, limit);
            // Bytes are scaled by 1 / 1048576, so 268435456 bytes come out as 256.0.
            const double mebibyte = 1.0 / double(1 << 20);
            ImGui::NewLine();
            ImGui::Text("Texture Pool Used: %.1f MB\n", double(used) * mebibyte);
            ImGui::Text("Texture Pool Cached: %.1f MB\n", double(cached) * mebibyte);
            ImGui::Text("Texture Pool Limit: %1.f MB\n", double(limit) * mebibyte);
            // The division by 1000 treats the cache's figure as microseconds: 2500 is shown as 2.5
            // ms.
            ImGui::Text("Average Texture Stream: %fms\n",
                        double(sources.textureCache->getAverageStreamLoadTime()) / 1000.0);
        }
    }

    if (sources.shaderCache != nullptr) {
        ImGui::NewLine();
        ImGui::Text("Specialized Shaders: %u", sources.shaderCache->specializedShaderCount());
    }

    // The workload thread reads both switches at each frame it renders.
    if (WorkloadQueue* queue = sources.workloadQueue) {
        ImGui::NewLine();
        // The switch is atomic and Checkbox needs a plain bool to edit, so a local copy is drawn
        // and then stored back on each draw, clicked or not.
        bool ubershadersOnly = queue->ubershadersOnly.load();
        ImGui::Checkbox("Ubershaders Only", &ubershadersOnly);
        // This has to come straight after the checkbox, because logItem takes the rectangle of the
        // last item drawn.
        logItem("Ubershaders Only");
        queue->ubershadersOnly.exchange(ubershadersOnly);
        bool ubershadersVisible = queue->ubershadersVisible.load();
        ImGui::Checkbox("Ubershaders Visible", &ubershadersVisible);
        logItem("Ubershaders Visible");
        queue->ubershadersVisible.exchange(ubershadersVisible);
    }

    ImGui::NewLine();
    ImGui::TextUnformatted(graphicsAPIName(sources.graphicsAPI));
    // Evaluated once, with the null test first, so that the swap chain is asked for its refresh
    // rate only when the device reports display timing.
    const bool displayTiming = sources.device != nullptr && sources.device->getCapabilities().displayTiming;
    if (sources.window != nullptr) {
        ImGui::Text("Display Refresh Rate (OS): %d\n", int(sources.window->getRefreshRate()));
    }
    if (displayTiming && sources.swapChain != nullptr) {
        ImGui::Text("Display Refresh Rate (RHI): %d\n", int(sources.swapChain->getRefreshRate()));
    }
    if (sources.device != nullptr) {
        const trelm::RenderDeviceDescription& description = sources.device->getDescription();
        const trelm::RenderDeviceCapabilities& capabilities = sources.device->getCapabilities();
        ImGui::Text("Vendor ID: 0x%08x", description.vendorId);
        // The cast makes the argument match %llx on platforms where a 64-bit integer is declared
        // as unsigned long.
        ImGui::Text("Driver Version: 0x%016llx", static_cast<unsigned long long>(description.driverVersion));
        ImGui::Text("Raytracing: %d", int(capabilities.raytracing));
        ImGui::Text("Raytracing State Update: %d", int(capabilities.raytracingStateUpdate));
        ImGui::Text("Sample Locations: %d", int(capabilities.sampleLocations));
        ImGui::Text("Descriptor Indexing: %d", int(capabilities.descriptorIndexing));
        ImGui::Text("Scalar Block Layout: %d", int(capabilities.scalarBlockLayout));
        ImGui::Text("Sampler Mirror Clamp To Edge: %d", int(capabilities.samplerMirrorClampToEdge));
        ImGui::Text("Present Wait: %d", int(capabilities.presentWait));
        ImGui::Text("Display Timing: %d", int(capabilities.displayTiming));
        ImGui::Text("Prefer HDR: %d", int(capabilities.preferHDR));
    }
}

} // namespace Vexil::Inspector
