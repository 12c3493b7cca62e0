// The render context's rules between the runtime's graphics options, the device and the
// renderer's configuration, as tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vexil/context_configuration.h"

namespace {

using moravex::renderer::GraphicsConfig;
using Vexil::UserConfiguration;
using Antialiasing = UserConfiguration::Antialiasing;
using Resolution = UserConfiguration::Resolution;

// Each row starts from a fresh configuration with marker values, so a field that is left alone can
// be told from one that is written.
TEST(ContextConfiguration, ResolutionAndDownsamplingFollowTheOptions) {
    struct Case {
        uint32_t res;
        uint32_t ds;
        Resolution resolution;
        double multiplier; // 7 where the previous value must stay
        int32_t downsample;
    };
    // In Manual mode the multiplier is the resolution factor times the downsampling: res 1 with ds
    // 4 gives 2 * 4 = 8, which is then scaled down by 4. A ds of 0 counts as 1. Options 2 and 9
    // both select the window's integer scale, where ds 4 is ignored and downsampling goes back to
    // 1.
    const Case cases[] = {
        {0, 0, Resolution::Manual, 1, 1},
        {0, 1, Resolution::Manual, 1, 1},
        {0, 2, Resolution::Manual, 2, 2},
        {1, 0, Resolution::Manual, 2, 1},
        {1, 4, Resolution::Manual, 8, 4},
        {2, 4, Resolution::WindowIntegerScale, 7, 1},
        {9, 0, Resolution::WindowIntegerScale, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("res " + std::to_string(c.res) + " ds " + std::to_string(c.ds));
        GraphicsConfig config;
        config.res_option = c.res;
        config.ds_option = c.ds;
        UserConfiguration user;
        // Neither 7 nor the 3 below is a result of any Manual row, so a value that was not written
        // would show.
        user.resolutionMultiplier = 7;
        user.downsampleMultiplier = 3;
        Vexil::applyGraphicsConfig(config, false, user);
        EXPECT_EQ(user.resolution, c.resolution);
        EXPECT_EQ(user.resolutionMultiplier, c.multiplier);
        EXPECT_EQ(user.downsampleMultiplier, c.downsample);
    }
}

// The first call checks all mapped fields at once; the later ones reuse the same user
// configuration, so earlier results must be overwritten and not merely filled in.
TEST(ContextConfiguration, TheOtherOptionsMapFieldByField) {
    GraphicsConfig config;
    config.hr_option = 1;
    config.ar_option = moravex::renderer::AspectRatio::Expand;
    // The option is an index and not a sample count: 2 selects MSAA4X.
    config.msaa_option = 2;
    config.rr_option = moravex::renderer::RefreshRate::Manual;
    config.rr_manual_value = 144;
    config.hpfb_option = 2;
    config.api_option = 1;
    UserConfiguration user;
    // Both start values differ from the expected ones, so the checks below fail if the fields are
    // not written. Display buffering has no option set here, yet it must become 1.
    user.displayBuffering = 0;
    user.extAspectTarget = 1.0;
    Vexil::applyGraphicsConfig(config, true, user);
    EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Manual);
    // Compared exactly, which holds only if the ratio is computed in double; a ratio rounded to
    // float would differ.
    EXPECT_EQ(user.extAspectTarget, 16.0 / 9.0);
    EXPECT_EQ(user.aspectRatio, UserConfiguration::AspectRatio::Expand);
    EXPECT_EQ(user.antialiasing, Antialiasing::MSAA4X);
    EXPECT_EQ(user.refreshRate, UserConfiguration::RefreshRate::Manual);
    EXPECT_EQ(user.refreshRateTarget, 144);
    EXPECT_EQ(user.internalColorFormat, UserConfiguration::InternalColorFormat::Standard);
    EXPECT_EQ(user.displayBuffering, 1);
    EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::D3D12);

    // hr 2 expands, other values keep the original ratio; colour 0 and 1 are Automatic and High.
    config.hr_option = 2;
    config.hpfb_option = 1;
    Vexil::applyGraphicsConfig(config, false, user);
    EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Expand);
    EXPECT_EQ(user.internalColorFormat, UserConfiguration::InternalColorFormat::High);
    // 5 is not a listed option and must fall to Original, even though the previous call left
    // Expand.
    config.hr_option = 5;
    config.hpfb_option = 0;
    Vexil::applyGraphicsConfig(config, false, user);
    EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Original);
    EXPECT_EQ(user.internalColorFormat, UserConfiguration::InternalColorFormat::Automatic);
}

