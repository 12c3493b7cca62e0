#pragma once
// The framebuffer manager keeps one record per framebuffer address the RDP drew into and keeps
// the high-resolution render targets consistent with game memory:
// - texture loads that read framebuffer memory become tile copies (GPU copies of the render
//   target's region) that draws sample instead of the console-resolution bytes; TMEM regions
//   remember which words of texture memory hold framebuffer data;
// - a tile copy read with another pixel size or format is reinterpreted into another tile copy;
// - CPU writes into framebuffers are found by hashing their memory once per display list and
//   become operations that draw the new bytes into the targets, or discard the framebuffer when the
//   CPU rewrote a quarter of it or more.
// Its decisions are FramebufferOperation records in the workload's pairs; applyOperations sizes
// their tile copies and targets for a whole workload, process records their GPU work per list.
//
// Two instances exist: the display-list state's (Gfx Thread) and the shared one (workload thread
// and present thread, which serialise their use). Nothing here locks; the scratch lists of process
// belong to the instance and so to the one thread using it at a time.
//
// GPU lifetime: tile-copy textures and attachment sets live until clearTileCopies, reinterpretation
// sets are reused in order each frame; callers release them only after the fence of the last
// submission that used them.

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/framebuffer.h"
#include "vexil/framebuffer_operation.h"
#include "vexil/render_target.h"
#include "vexil/shader_constants.h"
#include "vexil/texture_pool.h"

namespace Vexil {

class ShaderLibrary;
class TextureCache;
struct FramebufferRAMCopyDescriptorSet;
struct RAMBuffer;
struct RenderWorker;
struct VI;
struct Workload;

// XXH3-64 of the tile's 32 raw bytes.
uint64_t hashTileDescriptor(const FramebufferTile& tile);

// Which words of texture memory hold framebuffer data.
struct TMEMRegion {
    uint32_t start = 0; // TMEM words (8 bytes each; 512 of them, the upper half from 256)
    uint32_t end = 0;
    FramebufferTile tile; // all zero when the words cannot be mapped onto a tile copy
    uint64_t tileId = 0;
    bool fromFramebuffer = false; // the load read bytes inside a framebuffer's written area

    bool hasTile() const;
};

struct TileCopy {
    uint64_t id = 0;
    std::unique_ptr<trelm::RenderTexture> texture;
    uint32_t textureWidth = 0; // multiples of 32
    uint32_t textureHeight = 0;
    uint32_t address = 0; // the source framebuffer
    uint32_t left = 0; // the region: scaled pixels in the shared instance, the requested size on the display-list side
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frame = 0; // the frame the display-list side last allocated it in
    bool ulScaleS = true;
    bool ulScaleT = true;
    uint32_t texelShift[2] = {};
    uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t ditherOffset[2] = {};
    uint32_t ditherMode = 0;
    float ratio = 1.0f;
    bool colorResized = false;
    bool depthResized = false;
    bool textureCreated = false;
    bool invalid = false;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer; // over texture; declared after it, so released first

    // Whether a tile copy's rectangle holds any pixel: left < right and top < bottom.
    static bool hasArea(const FramebufferTile& tile) { return tile.left < tile.right && tile.top < tile.bottom; }
};

inline bool TMEMRegion::hasTile() const { return TileCopy::hasArea(tile); }

// What findForTextureLoad found for a load.
struct TextureLoadMatch {
    uint64_t tileId = 0; // 0: no match
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t lineWidth = 0;
    uint8_t siz = 0;
    uint8_t fmt = 0;
    bool reinterpret = false;
    bool sampledFramebuffer = false; // the load overlaps words a framebuffer load wrote
};

class FramebufferManager {
public:
    std::unordered_map<uint32_t, Framebuffer> framebuffers;
    std::unordered_map<uint64_t, TileCopy> tileCopies;
    uint64_t tileCopyCount = 0; // the last id handed out; ids start at 1
    // Bound as the palette of every reinterpretation that has none: four zero texels, and every
    // palette entry reads beyond them as 0. Its upload buffer stays until the manager ends.
    std::unique_ptr<trelm::RenderTexture> tlutPlaceholder;
    std::unique_ptr<trelm::RenderBuffer> tlutPlaceholderUpload;
    std::vector<std::unique_ptr<FramebufferRAMCopyDescriptorSet>> reinterpretSets;
    uint32_t reinterpretSetCount = 0;
    std::list<TMEMRegion> tmemRegions; // newest first
    TexturePool texturePool;           // change textures that refill resized targets from game memory
    uint64_t frameCounter = 0;
    uint64_t changeCounter = 0;
    // Reinterpretation key values -> the tile copy made for them; emptied by resetFrame.
    std::unordered_map<uint64_t, uint64_t> reinterpretTargets;

    FramebufferManager();
    ~FramebufferManager();
    FramebufferManager(const FramebufferManager&) = delete;
    FramebufferManager& operator=(const FramebufferManager&) = delete;

    // --- Framebuffer records ---
    Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
    Framebuffer* find(uint32_t address);
    // The address of the framebuffer the VI shows.
    uint32_t resolveVIOrigin(const VI& vi);
    // The framebuffer with the largest changeId that overlaps [start, end).
    Framebuffer* findMostRecent(uint32_t start, uint32_t end);
    // The region of framebuffer F that a load of [start, end) reads, in framebuffer pixels. A
    // framebuffer whose rows hold no whole byte (width 0, or a 4-bit width of 1) is never a source.
    bool findTileSource(const Framebuffer& framebuffer, uint32_t start, uint32_t end, uint32_t lineWidth, uint32_t rows,
                        FramebufferTile& tile);
    void markOverlaps(const Framebuffer& framebuffer, uint32_t start, uint32_t end);
    void discardRange(const std::vector<uint32_t>& addresses);

