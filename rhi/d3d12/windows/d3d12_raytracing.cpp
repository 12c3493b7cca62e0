// Ray tracing: acceleration structures in buffer ranges, their build information and builds,
// ray-tracing pipelines as state objects, shader binding tables and traceRays. The records and the
// state-object description come from the neutral rules (d3d12_raytracing_rules.h). Every
// operation first asks whether the device traces rays at all, and does nothing when it does not.
#include <algorithm>

#include "d3d12_commands.h"
#include "platform/log.h"

namespace trelm {

namespace {

// Carries ray tracing from CPU descriptions to GPU commands. The device methods fill build
// information and obtain buffer sizes, and the command list methods record builds from that same
// information. A pipeline object keeps its shaders' identifiers, setShaderBindingTableInfo joins
// them with descriptor tables into shader records, and traceRays points a dispatch at those
// records. Buffers travel as references that become GPU addresses here: a buffer at 0x10000 with
// offset 0x100 gives 0x10100, while a null buffer gives 0 whatever its offset.
uint64_t referenceAddress(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

// Passed to D3D12RaytracingStateDesc::build as its way of converting names.
std::wstring widenName(const std::string& name) { return utf8ToWide(name); }

} // namespace

// Callers here return as soon as this is false, so the structures they were to fill keep their old
// contents.
bool D3D12Device::raytracingAvailable() const {
    if (!capabilities.raytracing) {
        reportNoRaytracing();
        return false;
    }
    return true;
}

void D3D12Device::reportNoRaytracing() const {
    // exchange sets the flag and returns its old value in one step, so the first call logs and
    // later ones stay silent.
    if (!raytracingReported_.exchange(true)) {
        platform::log_error("d3d12", "Ray tracing is not supported by this device.");
    }
}

// Creates nothing on the device: in D3D12 an acceleration structure is data inside a buffer. Only
// a reference to the range is kept, so the buffer has to outlive this object.
D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device* owner, const RenderAccelerationStructureDesc& desc)
    : device(owner), buffer(desc.buffer), size(desc.size), type(desc.type) {}

uint64_t D3D12AccelerationStructure::gpuAddress() const { return referenceAddress(buffer); }

// Fills buildInfo from the meshes, then asks the driver how much memory such a build needs. The
// caller sizes the scratch and destination buffers from the two results and later passes the same
// buildInfo to buildBottomLevelAS, which derives its inputs from it again.
void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                            const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                            bool preferFastBuild, bool preferFastTrace) {
    if (!raytracingAvailable()) {
        return;
    }
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs =
        fillD3D12BottomLevelBuildInfo(buildInfo, meshes, meshCount, preferFastBuild, preferFastTrace);
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild = {};
    d3d->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);
    storeD3D12BuildSizes(prebuild, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

// Works like the bottom-level version, but for instances. The GPU address of the instance buffer
// is not needed for the sizes; buildTopLevelAS supplies it.
void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                         const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                         bool preferFastBuild, bool preferFastTrace) {
    if (!raytracingAvailable()) {
        return;
    }
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs =
        fillD3D12TopLevelBuildInfo(buildInfo, instances, instanceCount, preferFastBuild, preferFastTrace);
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild = {};
    d3d->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);
    storeD3D12BuildSizes(prebuild, buildInfo.scratchSize, buildInfo.accelerationStructureSize);
}

// Gathers the GPU handles of the descriptor sets, lays them out as root arguments and writes them
// into the table with the shader identifiers. pipeline must be a non-null ray tracing pipeline,
// since it is cast and read unchecked.
void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                            const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                            RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) {
    if (!raytracingAvailable()) {
        return;
    }
    const auto* raytracingPipeline = static_cast<const D3D12RaytracingPipeline*>(pipeline);
    const D3D12PipelineLayout* layout = raytracingPipeline->pipelineLayout;
    // Scratch storage reused per thread, hence the clearing before each use.
    thread_local std::vector<D3D12SetTables> sets;
    thread_local std::vector<uint64_t> rootArguments;
    sets.clear();
    rootArguments.clear();
    if (layout != nullptr) {
        // The caller passes one set per set of the layout; no more are read.
        const uint32_t setCount = descriptorSets != nullptr ? std::min(descriptorSetCount, layout->setCount) : 0;
        // Three sets passed for a layout of two fill two entries; one set passed fills one.
        for (uint32_t i = 0; i < setCount; i++) {
            const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSets[i]);
            D3D12SetTables tables;
            // A count of 0 means the set owns no range in that heap, so there is no table to point
            // at.
            if (set != nullptr && set->viewAllocation.count != 0) {
                tables.hasViews = true;
                tables.viewTable = viewHeapAllocator->getGPUHandleAt(set->viewAllocation.offset).ptr;
            }
            if (set != nullptr && set->samplerAllocation.count != 0) {
                tables.hasSamplers = true;
                tables.samplerTable = samplerHeapAllocator->getGPUHandleAt(set->samplerAllocation.offset).ptr;
            }
            // A null set is pushed too, as an entry without tables, so that the position in the
            // vector stays equal to the set's number in the layout.
            sets.push_back(tables);
        }
        fillD3D12RootArguments(rootArguments, layout->rootCount, layout->setViewRootIndices,
                               layout->setSamplerRootIndices, sets.data(), static_cast<uint32_t>(sets.size()));
    }
    // Without a layout rootArguments is empty here, and the table is still filled.
    fillD3D12ShaderBindingTable(tableInfo, groups, raytracingPipeline->programShaderIds, rootArguments);
}

