// Framebuffers take one render-target descriptor per colour attachment and one depth-stencil
// descriptor from the device's heaps and give them back when destroyed. An attachment whose
// descriptor could not be had is left out (printed).

#include "d3d12_commands.h"
#include "platform/log.h"

namespace trelm {

// Resolves the described attachments to textures, writes their views into CPU descriptors, and
// keeps textures, handles and heap indices for binding and clean-up. The size comes from the first
// colour texture that got a descriptor, or from the depth texture when no colour texture did. The
// destructor hands the kept indices back to the same two allocators, so the device must outlive
// the framebuffer.
D3D12Framebuffer::D3D12Framebuffer(D3D12Device* owner, const RenderFramebufferDesc& desc) : device(owner) {
    const uint32_t colorCount = desc.colorAttachments != nullptr ? desc.colorAttachmentsCount : 0;
    for (uint32_t i = 0; i < colorCount; i++) {
        const RenderTextureView* view = desc.colorAttachmentViews != nullptr ? desc.colorAttachmentViews[i] : nullptr;
        const auto* d3d12View = static_cast<const D3D12TextureView*>(view);
        // A view decides the texture when there is one, and the attachment array's entry is then
        // not read. An entry with neither is skipped without a message.
        const auto* texture =
            d3d12View != nullptr ? d3d12View->texture : static_cast<const D3D12Texture*>(desc.colorAttachments[i]);
        if (texture == nullptr) {
            continue;
        }
        const uint32_t heapIndex = device->colorTargetHeapAllocator->allocate(1);
        if (heapIndex == D3D12DescriptorRanges::kNoSpace) {
            platform::log_error("d3d12", "Allocator was unable to find free space for the set.");
            continue;
        }
        const D3D12_RENDER_TARGET_VIEW_DESC viewDesc =
            makeFramebufferRTV(texture->desc, d3d12View != nullptr ? &d3d12View->desc : nullptr);
        const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(heapIndex);
        device->d3d->CreateRenderTargetView(texture->d3d, &viewDesc, handle);
        if (colorTargets.empty()) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        // These three lists grow together and share an index. It counts the attachments kept, so
        // it can be lower than `i` after a skipped one.
        colorTargets.push_back(texture);
        colorHandles.push_back(handle);
        colorHeapIndices.push_back(heapIndex);
    }

    const auto* depthView = static_cast<const D3D12TextureView*>(desc.depthAttachmentView);
    const auto* depth =
        depthView != nullptr ? depthView->texture : static_cast<const D3D12Texture*>(desc.depthAttachment);
    if (depth == nullptr) {
        return;
    }
    const uint32_t heapIndex = device->depthTargetHeapAllocator->allocate(1);
    if (heapIndex == D3D12DescriptorRanges::kNoSpace) {
        platform::log_error("d3d12", "Allocator was unable to find free space for the set.");
        return;
    }
    const D3D12_DEPTH_STENCIL_VIEW_DESC viewDesc = makeFramebufferDSV(
        depth->desc, depthView != nullptr ? &depthView->desc : nullptr, desc.depthAttachmentReadOnly);
    depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(heapIndex);
    device->d3d->CreateDepthStencilView(depth->d3d, &viewDesc, depthHandle);
    // Set only once the descriptor exists; the early returns above leave the depth fields at their
    // defaults.
    depthTarget = depth;
    depthHeapIndex = heapIndex;
    if (colorTargets.empty()) {
        width = depth->desc.width;
        height = depth->desc.height;
    }
}

D3D12Framebuffer::~D3D12Framebuffer() {
    for (const uint32_t heapIndex : colorHeapIndices) {
        device->colorTargetHeapAllocator->free(heapIndex, 1);
    }
    // 0xFFFFFFFF means that no depth descriptor is held. Zero could not say so, because it is an
    // offset the allocator can hand out.
    if (depthHeapIndex != 0xFFFFFFFFu) {
        device->depthTargetHeapAllocator->free(depthHeapIndex, 1);
    }
}

} // namespace trelm
