/*
 * Translates the renderer's sampler description into Vulkan's create info and owns the VkSampler
 * made from it. The constructor runs the translation first and passes the result to
 * vkCreateSampler; the destructor gives the handle back through the same device, so the device has
 * to outlive the sampler. A failed creation is logged and leaves a null handle, which the
 * destructor skips.
 */
#include "vulkan_private.h"

namespace trelm {

namespace {

// Maps an enum counted from 1 to a Vulkan enum counted from 0. With last = 2, value 1 gives 0
// (VK_FILTER_NEAREST), 2 gives 1 (VK_FILTER_LINEAR), and 0 or 3 give maxEnum. This holds only
// while both enums list their members in the same order.
template <typename T, typename V>
V rangeMinusOne(T value, uint32_t last, V maxEnum) {
    const uint32_t index = uint32_t(value);
    return index >= 1 && index <= last ? V(index - 1) : maxEnum;
}

} // namespace

VkSamplerCreateInfo makeSamplerInfo(const RenderSamplerDesc& desc) {
    VkSamplerCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.minFilter = rangeMinusOne(desc.minFilter, 2, VK_FILTER_MAX_ENUM);
    info.magFilter = rangeMinusOne(desc.magFilter, 2, VK_FILTER_MAX_ENUM);
    info.mipmapMode = rangeMinusOne(desc.mipmapMode, 2, VK_SAMPLER_MIPMAP_MODE_MAX_ENUM);
    info.addressModeU = rangeMinusOne(desc.addressU, 5, VK_SAMPLER_ADDRESS_MODE_MAX_ENUM);
    info.addressModeV = rangeMinusOne(desc.addressV, 5, VK_SAMPLER_ADDRESS_MODE_MAX_ENUM);
    info.addressModeW = rangeMinusOne(desc.addressW, 5, VK_SAMPLER_ADDRESS_MODE_MAX_ENUM);
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    info.maxAnisotropy = float(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    info.compareOp = rangeMinusOne(desc.comparisonFunc, 8, VK_COMPARE_OP_MAX_ENUM);
    switch (desc.borderColor) {
    case RenderBorderColor::TRANSPARENT_BLACK: info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK; break;
    case RenderBorderColor::OPAQUE_BLACK: info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK; break;
    case RenderBorderColor::OPAQUE_WHITE: info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE; break;
    default: info.borderColor = VK_BORDER_COLOR_MAX_ENUM; break;
    }
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    info.unnormalizedCoordinates = VK_FALSE;
    return info;
}

VulkanSampler::VulkanSampler(VulkanDevice* owner, const RenderSamplerDesc& desc) : device(owner) {
    const VkSamplerCreateInfo info = makeSamplerInfo(desc);
    const VkResult result = vkCreateSampler(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateSampler", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

} // namespace trelm
