// The shader library on the recording device: samplers, every record's layout and pipeline state,
// the creation order, the multisampling rebuild, the destruction order and failed creations.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "library_records.h"
#include "recording_device.h"
#include "vexil/shader_library.h"
#include "vexil_shader_modules.h"

namespace Vexil::test {
namespace {

// Fields other than sampleCount keep their defaults, so two set-ups that use this helper differ in
// the sample count alone.
trelm::RenderMultisampling samples(uint32_t count) {
    trelm::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// Fixture for the tests below. They share one device per test, so the log gathers the calls of
// each library a test makes until takeLines empties it.
class ShaderLibraryTest : public RecordingDeviceTest {
protected:
    // Deferred: the pipelines are left pending by the set-up and made by the creation thread.
    std::unique_ptr<ShaderLibrary> setUpLibrary(bool usesHDR, uint32_t sampleCount, bool deferred = false) {
        auto library = std::make_unique<ShaderLibrary>(usesHDR, false);
        // Must be set before the set-up calls, which look at it to decide whether to make
        // pipelines or leave them pending.
        library->deferPipelines = deferred;
        // EXPECT and not ASSERT, because an ASSERT needs a function that returns void. A failed
        // set-up is reported here and the library is still returned.
        EXPECT_TRUE(library->setupCommonShaders(&renderInterface, &device));
        EXPECT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, samples(sampleCount)));
        // After this wait a deferred library has the same pipelines as one made during the set-up,
        // so callers can check both kinds with the same code.
        if (deferred) {
            library->waitForPipelineCreation();
        }
        return library;
    }

    // Counts log lines and not filled records, so a pipeline made twice for one record shows up as
    // one too many. The count starts from the last takeLines.
    size_t pipelinesMade() const {
        return device.log.linesStartingWith("createComputePipeline").size() +
               device.log.linesStartingWith("createGraphicsPipeline").size();
    }

    // Reads the field directly and not through getPipeline(), so looking at a pending record does
    // not make its pipeline. The cast of a null pointer gives null, so an empty record yields null
    // too. The result is a plain pointer: keep the library alive while using it.
    static const RecordedPipeline* pipelineOf(const ShaderRecord& record) {
        const auto* pipeline = dynamic_cast<const RecordingPipeline*>(record.pipeline.get());
        return pipeline != nullptr ? pipeline->record.get() : nullptr;
    }
};

TEST_F(ShaderLibraryTest, ConstructionStoresTheFlagsAndMakesNothing) {
    // Both flags are true so that a member left at false would fail the checks.
    const ShaderLibrary library(true, true);
    EXPECT_TRUE(library.usesHDR);
    EXPECT_TRUE(library.usesHardwareResolve);
    EXPECT_EQ(library.nearestSamplers.wrapWrap, nullptr);
    for (const ExpectedRecord& expected : expectedRecords()) {
        EXPECT_EQ((library.*expected.member).pipeline, nullptr) << expected.name;
        EXPECT_EQ((library.*expected.member).pipelineLayout, nullptr) << expected.name;
    }
    EXPECT_TRUE(device.log.lines().empty());
}

// Sampler names carry a number in creation order, so the names show that the nearest set is made
// as 1 to 10 and the linear set as 11 to 20. Linear entry 3, for example, must be sampler#14 with
// MIRROR and WRAP.
TEST_F(ShaderLibraryTest, SamplersNearestSetFirst) {
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, 1);
    using Mode = trelm::RenderTextureAddressMode;
    // Rows follow the order of SamplerSet::pointers(), with U changing slowest. Entry 5 is row 5 /
    // 3 = 1, MIRROR, and column 5 % 3 = 2, CLAMP. The border pair breaks the pattern and comes
    // last.
    const Mode modes[10][2] = {{Mode::WRAP, Mode::WRAP},    {Mode::WRAP, Mode::MIRROR},   {Mode::WRAP, Mode::CLAMP},
                               {Mode::MIRROR, Mode::WRAP},  {Mode::MIRROR, Mode::MIRROR}, {Mode::MIRROR, Mode::CLAMP},
                               {Mode::CLAMP, Mode::WRAP},   {Mode::CLAMP, Mode::MIRROR},  {Mode::CLAMP, Mode::CLAMP},
                               {Mode::BORDER, Mode::BORDER}};
    // The entries hold references into the library, so it has to outlive this table.
    const struct {
        const SamplerSet& set;
        trelm::RenderFilter filter;
        bool anisotropy;
        uint32_t firstNumber;
    } sets[] = {{library->nearestSamplers, trelm::RenderFilter::NEAREST, false, 1},
                {library->linearSamplers, trelm::RenderFilter::LINEAR, true, 11}};
    for (const auto& entry : sets) {
        const auto pointers = entry.set.pointers();
        // The index runs over modes as well, which has ten rows. A sampler added to SamplerSet
        // needs its row there, at the same position.
        for (uint32_t i = 0; i < SamplerSet::Count; i++) {
            SCOPED_TRACE(testing::Message() << "filter " << uint32_t(entry.filter) << " entry " << i);
            const auto* sampler = dynamic_cast<const RecordingSampler*>(pointers[i]);
            ASSERT_NE(sampler, nullptr);
            EXPECT_EQ(sampler->name, "sampler#" + std::to_string(entry.firstNumber + i)) << "created in member order";
            const trelm::RenderSamplerDesc& desc = sampler->desc;
            EXPECT_EQ(desc.minFilter, entry.filter);
            EXPECT_EQ(desc.magFilter, entry.filter);
            EXPECT_EQ(desc.mipmapMode, trelm::RenderMipmapMode::LINEAR);
            EXPECT_EQ(desc.addressU, modes[i][0]);
            EXPECT_EQ(desc.addressV, modes[i][1]);
            // W stays at CLAMP for the border entry too; only U and V vary over the set.
            EXPECT_EQ(desc.addressW, Mode::CLAMP);
            EXPECT_EQ(desc.mipLODBias, -0.25f);
            // The limit is 16 in both sets, so anisotropyEnabled alone keeps the nearest samplers
            // free of anisotropic filtering.
            EXPECT_EQ(desc.maxAnisotropy, 16u);
            EXPECT_EQ(desc.anisotropyEnabled, entry.anisotropy);
            EXPECT_FALSE(desc.comparisonEnabled);
            EXPECT_EQ(desc.comparisonFunc, trelm::RenderComparisonFunction::NEVER);
            EXPECT_EQ(desc.borderColor, trelm::RenderBorderColor::OPAQUE_BLACK);
            EXPECT_EQ(desc.minLOD, 0.0f);
            EXPECT_EQ(desc.maxLOD, FLT_MAX);
            EXPECT_EQ(desc.shaderVisibility, trelm::RenderShaderVisibility::ALL);
        }
    }
}

