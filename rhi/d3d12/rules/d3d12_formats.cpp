// Translations of render-interface values into D3D12 values. Each table carries the interface value
// of its rows and checks at compile time that row i holds value i, so a reordered enumeration fails
// the build.
#include <iterator>

#include "d3d12_rules.h"
#include "platform/log.h"

namespace trelm {

// The HRESULT is cast to unsigned because it is a signed type: E_INVALIDARG then prints as
// 0x80070057, the form found in the D3D12 documentation, and not as a negative hex number.
void printD3D12Error(const char* call, HRESULT result) {
    platform::log_error("d3d12", "{} failed with error code 0x{:X}.", call, static_cast<uint32_t>(result));
}

namespace {

// `format` serves only the compile-time order check; toDXGI reads `dxgi` by row index and never
// compares `format` at run time.
struct FormatRow {
    RenderFormat format;
    DXGI_FORMAT dxgi;
};

// Indexed directly by the RenderFormat value, so a new format needs its row at the same position
// as in the enumeration. A plain cast would not do, since the two numberings drift apart:
// B8G8R8A8_UNORM is row 24 here but 87 in DXGI.
constexpr FormatRow kFormatTable[] = {
    {UNKNOWN, DXGI_FORMAT_UNKNOWN},
    {R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_TYPELESS},
    {R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
    {R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_UINT},
    {R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_SINT},
    {R32G32B32_TYPELESS, DXGI_FORMAT_R32G32B32_TYPELESS},
    {R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32_FLOAT},
    {R32G32B32_UINT, DXGI_FORMAT_R32G32B32_UINT},
    {R32G32B32_SINT, DXGI_FORMAT_R32G32B32_SINT},
    {R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_TYPELESS},
    {R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT},
    {R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
    {R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_UINT},
    {R16G16B16A16_SNORM, DXGI_FORMAT_R16G16B16A16_SNORM},
    {R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_SINT},
    {R32G32_TYPELESS, DXGI_FORMAT_R32G32_TYPELESS},
    {R32G32_FLOAT, DXGI_FORMAT_R32G32_FLOAT},
    {R32G32_UINT, DXGI_FORMAT_R32G32_UINT},
    {R32G32_SINT, DXGI_FORMAT_R32G32_SINT},
    {R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_TYPELESS},
    {R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
    {R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_UINT},
    {R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_SNORM},
    {R8G8B8A8_SINT, DXGI_FORMAT_R8G8B8A8_SINT},
    {B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
    {R16G16_TYPELESS, DXGI_FORMAT_R16G16_TYPELESS},
    {R16G16_FLOAT, DXGI_FORMAT_R16G16_FLOAT},
    {R16G16_UNORM, DXGI_FORMAT_R16G16_UNORM},
    {R16G16_UINT, DXGI_FORMAT_R16G16_UINT},
    {R16G16_SNORM, DXGI_FORMAT_R16G16_SNORM},
    {R16G16_SINT, DXGI_FORMAT_R16G16_SINT},
    {R32_TYPELESS, DXGI_FORMAT_R32_TYPELESS},
    {D32_FLOAT, DXGI_FORMAT_D32_FLOAT},
    {R32G8X24_TYPELESS, DXGI_FORMAT_R32G8X24_TYPELESS},
    {R32_FLOAT, DXGI_FORMAT_R32_FLOAT},
    {R32_UINT, DXGI_FORMAT_R32_UINT},
    {R32_SINT, DXGI_FORMAT_R32_SINT},
    {R8G8_TYPELESS, DXGI_FORMAT_R8G8_TYPELESS},
    {R8G8_UNORM, DXGI_FORMAT_R8G8_UNORM},
    {R8G8_UINT, DXGI_FORMAT_R8G8_UINT},
    {R8G8_SNORM, DXGI_FORMAT_R8G8_SNORM},
    {R8G8_SINT, DXGI_FORMAT_R8G8_SINT},
    {R16_TYPELESS, DXGI_FORMAT_R16_TYPELESS},
    {R16_FLOAT, DXGI_FORMAT_R16_FLOAT},
    {D16_UNORM, DXGI_FORMAT_D16_UNORM},
    {R16_UNORM, DXGI_FORMAT_R16_UNORM},
    {R16_UINT, DXGI_FORMAT_R16_UINT},
    {R16_SNORM, DXGI_FORMAT_R16_SNORM},
    {R16_SINT, DXGI_FORMAT_R16_SINT},
    {R8_TYPELESS, DXGI_FORMAT_R8_TYPELESS},
    {R8_UNORM, DXGI_FORMAT_R8_UNORM},
    {R8_UINT, DXGI_FORMAT_R8_UINT},
    {R8_SNORM, DXGI_FORMAT_R8_SNORM},
    {R8_SINT, DXGI_FORMAT_R8_SINT},
    {BC1_TYPELESS, DXGI_FORMAT_BC1_TYPELESS},
    {BC1_UNORM, DXGI_FORMAT_BC1_UNORM},
    {BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM_SRGB},
    {BC2_TYPELESS, DXGI_FORMAT_BC2_TYPELESS},
    {BC2_UNORM, DXGI_FORMAT_BC2_UNORM},
    {BC2_UNORM_SRGB, DXGI_FORMAT_BC2_UNORM_SRGB},
    {BC3_TYPELESS, DXGI_FORMAT_BC3_TYPELESS},
    {BC3_UNORM, DXGI_FORMAT_BC3_UNORM},
    {BC3_UNORM_SRGB, DXGI_FORMAT_BC3_UNORM_SRGB},
    {BC4_TYPELESS, DXGI_FORMAT_BC4_TYPELESS},
    {BC4_UNORM, DXGI_FORMAT_BC4_UNORM},
    {BC4_SNORM, DXGI_FORMAT_BC4_SNORM},
    {BC5_TYPELESS, DXGI_FORMAT_BC5_TYPELESS},
    {BC5_UNORM, DXGI_FORMAT_BC5_UNORM},
    {BC5_SNORM, DXGI_FORMAT_BC5_SNORM},
    {BC6H_TYPELESS, DXGI_FORMAT_BC6H_TYPELESS},
    {BC6H_UF16, DXGI_FORMAT_BC6H_UF16},
    {BC6H_SF16, DXGI_FORMAT_BC6H_SF16},
    {BC7_TYPELESS, DXGI_FORMAT_BC7_TYPELESS},
    {BC7_UNORM, DXGI_FORMAT_BC7_UNORM},
    {BC7_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM_SRGB},
};
// The array takes its size from its rows, so a missing last row would still pass the order check
// below, which visits only existing rows. toDXGI bounds its index by RENDER_FORMAT_COUNT and would
// then read past the end.
static_assert(std::size(kFormatTable) == RENDER_FORMAT_COUNT);
// The lambda is called on the spot in a constant expression, so the whole loop runs in the
// compiler and costs nothing at run time.
static_assert(
    [] {
        for (size_t i = 0; i < std::size(kFormatTable); i++) {
            if (kFormatTable[i].format != i) {
                return false;
            }
        }
        return true;
    }(),
    "the format table follows RenderFormat");

// As in FormatRow, the interface value is there for the order check; lookups go by index and read
// only `d3d12`.
struct BlendRow {
    RenderBlend blend;
    D3D12_BLEND d3d12;
};

// Row 0, UNKNOWN, gives ZERO, the same factor toD3D12 returns for a value past the table, so an
// unset blend and an invalid one behave alike.
constexpr BlendRow kBlendTable[] = {
    {RenderBlend::UNKNOWN, D3D12_BLEND_ZERO},
    {RenderBlend::ZERO, D3D12_BLEND_ZERO},
    {RenderBlend::ONE, D3D12_BLEND_ONE},
    {RenderBlend::SRC_COLOR, D3D12_BLEND_SRC_COLOR},
    {RenderBlend::INV_SRC_COLOR, D3D12_BLEND_INV_SRC_COLOR},
    {RenderBlend::SRC_ALPHA, D3D12_BLEND_SRC_ALPHA},
    {RenderBlend::INV_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA},
    {RenderBlend::DEST_ALPHA, D3D12_BLEND_DEST_ALPHA},
    {RenderBlend::INV_DEST_ALPHA, D3D12_BLEND_INV_DEST_ALPHA},
    {RenderBlend::DEST_COLOR, D3D12_BLEND_DEST_COLOR},
    {RenderBlend::INV_DEST_COLOR, D3D12_BLEND_INV_DEST_COLOR},
    {RenderBlend::SRC_ALPHA_SAT, D3D12_BLEND_SRC_ALPHA_SAT},
    {RenderBlend::BLEND_FACTOR, D3D12_BLEND_BLEND_FACTOR},
    {RenderBlend::INV_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR},
    {RenderBlend::SRC1_COLOR, D3D12_BLEND_SRC1_COLOR},
    {RenderBlend::INV_SRC1_COLOR, D3D12_BLEND_INV_SRC1_COLOR},
    {RenderBlend::SRC1_ALPHA, D3D12_BLEND_SRC1_ALPHA},
    {RenderBlend::INV_SRC1_ALPHA, D3D12_BLEND_INV_SRC1_ALPHA},
};
// The expected size comes from the last enumerator by name. A blend value appended after
// INV_SRC1_ALPHA needs both a row and this name changed; until then toD3D12 turns it into ZERO
// without failing the build.
static_assert(std::size(kBlendTable) == uint32_t(RenderBlend::INV_SRC1_ALPHA) + 1);
static_assert(
    [] {
        for (size_t i = 0; i < std::size(kBlendTable); i++) {
            if (uint32_t(kBlendTable[i].blend) != i) {
                return false;
            }
        }
        return true;
    }(),
    "the blend table follows RenderBlend");

// Pairs a descriptor type with the D3D12 range class that holds it; `type` again exists for the
// compile-time check only.
struct RangeTypeRow {
    RenderDescriptorRangeType type;
    D3D12_DESCRIPTOR_RANGE_TYPE d3d12;
};

// Many types fold into few classes: what can only be read is an SRV, whether formatted, structured
// or byte-address, and each READ_WRITE type is a UAV. Acceleration structures are SRVs too, as
// D3D12 has no range type of their own. The mapping therefore cannot be reversed to recover the
// interface type.
constexpr RangeTypeRow kRangeTypeTable[] = {
    {RenderDescriptorRangeType::UNKNOWN, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
    {RenderDescriptorRangeType::CONSTANT_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_CBV},
    {RenderDescriptorRangeType::FORMATTED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
    {RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
    {RenderDescriptorRangeType::TEXTURE, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
    {RenderDescriptorRangeType::READ_WRITE_TEXTURE, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
    {RenderDescriptorRangeType::SAMPLER, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER},
    {RenderDescriptorRangeType::STRUCTURED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
    {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
    {RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
    {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, D3D12_DESCRIPTOR_RANGE_TYPE_UAV},
    {RenderDescriptorRangeType::ACCELERATION_STRUCTURE, D3D12_DESCRIPTOR_RANGE_TYPE_SRV},
};
// Tied to the last enumerator like the blend table: a type added after ACCELERATION_STRUCTURE
// needs a row here and its name in this check, or toD3D12RangeType treats it as an SRV.
static_assert(std::size(kRangeTypeTable) == uint32_t(RenderDescriptorRangeType::ACCELERATION_STRUCTURE) + 1);
static_assert(
    [] {
        for (size_t i = 0; i < std::size(kRangeTypeTable); i++) {
            if (uint32_t(kRangeTypeTable[i].type) != i) {
                return false;
            }
        }
        return true;
    }(),
    "the range-type table follows RenderDescriptorRangeType");

// These interface values are numbered as their D3D12 counterparts; the translations keep the number.
static_assert(uint32_t(RenderTextureAddressMode::MIRROR) == D3D12_TEXTURE_ADDRESS_MODE_MIRROR &&
              uint32_t(RenderTextureAddressMode::MIRROR_ONCE) == D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
// Only the two ends of the cast range are compared, here 2 (LESS) and 8 (ALWAYS). Reordering
// values between them would pass this check, so the middle of the enumeration must be kept in
// D3D12 order by hand. The same holds for the checks that follow.
static_assert(uint32_t(RenderComparisonFunction::LESS) == D3D12_COMPARISON_FUNC_LESS &&
              uint32_t(RenderComparisonFunction::ALWAYS) == D3D12_COMPARISON_FUNC_ALWAYS);
// D3D12_STENCIL_OP_DECR is the wrapping decrement; the clamping one is DECR_SAT. That is why
// DECREMENT_AND_WRAP is its counterpart.
static_assert(uint32_t(RenderStencilOp::ZERO) == D3D12_STENCIL_OP_ZERO &&
              uint32_t(RenderStencilOp::DECREMENT_AND_WRAP) == D3D12_STENCIL_OP_DECR);
static_assert(uint32_t(RenderBlendOperation::SUBTRACT) == D3D12_BLEND_OP_SUBTRACT &&
              uint32_t(RenderBlendOperation::MAX) == D3D12_BLEND_OP_MAX);
// Logic operations are the exception to equal numbering. D3D12 starts at CLEAR = 0, so the
// interface value is one higher: SET is 2 here and 1 there, OR_INVERTED 16 here and 15 there.
static_assert(uint32_t(RenderLogicOperation::SET) - 1 == D3D12_LOGIC_OP_SET &&
              uint32_t(RenderLogicOperation::OR_INVERTED) - 1 == D3D12_LOGIC_OP_OR_INVERTED);
static_assert(uint32_t(RenderCullMode::NONE) == D3D12_CULL_MODE_NONE &&
              uint32_t(RenderCullMode::BACK) == D3D12_CULL_MODE_BACK);
// The matching numbers end at TRIANGLE_STRIP (5), which is also the upper bound
// toD3D12DrawTopology accepts.
static_assert(uint32_t(RenderPrimitiveTopology::POINT_LIST) == D3D_PRIMITIVE_TOPOLOGY_POINTLIST &&
              uint32_t(RenderPrimitiveTopology::TRIANGLE_STRIP) == D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);

// Both ends are included. The translations below call it before casting a number, so an unexpected
// interface value ends in a fixed fallback and never reaches D3D12 as an undefined enumerator.
bool inRange(uint32_t value, uint32_t first, uint32_t last) { return value >= first && value <= last; }

// `identity` is the channel's own position, 0 for red to 3 for alpha. It equals the
// FROM_MEMORY_COMPONENT value of that channel, so a swizzle not listed here leaves the channel
// where it is. Every result fits in the three bits toD3D12 reserves for it.
UINT componentSource(RenderSwizzle swizzle, UINT identity) {
    switch (swizzle) {
    case RenderSwizzle::ZERO: return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0;
    case RenderSwizzle::ONE: return D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1;
    case RenderSwizzle::R: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_0;
    case RenderSwizzle::G: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_1;
    case RenderSwizzle::B: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_2;
    case RenderSwizzle::A: return D3D12_SHADER_COMPONENT_MAPPING_FROM_MEMORY_COMPONENT_3;
    default: return identity;
    }
}

} // namespace

// A value past the table gives 0xFFFFFFFF and not DXGI_FORMAT_UNKNOWN, because UNKNOWN is the
// proper translation of row 0 and the two cases must stay distinguishable.
DXGI_FORMAT toDXGI(RenderFormat format) {
    return format < RENDER_FORMAT_COUNT ? kFormatTable[format].dxgi : DXGI_FORMAT(0xFFFFFFFFu);
}

// Shader views cannot use a depth format such as D32_FLOAT or a bare typeless one, so these two
// are replaced by typed formats of the same layout that read the depth as a float. For R32G8X24
// the X8X24 part marks the stencil bits as not readable through this view. Other formats pass
// through unchanged.
DXGI_FORMAT toViewFormat(DXGI_FORMAT format) {
    switch (format) {
    case DXGI_FORMAT_D32_FLOAT: return DXGI_FORMAT_R32_FLOAT;
    case DXGI_FORMAT_R32G8X24_TYPELESS: return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    default: return format;
    }
}

// DEFAULT has no case of its own: it shares the fallback with unlisted values.
D3D12_HEAP_TYPE toD3D12(RenderHeapType heapType) {
    switch (heapType) {
    case RenderHeapType::UPLOAD: return D3D12_HEAP_TYPE_UPLOAD;
    case RenderHeapType::READBACK: return D3D12_HEAP_TYPE_READBACK;
    case RenderHeapType::GPU_UPLOAD: return kD3D12HeapTypeGpuUpload;
    default: return D3D12_HEAP_TYPE_DEFAULT;
    }
}

// Anisotropic filtering replaces the min, mag and mip choices altogether, so those three settings
// are ignored when it is on; only the comparison flag still matters.
D3D12_FILTER toD3D12Filter(const RenderSamplerDesc& desc) {
    if (desc.anisotropyEnabled) {
        return desc.comparisonEnabled ? D3D12_FILTER_COMPARISON_ANISOTROPIC : D3D12_FILTER_ANISOTROPIC;
    }
    // D3D12_FILTER is a bit field: bit 0 is linear mip, bit 2 linear mag, bit 4 linear min and bit
    // 7 comparison. Linear min and mag with nearest mip give 0x10 | 0x04 = 0x14,
    // MIN_MAG_LINEAR_MIP_POINT; with comparison it is 0x94.
    const uint32_t bits =
        (uint32_t(desc.comparisonEnabled) << 7) | (uint32_t(desc.minFilter == RenderFilter::LINEAR) << 4) |
        (uint32_t(desc.magFilter == RenderFilter::LINEAR) << 2) | uint32_t(desc.mipmapMode == RenderMipmapMode::LINEAR);
    return D3D12_FILTER(bits);
}

// The range starts at 2 because WRAP, which is 1 in D3D12, is also the fallback: an unset mode and
// WRAP both end there.
D3D12_TEXTURE_ADDRESS_MODE toD3D12(RenderTextureAddressMode mode) {
    const uint32_t value = uint32_t(mode);
    return inRange(value, 2, 5) ? D3D12_TEXTURE_ADDRESS_MODE(value) : D3D12_TEXTURE_ADDRESS_MODE_WRAP;
}

// NEVER, 1 in D3D12, is left out of the range since the fallback yields it; an unset function thus
// never passes.
D3D12_COMPARISON_FUNC toD3D12(RenderComparisonFunction function) {
    const uint32_t value = uint32_t(function);
    return inRange(value, 2, 8) ? D3D12_COMPARISON_FUNC(value) : D3D12_COMPARISON_FUNC_NEVER;
}

// Static samplers take one of three fixed border colours and not four floats. An unlisted colour
// is transparent black, in agreement with the floats makeSamplerDesc writes.
D3D12_STATIC_BORDER_COLOR toD3D12StaticBorder(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::OPAQUE_BLACK: return D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE;
    default: return D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
    }
}

// Any stage without a case, compute included, gets ALL, the visibility that compute root
// parameters need in D3D12.
D3D12_SHADER_VISIBILITY toD3D12(RenderShaderVisibility visibility) {
    switch (visibility) {
    case RenderShaderVisibility::VERTEX: return D3D12_SHADER_VISIBILITY_VERTEX;
    case RenderShaderVisibility::GEOMETRY: return D3D12_SHADER_VISIBILITY_GEOMETRY;
    case RenderShaderVisibility::PIXEL: return D3D12_SHADER_VISIBILITY_PIXEL;
    default: return D3D12_SHADER_VISIBILITY_ALL;
    }
}

// Packs four 3-bit selectors at bits 0, 3, 6 and 9. Bit 12 must be set in every valid mapping,
// which lets D3D12 tell one from zeroed memory. The identity mapping is 0 | 1 << 3 | 2 << 6 | 3 <<
// 9 | 1 << 12 = 0x1688, the D3D12 default.
UINT toD3D12(const RenderComponentMapping& mapping) {
    return componentSource(mapping.r, 0) | (componentSource(mapping.g, 1) << 3) | (componentSource(mapping.b, 2) << 6) |
           (componentSource(mapping.a, 3) << 9) | (1u << 12);
}

D3D12_BLEND toD3D12(RenderBlend blend) {
    const uint32_t value = uint32_t(blend);
    return value < std::size(kBlendTable) ? kBlendTable[value].d3d12 : D3D12_BLEND_ZERO;
}

// Values 2 (SUBTRACT) to 5 (MAX) keep their number; ADD comes from the fallback, so an unset
// operation adds.
D3D12_BLEND_OP toD3D12(RenderBlendOperation operation) {
    const uint32_t value = uint32_t(operation);
    return inRange(value, 2, 5) ? D3D12_BLEND_OP(value) : D3D12_BLEND_OP_ADD;
}

D3D12_LOGIC_OP toD3D12(RenderLogicOperation operation) {
    const uint32_t value = uint32_t(operation);
    // Shifts to D3D12's zero-based numbering: 16 becomes 15, OR_INVERTED. Starting the range at 2
    // also keeps 0 from wrapping around in the subtraction; 0 and 1 both give CLEAR.
    return inRange(value, 2, 16) ? D3D12_LOGIC_OP(value - 1) : D3D12_LOGIC_OP_CLEAR;
}

// KEEP is the fallback, so an unset operation leaves the stencil value untouched.
D3D12_STENCIL_OP toD3D12(RenderStencilOp operation) {
    const uint32_t value = uint32_t(operation);
    return inRange(value, 2, 8) ? D3D12_STENCIL_OP(value) : D3D12_STENCIL_OP_KEEP;
}

// Zero is the value this guards against: D3D12 cull modes start at 1, and an unset mode disables
// culling.
D3D12_CULL_MODE toD3D12(RenderCullMode mode) {
    const uint32_t value = uint32_t(mode);
    return inRange(value, 1, 3) ? D3D12_CULL_MODE(value) : D3D12_CULL_MODE_NONE;
}

// The pipeline state needs only the primitive class, so lists and strips share a result. The exact
// topology is set on the command list from toD3D12DrawTopology and has to belong to the class
// chosen here.
D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case RenderPrimitiveTopology::LINE_LIST:
    case RenderPrimitiveTopology::LINE_STRIP: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
    case RenderPrimitiveTopology::TRIANGLE_FAN: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }
}

// Gives the exact topology for the command list. Numbers outside 1 to 5 become UNDEFINED, with
// which D3D12 cannot draw.
D3D_PRIMITIVE_TOPOLOGY toD3D12DrawTopology(RenderPrimitiveTopology topology) {
    const uint32_t value = uint32_t(topology);
    return inRange(value, 1, 5) ? D3D_PRIMITIVE_TOPOLOGY(value) : D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
}

// The fallback equals the UNKNOWN row, so invalid and unset types both become SRV ranges.
D3D12_DESCRIPTOR_RANGE_TYPE toD3D12RangeType(RenderDescriptorRangeType type) {
    const uint32_t value = uint32_t(type);
    return value < std::size(kRangeTypeTable) ? kRangeTypeTable[value].d3d12 : D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
}

// Builds the descriptor for a sampler heap. It starts from zeroed memory and relies on the
// translations above for valid enumerators; the LOD bias and limits are passed on unchecked.
D3D12_SAMPLER_DESC makeSamplerDesc(const RenderSamplerDesc& desc) {
    D3D12_SAMPLER_DESC samplerDesc = {};
    samplerDesc.Filter = toD3D12Filter(desc);
    samplerDesc.AddressU = toD3D12(desc.addressU);
    samplerDesc.AddressV = toD3D12(desc.addressV);
    samplerDesc.AddressW = toD3D12(desc.addressW);
    samplerDesc.MipLODBias = desc.mipLODBias;
    // Without anisotropy the interface's value is ignored and 1, the lowest meaningful degree, is
    // stored.
    samplerDesc.MaxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    // A filter without the comparison bit does not use the function, so a fixed NEVER is stored
    // whatever the interface descriptor holds.
    samplerDesc.ComparisonFunc = desc.comparisonEnabled ? toD3D12(desc.comparisonFunc) : D3D12_COMPARISON_FUNC_NEVER;
    // One value serves red, green and blue because the border colours differ only in black or
    // white and in alpha. OPAQUE_WHITE gives (1, 1, 1, 1), OPAQUE_BLACK (0, 0, 0, 1) and
    // everything else (0, 0, 0, 0).
    const float white = desc.borderColor == RenderBorderColor::OPAQUE_WHITE ? 1.0f : 0.0f;
    const bool opaque =
        desc.borderColor == RenderBorderColor::OPAQUE_BLACK || desc.borderColor == RenderBorderColor::OPAQUE_WHITE;
    samplerDesc.BorderColor[0] = white;
    samplerDesc.BorderColor[1] = white;
    samplerDesc.BorderColor[2] = white;
    samplerDesc.BorderColor[3] = opaque ? 1.0f : 0.0f;
    samplerDesc.MinLOD = desc.minLOD;
    samplerDesc.MaxLOD = desc.maxLOD;
    return samplerDesc;
}

} // namespace trelm
