// Showing one present-queue entry: the picture the VI registers point at (the render target of a
// framebuffer the GPU drew, or the entry's copy of game memory), one image per frame the workload
// thread planned for it, each with the user interface and the inspector over it, paced to the
// present rate.
#include <algorithm>
#include <unordered_set>

#include "platform/log.h"
#include "vexil/present_queue.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/shared_resources.h"

namespace Vexil {

// The values one entry is shown with. They are read once before its first image, so a change made
// meanwhile by another thread takes effect from the next entry and never between two images of the
// same one.
struct PresentQueue::PresentSettings {
    ResolutionScale scale;
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    bool removeBlackBorders = true;
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::AntiAliasedPixelScaling;
    // Presents per second; 0 turns pacing off.
    uint32_t targetRate = 0;
    uint32_t gameFrameRate = 0;
};

namespace {

RenderTargetKey colorKey(uint32_t address, uint32_t width, uint32_t siz) {
    return RenderTargetKey{address, width, siz, uint32_t(RenderTargetUsage::Color)};
}

} // namespace

// Copies everything the configuration mutex guards in one go, so the scale, filter and rates
// belong together and the lock is not held while drawing. The game's frame rate is loaded by
// itself, outside that lock.
PresentQueue::PresentSettings PresentQueue::readSettings(SharedResources& shared) {
    PresentSettings settings;
    {
        std::lock_guard lock(shared.configurationMutex);
        settings.scale.x = shared.resolutionScale[0];
        settings.scale.y = shared.resolutionScale[1];
        settings.scale.further[0] = shared.resolutionScale[2];
        settings.scale.further[1] = shared.resolutionScale[3];
        settings.presentationMode = shared.enhancementConfig.presentationMode;
        settings.removeBlackBorders = shared.enhancementConfig.removeBlackBorders;
        settings.filtering = shared.userConfig.filtering;
        settings.targetRate = shared.presentRate;
    }
    settings.gameFrameRate = shared.gameFrameRate.load();
    return settings;
}

// Runs on the present thread with the present mutex held, after the entry's workload was waited
// for. It chooses a picture under the two target locks, then for each image waits for its frame if
// needed, draws, reports progress and presents. A swap chain found invalid on the way is only
// noted in `swapChainValid`; the thread loop makes it again before the next entry.
void PresentQueue::present(Present& entry, bool& swapChainValid) {
    SharedResources& shared = *sharedResources;
    const PresentSettings settings = readSettings(shared);
    RenderWorker* worker = presentWorker;

    // The pointer outlives the lock below, but the fields behind it are read and written only with
    // the frame mutex held.
    InterpolationProgress* progress = nullptr;
    int32_t plannedFrames = 0;
    {
        std::lock_guard lock(shared.frameMutex);
        progress = &shared.currentProgress();
        progress->presenting = 1;
        plannedFrames = progress->target;
    }

    // The workload thread grows the managers and records into their targets (tracking each image's
    // layout as it records) under the render mutex, and marks the shown framebuffers under the
    // targets mutex. Both are held for every lookup and, when the picture is `locked`, until the
    // first image has been drawn and waited for: a target the present thread copies, resolves or
    // samples is never one a frame is being recorded into.
    std::unique_lock targetsLock(shared.targetsMutex);
    // Taken after the targets mutex and released before it. Keep this order wherever both are
    // held, or two threads can each wait for the other.
    std::unique_lock renderLock(shared.renderMutex);
    const auto releaseTargets = [&] {
        renderLock.unlock();
        targetsLock.unlock();
    };
    // The CPU's drawing into the shared framebuffers, recorded by the screen update.
    if (!entry.operationResults.empty() && worker != nullptr) {
        // The thread loop releases textures of the same change pool under this mutex.
        std::lock_guard changeLock(framebufferChangeMutex);
        std::unordered_set<RenderTarget*> resized;
        RenderWorkerExecution execution(worker);
        shared.framebufferManager.processVI(worker, changeTexturePool, *shaderLibrary, entry.operationResults,
                                            shared.renderTargetManager, settings.scale, resized);
    }
    const uint32_t samples = shared.renderTargetManager.multisampling.sampleCount;
    PresentPicture picture = choosePicture(entry, settings, plannedFrames, samples);
    // An unlocked picture takes its images from the interpolation targets. The locks must go
    // before the loop waits for those frames, because the workload thread needs the render mutex
    // to record them.
    if (!picture.locked) {
        releaseTargets();
    }
    makeSwapChainFramebuffers();

    bool publishedId = false;
    int32_t frames = picture.frames;
    for (int32_t i = 0; i < frames; i++) {
        RenderTarget* imageTarget = picture.target;
        int32_t newPresented = 0;
        // With two or more samples every image is an interpolated frame. With one sample, image 0
        // is the framebuffer's own target and the later ones are interpolated: for 3 images, image
        // 0 needs no wait, and images 1 and 2 wait for frames 0 and 1.
        if (frames >= 2 && (samples >= 2 || i > 0)) {
            imageTarget = waitForFrame(i, frames, samples, *progress, newPresented);
        } else if (frames == 1) {
            // A single image stands for the whole plan, so progress jumps straight to the target.
            std::lock_guard lock(shared.frameMutex);
            newPresented = progress->target;
        }

        uint32_t textureIndex = 0;
        // waitForFrame may have lowered `frames` to `i` or less. Nothing is drawn then, but the
        // progress below is still published and the loop ends.
        const bool acquired = i < frames && drawImage(entry, settings, imageTarget, swapChainValid, textureIndex);
        // drawImage has waited for the GPU, so the target is no longer read. Clearing the flag
        // keeps later images from unlocking again, which std::unique_lock answers with an
        // exception.
        if (picture.locked) {
            releaseTargets();
            picture.locked = false;
        }
        // Published only after the GPU wait in drawImage, so `presented` does not count an image
        // whose target is still being sampled. Zero means that this image has no progress to
        // report.
        if (newPresented != 0) {
            {
                std::lock_guard lock(shared.frameMutex);
                progress->presented = newPresented;
            }
            shared.frameCondition.notify_all();
        }
        // Waiters for the entry are let go after its first image, before pacing, and not after all
        // its interpolated ones.
        if (i == 0) {
            publishPresented(entry.presentId);
            publishedId = true;
        }
        if (acquired && swapChainValid) {
            paceAndPresent(settings, textureIndex, swapChainValid);
        }
    }
    // Catches the case where the loop body never ran for a locked picture. The two locks are
    // released together, so asking one of them is enough.
    if (targetsLock.owns_lock()) {
        releaseTargets();
    }
    // An entry with no image (its framebuffer on screen while no frame of it was planned) still
    // counts as shown, so that a still screen does not hold its waiters for ever.
    if (!publishedId) {
        publishPresented(entry.presentId);
    }
    {
        std::lock_guard lock(shared.frameMutex);
        progress->presenting = 0;
    }
    shared.frameCondition.notify_all();
}

// Needs both target locks held, since it looks up framebuffers and may record copies. A
// framebuffer is searched for at the VI's adjusted origin first, then at the origin the manager
// resolves; without one, or when presenting from RAM is forced, the entry's own copy of game
// memory is used.
PresentQueue::PresentPicture PresentQueue::choosePicture(Present& entry, const PresentSettings& settings,
                                                         int32_t plannedFrames, uint32_t samples) {
    if (!entry.vi.visible()) {
        return {};
    }
    FramebufferManager& manager = sharedResources->framebufferManager;
    Framebuffer* fb = nullptr;
    if (!presentFromRAM.load()) {
        fb = manager.find(entry.vi.adjustedOrigin());
        if (fb == nullptr) {
            fb = manager.find(manager.resolveVIOrigin(entry.vi));
        }
    }
    if (fb != nullptr) {
        return pictureFromFramebuffer(entry, settings, *fb, plannedFrames, samples);
    }
    return pictureFromGameMemory(entry);
}

// Starts from the framebuffer the VI points at, may switch to another, and then decides how many
// images to show and whether the locks must stay held for the first.
PresentQueue::PresentPicture PresentQueue::pictureFromFramebuffer(Present& entry, const PresentSettings& settings,
                                                                  Framebuffer& fb, int32_t plannedFrames,
                                                                  uint32_t samples) {
    SharedResources& shared = *sharedResources;
    FramebufferManager& manager = shared.framebufferManager;
    RenderWorker* worker = presentWorker;
    PresentPicture picture;
    Framebuffer* chosen = &fb;
    if (entry.debuggerLimitSet) {
        if (Framebuffer* picked = manager.find(entry.debuggerValue)) {
            chosen = picked;
        }
    }
    // The on-screen mark moves to the framebuffer shown; later ones keep theirs.
    for (const uint32_t address : shared.batchFramebufferAddresses) {
        Framebuffer* f = manager.find(address);
        if (f == nullptr) {
            continue;
        }
        f->onScreen = false;
        // A framebuffer of the batch is shown at once if the history says the VI has already
        // displayed one with its address, width, pixel size and screen area. With two buffers A
        // and B in turn, the VI may still point at A while the batch drew B: B is in the history,
        // so B is chosen and the picture appears earlier.
        if (settings.presentationMode == PresentationMode::SkipBuffering && !entry.debuggerLimitSet) {
            bool shown = false;
            for (const VIHistory::Entry& snapshot : viHistory.entries) {
                if (f->address == manager.resolveVIOrigin(snapshot.vi) && int32_t(f->width) == snapshot.value &&
                    f->siz == snapshot.vi.pixelSizeFromType() && snapshot.vi.sameScreenArea(entry.vi)) {
                    shown = true;
                    break;
                }
            }
            if (shown) {
                chosen = f;
            }
            if (shown || f == chosen) {
                f->onScreen = true;
                break;
            }
        } else if (f == chosen) {
            f->onScreen = true;
            break;
        }
    }
    // Only a framebuffer marked on screen has planned frames. The locks stay held when the first
    // image samples its own target: for 1 planned frame, or for 3 with one sample, but not for 3
    // with four samples. With 0 planned frames there is no image and nothing to hold.
    if (chosen->onScreen) {
        picture.frames = plannedFrames;
        picture.locked = plannedFrames == 1 || (plannedFrames != 0 && samples < 2);
    } else {
        picture.frames = 1;
        picture.locked = true;
    }
    picture.target = shared.renderTargetManager.get(colorKey(chosen->address, chosen->width, chosen->siz));
    // No target leaves the image cleared, with only the interface drawn on it.
    if (picture.target->isEmpty()) {
        picture.target = nullptr;
    } else if (chosen->changedSince(uint32_t(RenderTargetUsage::Color))) {
        // The newest contents were drawn through a target of another usage. They are copied into
        // the colour target, limited to the drawn area, because the colour target is the one
        // sampled for display.
        RenderTarget* drawn = shared.renderTargetManager.get(
            RenderTargetKey{chosen->address, chosen->width, chosen->siz, chosen->lastUsage});
        if (!drawn->isEmpty() && worker != nullptr) {
            const FixedRect& area = chosen->drawnArea;
            RenderWorkerExecution execution(worker);
            picture.target->copyFromTarget(worker, drawn, area.left(false), area.top(false), area.width(false, true),
                                           area.height(false, true), *shaderLibrary);
        }
    }
    // Pushed after the search above, so that search sees only earlier entries. The width stored is
    // that of the framebuffer the VI points at, not of the chosen one, as it is compared together
    // with the VI's own address.
    if (!entry.repeat && entry.vi.differs(viHistory.current().vi)) {
        viHistory.push(entry.vi, int32_t(fb.width));
    }
    return picture;
}

// Uploads the entry's bytes into a colour target at the game's own resolution and shows it as one
// image. The locks stay held because that target belongs to the shared manager.
PresentQueue::PresentPicture PresentQueue::pictureFromGameMemory(Present& entry) {
    SharedResources& shared = *sharedResources;
    RenderWorker* worker = presentWorker;
    PresentPicture picture;
    const VI::Size size = entry.vi.viewSize();
    cpuFramebuffer.address = entry.vi.adjustedOrigin();
    // A negative view size becomes 0, which the size check below turns into a picture without a
    // target.
    cpuFramebuffer.width = uint32_t(std::max(size.width, 0));
    cpuFramebuffer.height = uint32_t(std::max(size.height, 0));
    cpuFramebuffer.siz = uint8_t(entry.vi.pixelSizeFromType());
    picture.locked = true;
    const uint32_t width = cpuFramebuffer.width;
    const uint32_t rowBytes = cpuFramebuffer.imageRowBytes(width);
    // Only whole rows the entry actually holds are uploaded.
    const uint32_t rows =
        rowBytes == 0 ? 0 : uint32_t(std::min<uint64_t>(cpuFramebuffer.height, entry.imageBytes.size() / rowBytes));
    if (width != 0 && cpuFramebuffer.height != 0 && width <= MaxScaledDimension &&
        cpuFramebuffer.height <= MaxScaledDimension && worker != nullptr) {
        RenderTarget* rt = shared.renderTargetManager.get(colorKey(cpuFramebuffer.address, width, cpuFramebuffer.siz));
        const bool remade = rt->resize(worker, width, cpuFramebuffer.height);
        // The manager's target may have been used at a higher resolution before; these bytes are
        // unscaled, so scale and downsampling are set back to 1.
        rt->resolutionScale = ResolutionScale{1.0f, 1.0f, {0.0f, 0.0f}};
        rt->downsampleMultiplier = 1;
        // Game memory holds a newer picture than the target when the image changed or the
        // target is another one or was made again; an unchanged one is not uploaded again.
        if (remade || rt != cpuImageTarget || entry.imageId == 0 || entry.imageId != cpuImageId) {
            cpuFramebuffer.lastUsage = Framebuffer::GameMemoryUsage;
        }
        cpuFramebuffer.changes.compact();
        if (rows != 0 && cpuFramebuffer.changedSince(uint32_t(RenderTargetUsage::Color))) {
            RenderWorkerExecution execution(worker);
            TexturePoolEntry* change =
                cpuFramebuffer.copyRAMToTarget(worker, cpuTexturePool, uint32_t(RenderTargetUsage::Color),
                                               entry.imageBytes.data(), 0, rows, *shaderLibrary);
            // The id and target are remembered only after a successful upload, so a failed one is
            // tried again with the next entry.
            if (change != nullptr) {
                rt->copyFromRAM(worker, *change, width, rows, 0, *shaderLibrary);
                cpuFramebuffer.lastUsage = uint32_t(RenderTargetUsage::Color);
                cpuImageId = entry.imageId;
                cpuImageTarget = rt;
            }
        }
        cpuTexturePool.resetUse();
        picture.target = rt->isEmpty() ? nullptr : rt;
    }
    if (!entry.repeat && entry.vi.differs(viHistory.current().vi)) {
        viHistory.push(entry.vi, size.width);
    }
    picture.frames = 1;
    return picture;
}

// Built on first use and again after a resize, which empties the list. Entry `i` belongs to
// swap-chain texture `i`, so an acquired texture index can be used directly.
void PresentQueue::makeSwapChainFramebuffers() {
    if (!swapChainFramebuffers.empty()) {
        return;
    }
    for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        const trelm::RenderTexture* colors[] = {swapChain->getTexture(i)};
        trelm::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        swapChainFramebuffers.push_back(device->createFramebuffer(desc));
    }
}

