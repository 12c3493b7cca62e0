// Compute and graphics pipeline states. A pipeline whose state could not be made says why (the
// failing call and its code, or the description's fault) and reports isValid() false.

#include "d3d12_private.h"
#include "platform/log.h"

namespace trelm {

namespace {

// Turns compute and graphics descriptions into D3D12 pipeline state objects. The helpers here
// translate a layout and shaders into what the D3D12 structures take, with null giving an empty
// value. The constructors fill a description, make the state and leave it null on failure, which
// the shared base class reads in isValid, setName and its destructor.
ID3D12RootSignature* rootSignatureOf(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature : nullptr;
}

// The result points into the shader's own bytes and copies nothing, so the shader must live until
// the create call returns. Empty bytecode tells D3D12 that the stage is not used.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader* shader) {
    if (shader == nullptr) {
        return {};
    }
    const auto* d3d12Shader = static_cast<const D3D12Shader*>(shader);
    return {d3d12Shader->bytes.data(), d3d12Shader->bytes.size()};
}

} // namespace

D3D12Pipeline::~D3D12Pipeline() { releaseCom(state); }

void D3D12Pipeline::setName(const std::string& name) const {
    if (state != nullptr) {
        state->SetName(utf8ToWide(name).c_str());
    }
}

// Programs belong to ray-tracing pipelines, which override this; here the name is ignored.
RenderPipelineProgram D3D12Pipeline::getProgram(const std::string&) const { return {}; }

D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* owner, const RenderComputePipelineDesc& desc)
    : D3D12Pipeline(owner, Type::COMPUTE) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC stateDesc = {};
    stateDesc.pRootSignature = rootSignatureOf(desc.pipelineLayout);
    stateDesc.CS = bytecodeOf(desc.computeShader);
    stateDesc.NodeMask = 0;
    stateDesc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    const HRESULT result = device->d3d->CreateComputePipelineState(&stateDesc, IID_PPV_ARGS(&state));
    if (FAILED(result)) {
        printD3D12Error("CreateComputePipelineState", result);
        state = nullptr;
    }
}

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* owner, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(owner, Type::GRAPHICS) {
    // Later creations on this thread reuse this object, so what the pipeline needs after the
    // constructor is copied out of it.
    thread_local D3D12GraphicsPipelineState pipelineState;
    const char* fault = pipelineState.build(desc);
    if (fault != nullptr) {
        platform::log_error("d3d12", "No graphics pipeline state was made: {} (cull mode {}).", fault,
                            static_cast<unsigned>(desc.cullMode));
        return;
    }
    D3D12_GRAPHICS_PIPELINE_STATE_DESC& stateDesc = pipelineState.desc;
    stateDesc.pRootSignature = rootSignatureOf(desc.pipelineLayout);
    stateDesc.VS = bytecodeOf(desc.vertexShader);
    stateDesc.GS = bytecodeOf(desc.geometryShader);
    stateDesc.PS = bytecodeOf(desc.pixelShader);
    if (desc.inputSlots != nullptr) {
        inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
    }
    // A D3D12 state object holds only the topology type and no stencil reference. Both values are
    // set on the command list, so they are kept here for that.
    topology = pipelineState.drawTopology;
    stencilReference = desc.stencilReference;
    const HRESULT result = device->d3d->CreateGraphicsPipelineState(&stateDesc, IID_PPV_ARGS(&state));
    if (FAILED(result)) {
        printD3D12Error("CreateGraphicsPipelineState", result);
        state = nullptr;
    }
}

} // namespace trelm
