// Descriptor-set slots and the root-signature shape, which must agree on where each descriptor lives.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "d3d12_rules.h"
#include "trelm/render_builders.h"

namespace trelm::test {
namespace {

using Heap = D3D12DescriptorSetLayout::Heap;
using Type = RenderDescriptorRangeType;

// Views and samplers live in separate heaps, so each kind has its own running offset. The constant
// buffer is flat index 3 but view offset 2, because the sampler at flat index 2 uses up a sampler
// offset instead of a view one. Index 4 is one past the last descriptor and must report no heap.
TEST(D3D12DescriptorSetLayout, ViewsAndSamplersCountApart) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addTexture(0, 2);
    builder.addSampler(2);
    builder.addConstantBuffer(3);
    builder.end();
    const D3D12DescriptorSetLayout layout(builder.getDesc());
    EXPECT_EQ(layout.viewCount(), 3u);
    EXPECT_EQ(layout.samplerCount(), 1u);
    const struct {
        uint32_t index;
        Heap heap;
        Type type;
        uint32_t offset;
    } expected[] = {
        {0, Heap::VIEW, Type::TEXTURE, 0},    {1, Heap::VIEW, Type::TEXTURE, 1},
        {2, Heap::SAMPLER, Type::SAMPLER, 0}, {3, Heap::VIEW, Type::CONSTANT_BUFFER, 2},
        {4, Heap::NONE, Type::UNKNOWN, 0},
    };
    // The expectations are keyed by flat index, the position counted over all ranges in the order
    // they were added, and not by shader register.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        const D3D12DescriptorSetLayout::Slot slot = layout.slotOf(e.index);
        EXPECT_EQ(slot.heap, e.heap);
        EXPECT_EQ(slot.type, e.type);
        EXPECT_EQ(slot.offset, e.offset);
    }
}

// The size given to `end` replaces the 8192 of the last range, so the set holds 1 + 100 = 101
// views in two ranges. Flat index 1 + k reaches element k of the boundless range, which makes
// index 100 the last valid one.
TEST(D3D12DescriptorSetLayout, BoundlessRangeAddressesConsecutiveSlotsUpToItsSize) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addTexture(0);
    builder.addTexture(1, 8192);
    builder.end(true, 100);
    const D3D12DescriptorSetLayout layout(builder.getDesc());
    EXPECT_EQ(layout.viewCount(), 101u);
    EXPECT_EQ(layout.entryCount(), 2u);
    // `heapSlot` adds the set's start in the heap to the descriptor's offset. A start other than 0
    // shows that the result is a position in the heap and not one in the set.
    uint32_t slot = 0;
    const uint32_t start = 4000;
    ASSERT_TRUE(layout.heapSlot(5, Heap::VIEW, start, layout.viewCount(), slot));
    EXPECT_EQ(slot, start + 5);
    ASSERT_TRUE(layout.heapSlot(100, Heap::VIEW, start, layout.viewCount(), slot));
    EXPECT_EQ(slot, start + 100);
    // Past the boundless range's size a write would land in the next set's descriptors.
    EXPECT_FALSE(layout.heapSlot(101, Heap::VIEW, start, layout.viewCount(), slot));
    // An index far outside must be refused just like the first one past the end, and not be taken
    // as another element of the range.
    EXPECT_FALSE(layout.heapSlot(70000, Heap::VIEW, start, layout.viewCount(), slot));
}

// `heapSlot` is the gate in front of each descriptor write. It returns false and leaves its output
// alone when the allocated range is empty, when the index is past the set, or when the descriptor
// belongs to the other heap.
TEST(D3D12DescriptorSetLayout, WritesReachNothingWhenTheAllocationFailedOrTheIndexIsOutside) {
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addConstantBuffer(0);
    builder.addTexture(1, 2);
    builder.addSampler(3);
    builder.end();
    const D3D12DescriptorSetLayout layout(builder.getDesc());
    // 99 is a marker that no lookup here would produce, so the later check on it shows that
    // refused calls did not write to the output.
    uint32_t slot = 99;
    // A failed allocation leaves the set an empty range at 0; no write may reach slot 0 of the heap.
    EXPECT_FALSE(layout.heapSlot(0, Heap::VIEW, 0, 0, slot));
    // Flat index 3 is a real sampler with offset 0. Only the count of 0 makes this call fail.
    EXPECT_FALSE(layout.heapSlot(3, Heap::SAMPLER, 0, 0, slot));
    EXPECT_EQ(slot, 99u);
    // A bounded set ends at its last descriptor.
    EXPECT_FALSE(layout.heapSlot(4, Heap::VIEW, 10, layout.viewCount(), slot));
    // A sampler write into a view slot, or a view write into the sampler slot, reaches nothing.
    EXPECT_FALSE(layout.heapSlot(1, Heap::SAMPLER, 10, layout.samplerCount(), slot));
    EXPECT_FALSE(layout.heapSlot(3, Heap::VIEW, 10, layout.viewCount(), slot));
    // The same index with the matching heap succeeds. The sampler is the first in its heap range,
    // so start 10 + offset 0 gives slot 10, although its flat index is 3.
    ASSERT_TRUE(layout.heapSlot(3, Heap::SAMPLER, 10, layout.samplerCount(), slot));
    EXPECT_EQ(slot, 10u);
}

