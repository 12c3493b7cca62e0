// The entry of the matching of a batch with the previous one: the pairing of the two batches'
// workloads, the group matching of each pair, the scenes, and the vertex deltas uploaded again.
#include "vexil/frame_matching.h"

#include <algorithm>
#include <cmath>

#include "vexil/workload.h"

namespace Vexil {

namespace {

constexpr uint32_t RingMask = WorkloadRingSize - 1;

// A workload's camera: the type and transform index of its first perspective projection, else of
// its first orthographic one; type none without either.
struct Camera {
    ProjectionType type{};
    uint32_t transform = 0;
    bool present = false;
};

Camera cameraOf(const Workload& workload) {
    Camera orthographic;
    for (uint32_t p = 0; p < workload.fbPairs.count; p++) {
        const FramebufferPair& pair = workload.fbPairs.pairs[p];
        for (uint32_t j = 0; j < pair.projectionCount; j++) {
            const Projection& projection = pair.projections[j];
            if (projection.type == ProjectionType::Perspective) {
                return {projection.type, projection.transformIndex, true};
            }
            if (projection.type == ProjectionType::Orthographic && !orthographic.present) {
                orthographic = {projection.type, projection.transformIndex, true};
            }
        }
    }
    return orthographic;
}

bool hasCamera(const Workload& workload, uint32_t transform) {
    return transform < workload.viewTransforms.size() && transform < workload.projTransforms.size();
}

// The batch's slots whose workloads draw into framebuffer pairs, in order.
void drawingSlots(const WorkloadRing& ring, const std::vector<uint32_t>& slots, std::vector<uint32_t>& out) {
    out.clear();
    for (uint32_t slot : slots) {
        const Workload* workload = ring[slot & RingMask];
        if (workload != nullptr && workload->fbPairs.count != 0) {
            out.push_back(slot & RingMask);
        }
    }
}

template <typename State>
void resetStates(std::vector<State>& states, size_t count) {
    static constexpr State Reset{};
    states.assign(count, Reset);
}

// The request that uploads a whole delta array again over its draw buffer, reusing the list's
// element (and its view list) where there is one.
void addDeltaUpload(std::vector<BufferUploader::Upload>& uploads, size_t& used, const VertexArray<float>& array,
                    BufferPair& target) {
    if (used == uploads.size()) {
        uploads.emplace_back();
    }
    BufferUploader::Upload& upload = uploads[used++];
    upload.data = array.data();
    upload.begin = 0;
    upload.end = array.size();
    upload.stride = sizeof(float);
    upload.bufferFlags = trelm::RenderBufferFlag::FORMATTED;
    upload.formats.assign(1, trelm::R32_FLOAT);
    upload.target = &target;
}

// Uploads again the delta arrays the matching wrote (the slots of `scratch.deltaFlags`) over their
// draw buffers.
void submitDeltaUploads(RenderWorker* worker, const WorkloadRing& ring, BufferUploader* uploader,
                        const std::vector<uint32_t>& listA, MatchingScratch& scratch, uint8_t& uploadsSubmitted) {
    // In batch order, so the uploads of a batch always come in the same order.
    size_t used = 0;
    for (uint32_t slot : listA) {
        const auto found = scratch.deltaFlags.find(slot);
        if (found == scratch.deltaFlags.end()) {
            continue;
        }
        Workload& workload = *ring[slot];
        if (found->second.positions == 1) {
            addDeltaUpload(scratch.uploads, used, workload.srcVel,
                           workload.drawBuffers[drawBufferSlot(DrawArray::Velocities)]);
        }
        if (found->second.texcoords == 1) {
            addDeltaUpload(scratch.uploads, used, workload.srcTcVel,
                           workload.drawBuffers[drawBufferSlot(DrawArray::TexCoordVelocities)]);
        }
    }
    scratch.uploads.resize(used);
    if (uploader != nullptr && worker != nullptr) {
        uploader->submit(worker, scratch.uploads);
        uploadsSubmitted = 1;
    }
}

template <typename T>
size_t heldBytes(const std::vector<T>& list) {
    return list.capacity() * sizeof(T);
}

size_t heldBytes(const std::vector<bool>& list) { return list.capacity() / 8; }

template <typename T>
size_t contentBytes(const std::vector<T>& list) {
    return list.size() * sizeof(T);
}

size_t contentBytes(const std::vector<bool>& list) { return list.size() / 8; }

// The bytes of the scratch's lists, each measured by `bytes` (capacities or contents), and of the
// deltas map's nodes and buckets; the lists that only grow count `grownBytes` of theirs.
template <typename Bytes, typename Grown>
size_t scratchBytes(const MatchingScratch& s, Bytes&& bytes, Grown&& grownBytes) {
    size_t total = bytes(s.currentSlots) + bytes(s.previousSlots) + bytes(s.pairs) + bytes(s.alignment);
    // A node per entry: the pair and two pointers of the list it sits in.
    total += s.deltaFlags.bucket_count() * sizeof(void*) +
             s.deltaFlags.size() * (sizeof(std::pair<const uint32_t, DeltaUploadFlags>) + 2 * sizeof(void*));
    total += bytes(s.uploads);
    for (const BufferUploader::Upload& upload : s.uploads) {
        total += bytes(upload.formats);
    }
    total += bytes(s.sceneCandidates) + bytes(s.usedCurrentScenes) + bytes(s.usedPreviousScenes);
    total += bytes(s.currentKeys) + bytes(s.previousKeys) + bytes(s.currentDraws) + bytes(s.previousDraws);
    total +=
        grownBytes(s.keyRuns, s.keyRunsInUse) + bytes(s.keyRunOrder) + bytes(s.currentNext) + bytes(s.previousNext);
    total += bytes(s.currentTransformRanges) + bytes(s.previousTransformRanges) + bytes(s.currentTileRanges) +
             bytes(s.previousTileRanges) + bytes(s.currentLookAts) + bytes(s.previousLookAts) +
             bytes(s.previousPlaces.x) + bytes(s.previousPlaces.y) + bytes(s.previousPlaces.z) +
             bytes(s.previousPlaces.lengths) + bytes(s.placeDistances) + bytes(s.runSamples) + bytes(s.placesByX) +
             bytes(s.slabPlaces) + bytes(s.slabBuckets) + bytes(s.placeKeys) + bytes(s.placeOrder) +
             bytes(s.placeSites) + bytes(s.placePoints) + bytes(s.currentOrder) + bytes(s.windowReach) +
             bytes(s.secondWindowReach) + bytes(s.runWindowSpans) + bytes(s.runWindowSpanCounts) +
             bytes(s.nearestWindows) + bytes(s.windowClaims) + bytes(s.runNearer) + bytes(s.runNearerCounts) +
             bytes(s.runPairs);
    total += bytes(s.transformPairs) + bytes(s.tilePairs) + bytes(s.lookAtPairs);
    total += bytes(s.transformCandidates) + bytes(s.acceptedTransforms) + bytes(s.currentChoices) + bytes(s.partners);
    total += bytes(s.deferredTransforms.translations) + bytes(s.deferredTransforms.decompositions) +
             bytes(s.deferredTransforms.rotations);
    total += grownBytes(s.currentTraits, s.currentTraitsInUse) + grownBytes(s.previousTraits, s.previousTraitsInUse) +
             bytes(s.currentTraitsJobs) + bytes(s.previousTraitsJobs) + bytes(s.comparisons);
    return total;
}

} // namespace

size_t MatchingScratch::retainedBytes() const {
    return scratchBytes(
        *this, [](const auto& list) { return heldBytes(list); },
        [](const auto& list, size_t) { return heldBytes(list); });
}

size_t MatchingScratch::usedBytes() const {
    return scratchBytes(
        *this, [](const auto& list) { return contentBytes(list); },
        [](const auto& list, size_t inUse) { return std::min(list.size(), inUse) * sizeof(list[0]); });
}

void MatchingScratch::noteUse() { peakUsedBytes = std::max(peakUsedBytes, usedBytes()); }

void MatchingScratch::endBatch(const WorkloadProcessor& current, const WorkloadProcessor& previous) {
    const size_t held = retainedBytes() + current.sceneDrawsBytes() + previous.sceneDrawsBytes();
    const size_t used = peakUsedBytes + current.sceneDrawsUsedBytes() + previous.sceneDrawsUsedBytes();
    peakUsedBytes = 0;
    keyRunsInUse = 0;
    currentTraitsInUse = 0;
    previousTraitsInUse = 0;
    if (held <= keptBytes || used > keptBytes) {
        lightBatches = 0;
        return;
    }
    if (++lightBatches < LightBatchesBeforeRelease) {
        return;
    }
    const size_t kept = keptBytes;
    const size_t limit = allRunPairsLimit;
    *this = MatchingScratch();
    keptBytes = kept;
    allRunPairsLimit = limit;
    previous.releaseSceneDraws(false);
    current.releaseSceneDraws(true);
}

MatchingScratch& MatchingScratch::forThisThread() {
    thread_local MatchingScratch scratch;
    return scratch;
}

double workloadPairingCost(const WorkloadRing& ring, uint32_t a, uint32_t b) {
    const Workload& current = *ring[a & RingMask];
    const Workload& previous = *ring[b & RingMask];
    const Camera x = cameraOf(current);
    const Camera y = cameraOf(previous);
    if (!x.present && !y.present) {
        return 0.0;
    }
    if (x.present != y.present || x.type != y.type || !hasCamera(current, x.transform) ||
        !hasCamera(previous, y.transform)) {
        return UnpairableCost;
    }
    const double cost =
        double(matrixAbsDifference(current.viewTransforms[x.transform], previous.viewTransforms[y.transform])) +
        double(matrixAbsDifference(current.projTransforms[x.transform], previous.projTransforms[y.transform]));
    return std::isfinite(cost) ? cost : UnpairableCost;
}

void alignWorkloadLists(const WorkloadRing& ring, std::span<const uint32_t> current, std::span<const uint32_t> previous,
                        std::vector<SlotPair>& pairs) {
    pairs.clear();
    const bool currentLonger = current.size() >= previous.size();
    const std::span<const uint32_t> longer = currentLonger ? current : previous;
    const std::span<const uint32_t> shorter = currentLonger ? previous : current;
    const size_t nL = longer.size();
    const size_t nS = shorter.size();
    if (nS == 0) {
        return;
    }

    // T[i][j]: the least cost of pairing the first j of the shorter list within the first i of
    // the longer one; skipping an element of the longer list costs nothing.
    std::vector<double>& table = MatchingScratch::forThisThread().alignment;
    const size_t width = nS + 1;
    table.assign((nL + 1) * width, 0.0);
    const auto t = [&](size_t i, size_t j) -> double& { return table[i * width + j]; };
    for (size_t i = 1; i <= nL; i++) {
        for (size_t j = 1; j <= std::min(nS, i); j++) {
            const uint32_t a = currentLonger ? longer[i - 1] : shorter[j - 1];
            const uint32_t b = currentLonger ? shorter[j - 1] : longer[i - 1];
            double value = t(i - 1, j - 1) + workloadPairingCost(ring, a, b);
            if (j < i && t(i - 1, j) < value) {
                value = t(i - 1, j);
            }
            t(i, j) = value;
        }
    }

    // Back from the end: move up while the value does not grow, so a run of equal values pairs
    // its earliest element.
    size_t r = nL;
    for (size_t c = nS; c >= 1; c--) {
        while (r > c && t(r, c) >= t(r - 1, c)) {
            r--;
        }
        const uint32_t l = longer[r - 1];
        const uint32_t s = shorter[c - 1];
        pairs.push_back(currentLonger ? SlotPair{l, s} : SlotPair{s, l});
        r--;
    }
    std::reverse(pairs.begin(), pairs.end());
}

void WorkloadProcessor::matchPreviousFrame(RenderWorker* worker, const WorkloadRing& ring,
                                           const WorkloadProcessor& previous, BufferUploader* uploader,
                                           uint8_t& uploadsSubmitted, uint8_t& tilesChanged, uint8_t& lookAtsChanged) {
    MatchingScratch& scratch = MatchingScratch::forThisThread();
    tilesChanged = 0;
    lookAtsChanged = 0;
    processed = 1;
    scratch.deltaFlags.clear();

    drawingSlots(ring, slots, scratch.currentSlots);
    drawingSlots(ring, previous.slots, scratch.previousSlots);
    const std::vector<uint32_t>& listA = scratch.currentSlots;
    const std::vector<uint32_t>& listB = scratch.previousSlots;
    if (listA.size() == listB.size()) {
        scratch.pairs.clear();
        for (size_t i = 0; i < listA.size(); i++) {
            scratch.pairs.push_back({listA[i], listB[i]});
        }
    } else {
        alignWorkloadLists(ring, listA, listB, scratch.pairs);
    }

    // A previous batch that was not matched (no in-between frames were shown) left its workloads
    // without the group maps the pairs below match against.
    if (previous.processed == 0) {
        for (uint32_t slot : listB) {
            buildMatrixGroupMap(*ring[slot]);
        }
    }

    for (const SlotPair& pair : scratch.pairs) {
        Workload& u = *ring[pair.current];
        const Workload& v = *ring[pair.previous];
        WorkloadInterpolation& record = interpolations[pair.current];
        record.previousSlot = pair.previous;
        record.valid = 1;
        resetStates(record.projectionStates, u.viewTransforms.size());
        resetStates(record.transformStates, u.worldTransforms.size());
        resetStates(record.tileStates, u.rdpTiles.size());
        resetStates(record.lookAtStates, u.rspLookAts.size());
        record.usedPreviousTransforms.assign(v.worldTransforms.size(), false);
        record.usedPreviousTiles.assign(v.rdpTiles.size(), false);
        record.usedPreviousLookAts.assign(v.rspLookAts.size(), false);
        const WorkloadInterpolation& before = previous.interpolations[pair.previous];
        const WorkloadInterpolation* previousRecord = previous.processed == 1 && before.valid == 1 ? &before : nullptr;

        DeltaUploadFlags flags;
        matchTransformGroups(u, v, record, previousRecord, flags);
        if (flags.positions != 0 || flags.texcoords != 0) {
            DeltaUploadFlags& entry = scratch.deltaFlags[pair.current];
            entry.positions |= flags.positions;
            entry.texcoords |= flags.texcoords;
        }
    }
    // A workload without a partner may still be the partner of one in the next batch, which
    // matches against the group map built here.
    for (uint32_t slot : listA) {
        if (interpolations[slot].valid == 0) {
            buildMatrixGroupMap(*ring[slot]);
        }
    }

    SceneMatchContext context{&ring, this, &previous, &tilesChanged, &lookAtsChanged};
    matchScenes(context, perspectiveScenes, previous.perspectiveScenes);
    matchScenes(context, orthographicScenes, previous.orthographicScenes);

    uploadsSubmitted = 0;
    if (!scratch.deltaFlags.empty()) {
        submitDeltaUploads(worker, ring, uploader, listA, scratch, uploadsSubmitted);
    }
    // The uploader copied its list: nothing of the scratch is needed past this point.
    scratch.noteUse();
    scratch.endBatch(*this, previous);
}

} // namespace Vexil
