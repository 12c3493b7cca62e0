// The D3D12 command list. Which barrier, sample-position and reset calls a barrier batch, a clear,
// a copy or a draw records, and which state changes are redundant, is decided by the neutral
// D3D12RecordingState; this file turns its plans into calls. Scratch arrays are per thread and
// keep their capacity, so steady-state recording allocates nothing.

#include "d3d12_commands.h"
#include "platform/log.h"

namespace trelm {

namespace {

// A type without a D3D12 counterpart clears known and still returns DIRECT, so the caller must
// test known before it uses the result.
D3D12_COMMAND_LIST_TYPE listTypeOf(RenderCommandListType type, bool& known) {
    known = true;
    switch (type) {
    case RenderCommandListType::DIRECT: return D3D12_COMMAND_LIST_TYPE_DIRECT;
    case RenderCommandListType::COMPUTE: return D3D12_COMMAND_LIST_TYPE_COMPUTE;
    case RenderCommandListType::COPY: return D3D12_COMMAND_LIST_TYPE_COPY;
    default: known = false; return D3D12_COMMAND_LIST_TYPE_DIRECT;
    }
}

// Each thread has one plan, emptied on every call. A caller must therefore record its plan before
// anything else on the thread asks for one, which is why the methods below fill and record in one
// go.
D3D12ListPlan& scratchPlan() {
    thread_local D3D12ListPlan plan;
    plan.clear();
    return plan;
}

// The cast is unchecked, so the buffer must come from this back end. A null buffer gives a null
// resource, and the texture overload works the same way.
ID3D12Resource* resourceOf(const RenderBuffer* buffer) {
    return buffer != nullptr ? static_cast<const D3D12Buffer*>(buffer)->d3d : nullptr;
}

ID3D12Resource* resourceOf(const RenderTexture* texture) {
    return texture != nullptr ? static_cast<const D3D12Texture*>(texture)->d3d : nullptr;
}

// The offset is in bytes: a buffer at 0x10000 with offset 256 gives 0x10100. Without a resource
// the result is 0 and the offset is dropped, so a null reference never turns into a small bogus
// address.
uint64_t addressOf(const RenderBufferReference& reference) {
    ID3D12Resource* resource = resourceOf(reference.ref);
    return resource != nullptr ? resource->GetGPUVirtualAddress() + reference.offset : 0;
}

// The pointer leads into the texture's own description, so it is valid only while the texture
// lives.
const RenderMultisampling* multisamplingOf(const D3D12Texture* texture) {
    return texture != nullptr ? &texture->desc.multisampling : nullptr;
}

} // namespace

// Each early return leaves d3d null, which is what isValid and usable look at. A half-made list
// can therefore be destroyed and called like a complete one, and its commands are dropped.
D3D12CommandList::D3D12CommandList(D3D12CommandQueue* owner) : queue(owner), device(owner->device), recording(false) {
    bool known = false;
    const D3D12_COMMAND_LIST_TYPE listType = listTypeOf(queue->type, known);
    if (!known) {
        return;
    }
    HRESULT result = device->d3d->CreateCommandAllocator(listType, IID_PPV_ARGS(&allocator));
    if (FAILED(result)) {
        printD3D12Error("CreateCommandAllocator", result);
        allocator = nullptr;
        return;
    }
    result = device->d3d->CreateCommandList(0, listType, allocator, nullptr, IID_PPV_ARGS(&d3d));
    if (FAILED(result)) {
        printD3D12Error("CreateCommandList", result);
        d3d = nullptr;
        return;
    }
    // Both later interfaces are optional. Failing to get one is no error: the pointer stays null
    // and the methods that need it test for that.
    if (FAILED(d3d->QueryInterface(IID_PPV_ARGS(&d3d1)))) {
        d3d1 = nullptr;
    }
    if (FAILED(d3d->QueryInterface(IID_PPV_ARGS(&d3d4)))) {
        d3d4 = nullptr;
    }
    // Replaces the state built in the initializer list, which assumed no version-1 list. It has to
    // follow the queries above, since only now is it known whether sample positions can be
    // recorded.
    recording = D3D12RecordingState(d3d1 != nullptr);
    // Made closed: begin opens it.
    d3d->Close();
}

// The three list pointers each hold a reference to the same list, so each needs its own release.
// Nothing here waits for the GPU, so the last submission must have finished before the list is
// destroyed.
D3D12CommandList::~D3D12CommandList() {
    releaseCom(d3d4);
    releaseCom(d3d1);
    releaseCom(d3d);
    releaseCom(allocator);
}

// The public methods call this first and return when it is false. The private helpers use d3d
// without a check of their own and rely on that.
bool D3D12CommandList::usable() {
    if (d3d != nullptr && allocator != nullptr) {
        return true;
    }
    if (!unusableReported) {
        platform::log_error("d3d12", "A command list whose creation failed was used; its commands are dropped.");
        unusableReported = true;
    }
    return false;
}

// Steps hold a start and a count into the plan's shared arrays: a BARRIERS step with first 2 and
// count 3 sends barriers 2, 3 and 4 in one call. The order of steps matters, because sample
// positions must be in force before the barriers or commands that depend on them. An empty plan
// records nothing.
void D3D12CommandList::record(D3D12ListPlan& plan) {
    for (const D3D12ListPlan::Step& step : plan.steps) {
        switch (step.kind) {
        case D3D12ListPlan::Step::Kind::BARRIERS:
            d3d->ResourceBarrier(step.count, plan.barriers.data() + step.first);
            break;
        case D3D12ListPlan::Step::Kind::SAMPLE_POSITIONS:
            // The plan holds positions only when the version-1 list exists.
            d3d1->SetSamplePositions(step.count, 1, plan.positions.data() + step.first);
            break;
        case D3D12ListPlan::Step::Kind::RESET_SAMPLE_POSITIONS: d3d1->SetSamplePositions(0, 0, nullptr); break;
        }
    }
}

// Used before copies and resolves, with the destination texture. Each caller pairs it with
// resetSamplePositions after the command, so the positions do not leak into later work.
void D3D12CommandList::applySamplePositions(const RenderTexture* texture) {
    D3D12ListPlan& plan = scratchPlan();
    recording.applySamplePositions(plan, multisamplingOf(static_cast<const D3D12Texture*>(texture)));
    record(plan);
}

void D3D12CommandList::resetSamplePositions() {
    D3D12ListPlan& plan = scratchPlan();
    recording.resetSamplePositions(plan);
    record(plan);
}

// The positions come from the depth target alone. With a framebuffer that has no depth target the
// multisampling passed is null, and the separate flag lets the recording state tell this from
// having no framebuffer.
void D3D12CommandList::applyFramebufferSamplePositions() {
    D3D12ListPlan& plan = scratchPlan();
    const D3D12Texture* depth = targetFramebuffer != nullptr ? targetFramebuffer->depthTarget : nullptr;
    recording.applyFramebufferSamplePositions(plan, targetFramebuffer != nullptr, multisamplingOf(depth));
    record(plan);
}

bool D3D12CommandList::raytracingAvailable() const {
    // Ray tracing also needs the version-4 list, which runtimes without it do not have.
    if (d3d4 == nullptr) {
        device->reportNoRaytracing();
        return false;
    }
    return device->raytracingAvailable();
}

// Descriptor tables point into the bound heaps, so this has to run before a table is set;
// bindDescriptorSet does so itself.
void D3D12CommandList::setDescriptorHeaps() {
    if (!usable()) {
        return;
    }
    if (recording.takeDescriptorHeaps()) {
        // D3D12 allows one view heap and one sampler heap at a time, and each SetDescriptorHeaps
        // call replaces the whole selection. Both must therefore go into the same call.
        ID3D12DescriptorHeap* heaps[] = {device->viewHeapAllocator->heap, device->samplerHeapAllocator->heap};
        d3d->SetDescriptorHeaps(2, heaps);
    }
}

// Starts a new recording on the same allocator. The caller must first have waited until the GPU
// has finished the list's previous submission, because resetting the allocator reclaims the memory
// those commands are stored in.
void D3D12CommandList::begin() {
    if (!usable()) {
        return;
    }
    HRESULT result = allocator->Reset();
    if (FAILED(result)) {
        printD3D12Error("Reset", result);
    }
    // The null argument means no initial pipeline, so setPipeline has to come before the first
    // draw or dispatch.
    result = d3d->Reset(allocator, nullptr);
    if (FAILED(result)) {
        printD3D12Error("Reset", result);
    }
    // A reset list has lost its heaps, topology and stencil reference. What the recording state
    // remembers must start over too, or it would skip calls as redundant that the list now needs.
    recording.begin();
    recordingOpen = true;
}

void D3D12CommandList::end() {
    if (!usable()) {
        return;
    }
    D3D12ListPlan& plan = scratchPlan();
    // Steps still owed at the end of a recording must go in before Close, since a closed list
    // takes no more commands.
    recording.end(plan);
    record(plan);
    const HRESULT result = d3d->Close();
    if (FAILED(result)) {
        printD3D12Error("Close", result);
    }
    // Bindings do not survive into the next recording, and the objects behind these pointers may
    // be destroyed in between. Clearing them here makes the next recording set its framebuffer,
    // layouts and pipeline anew.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeGraphicsPipeline = nullptr;
    recordingOpen = false;
}

// Gathers the barriers into neutral inputs, lets the recording state plan them for this queue
// type, and records the result. A null array counts as empty whatever its count says, and entries
// without a resource are skipped.
void D3D12CommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                uint32_t textureBarriersCount) {
    if (!usable()) {
        return;
    }
    thread_local std::vector<D3D12BufferBarrierInput> buffers;
    thread_local std::vector<D3D12TextureBarrierInput> textures;
    buffers.clear();
    textures.clear();
    for (uint32_t i = 0; bufferBarriers != nullptr && i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<D3D12Buffer*>(bufferBarriers[i].buffer);
        if (buffer != nullptr) {
            // The states are passed by pointer and belong to the buffer, not to this list. Every
            // list that touches the buffer works from the same tracked value, so the order in
            // which lists are recorded matters.
            buffers.push_back({buffer->d3d, buffer->desc.flags, bufferBarriers[i].access, &buffer->resourceStates,
                               buffer->desc.heapType});
        }
    }
    for (uint32_t i = 0; textureBarriers != nullptr && i < textureBarriersCount; i++) {
        auto* texture = static_cast<D3D12Texture*>(textureBarriers[i].texture);
        if (texture != nullptr) {
            // Textures add a layout, tracked beside the resource states, and their multisampling,
            // which the plan may need for sample positions around a transition.
            textures.push_back({texture->d3d, texture->desc.flags, &texture->desc.multisampling,
                                textureBarriers[i].layout, &texture->resourceStates, &texture->layout});
        }
    }
    D3D12ListPlan& plan = scratchPlan();
    recording.planBarriers(plan, queue->type, stages, buffers.data(), static_cast<uint32_t>(buffers.size()),
                           textures.data(), static_cast<uint32_t>(textures.size()));
    record(plan);
}

