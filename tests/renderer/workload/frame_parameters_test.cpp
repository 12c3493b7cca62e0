// The per-batch frame parameters from the user configuration and the window, and the resets a
// swap-chain size change or a discard asks of the shared resources.

#include "vexil/frame_parameters.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "vexil/shared_resources.h"
#include "vexil/workload_queue.h"

namespace Vexil {
namespace {

using Config = UserConfiguration;

// Checks how frame parameters are derived from the user configuration, the frame's size, the swap
// chain's size and the display's rate, and what the workload queue then does with them. The first
// two tests call the computation directly, with a table for scales, aspects and present rate and a
// separate look at an unknown display. The last one goes through the queue, which reads the shared
// resources, publishes the results there and drops stale targets. Requests to discard are flags
// that an update clears, so the order of the updates matters there.
TEST(FrameParametersTest, ScaleAspectAndPresentRateFollowTheConfigurationAndTheWindow) {
    struct Case {
        const char* name;
        Config::Resolution resolution;
        // Used with the manual resolution. The rows with the original resolution also set 2.0 and
        // still expect a vertical scale of 1.
        double multiplier;
        Config::AspectRatio aspect;
        Config::AspectRatio extAspect;
        double extTarget;
        Config::RefreshRate refresh;
        int32_t refreshTarget;
        // In order: the frame's width and height, the swap chain's width and height, and the
        // display's refresh rate. A zero stands for a value not known yet.
        FrameParameterInputs inputs;
        // The horizontal scale is the vertical one times the aspect scale, which is the target
        // aspect over the game's. For 16:9 over 4:3 that is 1.3333, so a vertical scale of 5 gives
        // 6.6667.
        float scaleX, scaleY, gameAspect, targetAspect, aspectScale, extended;
        // Zero for the original rate, the display's rate for Display, and for Manual the target
        // capped at the display's rate: 144 on a 60 Hz display gives 60, while 30 stays 30.
        uint32_t presentRate;
    };
    using R = Config::Resolution;
    using A = Config::AspectRatio;
    using F = Config::RefreshRate;
    // The integer scale goes up to a whole number: 1080 / 240 = 4.5 becomes 5. A frame height of
    // 40 counts as 60 for the scale, 480 / 60 = 8, but the aspect uses the real size, 320 / 40 =
    // 8. The extended fraction tells how far the extended target lies between the game's aspect
    // and the target aspect: halfway gives 0.5, a target of 1.0 below the game's gives 0, and so
    // does a span of zero.
    const Case cases[] = {
        {"manual 2.0 at 320 x 240",
         R::Manual,
         2.0,
         A::Original,
         A::Original,
         0.0,
         F::Original,
         60,
         {320, 240, 1920, 1080, 60},
         2.0f,
         2.0f,
         4.0f / 3.0f,
         4.0f / 3.0f,
         1.0f,
         0.0f,
         0},
        {"expand with integer scale",
         R::WindowIntegerScale,
         2.0,
         A::Expand,
         A::Original,
         0.0,
         F::Display,
         60,
         {320, 240, 1920, 1080, 75},
         6.666666f,
         5.0f,
         4.0f / 3.0f,
         16.0f / 9.0f,
         1.3333333f,
         0.0f,
         75},
        {"height 40 counts as 60",
         R::WindowIntegerScale,
         2.0,
         A::Original,
         A::Original,
         0.0,
         F::Original,
         60,
         {320, 40, 640, 480, 60},
         8.0f,
         8.0f,
         8.0f,
         8.0f,
         1.0f,
         0.0f,
         0},
        {"unknown height",
         R::WindowIntegerScale,
         2.0,
         A::Original,
         A::Expand,
         0.0,
         F::Original,
         60,
         {0, 0, 640, 480, 60},
         2.0f,
         2.0f,
         4.0f / 3.0f,
         4.0f / 3.0f,
         1.0f,
         1.0f,
         0},
        {"unknown swap chain",
         R::WindowIntegerScale,
         2.0,
         A::Expand,
         A::Manual,
         2.0,
         F::Manual,
         144,
         {320, 240, 0, 0, 0},
         1.0f,
         1.0f,
         4.0f / 3.0f,
         4.0f / 3.0f,
         1.0f,
         0.0f,
         144},
        {"manual rate above the display's",
         R::Original,
         2.0,
         A::Manual,
         A::Manual,
         1.0,
         F::Manual,
         144,
         {320, 240, 1920, 1080, 60},
         1.3333333f,
         1.0f,
         4.0f / 3.0f,
         16.0f / 9.0f,
         1.3333333f,
         0.0f,
         60},
        {"extended half way",
         R::Original,
         2.0,
         A::Manual,
         A::Manual,
         (4.0 / 3.0 + 16.0 / 9.0) / 2.0,
         F::Manual,
         30,
         {320, 240, 1920, 1080, 60},
         1.3333333f,
         1.0f,
         4.0f / 3.0f,
         16.0f / 9.0f,
         1.3333333f,
         0.5f,
         30},
        {"extended with original aspect",
         R::Original,
         2.0,
         A::Original,
         A::Manual,
         2.0,
         F::Original,
         60,
         {320, 240, 1920, 1080, 60},
         1.0f,
         1.0f,
         4.0f / 3.0f,
         4.0f / 3.0f,
         1.0f,
         0.0f,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.resolution = c.resolution;
        config.resolutionMultiplier = c.multiplier;
        config.aspectRatio = c.aspect;
        // The manual rows expect 16:9 from this default; the other aspect modes leave it unused.
        config.aspectTarget = Config::DefaultAspectTarget;
        config.extAspectRatio = c.extAspect;
        config.extAspectTarget = c.extTarget;
        config.refreshRate = c.refresh;
        config.refreshRateTarget = c.refreshTarget;
        config.downsampleMultiplier = 2;
        FrameParameters params;
        computeFrameParameters(config, c.inputs, params);
        // The table holds shortened decimals such as 6.666666, hence a tolerance instead of an
        // exact match.
        EXPECT_NEAR(params.resolutionScale[0], c.scaleX, 1e-5);
        EXPECT_FLOAT_EQ(params.resolutionScale[1], c.scaleY);
        // Only the first two components carry a scale; the other two must be zero.
        EXPECT_EQ(params.resolutionScale[2], 0.0f);
        EXPECT_EQ(params.resolutionScale[3], 0.0f);
        EXPECT_FLOAT_EQ(params.gameAspect, c.gameAspect);
        EXPECT_FLOAT_EQ(params.targetAspect, c.targetAspect);
        EXPECT_NEAR(params.aspectScale, c.aspectScale, 1e-6);
        EXPECT_NEAR(params.extendedAspectFraction, c.extended, 1e-5);
        EXPECT_EQ(params.presentRate, c.presentRate);
        EXPECT_EQ(params.downsampleMultiplier, 2u);
    }
}

TEST(FrameParametersTest, ManualRateOnAnUnknownDisplayKeepsItsValue) {
    Config config;
    config.refreshRate = Config::RefreshRate::Manual;
    config.refreshRateTarget = 144;
    FrameParameters params;
    // A display rate of 0 means unknown and must not act as a cap, or the lower of 144 and 0 would
    // turn the manual rate into 0.
    computeFrameParameters(config, {320, 240, 1920, 1080, 0}, params);
    EXPECT_EQ(params.presentRate, 144u);
    // The same parameters are filled again, so the 144 from the first call must be overwritten.
    computeFrameParameters(config, {320, 240, 1920, 1080, 60}, params);
    EXPECT_EQ(params.presentRate, 60u);
}

// The queue's update publishes what it worked out, and a size change or discard drops every
// framebuffer, render target and interpolation target and closes both progress records.
TEST(FrameParametersTest, TheUpdatePublishesTheScaleAndDiscardsWhatASizeChangeInvalidates) {
    // Declared before the queue, which is given a pointer to it, and so destroyed after the queue.
    SharedResources shared;
    WorkloadQueue queue;
    WorkloadQueueSetup setup;
    setup.sharedResources = &shared;
    queue.setup(setup);
    queue.running = true;

    shared.userConfig.resolution = Config::Resolution::Manual;
    shared.userConfig.resolutionMultiplier = 3.0;
    shared.userConfig.refreshRate = Config::RefreshRate::Display;
    shared.userConfig.idleWorkActive = true;
    shared.displayRefreshRate = 120;
    // The two noise switches get opposite values, so mixing them up on the way to the parameters
    // would be noticed.
    shared.emulatorConfig.postBlendNoise = false;
    shared.emulatorConfig.postBlendNoiseNegative = true;
    // Cleared so that the first update has no reason to discard and the entries made below must
    // survive it.
    shared.discardFramebuffers = false;
    shared.framebufferManager.get(0x100000, 2, 320, 240);
    shared.renderTargetManager.get({0x100000, 320, 2, 1});
    shared.interpolationTargets.push_back(
        std::make_unique<RenderTarget>(0x100000, 1, trelm::RenderMultisampling(), false));
    // The records start with differing values, so closing them has to write each one.
    shared.interpolationProgress[0] = {1, 3, 3, 0, 0};
    shared.interpolationProgress[1] = {0, 1, 2, 0, 0};

    FrameParameters params;
    // Called directly on the test's thread, so the results can be checked as soon as it returns.
    queue.updateFrameParameters(320, 240, params);
    EXPECT_EQ(shared.resolutionScale[0], 3.0f);
    EXPECT_EQ(shared.resolutionScale[1], 3.0f);
    EXPECT_EQ(shared.presentRate, 120u);
    EXPECT_FALSE(params.postBlendNoise);
    EXPECT_TRUE(params.postBlendNoiseNegative);
    // Nothing asked for a discard.
    EXPECT_EQ(shared.framebufferManager.framebuffers.size(), 1u);
    EXPECT_EQ(shared.interpolationTargets.size(), 1u);
    EXPECT_EQ(shared.interpolationProgress[0].produced, 3);
    {
        // The mutex guards the idle switch. It is held for this read only and released before the
        // next update runs on the same thread.
        std::lock_guard lock(queue.idleMutex);
        EXPECT_TRUE(queue.idleWorkActive); // userConfigChanged starts set
    }

    shared.swapChainSizeChanged = true;
    queue.updateFrameParameters(320, 240, params);
    // The request is used up by the update that acts on it; if it stayed set, later updates would
    // discard again.
    EXPECT_FALSE(shared.swapChainSizeChanged);
    EXPECT_TRUE(shared.framebufferManager.framebuffers.empty());
    EXPECT_TRUE(shared.renderTargetManager.targets.empty());
    EXPECT_TRUE(shared.interpolationTargets.empty());
    for (const InterpolationProgress& progress : shared.interpolationProgress) {
        EXPECT_EQ(progress.produced, 0);
        // With nothing produced and the presented count equal to the target, a closed record
        // leaves no frame of the dropped targets to wait for.
        EXPECT_EQ(progress.presented, progress.target);
        EXPECT_EQ(progress.state, 1);
    }

    // The size change emptied the manager, so it needs a new entry before the second way to a
    // discard can prove anything.
    shared.framebufferManager.get(0x100000, 2, 320, 240);
    shared.discardFramebuffers = true;
    // With this flag off, the new idle setting on the next line must be ignored, although the
    // update reads the same configuration.
    shared.userConfigChanged = false;
    shared.userConfig.idleWorkActive = false;
    {
        // Opened only now, so nothing logged by the earlier updates is counted.
        test_support::LogCapture log("vexil");
        queue.updateFrameParameters(320, 240, params);
        EXPECT_EQ(log.texts(), std::vector<std::string>{"Discarding the render targets for the new configuration."});
        // The first call has cleared the discard flag, so this one finds nothing to do and adds no
        // line.
        queue.updateFrameParameters(320, 240, params);
        EXPECT_EQ(log.texts().size(), 1u) << "one line a discard";
    }
    EXPECT_FALSE(shared.discardFramebuffers);
    EXPECT_TRUE(shared.framebufferManager.framebuffers.empty());
    {
        // The idle switch follows the configuration only when it changed.
        std::lock_guard lock(queue.idleMutex);
        EXPECT_TRUE(queue.idleWorkActive);
    }
    queue.running = false;
}

} // namespace
} // namespace Vexil
