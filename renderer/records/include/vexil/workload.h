#pragma once
// One game frame (the work between two full syncs of the display list) as display-list
// interpretation hands it to the workload thread: the per-vertex and per-draw arrays with their
// GPU copies, the framebuffer pairs with the operations to run around them, warnings and counters,
// the pool of framebuffer-change textures, and the presentation data stamped at the full sync.
//
// A workload is one slot of the 64-slot ring. It belongs to one thread at a time: the Gfx Thread
// while the frame is recorded, the workload thread after the ring hands it over. Everything is
// reused from lap to lap: reset empties the lists without giving up their storage.
//
// The GPU slots (draw buffers, output buffers) are filled and released by the draw-buffer code;
// callers release them only after the fence of the last submission that used them.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/buffer_uploader.h"
#include "vexil/draw_call.h"
#include "vexil/framebuffer_pair.h"
#include "vexil/matrix_address_map.h"
#include "vexil/matrix_math.h"
#include "vexil/ram_buffer.h"
#include "vexil/rdp_records.h"
#include "vexil/rsp_records.h"
#include "vexil/scene_records.h"
#include "vexil/texture_pool.h"
#include "vexil/vertex_array.h"
#include "vexil/workload_message.h"

namespace Vexil {

// The ranged draw data arrays, in range order. Each has a (start, end) range of elements already
// handed to the uploader and recorded; arrays 14, 16, 17 and 19 are uploaded by their own code, 20
// and 25 stay on the CPU.
enum class DrawArray : uint32_t {
    Positions,          // srcPos
    Velocities,         // srcVel
    TexCoords,          // srcTc
    TexCoordVelocities, // srcTcVel
    Colors,             // srcCol, also read as srcNorm
    ViewProjIndices,    // srcViewProjIndices
    WorldIndices,       // srcWorldIndices
    FogIndices,         // srcFogIndices
    LightIndices,       // srcLightIndices
    LightCounts,        // srcLightCounts
    LookAtIndices,      // srcLookAtIndices
    FaceIndices,        // srcFaceIndices
    ModifyPositions,    // srcModifyPos
    RDPParams,          // instanceRDPParams
    Materials,
    RenderParams, // DynamicRenderParams
    ViewProjTransforms,
    WorldTransforms,
    RDPTiles,
    GPUTiles,
    TextureTiles,
    RSPViewports, // rspViewportVector
    RSPFogs,      // rspFogVector
    RSPLights,    // rspLightVector
    RSPLookAts,   // rspLookAtVector
    LoadOperations,
    RDPPositions,
    RDPTexCoords,
    RDPColors,
    Count
};

inline constexpr uint32_t RangedArrayCount = uint32_t(DrawArray::Count);

// Every ranged array has a GPU copy (a draw buffer slot) except the two the framebuffer renderer
// reads on the CPU. The slots follow the arrays' order, so the slot count and each array's slot
// come from this one rule and no slot goes unused or missing.
constexpr bool hasGPUCopy(DrawArray array) {
    return array != DrawArray::TextureTiles && array != DrawArray::LoadOperations;
}
// The slot of an array with a GPU copy: the number of such arrays before it.
constexpr uint32_t drawBufferSlot(DrawArray array) {
    uint32_t slot = 0;
    for (uint32_t i = 0; i < uint32_t(array); i++) {
        slot += hasGPUCopy(DrawArray(i)) ? 1 : 0;
    }
    return slot;
}
inline constexpr uint32_t DrawBufferCount = drawBufferSlot(DrawArray::Count);
static_assert(DrawBufferCount == 27, "27 ranged arrays have a GPU copy");
inline constexpr uint32_t OutputBufferCount = 7;

// The wrap period (s, t) a frame uses unless the game sets another; frame interpolation reads the
// stored value.
inline constexpr float DefaultTexcoordWrapPeriod = 8092.0f;

// Kinds of a modify-position entry (low two bits of its first word).
enum class ModifyPositionKind : uint32_t {
    ScreenXY = 0,   // value: x and y as two s16 in 10.2
    ScreenZ = 1,    // value: z as u32 in 16.16
    LineExpand = 2, // value: (other end << 9) | (side << 8) | width
};

struct DrawRange {
    uint64_t start = 0; // elements already handed to the uploader
    uint64_t end = 0;   // elements recorded
};

// A draw buffer slot is the buffer uploader's target record: the upload and GPU buffers, one
// formatted view per view format of the array, the capacity and the generation stamp.
using DrawBufferSlot = BufferPair;

struct OutputBuffer {
    std::unique_ptr<trelm::RenderBuffer> buffer;
    uint64_t capacity = 0;
    uint64_t writtenBytes = 0; // the transform counters: 0-2 this frame's, 3-5 the previous frame's
};

// Sprite microcode commands, found again by the inspector.
struct SpriteCommand {
    uint32_t commandStart = 0; // display-list addresses of the command range
    uint32_t commandEnd = 0;
    uint32_t drawCallIndex = 0; // the workload's draw-call number
};

struct Workload {
    uint64_t timeStamp = 0; // the full-sync count; the texture-use stamp of the frame's cache lookups

