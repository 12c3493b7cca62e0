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
// matched; the automatic group and groups matched by order are paired inside matched scenes.
//
// Threads: the workload thread. The working lists live in one MatchingScratch per thread and keep
// their storage from batch to batch; their contents mean nothing between calls.

#include <cfloat>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "vexil/buffer_uploader.h"
#include "vexil/workload_processor.h"

namespace Vexil {

struct Workload;

// The vertex deltas the matching wrote into a workload's draw arrays: positions (srcVel) and
// texture coordinates (srcTcVel). A set byte has the array uploaded again.
struct DeltaUploadFlags {
    uint8_t positions = 0;
    uint8_t texcoords = 0;
};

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

// The working lists of the matching. Each is emptied at its use, never freed.
struct MatchingScratch {
    std::vector<uint32_t> currentSlots;  // the batch's slots that draw into framebuffer pairs
    std::vector<uint32_t> previousSlots; // the same of the previous batch
    std::vector<SlotPair> pairs;
    std::unordered_map<uint32_t, DeltaUploadFlags> deltaFlags; // by ring slot
    std::vector<BufferUploader::Upload> uploads;               // the delta arrays uploaded again
    std::vector<double> alignment;                             // alignWorkloadLists' table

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

// Rebuilds the workload's groupMap (group id -> world matrix, for the groups matched by id) and
// ungroupedTransforms (the matrices of group 0).
void buildMatrixGroupMap(Workload& workload);

// Matches world matrix `index` of `current` with `previousIndex` of `previous`: the record's state
// continues the previous record's (when there is one) with the matrix group's settings, the
// previous matrix is marked used, and the vertices the matrix places get the deltas the group asks
// for, which set `flags`.
void matchWorldTransform(Workload& current, const Workload& previous, WorkloadInterpolation& record,
                         const WorkloadInterpolation* previousRecord, uint32_t index, uint32_t previousIndex,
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

} // namespace Vexil