void D3D12CommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) {
    if (!usable()) {
        return;
    }
    d3d->Dispatch(threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

// Brings the list up to date just before a draw. D3D12 keeps the exact topology and the stencil
// reference outside the pipeline object, so they are sent separately, and only when the recording
// state says they changed. Two draws with the same pipeline thus send them once.
void D3D12CommandList::prepareDraw() {
    if (activeGraphicsPipeline != nullptr) {
        if (recording.takeTopology(activeGraphicsPipeline->topology)) {
            d3d->IASetPrimitiveTopology(activeGraphicsPipeline->topology);
        }
        if (recording.takeStencilReference(activeGraphicsPipeline->stencilReference)) {
            d3d->OMSetStencilRef(activeGraphicsPipeline->stencilReference);
        }
    }
    applyFramebufferSamplePositions();
}

void D3D12CommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                     uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    if (!usable()) {
        return;
    }
    prepareDraw();
    d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void D3D12CommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                            uint32_t startIndexLocation, int32_t baseVertexLocation,
                                            uint32_t startInstanceLocation) {
    if (!usable()) {
        return;
    }
    prepareDraw();
    d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                              startInstanceLocation);
}

// Only a graphics pipeline is remembered, since prepareDraw needs its topology and stencil
// reference later. Setting a compute or ray tracing pipeline leaves activeGraphicsPipeline as it
// was.
void D3D12CommandList::setPipeline(const RenderPipeline* pipeline) {
    if (!usable()) {
        return;
    }
    const auto* d3d12Pipeline = static_cast<const D3D12Pipeline*>(pipeline);
    switch (d3d12Pipeline->type) {
    case D3D12Pipeline::Type::COMPUTE: d3d->SetPipelineState(d3d12Pipeline->state); break;
    case D3D12Pipeline::Type::GRAPHICS:
        d3d->SetPipelineState(d3d12Pipeline->state);
        activeGraphicsPipeline = static_cast<const D3D12GraphicsPipeline*>(d3d12Pipeline);
        break;
    case D3D12Pipeline::Type::RAYTRACING:
        // The check also covers the version-4 list, so d3d4 is not null in the call below.
        if (raytracingAvailable()) {
            d3d4->SetPipelineState1(static_cast<const D3D12RaytracingPipeline*>(d3d12Pipeline)->stateObject);
        }
        break;
    default: break;
    }
}