// Every record's layout and pipeline as the tables say, for both colour formats, made during the
// set-up or deferred to the creation thread.
TEST_F(ShaderLibraryTest, RecordsHaveTheirLayoutsAndState) {
    // The first element spells out std::pair because the braced ones after it have no type of
    // their own and take it from there.
    for (const auto& [usesHDR, deferred] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(usesHDR ? "usesHDR" : "standard colour") + (deferred ? ", deferred" : ""));
        // Four samples, because with one the records marked perSampleCount have no pipeline and
        // the null check below would end the test.
        const std::unique_ptr<ShaderLibrary> library = setUpLibrary(usesHDR, 4, deferred);
        EXPECT_EQ(library->colorFormat(), usesHDR ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM);
        for (const ExpectedRecord& expected : expectedRecords()) {
            SCOPED_TRACE(expected.name);
            const ShaderRecord& record = (*library).*expected.member;
            const RecordedPipeline* pipeline = pipelineOf(record);
            ASSERT_NE(pipeline, nullptr);
            ASSERT_NE(pipeline->layout, nullptr);
            // Compares the layout the pipeline was created with against the one the record holds
            // now. A pass binds both from the record, so they have to belong together.
            EXPECT_EQ(pipeline->layout->name, nameOf(record.pipelineLayout.get()))
                << "the pipeline uses the record's own layout";
            const RecordedLayout& layout = *pipeline->layout;
            EXPECT_FALSE(layout.isLocal);
            EXPECT_FALSE(layout.allowInputLayout);
            EXPECT_EQ(layout.sets.size(), expected.setCount);
            // A record without constants must have no range at all; a range of size zero would
            // fail here.
            if (expected.pushConstantSize == 0) {
                EXPECT_TRUE(layout.pushConstantRanges.empty());
            } else {
                // One range starting at offset 0 and visible to a single stage: compute, or pixel
                // for a graphics record. The shared vertex shader therefore gets no push
                // constants.
                ASSERT_EQ(layout.pushConstantRanges.size(), 1u);
                const trelm::RenderPushConstantRange& range = layout.pushConstantRanges[0];
                EXPECT_EQ(range.binding, 0u);
                EXPECT_EQ(range.set, 0u);
                EXPECT_EQ(range.offset, 0u);
                EXPECT_EQ(range.size, expected.pushConstantSize);
                EXPECT_EQ(range.stageFlags, expected.compute ? trelm::RenderShaderStageFlag::COMPUTE
                                                             : trelm::RenderShaderStageFlag::PIXEL);
            }
            // Compute records end at the continue below; the rest of the loop body is for graphics
            // state.
            if (expected.compute) {
                ASSERT_EQ(pipeline->kind, RecordedPipeline::Kind::Compute);
                EXPECT_EQ(pipeline->computeDesc.threadGroupSizeX, expected.groups[0]);
                EXPECT_EQ(pipeline->computeDesc.threadGroupSizeY, expected.groups[1]);
                EXPECT_EQ(pipeline->computeDesc.threadGroupSizeZ, expected.groups[2]);
                EXPECT_EQ(pipeline->computeDesc.specConstantsCount, 0u);
                ASSERT_NE(pipeline->computeShader, nullptr);
                EXPECT_EQ(pipeline->computeShader->entryPoint, "CSMain");
                continue;
            }
            ASSERT_EQ(pipeline->kind, RecordedPipeline::Kind::Graphics);
            const trelm::RenderGraphicsPipelineDesc& desc = pipeline->graphicsDesc;
            ASSERT_NE(pipeline->vertexShader, nullptr);
            // This compares addresses, not bytes, so it proves that the pipeline was given this
            // very blob.
            EXPECT_EQ(pipeline->vertexShader->data, kFullscreenVS) << "the shared vertex shader";
            EXPECT_EQ(pipeline->vertexShader->entryPoint, "VSMain");
            EXPECT_EQ(pipeline->geometryShader, nullptr);
            ASSERT_NE(pipeline->pixelShader, nullptr);
            EXPECT_EQ(pipeline->pixelShader->entryPoint, "PSMain");
            // With no vertex input the vertex shader has to work out its positions by itself, and
            // a draw needs no vertex buffer.
            EXPECT_EQ(desc.inputSlotsCount, 0u);
            EXPECT_EQ(desc.inputElementsCount, 0u);
            EXPECT_EQ(desc.primitiveTopology, trelm::RenderPrimitiveTopology::TRIANGLE_LIST);
            EXPECT_EQ(desc.cullMode, trelm::RenderCullMode::NONE);
            EXPECT_FALSE(desc.depthClipEnabled);
            EXPECT_EQ(desc.depthBias, 0);
            EXPECT_FALSE(desc.dynamicDepthBiasEnabled);
            EXPECT_FALSE(desc.stencilEnabled);
            EXPECT_FALSE(desc.alphaToCoverageEnabled);
            EXPECT_FALSE(desc.logicOpEnabled);
            EXPECT_EQ(desc.specConstantsCount, 0u);
            ASSERT_EQ(desc.renderTargetCount, 1u);
            // Compose and Presentation have fixed formats, tested first so that usesHDR cannot
            // affect them. Only the remaining records follow the flag, with the same two formats
            // that colorFormat() returns.
            const trelm::RenderFormat target = expected.target == Target::Compose        ? trelm::R32G32B32A32_FLOAT
                                               : expected.target == Target::Presentation ? trelm::B8G8R8A8_UNORM
                                               : usesHDR                                 ? trelm::R16G16B16A16_UNORM
                                                                                         : trelm::R8G8B8A8_UNORM;
            EXPECT_EQ(desc.renderTargetFormat[0], target);
            const trelm::RenderBlendDesc& blend = desc.renderTargetBlend[0];
            EXPECT_EQ(blend.blendEnabled, expected.alphaBlend);
            // With blending off, ONE and ZERO pass the source through unchanged. With it on,
            // colour becomes source * a + target * (1 - a).
            EXPECT_EQ(blend.srcBlend, expected.alphaBlend ? trelm::RenderBlend::SRC_ALPHA : trelm::RenderBlend::ONE);
            EXPECT_EQ(blend.dstBlend,
                      expected.alphaBlend ? trelm::RenderBlend::INV_SRC_ALPHA : trelm::RenderBlend::ZERO);
            EXPECT_EQ(blend.blendOp, trelm::RenderBlendOperation::ADD);
            // Alpha uses ONE where colour uses SRC_ALPHA, so that coverage adds up. Source alpha
            // 0.25 over target alpha 1 gives 0.25 + 0.75 = 1; with SRC_ALPHA it would be 0.0625 +
            // 0.75 = 0.8125.
            EXPECT_EQ(blend.srcBlendAlpha, trelm::RenderBlend::ONE);
            EXPECT_EQ(blend.dstBlendAlpha,
                      expected.alphaBlend ? trelm::RenderBlend::INV_SRC_ALPHA : trelm::RenderBlend::ZERO);
            EXPECT_EQ(blend.blendOpAlpha, trelm::RenderBlendOperation::ADD);
            EXPECT_EQ(blend.renderTargetWriteMask, 0xF);
            // Depth writes take place only while the depth test is enabled, so both switches go
            // together. The ALWAYS comparison then lets every value through, whatever the target
            // held before.
            EXPECT_EQ(desc.depthEnabled, expected.depthWrite);
            EXPECT_EQ(desc.depthWriteEnabled, expected.depthWrite);
            if (expected.depthWrite) {
                EXPECT_EQ(desc.depthFunction, trelm::RenderComparisonFunction::ALWAYS);
                EXPECT_EQ(desc.depthTargetFormat, trelm::D32_FLOAT);
            } else {
                EXPECT_EQ(desc.depthTargetFormat, trelm::UNKNOWN);
            }
            // Only records marked multisampled take the count of the set-up, 4 here. The others
            // draw to single-sample targets even in a multisampled library.
            EXPECT_EQ(desc.multisampling.sampleCount, expected.multisampled ? 4u : 1u);
        }
    }
}

