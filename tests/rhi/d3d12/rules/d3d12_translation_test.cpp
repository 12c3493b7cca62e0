// Translations of the interface's records into D3D12 descriptions, against the numbers D3D12 defines.
#include <gtest/gtest.h>

#include <cstring>

#include "d3d12_rules.h"

namespace trelm::test {
namespace {

// Spells the expected mapping out as runs of consecutive numbers, so a slip in the back end's
// table is not repeated here. Then a few formats are checked by name, along with the first value
// past the end.
TEST(D3D12Formats, EveryFormatMapsToTheDxgiNumberOfItsName) {
    // The DXGI numbers written out by family, apart from the back end's table.
    struct Span {
        // A run covers firstFormat to lastFormat inclusive and counts up from firstDxgi. For {25,
        // 30, 33}, format 27 must give 33 + (27 - 25) = 35.
        uint32_t firstFormat;
        uint32_t lastFormat;
        uint32_t firstDxgi;
    };
    const Span spans[] = {{0, 0, 0},    {1, 18, 1},   {19, 19, 27}, {20, 20, 28}, {21, 21, 30}, {22, 22, 31},
                          {23, 23, 32}, {24, 24, 87}, {25, 30, 33}, {31, 31, 39}, {32, 32, 40}, {33, 33, 19},
                          {34, 36, 41}, {37, 41, 48}, {42, 42, 53}, {43, 43, 54}, {44, 44, 55}, {45, 48, 56},
                          {49, 53, 60}, {54, 68, 70}, {69, 71, 94}, {72, 74, 97}};
    uint32_t checked = 0;
    for (const Span& span : spans) {
        for (uint32_t f = span.firstFormat; f <= span.lastFormat; f++) {
            EXPECT_EQ(uint32_t(toDXGI(RenderFormat(f))), span.firstDxgi + (f - span.firstFormat)) << "format " << f;
            checked++;
        }
    }
    // The runs must cover as many values as there are formats. A newly added format makes this
    // fail until it gets a run of its own.
    EXPECT_EQ(checked, uint32_t(RENDER_FORMAT_COUNT));
    // Names tie the bare numbers above to real formats. The first two sit outside the ascending
    // order, at 87 and 19, where an off-by-one in the table would be easy to miss.
    EXPECT_EQ(uint32_t(toDXGI(B8G8R8A8_UNORM)), 87u);
    EXPECT_EQ(uint32_t(toDXGI(R32G8X24_TYPELESS)), 19u);
    EXPECT_EQ(uint32_t(toDXGI(D16_UNORM)), 55u);
    EXPECT_EQ(uint32_t(toDXGI(BC7_UNORM_SRGB)), 99u);
    // The highest format is 74, so 75 is the first invalid value. It gives 0xFFFFFFFF, which is no
    // real format, rather than a neighbour's number.
    EXPECT_EQ(uint32_t(toDXGI(RenderFormat(75))), 0xFFFFFFFFu);
}

// A depth format cannot be used for a shader view, so 40 becomes the colour format 41 and the
// typeless depth-stencil format 19 becomes 21, which reads the depth part. The other two formats
// tried here pass through unchanged.
TEST(D3D12Formats, OnlyTheTwoDepthFormatsChangeForViews) {
    EXPECT_EQ(uint32_t(toViewFormat(toDXGI(D32_FLOAT))), 41u);
    EXPECT_EQ(uint32_t(toViewFormat(toDXGI(R32G8X24_TYPELESS))), 21u);
    EXPECT_EQ(uint32_t(toViewFormat(toDXGI(D16_UNORM))), 55u);
    EXPECT_EQ(uint32_t(toViewFormat(toDXGI(R8G8B8A8_UNORM))), 28u);
}

// The filter order is min, mag, mip, while D3D12 packs mip into the lowest bits. Keep that in mind
// when matching a case to its number.
RenderSamplerDesc samplerOf(RenderFilter min, RenderFilter mag, RenderMipmapMode mip, bool anisotropy,
                            bool comparison) {
    RenderSamplerDesc desc;
    desc.minFilter = min;
    desc.magFilter = mag;
    desc.mipmapMode = mip;
    desc.anisotropyEnabled = anisotropy;
    desc.comparisonEnabled = comparison;
    return desc;
}

// The number is built from bits: mip linear adds 0x01, mag linear 0x04, min linear 0x10,
// anisotropy 0x40 and comparison 0x80. The first case has min and mip linear, so 0x10 + 0x01 =
// 0x11.
TEST(D3D12Samplers, FiltersPackComparisonMinMagAndMip) {
    using F = RenderFilter;
    using M = RenderMipmapMode;
    const struct {
        RenderSamplerDesc desc;
        uint32_t filter;
    } cases[] = {
        {samplerOf(F::LINEAR, F::NEAREST, M::LINEAR, false, false), 0x11},
        {samplerOf(F::NEAREST, F::NEAREST, M::NEAREST, false, false), 0x00},
        {samplerOf(F::LINEAR, F::LINEAR, M::LINEAR, false, false), 0x15},
        {samplerOf(F::NEAREST, F::LINEAR, M::NEAREST, false, true), 0x84},
        {samplerOf(F::NEAREST, F::NEAREST, M::NEAREST, true, false), 0x55},
        {samplerOf(F::NEAREST, F::NEAREST, M::NEAREST, true, true), 0xD5},
    };
    // The anisotropic cases ask for nearest everywhere and still expect 0x55, that is 0x40 + 0x15:
    // anisotropy forces the three linear bits. Comparison adds 0x80 on top and gives 0xD5.
    for (const auto& c : cases) {
        EXPECT_EQ(uint32_t(toD3D12Filter(c.desc)), c.filter);
    }
}

// Builds the sampler twice from one description, first with anisotropy and comparison off, then
// on. The limit and the function are set from the start, so the first pass shows that they are
// ignored while their switches are off.
TEST(D3D12Samplers, DescriptionKeepsOnlyWhatIsEnabled) {
    RenderSamplerDesc desc;
    desc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    desc.addressV = RenderTextureAddressMode::UNKNOWN;
    desc.addressW = RenderTextureAddressMode::BORDER;
    desc.maxAnisotropy = 8;
    desc.comparisonFunc = RenderComparisonFunction::GREATER;
    desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    desc.mipLODBias = 0.5f;
    desc.minLOD = 1.0f;
    desc.maxLOD = 3.0f;
    D3D12_SAMPLER_DESC off = makeSamplerDesc(desc);
    EXPECT_EQ(off.AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
    // An unknown address mode falls back to wrapping.
    EXPECT_EQ(off.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(off.AddressW, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
    // The requested 8 is replaced by 1 because anisotropy is off; once it is enabled below, the 8
    // comes through.
    EXPECT_EQ(off.MaxAnisotropy, 1u);
    EXPECT_EQ(off.ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(off.MipLODBias, 0.5f);
    EXPECT_EQ(off.MinLOD, 1.0f);
    EXPECT_EQ(off.MaxLOD, 3.0f);
    const float opaqueBlack[4] = {0, 0, 0, 1};
    // The colour is compared as raw bytes, so the four floats must match exactly and in RGBA
    // order.
    EXPECT_EQ(memcmp(off.BorderColor, opaqueBlack, sizeof(opaqueBlack)), 0);

    desc.anisotropyEnabled = true;
    desc.comparisonEnabled = true;
    desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    D3D12_SAMPLER_DESC on = makeSamplerDesc(desc);
    EXPECT_EQ(on.MaxAnisotropy, 8u);
    EXPECT_EQ(on.ComparisonFunc, D3D12_COMPARISON_FUNC_GREATER);
    const float opaqueWhite[4] = {1, 1, 1, 1};
    EXPECT_EQ(memcmp(on.BorderColor, opaqueWhite, sizeof(opaqueWhite)), 0);
    // An unknown border colour becomes transparent black, with alpha 0, which sets it apart from
    // the opaque black tested first.
    desc.borderColor = RenderBorderColor::UNKNOWN;
    const float transparent[4] = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(makeSamplerDesc(desc).BorderColor, transparent, sizeof(transparent)), 0);
    // Comparison is still enabled here, so NEVER now comes from the fallback for an unknown
    // function and not from the switch being off.
    desc.comparisonFunc = RenderComparisonFunction::UNKNOWN;
    EXPECT_EQ(makeSamplerDesc(desc).ComparisonFunc, D3D12_COMPARISON_FUNC_NEVER);
}

// Each component's source takes three bits, red lowest, and bit 12 is always set. The first case
// gives 5 + (1 << 3) + (4 << 6) + (3 << 9) + 0x1000 = 0x170D, where IDENTITY in the green place
// means green.
TEST(D3D12Translations, ComponentMappingPacksFourSources) {
    using S = RenderSwizzle;
    EXPECT_EQ(toD3D12(RenderComponentMapping{S::ONE, S::IDENTITY, S::ZERO, S::A}), 0x170Du);
    // A default mapping and an explicit R, G, B, A must give the same value, since identity
    // depends on the position it stands in.
    EXPECT_EQ(toD3D12(RenderComponentMapping{}), 0x1688u);
    EXPECT_EQ(toD3D12(RenderComponentMapping{S::R, S::G, S::B, S::A}), 0x1688u);
    EXPECT_EQ(toD3D12(RenderComponentMapping{S::A, S::B, S::G, S::R}), 3u | 2u << 3 | 1u << 6 | 0u << 9 | 1u << 12);
    // Swizzle values out of range, 7 and 200, count as identity, so they cannot spill into the
    // bits of the next component.
    EXPECT_EQ(toD3D12(RenderComponentMapping{S(7), S(200), S::IDENTITY, S::IDENTITY}), 0x1688u);
}

// Checks the ends of each enum, places where the numbering is uneven, and the fallback for unknown
// or out-of-range values.
TEST(D3D12Translations, BlendLogicAndStencilValues) {
    const struct {
        // D3D12 leaves 12 and 13 unused among the blend factors, so the numbers jump from 11 to 14
        // and a constant offset would not do. Unknown and the out-of-range 18 both become ZERO,
        // which is 1.
        RenderBlend blend;
        uint32_t d3d12;
    } blends[] = {{RenderBlend::UNKNOWN, 1},
                  {RenderBlend::ZERO, 1},
                  {RenderBlend::ONE, 2},
                  {RenderBlend::SRC_ALPHA_SAT, 11},
                  {RenderBlend::BLEND_FACTOR, 14},
                  {RenderBlend::INV_BLEND_FACTOR, 15},
                  {RenderBlend::SRC1_COLOR, 16},
                  {RenderBlend::INV_SRC1_ALPHA, 19},
                  {RenderBlend(18), 1}};
    for (const auto& b : blends) {
        EXPECT_EQ(uint32_t(toD3D12(b.blend)), b.d3d12) << uint32_t(b.blend);
    }
    EXPECT_EQ(uint32_t(toD3D12(RenderLogicOperation::CLEAR)), 0u);
    EXPECT_EQ(uint32_t(toD3D12(RenderLogicOperation::SET)), 1u);
    EXPECT_EQ(uint32_t(toD3D12(RenderLogicOperation::OR_INVERTED)), 15u);
    // The fallback differs by type: an invalid logic operation becomes CLEAR (0), an unknown blend
    // operation ADD (1), an unknown stencil operation KEEP (1) and an invalid comparison NEVER
    // (1).
    EXPECT_EQ(uint32_t(toD3D12(RenderLogicOperation(17))), 0u);
    EXPECT_EQ(uint32_t(toD3D12(RenderBlendOperation::MAX)), 5u);
    EXPECT_EQ(uint32_t(toD3D12(RenderBlendOperation::UNKNOWN)), 1u);
    EXPECT_EQ(uint32_t(toD3D12(RenderStencilOp::DECREMENT_AND_WRAP)), 8u);
    EXPECT_EQ(uint32_t(toD3D12(RenderStencilOp::UNKNOWN)), 1u);
    EXPECT_EQ(uint32_t(toD3D12(RenderComparisonFunction::ALWAYS)), 8u);
    EXPECT_EQ(uint32_t(toD3D12(RenderComparisonFunction(9))), 1u);
    EXPECT_EQ(toD3D12(RenderHeapType::GPU_UPLOAD), D3D12_HEAP_TYPE(5));
    // An unknown heap type is treated as the default heap.
    EXPECT_EQ(toD3D12(RenderHeapType::UNKNOWN), D3D12_HEAP_TYPE_DEFAULT);
}

// Leaves the remaining fields at their defaults, so a case differs only in size, heap and flags,
// the inputs that its expected numbers depend on.
RenderBufferDesc bufferOf(uint64_t size, RenderHeapType heap, RenderBufferFlags flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return desc;
}

// Constant buffers are widened to a multiple of 256, so 100 becomes 256 and 512 stays, while other
// buffers keep their size. Flag 0x4 allows unordered access; the STORAGE flag alone does not set
// it.
TEST(D3D12Resources, BufferWidthsFlagsAndInitialStates) {
    const struct {
        RenderBufferDesc desc;
        uint64_t width;
        uint32_t flags;
        // The state follows the heap first: upload starts as generic read (0xAC3) and readback as
        // copy destination (0x400), which D3D12 requires for those heaps. On the default heap only
        // the acceleration structure case has its own state, 0x400000, and its scratch buffer
        // starts at 0.
        uint32_t state;
    } cases[] = {
        {bufferOf(100, RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT), 256, 0, 0},
        {bufferOf(100, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE), 100, 0, 0},
        {bufferOf(100, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX), 100, 0, 0xAC3},
        {bufferOf(64, RenderHeapType::READBACK, RenderBufferFlag::NONE), 64, 0, 0x400},
        {bufferOf(64, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE), 64, 0x4, 0x400000},
        {bufferOf(64, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH), 64, 0x4, 0},
        {bufferOf(64, RenderHeapType::GPU_UPLOAD, RenderBufferFlag::UNORDERED_ACCESS), 64, 0x4, 0},
        {bufferOf(512, RenderHeapType::DEFAULT, RenderBufferFlag::CONSTANT), 512, 0, 0},
    };
    for (const auto& c : cases) {
        const D3D12_RESOURCE_DESC desc = makeBufferResourceDesc(c.desc);
        EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_BUFFER);
        EXPECT_EQ(desc.Width, c.width);
        EXPECT_EQ(desc.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
        EXPECT_EQ(uint32_t(desc.Flags), c.flags);
        EXPECT_EQ(uint32_t(initialBufferState(c.desc)), c.state);
    }
}

// First a 3D texture with nearly every field set, then the same description turned into a plain 2D
// one. A device would not accept the first combination; it only serves to check that each field is
// translated.
TEST(D3D12Resources, TextureDescriptionAndClearValue) {
    RenderClearValue clear;
    // The clear value has its own format, different from the texture's, so the check below can
    // tell which of the two was used.
    clear.format = D32_FLOAT;
    clear.depth = 0.25f;
    clear.stencil = 7;
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_3D;
    desc.width = 64;
    desc.height = 32;
    desc.depth = 9;
    desc.arraySize = 4;
    desc.mipLevels = 3;
    desc.multisampling.sampleCount = 4;
    desc.format = R16G16_FLOAT;
    desc.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
    desc.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::DEPTH_TARGET |
                 RenderTextureFlag::UNORDERED_ACCESS | RenderTextureFlag::STORAGE;
    desc.optimizedClearValue = &clear;
    D3D12_RESOURCE_DESC resource = makeTextureResourceDesc(desc);
    EXPECT_EQ(resource.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE3D);
    EXPECT_EQ(resource.Width, 64u);
    EXPECT_EQ(resource.Height, 32u);
    // D3D12 keeps depth and array size in one field. A 3D texture stores its depth, 9, and ignores
    // the array size of 4; the 2D texture further down stores the 4.
    EXPECT_EQ(resource.DepthOrArraySize, 9u);
    EXPECT_EQ(resource.MipLevels, 3u);
    EXPECT_EQ(uint32_t(resource.Format), 34u);
    EXPECT_EQ(resource.SampleDesc.Count, 4u);
    EXPECT_EQ(resource.Layout, D3D12_TEXTURE_LAYOUT_ROW_MAJOR);
    // The render target, depth target and unordered access flags give 1, 2 and 4. STORAGE is set
    // as well but adds nothing, and the second half confirms this with STORAGE alone, which gives
    // 0.
    EXPECT_EQ(uint32_t(resource.Flags), 0x1u | 0x2u | 0x4u);
    D3D12_CLEAR_VALUE clearValue;
    ASSERT_TRUE(makeTextureClearValue(desc, clearValue));
    // 40 is D32_FLOAT, taken from the clear value; the texture's own format would have been 34.
    EXPECT_EQ(uint32_t(clearValue.Format), 40u);
    EXPECT_EQ(clearValue.DepthStencil.Depth, 0.25f);
    EXPECT_EQ(clearValue.DepthStencil.Stencil, 7u);

    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.textureArrangement = RenderTextureArrangement::UNKNOWN;
    desc.flags = RenderTextureFlag::STORAGE;
    desc.optimizedClearValue = nullptr;
    resource = makeTextureResourceDesc(desc);
    EXPECT_EQ(resource.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
    EXPECT_EQ(resource.DepthOrArraySize, 4u);
    EXPECT_EQ(resource.Layout, D3D12_TEXTURE_LAYOUT_UNKNOWN);
    EXPECT_EQ(uint32_t(resource.Flags), 0u);
    // Without an optimized clear value the function returns false, and the output must then not be
    // used. It still holds the values from the earlier call.
    EXPECT_FALSE(makeTextureClearValue(desc, clearValue));
}

// The texture is declared 2D in every case. The view tests vary only the view's dimension, so that
// is what the results depend on.
RenderTextureDesc textureOf(uint32_t mipLevels, uint32_t arraySize, uint32_t sampleCount) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.mipLevels = mipLevels;
    desc.arraySize = arraySize;
    desc.multisampling.sampleCount = sampleCount;
    desc.format = R8G8B8A8_UNORM;
    return desc;
}

// Several uint32_t parameters follow one another: first mip and mip count, then first layer and
// layer count. Swapped arguments would compile without complaint.
RenderTextureViewDesc viewOf(RenderTextureViewDimension dimension, uint32_t mipSlice, uint32_t mipLevels,
                             uint32_t arrayIndex, uint32_t arraySize) {
    RenderTextureViewDesc desc;
    desc.format = R8G8B8A8_UNORM;
    desc.dimension = dimension;
    desc.mipSlice = mipSlice;
    desc.mipLevels = mipLevels;
    desc.arrayIndex = arrayIndex;
    desc.arraySize = arraySize;
    return desc;
}

// Of 4 mips, starting at 2 leaves 4 - 2 = 2 of the 5 requested; of 4 layers, starting at 3 leaves
// 1 of the 4 requested.
TEST(D3D12Views, CountsAreClampedToWhatTheTextureHasLeft) {
    const D3D12TextureViewInfo view =
        makeTextureViewInfo(textureOf(4, 4, 1), viewOf(RenderTextureViewDimension::TEXTURE_2D, 2, 5, 3, 4));
    EXPECT_EQ(view.mipLevels, 2u);
    EXPECT_EQ(view.arraySize, 1u);
    EXPECT_EQ(view.componentMapping, 0x1688u);
    const D3D12TextureViewInfo past =
        makeTextureViewInfo(textureOf(4, 4, 1), viewOf(RenderTextureViewDimension::TEXTURE_2D, 6, 1, 9, 1));
    // Starting past the end gives 0. The subtraction has to be guarded, since 4 - 6 on unsigned
    // numbers would wrap to a huge count and pass the clamp.
    EXPECT_EQ(past.mipLevels, 0u);
    EXPECT_EQ(past.arraySize, 0u);
}

// Layer count and sample count choose between the variants: more than one layer selects the array
// form, and more than one sample the multisampled form of a 2D view. For cubes, 6 layers make a
// single cube and 12 make an array.
TEST(D3D12Views, ShaderResourceDimensionsFollowTheViewAndSampleCount) {
    using D = RenderTextureViewDimension;
    const struct {
        D dimension;
        uint32_t arraySize;
        uint32_t samples;
        D3D12_SRV_DIMENSION srv;
    } cases[] = {
        {D::TEXTURE_1D, 1, 1, D3D12_SRV_DIMENSION_TEXTURE1D},
        {D::TEXTURE_1D, 2, 1, D3D12_SRV_DIMENSION_TEXTURE1DARRAY},
        {D::TEXTURE_2D, 1, 1, D3D12_SRV_DIMENSION_TEXTURE2D},
        {D::TEXTURE_2D, 3, 1, D3D12_SRV_DIMENSION_TEXTURE2DARRAY},
        {D::TEXTURE_2D, 1, 4, D3D12_SRV_DIMENSION_TEXTURE2DMS},
        {D::TEXTURE_2D, 3, 4, D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY},
        {D::TEXTURE_3D, 1, 1, D3D12_SRV_DIMENSION_TEXTURE3D},
        {D::TEXTURE_CUBE, 6, 1, D3D12_SRV_DIMENSION_TEXTURECUBE},
        {D::TEXTURE_CUBE, 12, 1, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY},
        {D::UNKNOWN, 1, 1, D3D12_SRV_DIMENSION_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(uint32_t(c.srv));
        // Twelve layers are enough for the largest case, so the requested layer count is not
        // clamped and still decides the dimension.
        const RenderTextureDesc texture = textureOf(4, 12, c.samples);
        const D3D12TextureViewInfo view = makeTextureViewInfo(texture, viewOf(c.dimension, 1, 8, 0, c.arraySize));
        const D3D12_SHADER_RESOURCE_VIEW_DESC srv = makeTextureSRV(view, c.samples);
        EXPECT_EQ(srv.ViewDimension, c.srv);
        EXPECT_EQ(srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(srv.Shader4ComponentMapping, 0x1688u);
    }
    const D3D12TextureViewInfo cubes = makeTextureViewInfo(textureOf(4, 12, 1), viewOf(D::TEXTURE_CUBE, 1, 8, 0, 12));
    const D3D12_SHADER_RESOURCE_VIEW_DESC cubeArray = makeTextureSRV(cubes, 1);
    EXPECT_EQ(cubeArray.TextureCubeArray.MostDetailedMip, 1u);
    // The view asks for 8 mips from mip 1 of a texture with 4, which leaves 3. The cube count is
    // the layer count divided by six: 12 / 6 = 2.
    EXPECT_EQ(cubeArray.TextureCubeArray.MipLevels, 3u);
    EXPECT_EQ(cubeArray.TextureCubeArray.NumCubes, 2u);
    // A null view has no resource to take a format or dimension from, so both are given
    // explicitly.
    const D3D12_SHADER_RESOURCE_VIEW_DESC null = makeNullTextureSRV();
    EXPECT_EQ(null.Format, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(null.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(null.Texture2D.MipLevels, 0u);
}

// D3D12 has no cube dimension for unordered access, so a cube view yields UNKNOWN, while the other
// kinds split into single and array forms as for shader resources.
TEST(D3D12Views, UnorderedAccessDimensions) {
    using D = RenderTextureViewDimension;
    const struct {
        D dimension;
        uint32_t arraySize;
        D3D12_UAV_DIMENSION uav;
    } cases[] = {
        {D::TEXTURE_1D, 1, D3D12_UAV_DIMENSION_TEXTURE1D}, {D::TEXTURE_1D, 2, D3D12_UAV_DIMENSION_TEXTURE1DARRAY},
        {D::TEXTURE_2D, 1, D3D12_UAV_DIMENSION_TEXTURE2D}, {D::TEXTURE_2D, 2, D3D12_UAV_DIMENSION_TEXTURE2DARRAY},
        {D::TEXTURE_3D, 1, D3D12_UAV_DIMENSION_TEXTURE3D}, {D::TEXTURE_CUBE, 6, D3D12_UAV_DIMENSION_UNKNOWN},
    };
    for (const auto& c : cases) {
        const D3D12TextureViewInfo view =
            makeTextureViewInfo(textureOf(2, 6, 1), viewOf(c.dimension, 1, 1, 0, c.arraySize));
        EXPECT_EQ(makeTextureUAV(view).ViewDimension, c.uav);
    }
    // Distinct values for mip 1, first layer 2 and layer count 3 make a mix-up of fields visible.
    // Layers 2 to 4 exist in a texture of 6, so nothing is clamped.
    const D3D12TextureViewInfo array = makeTextureViewInfo(textureOf(2, 6, 1), viewOf(D::TEXTURE_2D, 1, 1, 2, 3));
    const D3D12_UNORDERED_ACCESS_VIEW_DESC uav = makeTextureUAV(array);
    EXPECT_EQ(uav.Texture2DArray.MipSlice, 1u);
    EXPECT_EQ(uav.Texture2DArray.FirstArraySlice, 2u);
    EXPECT_EQ(uav.Texture2DArray.ArraySize, 3u);
}

// Each case gives a range type with its buffer and view, and expects either one kind of descriptor
// with its element range or NONE when no valid descriptor can be made.
TEST(D3D12Views, BufferDescriptorsByRangeType) {
    using T = RenderDescriptorRangeType;
    using K = D3D12BufferDescriptor::Kind;
    // A stride of 16 bytes, starting at element 2. The zero stride below must be caught before it
    // is used as a divisor.
    const RenderBufferStructuredView structured{16, 2};
    const RenderBufferStructuredView zeroStride{0, 0};
    const struct {
        const char* name;
        // The inputs are range type, GPU address, view size, buffer size, structured view and
        // format. A view size of 0 means the rest of the buffer: 160 bytes hold 160 / 16 = 10
        // elements, less the 2 skipped leaves 8. An explicit size of 64 gives 64 / 16 = 4.
        D3D12BufferDescriptorInput input;
        K kind;
        // Expected DXGI number, 0 where none applies. Formatted buffers divide the size by the
        // bytes of one element, so 64 bytes of R32_UINT (42) make 16; byte-address buffers use 39,
        // a typeless 32-bit format, so 100 bytes make 25.
        uint32_t format;
        uint64_t first;
        uint32_t count;
    } cases[] = {
        {"constant 100 bytes", {T::CONSTANT_BUFFER, 0x1000, 0, 100, nullptr, UNKNOWN}, K::CBV, 0, 0, 256},
        {"formatted R32_UINT", {T::FORMATTED_BUFFER, 0, 0, 64, nullptr, R32_UINT}, K::SRV, 42, 0, 16},
        {"formatted without a view", {T::FORMATTED_BUFFER, 0, 0, 64, nullptr, UNKNOWN}, K::NONE, 0, 0, 0},
        {"read-write formatted R16", {T::READ_WRITE_FORMATTED_BUFFER, 0, 32, 64, nullptr, R16_UINT}, K::UAV, 57, 0, 16},
        {"structured to the end", {T::STRUCTURED_BUFFER, 0, 0, 160, &structured, UNKNOWN}, K::SRV, 0, 2, 8},
        {"structured of a given size", {T::STRUCTURED_BUFFER, 0, 64, 160, &structured, UNKNOWN}, K::SRV, 0, 2, 4},
        {"structured without a stride", {T::STRUCTURED_BUFFER, 0, 0, 160, &zeroStride, UNKNOWN}, K::NONE, 0, 0, 0},
        {"structured starting past the end",
         {T::READ_WRITE_STRUCTURED_BUFFER, 0, 0, 16, &structured, UNKNOWN},
         K::NONE,
         0,
         0,
         0},
        {"read-write structured", {T::READ_WRITE_STRUCTURED_BUFFER, 0, 0, 160, &structured, UNKNOWN}, K::UAV, 0, 2, 8},
        {"byte address", {T::BYTE_ADDRESS_BUFFER, 0, 0, 100, nullptr, UNKNOWN}, K::SRV, 39, 0, 25},
        {"read-write byte address",
         {T::READ_WRITE_BYTE_ADDRESS_BUFFER, 0, 0, 100, nullptr, UNKNOWN},
         K::UAV,
         39,
         0,
         25},
        {"texture", {T::TEXTURE, 0, 0, 100, nullptr, UNKNOWN}, K::NONE, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const D3D12BufferDescriptor descriptor = makeBufferDescriptor(c.input);
        // Stops the test on a mismatch, because the branches below read the description that
        // belongs to the expected kind. For NONE there is nothing further to check.
        ASSERT_EQ(descriptor.kind, c.kind);
        if (c.kind == K::CBV) {
            EXPECT_EQ(descriptor.cbv.BufferLocation, 0x1000u);
            EXPECT_EQ(descriptor.cbv.SizeInBytes, c.count);
        } else if (c.kind == K::SRV) {
            EXPECT_EQ(descriptor.srv.ViewDimension, D3D12_SRV_DIMENSION_BUFFER);
            EXPECT_EQ(uint32_t(descriptor.srv.Format), c.format);
            EXPECT_EQ(descriptor.srv.Buffer.FirstElement, c.first);
            EXPECT_EQ(descriptor.srv.Buffer.NumElements, c.count);
            EXPECT_EQ(descriptor.srv.Shader4ComponentMapping, 0x1688u);
            // Only byte-address cases use format 39, so it doubles as the sign that the view must
            // carry the raw flag.
            EXPECT_EQ(descriptor.srv.Buffer.Flags,
                      c.format == 39 ? D3D12_BUFFER_SRV_FLAG_RAW : D3D12_BUFFER_SRV_FLAG_NONE);
        } else if (c.kind == K::UAV) {
            EXPECT_EQ(descriptor.uav.ViewDimension, D3D12_UAV_DIMENSION_BUFFER);
            EXPECT_EQ(uint32_t(descriptor.uav.Format), c.format);
            EXPECT_EQ(descriptor.uav.Buffer.FirstElement, c.first);
            EXPECT_EQ(descriptor.uav.Buffer.NumElements, c.count);
            EXPECT_EQ(descriptor.uav.Buffer.CounterOffsetInBytes, 0u);
        }
    }
}

// The build returns null on success and a non-null reason on failure. Unknown and the value 4 just
// past the end are both refused, and the same state object can be built again afterwards.
TEST(D3D12PipelineState, CullModeOutsideNoneFrontBackGivesAReason) {
    RenderGraphicsPipelineDesc desc;
    D3D12GraphicsPipelineState state;
    desc.cullMode = RenderCullMode::UNKNOWN;
    EXPECT_NE(state.build(desc), nullptr);
    desc.cullMode = RenderCullMode(4);
    EXPECT_NE(state.build(desc), nullptr);
    desc.cullMode = RenderCullMode::BACK;
    EXPECT_EQ(state.build(desc), nullptr);
    EXPECT_EQ(state.desc.RasterizerState.CullMode, D3D12_CULL_MODE_BACK);
}

// Translates one description with almost every field set to something other than its default, then
// changes the topology and builds into the same state again.
TEST(D3D12PipelineState, FixedFunctionStateFromTheDescription) {
    // A slot is its index, its stride and whether it advances per vertex or per instance. The
    // elements name their slot by index, and the step rates checked at the end come from there.
    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {1, 8, RenderInputSlotClassification::PER_INSTANCE_DATA}};
    RenderInputElement elements[2];
    elements[0].semanticName = "POSITION";
    elements[0].format = R32G32B32A32_FLOAT;
    elements[0].slotIndex = 0;
    elements[1].semanticName = "TEXCOORD";
    elements[1].semanticIndex = 2;
    elements[1].format = R32G32_FLOAT;
    elements[1].slotIndex = 1;
    elements[1].alignedByteOffset = 4;
    RenderGraphicsPipelineDesc desc;
    desc.cullMode = RenderCullMode::FRONT;
    desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    // A triangle fan still belongs to the triangle type, but there is no topology to draw it with,
    // so the build succeeds and drawTopology stays undefined.
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_FAN;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    // Depth testing is enabled but the function is unknown, so the fallback NEVER is expected.
    desc.depthFunction = RenderComparisonFunction::UNKNOWN;
    desc.stencilEnabled = true;
    // The D3D12 stencil masks are 8 bits wide: 0x1F0 loses its top bit and becomes 0xF0, while
    // 0x3C fits and is kept.
    desc.stencilReadMask = 0x1F0;
    desc.stencilWriteMask = 0x3C;
    desc.stencilFrontFace.failOp = RenderStencilOp::REPLACE;
    desc.stencilBackFace.compareFunction = RenderComparisonFunction::EQUAL;
    desc.renderTargetCount = 2;
    desc.renderTargetFormat[0] = B8G8R8A8_UNORM;
    desc.renderTargetFormat[1] = R16G16B16A16_FLOAT;
    desc.renderTargetBlend[1].blendEnabled = true;
    desc.renderTargetBlend[1].srcBlend = RenderBlend::SRC1_ALPHA;
    desc.renderTargetBlend[1].dstBlend = RenderBlend::INV_SRC1_ALPHA;
    desc.renderTargetBlend[1].renderTargetWriteMask = 0x7;
    desc.logicOpEnabled = true;
    desc.logicOp = RenderLogicOperation::XOR;
    desc.depthTargetFormat = R32G8X24_TYPELESS;
    desc.multisampling.sampleCount = 4;
    desc.inputSlots = slots;
    desc.inputSlotsCount = 2;
    desc.inputElements = elements;
    desc.inputElementsCount = 2;
    D3D12GraphicsPipelineState state;
    ASSERT_EQ(state.build(desc), nullptr);
    // A reference, not a copy: once the state is built again below, it would show the new values,
    // so the later checks go through state.desc.
    const D3D12_GRAPHICS_PIPELINE_STATE_DESC& d = state.desc;
    EXPECT_EQ(d.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    EXPECT_EQ(state.drawTopology, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED);
    EXPECT_EQ(d.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);
    EXPECT_EQ(d.SampleMask, 0xFFFFFFFFu);
    EXPECT_TRUE(d.RasterizerState.FrontCounterClockwise);
    EXPECT_EQ(d.RasterizerState.CullMode, D3D12_CULL_MODE_FRONT);
    EXPECT_EQ(d.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
    EXPECT_EQ(d.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(d.DepthStencilState.StencilReadMask, 0xF0u);
    EXPECT_EQ(d.DepthStencilState.StencilWriteMask, 0x3Cu);
    EXPECT_EQ(d.DepthStencilState.FrontFace.StencilFailOp, D3D12_STENCIL_OP_REPLACE);
    // The pass operation was not set in the description and comes out as KEEP.
    EXPECT_EQ(d.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_KEEP);
    EXPECT_EQ(d.DepthStencilState.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
    EXPECT_EQ(d.NumRenderTargets, 2u);
    EXPECT_EQ(uint32_t(d.RTVFormats[0]), 87u);
    EXPECT_EQ(uint32_t(d.RTVFormats[1]), 10u);
    // The typeless format 19 turns into the real depth-stencil format 20 for the depth target,
    // unlike the shader view of the same format, which gets 21.
    EXPECT_EQ(uint32_t(d.DSVFormat), 20u);
    EXPECT_EQ(d.SampleDesc.Count, 4u);
    EXPECT_FALSE(d.BlendState.IndependentBlendEnable);
    EXPECT_FALSE(d.BlendState.RenderTarget[0].BlendEnable);
    EXPECT_TRUE(d.BlendState.RenderTarget[1].BlendEnable);
    EXPECT_EQ(d.BlendState.RenderTarget[1].SrcBlend, D3D12_BLEND_SRC1_ALPHA);
    EXPECT_EQ(d.BlendState.RenderTarget[1].DestBlend, D3D12_BLEND_INV_SRC1_ALPHA);
    EXPECT_EQ(d.BlendState.RenderTarget[1].RenderTargetWriteMask, 0x7u);
    // The logic operation is written to the last of the eight target entries as well, although
    // only two targets are in use.
    EXPECT_TRUE(d.BlendState.RenderTarget[7].LogicOpEnable);
    EXPECT_EQ(d.BlendState.RenderTarget[7].LogicOp, D3D12_LOGIC_OP_XOR);
    ASSERT_EQ(d.InputLayout.NumElements, 2u);
    EXPECT_STREQ(d.InputLayout.pInputElementDescs[1].SemanticName, "TEXCOORD");
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].SemanticIndex, 2u);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].AlignedByteOffset, 4u);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[0].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA);
    // D3D12 requires a step rate of 0 for per-vertex data. The per-instance element gets 1, so it
    // advances with each instance.
    EXPECT_EQ(d.InputLayout.pInputElementDescs[0].InstanceDataStepRate, 0u);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
    EXPECT_EQ(d.InputLayout.pInputElementDescs[1].InstanceDataStepRate, 1u);

    desc.primitiveTopology = RenderPrimitiveTopology::LINE_STRIP;
    ASSERT_EQ(state.build(desc), nullptr);
    // Strip topologies turn on the cut value 0xFFFF, which ends one strip and starts the next
    // within an index buffer. The earlier fan build left it disabled, so this also shows that a
    // rebuild replaces the old value.
    EXPECT_EQ(state.desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
    EXPECT_EQ(state.desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
    EXPECT_EQ(state.drawTopology, D3D_PRIMITIVE_TOPOLOGY_LINESTRIP);
}

} // namespace
} // namespace trelm::test
