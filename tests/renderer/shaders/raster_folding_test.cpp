// The built raster modules fold: for a table of draw states in both descriptor families, every
// specialised module is valid SPIR-V with no specialisation constant left, and each pixel module
// shrinks to at most half of the unspecialised one (a quarter for one-cycle shade-only and
// texture-times-shade draws). The sizes are printed for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include <spirv-tools/libspirv.hpp>

#include "combiner_words.h"
#include "vexil/raster_shader.h"
#include "vexil/render_flags.h"

namespace Vexil::test {
namespace {

// Each row of the draw-state table becomes a ShaderDescription, whose five words are fed to
// SpirvSpecializer as constants 0 to 4 for a vertex, a pixel and a multisample pixel module. The
// output is then validated, searched for leftover specialisation constants and measured against
// the blob it came from. A second test rewrites the dual-source output of pixel modules and
// compares their decorations before and after. The helpers share no state: each copies the
// module's bytes into 32-bit words and, where it inspects instructions, walks them from word 5,
// behind the SPIR-V header.
constexpr Cycle Combined{15, 15, 31, 0, 7, 7, 7, 0};

// The cycle type is a two-bit field at bits 20 and 21 of omH. OneCycle is zero, so OR-ing it in
// changes nothing and merely names the choice in the table.
constexpr uint32_t OneCycle = 0;
constexpr uint32_t TwoCycle = 1U << 20;
constexpr uint32_t CopyCycle = 2U << 20;
constexpr uint32_t Bilinear = 2U << 12;
constexpr uint32_t PaletteRGBA16 = 0x8000;
constexpr uint32_t ForceBlend = 1U << 14;
constexpr uint32_t DepthCompare = 1U << 4;
constexpr uint32_t DepthUpdate = 1U << 5;
constexpr uint32_t DecalMode = 3U << 10;
constexpr uint32_t AlphaCompareThreshold = 1;
// ForceBlend is absent here and present in Translucent; Translucent in turn compares depth without
// updating it.
constexpr uint32_t Opaque = blender(0, 0, 1, 0, 0, 0, 1, 0) | DepthCompare | DepthUpdate;
constexpr uint32_t Translucent = blender(0, 0, 1, 0, 0, 0, 1, 0) | ForceBlend | DepthCompare;
constexpr uint32_t Triangle = RenderFlags::Upscale;
constexpr uint32_t Textured = RenderFlags::UsesTexel0;

// One row of the table. The name becomes part of the test's name, so it has to be unique and made
// of letters and digits.
struct FoldCase {
    const char* name;
    ShaderDescription description;
    double limit; // the specialised pixel module's largest share of the unspecialised one
};

// Packs the two combiner cycles into the low and high combiner words and puts them before the
// other-mode words and flags, the order in which ShaderDescription is initialised.
ShaderDescription draw(const Cycle& c0, const Cycle& c1, uint32_t omL, uint32_t omH, uint32_t flags) {
    const auto [low, high] = combinerWords(c0, c1);
    return {low, high, omL, omH, flags};
}

// One-cycle rows repeat their cycle in both slots. A limit of 0.25 lets a 40000-byte pixel module
// keep at most 10000 bytes after specialisation.
const FoldCase foldCases[] = {
    {"ShadeOnly", draw(Shade, Shade, Opaque, OneCycle, Triangle | RenderFlags::SmoothShade), 0.25},
    {"TextureTimesShade",
     draw(TextureTimesShade, TextureTimesShade, Opaque, OneCycle | Bilinear,
          Triangle | RenderFlags::SmoothShade | Textured),
     0.25},
    {"TwoCycleFogBlending",
     draw(TextureTimesShade, Combined, blender(0, 2, 3, 0, 0, 0, 1, 0) | ForceBlend | DepthCompare | DepthUpdate,
          TwoCycle | Bilinear, Triangle | RenderFlags::SmoothShade | Textured),
     0.5},
    {"Copy",
     draw(Combined, Combined, AlphaCompareThreshold, CopyCycle,
          RenderFlags::Rectangle | RenderFlags::SmoothShade | Textured),
     0.5},
    {"Decal",
     draw(TextureTimesShade, TextureTimesShade, Translucent | DecalMode, OneCycle | Bilinear,
          Triangle | RenderFlags::SmoothShade | Textured),
     0.5},
    {"AlphaCompare",
     draw(TextureTimesShade, TextureTimesShade, Opaque | AlphaCompareThreshold, OneCycle | Bilinear,
          Triangle | RenderFlags::SmoothShade | Textured),
     0.5},
    {"ColorIndexedTexture",
     draw(TextureTimesShade, TextureTimesShade, Opaque, OneCycle | PaletteRGBA16,
          Triangle | RenderFlags::SmoothShade | Textured | RenderFlags::RawTMEM),
     0.5},
    {"FlatShading", draw(Shade, Shade, Opaque, OneCycle, Triangle), 0.5},
};

// Returns an empty string for a valid module, so callers compare the result with "" and a failure
// prints the validator's own messages.
std::string validationErrors(const std::vector<uint8_t>& module) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
        messages += message;
        messages += "\n";
    });
    std::vector<uint32_t> words(module.size() / 4);
    std::memcpy(words.data(), module.data(), words.size() * 4);
    // A module rejected without any message still yields "invalid"; an empty result would
    // otherwise read as success.
    return tools.Validate(words) ? std::string() : (messages.empty() ? "invalid" : messages);
}

