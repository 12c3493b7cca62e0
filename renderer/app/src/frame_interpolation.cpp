// Interpolation that matches nothing: no draw of a batch is paired with one of the previous batch,
// so no pass has work and every output frame draws the batch's own game frame.

#include "vexil/frame_interpolation.h"

namespace Vexil {

void NoMatchInterpolation::processScene(WorkloadProcessor& processor, WorkloadQueue&) {
    processor.drawsProcessed = false;
}

DrawMatching NoMatchInterpolation::processDraws(WorkloadProcessor& current, const WorkloadProcessor&, RenderWorker*,
                                                WorkloadQueue&, BufferUploader*) {
    // Nothing matched: there are no previous-frame values for the draws to be weighed against.
    current.drawsProcessed = false;
    return {};
}

bool NoMatchInterpolation::countTransforms(const WorkloadProcessor&, WorkloadQueue&) { return false; }

void NoMatchInterpolation::runPasses(const InterpolationFrame&, InterpolationPasses& passes) {
    passes.passes.clear();
    passes.uploaders.clear();
}

} // namespace Vexil