    // --- Texture memory ---
    // Inserts the regions of a load at the front (a second one 256 words higher when split) and
    // lists them in `added` for the caller to give a tile.
    void addTMEMRegions(uint32_t address, uint32_t tmemAddress, uint32_t words, uint32_t mask, bool split,
                        bool fromFramebuffer, std::vector<TMEMRegion*>& added);
    // Cuts the words a load overwrites out of every region.
    void invalidateTMEM(uint32_t tmemAddress, uint32_t words, uint32_t mask);
    TextureLoadMatch findForTextureLoad(uint32_t tmemStart, uint32_t tmemEnd, uint32_t lineWidth, uint8_t siz,
                                        uint8_t fmt, bool checkSecondRange, uint32_t palette) const;
    uint64_t allocateTileCopy(uint32_t width, uint32_t height);

    // --- CPU changes between display lists (Gfx Thread) ---
    void uploadRAMChanges(RAMBuffer& ramBuffer, const uint8_t* rdram, uint32_t pairIndex);
    void checkRAMChanges(const uint8_t* rdram, std::vector<Framebuffer*>& changed, bool update);
    void hashRAMRanges(const uint8_t* rdram);
    // Compares each listed framebuffer's game memory with what the GPU wrote (waits for the worker
    // once per framebuffer) and turns the changes into WriteChanges operations of change textures
    // lent from `pool`, or discards framebuffers the CPU rewrote a quarter of or more.
    void recordOperations(RenderWorker* worker, const std::vector<Framebuffer*>& changed, TexturePool& pool,
                          const uint8_t* rdram, bool allowDiscard, std::vector<FramebufferOperation>& operations,
                          std::vector<uint32_t>& discarded, const ShaderLibrary& library);

    // --- Bookkeeping ---
    void resetFrame();
    void resetChangeCounters();
    void clearTMEMFlags();
    uint64_t nextChangeId() { return ++changeCounter; }
    uint64_t currentFrame() const { return frameCounter; }

    // --- GPU work of the operations (framebuffer_operations.cpp) ---
    // Sizes the tile copies and render targets of one operation list; targets that grew go into
    // `resized`.
    void applyOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                         const ResolutionScale& scale, RenderTargetManager& targets,
                         std::unordered_set<RenderTarget*>& resized);
    // Records the GPU work of one operation list. Palettes come from the texture cache (may be
    // null) at `timeStamp`.
    void process(RenderWorker* worker, Workload& workload, const RAMBuffer& ramBuffer, const ShaderLibrary& library,
                 TextureCache* textureCache, const std::vector<FramebufferOperation>& operations,
                 RenderTargetManager& targets, const ResolutionScale& scale, uint32_t pairIndex, uint64_t timeStamp);
    void processVI(RenderWorker* worker, Workload& workload, const RAMBuffer& ramBuffer, const ShaderLibrary& library,
                   TextureCache* textureCache, const std::vector<FramebufferOperation>& operations,
                   RenderTargetManager& targets, const ResolutionScale& scale, uint32_t pairIndex, uint64_t timeStamp,
                   std::unordered_set<RenderTarget*>& resized);
    // The operations recorded for a present (recordOperations makes only WriteChanges, whose change
    // textures stay lent from `changes` until the caller releases them): the targets sized, then
    // each change written into the target that last received its framebuffer's drawing.
    void processVI(RenderWorker* worker, TexturePool& changes, const ShaderLibrary& library,
                   const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                   const ResolutionScale& scale, std::unordered_set<RenderTarget*>& resized);
    void setupTileCopy(RenderWorker* worker, const FramebufferOperation& operation, const ResolutionScale& scale,
                       RenderTargetManager& targets, std::unordered_set<RenderTarget*>& resized);
    void setupReinterpret(RenderWorker* worker, const FramebufferOperation& operation, bool highPrecisionColor);
    void recordTileCopy(RenderWorker* worker, const FramebufferOperation& operation, const RAMBuffer& ramBuffer,
                        const ShaderLibrary& library, RenderTargetManager& targets, uint32_t pairIndex);
    void recordReinterpret(RenderWorker* worker, const FramebufferOperation& operation, const ShaderLibrary& library,
                           TextureCache* textureCache, uint64_t timeStamp);
    void writeChanges(RenderWorker* worker, const FramebufferOperation& operation, TexturePool& changes,
                      const ShaderLibrary& library, RenderTargetManager& targets);
    void resetDescriptorSetCount() { reinterpretSetCount = 0; }
    void clearTileCopies();

private:
    struct TileCopyDraw {
        trelm::RenderTexture* destination = nullptr;
        trelm::RenderFramebuffer* framebuffer = nullptr;
        trelm::RenderDescriptorSet* set = nullptr;
        float rect[4] = {}; // source left, source top, width, height
    };
    struct ReinterpretDispatch {
        trelm::RenderTexture* source = nullptr;
        trelm::RenderTexture* destination = nullptr;
        FbReinterpretCB constants;
        trelm::RenderDescriptorSet* set = nullptr;
    };

    // Makes the copy's texture (rounded up to 32) and attachment set when missing or too small.
    void prepareTileCopyTexture(RenderWorker* worker, TileCopy& copy, bool highPrecisionColor);
    trelm::RenderTexture* placeholderPalette(RenderWorker* worker);

    // Scratch of process, emptied at its start and reused.
    std::vector<TileCopyDraw> tileCopyDraws;
    std::vector<RenderTarget*> tileCopySources;
    std::vector<ReinterpretDispatch> reinterpretDispatches;
    std::vector<trelm::RenderTexture*> newTextures;
    std::vector<trelm::RenderTextureBarrier> textureBarriers;
};

} // namespace Vexil
