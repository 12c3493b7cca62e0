/*
 * Describes the resource bindings of the renderer's shader passes, with one constructor for each
 * set. A constructor opens its builder with begin, adds ranges in ascending binding order, keeps
 * the indices the add calls return, and ends with finish, which closes the description and, given
 * a device, creates the descriptor set from it. Without a device only the builder is filled, which
 * is enough to add the set to a pipeline layout. The binding numbers have to agree with the
 * shaders that use the set. Samplers are fixed into the description, so the ShaderLibrary's common
 * set-up has to run before a set that uses them is built.
 */
#include "vexil/descriptor_sets.h"

#include <algorithm>

namespace Vexil {

namespace {

// Appends one immutable-sampler range holding a single sampler.
uint32_t addSampler(trelm::RenderDescriptorSetBuilder& builder, uint32_t binding, const trelm::RenderSampler* sampler) {
    // The builder takes an array of samplers, so the address of the parameter serves as an array
    // of one; it is valid only during this call.
    return builder.addImmutableSampler(binding, &sampler, 1);
}

} // namespace

// The last step of every constructor here: no range may be added after it. A null device leaves
// descriptorSet as it was, so such an object can describe a layout but has nothing to bind. The
// boundless arguments matter only to a set whose last range is an array sized when the set is
// created, as in textureArray.
void DescriptorSetDefinition::finish(trelm::RenderDevice* device, bool lastRangeIsBoundless,
                                     uint32_t boundlessRangeSize) {
    builder.end(lastRangeIsBoundless, boundlessRangeSize);
    if (device != nullptr) {
        descriptorSet = device->createDescriptorSet(builder.getDesc());
    }
}

// The sampler is part of the layout, not written per set, so the filter cannot change without a
// different layout. While the library's samplers are still empty, the pointer handed on here is
// null.
BicubicScalingDescriptorSet::BicubicScalingDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    gSampler = addSampler(builder, 3, library.nearestSamplers.clampClamp.get());
    finish(device);
}

BoxFilterDescriptorSet::BoxFilterDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    finish(device);
}

// The sampler comes first, at binding 0, and the seven textures follow at 1 to 7; the other sets
// with a sampler of the library's place it after their textures or buffers.
ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device) {
    builder.begin();
    gSampler = addSampler(builder, 0, library.linearSamplers.clampClamp.get());
    binding1 = builder.addTexture(1);
    gDiffuse = builder.addTexture(2);
    gDirectLight = builder.addTexture(3);
    gIndirectLight = builder.addTexture(4);
    gReflection = builder.addTexture(5);
    gRefraction = builder.addTexture(6);
    gTransparent = builder.addTexture(7);
    finish(device);
}

FramebufferChangeBufferDescriptorSet::FramebufferChangeBufferDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gOutputCount = builder.addReadWriteStructuredBuffer(0);
    finish(device);
}

// gOutputCount sits at binding 3 here but at 0 in FramebufferChangeBufferDescriptorSet, so the
// index kept by one object must not be used to write the other's set.
FramebufferChangeCopyDescriptorSet::FramebufferChangeCopyDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gNewInput = builder.addFormattedBuffer(1);
    gCurInput = builder.addFormattedBuffer(2);
    gOutputCount = builder.addReadWriteStructuredBuffer(3);
    finish(device);
}

// The three images are writable and start at binding 0. The multisample variant below binds its
// three as read-only textures from binding 1, so the two layouts cannot stand in for each other.
FramebufferChangePoolDescriptorSet::FramebufferChangePoolDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gOutputChangeColor = builder.addReadWriteTexture(0);
    gOutputChangeDepth = builder.addReadWriteTexture(1);
    gOutputChangeBoolean = builder.addReadWriteTexture(2);
    finish(device);
}

FramebufferChangePoolMultisampleDescriptorSet::FramebufferChangePoolMultisampleDescriptorSet(
    trelm::RenderDevice* device) {
    builder.begin();
    gColor = builder.addTexture(1);
    gDepth = builder.addTexture(2);
    gBoolean = builder.addTexture(3);
    finish(device);
}

FramebufferRAMCopyDescriptorSet::FramebufferRAMCopyDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gInputColor = builder.addTexture(1);
    gInputTLUT = builder.addTexture(2);
    gOutput = builder.addReadWriteTexture(3);
    finish(device);
}

TileCopyWriteDescriptorSet::TileCopyWriteDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gOutput = builder.addReadWriteFormattedBuffer(1);
    finish(device);
}

// Reads through a texture at binding 0, while TileCopyWriteDescriptorSet writes through a
// formatted buffer at binding 1: the two differ in both resource kind and binding.
TileCopyReadDescriptorSet::TileCopyReadDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(0);
    finish(device);
}

