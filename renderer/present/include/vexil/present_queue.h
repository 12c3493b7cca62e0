#pragma once
// The present queue carries screen updates from the Gfx Thread to the present thread
// ("Vexil Present"), which shows each entry through the VI output pass with the user interface
// drawn over it, or drops it when the window is minimised or, once the entry's workload is done, a
// newer entry waits whose workload is done too: the newest finished picture is always shown.
//
// Four entries, used round-robin. The producer (the Gfx Thread) fills the entry at `writeCursor`
// and calls advanceWriteCursor, which waits on `queueCondition` (the present thread wakes it when it
// releases an entry or stops) while the next entry is the oldest one the present thread still uses (`releasedCursor`):
// at most three entries are queued or in use besides the one being filled. On a full queue the
// producer may instead put its entry in place of the newest one not yet taken (replaceNewestQueued).
// `presentedId` is the id of the last entry shown or dropped; waitForPresent waits for it.
//
// Locks: `presentMutex` is held by the present thread for the whole handling of one entry and is
// always taken first; inside it `queueMutex`, `presentedMutex`, `framebufferChangeMutex`, the
// shared resources' configuration and frame mutexes are each taken alone, and the shared resources'
// targets mutex is held while the first image of an entry is drawn, with `inspectorMutex` inside
// it. The workload queue's `queueMutex` comes before this queue's `queueMutex` (isFull is read
// under it).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "trelm/render_interface.h"
#include "vexil/framebuffer.h"
#include "vexil/framebuffer_operation.h"
#include "vexil/texture_pool.h"
#include "vexil/timing.h"
#include "vexil/vi.h"
#include "vexil/vi_output_pass.h"

namespace Vexil {

class ApplicationWindow;
class ShaderLibrary;
class WorkloadQueue;
struct InterpolationProgress;
struct RenderWorker;
struct SharedResources;

// One screen update.
struct Present {
    VI vi;
    std::vector<uint8_t> imageBytes; // the shown framebuffer's bytes from game memory (rdram layout)
    // The screen update's number for the image in imageBytes: a new number whenever the bytes
    // differ from those of the update before; 0 without an image.
    uint64_t imageId = 0;
    std::vector<FramebufferOperation> operationResults;
    uint32_t debuggerValue = 0;
    bool debuggerLimitSet = false;
    bool repeat = false; // shows the previous entry once more
    uint64_t presentId = 0;
    uint64_t workloadId = 0;
    uint64_t oldestWorkloadId = 0; // the oldest workload that drew into the shown framebuffer
};

// The application objects the queue uses; none is owned. The window may be null (no refresh-rate
// tracking then).
struct PresentQueueSetup {
    ApplicationWindow* appWindow = nullptr;
    trelm::RenderDevice* device = nullptr;
    trelm::RenderSwapChain* swapChain = nullptr;
    RenderWorker* presentWorker = nullptr; // "Present Graphics"
    WorkloadQueue* workloadQueue = nullptr;
    SharedResources* sharedResources = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    uint32_t graphicsAPI = 0;
};

// Records the user interface's drawing over a presented image.
using PresentDrawHook = std::function<void(trelm::RenderCommandList*, trelm::RenderFramebuffer*)>;

// The inspector's host as the queue sees it: drawn over every presented image while the inspector
// is open, shut down before the queue deletes it.
class PresentInspector {
public:
    virtual ~PresentInspector() = default;
    virtual void draw(trelm::RenderCommandList* commandList) = 0;
    virtual void shutdown() = 0;
};

class PresentQueue {
public:
    static constexpr int32_t EntryCount = 4;
    static constexpr int32_t EntryMask = EntryCount - 1;
    static constexpr uint32_t ProfilingSamples = 120;

    // Pacing and timings read `clock`, which must outlive the queue.
    explicit PresentQueue(const platform::Clock& clock = platform::steady_clock());
    // Stops and joins the present thread, shuts the inspector's host down and deletes it, then
    // wakes every waiter of waitForPresent.
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    // Copies the objects, makes the output pass and starts the present thread. Once.
    void setup(const PresentQueueSetup& objects);
    // Stops and joins the present thread (also done by the destructor). The thread's last step
    // leaves the next swap-chain image acquired in the colour-write layout.
    void shutdown();

    // --- Producer (Gfx Thread) ---
    Present& currentEntry() { return entries[writeCursor]; }
    void advanceWriteCursor();
    int32_t previousIndex() const;
    // Has the present thread handle the last written entry once more.
    void repeatLastPresent();
    // True when the producer's next advance would wait for the present thread.
    bool isFull();
    // When the queue is full, the entry at the write cursor joins the queue in place of one of the
    // two newest entries the present thread has not taken yet, without waiting for room: the older
    // of them gives way, unless only it draws on workloads up to `renderingUpTo` (those the
    // workload thread has taken, so ready when its batch ends), then the newest one does. The
    // contents given way come back to the write cursor to be filled again, dropped unseen (their
    // id is published when the present thread takes the next entry). False, nothing changed, when
    // the queue has room, no entry is left untaken, or the one to give way carries the CPU's
    // drawing (never dropped unseen) or is a repeat.
    bool replaceNewestQueued(uint64_t renderingUpTo);

    // --- Any thread ---
    // Returns once the present with that id was shown or dropped, or the queue stopped.
    void waitForPresent(uint64_t presentId);
    // Returns once no entry is being handled.
    void synchronize();
    uint64_t lastPresentedId();

