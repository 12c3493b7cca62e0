// The framebuffer renderer's object, its per-workload reset with the dummy targets, the set-up that
// precedes the framebuffer pairs, the workload's submission, and the front that runs vertex
// processing.
#include "vexil/framebuffer_renderer.h"

#include "trelm/render_texture_desc.h"
#include "vexil/raster_shader.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"

namespace Vexil {

namespace {

using trelm::RenderTextureLayout;

// Creates a 4 by 4 texture and hands its view back through the last parameter. The view refers to
// the texture, so the caller has to release the view first, as releaseTargets does.
std::unique_ptr<trelm::RenderTexture> makeDummyTarget(trelm::RenderDevice* device,
                                                      const trelm::RenderMultisampling& multisampling,
                                                      trelm::RenderFormat format, trelm::RenderTextureFlags flags,
                                                      const char* name,
                                                      std::unique_ptr<trelm::RenderTextureView>& view) {
    trelm::RenderTextureDesc desc = trelm::texture2DDesc(4, 4, format, flags);
    desc.multisampling = multisampling;
    std::unique_ptr<trelm::RenderTexture> texture = device->createTexture(desc);
    texture->setName(name);
    trelm::RenderTextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = trelm::RenderTextureViewDimension::TEXTURE_2D;
    view = texture->createTextureView(viewDesc);
    return texture;
}

// Accepts at most three buffers, the size of the local array; the calls below pass either three or
// one.
void outputBarriers(RenderWorker* worker, trelm::RenderBarrierStages stages, trelm::RenderBufferAccessBits access,
                    std::initializer_list<trelm::RenderBuffer*> buffers) {
    trelm::RenderBufferBarrier barriers[3];
    uint32_t count = 0;
    for (trelm::RenderBuffer* buffer : buffers) {
        barriers[count++] = {buffer, access};
    }
    worker->commandList->barriers(stages, barriers, count, nullptr, 0);
}

// The slot's formatted view `index`, or none.
const trelm::RenderBufferFormattedView* formattedView(const DrawBufferSlot& slot, size_t index) {
    return index < slot.formattedViews.size() ? slot.formattedViews[index].get() : nullptr;
}

} // namespace

FramebufferRendererFront::FramebufferRendererFront(trelm::RenderDevice* device)
    : drawSet(std::make_unique<FramebufferRendererDrawDescriptorSet>(device)),
      bufferSet(std::make_unique<FramebufferRendererBufferDescriptorSet>(device)) {}

FramebufferRendererFront::~FramebufferRendererFront() = default;

// Works out the vertex range and fills both descriptor sets. It has to run before
// recordVertexProcessing, which takes its counts and sets from the front.
void fillDrawDescriptorSet(FramebufferRendererFront& front, const FramebufferRendererDrawInput& input) {
    Workload& workload = *input.workload;
    std::array<OutputBuffer, OutputBufferCount>& outputs = workload.outputBuffers;
    // Positions take 16 bytes each, so the bytes already written give the first new vertex. With
    // 1600 bytes written and 164 world indices, the start is 100 and the count 64. The index array
    // must be no shorter than the start, or the unsigned subtraction wraps.
    front.vertexStart = uint32_t(outputs[0].writtenBytes / 16);
    front.vertexCount = uint32_t(workload.srcWorldIndices.size()) - front.vertexStart;
    front.prevFrameWeight = input.prevFrameWeight;
    front.curFrameWeight = input.curFrameWeight;
    // The totals advance here, before the GPU work is recorded, so a second call without new
    // vertices finds a count of zero. The three outputs move in step, because the start is derived
    // from the first one alone.
    outputs[0].writtenBytes += uint64_t(front.vertexCount) * 16;
    outputs[1].writtenBytes += uint64_t(front.vertexCount) * 8;
    outputs[2].writtenBytes += uint64_t(front.vertexCount) * 16;
    // Each modification takes two consecutive entries.
    front.modifyCount = uint32_t(workload.srcModifyPos.size() / 2);

    const auto slot = [&](DrawArray array) -> const DrawBufferSlot& {
        return workload.drawBuffers[drawBufferSlot(array)];
    };
    // A missing view index leads to a null view instead of an access past the end of the slot's
    // views.
    const auto formatted = [&](uint32_t binding, DrawArray array, size_t view = 0) {
        const DrawBufferSlot& buffers = slot(array);
        front.drawSet->descriptorSet->setBuffer(binding, buffers.gpuBuffer.get(), 0, nullptr,
                                                formattedView(buffers, view));
    };
    const auto structured = [&](trelm::RenderDescriptorSet& set, uint32_t binding, const trelm::RenderBuffer* buffer,
                                uint32_t stride) {
        const trelm::RenderBufferStructuredView view = {stride, 0};
        set.setBuffer(binding, buffer, 0, &view, nullptr);
    };
    const FramebufferRendererDrawDescriptorSet& draw = *front.drawSet;
    trelm::RenderDescriptorSet& drawSet = *draw.descriptorSet;
    formatted(draw.srcPos, DrawArray::Positions);
    formatted(draw.srcVel, DrawArray::Velocities);
    formatted(draw.srcTc, DrawArray::TexCoords);
    formatted(draw.srcTcVel, DrawArray::TexCoordVelocities);
    // Colors and normals share one buffer and differ only in the formatted view, 0 or 1, through
    // which it is read.
    formatted(draw.srcCol, DrawArray::Colors, 0);
    formatted(draw.srcNorm, DrawArray::Colors, 1);
    formatted(draw.srcViewProjIndices, DrawArray::ViewProjIndices);
    formatted(draw.srcWorldIndices, DrawArray::WorldIndices);
    formatted(draw.srcFogIndices, DrawArray::FogIndices);
    formatted(draw.srcLightIndices, DrawArray::LightIndices);
    formatted(draw.srcLightCounts, DrawArray::LightCounts);
    formatted(draw.srcLookAtIndices, DrawArray::LookAtIndices);
    // The last argument is the element size in bytes and must agree with the structure that the
    // shader reads from that binding.
    structured(drawSet, draw.rspViewportVector, slot(DrawArray::RSPViewports).gpuBuffer.get(), 32);
    structured(drawSet, draw.rspFogVector, slot(DrawArray::RSPFogs).gpuBuffer.get(), 8);
    structured(drawSet, draw.rspLightVector, slot(DrawArray::RSPLights).gpuBuffer.get(), 48);
    structured(drawSet, draw.rspLookAtVector, slot(DrawArray::RSPLookAts).gpuBuffer.get(), 32);
    structured(drawSet, draw.viewProjTransforms, slot(DrawArray::ViewProjTransforms).gpuBuffer.get(), 64);
    structured(drawSet, draw.worldTransforms, slot(DrawArray::WorldTransforms).gpuBuffer.get(), 64);
    // The outputs are bound from their first element, not from the new range, so the shader
    // depends on the pushed vertexStart to find its place. The strides match the byte counts added
    // above.
    structured(drawSet, draw.dstPos, outputs[0].buffer.get(), 16);
    structured(drawSet, draw.dstTc, outputs[1].buffer.get(), 8);
    structured(drawSet, draw.dstCol, outputs[2].buffer.get(), 16);

    const FramebufferRendererBufferDescriptorSet& modify = *front.bufferSet;
    const DrawBufferSlot& modifications = slot(DrawArray::ModifyPositions);
    modify.descriptorSet->setBuffer(modify.srcModifyPos, modifications.gpuBuffer.get(), 0, nullptr,
                                    formattedView(modifications, 0));
    // This is the same buffer as dstPos above, so the modify pass changes positions in place.
    structured(*modify.descriptorSet, modify.screenPos, outputs[0].buffer.get(), 16);
}

// Records up to two compute passes, each skipped when its count is zero. Each one moves its
// buffers to write access for compute and then to read access for graphics, so draws recorded
// afterwards can fetch the results.
void recordVertexProcessing(FramebufferRendererFront& front, RenderWorker* worker, const ShaderLibrary& library,
                            std::array<OutputBuffer, OutputBufferCount>& outputs) {
    trelm::RenderCommandList* list = worker->commandList.get();
    trelm::RenderBuffer* positions = outputs[0].buffer.get();
    if (front.vertexCount != 0) {
        trelm::RenderBuffer* texcoords = outputs[1].buffer.get();
        trelm::RenderBuffer* colors = outputs[2].buffer.get();
        outputBarriers(worker, trelm::RenderBarrierStage::COMPUTE, trelm::RenderBufferAccess::WRITE,
                       {positions, texcoords, colors});
        list->setPipeline(library.rspProcess.getPipeline());
        list->setComputePipelineLayout(library.rspProcess.pipelineLayout.get());
        RSPProcessCB constants;
        constants.vertexStart = front.vertexStart;
        constants.vertexCount = front.vertexCount;
        constants.prevFrameWeight = front.prevFrameWeight;
        constants.curFrameWeight = front.curFrameWeight;
        list->setComputePushConstants(0, &constants, 0, sizeof(constants));
        list->setComputeDescriptorSet(front.drawSet->descriptorSet.get(), 0);
        // Rounds up to groups of 64: 64 vertices take one group and 65 take two.
        list->dispatch((front.vertexCount + 63) / 64, 1, 1);
        outputBarriers(worker, trelm::RenderBarrierStage::GRAPHICS, trelm::RenderBufferAccess::READ,
                       {positions, texcoords, colors});
    }
    // Has to follow the first pass, which would otherwise overwrite the modified positions. It can
    // also run alone, when there are modifications but no new vertices, and needs barriers for the
    // positions only.
    if (front.modifyCount != 0) {
        outputBarriers(worker, trelm::RenderBarrierStage::COMPUTE, trelm::RenderBufferAccess::WRITE, {positions});
        list->setPipeline(library.rspModify.getPipeline());
        list->setComputePipelineLayout(library.rspModify.pipelineLayout.get());
        RSPModifyCB constants;
        constants.modifyCount = front.modifyCount;
        list->setComputePushConstants(0, &constants, 0, sizeof(constants));
        list->setComputeDescriptorSet(front.bufferSet->descriptorSet.get(), 0);
        list->dispatch((front.modifyCount + 63) / 64, 1, 1);
        outputBarriers(worker, trelm::RenderBarrierStage::GRAPHICS, trelm::RenderBufferAccess::READ, {positions});
    }
}

// Keeps plain pointers to the device, the shader library and the uploader, so all three must
// outlive the renderer.
FramebufferRenderer::FramebufferRenderer(trelm::RenderDevice* renderDevice, const ShaderLibrary& library,
                                         BufferUploader& rendererUploader)
    : uploader(&rendererUploader), rasterSet(std::make_unique<RasterDescriptorSet>(
                                       library, renderDevice->getCapabilities().raytracing, renderDevice)),
      device(renderDevice), shaderLibrary(&library),
      noDescriptorIndexing(!renderDevice->getCapabilities().descriptorIndexing), extraBindingMap(8), tileKeyMap(8) {
    extraBindingMap.max_load_factor(1.0f);
    tileKeyMap.max_load_factor(1.0f);
    for (size_t i = 0; i < inputSlots.size(); i++) {
        inputSlots[i] = rasterInputSlots[i];
    }
    const SamplerSet& samplers = library.linearSamplers;
    // Entries 1 to 9 follow the order wrap, mirror, clamp for each axis, at 1 + 3 * first +
    // second. Mirror (1) with clamp (2) gives entry 6. Entry 0 repeats clampClamp, so the order
    // must not be changed without changing whatever indexes the table.
    samplerTable = {samplers.clampClamp.get(),  samplers.wrapWrap.get(),   samplers.wrapMirror.get(),
                    samplers.wrapClamp.get(),   samplers.mirrorWrap.get(), samplers.mirrorMirror.get(),
                    samplers.mirrorClamp.get(), samplers.clampWrap.get(),  samplers.clampMirror.get(),
                    samplers.clampClamp.get()};
}

FramebufferRenderer::~FramebufferRenderer() {
    // The uploader's thread may still copy into the buffers below: its batch ends first.
    uploader->wait();
    // The records and descriptor sets go before the dummy targets, since set B refers to the depth
    // dummy.
    pairRecords.clear();
    vertexTestSet.reset();
    tileSets.clear();
    tmemPoolSet.reset();
    textureArraySet.reset();
    rasterSet.reset();
    tileDummy.reset();
    releaseTargets();
}

// Empties the lists of the previous workload and restarts the pair counter, while pairRecords is
// left in place. The uploader reads renderIndices and frameParams through pointers, so an earlier
// upload has to be finished before this call.
void FramebufferRenderer::beginWorkload(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                                        const trelm::RenderMultisampling& multisampling) {
    instructions.clear();
    renderIndices.clear();
    frameParams.viewUbershaders = viewUbershaders ? 1 : 0;
    frameParams.ditherNoiseStrength = ditherNoiseStrength;
    pairCounter = 0;
    // An existing dummy is kept whatever sample count is passed, so a change of multisampling
    // takes effect only if releaseTargets has run first.
    if (colorDummy == nullptr) {
        colorDummy = makeDummyTarget(
            worker->device, multisampling, RenderTarget::colorBufferFormat(shaderLibrary->usesHDR),
            trelm::RenderTextureFlag::RENDER_TARGET, "Framebuffer Renderer Color Dummy", colorDummyView);
        // A new texture has not had its layout set yet; clearing the flag makes recordSetup issue
        // the transition once.
        colorDummyTransitioned = false;
    }
    if (depthDummy == nullptr) {
        depthDummy =
            makeDummyTarget(worker->device, multisampling, RenderTarget::depthBufferFormat,
                            trelm::RenderTextureFlag::DEPTH_TARGET, "Framebuffer Renderer Depth Dummy", depthDummyView);
        depthDummyTransitioned = false;
    }
}

// Views go before the textures they refer to. The next beginWorkload finds null pointers and
// creates both dummies again.
void FramebufferRenderer::releaseTargets() {
    colorDummyView.reset();
    depthDummyView.reset();
    colorDummy.reset();
    depthDummy.reset();
}

// Records the work that the framebuffer pairs rely on: dummy layouts, buffer copies, vertex
// processing and texture barriers, in that order.
void FramebufferRenderer::recordSetup(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                                      FramebufferRendererFront* front,
                                      std::array<OutputBuffer, OutputBufferCount>& outputs) {
    trelm::RenderCommandList* list = worker->commandList.get();
    if (colorDummy != nullptr && !colorDummyTransitioned) {
        const trelm::RenderTextureBarrier barrier = {colorDummy.get(), RenderTextureLayout::SHADER_READ};
        list->barriers(trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, &barrier, 1);
        colorDummyTransitioned = true;
    }
    if (depthDummy != nullptr && !depthDummyTransitioned) {
        const trelm::RenderTextureBarrier barrier = {depthDummy.get(), RenderTextureLayout::DEPTH_READ};
        list->barriers(trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, &barrier, 1);
        depthDummyTransitioned = true;
    }
    // The opening barriers of all uploaders are recorded before any copy, and the closing ones
    // after the last copy, so the copies are not interleaved with barriers.
    for (BufferUploader* given : uploaders) {
        given->barriersBeforeCopy(worker);
    }
    uploader->barriersBeforeCopy(worker);
    for (BufferUploader* given : uploaders) {
        given->copyRanges(worker);
    }
    uploader->copyRanges(worker);
    for (BufferUploader* given : uploaders) {
        given->barriersAfterCopy(worker);
    }
    // Vertex processing comes after the closing barriers of the given uploaders but before those
    // of the renderer's own. Its inputs must therefore not depend on buffers that the renderer's
    // own uploader fills.
    if (front != nullptr) {
        recordVertexProcessing(*front, worker, *shaderLibrary, outputs);
    }
    uploader->barriersAfterCopy(worker);
    // Copies the pointers so that waitForUploaders can reach these uploaders later; they have to
    // stay alive until then.
    retainedUploaders = uploaders;
    if (!pendingTextureBarriers.empty()) {
        list->barriers(trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, pendingTextureBarriers.data(),
                       uint32_t(pendingTextureBarriers.size()));
    }
}

// After this returns, the source data of these uploads may be changed again.
void FramebufferRenderer::waitForUploaders() {
    uploader->wait();
    for (BufferUploader* retained : retainedUploaders) {
        retained->wait();
    }
}

// Gathers the uploads into one batch, submits it and then refreshes the descriptor sets. The
// uploader's thread may still be copying on return, so renderIndices and frameParams must stay
// unchanged until waitForUploaders.
void FramebufferRenderer::submitWorkload(RenderWorker* worker, Workload& workload,
                                         const BufferUploader::Upload* extra) {
    submitUploads.clear();
    BufferUploader::Upload indices;
    indices.data = renderIndices.data();
    indices.begin = 0;
    // The range is counted in elements and the stride in bytes: 10 entries give an end of 10, not
    // a byte size.
    indices.end = renderIndices.size();
    indices.stride = sizeof(RenderIndices);
    indices.bufferFlags = trelm::RenderBufferFlag::STORAGE;
    indices.target = &renderIndicesBuffer;
    submitUploads.push_back(indices);
    BufferUploader::Upload frame;
    frame.data = &frameParams;
    // A single structure is uploaded as an array of one element.
    frame.begin = 0;
    frame.end = 1;
    frame.stride = sizeof(FrameParams);
    frame.bufferFlags = trelm::RenderBufferFlag::CONSTANT;
    frame.target = &frameParamsBuffer;
    submitUploads.push_back(frame);
    if (noDescriptorIndexing) {
        uploadTMEMPool(submitUploads);
    }
    // The descriptor is copied into the batch, but the data it points to still belongs to the
    // caller and must outlast the upload.
    if (extra != nullptr) {
        submitUploads.push_back(*extra);
    }
    // The uploads carry the addresses of the buffer members, so submission comes first and the
    // descriptor sets are updated from those members afterwards.
    uploader->submit(worker, submitUploads);
    updateRasterDescriptorSets(worker, workload);
    updateVertexTestZDescriptorSet(worker, workload);
    // These sets serve the path on which recordInstructionGroup binds a tile set at slot 1 per
    // draw; with descriptor indexing, the texture array set takes that slot.
    if (noDescriptorIndexing) {
        updateTileTextureSets(worker, workload.gpuTiles, workload.rdpTiles);
    }
}

} // namespace Vexil