// The flag passed to applyGraphicsConfig decides whether the API is written. Each row calls it
// first with false, then with true on the same configuration; option 4, outside the list, ends as
// Automatic.
TEST(ContextConfiguration, TheApiIsChosenOnlyAtConstruction) {
    const struct {
        uint32_t option;
        UserConfiguration::GraphicsAPI api;
    } cases[] = {{0, UserConfiguration::GraphicsAPI::Automatic},
                 {1, UserConfiguration::GraphicsAPI::D3D12},
                 {2, UserConfiguration::GraphicsAPI::Vulkan},
                 {3, UserConfiguration::GraphicsAPI::Metal},
                 {4, UserConfiguration::GraphicsAPI::Automatic}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        GraphicsConfig config;
        config.api_option = c.option;
        UserConfiguration user;
        // Vulkan is the start value because it differs from the result of every row but option 2,
        // so the call with false would be caught if it wrote the API.
        user.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        Vexil::applyGraphicsConfig(config, false, user);
        EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Vulkan);
        Vexil::applyGraphicsConfig(config, true, user);
        EXPECT_EQ(user.graphicsAPI, c.api);
    }
}

// The API in use goes back to the runtime in its own numbering, each value as itself; a value
// outside the enumeration has none (the context then ends the program).
TEST(ContextConfiguration, TheApiInTheRuntimesNumbering) {
    EXPECT_EQ(Vexil::runtimeGraphicsAPI(UserConfiguration::GraphicsAPI::D3D12), 1u);
    EXPECT_EQ(Vexil::runtimeGraphicsAPI(UserConfiguration::GraphicsAPI::Vulkan), 2u);
    EXPECT_EQ(Vexil::runtimeGraphicsAPI(UserConfiguration::GraphicsAPI::Metal), 3u);
    EXPECT_EQ(Vexil::runtimeGraphicsAPI(UserConfiguration::GraphicsAPI::Automatic), 0u);
    // The result is an optional, so an unknown value gives nullopt and cannot be confused with 0,
    // which is Automatic.
    EXPECT_EQ(Vexil::runtimeGraphicsAPI(UserConfiguration::GraphicsAPI(7)), std::nullopt);
}

