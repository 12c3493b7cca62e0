/*
 * Turns render-interface descriptions of descriptor sets and push constants into Vulkan set
 * layouts and a pipeline layout. A pipeline layout builds one owned set layout per set
 * description, collects their handles in order, and passes them to Vulkan with the converted push
 * constant ranges. Each set layout first fills its binding and index tables, then creates its
 * handle from them. A failed creation prints the error and leaves the handle null, which the
 * destructors check before destroying.
 */
#include "vulkan_private.h"

namespace trelm {

void buildDescriptorSetLayoutTables(const RenderDescriptorSetDesc& desc, std::vector<VkSampler>& immutableSamplers,
                                    std::vector<VkDescriptorSetLayoutBinding>& bindings,
                                    std::vector<uint32_t>& indexBases, std::vector<uint32_t>& bindingIndices) {
    immutableSamplers.clear();
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            for (uint32_t j = 0; j < range.count; j++) {
                // Each immutable sampler array must hold at least `count` non-null entries, since
                // every one is dereferenced here.
                immutableSamplers.push_back(static_cast<const VulkanSampler*>(range.immutableSampler[j])->vk);
            }
        }
    }
    // Filled completely before the bindings point into it, so it does not move under them.
    size_t samplerCursor = 0;
    bindings.clear();
    indexBases.clear();
    bindingIndices.clear();
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVk(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            // The cursor moves only for ranges with immutable samplers, matching the order of the
            // first loop: with ranges of 2 immutable samplers, 4 textures and 1 immutable sampler,
            // the sampler ranges point at offsets 0 and 2.
            binding.pImmutableSamplers = immutableSamplers.data() + samplerCursor;
            samplerCursor += range.count;
        }
        // Both tables have one entry per descriptor, so a flat descriptor index finds its binding
        // and array element. Ranges of 3 and 2 give bases 0,0,0,3,3 and binding indices 0,0,0,1,1;
        // descriptor 4 is then element 4 - 3 = 1 of the second binding. A range with a count of 0
        // adds a binding but no entries.
        const uint32_t indexBase = static_cast<uint32_t>(indexBases.size());
        for (uint32_t j = 0; j < range.count; j++) {
            indexBases.push_back(indexBase);
            bindingIndices.push_back(i);
        }
        bindings.push_back(binding);
    }
}

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* owner, const RenderDescriptorSetDesc& desc)
    : device(owner) {
    thread_local std::vector<VkSampler> immutableSamplers;
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;
    buildDescriptorSetLayoutTables(desc, immutableSamplers, setBindings, descriptorIndexBases,
                                   descriptorBindingIndices);

    VkDescriptorSetLayoutCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    createInfo.bindingCount = static_cast<uint32_t>(setBindings.size());
    createInfo.pBindings = setBindings.empty() ? nullptr : setBindings.data();
    // Declared outside the branch because `createInfo.pNext` may point at it until the create
    // call.
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {};
    if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0) {
        bindingFlags.assign(desc.descriptorRangesCount, 0);
        // Only the last range is boundless. Vulkan allows a variable descriptor count only on the
        // highest binding number, so that range must have it.
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
        flagsInfo.bindingCount = desc.descriptorRangesCount;
        flagsInfo.pBindingFlags = bindingFlags.data();
        createInfo.pNext = &flagsInfo;
        // Required once a binding may be updated after bind; sets of this layout must then come
        // from a pool created with the matching flag.
        createInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }
    const VkResult result = vkCreateDescriptorSetLayout(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateDescriptorSetLayout", result);
        vk = VK_NULL_HANDLE;
    }
    // The immutable-sampler pointers are only read during creation.
    for (VkDescriptorSetLayoutBinding& binding : setBindings) {
        // The samplers sit in a thread_local vector that the next layout built on this thread
        // overwrites, so a kept pointer would go stale.
        binding.pImmutableSamplers = nullptr;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
    }
}

VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* owner, const RenderPipelineLayoutDesc& desc) : device(owner) {
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStages(range.stageFlags), range.offset, range.size});
    }
    thread_local std::vector<VkDescriptorSetLayout> setLayoutHandles;
    // The scratch vector still holds the handles of the previous pipeline layout made on this
    // thread.
    setLayoutHandles.clear();
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        // Handles follow the order of the descriptions, so description i becomes set number i.
        setLayoutHandles.push_back(descriptorSetLayouts.back()->vk);
    }
    VkPipelineLayoutCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    createInfo.setLayoutCount = static_cast<uint32_t>(setLayoutHandles.size());
    createInfo.pSetLayouts = setLayoutHandles.empty() ? nullptr : setLayoutHandles.data();
    createInfo.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
    createInfo.pPushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    const VkResult result = vkCreatePipelineLayout(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreatePipelineLayout", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
    // Each set layout destroys its handle through the device, which must therefore outlive this
    // object.
    descriptorSetLayouts.clear();
}

} // namespace trelm
