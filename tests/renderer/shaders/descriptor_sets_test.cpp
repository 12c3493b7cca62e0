// The descriptor-set definitions: every binding in order with its type, the flat indices the
// members hold, the raster set with and without ray tracing, the texture cache's two schemes and the
// texture array's capacity rule.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "recording_shader_library.h"
#include "vexil/descriptor_sets.h"

namespace Vexil::test {
namespace {

// These tests check what the descriptor-set classes declare by recording their descriptions
// instead of binding anything to a shader. A definition is built, its description is turned into a
// recorded shape, and the shape is compared as text or range by range with the expected layout.
// Definitions built without a device describe a layout only, while those given the fixture's
// device also create a set, which appears in the device's log. Set numbers in that log follow
// creation order, so adding or moving a creation within a test changes the numbers expected after
// it.
class DescriptorSetTest : public RecordingShaderLibraryTest {
protected:
    // The text form of a definition's ranges, with samplers named as the library's sets call them.
    std::string shape(const DescriptorSetDefinition& definition) {
        std::string text = describeSet(RecordedSetShape(definition.getDesc()));
        const struct {
            const SamplerSet& set;
            const char* prefix;
        } sets[] = {{library->linearSamplers, "linear."}, {library->nearestSamplers, "nearest."}};
        // Names are matched to the sampler set's pointers by position. The order here must follow
        // that of `pointers()`, or a correct definition would be reported under the wrong sampler
        // name.
        const char* names[] = {"wrapWrap",    "wrapMirror", "wrapClamp",   "mirrorWrap", "mirrorMirror",
                               "mirrorClamp", "clampWrap",  "clampMirror", "clampClamp", "borderBorder"};
        for (const auto& entry : sets) {
            const auto pointers = entry.set.pointers();
            for (size_t i = 0; i < pointers.size(); i++) {
                const std::string name = nameOf(pointers[i]);
                // Replace whole sampler names only ("sampler#1" must not match inside "sampler#10").
                for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
                    const size_t after = at + name.size();
                    // The character after the match decides: in "sampler#10" the text "sampler#1"
                    // is followed by a digit, so it is left for the sampler that owns the longer
                    // name. The cast matters because `isdigit` is undefined for negative character
                    // values.
                    if (after == text.size() || !isdigit(static_cast<unsigned char>(text[after]))) {
                        text.replace(at, name.size(), std::string(entry.prefix) + names[i]);
                    }
                }
            }
        }
        return text;
    }
};

// One row of the table below: how to build a definition without a device, and the text its ranges
// must produce. The name only labels failures.
struct DefinitionCase {
    const char* name;
    // Each factory takes the library, even if its definition needs no sampler, so that rows of
    // both kinds can be built by the same loop.
    std::function<std::unique_ptr<DescriptorSetDefinition>(const ShaderLibrary&)> make;
    const char* expected;
};

// For definitions that can be constructed without arguments; the library is ignored.
template <typename T>
std::unique_ptr<DescriptorSetDefinition> plain(const ShaderLibrary&) {
    return std::make_unique<T>();
}

// For definitions that take samplers from the library when they are constructed. Those samplers
// appear by name in the expected text.
template <typename T>
std::unique_ptr<DescriptorSetDefinition> withLibrary(const ShaderLibrary& library) {
    return std::make_unique<T>(library);
}

// In the expected text, the number after "b" is the binding as declared, not the position in the
// list, so many sets start at b1. A sampler followed by "=" is fixed in the layout, and one
// without it has no sampler attached. Adding, removing or reordering a range in a definition means
// changing its row here too.
const DefinitionCase kDefinitions[] = {
    {"BicubicScaling", withLibrary<BicubicScalingDescriptorSet>,
     "{b1 texture, b2 rwTexture, b3 sampler=nearest.clampClamp}"},
    {"BoxFilter", plain<BoxFilterDescriptorSet>, "{b1 texture, b2 rwTexture}"},
    {"Compose", withLibrary<ComposeDescriptorSet>,
     "{b0 sampler=linear.clampClamp, b1 texture, b2 texture, b3 texture, b4 texture, b5 texture, b6 texture, b7 "
     "texture}"},
    {"FramebufferChangeBuffer", plain<FramebufferChangeBufferDescriptorSet>, "{b0 rwStructuredBuffer}"},
    {"FramebufferChangeCopy", plain<FramebufferChangeCopyDescriptorSet>,
     "{b1 formattedBuffer, b2 formattedBuffer, b3 rwStructuredBuffer}"},
    {"FramebufferChangePool", plain<FramebufferChangePoolDescriptorSet>, "{b0 rwTexture, b1 rwTexture, b2 rwTexture}"},
    {"FramebufferChangePoolMultisample", plain<FramebufferChangePoolMultisampleDescriptorSet>,
     "{b1 texture, b2 texture, b3 texture}"},
    {"FramebufferRAMCopy", plain<FramebufferRAMCopyDescriptorSet>, "{b1 texture, b2 texture, b3 rwTexture}"},
    {"TileCopyWrite", plain<TileCopyWriteDescriptorSet>, "{b1 rwFormattedBuffer}"},
    {"TileCopyRead", plain<TileCopyReadDescriptorSet>, "{b0 texture}"},
    {"TextureFilter", withLibrary<TextureFilterDescriptorSet>,
     "{b1 texture, b2 rwTexture, b3 sampler=nearest.clampClamp}"},
    {"HistogramAverage", plain<HistogramAverageDescriptorSet>, "{b1 byteAddressBuffer, b2 rwTexture}"},
    {"HistogramClear", plain<HistogramClearDescriptorSet>, "{b0 rwByteAddressBuffer}"},
    {"HistogramSet", plain<HistogramSetDescriptorSet>, "{b1 rwTexture}"},
    {"LuminanceHistogram", plain<LuminanceHistogramDescriptorSet>, "{b1 texture, b2 rwByteAddressBuffer}"},
    {"FramebufferRendererBuffer", plain<FramebufferRendererBufferDescriptorSet>,
     "{b1 formattedBuffer, b2 rwStructuredBuffer}"},
    {"FramebufferRendererDraw", plain<FramebufferRendererDrawDescriptorSet>,
     "{b1 formattedBuffer, b2 formattedBuffer, b3 formattedBuffer, b4 formattedBuffer, b5 formattedBuffer, b6 "
     "formattedBuffer, "
     "b7 formattedBuffer, b8 formattedBuffer, b9 formattedBuffer, b10 formattedBuffer, b11 formattedBuffer, b12 "
     "formattedBuffer, "
     "b13 structuredBuffer, b14 structuredBuffer, b15 structuredBuffer, b16 structuredBuffer, b17 structuredBuffer, "
     "b18 structuredBuffer, b19 rwStructuredBuffer, b20 rwStructuredBuffer, b21 rwStructuredBuffer}"},
    {"RSPSmoothNormal", plain<RSPSmoothNormalDescriptorSet>,
     "{b1 structuredBuffer, b2 structuredBuffer, b3 structuredBuffer, b4 rwStructuredBuffer}"},
    {"Workload", plain<WorkloadDescriptorSet>,
     "{b1 formattedBuffer, b2 formattedBuffer, b3 formattedBuffer, b4 formattedBuffer, b5 structuredBuffer, b6 "
     "structuredBuffer, "
     "b7 structuredBuffer, b8 rwStructuredBuffer, b9 rwStructuredBuffer, b10 rwStructuredBuffer}"},
    {"TextureDecode", plain<TextureDecodeDescriptorSet>, "{b1 texture, b2 rwTexture}"},
    {"Texture", plain<TextureDescriptorSet>, "{b1 texture}"},
    {"RenderTargetTexture", plain<RenderTargetTextureDescriptorSet>, "{b1 texture}"},
    {"VideoInterfaceNearest",
     [](const ShaderLibrary& library) {
         // This definition takes a single sampler instead of the library, so neither helper fits
         // and the row chooses the sampler itself.
         return std::make_unique<VideoInterfaceDescriptorSet>(library.nearestSamplers.borderBorder.get());
     },
     "{b1 texture, b2 sampler=nearest.borderBorder}"},
    {"PostProcess", withLibrary<PostProcessDescriptorSet>,
     "{b0 constantBuffer, b1 texture, b2 texture, b3 texture, b4 sampler=linear.clampClamp}"},
    {"RasterFramebuffer", plain<RasterFramebufferDescriptorSet>, "{b0 constantBuffer, b1 texture, b2 texture}"},
    {"RasterBuffer", plain<RasterBufferDescriptorSet>,
     "{b1 structuredBuffer, b2 structuredBuffer, b3 rwStructuredBuffer}"},
    {"TextureArray", [](const ShaderLibrary&) { return std::make_unique<TextureCacheDescriptorSet::textureArray>(0); },
     "{b0 texture[8192]} boundless=0"},
    {"TextureAndSamplers", plain<TextureCacheDescriptorSet::textureAndSamplers>,
     "{b0 texture, b1 texture, b2 texture, b3 texture, b4 texture, b5 texture, b6 texture, b7 texture, b8 sampler, b9 "
     "sampler, "
     "b10 sampler, b11 sampler, b12 sampler, b13 sampler, b14 sampler, b15 sampler}"},
    {"ByteAddressBuffer", plain<TextureCacheDescriptorSet::byteAddressBuffer>, "{b0 byteAddressBuffer}"},
};

TEST_F(DescriptorSetTest, EveryDefinitionListsItsBindingsInOrder) {
    for (const DefinitionCase& definition : kDefinitions) {
        SCOPED_TRACE(definition.name);
        const std::unique_ptr<DescriptorSetDefinition> made = definition.make(*library);
        // A mismatch does not stop the loop, so one run reports each row that is wrong, labelled
        // by the trace above.
        EXPECT_EQ(shape(*made), definition.expected);
        EXPECT_EQ(made->descriptorSet, nullptr) << "a definition without a device owns no set";
    }
}

// The flat index counts descriptors from the start of the set, while a binding is the number
// declared for the shader. The two agree only for sets whose bindings start at 0 and have no gaps.
TEST_F(DescriptorSetTest, MembersHoldTheFlatIndexOfTheirRange) {
    const ComposeDescriptorSet compose(*library);
    EXPECT_EQ(compose.gSampler, 0u);
    EXPECT_EQ(compose.binding1, 1u);
    EXPECT_EQ(compose.gDiffuse, 2u);
    EXPECT_EQ(compose.gTransparent, 7u);

    const TextureCacheDescriptorSet::textureAndSamplers tiles;
    for (uint32_t i = 0; i < 8; i++) {
        // The eight textures come first and the eight samplers follow, so tile 3 uses index 3 for
        // its texture and 11 for its sampler.
        EXPECT_EQ(tiles.gTileTexture[i], i);
        EXPECT_EQ(tiles.gTileSampler[i], 8 + i);
    }

    const FramebufferRendererDrawDescriptorSet draw;
    // This set starts at binding 1, so each index is one below its binding: `srcPos` is b1 at
    // index 0, `srcLookAtIndices` is b12 at 11, and `dstCol` is b21 at 20.
    EXPECT_EQ(draw.srcPos, 0u);
    EXPECT_EQ(draw.srcLookAtIndices, 11u);
    EXPECT_EQ(draw.rspViewportVector, 12u);
    EXPECT_EQ(draw.dstCol, 20u);

    const TextureCacheDescriptorSet::textureArray array(10);
    // Both members refer to the set's only range, so they hold the same index. The capacity is
    // kept even though no device was given and no set exists.
    EXPECT_EQ(array.gTextures, 0u);
    EXPECT_EQ(array.gTMEM, 0u);
    EXPECT_EQ(array.capacity, 10u);
}

TEST_F(DescriptorSetTest, RasterSetWithAndWithoutRayTracing) {
    const RasterDescriptorSet traced(*library, true);
    const RasterDescriptorSet plainSet(*library, false);

    const RecordedSetShape tracedShape(traced.getDesc());
    const RecordedSetShape plainShape(plainSet.getDesc());
    // The counts differ by the one acceleration structure, which is declared only when ray tracing
    // is on.
    EXPECT_EQ(tracedShape.descriptorCount(), 67u);
    EXPECT_EQ(plainShape.descriptorCount(), 66u);

    // The 18 immutable samplers count: 24 descriptors lie before RtParams.
    EXPECT_EQ(traced.FrParams, 0u);
    // Six descriptors come first, at indices 0 to 5. The nine linear samplers then take 6 to 14
    // and the nine nearest ones 15 to 23, which puts `RtParams` at 6 + 9 + 9 = 24.
    EXPECT_EQ(traced.DynamicRenderParams, 5u);
    EXPECT_EQ(traced.gLinearWrapWrapSampler, 6u);
    EXPECT_EQ(traced.gLinearClampClampSampler, 14u);
    EXPECT_EQ(traced.gNearestWrapWrapSampler, 15u);
    EXPECT_EQ(traced.gNearestClampClampSampler, 23u);
    EXPECT_EQ(traced.RtParams, 24u);
    EXPECT_EQ(plainSet.RtParams, 24u);
    EXPECT_EQ(traced.binding26, 25u);
    // Without ray tracing the range does not exist and its member stays 0. That is also the index
    // of `FrParams`, so the value cannot be used to tell whether the range is there.
    EXPECT_EQ(plainSet.binding26, 0u);

    // Every index after binding 26 is one lower without ray tracing.
    const std::pair<uint32_t, uint32_t> members[] = {
        {traced.binding27, plainSet.binding27},
        {traced.binding36, plainSet.binding36},
        {traced.binding41, plainSet.binding41},
        {traced.binding45, plainSet.binding45},
        {traced.gShadingPosition, plainSet.gShadingPosition},
        {traced.gDepth, plainSet.gDepth},
        {traced.gFilteredIndirectLight, plainSet.gFilteredIndirectLight},
        {traced.binding67, plainSet.binding67},
    };
    // With ray tracing each index is the binding less one, so binding 27 is at 26 and binding 67
    // at 66. The plain set has lost one range before them, which gives 25 and 65.
    const uint32_t expectedTraced[] = {26, 35, 40, 44, 45, 59, 65, 66};
    for (size_t i = 0; i < std::size(members); i++) {
        EXPECT_EQ(members[i].first, expectedTraced[i]) << "member " << i;
        EXPECT_EQ(members[i].second, expectedTraced[i] - 1) << "member " << i;
    }

    // The samplers are the first nine of each set, in order; the border samplers are left out.
    const auto linear = library->linearSamplers.pointers();
    const auto nearest = library->nearestSamplers.pointers();
    for (uint32_t i = 0; i < 9; i++) {
        EXPECT_EQ(tracedShape.ranges[6 + i].binding, 7 + i);
        // The comparison is by pointer: the set must hold the library's own sampler objects, one
        // to a range. The loop ends at nine because the tenth sampler of each set is the border
        // one.
        EXPECT_EQ(tracedShape.immutableSamplers[6 + i], std::vector<const trelm::RenderSampler*>{linear[i]});
        EXPECT_EQ(tracedShape.ranges[15 + i].binding, 16 + i);
        EXPECT_EQ(tracedShape.immutableSamplers[15 + i], std::vector<const trelm::RenderSampler*>{nearest[i]});
    }
    EXPECT_EQ(tracedShape.ranges[25].type, trelm::RenderDescriptorRangeType::ACCELERATION_STRUCTURE);
    // Only the position moves when ray tracing is off. Slot 25 then holds the next range, which
    // keeps its binding number 27, so binding numbers are the same in both variants while flat
    // indices are not.
    EXPECT_EQ(plainShape.ranges[25].binding, 27u);
    EXPECT_EQ(tracedShape.ranges.back().binding, 67u);
    EXPECT_EQ(tracedShape.ranges.back().type, trelm::RenderDescriptorRangeType::TEXTURE);
}

TEST_F(DescriptorSetTest, TextureCacheSetsFollowDescriptorIndexing) {
    for (const bool indexing : {false, true}) {
        SCOPED_TRACE(indexing ? "with descriptor indexing" : "without descriptor indexing");
        trelm::RenderDeviceCapabilities capabilities;
        capabilities.descriptorIndexing = indexing;
        trelm::RenderPipelineLayoutBuilder builder;
        builder.begin();
        // Constructing this object adds its two sets to the builder, so it has to happen between
        // `begin` and `end`, and the description is read only after that.
        const TextureCacheDescriptorSet sets(builder, capabilities);
        builder.end();
        const trelm::RenderPipelineLayoutDesc& desc = builder.getDesc();
        // A wrong count must stop the test here, because the next lines index both entries.
        ASSERT_EQ(desc.descriptorSetDescsCount, 2u);
        const RecordedSetShape set1(desc.descriptorSetDescs[0]);
        const RecordedSetShape set2(desc.descriptorSetDescs[1]);
        if (indexing) {
            // With descriptor indexing both sets are the same kind of texture array, and its
            // declared limit is the 8192 in the text.
            EXPECT_EQ(describeSet(set1), "{b0 texture[8192]} boundless=0");
            EXPECT_EQ(describeSet(set2), "{b0 texture[8192]} boundless=0");
        } else {
            // Without it the first set falls back to eight textures and eight samplers, and the
            // second to a single byte-address buffer. Only the number of ranges is checked here,
            // as the table above already covers their types and bindings.
            EXPECT_EQ(set1.ranges.size(), 16u);
            EXPECT_EQ(describeSet(set2), "{b0 byteAddressBuffer}");
        }
    }
}

TEST_F(DescriptorSetTest, DefinitionsWithADeviceOwnASetOfTheirShape) {
    // Lines logged before this point are dropped, so the comparison below sees nothing but the
    // creation made by this test.
    device.log.takeLines();
    const BoxFilterDescriptorSet set(&device);
    ASSERT_NE(set.descriptorSet, nullptr);
    EXPECT_EQ(device.log.lines(), std::vector<std::string>{"createDescriptorSet set#1 {b1 texture, b2 rwTexture}"});

    const TextureCacheDescriptorSet::textureArray array(10, &device);
    // The layout still declares the limit of 8192, while the set is created with the capacity that
    // was asked for, which the log shows as "boundless".
    EXPECT_EQ(device.log.lines().back(), "createDescriptorSet set#2 {b0 texture[8192]} boundless=10");
    const auto* recording = dynamic_cast<const RecordingDescriptorSet*>(array.descriptorSet.get());
    ASSERT_NE(recording, nullptr);
    // For a set created with a capacity, the shape counts that capacity and not the declared
    // limit.
    EXPECT_EQ(recording->shape.descriptorCount(), 10u);
}

TEST_F(DescriptorSetTest, TextureArrayGrowsByHalfAgainWhenTooSmall) {
    // The results follow from adding one extra descriptor and then half as much again, rounded
    // down: 9 gives 10 * 3 / 2 = 15, 10 gives 11 * 3 / 2 = 16, and 0 gives 3 / 2 = 1. An empty
    // cache therefore still gets one descriptor.
    EXPECT_EQ(TextureCacheDescriptorSet::textureArray::capacityFor(9), 15u);
    EXPECT_EQ(TextureCacheDescriptorSet::textureArray::capacityFor(10), 16u);
    EXPECT_EQ(TextureCacheDescriptorSet::textureArray::capacityFor(0), 1u);

    std::unique_ptr<TextureCacheDescriptorSet::textureArray> set;
    // The result tells whether a new set was made. A caller has to treat true as a sign that the
    // earlier set, with whatever was written to it, is gone.
    EXPECT_TRUE(TextureCacheDescriptorSet::textureArray::reserve(set, 0, &device)) << "a missing set is made";
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->capacity, 1u);

