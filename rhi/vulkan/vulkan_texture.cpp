/*
 * Creates images and the views through which shaders and render passes reach them. A texture
 * either allocates its image through the device's allocator and owns it, or wraps a VkImage that
 * belongs to someone else, as the swap chain does. The allocating constructor makes the texture's
 * own view at once, while a wrapping caller has to call createImageView itself. Further views come
 * from createTextureView; they keep a plain pointer to their texture, which must outlive them.
 */
#include "vulkan_private.h"

#include <algorithm>

namespace trelm {

namespace {

// A depth target exposes only its depth aspect, even if the format also has stencil. The result is
// stored with the texture and reused for its own view and for those from createTextureView.
VkImageAspectFlags textureAspect(const RenderTextureDesc& desc) {
    return (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

VkImageType toImageType(RenderTextureDimension dimension) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D: return VK_IMAGE_TYPE_1D;
    case RenderTextureDimension::TEXTURE_2D: return VK_IMAGE_TYPE_2D;
    case RenderTextureDimension::TEXTURE_3D: return VK_IMAGE_TYPE_3D;
    default: return VK_IMAGE_TYPE_MAX_ENUM;
    }
}

// Optimal tiling leaves the texel layout to the driver, while linear tiling stores the texels row
// by row. Other values map to MAX_ENUM, which is no real tiling.
VkImageTiling toImageTiling(RenderTextureArrangement arrangement) {
    switch (arrangement) {
    case RenderTextureArrangement::UNKNOWN: return VK_IMAGE_TILING_OPTIMAL;
    case RenderTextureArrangement::ROW_MAJOR: return VK_IMAGE_TILING_LINEAR;
    default: return VK_IMAGE_TILING_MAX_ENUM;
    }
}

} // namespace

VkImageViewCreateInfo makeTextureViewInfo(const VkImage image, const RenderTextureDesc& textureDesc,
                                          VkImageAspectFlags aspect, const RenderTextureViewDesc& viewDesc) {
    // Unsigned on purpose: the all-ones default counts take every remaining level and layer.
    const uint32_t levelCount = std::min(textureDesc.mipLevels - viewDesc.mipSlice, viewDesc.mipLevels);
    // With 6 layers and arrayIndex 2, an all-ones request gives min(4, 4294967295) = 4, and a
    // request of 1 stays 1. The first layer and level must lie inside the texture, since a larger
    // start wraps the difference round to a huge number that limits nothing.
    const uint32_t layerCount = std::min(textureDesc.arraySize - viewDesc.arrayIndex, viewDesc.arraySize);
    VkImageViewCreateInfo viewInfo = {};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    // Gets the limited layer count, not the requested one, so that the type is chosen from the
    // same number that goes into the range below.
    viewInfo.viewType = toImageViewType(viewDesc.dimension, layerCount);
    viewInfo.format = toVk(viewDesc.format);
    viewInfo.components.r = toVk(viewDesc.componentMapping.r);
    viewInfo.components.g = toVk(viewDesc.componentMapping.g);
    viewInfo.components.b = toVk(viewDesc.componentMapping.b);
    viewInfo.components.a = toVk(viewDesc.componentMapping.a);
    viewInfo.subresourceRange.aspectMask = aspect;
    viewInfo.subresourceRange.baseMipLevel = viewDesc.mipSlice;
    viewInfo.subresourceRange.levelCount = levelCount;
    viewInfo.subresourceRange.baseArrayLayer = viewDesc.arrayIndex;
    viewInfo.subresourceRange.layerCount = layerCount;
    return viewInfo;
}

VulkanTexture::VulkanTexture(VulkanDevice* owner, VulkanPool* memoryPool, const RenderTextureDesc& description)
    : device(owner), pool(memoryPool), ownership(true), desc(description) {
    imageFormat = toVk(desc.format);
    imageSubresourceRange.aspectMask = textureAspect(desc);
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.layerCount = desc.arraySize;

    VkImageCreateInfo imageInfo = {};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = toImageType(desc.dimension);
    imageInfo.format = imageFormat;
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // The cast works because Vulkan's flag bits equal the counts: 4 samples is
    // VK_SAMPLE_COUNT_4_BIT, which is 4. The count therefore has to be a power of two.
    imageInfo.samples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    imageInfo.tiling = toImageTiling(desc.textureArrangement);
    // Every allocated texture can be copied from, copied to and sampled; the description's flags
    // only add to that. Usage can't be changed once the image exists.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) {
        imageInfo.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) {
        imageInfo.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        if (desc.multisampling.sampleLocationsEnabled) {
            imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
        }
    }
    if (desc.flags & RenderTextureFlag::STORAGE) {
        imageInfo.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    }
    if (desc.flags & RenderTextureFlag::CUBE) {
        imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    }
    // Concurrent sharing lets the listed queue families use the image without ownership transfers
    // between them. The list is only pointed at, so it has to stay unchanged until createImage
    // returns.
    if (device->sharedQueueFamilies.empty()) {
        imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    } else {
        imageInfo.sharingMode = VK_SHARING_MODE_CONCURRENT;
        imageInfo.queueFamilyIndexCount = static_cast<uint32_t>(device->sharedQueueFamilies.size());
        imageInfo.pQueueFamilyIndices = device->sharedQueueFamilies.data();
    }
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    VulkanAllocationCreateInfo createInfo;
    createInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (desc.committed) {
        createInfo.flags |= VulkanAllocationFlag::DEDICATED_MEMORY;
    }
    if (pool != nullptr) {
        createInfo.pool = pool->pool;
    }
    const VkResult result = device->allocator->createImage(imageInfo, createInfo, &vk, &allocation, &allocationInfo);
    if (result != VK_SUCCESS) {
        printVulkanError("vmaCreateImage", result);
        // The null handle tells the destructor that there is neither an image nor memory to give
        // back.
        vk = VK_NULL_HANDLE;
        return;
    }
    createImageView(imageFormat);
}

