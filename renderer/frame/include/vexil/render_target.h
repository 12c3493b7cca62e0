#pragma once
// Render targets: the GPU image behind one game framebuffer, a colour or a depth image at the
// framebuffer's address, drawn at a higher resolution than the console's. A target owns its
// textures, views, attachment sets and descriptor sets and records the passes that move pixels
// between targets: clears, colour/depth reinterpretation copies, multisample resolves,
// downsampling, and drawing pixels that came from game memory.
//
// Lifetime: a target is made empty by its manager, gets its textures at the first resize, only
// ever grows, and is destroyed with the manager or by destroyAll. Every object is made lazily and
// kept until the size, the multiplier or the settings change, so a steady frame makes no GPU
// objects. A descriptor set is written once, when it is made: a set bound in a list still being
// recorded is never rewritten. Objects are released only by the caller's resize or destroyAll,
// after the fence of the last submission that used them.
//
// Threads: nothing here locks. The display-list state's manager is used only on the Gfx Thread;
// the shared one by the workload and present threads, which serialise their use. A target's
// commands go into the list of the worker passed in, which the caller submits.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "trelm/render_interface.h"

namespace Vexil {

class ShaderLibrary;
struct RenderWorker;
struct TexturePoolEntry;
struct RenderTargetTextureDescriptorSet;
struct TextureDescriptorSet;
struct BoxFilterDescriptorSet;
struct TileCopyReadDescriptorSet;

// Which image of a framebuffer a target holds.
enum class RenderTargetUsage : uint32_t { Color = 1, Depth = 2 };

// Hashed as its 16 raw bytes.
struct RenderTargetKey {
    uint32_t address = 0; // rdram offset of the framebuffer, as the RDP's image command gives it
    uint32_t width = 0;   // framebuffer width in pixels
    uint32_t siz = 0;     // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint32_t usage = 0;   // RenderTargetUsage

    bool operator==(const RenderTargetKey& other) const = default;
    uint64_t hash() const;
};
static_assert(sizeof(RenderTargetKey) == 16);

// The frame's scale record: horizontal and vertical resolution scale, then two further factors
// carried unchanged.
struct ResolutionScale {
    float x = 1.0f;
    float y = 1.0f;
    float further[2] = {};
};

inline constexpr uint32_t MaxScaledDimension = 16384;

// Scaled sizes are lroundf of the product, at least 1 (a rounded value below 2 becomes 1) and at
// most 16384. alignOffset aligns the scaled width's centring to the rounded vertical scale.
void computeScaledSize(uint32_t width, uint32_t height, const ResolutionScale& scale, uint32_t& scaledWidth,
                       uint32_t& scaledHeight, int32_t& alignOffset);
// The scale with only its horizontal factor changed so that `width` scales to an even width.
ResolutionScale computeScaleForWidth(uint32_t width, const ResolutionScale& scale);
// Whether a framebuffer `width` pixels wide is drawn widened to the output's aspect ratio (by the
// frame's horizontal scale): one as wide as the picture the VI shows (`shownWidth`), or any while
// that width is unknown (0). Any other holds a view the game draws to sample it as a texture (a
// portrait, a monitor, a mirror): drawn widened, its projections would stand at the game's ratio in
// the middle of the target while tile copies read the target's whole width, so it is drawn at the
// game's aspect, its horizontal scale the vertical one and its projections as the game gave them.
bool drawnAtOutputAspect(uint32_t width, uint32_t shownWidth);
// Multisampling only with programmable sample locations: without them, one sample.
trelm::RenderMultisampling makeMultisampling(uint32_t sampleCount, bool sampleLocationsSupported);

class RenderTarget {
public:
    static constexpr trelm::RenderFormat depthBufferFormat = trelm::D32_FLOAT;
    static trelm::RenderFormat colorBufferFormat(bool highPrecisionColor) {
        return highPrecisionColor ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM;
    }

    std::unique_ptr<trelm::RenderTexture> texture;         // multisampled when the description says so
    std::unique_ptr<trelm::RenderTexture> resolvedTexture; // single-sample copy of a multisampled colour image
    std::unique_ptr<trelm::RenderTextureView> textureView;
    std::unique_ptr<trelm::RenderTextureView> resolvedTextureView;
    std::unique_ptr<trelm::RenderTexture> downsampledTexture; // "Render Target Downsampled"
    uint32_t downsampledMultiplier = 0;                       // what downsampledTexture was made for; 0 without one
    std::unique_ptr<trelm::RenderTexture>
        dummyTexture; // colour attachment beside a depth image ("Render Target Dummy")
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer; // colour: texture; depth: dummy and texture
    std::unique_ptr<trelm::RenderFramebuffer> resolvedFramebuffer;
    trelm::RenderMultisampling multisampling;
    trelm::RenderFormat format = trelm::UNKNOWN;
    std::unique_ptr<RenderTargetTextureDescriptorSet>
        sourceDescriptorSet;                                       // texture, when the source of a colour/depth copy
    std::unique_ptr<TextureDescriptorSet> tileSourceDescriptorSet; // sampled texture, when a tile copy reads it
    std::unique_ptr<TextureDescriptorSet> copyDescriptorSet; // texture, when the source of a shader copy or resolve
    std::unique_ptr<BoxFilterDescriptorSet> downsampleDescriptorSet;
    std::unique_ptr<TileCopyReadDescriptorSet>
        tileCopyDescriptorSet; // sampled texture, when written back to game memory
    uint32_t address = 0;
    uint32_t width = 0; // of texture; 0 before the first resize
    uint32_t height = 0;
    uint64_t generation = 0; // counts the times the textures were made
    uint32_t usage = 0;      // 2 depth, anything else colour
    ResolutionScale resolutionScale{1.0f, 1.0f, {0.0f, 0.0f}};
    uint32_t downsampleMultiplier = 1;
    int32_t alignOffset = 0;
    uint32_t alignRemainder = 0;
    bool resolvePending = false; // drawn into or cleared since the last resolve
    bool highPrecisionColor = false;