// Finds the root table holding descriptor `index` of set `setIndex` and returns its offset in that
// table, by walking the set's ranges the way a shader's registers name them.
struct TableLookup {
    // Stays false for an immutable sampler, for an index past the last range, and when no range of
    // the chosen table has the right register and space.
    bool found = false;
    // Tells which of the set's two tables was searched. It is set before the search, so it means
    // something only once `found` is true.
    bool sampler = false;
    uint32_t offset = 0;
};

// Works out the offset from the root signature alone, without asking `D3D12DescriptorSetLayout`,
// so that the two can be compared as independent results. Table ranges are matched by base
// register and by space, where the space is the set's index. The range type is not compared, so a
// set passed in here must not use one register for two kinds of view.
TableLookup lookUpInTables(const D3D12RootSignatureShape& shape, uint32_t setIndex, const RenderDescriptorSetDesc& set,
                           uint32_t index) {
    TableLookup lookup;
    // The flat index of the current range's first descriptor. In the raster set below, the ranges
    // of 1, 5, 9 and 9 descriptors put the constant buffer at register 25 on flat index 24.
    uint32_t first = 0;
    for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
        const RenderDescriptorRange& range = set.descriptorRanges[r];
        if (index >= first && index < first + range.count) {
            // An immutable sampler becomes a static sampler of the root signature and has no place
            // in a table, so the search ends here with `found` still false.
            if (range.immutableSampler != nullptr) {
                return lookup;
            }
            lookup.sampler = range.type == Type::SAMPLER;
            const uint32_t rootIndex =
                lookup.sampler ? shape.setSamplerRootIndices[setIndex] : shape.setViewRootIndices[setIndex];
            // The checked access matters because a set without a table of some kind still has a
            // root index for it, which can be one past the last parameter.
            const D3D12_ROOT_PARAMETER& table = shape.parameters.at(rootIndex);
            EXPECT_EQ(table.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
            for (uint32_t t = 0; t < table.DescriptorTable.NumDescriptorRanges; t++) {
                const D3D12_DESCRIPTOR_RANGE& tableRange = table.DescriptorTable.pDescriptorRanges[t];
                if (tableRange.BaseShaderRegister == range.binding && tableRange.RegisterSpace == setIndex) {
                    lookup.found = true;
                    // The table stores one offset for the whole range, so the position inside the
                    // range is added. For the third texture of a range that starts the table this
                    // gives 0 + 2.
                    lookup.offset = tableRange.OffsetInDescriptorsFromTableStart + (index - first);
                }
            }
            return lookup;
        }
        first += range.count;
    }
    return lookup;
}

