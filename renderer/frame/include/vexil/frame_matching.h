#pragma once
// The matching of a batch of workloads with the previous batch, which frame interpolation needs:
// for every element of the current game frame that moves, the element of the previous game frame
// it continues. Display lists carry no identities, so the correspondences are found here, once per
// batch, before anything of the batch is drawn (WorkloadProcessor::matchPreviousFrame).
//
// The batch's workloads are paired with the previous batch's first: by position when both batches
// draw as many workloads, else by the cheapest alignment of their cameras (alignWorkloadLists).
// Within a pair, the world matrices of a matrix group that asks to be matched by id meet the
// matrices of the same group in the previous workload, k-th with k-th; a matched transform
// continues the interpolation state its partner had in the previous batch, and, when its group
// asks for it, the vertices it places get per-vertex position or texture-coordinate deltas, which
// are uploaded again over the workload's draw buffers. Matrices of no group (id 0) are never
// matched.
//
// Then the batch's scenes meet the previous batch's scenes of the paired workload, cheapest camera
// distance first (WorkloadProcessor::matchScenes). Inside a pair of scenes the cameras continue
// their states, and the draw calls are reduced to keys (combiner, modes, geometry mode, triangle
// count and the ids of the groups they cover): only draws with equal keys share anything. Among
// those, the world matrices of the automatic group and of groups matched by order are paired by
// least difference (compareWorldTransforms), texture tiles pair k-th with k-th and learn their
// scroll (tile_matching.cpp), and look-at vectors of lit draws with texture generation pair too.
//
// Threads: the workload thread. The working lists live in one MatchingScratch per thread and keep
// their storage from batch to batch; their contents mean nothing between calls.

#include <cfloat>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "vexil/buffer_uploader.h"
#include "vexil/workload.h"
#include "vexil/workload_processor.h"

namespace Vexil {

// A workload of the batch and the previous batch's workload it continues, as ring slots.
struct SlotPair {
    uint32_t current = 0;
    uint32_t previous = 0;

    bool operator==(const SlotPair& other) const = default;
};

// How far a world transform is from a candidate of the previous frame; every value FLT_MAX and
// valid 0 when the two cannot continue one another (one is mirrored against the other).
struct TransformDifference {
    float translation = FLT_MAX; // distance of the translations, the expected step included
    float rotation = FLT_MAX;    // sum over the axes of 1 - cosine of their angle
    float screen = FLT_MAX;      // distance of the translations after their projections
    float scale = FLT_MAX;       // sum over the axes of |ln(length / previous length)|
    uint8_t valid = 0;
};

// Group ids with fixed meanings: a matrix of no group, and the automatic group of matrices the
// game gave no group.
inline constexpr uint32_t NoMatrixGroup = 0;
inline constexpr uint32_t AutomaticMatrixGroup = 0xFFFFFFFFu;

// A matrix and the record that takes its traits.
struct TraitsJob {
    const Matrix4* matrix = nullptr;
    MatrixTraits* out = nullptr;
};

// A pair the matching may make and what it costs (lower first).
struct MatchCandidate {
    uint32_t current = 0;
    uint32_t previous = 0;
    float cost = 0.0f;
};

// A sampled current transform range of a long run of equal keys and the offset (previous place
// less its own) of the nearest previous range of its length.
struct RunOffsetSample {
    uint32_t place = 0;
    int32_t offset = 0;
};

// A previous range of a long run with a place, and the key (its length, and a hash of its place)
// that sorts it among the others.
struct RunPlaceKey {
    uint64_t key = 0;
    uint32_t range = 0;
};

// Where each previous transform range of a run is expected in the current frame (the translation
// of its first matrix moved by its last step), and its length (last - first), one list per value.
struct RangePlaces {
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> z;
    std::vector<uint32_t> lengths;

    void resize(size_t count) {
        x.resize(count);
        y.resize(count);
        z.resize(count);
        lengths.resize(count);
    }
};

// Two world matrices to compare: the matrices, their traits, the previous matrix's state in the
// previous batch (or null), and their indices.
struct TraitsComparison {
    const Matrix4* current = nullptr;
    const MatrixTraits* currentTraits = nullptr;
    const Matrix4* previous = nullptr;
    const MatrixTraits* previousTraits = nullptr;
    const TransformInterpolationState* previousState = nullptr;
    uint32_t currentIndex = 0;
    uint32_t previousIndex = 0;
};

// What continueWorldTransformState leaves for later to do it for many matrices together: the
// translation steps (mode 2), the decompositions of the matrices and the angles of their
// rotations (mode 2). The records stay incomplete until run(), which empties the lists.
struct DeferredTransformWork {
    std::vector<TranslationStepJob> translations;
    std::vector<DecompositionJob> decompositions;
    std::vector<RotationAngleJob> rotations;

