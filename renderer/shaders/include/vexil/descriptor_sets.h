#pragma once
// Descriptor-set definitions: the shape of every descriptor set the built-in shaders read, written
// once. A definition lists its bindings in order and keeps, per binding, the flat descriptor index
// at which the binding's range starts (the running total of the counts added before it); passes
// address descriptors by these members, never by binding numbers. Built without a device, a
// definition only describes its set for a pipeline layout (the layout builder copies the
// description); built with a device, it also owns a set of that shape for a pass to fill.
//
// A definition never changes after construction and takes no locks; any thread may build one. The
// shader names of the bindings are those the HLSL declares (renderer/shaders/hlsl); bindings no
// shader names are called bindingNN after their binding number.

#include <cstdint>
#include <memory>

#include "trelm/render_builders.h"
#include "trelm/render_interface.h"
#include "vexil/shader_library.h"

namespace Vexil {

struct DescriptorSetDefinition {
    trelm::RenderDescriptorSetBuilder builder;
    std::unique_ptr<trelm::RenderDescriptorSet> descriptorSet; // only when built with a device

    DescriptorSetDefinition() = default;
    DescriptorSetDefinition(const DescriptorSetDefinition&) = delete;
    DescriptorSetDefinition& operator=(const DescriptorSetDefinition&) = delete;

    const trelm::RenderDescriptorSetDesc& getDesc() const { return builder.getDesc(); }

protected:
    // Closes the builder and, with a device, creates the set (which keeps whatever the device made).
    void finish(trelm::RenderDevice* device, bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);
};

struct BicubicScalingDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    uint32_t gOutput = 0;
    uint32_t gSampler = 0; // nearest clamp/clamp
    explicit BicubicScalingDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device = nullptr);
};

struct BoxFilterDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    uint32_t gOutput = 0;
    explicit BoxFilterDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct ComposeDescriptorSet : DescriptorSetDefinition {
    uint32_t gSampler = 0; // linear clamp/clamp
    uint32_t binding1 = 0;
    uint32_t gDiffuse = 0;
    uint32_t gDirectLight = 0;
    uint32_t gIndirectLight = 0;
    uint32_t gReflection = 0;
    uint32_t gRefraction = 0;
    uint32_t gTransparent = 0;
    explicit ComposeDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device = nullptr);
};