TextureFilterDescriptorSet::TextureFilterDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gOutput = builder.addReadWriteTexture(2);
    gSampler = addSampler(builder, 3, library.nearestSamplers.clampClamp.get());
    finish(device);
}

// The histogram sets reuse member names with different access and bindings: LuminanceHistogram is
// read-only at 1 here, writable at 0 in the clear set and writable at 2 in
// LuminanceHistogramDescriptorSet. LuminanceOutput is at 2 here and at 1 in
// HistogramSetDescriptorSet.
HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addByteAddressBuffer(1);
    LuminanceOutput = builder.addReadWriteTexture(2);
    finish(device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(0);
    finish(device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    LuminanceOutput = builder.addReadWriteTexture(1);
    finish(device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    HDRTexture = builder.addTexture(1);
    LuminanceHistogram = builder.addReadWriteByteAddressBuffer(2);
    finish(device);
}

FramebufferRendererBufferDescriptorSet::FramebufferRendererBufferDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    srcModifyPos = builder.addFormattedBuffer(1);
    screenPos = builder.addReadWriteStructuredBuffer(2);
    finish(device);
}

// Bindings run in three blocks: formatted inputs at 1 to 12, whose element format comes from the
// buffer view, structured inputs at 13 to 18, whose layout the shader declares, and writable
// structured outputs at 19 to 21. A new input placed inside a block moves every later binding, in
// the shader too.
FramebufferRendererDrawDescriptorSet::FramebufferRendererDrawDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcTc = builder.addFormattedBuffer(3);
    srcTcVel = builder.addFormattedBuffer(4);
    srcCol = builder.addFormattedBuffer(5);
    srcNorm = builder.addFormattedBuffer(6);
    srcViewProjIndices = builder.addFormattedBuffer(7);
    srcWorldIndices = builder.addFormattedBuffer(8);
    srcFogIndices = builder.addFormattedBuffer(9);
    srcLightIndices = builder.addFormattedBuffer(10);
    srcLightCounts = builder.addFormattedBuffer(11);
    srcLookAtIndices = builder.addFormattedBuffer(12);
    rspViewportVector = builder.addStructuredBuffer(13);
    rspFogVector = builder.addStructuredBuffer(14);
    rspLightVector = builder.addStructuredBuffer(15);
    rspLookAtVector = builder.addStructuredBuffer(16);
    viewProjTransforms = builder.addStructuredBuffer(17);
    worldTransforms = builder.addStructuredBuffer(18);
    dstPos = builder.addReadWriteStructuredBuffer(19);
    dstTc = builder.addReadWriteStructuredBuffer(20);
    dstCol = builder.addReadWriteStructuredBuffer(21);
    finish(device);
}

RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    srcWorldPos = builder.addStructuredBuffer(1);
    srcCol = builder.addStructuredBuffer(2);
    srcFaceIndices = builder.addStructuredBuffer(3);
    dstWorldNorm = builder.addReadWriteStructuredBuffer(4);
    finish(device);
}

// Formatted inputs take 1 to 4, the three matrix buffers 5 to 7 and the writable outputs 8 to 10.
// srcNorm is at 3 here but at 6 in FramebufferRendererDrawDescriptorSet, so the similar names do
// not make the layouts interchangeable.
WorkloadDescriptorSet::WorkloadDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    srcPos = builder.addFormattedBuffer(1);
    srcVel = builder.addFormattedBuffer(2);
    srcNorm = builder.addFormattedBuffer(3);
    srcIndices = builder.addFormattedBuffer(4);
    worldMats = builder.addStructuredBuffer(5);
    invTWorldMats = builder.addStructuredBuffer(6);
    prevWorldMats = builder.addStructuredBuffer(7);
    dstPos = builder.addReadWriteStructuredBuffer(8);
    dstNorm = builder.addReadWriteStructuredBuffer(9);
    dstVel = builder.addReadWriteStructuredBuffer(10);
    finish(device);
}

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    TMEM = builder.addTexture(1);
    RGBA32 = builder.addReadWriteTexture(2);
    finish(device);
}

TextureDescriptorSet::TextureDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    finish(device);
}