// Deferred, the set-up makes the samplers and layouts only; a pipeline is made once when first asked
// for, from whichever thread, and the creation thread makes the rest. Rebuilds after that make
// their pipelines at once, and a library destroyed before any start makes none.
TEST_F(ShaderLibraryTest, ADeferredLibraryMakesEachPipelineOnFirstUseOrByItsCreationThread) {
    {
        // The inner scope destroys this library before the count is read, so a pipeline made by
        // its destructor would be counted as well.
        ShaderLibrary unused(false, false);
        unused.deferPipelines = true;
        ASSERT_TRUE(unused.setupCommonShaders(&renderInterface, &device));
        ASSERT_TRUE(unused.setupMultisamplingShaders(&renderInterface, &device, samples(4)));
    }
    EXPECT_EQ(pipelinesMade(), 0u) << "set up and destroyed without use";
    // Drops the first library's sampler and layout lines, so that the log from here on belongs to
    // the second library.
    device.log.takeLines();

    auto library = std::make_unique<ShaderLibrary>(false, false);
    library->deferPipelines = true;
    ASSERT_TRUE(library->setupCommonShaders(&renderInterface, &device));
    ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, samples(4)));
    EXPECT_EQ(pipelinesMade(), 0u);
    for (const ExpectedRecord& expected : expectedRecords()) {
        const ShaderRecord& record = (*library).*expected.member;
        // Layouts exist right after the set-up even though the pipelines are pending. The fields
        // are read directly, since getPipeline() would make what this loop expects to be absent.
        EXPECT_NE(record.pipelineLayout, nullptr) << expected.name;
        EXPECT_EQ(record.pipeline, nullptr) << expected.name;
    }

    // Four threads ask for the same two pipelines at once: each is made once.
    std::vector<std::thread> users;
    // The array has its full size before a thread starts, and each thread writes only its own
    // element, so the writes need no lock.
    std::array<const trelm::RenderPipeline*, 8> seen{};
    for (size_t i = 0; i < seen.size(); i++) {
        // Captures i by value because the loop changes it while the threads run. Even indexes ask
        // for textureDecode, a compute pipeline, and odd ones for videoInterfaceLinear, a graphics
        // pipeline, so each gets four requests.
        users.emplace_back(
            [&, i] { seen[i] = (i % 2 == 0 ? library->textureDecode : library->videoInterfaceLinear).getPipeline(); });
    }
    for (std::thread& user : users) {
        // Joining comes before any read of seen, and a std::thread that is still joinable when
        // destroyed would end the program.
        user.join();
    }
    // Eight requests, two creations: the threads that come later must get the pipeline of the
    // first and not make their own.
    EXPECT_EQ(pipelinesMade(), 2u);
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i], (i % 2 == 0 ? library->textureDecode : library->videoInterfaceLinear).pipeline.get());
        EXPECT_NE(seen[i], nullptr);
    }
    ASSERT_NE(pipelineOf(library->videoInterfaceLinear), nullptr);
    // The set-up call has long returned when this pipeline is made, so the check shows that the
    // pending state still carried its presentation format.
    EXPECT_EQ(pipelineOf(library->videoInterfaceLinear)->graphicsDesc.renderTargetFormat[0], trelm::B8G8R8A8_UNORM);
    EXPECT_EQ(library->histogramSet.pipeline, nullptr) << "not asked for";

    // Returns once the remaining pipelines exist, which lets the loop below read the fields
    // without asking for each one. It also turns deferPipelines off, and that is what makes the
    // rebuild further down create its pipelines at once.
    library->waitForPipelineCreation();
    EXPECT_FALSE(library->deferPipelines);
    EXPECT_EQ(pipelinesMade(), expectedRecords().size()) << "the two made before are not made again";
    for (const ExpectedRecord& expected : expectedRecords()) {
        EXPECT_NE(((*library).*expected.member).pipeline, nullptr) << expected.name;
    }
    // A count other than the earlier 4 tells a rebuilt pipeline from one left over.
    ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, samples(2)));
    ASSERT_NE(library->renderTargetCopyColorMS.pipeline, nullptr) << "made at once after the start";
    EXPECT_EQ(pipelineOf(library->renderTargetCopyColorMS)->graphicsDesc.multisampling.sampleCount, 2u);
}

