#pragma once
// The rules the render context and the application's set-up follow between the runtime's
// graphics options, the device and the renderer's configuration: the option mapping, which
// changes are changes, the render scale the runtime publishes, the MSAA level the menus offer,
// the sample count a device can draw, and the sizes the set-up gives the caches, the swap chain
// and the worker threads. Pure functions, any thread.

#include <cstdint>
#include <optional>

#include "moravex/renderer_context.h"
#include "trelm/render_types.h"
#include "vexil/user_configuration.h"

namespace Vexil {

// Writes the options of `config` into `user`. D below is "ds_option" when it is 2 or more, else 1:
// resolution Original gives a manual multiplier of D, Original 2x one of 2 x D, anything else the
// window's integer scale (the multiplier kept, downsampling off); the HUD option picks the
// extended aspect ratio (1 a manual 16:9, 2 Expand); colour precision 0, 1, 2 is Automatic, High,
// Standard; display buffering is always 1. With `construction`, "api_option" also chooses the
// graphics API (1 D3D12, 2 Vulkan, 3 Metal, else Automatic); later changes leave the API alone, so
// a new choice takes effect at the next start.
void applyGraphicsConfig(const moravex::renderer::GraphicsConfig& config, bool construction, UserConfiguration& user);

// Whether the two records differ in the developer mode or any of the ten options.
bool graphicsConfigChanged(const moravex::renderer::GraphicsConfig& before,
                           const moravex::renderer::GraphicsConfig& after);

// Whether the change invalidates what the framebuffers hold: resolution, aspect ratio,
// downsampling or MSAA.
bool graphicsConfigChangeDiscardsFramebuffers(const moravex::renderer::GraphicsConfig& before,
                                              const moravex::renderer::GraphicsConfig& after);

// The graphics API in the runtime's numbering: D3D12 1, Vulkan 2, Metal 3, Automatic 0; none for a
// value outside the enumeration.
std::optional<uint32_t> runtimeGraphicsAPI(UserConfiguration::GraphicsAPI api);

// The render-resolution factor: the manual multiplier; under the window's integer scale the
// swap chain's height over 240 rounded up (at least 1, and 1 before the swap chain exists); 1 for
// Original.
float resolutionScaleFor(const UserConfiguration& user, uint32_t swapChainHeight);

// The highest MSAA level the menus may offer (0 none, 1 2x, 2 4x, 3 8x): the sample counts both
// the colour and the depth targets take, counted up from 2 while each count is present; 0
// without programmable sample locations, which the renderer's multisampling needs.
uint32_t maxMsaaLevelFor(bool sampleLocations, trelm::RenderSampleCounts colorCounts,
                         trelm::RenderSampleCounts depthCounts);

// The anti-aliasing the device can draw: `requested` when both targets take its sample count,
// else None (never a lower level, so the menus' choice is never silently replaced by another).
UserConfiguration::Antialiasing antialiasingForDevice(UserConfiguration::Antialiasing requested,
                                                      trelm::RenderSampleCounts colorCounts,
                                                      trelm::RenderSampleCounts depthCounts);

// The worker counts of the set-up for the machine's hardware thread count.
struct SetupThreadCounts {
    uint32_t shaderCompileThreads = 1; // max(1, n / 2)
    uint32_t pipelineWorkers = 1;      // n - 2 from 4 threads, else 1
    uint32_t streamWorkers = 1;        // max(1, n / 4)
};
SetupThreadCounts setupThreadCountsFor(uint32_t hardwareThreads);

// The texture cache's replacement pool limit: two thirds of the dedicated video memory, but
// 512 MiB when that is 512 MiB or less.
uint64_t replacementPoolLimitFor(uint64_t dedicatedVideoMemory);

// The swap chain's image count to ask for: 3 with display buffering 1, else 2.
uint32_t swapChainTextureCountFor(const UserConfiguration& user);

} // namespace Vexil
