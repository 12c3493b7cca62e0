#pragma once
// The seam between the workload thread and frame interpolation. The thread keeps two workload
// processors (the current batch's and the previous one's) and asks the interpolation, per batch,
// to prepare the scene and match the draws, and per output frame, which interpolation passes to
// record and which uploaders the frame's first submission must wait for.
//
// `NoMatchInterpolation` matches nothing and records nothing, so every output frame shows the
// newer game frame; a matching implementation takes its place without changing the thread.
//
// Threads: workload thread only.

#include <array>
#include <cstdint>
#include <vector>

namespace Vexil {

class BufferUploader;
class InterpolationPass;
class WorkloadQueue;
struct RenderWorker;

// One batch's processing record: the ring slots of its workloads and whether its draws were
// matched against the previous batch's.
struct WorkloadProcessor {
    std::vector<uint32_t> slotIndices;
    bool drawsProcessed = false;
};

struct DrawMatching {
    bool waitForUploader = false; // the next submission waits for the matching's uploader
    bool matrixArrays = false;    // the matrix-array pass has work
    bool vectorArrays = false;    // the vector-array pass has work
};

// What the passes of one output frame are given.
struct InterpolationFrame {
    RenderWorker* worker = nullptr;
    WorkloadQueue* queue = nullptr;
    WorkloadProcessor* current = nullptr;
    WorkloadProcessor* previous = nullptr;
    float previousWeight = 0.0f; // w0
    float currentWeight = 1.0f;  // w1
    float aspectScale = 1.0f;
    DrawMatching matching;
};

// The passes a frame records after vertex processing and the uploaders its first submission
// waits for (in the order rect, transform, matrix array, vector array).
struct InterpolationPasses {
    std::vector<InterpolationPass*> passes;
    std::vector<BufferUploader*> uploaders;
};

class FrameInterpolation {
public:
    virtual ~FrameInterpolation() = default;
    // The batch's scene and projections; clears the processor's drawsProcessed.
    virtual void processScene(WorkloadProcessor& processor, WorkloadQueue& queue) = 0;
    // Matches the current batch's draws with the previous one's, uploading through `uploader`;
    // sets the processor's drawsProcessed.
    virtual DrawMatching processDraws(WorkloadProcessor& current, const WorkloadProcessor& previous,
                                      RenderWorker* worker, WorkloadQueue& queue, BufferUploader* uploader) = 0;
    // Whether some workload of the processor carries transform-interpolation data.
    virtual bool countTransforms(const WorkloadProcessor& processor, WorkloadQueue& queue) = 0;
    // Runs the passes one output frame needs and lists them with their uploaders.
    virtual void runPasses(const InterpolationFrame& frame, InterpolationPasses& passes) = 0;
};

class NoMatchInterpolation final : public FrameInterpolation {
public:
    void processScene(WorkloadProcessor& processor, WorkloadQueue& queue) override;
    DrawMatching processDraws(WorkloadProcessor& current, const WorkloadProcessor& previous, RenderWorker* worker,
                              WorkloadQueue& queue, BufferUploader* uploader) override;
    bool countTransforms(const WorkloadProcessor& processor, WorkloadQueue& queue) override;
    void runPasses(const InterpolationFrame& frame, InterpolationPasses& passes) override;
};

} // namespace Vexil
