#pragma once
// The display-list state of the running game: the one object every command handler receives. It
// owns the RSP and RDP records, the frame-side objects that interpretation feeds (framebuffer and
// render-target managers, the texture bridge, GPU resources), the draw call being recorded, the
// stack of display-list return addresses, the per-frame values the display-list extension sets,
// the CPU-write check of frames copied to game memory a list late, and a copy of the renderer's
// set-up record.
//
// Recording (state_draws.cpp): setters store their value and mark a DrawAttribute kind in
// drawStatusChanges. Before new geometry the triangle and rectangle paths call
// checkDrawCallChanges, which closes the current draw call (flushDrawCall) when anything changed,
// then set the geometry fields of drawCall, then call updateDrawStatus to copy the changed kinds
// into it. A flushed draw call is appended to the current framebuffer pair of the workload the
// ring writes (currentWorkload).
//
// Everything here runs on the Gfx Thread; the State has no lock. The frame side reads only the
// workloads that the full sync hands over, never the State.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexil/debugger_state.h"
#include "vexil/draw_attribute.h"
#include "vexil/draw_call.h"
#include "vexil/emulator_configuration.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/framebuffer_operation.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/gbi.h"
#include "vexil/matrix_math.h"
#include "vexil/preset_editor.h"
#include "vexil/preset_library.h"
#include "vexil/rdp.h"
#include "vexil/reinterpretation_key.h"
#include "vexil/render_target.h"
#include "vexil/rsp.h"
#include "vexil/texture_manager.h"
#include "vexil/texture_pool.h"
#include "vexil/timing.h"
#include "vexil/vi.h"
#include "vexil/workload.h"

namespace trelm {
struct RenderDevice;
struct RenderSwapChain;
} // namespace trelm

namespace Vexil {

class Application;
class ApplicationWindow;
class BufferUploader;
class DisplayListInterpreter;
class PresentQueue;
class ShaderCache;
class ShaderLibrary;
class TextureCache;
struct Present;
struct RenderWorker;
struct SharedResources;
struct UserConfiguration;
struct Workload;
class WorkloadQueue;

// The set-up record the application builds and setupRenderResources copies. Every field is a
// non-owning pointer except graphicsAPI.
struct StateContext {
    Application* application = nullptr;
    ApplicationWindow* window = nullptr;
    DisplayListInterpreter* interpreter = nullptr;
    trelm::RenderDevice* device = nullptr;
    trelm::RenderSwapChain* swapChain = nullptr;
    RenderWorker* framebufferGraphicsWorker = nullptr; // "Framebuffer Graphics"
    ShaderLibrary* shaderLibrary = nullptr;
    std::array<BufferUploader*, 3> bufferUploaders{};
    WorkloadQueue* workloadQueue = nullptr;
    PresentQueue* presentQueue = nullptr;
    SharedResources* sharedResources = nullptr;
    ShaderCache* shaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    EmulatorConfiguration* emulatorConfiguration = nullptr;
    EnhancementConfiguration* enhancementConfiguration = nullptr;
    UserConfiguration* userConfiguration = nullptr;
    std::array<ProfilingTimer*, 2> timers{};
    uint32_t graphicsAPI = 0;
};

// Framebuffer rows the copy-to-RAM pass read back and left to be written into game memory later.
struct RAMWriteback {
    uint32_t address = 0; // the framebuffer
    uint32_t width = 0;   // pixels
    uint32_t firstRow = 0;
    uint32_t endRow = 0;
};

// Game-memory words of a framebuffer from `start` (a multiple of 4), taken when its frame was
// queued for the late copy; every word the check stores updates it.
struct RDRAMSnapshot {
    uint32_t start = 0;
    std::vector<uint32_t> words;
    bool checked = false;  // compared with game memory by this check
    bool cpuWrote = false; // the CPU wrote into it: its frame is dropped
};

// A framebuffer the VI has shown.
struct VIFramebuffer {
    uint32_t address = 0;
    uint32_t width = 0;
    uint8_t pixelSize = 0;
    uint64_t lastWorkloadId = 0;
};

class State {
public:
    static constexpr float DefaultDitherNoiseStrength = 1.0f;
    static constexpr uint16_t NoFrameRateOverride = 0xFFFF;
    static constexpr uint8_t NoRenderToRAMOverride = 0xFF;
    static constexpr uint32_t ProfilingSamples = 120;

