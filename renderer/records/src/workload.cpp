/*
 * Brings a workload back to its starting state for a new recording and measures how much has been
 * recorded. begin calls reset and then stamps the workload. reset empties the arrays and puts a
 * default entry at index 0 of the viewport and transform arrays, so index 0 is valid before
 * anything is recorded. recordedBytes adds up the sizes in use, not the capacity held.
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
    nativeResolution = false;

    warnings.clear();
    spriteCommands.clear();
    drawCallGroups.clear();
    lights.clear();
    fbChangePool.resetUse();
    ramBuffer.reset();
    matrixAddressMap.clear();
    groupMap.clear();

    // The pair objects outlive the reset and only the count goes to zero. Room for two means that
    // adding the second pair does not move the first.
    if (fbPairs.pairs.capacity() < 2) {
        fbPairs.pairs.reserve(2);
    }
    if (fbPairs.pairs.empty()) {
        fbPairs.pairs.emplace_back();
    }
    // Only the first pair is reset here. Later ones keep their old contents, so fbPairs.count, not
    // the vector's size, tells which are current.
    fbPairs.pairs[0].reset();

    // This must come before the pushes below, or their default entries would not land at index 0.
    forEachDrawArray([](auto& array) { array.clear(); });
    vertexStatus.clear();
    // Four values make up one entry, so this single insert belongs to the one viewport pushed
    // next.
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

// Marks output buffers 0 to 2 as empty; WorkloadTransformsPrev does the same for 3 to 5. Only the
// byte counts change.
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
    // reset zeroes the stamp, so it has to be set afterwards.
    timeStamp = stamp;
}

uint64_t Workload::recordedBytes() const {
    uint64_t bytes = 0;
    // The visitor only reads.
    const_cast<Workload*>(this)->forEachDrawArray(
        [&bytes](const auto& array) { bytes += uint64_t(array.size()) * sizeof(array[0]); });
    // The records the full sync adds per draw call and per texture tile, counted from the start,
    // so the measure is the same before the frame is closed and after.
    const auto toCome = [](size_t held, uint64_t final, size_t record) {
        // With 10 draw calls and 4 records held, 6 are added. The comparison guards the unsigned
        // subtraction, which would wrap if more were held than expected.
        return held < final ? (final - held) * record : 0;
    };
    bytes += toCome(instanceRDPParams.size(), drawCallCount, sizeof(RDPParams)) +
             toCome(dynamicRenderParams.size(), drawCallCount, sizeof(RenderParams)) +
             toCome(materials.size(), drawCallCount, sizeof(MaterialDescription)) +
             toCome(gpuTiles.size(), textureTiles.size(), sizeof(GPUTile));
    bytes += vertexStatus.size() * sizeof(vertexStatus[0]);
    // Projections are not counted one by one but charged at one per draw call, and below at one
    // more per pair.
    bytes += uint64_t(drawCallCount) * (sizeof(DrawCall) + sizeof(Projection));
    bytes += uint64_t(fbPairs.count) * (sizeof(FramebufferPair) + sizeof(Projection));
    bytes += warnings.size() * sizeof(WorkloadMessage) + spriteCommands.size() * sizeof(SpriteCommand) +
             drawCallGroups.size() * sizeof(DrawCallGroup) + lights.size() * sizeof(LightDescription);
    bytes += matrixAddressMap.size() * sizeof(MatrixAddressMap::value_type) +
             ungroupedTransforms.size() * sizeof(ungroupedTransforms[0]);
    // A node of the group map holds its key and value after three links and a colour word.
    constexpr uint64_t GroupNodeBytes = 4 * sizeof(void*) + sizeof(std::pair<const uint32_t, uint32_t>);
    // With 8-byte pointers a node comes to 4 * 8 + 8 = 40 bytes.
    bytes += groupMap.size() * GroupNodeBytes;
    return bytes;
}

} // namespace Vexil