// A shader finds a descriptor through the root table's offsets, while a write finds it through the
// layout's slots. If the two differ by even one, the shader reads a different descriptor from the
// one written, so each case compares them for every flat index.
TEST(D3D12DescriptorSetLayout, EveryDescriptorsSlotIsItsRootTableOffset) {
    auto sampler = std::make_unique<D3D12Sampler>(nullptr, RenderSamplerDesc());
    const RenderSampler* samplers[18];
    // One sampler object stands behind all 18 entries. The array holds plain pointers, so the
    // `unique_ptr` has to stay alive while the builders and shapes use them.
    for (auto& entry : samplers) {
        entry = sampler.get();
    }
    // Immutable samplers first, in the middle and last, and the raster set's shape: 18 of them
    // between its structured buffers and the constant buffer that follows.
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything and get the
        // sampler array as an argument.
        void (*fill)(RenderDescriptorSetBuilder& builder, const RenderSampler* const* samplers);
    };
    const Case cases[] = {
        {"first",
         [](RenderDescriptorSetBuilder& b, const RenderSampler* const* s) {
             b.addImmutableSampler(0, s, 1);
             b.addTexture(1);
             b.addSampler(2, 2);
             b.addConstantBuffer(4);
         }},
        {"middle",
         [](RenderDescriptorSetBuilder& b, const RenderSampler* const* s) {
             // Textures take views 0 to 2, the two immutable samplers take nothing, the sampler is
             // sampler offset 0, and the read-write textures go on at views 3 and 4. Counting the
             // immutable samplers would move them to 5 and 6.
             b.addTexture(0, 3);
             b.addImmutableSampler(3, s, 2);
             b.addSampler(5);
             b.addReadWriteTexture(6, 2);
         }},
        {"last",
         [](RenderDescriptorSetBuilder& b, const RenderSampler* const* s) {
             b.addStructuredBuffer(0);
             b.addSampler(1);
             b.addImmutableSampler(2, s, 3);
         }},
        {"raster",
         [](RenderDescriptorSetBuilder& b, const RenderSampler* const* s) {
             b.addConstantBuffer(1);
             b.addStructuredBuffer(2, 5);
             b.addImmutableSampler(7, s, 9);
             b.addImmutableSampler(16, s + 9, 9);
             b.addConstantBuffer(25);
             // Register 26 is left out, so from here on registers run two ahead of flat indices:
             // this range starts at register 27 and flat index 25. A layout that mixed up the two
             // numbers would fail in this case.
             b.addByteAddressBuffer(27, 9);
             b.addStructuredBuffer(36, 5);
             b.addReadWriteFormattedBuffer(41, 4);
             b.addReadWriteTexture(45, 22);
             b.addTexture(67);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderDescriptorSetBuilder setBuilder;
        setBuilder.begin();
        c.fill(setBuilder, samplers);
        setBuilder.end();
        RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        // The push constant takes root parameter 0 and moves the set's tables up, so a root index
        // that was confused with the set index would not go unnoticed.
        layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
        layoutBuilder.addDescriptorSet(setBuilder);
        layoutBuilder.end();
        D3D12RootSignatureShape shape;
        shape.build(layoutBuilder.getDesc());
        // The layout is built from the same set description that the shape was built from, so a
        // mismatch can only come from how each of them counts.
        const RenderDescriptorSetDesc& set = layoutBuilder.getDesc().descriptorSetDescs[0];
        const D3D12DescriptorSetLayout layout(set);

        uint32_t descriptorCount = 0;
        uint32_t immutableCount = 0;
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            descriptorCount += set.descriptorRanges[r].count;
            immutableCount += set.descriptorRanges[r].immutableSampler != nullptr ? set.descriptorRanges[r].count : 0;
        }
        EXPECT_EQ(shape.staticSamplers.size(), immutableCount);
        // Each descriptor is counted exactly once, as a view, a sampler or an immutable sampler.
        // The raster set gives 48 + 0 + 18 = 66.
        EXPECT_EQ(layout.viewCount() + layout.samplerCount() + immutableCount, descriptorCount);
        for (uint32_t i = 0; i < descriptorCount; i++) {
            SCOPED_TRACE(i);
            const TableLookup lookup = lookUpInTables(shape, 0, set, i);
            const D3D12DescriptorSetLayout::Slot slot = layout.slotOf(i);
            // A range that is wrongly absent from its table also ends up here, and the check then
            // fails if the layout gives that descriptor a slot.
            if (!lookup.found) {
                EXPECT_EQ(slot.heap, Heap::NONE) << "an immutable sampler takes no slot";
                continue;
            }
            EXPECT_EQ(slot.heap, lookup.sampler ? Heap::SAMPLER : Heap::VIEW);
            EXPECT_EQ(slot.offset, lookup.offset);
        }
    }
}

