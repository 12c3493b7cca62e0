#pragma once
// The interpolation passes of a displayed frame: on the CPU, the data of every workload of the
// batch at the frame's weights between the previous game frame and the current one, written into
// the workload's interpolated arrays and uploaded over the game's own copies on the GPU.
//
//   tile         RDPTile coordinates of the tiles the matching paired       -> RDPTiles
//   look-at      look-at vectors the matching paired                        -> rspLookAtVector
//   transform    world matrices at both weights and the inverse transposes  -> worldMats, prevWorldMats, invTWorldMats
//   projection   view and projection matrices (aspect, camera override)     -> viewProjTransforms
//
// Every value drawn is previous + (current - previous) x weight: curFrameWeight places the
// displayed frame, prevFrameWeight the display frame before it (for motion). Weights (1, 0)
// reproduce the current game frame. Each pass: run (the arrays), then finish (one upload request
// per output array per workload, handed to the pass's own uploader, so the four uploads never
// wait on one another); the frame's first submission waits for the uploaders that were handed a
// batch.
//
// Threads: the workload thread, inside its batch; the uploads run on each pass's "Vexil Buffer"
// thread, which copies the request list when it is handed over.

#include <cstdint>
#include <memory>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/buffer_uploader.h"
#include "vexil/workload_processor.h"

namespace Vexil {

struct FramebufferPair;
struct Projection;
struct RenderWorker;
struct Workload;

// What every pass is given for one displayed frame.
struct InterpolationPassArgs {
    RenderWorker* worker = nullptr; // its device makes the upload buffers
    const WorkloadRing* ring = nullptr;
    WorkloadProcessor* current = nullptr;        // this batch
    const WorkloadProcessor* previous = nullptr; // the batch before, never null
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 0.0f;
    float aspectRatioScale = 1.0f; // target aspect ratio / game aspect ratio (projection pass only)
};

// A pass's uploader and the requests of its last batch.
class InterpolationPassUploads {
public:
    // No uploader, no requests.
    void init();
    // A new uploader on the device (its thread starts), then the old one goes.
    void reset(trelm::RenderDevice* device, BufferGenerationCounter& generations);
    // Empties the requests and stops the uploader.
    void destroy();

    BufferUploader* uploader() const { return uploader_.get(); }
    const std::vector<BufferUploader::Upload>& requests() const { return requests_; }

protected:
    void addRequest(const void* data, uint64_t count, uint64_t stride, BufferPair& target);
    // Hands the requests to the uploader: always, or only when there are any. True when handed.
    bool submit(RenderWorker* worker, bool evenWhenEmpty);

    std::unique_ptr<BufferUploader> uploader_;
    std::vector<BufferUploader::Upload> requests_;
};

// The tile coordinates of paired tiles at curFrameWeight; every other field is the game's.
class TileInterpolationPass : public InterpolationPassUploads {
public:
    void run(const InterpolationPassArgs& args);
    // Stride 64; nothing handed over without a request. True when a batch was handed over.
    bool finish(const InterpolationPassArgs& args);
};

// Paired look-at vectors moved back by (1 - curFrameWeight) of their delta.
class LookAtInterpolationPass : public InterpolationPassUploads {
public:
    void run(const InterpolationPassArgs& args);
    // Stride 32; nothing handed over without a request.
    bool finish(const InterpolationPassArgs& args);
};

// The world matrices at both weights (matched ones interpolated from their previous matrix, the
// others as the game gave them) and the inverse transposes of the current-weight ones.
class TransformInterpolationPass : public InterpolationPassUploads {
public:
    void run(const InterpolationPassArgs& args);
    // Three requests per workload, stride 64; always handed over.
    bool finish(const InterpolationPassArgs& args);
};

// Views and projections of the batch's scenes: the aspect factor on the projection's first column,
// the camera override, matched cameras interpolated; then view x projection of both sets.
class ProjectionInterpolationPass : public InterpolationPassUploads {
public:
    void run(const InterpolationPassArgs& args);
    // One request per workload, stride 64; always handed over.
    bool finish(const InterpolationPassArgs& args);

    // The factor the projection's first column is multiplied by: 1 for a pair whose colour image is
    // drawn at the game's aspect (drawnAtOutputAspect against the workload's VI view width); else
    // 1 / aspectRatioScale for the group's ASPECT 2, 1 for any other non-zero ASPECT; for ASPECT 0
    // 1 / aspectRatioScale only for a perspective or orthographic projection whose viewport, within
    // its scissor, is not empty, spans the pair's draw area horizontally, is wider than high, and is
    // not shifted (origin value 2048); else 1.
    static float aspectFactor(const Workload& workload, const FramebufferPair& pair, const Projection& projection,
                              float aspectRatioScale);
};

} // namespace Vexil
