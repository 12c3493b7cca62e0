#pragma once
// The ring of 64 frame workloads that carries the game's frames from display-list interpretation
// (the Gfx Thread, which closes one workload at every full sync and advances the write cursor) to
// rendering (the workload thread, which takes the closed workloads in batches: one batch is the
// run of game frames that together make up one displayed frame). It also keeps the last 8 frames
// the screen update queued for presentation, offers the waits by which the Gfx Thread and the
// present thread synchronise with the workload thread, and writes the frame log when the
// environment variable "VEXIL_FRAME_LOG" exists.
//
// Threads: `queueMutex` guards the cursors, the present list, the awaited ids, the producer's id,
// the batch counters and the held record; `takeBatch` runs with it held and may ask the present
// queue for its room inside it (that lock is always taken second). `processedMutex` guards
// `processedWorkloadId` and is never taken while `queueMutex` is held. Every change that may
// complete a batch wakes all waiters of `queueCondition`.
//
// `start` runs the two threads of the queue: "Vexil Workload" (workload_thread.cpp) renders the
// batches and plans the output frames at the present rate; "Vexil Idle" (idle_thread.cpp) keeps
// the GPU awake with one small dispatch per millisecond while the workload worker is free. Both
// loops are a set-up, one step (`runBatch`, `idleStep`) and an end, so tests drive single steps.
// The workload thread holds `processingMutex` around each batch and the shared resources' render
// mutex around each output frame; `workerMutex` keeps its recordings apart from the idle thread's,
// which never waits for it. `idleMutex` is taken under the shared configuration mutex.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "trelm/render_interface.h"
#include "vexil/frame_parameters.h"
#include "vexil/interpolation_passes.h"
#include "vexil/output_frame_pacing.h"
#include "vexil/render_target.h"
#include "vexil/timing.h"

namespace Vexil {

class BufferGenerationCounter;
class BufferUploader;
class FramebufferRenderer;
class FramebufferRendererFront;
class ShaderCache;
class ShaderLibrary;
class TargetFramebufferCache;
class TextureCache;
class WorldTransformPass;
struct Framebuffer;
struct InterpolationProgress;
struct SharedResources;
struct RenderWorker;
struct TexturePool;
struct Workload;

// The application objects the queue uses; none is owned.
struct WorkloadQueueSetup {
    trelm::RenderDevice* device = nullptr;
    RenderWorker* worker = nullptr; // "Workload Graphics"
    std::array<BufferUploader*, 3> bufferUploaders{};
    // The application's counter, shared by the uploaders of the interpolation passes. Null: the
    // passes get no uploaders and never run.
    BufferGenerationCounter* bufferGenerations = nullptr;
    ShaderCache* shaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    uint32_t graphicsAPI = 4;
    // The present queue's room: true when its ring is full, so that its producer (the Gfx Thread)
    // waits in its own advance. Read inside takeBatch with `queueMutex` held; may be empty.
    std::function<bool()> presentQueueFull;
    SharedResources* sharedResources = nullptr;
    // Blocks until the present thread showed the present with the given id, or stops running.
    // Empty: the workload thread does not wait for presents.
    std::function<void(uint64_t presentId)> waitForPresent;
};

// The framebuffer a batch shows: the newest presentable one the present thread has on screen.
struct DisplayedFramebuffer {
    uint32_t address = 0;
    uint32_t width = 0;
    uint32_t siz = 0;
    bool valid = false;
};

// One output frame of a batch, as the workload thread asks for it.
struct OutputFrame {
    const FrameParameters* params = nullptr;
    std::array<int32_t, 4> debuggerLimits = {-1, -1, -1, -1};
    float currentWeight = 1.0f;  // w1
    float previousWeight = 0.0f; // w0
    float deltaTime = 1.0f / 30.0f;
    DisplayedFramebuffer displayed;
    uint32_t displayedPair = 0xFFFFFFFFu;
    uint32_t displayedSlot = 0;
    RenderTarget* interpolationTarget = nullptr;
    uint32_t targetIndex = 0; // 0 without a target
    // What the matching of the batch with the previous one reported: vertex deltas were handed to
    // the matching's uploader (the frame's first submission waits for it), matched tiles and
    // look-at vectors move (their passes run).
    uint8_t uploadsSubmitted = 0;
    uint8_t tilesChanged = 0;
    uint8_t lookAtsChanged = 0;
};

class WorkloadQueue {
public:
    static constexpr uint32_t SlotCount = 64;
    static constexpr uint32_t SlotMask = SlotCount - 1;
    static_assert(SlotCount == WorkloadRingSize);
    static constexpr uint32_t PresentListSize = 8;
    static constexpr int64_t HeldLimitNanoseconds = 299'999'999;
    static constexpr uint32_t ProfilingSamples = 120;

