/*
 * Builds the shader library's compute and graphics pipelines from shader blobs, either at once or
 * later. compute() and graphics() each wrap the creation in a closure that takes a factory: an
 * immediate factory runs it with itself and stores the result in the record, while a deferring one
 * hands it to defer(), which parks it in the record's pending slot. The record's layout has to be
 * made first, since both routes refuse a record without a valid one. Failures go through fail(),
 * which logs the name and lowers the flag that succeeded() returns.
 */
#include "pipeline_factory.h"
#include "platform/log.h"
#include "vexil_shader_modules.h"

#include <cstdio>

namespace Vexil {

void describeLayout(trelm::RenderPipelineLayoutBuilder& builder, uint32_t pushConstantSize,
                    trelm::RenderShaderStageFlags stage, std::initializer_list<const DescriptorSetDefinition*> sets) {
    builder.begin(false, false);
    if (pushConstantSize > 0) {
        builder.addPushConstant(0, 0, 0, pushConstantSize, stage);
    }
    for (const DescriptorSetDefinition* set : sets) {
        builder.addDescriptorSet(set->getDesc());
    }
    builder.end();
}

PipelineFactory::PipelineFactory(trelm::RenderInterface* renderInterface, trelm::RenderDevice* renderDevice, bool defer)
    : device(renderDevice), format(renderInterface->getCapabilities().shaderFormat), deferring(defer) {}

// deferring keeps its default of false here, so a pending pipeline run through this factory is
// made on the spot and not deferred again.
PipelineFactory::PipelineFactory(trelm::RenderDevice* renderDevice, trelm::RenderShaderFormat shaderFormat)
    : device(renderDevice), format(shaderFormat) {}

// For a format other than SPIR-V the device is handed null and size 0. Nothing is checked here:
// the closures in compute() and graphics() test the result with usable() before they build a
// pipeline from it.
std::unique_ptr<trelm::RenderShader> PipelineFactory::shader(const ShaderBlob& blob, const char* entryPoint) {
    const void* data = nullptr;
    uint64_t size = 0;
    if (format == trelm::RenderShaderFormat::SPIRV) {
        data = blob.spirv;
        size = blob.spirvSize;
    }
    return device->createShader(data, size, entryPoint, format);
}

std::unique_ptr<trelm::RenderPipelineLayout>
PipelineFactory::layout(const trelm::RenderPipelineLayoutBuilder& builder) {
    return device->createPipelineLayout(builder.getDesc());
}

namespace {

std::unique_ptr<trelm::RenderPipeline> makeComputePipeline(trelm::RenderDevice* device,
                                                           const trelm::RenderPipelineLayout* layout,
                                                           const trelm::RenderShader* computeShader,
                                                           uint32_t groupSizeX, uint32_t groupSizeY,
                                                           uint32_t groupSizeZ) {
    trelm::RenderComputePipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.computeShader = computeShader;
    desc.threadGroupSizeX = groupSizeX;
    desc.threadGroupSizeY = groupSizeY;
    desc.threadGroupSizeZ = groupSizeZ;
    return device->createComputePipeline(desc);
}

// Only the target format, blending, depth writes and multisampling come from state. Neither shader
// is checked here; the caller has done that.
std::unique_ptr<trelm::RenderPipeline> makeGraphicsPipeline(trelm::RenderDevice* device,
                                                            const trelm::RenderPipelineLayout* layout,
                                                            const trelm::RenderShader* vertexShader,
                                                            const trelm::RenderShader* pixelShader,
                                                            const GraphicsState& state) {
    trelm::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader;
    desc.primitiveTopology = trelm::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = trelm::RenderCullMode::NONE;
    desc.depthClipEnabled = false;
    desc.stencilEnabled = false;
    desc.alphaToCoverageEnabled = false;
    desc.logicOpEnabled = false;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = state.target;
    trelm::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    // With blending on, a source alpha of 0.25 gives 0.25 x source + 0.75 x target for colour.
    // Alpha uses ONE for the source, giving 0.25 + 0.75 x target alpha, so an opaque target stays
    // at 1. With blending off, ONE and ZERO describe a plain overwrite.
    blend.blendEnabled = state.alphaBlend;
    blend.srcBlend = state.alphaBlend ? trelm::RenderBlend::SRC_ALPHA : trelm::RenderBlend::ONE;
    blend.dstBlend = state.alphaBlend ? trelm::RenderBlend::INV_SRC_ALPHA : trelm::RenderBlend::ZERO;
    blend.blendOp = trelm::RenderBlendOperation::ADD;
    blend.srcBlendAlpha = trelm::RenderBlend::ONE;
    blend.dstBlendAlpha = state.alphaBlend ? trelm::RenderBlend::INV_SRC_ALPHA : trelm::RenderBlend::ZERO;
    blend.blendOpAlpha = trelm::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = trelm::RenderColorWriteEnable::ALL;
    // The depth test is enabled only because depth writes depend on it; ALWAYS then lets a
    // fragment store its depth whatever the target holds.
    if (state.depthWrite) {
        desc.depthEnabled = true;
        desc.depthWriteEnabled = true;
        desc.depthFunction = trelm::RenderComparisonFunction::ALWAYS;
        desc.depthTargetFormat = ShaderLibrary::DepthFormat;
    }
    if (state.multisampling != nullptr) {
        desc.multisampling = *state.multisampling;
    }
    return device->createGraphicsPipeline(desc);
}

bool usable(const trelm::RenderPipelineLayout* layout) { return layout != nullptr && layout->isValid(); }
bool usable(const trelm::RenderShader* shader) { return shader != nullptr && shader->isValid(); }
bool usable(const trelm::RenderPipeline* pipeline) { return pipeline != nullptr && pipeline->isValid(); }

} // namespace

// Both slots are emptied before the layout check, so a record that fails it keeps nothing from an
// earlier set-up.
bool PipelineFactory::defer(ShaderRecord& record, const char* name,
                            std::function<std::unique_ptr<trelm::RenderPipeline>(PipelineFactory&)> make) {
    record.pipeline.reset();
    record.pending.reset();
    if (!usable(record.pipelineLayout.get())) {
        fail(name);
        return false;
    }
    record.pending = std::make_unique<PendingPipeline>();
    // The closure copies the device pointer and the format, not this, so it can run after the
    // deferring factory is gone; the device itself must still exist. The factory it creates has
    // its own ok flag: a failure at that point is logged but does not reach the succeeded() of the
    // factory that deferred it.
    record.pending->make = [device = device, format = format, make = std::move(make)] {
        PipelineFactory factory(device, format);
        return make(factory);
    };
    return true;
}

void PipelineFactory::compute(ShaderRecord& record, const char* name, const ShaderBlob& blob, uint32_t groupSizeX,
                              uint32_t groupSizeY, uint32_t groupSizeZ) {
    // Only pointers are held for the layout, the name and the blob's bytes, so all three must
    // outlive a pending pipeline: replacing the record's pipelineLayout before it is made would
    // leave layout dangling. The factory is a parameter because the one that runs the closure may
    // not be the one that built it.
    auto make = [layout = record.pipelineLayout.get(), name, blob, groupSizeX, groupSizeY,
                 groupSizeZ](PipelineFactory& factory) -> std::unique_ptr<trelm::RenderPipeline> {
        const std::unique_ptr<trelm::RenderShader> computeShader = factory.shader(blob, "CSMain");
        if (!usable(computeShader.get())) {
            factory.fail(name);
            return nullptr;
        }
        auto pipeline =
            makeComputePipeline(factory.device, layout, computeShader.get(), groupSizeX, groupSizeY, groupSizeZ);
        if (!usable(pipeline.get())) {
            factory.fail(name); // the invalid pipeline stays in the record
        }
        return pipeline;
    };
    if (deferring) {
        defer(record, name, std::move(make));
    } else if (makeReady(record, name)) {
        record.pipeline = make(*this);
    }
}

// vertexShader matters only when the pipeline is made at once; a null or invalid one is then
// reported under the record's name, like a bad pixel shader.
void PipelineFactory::graphics(ShaderRecord& record, const char* name, const trelm::RenderShader* vertexShader,
                               const ShaderBlob& pixelBlob, const GraphicsState& state) {
    // The state's multisampling by value, so that a pending pipeline keeps it past the caller's.
    const bool multisampled = state.multisampling != nullptr;
    const trelm::RenderMultisampling multisampling = multisampled ? *state.multisampling : trelm::RenderMultisampling();
    auto make = [layout = record.pipelineLayout.get(), name, pixelBlob, state, multisampled,
                 multisampling](PipelineFactory& factory,
                                const trelm::RenderShader* vertex) -> std::unique_ptr<trelm::RenderPipeline> {
        const std::unique_ptr<trelm::RenderShader> pixelShader = factory.shader(pixelBlob, "PSMain");
        if (!usable(vertex) || !usable(pixelShader.get())) {
            factory.fail(name);
            return nullptr;
        }
        // The captured state still holds the caller's multisampling pointer, which may be dangling
        // by now. The copy is pointed at the captured value instead, or at null for single
        // sampling.
        GraphicsState copy = state;
        copy.multisampling = multisampled ? &multisampling : nullptr;
        auto pipeline = makeGraphicsPipeline(factory.device, layout, vertex, pixelShader.get(), copy);
        if (!usable(pipeline.get())) {
            factory.fail(name); // the invalid pipeline stays in the record
        }
        return pipeline;
    };
    if (deferring) {
        // The set-up's shared vertex shader is gone by the time a pending pipeline is made: it makes its own.
        defer(record, name, [make = std::move(make)](PipelineFactory& factory) {
            const std::unique_ptr<trelm::RenderShader> ownVertexShader =
                factory.shader({kFullscreenVS, kFullscreenVSSize}, "VSMain");
            return make(factory, ownVertexShader.get());
        });
    } else if (makeReady(record, name)) {
        record.pipeline = make(*this, vertexShader);
    }
}

// Clears the pending slot too, so a record made at once does not keep a closure from an earlier
// deferred set-up.
bool PipelineFactory::makeReady(ShaderRecord& record, const char* name) {
    record.pending.reset();
    record.pipeline.reset();
    if (!usable(record.pipelineLayout.get())) {
        fail(name);
        return false;
    }
    return true;
}

void PipelineFactory::checkSamplers(const SamplerSet& set, const char* name) {
    // The loop stops at the first bad sampler, so a set yields at most one log line however many
    // of its samplers failed.
    for (const trelm::RenderSampler* sampler : set.pointers()) {
        if (sampler == nullptr || !sampler->isValid()) {
            fail(name);
            return;
        }
    }
}

void PipelineFactory::fail(const char* name) {
    platform::log_error("shaders", "Shader library: unable to create {}.", name);
    // Nothing sets ok back to true, so one failure marks the whole set-up, while later records can
    // still be made.
    ok = false;
}

} // namespace Vexil
