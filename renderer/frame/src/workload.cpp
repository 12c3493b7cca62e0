/*
 * Empties a workload for reuse and stamps it for a new frame. The reset zeroes the counters,
 * clears the lists, then gives the draw arrays their default first entries and marks the six
 * output buffers as unwritten. Beginning a workload resets it first and stores the time stamp
 * second, since the reset sets the stamp to 0.
 */
#include "vexil/workload.h"

namespace Vexil {

void Workload::reset() {
    timeStamp = 0;
    fbPairs.count = 0;
    submittedPairCount = 0;
    drawCallCount = 0;
    loadOperationsAtLastUpdate = 0;
    gameFrameRate = 0;
    workloadId = 0;
    secondIndexCount = 0;
    ditherNoiseStrength = 1.0f;
    paused = 0;

    warnings.clear();
    spriteCommands.clear();
    drawCallGroups.clear();
    lights.clear();
    fbChangePool.resetUse();
    ramBuffer.reset();
    matrixAddressMap.clear();
    groupMap.clear();

    // The pairs are not cleared with their count: pair 0 must exist and be reset here, while later
    // ones keep their old contents behind a count of 0.
    if (fbPairs.pairs.capacity() < 2) {
        fbPairs.pairs.reserve(2);
    }
    if (fbPairs.pairs.empty()) {
        fbPairs.pairs.emplace_back();
    }
    fbPairs.pairs[0].reset();

    // Clearing comes before the pushes, so index 0 means these defaults, such as the identity
    // matrices.
    forEachDrawArray([](auto& array) { array.clear(); });
    vertexStatus.clear();
    viewportClipRatios.insert(viewportClipRatios.end(), {1, 1, -1, -1});
    rspViewports.push_back(RSPViewport{{1.0f, 1.0f, 1.0f}, 0.0f, {0.0f, 0.0f, 0.0f}, 0.0f});
    viewProjTransforms.push_back(IdentityMatrix);
    worldTransforms.push_back(IdentityMatrix);
    viewTransforms.push_back(IdentityMatrix);
    projTransforms.push_back(IdentityMatrix);
    transformGroups.push_back(TransformGroup());
    projGroupIndices.push_back(0);
    modelGroupIndices.push_back(0);
    modelSegmentedAddresses.push_back(0);
    modelPhysicalAddresses.push_back(0);
    worldFirstVertices.push_back(0);
    viewportOrigins.push_back(0);

    drawRanges.fill(DrawRange());
    WorkloadTransforms::clearCounts(*this);
    WorkloadTransformsPrev::clearCounts(*this);
}

void WorkloadTransforms::clearCounts(Workload& workload) {
    for (uint32_t i = 0; i < 3; i++) {
        workload.outputBuffers[i].writtenBytes = 0;
    }
}

void WorkloadTransformsPrev::clearCounts(Workload& workload) {
    for (uint32_t i = 3; i < 6; i++) {
        workload.outputBuffers[i].writtenBytes = 0;
    }
}

void Workload::begin(uint64_t stamp) {
    reset();
    timeStamp = stamp;
}

} // namespace Vexil