// The caller picks the sampler, which becomes part of this set's layout; switching to another
// filter takes another object built with that sampler.
VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const trelm::RenderSampler* sampler,
                                                         trelm::RenderDevice* device) {
    builder.begin();
    gInput = builder.addTexture(1);
    gSampler = addSampler(builder, 2, sampler);
    finish(device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary& library, trelm::RenderDevice* device) {
    builder.begin();
    RtParams = builder.addConstantBuffer(0);
    gInput = builder.addTexture(1);
    gFlow = builder.addTexture(2);
    gLumaAvg = builder.addTexture(3);
    gSampler = addSampler(builder, 4, library.linearSamplers.clampClamp.get());
    finish(device);
}

// The widest set, covering bindings 1 to 67. The value of raytracing changes the layout, so a set
// and the pipeline layout it is bound with have to be built with the same value.
RasterDescriptorSet::RasterDescriptorSet(const ShaderLibrary& library, bool raytracing, trelm::RenderDevice* device) {
    // pointers() returns the samplers in SamplerSet's member order, with border/border last at
    // index 9. The member tables below must list their entries in that same order.
    const std::array<const trelm::RenderSampler*, SamplerSet::Count> linear = library.linearSamplers.pointers();
    const std::array<const trelm::RenderSampler*, SamplerSet::Count> nearest = library.nearestSamplers.pointers();
    builder.begin();
    FrParams = builder.addConstantBuffer(1);
    instanceRDPParams = builder.addStructuredBuffer(2);
    RDPTiles = builder.addStructuredBuffer(3);
    GPUTiles = builder.addStructuredBuffer(4);
    instanceRenderIndices = builder.addStructuredBuffer(5);
    DynamicRenderParams = builder.addStructuredBuffer(6);
    // The first nine samplers of each set; the border/border samplers are not part of the raster set.
    uint32_t* const linearMembers[] = {
        &gLinearWrapWrapSampler,   &gLinearWrapMirrorSampler,   &gLinearWrapClampSampler,
        &gLinearMirrorWrapSampler, &gLinearMirrorMirrorSampler, &gLinearMirrorClampSampler,
        &gLinearClampWrapSampler,  &gLinearClampMirrorSampler,  &gLinearClampClampSampler};
    uint32_t* const nearestMembers[] = {
        &gNearestWrapWrapSampler,   &gNearestWrapMirrorSampler,   &gNearestWrapClampSampler,
        &gNearestMirrorWrapSampler, &gNearestMirrorMirrorSampler, &gNearestMirrorClampSampler,
        &gNearestClampWrapSampler,  &gNearestClampMirrorSampler,  &gNearestClampClampSampler};
    // Linear samplers take bindings 7 to 15 and nearest ones 16 to 24. For example, i = 5 is
    // mirror/clamp in both sets and lands at binding 12 for linear and 21 for nearest.
    for (uint32_t i = 0; i < 9; i++) {
        *linearMembers[i] = addSampler(builder, 7 + i, linear[i]);
    }
    for (uint32_t i = 0; i < 9; i++) {
        *nearestMembers[i] = addSampler(builder, 16 + i, nearest[i]);
    }
    RtParams = builder.addConstantBuffer(25);
    // Without ray tracing, binding 26 is left out and binding26 is not assigned. The later ranges
    // name their bindings explicitly, so they stay at 27 and up either way.
    if (raytracing) {
        binding26 = builder.addAccelerationStructure(26);
    }
    uint32_t* const byteAddressMembers[] = {&binding27, &binding28, &binding29, &binding30, &binding31,
                                            &binding32, &binding33, &binding34, &binding35};
    // Fills bindings 27 to 35. This and the next loops rely on the table's order and on a literal
    // count equal to its length, so a changed table needs its count and the following start
    // numbers changed with it.
    for (uint32_t i = 0; i < 9; i++) {
        *byteAddressMembers[i] = builder.addByteAddressBuffer(27 + i);
    }
    uint32_t* const structuredMembers[] = {&binding36, &binding37, &binding38, &binding39, &binding40};
    for (uint32_t i = 0; i < 5; i++) {
        *structuredMembers[i] = builder.addStructuredBuffer(36 + i);
    }
    uint32_t* const formattedMembers[] = {&binding41, &binding42, &binding43, &binding44};
    for (uint32_t i = 0; i < 4; i++) {
        *formattedMembers[i] = builder.addReadWriteFormattedBuffer(41 + i);
    }
    uint32_t* const imageMembers[] = {&binding45,
                                      &gShadingPosition,
                                      &gShadingNormal,
                                      &gShadingSpecular,
                                      &gDiffuse,
                                      &gInstanceId,
                                      &gDirectLightAccum,
                                      &gIndirectLightAccum,
                                      &gReflection,
                                      &gRefraction,
                                      &gTransparent,
                                      &gFlow,
                                      &gReactiveMask,
                                      &gLockMask,
                                      &binding59,
                                      &gDepth,
                                      &binding61,
                                      &binding62,
                                      &binding63,
                                      &binding64,
                                      &gFilteredDirectLight,
                                      &gFilteredIndirectLight};
    // Fills bindings 45 to 66. The numbered names help to check the order: index 14 is binding59
    // and 45 + 14 = 59; the last entry, index 21, gets 66, just before the texture at 67.
    for (uint32_t i = 0; i < 22; i++) {
        *imageMembers[i] = builder.addReadWriteTexture(45 + i);
    }
    binding67 = builder.addTexture(67);
    finish(device);
}

RasterFramebufferDescriptorSet::RasterFramebufferDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    FbParams = builder.addConstantBuffer(0);
    binding1 = builder.addTexture(1);
    gBackgroundDepth = builder.addTexture(2);
    finish(device);
}

