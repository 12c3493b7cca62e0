// Pure parts of the render interface: format sizes, the two builders and the factories.
#include <gtest/gtest.h>

#include "trelm/render_builders.h"
#include "trelm/render_interface.h"

namespace trelm {
namespace {

// Checks parts of the render interface that need no device: format sizes are compared with a
// table, and the two builders are filled and then read back through the desc they return. The
// order is begin, the add calls, end, then getDesc, and a second begin starts the same builder
// afresh. The sampler pointers are made-up addresses that are compared but never dereferenced. Two
// tests overwrite the caller's arrays after adding them, so a builder that stored only the
// caller's pointers would fail.
TEST(RenderInterfaceFactories, NoD3D12InterfaceWhereD3D12IsNotBuilt) {
    // Set-up code calls both factories on every platform and falls back on null.
    EXPECT_EQ(createD3D12Interface(), nullptr);
}

TEST(RenderFormatSize, TableOfSizes) {
    struct Case {
        // A plain integer rather than the enum, so the table can also hold a raw value such as
        // 200.
        uint32_t format;
        uint32_t size;
    };
    // Sizes are bytes per texel, or bytes per 4x4 block for the BC formats. R32G8X24 has 32 + 8 +
    // 24 = 64 bits, hence 8. The unknown format, the count and 200 all give 1 rather than 0.
    const Case cases[] = {
        {UNKNOWN, 1},
        {RENDER_FORMAT_COUNT, 1},
        {200, 1},
        {R32G32B32A32_FLOAT, 16},
        {R32G32B32_UINT, 12},
        {R16G16B16A16_SNORM, 8},
        {R32G32_SINT, 8},
        {B8G8R8A8_UNORM, 4},
        {D32_FLOAT, 4},
        {R32G8X24_TYPELESS, 8},
        {R32_SINT, 4},
        {R8G8_SINT, 2},
        {D16_UNORM, 2},
        {R16_SINT, 2},
        {R8_SINT, 1},
        {BC1_TYPELESS, 8},
        {BC2_TYPELESS, 16},
        {BC3_TYPELESS, 16},
        {BC4_TYPELESS, 8},
        {BC5_TYPELESS, 16},
        {BC6H_TYPELESS, 16},
        {BC7_TYPELESS, 16},
        {BC7_UNORM_SRGB, 16},
        {BC4_SNORM, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenderFormatSize(RenderFormat(c.format)), c.size) << "format " << c.format;
    }
}

TEST(RenderFormatSize, BlockCompressedRowPitch) {
    // A BC1 row 10 texels wide covers 3 blocks of 8 bytes.
    const uint32_t rowWidth = 10;
    // Adding 3 before the integer division rounds up: (10 + 3) / 4 = 3 blocks, 3 * 8 = 24 bytes.
    // Plain 10 / 4 would give 2 and drop the last two texels.
    EXPECT_EQ(RenderFormatSize(BC1_UNORM) * ((rowWidth + 3) / 4), 24u);
    EXPECT_TRUE(RenderFormatIsBlockCompressed(BC1_TYPELESS));
    EXPECT_TRUE(RenderFormatIsBlockCompressed(BC7_UNORM_SRGB));
    EXPECT_FALSE(RenderFormatIsBlockCompressed(R8_SINT));
}

TEST(RenderDescriptorSetBuilder, IndicesAndSamplerCopies) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    const RenderSampler* samplers[2] = {reinterpret_cast<const RenderSampler*>(0x10),
                                        reinterpret_cast<const RenderSampler*>(0x20)};
    EXPECT_EQ(builder.addConstantBuffer(0), 0u);
    EXPECT_EQ(builder.addImmutableSampler(1, samplers, 2), 1u);
    samplers[0] = nullptr; // the builder holds its own copy
    // The returned index counts descriptors, not ranges: the two samplers take 1 and 2, so the
    // texture lands on 3.
    EXPECT_EQ(builder.addTexture(2, 4), 3u);
    builder.end(true, 64);

    const RenderDescriptorSetDesc& desc = builder.getDesc();
    // Three ranges, although four descriptors were numbered. The assert stops the test before the
    // lines below index a missing range.
    ASSERT_EQ(desc.descriptorRangesCount, 3u);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 64u);
    EXPECT_EQ(desc.descriptorRanges[1].type, RenderDescriptorRangeType::SAMPLER);
    ASSERT_NE(desc.descriptorRanges[1].immutableSampler, nullptr);
    EXPECT_EQ(desc.descriptorRanges[1].immutableSampler[0], reinterpret_cast<const RenderSampler*>(0x10));
    EXPECT_EQ(desc.descriptorRanges[1].immutableSampler[1], reinterpret_cast<const RenderSampler*>(0x20));
    EXPECT_EQ(desc.descriptorRanges[2].immutableSampler, nullptr);

    builder.begin();
    EXPECT_EQ(builder.addSampler(0), 0u) << "begin starts counting again";
}