// Two questions about the same pair of configurations: whether anything differs at all, and
// whether the difference makes the existing framebuffers useless. A discard without a change would
// contradict itself, and no row has one.
TEST(ContextConfiguration, ChangesAndWhichOfThemDiscardFramebuffers) {
    struct Case {
        const char* name;
        // Alters one field of a default configuration. The new value must differ from the default,
        // or the row would test nothing.
        std::function<void(GraphicsConfig&)> change;
        bool changed;
        bool discards;
    };
    // Only resolution, aspect ratio, downsampling and MSAA discard framebuffers. The API alone
    // still counts as a change, although applyGraphicsConfig takes it up only when its flag is
    // true. A new option needs a row here with both answers.
    const Case cases[] = {
        {"equal", [](GraphicsConfig&) {}, false, false},
        {"developer mode", [](GraphicsConfig& c) { c.developer_mode = true; }, true, false},
        {"api alone", [](GraphicsConfig& c) { c.api_option = 2; }, true, false},
        {"hud ratio alone", [](GraphicsConfig& c) { c.hr_option = 1; }, true, false},
        {"window mode", [](GraphicsConfig& c) { c.wm_option = 1; }, true, false},
        {"refresh rate", [](GraphicsConfig& c) { c.rr_option = moravex::renderer::RefreshRate::Display; }, true, false},
        {"manual rate", [](GraphicsConfig& c) { c.rr_manual_value = 30; }, true, false},
        {"colour precision", [](GraphicsConfig& c) { c.hpfb_option = 1; }, true, false},
        {"resolution", [](GraphicsConfig& c) { c.res_option = 1; }, true, true},
        {"aspect ratio", [](GraphicsConfig& c) { c.ar_option = moravex::renderer::AspectRatio::Expand; }, true, true},
        {"downsampling", [](GraphicsConfig& c) { c.ds_option = 2; }, true, true},
        {"msaa", [](GraphicsConfig& c) { c.msaa_option = 1; }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphicsConfig before;
        GraphicsConfig after;
        c.change(after);
        EXPECT_EQ(Vexil::graphicsConfigChanged(before, after), c.changed);
        EXPECT_EQ(Vexil::graphicsConfigChangeDiscardsFramebuffers(before, after), c.discards);
    }
}

TEST(ContextConfiguration, ResolutionScaleForEachMode) {
    UserConfiguration user;
    user.resolution = Resolution::WindowIntegerScale;
    // The rows fit the window height divided by 240, rounded up, and at least 1: 241 gives 2 and 0
    // gives 1. The largest height guards against overflow: adding 239 in 32 bits to round up would
    // wrap to 238 and give 1, where 17895698 is expected.
    const struct {
        uint32_t height;
        float scale;
    } heights[] = {{720, 3.0f}, {241, 2.0f}, {240, 1.0f}, {1, 1.0f}, {0, 1.0f}, {0xFFFFFFFF, 17895698.0f}};
    for (const auto& h : heights) {
        SCOPED_TRACE(h.height);
        EXPECT_EQ(Vexil::resolutionScaleFor(user, h.height), h.scale);
    }
    user.resolution = Resolution::Manual;
    // The height plays no part in this mode. 2.5 is exact in binary, so the float comparison
    // holds.
    user.resolutionMultiplier = 2.5;
    EXPECT_EQ(Vexil::resolutionScaleFor(user, 720), 2.5f);
    // The multiplier is still 2.5 from above and must be ignored.
    user.resolution = Resolution::Original;
    EXPECT_EQ(Vexil::resolutionScaleFor(user, 720), 1.0f);
}

TEST(ContextConfiguration, MsaaLevelAndTheSampleCountTheDeviceDraws) {
    // Each bit's value is a sample count, and a count is usable only if both masks have it. The
    // level climbs from 2x and stops at the first gap: 0b1011 has 2x and 8x but no 4x, so it gives
    // 1, and 0b0101 lacks 2x, so it gives 0. Without sample locations the level is 0 whatever the
    // masks say.
    const struct {
        bool locations;
        uint32_t color;
        uint32_t depth;
        uint32_t level;
    } levels[] = {
        {true, 0b0110, 0b1110, 2}, {true, 0b1111, 0b1111, 3},  {true, 0b0101, 0b1111, 0},
        {true, 0b0011, 0b0111, 1}, {false, 0b1111, 0b1111, 0}, {true, 0b1011, 0b1011, 1},
    };
    for (const auto& c : levels) {
        SCOPED_TRACE(std::to_string(c.color) + " " + std::to_string(c.depth));
        EXPECT_EQ(Vexil::maxMsaaLevelFor(c.locations, c.color, c.depth), c.level);
    }

    // Here the requested count is either supported by both masks or dropped to None; there is no
    // step down. MSAA8X with colour masks up to 4 gives None, although 4x would be possible.
    const struct {
        Antialiasing requested;
        uint32_t color;
        uint32_t depth;
        Antialiasing result;
    } counts[] = {
        {Antialiasing::MSAA8X, 1 | 2 | 4, 1 | 2 | 4 | 8, Antialiasing::None},
        {Antialiasing::MSAA4X, 1 | 2 | 4, 1 | 2 | 4 | 8, Antialiasing::MSAA4X},
        {Antialiasing::MSAA2X, 1 | 2, 1 | 4, Antialiasing::None},
        {Antialiasing::MSAA8X, 0xF, 0xF, Antialiasing::MSAA8X},
        {Antialiasing::None, 1, 1, Antialiasing::None},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(static_cast<int>(c.requested));
        EXPECT_EQ(Vexil::antialiasingForDevice(c.requested, c.color, c.depth), c.result);
    }
}

TEST(ContextConfiguration, SetupSizesFromTheMachine) {
    // Half of the threads compile shaders, all but two serve pipelines and a quarter stream, each
    // at least 1: 8 threads give 4, 6 and 2. The rows 0 and 1 matter most, since an unsigned count
    // minus 2 would wrap there.
    const struct {
        uint32_t threads;
        uint32_t compile, pipeline, stream;
    } threads[] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 2, 2, 1}, {8, 4, 6, 2}, {16, 8, 14, 4}};
    for (const auto& c : threads) {
        SCOPED_TRACE(c.threads);
        const Vexil::SetupThreadCounts counts = Vexil::setupThreadCountsFor(c.threads);
        EXPECT_EQ(counts.shaderCompileThreads, c.compile);
        EXPECT_EQ(counts.pipelineWorkers, c.pipeline);
        EXPECT_EQ(counts.streamWorkers, c.stream);
    }

    // 64 bits wide, because 6144 * MiB does not fit in 32.
    constexpr uint64_t MiB = 1 << 20;
    // Two thirds of the memory, but never below 512 MiB. The two meet at 768 MiB; one MiB more
    // gives 1538 / 3, about 512.7 MiB, and 6144 gives 4096.
    const struct {
        uint64_t memory, pool;
    } pools[] = {{0, 512 * MiB},
                 {256 * MiB, 512 * MiB},
                 {768 * MiB, 512 * MiB},
                 {769 * MiB, 1538 * MiB / 3},
                 {6144 * MiB, 4096 * MiB}};
    for (const auto& c : pools) {
        SCOPED_TRACE(c.memory);
        EXPECT_EQ(Vexil::replacementPoolLimitFor(c.memory), c.pool);
    }

    UserConfiguration user;
    // The swap chain has two textures with 0 and three with 1, the value applyGraphicsConfig sets.
    user.displayBuffering = 0;
    EXPECT_EQ(Vexil::swapChainTextureCountFor(user), 2u);
    user.displayBuffering = 1;
    EXPECT_EQ(Vexil::swapChainTextureCountFor(user), 3u);
}

} // namespace