    // checkInterrupts is called after an interrupt bit is raised; it may be empty.
    State(uint8_t* rdram, uint32_t* miInterruptRegister, std::function<void()> checkInterrupts);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // --- Lifecycle (state.cpp) ---
    void reset();
    // Copies the record and sets up the GPU-side members: the framebuffer renderer's front (with a
    // device) and the renderer itself (with a worker or device, the shader library and the
    // generation counter; a member whose inputs are missing stays null), the render-target copy
    // cache, the multisampling of the render targets and the colour format. Members made by an
    // earlier call are replaced.
    void setupRenderResources(const StateContext& newContext);
    // After the user changed the anti-aliasing setting: drops every render target, the dummy depth
    // target and the renderer's dummy targets (even when the sample count did not change) and takes
    // the new description.
    void applyMultisampling();
    // --- Closing a frame (state_full_sync.cpp, state_finalize.cpp, framebuffer_sync.cpp) ---
    // The RDP's full sync: finishes the frame's recording (the CPU-write check, the draw call, the
    // open pair closed as "all lists processed", leftover framebuffer work), finalises the draws,
    // uploads the draw buffers and transforms, resolves the sampled textures or, with copy-to-RAM,
    // renders the pairs and writes their pixels into game memory, stamps the workload, hands it to
    // the ring and begins the next slot; then the display-list extension is off and the per-frame
    // values and the RSP's and RDP's extension state are at their defaults. Without a ring the
    // closed workload stays current; GPU steps whose objects are missing are left out.
    void fullSync();
    // Set before the full sync of an empty frame the host makes while no game runs: the workload
    // it closes is drawn at the native resolution (Workload::nativeResolution). The sync clears it.
    bool nativeResolutionFrame = false;
    void startProfiling();
    double stopProfiling();
    // Copy-to-RAM for the frame being closed: the extension's override, else "Render to RAM".
    bool copyToRAMThisFrame() const;
    // Developer warnings of texture tiles, and whether raw TMEM or the framebuffer fast path holds.
    void validateTextureTiles(Workload& target);
    // Index starts, shader descriptions (submitted to the shader cache unless fill) and the
    // per-draw GPU records of every draw call in pair, projection and draw order.
    void finalizeDrawCalls(Workload& target);
    // The scene lights of the enabled light presets, then per draw its material from the defaults
    // and the matching presets, with the lights of the presets' light presets.
    void collectMaterialsAndLights(Workload& target);
    // With estimateLights: each perspective projection's estimated light appended to its light list.
    void addEstimatedLights(Workload& target) const;
    // Resizes the depth targets of targetPairs to their colour targets (with syncDepth) and drops
    // every resized target from the copy cache.
    void resizeTargets(bool syncDepth);
    // Stamps a closed workload: id, present id, the debugger's values and (unless paused) which of
    // its pairs the screen shows.
    void updateWorkloadFrameInfo(Workload& target, bool paused);
    // The VI record whose framebuffer the later of the closed workload's pairs per colour address
    // matches, for the early present; null when none does.
    const VI* presentEarlyRecord(const Workload& target);
    // MI interrupt bits 0x01 (SP) and 0x20 (DP), then the callback; the State never clears them.
    // `viIntervals` VI intervals shown with `vi` (fromFullSync false; more than one when the
    // runtime merged updates the renderer was too slow for) or the full sync's early present
    // (true): queues a present when the registers changed, the CPU drew into the shown framebuffer
    // or the CPU-visible image changed (the full sync's always), and tells the workload queue which
    // framebuffer is shown. The game's frame rate is measured in intervals, and each change
    // keeps how many intervals the update that saw it stood for, so merging keeps it.
    void updateScreen(const VI& vi, bool fromFullSync, uint32_t viIntervals = 1);
    // Stamps a present entry with new present id, the workload ids it waits for and the debugger's values.
    void recordVIUpdate(Present& entry, bool repeat);
    void raiseSPInterrupt();
    void raiseDPInterrupt();
    void pushReturnAddress(const DisplayList* command) { displayListStack.push_back(command); }
    // Null when the stack is empty, which ends the walk.
    const DisplayList* popReturnAddress();
    // Unchecked: callers check the range with tavric/rdram.h's in_range first.
    uint8_t* fromRDRAM(uint32_t offset) const { return rdram + offset; }
    // The per-frame extension values, back to their defaults (at construction and at every full
    // sync).
    void resetFrameExtensionValues();
    void setGameFrameRateOverride(uint16_t rate) { gameFrameRateOverride = rate; }
    void setRenderToRAMOverride(uint8_t value) { renderToRAMOverride = value; }
    void setDitherNoiseStrength(float strength) { ditherNoiseStrength = strength; }
    void setExtendedAddressing(uint8_t value) { extendedAddressing = value; }
    // The wrap period in 10.2 fixed point: stores (s / 4, t / 4).
    void setTexcoordWrap(int16_t s, int16_t t);
    // The workload the ring writes; the workload queue points it at the slot at its write cursor.
    Workload* currentWorkload() const { return workload; }
    void setCurrentWorkload(Workload* target) { workload = target; }

