// Specialised raster shaders on the recording device: the pipeline state each description asks for
// (blend, depth, culling, clipping, target format, input layout), the module each one specialises,
// and what a failed build throws.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "combiner_words.h"
#include "recording_device.h"
#include "vexil/dxc_shader_compiler.h"
#include "vexil/dxil_raster_libraries.h"
#include "vexil/raster_shader.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_flags.h"
#include "vexil/shader_library.h"

namespace Vexil::test {
namespace {

using trelm::RenderBlend;

// Other-mode words by field.
constexpr uint32_t cycle(uint32_t type) { return type << 20; }

// This bit and those below go into the third word of a ShaderDescription, while cycle() fills the
// fourth; cycle(2), for example, is 2 << 20 = 0x200000.
constexpr uint32_t ForceBlend = 1U << 14;
constexpr uint32_t DepthCompare = 1U << 4;
constexpr uint32_t DepthUpdate = 1U << 5;
constexpr uint32_t AddAlpha = 1U << 8; // coverage destination wrap
// A two-bit field rather than a flag: the value 3 sets bits 10 and 11, which gives 0xC00.
constexpr uint32_t DecalMode = 3U << 10;

// Sets the sample count alone; the other multisampling fields keep the defaults of a freshly
// constructed RenderMultisampling.
trelm::RenderMultisampling samples(uint32_t count) {
    trelm::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// One row pairs a description with the pipeline state it must produce. The expectations are kept
// as booleans where the blend factor itself depends on whether the device supports dual-source
// blending, so one row serves both kinds of device.
struct StateCase {
    // Becomes the last part of the test name through the lambda at the end of the suite, so it
    // must be unique and hold only letters, digits or underscores, as gtest requires of parameter
    // names.
    const char* name;
    // Braces fill the two combiner words first, 0 in every row here, then the word with the
    // blender and depth bits, the word with the cycle type, and the render flags.
    ShaderDescription description;
    // Also true when only alpha is added: the rows with true, false, true switch blending on, yet
    // replace the colour through ONE / ZERO.
    bool blend;           // blending enabled on target 0
    bool colorFromWeight; // colour factors SRC1_ALPHA / INV_SRC1_ALPHA (else ONE / ZERO)
    bool alphaAdded;      // alpha factors ONE / ONE (else ONE / ZERO)
    // Goes together with depthWrite in every row: a pipeline that writes depth needs the depth
    // test on, even when the comparison is ALWAYS and rejects nothing.
    bool depthEnabled;
    bool depthWrite;
    trelm::RenderComparisonFunction depthFunction;
    trelm::RenderCullMode cull;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const StateCase& row, std::ostream* out) { *out << row.name; }

// Fixture for both suites. SetUp() prepares what a RasterShader is built from, and build() makes
// one shader at a time and hands back what the recording device noted about its pipeline.
class RasterPipelineState : public RecordingDeviceTest, public testing::WithParamInterface<StateCase> {
protected:
    void SetUp() override {
        library = std::make_unique<ShaderLibrary>(false, false);
        // A fatal failure here leaves SetUp() at once, and gtest then skips the test body, so no
        // test runs with uber still empty.
        ASSERT_TRUE(library->setupCommonShaders(&renderInterface, &device));
        uber = std::make_unique<RasterShaderUber>(&device, trelm::RenderShaderFormat::SPIRV, samples(1), *library, 1);
        // The tests read the device log and count its lines exactly, so the pipelines of the uber
        // shader have to be finished before any test body starts.
        uber->waitForPipelineCreation();
        ASSERT_TRUE(loadSpecializationShaders(specializers, device.capabilities));
    }

    // Builds into the shader member and returns the record of its pipeline. The new shader is
    // constructed before the assignment destroys the previous one, so a second call in the same
    // test also logs the end of the old pipeline. Use the returned reference before calling
    // build() again.
    const RecordedPipeline& build(const ShaderDescription& description, uint32_t sampleCount = 1) {
        shader = std::make_unique<RasterShader>(&device, description, uber->pipelineLayout.get(),
                                                trelm::RenderShaderFormat::SPIRV, samples(sampleCount), nullptr,
                                                nullptr, &specializers);
        // The shader holds its pipeline through the general interface; the cast reaches the
        // recording type, which carries the description and the shaders it was created with.
        const auto* pipeline = dynamic_cast<const RecordingPipeline*>(shader->pipeline.get());
        EXPECT_NE(pipeline, nullptr);
        return *pipeline->record;
    }

    // Members are destroyed in reverse order, so the shader goes before the uber shader whose
    // pipeline layout it was built with. Keep shader declared after uber.
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RasterShaderUber> uber;
    RasterSpecializers specializers;
    std::unique_ptr<RasterShader> shader;
};

// Builds every row twice, with and without dual-source blending. Only the colour factors may
// differ between the two: a row with colorFromWeight expects SRC1_ALPHA / INV_SRC1_ALPHA in the
// first pass and SRC_ALPHA / INV_SRC_ALPHA in the second.
TEST_P(RasterPipelineState, FollowsTheDescription) {
    const StateCase& row = GetParam();
    for (const bool dualSource : {true, false}) {
        SCOPED_TRACE(dualSource ? "dual-source blending" : "no dual-source blending");
        // Changed after SetUp() has run, so the expectations hold only if the capability is read
        // while each RasterShader is being built.
        device.capabilities.dualSourceBlending = dualSource;
        const trelm::RenderGraphicsPipelineDesc& desc = build(row.description).graphicsDesc;
        const trelm::RenderBlendDesc& blend = desc.renderTargetBlend[0];
        EXPECT_EQ(blend.blendEnabled, row.blend);
        EXPECT_EQ(blend.srcBlend, row.colorFromWeight ? (dualSource ? RenderBlend::SRC1_ALPHA : RenderBlend::SRC_ALPHA)
                                                      : RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlend, row.colorFromWeight
                                      ? (dualSource ? RenderBlend::INV_SRC1_ALPHA : RenderBlend::INV_SRC_ALPHA)
                                      : RenderBlend::ZERO);
        EXPECT_EQ(blend.blendOp, trelm::RenderBlendOperation::ADD);
        // The source alpha factor is ONE in every case; adding or replacing alpha is decided by
        // the destination factor alone.
        EXPECT_EQ(blend.srcBlendAlpha, RenderBlend::ONE);
        EXPECT_EQ(blend.dstBlendAlpha, row.alphaAdded ? RenderBlend::ONE : RenderBlend::ZERO);
        EXPECT_EQ(blend.blendOpAlpha, trelm::RenderBlendOperation::ADD);
        EXPECT_EQ(blend.renderTargetWriteMask, trelm::RenderColorWriteEnable::ALL);
        EXPECT_EQ(desc.depthEnabled, row.depthEnabled);
        EXPECT_EQ(desc.depthWriteEnabled, row.depthWrite);
        EXPECT_EQ(desc.depthFunction, row.depthFunction);
        EXPECT_EQ(desc.cullMode, row.cull);
    }
}

// Asks for culling, so the copy rows can show that the cycle type overrides it (NONE), while
// DepthCompareAndUpdate shows it taking effect (FRONT).
constexpr uint32_t Culled = RenderFlags::Culling | RenderFlags::SmoothShade;
// The arguments are the P, A, M and B selectors of the first cycle, then those of the second. In P
// and M, 1 selects memory; in B, 0 is one minus alpha and 3 is a weight of zero. So blender(0, 0,
// 1, 3, ...) names memory as M but gives it no weight, and its row expects no blending.
constexpr uint32_t Standard = blender(0, 0, 1, 0, 0, 0, 1, 0); // pixel x alpha + memory x (1 - alpha), both cycles
using Compare = trelm::RenderComparisonFunction;
using Cull = trelm::RenderCullMode;

// After the description each row lists blend, colorFromWeight, alphaAdded, depthEnabled,
// depthWrite, the comparison and the cull mode. The last two-cycle row uses the same selectors as
// Standard without force blend: the second cycle then passes on its P input, the result of the
// first, so the memory read in the first cycle still turns blending on. With cycle(0) the same
// word expects none.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, RasterPipelineState,
    testing::Values(
        // Copy mode: no blending, culling or depth whatever the words say; alpha addition still follows its bit.
        StateCase{"Copy",
                  {0, 0, Standard | ForceBlend | DepthCompare | DepthUpdate | AddAlpha, cycle(2), Culled},
                  true,
                  false,
                  true,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"CopyWithoutAlphaAddition",
                  {0, 0, Standard | ForceBlend | DepthCompare, cycle(2), Culled},
                  false,
                  false,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        // Decal mode never compares in the pipeline; depth stays on (ALWAYS) to write.
        StateCase{"DecalWithDepthUpdate",
                  {0, 0, DepthCompare | DepthUpdate | DecalMode, cycle(0), 0},
                  false,
                  false,
                  false,
                  true,
                  true,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"DecalWithoutUpdate",
                  {0, 0, DepthCompare | DecalMode, cycle(0), 0},
                  false,
                  false,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"DepthCompareAndUpdate",
                  {0, 0, DepthCompare | DepthUpdate, cycle(0), Culled},
                  false,
                  false,
                  false,
                  true,
                  true,
                  Compare::LESS,
                  Cull::FRONT},
        // Alpha addition alone: colour replaced, alpha added.
        StateCase{"AddAlphaWithoutBlend",
                  {0, 0, blender(0, 0, 0, 0, 0, 0, 0, 0) | AddAlpha, cycle(0), 0},
                  true,
                  false,
                  true,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        // One cycle: without force blend only P0 = memory blends; with it the standard weights do.
        StateCase{"OneCycleWithoutForceBlend",
                  {0, 0, Standard, cycle(0), 0},
                  false,
                  false,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"OneCycleMemoryAsP",
                  {0, 0, blender(1, 0, 0, 0, 0, 0, 0, 0), cycle(0), 0},
                  true,
                  true,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"OneCycleForceBlend",
                  {0, 0, Standard | ForceBlend, cycle(0), 0},
                  true,
                  true,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"OneCycleForceBlendZeroWeight",
                  {0, 0, blender(0, 0, 1, 3, 0, 0, 0, 0) | ForceBlend, cycle(0), 0},
                  false,
                  false,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        // Two cycles: the second cycle decides when it reads memory, else the first one does in full.
        StateCase{"TwoCycleForceBlendSecondReadsMemory",
                  {0, 0, blender(0, 2, 3, 0, 0, 0, 1, 0) | ForceBlend, cycle(1), 0},
                  true,
                  true,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"TwoCycleForceBlendMemoryWithZeroWeight",
                  {0, 0, blender(0, 2, 3, 0, 1, 3, 2, 0) | ForceBlend, cycle(1), 0},
                  false,
                  false,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"TwoCycleWithoutForceBlendPIsMemory",
                  {0, 0, blender(0, 2, 3, 0, 1, 3, 0, 3), cycle(1), 0},
                  true,
                  true,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"TwoCycleWithoutForceBlendFirstReadsMemory",
                  {0, 0, blender(0, 0, 1, 0, 0, 0, 1, 0), cycle(1), 0},
                  true,
                  true,
                  false,
                  false,
                  false,
                  Compare::ALWAYS,
                  Cull::NONE},
        StateCase{"Fill",
                  {0, 0, Standard | ForceBlend | DepthUpdate, cycle(3), 0},
                  false,
                  false,
                  false,
                  true,
                  true,
                  Compare::ALWAYS,
                  Cull::NONE}),
    [](const testing::TestParamInfo<StateCase>& test) { return std::string(test.param.name); });

// Reuses SetUp() and build() for plain TEST_F tests. These have no parameter, so GetParam() must
// not be called in them.
class RasterShaderBuild : public RasterPipelineState {};

// Every pipeline gets the input layout, one target of the flags' format, depth clipping unless the
// flag turns it off, and the modules the shading flag and the sample count choose.
TEST_F(RasterShaderBuild, ModulesTargetsAndInputLayout) {
    // The expected blobs come from this set. Shading selects both the vertex and the pixel module,
    // while the sample count affects the pixel module alone: 2 and 8 samples both lead to a
    // multisample variant.
    const RasterModuleSet& modules = rasterModules(false);
    const struct {
        uint32_t flags;
        uint32_t sampleCount;
        RasterModuleBlob vertex;
        RasterModuleBlob pixel;
    } cases[] = {
        {0, 1, modules.vertexFlat, modules.pixelFlat},
        {RenderFlags::SmoothShade, 1, modules.vertexSmooth, modules.pixelSmooth},
        {RenderFlags::SmoothShade | RenderFlags::NoNearClipping | RenderFlags::HighPrecisionColor, 2,
         modules.vertexSmooth, modules.pixelSmoothMultisample},
        {RenderFlags::HighPrecisionColor, 8, modules.vertexFlat, modules.pixelFlatMultisample},
    };
    for (const auto& c : cases) {
        // std::hex stays in force on the stream, so std::dec is needed before the sample count.
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << ", " << std::dec << c.sampleCount
                                        << " samples");
        // The four fixed words all differ, so mixing up two of them can show in the specialised
        // bytes compared below.
        const ShaderDescription description{0x8803FFFFU, 0x00121824U, 0x00552078U, 0x00102000U, c.flags};
        const RecordedPipeline& made = build(description, c.sampleCount);
        const trelm::RenderGraphicsPipelineDesc& desc = made.graphicsDesc;
        EXPECT_EQ(desc.renderTargetCount, 1u);
        EXPECT_EQ(desc.renderTargetFormat[0],
                  (c.flags & RenderFlags::HighPrecisionColor) != 0 ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM);
        EXPECT_EQ(desc.depthTargetFormat, trelm::D32_FLOAT);
        EXPECT_EQ(desc.depthClipEnabled, (c.flags & RenderFlags::NoNearClipping) == 0);
        EXPECT_EQ(desc.multisampling.sampleCount, c.sampleCount);
        EXPECT_EQ(desc.frontFace, trelm::RenderFrontFace::CLOCKWISE);
        EXPECT_EQ(desc.primitiveTopology, trelm::RenderPrimitiveTopology::TRIANGLE_LIST);
        EXPECT_FALSE(desc.stencilEnabled);
        EXPECT_FALSE(desc.alphaToCoverageEnabled);
        // The five words are already written into the shader modules, so the pipeline itself must
        // not receive specialisation constants as well.
        EXPECT_EQ(desc.specConstantsCount, 0u);
        ASSERT_EQ(desc.inputSlotsCount, 3u);
        ASSERT_EQ(desc.inputElementsCount, 3u);
        // Only target 0 is in use; the remaining entries must stay disabled with ZERO factors,
        // whatever the description asks of the first.
        for (uint32_t target = 1; target < trelm::RenderMaxRenderTargets; target++) {
            EXPECT_FALSE(desc.renderTargetBlend[target].blendEnabled);
            EXPECT_EQ(desc.renderTargetBlend[target].srcBlend, RenderBlend::ZERO);
            EXPECT_EQ(desc.renderTargetBlend[target].dstBlend, RenderBlend::ZERO);
        }
        // The pipeline must be created with the layout owned by the uber shader, identified here
        // by its recorded name.
        EXPECT_EQ(made.layout->name, dynamic_cast<const RecordingPipelineLayout&>(*uber->pipelineLayout).name);
        // The shaders are the chosen modules specialised with the five words.
        const std::vector<SpirvSpecializer::SpecConstant> constants = {{0, {description.omL}},
                                                                       {1, {description.omH}},
                                                                       {2, {description.ccL}},
                                                                       {3, {description.ccH}},
                                                                       {4, {description.flags}}};
        for (const auto& [blob, recorded, entry] :
             {std::tuple{c.vertex, made.vertexShader, "VSMain"}, std::tuple{c.pixel, made.pixelShader, "PSMain"}}) {
            // Specialises the chosen module afresh, apart from the specializers loaded in SetUp(),
            // to get the expected bytes. Comparing whole modules checks the choice of module and
            // the value of each constant at once.
            SpirvSpecializer specializer;
            ASSERT_TRUE(specializer.parse(blob.data, blob.size));
            std::vector<uint8_t> expected;
            ASSERT_TRUE(specializer.specialize(constants.data(), uint32_t(constants.size()), expected, true));
            // build() has returned, so the shader objects are already destroyed; the record has to
            // keep their bytes, entry point and format beyond that.
            EXPECT_EQ(recorded->bytes, expected);
            EXPECT_EQ(recorded->entryPoint, entry);
            EXPECT_EQ(recorded->format, trelm::RenderShaderFormat::SPIRV);
        }
    }
    // The layout tables are the same for all descriptions, so their contents are checked once,
    // outside the loop. The stride is the distance between vertices in a slot: in slot 1, vertex 3
    // starts at byte 3 x 8 = 24.
    EXPECT_EQ(rasterInputSlots[0].stride, 16u);
    EXPECT_EQ(rasterInputSlots[1].stride, 8u);
    EXPECT_EQ(rasterInputSlots[2].stride, 16u);
    EXPECT_STREQ(rasterInputElements[1].semanticName, "TEXCOORD");
    EXPECT_EQ(rasterInputElements[2].location, 2u);
    EXPECT_EQ(rasterInputElements[2].slotIndex, 2u);
}

// The shaders are released as soon as the pipeline exists; the pipeline goes with the shader.
TEST_F(RasterShaderBuild, KeepsOnlyThePipeline) {
    // Drops what SetUp() logged, so the next call returns the lines of this build alone. No shader
    // was built before in this test, so no older pipeline adds a destroy line.
    device.log.takeLines();
    build({0, 0, 0, 0, RenderFlags::SmoothShade});
    const std::vector<std::string> lines = device.log.takeLines();
    ASSERT_EQ(lines.size(), 5u);
    // rfind() with position 0 can match only at the start of the string, so a result of 0 means
    // the line begins with this text.
    EXPECT_EQ(lines[0].rfind("createShader", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("createShader", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("createGraphicsPipeline", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("destroy shader", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("destroy shader", 0), 0u) << lines[4];
    // Exactly one line may follow: the pipeline layout belongs to the uber shader and outlives
    // this reset.
    shader.reset();
    const std::vector<std::string> after = device.log.takeLines();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].rfind("destroy pipeline", 0), 0u) << after[0];
}

// Each constructor call lacks something its shader format needs, and must report that with
// std::runtime_error rather than leave a shader without a pipeline. SPIRV needs specializers, so
// null ones fail first, then ones that hold no modules.
TEST_F(RasterShaderBuild, WhatCannotBeBuiltThrows) {
    const ShaderDescription description{1, 2, 3, 4, 5};
    EXPECT_THROW(RasterShader(&device, description, uber->pipelineLayout.get(), trelm::RenderShaderFormat::SPIRV,
                              samples(1), nullptr, nullptr, nullptr),
                 std::runtime_error);
    // Default constructed and never passed to loadSpecializationShaders(), unlike the member that
    // SetUp() fills.
    RasterSpecializers unparsed;
    EXPECT_THROW(RasterShader(&device, description, uber->pipelineLayout.get(), trelm::RenderShaderFormat::SPIRV,
                              samples(1), nullptr, nullptr, &unparsed),
                 std::runtime_error);
    // DXIL without the compiler's library.
    testing::internal::CaptureStderr();
    const DxcShaderCompiler compiler(nullptr);
    const DxilRasterLibraries libraries;
    EXPECT_THROW(RasterShader(&device, description, uber->pipelineLayout.get(), trelm::RenderShaderFormat::DXIL,
                              samples(1), &compiler, &libraries, nullptr),
                 std::runtime_error);
    // Ends the capture and discards the text, which keeps the expected error output out of the
    // test log. gtest allows one stderr capture at a time, so this call must be reached;
    // EXPECT_THROW, unlike ASSERT_THROW, carries on after a failure.
    testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace Vexil::test