    enum class BatchEnd : uint32_t {
        Present = 0, // "present"
        Next = 1,    // "next"
        Wait = 2,    // "wait"
        Held = 3,    // "held"
        Full = 4,    // "full"
        Paused = 5,  // "paused"
    };
    static const char* batchEndText(BatchEnd end);

    struct PresentRecord {
        uint64_t workloadId = 0;
        uint32_t framebufferAddress = 0;
    };

    // The held-back check of takeBatch reads `clock`, which must outlive the queue.
    explicit WorkloadQueue(const platform::Clock& clock = platform::steady_clock());
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    void reset();
    // Gfx Thread, once: copies the objects, reads "VEXIL_FRAME_LOG", creates the owned rendering
    // objects (each replacing an earlier one). Objects whose inputs are missing stay null.
    void setup(const WorkloadQueueSetup& objects);

    Workload& slot(uint32_t index) { return *slots[index & SlotMask]; }
    // The slot the Gfx Thread fills.
    Workload& currentSlot() { return slot(writeCursor); }

    // Gfx Thread, after it filled the slot at the write cursor: waits on `queueCondition` (woken when
    // the workload thread releases slots or stops) while the next slot is the released one, then
    // moves on and wakes the waiters. Once stopped, a full ring is left as it is.
    void advanceWriteCursor();
    uint32_t previousIndex() const;
    void repeatLastWorkload();
    void queuePresent(uint64_t workloadId, uint32_t framebufferAddress);
    // Returns once the workload thread is not inside a batch.
    void synchronize();
    // Sleeps until the workload thread recorded the workload's first output frame, or the queue
    // stops running.
    void waitForWorkload(uint64_t workloadId);
    // Any thread: the id of the last workload the workload thread has taken into a batch (0 before
    // the first), done once the batch it is rendering, if any, ends. Takes `queueMutex`.
    uint64_t takenWorkloadId();
    // Any thread: whether the workload thread recorded the workload's first output frame, so that
    // waitForWorkload would return at once. Waits for nothing and marks nothing as awaited.
    bool workloadProcessed(uint64_t workloadId);
    // Workload thread, with `queueMutex` held: the number of workloads from `start` that form the
    // next batch (0 when none is ready yet) and, when decided, why it ends. A batch ended by a
    // present or by the next displayed frame also takes the displayed frames complete behind it
    // (each ended the same way), so that a workload thread slower than the game catches up.
    uint32_t takeBatch(uint32_t start, BatchEnd* reason);
    // takeBatch's walk over one displayed frame from `start`. With `completeOnly` only a frame
    // ended by a present or by the next displayed frame counts; anything else gives 0 and touches
    // neither the held record nor `reason`.
    uint32_t takeDisplayedFrame(uint32_t start, BatchEnd* reason, bool completeOnly);
    // Workload thread: the "GF" block of a batch; `before` is gameFramesBefore for it.
    void logBatch(uint32_t start, uint32_t count, BatchEnd reason);

    // The workload thread's side: records the processed id and wakes its waiters.
    void markProcessed(uint64_t workloadId);

