#include "vexil/present_queue.h"

#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "platform/thread.h"
#include "vexil/application_window.h"
#include "vexil/render_worker.h"
#include "vexil/ring_cursor.h"
#include "vexil/shared_resources.h"
#include "vexil/workload_queue.h"

namespace Vexil {

PresentQueue::PresentQueue(const platform::Clock& clock)
    : presentTimer(ProfilingSamples, clock), clock_(clock), sleeper_(clock) {}

PresentQueue::~PresentQueue() {
    shutdown();
    {
        std::lock_guard lock(inspectorMutex);
        if (inspector != nullptr) {
            inspector->shutdown();
            inspector.reset();
        }
    }
    { std::lock_guard lock(presentedMutex); }
    presentedCondition.notify_all();
}

void PresentQueue::setup(const PresentQueueSetup& objects) {
    appWindow = objects.appWindow;
    device = objects.device;
    swapChain = objects.swapChain;
    presentWorker = objects.presentWorker;
    workloadQueue = objects.workloadQueue;
    sharedResources = objects.sharedResources;
    shaderLibrary = objects.shaderLibrary;
    graphicsAPI = objects.graphicsAPI;
    outputPass = std::make_unique<VIOutputPass>();
    running.store(true);
    thread_ = platform::start_thread("Vexil Present", [this] { threadLoop(); });
}

void PresentQueue::shutdown() {
    {
        // Under the lock, so a thread between its check of `running` and its wait still wakes.
        std::lock_guard lock(queueMutex);
        running.store(false);
    }
    queueCondition.notify_all();
    { std::lock_guard lock(presentedMutex); }
    presentedCondition.notify_all();
    if (sharedResources != nullptr) {
        // A present waiting for an interpolated frame stops waiting.
        { std::lock_guard lock(sharedResources->frameMutex); }
        sharedResources->frameCondition.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void PresentQueue::advanceWriteCursor() {
    advanceRingWriteCursor(queueMutex, queueCondition, writeCursor, releasedCursor, EntryMask, running);
}

int32_t PresentQueue::previousIndex() const { return ringPreviousIndex(writeCursor, EntryMask); }

void PresentQueue::repeatLastPresent() {
    repeatLastRingEntry(queueMutex, queueCondition, readCursor, writeCursor, EntryMask);
}

bool PresentQueue::isFull() {
    std::lock_guard lock(queueMutex);
    return releasedCursor == ((writeCursor + 1) & EntryMask);
}

bool PresentQueue::replaceNewestQueued(uint64_t renderingUpTo) {
    std::lock_guard lock(queueMutex);
    if (releasedCursor != ((writeCursor + 1) & EntryMask) || readCursor == writeCursor) {
        return false;
    }
    // Neither is taken yet: the present thread reads an entry only after it moved the read cursor
    // past it, and both sides do that under this lock.
    const int32_t newest = previousIndex();
    const int32_t older = ringPreviousIndex(newest, EntryMask);
    const auto replaceable = [&](const Present& entry) { return entry.operationResults.empty() && !entry.repeat; };
    if (!replaceable(entries[newest])) {
        return false;
    }
    // The older of the two queued entries gives way unless it alone will be ready when the batch
    // being rendered ends: the newest entry then gives way instead, so that the queue keeps the
    // picture about to be finished as well as the newest one.
    const bool olderUntaken = readCursor != newest;
    const bool olderReadySooner =
        entries[older].oldestWorkloadId <= renderingUpTo && entries[newest].oldestWorkloadId > renderingUpTo;
    if (olderUntaken && replaceable(entries[older]) && !olderReadySooner) {
        std::swap(entries[older], entries[newest]);
    }
    std::swap(entries[newest], entries[writeCursor]);
    return true;
}

void PresentQueue::waitForPresent(uint64_t presentId) {
    std::unique_lock lock(presentedMutex);
    presentedCondition.wait(lock, [&] { return presentedId >= presentId || !running.load(); });
}

void PresentQueue::synchronize() { std::lock_guard lock(presentMutex); }

uint64_t PresentQueue::lastPresentedId() {
    std::lock_guard lock(presentedMutex);
    return presentedId;
}

void PresentQueue::publishPresented(uint64_t presentId) {
    {
        std::lock_guard lock(presentedMutex);
        presentedId = presentId;
    }
    presentedCondition.notify_all();
}

void PresentQueue::publishReplaced(uint64_t presentId) {
    {
        std::lock_guard lock(presentedMutex);
        if (presentedId >= presentId) {
            return;
        }
        presentedId = presentId;
    }
    presentedCondition.notify_all();
}

bool PresentQueue::newerEntryReady() {
    uint64_t newerWorkloadId = 0;
    {
        std::lock_guard lock(queueMutex);
        if (readCursor == writeCursor) {
            return false;
        }
        // Published by the producer's advance and not written again before this thread releases it.
        newerWorkloadId = entries[readCursor].oldestWorkloadId;
    }
    return workloadQueue == nullptr || workloadQueue->workloadProcessed(newerWorkloadId);
}

bool PresentQueue::resizeSwapChain(bool& swapChainValid) {
    if (!swapChain->needsResize() && swapChainValid) {
        return false;
    }
    // No swap-chain texture may be in use while the swap chain is made again.
    if (presentWorker != nullptr && presentWorker->valid()) {
        presentWorker->commandList->begin();
        presentWorker->commandList->end();
        presentWorker->execute();
        presentWorker->wait();
    }
    swapChainValid = swapChain->resize();
    swapChainFramebuffers.clear();
    if (swapChainValid) {
        if (sharedResources != nullptr) {
            std::lock_guard lock(sharedResources->configurationMutex);
            const uint32_t width = swapChain->getWidth();
            const uint32_t height = swapChain->getHeight();
            if (sharedResources->swapChainWidth != width || sharedResources->swapChainHeight != height) {
                sharedResources->swapChainWidth = width;
                sharedResources->swapChainHeight = height;
                sharedResources->swapChainSizeChanged = true;
            }
        }
        while (presentSemaphores.size() < swapChain->getTextureCount()) {
            presentSemaphores.push_back(device->createCommandSemaphore());
        }
    }
    return true;
}

void PresentQueue::trackRefreshRate(bool resized, bool displayTiming, uint32_t& lastSwapChainRate) {
    if (appWindow == nullptr || sharedResources == nullptr) {
        return;
    }
    if (resized || appWindow->windowMoved()) {
        appWindow->detectRefreshRate();
        std::lock_guard lock(sharedResources->configurationMutex);
        sharedResources->displayRefreshRate = std::min(appWindow->getRefreshRate(), lastSwapChainRate);
    }
    if (displayTiming) {
        uint32_t rate = swapChain->getRefreshRate();
        if (rate == 0) {
            rate = 0xFFFFFFFFu;
        }
        if (rate != lastSwapChainRate) {
            std::lock_guard lock(sharedResources->configurationMutex);
            sharedResources->displayRefreshRate = std::min(rate, appWindow->getRefreshRate());
            lastSwapChainRate = rate;
        }
    }
}

void PresentQueue::threadLoop() {
    acquireSemaphore = device->createCommandSemaphore();
    while (presentSemaphores.size() < swapChain->getTextureCount()) {
        presentSemaphores.push_back(device->createCommandSemaphore());
    }
    presentWaitSupported = device->getCapabilities().presentWait;
    const bool displayTiming = device->getCapabilities().displayTiming;
    bool swapChainValid = !swapChain->needsResize();
    uint32_t lastSwapChainRate = 0xFFFFFFFFu;

    while (running.load()) {
        int32_t index = -1;
        {
            std::unique_lock lock(queueMutex);
            queueCondition.wait(lock, [&] { return !running.load() || readCursor != writeCursor; });
            if (!running.load()) {
                break;
            }
            index = readCursor;
            readCursor = (readCursor + 1) & EntryMask;
        }

        std::lock_guard presentLock(presentMutex);
        const bool resized = resizeSwapChain(swapChainValid);
        trackRefreshRate(resized, displayTiming, lastSwapChainRate);

        Present& entry = entries[index];
        // The updates this entry replaced while it was queued are dropped: a workload closed
        // after one of them waits for its id, and may be the one this entry waits for.
        if (entry.presentId > 0) {
            publishReplaced(entry.presentId - 1);
        }
        if (workloadQueue != nullptr) {
            workloadQueue->waitForWorkload(entry.oldestWorkloadId);
        }
        if (!running.load()) {
            break;
        }
        // Decided once the entry's picture is ready, not when it was taken: while the workload
        // thread is slower than the game a newer entry is always queued by then, and dropping
        // the entry for it would show nothing until the renderer caught up. It gives way only to
        // a newer entry that can be shown at once.
        const bool skip = swapChain->isEmpty() || newerEntryReady();
        if (skip) {
            if (sharedResources != nullptr) {
                {
                    std::lock_guard lock(sharedResources->frameMutex);
                    InterpolationProgress& progress = sharedResources->currentProgress();
                    progress.presented = progress.target;
                }
                sharedResources->frameCondition.notify_all();
            }
            publishPresented(entry.presentId);
        } else {
            present(entry, swapChainValid);
        }

        if (!entry.repeat) {
            if (!entry.operationResults.empty()) {
                std::lock_guard lock(framebufferChangeMutex);
                changeTexturePool.release(entry.operationResults.front().tileId);
                entry.operationResults.clear();
            }
            {
                std::lock_guard lock(queueMutex);
                releasedCursor = (releasedCursor + 1) & EntryMask;
            }
            // The producer may be waiting for this entry.
            queueCondition.notify_all();
        }
    }
    leaveThread();
}

void PresentQueue::leaveThread() {
    // Leaves the next image acquired and in the colour-write layout, as the swap chain's users
    // after the renderer (a final UI frame) expect to find it.
    if (swapChain->isEmpty() || presentWorker == nullptr || !presentWorker->valid()) {
        return;
    }
    uint32_t textureIndex = 0;
    if (!swapChain->acquireTexture(acquireSemaphore.get(), &textureIndex)) {
        return;
    }
    trelm::RenderCommandList* list = presentWorker->commandList.get();
    list->begin();
    const trelm::RenderTextureBarrier barrier = {swapChain->getTexture(textureIndex),
                                                 trelm::RenderTextureLayout::COLOR_WRITE};
    list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    list->end();
    const trelm::RenderCommandList* lists[] = {list};
    trelm::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
    presentWorker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, presentWorker->commandFence.get());
    presentWorker->wait();
}

} // namespace Vexil
