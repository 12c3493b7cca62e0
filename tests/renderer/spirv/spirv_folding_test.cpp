// Specialisation of modules compiled the way the built-in shaders are: a draw state that decides
// the shader's branches makes the module shrink and takes its dead branches out, and every output
// passes the validator. (The same compute module runs on the software driver in
// spirv_lavapipe_test.cpp against the driver's own specialisation.)

#include <gtest/gtest.h>

#include "fold_compute.h"
#include "raster_module.h"
#include "spirv_test_support.h"

namespace {

using namespace spirv_test;
using Vexil::SpirvSpecializer;

struct FoldCase {
    const char* name;
    const uint8_t* bytes;
    size_t size;
    uint32_t values[5];    // SpecIds 0 to 4
    double maxSizeShare;   // the output's size over the input's at most
    double maxBranchShare; // its decisions (see branchCount) over the input's at most
};

void PrintTo(const FoldCase& row, std::ostream* out) { *out << row.name; }

// Conditional branches and switches with at least one case: the decisions left to run time. (A
// switch with its default only, as inlining leaves them and as a decided switch becomes, always
// takes the one path.)
size_t branchCount(const Words& module) {
    size_t count = 0;
    for (size_t word = 5; word < module.size() && (module[word] >> 16) != 0; word += module[word] >> 16) {
        const uint32_t opcode = module[word] & 0xFFFFU;
        count += opcode == spv::OpBranchConditional || (opcode == spv::OpSwitch && (module[word] >> 16) > 3) ? 1 : 0;
    }
    return count;
}

class SpirvFoldsBuiltModules : public testing::TestWithParam<FoldCase> {};

TEST_P(SpirvFoldsBuiltModules, ShrinksAndDropsTheDeadBranches) {
    const FoldCase& row = GetParam();
    const Words module = fromEmbedded(reinterpret_cast<const uint32_t*>(row.bytes), row.size / 4);
    ASSERT_EQ(validationErrors(toBytes(module)), "");
    SpirvSpecializer specializer;
    const Outcome parsed = parseCaptured(specializer, module.data(), module.size() * 4);
    ASSERT_TRUE(parsed.ok) << parsed.errors;

    std::vector<SpirvSpecializer::SpecConstant> constants;
    for (uint32_t specId = 0; specId < 5; specId++) {
        constants.push_back({specId, {row.values[specId]}});
    }
    std::vector<uint8_t> output;
    const Outcome outcome = specializeCaptured(specializer, constants, output);
    ASSERT_TRUE(outcome.ok) << outcome.errors;
    EXPECT_EQ(validationErrors(output), "");
    const Words words = toWords(output);
    EXPECT_EQ(countOpcode(words, spv::OpSpecConstant), 0U);
    EXPECT_LE(double(words.size()), row.maxSizeShare * double(module.size()))
        << "from " << module.size() * 4 << " to " << words.size() * 4 << " bytes";
    EXPECT_LE(double(branchCount(words)), row.maxBranchShare * double(branchCount(module)))
        << "from " << branchCount(module) << " to " << branchCount(words) << " branches";
}

INSTANTIATE_TEST_SUITE_P(DrawStates, SpirvFoldsBuiltModules,
                         testing::Values(
                             // One combiner stage, every selector 0, no flags: nearly every branch is decided.
                             FoldCase{"RasterOneStage", rasterModule, rasterModuleSize, {0, 0, 0, 0, 0}, 0.1, 0.05},
                             // Both cycles with fixed selectors: every stage stays, each with one case of its switches.
                             FoldCase{"RasterTwoCycles",
                                      rasterModule,
                                      rasterModuleSize,
                                      {0x00004010U, 0x00100000U, 0x31313131U, 0x42424242U, 0x8},
                                      0.3,
                                      0.05},
                             FoldCase{"ComputeOneStage", foldCompute, foldComputeSize, {0, 0, 0, 0, 0}, 0.4, 0.05},
                             FoldCase{"ComputeFourStages",
                                      foldCompute,
                                      foldComputeSize,
                                      {0x13U, 0x00300000U, 0x76543210U, 0x01234567U, 0x5},
                                      0.5,
                                      0.05}),
                         [](const testing::TestParamInfo<FoldCase>& test) { return std::string(test.param.name); });

} // namespace
