/*
 * Keeps a VkShaderModule for the lifetime of the object; a failed creation is logged and leaves a
 * null handle that the destructor skips.
 */
#include "vulkan_private.h"

namespace trelm {

VulkanShader::VulkanShader(VulkanDevice* owner, const void* data, uint64_t size, const char* entryPoint,
                           RenderShaderFormat shaderFormat)
    : entryPointName(entryPoint != nullptr ? entryPoint : ""), device(owner), format(shaderFormat) {
    VkShaderModuleCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Counted in bytes, although pCode points at 32-bit words; Vulkan requires a multiple of 4.
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t*>(data);
    const VkResult result = vkCreateShaderModule(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateShaderModule", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

} // namespace trelm