    // Draw data, ranged arrays (see DrawArray), one entry per vertex where per vertex.
    VertexArray<float> srcPos;   // 3 per vertex
    VertexArray<float> srcVel;   // 3 per vertex: position deltas, written by the matching
    VertexArray<float> srcTc;    // 2 per vertex
    VertexArray<float> srcTcVel; // 2 per vertex
    VertexArray<uint8_t> srcCol; // 4 per vertex: colour, or a signed normal
    VertexArray<uint16_t> srcViewProjIndices;
    VertexArray<uint16_t> srcWorldIndices; // its length is the vertex count
    VertexArray<uint16_t> srcFogIndices;
    VertexArray<uint16_t> srcLightIndices;
    VertexArray<uint8_t> srcLightCounts;
    VertexArray<uint16_t> srcLookAtIndices;
    std::vector<uint32_t> srcFaceIndices; // three workload vertex indices per triangle
    std::vector<uint32_t> srcModifyPos;   // pairs: vertex index x 4 + ModifyPositionKind, value
    std::vector<RDPParams> instanceRDPParams;
    std::vector<MaterialDescription> materials;
    std::vector<RenderParams> dynamicRenderParams;
    std::vector<Matrix4> viewProjTransforms; // per projection transform: the merged projection
    std::vector<Matrix4> worldTransforms;
    std::vector<RDPTile> rdpTiles;
    std::vector<GPUTile> gpuTiles;
    std::vector<TextureTile> textureTiles; // parallel to rdpTiles and gpuTiles
    std::vector<RSPViewport> rspViewports; // per projection transform
    std::vector<RSPFog> rspFogs;
    std::vector<RSPLight> rspLights;
    std::vector<RSPLookAt> rspLookAts;
    std::vector<LoadOperation> loadOperations; // numbered as the warnings' "Load Operation #%u"
    // Rectangles and raw triangles, grown by six vertices a rectangle and written in place.
    VertexArray<float> rdpPositions; // 4 per vertex
    VertexArray<float> rdpTexCoords; // 2 per vertex
    VertexArray<float> rdpColors;    // 4 per vertex

    // Draw data kept on the CPU.
    std::vector<Matrix4> viewTransforms;     // per projection transform
    std::vector<Matrix4> projTransforms;     // per projection transform
    std::vector<int16_t> viewportClipRatios; // 4 per projection transform
    std::vector<uint16_t>
        viewportOrigins; // per projection transform; below 0x800 shifts the viewport by value / 256 of the colour width
    std::vector<TransformGroup> transformGroups;
    std::vector<uint32_t> projGroupIndices;        // per projection transform: its transform group
    std::vector<uint32_t> modelGroupIndices;       // per world transform: its transform group
    std::vector<uint32_t> modelSegmentedAddresses; // per world transform: the model matrix's address as given
    std::vector<uint32_t> modelPhysicalAddresses;  // per world transform: the same translated
    std::vector<uint32_t> worldFirstVertices;      // per world transform: the first vertex using it
    VertexArray<float> clipPositions;              // 4 per vertex
    VertexArray<float> screenPositions;            // 4 per vertex
    // 1 per vertex: the display-list side's summary of the clip and screen positions for its
    // triangle paths (VertexStatus in renderer/dl), kept with them; no GPU copy, not a draw array.
    VertexArray<uint8_t> vertexStatus;
    // Written per displayed frame by the interpolation passes of the workload thread.
    std::vector<RDPTile> interpolatedRDPTiles;
    std::vector<RSPLookAt> interpolatedLookAts;
    std::vector<Matrix4> prevWorldTransforms; // world transforms at the previous frame's weight
    std::vector<Matrix4> invTWorldTransforms; // their inverse transposes
    std::vector<Matrix4> curWorldTransforms;  // world transforms at the current frame's weight
    std::vector<Matrix4> interpolatedViewTransforms;
    std::vector<Matrix4> interpolatedProjTransforms;
    std::vector<Matrix4> interpolatedViewProjTransforms;
    std::vector<Matrix4> prevViewTransforms;
    std::vector<Matrix4> prevProjTransforms;
    std::vector<Matrix4> prevViewProjTransforms;

