// Scene matching: the batch's scenes paired with the previous batch's by camera distance, and what
// each pair of scenes draws matched inside it (cameras, world matrices matched by order or of the
// automatic group, tiles and look-at vectors), among draw calls whose keys are equal.
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vexil/frame_matching.h"
#include "vexil/matching_sorts.h"
#include "vexil/run_pairing.h"
#include "vexil/workload.h"

namespace Vexil {

namespace {

constexpr uint32_t SceneRingMask = WorkloadRingSize - 1;
constexpr uint32_t LightingBit = 0x20000;
constexpr uint32_t TextureGenerationBit = 0x40000;
constexpr TransformGroup MissingProjectionGroup{};

const Projection& sceneProjection(const WorkloadRing& ring, const ProjectionRef& ref) {
    return ring[ref.slot & SceneRingMask]->fbPairs.pairs[ref.pairIndex].projections[ref.projectionIndex];
}

const TransformGroup& projectionGroup(const Workload& workload, uint32_t transform) {
    if (transform < workload.projGroupIndices.size()) {
        const uint32_t index = workload.projGroupIndices[transform];
        if (index < workload.transformGroups.size()) {
            return workload.transformGroups[index];
        }
    }
    return MissingProjectionGroup;
}

bool holdsCamera(const Workload& workload, uint32_t transform) {
    return transform < workload.viewTransforms.size() && transform < workload.projTransforms.size();
}

bool allFinite(const Matrix4& m) {
    for (const auto& row : m.m) {
        for (float value : row) {
            if (!std::isfinite(value)) {
                return false;
            }
        }
    }
    return true;
}

bool byOrderGroup(const TransformGroup& group) {
    return group.matrixId == AutomaticMatrixGroup || (group.matrixId != NoMatrixGroup && group.ordering == 1);
}

// The camera of a scene's first projection: its view and projection, or null when missing.
struct SceneCamera {
    const Matrix4* view = nullptr;
    const Matrix4* projection = nullptr;
};

SceneCamera cameraOfScene(const WorkloadRing& ring, const Scene& scene) {
    const ProjectionRef& ref = scene.front();
    const Workload& workload = *ring[ref.slot & SceneRingMask];
    const uint32_t t = sceneProjection(ring, ref).transformIndex;
    if (!holdsCamera(workload, t)) {
        return {};
    }
    return {&workload.viewTransforms[t], &workload.projTransforms[t]};
}

// The camera states of the current scene (`o`'s projection states), position by position: the
// first projection whose state is matched (by another scene already, or now against the previous
// scene's projection at the same position) decides, and every later projection copies it.
void matchCameras(const Workload& w, const Workload& wp, WorkloadInterpolation& o, const WorkloadInterpolation* p,
                  const WorkloadRing& ring, const Scene& currentScene, const Scene& previousScene,
                  std::vector<DrawKey>& keys) {
    constexpr uint32_t None = 0xFFFFFFFFu;
    uint32_t f = None;
    for (uint32_t i = 0; i < currentScene.size(); i++) {
        const Projection& projection = sceneProjection(ring, currentScene[i]);
        const uint32_t t = projection.transformIndex;
        collectDrawKeys(i, w, projection, keys);
        if (t >= o.projectionStates.size()) {
            continue;
        }
        TransformInterpolationState& state = o.projectionStates[t];
        if (f != None) {
            state = o.projectionStates[f];
            continue;
        }
        if (i >= previousScene.size()) {
            continue;
        }
        f = t;
        if (state.matched == 1) {
            continue;
        }
        const uint32_t tp = sceneProjection(ring, previousScene[i]).transformIndex;
        const TransformGroup& g = projectionGroup(w, t);
        const TransformGroup& gp = projectionGroup(wp, tp);
        bool matched = false;
        uint8_t decompose = 0;
        uint8_t pos = 1;
        uint8_t rot = 1;
        uint8_t sca = 1;
        uint8_t skew = 1;
        if (g.matrixId == AutomaticMatrixGroup) {
            matched = true;
        } else if (g.matrixId != NoMatrixGroup) {
            decompose = g.decompose;
            pos = g.positionInterpolation;
            rot = g.rotationInterpolation;
            sca = g.scaleInterpolation;
            skew = g.skewInterpolation;
            matched = g.matrixId == gp.matrixId;
        }
        if (!matched || !holdsCamera(w, t) || !holdsCamera(wp, tp)) {
            state.reset();
            f = None;
            continue;
        }
        if (p != nullptr && tp < p->projectionStates.size()) {
            state = p->projectionStates[tp]; // previous index and matched are set below
        }
        const Matrix4& v = w.viewTransforms[t];
        const Matrix4& vp = wp.viewTransforms[tp];
        state.setTranslationMode(vp, v, pos);
        state.setRotationMode(vp, v, rot, sca, skew);
        state.decompose(v, decompose);
        state.previousIndex = tp;
        state.matched = 1;
    }
}

// The pairs of a current and a previous range of world matrices: k-th with k-th when their
// lengths are equal.
void addTransformRangePairs(const Workload& w, const Workload& wp, const TransformRange& c, const TransformRange& cp,
                            MatchingScratch& s) {
    if (c.last - c.first != cp.last - cp.first) {
        return;
    }
    for (uint32_t k = 0; k <= c.last - c.first; k++) {
        const uint32_t a = c.first + k;
        const uint32_t b = cp.first + k;
        const TransformGroup& g = worldMatrixGroup(w, a);
        if (g.matrixId == worldMatrixGroup(wp, b).matrixId && byOrderGroup(g)) {
            s.transformPairs.push_back(packPair(a, b));
        }
    }
}

// The pairs of a current and a previous range of tiles: k-th with k-th when their counts are
// equal.
void addTileRangePairs(const Workload& w, const Workload& wp, const TileRange& c, const TileRange& cp,
                       MatchingScratch& s) {
    if (c.count != cp.count || c.count == 0) {
        return;
    }
    const bool both = c.tileMode2 != 0 && cp.tileMode2 != 0;
    for (uint32_t k = 0; k < c.count; k++) {
        const uint32_t a = c.first + k;
        const uint32_t b = cp.first + k;
        if (both) {
            // Tiles of TILE 2 pair only while they show the same texture.
            if (a >= w.textureTiles.size() || b >= wp.textureTiles.size() ||
                w.textureTiles[a].hash != wp.textureTiles[b].hash) {
                continue;
            }
        }
        s.tilePairs.push_back(packPair(a, b));
    }
}

// The pairs a run of equal keys offers (run_pairing.h): world matrices k-th with k-th in ranges of
// equal length, tiles k-th with k-th in ranges of equal count, look-at vectors.
void addRunPairs(const Workload& w, const Workload& wp, const WorkloadInterpolation* p, MatchingScratch& s) {
    offerTransformRunPairs(w, wp, p, s);
    for (const uint64_t pair : s.runPairs) {
        addTransformRangePairs(w, wp, s.currentTransformRanges[pairCurrent(pair)],
                               s.previousTransformRanges[pairPrevious(pair)], s);
    }
    offerOrderedRunPairs(s.currentTileRanges.size(), s.previousTileRanges.size(), s.allRunPairsLimit, s.runPairs);
    for (const uint64_t pair : s.runPairs) {
        addTileRangePairs(w, wp, s.currentTileRanges[pairCurrent(pair)], s.previousTileRanges[pairPrevious(pair)], s);
    }
    offerOrderedRunPairs(s.currentLookAts.size(), s.previousLookAts.size(), s.allRunPairsLimit, s.runPairs);
    for (const uint64_t pair : s.runPairs) {
        s.lookAtPairs.push_back(packPair(s.currentLookAts[pairCurrent(pair)], s.previousLookAts[pairPrevious(pair)]));
    }
}

// addRunPairs for a run of one draw on each side, whose ranges are those of the two summaries.
void addSingleDrawPairs(const Workload& w, const Workload& wp, const DrawSummary& c, const DrawSummary& cp,
                        MatchingScratch& s) {
    if ((c.has & cp.has & DrawSummary::Transforms) != 0) {
        addTransformRangePairs(w, wp, c.transforms, cp.transforms, s);
    }
    if ((c.has & cp.has & DrawSummary::Tiles) != 0) {
        addTileRangePairs(w, wp, c.tiles, cp.tiles, s);
    }
    if (c.lookAt != DrawSummary::NoLookAt && cp.lookAt != DrawSummary::NoLookAt) {
        s.lookAtPairs.push_back(packPair(c.lookAt, cp.lookAt));
    }
}

const Matrix4& mergedProjection(const Workload& workload, const WorkloadRing& ring, const Scene& scene) {
    const uint32_t t = sceneProjection(ring, scene.front()).transformIndex;
    return t < workload.viewProjTransforms.size() ? workload.viewProjTransforms[t] : IdentityMatrix;
}

// The world-matrix pairs ranked by difference, least first; each matrix takes the cheapest partner
// not taken yet. The traits go to the scenes' kept lists (`own`, whose records are all made anew,
// and `theirs`, whose records of its batch are still good), or to the scratch's for a scene
// without one.
void matchPairedTransforms(Workload& w, const Workload& wp, WorkloadInterpolation& o, const WorkloadInterpolation* p,
                           const Matrix4& n, const Matrix4& np, SceneDraws* own, SceneDraws* theirs, MatchingScratch& s,
                           DeltaUploadFlags& flags) {
    s.transformCandidates.clear();
    if (++s.traitsStamp == 0) {
        for (MatrixTraits& traits : s.currentTraits) {
            traits.stamp = 0;
        }
        for (MatrixTraits& traits : s.previousTraits) {
            traits.stamp = 0;
        }
        s.traitsStamp = 1;
    }
    if (own != nullptr) {
        own->renewTraits();
    }
    std::vector<MatrixTraits>& currentTraits = own != nullptr ? own->traits : s.currentTraits;
    const uint32_t currentStamp = own != nullptr ? own->traitsStamp : s.traitsStamp;
    std::vector<MatrixTraits>& previousTraits = theirs != nullptr ? theirs->traits : s.previousTraits;
    const uint32_t previousStamp = theirs != nullptr ? theirs->traitsStamp : s.traitsStamp;
    if (currentTraits.size() < w.worldTransforms.size()) {
        currentTraits.resize(w.worldTransforms.size());
    }
    if (previousTraits.size() < wp.worldTransforms.size()) {
        previousTraits.resize(wp.worldTransforms.size());
    }
    // What the traits lists hold for this pair of scenes, for the bound on what the matching keeps.
    uint32_t& currentInUse = own != nullptr ? own->traitsInUse : s.currentTraitsInUse;
    uint32_t& previousInUse = theirs != nullptr ? theirs->traitsInUse : s.previousTraitsInUse;
    currentInUse = std::max(currentInUse, uint32_t(w.worldTransforms.size()));
    previousInUse = std::max(previousInUse, uint32_t(wp.worldTransforms.size()));
    // The traits of each matrix are made once, all together, before the pairs are compared.
    s.currentTraitsJobs.clear();
    s.previousTraitsJobs.clear();
    for (uint64_t pair : s.transformPairs) {
        const uint32_t a = pairCurrent(pair);
        const uint32_t b = pairPrevious(pair);
        if (a >= w.worldTransforms.size() || b >= wp.worldTransforms.size()) {
            continue;
        }
        if (currentTraits[a].stamp != currentStamp) {
            currentTraits[a].stamp = currentStamp;
            s.currentTraitsJobs.push_back({&w.worldTransforms[a], &currentTraits[a]});
        }
        if (previousTraits[b].stamp != previousStamp) {
            previousTraits[b].stamp = previousStamp;
            s.previousTraitsJobs.push_back({&wp.worldTransforms[b], &previousTraits[b]});
        }
    }
    matrixTraitsOfMany(s.currentTraitsJobs, n);
    matrixTraitsOfMany(s.previousTraitsJobs, np);
    // Per current matrix: Free while it may still be paired here, Taken once it may not (matched
    // before, or out of the states' range), Chosen once paired here (with `partners`' entry). Read
    // from the states in the pairs' order, which follows the current matrices.
    enum : uint8_t { Free = 0, Taken = 1, Chosen = 2 };
    s.currentChoices.assign(w.worldTransforms.size(), Taken);
    s.comparisons.clear();
    s.partners.resize(w.worldTransforms.size());
    for (uint64_t pair : s.transformPairs) {
        const uint32_t a = pairCurrent(pair);
        const uint32_t b = pairPrevious(pair);
        if (a >= w.worldTransforms.size() || b >= wp.worldTransforms.size()) {
            continue;
        }
        s.currentChoices[a] = a < o.transformStates.size() && o.transformStates[a].matched == 0 ? Free : Taken;
        const TransformInterpolationState* before =
            p != nullptr && b < p->transformStates.size() ? &p->transformStates[b] : nullptr;
        s.comparisons.push_back(
            {&w.worldTransforms[a], &currentTraits[a], &wp.worldTransforms[b], &previousTraits[b], before, a, b});
    }
    appendComparedCandidates(s.comparisons, s.transformCandidates);
    stableSortByCost(s.transformCandidates, [](const MatchCandidate& c) { return c.cost; });
    // The pairs are chosen first (cheapest first), then the states continued in the order of the
    // current matrices, which reads the states, matrices and traits front to back, and last the
    // vertex deltas written in the order the pairs were chosen, since vertex ranges may overlap.
    s.acceptedTransforms.clear();
    for (const MatchCandidate& candidate : s.transformCandidates) {
        if (s.currentChoices[candidate.current] == Free && candidate.previous < o.usedPreviousTransforms.size() &&
            !o.usedPreviousTransforms[candidate.previous]) {
            s.currentChoices[candidate.current] = Chosen;
            s.partners[candidate.current] = candidate.previous;
            o.usedPreviousTransforms[candidate.previous] = true; // set again with the state below
            s.acceptedTransforms.push_back(packPair(candidate.current, candidate.previous));
        }
    }
    if (!s.acceptedTransforms.empty()) {
        for (uint32_t a = 0; a < s.currentChoices.size(); a++) {
            if (s.currentChoices[a] != Chosen) {
                continue;
            }
            const uint32_t b = s.partners[a];
            // Every candidate's matrices have their traits from the loop above.
            continueWorldTransformState(w, wp, o, p, a, b, &currentTraits[a].axes, &previousTraits[b].axes,
                                        &s.deferredTransforms);
        }
    }
    s.noteUse(); // every list of the pair of scenes is full here
    s.deferredTransforms.run();
    writeWorldTransformDeltas(w, wp, s.acceptedTransforms, flags);
}

void matchLookAts(const Workload& w, const Workload& wp, WorkloadInterpolation& o, const WorkloadInterpolation* p,
                  const std::vector<uint64_t>& pairs, uint8_t& lookAtsChanged) {
    for (uint64_t pair : pairs) {
        const uint32_t x = pairCurrent(pair);
        const uint32_t y = pairPrevious(pair);
        if (x >= o.lookAtStates.size() || x >= w.rspLookAts.size() || y >= o.usedPreviousLookAts.size() ||
            y >= wp.rspLookAts.size()) {
            continue;
        }
        LookAtInterpolationState& state = o.lookAtStates[x];
        if (state.interpolate != 0 || o.usedPreviousLookAts[y]) {
            continue;
        }
        if (p != nullptr && y < p->lookAtStates.size()) {
            state = p->lookAtStates[y];
        }
        state.interpolate = 1;
        const RSPLookAt& now = w.rspLookAts[x];
        const RSPLookAt& before = wp.rspLookAts[y];
        for (int k = 0; k < 3; k++) {
            state.deltaX[k] = now.x[k] - before.x[k];
            state.deltaY[k] = now.y[k] - before.y[k];
        }
        state.deltaX[3] = 0.0f;
        state.deltaY[3] = 0.0f;
        o.usedPreviousLookAts[y] = true;
        lookAtsChanged = 1;
    }
}

} // namespace

bool projectionIsFinite(const WorkloadRing& ring, const ProjectionRef& ref) {
    const Workload& workload = *ring[ref.slot & SceneRingMask];
    const uint32_t t = sceneProjection(ring, ref).transformIndex;
    return holdsCamera(workload, t) && allFinite(workload.viewTransforms[t]) && allFinite(workload.projTransforms[t]);
}

void collectDrawKeys(uint32_t position, const Workload& workload, const Projection& projection,
                     std::vector<DrawKey>& keys) {
    if (position >= DrawKey::PositionLimit) {
        return;
    }
    const uint32_t count = std::min<uint32_t>(projection.drawCallCount, DrawKey::IndexLimit);
    for (uint32_t k = 0; k < count; k++) {
        const DrawCall& draw = projection.drawCalls[k];
        uint32_t packed = position | (k << 10);
        uint32_t flags = 0;
        uint32_t groupHash = 0;
        if (draw.minWorldMatrix <= draw.maxWorldMatrix) {
            for (uint32_t j = draw.minWorldMatrix; j <= draw.maxWorldMatrix; j++) {
                const TransformGroup& g = worldMatrixGroup(workload, j);
                if (byOrderGroup(g)) {
                    packed |= DrawKey::ByOrder;
                }
                if (g.tileInterpolation != 0) {
                    packed |= DrawKey::Tiled;
                }
                if (g.tileInterpolation == 2) {
                    flags |= DrawKey::TileMode2;
                }
                groupHash = g.matrixId ^ (groupHash * 33u);
            }
        }
        const uint32_t record[7] = {draw.combinerL(),  draw.combinerH(),   draw.otherModeL(), draw.otherModeH(),
                                    draw.geometryMode, draw.triangleCount, groupHash};
        keys.push_back({XXH3_64bits(record, sizeof(record)), packed, flags});
    }
}

DrawSummary summarizeDraw(const WorkloadRing& ring, const Scene& scene, const DrawKey& key) {
    DrawSummary summary;
    if (key.position() >= scene.size()) {
        return summary;
    }
    const ProjectionRef& ref = scene[key.position()];
    const Workload& workload = *ring[ref.slot & SceneRingMask];
    const Projection& projection = sceneProjection(ring, ref);
    if (key.drawIndex() >= projection.drawCallCount) {
        return summary;
    }
    const DrawCall& draw = projection.drawCalls[key.drawIndex()];
    if ((key.packed & DrawKey::ByOrder) != 0) {
        summary.transforms = {ref.slot, draw.minWorldMatrix, draw.maxWorldMatrix};
        summary.has |= DrawSummary::Transforms;
    }
    if ((key.packed & DrawKey::Tiled) != 0 && draw.tileCount > 0) {
        summary.tiles = {&workload, draw.tileIndex, draw.tileCount, uint8_t(key.flags & DrawKey::TileMode2)};
        summary.has |= DrawSummary::Tiles;
    }
    // The look-at vector of a lit draw with texture generation is that of its first vertex. A draw
    // without triangles has none, and an index past the workload's vectors names nothing.
    if ((draw.geometryMode & LightingBit) != 0 && (draw.geometryMode & TextureGenerationBit) != 0 &&
        draw.triangleCount > 0 && draw.faceIndicesStart < workload.srcFaceIndices.size()) {
        const uint32_t vertex = workload.srcFaceIndices[draw.faceIndicesStart];
        if (vertex < workload.srcLookAtIndices.size()) {
            const uint32_t lookAt = uint32_t(workload.srcLookAtIndices[vertex]) >> 2;
            if (lookAt < workload.rspLookAts.size()) {
                summary.lookAt = lookAt;
            }
        }
    }
    return summary;
}

namespace {

void clearRanges(std::vector<TransformRange>& transformRanges, std::vector<TileRange>& tileRanges,
                 std::vector<uint32_t>& lookAts) {
    transformRanges.clear();
    tileRanges.clear();
    lookAts.clear();
}

void appendRanges(const DrawSummary& summary, std::vector<TransformRange>& transformRanges,
                  std::vector<TileRange>& tileRanges, std::vector<uint32_t>& lookAts) {
    if ((summary.has & DrawSummary::Transforms) != 0) {
        transformRanges.push_back(summary.transforms);
    }
    if ((summary.has & DrawSummary::Tiles) != 0) {
        tileRanges.push_back(summary.tiles);
    }
    if (summary.lookAt != DrawSummary::NoLookAt) {
        lookAts.push_back(summary.lookAt);
    }
}

// Transform ranges and look-at vectors sorted, without repeats; tiles stay in key order.
void finishRanges(std::vector<TransformRange>& transformRanges, std::vector<uint32_t>& lookAts) {
    if (transformRanges.size() > 1) {
        std::sort(transformRanges.begin(), transformRanges.end());
        transformRanges.erase(std::unique(transformRanges.begin(), transformRanges.end()), transformRanges.end());
    }
    if (lookAts.size() > 1) {
        std::sort(lookAts.begin(), lookAts.end());
        lookAts.erase(std::unique(lookAts.begin(), lookAts.end()), lookAts.end());
    }
}

// The ranges of the draws of one side of a key run, following its chain.
void collectChainRanges(const std::vector<DrawSummary>& draws, const std::vector<uint32_t>& next, uint32_t first,
                        std::vector<TransformRange>& transformRanges, std::vector<TileRange>& tileRanges,
                        std::vector<uint32_t>& lookAts) {
    clearRanges(transformRanges, tileRanges, lookAts);
    for (uint32_t i = first; i != KeyRun::End; i = next[i]) {
        appendRanges(draws[i], transformRanges, tileRanges, lookAts);
    }
    finishRanges(transformRanges, lookAts);
}

void summarizeDraws(const WorkloadRing& ring, const Scene& scene, const std::vector<DrawKey>& keys,
                    std::vector<DrawSummary>& draws) {
    draws.resize(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        draws[i] = summarizeDraw(ring, scene, keys[i]);
    }
}

uint32_t keyRunSlot(uint64_t key, size_t mask) { return uint32_t((key ^ (key >> 29)) & mask); }

// Groups both key lists by key: the runs of the current keys, in the order of their first key,
// each with its chain of current draws and of previous draws (both in collection order).
void buildKeyRuns(MatchingScratch& s, const std::vector<DrawKey>& currentKeys,
                  const std::vector<DrawKey>& previousKeys) {
    const size_t needed = std::bit_ceil(std::max<size_t>(16, currentKeys.size() * 2));
    if (s.keyRuns.size() < needed) {
        s.keyRuns.assign(needed, KeyRun{});
        s.keyRunGeneration = 0;
    }
    s.keyRunsInUse = std::max(s.keyRunsInUse, needed);
    if (++s.keyRunGeneration == 0) {
        for (KeyRun& run : s.keyRuns) {
            run.generation = 0;
        }
        s.keyRunGeneration = 1;
    }
    const uint32_t generation = s.keyRunGeneration;
    const size_t mask = s.keyRuns.size() - 1;
    KeyRun* table = s.keyRuns.data();
    s.keyRunOrder.clear();
    s.currentNext.assign(currentKeys.size(), KeyRun::End);
    s.previousNext.assign(previousKeys.size(), KeyRun::End);
    for (uint32_t i = 0; i < currentKeys.size(); i++) {
        const uint64_t key = currentKeys[i].key;
        for (uint32_t slot = keyRunSlot(key, mask);; slot = uint32_t((slot + 1) & mask)) {
            KeyRun& run = table[slot];
            if (run.generation != generation) {
                run = {key, generation, i, i, KeyRun::End, KeyRun::End};
                s.keyRunOrder.push_back(slot);
                break;
            }
            if (run.key == key) {
                s.currentNext[run.currentLast] = i;
                run.currentLast = i;
                break;
            }
        }
    }
    for (uint32_t i = 0; i < previousKeys.size(); i++) {
        const uint64_t key = previousKeys[i].key;
        for (uint32_t slot = keyRunSlot(key, mask);; slot = uint32_t((slot + 1) & mask)) {
            KeyRun& run = table[slot];
            if (run.generation != generation) {
                break; // no current draw has this key
            }
            if (run.key == key) {
                if (run.previousFirst == KeyRun::End) {
                    run.previousFirst = i;
                } else {
                    s.previousNext[run.previousLast] = i;
                }
                run.previousLast = i;
                break;
            }
        }
    }
}

} // namespace

void collectDrawRanges(const WorkloadRing& ring, const Scene& scene, const DrawKey* first, const DrawKey* end,
                       std::vector<TransformRange>& transformRanges, std::vector<TileRange>& tileRanges,
                       std::vector<uint32_t>& lookAts) {
    clearRanges(transformRanges, tileRanges, lookAts);
    for (const DrawKey* key = first; key != end; ++key) {
        appendRanges(summarizeDraw(ring, scene, *key), transformRanges, tileRanges, lookAts);
    }
    finishRanges(transformRanges, lookAts);
}

void WorkloadProcessor::matchScenes(SceneMatchContext& context, const std::vector<Scene>& currentScenes,
                                    const std::vector<Scene>& previousScenes) {
    MatchingScratch& s = MatchingScratch::forThisThread();
    const WorkloadRing& ring = *context.ring;
    std::vector<MatchCandidate>& candidates = s.sceneCandidates;
    candidates.clear();
    for (uint32_t i = 0; i < currentScenes.size(); i++) {
        if (currentScenes[i].empty()) {
            continue;
        }
        const uint32_t w = currentScenes[i].front().slot & SceneRingMask;
        const WorkloadInterpolation& record = interpolations[w];
        if (record.valid != 1) {
            continue;
        }
        const SceneCamera camera = cameraOfScene(ring, currentScenes[i]);
        for (uint32_t j = 0; j < previousScenes.size(); j++) {
            if (previousScenes[j].empty() || (previousScenes[j].front().slot & SceneRingMask) != record.previousSlot) {
                continue;
            }
            const SceneCamera before = cameraOfScene(ring, previousScenes[j]);
            float cost = FLT_MAX;
            if (camera.view != nullptr && before.view != nullptr) {
                cost = matrixAbsDifference(*camera.view, *before.view) +
                       matrixAbsDifference(*camera.projection, *before.projection);
            }
            candidates.push_back({i, j, cost});
        }
    }
    s.usedCurrentScenes.assign(currentScenes.size(), false);
    s.usedPreviousScenes.assign(previousScenes.size(), false);

    std::erase_if(candidates, [&](const MatchCandidate& c) {
        return projectionIsFinite(ring, currentScenes[c.current].front()) !=
               projectionIsFinite(ring, previousScenes[c.previous].front());
    });
    for (MatchCandidate& c : candidates) {
        if (!std::isfinite(c.cost)) {
            c.cost = FLT_MAX;
        }
    }
    stableMergeSort(candidates, [](const MatchCandidate& x, const MatchCandidate& y) { return x.cost < y.cost; });

    for (const MatchCandidate& c : candidates) {
        if (s.usedCurrentScenes[c.current] || s.usedPreviousScenes[c.previous]) {
            continue;
        }
        matchSceneContents(ring, *context.previous, currentScenes[c.current], previousScenes[c.previous], s.deltaFlags,
                           *context.tilesChanged, *context.lookAtsChanged);
        s.usedCurrentScenes[c.current] = true;
        s.usedPreviousScenes[c.previous] = true;
    }
}

void WorkloadProcessor::matchSceneContents(const WorkloadRing& ring, const WorkloadProcessor& previous,
                                           const Scene& currentScene, const Scene& previousScene,
                                           std::unordered_map<uint32_t, DeltaUploadFlags>& deltaFlags,
                                           uint8_t& tilesChanged, uint8_t& lookAtsChanged) {
    if (currentScene.empty() || previousScene.empty()) {
        return;
    }
    MatchingScratch& s = MatchingScratch::forThisThread();
    const uint32_t slot = currentScene.front().slot & SceneRingMask;
    const uint32_t previousSlot = previousScene.front().slot & SceneRingMask;
    Workload& w = *ring[slot];
    const Workload& wp = *ring[previousSlot];
    WorkloadInterpolation& o = interpolations[slot];
    const WorkloadInterpolation& before = previous.interpolations[previousSlot];
    const WorkloadInterpolation* p = previous.processed == 1 && before.valid == 1 ? &before : nullptr;

    // The current scene's keys are made anew and kept for the next batch; the previous scene's
    // were kept when that batch met it, else they are made now.
    SceneDraws* own = sceneDrawsOf(currentScene);
    std::vector<DrawKey>& currentKeys = own != nullptr ? own->keys : s.currentKeys;
    std::vector<DrawSummary>& currentDraws = own != nullptr ? own->draws : s.currentDraws;
    currentKeys.clear();
    matchCameras(w, wp, o, p, ring, currentScene, previousScene, currentKeys);
    summarizeDraws(ring, currentScene, currentKeys, currentDraws);
    if (own != nullptr) {
        own->ready = 1;
    }
    SceneDraws* theirs = previous.sceneDrawsOf(previousScene);
    std::vector<DrawKey>& previousKeys = theirs != nullptr ? theirs->keys : s.previousKeys;
    std::vector<DrawSummary>& previousDraws = theirs != nullptr ? theirs->draws : s.previousDraws;
    if (theirs == nullptr || theirs->ready == 0) {
        previousKeys.clear();
        for (uint32_t i = 0; i < previousScene.size(); i++) {
            collectDrawKeys(i, wp, sceneProjection(ring, previousScene[i]), previousKeys);
        }
        summarizeDraws(ring, previousScene, previousKeys, previousDraws);
        if (theirs != nullptr) {
            theirs->ready = 1;
        }
    }

    // Draws share only within a key: each key of the current scene that the previous scene has
    // too offers the pairs of its draws. The pair lists are sorted at the end, so the order in
    // which the keys are taken does not matter.
    buildKeyRuns(s, currentKeys, previousKeys);
    s.transformPairs.clear();
    s.tilePairs.clear();
    s.lookAtPairs.clear();
    for (const uint32_t runSlot : s.keyRunOrder) {
        const KeyRun& run = s.keyRuns[runSlot];
        if (run.previousFirst == KeyRun::End) {
            continue;
        }
        if (run.currentFirst == run.currentLast && run.previousFirst == run.previousLast) {
            addSingleDrawPairs(w, wp, currentDraws[run.currentFirst], previousDraws[run.previousFirst], s);
            continue;
        }
        collectChainRanges(currentDraws, s.currentNext, run.currentFirst, s.currentTransformRanges, s.currentTileRanges,
                           s.currentLookAts);
        collectChainRanges(previousDraws, s.previousNext, run.previousFirst, s.previousTransformRanges,
                           s.previousTileRanges, s.previousLookAts);
        addRunPairs(w, wp, p, s);
    }
    sortUniquePairs(s.transformPairs);
    sortUniquePairs(s.tilePairs);
    sortUniquePairs(s.lookAtPairs);

    DeltaUploadFlags flags;
    matchPairedTransforms(w, wp, o, p, mergedProjection(w, ring, currentScene),
                          mergedProjection(wp, ring, previousScene), own, theirs, s, flags);
    if (flags.positions != 0 || flags.texcoords != 0) {
        DeltaUploadFlags& entry = deltaFlags[slot];
        entry.positions |= flags.positions;
        entry.texcoords |= flags.texcoords;
    }
    matchTiles(w, wp, o, p, s.tilePairs, tilesChanged);
    matchLookAts(w, wp, o, p, s.lookAtPairs, lookAtsChanged);
}

} // namespace Vexil