// Counts the specialisation constants and SpecId decorations a module still has.
size_t specializationLeft(const std::vector<uint8_t>& module) {
    std::vector<uint32_t> words(module.size() / 4);
    std::memcpy(words.data(), module.data(), words.size() * 4);
    size_t count = 0;
    // The first instruction follows the five header words. Each instruction's first word holds its
    // length in words in the upper half and its opcode in the lower: 0x00040047 is opcode 71 with
    // four words.
    for (size_t at = 5; at < words.size();) {
        const uint32_t opcode = words[at] & 0xFFFFU;
        const uint32_t length = words[at] >> 16;
        // A zero length would never advance the position, so a malformed module ends the walk here
        // instead of looping for ever.
        if (length == 0) {
            break;
        }
        const bool specConstant = opcode >= 48 && opcode <= 52;                // OpSpecConstantTrue to OpSpecConstantOp
        const bool specId = opcode == 71 && length >= 3 && words[at + 2] == 1; // OpDecorate ... SpecId
        count += (specConstant || specId) ? 1 : 0;
        at += length;
    }
    return count;
}

class RasterFolding : public testing::TestWithParam<FoldCase> {};

TEST_P(RasterFolding, SpecialisedModulesAreValidAndSmall) {
    const FoldCase& row = GetParam();
    const ShaderDescription& d = row.description;
    // The ids must match the constant ids of the raster modules: omL and omH come first, then the
    // two combiner words and the flags, which is not the field order of ShaderDescription.
    const std::vector<SpirvSpecializer::SpecConstant> constants = {
        {0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
    // Smooth and flat shading are separate modules, so this flag selects the blob as well as being
    // passed on as part of constant 4.
    const bool smooth = (d.flags & RenderFlags::SmoothShade) != 0;
    for (const bool indexing : {false, true}) {
        SCOPED_TRACE(indexing ? "descriptor indexing" : "no descriptor indexing");
        const RasterModuleSet& modules = rasterModules(indexing);
        const struct {
            const char* what;
            RasterModuleBlob blob;
            bool pixel;
        } chosen[] = {
            {"vertex", smooth ? modules.vertexSmooth : modules.vertexFlat, false},
            {"pixel", smooth ? modules.pixelSmooth : modules.pixelFlat, true},
            {"pixel multisample", smooth ? modules.pixelSmoothMultisample : modules.pixelFlatMultisample, true},
        };
        for (const auto& module : chosen) {
            SCOPED_TRACE(module.what);
            SpirvSpecializer specializer;
            ASSERT_TRUE(specializer.parse(module.blob.data, module.blob.size));
            std::vector<uint8_t> output;
            ASSERT_TRUE(specializer.specialize(constants.data(), uint32_t(constants.size()), output, true));
            EXPECT_EQ(validationErrors(output), "");
            EXPECT_EQ(specializationLeft(output), 0u);
            // The untouched blob must have specialisation constants; without this check the zero
            // count above could pass on a module that never had one.
            EXPECT_GT(specializationLeft(std::vector<uint8_t>(module.blob.data, module.blob.data + module.blob.size)),
                      0u);
            const double share = double(output.size()) / double(module.blob.size);
            // The size limit holds for the two pixel modules. The vertex module's share is printed
            // but not bounded.
            if (module.pixel) {
                EXPECT_LE(share, row.limit) << output.size() << " of " << module.blob.size << " bytes";
            }
            std::printf("[ sizes    ] %-20s %-26s %-17s %7zu of %7zu bytes (%4.1f %%)\n", row.name,
                        indexing ? "indexing" : "no indexing", module.what, output.size(), module.blob.size,
                        share * 100.0);
        }
    }
}

// The decorations (target id, decoration, first literal) of a module.
std::vector<std::array<uint32_t, 3>> decorations(const std::vector<uint8_t>& module) {
    std::vector<uint32_t> words(module.size() / 4);
    std::memcpy(words.data(), module.data(), words.size() * 4);
    std::vector<std::array<uint32_t, 3>> found;
    for (size_t at = 5; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16) {
        // A decoration needs four words before its first literal can be read at offset 3, so those
        // without a literal are skipped. A zero length ends the loop through its condition.
        if ((words[at] & 0xFFFFU) == 71 && (words[at] >> 16) >= 4) {
            found.push_back({words[at + 1], words[at + 2], words[at + 3]});
        }
    }
    return found;
}

// For devices without dual-source blending the blend weight's output moves to location 1, with no
// index left, and the module stays valid; a module without that output is left alone.
TEST(RasterDualSource, TheWeightMovesToLocationOneWithoutDualSourceBlending) {
    constexpr uint32_t Location = 30, Index = 32;
    for (const bool indexing : {false, true}) {
        const RasterModuleSet& set = rasterModules(indexing);
        for (const RasterModuleBlob& blob : {set.pixelSmooth, set.pixelFlatMultisample, set.uberPixel}) {
            std::vector<uint8_t> module(blob.data, blob.data + blob.size);
            // Zero is never a valid SPIR-V id, so it stands for "not found". The weight is the
            // output whose Index decoration has the literal 1.
            uint32_t weight = 0;
            for (const auto& d : decorations(module)) {
                weight = (d[1] == Index && d[2] == 1) ? d[0] : weight;
            }
            ASSERT_NE(weight, 0u) << "the module has a dual-source output";
            ASSERT_TRUE(moveDualSourceOutput(module));
            EXPECT_EQ(validationErrors(module), "");
            // The size must stay the same, so the change has to happen within the existing words
            // without adding or dropping any.
            EXPECT_EQ(module.size(), blob.size);
            bool atOne = false;
            for (const auto& d : decorations(module)) {
                EXPECT_NE(d[1], Index);
                if (d[0] == weight && d[1] == Location) {
                    EXPECT_EQ(d[2], 1u);
                    atOne = true;
                }
            }
            EXPECT_TRUE(atOne);
        }
        // The vertex module has no dual-source output: the call must report false and leave every
        // byte as it was.
        std::vector<uint8_t> vertex(set.vertexFlat.data, set.vertexFlat.data + set.vertexFlat.size);
        EXPECT_FALSE(moveDualSourceOutput(vertex));
        EXPECT_TRUE(std::equal(vertex.begin(), vertex.end(), set.vertexFlat.data));
    }
}

INSTANTIATE_TEST_SUITE_P(DrawStates, RasterFolding, testing::ValuesIn(foldCases),
                         [](const testing::TestParamInfo<FoldCase>& test) { return std::string(test.param.name); });

} // namespace
} // namespace Vexil::test