    // Starts the workload and idle threads (after setup); `stop` or the destructor ends them.
    void start();
    void stop();
    // Workload thread: one pass of its loop. Waits (2 ms polls) for a batch while running;
    // false when it rendered none.
    bool runBatch();
    // Workload thread, in runBatch: the plan of the batch from `first` to `last` at the present rate
    // of `frameParameters` (the game's own rate when it is 0), advancing `pacing`. A paused batch,
    // or one without a displayed framebuffer, is not interpolated.
    OutputFramePacing::Plan planOutputFrames(const Workload& first, const Workload& last, bool displayedValid);
    // Idle thread: one pass of its loop; true when it dispatched.
    bool idleStep();
    // Workload thread, once per batch: the frame parameters from the shared resources, with the
    // resets a swap-chain size change or a discard asks for.
    void updateFrameParameters(uint32_t viewWidth, uint32_t viewHeight, FrameParameters& params);
    // Gfx Thread, after a multisampling change with both threads synchronised.
    void releaseTargets();
    // Workload thread: records, submits and waits for one output frame of the current batch.
    void renderFrame(const OutputFrame& frame);
    // Workload thread: what the interpolation passes are given for an output frame of the batch.
    InterpolationPassArgs interpolationPassArgs(const OutputFrame& frame);
    // Workload thread, in renderFrame: the passes the frame needs (the projection pass for an aspect
    // change, matched frames or a camera override; the transform pass for matched frames; the tile
    // and look-at passes when the matching moved some), run and handed to their uploaders, which
    // `passUploaders` lists.
    void runInterpolationPasses(const InterpolationPassArgs& args, const OutputFrame& frame);
    // Whether the batch or the one before it was matched: the first batch matched after batches
    // that were not (no frames between two game frames) interpolates as well as the next.
    static bool matchedFrames(const InterpolationPassArgs& args);
    // Workload thread: sizes the targets of pair `index` of `renderingWorkload`; false when the
    // pair draws nothing. Fills `pairTargets`.
    bool preparePairTargets(uint32_t index);

    // --- Members ---
    trelm::RenderDevice* device = nullptr;
    RenderWorker* worker = nullptr;
    std::array<BufferUploader*, 3> bufferUploaders{};
    ShaderCache* shaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    uint32_t graphicsAPI = 4;
    std::function<bool()> presentQueueFull;

    WorkloadRing slots{};

    uint32_t readCursor = 0;
    uint32_t writeCursor = 0;
    uint32_t releasedCursor = SlotMask;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    uint64_t processedWorkloadId = 0; // guarded by processedMutex
    uint64_t lastPresentWaitId = 0;
    std::array<PresentRecord, PresentListSize> presentList{};
    uint32_t presentListIndex = 0;
    uint64_t awaitedWorkloadId = 0;
    std::thread::id producerThreadId;
    uint64_t awaitedByProducer = 0;
    uint32_t gameFramesBefore = 0;
    uint32_t lastShownAddress = 0;
    uint32_t previousShownAddress = 0;
    bool lastBatchCut = false;
    uint64_t heldWorkloadId = 0;
    int64_t heldSince = 0; // nanoseconds of the queue's clock
    std::atomic<bool> presentBlocked{false};
    bool frameLog = false;
    // A test hook, read by setup from "VEXIL_TEST_FRAME_DELAY_MS" (whole milliseconds, at most
    // 1000): every output frame takes at least this much longer, as on a GPU slower than the game.
    // 0 (no delay) unless the variable holds a positive number.
    int64_t testFrameDelayMilliseconds = 0;
    std::mutex processedMutex;
    std::condition_variable processedCondition;
    std::mutex processingMutex; // held by the workload thread while it renders a batch
    std::atomic<bool> running{false};