    // --- Draw-call recording (state_draws.cpp) ---
    void markChange(DrawAttribute kind) { drawStatusChanges |= drawAttributeBit(kind); }
    // Flushes the current draw call when anything changed; true then, and the caller updates the
    // draw status after setting the geometry fields.
    bool checkDrawCallChanges() {
        if (drawStatusChanges == 0) {
            return false;
        }
        flushDrawCall();
        return true;
    }
    void updateDrawStatus();
    void flushDrawCall();
    // A group for `source` (a background's texture hash stands for it) recording `textureHash`.
    void beginDrawCallGroup(const void* source, uint64_t textureHash = 0);
    void endDrawCallGroup();

    // --- Framebuffer pairs and game memory (state_framebuffers.cpp) ---
    // Closes the current pair of the current workload with its reason, hands it the pending
    // framebuffer operations and discards, brings the records of its colour and depth framebuffers
    // up to date (size, format, drawn bytes, overlaps, colorChanged and depthChanged, the earlier
    // pair's depth clear) and sets both image-change flags of the RDP so the next draw opens a new
    // pair. Nothing happens when no pair is open; a pair that drew nothing touches no framebuffer.
    void submitFramebufferPair(FlushReason reason);
    // At the start of every list: the late write-backs that are ready, then, on the first list
    // after a reset or a copy-to-RAM full sync, the framebuffers whose memory the CPU changed,
    // turned into pending operations or discards.
    void checkFramebufferOperations();
    // Replays the pair's TMEM loads in workload order, each once, before the first draw whose load
    // range ends after it, and resolves its valid texture tiles into texture hashes (framebuffer
    // tiles of another pixel size or format into a reinterpreted tile copy, once per key and
    // frame). The cursors carry over from pair to pair.
    void replayPairLoads(Workload& target, FramebufferPair& pair, uint32_t& loadCursor, uint32_t& tileCursor);
    // The key of a framebuffer tile's reinterpretation for a rectangle of this dsdx, without its
    // palette hash.
    ReinterpretationKey reinterpretationKey(const TextureTile& tile, int16_t rectDsdx) const;

    // --- Frames copied to game memory a list late (state_cpu_writes.cpp) ---
    // Lists a frame whose write-back was recorded on the framebuffer worker and snapshots the words
    // it covers.
    void addRAMWriteback(const Framebuffer& framebuffer, uint32_t width, uint32_t firstRow, uint32_t endRow);
    // Grows the framebuffer's snapshot to cover `rows` rows of `width` pixels and at least its
    // hashed range, as far as it lies in the committed range.
    void snapshotFramebuffer(const Framebuffer& framebuffer, uint32_t width, uint32_t rows);
    // Writes the listed rows into game memory where the CPU did not write since the snapshot,
    // reports CPU writes, then empties both lists. With onlyWhenReady it does nothing while a
    // listed framebuffer's readback has not finished.
    void checkFramebufferCPUWrites(bool onlyWhenReady);
    // Reports go to standard error for the counts 1 to 16 and every power of two.
    static bool shouldReportCPUWrite(uint32_t count);