TEST_F(ShaderLibraryTest, VideoInterfaceLayoutsAreTheirOwnWithBorderSamplers) {
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, 1);
    const auto samplerOf = [](const ShaderRecord& record) {
        const auto* layout = dynamic_cast<const RecordingPipelineLayout*>(record.pipelineLayout.get());
        // Looks up set 0, the second entry of its immutable samplers, first element. The at()
        // calls throw on a missing index, which fails the test instead of reading past the end.
        return layout->record->sets.at(0).immutableSamplers.at(1).at(0);
    };
    EXPECT_EQ(samplerOf(library->videoInterfaceNearest), library->nearestSamplers.borderBorder.get());
    EXPECT_EQ(samplerOf(library->videoInterfaceLinear), library->linearSamplers.borderBorder.get());
    EXPECT_EQ(samplerOf(library->videoInterfacePixelScaling), library->linearSamplers.borderBorder.get());
    // Both records use the same sampler, yet each must own its layout, as a record destroys or
    // replaces its layout without regard to others.
    EXPECT_NE(library->videoInterfaceLinear.pipelineLayout, library->videoInterfacePixelScaling.pipelineLayout);
    const auto* border = dynamic_cast<const RecordingSampler*>(library->linearSamplers.borderBorder.get());
    EXPECT_EQ(border->desc.addressU, trelm::RenderTextureAddressMode::BORDER);
    EXPECT_EQ(border->desc.borderColor, trelm::RenderBorderColor::OPAQUE_BLACK);
    // Linear and pixel scaling differ in their pixel shader only.
    EXPECT_EQ(pipelineOf(library->videoInterfaceNearest)->pixelShader->data, kVideoInterfacePS);
    EXPECT_EQ(pipelineOf(library->videoInterfaceLinear)->pixelShader->data, kVideoInterfacePS);
    EXPECT_EQ(pipelineOf(library->videoInterfacePixelScaling)->pixelShader->data, kVideoInterfacePixelScalingPS);
}

