// The RDP's full sync: the frame being recorded is closed, finalised, uploaded (or, with copy-to-RAM,
// rendered and written back into game memory), stamped and handed to the workload ring.

#include <algorithm>
#include <utility>

#include "vexil/display_list_interpreter.h"
#include "vexil/draw_buffers.h"
#include "vexil/framebuffer_sync.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"
#include "vexil/user_configuration.h"
#include "vexil/workload_queue.h"

namespace Vexil {

namespace {

BufferUploader::Upload storageUpload(Workload& target, const std::vector<Matrix4>& array, DrawArray slot) {
    BufferUploader::Upload upload;
    upload.data = array.data();
    upload.end = array.size();
    upload.stride = sizeof(Matrix4);
    upload.bufferFlags = trelm::RenderBufferFlag::STORAGE;
    upload.target = &target.drawBuffers[drawBufferSlot(slot)];
    return upload;
}

} // namespace

void State::startProfiling() { displayListTimer.start(); }

double State::stopProfiling() { return displayListTimer.end(); }

bool State::copyToRAMThisFrame() const {
    if (renderToRAMOverride == NoRenderToRAMOverride) {
        return context.emulatorConfiguration == nullptr || context.emulatorConfiguration->renderToRAM;
    }
    return renderToRAMOverride != 0;
}

namespace {

// Whether a draw call of the workload is drawn with a pipeline: any but a fill-cycle one.
bool drawsWithPipelines(const Workload& w) {
    constexpr uint32_t FillCycle = 3;
    for (uint32_t i = 0; i < w.fbPairs.count; i++) {
        const FramebufferPair& pair = w.fbPairs.pairs[i];
        for (uint32_t p = 0; p < pair.projectionCount; p++) {
            const Projection& projection = pair.projections[p];
            for (uint32_t k = 0; k < projection.drawCallCount; k++) {
                if (projection.drawCalls[k].cycleType() != FillCycle) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

void State::fullSync() {
    checkFramebufferCPUWrites(false);
    flushDrawCall();
    submitFramebufferPair(FlushReason::ListsProcessed);
    const bool nativeResolution = std::exchange(nativeResolutionFrame, false);
    if (workload != nullptr) {
        workload->nativeResolution = nativeResolution;
        closeWorkload(*workload);
    }
    if (context.interpreter != nullptr) {
        context.interpreter->extendedOpcode = 0;
    }
    resetFrameExtensionValues();
    rsp->resetExtended();
    rdp->resetExtended();
}

bool State::developerModeOn() const {
    return context.userConfiguration != nullptr && context.userConfiguration->developerMode;
}

void State::closeWorkload(Workload& w) {
    appendPendingFramebufferWork(w);
    w.ditherNoiseStrength = ditherNoiseStrength;
    w.texcoordWrapPeriod[0] = texcoordWrapPeriod[0];
    w.texcoordWrapPeriod[1] = texcoordWrapPeriod[1];
    w.texcoordWrapPadding[0] = 0;
    w.texcoordWrapPadding[1] = 0;
    const bool copyToRAM = copyToRAMThisFrame();

    validateTextureTiles(w);
    finalizeDrawCalls(w);
    w.gpuTiles.resize(w.textureTiles.size());
    const bool gpu = uploadDrawRecords(w, copyToRAM);
    const bool synchronised = renderOrReplayPairs(w, copyToRAM, gpu);
    settleTexturesAndFramebuffers(copyToRAM, synchronised);
    handOverWorkload(w);
}

void State::appendPendingFramebufferWork(Workload& w) {
    // Framebuffer work recorded after the last pair was closed goes to the end of the last pair.
    if (!pendingFramebufferOperations.empty() || !pendingFramebufferChanges.empty()) {
        if (w.fbPairs.count == 0) {
            w.addFramebufferPair(rdp->colorImage.address, rdp->colorImage.fmt, rdp->colorImage.siz,
                                 rdp->colorImage.width, rdp->depthImageAddress);
        }
        FramebufferPair& last = w.fbPairs.pairs[w.fbPairs.count - 1];
        last.startOperations.insert(last.startOperations.end(), pendingFramebufferOperations.begin(),
                                    pendingFramebufferOperations.end());
        last.discardAddresses.insert(last.discardAddresses.end(), pendingFramebufferChanges.begin(),
                                     pendingFramebufferChanges.end());
        pendingFramebufferOperations.clear();
        pendingFramebufferChanges.clear();
    }
}

bool State::uploadDrawRecords(Workload& w, bool copyToRAM) {
    RenderWorker* worker = context.framebufferGraphicsWorker;
    BufferUploader* drawUploader = context.bufferUploaders[0];
    BufferUploader* transformUploader = context.bufferUploaders[1];
    const bool gpu = worker != nullptr && drawUploader != nullptr && transformUploader != nullptr;
    DrawBuffers drawBuffers(w);
    drawBuffers.recordCounts();
    if (gpu) {
        drawBuffers.upload(worker, *drawUploader);
        drawBuffers.ensureCapacity(worker->device);
        transformUploader->submit(worker, {storageUpload(w, w.viewProjTransforms, DrawArray::ViewProjTransforms),
                                           storageUpload(w, w.worldTransforms, DrawArray::WorldTransforms)});
        if (copyToRAM && framebufferRenderer != nullptr) {
            fillDrawDescriptorSet(*framebufferRenderer, {worker, &w, 0.0f, 1.0f});
        }
    }
    drawBuffers.commitRanges();
    // Only draw calls that are not fills may take an ubershader pipeline (fills are drawn as
    // clears): a frame without any (the launcher's, a loading screen's) goes on while the
    // pipelines are still being made.
    if (context.shaderCache != nullptr) {
        RasterShaderUber* uber = context.shaderCache->getUberShader();
        if (uber != nullptr && !uber->pipelinesCreated && drawsWithPipelines(w)) {
            uber->waitForPipelineCreation();
        }
    }
    return gpu;
}

bool State::renderOrReplayPairs(Workload& w, bool copyToRAM, bool gpu) {
    RenderWorker* worker = context.framebufferGraphicsWorker;
    BufferUploader* drawUploader = context.bufferUploaders[0];
    BufferUploader* transformUploader = context.bufferUploaders[1];
    const bool synchronised = copyToRAM && gpu && rendererResources != nullptr && context.shaderLibrary != nullptr &&
                              context.bufferUploaders[2] != nullptr;
    if (synchronised) {
        FramebufferSync sync(*this, w);
        sync.run();
    } else {
        uint32_t loadCursor = 0;
        uint32_t tileCursor = 0;
        for (uint32_t i = 0; i < w.fbPairs.count; i++) {
            replayPairLoads(w, w.fbPairs.pairs[i], loadCursor, tileCursor);
        }
        if (gpu) {
            trelm::RenderCommandList* list = worker->commandList.get();
            list->begin();
            drawUploader->barriersBeforeCopy(worker);
            transformUploader->barriersBeforeCopy(worker);
            drawUploader->copyRanges(worker);
            transformUploader->copyRanges(worker);
            drawUploader->barriersAfterCopy(worker);
            transformUploader->barriersAfterCopy(worker);
            list->end();
            drawUploader->wait();
            transformUploader->wait();
            worker->execute();
            worker->wait();
        }
        if (context.textureCache != nullptr) {
            context.textureCache->waitForGPUUploads();
        }
    }
    return synchronised;
}

void State::settleTexturesAndFramebuffers(bool copyToRAM, bool synchronised) {
    if (context.textureCache != nullptr) {
        evictedTextureHashes.clear();
        if (context.textureCache->evict(workloadStamp, evictedTextureHashes)) {
            textureManager.removeHashes(evictedTextureHashes);
        }
    }
    if (copyToRAM) {
        if (synchronised && context.textureCache != nullptr) {
            context.textureCache->decrementLock();
        }
        framebufferManager.hashRAMRanges(rdram);
        if (synchronised) {
            rendererResources->countSubmission();
        }
        checkFramebuffers = 1;
    }
}

void State::handOverWorkload(Workload& w) {
    w.gameFrameRate = gameFrameRateOverride != NoFrameRateOverride ? gameFrameRateOverride : viHistory.gameFrameRate();
    const VI& currentVI = viHistory.current().vi;
    if (currentVI.visible()) {
        const VI::Size size = currentVI.viewSize();
        w.viRectangle[0] = size.width;
        w.viRectangle[1] = size.height;
    }

    displayListTimer.end();
    displayListTimer.log();
    screenUpdateTimer.log();
    screenUpdateTimer.reset();

    WorkloadQueue* queue = context.workloadQueue;
    if (queue != nullptr) {
        lastWorkloadIndex = int32_t(queue->writeCursor);
    }
    if (estimateLights) {
        addEstimatedLights(w);
    }
    collectMaterialsAndLights(w);
    // The inspector frame comes first: a view, slider or camera change made in it reaches this
    // frame's copy of the debugger's views, not the next one.
    if (drawInspector && developerModeOn()) {
        drawInspector();
    }
    updateWorkloadFrameInfo(w, false);
    if (queue != nullptr) {
        queue->advanceWriteCursor();
    }
    displayListTimer.reset();
    displayListTimer.start();

    const EnhancementConfiguration* enhancement = context.enhancementConfiguration;
    if (presentEarly && enhancement != nullptr && enhancement->presentationMode == PresentationMode::PresentEarly &&
        w.fbPairs.count > 0) {
        if (const VI* record = presentEarlyRecord(w)) {
            presentEarly(*record);
        }
    }

    if (queue != nullptr) {
        Workload& next = queue->currentSlot();
        next.begin(workloadStamp);
        workload = &next;
        // The entries name vertices of the closed workload.
        rsp->forgetVertices();
    }
    workloadStamp++;
    rsp->projectionChanged = 1;
    rsp->modelViewProjChanged = 1;
    framebufferManager.resetFrame();
    framebufferManager.resetChangeCounters();
}

void State::addEstimatedLights(Workload& target) const {
    for (uint32_t p = 0; p < target.fbPairs.count; p++) {
        FramebufferPair& pair = target.fbPairs.pairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            Projection& projection = pair.projections[j];
            if (projection.type != ProjectionType::Perspective) {
                continue;
            }
            LightDescription light;
            estimateLightColors(projection.lightEstimate, light, lightIntensity, lightDistance);
            projection.addLight(light);
        }
    }
}

const VI* State::presentEarlyRecord(const Workload& target) {
    presentEarlyAddresses.clear();
    for (uint32_t i = target.fbPairs.count; i > 0; i--) {
        const FramebufferPair& pair = target.fbPairs.pairs[i - 1];
        if (!presentEarlyAddresses.insert(pair.colorAddress).second) {
            continue;
        }
        if (!pair.isPresentable()) {
            continue;
        }
        for (const VIHistory::Entry& entry : viHistory.entries) {
            const VI& vi = entry.vi;
            if (framebufferManager.resolveVIOrigin(vi) == pair.colorAddress &&
                uint32_t(vi.viewSize().width) == pair.colorWidth && vi.pixelSizeFromType() == pair.colorSiz) {
                return &vi;
            }
        }
    }
    return nullptr;
}

void State::updateWorkloadFrameInfo(Workload& target, bool pausedWorkload) {
    target.workloadId = ++workloadCounter;
    target.presentId = presentCounter;
    debugger.copyViewsInto(target);
    target.paused = pausedWorkload ? 1 : 0;
    if (pausedWorkload) {
        return;
    }
    target.viFramebufferDrawn = false;
    target.viFramebufferAddress = 0;
    bool drew = false;
    for (uint32_t i = 0; i < target.fbPairs.count; i++) {
        drew = drew || !target.fbPairs.pairs[i].drawColorArea.isEmpty();
    }
    bool recordInUse = false;
    uint32_t lastMatch = 0;
    for (VIFramebuffer& record : viFramebuffers) {
        if (record.address == 0) {
            continue;
        }
        recordInUse = true;
        for (uint32_t i = 0; i < target.fbPairs.count; i++) {
            const FramebufferPair& pair = target.fbPairs.pairs[i];
            if (pair.drawColorArea.isEmpty() || pair.colorAddress != record.address ||
                pair.colorWidth != record.width || pair.colorSiz != record.pixelSize) {
                continue;
            }
            record.lastWorkloadId = target.workloadId;
            if (!target.viFramebufferDrawn || i >= lastMatch) {
                target.viFramebufferDrawn = true;
                target.viFramebufferAddress = pair.colorAddress;
                lastMatch = i;
            }
        }
    }
    target.drawsOffscreen = recordInUse && drew && !target.viFramebufferDrawn;
}

} // namespace Vexil
