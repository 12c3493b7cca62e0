#pragma once
// The framebuffer renderer turns the recorded work of a workload into GPU commands on one render
// worker's list. Per workload:
//   fillDrawDescriptorSet (front)   the vertex-processing bindings of the workload's new vertices
//   copyTextureMap                  a copy of the texture cache's slots, taken under its lock
//   beginWorkload                   empties the workload-wide lists, makes the 4 x 4 dummy targets
//   prepareFramebufferPair (each)   every per-draw decision, made once on the CPU
//   prepareTiles                    the texture fields of the GPU tiles
//   submitWorkload                  uploads, descriptor sets and tile-texture sets
//   recordSetup                     uploads, vertex processing, barriers of sampled tile copies
//   recordFramebufferPair (each)    replays the prepared instructions: only compares and binds;
//                                   the first also records a scheduled world-transform pass
//   waitForUploaders                before the list executes
// Textures reach the shaders in one of two ways, fixed for the renderer's life by the device:
// a bindless texture array indexed by slot (descriptor indexing), or per-draw sets of eight tile
// textures and samplers shared by equal draws, with the raw TMEM images in one pool buffer.
//
// Threads: a renderer and its front belong to one thread (the Gfx Thread for the display-list
// state's couple, the workload thread for the queue's) and take no locks. The texture cache's
// lock count, raised by the caller before copyTextureMap and lowered after the list executed,
// keeps every copied texture alive.
//
// GPU lifetime: everything is made once and reused (pair records, dummies, sets, buffers); the
// dummies are remade after releaseTargets. Descriptor sets are rewritten only between workloads,
// after the list that bound them ran.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/buffer_uploader.h"
#include "vexil/descriptor_sets.h"
#include "vexil/rdp_records.h"
#include "vexil/render_target.h"
#include "vexil/shader_constants.h"
#include "vexil/workload.h"

namespace Vexil {

class FramebufferManager;
class RasterShaderUber;
class ShaderCache;
class ShaderLibrary;
class TextureCache;
class WorldTransformPass;
struct RenderWorker;
struct Texture;

// GPU: one per prepared draw call, in instruction order.
struct RenderIndices {
    uint32_t instanceIndex = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t rdpTileIndex = 0;
    uint32_t rdpTileCount = 0;
    uint32_t highlightColor = 0;
};
static_assert(sizeof(RenderIndices) == 20);

// GPU: the shaders' FrParams.
struct FrameParams {
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

// GPU: a pair's FbParams, the first 20 bytes of its 256-byte constant buffer.
struct FramebufferParams {
    float resolution[2] = {};
    float resolutionScale[2] = {};
    float horizontalMisalignment = 0.0f;
};
static_assert(sizeof(FramebufferParams) == 20);

enum class RenderInstructionKind : uint32_t {
    None = 0,            // skipped when replayed
    Triangles = 2,       // perspective and orthographic projections: indexed
    ScreenTriangles = 3, // raw rasteriser triangles
    Rectangle = 4,
    Clear = 5,
    VertexTest = 6,
};

namespace RenderInstructionFlag {
constexpr uint8_t TestedIndices = 1U << 0;          // the indices come from the vertex depth test's output
constexpr uint8_t PostBlendNoise = 1U << 1;         // the post-blend noise passes follow the draw
constexpr uint8_t PostBlendNoiseNegative = 1U << 2; // the negative pass alone
} // namespace RenderInstructionFlag

// One prepared draw call. The kind says which fields hold values: draws the description to
// specialisation constants, pipeline, screen transform, scissor (rect), first index or vertex,
// primitive count and flags; clears rect (target pixels) and clearValue (one float for depth);
// vertex tests the push constants as they are pushed.
struct RenderInstruction {
    RenderInstructionKind kind = RenderInstructionKind::None;
    ShaderDescription description;
    const trelm::RenderPipeline* pipeline = nullptr;
    float screenScale[2] = {};
    float screenOffset[2] = {};
    // A rectangle's console-pixel grid on the target (RasterParams); 0: the pair's resolution scale.
    float gridScaleX = 0.0f;
    float gridOriginX = 0.0f;
    trelm::RenderRect rect;
    uint32_t first = 0;
    uint32_t count = 0;
    uint8_t flags = 0;
    float clearValue[4] = {};
    RSPVertexTestZCB vertexTest;
};

// What prepareFramebufferPair needs of one framebuffer pair, filled by the caller.
struct FramebufferPairDrawParams {
    RenderWorker* worker = nullptr;
    TargetFramebufferCache::Entry* targets = nullptr; // colour target may be absent, depth target present
    Workload* workload = nullptr;
    uint32_t pairIndex = 0;
    uint32_t fbWidth = 0;  // console pixels
    uint32_t fbHeight = 0; // not read here
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    ShaderCache* shaderCache = nullptr;
    ResolutionScale resolutionScale;
    float gameAspect = 1.0f;
    float targetAspect = 1.0f;
    float aspectBlend = 0.0f; // how far origin-anchored content moves towards the target's edges
    float horizontalMisalignment = 0.0f;
    bool ubershadersOnly = false;
    bool zeroDrawCounts = false;
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
    uint32_t maxDrawCalls = 0xFFFFFFFFu;
};

// What one framebuffer pair's preparation leaves for its recording; one per pair index, reused.
struct FramebufferPairRecord {
    struct Group {
        uint32_t listIndex = 0;
        uint8_t flags = 0;
    };