// Compiles the state object, then numbers its programs. An early return leaves programShaderIds
// and nameProgramMap empty, so getProgram finds nothing.
D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* owner, const RenderRaytracingPipelineDesc& desc,
                                                 const RenderPipeline* previousPipeline)
    : D3D12Pipeline(owner, Type::RAYTRACING),
      pipelineLayout(static_cast<const D3D12PipelineLayout*>(desc.pipelineLayout)) {
    // Made with ray tracing only, so the device's empty layouts exist below.
    if (!device->raytracingAvailable()) {
        return;
    }
    // The pipeline's own layout becomes the local root signature, whose arguments are read from
    // the shader records. That is why setShaderBindingTableInfo writes descriptor handles into the
    // table. The global signature and the default local one come from the device's empty layouts.
    D3D12RaytracingRootSignatures rootSignatures;
    rootSignatures.local = pipelineLayout != nullptr ? pipelineLayout->rootSignature : nullptr;
    rootSignatures.global =
        static_cast<const D3D12PipelineLayout*>(device->rtDummyGlobalPipelineLayout.get())->rootSignature;
    rootSignatures.defaultLocal =
        static_cast<const D3D12PipelineLayout*>(device->rtDummyLocalPipelineLayout.get())->rootSignature;
    // The description must stay alive through the creation call, and its program names are read
    // again afterwards. The next pipeline built on this thread overwrites it.
    thread_local D3D12RaytracingStateDesc stateDesc;
    stateDesc.build(desc, rootSignatures, widenName);

    const auto* previous = static_cast<const D3D12RaytracingPipeline*>(previousPipeline);
    HRESULT result = S_OK;
    // Extending needs both a previous pipeline and stateUpdateEnabled; otherwise the state object
    // is created from scratch, even if a previous pipeline was passed.
    if (previous != nullptr && desc.stateUpdateEnabled) {
        result = device->d3d->AddToStateObject(&stateDesc.desc, previous->stateObject, IID_PPV_ARGS(&stateObject));
        if (FAILED(result)) {
            printD3D12Error("AddToStateObject", result);
        }
    } else {
        result = device->d3d->CreateStateObject(&stateDesc.desc, IID_PPV_ARGS(&stateObject));
        if (FAILED(result)) {
            printD3D12Error("CreateStateObject", result);
        }
    }
    if (FAILED(result)) {
        stateObject = nullptr;
        return;
    }
    // Shader identifiers can only be asked for through this second interface, which holds its own
    // reference and is released separately.
    result = stateObject->QueryInterface(IID_PPV_ARGS(&stateObjectProperties));
    if (FAILED(result)) {
        printD3D12Error("QueryInterface", result);
        stateObjectProperties = nullptr;
        return;
    }
    const std::vector<std::string>& programs = stateDesc.names.programs;
    // A program's index is the same in both containers: the third name gets RenderPipelineProgram
    // 2 and its identifier sits at programShaderIds[2]. The identifier pointers belong to the
    // state object and are valid only while it lives.
    for (uint32_t i = 0; i < programs.size(); i++) {
        programShaderIds.push_back(stateObjectProperties->GetShaderIdentifier(utf8ToWide(programs[i]).c_str()));
        nameProgramMap[programs[i]] = RenderPipelineProgram{i};
    }
}

D3D12RaytracingPipeline::~D3D12RaytracingPipeline() {
    releaseCom(stateObjectProperties);
    releaseCom(stateObject);
}

