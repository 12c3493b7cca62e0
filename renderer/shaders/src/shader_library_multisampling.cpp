// The shader library's pipelines that depend on the multisampling description. Three pixel shaders
// exist once per sample count 2, 4 and 8; for any other count their records are left as they are,
// so a switch back to single sampling keeps the last multisampled copies and resolves.
#include <cassert>

#include "pipeline_factory.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"
#include "vexil_shader_modules.h"

namespace Vexil {

namespace {

using trelm::RenderShaderStageFlag::COMPUTE;
using trelm::RenderShaderStageFlag::PIXEL;

// Keeps the three shaders of one sample count together, so that a set-up cannot mix counts.
struct SampleCountBlobs {
    ShaderBlob renderTargetCopyColor;
    ShaderBlob renderTargetCopyDepth;
    ShaderBlob textureCopy;
};

// The per-sample-count shaders, or false for a count that has none.
bool sampleCountBlobs(uint32_t sampleCount, SampleCountBlobs& blobs) {
    switch (sampleCount) {
    case 2:
        blobs = {{kRenderTargetCopyColorMS2PS, kRenderTargetCopyColorMS2PSSize},
                 {kRenderTargetCopyDepthMS2PS, kRenderTargetCopyDepthMS2PSSize},
                 {kTextureCopyMS2PS, kTextureCopyMS2PSSize}};
        return true;
    case 4:
        blobs = {{kRenderTargetCopyColorMS4PS, kRenderTargetCopyColorMS4PSSize},
                 {kRenderTargetCopyDepthMS4PS, kRenderTargetCopyDepthMS4PSSize},
                 {kTextureCopyMS4PS, kTextureCopyMS4PSSize}};
        return true;
    case 8:
        blobs = {{kRenderTargetCopyColorMS8PS, kRenderTargetCopyColorMS8PSSize},
                 {kRenderTargetCopyDepthMS8PS, kRenderTargetCopyDepthMS8PSSize},
                 {kTextureCopyMS8PS, kTextureCopyMS8PSSize}};
        return true;
    // Covers single sampling as well as counts such as 16. The blobs are left unfilled, so the
    // caller must not read them after false.
    default: return false;
    }
}

} // namespace

// Can run again whenever the multisampling changes: it replaces the records it names and leaves
// those of the common set-up alone. The join below waits for the creation thread to finish its
// whole table, as nothing tells it to stop early.
bool ShaderLibrary::setupMultisamplingShaders(trelm::RenderInterface* renderInterface, trelm::RenderDevice* device,
                                              const trelm::RenderMultisampling& multisampling) {
    // The immutable samplers of the layouts below come from the common set-up.
    assert(nearestSamplers.borderBorder != nullptr && linearSamplers.borderBorder != nullptr);
    // The creation thread may still be making the records about to be replaced.
    joinCreationThread();
    PipelineFactory factory(renderInterface, device, deferPipelines);
    const trelm::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    const trelm::RenderFormat color = colorFormat();
    SampleCountBlobs perCount;
    // perCount holds shaders only when this is true, so each use of it below stands under the same
    // test.
    const bool hasPerCount = sampleCountBlobs(multisampling.sampleCount, perCount);
    // Loaded again because the common set-up's copy was local to that function.
    const std::unique_ptr<trelm::RenderShader> vertexShader =
        factory.shader({kFullscreenVS, kFullscreenVSSize}, "VSMain");
    trelm::RenderPipelineLayoutBuilder builder;

    {
        const FramebufferChangePoolMultisampleDescriptorSet set;
        describeLayout(builder, sizeof(FbChangesDrawCommonCB), PIXEL, {&set});
        fbChangesDrawColor.pipelineLayout = factory.layout(builder);
        fbChangesDrawDepth.pipelineLayout = factory.layout(builder);
        factory.graphics(fbChangesDrawColor, "fbChangesDrawColor", vertexShader.get(),
                         {kFbChangesDrawColorPS, kFbChangesDrawColorPSSize}, {color, false, false, &multisampling});
        // The colour format stays the same for the depth draw; it differs from the colour draw in
        // its shader and in the third target field, which the depth copies below set too.
        factory.graphics(fbChangesDrawDepth, "fbChangesDrawDepth", vertexShader.get(),
                         {kFbChangesDrawDepthPS, kFbChangesDrawDepthPSSize}, {color, false, true, &multisampling});
    }
    {
        // One builder state for the four copies: the colour copies carry the range too.
        const RenderTargetTextureDescriptorSet set;
        describeLayout(builder, sizeof(RenderTargetCopyCB), PIXEL, {&set});
        renderTargetCopyColor.pipelineLayout = factory.layout(builder);
        // Layout and pipeline of a per-count record are replaced under the same condition. At a
        // count of 1 both stay, so the old pipeline never ends up beside a layout it was not made
        // with.
        if (hasPerCount) {
            renderTargetCopyColorMS.pipelineLayout = factory.layout(builder);
        }
        renderTargetCopyDepth.pipelineLayout = factory.layout(builder);
        if (hasPerCount) {
            renderTargetCopyDepthMS.pipelineLayout = factory.layout(builder);
        }
        // Passes no multisampling, so this copy draws into a single-sampled target whatever the
        // current count; the MS copy after it is made for the current one.
        factory.graphics(renderTargetCopyColor, "renderTargetCopyColor", vertexShader.get(),
                         {kRenderTargetCopyColorPS, kRenderTargetCopyColorPSSize}, {color});
        if (hasPerCount) {
            factory.graphics(renderTargetCopyColorMS, "renderTargetCopyColorMS", vertexShader.get(),
                             perCount.renderTargetCopyColor, {color, false, false, &multisampling});
        }
        factory.graphics(renderTargetCopyDepth, "renderTargetCopyDepth", vertexShader.get(),
                         {kRenderTargetCopyDepthPS, kRenderTargetCopyDepthPSSize}, {color, false, true});
        if (hasPerCount) {
            factory.graphics(renderTargetCopyDepthMS, "renderTargetCopyDepthMS", vertexShader.get(),
                             perCount.renderTargetCopyDepth, {color, false, true, &multisampling});
        }
    }
    {
        // Built from the library because the set takes its samplers from there.
        const PostProcessDescriptorSet set(*this);
        describeLayout(builder, 0, PIXEL, {&set});
        postProcess.pipelineLayout = factory.layout(builder);
        factory.graphics(postProcess, "postProcess", vertexShader.get(), {kPostProcessPS, kPostProcessPSSize},
                         {color, true, false, &multisampling});
    }
    {
        // The raster layout: set 0 the raster set, sets 1 and 2 the texture cache's, set 3 the
        // framebuffer set.
        const RasterDescriptorSet rasterSet(*this, capabilities.raytracing);
        const RasterFramebufferDescriptorSet framebufferSet;
        // Written out by hand instead of through describeLayout, because the texture cache sets
        // add themselves to the builder in their constructor. That makes the place of their
        // declaration part of the set numbering: moved above the raster set, they would become
        // sets 0 and 1 and no longer match the shader.
        builder.begin(false, false);
        builder.addDescriptorSet(rasterSet.getDesc());
        const TextureCacheDescriptorSet textureCacheSets(builder, capabilities);
        builder.addDescriptorSet(framebufferSet.getDesc());
        builder.end();
        visualization.pipelineLayout = factory.layout(builder);
        // The shader has to fit the texture cache sets, which are built from the same
        // capabilities; change the two together.
        const ShaderBlob blob = capabilities.descriptorIndexing
                                    ? ShaderBlob{kVisualizationIndexedPS, kVisualizationIndexedPSSize}
                                    : ShaderBlob{kVisualizationPS, kVisualizationPSSize};
        factory.graphics(visualization, "visualization", vertexShader.get(), blob,
                         {color, true, false, &multisampling});
    }
    {
        const RasterBufferDescriptorSet bufferSet;
        const RasterFramebufferDescriptorSet framebufferSet;
        describeLayout(builder, sizeof(RSPVertexTestZCB), COMPUTE, {&bufferSet, &framebufferSet});
        rspVertexTestZ.pipelineLayout = factory.layout(builder);
        rspVertexTestZMS.pipelineLayout = factory.layout(builder);
        // Both variants exist once for all sample counts, so neither needs the hasPerCount test.
        // Groups of 1 by 1 by 1 run a single invocation each.
        factory.compute(rspVertexTestZ, "rspVertexTestZ", {kRSPVertexTestZCS, kRSPVertexTestZCSSize}, 1, 1, 1);
        factory.compute(rspVertexTestZMS, "rspVertexTestZMS", {kRSPVertexTestZMSCS, kRSPVertexTestZMSCSSize}, 1, 1, 1);
    }
    if (hasPerCount) {
        // Resolves a multisampled target into a single-sampled one.
        const TextureDescriptorSet set;
        describeLayout(builder, sizeof(TextureCopyCB), PIXEL, {&set});
        textureCopyMS.pipelineLayout = factory.layout(builder);
        // Only the source is multisampled, which the per-count shader handles. The target is not,
        // so no multisampling is passed, unlike for renderTargetCopyColorMS.
        factory.graphics(textureCopyMS, "textureCopyMS", vertexShader.get(), perCount.textureCopy, {color});
    }
    // A false answer undoes nothing: the records above have already been replaced by then.
    return factory.succeeded();
}

} // namespace Vexil