VulkanTexture::VulkanTexture(VulkanDevice* owner, const RenderTextureDesc& description, VkImage image)
    : vk(image), device(owner), ownership(false), desc(description) {
    imageFormat = toVk(desc.format);
    imageSubresourceRange.aspectMask = textureAspect(desc);
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.layerCount = desc.arraySize;
}

// The view goes before the image it refers to. It is destroyed for wrapped images too, unless the
// swap chain has already done so and set it to null; the image itself is left alone then.
VulkanTexture::~VulkanTexture() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
    }
    if (ownership && vk != VK_NULL_HANDLE) {
        device->allocator->destroyImage(vk, allocation);
    }
}

// Covers all levels and layers of the texture. Expects imageView to be null, since an older view
// would be overwritten and not destroyed. The cast to the view dimension relies on both enums
// using the same numbers.
VkResult VulkanTexture::createImageView(VkFormat format) {
    VkImageViewCreateInfo viewInfo = {};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = vk;
    // The own view follows the texture's dimension, not the cube flag.
    viewInfo.viewType = toImageViewType(RenderTextureViewDimension(uint32_t(desc.dimension)), desc.arraySize);
    viewInfo.format = format;
    viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY};
    viewInfo.subresourceRange = imageSubresourceRange;
    const VkResult result = vkCreateImageView(device->vk, &viewInfo, nullptr, &imageView);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateImageView", result);
        imageView = VK_NULL_HANDLE;
    }
    return result;
}

// Returns an object even when Vulkan refuses the view; its handle is null in that case.
std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<VulkanTextureView>(this, viewDesc);
}

void VulkanTexture::setName(const std::string&) {}

VulkanTextureView::VulkanTextureView(VulkanTexture* viewedTexture, const RenderTextureViewDesc& description)
    : texture(viewedTexture), desc(description) {
    // The aspect is taken from the texture, so a view can choose its own format, component mapping
    // and range but not another aspect.
    const VkImageViewCreateInfo viewInfo =
        makeTextureViewInfo(texture->vk, texture->desc, texture->imageSubresourceRange.aspectMask, desc);
    const VkResult result = vkCreateImageView(texture->device->vk, &viewInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateImageView", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

} // namespace trelm
