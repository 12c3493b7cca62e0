// One output frame of a batch on the workload thread: the interpolation passes, then every
// workload of the batch recorded, submitted and waited for on the "Workload Graphics" worker,
// with the render targets of its framebuffer pairs sized and brought up to date first.

#include <algorithm>
#include <cmath>

#include "vexil/buffer_uploader.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/shared_resources.h"
#include "vexil/texture_cache.h"
#include "vexil/texture_pool.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"
#include "vexil/world_transform_pass.h"

namespace Vexil {

namespace {

// Draws one output frame by walking the framebuffer pairs of each workload three times: to size
// the targets, to prepare the draws and to record them. Each walk calls preparePairTargets again,
// which overwrites the shared pairTargets, so its result holds only until the next call. Sizing
// has to finish first, because resizing invalidates cached framebuffers and the later walks read
// the final target sizes. Each workload is submitted and waited for before the next begins, which
// lets them share one command list, one query pool and one spare depth target.
constexpr uint32_t ColorUsage = uint32_t(RenderTargetUsage::Color);
constexpr uint32_t DepthUsage = uint32_t(RenderTargetUsage::Depth);
// The reference height of tall-framebuffer halving when the VI view height is unknown.
constexpr uint32_t UnknownViewTallLimit = 360;
// An aspect-ratio scale this close to 1 leaves the projections as the game gave them.
constexpr float AspectScaleTolerance = 1e-6f;

// The pair's count of pairs to render: all of them, or up to the debugger's last pair.
uint32_t pairLimit(const Workload& workload, int32_t limit) {
    // The limit is an inclusive index: 0 renders one pair, and a limit past the end is capped at
    // the pair count.
    return limit < 0 ? workload.fbPairs.count : std::min(uint32_t(limit) + 1, workload.fbPairs.count);
}

} // namespace

// Works out the framebuffers, targets, cache keys, scale and size of one pair from
// renderingWorkload and renderingFrame, which must both be set. It returns false for an empty draw
// area; by then only the scale, aspect choice and downsampling are up to date, and the other
// fields still describe an earlier pair. Callers rely on that scale for the framebuffer operations
// of empty pairs.
bool WorkloadQueue::preparePairTargets(uint32_t index) {
    PairTargets& t = pairTargets;
    const Workload& workload = *renderingWorkload;
    const FrameParameters& frameParams = *renderingFrame->params;
    SharedResources& shared = *sharedResources;
    const FramebufferPair& pair = workload.fbPairs.pairs[index];

    t.scale = {frameParams.resolutionScale[0],
               frameParams.resolutionScale[1],
               {frameParams.resolutionScale[2], frameParams.resolutionScale[3]}};
    t.outputAspect = drawnAtOutputAspect(pair.colorWidth, uint32_t(std::max(workload.viRectangle[0], 0)));
    // A pair that is not drawn at the output aspect loses the widening: a scale of 5.33 by 4
    // becomes 4 by 4.
    if (!t.outputAspect) {
        t.scale.x = t.scale.y;
    }
    t.downsample = frameParams.downsampleMultiplier;
    // Dividing by the vertical scale keeps the widening while removing the resolution increase:
    // 5.33 by 4 becomes 1.33 by 1. The check on the vertical scale prevents a division by zero.
    if (workload.nativeResolution && t.scale.y > 0.0f) {
        t.scale.x /= t.scale.y;
        t.scale.y = 1.0f;
        t.downsample = 1;
    }
    if (pair.drawColorArea.isEmpty()) {
        return false;
    }
    t.colorFramebuffer = nullptr;
    t.depthFramebuffer = nullptr;
    t.width = pair.colorWidth;
    t.height = uint32_t(std::max(pair.drawColorArea.bottom(true), 0));
    if (!pair.viewportArea.isNull()) {
        t.height = std::max(t.height, uint32_t(std::max(pair.viewportArea.bottom(true), 0)));
    }

    // Tall framebuffers (interlaced or double-height images) would cost four times the work at a
    // high scale: they are drawn at half of it.
    const uint32_t viewHeight = uint32_t(std::max(workload.viRectangle[1], 0));
    // A view height of 240 gives a limit of 360, so a 480-row image at scale 4 with downsampling 2
    // is drawn at scale 2 with downsampling 1.
    const uint32_t limit = viewHeight != 0 ? viewHeight * 3 / 2 : UnknownViewTallLimit;
    if (t.height >= limit && t.scale.y >= 2.0f) {
        t.scale.x = std::max(t.scale.x / 2.0f, 1.0f);
        t.scale.y = std::max(t.scale.y / 2.0f, 1.0f);
        t.downsample = std::max(t.downsample / 2, 1u);
    }

    // When both addresses match, the pair gets a depth framebuffer only and colorFramebuffer stays
    // null. Later steps take that null as the sign to use the pair's colour change flag and colour
    // area for the depth image.
    const bool depthIsColor = pair.depthAddress == pair.colorAddress;
    if (pair.depthRead || pair.depthWrite || depthIsColor) {
        t.depthFramebuffer =
            &shared.framebufferManager.get(depthIsColor ? pair.colorAddress : pair.depthAddress, 2, t.width, t.height);
        t.depthFramebuffer->usedAsDepth = true;
    }
    t.keys = TargetFramebufferKey();
    if (!depthIsColor) {
        t.colorFramebuffer = &shared.framebufferManager.get(pair.colorAddress, pair.colorSiz, t.width, t.height);
    }
    t.colorTarget = nullptr;
    if (t.colorFramebuffer != nullptr) {
        t.keys.color = {t.colorFramebuffer->address, t.width, t.colorFramebuffer->siz, ColorUsage};
        t.colorTarget = shared.renderTargetManager.get(t.keys.color);
        // The displayed key stands for whichever interpolation target this frame uses, so the
        // target's index joins the cache key to keep the framebuffers of different targets apart.
        if (t.colorTarget == renderingFrame->interpolationTarget) {
            t.keys.overrideNumber = renderingFrame->targetIndex;
        }
    }

    t.scale = computeScaleForWidth(t.width, t.scale);
    computeScaledSize(t.width, t.height, t.scale, t.scaledWidth, t.scaledHeight, t.offset);

    t.depthTarget = nullptr;
    t.spareDepth = false;
    if (t.depthFramebuffer != nullptr) {
        t.keys.depth = {t.depthFramebuffer->address, t.width, t.depthFramebuffer->siz, DepthUsage};
        t.depthTarget = shared.renderTargetManager.get(t.keys.depth);
        t.depthTarget->resolutionScale = t.scale;
        // Taking the larger of the computed and existing sizes means a smaller pair never shrinks
        // a target that another pair needs, and the colour and depth attachments are asked for at
        // one common size.
        t.scaledWidth = std::max(t.scaledWidth, t.depthTarget->width);
        t.scaledHeight = std::max(t.scaledHeight, t.depthTarget->height);
    } else if (!pair.fillRectsOnly) {
        // The spare target's attachment set is not the one of the colour target alone.
        t.spareDepth = true;
        t.keys.depth.usage = DepthUsage;
    }
    if (t.colorTarget != nullptr) {
        t.scaledWidth = std::max(t.scaledWidth, t.colorTarget->width);
        t.scaledHeight = std::max(t.scaledHeight, t.colorTarget->height);
    }

    RenderTarget* scaled = t.colorTarget != nullptr ? t.colorTarget : t.depthTarget;
    if (scaled != nullptr) {
        scaled->resolutionScale = t.scale;
        scaled->downsampleMultiplier = t.downsample;
        scaled->alignOffset = t.offset;
        // The remainder completes the offset to one whole scaled row: a vertical scale of 4 with
        // an offset of 1 leaves 3.
        scaled->alignRemainder = t.offset != 0 ? uint32_t(std::lroundf(t.scale.y) - t.offset) : 0;
    }
    return true;
}

void WorkloadQueue::renderFrame(const OutputFrame& frame) {
    SharedResources& shared = *sharedResources;
    std::lock_guard renderLock(shared.renderMutex);
    if (worker == nullptr || framebufferRenderer == nullptr || shaderLibrary == nullptr ||
        drawDescriptorSets == nullptr || renderTargetCopyCache == nullptr || queryPool == nullptr) {
        // Without the GPU objects (no device yet) nothing can be recorded; the batch's bookkeeping
        // still goes on, so the Gfx Thread's waits end.
        return;
    }
    FramebufferManager& framebuffers = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    const uint32_t sampleCount = targets.multisampling.sampleCount;
    timers[RendererCPU]->start();
    // The helpers read the frame and workload through these pointers instead of parameters, so
    // they are set before a helper needs them and cleared once the frame is done.
    renderingFrame = &frame;

    const WorkloadProcessor& current = processors[currentProcessor];
    const InterpolationPassArgs args = interpolationPassArgs(frame);
    runInterpolationPasses(args, frame);
    WorkloadRender render;
    // The world-transform pass reads what the transform pass uploaded.
    render.worldTransforms =
        matchedFrames(args) && worldTransformPass != nullptr && transformPass.uploader() != nullptr;

    framebuffers.resetChangeCounters();
    RenderTargetKey displayedKey;
    bool displayedOverridden = false;
    // With two or more samples the game's colour target is multisampled and cannot be swapped for
    // this one; recordPair then resolves into the interpolation target after the displayed pair is
    // drawn.
    if (frame.interpolationTarget != nullptr && sampleCount < 2) {
        // The displayed framebuffer draws straight into the interpolation target.
        displayedKey = {frame.displayed.address, frame.displayed.width, frame.displayed.siz, ColorUsage};
        // Registered under the displayed framebuffer's key, the target is what preparePairTargets
        // finds when it looks up that framebuffer, so the drawing code needs no special case.
        targets.insert(displayedKey, frame.interpolationTarget);
        displayedOverridden = true;
    }

    // The inspector's switches, taken once for the whole frame.
    render.viewUbershaders = ubershadersVisible.load();
    render.onlyUbershaders = ubershadersOnly.load();
    for (uint32_t position = 0; position < current.slots.size(); position++) {
        Workload& workload = slot(current.slots[position]);
        renderingWorkload = &workload;
        render.workload = &workload;
        render.position = position;

        WorkloadTransforms::clearCounts(workload);
        fillDrawDescriptorSet(*drawDescriptorSets, {worker, &workload, frame.previousWeight, frame.currentWeight});
        if (render.worldTransforms) {
            WorkloadTransformsPrev::clearCounts(workload);
            worldTransformPass->prepare(args, workload);
        }
        render.pairCount = pairLimit(workload, frame.debuggerLimits[1]);
        sizeWorkloadTargets(render);

        if (textureCache != nullptr) {
            // Held until recordWorkload has waited for the GPU, so it spans the whole time in
            // which this workload's commands can use the copied texture map.
            textureCache->incrementLock();
            framebufferRenderer->copyTextureMap(*textureCache);
        }
        for (uint32_t i = 0; i < render.pairCount; i++) {
            framebuffers.discardRange(workload.fbPairs.pairs[i].discardAddresses);
        }
        texturePool->resetUse();
        framebuffers.resetFrame();
        framebufferRenderer->beginWorkload(worker, render.viewUbershaders, workload.ditherNoiseStrength,
                                           targets.multisampling);
        prepareWorkloadDraws(frame, render);
        uploadWorkloadTiles(frame, render);
        recordWorkload(frame, render);

        // Both timestamps have been written by now, since recordWorkload returns only after
        // waiting for the submission that contains them.
        queryPool->queryResults();
        const uint64_t* timestamps = queryPool->getResults();
        if (timestamps != nullptr) {
            timers[RendererGPU]->logValue(double(timestamps[1] - timestamps[0]) / 1'000'000.0);
        }
        if (textureCache != nullptr) {
            textureCache->decrementLock();
        }
    }

    if (displayedOverridden) {
        // The override lasts for this frame only; left in place, later lookups of the displayed
        // framebuffer would still get the interpolation target.
        targets.erase(displayedKey);
    }
    framebufferRenderer->countSubmission();
    renderingWorkload = nullptr;
    renderingFrame = nullptr;
    timers[RendererCPU]->end();
    timers[RendererCPU]->log();
    timers[RendererCPU]->reset();
}

// Brings the targets to their final size before anything is drawn. Each pair first resizes its own
// targets and applies its framebuffer operations, then depth targets are matched to their colour
// targets, and at the end the cached framebuffers of every target that changed are dropped.
void WorkloadQueue::sizeWorkloadTargets(const WorkloadRender& render) {
    FramebufferManager& framebuffers = sharedResources->framebufferManager;
    RenderTargetManager& targets = sharedResources->renderTargetManager;
    const Workload& workload = *render.workload;
    resizedTargets.clear();
    targetPairs.clear();
    for (uint32_t i = 0; i < render.pairCount; i++) {
        const FramebufferPair& pair = workload.fbPairs.pairs[i];
        if (preparePairTargets(i)) {
            PairTargets& t = pairTargets;
            if (t.colorFramebuffer != nullptr) {
                t.colorFramebuffer->changes.compact();
            }
            if (t.depthFramebuffer != nullptr) {
                t.depthFramebuffer->changes.compact();
            }
            if (t.colorTarget != nullptr && t.colorTarget->resize(worker, t.scaledWidth, t.scaledHeight)) {
                resizedTargets.insert(t.colorTarget);
                // Zero loaded rows make loadContents start this target afresh and fetch its rows
                // from game memory again, unless it can copy from the other kind of target.
                t.colorFramebuffer->rowsLoaded = 0;
            }
            if (t.depthFramebuffer != nullptr) {
                if (t.colorTarget != nullptr) {
                    targetPairs.emplace_back(t.colorTarget, t.depthTarget);
                }
                if (t.depthTarget->resize(worker, t.scaledWidth, t.scaledHeight)) {
                    resizedTargets.insert(t.depthTarget);
                    t.depthFramebuffer->rowsLoaded = 0;
                }
            } else if (t.spareDepth) {
                if (spareTarget == nullptr) {
                    // A newly made spare target is not added to resizedTargets, since no cached
                    // framebuffer has been built with it yet.
                    spareTarget = std::make_unique<RenderTarget>(0, DepthUsage, targets.multisampling,
                                                                 targets.highPrecisionColor);
                    spareTarget->resize(worker, t.scaledWidth, t.scaledHeight);
                } else if (spareTarget->resize(worker, t.scaledWidth, t.scaledHeight)) {
                    resizedTargets.insert(spareTarget.get());
                }
                if (t.colorTarget != nullptr) {
                    targetPairs.emplace_back(t.colorTarget, spareTarget.get());
                }
            }
        }
        // An empty pair's framebuffer operations still happen.
        const ResolutionScale& scale = pairTargets.scale;
        framebuffers.applyOperations(worker, pair.startOperations, scale, targets, resizedTargets);
        framebuffers.applyOperations(worker, pair.endOperations, scale, targets, resizedTargets);
    }
    // A colour target can grow for a later pair after its depth target was sized, so the two are
    // matched only once all pairs have been visited.
    for (const auto& [color, depth] : targetPairs) {
        if (depth->resize(worker, color->width, color->height)) {
            resizedTargets.insert(depth);
        }
    }
    // Cached framebuffers still refer to the textures from before the resize, so they must go
    // before prepareWorkloadDraws asks the cache for them.
    for (RenderTarget* target : resizedTargets) {
        renderTargetCopyCache->removeTarget(target);
    }
}

void WorkloadQueue::prepareWorkloadDraws(const OutputFrame& frame, const WorkloadRender& render) {
    Workload& workload = *render.workload;
    const FrameParameters& frameParams = *frame.params;
    // The debugger's limit is an inclusive draw index over the whole workload, hence the added 1;
    // a negative value means no limit.
    const uint32_t drawLimit =
        frame.debuggerLimits[3] < 0 ? workload.drawCallCount : uint32_t(frame.debuggerLimits[3]) + 1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < render.pairCount; i++) {
        const FramebufferPair& pair = workload.fbPairs.pairs[i];
        if (preparePairTargets(i)) {
            PairTargets& t = pairTargets;
            RenderTarget* depth = t.depthTarget;
            if (t.spareDepth) {
                depth = spareTarget.get();
            }
            FramebufferPairDrawParams draw;
            draw.worker = worker;
            draw.targets = &renderTargetCopyCache->get(t.keys, t.colorTarget, depth);
            draw.workload = &workload;
            draw.pairIndex = i;
            draw.fbWidth = t.width;
            draw.fbHeight = t.height;
            draw.targetWidth = t.scaledWidth;
            draw.targetHeight = t.scaledHeight;
            draw.shaderCache = shaderCache;
            draw.resolutionScale = t.scale;
            draw.gameAspect = frameParams.gameAspect;
            // Has to agree with the scale: a pair whose horizontal scale was set to the vertical
            // one is also projected at the game's own ratio.
            draw.targetAspect = t.outputAspect ? frameParams.targetAspect : frameParams.gameAspect;
            draw.aspectBlend = frameParams.extendedAspectFraction;
            // One of the two targets is there for every prepared pair, because a pair goes without
            // a colour framebuffer only when its depth framebuffer takes the colour address.
            const RenderTarget* scaled = t.colorTarget != nullptr ? t.colorTarget : t.depthTarget;
            draw.horizontalMisalignment = float(scaled->alignOffset);
            draw.postBlendNoise = frameParams.postBlendNoise;
            draw.postBlendNoiseNegative = frameParams.postBlendNoiseNegative;
            // With a limit of 10 and three pairs of 6 draws, the pairs get 6, 4 and 0. Comparing
            // before subtracting keeps the unsigned difference from wrapping once the limit is
            // passed.
            draw.maxDrawCalls = drawLimit > sum ? std::min(pair.drawCallCount, drawLimit - sum) : 0;
            draw.ubershadersOnly = render.onlyUbershaders;
            framebufferRenderer->prepareFramebufferPair(draw);
        }
        // Empty pairs count too, so the debugger's draw index keeps following the workload's own
        // numbering.
        sum += pair.drawCallCount;
    }
}

