/*
 * Pure translation from the renderer's own ray-tracing descriptions to the records D3D12 reads,
 * with no device call. For acceleration structures, a fill function writes the geometry or
 * instance records into the build info, and the matching inputs function derives the build inputs
 * from that info, both for the size query and for a later build. For pipelines, the exported names
 * are gathered first, then the state-object description is built over arrays it owns. For shader
 * binding tables, the record size follows from the number of root arguments, so the arguments are
 * filled before the table is laid out. Results often point into their source, which must therefore
 * outlive them.
 */
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "d3d12_raytracing_rules.h"

namespace trelm {

namespace {

// Division rather than bit masking, so any non-zero alignment works. 65 rounded to 64 is (65 + 63)
// / 64 * 64 = 128; 0 stays 0.
uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Without a buffer the offset is dropped too, so a missing reference is a plain 0 and not a small
// number that looks like an address.
uint64_t referenceAddress(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

} // namespace

// Each preference sets its own bit, and both are passed on if both are asked for. D3D12 treats
// them as alternatives, so the choice between them belongs to the caller.
D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS d3d12BuildFlags(bool preferFastBuild, bool preferFastTrace) {
    uint32_t flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
    if (preferFastTrace) {
        flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE;
    }
    if (preferFastBuild) {
        flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD;
    }
    return D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(flags);
}

// A null mesh array counts as no meshes, whatever the count says. The returned inputs come from
// the same function a build uses, so size query and build see the same geometry. They stay valid
// until `info.buildData` is next resized or destroyed.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS
fillD3D12BottomLevelBuildInfo(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                              uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    const uint32_t count = meshes != nullptr ? meshCount : 0;
    // Sized before the pointer below is taken, since assign may move the storage.
    info.buildData.assign(sizeof(D3D12_RAYTRACING_GEOMETRY_DESC) * count, 0);
    auto* geometries = reinterpret_cast<D3D12_RAYTRACING_GEOMETRY_DESC*>(info.buildData.data());
    for (uint32_t i = 0; i < count; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        D3D12_RAYTRACING_GEOMETRY_DESC geometry = {};
        geometry.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
        // Limits the any-hit shader to one call per primitive and ray, which shaders that count or
        // accumulate hits depend on.
        uint32_t flags = D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION;
        if (mesh.isOpaque) {
            flags |= D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE;
        }
        geometry.Flags = D3D12_RAYTRACING_GEOMETRY_FLAGS(flags);
        D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC& triangles = geometry.Triangles;
        // A zero transform address means the vertices are used as they stand.
        triangles.Transform3x4 = 0;
        triangles.IndexFormat = toDXGI(mesh.indexFormat);
        triangles.VertexFormat = toDXGI(mesh.vertexFormat);
        triangles.IndexCount = mesh.indexCount;
        triangles.VertexCount = mesh.vertexCount;
        triangles.IndexBuffer = referenceAddress(mesh.indexBuffer);
        triangles.VertexBuffer.StartAddress = referenceAddress(mesh.vertexBuffer);
        triangles.VertexBuffer.StrideInBytes = mesh.vertexStride;
        geometries[i] = geometry;
    }
    // Must be set before the inputs are derived: they take the smaller of this count and the
    // number of records held, so a stale count would cut geometries off.
    info.meshCount = count;
    info.preferFastBuild = preferFastBuild;
    info.preferFastTrace = preferFastTrace;
    return d3d12BottomLevelBuildInputs(info);
}

// Writes the records to CPU memory only; the caller still has to bring them to a GPU buffer. The
// inputs returned here carry instance address 0, which is enough for the size query because it
// does not read the instances. A build needs d3d12TopLevelBuildInputs with the real address.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS
fillD3D12TopLevelBuildInfo(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                           uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    static_assert(sizeof(D3D12_RAYTRACING_INSTANCE_DESC) == 64);
    const uint32_t count = instances != nullptr ? instanceCount : 0;
    // Five instances take 5 * 64 = 320 bytes and get a 512-byte buffer. The instance count, not
    // the buffer size, tells how many records are real.
    info.instancesBufferData.assign(roundUp(sizeof(D3D12_RAYTRACING_INSTANCE_DESC) * uint64_t(count), 256), 0);
    for (uint32_t i = 0; i < count; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        D3D12_RAYTRACING_INSTANCE_DESC record = {};
        // The matrix is copied byte for byte, so the source must already be three rows of four
        // floats as D3D12 lays them out. The assertion checks the size only.
        static_assert(sizeof(record.Transform) == sizeof(instance.transform));
        memcpy(record.Transform, instance.transform, sizeof(record.Transform));
        // The id shares a 32-bit word with the 8-bit mask, and the hit-group contribution shares
        // one with the flags. Masking makes the cut explicit: an id of 0x1000005 becomes 5.
        record.InstanceID = instance.instanceID & 0xFFFFFF;
        record.InstanceMask = instance.instanceMask & 0xFF;
        record.InstanceContributionToHitGroupIndex = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
        record.Flags = instance.cullDisable ? D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE
                                            : D3D12_RAYTRACING_INSTANCE_FLAG_NONE;
        // An instance without a bottom-level structure gets address 0, which D3D12 takes as an
        // inactive instance that no ray hits.
        record.AccelerationStructure = referenceAddress(instance.bottomLevelAS);
        memcpy(info.instancesBufferData.data() + sizeof(record) * i, &record, sizeof(record));
    }
    info.instanceCount = count;
    info.preferFastBuild = preferFastBuild;
    info.preferFastTrace = preferFastTrace;
    return d3d12TopLevelBuildInputs(info, 0);
}

D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS
d3d12BottomLevelBuildInputs(const RenderBottomLevelASBuildInfo& info) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    inputs.Flags = d3d12BuildFlags(info.preferFastBuild, info.preferFastTrace);
    // Whole records only. With a mesh count of 3 but data for two records, the build gets 2 and
    // does not read past the vector.
    const size_t held = info.buildData.size() / sizeof(D3D12_RAYTRACING_GEOMETRY_DESC);
    inputs.NumDescs = static_cast<UINT>(std::min<size_t>(info.meshCount, held));
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    inputs.pGeometryDescs =
        inputs.NumDescs != 0 ? reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(info.buildData.data()) : nullptr;
    return inputs;
}

// `instancesAddress` is the GPU address of the packed records, which D3D12 wants aligned to 16
// bytes. The array layout means it points at the records themselves and not at a list of pointers
// to them.
D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS d3d12TopLevelBuildInputs(const RenderTopLevelASBuildInfo& info,
                                                                              uint64_t instancesAddress) {
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    inputs.Flags = d3d12BuildFlags(info.preferFastBuild, info.preferFastTrace);
    inputs.NumDescs = info.instanceCount;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    inputs.InstanceDescs = instancesAddress;
    return inputs;
}

// D3D12 places both structures and scratch memory at multiples of 256, so sizes rounded this way
// can be laid end to end without further padding. A reported 1000 becomes 1024.
void storeD3D12BuildSizes(const D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO& prebuild, uint64_t& scratchSize,
                          uint64_t& structureSize) {
    scratchSize = roundUp(prebuild.ScratchDataSizeInBytes, 256);
    structureSize = roundUp(prebuild.ResultDataMaxSizeInBytes, 256);
}

D3D12_SHADER_RESOURCE_VIEW_DESC makeAccelerationStructureSRV(uint64_t address) {
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
    // Needed even though no colour channels are read: a mapping of 0 is not the default encoding.
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    desc.RaytracingAccelerationStructure.Location = address;
    return desc;
}

namespace {

// Null only if both names are null, so callers skip symbols without an import name first. Name
// collection and export building both go through here, which keeps the associations' names equal
// to the exported ones.
const char* exportedName(const RenderRaytracingPipelineLibrarySymbol& symbol) {
    return symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
}

} // namespace

// Exports are added first and hit groups afterwards, so that imports can be struck out of a
// complete list. With exports RayGen, Miss and Closest and a hit group HG that imports Closest,
// the programs end as RayGen, Miss, HG, while the symbols keep all three exports.
D3D12RaytracingNames collectD3D12RaytracingNames(const RenderRaytracingPipelineDesc& desc) {
    D3D12RaytracingNames names;
    // Keeps the first occurrence of a name and drops repeats, so a name's position in the list is
    // stable. The search is linear in the number of programs.
    auto add = [&names](const char* name) {
        if (name != nullptr && std::find(names.programs.begin(), names.programs.end(), name) == names.programs.end()) {
            names.programs.emplace_back(name);
        }
    };
    for (uint32_t l = 0; desc.libraries != nullptr && l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        for (uint32_t s = 0; library.symbols != nullptr && s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            if (symbol.importName == nullptr) {
                continue;
            }
            names.symbols.emplace_back(exportedName(symbol));
            add(exportedName(symbol));
        }
    }
    for (uint32_t h = 0; desc.hitGroups != nullptr && h < desc.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
        add(hitGroup.hitGroupName);
        // Erasing a name that is no longer there does nothing, so several hit groups may import
        // the same shader.
        for (const char* imported : {hitGroup.anyHitName, hitGroup.closestHitName, hitGroup.intersectionName}) {
            if (imported != nullptr) {
                std::erase(names.programs, imported);
            }
        }
    }
    return names;
}

// The pointer lives until the next build clears the deque. A vector would not do: growing it moves
// the strings, and short ones keep their characters inside the string object.
LPCWSTR D3D12RaytracingStateDesc::wide(const std::string& name, D3D12WidenName widen) {
    wideNames.push_back(widen(name));
    return wideNames.back().c_str();
}

// The finished description points into this object's own members, so it must not be copied, moved
// or rebuilt while `desc` is in use. Each array reaches its final size, or has its capacity
// reserved, before anything takes an address in it.
void D3D12RaytracingStateDesc::build(const RenderRaytracingPipelineDesc& pipelineDesc,
                                     const D3D12RaytracingRootSignatures& rootSignatures, D3D12WidenName widen) {
    names = collectD3D12RaytracingNames(pipelineDesc);
    wideNames.clear();
    exports.clear();
    libraries.clear();
    hitGroups.clear();
    programExports.clear();
    symbolExports.clear();
    subobjects.clear();

    const uint32_t libraryCount = pipelineDesc.libraries != nullptr ? pipelineDesc.librariesCount : 0;
    const uint32_t hitGroupCount = pipelineDesc.hitGroups != nullptr ? pipelineDesc.hitGroupsCount : 0;
    // Sized first: libraries point into the export array, associations into the subobject array.
    size_t symbolCount = 0;
    // Symbols without an import name are counted here though skipped later, so this is an upper
    // bound, which is all the reservation needs.
    for (uint32_t l = 0; l < libraryCount; l++) {
        symbolCount += pipelineDesc.libraries[l].symbols != nullptr ? pipelineDesc.libraries[l].symbolsCount : 0;
    }
    exports.reserve(symbolCount);
    // The 8 are the fixed subobjects added after the hit groups: two configurations with
    // associations or root signatures would be lost if the array moved, so a further fixed
    // subobject must raise this number.
    subobjects.reserve(libraryCount + hitGroupCount + 8);

    auto addSubobject = [this](D3D12_STATE_SUBOBJECT_TYPE type, const void* subobjectDesc) {
        subobjects.push_back({type, subobjectDesc});
        return &subobjects.back();
    };

    // Sized at once instead of grown, because each subobject keeps the address of its element.
    libraries.resize(libraryCount);
    for (uint32_t l = 0; l < libraryCount; l++) {
        const RenderRaytracingPipelineLibrary& library = pipelineDesc.libraries[l];
        const auto* shader = static_cast<const D3D12Shader*>(library.shader);
        D3D12_DXIL_LIBRARY_DESC& libraryDesc = libraries[l];
        libraryDesc = {};
        if (shader != nullptr) {
            // The bytecode is borrowed from the shader, which has to live until the state object
            // has been created.
            libraryDesc.DXILLibrary = {shader->bytes.data(), shader->bytes.size()};
        }
        // The run of this library's exports starts at the current end of the shared array. If the
        // first library exports 2 symbols, the second one's run starts at index 2.
        libraryDesc.pExports = exports.data() + exports.size();
        const uint32_t count = library.symbols != nullptr ? library.symbolsCount : 0;
        for (uint32_t s = 0; s < count; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            if (symbol.importName == nullptr) {
                continue;
            }
            // Known in the state object by the name the programs and associations use; taken from
            // the library under its own name.
            D3D12_EXPORT_DESC exportDesc = {};
            exportDesc.Name = wide(exportedName(symbol), widen);
            exportDesc.ExportToRename = wide(symbol.importName, widen);
            exportDesc.Flags = D3D12_EXPORT_FLAG_NONE;
            exports.push_back(exportDesc);
            libraryDesc.NumExports++;
        }
        // With no exports listed, D3D12 takes everything the library contains under its own names.
        if (libraryDesc.NumExports == 0) {
            libraryDesc.pExports = nullptr;
        }
        addSubobject(D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &libraryDesc);
    }

    hitGroups.resize(hitGroupCount);
    for (uint32_t h = 0; h < hitGroupCount; h++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = pipelineDesc.hitGroups[h];
        D3D12_HIT_GROUP_DESC& hitGroupDesc = hitGroups[h];
        hitGroupDesc = {};
        hitGroupDesc.Type = D3D12_HIT_GROUP_TYPE_TRIANGLES;
        // Names left out stay null, which D3D12 reads as no shader of that kind.
        hitGroupDesc.HitGroupExport = hitGroup.hitGroupName != nullptr ? wide(hitGroup.hitGroupName, widen) : nullptr;
        hitGroupDesc.AnyHitShaderImport = hitGroup.anyHitName != nullptr ? wide(hitGroup.anyHitName, widen) : nullptr;
        hitGroupDesc.ClosestHitShaderImport =
            hitGroup.closestHitName != nullptr ? wide(hitGroup.closestHitName, widen) : nullptr;
        hitGroupDesc.IntersectionShaderImport =
            hitGroup.intersectionName != nullptr ? wide(hitGroup.intersectionName, widen) : nullptr;
        addSubobject(D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &hitGroupDesc);
    }

    // Both name lists are completed before the associations below take their data pointers.
    for (const std::string& program : names.programs) {
        programExports.push_back(wide(program, widen));
    }
    for (const std::string& symbol : names.symbols) {
        symbolExports.push_back(wide(symbol, widen));
    }

    shaderConfig.MaxPayloadSizeInBytes = pipelineDesc.maxPayloadSize;
    shaderConfig.MaxAttributeSizeInBytes = pipelineDesc.maxAttributeSize;
    const D3D12_STATE_SUBOBJECT* shaderConfigSubobject =
        addSubobject(D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig);
    // D3D12 wants the address of the element in the subobject array here, not that of the
    // configuration it describes.
    shaderConfigAssociation.pSubobjectToAssociate = shaderConfigSubobject;
    shaderConfigAssociation.NumExports = static_cast<UINT>(programExports.size());
    shaderConfigAssociation.pExports = programExports.empty() ? nullptr : programExports.data();
    addSubobject(D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderConfigAssociation);

    localRootSignature.pLocalRootSignature = rootSignatures.local;
    const D3D12_STATE_SUBOBJECT* localSubobject =
        addSubobject(D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localRootSignature);
    localRootSignatureAssociation.pSubobjectToAssociate = localSubobject;
    // Uses every symbol and not just the programs: shaders reached through a hit group read the
    // local root arguments too.
    localRootSignatureAssociation.NumExports = static_cast<UINT>(symbolExports.size());
    localRootSignatureAssociation.pExports = symbolExports.empty() ? nullptr : symbolExports.data();
    addSubobject(D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localRootSignatureAssociation);

    globalRootSignature.pGlobalRootSignature = rootSignatures.global;
    addSubobject(D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &globalRootSignature);
    defaultLocalRootSignature.pLocalRootSignature = rootSignatures.defaultLocal;
    addSubobject(D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &defaultLocalRootSignature);

    stateObjectConfig.Flags = pipelineDesc.stateUpdateEnabled ? D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS
                                                              : D3D12_STATE_OBJECT_FLAG_NONE;
    addSubobject(D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &stateObjectConfig);
    pipelineConfig.MaxTraceRecursionDepth = pipelineDesc.maxRecursionDepth;
    addSubobject(D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig);

    // Done last, once the subobject count is final.
    desc = {};
    desc.Type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
    desc.NumSubobjects = static_cast<UINT>(subobjects.size());
    desc.pSubobjects = subobjects.data();
}

// Three parameters give 32 + 24 = 56, rounded to 64; five give 32 + 40 = 72, rounded to 128. D3D12
// wants each table to start at a multiple of 64, so with this stride any group can follow another
// directly.
uint32_t d3d12ShaderRecordSize(uint32_t rootParameterCount) {
    return static_cast<uint32_t>(roundUp(kD3D12ShaderIdentifierSize + 8ull * rootParameterCount, 64));
}

// Entry i of both index lists belongs to set i. With view indices {0, 2}, the view table of set 1
// lands in argument 2. A null `sets` leaves all arguments zero.
void fillD3D12RootArguments(std::vector<uint64_t>& arguments, uint32_t rootParameterCount,
                            const std::vector<uint32_t>& viewRootIndices,
                            const std::vector<uint32_t>& samplerRootIndices, const D3D12SetTables* sets,
                            uint32_t setCount) {
    arguments.assign(rootParameterCount, 0);
    for (uint32_t i = 0; sets != nullptr && i < setCount; i++) {
        if (sets[i].hasViews && i < viewRootIndices.size() && viewRootIndices[i] < rootParameterCount) {
            arguments[viewRootIndices[i]] = sets[i].viewTable;
        }
        if (sets[i].hasSamplers && i < samplerRootIndices.size() && samplerRootIndices[i] < rootParameterCount) {
            arguments[samplerRootIndices[i]] = sets[i].samplerTable;
        }
    }
}

// Two passes: the first fixes each group's offset, the second writes records once the buffer has
// its full size. With two root arguments a record is 64 bytes, so 1 ray generation, 2 miss and 1
// hit program start at 0, 64 and 192 and fill 256 bytes.
void fillD3D12ShaderBindingTable(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                 const std::vector<const void*>& identifiers,
                                 const std::vector<uint64_t>& rootArguments) {
    const uint32_t recordSize = d3d12ShaderRecordSize(static_cast<uint32_t>(rootArguments.size()));
    const RenderShaderBindingGroup* sources[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    RenderShaderBindingGroupInfo* infos[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                              &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    uint64_t total = 0;
    for (size_t g = 0; g < 4; g++) {
        const uint32_t count = sources[g]->pipelinePrograms != nullptr ? sources[g]->pipelineProgramsCount : 0;
        RenderShaderBindingGroupInfo& info = *infos[g];
        info = {};
        if (count == 0) {
            continue;
        }
        info.offset = total;
        info.stride = recordSize;
        info.size = uint64_t(recordSize) * count;
        total += info.size;
    }
    tableInfo.tableBufferData.assign(roundUp(total, 256), 0);
    for (size_t g = 0; g < 4; g++) {
        const uint32_t count = sources[g]->pipelinePrograms != nullptr ? sources[g]->pipelineProgramsCount : 0;
        for (uint32_t p = 0; p < count; p++) {
            const uint32_t program = sources[g]->pipelinePrograms[p].programIndex;
            // The record stays zero, and D3D12 takes a zero identifier as no shader to run. Its
            // slot is kept, so the later records do not shift.
            if (program >= identifiers.size() || identifiers[program] == nullptr) {
                continue;
            }
            uint8_t* record = tableInfo.tableBufferData.data() + infos[g]->offset + uint64_t(infos[g]->stride) * p;
            memcpy(record, identifiers[program], kD3D12ShaderIdentifierSize);
            // Every record gets the same arguments. They fit because the stride was computed from
            // this vector's size.
            if (!rootArguments.empty()) {
                memcpy(record + kD3D12ShaderIdentifierSize, rootArguments.data(),
                       rootArguments.size() * sizeof(uint64_t));
            }
        }
    }
}

} // namespace trelm
