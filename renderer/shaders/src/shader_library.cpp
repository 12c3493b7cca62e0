// The shader library's construction, samplers and common pipelines (the multisampling pipelines are
// in shader_library_multisampling.cpp). Creation follows the library's table order; records that
// share a layout shape each get a layout of their own from the same builder state, made before
// their pipelines.
#include "vexil/shader_library.h"

#include <cfloat>

#include "pipeline_factory.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"
#include "vexil_shader_modules.h"

namespace Vexil {

namespace {

using trelm::RenderShaderStageFlag::COMPUTE;
using trelm::RenderShaderStageFlag::PIXEL;

void createSamplerSet(trelm::RenderDevice* device, SamplerSet& set, trelm::RenderFilter filter) {
    using Mode = trelm::RenderTextureAddressMode;
    trelm::RenderSamplerDesc desc;
    desc.minFilter = filter;
    desc.magFilter = filter;
    desc.mipmapMode = trelm::RenderMipmapMode::LINEAR;
    desc.addressW = Mode::CLAMP;
    desc.mipLODBias = -0.25f;
    desc.maxAnisotropy = 16;
    desc.anisotropyEnabled = filter == trelm::RenderFilter::LINEAR;
    desc.comparisonFunc = trelm::RenderComparisonFunction::NEVER;
    desc.comparisonEnabled = false;
    desc.borderColor = trelm::RenderBorderColor::OPAQUE_BLACK;
    desc.minLOD = 0.0f;
    desc.maxLOD = FLT_MAX;
    desc.shaderVisibility = trelm::RenderShaderVisibility::ALL;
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
        entry.sampler = device->createSampler(desc);
    }
}

} // namespace

std::array<const trelm::RenderSampler*, SamplerSet::Count> SamplerSet::pointers() const {
    return {wrapWrap.get(),    wrapMirror.get(), wrapClamp.get(),   mirrorWrap.get(), mirrorMirror.get(),
            mirrorClamp.get(), clampWrap.get(),  clampMirror.get(), clampClamp.get(), borderBorder.get()};
}

ShaderLibrary::ShaderLibrary(bool hdr, bool hardwareResolve) : usesHDR(hdr), usesHardwareResolve(hardwareResolve) {}

// Member order is the destruction order the renderer relies on.
ShaderLibrary::~ShaderLibrary() = default;

trelm::RenderFormat ShaderLibrary::colorFormat() const {
    return usesHDR ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM;
}

