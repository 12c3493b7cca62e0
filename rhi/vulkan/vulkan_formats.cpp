// Translations of render-interface values into Vulkan values. The format table carries the format of
// each row and checks at compile time that row i holds format i + 1.
#include "vulkan_private.h"

namespace trelm {

namespace {

struct FormatRow {
    RenderFormat format;
    VkFormat vk;
};

constexpr FormatRow kFormatTable[] = {
    {R32G32B32A32_TYPELESS, VK_FORMAT_R32G32B32A32_SFLOAT},
    {R32G32B32A32_FLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
    {R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_UINT},
    {R32G32B32A32_SINT, VK_FORMAT_R32G32B32A32_SINT},
    {R32G32B32_TYPELESS, VK_FORMAT_R32G32B32_SFLOAT},
    {R32G32B32_FLOAT, VK_FORMAT_R32G32B32_SFLOAT},
    {R32G32B32_UINT, VK_FORMAT_R32G32B32_UINT},
    {R32G32B32_SINT, VK_FORMAT_R32G32B32_SINT},
    {R16G16B16A16_TYPELESS, VK_FORMAT_R16G16B16A16_SFLOAT},
    {R16G16B16A16_FLOAT, VK_FORMAT_R16G16B16A16_SFLOAT},
    {R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UNORM},
    {R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_UINT},
    {R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SNORM},
    {R16G16B16A16_SINT, VK_FORMAT_R16G16B16A16_SINT},
    {R32G32_TYPELESS, VK_FORMAT_R32G32_SFLOAT},
    {R32G32_FLOAT, VK_FORMAT_R32G32_SFLOAT},
    {R32G32_UINT, VK_FORMAT_R32G32_UINT},
    {R32G32_SINT, VK_FORMAT_R32G32_SINT},
    {R8G8B8A8_TYPELESS, VK_FORMAT_R8G8B8A8_UNORM},
    {R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
    {R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT},
    {R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SNORM},
    {R8G8B8A8_SINT, VK_FORMAT_R8G8B8A8_SINT},
    {B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
    {R16G16_TYPELESS, VK_FORMAT_R16G16_SFLOAT},
    {R16G16_FLOAT, VK_FORMAT_R16G16_SFLOAT},
    {R16G16_UNORM, VK_FORMAT_R16G16_UNORM},
    {R16G16_UINT, VK_FORMAT_R16G16_UINT},
    {R16G16_SNORM, VK_FORMAT_R16G16_SNORM},
    {R16G16_SINT, VK_FORMAT_R16G16_SINT},
    {R32_TYPELESS, VK_FORMAT_R32_SFLOAT},
    {D32_FLOAT, VK_FORMAT_D32_SFLOAT},
    {R32G8X24_TYPELESS, VK_FORMAT_D32_SFLOAT_S8_UINT},
    {R32_FLOAT, VK_FORMAT_R32_SFLOAT},
    {R32_UINT, VK_FORMAT_R32_UINT},
    {R32_SINT, VK_FORMAT_R32_SINT},
    {R8G8_TYPELESS, VK_FORMAT_R8G8_UNORM},
    {R8G8_UNORM, VK_FORMAT_R8G8_UNORM},
    {R8G8_UINT, VK_FORMAT_R8G8_UINT},
    {R8G8_SNORM, VK_FORMAT_R8G8_SNORM},
    {R8G8_SINT, VK_FORMAT_R8G8_SINT},
    {R16_TYPELESS, VK_FORMAT_R16_SFLOAT},
    {R16_FLOAT, VK_FORMAT_R16_SFLOAT},
    {D16_UNORM, VK_FORMAT_D16_UNORM},
    {R16_UNORM, VK_FORMAT_R16_UNORM},
    {R16_UINT, VK_FORMAT_R16_UINT},
    {R16_SNORM, VK_FORMAT_R16_SNORM},
    {R16_SINT, VK_FORMAT_R16_SINT},
    {R8_TYPELESS, VK_FORMAT_R8_UNORM},
    {R8_UNORM, VK_FORMAT_R8_UNORM},
    {R8_UINT, VK_FORMAT_R8_UINT},
    {R8_SNORM, VK_FORMAT_R8_SNORM},
    {R8_SINT, VK_FORMAT_R8_SINT},
    {BC1_TYPELESS, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
    {BC1_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
    {BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
    {BC2_TYPELESS, VK_FORMAT_BC2_UNORM_BLOCK},
    {BC2_UNORM, VK_FORMAT_BC2_UNORM_BLOCK},
    {BC2_UNORM_SRGB, VK_FORMAT_BC2_SRGB_BLOCK},
    {BC3_TYPELESS, VK_FORMAT_BC3_UNORM_BLOCK},
    {BC3_UNORM, VK_FORMAT_BC3_UNORM_BLOCK},
    {BC3_UNORM_SRGB, VK_FORMAT_BC3_SRGB_BLOCK},
    {BC4_TYPELESS, VK_FORMAT_BC4_UNORM_BLOCK},
    {BC4_UNORM, VK_FORMAT_BC4_UNORM_BLOCK},
    {BC4_SNORM, VK_FORMAT_BC4_SNORM_BLOCK},
    {BC5_TYPELESS, VK_FORMAT_BC5_UNORM_BLOCK},
    {BC5_UNORM, VK_FORMAT_BC5_UNORM_BLOCK},
    {BC5_SNORM, VK_FORMAT_BC5_SNORM_BLOCK},
    {BC6H_TYPELESS, VK_FORMAT_BC6H_UFLOAT_BLOCK},
    {BC6H_UF16, VK_FORMAT_BC6H_UFLOAT_BLOCK},
    {BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK},
    {BC7_TYPELESS, VK_FORMAT_BC7_UNORM_BLOCK},
    {BC7_UNORM, VK_FORMAT_BC7_UNORM_BLOCK},
    {BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK},
};

static_assert(std::size(kFormatTable) == RENDER_FORMAT_COUNT - 1);
static_assert(
    [] {
        for (size_t i = 0; i < std::size(kFormatTable); i++) {
            if (kFormatTable[i].format != i + 1) {
                return false;
            }
        }
        return true;
    }(),
    "the format table follows RenderFormat");

constexpr VkImageLayout kLayoutTable[] = {
    VK_IMAGE_LAYOUT_UNDEFINED,
    VK_IMAGE_LAYOUT_GENERAL,
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
};
static_assert(std::size(kLayoutTable) == uint32_t(RenderTextureLayout::PRESENT) + 1);

constexpr VkDescriptorType kDescriptorTypeTable[] = {
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
    VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
    VK_DESCRIPTOR_TYPE_SAMPLER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
};
static_assert(std::size(kDescriptorTypeTable) == uint32_t(RenderDescriptorRangeType::ACCELERATION_STRUCTURE));

constexpr VkBlendFactor kBlendTable[] = {
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    VK_BLEND_FACTOR_SRC1_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
    VK_BLEND_FACTOR_SRC1_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
};
static_assert(std::size(kBlendTable) == uint32_t(RenderBlend::INV_SRC1_ALPHA));

constexpr VkLogicOp kLogicOpTable[] = {
    VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
    VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
    VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
    VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
};
static_assert(std::size(kLogicOpTable) == uint32_t(RenderLogicOperation::OR_INVERTED));

} // namespace

VkFormat toVk(RenderFormat format) {
    if (format == UNKNOWN || format >= RENDER_FORMAT_COUNT) {
        return VK_FORMAT_UNDEFINED;
    }
    return kFormatTable[format - 1].vk;
}

VkImageLayout toVk(RenderTextureLayout layout) {
    const uint32_t index = uint32_t(layout);
    return index < std::size(kLayoutTable) ? kLayoutTable[index] : VK_IMAGE_LAYOUT_UNDEFINED;
}

VkDescriptorType toVk(RenderDescriptorRangeType type) {
    const uint32_t index = uint32_t(type);
    return index >= 1 && index <= std::size(kDescriptorTypeTable) ? kDescriptorTypeTable[index - 1]
                                                                  : VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

VkBlendFactor toVk(RenderBlend blend) {
    const uint32_t index = uint32_t(blend);
    return index >= 1 && index <= std::size(kBlendTable) ? kBlendTable[index - 1] : VK_BLEND_FACTOR_MAX_ENUM;
}

VkLogicOp toVk(RenderLogicOperation operation) {
    const uint32_t index = uint32_t(operation);
    return index >= 1 && index <= std::size(kLogicOpTable) ? kLogicOpTable[index - 1] : VK_LOGIC_OP_MAX_ENUM;
}

VkComponentSwizzle toVk(RenderSwizzle swizzle) {
    const uint32_t value = uint32_t(swizzle);
    // VkComponentSwizzle numbers ZERO..A as 1..6, as RenderSwizzle does.
    static_assert(VK_COMPONENT_SWIZZLE_ZERO == 1 && VK_COMPONENT_SWIZZLE_A == 6);
    return value >= 1 && value <= 6 ? VkComponentSwizzle(value) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags) {
    struct StageRow {
        RenderShaderStageFlags flag;
        VkShaderStageFlags vk;
    };
    static constexpr StageRow kStages[] = {
        {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
        {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
        {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
        {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
        {RenderShaderStageFlag::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
        {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
        {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
        {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
        {RenderShaderStageFlag::INTERSECTION, VK_SHADER_STAGE_INTERSECTION_BIT_KHR},
        {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
    };
    VkShaderStageFlags result = 0;
    for (const StageRow& row : kStages) {
        if (flags & row.flag) {
            result |= row.vk;
        }
    }
    return result;
}

VkImageViewType toImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case RenderTextureViewDimension::TEXTURE_2D:
        return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case RenderTextureViewDimension::TEXTURE_3D: return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        return layerCount < 7 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default: return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }
}

VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case R32_UINT: return VK_INDEX_TYPE_UINT32;
    case R16_UINT: return VK_INDEX_TYPE_UINT16;
    case R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    default: return VK_INDEX_TYPE_MAX_ENUM;
    }
}

VkBuildAccelerationStructureFlagsKHR toVkBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    if (preferFastTrace) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    }
    if (preferFastBuild) {
        flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    }
    return flags;
}

VkImageAspectFlags textureBarrierAspect(const RenderTextureDesc& desc) {
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) {
        return desc.format == R32G8X24_TYPELESS ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                                                : VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

} // namespace trelm
