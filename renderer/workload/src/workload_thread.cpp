// The "Vexil Workload" thread: takes batches of closed workloads, plans their output frames at the
// present rate, renders each and hands them to the present thread through the progress records.

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log.h"
#include "platform/thread.h"
#include "vexil/render_worker.h"
#include "vexil/shared_resources.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"

namespace Vexil {

namespace {

// A held batch becomes due through time passing, which notifies nobody, so a non-empty queue is
// looked at again at this interval.
constexpr std::chrono::milliseconds BatchPoll(2);

} // namespace

void WorkloadQueue::start() {
    if (sharedResources == nullptr) {
        platform::log_error("vexil", "Vexil: the workload queue cannot start without the shared resources.");
        return;
    }
    // Set before the threads start, because their loops test it first and would otherwise end at
    // once.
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
    // Each mutex below is taken and released between this store and its notify. A waiter that has
    // just seen running as true still holds its mutex until it sleeps, so the notify cannot slip
    // in between its test and its sleep.
    running.exchange(false);
    { std::lock_guard lock(queueMutex); }
    queueCondition.notify_all();
    { std::lock_guard lock(processedMutex); }
    processedCondition.notify_all();
    { std::lock_guard lock(idleMutex); }
    idleCondition.notify_all();
    // The shared resources are null if setup never supplied them, and the destructor calls stop in
    // that case too.
    if (sharedResources != nullptr) {
        { std::lock_guard lock(sharedResources->frameMutex); }
        sharedResources->frameCondition.notify_all();
    }
    // The joinable tests let stop run twice, or without a start. It must not be called from either
    // thread, since a thread cannot join itself.
    if (workloadThread_.joinable()) {
        workloadThread_.join();
    }
    if (idleThread_.joinable()) {
        idleThread_.join();
    }
}

// Carries one batch through all its steps, with the BatchRun passing results from one to the next.
// Returns false when the queue stops before rendering.
bool WorkloadQueue::runBatch() {
    BatchRun run;
    if (!takeNextBatch(run)) {
        return false;
    }
    // Taken after the batch is chosen, because takeNextBatch may sleep for a long time and
    // synchronize would block for all of it.
    std::lock_guard processingLock(processingMutex);
    if (!prepareBatch(run)) {
        return false;
    }
    findDisplayedFramebuffer(run);
    // A batch that shows frames between two game frames (presented faster than the game draws
    // them, or paused at a weight short of the current frame) is matched with the previous one
    // first. The vertex deltas the matching wrote go to the second uploader, which the first output
    // frame waits for. Other batches, the game's own rate among them, are not matched.
    run.plan = planOutputFrames(*run.first, *run.last, run.displayed.valid);
    // Must come before the rendering: it fills in the upload, tile and look-at flags that
    // describeOutputFrame copies into each output frame.
    matchWithPreviousBatch(run);
    sharedResources->gameFrameRate = run.last->gameFrameRate;
    openProgressRecord(run);
    provideInterpolationTargets(run);
    renderOutputFrames(run);
    finishBatch(run);
    return true;
}

// Sleeps until takeBatch yields something, then updates the history the next decision relies on
// and moves the read cursor. All of it happens under queueMutex, which the wait releases while
// asleep.
bool WorkloadQueue::takeNextBatch(BatchRun& run) {
    std::unique_lock lock(queueMutex);
    BatchEnd reason = BatchEnd::Wait;
    uint32_t count = 0;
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
    if (!running.load() || count == 0) {
        return false;
    }
    if (frameLog) {
        logBatch(readCursor, count, reason);
    }
    // The drawing game frames of the batch's last displayed frame: a batch that caught up holds
    // several displayed frames, and the next one is measured against the last of them.
    uint32_t drawn = 0;
    uint32_t shownNow = 0;
    bool shownSeen = false;
    for (uint32_t i = 0; i < count; i++) {
        const Workload& workload = slot(readCursor + i);
        // The same boundary as in takeDisplayedFrame. For three drawing workloads, the first
        // showing A, the second offscreen and the third showing B, the count restarts at the
        // second and ends at 2.
        if (shownSeen &&
            (workload.drawsOffscreen || (workload.viFramebufferDrawn && workload.viFramebufferAddress != shownNow))) {
            drawn = 0;
            shownSeen = false;
        }
        drawn += workload.fbPairs.count != 0 ? 1 : 0;
        if (workload.viFramebufferDrawn) {
            shownNow = workload.viFramebufferAddress;
            shownSeen = true;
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
    run.start = readCursor;
    run.count = count;
    // The taken slots are not yet free for the producer: that depends on releasedCursor, which
    // finishBatch moves.
    readCursor = (readCursor + count) & SlotMask;
    return true;
}

bool WorkloadQueue::prepareBatch(BatchRun& run) {
    run.first = &slot(run.start);
    run.last = &slot(run.start + run.count - 1);
    if (waitForPresent) {
        waitForPresent(run.first->presentId);
    }
    // The callback above may have blocked for a while, so running is tested again before any timer
    // starts or state changes.
    if (!running.load() || sharedResources == nullptr) {
        return false;
    }

    run.batchStart = Timer::current(clock_);
    timers[WorkloadTimer]->start();
    // Negative sizes are raised to 0 before the conversion, as -8 would otherwise become
    // 4294967288.
    updateFrameParameters(uint32_t(std::max(run.last->viRectangle[0], 0)),
                          uint32_t(std::max(run.last->viRectangle[1], 0)), frameParameters);

    // A paused frame rendered again keeps the previous game frame as its interpolation source.
    const std::vector<uint32_t>& currentSlots = processors[currentProcessor].slots;
    // With processor 0 holding slot 5, a paused batch starting at slot 5 is processed into 0 again
    // and 1 stays the previous frame. Any other batch swaps the two, so the older scene is the one
    // replaced.
    if (!(run.first->paused != 0 && (currentSlots.empty() || currentSlots.front() == run.start))) {
        previousProcessor = currentProcessor;
        currentProcessor = 1 - currentProcessor;
    }
    batchSlots.clear();
    for (uint32_t k = 0; k < run.count; k++) {
        // The mask is needed because a batch can run past the end of the ring: 2 workloads from
        // slot SlotMask are SlotMask and 0.
        batchSlots.push_back((run.start + k) & SlotMask);
    }
    processors[currentProcessor].processScene(slots, batchSlots);
    return true;
}

// Scans from the newest pair back to the oldest, so the first presentable pair whose framebuffer
// is on screen is the latest one. The addresses of presentable pairs are collected in that same
// order.
void WorkloadQueue::findDisplayedFramebuffer(BatchRun& run) {
    SharedResources& shared = *sharedResources;
    std::lock_guard targetsLock(shared.targetsMutex);
    run.sampleCount = shared.renderTargetManager.multisampling.sampleCount;
    run.highPrecisionColor = shared.renderTargetManager.highPrecisionColor;
    shared.batchFramebufferAddresses.clear();
    shared.seenAddresses.clear();
    for (uint32_t w = run.count; w > 0; w--) {
        const Workload& workload = slot(run.start + w - 1);
        for (uint32_t p = workload.fbPairs.count; p > 0; p--) {
            const FramebufferPair& pair = workload.fbPairs.pairs[p - 1];
            // A pair that drew nothing is passed over without marking its address, so an older
            // pair with a drawn area can still stand for it.
            if (pair.drawColorArea.isEmpty() || shared.seenAddresses.count(pair.colorAddress) != 0) {
                continue;
            }
            const bool presentable = pair.isPresentable();
            if (presentable) {
                shared.batchFramebufferAddresses.push_back(pair.colorAddress);
            }
            // Marked even when the pair is not presentable, so the newest drawing to an address
            // decides and an older presentable pair there is ignored.
            shared.seenAddresses.insert(pair.colorAddress);
            if (presentable && !run.displayed.valid) {
                const Framebuffer* framebuffer = shared.framebufferManager.find(pair.colorAddress);
                if (framebuffer != nullptr && framebuffer->onScreen) {
                    run.displayed = {pair.colorAddress, pair.colorWidth, pair.colorSiz, true};
                    // Both are positions, within the batch and within the workload; neither is a
                    // ring index.
                    run.displayedSlot = w - 1;
                    run.displayedPair = p - 1;
                }
            }
        }
    }
}

OutputFramePacing::Plan WorkloadQueue::planOutputFrames(const Workload& first, const Workload& last,
                                                        bool displayedValid) {
    const uint32_t gameRate = last.gameFrameRate;
    const uint32_t presentRate = frameParameters.presentRate;
    if (presentRate == 0) {
        return pacing.plan(gameRate, 0, false);
    }
    // Interpolation is ruled out if either end of the batch is paused or no displayed framebuffer
    // was found.
    return pacing.plan(gameRate, presentRate, first.paused == 0 && last.paused == 0 && displayedValid);
}

void WorkloadQueue::matchWithPreviousBatch(BatchRun& run) {
    // At weight 1.0 a paused frame is entirely the current one, so there is nothing to match.
    const bool pausedBetween = run.first->paused != 0 && run.last->pausedInterpolationWeight != 1.0f;
    if (frameParameters.presentRate != 0 && (run.plan.interpolating || pausedBetween)) {
        timers[Matching]->start();
        processors[currentProcessor].matchPreviousFrame(worker, slots, processors[previousProcessor],
                                                        bufferUploaders[1], run.uploadsSubmitted, run.tilesChanged,
                                                        run.lookAtsChanged);
        timers[Matching]->end();
        timers[Matching]->log();
        timers[Matching]->reset();
    }
}

// Two progress records alternate. A new present id moves to the other record, leaving the old one
// for the present thread to finish; the same id reuses the current record, so old and record are
// then the same.
void WorkloadQueue::openProgressRecord(BatchRun& run) {
    SharedResources& shared = *sharedResources;
    std::unique_lock frameLock(shared.frameMutex);
    InterpolationProgress* old = &shared.currentProgress();
    run.old = old;
    if (lastPresentWaitId != run.first->presentId) {
        shared.interpolationProgressIndex ^= 1;
        run.flipped = true;
        lastPresentWaitId = run.first->presentId;
    } else if (run.plan.interpolating) {
        // The record is about to be cleared while its frames may be part way through being shown,
        // so wait until none or all of them have been presented.
        shared.frameCondition.wait(
            frameLock, [&] { return old->presented == 0 || old->presented >= old->produced || !running.load(); });
    }
    InterpolationProgress* record = &shared.currentProgress();
    run.record = record;
    // The counters may be reset only once the present thread is not presenting from this record. A
    // stop also ends the wait.
    shared.frameCondition.wait(frameLock, [&] { return record->presenting != 1 || !running.load(); });
    record->state = 0;
    record->presented = 0;
    record->produced = 0;
    record->target = int32_t(run.plan.frames);
}

void WorkloadQueue::provideInterpolationTargets(const BatchRun& run) {
    SharedResources& shared = *sharedResources;
    // Without multisampling the first interpolated frame uses no extra target, matching the test
    // in describeOutputFrame. With 3 frames, 1 sample needs 2 targets and 4 samples need 3. The
    // plan must hold at least one frame, or the subtraction would wrap.
    const uint32_t needed = (!run.plan.interpolating || run.sampleCount < 2) ? run.plan.frames - 1 : run.plan.frames;
    if (needed > 0 && shared.interpolationTargets.size() < needed) {
        std::lock_guard frameLock(shared.frameMutex);
        while (shared.interpolationTargets.size() < needed) {
            shared.interpolationTargets.push_back(
                std::make_unique<RenderTarget>(run.displayed.address, uint32_t(RenderTargetUsage::Color),
                                               trelm::RenderMultisampling(), run.highPrecisionColor));
        }
    }
}

void WorkloadQueue::renderOutputFrames(BatchRun& run) {
    // The time budget: the batch's output frames share one game frame's time, counted from the
    // batch's start; a frame that would end past its share is skipped.
    const uint32_t gameRate = run.last->gameFrameRate;
    // In microseconds: a rate of 20 gives 50000. If 2000 have already passed, the budget is 48000
    // and each of 3 frames gets 16000. A rate of 0 gives 0, which turns skipping off.
    const int64_t frameTime = gameRate != 0 ? int64_t(1'000'000 / gameRate) : 0;
    const int64_t elapsed0 = Timer::microsecondsSince(run.batchStart, clock_);
    const int64_t budget = frameTime - elapsed0;
    const int64_t perFrame = budget / int64_t(run.plan.frames);
    int64_t renderSum = 0;
    int64_t producedFrames = 0;

    // Frame k of a batch that draws into a target finds it where the present thread looks for its
    // image: the batch's targets are handed out from the first entry on.
    targetCounter = 0;
    lastBatch = BatchRecord();
    lastBatch.start = run.start;
    lastBatch.count = run.count;
    lastBatch.frames = run.plan.frames;
    lastBatch.interpolating = run.plan.interpolating;
    lastBatch.displayed = run.displayed;

    for (uint32_t k = 0; k < run.plan.frames; k++) {
        if (k > 0 && frameTime != 0) {
            const int64_t now = Timer::microsecondsSince(run.batchStart, clock_) - elapsed0;
            // The second test adds the average render time so far. Frame 0 is never skipped, so
            // producedFrames is at least 1 here. A skipped frame takes no target and leaves
            // targetCounter unchanged.
            if (now > int64_t(k) * perFrame || now + renderSum / producedFrames > budget) {
                pacing.skipFrame();
                run.skipped = true;
                lastBatch.skipped++;
                continue;
            }
        }

        OutputFrame frame;
        uint64_t next = pacing.gameTicks;
        describeOutputFrame(run, k, frame, next);

        // The test delay falls inside this measurement, so it raises the average that the skip
        // test uses.
        const int64_t before = Timer::current(clock_);
        renderFrame(frame);
        if (testFrameDelayMilliseconds > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(testFrameDelayMilliseconds));
        }
        const int64_t renderTime = Timer::microsecondsSince(before, clock_);
        lastBatch.weights.push_back({frame.previousWeight, frame.currentWeight});
        lastBatch.targetIndices.push_back(frame.targetIndex);

        // Waiters are released after the first output frame and need not sit through the
        // interpolated ones.
        if (k == 0) {
            markProcessed(run.last->workloadId);
        }

        run.endedEarly = false;
        // The same condition under which describeOutputFrame assigned a target, so the produced
        // count and the targets handed out stay in step.
        if (run.plan.interpolating && (run.sampleCount >= 2 || k > 0)) {
            recordProducedFrame(run, k, next);
        }
        producedFrames++;
        // Committed after recordProducedFrame, which may have added the ticks of frames that will
        // not be rendered.
        pacing.gameTicks = next;
        renderSum += renderTime;
        if (run.endedEarly) {
            lastBatch.endedEarly = true;
            break;
        }
    }
}

void WorkloadQueue::describeOutputFrame(BatchRun& run, uint32_t k, OutputFrame& frame, uint64_t& next) {
    frame.params = &frameParameters;
    std::copy(std::begin(run.last->debuggerLimits), std::end(run.last->debuggerLimits), frame.debuggerLimits.begin());
    frame.deltaTime = run.plan.deltaTime;
    frame.displayed = run.displayed;
    frame.displayedPair = run.displayedPair;
    frame.displayedSlot = run.displayedSlot;
    frame.uploadsSubmitted = run.uploadsSubmitted;
    frame.tilesChanged = run.tilesChanged;
    frame.lookAtsChanged = run.lookAtsChanged;
    if (!run.plan.interpolating) {
        if (run.first->paused != 0) {
            // A weight of 0.25 mixes 0.75 of the previous game frame with 0.25 of the current one.
            const float weight = run.last->pausedInterpolationWeight;
            frame.previousWeight = 1.0f - weight;
            frame.currentWeight = weight;
        }
        return;
    }
    next = pacing.nextTicks();
    const OutputFramePacing::Weights weights = pacing.interpolatedWeights();
    frame.previousWeight = weights.previous;
    frame.currentWeight = weights.current;
    if (k > 0 || run.sampleCount >= 2) {
        SharedResources& shared = *sharedResources;
        const uint32_t targets = uint32_t(shared.interpolationTargets.size());
        const uint32_t entry = targetCounter % targets;
        frame.interpolationTarget = shared.interpolationTargets[entry].get();
        frame.targetIndex = entry + 1;
        std::unique_lock frameLock(shared.frameMutex);
        InterpolationProgress* old = run.old;
        // After a flip, the old record's frames may still occupy these targets. An unflipped batch
        // has already waited in openProgressRecord.
        if (run.flipped && int32_t(entry) < old->produced) {
            // The entry still holds a frame of the previous record: wait until the present
            // thread is past it, and shorten the next batch when it was behind.
            const int32_t x = old->produced - 1 - int32_t(entry);
            // The last old frame stored in this entry. With 4 targets, 6 produced frames and entry
            // 1, x is 4 and j is 5, since frames 0 to 5 went to entries 0, 1, 2, 3, 0, 1.
            const int32_t j = int32_t(entry) + x - (x % int32_t(targets));
            const auto behind = [&] {
                // The next plan is told to catch up whenever the frame is still unshown, even if
                // the present thread is not on that record and no wait follows.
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

void WorkloadQueue::recordProducedFrame(BatchRun& run, uint32_t k, uint64_t& next) {
    SharedResources& shared = *sharedResources;
    if (k + 1 < run.plan.frames) {
        std::lock_guard lock(queueMutex);
        BatchEnd scratch = BatchEnd::Wait;
        // Only a probe: takeBatch leaves the read cursor where it is. If another batch is due or
        // the ring is full, the remaining interpolated frames are given up. The last frame skips
        // this, having nothing left to drop.
        run.endedEarly = takeBatch(readCursor, &scratch) != 0 || ((writeCursor + 1) & SlotMask) == releasedCursor;
    }
    {
        std::lock_guard frameLock(shared.frameMutex);
        // State 1 goes with a record whose produced count may stay below its target. It is set
        // together with the count under frameMutex, so the present thread sees both change at
        // once.
        run.record->state = run.endedEarly ? 1 : 0;
        run.record->produced++;
    }
    if (run.endedEarly) {
        next += pacing.droppedTicks(k, run.plan.frames);
    }
    shared.frameCondition.notify_all();
}

void WorkloadQueue::finishBatch(const BatchRun& run) {
    SharedResources& shared = *sharedResources;
    // Skipped frames also leave the record short of its target. A batch that ended early has
    // already set the state.
    if (run.skipped && !run.endedEarly) {
        {
            std::lock_guard frameLock(shared.frameMutex);
            run.record->state = 1;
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
    // A paused batch keeps its slots, so the same workload can be rendered again.
    if (run.first->paused == 0) {
        {
            std::lock_guard lock(queueMutex);
            // Set to the batch's first slot, not its last, so this batch stays readable as the
            // previous frame for the next match. For a batch starting at slot 5, the producer
            // counts as full at slot 4.
            releasedCursor = run.start;
        }
        queueCondition.notify_all();
    }
    timers[WorkloadTimer]->end();
    timers[WorkloadTimer]->log();
    timers[WorkloadTimer]->reset();
}

} // namespace Vexil