// The layout is kept because later push constants and descriptor sets look up their root indices
// in it. Set it before either of them; without a layout they are dropped silently.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (!usable()) {
        return;
    }
    activeComputePipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetComputeRootSignature(activeComputePipelineLayout != nullptr ? activeComputePipelineLayout->rootSignature
                                                                        : nullptr);
}

// Shared by the graphics and compute paths, which differ only in the root signature they write to.
// The data pointer is passed on unchanged, so it must point at the first value to write, not at
// the start of the range.
void D3D12CommandList::pushConstants(const D3D12PipelineLayout* layout, bool graphics, uint32_t rangeIndex,
                                     const void* data, uint32_t offset, uint32_t size) {
    if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) {
        return;
    }
    // Root constants are counted in 32-bit values, not bytes, so the byte offset and size are
    // converted first: a size of 16 bytes is 4 values.
    const D3D12PushConstantWrite write = pushConstantWrite(layout->pushConstantRanges[rangeIndex], offset, size);
    if (write.valueCount == 0) {
        return;
    }
    // Push-constant range i is root parameter i.
    if (graphics) {
        d3d->SetGraphicsRoot32BitConstants(rangeIndex, write.valueCount, data, write.destinationOffset);
    } else {
        d3d->SetComputeRoot32BitConstants(rangeIndex, write.valueCount, data, write.destinationOffset);
    }
}