// Prepares and uploads the tiles of one workload and rebuilds uploadersToWait, the list that
// recordWorkload hands to the renderer. It must therefore run after the draws are prepared and
// before recording.
void WorkloadQueue::uploadWorkloadTiles(const OutputFrame& frame, const WorkloadRender& render) {
    Workload& workload = *render.workload;
    uploadersToWait.clear();
    const bool tiles = !workload.gpuTiles.empty() && textureCache != nullptr;
    if (tiles) {
        framebufferRenderer->prepareTiles(workload.textureTiles.data(), uint32_t(workload.gpuTiles.size()),
                                          workload.gpuTiles.data(), sharedResources->framebufferManager, *textureCache,
                                          workload.timeStamp);
    }
    // Every raster draw binds the tiles' buffer, so a workload without textured draws still
    // makes it (empty): an unwritten binding is invalid even where no shader path reads it.
    BufferPair& tileBuffer = workload.drawBuffers[drawBufferSlot(DrawArray::GPUTiles)];
    if (bufferUploaders[2] != nullptr && (tiles || tileBuffer.gpuBuffer == nullptr)) {
        BufferUploader::Upload upload;
        upload.data = tiles ? workload.gpuTiles.data() : nullptr;
        upload.begin = 0;
        upload.end = tiles ? workload.gpuTiles.size() : 0;
        upload.stride = sizeof(GPUTile);
        upload.bufferFlags = trelm::RenderBufferFlag::STORAGE;
        upload.target = &tileBuffer;
        bufferUploaders[2]->submit(worker, {upload});
        uploadersToWait.push_back(bufferUploaders[2]);
    }
    // The frame's own uploads and those of the interpolation passes serve all workloads, so only
    // the first one waits for them; the later ones are recorded after that wait has ended.
    if (render.position == 0) {
        if (frame.uploadsSubmitted != 0 && bufferUploaders[1] != nullptr) {
            uploadersToWait.push_back(bufferUploaders[1]);
        }
        uploadersToWait.insert(uploadersToWait.end(), passUploaders.begin(), passUploaders.end());
    }
}