    RenderTarget(uint32_t address, uint32_t usage, const trelm::RenderMultisampling& multisampling,
                 bool highPrecisionColor);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    bool isDepth() const { return usage == uint32_t(RenderTargetUsage::Depth); }
    bool isEmpty() const { return texture == nullptr; }
    trelm::RenderTexture* sampledTexture() const { return resolvedTexture ? resolvedTexture.get() : texture.get(); }
    trelm::RenderTextureView* sampledTextureView() const {
        return resolvedTexture ? resolvedTextureView.get() : textureView.get();
    }

    // Grows the textures to cover width x height; true when they were made again (every view,
    // attachment set and descriptor set of the old ones is released then).
    bool resize(RenderWorker* worker, uint32_t width, uint32_t height);
    void clearColorTarget(RenderWorker* worker);
    void clearDepthTarget(RenderWorker* worker);
    // Draws the source into this target over the rectangle clamped to this target, converting a
    // depth image into a colour image or the other way round; records nothing for any other pair
    // or an empty rectangle.
    void copyFromTarget(RenderWorker* worker, RenderTarget* source, int32_t x, int32_t y, int32_t width, int32_t height,
                        const ShaderLibrary& library);
    // Copies a multisampled source of the same kind over the common area, with its scale record.
    void resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary& library);
    // Resolves a pending multisampled colour image into resolvedTexture.
    void resolve(RenderWorker* worker, const ShaderLibrary& library);
    // Averages the sampled image into downsampledTexture by downsampleMultiplier in 8 x 8 groups.
    void downsample(RenderWorker* worker, const ShaderLibrary& library);
    // Draws the changed pixels of a width x height piece of game memory, whose first row is
    // rowStart, at the target's resolution scale.
    void copyFromRAM(RenderWorker* worker, const TexturePoolEntry& change, uint32_t width, uint32_t height,
                     uint32_t rowStart, const ShaderLibrary& library);
    void setupDummy(RenderWorker* worker);
    void setResolvePending() { resolvePending = true; }
    void releaseTextures();

private:
    void resetTextures();
    void makeFramebuffer(RenderWorker* worker);
    void makeResolvedFramebuffer(RenderWorker* worker);
    // Full-screen textureCopyMS draw of the set's texture into the resolved image (or texture).
    void shaderCopy(RenderWorker* worker, trelm::RenderDescriptorSet* set, uint32_t x, uint32_t y, uint32_t w,
                    uint32_t h, const ShaderLibrary& library);
};

// Finds or makes render targets by key. Overrides are targets owned elsewhere (the workload
// thread's frame-interpolation target) that stand in for the owned one of a key.
class RenderTargetManager {
public:
    std::unordered_map<uint64_t, std::unique_ptr<RenderTarget>> targets;
    std::unordered_map<uint64_t, RenderTarget*> overrides;
    trelm::RenderMultisampling multisampling; // for targets made later
    bool highPrecisionColor = false;

    // Never null: a missing target is made without textures (the caller resizes it before use).
    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
    void insert(const RenderTargetKey& key, RenderTarget* target);
    void erase(const RenderTargetKey& key);
    void destroyAll();
    void setMultisampling(const trelm::RenderMultisampling& description) { multisampling = description; }
    void setColorFormatMode(bool highPrecision) { highPrecisionColor = highPrecision; }
};

// The description of one framebuffer pair's attachments, hashed as its 36 raw bytes: the colour
// and depth targets' keys (all zero without one) and a number the workload thread holds with its
// frame-interpolation target (0 otherwise).
struct TargetFramebufferKey {
    RenderTargetKey color;
    RenderTargetKey depth;
    uint32_t overrideNumber = 0;
};
static_assert(sizeof(TargetFramebufferKey) == 36);

// The attachment sets of colour/depth target pairs. Called by the thread that records the frame.
class TargetFramebufferCache {
public:
    struct Entry {
        TargetFramebufferKey key;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        std::unique_ptr<trelm::RenderFramebuffer> framebuffer;
        std::unique_ptr<trelm::RenderFramebuffer> readOnlyDepthFramebuffer; // only with a depth target
        uint64_t colorGeneration = 0;
        uint64_t depthGeneration = 0;
    };

    explicit TargetFramebufferCache(trelm::RenderDevice* renderDevice) : device(renderDevice) {}

    Entry& get(const TargetFramebufferKey& key, RenderTarget* colorTarget, RenderTarget* depthTarget);
    // Erases every entry over the target; called for each target whose resize made new textures.
    void removeTarget(const RenderTarget* target);
    void clear() { entries.clear(); }

    trelm::RenderDevice* device;
    std::unordered_map<uint64_t, Entry> entries;
};

} // namespace Vexil