void D3D12CommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    if (!usable()) {
        return;
    }
    pushConstants(activeComputePipelineLayout, false, rangeIndex, data, offset, size);
}

// Binds one set as up to two tables, one for views and one for samplers, because D3D12 does not
// let samplers share a table or a heap with other descriptors. A missing layout or set, or an
// index past the layout's sets, binds nothing.
void D3D12CommandList::bindDescriptorSet(const D3D12PipelineLayout* layout, bool graphics,
                                         RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorHeaps();
    const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSet);
    if (layout == nullptr || set == nullptr || setIndex >= layout->setCount) {
        return;
    }
    auto bind = [&](uint32_t rootIndex, D3D12_GPU_DESCRIPTOR_HANDLE handle) {
        if (graphics) {
            d3d->SetGraphicsRootDescriptorTable(rootIndex, handle);
        } else {
            d3d->SetComputeRootDescriptorTable(rootIndex, handle);
        }
    };
    // A set without views gets no view table, so the root index for it is not even read. The same
    // holds for samplers below.
    if (set->viewAllocation.count != 0) {
        bind(layout->setViewRootIndices[setIndex],
             device->viewHeapAllocator->getGPUHandleAt(set->viewAllocation.offset));
    }
    if (set->samplerAllocation.count != 0) {
        bind(layout->setSamplerRootIndices[setIndex],
             device->samplerHeapAllocator->getGPUHandleAt(set->samplerAllocation.offset));
    }
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    if (!usable()) {
        return;
    }
    bindDescriptorSet(activeComputePipelineLayout, false, descriptorSet, setIndex);
}

