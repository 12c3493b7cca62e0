/*
 * Turns pipeline descriptions into Vulkan compute, graphics and ray tracing pipelines, and builds
 * the render passes that graphics pipelines are created against. Each pipeline constructor
 * translates its description into create infos, makes the Vulkan call and logs a failure, leaving
 * the handle null instead of throwing. The create infos hold pointers into vectors and state
 * objects, so that storage must stay alive and unmoved until the call returns. Graphics state is
 * gathered in a per-thread object that is rebuilt for each pipeline, ray tracing stages and groups
 * in a local one. The pipeline objects own their handles and free them on destruction.
 */
#include "platform/log.h"
#include "vulkan_private.h"

#include <cmath>

namespace trelm {

namespace {

// Converts a one-based enum value to a zero-based Vulkan enum that lists its values in the same
// order. Zero and values above `last` give `maxEnum`, so an unset field does not pass for the
// first Vulkan value. With `last` 3, 1 becomes 0, 3 becomes 2, and both 0 and 4 become `maxEnum`.
// Reordering or extending a source enum breaks this mapping without a compile error.
template <typename V>
V minusOne(uint32_t value, uint32_t last, V maxEnum) {
    return value >= 1 && value <= last ? V(value - 1) : maxEnum;
}

// Map entries and data of specialisation constants, appended to the given arrays. The caller reserves
// the arrays first so that earlier infos keep pointing at valid storage.
const VkSpecializationInfo* makeSpecialization(const RenderSpecConstant* constants, uint32_t count,
                                               std::vector<VkSpecializationInfo>& infos,
                                               std::vector<VkSpecializationMapEntry>& entries,
                                               std::vector<uint32_t>& data) {
    // A null pointer tells Vulkan that the stage has no specialisation constants.
    if (count == 0) {
        return nullptr;
    }
    // The arrays may already hold constants of earlier stages; these indices mark where this
    // stage's part begins.
    const size_t firstEntry = entries.size();
    const size_t firstData = data.size();
    for (uint32_t k = 0; k < count; k++) {
        // The offset counts from this stage's own pData, not from the start of the shared array:
        // the third constant is at byte 8 wherever the stage's part begins.
        entries.push_back({constants[k].index, 4 * k, 4});
        data.push_back(constants[k].value);
    }
    VkSpecializationInfo info = {};
    info.mapEntryCount = count;
    // The addresses are taken after the loop, because a push that grows an array moves its
    // storage.
    info.pMapEntries = entries.data() + firstEntry;
    info.dataSize = 4 * size_t(count);
    info.pData = data.data() + firstData;
    infos.push_back(info);
    return &infos.back();
}

// The result borrows the entry point name from the shader and the specialisation from the caller,
// so both must outlive the pipeline creation. The shader is dereferenced unchecked and must not be
// null.
VkPipelineShaderStageCreateInfo makeStage(VkShaderStageFlagBits stage, const RenderShader* shader,
                                          const VkSpecializationInfo* specialization) {
    const auto* vulkanShader = static_cast<const VulkanShader*>(shader);
    VkPipelineShaderStageCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage = stage;
    info.module = vulkanShader->vk;
    info.pName = vulkanShader->entryPointName.c_str();
    info.pSpecializationInfo = specialization;
    return info;
}

VkPipelineLayout layoutHandle(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}

// Both faces share the description's masks and reference; just the operations and the comparison
// differ per face. The reference is fixed in the pipeline, since `build` does not list it as a
// dynamic state.
VkStencilOpState toStencilState(const RenderStencilFaceDesc& face, const RenderGraphicsPipelineDesc& desc) {
    VkStencilOpState state = {};
    state.failOp = minusOne(uint32_t(face.failOp), 8, VK_STENCIL_OP_MAX_ENUM);
    state.passOp = minusOne(uint32_t(face.passOp), 8, VK_STENCIL_OP_MAX_ENUM);
    state.depthFailOp = minusOne(uint32_t(face.depthFailOp), 8, VK_STENCIL_OP_MAX_ENUM);
    state.compareOp = minusOne(uint32_t(face.compareFunction), 8, VK_COMPARE_OP_MAX_ENUM);
    state.compareMask = desc.stencilReadMask;
    state.writeMask = desc.stencilWriteMask;
    state.reference = desc.stencilReference;
    return state;
}

} // namespace

VulkanPipeline::VulkanPipeline(VulkanDevice* owner, Type pipelineType) : device(owner), type(pipelineType) {}

// Runs after the destructor of the derived class. The graphics pipeline has already destroyed and
// nulled `vk` by then, so the check also prevents a second destroy.
VulkanPipeline::~VulkanPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

void VulkanPipeline::setName(const std::string&) const {}

// Answers for pipelines without named programs; the ray tracing pipeline has a lookup of its own.
RenderPipelineProgram VulkanPipeline::getProgram(const std::string&) const { return {}; }

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* owner, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(owner, Type::Compute) {
    std::vector<VkSpecializationInfo> infos;
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    // One slot is enough for the single stage. The other two arrays need no reserve, because
    // makeSpecialization runs once and takes their addresses after filling them.
    infos.reserve(1);
    const VkSpecializationInfo* specialization =
        makeSpecialization(desc.specConstants, desc.specConstantsCount, infos, entries, data);
    VkComputePipelineCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    createInfo.stage = makeStage(VK_SHADER_STAGE_COMPUTE_BIT, desc.computeShader, specialization);
    createInfo.layout = layoutHandle(desc.pipelineLayout);
    const VkResult result = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateComputePipelines", result);
        // Makes null the one sign of failure, which the destructor relies on.
        vk = VK_NULL_HANDLE;
    }
}