    std::unique_ptr<trelm::RenderBuffer> constantBuffer;  // 256 bytes, upload heap: FramebufferParams
    std::unique_ptr<RasterFramebufferDescriptorSet> setA; // background depth: the depth target
    std::unique_ptr<RasterFramebufferDescriptorSet> setB; // background depth: the depth dummy
    TargetFramebufferCache::Entry* targets = nullptr;
    std::vector<std::vector<uint32_t>> instructionLists; // instruction indices
    std::vector<Group> groups;
    trelm::RenderViewport viewport;
};

// Origins of rectangles and scissors: 0 the left edge, 512 the centre, 1024 the right edge.
inline constexpr uint16_t NoOrigin = 0x800;

// The rectangle in target pixels: edges moved towards their origins' anchors by `factor` (the
// aspect squeeze), blended by `blend` with the centre, scaled, and for an anchored edge aligned to
// the rounded vertical scale and moved by `shift`. A null rectangle gives (0, 0, 0, 0).
trelm::RenderRect scaleScissor(const FixedRect& rect, const float (&scale)[2], uint32_t fbWidth, float factor,
                               float blend, int32_t shift, uint16_t leftOrigin, uint16_t rightOrigin);

// The eight (sampler, texture stamp) words of one draw's tile-texture set.
using TileTextureKey = std::array<uint64_t, 8>;
// Each word's FNV-1a 64 folded into a running hash.
uint64_t hashTileTextureKey(const TileTextureKey& key);

// Runs the vertex-processing passes of one workload: rspProcess over the vertices added since the
// last fill, then rspModify over the screen-position modifications.
class FramebufferRendererFront {
public:
    uint32_t vertexStart = 0; // the four fields of RSPProcessCB
    uint32_t vertexCount = 0;
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 0.0f;
    uint32_t modifyCount = 0; // RSPModifyCB
    std::unique_ptr<FramebufferRendererDrawDescriptorSet> drawSet;
    std::unique_ptr<FramebufferRendererBufferDescriptorSet> bufferSet;

    explicit FramebufferRendererFront(trelm::RenderDevice* device);
    ~FramebufferRendererFront();
    FramebufferRendererFront(const FramebufferRendererFront&) = delete;
    FramebufferRendererFront& operator=(const FramebufferRendererFront&) = delete;
};

struct FramebufferRendererDrawInput {
    RenderWorker* worker = nullptr;
    Workload* workload = nullptr; // its CPU arrays, draw buffers and output buffers
    float prevFrameWeight = 0.0f;
    float curFrameWeight = 1.0f;
};

// The vertex range after what earlier calls for the workload covered, the weights, the
// modification count, and the bindings of both sets. Moves the output buffers' written counters.
void fillDrawDescriptorSet(FramebufferRendererFront& front, const FramebufferRendererDrawInput& input);
// Records the two passes; a pass with nothing to do records nothing, not even a barrier.
void recordVertexProcessing(FramebufferRendererFront& front, RenderWorker* worker, const ShaderLibrary& library,
                            std::array<OutputBuffer, OutputBufferCount>& outputs);

class FramebufferRenderer {
public:
    // A framebuffer tile copy given a texture slot for this workload.
    struct ExtraBinding {
        trelm::RenderTexture* texture = nullptr;
        uint32_t slot = 0;
        trelm::RenderTextureView* view = nullptr;
    };
    // What the TMEM pool's slot shows without descriptor indexing: its decoded texture (or none,
    // when the shaders read the slot's TMEM bytes) and the stamp that names that state in tile keys.
    struct SlotRecord {
        trelm::RenderTexture* texture = nullptr;
        uint64_t stamp = 0;
    };
    struct SlotRange {
        uint32_t first = 0;
        uint32_t end = 0;
    };
    struct ExtraEntry {
        trelm::RenderTexture* texture = nullptr;
        trelm::RenderTextureView* view = nullptr;
        uint64_t stamp = 0;
    };
    struct TileTextureKeyHash {
        size_t operator()(const TileTextureKey& key) const { return size_t(hashTileTextureKey(key)); }
    };

