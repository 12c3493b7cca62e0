#pragma once
// The workload thread's record of one batch of workloads. The workload queue keeps two processors
// that alternate from batch to batch: the current batch's and the previous one's, which the
// matching with the previous game frame reads.
//
// processScene starts a batch: it keeps the batch's ring slots, groups the batch's perspective and
// orthographic projections into scenes (projections of one workload that draw into the same
// framebuffer with the same camera), starts the scene values from a default scene preset, hands
// each perspective projection the scene lights of its workload, and empties the 64 interpolation
// records (one per ring slot) that the matching fills.
//
// matchPreviousFrame then matches the batch with the previous processor's (frame_matching.h):
// workloads paired, world transforms matched by matrix group, scenes matched, and the vertex
// deltas it wrote handed to an uploader.
//
// Threads: the workload thread only; the batch's workloads are not touched by other threads while
// it runs.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "vexil/interpolation_states.h"
#include "vexil/preset_library.h"

namespace Vexil {

class BufferUploader;
struct RenderWorker;
struct Workload;

inline constexpr uint32_t WorkloadRingSize = 64;
// The workload queue's ring of workload slots, indexed by slot number.
using WorkloadRing = std::array<Workload*, WorkloadRingSize>;

// One projection of a workload: ring slot, framebuffer pair in the workload, projection in the pair.
struct ProjectionRef {
    uint32_t slot = 0;
    uint32_t pairIndex = 0;
    uint32_t projectionIndex = 0;

    bool operator==(const ProjectionRef& other) const = default;
};

// Projections of one workload that share a camera; the first opened it.
using Scene = std::vector<ProjectionRef>;

class WorkloadProcessor;

// A draw call reduced to what two draws must share to share anything: `key` hashes its combiner,
// other modes, geometry mode, triangle count and the ids of the matrix groups it covers.
struct DrawKey {
    uint64_t key = 0;
    // Bits 0-9 the projection's position in its scene, 10-29 the draw's index in its projection,
    // bit 30 ByOrder, bit 31 Tiled.
    uint32_t packed = 0;
    uint32_t flags = 0; // bit 0 TileMode2

    static constexpr uint32_t PositionLimit = 1u << 10;
    static constexpr uint32_t IndexLimit = 1u << 20;
    static constexpr uint32_t ByOrder = 1u << 30; // covers a matrix matched by order
    static constexpr uint32_t Tiled = 1u << 31;   // covers a matrix group with TILE set
    static constexpr uint32_t TileMode2 = 1u;     // covers a matrix group with TILE 2

    uint32_t position() const { return packed & (PositionLimit - 1); }
    uint32_t drawIndex() const { return (packed >> 10) & (IndexLimit - 1); }
};

// The world matrices a draw call covers.
struct TransformRange {
    uint32_t slot = 0;
    uint32_t first = 0;
    uint32_t last = 0;

    auto operator<=>(const TransformRange& other) const = default;
};

// The RDP tiles a draw call uses.
struct TileRange {
    const Workload* workload = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
    uint8_t tileMode2 = 0;
};

// What the ranges of a run need of one draw call, read once per draw in the order the keys were
// collected (so the draws are read in storage order, not in key order).
struct DrawSummary {
    static constexpr uint32_t NoLookAt = 0xFFFFFFFFu;
    static constexpr uint8_t Transforms = 1; // covers matrices matched by order: slot, first, last
    static constexpr uint8_t Tiles = 2;      // uses tiles of a group with TILE set: tiles

    TransformRange transforms;
    TileRange tiles;
    uint32_t lookAt = NoLookAt; // the look-at vector of a lit draw with texture generation
    uint8_t has = 0;
};

// One key of a pair of scenes with the draws of each side that have it, as chains through the
// draws' collection order (`currentNext`, `previousNext` of the scratch).
struct KeyRun {
    static constexpr uint32_t End = 0xFFFFFFFFu;

    uint64_t key = 0;
    uint32_t generation = 0; // the entry is in use while this is the table's generation
    uint32_t currentFirst = End;
    uint32_t currentLast = End;
    uint32_t previousFirst = End;
    uint32_t previousLast = End;
};

// What compareWorldTransforms derives from one matrix alone, computed once per matrix when the
// matrix meets several candidates.
struct MatrixTraits {
    Matrix3Rows axes;          // normalizedRows3: the rows normalised, their lengths in column 3
    Float4 screen;             // the translation row through the projection, divided by w where w is not tiny
    float determinant3 = 0.0f; // of the upper-left 3 x 3
    uint32_t stamp = 0;        // valid while it equals the stamp of the list that holds it
};

// The draw keys of one of the batch's scenes (collectDrawKeys, position by position) and the
// summary of each key's draw (summarizeDraw), in collection order; and the traits of the scene
// workload's world matrices drawn with the scene's merged projection, by matrix, made as the
// matching needs them (when the scene is matched as the current one, and when the next batch
// meets it as a previous one): a record belongs to the batch while its stamp is `traitsStamp`.
struct SceneDraws {
    std::vector<DrawKey> keys;
    std::vector<DrawSummary> draws;
    std::vector<MatrixTraits> traits;
    uint32_t traitsStamp = 1;
    uint32_t traitsInUse = 0; // the traits records of the scene's matrices this batch (traits may hold more)
    uint8_t ready = 0;        // 1 once the keys and summaries are made for this batch

