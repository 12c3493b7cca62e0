// The fixed-function part of a graphics pipeline-state description. The description's dynamic depth
// bias, sample locations and specialisation constants have no D3D12 meaning here: depth bias is
// pipeline state and sample positions are set on the command list.
#include "d3d12_rules.h"

namespace trelm {

namespace {

// Translates one face's operations and comparison. The stencil masks are not part of it: they
// belong to the enclosing depth-stencil description and hold for both faces.
D3D12_DEPTH_STENCILOP_DESC stencilFace(const RenderStencilFaceDesc& face) {
    D3D12_DEPTH_STENCILOP_DESC desc = {};
    desc.StencilFailOp = toD3D12(face.failOp);
    desc.StencilDepthFailOp = toD3D12(face.depthFailOp);
    desc.StencilPassOp = toD3D12(face.passOp);
    desc.StencilFunc = toD3D12(face.compareFunction);
    return desc;
}

} // namespace

// Returns null on success or a message when the description is refused. It starts by clearing its
// results, so the object can be built again, but anything a caller wrote into desc beforehand is
// lost. After a refusal desc stays zeroed, the input elements empty and the topology undefined.
const char* D3D12GraphicsPipelineState::build(const RenderGraphicsPipelineDesc& pipelineDesc) {
    desc = {};
    inputElements.clear();
    drawTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    const uint32_t cullMode = uint32_t(pipelineDesc.cullMode);
    // Checked before any translation, so toD3D12 only sees a cull mode from 1 to 3; a
    // zero-initialised description, with cull mode 0, is refused here.
    if (cullMode < 1 || cullMode > 3) {
        return "the cull mode is none of none, front and back";
    }

    D3D12_BLEND_DESC& blend = desc.BlendState;
    blend.AlphaToCoverageEnable = pipelineDesc.alphaToCoverageEnabled;
    blend.IndependentBlendEnable = FALSE;
    for (uint32_t i = 0; i < RenderMaxRenderTargets; i++) {
        const RenderBlendDesc& source = pipelineDesc.renderTargetBlend[i];
        D3D12_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[i];
        target.BlendEnable = source.blendEnabled;
        // The logic operation is one setting for the whole pipeline, while D3D12 keeps it per
        // target, so the same pair is repeated in each entry.
        target.LogicOpEnable = pipelineDesc.logicOpEnabled;
        target.SrcBlend = toD3D12(source.srcBlend);
        target.DestBlend = toD3D12(source.dstBlend);
        target.BlendOp = toD3D12(source.blendOp);
        target.SrcBlendAlpha = toD3D12(source.srcBlendAlpha);
        target.DestBlendAlpha = toD3D12(source.dstBlendAlpha);
        target.BlendOpAlpha = toD3D12(source.blendOpAlpha);
        target.LogicOp = toD3D12(pipelineDesc.logicOp);
        target.RenderTargetWriteMask = source.renderTargetWriteMask;
    }
    // Enables all samples. Left at the 0 from the initialisation above, the mask would discard
    // every sample and nothing would be drawn.
    desc.SampleMask = 0xFFFFFFFFu;

    D3D12_RASTERIZER_DESC& rasterizer = desc.RasterizerState;
    rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
    rasterizer.CullMode = toD3D12(pipelineDesc.cullMode);
    rasterizer.FrontCounterClockwise = pipelineDesc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    rasterizer.DepthBias = pipelineDesc.depthBias;
    rasterizer.DepthBiasClamp = pipelineDesc.depthBiasClamp;
    rasterizer.SlopeScaledDepthBias = pipelineDesc.slopeScaledDepthBias;
    rasterizer.DepthClipEnable = pipelineDesc.depthClipEnabled;
    rasterizer.MultisampleEnable = FALSE;
    rasterizer.AntialiasedLineEnable = FALSE;
    rasterizer.ForcedSampleCount = 0;
    rasterizer.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

    D3D12_DEPTH_STENCIL_DESC& depthStencil = desc.DepthStencilState;
    depthStencil.DepthEnable = pipelineDesc.depthEnabled;
    depthStencil.DepthWriteMask =
        pipelineDesc.depthWriteEnabled ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
    depthStencil.DepthFunc = toD3D12(pipelineDesc.depthFunction);
    depthStencil.StencilEnable = pipelineDesc.stencilEnabled;
    // D3D12 stencil masks are 8 bits wide, so only the low byte counts: 0x1FF becomes 0xFF.
    depthStencil.StencilReadMask = static_cast<UINT8>(pipelineDesc.stencilReadMask & 0xFF);
    depthStencil.StencilWriteMask = static_cast<UINT8>(pipelineDesc.stencilWriteMask & 0xFF);
    depthStencil.FrontFace = stencilFace(pipelineDesc.stencilFrontFace);
    depthStencil.BackFace = stencilFace(pipelineDesc.stencilBackFace);

    // A null array counts as empty whatever its count says, so the loops below never dereference
    // it.
    const uint32_t elementCount = pipelineDesc.inputElements != nullptr ? pipelineDesc.inputElementsCount : 0;
    const uint32_t slotCount = pipelineDesc.inputSlots != nullptr ? pipelineDesc.inputSlotsCount : 0;
    for (uint32_t i = 0; i < elementCount; i++) {
        const RenderInputElement& element = pipelineDesc.inputElements[i];
        // Slots are matched by their index field, not by their position in the array, and the
        // first match wins. An element with slotIndex 2 finds a slot whose index is 2 even when
        // that slot is listed first. Without a match the element is read per vertex.
        bool perInstance = false;
        for (uint32_t s = 0; s < slotCount; s++) {
            const RenderInputSlot& slot = pipelineDesc.inputSlots[s];
            if (slot.index == element.slotIndex) {
                perInstance = slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA;
                break;
            }
        }
        D3D12_INPUT_ELEMENT_DESC elementDesc = {};
        elementDesc.SemanticName = element.semanticName;
        elementDesc.SemanticIndex = element.semanticIndex;
        elementDesc.Format = toDXGI(element.format);
        elementDesc.InputSlot = element.slotIndex;
        elementDesc.AlignedByteOffset = element.alignedByteOffset;
        elementDesc.InputSlotClass =
            perInstance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
        // D3D12 requires a step rate of 0 for per-vertex data; 1 moves instance data on with every
        // instance.
        elementDesc.InstanceDataStepRate = perInstance ? 1 : 0;
        inputElements.push_back(elementDesc);
    }
    desc.InputLayout.NumElements = static_cast<UINT>(inputElements.size());
    // Set after the loop because push_back may move the storage. The description only borrows this
    // array, so inputElements must stay alive and unchanged until the pipeline has been created
    // from desc.
    desc.InputLayout.pInputElementDescs = inputElements.empty() ? nullptr : inputElements.data();

    const bool strip = pipelineDesc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                       pipelineDesc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;
    desc.IBStripCutValue =
        strip ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    desc.PrimitiveTopologyType = toD3D12TopologyType(pipelineDesc.primitiveTopology);

    // Clamped so that the loop below stays inside the format arrays. Entries past the count keep
    // the zero from the initialisation, which is DXGI_FORMAT_UNKNOWN, as D3D12 expects of unused
    // targets.
    desc.NumRenderTargets = pipelineDesc.renderTargetCount < RenderMaxRenderTargets ? pipelineDesc.renderTargetCount
                                                                                    : RenderMaxRenderTargets;
    for (uint32_t i = 0; i < desc.NumRenderTargets; i++) {
        desc.RTVFormats[i] = toDXGI(pipelineDesc.renderTargetFormat[i]);
    }
    const DXGI_FORMAT depthFormat = toDXGI(pipelineDesc.depthTargetFormat);
    // A depth view cannot have a typeless format. makeFramebufferDSV makes the same substitution,
    // so the pipeline and the attachment bound with it agree on the format.
    desc.DSVFormat = depthFormat == DXGI_FORMAT_R32G8X24_TYPELESS ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : depthFormat;
    desc.SampleDesc.Count = pipelineDesc.multisampling.sampleCount;
    desc.SampleDesc.Quality = 0;
    desc.NodeMask = 0;
    desc.Flags = D3D12_PIPELINE_STATE_FLAG_NONE;
    // The pipeline state holds just the class of primitive, such as line or triangle. Whether it
    // is a list or a strip is set on the command list, so the exact topology is kept beside the
    // description.
    drawTopology = toD3D12DrawTopology(pipelineDesc.primitiveTopology);
    return nullptr;
}

} // namespace trelm