    void run();
};

// The working lists of the matching. Each is emptied at its use, and freed only by endBatch.
struct MatchingScratch {
    std::vector<uint32_t> currentSlots;  // the batch's slots that draw into framebuffer pairs
    std::vector<uint32_t> previousSlots; // the same of the previous batch
    std::vector<SlotPair> pairs;
    std::unordered_map<uint32_t, DeltaUploadFlags> deltaFlags; // by ring slot
    std::vector<BufferUploader::Upload> uploads;               // the delta arrays uploaded again
    std::vector<double> alignment;                             // alignWorkloadLists' table
    // Scene matching.
    std::vector<MatchCandidate> sceneCandidates;
    std::vector<bool> usedCurrentScenes;
    std::vector<bool> usedPreviousScenes;
    std::vector<DrawKey> currentKeys;
    std::vector<DrawKey> previousKeys;
    std::vector<DrawSummary> currentDraws; // per key, in collection order
    std::vector<DrawSummary> previousDraws;
    std::vector<KeyRun> keyRuns; // open addressing by key; a power of two long
    uint32_t keyRunGeneration = 0;
    size_t keyRunsInUse = 0;           // the most entries a pair of scenes of the batch needed
    std::vector<uint32_t> keyRunOrder; // the runs in the order their first current key came
    std::vector<uint32_t> currentNext; // the next draw of the same key, per key
    std::vector<uint32_t> previousNext;
    std::vector<TransformRange> currentTransformRanges;
    std::vector<TransformRange> previousTransformRanges;
    std::vector<TileRange> currentTileRanges;
    std::vector<TileRange> previousTileRanges;
    std::vector<uint32_t> currentLookAts;
    std::vector<uint32_t> previousLookAts;
    RangePlaces previousPlaces;        // per previous transform range of a long run
    std::vector<float> placeDistances; // of one sampled current range from each of previousPlaces
    std::vector<RunOffsetSample> runSamples;
    std::vector<uint64_t> placesByX;      // previous ranges with a place by x: ordered x << 32 | range
    std::vector<float> slabPlaces;        // x, y, z and length of each of placesByX
    std::vector<uint32_t> slabBuckets;    // the first of placesByX in each of equal spans of x, and the end
    float slabLeast = 0.0f;               // the least x of placesByX
    float slabScale = 0.0f;               // buckets per unit of x
    std::vector<RunPlaceKey> placeKeys;   // previous ranges with a place, by length and hash of the place
    std::vector<uint32_t> placeOrder;     // the same ranges, ranges at one place together by index
    std::vector<float> placePoints;       // x, y, z of the places of one length, for the k-d tree
    std::vector<uint32_t> placeSites;     // where each place of placeOrder starts, and its end
    std::vector<uint32_t> currentOrder;   // current ranges looking for nearer places, by length and index
    std::vector<float> windowReach;       // per current range of a long run, its nearest window's distance
    std::vector<float> secondWindowReach; // per current range, its second-nearest window's distance
    std::vector<uint32_t> runWindowSpans; // per current range, the first and end of up to 3 windows
    std::vector<uint8_t> runWindowSpanCounts;
    std::vector<uint32_t> nearestWindows; // per current range, the previous range its nearest window holds
    std::vector<uint64_t> windowClaims;   // per previous range, the current range it is nearest in a window
    std::vector<uint32_t> runNearer;      // per current range, the previous ranges nearer than its windows
    std::vector<uint8_t> runNearerCounts; // per current range, how many of runNearer it has
    std::vector<uint64_t> runPairs;       // packPair(current, previous) of the entries of a run
    std::vector<uint64_t> transformPairs; // packPair(current, previous)
    std::vector<uint64_t> tilePairs;
    std::vector<uint64_t> lookAtPairs;
    std::vector<MatchCandidate> transformCandidates;
    std::vector<uint64_t> acceptedTransforms; // packPair(current, previous), cheapest first
    std::vector<uint8_t> currentChoices;      // per current world matrix, matchPairedTransforms'
    std::vector<uint32_t> partners;           // the previous matrix a current one was paired with
    DeferredTransformWork deferredTransforms; // of the accepted pairs
    // By world matrix, of the pair of scenes being matched, for a scene that is not one of its
    // processor's (whose traits its SceneDraws keeps).
    std::vector<MatrixTraits> currentTraits;
    std::vector<MatrixTraits> previousTraits;
    std::vector<TraitsJob> currentTraitsJobs; // the traits a pair of scenes needs, made together
    std::vector<TraitsJob> previousTraitsJobs;
    std::vector<TraitsComparison> comparisons;
    uint32_t traitsStamp = 0;
    uint32_t currentTraitsInUse = 0; // the most records of currentTraits a pair of scenes of the batch read
    uint32_t previousTraitsInUse = 0;