void WorkloadQueue::recordWorkload(const OutputFrame& frame, const WorkloadRender& render) {
    Workload& workload = *render.workload;
    // The idle thread records into this same command list and only tries the lock, so holding it
    // from begin to the end of the wait keeps idle work out and makes that thread skip its turn.
    std::lock_guard workerLock(workerMutex);
    trelm::RenderCommandList* list = worker->commandList.get();
    list->begin();
    list->resetQueryPool(queryPool.get(), 0, 2);
    list->writeTimestamp(queryPool.get(), 0);
    framebufferRenderer->submitWorkload(worker, workload);
    framebufferRenderer->recordSetup(worker, uploadersToWait, drawDescriptorSets.get(), workload.outputBuffers);
    framebufferRenderer->scheduleWorldTransform(render.worldTransforms ? worldTransformPass.get() : nullptr,
                                                &workload.outputBuffers);
    uint32_t drawnPairs = 0;
    for (uint32_t i = 0; i < render.pairCount; i++) {
        recordPair(frame, render, i, drawnPairs);
    }
    list->writeTimestamp(queryPool.get(), 1);
    list->end();
    // Waiting here rather than before recording lets the uploads overlap with it, while the draws
    // still cannot start before their buffers are filled.
    framebufferRenderer->waitForUploaders();
    worker->execute();
    worker->wait();
}