// The library picks the visualization shader and its set shapes during set-up from the device's
// capabilities, so the device is changed first and a new library is made for each pass.
TEST_F(ShaderLibraryTest, VisualizationFollowsTheDevice) {
    for (const bool indexing : {false, true}) {
        SCOPED_TRACE(indexing ? "descriptor indexing" : "no descriptor indexing");
        device.capabilities.descriptorIndexing = indexing;
        // Both capabilities change together: indexing decides the shader and the boundless ranges,
        // ray tracing the extra binding in set 0.
        device.capabilities.raytracing = indexing;
        const std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, 1);
        const RecordedPipeline* pipeline = pipelineOf(library->visualization);
        EXPECT_EQ(pipeline->pixelShader->data, indexing ? kVisualizationIndexedPS : kVisualizationPS);
        const std::vector<RecordedSetShape>& sets = pipeline->layout->sets;
        ASSERT_EQ(sets.size(), 4u);
        EXPECT_EQ(sets[0].descriptorCount(), indexing ? 67u : 66u)
            << "the raster set carries binding 26 with ray tracing";
        // With indexing, one boundless range takes the place of 16 separate ones. The shader and
        // the layout have to switch together, as each shader expects its own shape of set.
        EXPECT_EQ(sets[1].ranges.size(), indexing ? 1u : 16u);
        EXPECT_EQ(sets[1].lastRangeIsBoundless, indexing);
        EXPECT_EQ(sets[2].lastRangeIsBoundless, indexing);
        EXPECT_EQ(describeSet(sets[3]), "{b0 constantBuffer, b1 texture, b2 texture}");
    }
}

