// The shader library's construction, samplers and common pipelines (the multisampling pipelines are
// in shader_library_multisampling.cpp). Creation follows the library's table order; records that
// share a layout shape each get a layout of their own from the same builder state, made before
// their pipelines.
#include "vexil/shader_library.h"

#include <cfloat>
#include <cstdlib>

#include "pipeline_factory.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"
#include "vexil_shader_modules.h"

namespace Vexil {

namespace {

using trelm::RenderShaderStageFlag::COMPUTE;
using trelm::RenderShaderStageFlag::PIXEL;

// One description serves the whole set: everything but the U and V address modes is filled in
// once, and the loop at the end changes just those two per sampler. The common set-up calls this
// twice, with NEAREST and with LINEAR, so both sets offer the same address modes and differ in
// filtering and anisotropy.
void createSamplerSet(trelm::RenderDevice* device, SamplerSet& set, trelm::RenderFilter filter) {
    using Mode = trelm::RenderTextureAddressMode;
    trelm::RenderSamplerDesc desc;
    desc.minFilter = filter;
    desc.magFilter = filter;
    // Applies to the nearest set too: texels within a level are picked, but neighbouring mip
    // levels are still blended.
    desc.mipmapMode = trelm::RenderMipmapMode::LINEAR;
    desc.addressW = Mode::CLAMP;
    // Shifts sampling towards the sharper level: a computed level of 1.0 becomes 0.75, which
    // blends a quarter of level 0 with three quarters of level 1.
    desc.mipLODBias = -0.25f;
    desc.maxAnisotropy = 16;
    // The limit of 16 above is filled in for both sets but counts only where this is true, so the
    // nearest set keeps plain point sampling.
    desc.anisotropyEnabled = filter == trelm::RenderFilter::LINEAR;
    desc.comparisonFunc = trelm::RenderComparisonFunction::NEVER;
    desc.comparisonEnabled = false;
    // Matters to borderBorder alone, the one entry with BORDER addressing: reads outside the
    // texture give opaque black there.
    desc.borderColor = trelm::RenderBorderColor::OPAQUE_BLACK;
    desc.minLOD = 0.0f;
    // No upper limit from the sampler, so the texture's own mip count decides the last level.
    desc.maxLOD = FLT_MAX;
    desc.shaderVisibility = trelm::RenderShaderVisibility::ALL;
    // The sampler member is a reference to the set's own pointer, so the loop stores straight into
    // the set and no second list has to be copied back.
    const struct {
        std::unique_ptr<trelm::RenderSampler>& sampler;
        Mode u;
        Mode v;
    } entries[] = {
        {set.wrapWrap, Mode::WRAP, Mode::WRAP},         {set.wrapMirror, Mode::WRAP, Mode::MIRROR},
        {set.wrapClamp, Mode::WRAP, Mode::CLAMP},       {set.mirrorWrap, Mode::MIRROR, Mode::WRAP},
        {set.mirrorMirror, Mode::MIRROR, Mode::MIRROR}, {set.mirrorClamp, Mode::MIRROR, Mode::CLAMP},
        {set.clampWrap, Mode::CLAMP, Mode::WRAP},       {set.clampMirror, Mode::CLAMP, Mode::MIRROR},
        {set.clampClamp, Mode::CLAMP, Mode::CLAMP},     {set.borderBorder, Mode::BORDER, Mode::BORDER},
    };
    for (const auto& entry : entries) {
        desc.addressU = entry.u;
        desc.addressV = entry.v;
        // Assigning releases a sampler the set held before, so pointers taken from the set earlier
        // do not outlive a repeated call.
        entry.sampler = device->createSampler(desc);
    }
}

} // namespace

// The pointers are borrowed: the set keeps ownership, and they hold only until it is destroyed or
// its samplers are created again. The order is that of the table in createSamplerSet, so a sampler
// added there needs its place here as well.
std::array<const trelm::RenderSampler*, SamplerSet::Count> SamplerSet::pointers() const {
    return {wrapWrap.get(),    wrapMirror.get(), wrapClamp.get(),   mirrorWrap.get(), mirrorMirror.get(),
            mirrorClamp.get(), clampWrap.get(),  clampMirror.get(), clampClamp.get(), borderBorder.get()};
}

// A record without pending work returns its pipeline as it stands, which is null if none was made.
// With pending work the first caller makes the pipeline, whether that is the creation thread or a
// thread that needs it for a pass.
trelm::RenderPipeline* ShaderRecord::getPipeline() const {
    if (pending != nullptr) {
        // A second thread that arrives while the pipeline is being made waits here until it is
        // finished, and later calls pass straight through. This is what lets the creation thread
        // and the renderer ask for the same record at once.
        std::call_once(pending->once, [this] { pipeline = pending->make(); });
        if (pipeline == nullptr || !pipeline->isValid()) {
            // Put off past the set-up, which would have failed on it, and no pass can go on without
            // it: the renderer stops here rather than record a pass with nothing bound. What could not
            // be made is in the line logged before this one.
            platform::log_error("shaders", "Shader library: a pipeline put off until its first use could not be "
                                           "made; the renderer cannot go on.");
            // Ends the whole process, also when the failing call came from the creation thread.
            std::abort();
        }
    }
    return pipeline.get();
}

// Creates no device objects; the two set-up functions do that. The HDR flag has to be settled here
// because colorFormat, and with it the target format of the pipelines, follows from it.
ShaderLibrary::ShaderLibrary(bool hdr, bool hardwareResolve) : usesHDR(hdr), usesHardwareResolve(hardwareResolve) {}

// Member order is the destruction order the renderer relies on.
ShaderLibrary::~ShaderLibrary() {
    // The thread works on this object's records, so it must end before the members go. Setting the
    // flag first keeps the wait short: the loop tests it before each record, so at most the
    // pipeline being made is finished.
    stopCreation_.store(true);
    joinCreationThread();
}

// The creation thread makes pipelines in this order. The array size has to match the list: with
// fewer entries than 36 the rest would be null pointers, which the thread would dereference. A
// record left out would still be made at its first getPipeline.
std::array<ShaderRecord*, 36> ShaderLibrary::records() {
    return {&bicubicScaling,
            &boxFilter,
            &compose,
            &visualization,
            &fbChangesClear,
            &fbChangesDrawColor,
            &fbChangesDrawDepth,
            &fbChangesCompare,
            &fbChangesWrite,
            &fbReinterpret,
            &fbWriteColor,
            &fbWriteDepth,
            &fbWriteDepthMS,
            &textureFilter,
            &histogramAverage,
            &histogramClear,
            &histogramSet,
            &idle,
            &luminanceHistogram,
            &postProcess,
            &rspModify,
            &rspProcess,
            &rspSmoothNormal,
            &rspVertexTestZ,
            &rspVertexTestZMS,
            &rspWorld,
            &renderTargetCopyDepth,
            &renderTargetCopyColor,
            &renderTargetCopyDepthMS,
            &renderTargetCopyColorMS,
            &textureDecode,
            &textureCopy,
            &textureCopyMS,
            &videoInterfaceLinear,
            &videoInterfaceNearest,
            &videoInterfacePixelScaling};
}

// Clearing deferPipelines concerns later set-ups, whose factories are then given false; records
// already put off are worked through by the thread.
void ShaderLibrary::startPipelineCreation() {
    deferPipelines = false;
    // A thread stays joinable until it is joined, even after its work is done, so repeated calls
    // start no second one. After a join, a new call goes over the table again and passes quickly
    // over records already made.
    if (creationThread_.joinable()) {
        return;
    }
    // The table of pointers is captured by value, since the array from records() is a temporary;
    // the records themselves stay in the library, which therefore must not move while the thread
    // runs.
    creationThread_ = platform::start_thread("Vexil Library", [this, all = records()] {
        for (ShaderRecord* record : all) {
            if (stopCreation_.load()) {
                return;
            }
            // Called for its effect only. If the renderer got to this record first, the call
            // returns at once or waits for that creation to end.
            record->getPipeline();
        }
    });
}

// Starts the thread if none is waiting to be joined, then blocks until it has gone through the
// table. On return the put-off pipelines exist, because a failed one would have ended the process.
void ShaderLibrary::waitForPipelineCreation() {
    startPipelineCreation();
    joinCreationThread();
}

// Does nothing when no thread was started or it has been joined already, so callers need not know
// which state applies.
void ShaderLibrary::joinCreationThread() {
    if (creationThread_.joinable()) {
        creationThread_.join();
    }
}

// Both set-ups take their target format from here, so the pipelines agree with each other. A
// pipeline is tied to its target format: changing the choice means making them again.
trelm::RenderFormat ShaderLibrary::colorFormat() const {
    return usesHDR ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM;
}

// The samplers come first because several descriptor sets below are built from them. Call it
// before setupMultisamplingShaders, which asserts that they exist, and before
// startPipelineCreation, since records are filled here without joining the thread.
bool ShaderLibrary::setupCommonShaders(trelm::RenderInterface* renderInterface, trelm::RenderDevice* device) {
    PipelineFactory factory(renderInterface, device, deferPipelines);
    createSamplerSet(device, nearestSamplers, trelm::RenderFilter::NEAREST);
    createSamplerSet(device, linearSamplers, trelm::RenderFilter::LINEAR);
    factory.checkSamplers(nearestSamplers, "nearestSamplers");
    factory.checkSamplers(linearSamplers, "linearSamplers");

    const trelm::RenderFormat color = colorFormat();
    // Used for the three video interface pipelines only; the others here do not target the swap
    // chain's format.
    const trelm::RenderFormat presentation = device->getCapabilities().preferredSwapChainFormat;
    const std::unique_ptr<trelm::RenderShader> vertexShader =
        factory.shader({kFullscreenVS, kFullscreenVSSize}, "VSMain");
    trelm::RenderPipelineLayoutBuilder builder;
    // Most compute records read one set and get a layout of their own, made just before the pipeline.
    const auto computeRecord = [&](ShaderRecord& record, const char* name, const ShaderBlob& blob,
                                   uint32_t pushConstantSize, const DescriptorSetDefinition& set, uint32_t groupSizeX,
                                   uint32_t groupSizeY, uint32_t groupSizeZ) {
        // The set is usually a temporary in the calling expression and lives until this call
        // returns, so the layout has to be made here and not later.
        describeLayout(builder, pushConstantSize, COMPUTE, {&set});
        record.pipelineLayout = factory.layout(builder);
        factory.compute(record, name, blob, groupSizeX, groupSizeY, groupSizeZ);
    };

    computeRecord(bicubicScaling, "bicubicScaling", {kBicubicScalingCS, kBicubicScalingCSSize}, sizeof(BicubicCB),
                  BicubicScalingDescriptorSet(*this), 8, 8, 1);
    computeRecord(boxFilter, "boxFilter", {kBoxFilterCS, kBoxFilterCSSize}, sizeof(BoxFilterCB),
                  BoxFilterDescriptorSet(), 8, 8, 1);
    {
        const ComposeDescriptorSet set(*this);
        describeLayout(builder, 0, PIXEL, {&set});
        compose.pipelineLayout = factory.layout(builder);
        factory.graphics(compose, "compose", vertexShader.get(), {kComposePS, kComposePSSize},
                         {trelm::R32G32B32A32_FLOAT, true});
    }
    {
        // The shader binds nothing and takes no constants, but a pipeline still needs a layout, so
        // an empty one is made.
        describeLayout(builder, 0, COMPUTE, {});
        idle.pipelineLayout = factory.layout(builder);
        factory.compute(idle, "idle", {kIdleCS, kIdleCSSize}, 1, 1, 1);
    }
    computeRecord(fbChangesClear, "fbChangesClear", {kFbChangesClearCS, kFbChangesClearCSSize}, 0,
                  FramebufferChangeBufferDescriptorSet(), 1, 1, 1);
    {
        // The order in the list below numbers the sets: the copy set is 0 and the pool set 1, as
        // both shaders must expect.
        const FramebufferChangeCopyDescriptorSet copySet;
        const FramebufferChangePoolDescriptorSet poolSet;
        describeLayout(builder, sizeof(FbCommonCB), COMPUTE, {&copySet, &poolSet});
        fbChangesCompare.pipelineLayout = factory.layout(builder);
        fbChangesWrite.pipelineLayout = factory.layout(builder);
        factory.compute(fbChangesCompare, "fbChangesCompare", {kFbChangesCompareCS, kFbChangesCompareCSSize}, 8, 8, 1);
        factory.compute(fbChangesWrite, "fbChangesWrite", {kFbChangesWriteCS, kFbChangesWriteCSSize}, 8, 8, 1);
    }
    computeRecord(fbReinterpret, "fbReinterpret", {kFbReinterpretCS, kFbReinterpretCSSize}, sizeof(FbReinterpretCB),
                  FramebufferRAMCopyDescriptorSet(), 8, 8, 1);
    {
        const TileCopyWriteDescriptorSet writeSet;
        const TileCopyReadDescriptorSet readSet;
        describeLayout(builder, sizeof(FbCommonCB), COMPUTE, {&writeSet, &readSet});
        fbWriteColor.pipelineLayout = factory.layout(builder);
        fbWriteDepth.pipelineLayout = factory.layout(builder);
        fbWriteDepthMS.pipelineLayout = factory.layout(builder);
        factory.compute(fbWriteColor, "fbWriteColor", {kFbWriteColorCS, kFbWriteColorCSSize}, 8, 8, 1);
        factory.compute(fbWriteDepth, "fbWriteDepth", {kFbWriteDepthCS, kFbWriteDepthCSSize}, 8, 8, 1);
        factory.compute(fbWriteDepthMS, "fbWriteDepthMS", {kFbWriteDepthMSCS, kFbWriteDepthMSCSSize}, 8, 8, 1);
    }
    computeRecord(textureFilter, "textureFilter", {kTextureFilterCS, kTextureFilterCSSize}, sizeof(TextureCB),
                  TextureFilterDescriptorSet(*this), 8, 8, 1);
    computeRecord(histogramAverage, "histogramAverage", {kHistogramAverageCS, kHistogramAverageCSSize},
                  sizeof(HistogramAverageCB), HistogramAverageDescriptorSet(), 8, 8, 1);
    computeRecord(histogramClear, "histogramClear", {kHistogramClearCS, kHistogramClearCSSize}, 0,
                  HistogramClearDescriptorSet(), 8, 8, 1);
    computeRecord(histogramSet, "histogramSet", {kHistogramSetCS, kHistogramSetCSSize}, sizeof(HistogramSetCB),
                  HistogramSetDescriptorSet(), 1, 1, 1);
    computeRecord(luminanceHistogram, "luminanceHistogram", {kLuminanceHistogramCS, kLuminanceHistogramCSSize},
                  sizeof(LuminanceHistogramCB), LuminanceHistogramDescriptorSet(), 8, 8, 1);
    // The RSP records here run in one-dimensional groups of 64: 1000 elements take 16 groups, 15
    // full ones and a last one with 40 in use.
    computeRecord(rspModify, "rspModify", {kRSPModifyCS, kRSPModifyCSSize}, sizeof(RSPModifyCB),
                  FramebufferRendererBufferDescriptorSet(), 64, 1, 1);
    computeRecord(rspProcess, "rspProcess", {kRSPProcessCS, kRSPProcessCSSize}, sizeof(RSPProcessCB),
                  FramebufferRendererDrawDescriptorSet(), 64, 1, 1);
    computeRecord(rspSmoothNormal, "rspSmoothNormal", {kRSPSmoothNormalCS, kRSPSmoothNormalCSSize},
                  sizeof(RSPSmoothNormalCB), RSPSmoothNormalDescriptorSet(), 64, 1, 1);
    computeRecord(rspWorld, "rspWorld", {kRSPWorldCS, kRSPWorldCSSize}, sizeof(RSPWorldCB), WorkloadDescriptorSet(), 64,
                  1, 1);
    {
        const TextureDescriptorSet set;
        describeLayout(builder, sizeof(TextureCopyCB), PIXEL, {&set});
        textureCopy.pipelineLayout = factory.layout(builder);
        factory.graphics(textureCopy, "textureCopy", vertexShader.get(), {kTextureCopyPS, kTextureCopyPSSize}, {color});
    }
    computeRecord(textureDecode, "textureDecode", {kTextureDecodeCS, kTextureDecodeCSSize}, sizeof(TextureDecodeCB),
                  TextureDecodeDescriptorSet(), 8, 8, 1);
    {
        // Linear and pixel scaling sample through the same sampler but keep layouts of their own.
        const VideoInterfaceDescriptorSet nearestSet(nearestSamplers.borderBorder.get());
        const VideoInterfaceDescriptorSet linearSet(linearSamplers.borderBorder.get());
        describeLayout(builder, sizeof(VideoInterfaceCB), PIXEL, {&nearestSet});
        videoInterfaceNearest.pipelineLayout = factory.layout(builder);
        // The sampler is part of the layout, so the builder is described anew for the linear set
        // before the next layout is made.
        describeLayout(builder, sizeof(VideoInterfaceCB), PIXEL, {&linearSet});
        videoInterfaceLinear.pipelineLayout = factory.layout(builder);
        describeLayout(builder, sizeof(VideoInterfaceCB), PIXEL, {&linearSet});
        videoInterfacePixelScaling.pipelineLayout = factory.layout(builder);
        // Nearest and linear share this shader; what tells them apart is the sampler in their
        // layouts.
        const ShaderBlob scaled = {kVideoInterfacePS, kVideoInterfacePSSize};
        factory.graphics(videoInterfaceNearest, "videoInterfaceNearest", vertexShader.get(), scaled, {presentation});
        factory.graphics(videoInterfaceLinear, "videoInterfaceLinear", vertexShader.get(), scaled, {presentation});
        factory.graphics(videoInterfacePixelScaling, "videoInterfacePixelScaling", vertexShader.get(),
                         {kVideoInterfacePixelScalingPS, kVideoInterfacePixelScalingPSSize}, {presentation});
    }
    // No step above returns early, so a failure shows only here. A pipeline that was put off
    // cannot be judged yet; getPipeline checks it at first use.
    return factory.succeeded();
}

} // namespace Vexil