// Immutable samplers use up flat indices but no heap slots. Callers can go on using the index the
// builder returned, while the heap range stays packed.
TEST(D3D12DescriptorSetLayout, RasterSetKeepsItsFlatIndices) {
    auto sampler = std::make_unique<D3D12Sampler>(nullptr, RenderSamplerDesc());
    const RenderSampler* samplers[18] = {};
    for (auto& entry : samplers) {
        entry = sampler.get();
    }
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addConstantBuffer(1);
    builder.addStructuredBuffer(2, 5);
    builder.addImmutableSampler(7, samplers, 9);
    builder.addImmutableSampler(16, samplers + 9, 9);
    // The builder returns the flat index of the range's first descriptor, 1 + 5 + 9 + 9 = 24, and
    // not the register 25 it was given.
    const uint32_t rtParams = builder.addConstantBuffer(25);
    builder.end();
    EXPECT_EQ(rtParams, 24u);
    const D3D12DescriptorSetLayout layout(builder.getDesc());
    // RtParams keeps flat index 24 and is the seventh view after the first constant buffer and
    // five structured buffers; the samplers before it take no slot, and writes to them do nothing.
    EXPECT_EQ(layout.slotOf(24).heap, Heap::VIEW);
    EXPECT_EQ(layout.slotOf(24).offset, 6u);
    EXPECT_EQ(layout.viewCount(), 7u);
    EXPECT_EQ(layout.samplerCount(), 0u);
    uint32_t slot = 0;
    // Flat index 6 is the first immutable sampler. The count of 16 leaves ample room, so the
    // refusal comes from the missing slot and not from an empty range, and it must hold for both
    // heaps.
    EXPECT_FALSE(layout.heapSlot(6, Heap::SAMPLER, 0, 16, slot));
    EXPECT_FALSE(layout.heapSlot(6, Heap::VIEW, 0, 16, slot));
}

