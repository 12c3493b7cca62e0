// Descriptor writes go straight into the shader-visible heaps. A write reaches only the set's own
// slots: an immutable sampler, an index past the set or its boundless range, or a set whose heap
// range could not be allocated takes the write and changes nothing.

#include "d3d12_private.h"
#include "platform/log.h"

namespace trelm {

using Heap = D3D12DescriptorSetLayout::Heap;

// Views and samplers live in different heaps, so a set takes up to two ranges. If the view range
// cannot be found, the sampler range is not even tried.
D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* owner, const RenderDescriptorSetDesc& desc)
    : device(owner), layout(desc) {
    if (layout.viewCount() != 0) {
        const uint32_t offset = device->viewHeapAllocator->allocate(layout.viewCount());
        if (offset == D3D12DescriptorRanges::kNoSpace) {
            platform::log_error("d3d12", "Allocator was unable to find free space for the set.");
            return;
        }
        // Recorded only once the range is really held, because the destructor hands back whatever
        // has a nonzero count.
        viewAllocation = {offset, layout.viewCount()};
    }
    if (layout.samplerCount() != 0) {
        const uint32_t offset = device->samplerHeapAllocator->allocate(layout.samplerCount());
        if (offset == D3D12DescriptorRanges::kNoSpace) {
            platform::log_error("d3d12", "Allocator was unable to find free space for the set.");
            return;
        }
        samplerAllocation = {offset, layout.samplerCount()};
    }
}

// Calls into the device's allocators, so the device must outlive the set. Freed slots can go to
// another set, which writes its descriptors in place, so GPU work that reads this set must have
// finished.
D3D12DescriptorSet::~D3D12DescriptorSet() {
    if (viewAllocation.count != 0) {
        device->viewHeapAllocator->free(viewAllocation.offset, viewAllocation.count);
    }
    if (samplerAllocation.count != 0) {
        device->samplerHeapAllocator->free(samplerAllocation.offset, samplerAllocation.count);
    }
}

// Finds the view heap slot behind a descriptor index, and the type the layout declares for it. On
// false both outputs are left untouched, so callers must stop there.
bool D3D12DescriptorSet::viewHandle(uint32_t descriptorIndex, D3D12_CPU_DESCRIPTOR_HANDLE& handle,
                                    RenderDescriptorRangeType& type) const {
    uint32_t slot = 0;
    if (!layout.heapSlot(descriptorIndex, Heap::VIEW, viewAllocation.offset, viewAllocation.count, slot)) {
        return false;
    }
    type = layout.slotOf(descriptorIndex).type;
    handle = device->viewHeapAllocator->getCPUHandleAt(slot);
    return true;
}

// The type declared in the layout, not the caller, goes into the input from which
// makeBufferDescriptor picks the kind of view. A null buffer leaves the slot as it was, unlike a
// null texture in a TEXTURE range, which writes a null descriptor.
void D3D12DescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView* bufferStructuredView,
                                   const RenderBufferFormattedView* bufferFormattedView) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle = {};
    D3D12BufferDescriptorInput input;
    if (buffer == nullptr || !viewHandle(descriptorIndex, handle, input.type)) {
        return;
    }
    const auto* d3d12Buffer = static_cast<const D3D12Buffer*>(buffer);
    // Without a resource there is no GPU address to read, so the slot keeps its former descriptor.
    if (d3d12Buffer->d3d == nullptr) {
        return;
    }
    input.gpuAddress = d3d12Buffer->d3d->GetGPUVirtualAddress();
    input.requestedSize = bufferSize;
    input.bufferSize = d3d12Buffer->desc.size;
    input.structuredView = bufferStructuredView;
    if (bufferFormattedView != nullptr) {
        input.formattedFormat = static_cast<const D3D12BufferFormattedView*>(bufferFormattedView)->format;
    }
    const D3D12BufferDescriptor descriptor = makeBufferDescriptor(input);
    switch (descriptor.kind) {
    // A constant buffer view carries its GPU address inside the descriptor, so no resource is
    // passed. The other two kinds need the resource itself.
    case D3D12BufferDescriptor::Kind::CBV: device->d3d->CreateConstantBufferView(&descriptor.cbv, handle); break;
    case D3D12BufferDescriptor::Kind::SRV:
        device->d3d->CreateShaderResourceView(d3d12Buffer->d3d, &descriptor.srv, handle);
        break;
    case D3D12BufferDescriptor::Kind::UAV:
        // The null argument is the counter resource: these views have no append or consume
        // counter.
        device->d3d->CreateUnorderedAccessView(d3d12Buffer->d3d, nullptr, &descriptor.uav, handle);
        break;
    default: break;
    }
}

