// The "Vexil Workload" thread: takes batches of closed workloads, plans their output frames at the
// present rate, renders each and hands them to the present thread through the progress records.

#include <algorithm>
#include <chrono>

#include "platform/log.h"
#include "platform/thread.h"
#include "vexil/render_worker.h"
#include "vexil/shared_resources.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"

namespace Vexil {

namespace {

constexpr std::chrono::milliseconds BatchPoll(2);
constexpr uint32_t NoPair = 0xFFFFFFFFu;

} // namespace

void WorkloadQueue::start() {
    if (sharedResources == nullptr) {
        platform::log_error("vexil", "Vexil: the workload queue cannot start without the shared resources.");
        return;
    }
    running = true;
    workloadThread_ = platform::start_thread("Vexil Workload", [this] {
        while (running.load()) {
            runBatch();
        }
    });
    idleThread_ = platform::start_thread("Vexil Idle", [this] {
        while (running.load()) {
            idleStep();
        }
    });
}

void WorkloadQueue::stop() {
    running.exchange(false);
    { std::lock_guard lock(queueMutex); }
    queueCondition.notify_all();
    { std::lock_guard lock(processedMutex); }
    processedCondition.notify_all();
    { std::lock_guard lock(idleMutex); }
    idleCondition.notify_all();
    if (sharedResources != nullptr) {
        { std::lock_guard lock(sharedResources->frameMutex); }
        sharedResources->frameCondition.notify_all();
    }
    if (workloadThread_.joinable()) {
        workloadThread_.join();
    }
    if (idleThread_.joinable()) {
        idleThread_.join();
    }
}

bool WorkloadQueue::runBatch() {
    // --- The batch ---
    int32_t processedStart = -1;
    uint32_t count = 0;
    {
        std::unique_lock lock(queueMutex);
        BatchEnd reason = BatchEnd::Wait;
        while (running.load()) {
            count = takeBatch(readCursor, &reason);
            if (count != 0) {
                break;
            }
            if ((readCursor & SlotMask) == writeCursor) {
                // Nothing queued: only the producer's advance or a stop, both of which wake the
                // condition, can bring a batch.
                queueCondition.wait(lock);
            } else {
                queueCondition.wait_for(lock, BatchPoll);
            }
        }
        if (running.load() && count != 0) {
            if (frameLog) {
                logBatch(readCursor, count, reason);
            }
            uint32_t drawn = 0;
            uint32_t shownNow = 0;
            for (uint32_t i = 0; i < count; i++) {
                const Workload& workload = slot(readCursor + i);
                drawn += workload.fbPairs.count != 0 ? 1 : 0;
                if (workload.viFramebufferDrawn) {
                    shownNow = workload.viFramebufferAddress;
                }
            }
            // A batch cut short by waiting continues the displayed frame of the batch before it.
            if (lastBatchCut && shownNow != 0 && shownNow == lastShownAddress && shownNow != previousShownAddress) {
                gameFramesBefore += drawn;
            } else {
                gameFramesBefore = drawn;
                previousShownAddress = lastShownAddress;
                lastShownAddress = shownNow;
            }
            lastBatchCut = reason == BatchEnd::Wait || reason == BatchEnd::Held || reason == BatchEnd::Full;
            processedStart = int32_t(readCursor);
            readCursor = (readCursor + count) & SlotMask;
        }
    }
    if (processedStart < 0) {
        return false;
    }

    std::lock_guard processingLock(processingMutex);
    const uint32_t start = uint32_t(processedStart);
    Workload& first = slot(start);
    Workload& last = slot(start + count - 1);
    if (waitForPresent) {
        waitForPresent(first.presentId);
    }
    if (!running.load() || sharedResources == nullptr) {
        return false;
    }
    SharedResources& shared = *sharedResources;

    const int64_t batchStart = Timer::current(clock_);
    timers[WorkloadTimer]->start();
    updateFrameParameters(uint32_t(std::max(last.viRectangle[0], 0)), uint32_t(std::max(last.viRectangle[1], 0)),
                          frameParameters);

    // A paused frame rendered again keeps the previous game frame as its interpolation source.
    const std::vector<uint32_t>& currentSlots = processors[currentProcessor].slots;
    if (!(first.paused != 0 && (currentSlots.empty() || currentSlots.front() == start))) {
        previousProcessor = currentProcessor;
        currentProcessor = 1 - currentProcessor;
    }
    WorkloadProcessor& current = processors[currentProcessor];
    batchSlots.clear();
    for (uint32_t k = 0; k < count; k++) {
        batchSlots.push_back((start + k) & SlotMask);
    }
    current.processScene(slots, batchSlots);

    // --- The displayed framebuffer ---
    DisplayedFramebuffer displayed;
    uint32_t displayedSlot = 0;
    uint32_t displayedPair = NoPair;
    uint32_t sampleCount = 1;
    bool highPrecisionColor = false;
    {
        std::lock_guard targetsLock(shared.targetsMutex);
        sampleCount = shared.renderTargetManager.multisampling.sampleCount;
        highPrecisionColor = shared.renderTargetManager.highPrecisionColor;
        shared.batchFramebufferAddresses.clear();
        shared.seenAddresses.clear();
        for (uint32_t w = count; w > 0; w--) {
            const Workload& workload = slot(start + w - 1);
            for (uint32_t p = workload.fbPairs.count; p > 0; p--) {
                const FramebufferPair& pair = workload.fbPairs.pairs[p - 1];
                if (pair.drawColorArea.isEmpty() || shared.seenAddresses.count(pair.colorAddress) != 0) {
                    continue;
                }
                const bool presentable = pair.isPresentable();
                if (presentable) {
                    shared.batchFramebufferAddresses.push_back(pair.colorAddress);
                }
                shared.seenAddresses.insert(pair.colorAddress);
                if (presentable && !displayed.valid) {
                    const Framebuffer* framebuffer = shared.framebufferManager.find(pair.colorAddress);
                    if (framebuffer != nullptr && framebuffer->onScreen) {
                        displayed = {pair.colorAddress, pair.colorWidth, pair.colorSiz, true};
                        displayedSlot = w - 1;
                        displayedPair = p - 1;
                    }
                }
            }
        }
    }

    // --- The output frames ---
    // A batch that shows frames between two game frames (presented faster than the game draws
    // them, or paused at a weight short of the current frame) is matched with the previous one
    // first. The vertex deltas the matching wrote go to the second uploader, which the first output
    // frame waits for. Other batches, the game's own rate among them, are not matched.
    const uint32_t gameRate = last.gameFrameRate;
    const uint32_t presentRate = frameParameters.presentRate;
    OutputFramePacing::Plan plan;
    if (presentRate == 0) {
        plan = pacing.plan(gameRate, 0, false);
    } else {
        plan = pacing.plan(gameRate, presentRate, first.paused == 0 && last.paused == 0 && displayed.valid);
    }
    uint8_t uploadsSubmitted = 0;
    uint8_t tilesChanged = 0;
    uint8_t lookAtsChanged = 0;
    const bool pausedBetween = first.paused != 0 && last.pausedInterpolationWeight != 1.0f;
    if (presentRate != 0 && (plan.interpolating || pausedBetween)) {
        timers[Matching]->start();
        current.matchPreviousFrame(worker, slots, processors[previousProcessor], bufferUploaders[1], uploadsSubmitted,
                                   tilesChanged, lookAtsChanged);
        timers[Matching]->end();
        timers[Matching]->log();
        timers[Matching]->reset();
    }
    shared.gameFrameRate = gameRate;

    // --- The progress records ---
    InterpolationProgress* old = nullptr;
    InterpolationProgress* record = nullptr;
    bool flipped = false;
    {
        std::unique_lock frameLock(shared.frameMutex);
        old = &shared.currentProgress();
        if (lastPresentWaitId != first.presentId) {
            shared.interpolationProgressIndex ^= 1;
            flipped = true;
            lastPresentWaitId = first.presentId;
        } else if (plan.interpolating) {
            shared.frameCondition.wait(
                frameLock, [&] { return old->presented == 0 || old->presented >= old->produced || !running.load(); });
        }
        record = &shared.currentProgress();
        shared.frameCondition.wait(frameLock, [&] { return record->presenting != 1 || !running.load(); });
        record->state = 0;
        record->presented = 0;
        record->produced = 0;
        record->target = int32_t(plan.frames);
    }

    // --- Interpolation targets ---
    const uint32_t needed = (!plan.interpolating || sampleCount < 2) ? plan.frames - 1 : plan.frames;
    if (needed > 0 && shared.interpolationTargets.size() < needed) {
        std::lock_guard frameLock(shared.frameMutex);
        while (shared.interpolationTargets.size() < needed) {
            shared.interpolationTargets.push_back(
                std::make_unique<RenderTarget>(displayed.address, uint32_t(RenderTargetUsage::Color),
                                               trelm::RenderMultisampling(), highPrecisionColor));
        }
    }

    // --- Time budget ---
    const int64_t frameTime = gameRate != 0 ? int64_t(1'000'000 / gameRate) : 0;
    const int64_t elapsed0 = Timer::microsecondsSince(batchStart, clock_);
    const int64_t budget = frameTime - elapsed0;
    const int64_t perFrame = budget / int64_t(plan.frames);
    int64_t renderSum = 0;
    int64_t producedFrames = 0;
    bool skipped = false;
    bool endEarly = false;

    // Frame k of a batch that draws into a target finds it where the present thread looks for its
    // image: the batch's targets are handed out from the first entry on.
    targetCounter = 0;
    lastBatch = BatchRecord();
    lastBatch.start = start;
    lastBatch.count = count;
    lastBatch.frames = plan.frames;
    lastBatch.interpolating = plan.interpolating;
    lastBatch.displayed = displayed;

    for (uint32_t k = 0; k < plan.frames; k++) {
        if (k > 0 && frameTime != 0) {
            const int64_t now = Timer::microsecondsSince(batchStart, clock_) - elapsed0;
            if (now > int64_t(k) * perFrame || now + renderSum / producedFrames > budget) {
                pacing.skipFrame();
                skipped = true;
                lastBatch.skipped++;
                continue;
            }
        }

        OutputFrame frame;
        frame.params = &frameParameters;
        std::copy(std::begin(last.debuggerLimits), std::end(last.debuggerLimits), frame.debuggerLimits.begin());
        frame.deltaTime = plan.deltaTime;
        frame.displayed = displayed;
        frame.displayedPair = displayedPair;
        frame.displayedSlot = displayedSlot;
        frame.uploadsSubmitted = uploadsSubmitted;
        frame.tilesChanged = tilesChanged;
        frame.lookAtsChanged = lookAtsChanged;
        uint64_t next = pacing.gameTicks;
        if (!plan.interpolating) {
            if (first.paused != 0) {
                const float weight = last.pausedInterpolationWeight;
                frame.previousWeight = 1.0f - weight;
                frame.currentWeight = weight;
            }
        } else {
            next = pacing.nextTicks();
            const OutputFramePacing::Weights weights = pacing.interpolatedWeights();
            frame.previousWeight = weights.previous;
            frame.currentWeight = weights.current;
            if (k > 0 || sampleCount >= 2) {
                const uint32_t targets = uint32_t(shared.interpolationTargets.size());
                const uint32_t entry = targetCounter % targets;
                frame.interpolationTarget = shared.interpolationTargets[entry].get();
                frame.targetIndex = entry + 1;
                std::unique_lock frameLock(shared.frameMutex);
                if (flipped && int32_t(entry) < old->produced) {
                    // The entry still holds a frame of the previous record: wait until the present
                    // thread is past it, and shorten the next batch when it was behind.
                    const int32_t x = old->produced - 1 - int32_t(entry);
                    const int32_t j = int32_t(entry) + x - (x % int32_t(targets));
                    const auto behind = [&] {
                        if (old->presented <= j) {
                            pacing.catchUp = true;
                        }
                        return old->presented <= j && old->presenting == 1 && running.load();
                    };
                    while (behind()) {
                        shared.frameCondition.wait(frameLock);
                    }
                }
                targetCounter++;
            }
        }

        const int64_t before = Timer::current(clock_);
        renderFrame(frame);
        const int64_t renderTime = Timer::microsecondsSince(before, clock_);
        lastBatch.weights.push_back({frame.previousWeight, frame.currentWeight});
        lastBatch.targetIndices.push_back(frame.targetIndex);

        if (k == 0) {
            markProcessed(last.workloadId);
        }

        endEarly = false;
        if (plan.interpolating && (sampleCount >= 2 || k > 0)) {
            if (k + 1 < plan.frames) {
                std::lock_guard lock(queueMutex);
                BatchEnd scratch = BatchEnd::Wait;
                endEarly = takeBatch(readCursor, &scratch) != 0 || ((writeCursor + 1) & SlotMask) == releasedCursor;
            }
            {
                std::lock_guard frameLock(shared.frameMutex);
                record->state = endEarly ? 1 : 0;
                record->produced++;
            }
            if (endEarly) {
                next += pacing.droppedTicks(k, plan.frames);
            }
            shared.frameCondition.notify_all();
        }
        producedFrames++;
        pacing.gameTicks = next;
        renderSum += renderTime;
        if (endEarly) {
            lastBatch.endedEarly = true;
            break;
        }
    }
    if (skipped && !endEarly) {
        {
            std::lock_guard frameLock(shared.frameMutex);
            record->state = 1;
        }
        shared.frameCondition.notify_all();
    }
    {
        std::lock_guard configurationLock(shared.configurationMutex);
        if (shared.userConfigChanged) {
            shared.userConfigApplied = true;
            shared.userConfigChanged = false;
        }
    }
    if (first.paused == 0) {
        {
            std::lock_guard lock(queueMutex);
            releasedCursor = start;
        }
        queueCondition.notify_all();
    }
    timers[WorkloadTimer]->end();
    timers[WorkloadTimer]->log();
    timers[WorkloadTimer]->reset();
    return true;
}

} // namespace Vexil
