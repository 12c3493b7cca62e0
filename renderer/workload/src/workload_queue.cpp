// The workload ring: cursors, the present list, the waits and the batch decision.

#include "vexil/workload_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/log.h"
#include "vexil/draw_buffers.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/render_target.h"
#include "vexil/render_worker.h"
#include "vexil/ring_cursor.h"
#include "vexil/shared_resources.h"
#include "vexil/texture_pool.h"
#include "vexil/workload.h"
#include "vexil/world_transform_pass.h"

namespace Vexil {

namespace {

// The frame log's time: whole milliseconds of the wall clock since 1970.
long long frameLogTime() {
    return (long long)(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
}

template <typename... Args>
void frameLogLine(fmt::format_string<Args...> format, Args&&... args) {
    platform::log_line(platform::LogStream::StandardError, platform::LogLevel::Info, "frame", format,
                       std::forward<Args>(args)...);
}

void* allocateSlot() { return ::operator new(sizeof(Workload), std::align_val_t(alignof(Workload))); }

// Destroys the workload before freeing its storage. The delete passes the same alignment as the
// new in allocateSlot, since memory from an aligned new has to go back through the aligned delete.
void releaseSlot(Workload* slot) {
    WorkloadSlot::destroy(slot);
    ::operator delete(static_cast<void*>(slot), std::align_val_t(alignof(Workload)));
}

} // namespace

const char* WorkloadQueue::batchEndText(BatchEnd end) {
    switch (end) {
    case BatchEnd::Present: return "present";
    case BatchEnd::Next: return "next";
    case BatchEnd::Wait: return "wait";
    case BatchEnd::Held: return "held";
    case BatchEnd::Full: return "full";
    case BatchEnd::Paused: return "paused";
    }
    // Reached for a value outside the enumerators, so the log line still gets a valid string.
    return "";
}

// Fills the ring with constructed workloads, then lets reset set the cursors. The slots are raw
// pointers, and a constructor that throws gets no destructor call, so the handler has to release
// them itself.
WorkloadQueue::WorkloadQueue(const platform::Clock& clock) : clock_(clock) {
    for (uint32_t i = 0; i < SlotCount; i++) {
        void* storage = allocateSlot();
        try {
            slots[i] = WorkloadSlot::init(storage);
        } catch (...) {
            ::operator delete(storage, std::align_val_t(alignof(Workload)));
            // Slot i was not initialised and its storage has just been freed without a destroy.
            // Counting j down to 1 and using j - 1 keeps the unsigned index from wrapping: a
            // failure at i = 2 releases slot 1, then slot 0.
            for (uint32_t j = i; j > 0; j--) {
                releaseSlot(slots[j - 1]);
            }
            throw;
        }
    }
    texturePool = std::make_unique<TexturePool>();
    for (auto& timer : timers) {
        timer = std::make_unique<ProfilingTimer>(ProfilingSamples);
    }
    reset();
}

WorkloadQueue::~WorkloadQueue() {
    // Joins both threads first, because a batch still running would use the passes, the renderer
    // and the slots released below.
    stop();
    for (auto& timer : timers) {
        timer.reset();
    }
    projectionPass.destroy();
    transformPass.destroy();
    tilePass.destroy();
    lookAtPass.destroy();
    worldTransformPass.reset();
    texturePool.reset();
    queryPool.reset();
    spareTarget.reset();
    drawDescriptorSets.reset();
    renderTargetCopyCache.reset();
    framebufferRenderer.reset();
    for (uint32_t i = SlotCount; i > 0; i--) {
        releaseSlot(slots[i - 1]);
    }
}

// Empties the ring and forgets the pacing and batch history. The GPU objects made by setup stay as
// they are.
void WorkloadQueue::reset() {
    for (Workload* workload : slots) {
        workload->reset();
    }
    readCursor = 0;
    writeCursor = 0;
    // Equal read and write cursors mean an empty ring. The released cursor starts one slot behind
    // them, so the full test (write + 1 == released) first holds when the write cursor reaches
    // SlotMask - 1.
    releasedCursor = SlotMask;
    awaitedWorkloadId = 0;
    heldWorkloadId = 0;
    {
        std::lock_guard lock(processedMutex);
        processedWorkloadId = 0;
    }
    lastPresentWaitId = 0;
    presentList = {};
    presentListIndex = 0;
    awaitedByProducer = 0;
    gameFramesBefore = 0;
    lastShownAddress = 0;
    previousShownAddress = 0;
    lastBatchCut = false;
    frameParameters = FrameParameters();
    pacing = OutputFramePacing();
    targetCounter = 0;
    for (WorkloadProcessor& processor : processors) {
        processor.slots.clear();
        processor.processed = 0;
    }
    // The two processors swap roles by 1 - currentProcessor, so these indices must start out
    // different.
    currentProcessor = 0;
    previousProcessor = 1;
}

// Stores the shared objects and rebuilds all that depends on the device. Everything from an
// earlier call is released before the null test, so calling it with a null device just tears the
// GPU objects down.
void WorkloadQueue::setup(const WorkloadQueueSetup& objects) {
    device = objects.device;
    worker = objects.worker;
    bufferUploaders = objects.bufferUploaders;
    shaderCache = objects.shaderCache;
    textureCache = objects.textureCache;
    shaderLibrary = objects.shaderLibrary;
    graphicsAPI = objects.graphicsAPI;
    presentQueueFull = objects.presentQueueFull;
    sharedResources = objects.sharedResources;
    waitForPresent = objects.waitForPresent;
    // The variable's presence alone turns the log on, whatever its value.
    frameLog = std::getenv("VEXIL_FRAME_LOG") != nullptr;
    testFrameDelayMilliseconds = 0;
    if (const char* delay = std::getenv("VEXIL_TEST_FRAME_DELAY_MS")) {
        // Text that is not a number parses as 0 and so means no delay; 5000 is cut to 1000 and -3
        // is raised to 0.
        testFrameDelayMilliseconds = std::clamp<long long>(std::strtoll(delay, nullptr, 10), 0, 1000);
    }

    projectionPass.destroy();
    transformPass.destroy();
    tilePass.destroy();
    lookAtPass.destroy();
    worldTransformPass.reset();
    drawDescriptorSets.reset();
    framebufferRenderer.reset();
    renderTargetCopyCache.reset();
    queryPool.reset();
    processorDevice = device != nullptr && device->getDescription().type == trelm::RenderDeviceType::CPU;
    if (device == nullptr) {
        return;
    }
    drawDescriptorSets = std::make_unique<FramebufferRendererFront>(device);
    // The framebuffer renderer is built on the worker's device when there is a worker, while the
    // other objects here use the device passed in.
    trelm::RenderDevice* rendererDevice = worker != nullptr ? worker->device : device;
    if (shaderLibrary != nullptr && bufferUploaders[0] != nullptr) {
        framebufferRenderer =
            std::make_unique<FramebufferRenderer>(rendererDevice, *shaderLibrary, *bufferUploaders[0]);
    }
    renderTargetCopyCache = std::make_unique<TargetFramebufferCache>(device);
    queryPool = device->createQueryPool(2);
    worldTransformPass = std::make_unique<WorldTransformPass>(device);
    // Without buffer generations the four passes stay in the destroyed state set above.
    if (objects.bufferGenerations != nullptr) {
        projectionPass.reset(device, *objects.bufferGenerations);
        transformPass.reset(device, *objects.bufferGenerations);
        tilePass.reset(device, *objects.bufferGenerations);
        lookAtPass.reset(device, *objects.bufferGenerations);
    }
}

// Records the calling thread as the producer, which waitForWorkload uses to recognise a wait by
// the thread that fills the ring. The lock is dropped before the helper is called because the
// helper is handed the same mutex.
void WorkloadQueue::advanceWriteCursor() {
    {
        std::lock_guard lock(queueMutex);
        producerThreadId = std::this_thread::get_id();
    }
    advanceRingWriteCursor(queueMutex, queueCondition, writeCursor, releasedCursor, SlotMask, running);
}

uint32_t WorkloadQueue::previousIndex() const { return ringPreviousIndex(writeCursor, SlotMask); }

void WorkloadQueue::repeatLastWorkload() {
    repeatLastRingEntry(queueMutex, queueCondition, readCursor, writeCursor, SlotMask);
}

// Writes over the oldest record once the list has wrapped, after which presentListHolds no longer
// finds that workload. The index wraps with a mask, so PresentListSize must be a power of two.
void WorkloadQueue::queuePresent(uint64_t workloadId, uint32_t framebufferAddress) {
    {
        std::lock_guard lock(queueMutex);
        presentList[presentListIndex] = {workloadId, framebufferAddress};
        presentListIndex = (presentListIndex + 1) & (PresentListSize - 1);
        if (frameLog) {
            frameLogLine("PQ t={} wl={} fb={:08X}", frameLogTime(), workloadId, framebufferAddress);
        }
    }
    queueCondition.notify_all();
}

// runBatch holds this mutex while it prepares, renders and finishes a batch, so acquiring it once
// waits out the batch in progress.
void WorkloadQueue::synchronize() { std::lock_guard lock(processingMutex); }

// Announces the wait before sleeping: the raised id makes takeDisplayedFrame treat workloads up to
// it as ready, and the notify wakes the workload thread to look again. It also returns when the
// queue stops, so a return does not prove that the workload was processed.
void WorkloadQueue::waitForWorkload(uint64_t workloadId) {
    {
        std::lock_guard lock(queueMutex);
        // Ids are only raised, so a later wait for an older workload cannot cancel a newer one.
        if (awaitedWorkloadId < workloadId) {
            awaitedWorkloadId = workloadId;
        }
        if (std::this_thread::get_id() == producerThreadId && awaitedByProducer < workloadId) {
            awaitedByProducer = workloadId;
        }
        if (frameLog) {
            frameLogLine("WAIT t={} wl={}", frameLogTime(), workloadId);
        }
    }
    queueCondition.notify_all();
    std::unique_lock lock(processedMutex);
    processedCondition.wait(lock, [&] { return processedWorkloadId >= workloadId || !running.load(); });
}

uint64_t WorkloadQueue::takenWorkloadId() {
    std::lock_guard lock(queueMutex);
    // Adding SlotMask steps back one slot modulo the ring size: a read cursor of 0 gives the last
    // slot.
    return slot(readCursor + SlotMask).workloadId;
}

bool WorkloadQueue::workloadProcessed(uint64_t workloadId) {
    std::lock_guard lock(processedMutex);
    return processedWorkloadId >= workloadId;
}

// Waiters compare with >=, so the id of a batch's last workload also releases those waiting for
// its earlier ones.
void WorkloadQueue::markProcessed(uint64_t workloadId) {
    {
        std::lock_guard lock(processedMutex);
        processedWorkloadId = workloadId;
    }
    processedCondition.notify_all();
}

bool WorkloadQueue::presentListHolds(uint64_t workloadId, uint32_t address) const {
    for (const PresentRecord& record : presentList) {
        if (record.workloadId == workloadId && record.framebufferAddress == address) {
            return true;
        }
    }
    return false;
}

// Returns how many workloads to take from start, or 0 to keep waiting, and moves no cursor. The
// caller must hold queueMutex. Only Present and Next mark a finished displayed frame, so other
// endings are not extended. If the first frame takes 2 workloads, the next complete one 3 and the
// one after is unfinished, the result is 5 with the second frame's reason.
uint32_t WorkloadQueue::takeBatch(uint32_t start, BatchEnd* reason) {
    uint32_t count = takeDisplayedFrame(start, reason, false);
    if (count == 0 || (*reason != BatchEnd::Present && *reason != BatchEnd::Next)) {
        return count;
    }
    // Catching up: the displayed frames already complete behind this one go in the same batch, so
    // that a renderer slower than the game renders the newest of them at its own pace instead of
    // falling further behind with one batch per displayed frame.
    for (;;) {
        BatchEnd further = BatchEnd::Wait;
        const uint32_t more = takeDisplayedFrame(start + count, &further, true);
        if (more == 0) {
            return count;
        }
        count += more;
        *reason = further;
    }
}

// Walks from start to the write cursor looking for the end of one displayed frame. With
// completeOnly it returns 0 unless that end is found, and leaves both the reason and the hold
// timer alone on that path.
uint32_t WorkloadQueue::takeDisplayedFrame(uint32_t start, BatchEnd* reason, bool completeOnly) {
    const uint32_t write = writeCursor;
    const bool full = ((write + 1) & SlotMask) == releasedCursor;
    if ((start & SlotMask) == write) {
        if (full && !completeOnly) {
            *reason = BatchEnd::Full;
        }
        return 0;
    }
    uint32_t taken = 0;
    bool shownSeen = false;
    uint32_t shown = 0;
    uint32_t drawn = 0;
    bool offscreenSeen = false;
    bool ready = false;
    bool producerWaits = false;
    for (uint32_t index = start & SlotMask; index != write; index = (index + 1) & SlotMask) {
        const Workload& workload = *slots[index];
        // A paused workload forms a batch of its own: it is taken alone when it comes first,
        // otherwise the batch ends just before it.
        if (workload.paused != 0) {
            if (completeOnly) {
                return 0;
            }
            *reason = BatchEnd::Paused;
            return taken == 0 ? 1 : taken;
        }
        // Once the displayed framebuffer has been drawn, an offscreen draw or a different shown
        // address belongs to the next frame. The test precedes the counting, so this workload is
        // left for the next batch.
        if (shownSeen &&
            (workload.drawsOffscreen || (workload.viFramebufferDrawn && workload.viFramebufferAddress != shown))) {
            *reason = BatchEnd::Next;
            return taken;
        }
        if (workload.fbPairs.count != 0) {
            drawn++;
        }
        offscreenSeen = offscreenSeen || workload.drawsOffscreen;
        if (workload.viFramebufferDrawn) {
            shown = workload.viFramebufferAddress;
        }
        if (workload.viFramebufferDrawn || shownSeen) {
            const bool presented = presentListHolds(workload.workloadId, shown);
            // A present ends the frame only when at least as many drawing workloads were seen as
            // in the frame before. With gameFramesBefore = 2, a present at the first drawing
            // workload just sets ready, and one at the second ends the batch with both.
            if (drawn >= gameFramesBefore && presented) {
                *reason = BatchEnd::Present;
                return taken + 1;
            }
            if (drawn < gameFramesBefore && presented) {
                ready = true;
            }
            shownSeen = true;
        }
        if (workload.workloadId <= awaitedWorkloadId) {
            ready = true;
        }
        if (workload.workloadId <= awaitedByProducer) {
            producerWaits = true;
        }
        taken++;
    }
    if (completeOnly) {
        return 0;
    }
    // The producer has no free slot to advance into, so waiting for the frame to complete could
    // not bring more workloads.
    if (full) {
        *reason = BatchEnd::Full;
        return taken;
    }
    if (!ready) {
        return 0;
    }
    // The frame looks unfinished when it has fewer drawing workloads than the last one, or has
    // drawn offscreen without reaching the displayed framebuffer. In other cases a ready batch
    // goes out now.
    if (!((shownSeen && drawn < gameFramesBefore) || (!shownSeen && offscreenSeen))) {
        *reason = BatchEnd::Wait;
        return taken;
    }
    // The producer itself is blocked on one of these workloads and cannot queue the rest of the
    // frame, so holding the batch would gain nothing.
    if (producerWaits) {
        *reason = BatchEnd::Wait;
        return taken;
    }
    const uint64_t first = slots[start & SlotMask]->workloadId;
    const int64_t now = clock_.now().time_since_epoch().count();
    // The hold is timed per first workload, so repeated polls of the same unfinished frame share
    // one start time. The probe in recordProducedFrame comes through here too and can start that
    // timer.
    if (heldWorkloadId != first) {
        heldWorkloadId = first;
        heldSince = now;
    }
    if (now - heldSince > HeldLimitNanoseconds) {
        *reason = BatchEnd::Held;
        return taken;
    }
    // Before the limit runs out, an unfinished frame is released only if presentBlocked is set and
    // the presentQueueFull callback exists and returns true.
    if (!presentBlocked.load()) {
        return 0;
    }
    if (presentQueueFull && presentQueueFull()) {
        *reason = BatchEnd::Held;
        return taken;
    }
    return 0;
}

// Runs before takeNextBatch updates gameFramesBefore, so the logged value is the one the batch
// decision used.
void WorkloadQueue::logBatch(uint32_t start, uint32_t count, BatchEnd reason) {
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < count; i++) {
        drawn += slots[(start + i) & SlotMask]->fbPairs.count != 0 ? 1 : 0;
    }
    frameLogLine("GF t={} n={} end={} drawn={} before={}", frameLogTime(), count, batchEndText(reason), drawn,
                 gameFramesBefore);
    for (uint32_t i = 0; i < count; i++) {
        const Workload& workload = *slots[(start + i) & SlotMask];
        std::string line = fmt::format("  WL {} shown={:08X} off={} pairs={}:", workload.workloadId,
                                       workload.viFramebufferDrawn ? workload.viFramebufferAddress : 0,
                                       workload.drawsOffscreen ? 1 : 0, workload.fbPairs.count);
        for (uint32_t p = 0; p < workload.fbPairs.count; p++) {
            const FramebufferPair& pair = workload.fbPairs.pairs[p];
            line += fmt::format(" {:08X}/{}{}", pair.colorAddress, pair.colorWidth,
                                pair.drawColorArea.isEmpty() ? "/empty" : "");
        }
        frameLogLine("{}", line);
    }
}

} // namespace Vexil