    static constexpr uint32_t SamplerTableSize = 10;
    static constexpr uint32_t TMEMSlotBytes = 4096;

    // Texture-map copy.
    std::vector<uint32_t> versions;
    std::vector<Texture*> textures;
    std::vector<Texture*> replacements;
    std::vector<uint32_t> freeSlots;
    uint32_t slotCount = 0; // grows by the tile copies given a slot after the map's slots
    uint32_t mapVersion = 0;
    // The F4 switch as copyTextureMap took it: the frame's tile records and bindings both follow it.
    bool replacementsEnabled = false;

    // Per workload.
    std::vector<RenderInstruction> instructions;
    std::vector<RenderIndices> renderIndices;
    std::vector<ExtraBinding> extraBindings;
    std::vector<trelm::RenderTextureBarrier> pendingTextureBarriers; // tile copies the draws sample

    // Lent by the owner (the application's uploaders); it outlives the renderer.
    BufferUploader* uploader = nullptr;

    // Vertex input, the same for every pair of a workload.
    std::array<trelm::RenderInputSlot, 3> inputSlots{};
    std::array<trelm::RenderVertexBufferView, 3> projectedViews{}; // processed vertices
    std::array<trelm::RenderVertexBufferView, 3> screenViews{};    // rectangles and raw triangles
    trelm::RenderIndexBufferView faceIndexView;
    trelm::RenderIndexBufferView testedIndexView;
    trelm::RenderBuffer* testedIndexBuffer = nullptr;

    BufferPair renderIndicesBuffer;
    BufferPair frameParamsBuffer;
    BufferPair tmemPoolBuffer;
    FrameParams frameParams;

    // From the shader cache's ubershader object: the layout at every pair, the post-blend
    // pipelines when a prepared draw uses them (they exist only once the ubershader's pipelines
    // were waited for).
    const trelm::RenderPipelineLayout* pipelineLayout = nullptr;
    const trelm::RenderPipeline* postBlendDitherNoiseAddPipeline = nullptr;
    const trelm::RenderPipeline* postBlendDitherNoiseSubPipeline = nullptr;
    const trelm::RenderPipeline* postBlendDitherNoiseSubNegativePipeline = nullptr;

    std::unique_ptr<RasterDescriptorSet> rasterSet;
    std::unique_ptr<TextureCacheDescriptorSet::textureArray> textureArraySet;  // with descriptor indexing
    std::unique_ptr<TextureCacheDescriptorSet::byteAddressBuffer> tmemPoolSet; // without
    const trelm::RenderBuffer* tmemPoolSetBuffer = nullptr;                    // what tmemPoolSet binds
    std::vector<std::unique_ptr<TextureCacheDescriptorSet::textureAndSamplers>> tileSets;
    std::vector<TileTextureKey> tileSetKeys; // the words last written into each pooled set
    std::unique_ptr<RasterBufferDescriptorSet> vertexTestSet;

    std::unique_ptr<trelm::RenderTexture> colorDummy;
    std::unique_ptr<trelm::RenderTextureView> colorDummyView;
    bool colorDummyTransitioned = false;
    std::unique_ptr<trelm::RenderTexture> depthDummy;
    std::unique_ptr<trelm::RenderTextureView> depthDummyView;
    bool depthDummyTransitioned = false;
    std::unique_ptr<trelm::RenderTexture> tileDummy;
    bool tileDummyTransitioned = false;

    trelm::RenderDevice* device = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<std::unique_ptr<FramebufferPairRecord>> pairRecords;
    uint32_t pairCounter = 0;
    std::vector<BufferUploader*> retainedUploaders;
    bool noDescriptorIndexing = false;