    // The bytes the three lists hold (their capacities).
    size_t retainedBytes() const {
        return keys.capacity() * sizeof(DrawKey) + draws.capacity() * sizeof(DrawSummary) +
               traits.capacity() * sizeof(MatrixTraits);
    }
    // The bytes of the batch's keys, summaries and traits records.
    size_t usedBytes() const {
        const size_t made = ready != 0 ? keys.size() * sizeof(DrawKey) + draws.size() * sizeof(DrawSummary) : 0;
        return made + std::min<size_t>(traits.size(), traitsInUse) * sizeof(MatrixTraits);
    }

    // Makes every traits record stale.
    void renewTraits() {
        if (++traitsStamp == 0) {
            for (MatrixTraits& record : traits) {
                record.stamp = 0;
            }
            traitsStamp = 1;
        }
    }
};

// The vertex deltas the matching wrote into a workload's draw arrays: positions (srcVel) and
// texture coordinates (srcTcVel). A set byte has the array uploaded again.
struct DeltaUploadFlags {
    uint8_t positions = 0;
    uint8_t texcoords = 0;
};

// What the scene matching of a batch shares between its perspective and orthographic scenes: the
// ring, both processors, and the bytes it sets when matched tiles or look-at vectors move.
struct SceneMatchContext {
    const WorkloadRing* ring = nullptr;
    WorkloadProcessor* current = nullptr;
    const WorkloadProcessor* previous = nullptr;
    uint8_t* tilesChanged = nullptr;
    uint8_t* lookAtsChanged = nullptr;
};

// What the matching found for one workload of the batch.
struct WorkloadInterpolation {
    std::vector<TransformInterpolationState> projectionStates; // per projection transform
    std::vector<TransformInterpolationState> transformStates;  // per world matrix
    std::vector<TileInterpolationState> tileStates;            // per RDPTile record
    std::vector<LookAtInterpolationState> lookAtStates;        // per RSPLookAt record
    // Sized by the previous workload's counts: bit i set once element i has a partner.
    std::vector<bool> usedPreviousTransforms;
    std::vector<bool> usedPreviousTiles;
    std::vector<bool> usedPreviousLookAts;
    uint32_t previousSlot = 0; // the previous batch's workload paired with this one
    uint8_t valid = 0;         // 1 when paired
};

class WorkloadProcessor {
public:
    std::array<WorkloadInterpolation, WorkloadRingSize> interpolations; // by ring slot
    std::vector<Scene> perspectiveScenes;
    std::vector<Scene> orthographicScenes;
    std::vector<uint32_t> slots; // the batch's ring slots, in batch order
    uint8_t processed = 0;       // 1 once the batch was matched with the previous one
    PresetScene sceneValues;
    // The draws of the scenes, perspective ones first: made when the matching meets a scene (as
    // the current batch's or as the previous one's) and kept for the batch, so the batch after
    // reads the keys and matrix traits of its previous scenes instead of making them again.
    // processScene empties them; their storage stays.
    mutable std::vector<SceneDraws> sceneDraws;

    // Starts the batch of `batchSlots` (above).
    void processScene(const WorkloadRing& ring, std::span<const uint32_t> batchSlots);
    // Whether the projection belongs to the scene: the same workload; when the pairs differ, the
    // same colour image (address, format, pixel size, width) and, when both pairs use depth, the
    // same depth image; and view and projection matrices within 1e-6 (L1) of the scene's first.
    bool isSameScene(const WorkloadRing& ring, const Scene& scene, const ProjectionRef& ref) const;
    // The kept draws of `scene` when it is one of this processor's scenes, else null.
    SceneDraws* sceneDrawsOf(const Scene& scene) const;
    // The bytes the kept draws of the scenes hold (`sceneDraws` and its lists' capacities), and
    // those of the batch's keys, summaries and traits.
    size_t sceneDrawsBytes() const;
    size_t sceneDrawsUsedBytes() const;
    // Gives back the storage of the kept draws: all of it, or, with `keepContents`, all but storage
    // of the size of what the batch made.
    void releaseSceneDraws(bool keepContents) const;
    // Whether a workload of the batch carries the inspector's camera override.
    bool hasCameraOverride(const WorkloadRing& ring) const;

    // After processScene, when the batch will be interpolated: matches the batch with `previous`
    // (the processor of the batch before; its records are read only when its `processed` is 1)
    // and sets `processed`. The vertex deltas it wrote go to `uploader` with `worker`'s device,
    // and `uploadsSubmitted` tells whether any did (never without an uploader and a worker);
    // `tilesChanged` and `lookAtsChanged` tell whether matched tiles and look-at vectors move.
    void matchPreviousFrame(RenderWorker* worker, const WorkloadRing& ring, const WorkloadProcessor& previous,
                            BufferUploader* uploader, uint8_t& uploadsSubmitted, uint8_t& tilesChanged,
                            uint8_t& lookAtsChanged);
    // Pairs the batch's scenes with the previous batch's scenes of the paired workloads, cheapest
    // camera distance first and each scene at most once (a scene whose camera is not finite only
    // with another such scene), and matches what each pair of scenes draws.
    void matchScenes(SceneMatchContext& context, const std::vector<Scene>& currentScenes,
                     const std::vector<Scene>& previousScenes);
    // What a pair of scenes draws: the camera states, then, among draw calls with equal keys, the
    // world matrices matched by order and of the automatic group (least difference first; their
    // delta flags merged into `deltaFlags` by slot), the tiles and the look-at vectors.
    void matchSceneContents(const WorkloadRing& ring, const WorkloadProcessor& previous, const Scene& currentScene,
                            const Scene& previousScene, std::unordered_map<uint32_t, DeltaUploadFlags>& deltaFlags,
                            uint8_t& tilesChanged, uint8_t& lookAtsChanged);
};

} // namespace Vexil