    // What the lists may keep between batches, with the two processors' kept scene draws
    // (WorkloadProcessor::sceneDraws): while the batches need more, the lists keep what they grew
    // to, so a run of heavy frames allocates nothing; once LightBatchesBeforeRelease batches in a
    // row needed no more than this but the lists held more, they give back what they hold past
    // their contents (endBatch), so a heavy scene does not keep its peak for good.
    static constexpr size_t DefaultKeptBytes = size_t(16) << 20;
    // A run of equal keys offers all its pairs while that makes at most this many, else those of
    // run_pairing.h. Kept by endBatch.
    static constexpr size_t DefaultAllRunPairsLimit = 256;
    size_t allRunPairsLimit = DefaultAllRunPairsLimit;
    static constexpr uint32_t LightBatchesBeforeRelease = 8;
    size_t keptBytes = DefaultKeptBytes;
    size_t peakUsedBytes = 0;  // the most usedBytes of the batch so far
    uint32_t lightBatches = 0; // batches in a row that held more than keptBytes and needed no more

    // The bytes the lists hold (their capacities, the deltas map's nodes and buckets included).
    size_t retainedBytes() const;
    // The bytes the lists' contents take (their sizes; of the lists that only grow, the part the
    // batch used).
    size_t usedBytes() const;
    // Takes usedBytes into the batch's peak; called where the lists are fullest.
    void noteUse();
    // At the end of a batch of `current`, matched with `previous`: counts the batch as light or
    // not, and after LightBatchesBeforeRelease light ones in a row frees the lists and
    // `previous`'s kept scene draws, and leaves `current`'s (which the next batch reads) in
    // storage of their size.
    void endBatch(const WorkloadProcessor& current, const WorkloadProcessor& previous);

    // The calling thread's lists.
    static MatchingScratch& forThisThread();
};

// A pair that cannot be a continuation costs this much (a camera missing on one side, cameras of
// two kinds, or a distance that is not finite).
inline constexpr double UnpairableCost = 1e12;

// What pairing the workloads in slots `a` (current) and `b` (previous) costs: 0 when neither has a
// camera, else the L1 distance of their cameras' view matrices plus that of their projections. A
// workload's camera is its first perspective projection, else its first orthographic one.
double workloadPairingCost(const WorkloadRing& ring, uint32_t a, uint32_t b);

// Pairs two slot lists of different lengths: every element of the shorter list gets one element of
// the longer list, in list order, at the least total cost; of equally cheap choices the earliest
// element of the longer list. Fills `pairs` (current slot, previous slot) in list order.
void alignWorkloadLists(const WorkloadRing& ring, std::span<const uint32_t> current, std::span<const uint32_t> previous,
                        std::vector<SlotPair>& pairs);

// The matrix group record of world matrix `matrix`: that of a group the game never set when the
// workload has none for it. Inline: the matching reads it for every matrix of every key and pair.
inline const TransformGroup& worldMatrixGroup(const Workload& workload, uint32_t matrix) {
    static constexpr TransformGroup Unset{};
    if (matrix < workload.modelGroupIndices.size()) {
        const uint32_t index = workload.modelGroupIndices[matrix];
        if (index < workload.transformGroups.size()) {
            return workload.transformGroups[index];
        }
    }
    return Unset;
}

// Rebuilds the workload's groupMap (group id -> world matrix, for the groups matched by id) and
// ungroupedTransforms (the matrices of group 0).
void buildMatrixGroupMap(Workload& workload);

// Matches world matrix `index` of `current` with `previousIndex` of `previous`: the record's state
// continues the previous record's (when there is one) with the matrix group's settings, the
// previous matrix is marked used, and the vertices the matrix places get the deltas the group asks
// for, which set `flags`.
// `axes` and `previousAxes`, when given, are normalizedRows3 of the two matrices.
void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& record,
                         const WorkloadInterpolation* previousRecord, uint32_t index, uint32_t previousIndex,
                         DeltaUploadFlags& flags, const Matrix3Rows* axes = nullptr,
                         const Matrix3Rows* previousAxes = nullptr);
// The two halves of matchWorldTransform. The first continues the state and marks the previous
// matrix used (false, touching nothing, when an index is out of range); with `deferred` given,
// the matrix's translation step, decomposition and (with both bases given) rotation angle are
// left to `deferred`. The second writes the vertex deltas and sets `flags`, for a pair the first
// accepted. The states of different matrices do not depend on one another, but vertex ranges may
// overlap, so the deltas keep the order of the pairs.
bool continueWorldTransformState(const Workload& current, const Workload& previous, WorkloadInterpolation& record,
                                 const WorkloadInterpolation* previousRecord, uint32_t index, uint32_t previousIndex,
                                 const Matrix3Rows* axes = nullptr, const Matrix3Rows* previousAxes = nullptr,
                                 DeferredTransformWork* deferred = nullptr);