// The texture layout goes unused, because a D3D12 descriptor does not record the state its
// resource is in.
void D3D12DescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout,
                                    const RenderTextureView* textureView) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle = {};
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    if (!viewHandle(descriptorIndex, handle, type)) {
        return;
    }
    const auto* d3d12Texture = static_cast<const D3D12Texture*>(texture);
    const auto* d3d12View = static_cast<const D3D12TextureView*>(textureView);
    ID3D12Resource* resource = d3d12Texture != nullptr ? d3d12Texture->d3d : nullptr;
    if (type == RenderDescriptorRangeType::TEXTURE) {
        if (d3d12Texture == nullptr) {
            // A null descriptor still needs a description, since there is no resource to take a
            // format and dimension from. Shader reads through it return zero instead of reaching
            // whatever the slot named before.
            const D3D12_SHADER_RESOURCE_VIEW_DESC nullDesc = makeNullTextureSRV();
            device->d3d->CreateShaderResourceView(nullptr, &nullDesc, handle);
        } else if (resource == nullptr) {
            // The texture's creation failed (and was printed); its slot keeps what it held.
        } else if (d3d12View != nullptr) {
            const D3D12_SHADER_RESOURCE_VIEW_DESC viewDesc =
                makeTextureSRV(d3d12View->info, d3d12Texture->desc.multisampling.sampleCount);
            device->d3d->CreateShaderResourceView(resource, &viewDesc, handle);
        } else {
            // With no description D3D12 derives the view from the resource, using its own format
            // and covering all its mips and slices.
            device->d3d->CreateShaderResourceView(resource, nullptr, handle);
        }
    } else if (type == RenderDescriptorRangeType::READ_WRITE_TEXTURE && resource != nullptr) {
        if (d3d12View != nullptr) {
            const D3D12_UNORDERED_ACCESS_VIEW_DESC viewDesc = makeTextureUAV(d3d12View->info);
            device->d3d->CreateUnorderedAccessView(resource, nullptr, &viewDesc, handle);
        } else {
            device->d3d->CreateUnorderedAccessView(resource, nullptr, nullptr, handle);
        }
    }
}

// CreateSampler writes the sampler's settings into the heap slot itself, so the slot does not
// refer to the sampler object afterwards.
void D3D12DescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    uint32_t slot = 0;
    if (sampler == nullptr ||
        !layout.heapSlot(descriptorIndex, Heap::SAMPLER, samplerAllocation.offset, samplerAllocation.count, slot)) {
        return;
    }
    const D3D12_SAMPLER_DESC& samplerDesc = static_cast<const D3D12Sampler*>(sampler)->samplerDesc;
    device->d3d->CreateSampler(&samplerDesc, device->samplerHeapAllocator->getCPUHandleAt(slot));
}

// The descriptor holds just the structure's GPU address, so a set must be written again when the
// structure is replaced by one at another address.
void D3D12DescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                  const RenderAccelerationStructure* accelerationStructure) {
    D3D12_CPU_DESCRIPTOR_HANDLE handle = {};
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    if (accelerationStructure == nullptr || !viewHandle(descriptorIndex, handle, type)) {
        return;
    }
    const auto* structure = static_cast<const D3D12AccelerationStructure*>(accelerationStructure);
    const D3D12_SHADER_RESOURCE_VIEW_DESC viewDesc = makeAccelerationStructureSRV(structure->gpuAddress());
    // The structure is named by its address, not by a resource.
    device->d3d->CreateShaderResourceView(nullptr, &viewDesc, handle);
}

} // namespace trelm