void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (!usable()) {
        return;
    }
    activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
    d3d->SetGraphicsRootSignature(activeGraphicsPipelineLayout != nullptr ? activeGraphicsPipelineLayout->rootSignature
                                                                          : nullptr);
}

void D3D12CommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    if (!usable()) {
        return;
    }
    pushConstants(activeGraphicsPipelineLayout, true, rangeIndex, data, offset, size);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    if (!usable()) {
        return;
    }
    bindDescriptorSet(activeGraphicsPipelineLayout, true, descriptorSet, setIndex);
}

// Binds a buffer by address, without a descriptor heap. The index counts the layout's root
// descriptors, not its root parameters; the slot supplies the real parameter index and the kind of
// view.
void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) {
    if (!usable()) {
        return;
    }
    if (activeGraphicsPipelineLayout == nullptr ||
        rootDescriptorIndex >= activeGraphicsPipelineLayout->rootDescriptors.size()) {
        return;
    }
    const D3D12RootDescriptorSlot& slot = activeGraphicsPipelineLayout->rootDescriptors[rootDescriptorIndex];
    // A null buffer gives address 0 here, and the call is still made with it.
    const D3D12_GPU_VIRTUAL_ADDRESS address = addressOf(bufferReference);
    switch (slot.type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER:
        d3d->SetGraphicsRootConstantBufferView(slot.rootIndex, address);
        break;
    case RenderRootDescriptorType::SHADER_RESOURCE:
        d3d->SetGraphicsRootShaderResourceView(slot.rootIndex, address);
        break;
    case RenderRootDescriptorType::UNORDERED_ACCESS:
        d3d->SetGraphicsRootUnorderedAccessView(slot.rootIndex, address);
        break;
    default: break;
    }
}

// Ray tracing binds through the compute root signature.
void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    if (!usable()) {
        return;
    }
    // Overwrites activeComputePipelineLayout, so compute and ray tracing cannot keep separate
    // layouts. Code that goes back to compute work with another layout must set it again.
    setComputePipelineLayout(pipelineLayout);
}

void D3D12CommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                  uint32_t size) {
    if (!usable()) {
        return;
    }
    setComputePushConstants(rangeIndex, data, offset, size);
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    if (!usable()) {
        return;
    }
    setComputeDescriptorSet(descriptorSet, setIndex);
}

void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (!usable()) {
        return;
    }
    // A null view unbinds the index buffer.
    if (view == nullptr) {
        d3d->IASetIndexBuffer(nullptr);
        return;
    }
    D3D12_INDEX_BUFFER_VIEW indexView = {};
    indexView.BufferLocation = addressOf(view->buffer);
    indexView.SizeInBytes = view->size;
    indexView.Format = toDXGI(view->format);
    d3d->IASetIndexBuffer(&indexView);
}

