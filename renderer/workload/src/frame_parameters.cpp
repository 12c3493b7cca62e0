// The per-batch frame parameters and the resets a new swap-chain size or configuration asks for.

#include "vexil/frame_parameters.h"

#include <algorithm>

#include "platform/log.h"

#include "vexil/framebuffer_renderer.h"
#include "vexil/shared_resources.h"
#include "vexil/workload_queue.h"

namespace Vexil {

// Turns the user's settings and the current view, swap-chain and display sizes into the aspect
// ratios, scales and present rate of a batch, and carries out pending resets. The calculation
// works only on its arguments. The queue's method feeds it from the shared state under the
// configuration mutex and copies the scale and rate back. If the size changed or a discard was
// requested, it then waits for presentation to go idle before it destroys any target. Releasing
// the queue's own targets is a separate step that needs no shared state.
void computeFrameParameters(const UserConfiguration& config, const FrameParameterInputs& inputs,
                            FrameParameters& params) {
    using AspectRatio = UserConfiguration::AspectRatio;
    const bool swapChainKnown = inputs.swapChainWidth != 0 && inputs.swapChainHeight != 0;

    uint32_t referenceHeight = 240;
    params.gameAspect = 4.0f / 3.0f;
    if (inputs.viewHeight != 0) {
        // The floor of 60 applies to the reference height only; the aspect ratio on the next line
        // uses the height as given.
        referenceHeight = std::max(inputs.viewHeight, 60u);
        params.gameAspect = float(inputs.viewWidth) / float(inputs.viewHeight);
    }

    switch (config.aspectRatio) {
    case AspectRatio::Manual: params.targetAspect = float(config.aspectTarget); break;
    case AspectRatio::Expand:
        // Expand only ever widens: a 4:3 game in a 16:9 window gets 1.778, while a window narrower
        // than the game keeps the game's own ratio.
        params.targetAspect =
            swapChainKnown ? std::max(params.gameAspect, float(inputs.swapChainWidth) / float(inputs.swapChainHeight))
                           : params.gameAspect;
        break;
    case AspectRatio::Original:
    default: params.targetAspect = params.gameAspect; break;
    }

    params.extendedAspectFraction = 0.0f;
    if (config.extAspectRatio == AspectRatio::Expand) {
        params.extendedAspectFraction = 1.0f;
    } else if (config.extAspectRatio == AspectRatio::Manual && swapChainKnown) {
        // Both differences are measured from the game's ratio. With a game at 1.333, a target of
        // 1.778 and an extended target of 1.6, the fraction is 0.267 / 0.444 = 0.6.
        const float extended = float(config.extAspectTarget) - params.gameAspect;
        const float target = params.targetAspect - params.gameAspect;
        if (extended > 0.0f && target > 0.0f) {
            params.extendedAspectFraction = std::min(1.0f, extended / target);
        }
    }

    float multiplier = 1.0f;
    switch (config.resolution) {
    case UserConfiguration::Resolution::Manual: multiplier = float(config.resolutionMultiplier); break;
    case UserConfiguration::Resolution::WindowIntegerScale:
        if (inputs.swapChainHeight != 0) {
            // The integer division rounds up before the conversion to float: 1080 rows over a
            // reference of 240 give (1080 + 239) / 240 = 5.
            multiplier = std::max(1.0f, float((inputs.swapChainHeight + referenceHeight - 1) / referenceHeight));
        }
        break;
    case UserConfiguration::Resolution::Original:
    default: break;
    }

    params.aspectScale = params.targetAspect / params.gameAspect;
    params.resolutionScale = {params.aspectScale * multiplier, multiplier, 0.0f, 0.0f};
    // Raised to at least 1 while still signed, because a negative setting would wrap to a huge
    // value in the cast.
    params.downsampleMultiplier = uint32_t(std::max(config.downsampleMultiplier, 1));

    switch (config.refreshRate) {
    case UserConfiguration::RefreshRate::Display: params.presentRate = inputs.displayRefreshRate; break;
    case UserConfiguration::RefreshRate::Manual:
        params.presentRate = uint32_t(std::max(config.refreshRateTarget, 0));
        if (inputs.displayRefreshRate != 0) {
            params.presentRate = std::min(params.presentRate, inputs.displayRefreshRate);
        }
        break;
    case UserConfiguration::RefreshRate::Original:
    default: params.presentRate = 0; break;
    }
}

void WorkloadQueue::updateFrameParameters(uint32_t viewWidth, uint32_t viewHeight, FrameParameters& params) {
    SharedResources& shared = *sharedResources;
    std::lock_guard configurationLock(shared.configurationMutex);
    // Read and cleared under the configuration mutex, so one size change causes one reset.
    const bool sizeChanged = shared.swapChainSizeChanged;
    shared.swapChainSizeChanged = false;

    FrameParameterInputs inputs;
    inputs.viewWidth = viewWidth;
    inputs.viewHeight = viewHeight;
    inputs.swapChainWidth = shared.swapChainWidth;
    inputs.swapChainHeight = shared.swapChainHeight;
    inputs.displayRefreshRate = shared.displayRefreshRate;
    computeFrameParameters(shared.userConfig, inputs, params);
    shared.resolutionScale = params.resolutionScale;
    shared.presentRate = params.presentRate;
    params.postBlendNoise = shared.emulatorConfig.postBlendNoise;
    params.postBlendNoiseNegative = shared.emulatorConfig.postBlendNoiseNegative;

    if (sizeChanged || shared.discardFramebuffers) {
        if (shared.discardFramebuffers) {
            platform::log_info("vexil", "Discarding the render targets for the new configuration.");
        }
        {
            std::unique_lock frameLock(shared.frameMutex);
            // The targets may still be in use while either presenting count is nonzero. Shutdown
            // also ends the wait. The frame mutex is taken here with the configuration mutex held,
            // so code that takes both in the reverse order can deadlock.
            shared.frameCondition.wait(frameLock, [&] {
                return (shared.interpolationProgress[0].presenting == 0 &&
                        shared.interpolationProgress[1].presenting == 0) ||
                       !running.load();
            });
            for (InterpolationProgress& progress : shared.interpolationProgress) {
                progress.produced = 0;
                progress.presented = progress.target;
                progress.state = 1;
            }
        }
        {
            std::lock_guard targetsLock(shared.targetsMutex);
            // The cache goes first, because its entries are built from the targets destroyed next.
            if (renderTargetCopyCache != nullptr) {
                renderTargetCopyCache->clear();
            }
            shared.renderTargetManager.destroyAll();
            shared.framebufferManager.framebuffers.clear();
            shared.discardFramebuffers = false;
        }
        // The interpolation targets belong to the frame mutex, under which the present thread
        // reads them.
        std::lock_guard frameLock(shared.frameMutex);
        shared.interpolationTargets.clear();
    }

    if (shared.userConfigChanged) {
        {
            // The idle thread tests this flag in its wait predicate, so it changes under the same
            // mutex; otherwise the wake-up could be lost.
            std::lock_guard idleLock(idleMutex);
            idleWorkActive = shared.userConfig.idleWorkActive && !processorDevice;
        }
        idleCondition.notify_all();
    }
}

void WorkloadQueue::releaseTargets() {
    // Cached entries can refer to the spare target, so they are dropped before it is.
    if (renderTargetCopyCache != nullptr) {
        renderTargetCopyCache->clear();
    }
    spareTarget.reset();
    if (framebufferRenderer != nullptr) {
        framebufferRenderer->releaseTargets();
    }
}

} // namespace Vexil