// Turns the log into a list such as "L idle", "P idle", using the object names to find the owning
// record, and compares it with the full order. Four samples make the per-count records appear too.
TEST_F(ShaderLibraryTest, CreationOrder) {
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, 4);
    // Layout and pipeline names to the records that own them.
    std::map<std::string, std::string> owners;
    for (const ExpectedRecord& expected : expectedRecords()) {
        const ShaderRecord& record = (*library).*expected.member;
        owners[nameOf(record.pipelineLayout.get())] = expected.name;
        owners[nameOf(record.pipeline.get())] = expected.name;
    }
    std::vector<std::string> sequence;
    for (const std::string& line : device.log.lines()) {
        for (const char* call : {"createPipelineLayout ", "createComputePipeline ", "createGraphicsPipeline "}) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a prefix test. The space at the end of each call name keeps longer call names
            // from matching.
            if (line.rfind(call, 0) == 0) {
                // Takes the word after the call. For "createPipelineLayout ", 21 characters long,
                // it starts at 21 and runs to the next space. If there is none, find gives npos
                // and substr stops at the end of the line.
                const std::string name = line.substr(strlen(call), line.find(' ', strlen(call)) - strlen(call));
                // A name that belongs to no record gets an empty owner, so the entry becomes a
                // bare "L " or "P " and the comparison fails.
                sequence.push_back((std::string(call) == "createPipelineLayout " ? "L " : "P ") + owners[name]);
            }
        }
    }
    // Several L entries in a row mark records built as a group, with all layouts made before the
    // first pipeline. The order matters beyond this test: FailedCreationsAreReportedByRecordName
    // picks its failures by position, so a change here can move them to other records.
    const std::vector<std::string> expected = {
        // setupCommonShaders
        "L bicubicScaling", "P bicubicScaling", "L boxFilter", "P boxFilter", "L compose", "P compose", "L idle",
        "P idle", "L fbChangesClear", "P fbChangesClear", "L fbChangesCompare", "L fbChangesWrite",
        "P fbChangesCompare", "P fbChangesWrite", "L fbReinterpret", "P fbReinterpret", "L fbWriteColor",
        "L fbWriteDepth", "L fbWriteDepthMS", "P fbWriteColor", "P fbWriteDepth", "P fbWriteDepthMS", "L textureFilter",
        "P textureFilter", "L histogramAverage", "P histogramAverage", "L histogramClear", "P histogramClear",
        "L histogramSet", "P histogramSet", "L luminanceHistogram", "P luminanceHistogram", "L rspModify",
        "P rspModify", "L rspProcess", "P rspProcess", "L rspSmoothNormal", "P rspSmoothNormal", "L rspWorld",
        "P rspWorld", "L textureCopy", "P textureCopy", "L textureDecode", "P textureDecode", "L videoInterfaceNearest",
        "L videoInterfaceLinear", "L videoInterfacePixelScaling", "P videoInterfaceNearest", "P videoInterfaceLinear",
        "P videoInterfacePixelScaling",
        // setupMultisamplingShaders
        "L fbChangesDrawColor", "L fbChangesDrawDepth", "P fbChangesDrawColor", "P fbChangesDrawDepth",
        "L renderTargetCopyColor", "L renderTargetCopyColorMS", "L renderTargetCopyDepth", "L renderTargetCopyDepthMS",
        "P renderTargetCopyColor", "P renderTargetCopyColorMS", "P renderTargetCopyDepth", "P renderTargetCopyDepthMS",
        "L postProcess", "P postProcess", "L visualization", "P visualization", "L rspVertexTestZ",
        "L rspVertexTestZMS", "P rspVertexTestZ", "P rspVertexTestZMS", "L textureCopyMS", "P textureCopyMS"};
    EXPECT_EQ(sequence, expected);
    // Shaders are temporaries: none outlives its set-up call.
    EXPECT_EQ(device.log.linesStartingWith("createShader").size(),
              device.log.linesStartingWith("destroy shader#").size());
}

TEST_F(ShaderLibraryTest, PerSampleCountShadersPickTheirBlob) {
    const struct {
        uint32_t count;
        const uint8_t* color;
        const uint8_t* depth;
        const uint8_t* copy;
    } cases[] = {{2, kRenderTargetCopyColorMS2PS, kRenderTargetCopyDepthMS2PS, kTextureCopyMS2PS},
                 {4, kRenderTargetCopyColorMS4PS, kRenderTargetCopyDepthMS4PS, kTextureCopyMS4PS},
                 {8, kRenderTargetCopyColorMS8PS, kRenderTargetCopyDepthMS8PS, kTextureCopyMS8PS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, c.count);
        // Address comparisons again: each count has its own blob, and a wrong choice would show
        // even if two blobs held equal bytes.
        EXPECT_EQ(pipelineOf(library->renderTargetCopyColorMS)->pixelShader->data, c.color);
        EXPECT_EQ(pipelineOf(library->renderTargetCopyDepthMS)->pixelShader->data, c.depth);
        EXPECT_EQ(pipelineOf(library->textureCopyMS)->pixelShader->data, c.copy);
        EXPECT_EQ(pipelineOf(library->renderTargetCopyColorMS)->graphicsDesc.multisampling.sampleCount, c.count);
    }
    const std::unique_ptr<ShaderLibrary> single = setUpLibrary(false, 1);
    EXPECT_EQ(single->renderTargetCopyColorMS.pipeline, nullptr) << "no per-count shaders for one sample";
    EXPECT_EQ(single->renderTargetCopyColorMS.pipelineLayout, nullptr);
    EXPECT_EQ(single->textureCopyMS.pipeline, nullptr);
}