struct FramebufferChangeBufferDescriptorSet : DescriptorSetDefinition {
    uint32_t gOutputCount = 0;
    explicit FramebufferChangeBufferDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct FramebufferChangeCopyDescriptorSet : DescriptorSetDefinition {
    uint32_t gNewInput = 0;
    uint32_t gCurInput = 0;
    uint32_t gOutputCount = 0;
    explicit FramebufferChangeCopyDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct FramebufferChangePoolDescriptorSet : DescriptorSetDefinition {
    uint32_t gOutputChangeColor = 0;
    uint32_t gOutputChangeDepth = 0;
    uint32_t gOutputChangeBoolean = 0;
    explicit FramebufferChangePoolDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct FramebufferChangePoolMultisampleDescriptorSet : DescriptorSetDefinition {
    uint32_t gColor = 0;
    uint32_t gDepth = 0;
    uint32_t gBoolean = 0;
    explicit FramebufferChangePoolMultisampleDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct FramebufferRAMCopyDescriptorSet : DescriptorSetDefinition {
    uint32_t gInputColor = 0;
    uint32_t gInputTLUT = 0;
    uint32_t gOutput = 0;
    explicit FramebufferRAMCopyDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct TileCopyWriteDescriptorSet : DescriptorSetDefinition {
    uint32_t gOutput = 0;
    explicit TileCopyWriteDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct TileCopyReadDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    explicit TileCopyReadDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct TextureFilterDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    uint32_t gOutput = 0;
    uint32_t gSampler = 0; // nearest clamp/clamp
    explicit TextureFilterDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device = nullptr);
};

struct HistogramAverageDescriptorSet : DescriptorSetDefinition {
    uint32_t LuminanceHistogram = 0;
    uint32_t LuminanceOutput = 0;
    explicit HistogramAverageDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct HistogramClearDescriptorSet : DescriptorSetDefinition {
    uint32_t LuminanceHistogram = 0;
    explicit HistogramClearDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct HistogramSetDescriptorSet : DescriptorSetDefinition {
    uint32_t LuminanceOutput = 0;
    explicit HistogramSetDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct LuminanceHistogramDescriptorSet : DescriptorSetDefinition {
    uint32_t HDRTexture = 0;
    uint32_t LuminanceHistogram = 0;
    explicit LuminanceHistogramDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct FramebufferRendererBufferDescriptorSet : DescriptorSetDefinition {
    uint32_t srcModifyPos = 0;
    uint32_t screenPos = 0;
    explicit FramebufferRendererBufferDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct FramebufferRendererDrawDescriptorSet : DescriptorSetDefinition {
    uint32_t srcPos = 0;
    uint32_t srcVel = 0;
    uint32_t srcTc = 0;
    uint32_t srcTcVel = 0;
    uint32_t srcCol = 0;
    uint32_t srcNorm = 0;
    uint32_t srcViewProjIndices = 0;
    uint32_t srcWorldIndices = 0;
    uint32_t srcFogIndices = 0;
    uint32_t srcLightIndices = 0;
    uint32_t srcLightCounts = 0;
    uint32_t srcLookAtIndices = 0;
    uint32_t rspViewportVector = 0;
    uint32_t rspFogVector = 0;
    uint32_t rspLightVector = 0;
    uint32_t rspLookAtVector = 0;
    uint32_t viewProjTransforms = 0;
    uint32_t worldTransforms = 0;
    uint32_t dstPos = 0;
    uint32_t dstTc = 0;
    uint32_t dstCol = 0;
    explicit FramebufferRendererDrawDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct RSPSmoothNormalDescriptorSet : DescriptorSetDefinition {
    uint32_t srcWorldPos = 0;
    uint32_t srcCol = 0;
    uint32_t srcFaceIndices = 0;
    uint32_t dstWorldNorm = 0;
    explicit RSPSmoothNormalDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct WorkloadDescriptorSet : DescriptorSetDefinition {
    uint32_t srcPos = 0;
    uint32_t srcVel = 0;
    uint32_t srcNorm = 0;
    uint32_t srcIndices = 0;
    uint32_t worldMats = 0;
    uint32_t invTWorldMats = 0;
    uint32_t prevWorldMats = 0;
    uint32_t dstPos = 0;
    uint32_t dstNorm = 0;
    uint32_t dstVel = 0;
    explicit WorkloadDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct TextureDecodeDescriptorSet : DescriptorSetDefinition {
    uint32_t TMEM = 0;
    uint32_t RGBA32 = 0;
    explicit TextureDecodeDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct TextureDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    explicit TextureDescriptorSet(trelm::RenderDevice* device = nullptr);
};

// The same layout, kept by a render target as the source of its copies.
struct RenderTargetTextureDescriptorSet : TextureDescriptorSet {
    using TextureDescriptorSet::TextureDescriptorSet;
};

// The sampler is baked into the set's layout: a user that changes samplers makes a new set.
struct VideoInterfaceDescriptorSet : DescriptorSetDefinition {
    uint32_t gInput = 0;
    uint32_t gSampler = 0;
    explicit VideoInterfaceDescriptorSet(const trelm::RenderSampler* sampler, trelm::RenderDevice* device = nullptr);
};

struct PostProcessDescriptorSet : DescriptorSetDefinition {
    uint32_t RtParams = 0;
    uint32_t gInput = 0;
    uint32_t gFlow = 0;
    uint32_t gLumaAvg = 0;
    uint32_t gSampler = 0; // linear clamp/clamp
    explicit PostProcessDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device = nullptr);
};

// Set 0 of the raster pipelines. The acceleration structure of binding 26 exists only on a device
// with ray tracing; without it binding26 holds 0 and every index after it is one lower.
struct RasterDescriptorSet : DescriptorSetDefinition {
    uint32_t FrParams = 0;
    uint32_t instanceRDPParams = 0;
    uint32_t RDPTiles = 0;
    uint32_t GPUTiles = 0;
    uint32_t instanceRenderIndices = 0;
    uint32_t DynamicRenderParams = 0;
    uint32_t gLinearWrapWrapSampler = 0;
    uint32_t gLinearWrapMirrorSampler = 0;
    uint32_t gLinearWrapClampSampler = 0;
    uint32_t gLinearMirrorWrapSampler = 0;
    uint32_t gLinearMirrorMirrorSampler = 0;
    uint32_t gLinearMirrorClampSampler = 0;
    uint32_t gLinearClampWrapSampler = 0;
    uint32_t gLinearClampMirrorSampler = 0;
    uint32_t gLinearClampClampSampler = 0;
    uint32_t gNearestWrapWrapSampler = 0;
    uint32_t gNearestWrapMirrorSampler = 0;
    uint32_t gNearestWrapClampSampler = 0;
    uint32_t gNearestMirrorWrapSampler = 0;
    uint32_t gNearestMirrorMirrorSampler = 0;
    uint32_t gNearestMirrorClampSampler = 0;
    uint32_t gNearestClampWrapSampler = 0;
    uint32_t gNearestClampMirrorSampler = 0;
    uint32_t gNearestClampClampSampler = 0;
    uint32_t RtParams = 0;
    uint32_t binding26 = 0; // acceleration structure
    uint32_t binding27 = 0; // 27 to 35: byte-address buffers
    uint32_t binding28 = 0;
    uint32_t binding29 = 0;
    uint32_t binding30 = 0;
    uint32_t binding31 = 0;
    uint32_t binding32 = 0;
    uint32_t binding33 = 0;
    uint32_t binding34 = 0;
    uint32_t binding35 = 0;
    uint32_t binding36 = 0; // 36 to 40: structured buffers
    uint32_t binding37 = 0;
    uint32_t binding38 = 0;
    uint32_t binding39 = 0;
    uint32_t binding40 = 0;
    uint32_t binding41 = 0; // 41 to 44: read-write formatted buffers
    uint32_t binding42 = 0;
    uint32_t binding43 = 0;
    uint32_t binding44 = 0;
    uint32_t binding45 = 0; // 45 to 66: read-write textures
    uint32_t gShadingPosition = 0;
    uint32_t gShadingNormal = 0;
    uint32_t gShadingSpecular = 0;
    uint32_t gDiffuse = 0;
    uint32_t gInstanceId = 0;
    uint32_t gDirectLightAccum = 0;
    uint32_t gIndirectLightAccum = 0;
    uint32_t gReflection = 0;
    uint32_t gRefraction = 0;
    uint32_t gTransparent = 0;
    uint32_t gFlow = 0;
    uint32_t gReactiveMask = 0;
    uint32_t gLockMask = 0;
    uint32_t binding59 = 0;
    uint32_t gDepth = 0;
    uint32_t binding61 = 0;
    uint32_t binding62 = 0;
    uint32_t binding63 = 0;
    uint32_t binding64 = 0;
    uint32_t gFilteredDirectLight = 0;
    uint32_t gFilteredIndirectLight = 0;
    uint32_t binding67 = 0; // texture
    RasterDescriptorSet(const ShaderLibrary& library, bool raytracing, trelm::RenderDevice* device = nullptr);
};

// Set 3 of the raster pipelines, set 1 of the vertex depth test.
struct RasterFramebufferDescriptorSet : DescriptorSetDefinition {
    uint32_t FbParams = 0;
    uint32_t binding1 = 0;
    uint32_t gBackgroundDepth = 0;
    explicit RasterFramebufferDescriptorSet(trelm::RenderDevice* device = nullptr);
};

struct RasterBufferDescriptorSet : DescriptorSetDefinition {
    uint32_t screenPos = 0;
    uint32_t srcFaceIndices = 0;
    uint32_t dstFaceIndices = 0;
    explicit RasterBufferDescriptorSet(trelm::RenderDevice* device = nullptr);
};

// Sets 1 and 2 of the raster pipeline layout, chosen for the whole run by the device's
// descriptor-indexing capability: one unbounded texture array read as 2D textures (set 1) and as
// one-dimensional TMEM textures (set 2) with it; eight tile textures with eight samplers (set 1) and
// one TMEM buffer (set 2) without it.
struct TextureCacheDescriptorSet {
    // One unbounded texture range. The layout (capacity 0) declares DeclaredCount descriptors; a set
    // holds `capacity` of them.
    struct textureArray : DescriptorSetDefinition {
        static constexpr uint32_t DeclaredCount = 8192;
        uint32_t gTextures = 0;
        uint32_t gTMEM = 0;
        uint32_t capacity = 0;
        explicit textureArray(uint32_t capacity, trelm::RenderDevice* device = nullptr);

        // The capacity of a new set for textureCount textures: one and a half times
        // textureCount + 1, rounded down.
        static uint32_t capacityFor(uint32_t textureCount);
        // Keeps `set` while it holds at least textureCount + 1 descriptors; otherwise replaces it by
        // a new one of capacityFor(textureCount). Returns true when it made a new set.
        static bool reserve(std::unique_ptr<textureArray>& set, uint32_t textureCount, trelm::RenderDevice* device);
    };

    struct textureAndSamplers : DescriptorSetDefinition {
        uint32_t gTileTexture[8] = {}; // bindings 0 to 7
        uint32_t gTileSampler[8] = {}; // bindings 8 to 15, not immutable
        explicit textureAndSamplers(trelm::RenderDevice* device = nullptr);
    };

    struct byteAddressBuffer : DescriptorSetDefinition {
        uint32_t gTMEMPool = 0;
        explicit byteAddressBuffer(trelm::RenderDevice* device = nullptr);
    };

    // Adds sets 1 and 2 to the layout builder (which copies them).
    TextureCacheDescriptorSet(trelm::RenderPipelineLayoutBuilder& layoutBuilder,
                              const trelm::RenderDeviceCapabilities& capabilities);
};

} // namespace Vexil
