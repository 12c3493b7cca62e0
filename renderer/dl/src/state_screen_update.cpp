// The screen update: one VI interval (or several, merged by the runtime) turned into a present
// request. A new present is queued only when the VI registers changed, the CPU drew into the shown
// framebuffer or the CPU-visible image changed; otherwise the intervals only count towards the
// frame divisor the present thread paces by. While the present queue is full a new present takes
// the place of the newest one queued, unless that carries CPU drawing. While the debugger holds
// rendering, each update re-presents the last entry and re-queues the last workload as a paused
// one.
#include <algorithm>
#include <cstring>
#include <mutex>

#include <xxhash.h>

#include "tavric/rdram.h"
#include "vexil/emulator_configuration.h"
#include "vexil/present_queue.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"
#include "vexil/workload_queue.h"

namespace Vexil {

void State::recordVIUpdate(Present& entry, bool repeat) {
    entry.presentId = ++presentCounter;
    entry.workloadId = workloadCounter;
    entry.repeat = repeat;
    entry.oldestWorkloadId = workloadCounter;
    const uint32_t address = framebufferManager.resolveVIOrigin(entry.vi);
    const uint32_t width = uint32_t(std::max(entry.vi.viewSize().width, 0));
    const uint8_t pixelSize = uint8_t(entry.vi.pixelSizeFromType());
    for (const VIFramebuffer& record : viFramebuffers) {
        if (record.lastWorkloadId != 0 && record.address == address && record.width == width &&
            record.pixelSize == pixelSize) {
            // The present thread waits for this workload before it shows the entry.
            entry.oldestWorkloadId = std::min(entry.oldestWorkloadId, record.lastWorkloadId);
        }
    }
    entry.debuggerValue = debugger.viewedImageAddress;
    entry.debuggerLimitSet = debugger.viewFramebuffer >= 0;
}

void State::updateScreen(const VI& vi, bool fromFullSync, uint32_t viIntervals) {
    checkFramebufferCPUWrites(true);
    WorkloadQueue* workloads = context.workloadQueue;
    PresentQueue* presents = context.presentQueue;
    if (workloads == nullptr || presents == nullptr) {
        return;
    }
    if (!fromFullSync && debugger.paused && repeatPausedFrame(*workloads, *presents)) {
        return;
    }

    Present& entry = presents->currentEntry();
    entry.imageBytes.clear();
    entry.imageId = 0;
    entry.operationResults.clear();
    const bool earlyMode = context.enhancementConfiguration != nullptr &&
                           context.enhancementConfiguration->presentationMode == PresentationMode::PresentEarly &&
                           !presents->presentFromRAM.load();
    ScreenUpdate update;
    update.view = vi.viewSize();
    update.pixelSize = vi.pixelSizeFromType();
    update.visible = vi.visible();
    if (update.visible) {
        update.shownAddress = framebufferManager.resolveVIOrigin(vi);
        update.shownWidth = uint32_t(std::max(update.view.width, 0));
    }

    if (!fromFullSync) {
        countVIIntervals(vi, viIntervals, update);
        if (earlyMode) {
            countQuietUpdate(update);
            return; // the full sync presents each drawn frame instead
        }
    }

    screenUpdateTimer.start();
    if (update.visible) {
        takeShownFramebufferDrawing(entry, *presents, update);
        if (update.pixelSize == 2 || update.pixelSize == 3) {
            takeShownImage(vi.adjustedOrigin(), fromFullSync, entry, update);
        }
    }
    if (fromFullSync || update.changed || update.cpuDrawn || update.imageChanged) {
        queueScreenPresent(vi, fromFullSync, entry, update, *workloads, *presents);
    }
    if (!fromFullSync) {
        countQuietUpdate(update);
    }
    screenUpdateTimer.end();
}

bool State::repeatPausedFrame(WorkloadQueue& workloads, PresentQueue& presents) {
    // The held picture is shown again with the inspector's new frame over it. The inspector
    // rewrites the kept frame's highlight colours, so it draws only once the workload thread
    // and the present thread are done with that frame.
    workloads.waitForWorkload(workloadCounter);
    presents.waitForPresent(presentCounter);
    workloads.synchronize();
    presents.synchronize();
    if (drawInspector && developerModeOn()) {
        drawInspector();
    }
    Workload& last = workloads.slot(workloads.previousIndex());
    updateWorkloadFrameInfo(last, true);
    recordVIUpdate(presents.entries[presents.previousIndex()], true);
    workloads.repeatLastWorkload();
    presents.repeatLastPresent();
    return debugger.paused;
}

void State::countVIIntervals(const VI& vi, uint32_t viIntervals, ScreenUpdate& update) {
    // Merged intervals but the last count as unchanged ones, and the history keeps how many the
    // update stood for: the change it saw happened in one of them, which the frame rate reading
    // allows for.
    const uint32_t intervals = std::max<uint32_t>(viIntervals, 1);
    update.intervals = intervals;
    update.changed = vi.differs(lastVI);
    lastVI = vi;
    if (update.visible && update.changed) {
        viChangeTimer.logAndRestart();
        viHistory.push(vi, update.view.width);
        viHistory.pushFrameDivisor(int32_t(unchangedVICount + intervals), int32_t(intervals));
        unchangedVICount = 0;
        update.frameChangeCounted = true;
        const uint8_t pixelSize = uint8_t(update.pixelSize);
        const bool known = std::any_of(viFramebuffers.begin(), viFramebuffers.end(), [&](const VIFramebuffer& r) {
            return r.address == update.shownAddress && r.width == update.shownWidth && r.pixelSize == pixelSize;
        });
        if (!known) {
            viFramebuffers[viFramebufferIndex] = {update.shownAddress, update.shownWidth, pixelSize, 0};
            viFramebufferIndex = (viFramebufferIndex + 1) % uint32_t(viFramebuffers.size());
        }
    } else if (update.visible) {
        unchangedVICount += intervals;
    }
}

void State::takeShownFramebufferDrawing(Present& entry, PresentQueue& presents, ScreenUpdate& update) {
    Framebuffer* framebuffer = framebufferManager.find(update.shownAddress);
    if (framebuffer == nullptr || framebuffer->width != update.shownWidth ||
        framebuffer->siz != uint8_t(update.pixelSize) || context.framebufferGraphicsWorker == nullptr ||
        context.shaderLibrary == nullptr) {
        return;
    }
    const uint64_t hash = hashRAMRange(rdram, framebuffer->address, framebuffer->writtenBytes);
    update.framebufferHashed = true;
    update.framebufferHash = hash;
    update.hashedAddress = framebuffer->address;
    update.hashedBytes = framebuffer->writtenBytes;
    if (hash == framebuffer->ramHash) {
        return;
    }
    checkFramebufferCPUWrites(false);
    std::vector<uint32_t> discarded;
    {
        RenderWorkerExecution execution(context.framebufferGraphicsWorker);
        std::lock_guard lock(presents.framebufferChangeMutex);
        framebufferManager.recordOperations(context.framebufferGraphicsWorker, {framebuffer},
                                            presents.changeTexturePool, rdram, false, entry.operationResults, discarded,
                                            *context.shaderLibrary);
        // The state's own targets take the CPU's drawing now; the present thread writes the same
        // changes into the shared ones before it shows the entry.
        framebufferManager.processVI(context.framebufferGraphicsWorker, presents.changeTexturePool,
                                     *context.shaderLibrary, entry.operationResults, renderTargetManager,
                                     ResolutionScale{1.0f, 1.0f, {0.0f, 0.0f}}, resizedTargets);
    }
    resizeTargets(false);
    if (!entry.operationResults.empty() &&
        entry.operationResults.front().type == FramebufferOperationType::WriteChanges) {
        framebuffer->ramHash = hash;
        update.cpuDrawn = true;
    } else {
        entry.operationResults.clear();
    }
}

void State::takeShownImage(uint32_t originOffset, bool fromFullSync, Present& entry, ScreenUpdate& update) {
    const uint64_t bytes = uint64_t(std::max(update.view.width, 0)) * uint64_t(std::max(update.view.height, 0))
                           << (update.pixelSize - 1);
    // Only an image that lies whole inside game memory is read.
    if (uint64_t(originOffset) + bytes > tavric::rdram::committed_size) {
        return;
    }
    // The image is hashed where it lies, or its hash is the framebuffer's when that covered the
    // same bytes, and copied only for an entry that is queued: most intervals show an unchanged
    // picture and queue nothing.
    const bool sameBytes =
        update.framebufferHashed && update.hashedAddress == originOffset && update.hashedBytes == bytes;
    uint64_t imageHash = sameBytes ? update.framebufferHash : XXH3_64bits(rdram + originOffset, bytes);
    if (fromFullSync || update.changed || update.cpuDrawn || imageHash != lastImageHash) {
        // The copy's own hash names it: the game may have written meanwhile.
        entry.imageBytes.assign(rdram + originOffset, rdram + originOffset + bytes);
        imageHash = XXH3_64bits(entry.imageBytes.data(), entry.imageBytes.size());
    }
    update.imageChanged = imageHash != lastImageHash;
    lastImageHash = imageHash;
    if (update.imageChanged || imageNumber == 0) {
        imageNumber++;
    }
    entry.imageId = imageNumber;
}

void State::queueScreenPresent(const VI& vi, bool fromFullSync, Present& entry, ScreenUpdate& update,
                               WorkloadQueue& workloads, PresentQueue& presents) {
    entry.vi = vi;
    recordVIUpdate(entry, false);
    const uint64_t workloadId = entry.workloadId;
    // Behind a present thread that waits for a renderer slower than the game, waiting for room
    // would hold the game's next graphics task and so the game itself: the update takes the place
    // of an entry queued instead, as a newer screen update merges into a waiting one.
    if (!presents.replaceNewestQueued(workloads.takenWorkloadId())) {
        workloads.presentBlocked.exchange(true);
        presents.advanceWriteCursor();
        workloads.presentBlocked.exchange(false);
    }
    if (update.visible) {
        workloads.queuePresent(workloadId, update.shownAddress);
    }
    if (!fromFullSync && !update.changed && !update.cpuDrawn) {
        viHistory.pushFrameDivisor(int32_t(unchangedVICount), int32_t(update.intervals));
        unchangedVICount = 0;
        update.frameChangeCounted = true;
    }
}

void State::countQuietUpdate(const ScreenUpdate& update) {
    // A visible update that counted no change of the picture but stood for several intervals may
    // hide two swaps of a game that draws into two framebuffers: the frame rate reading allows for
    // them. It ends where the intervals counted since the latest change end.
    if (update.visible && !update.frameChangeCounted) {
        viHistory.pushQuietUpdate(int32_t(unchangedVICount), int32_t(update.intervals));
    }
}

} // namespace Vexil