    // Applied state of the texture array or the TMEM pool.
    std::vector<uint32_t> appliedVersions;
    std::vector<uint32_t> copySlotsPastMap; // array elements the last workload's tile copies took past the map's slots
    uint32_t appliedMapVersion = 0;
    bool appliedReplacements = false;

    // TMEM pool.
    std::vector<uint8_t> tmemStaging;
    std::vector<SlotRecord> slotRecords;
    std::vector<SlotRange> dirtyRanges;

    // Tile-texture sets.
    uint64_t stampCounter = 0;
    std::unordered_map<uint32_t, ExtraEntry> extraBindingMap;
    std::unordered_map<TileTextureKey, uint32_t, TileTextureKeyHash> tileKeyMap;
    std::vector<uint32_t> instructionSetIndices; // per instruction: its pooled tile-texture set
    std::array<const trelm::RenderSampler*, SamplerTableSize> samplerTable{};

    // Uploads through `uploader`, which no one else submits to while the renderer records, and
    // makes the raster descriptor set; the choice of texture binding follows the device's
    // capabilities.
    FramebufferRenderer(trelm::RenderDevice* renderDevice, const ShaderLibrary& library, BufferUploader& uploader);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    // --- Workload (framebuffer_renderer.cpp) ---
    void beginWorkload(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                       const trelm::RenderMultisampling& multisampling);
    // Drops the colour and depth dummies; the next beginWorkload makes them again.
    void releaseTargets();
    // `front` may be null. The output buffers are the workload's.
    void recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                     FramebufferRendererFront* front, std::array<OutputBuffer, OutputBufferCount>& outputs);
    // The world-transform pass the next recordFramebufferPair records, once, before its pair, with
    // the workload's output buffers (prepared for the workload being recorded); null: none.
    void scheduleWorldTransform(WorldTransformPass* pass, std::array<OutputBuffer, OutputBufferCount>* outputs) {
        worldTransformPass_ = pass;
        worldTransformOutputs_ = outputs;
    }
    // Blocks until the own uploader and the uploaders of the last recordSetup copied their batches.
    void waitForUploaders();
    // The workload's uploads, with `extra` when given, in one batch of the renderer's uploader, and
    // the descriptor sets (with the list open).
    void submitWorkload(RenderWorker* worker, Workload& workload, const BufferUploader::Upload* extra = nullptr);
    // After every batch of workloads the workload thread renders.
    void countSubmission() { frameParams.frameCount++; }

    // --- Pairs (framebuffer_pair_preparation.cpp, framebuffer_pair_recording.cpp) ---
    void prepareFramebufferPair(const FramebufferPairDrawParams& params);
    void recordFramebufferPair(RenderWorker* worker, uint32_t pairIndex);
    void recordInstructionGroup(RenderWorker* worker, FramebufferPairRecord& record,
                                TargetFramebufferCache::Entry& targets, const std::vector<uint32_t>& instructionIndices,
                                bool& depthRead);

    // --- Texture bindings (framebuffer_renderer_textures.cpp) ---
    void copyTextureMap(TextureCache& textureCache);
    void prepareTiles(const TextureTile* tiles, uint32_t tileCount, GPUTile* gpuTiles,
                      FramebufferManager& framebufferManager, TextureCache& textureCache, uint64_t time);
    void updateRasterDescriptorSets(RenderWorker* worker, const Workload& workload);
    void updateVertexTestZDescriptorSet(RenderWorker* worker, const Workload& workload);
    void uploadTMEMPool(std::vector<BufferUploader::Upload>& uploads);
    void updateTileTextureSets(RenderWorker* worker, const std::vector<GPUTile>& gpuTiles,
                               const std::vector<RDPTile>& rdpTiles);

private:
    // Binds the raster layout and sets 0 to 3 and the viewport, and forgets what was bound.
    struct ReplayState {
        RenderInstructionKind lastKind = RenderInstructionKind::None;
        uint8_t lastIndexFlag = 0;
        const trelm::RenderPipeline* pipeline = nullptr;
        trelm::RenderRect scissor;
        uint32_t tileSet = UINT32_MAX;
    };
    void bindGraphicsState(RenderWorker* worker, FramebufferPairRecord& record, bool depthRead, ReplayState& state);
    void setDepthRead(RenderWorker* worker, FramebufferPairRecord& record, TargetFramebufferCache::Entry& targets,
                      bool& depthRead);
    void setDepthWrite(RenderWorker* worker, FramebufferPairRecord& record, TargetFramebufferCache::Entry& targets,
                       bool& depthRead);
    void ensureTileDummy(RenderWorker* worker);
    void resetAppliedState();