// Fills the fixed-function create infos from the description. They point at vectors and structs of
// this same object, so it must not be copied, moved or rebuilt before the pipeline is created. The
// object is reused, so every struct is reset and every vector refilled from scratch; a field left
// over from the previous pipeline would otherwise leak into this one. The two sample location
// arguments are the device's coordinate range.
void VulkanGraphicsPipelineState::build(const RenderGraphicsPipelineDesc& desc, float sampleLocationMin,
                                        float sampleLocationMax) {
    vertexBindings.clear();
    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        VkVertexInputRate rate = VK_VERTEX_INPUT_RATE_MAX_ENUM;
        if (slot.classification == RenderInputSlotClassification::PER_VERTEX_DATA) {
            rate = VK_VERTEX_INPUT_RATE_VERTEX;
        } else if (slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA) {
            rate = VK_VERTEX_INPUT_RATE_INSTANCE;
        }
        // The binding number is the slot's own index, not its position in the array; elements
        // refer to it through their slotIndex, so slots may come in any order.
        vertexBindings.push_back({slot.index, slot.stride, rate});
    }
    vertexAttributes.clear();
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        vertexAttributes.push_back(
            {element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    vertexInput = {};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(vertexBindings.size());
    // Taken once the vector is complete, as growth would move the elements.
    vertexInput.pVertexBindingDescriptions = vertexBindings.empty() ? nullptr : vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = vertexAttributes.empty() ? nullptr : vertexAttributes.data();

    inputAssembly = {};
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = minusOne(uint32_t(desc.primitiveTopology), 6, VK_PRIMITIVE_TOPOLOGY_MAX_ENUM);
    // With restart on, the highest index value of the index type ends the current strip and starts
    // a new one. List topologies leave it off, so there that value is an ordinary index.
    inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                           desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

    viewport = {};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // One viewport and scissor per render target. A depth-only pipeline has no render target but
    // still rasterises, so it gets one: 3 targets give 3, 0 targets with a depth format give 1.
    uint32_t viewportCount = desc.renderTargetCount;
    if (viewportCount == 0 && desc.depthTargetFormat != UNKNOWN) {
        viewportCount = 1;
    }
    // Just the counts are fixed here. The rectangles are dynamic state, so their pointers stay
    // null.
    viewport.viewportCount = viewportCount;
    viewport.scissorCount = viewportCount;

    rasterization = {};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // Vulkan's switch is the inverse of the description's: clamping depth to the viewport range
    // turns off clipping against the near and far planes.
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = minusOne(uint32_t(desc.cullMode), 3, VkCullModeFlags(VK_CULL_MODE_FLAG_BITS_MAX_ENUM));
    rasterization.frontFace = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                                   : VK_FRONT_FACE_CLOCKWISE;
    rasterization.lineWidth = 1.0f;
    if (desc.dynamicDepthBiasEnabled) {
        // The factors stay zero here, because Vulkan ignores them when the bias is dynamic and
        // takes those set on the command buffer.
        rasterization.depthBiasEnable = VK_TRUE;
    } else {
        // A NaN compares unequal to 0.0 and so enables the bias.
        rasterization.depthBiasEnable =
            desc.depthBias != 0 || !(desc.depthBiasClamp == 0.0f) || !(desc.slopeScaledDepthBias == 0.0f);
        if (rasterization.depthBiasEnable) {
            rasterization.depthBiasConstantFactor = float(desc.depthBias);
            rasterization.depthBiasClamp = desc.depthBiasClamp;
            rasterization.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
        }
    }

    multisample = {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // The cast works because each Vulkan sample count bit has the count as its value: 4 samples is
    // bit value 4.
    multisample.rasterizationSamples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    // Emptied even when custom locations are off. The reset of `multisample` above likewise drops
    // a pNext link left by an earlier pipeline.
    sampleLocations = {};
    sampleLocationValues.clear();
    if (desc.multisampling.sampleLocationsEnabled) {
        // Spreads the 16 grid positions -8 to 7 evenly over the device's coordinate range, so -8
        // lands on the minimum and 7 on the maximum. With a range of 0 to 0.9375 the step is
        // 0.0625, and position 0 becomes 8 * 0.0625 = 0.5, the pixel centre.
        const float step = (sampleLocationMax - sampleLocationMin) / 15.0f;
        for (uint32_t k = 0; k < desc.multisampling.sampleCount && k < 16; k++) {
            const RenderSampleLocation& location = desc.multisampling.sampleLocations[k];
            sampleLocationValues.push_back(
                {sampleLocationMin + float(location.x + 8) * step, sampleLocationMin + float(location.y + 8) * step});
        }
        sampleLocations.sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT;
        sampleLocations.sampleLocationsEnable = VK_TRUE;
        sampleLocations.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        sampleLocations.sampleLocationsInfo.sampleLocationsPerPixel =
            VkSampleCountFlagBits(desc.multisampling.sampleCount);
        // A grid of one pixel means that all pixels use the same pattern, so one set of locations
        // is enough.
        sampleLocations.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocations.sampleLocationsInfo.sampleLocationsCount = static_cast<uint32_t>(sampleLocationValues.size());
        sampleLocations.sampleLocationsInfo.pSampleLocations = sampleLocationValues.data();
        multisample.pNext = &sampleLocations;
    }

    depthStencil = {};
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = minusOne(uint32_t(desc.depthFunction), 8, VK_COMPARE_OP_MAX_ENUM);
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    depthStencil.front = toStencilState(desc.stencilFrontFace, desc);
    depthStencil.back = toStencilState(desc.stencilBackFace, desc);

    blendAttachments.clear();
    // Uses the same upper limit as the colour formats in the pipeline constructor. Vulkan requires
    // the blend attachment count to equal the subpass's colour attachment count, so the two limits
    // must change together.
    for (uint32_t i = 0; i < desc.renderTargetCount && i < RenderMaxRenderTargets; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVk(blend.srcBlend);
        state.dstColorBlendFactor = toVk(blend.dstBlend);
        state.colorBlendOp = minusOne(uint32_t(blend.blendOp), 5, VK_BLEND_OP_MAX_ENUM);
        state.srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
        state.alphaBlendOp = minusOne(uint32_t(blend.blendOpAlpha), 5, VK_BLEND_OP_MAX_ENUM);
        state.colorWriteMask = blend.renderTargetWriteMask;
        blendAttachments.push_back(state);
    }
    colorBlend = {};
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = static_cast<uint32_t>(blendAttachments.size());
    colorBlend.pAttachments = blendAttachments.empty() ? nullptr : blendAttachments.data();

    // Viewport and scissor are always dynamic, so a command buffer must set them before it draws
    // with the pipeline. The depth bias joins them on request and then has to be set too.
    dynamicStates = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    if (desc.dynamicDepthBiasEnabled) {
        dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    dynamic = {};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
    dynamic.pDynamicStates = dynamicStates.data();
}

// Builds the stages, the fixed-function state and a render pass of its own, then the pipeline from
// all three. Drawing may use another render pass as long as it is compatible with this one in
// Vulkan's sense, which covers formats, sample count and subpass dependencies.
VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* owner, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(owner, Type::Graphics) {
    // Per thread, so pipelines can be built on several threads without a lock while the vectors
    // keep their capacity between builds. The contents matter just until the constructor returns.
    thread_local VulkanGraphicsPipelineState state;
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkSpecializationInfo> infos;
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    // A single info is shared by all stages below. Vulkan ignores map entries whose constant ID a
    // shader does not declare, so one set of constants can serve them all.
    infos.reserve(1);
    const VkSpecializationInfo* specialization =
        makeSpecialization(desc.specConstants, desc.specConstantsCount, infos, entries, data);
    stages.clear();
    if (desc.vertexShader != nullptr) {
        stages.push_back(makeStage(VK_SHADER_STAGE_VERTEX_BIT, desc.vertexShader, specialization));
    }
    if (desc.geometryShader != nullptr) {
        stages.push_back(makeStage(VK_SHADER_STAGE_GEOMETRY_BIT, desc.geometryShader, specialization));
    }
    if (desc.pixelShader != nullptr) {
        stages.push_back(makeStage(VK_SHADER_STAGE_FRAGMENT_BIT, desc.pixelShader, specialization));
    }
    state.build(desc, device->sampleLocationProperties.sampleLocationCoordinateRange[0],
                device->sampleLocationProperties.sampleLocationCoordinateRange[1]);

    VkFormat colorFormats[RenderMaxRenderTargets];
    const uint32_t colorCount = std::min(desc.renderTargetCount, RenderMaxRenderTargets);
    for (uint32_t i = 0; i < colorCount; i++) {
        colorFormats[i] = toVk(desc.renderTargetFormat[i]);
    }
    renderPass = createRenderPass(device, colorFormats, colorCount, toVk(desc.depthTargetFormat),
                                  VkSampleCountFlagBits(desc.multisampling.sampleCount));
    // Without a render pass there is nothing to create the pipeline against. The error is already
    // logged by createRenderPass.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkGraphicsPipelineCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    createInfo.stageCount = static_cast<uint32_t>(stages.size());
    createInfo.pStages = stages.data();
    createInfo.pVertexInputState = &state.vertexInput;
    createInfo.pInputAssemblyState = &state.inputAssembly;
    createInfo.pViewportState = &state.viewport;
    createInfo.pRasterizationState = &state.rasterization;
    createInfo.pMultisampleState = &state.multisample;
    createInfo.pDepthStencilState = &state.depthStencil;
    createInfo.pColorBlendState = &state.colorBlend;
    createInfo.pDynamicState = &state.dynamic;
    createInfo.layout = layoutHandle(desc.pipelineLayout);
    createInfo.renderPass = renderPass;
    createInfo.subpass = 0;
    const VkResult result = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateGraphicsPipelines", result);
        // The render pass is kept even though the pipeline failed; the destructor frees it.
        vk = VK_NULL_HANDLE;
    }
}

// Destroys the pipeline before the render pass it was created with, then nulls the handle because
// the base destructor tests it again.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

// Creates a render pass with one subpass that uses every given colour format and, unless it is
// VK_FORMAT_UNDEFINED, the depth format. The caller owns the result, which is null after a logged
// failure. The scratch vectors are per thread and cleared on entry.
VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatCount,
                              VkFormat depthFormat, VkSampleCountFlagBits sampleCount) {
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();
    for (uint32_t i = 0; i < colorFormatCount; i++) {
        // The vector's size before the push is the index that the new attachment will get. Two
        // colour formats and a depth format take indices 0, 1 and 2, with depth always last.
        colorReferences.push_back(
            {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(
            keptAttachment(colorFormats[i], sampleCount, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, false));
    }
    VkAttachmentReference depthReference = {};
    const bool hasDepth = depthFormat != VK_FORMAT_UNDEFINED;
    if (hasDepth) {
        depthReference = {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        attachments.push_back(
            keptAttachment(depthFormat, sampleCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, true));
    }
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferences.size());
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    // A null pointer means that the subpass has no depth attachment. The reference is a local,
    // which suffices because Vulkan reads it during the create call.
    subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;

    VkRenderPassCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    createInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    createInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
    createInfo.subpassCount = 1;
    createInfo.pSubpasses = &subpass;
    // Vulkan allows a pipeline barrier inside a subpass only if the render pass declares a
    // self-dependency for it. It is added even without depth, so all passes made here carry the
    // same dependency, which counts for compatibility.
    const VkSubpassDependency selfDependency = sampledDepthSelfDependency();
    createInfo.dependencyCount = 1;
    createInfo.pDependencies = &selfDependency;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult result = vkCreateRenderPass(device->vk, &createInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateRenderPass", result);
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

// Flattens the libraries' symbols into one stage array and derives the shader groups and the
// name-to-group map from it. It runs in three steps: count constants, add stages with the raygen
// and miss groups, then resolve hit groups by name. The stages keep pointers into this object and
// the description, so both must stay in place until the pipeline is created.
void VulkanRaytracingPipelineLayout::build(const RenderRaytracingPipelineDesc& desc) {
    stages.clear();
    groups.clear();
    programs.clear();
    specInfos.clear();
    specEntries.clear();
    specData.clear();
    // Counts first, so that the arrays can be reserved in full. Stages keep pointers into them
    // across many makeSpecialization calls, and a reallocation halfway would leave the earlier
    // stages dangling. Symbols with 2, 0 and 3 constants give 2 infos and 5 constants.
    size_t infoCount = 0;
    size_t constantCount = 0;
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            if (library.symbols[s].specConstantsCount > 0) {
                infoCount++;
                constantCount += library.symbols[s].specConstantsCount;
            }
        }
    }
    specInfos.reserve(infoCount);
    specEntries.reserve(constantCount);
    specData.reserve(constantCount);

    std::unordered_map<std::string, uint32_t> stageIndices;
    // Starts with every shader slot marked unused. Zero would not do, since it is the valid index
    // of the first stage.
    auto unusedGroup = [] {
        VkRayTracingShaderGroupCreateInfoKHR group = {};
        group.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = VK_SHADER_UNUSED_KHR;
        group.anyHitShader = VK_SHADER_UNUSED_KHR;
        group.intersectionShader = VK_SHADER_UNUSED_KHR;
        return group;
    };
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            // The export name is the one by which hit groups and getProgram find the symbol;
            // without one the import name serves. If a name occurs twice, the later symbol
            // replaces the earlier in both maps.
            const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            // The stage is pushed at the end of this iteration, so the current size is its index.
            // Anything that pushes to `stages` in between would break that.
            const uint32_t stageIndex = static_cast<uint32_t>(stages.size());
            // Raygen and miss shaders stand alone, so each gets a general group at once. Hit
            // shaders just get a stage here and are combined into groups below.
            if (symbol.symbolType == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.symbolType == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                VkRayTracingShaderGroupCreateInfoKHR group = unusedGroup();
                group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
                group.generalShader = stageIndex;
                programs[name] = {static_cast<uint32_t>(groups.size())};
                groups.push_back(group);
            }
            stageIndices[name] = stageIndex;
            VkShaderStageFlagBits stageBit = VkShaderStageFlagBits(0);
            switch (symbol.symbolType) {
            case RenderRaytracingPipelineLibrarySymbolType::RAYGEN: stageBit = VK_SHADER_STAGE_RAYGEN_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::MISS: stageBit = VK_SHADER_STAGE_MISS_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT:
                stageBit = VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
                break;
            case RenderRaytracingPipelineLibrarySymbolType::ANY_HIT: stageBit = VK_SHADER_STAGE_ANY_HIT_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::INTERSECTION:
                stageBit = VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
                break;
            case RenderRaytracingPipelineLibrarySymbolType::CALLABLE:
                stageBit = VK_SHADER_STAGE_CALLABLE_BIT_KHR;
                break;
            default: break;
            }
            const VkSpecializationInfo* specialization =
                makeSpecialization(symbol.specConstants, symbol.specConstantsCount, specInfos, specEntries, specData);
            VkPipelineShaderStageCreateInfo stage = makeStage(stageBit, library.shader, specialization);
            // Replaces the name set by makeStage, because a library holds several entry points and
            // each symbol picks its own.
            stage.pName = symbol.importName;
            stages.push_back(stage);
        }
    }
    // Gives the stage index for a name. A missing name and a name no library defines both yield
    // the unused marker, so a misspelt shader name is not reported here.
    auto stageOf = [&stageIndices](const char* name) {
        if (name == nullptr) {
            return VK_SHADER_UNUSED_KHR;
        }
        auto it = stageIndices.find(name);
        return it != stageIndices.end() ? it->second : VK_SHADER_UNUSED_KHR;
    };
    // Runs after all libraries are read, so a hit group can combine symbols from different
    // libraries.
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
        VkRayTracingShaderGroupCreateInfoKHR group = unusedGroup();
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        // Group indices continue after the general groups: with one raygen and two miss shaders
        // holding 0 to 2, the first hit group gets 3. Hit groups share the name map with the
        // symbols, so an equal name would replace the earlier entry.
        programs[hitGroup.hitGroupName] = {static_cast<uint32_t>(groups.size())};
        groups.push_back(group);
    }
}

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* owner, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(owner, Type::Raytracing) {
    // A local is enough, as Vulkan no longer needs the create data once the call returns. Just the
    // program map is copied out.
    VulkanRaytracingPipelineLayout layout;
    layout.build(desc);
    // Filled before the checks below, so getProgram finds names even when no pipeline could be
    // created; a found program does not prove that `vk` is valid.
    nameProgramMap = layout.programs;
    const auto* pipelineLayout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    descriptorSetCount =
        pipelineLayout != nullptr ? static_cast<uint32_t>(pipelineLayout->descriptorSetLayouts.size()) : 0;
    // Has to come before the create call, whose function pointer is loaded only with the ray
    // tracing extension.
    if (!device->capabilities.raytracing) {
        platform::log_error("vulkan", "Ray tracing is not supported by this device.");
        return;
    }
    VkRayTracingPipelineCreateInfoKHR createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR;
    createInfo.stageCount = static_cast<uint32_t>(layout.stages.size());
    createInfo.pStages = layout.stages.data();
    createInfo.groupCount = static_cast<uint32_t>(layout.groups.size());
    createInfo.pGroups = layout.groups.data();
    createInfo.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    createInfo.layout = layoutHandle(desc.pipelineLayout);
    const VkResult result =
        vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateRayTracingPipelinesKHR", result);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Set on success alone, as a failure returns earlier.
    groupCount = createInfo.groupCount;
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() = default;

// The program holds the group index that `build` assigned. An unknown name gives a
// default-constructed program and no error.
RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    auto it = nameProgramMap.find(name);
    return it != nameProgramMap.end() ? it->second : RenderPipelineProgram();
}

} // namespace trelm
