// Every built-in module against the layout the library hands the device with it: each binding the
// module declares lies in the layout's set at the same binding with the same kind and count, its
// push-constant block is exactly the layout's range for its stage, and a compute module's
// thread-group size is the one the library passes. The library is set up on the recording device in
// every configuration that selects a different module, and every embedded module must be checked.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <map>
#include <memory>
#include <set>

#include "library_records.h"
#include "recording_device.h"
#include "shader_interface_fixtures.h"
#include "spirv_reflection.h"
#include "vexil/descriptor_sets.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"
#include "vexil_raster_modules.h"
#include "vexil_raster_pixel_modules.h"
#include "vexil_shader_modules.h"

namespace Vexil::test {
namespace {

// Compares a kind reflected from SPIR-V with the range type the layout declares. Structured and
// byte-address buffers are both plain storage buffers in SPIR-V, so either range type satisfies a
// storage kind, while read-only and read-write stay apart. A kind without a case gives false and
// so shows up as a mismatch instead of passing unnoticed.
bool kindMatches(BindingKind kind, trelm::RenderDescriptorRangeType type) {
    using T = trelm::RenderDescriptorRangeType;
    switch (kind) {
    case BindingKind::ConstantBuffer: return type == T::CONSTANT_BUFFER;
    case BindingKind::FormattedBuffer: return type == T::FORMATTED_BUFFER;
    case BindingKind::ReadWriteFormattedBuffer: return type == T::READ_WRITE_FORMATTED_BUFFER;
    case BindingKind::Texture: return type == T::TEXTURE;
    case BindingKind::ReadWriteTexture: return type == T::READ_WRITE_TEXTURE;
    case BindingKind::Sampler: return type == T::SAMPLER;
    case BindingKind::StorageBuffer: return type == T::STRUCTURED_BUFFER || type == T::BYTE_ADDRESS_BUFFER;
    case BindingKind::ReadWriteStorageBuffer:
        return type == T::READ_WRITE_STRUCTURED_BUFFER || type == T::READ_WRITE_BYTE_ADDRESS_BUFFER;
    case BindingKind::AccelerationStructure: return type == T::ACCELERATION_STRUCTURE;
    default: return false;
    }
}

// Maps SPIR-V execution model numbers to stage flags: 0 is Vertex, 4 Fragment, 5 GLCompute. For
// other models NONE shares no bit with a push-constant range, so a module that has a block is then
// reported as having 0 ranges for its stage.
trelm::RenderShaderStageFlags stageOf(uint32_t executionModel) {
    switch (executionModel) {
    case 0: return trelm::RenderShaderStageFlag::VERTEX;
    case 4: return trelm::RenderShaderStageFlag::PIXEL;
    case 5: return trelm::RenderShaderStageFlag::COMPUTE;
    default: return trelm::RenderShaderStageFlag::NONE;
    }
}

// Every way the module differs from the layout, one text each.
std::vector<std::string> interfaceMismatches(const ReflectedModule& module, const RecordedLayout& layout) {
    // Texts are collected instead of stopping at the first difference, so one binding can add two
    // of them, for its kind and for its count. An empty result means that the module fits.
    std::vector<std::string> mismatches;
    for (const ReflectedBinding& binding : module.bindings) {
        const std::string where = "set " + std::to_string(binding.set) + " binding " + std::to_string(binding.binding);
        // The set number is used as an index into the layout's sets, so it must be checked first.
        // With one set in the layout, a binding in set 1 stops here, since there is nothing
        // further to compare it with.
        if (binding.set >= layout.sets.size()) {
            mismatches.push_back(where + ": the layout has no such set");
            continue;
        }
        const RecordedSetShape& set = layout.sets[binding.set];
        // Ranges are looked up by binding number, not by position, so binding numbers may have
        // gaps or stand in a different order from the ranges.
        const auto range =
            std::find_if(set.ranges.begin(), set.ranges.end(),
                         [&](const trelm::RenderDescriptorRange& r) { return r.binding == binding.binding; });
        if (range == set.ranges.end()) {
            mismatches.push_back(where + ": the layout has no such binding");
            continue;
        }
        if (!kindMatches(binding.kind, range->type)) {
            mismatches.push_back(where + ": the module declares a " + bindingKindName(binding.kind) +
                                 ", the layout range type " + std::to_string(uint32_t(range->type)));
        }
        // Only the last range of a set can be boundless. Its count is an upper limit, so a module
        // may declare fewer descriptors; elsewhere the counts must be equal. For example, 4
        // descriptors against a range of 16 fit a boundless range and are a mismatch in an
        // ordinary one. Taking end() - 1 is valid because a range was found, so the list is not
        // empty.
        const bool boundless = set.lastRangeIsBoundless && range == set.ranges.end() - 1;
        const bool countFits = boundless ? binding.count <= range->count : binding.count == range->count;
        if (!countFits) {
            mismatches.push_back(where + ": the module declares " + std::to_string(binding.count) +
                                 " descriptors, the layout " + std::to_string(range->count));
        }
    }
    const trelm::RenderShaderStageFlags stage = stageOf(module.executionModel);
    std::vector<const trelm::RenderPushConstantRange*> stageRanges;
    // The loop variable must stay a reference: the addresses stored below point into the layout's
    // own list, and that of a copy would dangle after its iteration.
    for (const trelm::RenderPushConstantRange& range : layout.pushConstantRanges) {
        if ((range.stageFlags & stage) != 0) {
            stageRanges.push_back(&range);
        }
    }
    if (module.hasPushConstants) {
        // The module has one block, so exactly one range must serve its stage. This test also
        // guards the access to stageRanges[0] in the next branch.
        if (stageRanges.size() != 1) {
            mismatches.push_back("push constants: the layout has " + std::to_string(stageRanges.size()) +
                                 " ranges for the module's stage");
        } else if (stageRanges[0]->size != module.pushConstantSize || stageRanges[0]->offset != 0) {
            // A range that does not start at offset 0 is reported with this text too, so two equal
            // sizes in the message point to the offset.
            mismatches.push_back("push constants: the module's block is " + std::to_string(module.pushConstantSize) +
                                 " bytes, the layout's range " + std::to_string(stageRanges[0]->size));
        }
    }
    // A module without a block is no drift: the build's dead-code pass removes a block the body never
    // reads. The blocks as written are held to their records by reading the modules before that pass.
    return mismatches;
}

// Parses a module for the tests that compare interfaces. The check is EXPECT because GoogleTest's
// ASSERT macros return without a value and cannot stand in a function that returns one. After a
// failed parse the caller therefore goes on with whatever the reflection left in the module.
ReflectedModule reflect(const std::vector<uint8_t>& bytes) {
    ReflectedModule module;
    std::string error;
    EXPECT_TRUE(reflectModule(bytes.data(), bytes.size(), module, error)) << error;
    return module;
}

trelm::RenderMultisampling samples(uint32_t count) {
    trelm::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// The tests take device and renderInterface from the base fixture. Within one test the same device
// serves several libraries, so its capabilities must be set anew before each library is set up.
class ShaderInterfaceTest : public RecordingDeviceTest {};

TEST_F(ShaderInterfaceTest, EveryModuleMatchesTheLayoutItIsUsedWith) {
    struct Configuration {
        bool descriptorIndexing;
        bool raytracing;
        uint32_t sampleCount;
    };
    // The rows cover the four combinations of the two capabilities and the sample counts 1, 2, 4
    // and 8, but not their full product. A module that is selected only by another combination
    // would need a row here, or the loop at the end of the test reports it.
    const Configuration configurations[] = {
        {false, false, 1}, {false, false, 2}, {false, true, 4}, {true, false, 8}, {true, true, 1}};
    // Modules are identified by the address of their embedded bytes, not by content. The set lives
    // outside the configuration loop because no single configuration has to use every module.
    std::set<const void*> checked;
    for (const Configuration& configuration : configurations) {
        SCOPED_TRACE(testing::Message() << "indexing " << configuration.descriptorIndexing << ", ray tracing "
                                        << configuration.raytracing << ", " << configuration.sampleCount << " samples");
        device.capabilities.descriptorIndexing = configuration.descriptorIndexing;
        device.capabilities.raytracing = configuration.raytracing;
        ShaderLibrary library(false, false);
        ASSERT_TRUE(library.setupCommonShaders(&renderInterface, &device));
        ASSERT_TRUE(library.setupMultisamplingShaders(&renderInterface, &device, samples(configuration.sampleCount)));
        for (const ExpectedRecord& expected : expectedRecords()) {
            // expected.member is a pointer to a member of the library, so one table of expected
            // records can be applied to each library made here.
            const ShaderRecord& record = library.*expected.member;
            // The pointer form of dynamic_cast gives null both for a record without a pipeline and
            // for a pipeline of another type, and either is skipped. An embedded module that is
            // skipped in every configuration still fails the loop at the end.
            const auto* pipeline = dynamic_cast<const RecordingPipeline*>(record.pipeline.get());
            if (pipeline == nullptr) {
                continue; // a per-sample-count record with one sample
            }
            const RecordedPipeline& made = *pipeline->record;
            for (const auto& shader : {made.computeShader, made.vertexShader, made.pixelShader}) {
                if (shader == nullptr) {
                    continue;
                }
                SCOPED_TRACE(std::string(expected.name) + " " + shader->entryPoint);
                const ReflectedModule module = reflect(shader->bytes);
                EXPECT_EQ(module.entryPoint, shader->entryPoint);
                // The expected stage follows from the slot in which the pipeline holds the shader,
                // so a vertex module passed as the pixel shader fails here even if its bindings
                // fit.
                EXPECT_EQ(stageOf(module.executionModel),
                          shader == made.computeShader  ? trelm::RenderShaderStageFlag::COMPUTE
                          : shader == made.vertexShader ? trelm::RenderShaderStageFlag::VERTEX
                                                        : trelm::RenderShaderStageFlag::PIXEL);
                // Comparing with an empty list, instead of testing for emptiness, makes a failure
                // print the mismatch texts.
                EXPECT_EQ(interfaceMismatches(module, *made.layout), std::vector<std::string>{});
                if (shader == made.computeShader) {
                    EXPECT_EQ(module.localSize[0], made.computeDesc.threadGroupSizeX);
                    EXPECT_EQ(module.localSize[1], made.computeDesc.threadGroupSizeY);
                    EXPECT_EQ(module.localSize[2], made.computeDesc.threadGroupSizeZ);
                }
                // The shader's original data pointer is stored, since reflection worked on the
                // recorded bytes, whose address would not match the embedded table. The checks
                // above do not end the test, so a module with mismatches still counts as checked.
                checked.insert(shader->data);
            }
        }
    }
    // Closes the gap that the loops above leave: they see only what the library used, so an
    // embedded module that no configuration selects would otherwise go unnoticed.
    for (const TavricEmbeddedFile& module : kVexilShaderModules) {
        EXPECT_EQ(checked.count(module.data), 1u) << module.name << " was never handed to the device";
    }
}

// Every raster module (specialised, ubershader and post-blend) against the ubershader's layout of its
// descriptor family, which the specialised shaders share.
TEST_F(ShaderInterfaceTest, RasterModulesMatchTheRasterLayout) {
    std::set<const void*> checked;
    for (const bool indexing : {false, true}) {
        SCOPED_TRACE(indexing ? "descriptor indexing" : "no descriptor indexing");
        device.capabilities.descriptorIndexing = indexing;
        ShaderLibrary library(false, false);
        ASSERT_TRUE(library.setupCommonShaders(&renderInterface, &device));
        RasterShaderUber uber(&device, trelm::RenderShaderFormat::SPIRV, samples(1), library, 1);
        uber.waitForPipelineCreation();
        // The reference form of dynamic_cast throws std::bad_cast if the layout is not a recording
        // one, which fails the test. The reference is used while uber, which holds the layout, is
        // still in scope.
        const RecordedLayout& layout = *dynamic_cast<const RecordingPipelineLayout&>(*uber.pipelineLayout).record;
        const RasterModuleSet& set = rasterModules(indexing);
        // This list is kept by hand. A module added to the set must be added here as well, or the
        // loops over the embedded tables report it. The multisample variants are held to the same
        // layout, although the ubershader above is made with one sample.
        const RasterModuleBlob modules[] = {set.vertexSmooth,
                                            set.vertexFlat,
                                            set.pixelSmooth,
                                            set.pixelSmoothMultisample,
                                            set.pixelFlat,
                                            set.pixelFlatMultisample,
                                            set.uberVertex,
                                            set.uberPixel,
                                            set.uberPixelMultisample,
                                            set.postBlendDitherNoiseAdd,
                                            set.postBlendDitherNoiseSub,
                                            set.postBlendDitherNoiseSubNegative};
        for (const RasterModuleBlob& blob : modules) {
            const ReflectedModule module = reflect(std::vector<uint8_t>(blob.data, blob.data + blob.size));
            // The entry point is known only after reflection, so a parse failure is traced with
            // the descriptor family alone.
            SCOPED_TRACE(module.entryPoint);
            EXPECT_EQ(interfaceMismatches(module, layout), std::vector<std::string>{});
            EXPECT_EQ(module.entryPoint, module.executionModel == 0 ? "VSMain" : "PSMain");
            // The address of the embedded bytes is stored, not that of the temporary copy made for
            // reflect, so that it can be found in the tables below.
            checked.insert(blob.data);
        }
    }
    for (const TavricEmbeddedFile& module : kVexilRasterModules) {
        EXPECT_EQ(checked.count(module.data), 1u) << module.name << " is in no module set";
    }
    // The pixel modules are embedded in a table of their own, so both tables must be walked to
    // cover the whole list above.
    for (const TavricEmbeddedFile& module : kVexilRasterPixelModules) {
        EXPECT_EQ(checked.count(module.data), 1u) << module.name << " is in no module set";
    }
}

// Push-constant blocks are the C++ records byte for byte.
TEST_F(ShaderInterfaceTest, PushConstantBlocksHaveTheSizesOfTheirRecords) {
    // Each row pairs a record with one module that declares it; the name serves the failure
    // messages. The sizes compared are totals, and sizeof includes any padding at the end of the
    // record.
    const struct {
        const char* name;
        const char* module;
        size_t record;
    } cases[] = {
        {"BicubicCB", "kBicubicScalingCS", sizeof(BicubicCB)},
        {"BoxFilterCB", "kBoxFilterCS", sizeof(BoxFilterCB)},
        {"FbCommonCB", "kFbChangesCompareCS", sizeof(FbCommonCB)},
        {"FbReinterpretCB", "kFbReinterpretCS", sizeof(FbReinterpretCB)},
        {"FbChangesDrawCommonCB", "kFbChangesDrawColorPS", sizeof(FbChangesDrawCommonCB)},
        {"TextureCB", "kTextureFilterCS", sizeof(TextureCB)},
        {"HistogramAverageCB", "kHistogramAverageCS", sizeof(HistogramAverageCB)},
        {"HistogramSetCB", "kHistogramSetCS", sizeof(HistogramSetCB)},
        {"LuminanceHistogramCB", "kLuminanceHistogramCS", sizeof(LuminanceHistogramCB)},
        {"RSPModifyCB", "kRSPModifyCS", sizeof(RSPModifyCB)},
        {"RSPProcessCB", "kRSPProcessCS", sizeof(RSPProcessCB)},
        {"RSPSmoothNormalCB", "kRSPSmoothNormalCS", sizeof(RSPSmoothNormalCB)},
        {"RSPWorldCB", "kRSPWorldCS", sizeof(RSPWorldCB)},
        {"RSPVertexTestZCB", "kRSPVertexTestZCS", sizeof(RSPVertexTestZCB)},
        {"RenderTargetCopyCB", "kRenderTargetCopyDepthPS", sizeof(RenderTargetCopyCB)},
        {"TextureCopyCB", "kTextureCopyPS", sizeof(TextureCopyCB)},
        {"TextureDecodeCB", "kTextureDecodeCS", sizeof(TextureDecodeCB)},
        {"VideoInterfaceCB", "kVideoInterfacePS", sizeof(VideoInterfaceCB)},
        {"RasterParams", "kRasterUberPixel", sizeof(RasterParams)},
    };
    for (const auto& c : cases) {
        // The compiler's own output, before the optimiser may drop a block the body does not read.
        const std::string path = std::string(VEXIL_SHADER_RAW_DIR) + "/" + c.module + ".raw.spv";
        std::ifstream in(path, std::ios::binary);
        // A missing file ends the whole test, so the rows after it are not checked in that run.
        ASSERT_TRUE(in) << path;
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. Despite its name, the vector holds bytes, and its size is passed
        // on in bytes.
        const std::vector<uint8_t> words((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ReflectedModule module;
        std::string error;
        ASSERT_TRUE(reflectModule(words.data(), words.size(), module, error)) << c.name << ": " << error;
        // A block is required here, whereas interfaceMismatches accepts a module without one. If
        // it were missing, the size comparison below would say nothing about the record.
        EXPECT_TRUE(module.hasPushConstants) << c.name;
        EXPECT_EQ(module.pushConstantSize, c.record) << c.name;
    }
}

// Modules that drift from the box filter's definition are caught; the real one is the control.
TEST_F(ShaderInterfaceTest, DriftingModulesAreCaught) {
    // The layout is built from the box filter's own descriptor set and record, without the
    // library, so the modules below can be compared with it directly. Its one descriptor set
    // becomes set 0.
    const BoxFilterDescriptorSet set;
    trelm::RenderPipelineLayoutBuilder builder;
    builder.begin();
    builder.addPushConstant(0, 0, 0, sizeof(BoxFilterCB), trelm::RenderShaderStageFlag::COMPUTE);
    builder.addDescriptorSet(set.getDesc());
    builder.end();
    const std::unique_ptr<trelm::RenderPipelineLayout> layout = device.createPipelineLayout(builder.getDesc());
    const RecordedLayout& recorded = *dynamic_cast<const RecordingPipelineLayout&>(*layout).record;

    // Each drifting module differs in a single respect. For the last row, the layout has one
    // compute range of 24 bytes, the size of BoxFilterCB, and the module's block has 16, so the
    // size comparison gives the expected text.
    const struct {
        const char* name;
        const uint8_t* module;
        size_t size;
        const char* mismatch; // null: none
    } cases[] = {
        {"the real module", kBoxFilterCS, kBoxFilterCSSize, nullptr},
        {"output at binding 3", kWrongBindingCS, kWrongBindingCSSize,
         "set 0 binding 3: the layout has no such binding"},
        {"output in set 1", kWrongSetCS, kWrongSetCSSize, "set 1 binding 2: the layout has no such set"},
        {"input written", kWrongKindCS, kWrongKindCSSize, "set 0 binding 1: the module declares a read-write texture"},
        {"block without Misalignment", kWrongPushCS, kWrongPushCSSize,
         "push constants: the module's block is 16 bytes, the layout's range 24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReflectedModule module = reflect(std::vector<uint8_t>(c.module, c.module + c.size));
        const std::vector<std::string> mismatches = interfaceMismatches(module, recorded);
        if (c.mismatch == nullptr) {
            // GoogleTest evaluates the streamed message only when the check fails, so front() is
            // not called on an empty list.
            EXPECT_TRUE(mismatches.empty()) << mismatches.front();
        } else {
            // Exactly one text is required, so a drift must not be reported twice or hide a second
            // difference. ASSERT is needed because the next line reads the first element.
            ASSERT_EQ(mismatches.size(), 1u);
            // rfind with position 0 tests for a prefix. The kind mismatch goes on with the numeric
            // value of the range type, which the expected text leaves out.
            EXPECT_EQ(mismatches[0].rfind(c.mismatch, 0), 0u) << mismatches[0];
        }
    }
}

} // namespace
} // namespace Vexil::test