    std::array<DrawRange, RangedArrayCount> drawRanges{};
    std::array<DrawBufferSlot, DrawBufferCount> drawBuffers; // by drawBufferSlot
    // The GPU copies of prevWorldTransforms and invTWorldTransforms, which only the interpolation
    // passes upload (curWorldTransforms goes to the world transforms' draw buffer).
    BufferPair prevWorldTransformBuffer;
    BufferPair invTWorldTransformBuffer;
    std::array<OutputBuffer, OutputBufferCount> outputBuffers;

    FramebufferPairList fbPairs;           // fbPairs.count is the pair count (framebufferPairCount)
    std::vector<WorkloadMessage> warnings; // the message list
    std::vector<SpriteCommand> spriteCommands;
    std::vector<DrawCallGroup> drawCallGroups;
    std::vector<LightDescription> lights;    // the frame's scene lights
    uint32_t submittedPairCount = 0;         // pairs already submitted
    uint32_t drawCallCount = 0;              // the draw-call counter
    uint32_t loadOperationsAtLastUpdate = 0; // load operations counted at the last draw-status update
    TexturePool fbChangePool;                // textures of framebuffer changes (the RAM change data)
    RAMBuffer ramBuffer;

    // Presentation data, stamped at the full sync.
    uint32_t gameFrameRate = 0;        // game frames per second, 0 when not measured (frameRate)
    int32_t viRectangle[4] = {};       // the VI view size: width and height in the first two
    bool drawsOffscreen = false;       // drew, but to no framebuffer the screen showed recently (offscreen)
    bool viFramebufferDrawn = false;   // a pair drew into a recently shown framebuffer (shownValid)
    uint32_t viFramebufferAddress = 0; // colour address of the last such pair (shownAddress)
    // The inspector's debugger values (DebuggerState::copyViewsInto): limits (the depth-view flag,
    // the last pair to render, the address of the image shown, the last draw call; -1 for all),
    // the interpolation weight while paused and its camera.
    int32_t debuggerLimits[4] = {};
    float pausedInterpolationWeight = 0.0f;
    // The inspector's free camera: on while cameraOverride is not 0; its view matrix in rows 0 to
    // 3, its projection in rows 4 to 7 and its inverse view in rows 8 to 11, for the perspective
    // scene numbered cameraValue32; cameraValue64 holds the bits of its near (low) and far planes.
    uint64_t cameraOverride = 0;
    Float4 cameraRows[12] = {};
    uint64_t cameraValue64 = 0;
    uint32_t cameraValue32 = 0;
    // Matrix physical address -> index into modelGroupIndices or projGroupIndices; equal keys keep
    // their insertion order.
    MatrixAddressMap matrixAddressMap;
    std::multimap<uint32_t, uint32_t> groupMap; // group id -> world transform index
    std::vector<uint32_t> ungroupedTransforms;  // world transforms whose group id is 0
    uint64_t workloadId = 0;                    // 1 for the first stamped workload; 0 after reset (id)
    uint64_t presentId = 0;                     // the last present queued when the workload closed (presentWaitId)
    bool repeatedForVI = false;                 // the screen update queued this slot again with new VI data
    uint32_t secondIndexCount = 0;              // indices covered by the vertex depth test
    float ditherNoiseStrength = 1.0f;
    float texcoordWrapPeriod[2] = {DefaultTexcoordWrapPeriod, DefaultTexcoordWrapPeriod};
    uint32_t texcoordWrapPadding[2] = {};
    uint8_t paused = 0; // stamped while the inspector holds rendering; drawn with zeroDrawCounts
    // An empty frame the host makes while no game runs: its targets are drawn at the game's own
    // resolution (the aspect widening kept), not at the resolution scale, which changes nothing
    // shown for a uniform fill and keeps the launcher's targets small.
    bool nativeResolution = false;