// View i goes to slot startSlot + i. Null views unbind the viewCount slots from startSlot on.
void D3D12CommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                        const RenderInputSlot* inputSlots) {
    if (!usable()) {
        return;
    }
    if (views == nullptr) {
        d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
        return;
    }
    thread_local std::vector<D3D12_VERTEX_BUFFER_VIEW> vertexViews;
    vertexViews.clear();
    for (uint32_t i = 0; i < viewCount; i++) {
        D3D12_VERTEX_BUFFER_VIEW vertexView = {};
        vertexView.BufferLocation = addressOf(views[i].buffer);
        vertexView.SizeInBytes = views[i].size;
        // The stride is not part of the view, so it is looked up among the input slots by absolute
        // slot number. With startSlot 2, the view at i = 1 needs the stride of slot 3. The input
        // slot array is taken to have viewCount entries.
        vertexView.StrideInBytes = vertexBufferStride(startSlot + i, inputSlots, viewCount);
        vertexViews.push_back(vertexView);
    }
    d3d->IASetVertexBuffers(startSlot, viewCount, vertexViews.data());
}

void D3D12CommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (!usable()) {
        return;
    }
    static_assert(sizeof(RenderViewport) == sizeof(D3D12_VIEWPORT));
    // The common single viewport is built on the stack and skips the scratch array. The first
    // element is read here without a look at the count, so the array must hold at least one
    // viewport.
    if (count < 2) {
        D3D12_VIEWPORT viewport = {viewports[0].x,      viewports[0].y,        viewports[0].width,
                                   viewports[0].height, viewports[0].minDepth, viewports[0].maxDepth};
        d3d->RSSetViewports(1, &viewport);
        return;
    }
    thread_local std::vector<D3D12_VIEWPORT> scratch;
    scratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        scratch.push_back({viewports[i].x, viewports[i].y, viewports[i].width, viewports[i].height,
                           viewports[i].minDepth, viewports[i].maxDepth});
    }
    d3d->RSSetViewports(count, scratch.data());
}

// Clipping uses the framebuffer bound at the time of the call, and setFramebuffer does not clip
// again. Bind the framebuffer first, then set the scissors.
void D3D12CommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    if (!usable()) {
        return;
    }
    // Clipped to the framebuffer, and to non-negative coordinates without one, as on Vulkan.
    const int32_t width = targetFramebuffer != nullptr ? int32_t(targetFramebuffer->width) : 0x7FFFFFFF;
    const int32_t height = targetFramebuffer != nullptr ? int32_t(targetFramebuffer->height) : 0x7FFFFFFF;
    if (count < 2) {
        const D3D12_RECT rect = clipScissor(scissorRects[0], width, height);
        d3d->RSSetScissorRects(1, &rect);
        return;
    }
    thread_local std::vector<D3D12_RECT> scratch;
    scratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        scratch.push_back(clipScissor(scissorRects[i], width, height));
    }
    d3d->RSSetScissorRects(count, scratch.data());
}

// Null unbinds all targets. The pointer is kept for clears, scissor clipping and sample positions,
// so the framebuffer must outlive its use in this recording.
void D3D12CommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    if (!usable()) {
        return;
    }
    targetFramebuffer = static_cast<const D3D12Framebuffer*>(framebuffer);
    if (targetFramebuffer == nullptr) {
        d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        return;
    }
    const auto colorCount = static_cast<UINT>(targetFramebuffer->colorHandles.size());
    const bool hasDepth = targetFramebuffer->depthTarget != nullptr;
    // FALSE tells D3D12 that colorHandles is an array of separate handles, not one handle to a
    // contiguous range of descriptors.
    d3d->OMSetRenderTargets(colorCount, colorCount != 0 ? targetFramebuffer->colorHandles.data() : nullptr, FALSE,
                            hasDepth ? &targetFramebuffer->depthHandle : nullptr);
    // Only arms the positions. The next draw or clear applies them through
    // applyFramebufferSamplePositions, so binding a framebuffer that is never used costs no call.
    recording.armFramebufferSamplePositions();
}

void D3D12CommandList::setDepthBias(float, float, float) {
    if (!usable()) {
        return;
    }
    // Depth bias is pipeline state on D3D12.
}