// Replays one pair in the game's order: start operations, loading the target contents, the draws,
// the change bookkeeping, then end operations. The operations also run for a pair without draws.
// The drawnPairs argument advances only for pairs that draw.
void WorkloadQueue::recordPair(const OutputFrame& frame, const WorkloadRender& render, uint32_t index,
                               uint32_t& drawnPairs) {
    SharedResources& shared = *sharedResources;
    FramebufferManager& framebuffers = shared.framebufferManager;
    RenderTargetManager& targets = shared.renderTargetManager;
    Workload& workload = *render.workload;
    FramebufferPair& pair = workload.fbPairs.pairs[index];
    // The pair's operations at the pair's own scale, as they were applied.
    const bool draws = preparePairTargets(index);
    framebuffers.process(worker, workload, workload.ramBuffer, *shaderLibrary, textureCache, pair.startOperations,
                         targets, pairTargets.scale, index, workload.timeStamp);
    if (draws) {
        PairTargets& t = pairTargets;
        if (t.colorFramebuffer != nullptr) {
            loadContents(*t.colorFramebuffer, t.colorTarget, pair.colorChanged, ColorUsage, pair.colorFmt, index);
        }
        bool depthUpdated = false;
        if (t.depthFramebuffer != nullptr) {
            const bool lastUsedAsColor = t.depthFramebuffer->lastUsage == ColorUsage;
            // Without a colour framebuffer the depth image sits at the pair's colour address, so
            // the colour flag tells whether game memory changed there.
            const bool changed = t.colorFramebuffer != nullptr ? pair.depthChanged : pair.colorChanged;
            const bool written =
                loadContents(*t.depthFramebuffer, t.depthTarget, changed, DepthUsage, DepthFramebufferFormat, index);
            // Contents taken over from a colour image or loaded from game memory count as a depth
            // change, even if the pair itself never writes depth.
            depthUpdated = lastUsedAsColor || written;
        } else if (t.spareDepth) {
            // The spare target is shared by all pairs without a depth image, so depth left over
            // from an earlier pair has to be cleared.
            spareTarget->clearDepthTarget(worker);
        }
        // Takes the running count instead of the pair index, because prepareWorkloadDraws prepared
        // only the pairs with a draw area and skipped the same ones as here.
        framebufferRenderer->recordFramebufferPair(worker, drawnPairs);

        // Resolved right after the displayed pair's draws, before its end operations or a later
        // pair can alter the colour target.
        if (index == frame.displayedPair && render.position == frame.displayedSlot &&
            targets.multisampling.sampleCount >= 2 && frame.interpolationTarget != nullptr &&
            t.colorTarget != nullptr) {
            frame.interpolationTarget->resize(worker, t.colorTarget->width, t.colorTarget->height);
            frame.interpolationTarget->resolveFromTarget(worker, t.colorTarget, *shaderLibrary);
        }

        const uint64_t changeId = framebuffers.nextChangeId();
        if (t.colorFramebuffer != nullptr) {
            // The drawn area is kept in scaled target pixels, the units in which loadContents
            // later copies it to the other kind of target.
            t.colorFramebuffer->drawnArea.merge(pair.drawColorArea.scaled(t.scale.x, t.scale.y));
            t.colorFramebuffer->lastUsage = ColorUsage;
            t.colorFramebuffer->fmt = pair.colorFmt;
            t.colorFramebuffer->changeId = changeId;
        }
        // A pair that merely tests against depth leaves the framebuffer's last usage and change id
        // alone, so whichever target was written last stays the source for later copies.
        if (t.depthFramebuffer != nullptr && (depthUpdated || pair.depthWrite || t.colorFramebuffer == nullptr)) {
            const FixedRect& area = t.colorFramebuffer != nullptr ? pair.drawDepthArea : pair.drawColorArea;
            if (!area.isNull()) {
                t.depthFramebuffer->drawnArea.merge(area.scaled(t.scale.x, t.scale.y));
                t.depthFramebuffer->lastUsage = DepthUsage;
                t.depthFramebuffer->fmt = DepthFramebufferFormat;
                t.depthFramebuffer->changeId = changeId;
            }
        }
        drawnPairs++;
    }
    framebuffers.process(worker, workload, workload.ramBuffer, *shaderLibrary, textureCache, pair.endOperations,
                         targets, pairTargets.scale, index, workload.timeStamp);
}

