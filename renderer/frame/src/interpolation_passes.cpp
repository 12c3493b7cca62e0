// The uploads every interpolation pass shares, and the tile, look-at and transform passes.
#include "vexil/interpolation_passes.h"

#include <algorithm>

#include "vexil/render_worker.h"
#include "vexil/workload.h"

namespace Vexil {

namespace {

constexpr uint64_t MatrixStride = sizeof(Matrix4);
constexpr uint64_t TileStride = sizeof(RDPTile);
constexpr uint64_t LookAtStride = sizeof(RSPLookAt);
// These strides are handed to the uploader as element sizes, so a change to one of the structures
// has to stop the build here instead of shifting the data on the GPU.
static_assert(MatrixStride == 64 && TileStride == 64 && LookAtStride == 32);

constexpr uint8_t SlerpOn = 1;

BufferPair& drawBuffer(Workload& workload, DrawArray array) { return workload.drawBuffers[drawBufferSlot(array)]; }

// The weight is not clamped: 0 gives the first value, and going from 10 to 20 with 0.25 gives
// 12.5.
float lerp(float from, float to, float weight) { return from + (to - from) * weight; }

} // namespace

void InterpolationPassUploads::init() {
    uploader_.reset();
    requests_.clear();
}

// The new uploader is built before the old one is released, so if construction throws, the old one
// stays in place. Until this has run, submit returns false.
void InterpolationPassUploads::reset(trelm::RenderDevice* device, BufferGenerationCounter& generations) {
    std::unique_ptr<BufferUploader> made = std::make_unique<BufferUploader>(device, generations);
    uploader_ = std::move(made);
}

void InterpolationPassUploads::destroy() {
    requests_.clear();
    uploader_.reset();
}

// Stores pointers to the data and the target without copying, so both must stay alive and in place
// until submit has run. A vector used as the source must not be resized in between.
void InterpolationPassUploads::addRequest(const void* data, uint64_t count, uint64_t stride, BufferPair& target) {
    BufferUploader::Upload& upload = requests_.emplace_back();
    upload.data = data;
    upload.begin = 0;
    upload.end = count;
    upload.stride = stride;
    upload.bufferFlags = trelm::RenderBufferFlag::STORAGE;
    upload.target = &target;
}

// Returns whether anything was handed to the uploader. The requests are not cleared here, which is
// why each finish clears the list before filling it.
bool InterpolationPassUploads::submit(RenderWorker* worker, bool evenWhenEmpty) {
    if (uploader_ == nullptr || (requests_.empty() && !evenWhenEmpty)) {
        return false;
    }
    uploader_->submit(worker, requests_);
    return true;
}

// --- Tiles ---

void TileInterpolationPass::run(const InterpolationPassArgs& args) {
    const WorkloadProcessor& current = *args.current;
    const float weight = args.curFrameWeight;
    for (uint32_t slot : current.slots) {
        const WorkloadInterpolation& record = current.interpolations[slot];
        if (record.valid == 0) {
            continue;
        }
        Workload& workload = *(*args.ring)[slot];
        // Starting from a full copy keeps the current values for tiles that are not interpolated,
        // for tiles without a state, and for the fields that are not blended.
        workload.interpolatedRDPTiles.assign(workload.rdpTiles.begin(), workload.rdpTiles.end());
        const size_t count = std::min(workload.interpolatedRDPTiles.size(), record.tileStates.size());
        for (size_t i = 0; i < count; i++) {
            const TileInterpolationState& state = record.tileStates[i];
            if (state.interpolate != 1) {
                continue;
            }
            RDPTile& tile = workload.interpolatedRDPTiles[i];
            tile.uls = lerp(state.previous[0], state.current[0], weight);
            tile.ult = lerp(state.previous[1], state.current[1], weight);
            tile.lrs = lerp(state.previous[2], state.current[2], weight);
            tile.lrt = lerp(state.previous[3], state.current[3], weight);
        }
    }
}

bool TileInterpolationPass::finish(const InterpolationPassArgs& args) {
    requests_.clear();
    for (uint32_t slot : args.current->slots) {
        // Has to match the test in run: a skipped workload's interpolated list was not refilled,
        // so uploading it could send tiles from an earlier use of that slot.
        if (args.current->interpolations[slot].valid == 0) {
            continue;
        }
        Workload& workload = *(*args.ring)[slot];
        addRequest(workload.interpolatedRDPTiles.data(), workload.interpolatedRDPTiles.size(), TileStride,
                   drawBuffer(workload, DrawArray::RDPTiles));
    }
    return submit(args.worker, false);
}

// --- Look-at vectors ---

void LookAtInterpolationPass::run(const InterpolationPassArgs& args) {
    const WorkloadProcessor& current = *args.current;
    const float rewind = 1.0f - args.curFrameWeight;
    for (uint32_t slot : current.slots) {
        const WorkloadInterpolation& record = current.interpolations[slot];
        if (record.valid == 0) {
            continue;
        }
        Workload& workload = *(*args.ring)[slot];
        workload.interpolatedLookAts.assign(workload.rspLookAts.begin(), workload.rspLookAts.end());
        const size_t count = std::min(workload.interpolatedLookAts.size(), record.lookAtStates.size());
        for (size_t i = 0; i < count; i++) {
            const LookAtInterpolationState& state = record.lookAtStates[i];
            if (state.interpolate != 1) {
                continue;
            }
            RSPLookAt& lookAt = workload.interpolatedLookAts[i];
            for (int k = 0; k < 3; k++) {
                lookAt.x[k] -= rewind * state.deltaX[k];
                lookAt.y[k] -= rewind * state.deltaY[k];
            }
        }
    }
}

bool LookAtInterpolationPass::finish(const InterpolationPassArgs& args) {
    requests_.clear();
    for (uint32_t slot : args.current->slots) {
        if (args.current->interpolations[slot].valid == 0) {
            continue;
        }
        Workload& workload = *(*args.ring)[slot];
        addRequest(workload.interpolatedLookAts.data(), workload.interpolatedLookAts.size(), LookAtStride,
                   drawBuffer(workload, DrawArray::RSPLookAts));
    }
    return submit(args.worker, false);
}

// --- World transforms ---

void TransformInterpolationPass::run(const InterpolationPassArgs& args) {
    const WorkloadProcessor& current = *args.current;
    const WorkloadRing& ring = *args.ring;
    for (uint32_t slot : current.slots) {
        Workload& workload = *ring[slot];
        const WorkloadInterpolation& record = current.interpolations[slot];
        const std::vector<Matrix4>& matrices = workload.worldTransforms;
        workload.prevWorldTransforms.clear();
        workload.curWorldTransforms.clear();
        workload.invTWorldTransforms.clear();
        // With nothing to blend from, the previous and current lists are the same matrices, so the
        // two show no movement between them.
        if (record.valid == 0) {
            workload.prevWorldTransforms.assign(matrices.begin(), matrices.end());
            workload.curWorldTransforms.assign(matrices.begin(), matrices.end());
            for (const Matrix4& matrix : matrices) {
                workload.invTWorldTransforms.push_back(inverseTranspose(matrix));
            }
            continue;
        }
        // The mask wraps the slot number into the ring, which works as a remainder only for a
        // power-of-two size; with a size of 4, slot 5 would read slot 1. The pass never writes
        // worldTransforms, so the order in which slots are handled does not matter.
        const std::vector<Matrix4>& previousMatrices =
            ring[record.previousSlot & (WorkloadRingSize - 1)]->worldTransforms;
        for (size_t i = 0; i < matrices.size(); i++) {
            const Matrix4& matrix = matrices[i];
            const TransformInterpolationState* state =
                i < record.transformStates.size() ? &record.transformStates[i] : nullptr;
            // The index is checked against the earlier workload's list, which can be shorter than
            // this one. Unmatched transforms use their own matrix in both lists.
            if (state != nullptr && state->matched == 1 && state->previousIndex < previousMatrices.size()) {
                const Matrix4& previous = previousMatrices[state->previousIndex];
                // Both results lie between the same two matrices and differ only in weight: one
                // for the previous generated frame, one for the current. The matrix is written
                // straight into the element just appended.
                state->interpolate(workload.prevWorldTransforms.emplace_back(), args.prevFrameWeight, previous, matrix,
                                   SlerpOn);
                state->interpolate(workload.curWorldTransforms.emplace_back(), args.curFrameWeight, previous, matrix,
                                   SlerpOn);
            } else {
                workload.prevWorldTransforms.push_back(matrix);
                workload.curWorldTransforms.push_back(matrix);
            }
            // Derived from the blended matrix and not the original, so it agrees with the
            // transform uploaded for this frame.
            workload.invTWorldTransforms.push_back(inverseTranspose(workload.curWorldTransforms.back()));
        }
    }
}

bool TransformInterpolationPass::finish(const InterpolationPassArgs& args) {
    requests_.clear();
    for (uint32_t slot : args.current->slots) {
        Workload& workload = *(*args.ring)[slot];
        addRequest(workload.curWorldTransforms.data(), workload.curWorldTransforms.size(), MatrixStride,
                   drawBuffer(workload, DrawArray::WorldTransforms));
        addRequest(workload.prevWorldTransforms.data(), workload.prevWorldTransforms.size(), MatrixStride,
                   workload.prevWorldTransformBuffer);
        addRequest(workload.invTWorldTransforms.data(), workload.invTWorldTransforms.size(), MatrixStride,
                   workload.invTWorldTransformBuffer);
    }
    // Passing true submits even when no slot added a request, while the tile and look-at passes
    // skip an empty submission.
    return submit(args.worker, true);
}

} // namespace Vexil