// Fixes the order of root parameters, which later calls address by number: two push constants at 0
// and 1, the set's view table at 2, its sampler table at 3, and the root descriptors at 4 to 6.
TEST(D3D12RootSignatureShape, PushConstantsThenTablesPerSetThenRootDescriptors) {
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    setBuilder.addTexture(0);
    setBuilder.addTexture(1);
    setBuilder.addSampler(2);
    setBuilder.addConstantBuffer(3);
    setBuilder.end();
    RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 0, 4, RenderShaderStageFlag::VERTEX);
    builder.addPushConstant(1, 0, 0, 5, RenderShaderStageFlag::PIXEL);
    builder.addDescriptorSet(setBuilder);
    builder.addRootDescriptor(4, 1, RenderRootDescriptorType::CONSTANT_BUFFER);
    builder.addRootDescriptor(5, 1, RenderRootDescriptorType::SHADER_RESOURCE);
    builder.addRootDescriptor(6, 1, RenderRootDescriptorType::UNORDERED_ACCESS);
    builder.end();
    D3D12RootSignatureShape shape;
    shape.build(builder.getDesc());

    ASSERT_EQ(shape.parameters.size(), 7u);
    EXPECT_EQ(shape.parameters[0].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    EXPECT_EQ(shape.parameters[0].Constants.Num32BitValues, 1u);
    // Sizes are in bytes and are rounded up to whole 32-bit values, so 5 bytes need two.
    EXPECT_EQ(shape.parameters[1].Constants.Num32BitValues, 2u);
    EXPECT_EQ(shape.parameters[1].Constants.ShaderRegister, 1u);
    // The range was declared for the pixel stage only, yet the parameter is visible to all stages.
    EXPECT_EQ(shape.parameters[1].ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);

    const D3D12_ROOT_PARAMETER& views = shape.parameters[2];
    ASSERT_EQ(views.ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(views.DescriptorTable.NumDescriptorRanges, 3u);
    // The constant buffer is the set's fourth descriptor but the third view, so its offset is 2.
    // The sampler before it is in the other table.
    const uint32_t expectedOffsets[] = {0, 1, 2};
    const D3D12_DESCRIPTOR_RANGE_TYPE expectedTypes[] = {
        D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_SRV, D3D12_DESCRIPTOR_RANGE_TYPE_CBV};
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(views.DescriptorTable.pDescriptorRanges[i].OffsetInDescriptorsFromTableStart, expectedOffsets[i]);
        EXPECT_EQ(views.DescriptorTable.pDescriptorRanges[i].RangeType, expectedTypes[i]);
        EXPECT_EQ(views.DescriptorTable.pDescriptorRanges[i].NumDescriptors, 1u);
    }
    const D3D12_ROOT_PARAMETER& samplerTable = shape.parameters[3];
    ASSERT_EQ(samplerTable.DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(samplerTable.DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    EXPECT_EQ(samplerTable.DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 2u);
    EXPECT_EQ(shape.setViewRootIndices, std::vector<uint32_t>({2}));
    EXPECT_EQ(shape.setSamplerRootIndices, std::vector<uint32_t>({3}));

    const D3D12_ROOT_PARAMETER_TYPE rootTypes[] = {D3D12_ROOT_PARAMETER_TYPE_CBV, D3D12_ROOT_PARAMETER_TYPE_SRV,
                                                   D3D12_ROOT_PARAMETER_TYPE_UAV};
    ASSERT_EQ(shape.rootDescriptors.size(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(shape.parameters[4 + i].ParameterType, rootTypes[i]);
        // The registers 4 to 6 were chosen equal to the root indices, so `4 + i` serves for both
        // here. They are separate numbers in general.
        EXPECT_EQ(shape.parameters[4 + i].Descriptor.ShaderRegister, 4 + i);
        EXPECT_EQ(shape.parameters[4 + i].Descriptor.RegisterSpace, 1u);
        EXPECT_EQ(shape.rootDescriptors[i].rootIndex, 4 + i);
    }
    EXPECT_EQ(shape.desc.NumParameters, 7u);
    // The description points into the shape's own parameter array, so it can be used only while
    // the shape lives and that array is not reallocated.
    EXPECT_EQ(shape.desc.pParameters, shape.parameters.data());
    EXPECT_EQ(shape.desc.Flags, D3D12_ROOT_SIGNATURE_FLAG_NONE);
}

// Checks a set that needs no table, followed by a boundless set, once as a local root signature
// and once as one that allows an input layout.
TEST(D3D12RootSignatureShape, ImmutableOnlySetAndBoundlessRangeAndFlags) {
    RenderSamplerDesc samplerDesc;
    samplerDesc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    samplerDesc.shaderVisibility = RenderShaderVisibility::PIXEL;
    samplerDesc.addressU = RenderTextureAddressMode::CLAMP;
    auto sampler = std::make_unique<D3D12Sampler>(nullptr, samplerDesc);
    const RenderSampler* samplers[2] = {sampler.get(), sampler.get()};

    RenderDescriptorSetBuilder immutableOnly;
    immutableOnly.begin();
    immutableOnly.addImmutableSampler(3, samplers, 2);
    immutableOnly.end();
    RenderDescriptorSetBuilder boundless;
    boundless.begin();
    boundless.addTexture(0, 8192);
    boundless.end(true, 10);

    for (const bool local : {false, true}) {
        RenderPipelineLayoutBuilder builder;
        // Exactly one of the two options is on in each pass, so each flag is checked alone: 0x80
        // marks a local root signature and 0x1 allows the input assembler's layout.
        builder.begin(local, !local);
        builder.addDescriptorSet(immutableOnly);
        builder.addDescriptorSet(boundless);
        builder.end();
        D3D12RootSignatureShape shape;
        shape.build(builder.getDesc());
        EXPECT_EQ(shape.desc.Flags, local ? 0x80 : 0x1);
        ASSERT_EQ(shape.parameters.size(), 1u);
        // The immutable-only set has no table: both of its indices are the next parameter's.
        EXPECT_EQ(shape.setViewRootIndices, std::vector<uint32_t>({0, 0}));
        // The boundless set has a view table at parameter 0 but no sampler table, so its sampler
        // index is 1, one past the only parameter. Such an index must not be used to bind
        // anything.
        EXPECT_EQ(shape.setSamplerRootIndices, std::vector<uint32_t>({0, 1}));
        // The table range is declared unbounded although the set was given a size of 10. The root
        // signature does not carry that limit; the descriptor-set layout enforces it when slots
        // are looked up.
        EXPECT_EQ(shape.parameters[0].DescriptorTable.pDescriptorRanges[0].NumDescriptors, UINT_MAX);
        EXPECT_EQ(shape.parameters[0].DescriptorTable.pDescriptorRanges[0].RegisterSpace, 1u);
        ASSERT_EQ(shape.staticSamplers.size(), 2u);
        for (uint32_t k = 0; k < 2; k++) {
            const D3D12_STATIC_SAMPLER_DESC& s = shape.staticSamplers[k];
            // One range of two immutable samplers becomes two static samplers on consecutive
            // registers, 3 and 4, in the space of set 0.
            EXPECT_EQ(s.ShaderRegister, 3 + k);
            EXPECT_EQ(s.RegisterSpace, 0u);
            EXPECT_EQ(s.BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
            EXPECT_EQ(s.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
            EXPECT_EQ(s.AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
            // The test sets no filter, so this value is what the default sampler description
            // translates to.
            EXPECT_EQ(s.Filter, D3D12_FILTER(0x15));
        }
        EXPECT_EQ(shape.desc.NumStaticSamplers, 2u);
    }
}

} // namespace
} // namespace trelm::test
