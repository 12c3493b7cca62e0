// Translations of render-interface values into Vulkan values. Each table carries the interface value
// of its rows and checks at compile time that row i holds the value it stands for, so a reordered
// enumeration fails the build.
#include "vulkan_private.h"

namespace trelm {

namespace {

// One row of the format table. Only vk is read at run time; format exists so that the compile-time
// check below can prove each row sits in its place.
struct FormatRow {
    RenderFormat format;
    VkFormat vk;
};

// Vulkan has no typeless formats, so each TYPELESS row picks a concrete one: SFLOAT for 16 and 32
// bit channels, UNORM for 8 bit channels and most block formats, UFLOAT for BC6H, and the combined
// depth-stencil format for R32G8X24. Several inputs therefore share one result, and a Vulkan
// format can't be mapped back to a single RenderFormat. UNKNOWN has no row.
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

// The row check below only visits rows that exist, so a missing last row would pass it. This count
// closes that gap, which matters because toVk bounds its index by RENDER_FORMAT_COUNT and not by
// the table size.
static_assert(std::size(kFormatTable) == RENDER_FORMAT_COUNT - 1);
static_assert(
    [] {
        for (size_t i = 0; i < std::size(kFormatTable); i++) {
            // Rows start at value 1, so row 0 must hold value 1 and row 1 value 2. This is the
            // same offset of one that toVk subtracts when it indexes.
            if (kFormatTable[i].format != i + 1) {
                return false;
            }
        }
        return true;
    }(),
    "the format table follows RenderFormat");

// Row i of each table below holds interface value `first` + i; checked at compile time.
template <typename Row, size_t N, typename Enum>
constexpr bool rowsFollow(const Row (&table)[N], Enum first) {
    // Only the N rows present are compared, so a table that stops early still passes. Each table
    // pairs this check with a separate one on its size.
    for (size_t i = 0; i < N; i++) {
        // The casts are needed because scoped enumerations don't convert to integers by
        // themselves. With first equal to 1, row 4 must hold value 5.
        if (uint32_t(table[i].value) != uint32_t(first) + i) {
            return false;
        }
    }
    return true;
}

// The interface field must be called value in this and the later row types, because rowsFollow
// reads it by that name.
struct LayoutRow {
    RenderTextureLayout value;
    VkImageLayout vk;
};

// Resolves share the transfer layouts with copies, since Vulkan's resolve command accepts those
// layouts for its source and destination. Unlike the other tables, this one gives UNKNOWN a row.
constexpr LayoutRow kLayoutTable[] = {
    {RenderTextureLayout::UNKNOWN, VK_IMAGE_LAYOUT_UNDEFINED},
    {RenderTextureLayout::GENERAL, VK_IMAGE_LAYOUT_GENERAL},
    {RenderTextureLayout::SHADER_READ, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
    {RenderTextureLayout::COLOR_WRITE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
    {RenderTextureLayout::DEPTH_WRITE, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
    {RenderTextureLayout::DEPTH_READ, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
    {RenderTextureLayout::COPY_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
    {RenderTextureLayout::COPY_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
    {RenderTextureLayout::RESOLVE_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
    {RenderTextureLayout::RESOLVE_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
    {RenderTextureLayout::PRESENT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
};
// The 11 rows fix PRESENT at 10 and, with the next check, UNKNOWN at 0, so toVk can index without
// an offset. An enumerator placed after PRESENT needs both a row and a new last name here.
static_assert(std::size(kLayoutTable) == uint32_t(RenderTextureLayout::PRESENT) + 1);
static_assert(rowsFollow(kLayoutTable, RenderTextureLayout::UNKNOWN), "the layout table follows RenderTextureLayout");

struct DescriptorTypeRow {
    RenderDescriptorRangeType value;
    VkDescriptorType vk;
};

// Vulkan has one storage buffer type for structured and byte address buffers, read-only or
// writable, so four rows give the same result. Texel buffers stay separate because they are
// accessed through a formatted view.
constexpr DescriptorTypeRow kDescriptorTypeTable[] = {
    {RenderDescriptorRangeType::CONSTANT_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
    {RenderDescriptorRangeType::FORMATTED_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
    {RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
    {RenderDescriptorRangeType::TEXTURE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
    {RenderDescriptorRangeType::READ_WRITE_TEXTURE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
    {RenderDescriptorRangeType::SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLER},
    {RenderDescriptorRangeType::STRUCTURED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
    {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
    {RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
    {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
    {RenderDescriptorRangeType::ACCELERATION_STRUCTURE, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
};
// The size equals the last enumerator's value, without the plus one of the layout table, because
// these values start at 1. Value 0 has no row and is turned away in toVk.
static_assert(std::size(kDescriptorTypeTable) == uint32_t(RenderDescriptorRangeType::ACCELERATION_STRUCTURE));
static_assert(rowsFollow(kDescriptorTypeTable, RenderDescriptorRangeType::CONSTANT_BUFFER),
              "the descriptor type table follows RenderDescriptorRangeType");

struct BlendRow {
    RenderBlend value;
    VkBlendFactor vk;
};

// The order is that of RenderBlend and differs from VkBlendFactor, so a plain cast would be wrong:
// DEST_COLOR is 9 here but 4 in Vulkan. The SRC1 rows are for dual-source blending, which a device
// must support as a feature.
constexpr BlendRow kBlendTable[] = {
    {RenderBlend::ZERO, VK_BLEND_FACTOR_ZERO},
    {RenderBlend::ONE, VK_BLEND_FACTOR_ONE},
    {RenderBlend::SRC_COLOR, VK_BLEND_FACTOR_SRC_COLOR},
    {RenderBlend::INV_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
    {RenderBlend::SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA},
    {RenderBlend::INV_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
    {RenderBlend::DEST_ALPHA, VK_BLEND_FACTOR_DST_ALPHA},
    {RenderBlend::INV_DEST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
    {RenderBlend::DEST_COLOR, VK_BLEND_FACTOR_DST_COLOR},
    {RenderBlend::INV_DEST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
    {RenderBlend::SRC_ALPHA_SAT, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
    {RenderBlend::BLEND_FACTOR, VK_BLEND_FACTOR_CONSTANT_COLOR},
    {RenderBlend::INV_BLEND_FACTOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR},
    {RenderBlend::SRC1_COLOR, VK_BLEND_FACTOR_SRC1_COLOR},
    {RenderBlend::INV_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR},
    {RenderBlend::SRC1_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA},
    {RenderBlend::INV_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
};
// Together with the next check, 17 rows ending at INV_SRC1_ALPHA prove that ZERO is 1, which the
// subtraction in toVk relies on.
static_assert(std::size(kBlendTable) == uint32_t(RenderBlend::INV_SRC1_ALPHA));
static_assert(rowsFollow(kBlendTable, RenderBlend::ZERO), "the blend table follows RenderBlend");

struct LogicOpRow {
    RenderLogicOperation value;
    VkLogicOp vk;
};

// The two enumerations number their operations differently: SET is 2 here and 15 in Vulkan, so the
// lookup can't be replaced by a cast.
constexpr LogicOpRow kLogicOpTable[] = {
    {RenderLogicOperation::CLEAR, VK_LOGIC_OP_CLEAR},
    {RenderLogicOperation::SET, VK_LOGIC_OP_SET},
    {RenderLogicOperation::COPY, VK_LOGIC_OP_COPY},
    {RenderLogicOperation::COPY_INVERTED, VK_LOGIC_OP_COPY_INVERTED},
    {RenderLogicOperation::NOOP, VK_LOGIC_OP_NO_OP},
    {RenderLogicOperation::INVERT, VK_LOGIC_OP_INVERT},
    {RenderLogicOperation::AND, VK_LOGIC_OP_AND},
    {RenderLogicOperation::NAND, VK_LOGIC_OP_NAND},
    {RenderLogicOperation::OR, VK_LOGIC_OP_OR},
    {RenderLogicOperation::NOR, VK_LOGIC_OP_NOR},
    {RenderLogicOperation::XOR, VK_LOGIC_OP_XOR},
    {RenderLogicOperation::EQUIV, VK_LOGIC_OP_EQUIVALENT},
    {RenderLogicOperation::AND_REVERSE, VK_LOGIC_OP_AND_REVERSE},
    {RenderLogicOperation::AND_INVERTED, VK_LOGIC_OP_AND_INVERTED},
    {RenderLogicOperation::OR_REVERSE, VK_LOGIC_OP_OR_REVERSE},
    {RenderLogicOperation::OR_INVERTED, VK_LOGIC_OP_OR_INVERTED},
};
static_assert(std::size(kLogicOpTable) == uint32_t(RenderLogicOperation::OR_INVERTED));
static_assert(rowsFollow(kLogicOpTable, RenderLogicOperation::CLEAR),
              "the logic operation table follows RenderLogicOperation");

} // namespace

VkFormat toVk(RenderFormat format) {
    // Both ends are rejected before the subtraction below, as neither UNKNOWN nor the count itself
    // has a row.
    if (format == UNKNOWN || format >= RENDER_FORMAT_COUNT) {
        return VK_FORMAT_UNDEFINED;
    }
    // R32G32B32A32_FLOAT has value 2 and so reads row 1.
    return kFormatTable[format - 1].vk;
}

VkImageLayout toVk(RenderTextureLayout layout) {
    const uint32_t index = uint32_t(layout);
    // The index is used as it stands because UNKNOWN is row 0. Values past the table also give
    // UNDEFINED, which Vulkan accepts as the old layout of a transition, where it allows the
    // contents to be discarded, but not as the new one.
    return index < std::size(kLayoutTable) ? kLayoutTable[index].vk : VK_IMAGE_LAYOUT_UNDEFINED;
}

VkDescriptorType toVk(RenderDescriptorRangeType type) {
    const uint32_t index = uint32_t(type);
    // The lower bound is tested first because index is unsigned: 0 - 1 would wrap to a huge row
    // number. The upper bound is inclusive, as value 11 reads row 10. MAX_ENUM marks a failed
    // translation and is not a valid argument for Vulkan.
    return index >= 1 && index <= std::size(kDescriptorTypeTable) ? kDescriptorTypeTable[index - 1].vk
                                                                  : VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

VkBlendFactor toVk(RenderBlend blend) {
    const uint32_t index = uint32_t(blend);
    // Values run from 1 to 17, and anything else yields MAX_ENUM, which callers must not hand to
    // Vulkan.
    return index >= 1 && index <= std::size(kBlendTable) ? kBlendTable[index - 1].vk : VK_BLEND_FACTOR_MAX_ENUM;
}

VkLogicOp toVk(RenderLogicOperation operation) {
    const uint32_t index = uint32_t(operation);
    // Valid values are 1 to 16; 0 and larger values yield MAX_ENUM and not a no-op.
    return index >= 1 && index <= std::size(kLogicOpTable) ? kLogicOpTable[index - 1].vk : VK_LOGIC_OP_MAX_ENUM;
}

VkComponentSwizzle toVk(RenderSwizzle swizzle) {
    const uint32_t value = uint32_t(swizzle);
    // VkComponentSwizzle numbers ZERO..A as 1..6, as RenderSwizzle does.
    static_assert(VK_COMPONENT_SWIZZLE_ZERO == 1 && VK_COMPONENT_SWIZZLE_A == 6);
    // The value is cast without a table, so RenderSwizzle must keep the order of
    // VkComponentSwizzle. Zero and values above 6 become IDENTITY, which leaves the channel as it
    // is.
    return value >= 1 && value <= 6 ? VkComponentSwizzle(value) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

// Translates a mask bit by bit, as the two sides need not assign the same bits. VERTEX and PIXEL
// together give 0x1 | 0x10 = 0x11. An empty mask gives 0, and bits without a row are dropped
// silently, so a new stage needs a row here.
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

// Derives the array form from the layer count, because the interface dimension doesn't carry it. A
// view with one layer always gets the plain type.
VkImageViewType toImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case RenderTextureViewDimension::TEXTURE_2D:
        return layerCount < 2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    // The layer count is ignored, as Vulkan has no array form of 3D views.
    case RenderTextureViewDimension::TEXTURE_3D: return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // A cube takes six layers, one per face, so 6 gives a single cube and 12 an array of two.
        // Vulkan wants a cube array's layer count to be a multiple of six, which is not checked
        // here.
        return layerCount < 7 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default: return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }
}

VkIndexType toVkIndexType(RenderFormat format) {
    switch (format) {
    case R32_UINT: return VK_INDEX_TYPE_UINT32;
    case R16_UINT: return VK_INDEX_TYPE_UINT16;
    // Eight bit indices are not core in every Vulkan version, so the device must have the matching
    // feature enabled.
    case R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    // Only unsigned single-channel integer formats can be indices. Others give MAX_ENUM, which
    // must not reach a bind call.
    default: return VK_INDEX_TYPE_MAX_ENUM;
    }
}

// With neither preference set the result is 0, leaving the trade-off to the driver. Vulkan forbids
// both bits in one build, so callers must ask for at most one.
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
        // R32G8X24_TYPELESS is the only format whose table row maps to a combined depth-stencil
        // format. Barriers on such images must name both aspects unless separate depth-stencil
        // layouts are enabled, while a depth-only image has no stencil aspect to name. Another
        // combined format in the table would have to be added to this test.
        return desc.format == R32G8X24_TYPELESS ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                                                : VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

} // namespace trelm