// The second set is far larger than the first, so storage shared by both sets has to grow after
// set 0 was added. A pointer into that storage taken too early would dangle.
TEST(RenderPipelineLayoutBuilder, SetsKeepTheirRangesWhenTheRangeVectorGrows) {
    const RenderSampler* samplers[3] = {reinterpret_cast<const RenderSampler*>(0x1),
                                        reinterpret_cast<const RenderSampler*>(0x2),
                                        reinterpret_cast<const RenderSampler*>(0x3)};
    std::vector<RenderDescriptorRange> first(3);
    for (uint32_t i = 0; i < 3; i++) {
        first[i].type = RenderDescriptorRangeType::TEXTURE;
        first[i].count = 1;
        first[i].binding = i;
    }
    std::vector<RenderDescriptorRange> second(40);
    for (uint32_t i = 0; i < 40; i++) {
        second[i].type = RenderDescriptorRangeType::CONSTANT_BUFFER;
        second[i].count = 1;
        // Bindings start at 100 so that a range of this set cannot be mistaken for one of the
        // first set, whose bindings are 0 to 2.
        second[i].binding = 100 + i;
    }
    // Range 5 keeps its binding of 105, so the loop over all 40 bindings holds for it too.
    second[5].type = RenderDescriptorRangeType::SAMPLER;
    second[5].count = 3;
    second[5].immutableSampler = samplers;

    RenderDescriptorSetDesc firstDesc;
    firstDesc.descriptorRanges = first.data();
    firstDesc.descriptorRangesCount = 3;
    RenderDescriptorSetDesc secondDesc;
    secondDesc.descriptorRanges = second.data();
    secondDesc.descriptorRangesCount = 40;

    RenderPipelineLayoutBuilder builder;
    builder.begin();
    EXPECT_EQ(builder.addDescriptorSet(firstDesc), 0u);
    EXPECT_EQ(builder.addDescriptorSet(secondDesc), 1u);
    builder.end();
    // The caller's arrays may go away once the sets are added.
    first.assign(3, RenderDescriptorRange());
    // Assigning the same number of elements overwrites them in place. A builder still pointing
    // here would read default ranges, and the binding checks below would fail.
    second.assign(40, RenderDescriptorRange());
    samplers[1] = nullptr;

    const RenderPipelineLayoutDesc& desc = builder.getDesc();
    ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(desc.descriptorSetDescs[0].descriptorRanges[i].binding, i);
        EXPECT_EQ(desc.descriptorSetDescs[0].descriptorRanges[i].type, RenderDescriptorRangeType::TEXTURE);
    }
    for (uint32_t i = 0; i < 40; i++) {
        EXPECT_EQ(desc.descriptorSetDescs[1].descriptorRanges[i].binding, 100 + i);
    }
    const RenderDescriptorRange& samplerRange = desc.descriptorSetDescs[1].descriptorRanges[5];
    ASSERT_NE(samplerRange.immutableSampler, nullptr);
    // The caller's entry 1 is null by now, so 0x2 can only come from a copy of the sampler array,
    // reached through the copied range.
    EXPECT_EQ(samplerRange.immutableSampler[1], reinterpret_cast<const RenderSampler*>(0x2));
    // A list to which nothing was added is reported as a null pointer with a count of 0.
    EXPECT_EQ(desc.pushConstantRanges, nullptr);
    EXPECT_EQ(desc.pushConstantRangesCount, 0u);
    EXPECT_EQ(desc.rootDescriptorDescs, nullptr);
    EXPECT_EQ(desc.rootDescriptorDescsCount, 0u);
}

TEST(RenderPipelineLayoutBuilder, PushConstantsRootDescriptorsAndFlags) {
    RenderPipelineLayoutBuilder builder;
    builder.begin(true, true);
    builder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::VERTEX);
    // Offset 16 places this range directly after the 16 units of the first one.
    builder.addPushConstant(1, 0, 16, 8, RenderShaderStageFlag::PIXEL);
    builder.addRootDescriptor(2, 1, RenderRootDescriptorType::SHADER_RESOURCE);
    builder.end();
    const RenderPipelineLayoutDesc& desc = builder.getDesc();
    EXPECT_TRUE(desc.isLocal);
    EXPECT_TRUE(desc.allowInputLayout);
    ASSERT_EQ(desc.pushConstantRangesCount, 2u);
    EXPECT_EQ(desc.pushConstantRanges[1].offset, 16u);
    EXPECT_EQ(desc.pushConstantRanges[1].stageFlags, RenderShaderStageFlag::PIXEL);
    ASSERT_EQ(desc.rootDescriptorDescsCount, 1u);
    EXPECT_EQ(desc.rootDescriptorDescs[0].type, RenderRootDescriptorType::SHADER_RESOURCE);
    EXPECT_EQ(desc.descriptorSetDescs, nullptr);

    // The reused builder has to drop the two push constant ranges, and begin without arguments has
    // to clear the local flag set earlier.
    builder.begin();
    builder.end();
    EXPECT_EQ(builder.getDesc().pushConstantRangesCount, 0u);
    EXPECT_FALSE(builder.getDesc().isLocal);
}

} // namespace
} // namespace trelm
