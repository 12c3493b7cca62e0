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

#include <array>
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

    // Starts the batch of `batchSlots` (above).
    void processScene(const WorkloadRing& ring, std::span<const uint32_t> batchSlots);
    // Whether the projection belongs to the scene: the same workload; when the pairs differ, the
    // same colour image (address, format, pixel size, width) and, when both pairs use depth, the
    // same depth image; and view and projection matrices within 1e-6 (L1) of the scene's first.
    bool isSameScene(const WorkloadRing& ring, const Scene& scene, const ProjectionRef& ref) const;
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