// Blocks until interpolated frame `k` exists, its batch has ended, or the queue stops. It may
// lower `frames` to end the caller's loop. Call it without the target locks, or the frame it waits
// for could never be recorded.
RenderTarget* PresentQueue::waitForFrame(int32_t i, int32_t& frames, uint32_t samples, InterpolationProgress& progress,
                                         int32_t& newPresented) {
    SharedResources& shared = *sharedResources;
    const int32_t k = samples < 2 ? i - 1 : i;
    std::unique_lock lock(shared.frameMutex);
    shared.frameCondition.wait(lock, [&] {
        return progress.produced > k || (progress.produced == k && progress.state != 0) || !running.load();
    });
    if (progress.produced > k || (progress.produced == k && progress.state != 0)) {
        // If a batch ends with 2 frames produced while `k` is 2, `frames` becomes 2 and the loop
        // stops. Progress is set to the full target, so the frames that will not come count as
        // presented.
        if (progress.state == 1 && progress.produced == k) {
            // The batch ended early: only the frames already produced are shown.
            frames = k;
            newPresented = progress.target;
        } else {
            newPresented = progress.presented + 1;
        }
    } else {
        frames = i; // stopping: the frame will never come
    }
    if (i < frames && !shared.interpolationTargets.empty()) {
        // The targets are used in rotation: with 2 of them, frame 3 is in target 1.
        return shared.interpolationTargets[size_t(k) % shared.interpolationTargets.size()].get();
    }
    return nullptr;
}