    // --- Members, in the order of construction ---
    uint8_t* rdram;
    uint32_t* miInterruptRegister;
    std::function<void()> checkInterrupts;
    uint32_t rdpHalf1 = 0;
    uint32_t rdpHalf2 = 0;
    std::unique_ptr<RSP> rsp;
    std::unique_ptr<RDP> rdp;
    TextureManager textureManager;
    // What the texture bridge reads of this State: game memory, TMEM, the load records and the
    // dump folder (dumping is on while it is not empty).
    TextureBridgeState textureBridge;
    FramebufferManager framebufferManager;
    TexturePool texturePool;
    std::unique_ptr<FramebufferRenderer> rendererResources; // null until set-up
    RenderTargetManager renderTargetManager;
    std::unique_ptr<TargetFramebufferCache> renderTargetCopyCache;
    std::unique_ptr<FramebufferRendererFront> framebufferRenderer; // null until set-up
    uint64_t workloadStamp = 0;
    std::vector<uint64_t> evictedTextureHashes;
    std::unique_ptr<RenderTarget> dummyDepthTarget;
    DrawCall drawCall;
    uint32_t drawStatusChanges = 0;
    // Counts the draw-status updates that made texture tile records: a triangle's cache of what it
    // already grew them by holds only within one count.
    uint64_t textureTileEpoch = 0;
    // The tiles the last combiner and other mode seen by a draw-status update sample (0 to 2), kept
    // for the next update with the same pair: a frame's draws mostly repeat them.
    struct TexelUse {
        uint64_t combiner = 0;
        uint64_t otherMode = 0;
        uint32_t tiles = 0;
        bool valid = false;
    } lastTexelUse;
    DrawCallGroup extendedDrawCallGroup;
    uint8_t lightsPresent = 0;
    // The light estimate: at the full sync every perspective projection gets one light estimated
    // from the lights its draws gathered, this bright and this far away. Off unless turned on.
    bool estimateLights = false;
    float lightIntensity = 1.5f;
    float lightDistance = 25000.0f;
    std::vector<FramebufferOperation> pendingFramebufferOperations;
    std::vector<uint32_t> pendingFramebufferChanges;
    std::vector<const DisplayList*> displayListStack;
    // Commands the running walk may still read after the one being handled (0 outside a walk): a
    // handler that takes the commands after its own as one run counts them off here.
    uint64_t walkCommandsLeft = 0;
    std::vector<Framebuffer*> rdramChanges;
    std::vector<RAMWriteback> ramWritebacks;
    std::unordered_map<uint32_t, RDRAMSnapshot> rdramSnapshots; // by framebuffer address
    uint32_t cpuWriteCount = 0;
    // The framebuffer worker executed the list holding the write-backs and was not waited for yet;
    // the check waits for it once (a second wait on its fence would never return).
    bool framebufferWorkerExecuted = false;
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    uint8_t checkFramebuffers = 1;
    int32_t lastWorkloadIndex = 0;
    VI lastVI;
    uint64_t lastImageHash = 0;
    uint64_t imageNumber = 0; // the last number given to a shown image (Present::imageId)
    uint32_t unchangedVICount = 0;
    VIHistory viHistory;
    std::array<VIFramebuffer, 8> viFramebuffers{};
    uint32_t viFramebufferIndex = 0; // the next record to overwrite
    // Builds one inspector frame (the application connects the game editor). Run on the Gfx
    // Thread in developer mode: at every full sync on the frame just recorded, before it is handed
    // on, and at every VI update while the debugger is paused. Empty: no inspector.
    std::function<void()> drawInspector;
    // The user configuration's developer mode (off without a configuration).
    bool developerModeOn() const;
    // The draw-call preset editor's state (the new rule "Create draw call mod" seeds).
    PresetEditor presetEditor;
    // The debugger's settings: its views, the interpolation weight and the free camera are copied
    // into each workload at the full sync and into each paused re-render; while `paused` the
    // game's lists are not interpreted.
    DebuggerState debugger;
    // The mouse position of the free camera's last inspector frame.
    CursorPosition freeCameraCursor;
    ProfilingTimer displayListTimer{ProfilingSamples};
    ProfilingTimer screenUpdateTimer{ProfilingSamples};
    ProfilingTimer viChangeTimer{ProfilingSamples};
    uint8_t saveConfigurationRequested = 0;
    uint64_t workloadCounter = 0;
    uint64_t presentCounter = 0;
    uint32_t sampleCountShift = 0; // log2 of the render targets' sample count
    StateContext context;
    // The per-frame extension values.
    float texcoordWrapPeriod[2] = {DefaultTexcoordWrapPeriod, DefaultTexcoordWrapPeriod};
    uint32_t texcoordWrapPadding[2] = {};
    uint16_t gameFrameRateOverride = NoFrameRateOverride;
    uint8_t renderToRAMOverride = NoRenderToRAMOverride; // 0xFF: the emulator configuration decides
    uint8_t vertexTestZActive = 0;
    float ditherNoiseStrength = DefaultDitherNoiseStrength;
    uint8_t extendedAddressing = 0; // addresses with bit 31 set are 31-bit physical addresses
    // Rules, materials and lights; empty until the inspector fills it.
    PresetLibrary presetLibrary;
    uint32_t readbackCounter = 0; // numbers the copy-to-RAM readbacks
    // Called at the full sync with the VI record of the early present ("Present Early"); the screen
    // update connects it. Empty: no early present.
    std::function<void(const VI&)> presentEarly;
    // Scratch of the full sync, kept from one to the next.
    std::unordered_set<RenderTarget*> resizedTargets;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs; // colour, depth
    std::vector<BufferUploader*> uploadersToWait;
    std::unordered_set<uint32_t> presentEarlyAddresses;
    // The ends of the renderPairs calls of the last copy-to-RAM pass, in order (what was rendered
    // at once); for the inspector's frame statistics.
    std::vector<uint32_t> renderedPieces;

private:
    // --- The parts of finalizeDrawCalls (state_finalize.cpp) ---
    // What every draw's finalisation reads: the user configuration (the defaults without one), the
    // enhancements' level-of-detail scaling and whether the shaders use high-precision colour.
    struct DrawFinalizeSettings {
        const UserConfiguration* user = nullptr;
        bool enhancedScaleLOD = false;
        bool highPrecisionColor = false;
    };
    // Where a draw lies in the workload, for its developer warnings.
    struct DrawCallPlace {
        uint32_t pair = 0;
        uint32_t projection = 0;
        uint32_t draw = 0;
    };
    // One draw's shader description (submitted to the shader cache unless fill) and GPU records.
    void finalizeDrawCall(Workload& target, FramebufferPair& pair, const Projection& projection, DrawCall& draw,
                          const DrawFinalizeSettings& settings, const DrawCallPlace& place);
    // The two-cycle blender's render flags of other-mode low word `omL`, with the developer
    // warning of a blender that has no fast path.
    uint32_t blenderFlags(Workload& target, uint32_t omL, uint32_t cycleType, bool developerMode,
                          const DrawCallPlace& place);
    // The flags of the draw's kind, filtering, texels, colour precision, sample count, level of
    // detail, upscaling, clipping, culling and shading (after its description's other modes are set).
    uint32_t drawModeFlags(const Projection& projection, const DrawCall& draw,
                           const DrawFinalizeSettings& settings) const;
    // The flags of the draw's tiles (raw TMEM, dynamic tiles or the two tiles' address modes and
    // samplers); marks the pair as needing a sync when a tile samples a framebuffer off the fast path.
    uint32_t tileFlags(const Workload& target, FramebufferPair& pair, const DrawCall& draw) const;
    // The draw's RDP parameters and dynamic render parameters appended to the workload.
    void appendDrawRecords(Workload& target, const DrawCall& draw);

