// The ray-tracing rules that need no D3D12 runtime: geometry and instance records and the build
// inputs over them, the names a pipeline exports and the state-object description that carries
// them, and the shader binding table's layout with its root arguments. Built into the Windows back
// end and natively.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "d3d12_rules.h"

namespace trelm {

// --- Acceleration structures ---

D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS d3d12BuildFlags(bool preferFastBuild, bool preferFastTrace);

// One triangle geometry per mesh in `info.buildData` (no duplicate any-hit invocations, opaque when
// the mesh is), with the count and preferences; the primitive counts are left as they are. Returns
// the inputs the size query takes, which point into `info.buildData`.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS
fillD3D12BottomLevelBuildInfo(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                              uint32_t meshCount, bool preferFastBuild, bool preferFastTrace);
// 64-byte instance records in `info.instancesBufferData`, zero-padded to a multiple of 256 bytes;
// ids and hit-group contributions keep their low 24 bits. Returns the inputs the size query takes.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS
fillD3D12TopLevelBuildInfo(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                           uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace);

// The inputs a build records from filled information: never more geometries than the build data
// holds.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS
d3d12BottomLevelBuildInputs(const RenderBottomLevelASBuildInfo& info);
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS d3d12TopLevelBuildInputs(const RenderTopLevelASBuildInfo& info,
                                                                              uint64_t instancesAddress);

// The sizes the device reported, rounded up to multiples of 256.
void storeD3D12BuildSizes(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO& prebuild, uint64_t& scratchSize,
                          uint64_t& structureSize);

// The descriptor of an acceleration structure at that GPU address (made with no resource).
D3D12_SHADER_RESOURCE_VIEW_DESC makeAccelerationStructureSRV(uint64_t address);

// --- Pipelines ---

// The names of a ray-tracing pipeline. A library symbol is exported under its second name when it
// has one, else its first; a hit group under its own name. Programs are the exported names that no
// hit group imports, in the order they were first exported: a shader a hit group uses is reached
// through the hit group only.
struct D3D12RaytracingNames {
    std::vector<std::string> programs;
    // Every library symbol's exported name, in library order.
    std::vector<std::string> symbols;
};

D3D12RaytracingNames collectD3D12RaytracingNames(const RenderRaytracingPipelineDesc& desc);

// The root signatures a ray-tracing state object names: the description's layout (local to the
// libraries' shaders), and the device's empty global and empty local ones.
struct D3D12RaytracingRootSignatures {
    ID3D12RootSignature* local = nullptr;
    ID3D12RootSignature* global = nullptr;
    ID3D12RootSignature* defaultLocal = nullptr;
};

// UTF-8 to the system's wide names.
using D3D12WidenName = std::wstring (*)(const std::string& name);

// The state-object description of a ray-tracing pipeline, with every array it points into. One is
// reused per thread; `build` starts afresh.
struct D3D12RaytracingStateDesc {
    D3D12RaytracingNames names;
    // Stable addresses: every wide name stays where it was put while the description is used.
    std::deque<std::wstring> wideNames;
    std::vector<D3D12_EXPORT_DESC> exports;
    std::vector<D3D12_DXIL_LIBRARY_DESC> libraries;
    std::vector<D3D12_HIT_GROUP_DESC> hitGroups;
    std::vector<LPCWSTR> programExports;
    std::vector<LPCWSTR> symbolExports;
    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig = {};
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION shaderConfigAssociation = {};
    D3D12_LOCAL_ROOT_SIGNATURE localRootSignature = {};
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION localRootSignatureAssociation = {};
    D3D12_GLOBAL_ROOT_SIGNATURE globalRootSignature = {};
    D3D12_LOCAL_ROOT_SIGNATURE defaultLocalRootSignature = {};
    D3D12_STATE_OBJECT_CONFIG stateObjectConfig = {};
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig = {};
    std::vector<D3D12_STATE_SUBOBJECT> subobjects;
    D3D12_STATE_OBJECT_DESC desc = {};

    // Subobjects in this order: the libraries, the hit groups, the shader configuration and its
    // association with every program, the layout's local root signature and its association with
    // every symbol, the global root signature, the empty local root signature (the default of the
    // exports left), the state-object configuration (additions allowed with the state-update flag)
    // and the pipeline configuration. Library shaders must be D3D12Shader objects.
    void build(const RenderRaytracingPipelineDesc& pipelineDesc, const D3D12RaytracingRootSignatures& rootSignatures,
               D3D12WidenName widen);

private:
    LPCWSTR wide(const std::string& name, D3D12WidenName widen);
};

// --- Shader binding tables ---

constexpr uint32_t kD3D12ShaderIdentifierSize = 32;

// A record: the 32-byte shader identifier, then one 8-byte root argument per root parameter,
// rounded up to a multiple of 64.
uint32_t d3d12ShaderRecordSize(uint32_t rootParameterCount);

// What a set gives its layout's root tables: the GPU handles of its view and sampler ranges.
struct D3D12SetTables {
    bool hasViews = false;
    uint64_t viewTable = 0;
    bool hasSamplers = false;
    uint64_t samplerTable = 0;
};

// One 8-byte argument per root parameter, zero except for the sets' tables, each at its root
// index; indices past the root parameters (a table the set does not have) are left out.
void fillD3D12RootArguments(std::vector<uint64_t>& arguments, uint32_t rootParameterCount,
                            const std::vector<uint32_t>& viewRootIndices,
                            const std::vector<uint32_t>& samplerRootIndices, const D3D12SetTables* sets,
                            uint32_t setCount);

// Lays out the groups in the order ray generation, miss, hit group, callable (an empty group has
// offset, size and stride 0) and writes each program's record: its identifier, then the root
// arguments. The table is zero-filled to a multiple of 256 bytes. A program without an identifier
// (past the pipeline's) keeps a zero record.
void fillD3D12ShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                 const std::vector<const void*>& identifiers,
                                 const std::vector<uint64_t>& rootArguments);

} // namespace trelm