void writeWorldTransformDeltas(Workload& current, const Workload& previous, uint32_t index, uint32_t previousIndex,
                               DeltaUploadFlags& flags);
// writeWorldTransformDeltas for each packed pair (packPair: current, previous), in list order.
void writeWorldTransformDeltas(Workload& current, const Workload& previous, std::span<const uint64_t> pairs,
                               DeltaUploadFlags& flags);

// The group matching of a paired workload: rebuilds `current`'s group map, matches its matrices
// with those of the same group id in `previous`'s map (built when that workload was matched as a
// current one) in order, and resets the states of its ungrouped matrices.
void matchTransformGroups(Workload& current, const Workload& previous, WorkloadInterpolation& record,
                          const WorkloadInterpolation* previousRecord, DeltaUploadFlags& flags);

// The difference of a world matrix from a candidate of the previous frame, with the projections
// that draw them; `previousState` is the candidate's state in the previous batch, or null.
TransformDifference compareWorldTransforms(const Matrix4& current, const Matrix4& currentProjection,
                                           const Matrix4& previous, const Matrix4& previousProjection,
                                           const TransformInterpolationState* previousState);

// The traits of `matrix` drawn with `projection`.
MatrixTraits matrixTraits(const Matrix4& matrix, const Matrix4& projection);

// *out = matrixTraits(*matrix, projection) for every job, bit for bit (a NaN may come out as
// another NaN), four matrices at a time; each record keeps its stamp.
void matrixTraitsOfMany(std::span<const TraitsJob> jobs, const Matrix4& projection);

// compareWorldTransforms from the two matrices' traits (drawn with the projections they were
// computed with).
TransformDifference compareTraits(const Matrix4& current, const MatrixTraits& currentTraits, const Matrix4& previous,
                                  const MatrixTraits& previousTraits, const TransformInterpolationState* previousState);

// For each comparison, in order, whose compareTraits is valid: appends the candidate of its two
// indices whose cost is the sum, from 0 and in the order translation, rotation, screen, scale, of
// the values below FLT_MAX. Four comparisons at a time, bit for bit.
void appendComparedCandidates(std::span<const TraitsComparison> comparisons, std::vector<MatchCandidate>& candidates);

// Whether all 32 values of the projection's view and projection matrices are finite (false for a
// projection transform the workload does not hold).
bool projectionIsFinite(const WorkloadRing& ring, const ProjectionRef& ref);

// Appends a key per draw call of `projection` (at `position` in its scene) of `workload`. A position
// of 1024 or more, or a draw index of 2^20 or more, cannot be packed into a key: such draws get no
// key and stay unmatched.
void collectDrawKeys(uint32_t position, const Workload& workload, const Projection& projection,
                     std::vector<DrawKey>& keys);

// What collectDrawRanges takes of the draw that `key` names in `scene`.
DrawSummary summarizeDraw(const WorkloadRing& ring, const Scene& scene, const DrawKey& key);

// The ranges of a run of keys of `scene`'s draws: the world matrices of draws covering matrices
// matched by order (sorted, without repeats), the tiles of draws covering groups with TILE set (in
// key order), and the look-at vectors of lit draws with texture generation (sorted, without
// repeats; only vectors the workload holds, read from a first triangle the draw has).
void collectDrawRanges(const WorkloadRing& ring, const Scene& scene, const DrawKey* first, const DrawKey* end,
                       std::vector<TransformRange>& transformRanges, std::vector<TileRange>& tileRanges,
                       std::vector<uint32_t>& lookAts);

// Whether a coordinate's step and its axis partner's agree with their old steps: a step agrees when
// both are non-zero, of one sign and within a factor of 2.5; true when at least one agrees and each
// of the two either agrees or stands still (both steps 0).
bool stepsAgree(float step, float oldStep, float otherStep, float otherOldStep);

// The tile pairs (packPair(current, previous), in order) of a pair of scenes: each pair whose tiles
// share their format, line, masks, shifts and clamp modes continues the previous tile's state and
// learns its scroll; `tilesChanged` is set when a paired tile moved.
void matchTiles(const Workload& current, const Workload& previous, WorkloadInterpolation& record,
                const WorkloadInterpolation* previousRecord, const std::vector<uint64_t>& pairs, uint8_t& tilesChanged);

} // namespace Vexil
