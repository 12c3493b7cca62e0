// The world-transform pass: push constants and bindings per workload, and its dispatch.
#include "vexil/world_transform_pass.h"

#include "vexil/interpolation_passes.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"

namespace Vexil {

namespace {

constexpr uint32_t WorldOutputFirst = 3; // positions, normals, velocities: output buffers 3 to 5
// Bytes per vertex in each of the three buffers. The same value converts written bytes to a vertex
// index and serves as the stride of the bound views, so the two cannot drift apart.
constexpr uint64_t WorldOutputStride = 16;

// Moves all three world outputs to one access state in a single compute-stage barrier call; no
// texture barriers are passed.
void worldOutputBarriers(RenderWorker* worker, trelm::RenderBufferAccessBits access,
                         std::array<OutputBuffer, OutputBufferCount>& outputs) {
    trelm::RenderBufferBarrier barriers[3];
    for (uint32_t i = 0; i < 3; i++) {
        barriers[i] = {outputs[WorldOutputFirst + i].buffer.get(), access};
    }
    worker->commandList->barriers(trelm::RenderBarrierStage::COMPUTE, barriers, 3, nullptr, 0);
}

} // namespace

WorldTransformPass::WorldTransformPass(trelm::RenderDevice* device)
    : descriptorSet(std::make_unique<WorkloadDescriptorSet>(device)) {}

WorldTransformPass::~WorldTransformPass() = default;

// Destroys the descriptor set. prepare() dereferences it unconditionally, so it must not run
// afterwards.
void WorldTransformPass::release() { descriptorSet.reset(); }

// Selects only the vertices added since the last call, using the outputs' writtenBytes as the
// running position. That position advances here, before anything is dispatched, so each prepare()
// needs its record() before the next one: a second prepare() would overwrite the constants and
// skip the earlier range.
void WorldTransformPass::prepare(const InterpolationPassArgs& args, Workload& workload) {
    std::array<OutputBuffer, OutputBufferCount>& outputs = workload.outputBuffers;
    const uint32_t vertices = uint32_t(workload.srcWorldIndices.size());
    // With 160 bytes written and 25 indices, the start is 160 / 16 = 10 and the count 15; the loop
    // below then adds 240 bytes, giving 400 = 25 * 16.
    constants.vertexStart = uint32_t(outputs[WorldOutputFirst].writtenBytes / WorldOutputStride);
    // The comparison keeps the unsigned subtraction from wrapping when there are no new vertices.
    constants.vertexCount = vertices > constants.vertexStart ? vertices - constants.vertexStart : 0;
    constants.prevFrameWeight = args.prevFrameWeight;
    constants.curFrameWeight = args.curFrameWeight;
    for (uint32_t i = 0; i < 3; i++) {
        outputs[WorldOutputFirst + i].writtenBytes += uint64_t(constants.vertexCount) * WorldOutputStride;
    }

    const WorkloadDescriptorSet& set = *descriptorSet;
    trelm::RenderDescriptorSet& bindings = *set.descriptorSet;
    // A view index the slot does not have binds a null view instead of reading past the vector.
    const auto formatted = [&](uint32_t binding, DrawArray array, size_t view) {
        const DrawBufferSlot& slot = workload.drawBuffers[drawBufferSlot(array)];
        bindings.setBuffer(binding, slot.gpuBuffer.get(), 0, nullptr,
                           view < slot.formattedViews.size() ? slot.formattedViews[view].get() : nullptr);
    };
    const auto structured = [&](uint32_t binding, const trelm::RenderBuffer* buffer, uint32_t stride) {
        const trelm::RenderBufferStructuredView view = {stride, 0};
        bindings.setBuffer(binding, buffer, 0, &view, nullptr);
    };
    formatted(set.srcPos, DrawArray::Positions, 0);
    formatted(set.srcVel, DrawArray::Velocities, 0);
    formatted(set.srcNorm, DrawArray::Colors, 1); // the colour bytes as signed values
    formatted(set.srcIndices, DrawArray::WorldIndices, 0);
    structured(set.worldMats, workload.drawBuffers[drawBufferSlot(DrawArray::WorldTransforms)].gpuBuffer.get(),
               sizeof(Matrix4));
    structured(set.invTWorldMats, workload.invTWorldTransformBuffer.gpuBuffer.get(), sizeof(Matrix4));
    structured(set.prevWorldMats, workload.prevWorldTransformBuffer.gpuBuffer.get(), sizeof(Matrix4));
    // The outputs are bound from element 0, so the offset of the new range reaches the shader only
    // through vertexStart.
    structured(set.dstPos, outputs[WorldOutputFirst].buffer.get(), uint32_t(WorldOutputStride));
    structured(set.dstNorm, outputs[WorldOutputFirst + 1].buffer.get(), uint32_t(WorldOutputStride));
    structured(set.dstVel, outputs[WorldOutputFirst + 2].buffer.get(), uint32_t(WorldOutputStride));
}

void WorldTransformPass::record(RenderWorker* worker, const ShaderLibrary& library,
                                std::array<OutputBuffer, OutputBufferCount>& outputs) {
    // Nothing new to transform, so the barriers are skipped along with the dispatch.
    if (constants.vertexCount == 0) {
        return;
    }
    trelm::RenderCommandList* list = worker->commandList.get();
    worldOutputBarriers(worker, trelm::RenderBufferAccess::WRITE, outputs);
    list->setPipeline(library.rspWorld.getPipeline());
    list->setComputePipelineLayout(library.rspWorld.pipelineLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    // Rounds up so a partial group still runs: 64 vertices give 1 group, 65 give 2.
    list->dispatch((constants.vertexCount + 63) / 64, 1, 1);
    // Makes the dispatch's writes visible to later compute reads.
    worldOutputBarriers(worker, trelm::RenderBufferAccess::READ, outputs);
}

} // namespace Vexil
