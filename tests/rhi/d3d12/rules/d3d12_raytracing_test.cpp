// Ray-tracing rules: geometry and instance records, build inputs, the names a pipeline exports, its
// state-object description, and the shader binding table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d12_raytracing_rules.h"

namespace trelm::test {
namespace {

// A buffer that only has an address.
struct AddressedBuffer : RenderBuffer {
    // Taken as given and returned unchanged by getDeviceAddress, so the tests can work out
    // expected addresses by hand: base 0x10000 plus a reference offset of 0x100 gives 0x10100.
    explicit AddressedBuffer(uint64_t gpuAddress) : address(gpuAddress) {}
    // Mapping yields null because there is no memory behind this buffer. Code under test that
    // wrote through the mapping would crash here, so the rules may use the address only.
    void* map(uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return address; }
    bool isValid() const override { return true; }

    uint64_t address;
};

// Reads the raw bytes of buildData as an array of geometry records. The index is not checked, and
// the returned reference lasts only until the info is filled again, since that replaces the bytes.
const D3D12_RAYTRACING_GEOMETRY_DESC& geometryAt(const RenderBottomLevelASBuildInfo& info, uint32_t index) {
    return reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(info.buildData.data())[index];
}

// Fills a bottom-level build from three differing meshes, then reuses the same info for a smaller
// build. The steps share that info, so their order matters: the last checks rely on the single
// record left by the second fill.
TEST(D3D12AccelerationStructures, BottomLevelGeometriesFlagsAndSizes) {
    AddressedBuffer vertices(0x10000);
    AddressedBuffer indices(0x20000);
    RenderBottomLevelASMesh meshes[3];
    // The meshes start out identical, non-indexed and opaque. The lines after the loop change one
    // property at a time, so a wrong record can be traced to the index buffer or to the opaque
    // flag.
    for (RenderBottomLevelASMesh& mesh : meshes) {
        mesh.vertexBuffer = RenderBufferReference(&vertices, 0x100);
        mesh.vertexFormat = R32G32B32_FLOAT;
        mesh.vertexCount = 30;
        mesh.vertexStride = 12;
        mesh.isOpaque = true;
    }
    meshes[1].indexBuffer = RenderBufferReference(&indices, 0x40);
    meshes[1].indexFormat = R16_UINT;
    meshes[1].indexCount = 36;
    meshes[2].isOpaque = false;

    RenderBottomLevelASBuildInfo info;
    // Set before the fill, and deliberately unrelated to the meshes: 30 vertices would make 10
    // triangles and 36 indices 12, so a fill that computed its own counts could not end up with 7
    // and 8.
    info.meshPrimitiveCounts = {7, 8};
    info.primitiveCount = 15;
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs =
        fillD3D12BottomLevelBuildInfo(info, meshes, 2, false, true);
    EXPECT_EQ(info.meshCount, 2u);
    EXPECT_EQ(info.buildData.size(), 2 * sizeof(D3D12_RAYTRACING_GEOMETRY_DESC));
    // Two opaque meshes: OPAQUE and NO_DUPLICATE_ANYHIT_INVOCATION each.
    EXPECT_EQ(uint32_t(geometryAt(info, 0).Flags), 3u);
    EXPECT_EQ(uint32_t(geometryAt(info, 1).Flags), 3u);
    EXPECT_EQ(geometryAt(info, 0).Type, D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES);
    // The reference's offset is added to the buffer's base address: 0x10000 + 0x100 here, and
    // 0x20000 + 0x40 for the index buffer of the second mesh.
    EXPECT_EQ(geometryAt(info, 0).Triangles.VertexBuffer.StartAddress, 0x10100u);
    EXPECT_EQ(geometryAt(info, 0).Triangles.VertexBuffer.StrideInBytes, 12u);
    EXPECT_EQ(geometryAt(info, 0).Triangles.VertexFormat, DXGI_FORMAT_R32G32B32_FLOAT);
    // A mesh without an index buffer gets address 0, which D3D12 reads as non-indexed geometry.
    EXPECT_EQ(geometryAt(info, 0).Triangles.IndexBuffer, 0u);
    EXPECT_EQ(geometryAt(info, 1).Triangles.IndexBuffer, 0x20040u);
    EXPECT_EQ(geometryAt(info, 1).Triangles.IndexFormat, DXGI_FORMAT_R16_UINT);
    EXPECT_EQ(geometryAt(info, 1).Triangles.IndexCount, 36u);
    EXPECT_EQ(geometryAt(info, 1).Triangles.VertexCount, 30u);
    EXPECT_EQ(geometryAt(info, 1).Triangles.Transform3x4, 0u);
    // The primitive counts are the caller's.
    EXPECT_EQ(info.meshPrimitiveCounts, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(info.primitiveCount, 15u);

    EXPECT_EQ(inputs.Type, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL);
    // Of the last two arguments to the fill, the first selects fast build (8) and the second fast
    // trace (4). Here (false, true) gives 4; further down (true, false) gives 8 and both together
    // give 12.
    EXPECT_EQ(uint32_t(inputs.Flags), 4u);
    EXPECT_EQ(inputs.NumDescs, 2u);
    EXPECT_EQ(inputs.DescsLayout, D3D12_ELEMENTS_LAYOUT_ARRAY);
    // The inputs point straight into the info's own bytes instead of holding a copy. The info must
    // therefore stay alive and unfilled for as long as these inputs are in use.
    EXPECT_EQ(inputs.pGeometryDescs, &geometryAt(info, 0));

    // Refilling with only the third mesh replaces the two earlier records. That mesh is not
    // opaque, so the OPAQUE bit (1) drops out and only NO_DUPLICATE_ANYHIT_INVOCATION (2) remains.
    fillD3D12BottomLevelBuildInfo(info, meshes + 2, 1, true, false);
    EXPECT_EQ(uint32_t(geometryAt(info, 0).Flags), 2u) << "not opaque";
    EXPECT_EQ(uint32_t(d3d12BottomLevelBuildInputs(info).Flags), 8u);
    EXPECT_EQ(uint32_t(d3d12BuildFlags(true, true)), 12u);

    // A build never reads past the build data, whatever the count says.
    info.meshCount = 5;
    // One record is left in buildData, so the claimed count of 5 is cut down to 1.
    EXPECT_EQ(d3d12BottomLevelBuildInputs(info).NumDescs, 1u);

    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild = {};
    prebuild.ResultDataMaxSizeInBytes = 1000;
    prebuild.ScratchDataSizeInBytes = 256;
    // Sizes are rounded up to a multiple of 256: 1000 becomes 4 * 256 = 1024, while 256 already
    // fits and stays. The scratch size is the first output argument and the result size the
    // second; swapping them would compile just as well.
    storeD3D12BuildSizes(prebuild, info.scratchSize, info.accelerationStructureSize);
    EXPECT_EQ(info.accelerationStructureSize, 1024u);
    EXPECT_EQ(info.scratchSize, 256u);
}

// Checks how instances are packed into 64-byte D3D12 records, including fields too wide for their
// bits, then the padding of the buffer, the build inputs and the view of a finished structure.
TEST(D3D12AccelerationStructures, InstanceRecords) {
    AddressedBuffer bottomLevel(0x40000);
    RenderTopLevelASInstance instances[3];
    for (uint32_t i = 0; i < 3; i++) {
        // Each instance gets its own offset, so the address stored in a record shows which
        // instance it came from: 0x41000 for index 1 and 0x42000 for index 2.
        instances[i].bottomLevelAS = RenderBufferReference(&bottomLevel, 0x1000 * i);
        instances[i].instanceID = i;
        instances[i].instanceMask = 0xFF;
        for (int row = 0; row < 3; row++) {
            instances[i].transform[row][row] = 1.0f;
        }
    }
    // These values are wider than the record's bit fields, and the excess high bits must be
    // dropped without spilling into the neighbouring field. The 24-bit ID keeps 0x234567, the
    // 8-bit mask keeps 0xF3 and the 24-bit hit group contribution keeps 0xCDEF12.
    instances[1].instanceID = 0x1234567;
    instances[1].instanceMask = 0x1F3;
    instances[1].instanceContributionToHitGroupIndex = 0xABCDEF12;
    instances[1].cullDisable = true;
    // An entry off the diagonal in the last column shows that rows and columns are not swapped on
    // the way into the record.
    instances[1].transform[0][3] = 5.5f;

    RenderTopLevelASBuildInfo info;
    const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs =
        fillD3D12TopLevelBuildInfo(info, instances, 3, true, true);
    // Three records of 64 bytes take 192, and the buffer is rounded up to 256. The 64 bytes after
    // the last record have to be zero.
    ASSERT_EQ(info.instancesBufferData.size(), 256u);
    for (size_t i = 192; i < 256; i++) {
        ASSERT_EQ(info.instancesBufferData[i], 0) << "padding at " << i;
    }
    D3D12_RAYTRACING_INSTANCE_DESC record = {};
    // Record 1 begins at byte 64. It is copied out with memcpy because the vector holds plain
    // bytes, not record objects.
    memcpy(&record, info.instancesBufferData.data() + 64, sizeof(record));
    EXPECT_EQ(record.InstanceID, 0x234567u);
    EXPECT_EQ(record.InstanceMask, 0xF3u);
    EXPECT_EQ(record.InstanceContributionToHitGroupIndex, 0xCDEF12u);
    EXPECT_EQ(record.Flags, uint32_t(D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE));
    EXPECT_EQ(record.AccelerationStructure, 0x41000u);
    EXPECT_EQ(record.Transform[0][3], 5.5f);
    EXPECT_EQ(record.Transform[2][2], 1.0f);
    // The record after the oversized one shows that nothing leaked over: its ID is still 2 and it
    // has no flags.
    memcpy(&record, info.instancesBufferData.data() + 128, sizeof(record));
    EXPECT_EQ(record.InstanceID, 2u);
    EXPECT_EQ(record.Flags, 0u);
    EXPECT_EQ(record.AccelerationStructure, 0x42000u);

    EXPECT_EQ(info.instanceCount, 3u);
    EXPECT_EQ(inputs.Type, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL);
    EXPECT_EQ(uint32_t(inputs.Flags), 12u);
    EXPECT_EQ(inputs.NumDescs, 3u);
    // The fill does not know where the instance data will live on the GPU, so it leaves the
    // address at 0. The caller uploads the bytes and then asks d3d12TopLevelBuildInputs for inputs
    // that carry the real address.
    EXPECT_EQ(inputs.InstanceDescs, 0u);
    EXPECT_EQ(d3d12TopLevelBuildInputs(info, 0x80000).InstanceDescs, 0x80000u);

    fillD3D12TopLevelBuildInfo(info, instances, 1, false, false);
    EXPECT_EQ(info.instancesBufferData.size(), 256u) << "one record, padded";
    // With no instances the buffer becomes empty instead of being padded to 256, and the bytes of
    // the previous fill are gone.
    fillD3D12TopLevelBuildInfo(info, instances, 0, false, false);
    EXPECT_TRUE(info.instancesBufferData.empty());

    // The structure is named by its GPU address inside the description, so the format stays
    // unknown. The mapping 0x1688 is the default one, in which each component reads itself.
    const D3D12_SHADER_RESOURCE_VIEW_DESC srv = makeAccelerationStructureSRV(0x41000);
    EXPECT_EQ(srv.ViewDimension, D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE);
    EXPECT_EQ(srv.Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(srv.Shader4ComponentMapping, 0x1688u);
    EXPECT_EQ(srv.RaytracingAccelerationStructure.Location, 0x41000u);
}

// A pipeline of two libraries: ray generation and miss in one, a closest-hit shader used by a hit
// group and a callable shader in the other.
struct PipelineFixture {
    // The libraries, the hit group pointer and the description point at members of this same
    // object. A copied fixture would still refer to the original, so each test builds its own.
    PipelineFixture() {
        // A symbol is its name in the library, its type and its export name. A null export name
        // keeps the library's name; the second symbol spells out the same name, and both forms
        // must give the same result.
        librarySymbols[0] = {"RayGen", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, nullptr};
        librarySymbols[1] = {"Miss", RenderRaytracingPipelineLibrarySymbolType::MISS, "Miss"};
        librarySymbols[2] = {"ClosestHit", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr};
        librarySymbols[3] = {"Callable", RenderRaytracingPipelineLibrarySymbolType::CALLABLE, nullptr};
        // Both libraries share one symbol array: the first takes entries 0 and 1, the second
        // starts at entry 2 and takes the other two.
        libraries[0] = {&firstShader, librarySymbols, 2};
        libraries[1] = {&secondShader, librarySymbols + 2, 2};
        hitGroup.hitGroupName = "HitGroup";
        hitGroup.closestHitName = "ClosestHit";
        desc.libraries = libraries;
        desc.librariesCount = 2;
        desc.hitGroups = &hitGroup;
        desc.hitGroupsCount = 1;
        desc.maxPayloadSize = 16;
        desc.maxAttributeSize = 8;
        desc.maxRecursionDepth = 2;
    }

    // The byte arrays must stay declared above the shaders. Members are initialized in declaration
    // order, and the shader constructors are handed these arrays. The lengths differ, 4 and 2, so
    // one library cannot pass for the other.
    const uint8_t firstBytes[4] = {1, 2, 3, 4};
    const uint8_t secondBytes[2] = {5, 6};
    D3D12Shader firstShader{nullptr, firstBytes, sizeof(firstBytes), "", RenderShaderFormat::DXIL};
    D3D12Shader secondShader{nullptr, secondBytes, sizeof(secondBytes), "", RenderShaderFormat::DXIL};
    RenderRaytracingPipelineLibrarySymbol librarySymbols[4];
    RenderRaytracingPipelineLibrary libraries[2];
    RenderRaytracingPipelineHitGroup hitGroup;
    RenderRaytracingPipelineDesc desc;
};

// Two name lists come from one description. Programs are what a shader table can refer to, with
// hit groups listed after the symbols; symbols are the exported shaders, including those a hit
// group uses.
TEST(D3D12RaytracingPipelines, HitGroupsTakeTheirShadersOutOfThePrograms) {
    PipelineFixture fixture;
    const D3D12RaytracingNames names = collectD3D12RaytracingNames(fixture.desc);
    // The closest-hit shader gets no program of its own; the hit group does.
    EXPECT_EQ(names.programs, (std::vector<std::string>{"RayGen", "Miss", "Callable", "HitGroup"}));
    EXPECT_EQ(names.symbols, (std::vector<std::string>{"RayGen", "Miss", "ClosestHit", "Callable"}));

    // A name exported twice is one program.
    RenderRaytracingPipelineLibrary twice[2] = {fixture.libraries[0], fixture.libraries[0]};
    fixture.desc.libraries = twice;
    // The hit group pointer stays set, and only the zero count removes the group. HitGroup
    // therefore disappears from the programs.
    fixture.desc.hitGroupsCount = 0;
    EXPECT_EQ(collectD3D12RaytracingNames(fixture.desc).programs, (std::vector<std::string>{"RayGen", "Miss"}));
}

// Widens character by character, which is right for ASCII names only. It is passed to the state
// description as its name converter.
std::wstring widenAscii(const std::string& name) { return std::wstring(name.begin(), name.end()); }

// Turns a wide name back into a plain string so failures print legibly. A null name gives an empty
// string, so where null itself is expected the pointer is compared directly instead.
std::string narrow(LPCWSTR name) {
    std::string out;
    for (; name != nullptr && *name != 0; name++) {
        out += char(*name);
    }
    return out;
}

std::vector<std::string> narrowAll(const LPCWSTR* names, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; i++) {
        out.push_back(narrow(names[i]));
    }
    return out;
}

// Walks the whole subobject array of a built description. Later checks index into it by position,
// so the expected type list has to match the build order before the casts of pDesc mean anything.
TEST(D3D12RaytracingPipelines, StateObjectSubobjectsAndAssociations) {
    PipelineFixture fixture;
    // A symbol renamed on export: taken from the library by its own name, known by the new one.
    fixture.librarySymbols[3].exportName = "CallableRenamed";
    fixture.desc.stateUpdateEnabled = true;
    // Made-up, distinct pointer values. They are only stored and compared, so no device is needed,
    // but any call through them would crash.
    auto* local = reinterpret_cast<ID3D12RootSignature*>(0x100);
    auto* global = reinterpret_cast<ID3D12RootSignature*>(0x200);
    auto* defaultLocal = reinterpret_cast<ID3D12RootSignature*>(0x300);
    D3D12RaytracingStateDesc state;
    // Built twice: a reused description starts afresh.
    state.build(fixture.desc, {local, global, defaultLocal}, widenAscii);
    state.build(fixture.desc, {local, global, defaultLocal}, widenAscii);

    // Two libraries and one hit group, then eight fixed subobjects: 2 + 1 + 8 = 11. Without a
    // fresh start the second build would leave more than that.
    ASSERT_EQ(state.desc.NumSubobjects, 11u);
    EXPECT_EQ(state.desc.Type, D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE);
    const D3D12_STATE_SUBOBJECT* subobjects = state.desc.pSubobjects;
    const D3D12_STATE_SUBOBJECT_TYPE types[] = {
        D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY,
        D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY,
        D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP,
        D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG,
        D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION,
        D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE,
        D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION,
        D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE,
        D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE,
        D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG,
        D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG,
    };
    for (uint32_t i = 0; i < 11; i++) {
        EXPECT_EQ(subobjects[i].Type, types[i]) << "subobject " << i;
    }

    const auto* firstLibrary = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(subobjects[0].pDesc);
    // The bytecode is referenced in place, so the shader has to outlive every use of the
    // description.
    EXPECT_EQ(firstLibrary->DXILLibrary.pShaderBytecode, fixture.firstShader.bytes.data());
    EXPECT_EQ(firstLibrary->DXILLibrary.BytecodeLength, 4u);
    ASSERT_EQ(firstLibrary->NumExports, 2u);
    EXPECT_EQ(narrow(firstLibrary->pExports[0].Name), "RayGen");
    EXPECT_EQ(narrow(firstLibrary->pExports[1].ExportToRename), "Miss");
    const auto* secondLibrary = static_cast<const D3D12_DXIL_LIBRARY_DESC*>(subobjects[1].pDesc);
    ASSERT_EQ(secondLibrary->NumExports, 2u);
    EXPECT_EQ(narrow(secondLibrary->pExports[0].Name), "ClosestHit");
    EXPECT_EQ(narrow(secondLibrary->pExports[1].Name), "CallableRenamed");
    EXPECT_EQ(narrow(secondLibrary->pExports[1].ExportToRename), "Callable");

    const auto* hitGroup = static_cast<const D3D12_HIT_GROUP_DESC*>(subobjects[2].pDesc);
    EXPECT_EQ(hitGroup->Type, D3D12_HIT_GROUP_TYPE_TRIANGLES);
    EXPECT_EQ(narrow(hitGroup->HitGroupExport), "HitGroup");
    EXPECT_EQ(narrow(hitGroup->ClosestHitShaderImport), "ClosestHit");
    EXPECT_EQ(hitGroup->AnyHitShaderImport, nullptr);
    EXPECT_EQ(hitGroup->IntersectionShaderImport, nullptr);

    const auto* shaderConfig = static_cast<const D3D12_RAYTRACING_SHADER_CONFIG*>(subobjects[3].pDesc);
    EXPECT_EQ(shaderConfig->MaxPayloadSizeInBytes, 16u);
    EXPECT_EQ(shaderConfig->MaxAttributeSizeInBytes, 8u);
    const auto* configAssociation = static_cast<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobjects[4].pDesc);
    // The association points at an element of the final array. If that array moved after the
    // pointer was taken, this address would no longer match, which is why the pointer is compared
    // and not just the contents it leads to.
    EXPECT_EQ(configAssociation->pSubobjectToAssociate, &subobjects[3]);
    // The shader config goes to the programs: HitGroup is listed and ClosestHit is not, because
    // the hit group stands for it.
    EXPECT_EQ(narrowAll(configAssociation->pExports, configAssociation->NumExports),
              (std::vector<std::string>{"RayGen", "Miss", "CallableRenamed", "HitGroup"}));

    EXPECT_EQ(static_cast<const D3D12_LOCAL_ROOT_SIGNATURE*>(subobjects[5].pDesc)->pLocalRootSignature, local);
    const auto* localAssociation = static_cast<const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION*>(subobjects[6].pDesc);
    EXPECT_EQ(localAssociation->pSubobjectToAssociate, &subobjects[5]);
    // The local root signature goes to the symbols instead: here ClosestHit is listed and HitGroup
    // is not. Both lists use the new name of the renamed shader.
    EXPECT_EQ(narrowAll(localAssociation->pExports, localAssociation->NumExports),
              (std::vector<std::string>{"RayGen", "Miss", "ClosestHit", "CallableRenamed"}));
    EXPECT_EQ(static_cast<const D3D12_GLOBAL_ROOT_SIGNATURE*>(subobjects[7].pDesc)->pGlobalRootSignature, global);
    // This second local root signature has no association after it; the next subobject is already
    // the state object config.
    EXPECT_EQ(static_cast<const D3D12_LOCAL_ROOT_SIGNATURE*>(subobjects[8].pDesc)->pLocalRootSignature, defaultLocal);
    EXPECT_EQ(static_cast<const D3D12_STATE_OBJECT_CONFIG*>(subobjects[9].pDesc)->Flags,
              D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS);
    EXPECT_EQ(static_cast<const D3D12_RAYTRACING_PIPELINE_CONFIG*>(subobjects[10].pDesc)->MaxTraceRecursionDepth, 2u);
    EXPECT_EQ(state.names.programs, (std::vector<std::string>{"RayGen", "Miss", "CallableRenamed", "HitGroup"}));

    // The same state is built a third time with only this switch changed, so the flag must follow
    // the description and not linger from the earlier builds.
    fixture.desc.stateUpdateEnabled = false;
    state.build(fixture.desc, {local, global, defaultLocal}, widenAscii);
    EXPECT_EQ(static_cast<const D3D12_STATE_OBJECT_CONFIG*>(state.desc.pSubobjects[9].pDesc)->Flags,
              D3D12_STATE_OBJECT_FLAG_NONE);
}

// A record holds a 32-byte identifier and 8 bytes per root parameter, rounded up to 64. Four
// parameters fill it exactly, 32 + 32 = 64, while a fifth makes 72 and so 128; likewise 12 gives
// 128 and 13 gives 136, so 192.
TEST(D3D12ShaderBindingTables, RecordSizes) {
    const struct {
        uint32_t parameters;
        uint32_t size;
    } cases[] = {{0, 64}, {3, 64}, {4, 64}, {5, 128}, {12, 128}, {13, 192}};
    for (const auto& c : cases) {
        EXPECT_EQ(d3d12ShaderRecordSize(c.parameters), c.size) << c.parameters << " root parameters";
    }
}

TEST(D3D12ShaderBindingTables, LayoutRecordsAndRootArguments) {
    // A layout of 3 root parameters: a push-constant range, set 0's view table, set 1's sampler
    // table (set 1 has no views, set 0 no samplers: their indices point past or at the next one).
    const std::vector<uint32_t> viewRootIndices = {1, 2};
    // Both entries are 2, yet only set 1 has samplers. The has flags decide which table is
    // written, not the index, so set 0 must not put its own table into slot 2.
    const std::vector<uint32_t> samplerRootIndices = {2, 2};
    D3D12SetTables sets[2];
    sets[0].hasViews = true;
    sets[0].viewTable = 0xAAAA0000;
    sets[1].hasSamplers = true;
    sets[1].samplerTable = 0xBBBB0000;
    std::vector<uint64_t> arguments;
    fillD3D12RootArguments(arguments, 3, viewRootIndices, samplerRootIndices, sets, 2);
    // Slot 0 belongs to the push constants and has no table, so it stays 0.
    EXPECT_EQ(arguments, (std::vector<uint64_t>{0, 0xAAAA0000, 0xBBBB0000}));
    // A table index past the root parameters is left out.
    fillD3D12RootArguments(arguments, 2, viewRootIndices, samplerRootIndices, sets, 2);
    EXPECT_EQ(arguments, (std::vector<uint64_t>{0, 0xAAAA0000}));
    // Filled again with three parameters because the table below copies these arguments into its
    // records.
    fillD3D12RootArguments(arguments, 3, viewRootIndices, samplerRootIndices, sets, 2);

    uint8_t identifierBytes[4][32];
    std::vector<const void*> identifiers;
    for (int i = 0; i < 4; i++) {
        // Each 32-byte identifier is one repeated value, 0x10 to 0x13, so a single byte tells
        // which program a record belongs to.
        memset(identifierBytes[i], 0x10 + i, sizeof(identifierBytes[i]));
        identifiers.push_back(identifierBytes[i]);
    }
    // A program is an index into the identifiers: 0 for ray generation, 1 and 2 for miss, 3 for
    // the hit group.
    const RenderPipelineProgram rayGen[] = {{0}};
    const RenderPipelineProgram miss[] = {{1}, {2}};
    const RenderPipelineProgram hit[] = {{3}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.miss = {miss, 2};
    groups.hitGroup = {hit, 1};
    RenderShaderBindingTableInfo table;
    // Leftover values in a group that is not supplied. The fill has to reset them to zero, as the
    // callable checks below demand.
    table.groups.callable = {1, 2, 3, 4};
    fillD3D12ShaderBindingTable(table, groups, identifiers, arguments);

    // Groups follow each other without gaps. Ray generation takes bytes 0 to 63, the two miss
    // records 64 to 191 and the hit group 192 to 255, which makes 256 in total.
    EXPECT_EQ(table.groups.rayGen.offset, 0u);
    EXPECT_EQ(table.groups.rayGen.size, 64u);
    EXPECT_EQ(table.groups.miss.offset, 64u);
    EXPECT_EQ(table.groups.miss.size, 128u);
    EXPECT_EQ(table.groups.miss.stride, 64u);
    EXPECT_EQ(table.groups.hitGroup.offset, 192u);
    EXPECT_EQ(table.groups.hitGroup.size, 64u);
    EXPECT_EQ(table.groups.callable.offset, 0u);
    EXPECT_EQ(table.groups.callable.size, 0u);
    EXPECT_EQ(table.groups.callable.stride, 0u);
    EXPECT_EQ(table.groups.callable.startIndex, 0u);
    ASSERT_EQ(table.tableBufferData.size(), 256u);

    // Record j of a group: the program's identifier, then the root arguments, then zeros.
    const struct {
        uint64_t offset;
        uint8_t identifier;
    } records[] = {{0, 0x10}, {64, 0x11}, {128, 0x12}, {192, 0x13}};
    for (const auto& r : records) {
        const uint8_t* record = table.tableBufferData.data() + r.offset;
        for (int b = 0; b < 32; b++) {
            ASSERT_EQ(record[b], r.identifier) << "record at " << r.offset << ", byte " << b;
        }
        // The three arguments start right after the identifier at byte 32 and take 24 bytes, so
        // the zero tail begins at byte 56.
        uint64_t stored[3];
        memcpy(stored, record + 32, sizeof(stored));
        EXPECT_EQ(stored[0], 0u);
        EXPECT_EQ(stored[1], 0xAAAA0000u);
        EXPECT_EQ(stored[2], 0xBBBB0000u);
        for (int b = 56; b < 64; b++) {
            ASSERT_EQ(record[b], 0) << "record at " << r.offset << ", byte " << b;
        }
    }

    // With 5 root parameters records are 128 bytes; a program past the pipeline's keeps zeros.
    const RenderPipelineProgram unknown[] = {{9}};
    RenderShaderBindingGroups wide;
    wide.rayGen = {rayGen, 1};
    wide.callable = {unknown, 1};
    fillD3D12ShaderBindingTable(table, wide, identifiers, std::vector<uint64_t>(5, 0));
    // Five parameters need 32 + 40 = 72 bytes, rounded up to 128. The absent miss group takes no
    // space, so the callable record starts at 128, and its index 9 has no match among the four
    // identifiers.
    EXPECT_EQ(table.groups.rayGen.stride, 128u);
    EXPECT_EQ(table.groups.miss.size, 0u);
    EXPECT_EQ(table.groups.callable.offset, 128u);
    ASSERT_EQ(table.tableBufferData.size(), 256u);
    for (size_t b = 128; b < 256; b++) {
        ASSERT_EQ(table.tableBufferData[b], 0) << "byte " << b;
    }
}

} // namespace
} // namespace trelm::test