    Workload() = default;
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    // Empties every list without freeing its storage, clears counts, marks and flags, puts back
    // the arrays' defaults and leaves one reset pair in storage (not counted).
    void reset();
    bool hasCameraOverride() const { return cameraOverride != 0; }
    Matrix4 cameraOverrideView() const { return cameraMatrix(0); }
    Matrix4 cameraOverrideProjection() const { return cameraMatrix(4); }
    uint32_t cameraOverrideScene() const { return cameraValue32; }
    // reset, then the texture-use stamp.
    void begin(uint64_t stamp);
    // The host memory the frame's records take once it is closed, counting what is in use rather
    // than the storage kept from earlier laps: every draw data array (with the per-draw records
    // the full sync adds counted before it adds them), the draw calls, pairs and projections (one
    // projection counted per pair and per draw call: each opens before the draws it holds), the
    // messages, sprite commands, groups, lights and matrix maps. Constant time: the display-list
    // walk asks as it records.
    uint64_t recordedBytes() const;
    bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                            uint32_t depthAddress) {
        return fbPairs.addFramebufferPair(colorAddress, colorFmt, colorSiz, colorWidth, depthAddress);
    }

    // Calls visit(array) for each of the 52 draw data arrays in declaration order.
    template <typename Visitor>
    void forEachDrawArray(Visitor&& visit) {
        visit(srcPos);
        visit(srcVel);
        visit(srcTc);
        visit(srcTcVel);
        visit(srcCol);
        visit(srcViewProjIndices);
        visit(srcWorldIndices);
        visit(srcFogIndices);
        visit(srcLightIndices);
        visit(srcLightCounts);
        visit(srcLookAtIndices);
        visit(srcFaceIndices);
        visit(srcModifyPos);
        visit(instanceRDPParams);
        visit(materials);
        visit(dynamicRenderParams);
        visit(viewProjTransforms);
        visit(worldTransforms);
        visit(rdpTiles);
        visit(gpuTiles);
        visit(textureTiles);
        visit(rspViewports);
        visit(rspFogs);
        visit(rspLights);
        visit(rspLookAts);
        visit(loadOperations);
        visit(rdpPositions);
        visit(rdpTexCoords);
        visit(rdpColors);
        visit(viewTransforms);
        visit(projTransforms);
        visit(viewportClipRatios);
        visit(viewportOrigins);
        visit(transformGroups);
        visit(projGroupIndices);
        visit(modelGroupIndices);
        visit(modelSegmentedAddresses);
        visit(modelPhysicalAddresses);
        visit(worldFirstVertices);
        visit(clipPositions);
        visit(screenPositions);
        visit(interpolatedRDPTiles);
        visit(interpolatedLookAts);
        visit(prevWorldTransforms);
        visit(invTWorldTransforms);
        visit(curWorldTransforms);
        visit(interpolatedViewTransforms);
        visit(interpolatedProjTransforms);
        visit(interpolatedViewProjTransforms);
        visit(prevViewTransforms);
        visit(prevProjTransforms);
        visit(prevViewProjTransforms);
    }

private:
    Matrix4 cameraMatrix(uint32_t firstRow) const {
        Matrix4 matrix;
        for (uint32_t r = 0; r < 4; r++) {
            for (uint32_t c = 0; c < 4; c++) {
                matrix.m[r][c] = cameraRows[firstRow + r][int(c)];
            }
        }
        return matrix;
    }
};

// The transform counters of a workload's output buffers: the bytes the vertex passes have written
// into buffers 0 to 2 (this frame's positions, texture coordinates and colours) and 3 to 5 (the
// previous frame's). A workload drawn again for another output frame starts its counts anew.
struct WorkloadTransforms {
    static void clearCounts(Workload& workload);
};
struct WorkloadTransformsPrev {
    static void clearCounts(Workload& workload);
};

} // namespace Vexil
