#pragma once
// The settings and frame state that the Gfx Thread, the workload thread and the present thread
// exchange. The application owns one record; every thread reaches it through a pointer.
//
// Locks, each guarding the group of fields above it:
// - `configurationMutex`: the swap-chain size, refresh rate, published scale and present rate, the
//   three configuration copies and the four change flags.
// - `targetsMutex`: the shared framebuffer and render-target managers, the batch's presentable
//   framebuffer addresses and the seen set (held while a framebuffer's render target is shown).
// - `frameMutex` with `frameCondition`: the two interpolation progress records, the index of the
//   current one and the list of interpolation targets.
// - `renderMutex`: held by the workload thread around each output frame, the only time it grows
//   the two managers or records into their targets (whose image layouts are tracked as commands
//   are recorded); the present routine holds it with `targetsMutex` from its first lookup until its
//   first image has been drawn and waited for, so it never copies, resolves or samples a target
//   a frame is being recorded into.
// Lock order: `configurationMutex` before `frameMutex`, `targetsMutex` and the workload queue's idle
// mutex; `targetsMutex` before `renderMutex`; `frameMutex` and `targetsMutex` are never held
// together.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "vexil/emulator_configuration.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/render_target.h"
#include "vexil/user_configuration.h"

namespace Vexil {

// What the workload thread has planned and rendered of one batch, and how far the present thread
// has shown it. The present thread advances `presented` and holds `presenting` while it uses the
// record; the workload thread plans `target` frames, counts `produced` and sets `state` to 1 when no
// further frame of the batch will come.
struct InterpolationProgress {
    int32_t presented = 0;
    int32_t produced = 0;
    int32_t target = 0;
    uint8_t state = 0;
    uint8_t presenting = 0;
};

struct SharedResources {
    // --- Guarded by configurationMutex ---
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
    std::array<float, 4> resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f};
    uint32_t presentRate = 0;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    bool userConfigChanged = true;
    bool discardFramebuffers = true;
    bool userConfigApplied = false;
    std::mutex configurationMutex;

    // --- Guarded by targetsMutex ---
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    std::mutex targetsMutex;

    // Written by the workload thread once per batch; read by the present thread.
    std::atomic<uint32_t> gameFrameRate{0};
    // The presentable framebuffer addresses of the last batch, newest first, and every colour
    // address the batch's walk met (targetsMutex).
    std::vector<uint32_t> batchFramebufferAddresses;
    std::unordered_set<uint32_t> seenAddresses;

    // --- Guarded by frameMutex ---
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;
    std::array<InterpolationProgress, 2> interpolationProgress{};
    uint32_t interpolationProgressIndex = 0;
    std::mutex frameMutex;
    std::condition_variable frameCondition;

    std::mutex renderMutex;

    InterpolationProgress& currentProgress() { return interpolationProgress[interpolationProgressIndex & 1]; }
};

} // namespace Vexil