// Returns true only when an image was acquired, recorded, submitted and finished by the GPU; the
// caller then has to present it.
bool PresentQueue::drawImage(Present& entry, const PresentSettings& settings, RenderTarget* imageTarget,
                             bool& swapChainValid, uint32_t& textureIndex) {
    RenderWorker* worker = presentWorker;
    if (!swapChainValid || worker == nullptr || !worker->valid()) {
        return false;
    }
    swapChainValid = swapChain->acquireTexture(acquireSemaphore.get(), &textureIndex);
    if (!swapChainValid || textureIndex >= swapChainFramebuffers.size()) {
        return false;
    }
    trelm::RenderCommandList* list = worker->commandList.get();
    trelm::RenderTexture* swapTexture = swapChain->getTexture(textureIndex);
    list->begin();
    const trelm::RenderTextureBarrier toColor = {swapTexture, trelm::RenderTextureLayout::COLOR_WRITE};
    list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);

    VIOutputPass::Parameters parameters;
    if (imageTarget != nullptr && !imageTarget->isEmpty()) {
        parameters.device = device;
        parameters.commandList = list;
        parameters.swapChain = swapChain;
        parameters.shaderLibrary = shaderLibrary;
        parameters.resolutionScale[0] = imageTarget->resolutionScale.x;
        parameters.resolutionScale[1] = imageTarget->resolutionScale.y;
        parameters.resolutionScale[2] = imageTarget->resolutionScale.further[0];
        parameters.resolutionScale[3] = imageTarget->resolutionScale.further[1];
        parameters.filtering = settings.filtering;
        parameters.vi = &entry.vi;
        parameters.removeBlackBorders = settings.removeBlackBorders;
        // Either path yields a texture to sample together with its own size. A 1280 wide target
        // with a multiplier of 2 is passed as 640 wide with a factor of 2.
        if (imageTarget->downsampleMultiplier < 2) {
            imageTarget->resolve(worker, *shaderLibrary);
            parameters.texture = imageTarget->sampledTexture();
            parameters.textureWidth = imageTarget->width;
            parameters.textureHeight = imageTarget->height;
            parameters.downsampleFactor = 1;
        } else {
            imageTarget->downsample(worker, *shaderLibrary);
            parameters.texture = imageTarget->downsampledTexture.get();
            parameters.textureWidth = imageTarget->width / imageTarget->downsampleMultiplier;
            parameters.textureHeight = imageTarget->height / imageTarget->downsampleMultiplier;
            parameters.downsampleFactor = imageTarget->downsampleMultiplier;
        }
    }

    trelm::RenderFramebuffer* framebuffer = swapChainFramebuffers[textureIndex].get();
    list->setFramebuffer(framebuffer);
    // Opaque black stays wherever the picture does not reach, and everywhere when there is none.
    list->clearColor(0, trelm::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    if (parameters.texture != nullptr) {
        const trelm::RenderTextureBarrier toRead = {parameters.texture, trelm::RenderTextureLayout::SHADER_READ};
        list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        outputPass->draw(parameters);
    }
    if (drawHook) {
        drawHook(list, framebuffer);
    }
    // Held to the end of the function, past the GPU wait. The destructor shuts the inspector down
    // under the same mutex, so it cannot go away while its drawing is still being executed.
    std::lock_guard inspectorLock(inspectorMutex);
    if (inspector != nullptr) {
        inspector->draw(list);
    }
    const trelm::RenderTextureBarrier toPresent = {swapTexture, trelm::RenderTextureLayout::PRESENT};
    list->barriers(trelm::RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    list->end();
    const trelm::RenderCommandList* lists[] = {list};
    // One acquire semaphore is enough because each submission is waited for here. The signalled
    // one is kept per texture, since the present that waits on it runs after this function
    // returns.
    trelm::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    trelm::RenderCommandSemaphore* signals[] = {presentSemaphores[textureIndex].get()};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
    worker->wait();
    return true;
}

// Pacing applies only when the target rate exceeds the game's rate, and not before the first
// present, when the last time is still 0. At 60 the deadline is 16,666,666 ns after the previous
// present, so a late image shifts the following ones instead of making them hurry.
void PresentQueue::paceAndPresent(const PresentSettings& settings, uint32_t textureIndex, bool& swapChainValid) {
    if (lastPresentTime != 0 && settings.targetRate != 0 && settings.targetRate > settings.gameFrameRate) {
        const int64_t deadline = lastPresentTime + int64_t(1'000'000'000u / settings.targetRate);
        if (sleepUntil) {
            sleepUntil(deadline);
        } else {
            sleeper_.preciseSleep(deadline);
        }
    }
    if (presentWaitSupported) {
        swapChain->wait();
    }
    // Taken after both waits, so the next deadline counts from the actual present and not from
    // when drawing ended.
    lastPresentTime = clockNanoseconds(clock_);
    trelm::RenderCommandSemaphore* waits[] = {presentSemaphores[textureIndex].get()};
    // On failure the entry's remaining images are not drawn, since drawImage returns early for an
    // invalid swap chain.
    swapChainValid = swapChain->present(textureIndex, waits, 1);
    presentTimer.logAndRestart();
}

} // namespace Vexil