// A second set-up with one sample treats records in three ways: those of the common part stay,
// ordinary multisampling ones are replaced, and perSampleCount ones stay as they were for four
// samples.
TEST_F(ShaderLibraryTest, SwitchingFromFourSamplesToOneKeepsThePerCountRecords) {
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, 4);
    std::map<std::string, std::pair<std::string, std::string>> before;
    for (const ExpectedRecord& expected : expectedRecords()) {
        const ShaderRecord& record = (*library).*expected.member;
        // Keeps names and not pointers, since the old objects are gone by the time of the
        // comparison and a new one might reuse their memory.
        before[expected.name] = {nameOf(record.pipelineLayout.get()), nameOf(record.pipeline.get())};
    }
    // Clears the first set-up's lines, so that a destroy line found below can only come from the
    // second call.
    device.log.takeLines();
    trelm::RenderMultisampling one = samples(1);
    ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, one));
    const std::vector<std::string> lines = device.log.lines();
    const auto destroyed = [&](const std::string& name) {
        return std::find(lines.begin(), lines.end(), "destroy " + name) != lines.end();
    };
    for (const ExpectedRecord& expected : expectedRecords()) {
        SCOPED_TRACE(expected.name);
        const ShaderRecord& record = (*library).*expected.member;
        const auto& [oldLayout, oldPipeline] = before[expected.name];
        // For example, renderTargetCopyColor is rebuilt, while renderTargetCopyColorMS is kept
        // because one sample has no per-count shader to replace it with.
        const bool rebuilt = expected.multisamplingPart && !expected.perSampleCount;
        EXPECT_EQ(nameOf(record.pipelineLayout.get()) != oldLayout, rebuilt);
        EXPECT_EQ(nameOf(record.pipeline.get()) != oldPipeline, rebuilt);
        EXPECT_EQ(destroyed(oldLayout), rebuilt) << "a replaced layout is destroyed at once";
        EXPECT_EQ(destroyed(oldPipeline), rebuilt) << "a replaced pipeline is destroyed at once";
        if (expected.multisamplingPart && !expected.compute) {
            // A kept record still shows the old count of 4 if it draws multisampled. A rebuilt one
            // must show 1, even if it is marked multisampled.
            EXPECT_EQ(pipelineOf(record)->graphicsDesc.multisampling.sampleCount,
                      expected.perSampleCount && expected.multisampled ? 4u : 1u);
        }
    }
}

// Destruction: records in reverse member order, each layout before its pipeline, then the nearest
// samplers, then the linear ones, each set in reverse order.
TEST_F(ShaderLibraryTest, DestructionOrder) {
    std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, 4);
    std::vector<std::string> expected;
    const std::vector<ExpectedRecord>& records = expectedRecords();
    // Relies on expectedRecords() listing the records in the member order of ShaderLibrary, so a
    // record moved in one has to move in the other.
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        const ShaderRecord& member = (*library).*record->member;
        expected.push_back("destroy " + nameOf(member.pipelineLayout.get()));
        expected.push_back("destroy " + nameOf(member.pipeline.get()));
    }
    // The nearest set is created first and also destroyed first, so this is not simply the
    // creation order reversed.
    for (const SamplerSet* set : {&library->nearestSamplers, &library->linearSamplers}) {
        const auto pointers = set->pointers();
        for (auto sampler = pointers.rbegin(); sampler != pointers.rend(); ++sampler) {
            expected.push_back("destroy " + nameOf(*sampler));
        }
    }
    // The expected names had to be read from live objects, so the list is complete before the log
    // is cleared and the library destroyed.
    device.log.takeLines();
    library.reset();
    // Compares the whole log, so an extra call or a second destruction fails as well as a wrong
    // order.
    EXPECT_EQ(device.log.lines(), expected);
}

