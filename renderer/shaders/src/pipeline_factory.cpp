#include "pipeline_factory.h"
#include "platform/log.h"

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

PipelineFactory::PipelineFactory(trelm::RenderInterface* renderInterface, trelm::RenderDevice* renderDevice)
    : device(renderDevice), format(renderInterface->getCapabilities().shaderFormat) {}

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

void PipelineFactory::compute(ShaderRecord& record, const char* name, const ShaderBlob& blob, uint32_t groupSizeX,
                              uint32_t groupSizeY, uint32_t groupSizeZ) {
    const std::unique_ptr<trelm::RenderShader> computeShader = shader(blob, "CSMain");
    if (record.pipelineLayout == nullptr || !record.pipelineLayout->isValid() || computeShader == nullptr ||
        !computeShader->isValid()) {
        record.pipeline.reset();
        fail(name);
        return;
    }
    trelm::RenderComputePipelineDesc desc;
    desc.pipelineLayout = record.pipelineLayout.get();
    desc.computeShader = computeShader.get();
    desc.threadGroupSizeX = groupSizeX;
    desc.threadGroupSizeY = groupSizeY;
    desc.threadGroupSizeZ = groupSizeZ;
    record.pipeline = device->createComputePipeline(desc);
    if (record.pipeline == nullptr || !record.pipeline->isValid()) {
        fail(name);
    }
}

void PipelineFactory::graphics(ShaderRecord& record, const char* name, const trelm::RenderShader* vertexShader,
                               const ShaderBlob& pixelBlob, const GraphicsState& state) {
    const std::unique_ptr<trelm::RenderShader> pixelShader = shader(pixelBlob, "PSMain");
    if (record.pipelineLayout == nullptr || !record.pipelineLayout->isValid() || vertexShader == nullptr ||
        !vertexShader->isValid() || pixelShader == nullptr || !pixelShader->isValid()) {
        record.pipeline.reset();
        fail(name);
        return;
    }
    trelm::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = record.pipelineLayout.get();
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader.get();
    desc.primitiveTopology = trelm::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = trelm::RenderCullMode::NONE;
    desc.depthClipEnabled = false;
    desc.stencilEnabled = false;
    desc.alphaToCoverageEnabled = false;
    desc.logicOpEnabled = false;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = state.target;
    trelm::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = state.alphaBlend;
    blend.srcBlend = state.alphaBlend ? trelm::RenderBlend::SRC_ALPHA : trelm::RenderBlend::ONE;
    blend.dstBlend = state.alphaBlend ? trelm::RenderBlend::INV_SRC_ALPHA : trelm::RenderBlend::ZERO;
    blend.blendOp = trelm::RenderBlendOperation::ADD;
    blend.srcBlendAlpha = trelm::RenderBlend::ONE;
    blend.dstBlendAlpha = state.alphaBlend ? trelm::RenderBlend::INV_SRC_ALPHA : trelm::RenderBlend::ZERO;
    blend.blendOpAlpha = trelm::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = trelm::RenderColorWriteEnable::ALL;
    if (state.depthWrite) {
        desc.depthEnabled = true;
        desc.depthWriteEnabled = true;
        desc.depthFunction = trelm::RenderComparisonFunction::ALWAYS;
        desc.depthTargetFormat = ShaderLibrary::DepthFormat;
    }
    if (state.multisampling != nullptr) {
        desc.multisampling = *state.multisampling;
    }
    record.pipeline = device->createGraphicsPipeline(desc);
    if (record.pipeline == nullptr || !record.pipeline->isValid()) {
        fail(name);
    }
}

void PipelineFactory::checkSamplers(const SamplerSet& set, const char* name) {
    for (const trelm::RenderSampler* sampler : set.pointers()) {
        if (sampler == nullptr || !sampler->isValid()) {
            fail(name);
            return;
        }
    }
}

void PipelineFactory::fail(const char* name) {
    platform::log_error("shaders", "Shader library: unable to create {}.", name);
    ok = false;
}

} // namespace Vexil