// An attachment index past the bound colour targets, or no framebuffer at all, makes the clear do
// nothing.
void D3D12CommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                  uint32_t clearRectsCount) {
    if (!usable()) {
        return;
    }
    if (targetFramebuffer == nullptr || attachmentIndex >= targetFramebuffer->colorHandles.size()) {
        return;
    }
    applyFramebufferSamplePositions();
    thread_local std::vector<D3D12_RECT> rects;
    rects.clear();
    // A null array ignores its count. With no rectangles the list is empty and the clear covers
    // the whole target, so clearRects null with a count of 3 clears everything.
    for (uint32_t i = 0; clearRects != nullptr && i < clearRectsCount; i++) {
        rects.push_back({clearRects[i].left, clearRects[i].top, clearRects[i].right, clearRects[i].bottom});
    }
    const float color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
    d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color, static_cast<UINT>(rects.size()),
                               rects.empty() ? nullptr : rects.data());
}

void D3D12CommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                         const RenderRect* clearRects, uint32_t clearRectsCount) {
    if (!usable()) {
        return;
    }
    // Without a depth target there is no valid depthHandle to clear.
    if (targetFramebuffer == nullptr || targetFramebuffer->depthTarget == nullptr) {
        return;
    }
    applyFramebufferSamplePositions();
    thread_local std::vector<D3D12_RECT> rects;
    rects.clear();
    for (uint32_t i = 0; clearRects != nullptr && i < clearRectsCount; i++) {
        rects.push_back({clearRects[i].left, clearRects[i].top, clearRects[i].right, clearRects[i].bottom});
    }
    uint32_t flags = 0;
    if (clearDepth) {
        flags |= D3D12_CLEAR_FLAG_DEPTH;
    }
    if (clearStencil) {
        flags |= D3D12_CLEAR_FLAG_STENCIL;
    }
    // Stencil is 8 bits wide, so only the low byte of the value counts: 0x1FF clears to 0xFF.
    d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, D3D12_CLEAR_FLAGS(flags), depthValue,
                               static_cast<UINT8>(stencilValue), static_cast<UINT>(rects.size()),
                               rects.empty() ? nullptr : rects.data());
}

void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                        uint64_t size) {
    if (!usable()) {
        return;
    }
    d3d->CopyBufferRegion(resourceOf(dstBuffer.ref), dstBuffer.offset, resourceOf(srcBuffer.ref), srcBuffer.offset,
                          size);
}

namespace {

// Turns one side of a copy into D3D12's form: a texture subresource, or a buffer read or written
// through a placed footprint.
D3D12_TEXTURE_COPY_LOCATION copyLocationOf(const RenderTextureCopyLocation& location) {
    if (location.type == RenderTextureCopyType::SUBRESOURCE) {
        const auto* texture = static_cast<const D3D12Texture*>(location.texture);
        // The mip count is needed because D3D12 numbers subresources mip by mip within each array
        // layer. In a texture with 5 mips, mip 2 of layer 1 is subresource 1 * 5 + 2 = 7.
        return makeCopyLocation(location, resourceOf(location.texture),
                                texture != nullptr ? texture->desc.mipLevels : 1);
    }
    return makeCopyLocation(location, resourceOf(location.buffer), 1);
}

} // namespace

void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox* srcBox) {
    if (!usable()) {
        return;
    }
    // Either side may be a placed footprint: buffer to texture, texture to buffer, texture to texture.
    const bool toTexture = dstLocation.type == RenderTextureCopyType::SUBRESOURCE;
    // Only a texture destination has sample positions to apply; a buffer has none.
    if (toTexture) {
        applySamplePositions(dstLocation.texture);
    }
    const D3D12_TEXTURE_COPY_LOCATION dst = copyLocationOf(dstLocation);
    const D3D12_TEXTURE_COPY_LOCATION src = copyLocationOf(srcLocation);
    if (srcBox != nullptr) {
        // Right, bottom and back are exclusive: left 16 and right 48 copy 32 texels. A null box
        // copies the whole source subresource.
        const D3D12_BOX box = {srcBox->left, srcBox->top, srcBox->front, srcBox->right, srcBox->bottom, srcBox->back};
        d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, &box);
    } else {
        d3d->CopyTextureRegion(&dst, dstX, dstY, dstZ, &src, nullptr);
    }
    resetSamplePositions();
}