// screenPos is read-only at binding 1 here, but writable at binding 2 in
// FramebufferRendererBufferDescriptorSet.
RasterBufferDescriptorSet::RasterBufferDescriptorSet(trelm::RenderDevice* device) {
    builder.begin();
    screenPos = builder.addStructuredBuffer(1);
    srcFaceIndices = builder.addStructuredBuffer(2);
    dstFaceIndices = builder.addReadWriteStructuredBuffer(3);
    finish(device);
}

TextureCacheDescriptorSet::textureArray::textureArray(uint32_t textureCapacity, trelm::RenderDevice* device)
    : capacity(textureCapacity) {
    builder.begin();
    // The range is declared with DeclaredCount whatever the capacity, so arrays of different
    // capacities have the same range description; the real size goes to finish as the boundless
    // range size.
    gTextures = builder.addTexture(0, DeclaredCount);
    // One range serves both names, because the same array is viewed as colour textures and as TMEM
    // textures.
    gTMEM = gTextures;
    finish(device, true, textureCapacity);
}

// Grows by half with room to spare: 0 textures give 1, 2 give 4, 3 give 6 and 100 give 151. Until
// the clamp applies, the result is at least textureCount + 1, which is what reserve asks for. The
// sum is done in 64 bits because 3 * textureCount can exceed 32 bits, and the result is then
// limited to UINT32_MAX.
uint32_t TextureCacheDescriptorSet::textureArray::capacityFor(uint32_t textureCount) {
    const uint64_t capacity = (3 * uint64_t(textureCount) + 3) / 2;
    return uint32_t(std::min<uint64_t>(capacity, UINT32_MAX));
}

// Makes sure the set has more slots than textureCount and returns true when it made a new one. A
// capacity of 3 is kept for 2 textures, but 3 textures replace it with a set of 6. The capacity
// never shrinks here. Nothing is copied from the old set, so after true the caller has to write
// its descriptors again.
bool TextureCacheDescriptorSet::textureArray::reserve(std::unique_ptr<textureArray>& set, uint32_t textureCount,
                                                      trelm::RenderDevice* device) {
    if (set != nullptr && uint64_t(set->capacity) >= uint64_t(textureCount) + 1) {
        return false;
    }
    // The new set is built before the assignment destroys the old one, so both exist for a moment,
    // and a constructor that throws leaves the old set in place.
    set = std::make_unique<textureArray>(capacityFor(textureCount), device);
    return true;
}

TextureCacheDescriptorSet::textureAndSamplers::textureAndSamplers(trelm::RenderDevice* device) {
    builder.begin();
    for (uint32_t i = 0; i < 8; i++) {
        gTileTexture[i] = builder.addTexture(i);
    }
    for (uint32_t i = 0; i < 8; i++) {
        // This is the builder's own addSampler, not the helper above: these samplers are ordinary
        // descriptors at bindings 8 to 15, written per set, so each tile can have its own. Tile i
        // pairs texture binding i with sampler binding 8 + i.
        gTileSampler[i] = builder.addSampler(8 + i);
    }
    finish(device);
}

TextureCacheDescriptorSet::byteAddressBuffer::byteAddressBuffer(trelm::RenderDevice* device) {
    builder.begin();
    gTMEMPool = builder.addByteAddressBuffer(0);
    finish(device);
}

// Adds exactly two sets in either case, so sets added afterwards keep their numbers. The local
// objects exist only for their builders and are destroyed when their block ends. The shaders and
// the sets bound later must follow the same descriptorIndexing choice.
TextureCacheDescriptorSet::TextureCacheDescriptorSet(trelm::RenderPipelineLayoutBuilder& layoutBuilder,
                                                     const trelm::RenderDeviceCapabilities& capabilities) {
    if (capabilities.descriptorIndexing) {
        // Set 1 reads the array as 2D textures, set 2 as one-dimensional TMEM textures.
        const textureArray textures(0);
        // The same description is added twice on purpose, giving each view of the array its own
        // set number.
        layoutBuilder.addDescriptorSet(textures.builder);
        layoutBuilder.addDescriptorSet(textures.builder);
    } else {
        // Without descriptor indexing there is no large array: eight tile textures with their
        // samplers take the first of the two set positions, and a single byte-address buffer for
        // TMEM takes the second. The order of the two calls decides which is which.
        const textureAndSamplers tiles;
        const byteAddressBuffer tmem;
        layoutBuilder.addDescriptorSet(tiles.builder);
        layoutBuilder.addDescriptorSet(tmem.builder);
    }
}

} // namespace Vexil
