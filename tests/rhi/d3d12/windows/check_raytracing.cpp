// On a device with ray tracing: a bottom-level build of one triangle and a top-level build of one
// instance of it, and a descriptor written for the result. Without ray tracing: the ray-tracing
// operations say so and do nothing.
#include <algorithm>

#include "check.h"
#include "trelm/render_builders.h"

namespace d3d12check {

namespace {

// Both checks must pass, and && skips the run if the pipeline claims to be valid. The list still
// goes through Gpu::run, so a refused call that left the list broken enough to remove the device
// would fail here.
bool checkWithoutRaytracing(Gpu& gpu) {
    printf("ray tracing: not supported by this device; its operations must refuse\n");
    RenderRaytracingPipelineDesc pipelineDesc;
    std::unique_ptr<RenderPipeline> pipeline = gpu.device->createRaytracingPipeline(pipelineDesc);
    std::unique_ptr<RenderCommandList> list = gpu.direct->createCommandList();
    list->begin();
    // The buffer reference and the shader groups are default-constructed, so there is nothing real
    // to dispatch. The call has to be dropped while recording, and the list must still close and
    // execute.
    list->traceRays(1, 1, 1, RenderBufferReference(), RenderShaderBindingGroupsInfo());
    list->end();
    return check(!pipeline->isValid(), "no ray-tracing pipeline") &&
           check(gpu.run(*gpu.direct, *gpu.directFence, *list), "a list with a refused traceRays runs");
}

} // namespace

// Sizes are asked for first, buffers are made from those sizes, and then both builds go into one
// list. Every buffer and structure is a local, which works because Gpu::run waits for the GPU
// before this function returns and destroys them.
bool checkRaytracing(Gpu& gpu) {
    RenderDevice& device = *gpu.device;
    if (!device.getCapabilities().raytracing) {
        return checkWithoutRaytracing(gpu);
    }
    // Three vertices of x, y and z: 9 floats, 36 bytes.
    const float triangle[9] = {0.0f, 0.5f, 0.0f, -0.5f, -0.5f, 0.0f, 0.5f, -0.5f, 0.0f};
    std::unique_ptr<RenderBuffer> vertices = device.createBuffer(
        bufferOf(RenderHeapType::UPLOAD, sizeof(triangle), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT));
    if (!check(upload(*vertices, triangle, sizeof(triangle)), "triangle uploaded")) {
        return false;
    }
    RenderBottomLevelASMesh mesh;
    mesh.vertexBuffer = RenderBufferReference(vertices.get());
    // Three 32-bit floats take 12 bytes, which is the stride below; 3 vertices of 12 bytes cover
    // the 36 uploaded bytes exactly.
    mesh.vertexFormat = R32G32B32_FLOAT;
    mesh.vertexCount = 3;
    mesh.vertexStride = 12;
    mesh.isOpaque = true;
    RenderBottomLevelASBuildInfo bottomInfo;
    // Fills bottomInfo, which then sizes the buffers and is handed to buildBottomLevelAS. The
    // vertex buffer has to stay alive until that build has run on the GPU, not just until this
    // call returns.
    device.setBottomLevelASBuildInfo(bottomInfo, &mesh, 1, false, true);
    // D3D12 places acceleration structures and scratch data at addresses that are multiples of
    // 256, so the sizes are expected in the same steps. A structure size of 0 would pass the
    // modulo test, hence the separate comparison.
    if (!check(bottomInfo.accelerationStructureSize != 0 && bottomInfo.accelerationStructureSize % 256 == 0 &&
                   bottomInfo.scratchSize % 256 == 0,
               "bottom-level sizes, multiples of 256")) {
        return false;
    }
    std::unique_ptr<RenderBuffer> bottomBuffer = device.createBuffer(bufferOf(
        RenderHeapType::DEFAULT, bottomInfo.accelerationStructureSize, RenderBufferFlag::ACCELERATION_STRUCTURE));
    RenderAccelerationStructureDesc bottomDesc;
    bottomDesc.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    bottomDesc.buffer = RenderBufferReference(bottomBuffer.get());
    bottomDesc.size = bottomInfo.accelerationStructureSize;
    std::unique_ptr<RenderAccelerationStructure> bottom = device.createAccelerationStructure(bottomDesc);

    RenderTopLevelASInstance instance;
    // The instance names the buffer that holds the bottom-level structure, not the structure
    // object. Nothing has been built in it yet; its contents matter only once the top-level build
    // executes, after the bottom-level one.
    instance.bottomLevelAS = RenderBufferReference(bottomBuffer.get());
    // All eight mask bits are set, so any ray with a nonzero instance mask can hit the instance.
    instance.instanceMask = 0xFF;
    // Ones on the diagonal give a transform that neither scales nor rotates; the other elements
    // keep the values the struct starts with.
    instance.transform[0][0] = 1.0f;
    instance.transform[1][1] = 1.0f;
    instance.transform[2][2] = 1.0f;
    RenderTopLevelASBuildInfo topInfo;
    device.setTopLevelASBuildInfo(topInfo, &instance, 1, false, true);
    // A D3D12 instance description is 64 bytes, so 256 bytes for one instance shows the data
    // rounded up to the next multiple of 256.
    if (!check(topInfo.instancesBufferData.size() == 256 && topInfo.accelerationStructureSize % 256 == 0 &&
                   topInfo.accelerationStructureSize != 0,
               "top-level instance data and sizes")) {
        return false;
    }
    std::unique_ptr<RenderBuffer> instances = device.createBuffer(bufferOf(
        RenderHeapType::UPLOAD, topInfo.instancesBufferData.size(), RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT));
    std::unique_ptr<RenderBuffer> topBuffer = device.createBuffer(
        bufferOf(RenderHeapType::DEFAULT, topInfo.accelerationStructureSize, RenderBufferFlag::ACCELERATION_STRUCTURE));
    // One scratch buffer serves both builds in turn, so it takes the larger need: with 1024 and
    // 2048 bytes it would be 2048. Sharing it depends on the barrier between the builds.
    const uint64_t scratchSize = std::max(bottomInfo.scratchSize, topInfo.scratchSize);
    std::unique_ptr<RenderBuffer> scratch = device.createBuffer(
        bufferOf(RenderHeapType::DEFAULT, scratchSize,
                 RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH | RenderBufferFlag::UNORDERED_ACCESS));
    if (!check(upload(*instances, topInfo.instancesBufferData.data(), topInfo.instancesBufferData.size()),
               "instances uploaded")) {
        return false;
    }
    RenderAccelerationStructureDesc topDesc;
    topDesc.type = RenderAccelerationStructureType::TOP_LEVEL;
    topDesc.buffer = RenderBufferReference(topBuffer.get());
    topDesc.size = topInfo.accelerationStructureSize;
    std::unique_ptr<RenderAccelerationStructure> top = device.createAccelerationStructure(topDesc);

    // A descriptor of the result, named by its address.
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    // The builder returns the index under which the descriptor is later written, so it is kept
    // rather than assumed.
    const uint32_t structureIndex = setBuilder.addAccelerationStructure(0);
    setBuilder.end();
    std::unique_ptr<RenderDescriptorSet> set = device.createDescriptorSet(setBuilder.getDesc());
    // Written before the top-level build has run, since the descriptor refers to the structure's
    // location and not its contents. The set is not bound to the list below; this step exercises
    // just the creation and the write.
    set->setAccelerationStructure(structureIndex, top.get());

    std::unique_ptr<RenderCommandList> list = gpu.direct->createCommandList();
    list->begin();
    const RenderBufferBarrier toScratch[] = {{scratch.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COMPUTE, toScratch, 1, nullptr, 0);
    list->buildBottomLevelAS(bottom.get(), RenderBufferReference(scratch.get()), bottomInfo);
    // UAV barriers: the structure is read by the next build, the scratch buffer written again.
    const RenderBufferBarrier built[] = {{bottomBuffer.get(), RenderBufferAccess::READ},
                                         {scratch.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COMPUTE, built, 2, nullptr, 0);
    // Reads the instance data and, through it, the bottom-level structure, so it must come after
    // the barriers above. No barrier follows for the top-level buffer because nothing later in the
    // list reads it.
    list->buildTopLevelAS(top.get(), RenderBufferReference(scratch.get()), RenderBufferReference(instances.get()),
                          topInfo);
    list->end();
    return check(gpu.run(*gpu.direct, *gpu.directFence, *list), "bottom- and top-level builds");
}

} // namespace d3d12check