TEST_F(ShaderLibraryTest, FailedCreationsAreReportedByRecordName) {
    // The second layout is boxFilter's, so its pipeline is not attempted and the second compute
    // pipeline made is idle's; the first shader is the shared vertex shader, which every graphics
    // record of the common part uses.
    device.failCreation("createComputePipeline", 2);
    device.failCreation("createPipelineLayout", 2);
    device.failCreation("createShader", 1);
    ShaderLibrary library(false, false);
    testing::internal::CaptureStderr();
    // The result is false although the set-up carries on past each failure, which is why all the
    // failed records can be checked after one call.
    EXPECT_FALSE(library.setupCommonShaders(&renderInterface, &device));
    const std::string errors = testing::internal::GetCapturedStderr();
    for (const char* name : {"idle", "boxFilter", "compose", "textureCopy", "videoInterfaceNearest",
                             "videoInterfaceLinear", "videoInterfacePixelScaling"}) {
        // The full stop is part of the search, so that a longer name beginning with the same
        // letters, such as textureCopyMS, cannot stand in for textureCopy.
        EXPECT_NE(errors.find(std::string("unable to create ") + name + "."), std::string::npos) << name << " in:\n"
                                                                                                 << errors;
    }
    EXPECT_EQ(errors.find("bicubicScaling"), std::string::npos) << errors;
    // Seven is idle and boxFilter plus the five graphics records that lost their vertex shader. A
    // shared failure is thus reported once per record, and boxFilter is not reported again for its
    // missing pipeline.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 7) << "one line per failed record";

    // The invalid pipeline stays in its record; a pipeline without a valid layout is not attempted.
    ASSERT_NE(library.idle.pipeline, nullptr);
    // A failed creation can leave an object that is not null, so a null check alone does not tell
    // whether a pipeline can be used.
    EXPECT_FALSE(library.idle.pipeline->isValid());
    ASSERT_NE(library.boxFilter.pipelineLayout, nullptr);
    EXPECT_FALSE(library.boxFilter.pipelineLayout->isValid());
    EXPECT_EQ(library.boxFilter.pipeline, nullptr);
    // Everything after the failures was still made.
    ASSERT_NE(library.textureDecode.pipeline, nullptr);
    EXPECT_TRUE(library.textureDecode.pipeline->isValid());

    // No graphics pipeline was attempted above (their vertex shader failed); with one sample the
    // fourth is renderTargetCopyDepth's.
    device.failCreation("createGraphicsPipeline", 4);
    testing::internal::CaptureStderr();
    // With one sample the graphics pipelines come as fbChangesDrawColor, fbChangesDrawDepth,
    // renderTargetCopyColor and renderTargetCopyDepth, which makes the last of these the fourth.
    // This call also succeeds in making its own vertex shader, so nothing else fails.
    EXPECT_FALSE(library.setupMultisamplingShaders(&renderInterface, &device, samples(1)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Shader library: unable to create renderTargetCopyDepth.\n");
}

// A pipeline put off until its first use that cannot be made then stops the program with its name
// logged, rather than hand a pass nothing to bind.
TEST_F(ShaderLibraryTest, ADeferredPipelineThatCannotBeMadeEndsTheProgramWithItsName) {
    ShaderLibrary library(false, false);
    library.deferPipelines = true;
    // A deferred set-up can report only what it makes itself, so it returns true here and a
    // pipeline failure comes to light at first use.
    ASSERT_TRUE(library.setupCommonShaders(&renderInterface, &device));
    ASSERT_TRUE(library.setupMultisamplingShaders(&renderInterface, &device, samples(1)));
    // The statement runs in a child process, so neither the planned failure nor the exit reaches
    // this one. No pipeline exists yet, which makes idle's the first compute pipeline. The pattern
    // allows other output, line breaks included, between the two messages.
    EXPECT_DEATH(
        {
            device.failCreation("createComputePipeline", 1);
            library.idle.getPipeline();
        },
        "unable to create idle\\.(.|\n)*the renderer cannot go on");
    EXPECT_NE(library.idle.getPipeline(), nullptr) << "made in this process, where nothing fails";
}

// With DXIL reported as the shader format, the set-up must still succeed and ask for its shaders,
// passing the format on with zero bytes of code.
TEST_F(ShaderLibraryTest, ADXILInterfaceGetsShadersWithoutData) {
    // Changed before the set-up, where the shaders are created.
    renderInterface.capabilities.shaderFormat = trelm::RenderShaderFormat::DXIL;
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(false, 1);
    const std::vector<std::string> shaders = device.log.linesStartingWith("createShader");
    // Without this check an empty list would let the loop pass without testing anything.
    ASSERT_FALSE(shaders.empty());
    for (const std::string& line : shaders) {
        EXPECT_NE(line.find(" format=1 bytes=0"), std::string::npos) << line;
    }
}

} // namespace
} // namespace Vexil::test