bool ShaderLibrary::setupCommonShaders(trelm::RenderInterface* renderInterface, trelm::RenderDevice* device) {
    PipelineFactory factory(renderInterface, device);
    createSamplerSet(device, nearestSamplers, trelm::RenderFilter::NEAREST);
    createSamplerSet(device, linearSamplers, trelm::RenderFilter::LINEAR);
    factory.checkSamplers(nearestSamplers, "nearestSamplers");
    factory.checkSamplers(linearSamplers, "linearSamplers");

    const trelm::RenderFormat color = colorFormat();
    const trelm::RenderFormat presentation = device->getCapabilities().preferredSwapChainFormat;
    const std::unique_ptr<trelm::RenderShader> vertexShader =
        factory.shader({kFullscreenVS, kFullscreenVSSize}, "VSMain");
    trelm::RenderPipelineLayoutBuilder builder;

    {
        const BicubicScalingDescriptorSet set(*this);
        describeLayout(builder, sizeof(BicubicCB), COMPUTE, {&set});
        bicubicScaling.pipelineLayout = factory.layout(builder);
        factory.compute(bicubicScaling, "bicubicScaling", {kBicubicScalingCS, kBicubicScalingCSSize}, 8, 8, 1);
    }
    {
        const BoxFilterDescriptorSet set;
        describeLayout(builder, sizeof(BoxFilterCB), COMPUTE, {&set});
        boxFilter.pipelineLayout = factory.layout(builder);
        factory.compute(boxFilter, "boxFilter", {kBoxFilterCS, kBoxFilterCSSize}, 8, 8, 1);
    }
    {
        const ComposeDescriptorSet set(*this);
        describeLayout(builder, 0, PIXEL, {&set});
        compose.pipelineLayout = factory.layout(builder);
        factory.graphics(compose, "compose", vertexShader.get(), {kComposePS, kComposePSSize},
                         {trelm::R32G32B32A32_FLOAT, true});
    }
    {
        describeLayout(builder, 0, COMPUTE, {});
        idle.pipelineLayout = factory.layout(builder);
        factory.compute(idle, "idle", {kIdleCS, kIdleCSSize}, 1, 1, 1);
    }
    {
        const FramebufferChangeBufferDescriptorSet set;
        describeLayout(builder, 0, COMPUTE, {&set});
        fbChangesClear.pipelineLayout = factory.layout(builder);
        factory.compute(fbChangesClear, "fbChangesClear", {kFbChangesClearCS, kFbChangesClearCSSize}, 1, 1, 1);
    }
    {
        const FramebufferChangeCopyDescriptorSet copySet;
        const FramebufferChangePoolDescriptorSet poolSet;
        describeLayout(builder, sizeof(FbCommonCB), COMPUTE, {&copySet, &poolSet});
        fbChangesCompare.pipelineLayout = factory.layout(builder);
        fbChangesWrite.pipelineLayout = factory.layout(builder);
        factory.compute(fbChangesCompare, "fbChangesCompare", {kFbChangesCompareCS, kFbChangesCompareCSSize}, 8, 8, 1);
        factory.compute(fbChangesWrite, "fbChangesWrite", {kFbChangesWriteCS, kFbChangesWriteCSSize}, 8, 8, 1);
    }
    {
        const FramebufferRAMCopyDescriptorSet set;
        describeLayout(builder, sizeof(FbReinterpretCB), COMPUTE, {&set});
        fbReinterpret.pipelineLayout = factory.layout(builder);
        factory.compute(fbReinterpret, "fbReinterpret", {kFbReinterpretCS, kFbReinterpretCSSize}, 8, 8, 1);
    }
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
    {
        const TextureFilterDescriptorSet set(*this);
        describeLayout(builder, sizeof(TextureCB), COMPUTE, {&set});
        textureFilter.pipelineLayout = factory.layout(builder);
        factory.compute(textureFilter, "textureFilter", {kTextureFilterCS, kTextureFilterCSSize}, 8, 8, 1);
    }
    {
        const HistogramAverageDescriptorSet set;
        describeLayout(builder, sizeof(HistogramAverageCB), COMPUTE, {&set});
        histogramAverage.pipelineLayout = factory.layout(builder);
        factory.compute(histogramAverage, "histogramAverage", {kHistogramAverageCS, kHistogramAverageCSSize}, 8, 8, 1);
    }
    {
        const HistogramClearDescriptorSet set;
        describeLayout(builder, 0, COMPUTE, {&set});
        histogramClear.pipelineLayout = factory.layout(builder);
        factory.compute(histogramClear, "histogramClear", {kHistogramClearCS, kHistogramClearCSSize}, 8, 8, 1);
    }
    {
        const HistogramSetDescriptorSet set;
        describeLayout(builder, sizeof(HistogramSetCB), COMPUTE, {&set});
        histogramSet.pipelineLayout = factory.layout(builder);
        factory.compute(histogramSet, "histogramSet", {kHistogramSetCS, kHistogramSetCSSize}, 1, 1, 1);
    }
    {
        const LuminanceHistogramDescriptorSet set;
        describeLayout(builder, sizeof(LuminanceHistogramCB), COMPUTE, {&set});
        luminanceHistogram.pipelineLayout = factory.layout(builder);
        factory.compute(luminanceHistogram, "luminanceHistogram", {kLuminanceHistogramCS, kLuminanceHistogramCSSize}, 8,
                        8, 1);
    }
    {
        const FramebufferRendererBufferDescriptorSet set;
        describeLayout(builder, sizeof(RSPModifyCB), COMPUTE, {&set});
        rspModify.pipelineLayout = factory.layout(builder);
        factory.compute(rspModify, "rspModify", {kRSPModifyCS, kRSPModifyCSSize}, 64, 1, 1);
    }
    {
        const FramebufferRendererDrawDescriptorSet set;
        describeLayout(builder, sizeof(RSPProcessCB), COMPUTE, {&set});
        rspProcess.pipelineLayout = factory.layout(builder);
        factory.compute(rspProcess, "rspProcess", {kRSPProcessCS, kRSPProcessCSSize}, 64, 1, 1);
    }
    {
        const RSPSmoothNormalDescriptorSet set;
        describeLayout(builder, sizeof(RSPSmoothNormalCB), COMPUTE, {&set});
        rspSmoothNormal.pipelineLayout = factory.layout(builder);
        factory.compute(rspSmoothNormal, "rspSmoothNormal", {kRSPSmoothNormalCS, kRSPSmoothNormalCSSize}, 64, 1, 1);
    }
    {
        const WorkloadDescriptorSet set;
        describeLayout(builder, sizeof(RSPWorldCB), COMPUTE, {&set});
        rspWorld.pipelineLayout = factory.layout(builder);
        factory.compute(rspWorld, "rspWorld", {kRSPWorldCS, kRSPWorldCSSize}, 64, 1, 1);
    }
    {
        const TextureDescriptorSet set;
        describeLayout(builder, sizeof(TextureCopyCB), PIXEL, {&set});
        textureCopy.pipelineLayout = factory.layout(builder);
        factory.graphics(textureCopy, "textureCopy", vertexShader.get(), {kTextureCopyPS, kTextureCopyPSSize}, {color});
    }
    {
        const TextureDecodeDescriptorSet set;
        describeLayout(builder, sizeof(TextureDecodeCB), COMPUTE, {&set});
        textureDecode.pipelineLayout = factory.layout(builder);
        factory.compute(textureDecode, "textureDecode", {kTextureDecodeCS, kTextureDecodeCSSize}, 8, 8, 1);
    }
    {
        // Linear and pixel scaling sample through the same sampler but keep layouts of their own.
        const VideoInterfaceDescriptorSet nearestSet(nearestSamplers.borderBorder.get());
        const VideoInterfaceDescriptorSet linearSet(linearSamplers.borderBorder.get());
        describeLayout(builder, sizeof(VideoInterfaceCB), PIXEL, {&nearestSet});
        videoInterfaceNearest.pipelineLayout = factory.layout(builder);
        describeLayout(builder, sizeof(VideoInterfaceCB), PIXEL, {&linearSet});
        videoInterfaceLinear.pipelineLayout = factory.layout(builder);
        describeLayout(builder, sizeof(VideoInterfaceCB), PIXEL, {&linearSet});
        videoInterfacePixelScaling.pipelineLayout = factory.layout(builder);
        const ShaderBlob scaled = {kVideoInterfacePS, kVideoInterfacePSSize};
        factory.graphics(videoInterfaceNearest, "videoInterfaceNearest", vertexShader.get(), scaled, {presentation});
        factory.graphics(videoInterfaceLinear, "videoInterfaceLinear", vertexShader.get(), scaled, {presentation});
        factory.graphics(videoInterfacePixelScaling, "videoInterfacePixelScaling", vertexShader.get(),
                         {kVideoInterfacePixelScalingPS, kVideoInterfacePixelScalingPSSize}, {presentation});
    }
    return factory.succeeded();
}

} // namespace Vexil