// One processed side, current or previous, is enough to turn on the projection, transform and
// world-transform passes.
bool WorkloadQueue::matchedFrames(const InterpolationPassArgs& args) {
    return args.current->processed == 1 || args.previous->processed == 1;
}

InterpolationPassArgs WorkloadQueue::interpolationPassArgs(const OutputFrame& frame) {
    InterpolationPassArgs args;
    args.worker = worker;
    args.ring = &slots;
    args.current = &processors[currentProcessor];
    args.previous = &processors[previousProcessor];
    args.curFrameWeight = frame.currentWeight;
    args.prevFrameWeight = frame.previousWeight;
    args.aspectRatioScale = frame.params->aspectScale;
    return args;
}

// Runs the passes this frame needs and collects the uploaders of those whose finish reports an
// upload, for the first workload to wait on. A pass without an uploader is skipped.
void WorkloadQueue::runInterpolationPasses(const InterpolationPassArgs& args, const OutputFrame& frame) {
    passUploaders.clear();
    const auto runPass = [&](auto& pass) {
        if (pass.uploader() == nullptr) {
            return;
        }
        pass.run(args);
        if (pass.finish(args)) {
            passUploaders.push_back(pass.uploader());
        }
    };
    // Projections are also rewritten without matched frames, since a widened picture, with an
    // aspect scale of 1.33 for example, or a camera override changes them even when nothing is
    // interpolated.
    if (std::fabs(args.aspectRatioScale - 1.0f) > AspectScaleTolerance || matchedFrames(args) ||
        args.current->hasCameraOverride(slots)) {
        runPass(projectionPass);
    }
    if (matchedFrames(args)) {
        runPass(transformPass);
    }
    if (frame.tilesChanged != 0) {
        runPass(tilePass);
    }
    if (frame.lookAtsChanged != 0) {
        runPass(lookAtPass);
    }
}

