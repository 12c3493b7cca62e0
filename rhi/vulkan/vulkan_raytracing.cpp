/*
 * Prepares ray tracing data on the CPU: it creates acceleration structures inside existing
 * buffers, works out the sizes and inputs for bottom-level and top-level builds, and fills the
 * bytes of a shader binding table. No build is recorded here; the results go into caller-owned
 * info structures whose sizes tell how much buffer space a build needs. Bottom-level structures
 * come first in practice, because each top-level instance record stores the address of one. Every
 * public entry point checks for device support and returns early without it, leaving its output
 * structure untouched.
 */
#include "platform/log.h"
#include "vulkan_private.h"

#include <cstdio>
#include <cstring>

namespace trelm {

namespace {

// Rounds up to a multiple of 256, the alignment Vulkan demands for an acceleration structure's
// offset in its buffer, so structures of these sizes can be packed back to back. For example, 0
// stays 0, 1 and 256 give 256, and 257 gives 512.
uint64_t roundUp256(uint64_t value) { return (value + 255) / 256 * 256; }

// The reference must hold a buffer, since it is dereferenced unchecked; callers with an optional
// buffer test it first. The offset is added directly to the GPU address, so it counts in bytes.
VkDeviceAddress referenceAddress(const RenderBufferReference& reference) {
    return reference.ref->getDeviceAddress() + reference.offset;
}

} // namespace

bool raytracingAvailable(const VulkanDevice* device) {
    if (!device->capabilities.raytracing) {
        platform::log_error("vulkan", "Ray tracing is not supported by this device.");
        return false;
    }
    return true;
}

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* owner,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(owner), type(desc.type) {
    if (!raytracingAvailable(device)) {
        return;
    }
    VkAccelerationStructureCreateInfoKHR createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    createInfo.buffer =
        desc.buffer.ref != nullptr ? static_cast<const VulkanBuffer*>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
    // The structure lives in the caller's buffer from this offset on, so the offset must be a
    // multiple of 256 and the buffer must outlive the structure's use.
    createInfo.offset = desc.buffer.offset;
    createInfo.size = desc.size;
    switch (desc.type) {
    case RenderAccelerationStructureType::TOP_LEVEL:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
        break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        break;
    default: createInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR; break;
    }
    const VkResult result = vkCreateAccelerationStructureKHR(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateAccelerationStructureKHR", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
    }
}

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    if (!raytracingAvailable(this)) {
        return;
    }
    buildInfo.buildData.resize(sizeof(VkAccelerationStructureGeometryKHR) * meshCount);
    // The geometry array is stored inside buildData, so this pointer and the ones handed to Vulkan
    // below hold only until buildData is next resized.
    auto* geometries = reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    buildInfo.meshPrimitiveCounts.resize(meshCount);
    // The total is summed up in the loop, so a reused buildInfo has to start again from zero.
    buildInfo.primitiveCount = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        VkAccelerationStructureGeometryKHR& geometry = geometries[i];
        // Resizing keeps old contents, so each entry is cleared to stop fields from an earlier use
        // leaking into this one.
        geometry = {};
        geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Guarantees at most one any-hit shader call per primitive for a ray; without it an
        // implementation may call the shader more than once. Opaque meshes skip any-hit shaders by
        // default.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) {
            geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        }
        VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVk(mesh.vertexFormat);
        triangles.vertexData.deviceAddress = referenceAddress(mesh.vertexBuffer);
        triangles.vertexStride = mesh.vertexStride;
        // Vulkan wants the highest vertex index here, not the count: 24 vertices give 23. The test
        // for zero keeps the unsigned subtraction from wrapping to a huge index.
        triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        if (mesh.indexBuffer.ref != nullptr) {
            triangles.indexType = toVkIndexType(mesh.indexFormat);
            triangles.indexData.deviceAddress = referenceAddress(mesh.indexBuffer);
            // Three indices make a triangle, so 36 indices over 24 vertices give 12 primitives.
            // Without an index buffer the vertices are taken three at a time instead, and 24 of
            // them give 8. Leftover indices or vertices are dropped by the integer division.
            buildInfo.meshPrimitiveCounts[i] = mesh.indexCount / 3;
        } else {
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
            buildInfo.meshPrimitiveCounts[i] = mesh.vertexCount / 3;
        }
        buildInfo.primitiveCount += buildInfo.meshPrimitiveCounts[i];
    }

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = toVkBuildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = meshCount;
    geometryInfo.pGeometries = geometries;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // Only computes sizes, reading one maximum primitive count per geometry. The answer holds for
    // builds with the same flags and geometry description and no larger counts, so changing any of
    // these calls for a new query.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            buildInfo.meshPrimitiveCounts.data(), &sizes);
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = roundUp256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = roundUp256(sizes.accelerationStructureSize);
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    if (!raytracingAvailable(this)) {
        return;
    }
    // The records are read by the GPU in Vulkan's fixed 64-byte layout, so the array can be copied
    // to a buffer as it stands.
    static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
    buildInfo.instancesBufferData.resize(sizeof(VkAccelerationStructureInstanceKHR) * instanceCount);
    auto* records = reinterpret_cast<VkAccelerationStructureInstanceKHR*>(buildInfo.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        VkAccelerationStructureInstanceKHR& record = records[i];
        record = {};
        // Copies 48 bytes, a row-major matrix of 3 rows by 4 floats, so the source must use that
        // same layout.
        memcpy(record.transform.matrix, instance.transform, sizeof(record.transform.matrix));
        // The custom index and the table offset below are 24-bit fields sharing a word with 8-bit
        // ones. Masking states the cut openly: an ID of 0x1000001 is stored as 1, so larger IDs
        // are not unique.
        record.instanceCustomIndex = instance.instanceID & 0xFFFFFF;
        // Only the low 8 bits count, and a ray skips the instance when they share no bit with the
        // ray's own mask. An instanceMask of 0x100 therefore becomes 0 and hides the instance.
        record.mask = instance.instanceMask & 0xFF;
        record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
        record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
        record.accelerationStructureReference = referenceAddress(instance.bottomLevelAS);
    }

    VkAccelerationStructureGeometryKHR geometry = {};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    // The instance data address stays zero because the size query doesn't read it; a real build
    // has to supply the address of the uploaded records.
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = toVkBuildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes = {};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // For a top-level structure, all instances form a single geometry and each instance counts as
    // one primitive. With 500 instances the geometry count is 1 and the primitive count is 500.
    vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            &instanceCount, &sizes);
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = roundUp256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = roundUp256(sizes.accelerationStructureSize);
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet**, uint32_t) {
    if (!raytracingAvailable(this)) {
        return;
    }
    // The cast is unchecked, so the pipeline passed in must be a ray tracing one.
    const auto* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    thread_local std::vector<uint8_t> handles;
    // Handles arrive tightly packed in group order, so group n starts at n times handleSize,
    // without the padding the final table may need.
    handles.resize(size_t(handleSize) * raytracingPipeline->groupCount);
    const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(
        vk, raytracingPipeline->vk, 0, raytracingPipeline->groupCount, handles.size(), handles.data());
    if (result != VK_SUCCESS) {
        printVulkanError("vkGetRayTracingShaderGroupHandlesKHR", result);
        return;
    }
    // This list, counts and infos all use the order ray generation, miss, hit group, callable. The
    // loop pairs them by index, so a change of order in one must be made in all.
    const RenderShaderBindingGroup* sources[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    const std::array<uint32_t, 4> counts = {groups.rayGen.pipelineProgramsCount, groups.miss.pipelineProgramsCount,
                                            groups.hitGroup.pipelineProgramsCount,
                                            groups.callable.pipelineProgramsCount};
    const uint64_t tableSize =
        layoutShaderBindingTable(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                 rtPipelineProperties.shaderGroupBaseAlignment, counts, tableInfo.groups);
    // Zero filling wipes what an earlier call left and gives padding between handles a defined
    // value.
    tableInfo.tableBufferData.assign(tableSize, 0);
    const RenderShaderBindingGroupInfo* infos[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss,
                                                    &tableInfo.groups.hitGroup, &tableInfo.groups.callable};
    for (size_t g = 0; g < 4; g++) {
        for (uint32_t p = 0; p < sources[g]->pipelineProgramsCount; p++) {
            const uint32_t program = sources[g]->pipelinePrograms[p].programIndex;
            // An index past the pipeline's groups would read beyond the fetched handles. Its slot
            // is left zeroed rather than removed, so later entries keep their positions.
            if (program >= raytracingPipeline->groupCount) {
                continue;
            }
            // Moves one handle from the packed array to its padded slot. With a handle size of 32,
            // a group offset of 128 and a stride of 64, entry 2 using program 5 is copied from
            // byte 160 to byte 256, and the 32 bytes after it stay zero.
            memcpy(tableInfo.tableBufferData.data() + infos[g]->offset + uint64_t(infos[g]->stride) * p,
                   handles.data() + size_t(handleSize) * program, handleSize);
        }
    }
}

} // namespace trelm