    // --- Present thread ---
    void threadLoop();
    // Shows one entry (one or more images); clears swapChainValid when acquiring or presenting fails.
    void present(Present& entry, bool& swapChainValid);

    // --- Members ---
    ApplicationWindow* appWindow = nullptr;
    trelm::RenderDevice* device = nullptr;
    trelm::RenderSwapChain* swapChain = nullptr;
    RenderWorker* presentWorker = nullptr;
    WorkloadQueue* workloadQueue = nullptr;
    SharedResources* sharedResources = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    uint32_t graphicsAPI = 0;

    std::array<Present, EntryCount> entries;
    int32_t readCursor = 0;     // queueMutex
    int32_t writeCursor = 0;    // queueMutex; written by the producer only
    int32_t releasedCursor = 0; // queueMutex
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    uint64_t presentedId = 0; // presentedMutex
    std::mutex presentedMutex;
    std::condition_variable presentedCondition;
    std::mutex presentMutex;
    std::atomic<bool> running{false};
    std::recursive_mutex inspectorMutex;
    std::mutex framebufferChangeMutex;
    Framebuffer cpuFramebuffer; // the image shown from game memory; present thread
    // What the CPU frame's target holds (present thread): the image number and the target it was
    // written into, so that an unchanged image is not uploaded again.
    uint64_t cpuImageId = 0;
    const RenderTarget* cpuImageTarget = nullptr;
    TexturePool cpuTexturePool;    // present thread
    TexturePool changeTexturePool; // framebufferChangeMutex
    std::atomic<bool> presentFromRAM{false};
    std::vector<std::unique_ptr<trelm::RenderFramebuffer>> swapChainFramebuffers;
    std::unique_ptr<trelm::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<trelm::RenderCommandSemaphore>> presentSemaphores;
    std::unique_ptr<VIOutputPass> outputPass;
    // The inspector's host (inspectorMutex, which also guards the host's own calls); null while the
    // inspector is closed.
    std::unique_ptr<PresentInspector> inspector;
    ProfilingTimer presentTimer;
    int64_t lastPresentTime = 0; // nanoseconds of the queue's clock; 0 before the first present
    VIHistory viHistory;
    bool presentWaitSupported = false;

    // Set by the application before setup; called for every presented image after the picture.
    PresentDrawHook drawHook;
    // Waits for a pacing deadline (nanoseconds of the queue's clock). Empty: the present thread's
    // precise sleep. Set before setup.
    std::function<void(int64_t)> sleepUntil;

private:
    // The steps of present(): the picture the entry shows, then for each of its images the frame
    // it waits for, the image recorded into the swap chain and its paced present.
    struct PresentSettings; // the shared configuration one present reads
    struct PresentPicture {
        RenderTarget* target = nullptr; // null: the images are black
        int32_t frames = 1;             // the images shown
        bool locked = false;            // the targets stay locked until the first image is drawn
    };
    static PresentSettings readSettings(SharedResources& shared);
    // What the entry shows: a framebuffer the GPU drew, else the entry's copy of game memory.
    PresentPicture choosePicture(Present& entry, const PresentSettings& settings, int32_t plannedFrames,
                                 uint32_t samples);
    // The framebuffer shown (moving the on-screen mark to it) and the frames planned for it.
    PresentPicture pictureFromFramebuffer(Present& entry, const PresentSettings& settings, Framebuffer& fb,
                                          int32_t plannedFrames, uint32_t samples);
    // The entry's copy of game memory, uploaded into its target when it changed.
    PresentPicture pictureFromGameMemory(Present& entry);
    void makeSwapChainFramebuffers();
    // Image `i` of `frames` of an interpolated present: waits for the workload thread to produce it
    // and returns its target, setting `newPresented` to the count it brings; shortens `frames` when
    // the batch ended early or the queue stops.
    RenderTarget* waitForFrame(int32_t i, int32_t& frames, uint32_t samples, InterpolationProgress& progress,
                               int32_t& newPresented);
    // Acquires a swap chain image and records the picture, the UI and the inspector into it, then
    // submits and waits; false when no image was acquired.
    bool drawImage(Present& entry, const PresentSettings& settings, RenderTarget* imageTarget, bool& swapChainValid,
                   uint32_t& textureIndex);
    // Waits for the pacing deadline of the present rate, then presents the image.
    void paceAndPresent(const PresentSettings& settings, uint32_t textureIndex, bool& swapChainValid);
    // Sets `presentedId` and wakes its waiters.
    void publishPresented(uint64_t presentId);
    // Raises `presentedId` to `presentId` when it is lower and wakes its waiters: the ids of the
    // updates an entry replaced before it was taken count as dropped once the entry is taken.
    void publishReplaced(uint64_t presentId);
    // Whether an entry newer than the one being handled is queued and its workload is done, so
    // that it can be shown at once. Takes `queueMutex`, then the workload queue's processed mutex.
    bool newerEntryReady();
    // Resizes the swap chain when needed; the step of the thread loop that keeps it valid.
    bool resizeSwapChain(bool& swapChainValid);
    void trackRefreshRate(bool resized, bool displayTiming, uint32_t& lastSwapChainRate);
    void leaveThread();

    const platform::Clock& clock_;
    PreciseSleeper sleeper_; // present thread
    std::thread thread_;
};

} // namespace Vexil