// Brings a target up to date before drawing, from the other kind of target, from game memory or
// from both. The result is true only if rows from game memory were written; a copy between targets
// does not count.
bool WorkloadQueue::loadContents(Framebuffer& framebuffer, RenderTarget* target, bool changed, uint32_t usage,
                                 uint32_t imageFmt, uint32_t pairIndex) {
    Workload& workload = *renderingWorkload;
    bool copied = false;
    if (changed) {
        framebuffer.resetModifiedArea();
    } else if (framebuffer.changedSince(usage) && !framebuffer.drawnArea.isEmpty()) {
        // The other kind of target holds what was drawn last: its drawn area is converted over.
        RenderTarget* source = sharedResources->renderTargetManager.get(
            {framebuffer.address, framebuffer.width, framebuffer.siz, framebuffer.lastUsage});
        // An empty source leaves copied false, so a target without loaded rows is still cleared
        // below instead of keeping undefined contents.
        if (!source->isEmpty()) {
            const FixedRect& area = framebuffer.drawnArea;
            target->copyFromTarget(worker, source, area.left(false), area.top(false), area.width(false, true),
                                   area.height(false, true), *shaderLibrary);
            framebuffer.resetModifiedArea();
            copied = true;
        }
    }
    // A changed image starts from nothing; so does a new target that nothing was copied into,
    // before the rows game memory holds are drawn over it.
    if (changed || (!copied && framebuffer.rowsLoaded == 0)) {
        if (usage == DepthUsage) {
            target->clearDepthTarget(worker);
        } else {
            target->clearColorTarget(worker);
        }
        framebuffer.rowsLoaded = 0;
    }
    bool written = false;
    // Only the missing rows are fetched: with 200 of 240 rows loaded, 40 rows starting at row 200
    // are copied. After a change or a resize the count is 0 and the whole image is loaded.
    if (framebuffer.rowsLoaded < framebuffer.height) {
        const uint32_t rows = framebuffer.height - framebuffer.rowsLoaded;
        if (TexturePoolEntry* change =
                framebuffer.copyRAMRange(worker, workload.ramBuffer, *texturePool, usage, imageFmt, pairIndex,
                                         framebuffer.rowsLoaded, rows, *shaderLibrary)) {
            target->copyFromRAM(worker, *change, framebuffer.width, rows, framebuffer.rowsLoaded, *shaderLibrary);
            written = true;
        }
        // Advances even when copyRAMRange returned nothing, so the same rows are not requested
        // again until the count is reset or the framebuffer grows.
        framebuffer.rowsLoaded = framebuffer.height;
    }
    return written;
}

} // namespace Vexil