    // --- The parts of prepareFramebufferPair (framebuffer_pair_preparation.cpp) ---
    // The pair's screen mapping, as the file's note describes it: what every draw's placement reads.
    struct PairPlacement {
        float scale[2] = {}; // the resolution scale
        uint32_t fbWidth = 0;
        float width = 0.0f; // W: the target's width in pixels the game's picture is spread over
        float height = 0.0f;
        float halfWidth = 0.0f;
        float halfHeight = 0.0f;
        float extraHalf = 0.0f; // what a target wider than the game's aspect leaves on each side
        float xRatio = 1.0f;    // gameW / W
        FixedRect area;         // the pair's scissor area
        float aspect = 1.0f;    // A: the aspect squeeze of content
        float blend = 0.0f;     // the aspect blend of origins with the centre
        float shift = 0.0f;     // the horizontal misalignment
    };
    // One projection's placement of its draws: the squeeze, the screen scale and offset, and for a
    // projected one the clamp rectangle of its viewport.
    struct ProjectionPlacement {
        float factor = 1.0f;
        float screenScaleX = 1.0f;
        float offsetX = 0.0f;
        bool clamped = false;
        trelm::RenderRect clamp;
    };
    // What the walk over the pair's draws carries: the open vertex-test group's instruction (-1:
    // none), the tested indices written so far, the draws prepared, whether the pair's warning was
    // given.
    struct PairWalk {
        int64_t group = -1;
        uint32_t testedOffset = 0;
        uint32_t prepared = 0;
        bool skippedWarned = false;
    };
    // The record of the pair with this number, made with its constant buffer and sets when new.
    FramebufferPairRecord& pairRecord(RenderWorker* worker, uint32_t pairNumber);
    // The pair's constants and its two sets' bindings: the colour target (or dummy), the
    // background depth.
    void bindPairDescriptors(FramebufferPairRecord& record, const FramebufferPairDrawParams& params);
    // The vertex input and index views of the workload's buffers.
    void bindWorkloadBuffers(Workload& workload);
    static PairPlacement placePair(const FramebufferPairDrawParams& params, const FramebufferPair& pair);
    // The instructions of one projection's draws, up to the pair's draw limit.
    void prepareProjection(const FramebufferPairDrawParams& params, const PairPlacement& placement,
                           RasterShaderUber& uber, uint32_t projectionIndex, PairWalk& walk);
    // A projected projection placed by its viewport; false when the workload lacks the viewport's
    // records, which leaves the projection undrawn.
    static bool placeProjectedViewport(const PairPlacement& placement, const Workload& workload,
                                       const Projection& projection, ProjectionPlacement& placed);
    static void prepareClear(const PairPlacement& placement, const FramebufferPair& pair, const DrawCall& d,
                             bool hasColor, RenderInstruction& instruction);
    // A draw other than a fill or a vertex test: its pipeline, counts and placement by kind.
    void prepareDraw(const FramebufferPairDrawParams& params, const PairPlacement& placement,
                     const ProjectionPlacement& placed, const Projection& projection, const DrawCall& d,
                     RasterShaderUber& uber, PairWalk& walk, RenderInstruction& instruction);
    // A rectangle's edges, screen scale and offset, console-pixel grid, scissor and post-blend noise.
    void placeRectangle(const FramebufferPairDrawParams& params, const PairPlacement& placement, const DrawCall& d,
                        RasterShaderUber& uber, RenderInstruction& instruction);

    std::vector<uint32_t> pairInstructions; // the instruction indices of the pair being prepared
    // The barriers of recordFramebufferPair; one thread records with a renderer, so one list does.
    std::vector<trelm::RenderTextureBarrier> recordBarriers;
    std::vector<BufferUploader::Upload> submitUploads; // of submitWorkload
    WorldTransformPass* worldTransformPass_ = nullptr;
    std::array<OutputBuffer, OutputBufferCount>* worldTransformOutputs_ = nullptr;
};

} // namespace Vexil
