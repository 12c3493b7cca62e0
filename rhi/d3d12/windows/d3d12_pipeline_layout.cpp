/*
 * Builds a root signature from a layout description and keeps the tables that tell where sets,
 * root descriptors and push constants go. The description becomes a shape, the shape is serialized
 * to a blob, and the device makes the signature from that blob. A failure in either step is
 * printed and leaves rootSignature null, so isValid() is false although the tables are filled.
 */
#include <cstring>
#include <string_view>

#include "d3d12_private.h"
#include "platform/log.h"

namespace trelm {

D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* owner, const RenderPipelineLayoutDesc& desc) : device(owner) {
    // One shape per thread, reused: steady-state creation allocates only the blobs and what the
    // layout keeps.
    thread_local D3D12RootSignatureShape shape;
    shape.build(desc);
    if (desc.pushConstantRanges != nullptr) {
        pushConstantRanges.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
    }
    // Copied, not referenced: the next layout made on this thread builds its own shape over this
    // one.
    setViewRootIndices = shape.setViewRootIndices;
    setSamplerRootIndices = shape.setSamplerRootIndices;
    rootDescriptors = shape.rootDescriptors;
    setCount = static_cast<uint32_t>(setViewRootIndices.size());
    rootCount = static_cast<uint32_t>(shape.parameters.size());

    ID3DBlob* signatureBlob = nullptr;
    ID3DBlob* errorBlob = nullptr;
    HRESULT result = D3D12SerializeRootSignature(&shape.desc, D3D_ROOT_SIGNATURE_VERSION_1, &signatureBlob, &errorBlob);
    if (FAILED(result)) {
        if (errorBlob != nullptr) {
            // The compiler's message, which may end in its terminating zero.
            const char* message = static_cast<const char*>(errorBlob->GetBufferPointer());
            platform::log_error("d3d12", "{}", std::string_view(message, strnlen(message, errorBlob->GetBufferSize())));
        } else {
            printD3D12Error("D3D12SerializeRootSignature", result);
        }
        releaseCom(errorBlob);
        // releaseCom skips null pointers, so this holds whether or not the failed call made a
        // blob.
        releaseCom(signatureBlob);
        return;
    }
    releaseCom(errorBlob);
    result = device->d3d->CreateRootSignature(0, signatureBlob->GetBufferPointer(), signatureBlob->GetBufferSize(),
                                              IID_PPV_ARGS(&rootSignature));
    if (FAILED(result)) {
        printD3D12Error("CreateRootSignature", result);
        rootSignature = nullptr;
    }
    // The signature does not depend on the blob once made, so the blob goes on success and failure
    // alike.
    releaseCom(signatureBlob);
}

D3D12PipelineLayout::~D3D12PipelineLayout() { releaseCom(rootSignature); }

} // namespace trelm