    // --- The parts of updateScreen (state_screen_update.cpp) ---
    // What passes between them: the VI's view and pixel size, the shown framebuffer (its address
    // and width set only while the picture is visible), what changed, and the shown framebuffer's
    // hash with the range of game memory it covers, once taken.
    struct ScreenUpdate {
        VI::Size view;
        uint32_t pixelSize = 0;
        bool visible = false;
        uint32_t intervals = 1; // the VI intervals the update stands for
        uint32_t shownAddress = 0;
        uint32_t shownWidth = 0;
        bool changed = false;            // the VI registers differ from the last update's
        bool cpuDrawn = false;           // the CPU drew into the shown framebuffer
        bool imageChanged = false;       // the CPU-visible image
        bool frameChangeCounted = false; // a frame divisor pushed for this update
        bool framebufferHashed = false;
        uint64_t framebufferHash = 0;
        uint32_t hashedAddress = 0;
        uint64_t hashedBytes = 0;
    };
    // While the debugger holds rendering: the last entry presented again and the last workload
    // queued again as a paused one, after the inspector drew; true while rendering is still held.
    bool repeatPausedFrame(WorkloadQueue& workloads, PresentQueue& presents);
    // The VI intervals counted towards the frame divisor, a changed VI's framebuffer remembered.
    void countVIIntervals(const VI& vi, uint32_t viIntervals, ScreenUpdate& update);
    // The CPU's drawing into the shown framebuffer, taken into the state's targets and the entry's
    // operations when its game-memory hash changed.
    void takeShownFramebufferDrawing(Present& entry, PresentQueue& presents, ScreenUpdate& update);
    // The CPU-visible image at `originOffset` hashed, copied into the entry when it is to be
    // queued, and numbered.
    void takeShownImage(uint32_t originOffset, bool fromFullSync, Present& entry, ScreenUpdate& update);
    // The entry stamped and queued, and the shown framebuffer told to the workload queue. On a full
    // present queue it takes the place of the newest entry queued (replaceNewestQueued) rather than
    // wait for room, so that a slow renderer never holds the Gfx Thread, and with it the game.
    void queueScreenPresent(const VI& vi, bool fromFullSync, Present& entry, ScreenUpdate& update,
                            WorkloadQueue& workloads, PresentQueue& presents);
    // A visible update of several intervals that counted no change noted in the VI history: it
    // may hide swaps that undid each other.
    void countQuietUpdate(const ScreenUpdate& update);