    // This is the second set created in the test, so it is set#2 in the log. Assigning it destroys
    // the first.
    set = std::make_unique<TextureCacheDescriptorSet::textureArray>(10, &device);
    const TextureCacheDescriptorSet::textureArray* before = set.get();
    EXPECT_FALSE(TextureCacheDescriptorSet::textureArray::reserve(set, 9, &device));
    EXPECT_EQ(set.get(), before) << "capacity 10 holds 9 textures and the extra descriptor";
    // Ten textures and the extra descriptor need 11 places, one more than the capacity, so the set
    // is replaced by one of 16.
    EXPECT_TRUE(TextureCacheDescriptorSet::textureArray::reserve(set, 10, &device));
    EXPECT_EQ(set->capacity, 16u);
    ASSERT_NE(set->descriptorSet, nullptr);
    const std::vector<std::string> lines = device.log.lines();
    // Only the last two lines concern the replacement; the earlier ones come from the first two
    // sets.
    const std::vector<std::string> last(lines.end() - 2, lines.end());
    // The order matters too: the new set is created before the old one is destroyed, so both exist
    // for a moment.
    EXPECT_EQ(last,
              (std::vector<std::string>{"createDescriptorSet set#3 {b0 texture[8192]} boundless=16", "destroy set#2"}))
        << "the new set replaces the old one";
}

} // namespace
} // namespace Vexil::test