    // Rendering objects of the workload thread.
    std::unique_ptr<FramebufferRenderer> framebufferRenderer;
    std::unique_ptr<TargetFramebufferCache> renderTargetCopyCache;
    std::unique_ptr<FramebufferRendererFront> drawDescriptorSets;
    std::unique_ptr<trelm::RenderQueryPool> queryPool;
    // Made by the workload thread when a pair first needs it (PairTargets::spareDepth).
    std::unique_ptr<RenderTarget> spareTarget;
    std::unique_ptr<TexturePool> texturePool;
    // "Renderer (CPU)", "Renderer (GPU)", "Matching", "Workload", in the order of `TimerIndex`.
    enum TimerIndex : uint32_t { RendererCPU = 0, RendererGPU = 1, Matching = 2, WorkloadTimer = 3 };
    std::array<std::unique_ptr<ProfilingTimer>, 4> timers;
    // The inspector's switches, read by the workload thread at each frame: every draw takes the
    // ubershader (no specialised shader), and the ubershader marks what it draws.
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};

    SharedResources* sharedResources = nullptr;
    std::function<void(uint64_t)> waitForPresent;

    // Frame interpolation of the workload thread: the passes in the order tile, look-at, transform,
    // projection, each with its own uploader (set up with the device), and the world-transform pass.
    TileInterpolationPass tilePass;
    LookAtInterpolationPass lookAtPass;
    TransformInterpolationPass transformPass;
    ProjectionInterpolationPass projectionPass;
    std::unique_ptr<WorldTransformPass> worldTransformPass;

    // The idle thread's switch, set from the configuration by updateFrameParameters; never set on a
    // device that runs on the processor, whose clocks idle work cannot keep up and whose every
    // dispatch takes processor time from the game.
    bool idleWorkActive = false;  // guarded by idleMutex
    bool processorDevice = false; // set by setup
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    std::mutex workerMutex; // the "Workload Graphics" worker's recording

    // --- Workload thread state, kept from batch to batch ---
    FrameParameters frameParameters;
    OutputFramePacing pacing;
    uint32_t targetCounter = 0; // interpolation targets handed out in the current batch
    std::array<WorkloadProcessor, 2> processors;
    uint32_t currentProcessor = 0;
    uint32_t previousProcessor = 1;
    std::vector<uint32_t> batchSlots;           // the ring slots of the batch being taken
    std::vector<BufferUploader*> passUploaders; // of the passes the output frame ran
    // What the last batch found and planned, for the frame log and tests.
    struct BatchRecord {
        uint32_t start = 0;
        uint32_t count = 0;
        uint32_t frames = 0;
        uint32_t skipped = 0;
        bool interpolating = false;
        bool endedEarly = false;
        DisplayedFramebuffer displayed;
        std::vector<OutputFramePacing::Weights> weights; // per rendered frame
        std::vector<uint32_t> targetIndices;             // per rendered frame
    } lastBatch;