void D3D12RaytracingPipeline::setName(const std::string& name) const {
    if (stateObject != nullptr) {
        stateObject->SetName(utf8ToWide(name).c_str());
    }
}

// An unknown name gives a default-constructed RenderPipelineProgram instead of an error.
RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const std::string& name) const {
    const auto found = nameProgramMap.find(name);
    return found != nameProgramMap.end() ? found->second : RenderPipelineProgram();
}

// Records one dispatch of width by height by depth rays. D3D12 needs the ray tracing pipeline to
// be set on the list beforehand, and the table's buffer must stay alive until the GPU has run the
// list.
void D3D12CommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    if (!usable()) {
        return;
    }
    if (!raytracingAvailable()) {
        return;
    }
    const uint64_t base = referenceAddress(shaderBindingTable);
    // Gives the address of a group's first record. With base 0x10000, offset 256, startIndex 2 and
    // stride 64 it is 0x10000 + 256 + 128 = 0x10180. An empty group gives 0, which D3D12 takes as
    // no table. The index is widened first so that the product is computed in 64 bits.
    auto start = [base](const RenderShaderBindingGroupInfo& group) -> uint64_t {
        return group.size != 0 ? base + group.offset + uint64_t(group.startIndex) * group.stride : 0;
    };
    D3D12_DISPATCH_RAYS_DESC dispatchDesc = {};
    dispatchDesc.RayGenerationShaderRecord.StartAddress = start(shaderBindingGroupsInfo.rayGen);
    dispatchDesc.RayGenerationShaderRecord.SizeInBytes = shaderBindingGroupsInfo.rayGen.size;
    const RenderShaderBindingGroupInfo* tables[3] = {&shaderBindingGroupsInfo.miss, &shaderBindingGroupsInfo.hitGroup,
                                                     &shaderBindingGroupsInfo.callable};
    // Matched with tables by position, so both arrays must keep the order miss, hit group,
    // callable.
    D3D12_GPU_VIRTUAL_ADDRESS_RANGE_AND_STRIDE* ranges[3] = {&dispatchDesc.MissShaderTable, &dispatchDesc.HitGroupTable,
                                                             &dispatchDesc.CallableShaderTable};
    for (int i = 0; i < 3; i++) {
        ranges[i]->StartAddress = start(*tables[i]);
        ranges[i]->SizeInBytes = tables[i]->size;
        ranges[i]->StrideInBytes = tables[i]->stride;
    }
    dispatchDesc.Width = width;
    dispatchDesc.Height = height;
    dispatchDesc.Depth = depth;
    d3d4->DispatchRays(&dispatchDesc);
}

// Records the build; the GPU does the work when the list executes, so the geometry, scratch and
// destination buffers must live until then. No barrier is recorded here: a later build or trace
// that reads the result needs one from the caller.
void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                          RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo& buildInfo) {
    if (!usable()) {
        return;
    }
    if (!raytracingAvailable()) {
        return;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC buildDesc = {};
    buildDesc.DestAccelerationStructureData =
        static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure)->gpuAddress();
    buildDesc.Inputs = d3d12BottomLevelBuildInputs(buildInfo);
    // A source of 0 means a build from nothing rather than an update of an existing structure.
    buildDesc.SourceAccelerationStructureData = 0;
    buildDesc.ScratchAccelerationStructureData = referenceAddress(scratchBuffer);
    // The last two arguments ask for no post-build information.
    d3d4->BuildRaytracingAccelerationStructure(&buildDesc, 0, nullptr);
}

// Differs from the bottom-level build in its input: the instance records are read by the GPU from
// instancesBuffer, so they must be in place before the list executes. dstAccelerationStructure
// must not be null.
void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                       RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                       const RenderTopLevelASBuildInfo& buildInfo) {
    if (!usable()) {
        return;
    }
    if (!raytracingAvailable()) {
        return;
    }
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC buildDesc = {};
    buildDesc.DestAccelerationStructureData =
        static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure)->gpuAddress();
    buildDesc.Inputs = d3d12TopLevelBuildInputs(buildInfo, referenceAddress(instancesBuffer));
    buildDesc.SourceAccelerationStructureData = 0;
    buildDesc.ScratchAccelerationStructureData = referenceAddress(scratchBuffer);
    d3d4->BuildRaytracingAccelerationStructure(&buildDesc, 0, nullptr);
}

} // namespace trelm