    // Builds the multisampling description from the user configuration and the device and updates
    // sampleCountShift from it.
    trelm::RenderMultisampling currentMultisampling() const;
    void updateSampleCountShift();
    // The draw state of the changed kinds among `changes` copied into drawCall (updateDrawStatus
    // step 1).
    void copyChangedDrawState(uint32_t changes);
    // The texture tiles of the draw (updateDrawStatus step 2): the last records again when
    // RDP::reuseTileRecords can reuse them, else new ones from makeTextureTiles.
    inline void updateTextureTiles(Workload& target);
    // New texture-tile records for the draw's tiles, kept for reuse (updateTextureTiles).
    [[gnu::noinline]] void makeTextureTiles(Workload& target, uint32_t tlut);
    // The flushed draw call counted into the open draw-call group and its lights into the pair's
    // last projection (flushDrawCall).
    [[gnu::noinline]] void addDrawToProjection(const Workload& target, FramebufferPair& pair);
    void resolveTextureTile(Workload& target, FramebufferPair& pair, const DrawCall& draw, TextureTile& tile);
    // The full sync's steps on the workload being closed.
    void closeWorkload(Workload& target);
    // Its parts, in order. Framebuffer work recorded after the last pair was closed moved to the
    // end of the last pair.
    void appendPendingFramebufferWork(Workload& target);
    // The draw buffers and transforms uploaded (with the draw descriptor set for copy-to-RAM), and
    // the ubershader's pipelines awaited when draws need them; true when the GPU objects exist.
    bool uploadDrawRecords(Workload& target, bool copyToRAM);
    // With copy-to-RAM on the GPU, the pairs rendered and written back; else their texture loads
    // replayed and the uploads copied. True in the first case.
    bool renderOrReplayPairs(Workload& target, bool copyToRAM, bool gpu);
    // Evicted textures forgotten; after copy-to-RAM, game memory's framebuffer ranges hashed.
    void settleTexturesAndFramebuffers(bool copyToRAM, bool synchronised);
    // The workload stamped and handed to the ring, then the next slot begun.
    void handOverWorkload(Workload& target);

    Workload* workload = nullptr;
    std::vector<uint32_t> writebackScratch;
};

} // namespace Vexil