    // --- Output frame state (renderFrame) ---
    struct PairTargets {
        ResolutionScale scale;
        // Whether the pair's colour image is drawn widened to the output's aspect ratio (see
        // drawnAtOutputAspect); when not, its horizontal scale is its vertical one and its draws are
        // placed as on a target of the game's aspect.
        bool outputAspect = true;
        uint32_t downsample = 1;
        Framebuffer* colorFramebuffer = nullptr;
        Framebuffer* depthFramebuffer = nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        // Without a depth image of its own, a pair that draws more than fill rectangles draws
        // over the spare depth target; one that only fills draws over none.
        bool spareDepth = false;
        uint32_t scaledWidth = 0;
        uint32_t scaledHeight = 0;
        int32_t offset = 0;
        TargetFramebufferKey keys;
    } pairTargets;
    Workload* renderingWorkload = nullptr;
    const OutputFrame* renderingFrame = nullptr;
    std::unordered_set<RenderTarget*> resizedTargets;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
    std::vector<BufferUploader*> uploadersToWait;

private:
    // What the parts of runBatch hand on to each other, for one batch.
    struct BatchRun {
        uint32_t start = 0; // the first slot of the batch
        uint32_t count = 0;
        Workload* first = nullptr;
        Workload* last = nullptr;
        int64_t batchStart = 0; // Timer::current when the batch's preparation began
        DisplayedFramebuffer displayed;
        uint32_t displayedSlot = 0;
        uint32_t displayedPair = 0xFFFFFFFFu;
        uint32_t sampleCount = 1;
        bool highPrecisionColor = false;
        OutputFramePacing::Plan plan;
        // What the matching with the previous batch reported (see OutputFrame).
        uint8_t uploadsSubmitted = 0;
        uint8_t tilesChanged = 0;
        uint8_t lookAtsChanged = 0;
        // The progress records: the one the present thread may still read and the batch's own;
        // `flipped` when the batch moved to the other one.
        InterpolationProgress* old = nullptr;
        InterpolationProgress* record = nullptr;
        bool flipped = false;
        bool skipped = false;    // an output frame was skipped for time
        bool endedEarly = false; // the last rendered frame ended the batch for the next one
    };
    // The parts of runBatch, in their order. Takes the next batch from the ring (waiting for one
    // while running), keeps the counters of the frame log and moves the read cursor past it; false
    // when stopped first.
    bool takeNextBatch(BatchRun& run);
    // With `processingMutex` held: waits for the batch's present, starts its time, updates the
    // frame parameters and processes its scene in the next processor; false when stopped.
    bool prepareBatch(BatchRun& run);
    // The batch's framebuffer addresses for the present thread and the displayed framebuffer.
    void findDisplayedFramebuffer(BatchRun& run);
    // Matches the batch with the previous one when it shows frames between two game frames.
    void matchWithPreviousBatch(BatchRun& run);
    // Moves to the other progress record at a new present (or waits until the present thread is
    // done with the current one) and opens it for the planned frames.
    void openProgressRecord(BatchRun& run);
    // Adds the interpolation targets the planned frames need.
    void provideInterpolationTargets(const BatchRun& run);
    // Renders the planned frames within one game frame's time, skipping those past their share.
    void renderOutputFrames(BatchRun& run);
    // Output frame k: its weights and interpolation target; `next` becomes the game ticks after it.
    void describeOutputFrame(BatchRun& run, uint32_t k, OutputFrame& frame, uint64_t& next);
    // Counts an interpolated frame as produced, and ends the batch early when the next one is ready.
    void recordProducedFrame(BatchRun& run, uint32_t k, uint64_t& next);
    // Closes the record of a batch that skipped frames, applies the user configuration and
    // releases the batch's slots.
    void finishBatch(const BatchRun& run);

    // What the parts of renderFrame share for one workload of the frame.
    struct WorkloadRender {
        Workload* workload = nullptr;
        uint32_t position = 0;  // the workload's place in the batch
        uint32_t pairCount = 0; // the pairs drawn (the debugger's limit applied)
        bool worldTransforms = false;
        bool viewUbershaders = false;
        bool onlyUbershaders = false;
    };
    // The parts of renderFrame for one workload, in their order: sizes the pairs' targets and
    // applies their framebuffer operations; prepares the pairs' draws; uploads the GPU tiles and
    // lists the uploaders the recording waits for; records, submits and waits; then one pair's
    // recording inside it.
    void sizeWorkloadTargets(const WorkloadRender& render);
    void prepareWorkloadDraws(const OutputFrame& frame, const WorkloadRender& render);
    void uploadWorkloadTiles(const OutputFrame& frame, const WorkloadRender& render);
    void recordWorkload(const OutputFrame& frame, const WorkloadRender& render);
    void recordPair(const OutputFrame& frame, const WorkloadRender& render, uint32_t index, uint32_t& drawnPairs);

    // Brings a pair's target up to date: converted from the framebuffer's other kind of target, or
    // cleared, then the rows game memory holds; true when rows were written.
    bool loadContents(Framebuffer& framebuffer, RenderTarget* target, bool changed, uint32_t usage, uint32_t imageFmt,
                      uint32_t pairIndex);
    bool presentListHolds(uint64_t workloadId, uint32_t address) const;

    const platform::Clock& clock_;
    std::thread workloadThread_;
    std::thread idleThread_;
};

} // namespace Vexil
