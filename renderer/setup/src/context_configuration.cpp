/*
 * Translates the runtime's numeric options into the renderer's configuration and derives from that
 * configuration, or from device and machine figures, the values the set-up needs. The mapping
 * writes into an existing configuration, so a field it leaves alone keeps its earlier value. The
 * two comparison functions tell whether a new record matters and whether framebuffers must be
 * discarded. The remaining functions turn their inputs into scales, sample counts, thread counts
 * and limits without keeping state.
 */
#include "vexil/context_configuration.h"

#include <algorithm>

namespace Vexil {

namespace {

using GraphicsConfig = moravex::renderer::GraphicsConfig;

} // namespace

void applyGraphicsConfig(const GraphicsConfig& config, bool construction, UserConfiguration& user) {
    // Options 0 and 1 both mean no downsampling. With ds_option 2, Original renders at 2 and
    // Original 2x at 2 x 2 = 4, both with a downsample multiplier of 2.
    const int32_t downsample = config.ds_option >= 2 ? static_cast<int32_t>(config.ds_option) : 1;
    switch (config.res_option) {
    case 0:
        user.resolution = UserConfiguration::Resolution::Manual;
        user.resolutionMultiplier = downsample;
        user.downsampleMultiplier = downsample;
        break;
    case 1:
        user.resolution = UserConfiguration::Resolution::Manual;
        user.resolutionMultiplier = 2.0 * downsample;
        user.downsampleMultiplier = downsample;
        break;
    default:
        user.resolution = UserConfiguration::Resolution::WindowIntegerScale;
        user.downsampleMultiplier = 1;
        break;
    }
    switch (config.hr_option) {
    case 1:
        user.extAspectRatio = UserConfiguration::AspectRatio::Manual;
        user.extAspectTarget = 16.0 / 9.0;
        break;
    case 2: user.extAspectRatio = UserConfiguration::AspectRatio::Expand; break;
    default: user.extAspectRatio = UserConfiguration::AspectRatio::Original; break;
    }
    // These three options are cast without a range check, so the runtime's numbers must match the
    // enumerators' values. Renumbering either side changes what a stored option means.
    user.aspectRatio = static_cast<UserConfiguration::AspectRatio>(config.ar_option);
    user.antialiasing = static_cast<UserConfiguration::Antialiasing>(config.msaa_option);
    user.refreshRate = static_cast<UserConfiguration::RefreshRate>(config.rr_option);
    user.refreshRateTarget = config.rr_manual_value;
    switch (config.hpfb_option) {
    case 0: user.internalColorFormat = UserConfiguration::InternalColorFormat::Automatic; break;
    case 1: user.internalColorFormat = UserConfiguration::InternalColorFormat::High; break;
    case 2: user.internalColorFormat = UserConfiguration::InternalColorFormat::Standard; break;
    // An unknown value leaves the colour format as it was, unlike the aspect and API switches,
    // which have a fallback value.
    default: break;
    }
    user.displayBuffering = 1;
    if (construction) {
        switch (config.api_option) {
        case 1: user.graphicsAPI = UserConfiguration::GraphicsAPI::D3D12; break;
        case 2: user.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan; break;
        case 3: user.graphicsAPI = UserConfiguration::GraphicsAPI::Metal; break;
        default: user.graphicsAPI = UserConfiguration::GraphicsAPI::Automatic; break;
        }
    }
}

bool graphicsConfigChanged(const GraphicsConfig& before, const GraphicsConfig& after) {
    // An option missing from this list could change unnoticed. The developer mode and wm_option
    // are compared too, although applyGraphicsConfig does not read them.
    return before.developer_mode != after.developer_mode || before.res_option != after.res_option ||
           before.wm_option != after.wm_option || before.hr_option != after.hr_option ||
           before.api_option != after.api_option || before.ar_option != after.ar_option ||
           before.msaa_option != after.msaa_option || before.rr_option != after.rr_option ||
           before.hpfb_option != after.hpfb_option || before.rr_manual_value != after.rr_manual_value ||
           before.ds_option != after.ds_option;
}

bool graphicsConfigChangeDiscardsFramebuffers(const GraphicsConfig& before, const GraphicsConfig& after) {
    // These fields are a subset of those in graphicsConfigChanged, so a true result here implies a
    // true result there.
    return before.res_option != after.res_option || before.ar_option != after.ar_option ||
           before.ds_option != after.ds_option || before.msaa_option != after.msaa_option;
}

std::optional<uint32_t> runtimeGraphicsAPI(UserConfiguration::GraphicsAPI api) {
    using moravex::renderer::GraphicsApi;
    switch (api) {
    case UserConfiguration::GraphicsAPI::D3D12: return uint32_t(GraphicsApi::D3D12);
    case UserConfiguration::GraphicsAPI::Vulkan: return uint32_t(GraphicsApi::Vulkan);
    case UserConfiguration::GraphicsAPI::Metal: return uint32_t(GraphicsApi::Metal);
    case UserConfiguration::GraphicsAPI::Automatic: return uint32_t(GraphicsApi::Auto);
    }
    // Reached only by a value cast from outside the enumeration, as each enumerator returns above.
    return std::nullopt;
}

float resolutionScaleFor(const UserConfiguration& user, uint32_t swapChainHeight) {
    switch (user.resolution) {
    case UserConfiguration::Resolution::Manual: return static_cast<float>(user.resolutionMultiplier);
    case UserConfiguration::Resolution::WindowIntegerScale:
        if (swapChainHeight == 0) {
            return 1.0f;
        }
        // Rounded up in 64 bits, so a height near the top of the range cannot wrap to a small scale.
        return static_cast<float>(std::max<uint64_t>(1, (uint64_t{swapChainHeight} + 239) / 240));
    default: return 1.0f;
    }
}

uint32_t maxMsaaLevelFor(bool sampleLocations, trelm::RenderSampleCounts colorCounts,
                         trelm::RenderSampleCounts depthCounts) {
    if (!sampleLocations) {
        return 0;
    }
    // A level needs its count on both targets. If colour takes 2, 4 and 8 but depth only 2 and 8,
    // the loop stops at 4 and the level is 1, because menu levels must be contiguous.
    const trelm::RenderSampleCounts both = colorCounts & depthCounts;
    uint32_t level = 0;
    for (const trelm::RenderSampleCounts count :
         {trelm::RenderSampleCount_2, trelm::RenderSampleCount_4, trelm::RenderSampleCount_8}) {
        if ((both & count) == 0) {
            break;
        }
        ++level;
    }
    return level;
}

UserConfiguration::Antialiasing antialiasingForDevice(UserConfiguration::Antialiasing requested,
                                                      trelm::RenderSampleCounts colorCounts,
                                                      trelm::RenderSampleCounts depthCounts) {
    const uint32_t samples = UserConfiguration::sampleCountFor(requested);
    // The sample count doubles as its own bit in the masks. When None is requested, both branches
    // return None.
    if ((colorCounts & depthCounts & samples) == 0) {
        return UserConfiguration::Antialiasing::None;
    }
    return requested;
}

SetupThreadCounts setupThreadCountsFor(uint32_t hardwareThreads) {
    // A count of 0, which the standard library reports when it cannot tell, is treated as 1. With
    // 8 threads the results are 4, 6 and 2; with 3 or fewer, each is 1.
    const uint32_t n = std::max(1u, hardwareThreads);
    SetupThreadCounts counts;
    counts.shaderCompileThreads = std::max(1u, n / 2);
    counts.pipelineWorkers = n >= 4 ? n - 2 : 1;
    counts.streamWorkers = std::max(1u, n / 4);
    return counts;
}

uint64_t replacementPoolLimitFor(uint64_t dedicatedVideoMemory) {
    constexpr uint64_t floor = 0x20000000; // 512 MiB
    // Multiplying first leaves the rounding to the end. 768 MiB gives exactly 512 MiB, 8 GiB gives
    // about 5.3 GiB, and 0 ends at the floor.
    const uint64_t limit = dedicatedVideoMemory * 2 / 3;
    return limit <= floor ? floor : limit;
}

// A configuration that went through applyGraphicsConfig has display buffering 1 and therefore asks
// for 3 images.
uint32_t swapChainTextureCountFor(const UserConfiguration& user) { return user.displayBuffering == 1 ? 3 : 2; }

} // namespace Vexil