void D3D12CommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    if (!usable()) {
        return;
    }
    // CopyResource copies the whole resource, so both buffers must have the same size. Use
    // copyBufferRegion for a part.
    d3d->CopyResource(resourceOf(dstBuffer), resourceOf(srcBuffer));
}

void D3D12CommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    if (!usable()) {
        return;
    }
    applySamplePositions(dstTexture);
    d3d->CopyResource(resourceOf(dstTexture), resourceOf(srcTexture));
    resetSamplePositions();
}

// Resolves subresource 0 into subresource 0 only; other mips and layers are not touched. The
// destination's format decides how the samples are interpreted.
void D3D12CommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    if (!usable()) {
        return;
    }
    applySamplePositions(dstTexture);
    const auto* dst = static_cast<const D3D12Texture*>(dstTexture);
    d3d->ResolveSubresource(resourceOf(dstTexture), 0, resourceOf(srcTexture), 0, toDXGI(dst->desc.format));
    resetSamplePositions();
}

void D3D12CommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                                            RenderResolveMode resolveMode) {
    if (!usable()) {
        return;
    }
    // Tested before any sample positions are applied, so the early return leaves nothing to reset.
    if (d3d1 == nullptr) {
        platform::log_error("d3d12", "Region resolves are not supported by this device.");
        return;
    }
    applySamplePositions(dstTexture);
    const auto* dst = static_cast<const D3D12Texture*>(dstTexture);
    // Average is the default: every mode other than MIN and MAX ends up here.
    D3D12_RESOLVE_MODE mode = D3D12_RESOLVE_MODE_AVERAGE;
    if (resolveMode == RenderResolveMode::MIN) {
        mode = D3D12_RESOLVE_MODE_MIN;
    } else if (resolveMode == RenderResolveMode::MAX) {
        mode = D3D12_RESOLVE_MODE_MAX;
    }
    D3D12_RECT rect = {};
    // A null rectangle resolves the whole source, and dstX and dstY still place the result in the
    // destination.
    if (srcRect != nullptr) {
        rect = {srcRect->left, srcRect->top, srcRect->right, srcRect->bottom};
    }
    d3d1->ResolveSubresourceRegion(resourceOf(dstTexture), 0, dstX, dstY, resourceOf(srcTexture), 0,
                                   srcRect != nullptr ? &rect : nullptr, toDXGI(dst->desc.format), mode);
    resetSamplePositions();
}

// Passing no region discards the entire resource. Its contents are undefined afterwards, so it
// must be cleared or fully written before it is read.
void D3D12CommandList::discardTexture(const RenderTexture* texture) {
    if (!usable()) {
        return;
    }
    d3d->DiscardResource(resourceOf(texture), nullptr);
}

void D3D12CommandList::resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) {
    if (!usable()) {
        return;
    }
    // Timestamp queries need no reset on D3D12.
}

// Records the timestamp and its copy to the readback buffer together. The value reaches the CPU
// side only after the GPU has run this list, so results must not be read before then.
void D3D12CommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    if (!usable()) {
        return;
    }
    const auto* pool = static_cast<const D3D12QueryPool*>(queryPool);
    ID3D12Resource* readback = pool != nullptr ? resourceOf(pool->readbackBuffer.get()) : nullptr;
    if (pool == nullptr || pool->d3d == nullptr || readback == nullptr || queryIndex >= pool->getCount()) {
        return;
    }
    // A timestamp is a single point in time, so D3D12 has only EndQuery for it and no matching
    // begin.
    d3d->EndQuery(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
    // Each timestamp takes 8 bytes and lands at its own index: query 3 is written at byte 24.
    d3d->ResolveQueryData(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1, readback, uint64_t(queryIndex) * 8);
}

} // namespace trelm
