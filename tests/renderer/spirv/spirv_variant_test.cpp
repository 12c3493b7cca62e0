// Specialising the fixture shaders over tables of values: which blocks survive, what is erased,
// and that every output passes the validator.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "raster_module.h"
#include "spirv_embed/branchesModule.h"
#include "spirv_embed/loopPhiModule.h"
#include "spirv_embed/switchesModule.h"
#include "spirv_test_support.h"
#include "watchdog.h"

namespace {

using namespace spirv_test;
using Vexil::SpirvSpecializer;
using SpecConstants = std::vector<SpirvSpecializer::SpecConstant>;

// The five draw-state words as the raster shaders hand them over: SpecIds 0 to 4, one word each.
SpecConstants drawState(uint32_t omL, uint32_t omH, uint32_t ccL, uint32_t ccH, uint32_t flags) {
    return {{0, {omL}}, {1, {omH}}, {2, {ccL}}, {3, {ccH}}, {4, {flags}}};
}

// Ties a module's words to the ids behind its debug names and to a specializer that has parsed it
// once. The names have to come from the input, since specialised output must carry no OpName;
// tests look an id up here and search for that same id in the output.
class FixtureModule {
public:
    FixtureModule(const uint32_t* words, size_t count) : module(fromEmbedded(words, count)), names(namesOf(module)) {
        // The size is passed in bytes, four for each word. A failed parse is recorded by EXPECT
        // but does not stop construction, so later checks on the same fixture may fail as a
        // consequence.
        const Outcome outcome = parseCaptured(specializer, module.data(), module.size() * 4);
        EXPECT_TRUE(outcome.ok) << outcome.errors;
    }

    // Specialises with optimisation and checks what every output must satisfy.
    Words specializeValid(const SpecConstants& constants) const {
        std::vector<uint8_t> output;
        const Outcome outcome = specializeCaptured(specializer, constants, output);
        // EXPECT is used throughout because gtest's ASSERT macros return without a value and so
        // cannot stand in a function that returns Words. A failure is recorded and the remaining
        // checks still run.
        EXPECT_TRUE(outcome.ok) << outcome.errors;
        EXPECT_TRUE(outcome.errors.empty()) << outcome.errors;
        EXPECT_EQ(validationErrors(output), "");
        const Words words = toWords(output);
        // The five header words are magic, version, generator, id bound and schema. Requiring an
        // equal bound fits the way the tests use ids: they are not renumbered, so an input id
        // still names the same thing in the output.
        EXPECT_TRUE(std::equal(module.begin(), module.begin() + 5, words.begin())) << "the header changed";
        EXPECT_EQ(countOpcode(words, spv::OpName), 0U);
        EXPECT_EQ(countOpcode(words, spv::OpSource), 0U);
        return words;
    }

    // at() throws on an unknown name, so a misspelt entry in a table fails its test. A lookup
    // giving 0 instead would make a misspelt erased name pass unnoticed.
    uint32_t id(const std::string& name) const { return names.at(name); }

    // Must stay declared before names: members are initialised in declaration order, and namesOf
    // reads this one.
    Words module;
    std::map<std::string, uint32_t> names;
    SpirvSpecializer specializer;
};

FixtureModule& branches() {
    // Built on first use and then shared by the tests, so the module is parsed once. Initialising
    // a function-local static is thread-safe, and the later specialisations go through a const
    // method.
    static FixtureModule fixture(tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount);
    return fixture;
}

FixtureModule& loopPhi() {
    static FixtureModule fixture(tavric_embedded::loopPhiModule, tavric_embedded::loopPhiModuleCount);
    return fixture;
}

FixtureModule& switches() {
    static FixtureModule fixture(tavric_embedded::switchesModule, tavric_embedded::switchesModuleCount);
    return fixture;
}

// One table row: the values to specialise with and the names that must or must not be defined
// afterwards. The names may be blocks, values or constants such as uint_9. A name left out of both
// lists is simply not checked for that row.
struct SurvivalCase {
    // Also becomes the suffix of the gtest test name, so it must be unique within its suite and
    // hold only letters and digits.
    const char* name;
    SpecConstants constants;
    std::vector<std::string> kept;
    std::vector<std::string> erased;
};

// gtest finds this by argument-dependent lookup and prints the row's name in failure messages in
// place of a dump of its bytes.
void PrintTo(const SurvivalCase& row, std::ostream* out) { *out << row.name; }

void checkSurvival(const FixtureModule& fixture, const SurvivalCase& row, const Words& output) {
    for (const std::string& name : row.kept) {
        // The name is resolved in the input module and its id searched for in the output, which
        // works because ids survive specialisation unchanged.
        EXPECT_TRUE(defines(output, fixture.id(name))) << name << " should be kept";
    }
    for (const std::string& name : row.erased) {
        EXPECT_FALSE(defines(output, fixture.id(name))) << name << " should be erased";
    }
}

class SpirvBranchTable : public testing::TestWithParam<SurvivalCase> {};

TEST_P(SpirvBranchTable, KeepsTheTakenPathsAndStaysValid) {
    const Words output = branches().specializeValid(GetParam().constants);
    checkSurvival(branches(), GetParam(), output);
}

// ElseArms shows the rules together: SpecId 0 is 2, so bit 0 is clear and else1 runs, while bit 1
// is set and picks a5 and a6; 3 is not above 5, so then2 goes; 5 is at least 2, so innerThen
// stays. In MixedArms the 12 would also enter innerThen, but bit 0 of 3 takes then1, and innerThen
// goes with else1.
INSTANTIATE_TEST_SUITE_P(
    Values, SpirvBranchTable,
    testing::Values(
        // Bit 0 of SpecId 0 picks then1; SpecId 1 above 5 enters then2; bit 1 of SpecId 0 picks a5, whose
        // phi value then picks a6; SpecId 4 at least 2 enters innerThen inside else1.
        SurvivalCase{"ThenArms",
                     drawState(1, 7, 0, 0, 1),
                     {"then1", "then2", "t1", "b5", "b6", "same"},
                     {"else1", "inner", "innerThen", "a5", "a6", "lt9", "uint_9"}},
        SurvivalCase{"ElseArms",
                     drawState(2, 3, 0, 0, 5),
                     {"else1", "innerThen", "a5", "a6", "same", "m2"},
                     {"then1", "t1", "then2", "b5", "b6", "lt9", "inner"}},
        SurvivalCase{"MixedArms",
                     drawState(3, 6, 0, 0, 12),
                     {"then1", "then2", "a5", "a6", "same"},
                     {"else1", "innerThen", "b5", "b6"}},
        SurvivalCase{"ElseWithoutInnerArm",
                     drawState(0, 0, 7, 7, 1),
                     {"else1", "b5", "b6", "m2"},
                     {"then1", "inner", "innerThen", "then2", "a5", "a6"}},
        // SpecIds 1 and 4 keep their defaults and stay specialisation constants: nothing they decide folds.
        SurvivalCase{
            "OnlySpecIdZero", {{0, {1}}}, {"then1", "then2", "m2", "b5", "b6", "same", "lt9"}, {"else1", "a5", "a6"}},
        SurvivalCase{"NoValues", {}, {"then1", "else1", "then2", "a5", "b5", "a6", "b6", "same", "lt9", "uint_9"}, {}}),
    [](const testing::TestParamInfo<SurvivalCase>& test) { return std::string(test.param.name); });

class SpirvSwitchTable : public testing::TestWithParam<SurvivalCase> {};

TEST_P(SpirvSwitchTable, KeepsTheMatchingCaseOrTheDefault) {
    const Words output = switches().specializeValid(GetParam().constants);
    checkSurvival(switches(), GetParam(), output);
    // The switch stays as the selection's header, with one target and the switch constant.
    bool found = false;
    for (const Instruction& instruction : instructionsOf(output)) {
        if (instruction.opcode == spv::OpSwitch) {
            found = true;
            // Three words are the opcode word, the selector and the default label, so no literal
            // and label pairs remain. ASSERT stops here on a mismatch, before words[1] is read.
            ASSERT_EQ(instruction.words.size(), 3U);
            EXPECT_EQ(instruction.words[1], switches().specializer.switchConstantId);
            EXPECT_TRUE(defines(output, instruction.words[1]));
        }
    }
    EXPECT_TRUE(found);
    // With the selector replaced by the switch constant nothing should need the old one, so it
    // must be gone as well.
    EXPECT_FALSE(defines(output, switches().id("sel")));
}

// SpecId 4 alone drives the switch: 0, 5 and 6 pick c0, c1 and c2, and 7 matches none of them, so
// def survives. The value x1 lives and dies with c1.
INSTANTIATE_TEST_SUITE_P(
    Values, SpirvSwitchTable,
    testing::Values(SurvivalCase{"CaseZero", {{4, {0}}}, {"c0"}, {"c1", "c2", "def", "lh", "lbody", "x1"}},
                    SurvivalCase{"CaseOne", {{4, {5}}}, {"c1", "x1"}, {"c0", "c2", "def", "lh"}},
                    // The loop inside case 2 dies with its case, back edge and all.
                    SurvivalCase{"CaseTwoWithItsLoop", {{4, {6}}}, {"c2", "lh", "lbody"}, {"c0", "c1", "def", "x1"}},
                    SurvivalCase{"NoMatchingCase", {{4, {7}}}, {"def"}, {"c0", "c1", "c2", "lh", "lbody", "x1"}}),
    [](const testing::TestParamInfo<SurvivalCase>& test) { return std::string(test.param.name); });

class SpirvLoopPhiTable : public testing::TestWithParam<SurvivalCase> {};

// A loop that carries values through its header's phis lives with its entry: kept whole (phis,
// back edge and the values they carry) when entered, erased whole when its entry dies.
TEST_P(SpirvLoopPhiTable, KeepsOrErasesTheWholeLoop) {
    const Words output = loopPhi().specializeValid(GetParam().constants);
    checkSurvival(loopPhi(), GetParam(), output);
}

// SpecId 0 decides the entry: 1 enters the loop and 0 skips it. With no value given the condition
// stays undecided, so the loop has to be kept just as if it were entered.
INSTANTIATE_TEST_SUITE_P(
    Values, SpirvLoopPhiTable,
    testing::Values(SurvivalCase{"Entered", {{0, {1}}}, {"lh", "lc", "i", "sum", "next", "after"}, {}},
                    SurvivalCase{"NotEntered", {{0, {0}}}, {}, {"lh", "lc", "i", "sum", "next", "after"}},
                    SurvivalCase{"Unspecialised", {}, {"lh", "lc", "i", "sum", "next", "after"}, {}}),
    [](const testing::TestParamInfo<SurvivalCase>& test) { return std::string(test.param.name); });

TEST(SpirvSpecialize, CompiledPixelShaderStaysValidForEveryDrawState) {
    // The compiled shader is embedded as bytes, so its size is divided by 4 to give the word
    // count.
    static FixtureModule raster(reinterpret_cast<const uint32_t*>(rasterModule), rasterModuleSize / 4);
    // The states cover no values at all, all bits clear, all bits set and two mixed patterns, so
    // that branches are decided both ways and also left open.
    const std::vector<SpecConstants> states = {
        {},
        drawState(0, 0, 0, 0, 0),
        drawState(0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU),
        drawState(0x00504240U, 0x00100000U, 0x11FFFFFFU, 0xFFFFF3F9U, 0x8),
        drawState(0xC8112078U, 0x00300000U, 0x00FC1263U, 0x2B7EFFFFU, 0x20000004U)};
    for (const SpecConstants& constants : states) {
        const Words output = raster.specializeValid(constants);
        // Without values all five specialisation constants must remain; with all five given, none
        // may.
        EXPECT_EQ(countOpcode(output, spv::OpSpecConstant), constants.empty() ? 5U : 0U);
    }
}

TEST(SpirvSpecialize, PhiKeepsOnlyThePairsOfBlocksThatStillBranchToIt) {
    const std::vector<Instruction> input = instructionsOf(branches().module);
    // An OpPhi holds its result type in words[1], its result id in words[2] and then pairs of
    // value and parent block from words[3] on. An empty result means that no such phi exists,
    // which then fails the size checks below.
    auto phiDefining = [](const Words& module, uint32_t id) -> Words {
        for (const Instruction& instruction : instructionsOf(module)) {
            if (instruction.opcode == spv::OpPhi && instruction.words[2] == id) {
                return instruction.words;
            }
        }
        return {};
    };
    // p1 is the phi that t1 feeds; find its id through the input.
    uint32_t p1 = 0;
    for (const Instruction& instruction : input) {
        // Only the first incoming value is compared, so t1 has to be the first pair of the phi in
        // the fixture.
        if (instruction.opcode == spv::OpPhi && instruction.words[3] == branches().id("t1")) {
            p1 = instruction.words[2];
        }
    }
    ASSERT_NE(p1, 0U);
    // Seven words are the three leading ones plus two pairs: with nothing specialised both arms
    // still branch to the phi.
    EXPECT_EQ(phiDefining(branches().specializeValid({}), p1).size(), 7U);
    // Bit 0 of SpecId 0 is set, so only then1 still reaches the phi. Three leading words and one
    // pair make five, and the phi itself stays even with a single parent.
    const Words resolved = phiDefining(branches().specializeValid(drawState(1, 0, 0, 0, 0)), p1);
    ASSERT_EQ(resolved.size(), 5U);
    EXPECT_EQ(resolved[3], branches().id("t1"));
    EXPECT_EQ(resolved[4], branches().id("then1"));
}

TEST(SpirvSpecialize, DecorationsOfErasedValuesGoAndOthersStay) {
    // The two runs differ only in bit 0 of SpecId 0, which decides whether then1, and t1 with it,
    // is kept.
    const Words kept = branches().specializeValid(drawState(1, 0, 0, 0, 0));
    const Words erased = branches().specializeValid(drawState(0, 0, 0, 0, 0));
    auto decorates = [](const Words& module, uint32_t target, spv::Decoration decoration) {
        for (const Instruction& instruction : instructionsOf(module)) {
            if (instruction.opcode == spv::OpDecorate && instruction.words[1] == target &&
                instruction.words[2] == uint32_t(decoration)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(decorates(kept, branches().id("t1"), spv::DecorationRelaxedPrecision));
    EXPECT_FALSE(decorates(erased, branches().id("t1"), spv::DecorationRelaxedPrecision));
    // The patched constants lose their SpecId decorations; types keep theirs.
    EXPECT_EQ(countOpcode(kept, spv::OpMemberDecorate), 1U);
    for (const Instruction& instruction : instructionsOf(kept)) {
        // The opcode is tested first, so words[2] is read only from OpDecorate, which has at least
        // three words.
        EXPECT_FALSE(instruction.opcode == spv::OpDecorate && instruction.words[2] == uint32_t(spv::DecorationSpecId));
    }
}

TEST(SpirvSpecialize, WithoutOptimizationOnlyPatchesAndStripsSpecIds) {
    std::vector<uint8_t> output;
    // The last argument turns optimisation off, so the dead arms and the debug names are expected
    // to remain.
    const Outcome outcome = specializeCaptured(branches().specializer, drawState(1, 7, 0, 0, 1), output, false);
    ASSERT_TRUE(outcome.ok) << outcome.errors;
    EXPECT_EQ(validationErrors(output), "");
    const Words words = toWords(output);
    EXPECT_EQ(countOpcode(words, spv::OpBranchConditional), countOpcode(branches().module, spv::OpBranchConditional));
    EXPECT_EQ(countOpcode(words, spv::OpName), countOpcode(branches().module, spv::OpName));
    EXPECT_EQ(countOpcode(words, spv::OpSpecConstant), 0U);
    // Five values are handed over, but the count expects just three SpecId decorations to go, so
    // values without a matching SpecId in this module must do no harm.
    EXPECT_EQ(countOpcode(words, spv::OpDecorate), countOpcode(branches().module, spv::OpDecorate) - 3);
    // An OpDecorate with SpecId takes four words: opcode, target, decoration and the number. Three
    // of them make 12 words, and patching a constant must not change the length of anything else.
    EXPECT_EQ(words.size(), branches().module.size() - 3 * 4);
}

TEST(SpirvSpecialize, ConcurrentSpecializationsMatchSequentialOnes) {
    const std::vector<SpecConstants> inputs = {drawState(1, 7, 0, 0, 1), drawState(2, 3, 0, 0, 5),
                                               drawState(3, 6, 0, 0, 12), drawState(0, 0, 0, 0, 7)};
    // The expected outputs are made on this thread first, which also builds both fixtures before
    // any worker uses them.
    std::vector<Words> expectedBranches;
    std::vector<Words> expectedSwitches;
    for (const SpecConstants& constants : inputs) {
        expectedBranches.push_back(branches().specializeValid(constants));
        expectedSwitches.push_back(switches().specializeValid(constants));
    }

    // Each thread alternates between a larger and a smaller module, so its scratch is reused.
    auto work = [&](size_t first) {
        // Kept outside the loop so that one buffer serves both modules in turn; bytes left over
        // from a longer output would show up in the comparison.
        std::vector<uint8_t> output;
        for (int round = 0; round < 50; round++) {
            // Each thread starts at a different input and moves on by one a round: in round 0
            // threads 0 to 3 use inputs 0 to 3, so different values are being specialised at the
            // same time.
            const size_t k = (first + size_t(round)) % inputs.size();
            // A mismatch is returned through the future instead of being checked here, which
            // leaves the reporting to the main thread.
            if (!branches().specializer.specialize(inputs[k].data(), uint32_t(inputs[k].size()), output, true) ||
                toWords(output) != expectedBranches[k]) {
                return false;
            }
            if (!switches().specializer.specialize(inputs[k].data(), uint32_t(inputs[k].size()), output, true) ||
                toWords(output) != expectedSwitches[k]) {
                return false;
            }
        }
        return true;
    };
    // The workers hold references to the inputs and expected outputs. This vector is declared
    // after them and so destroyed first, and the destructor of a future from std::async waits for
    // its thread.
    std::vector<std::future<bool>> results;
    for (size_t t = 0; t < 4; t++) {
        results.push_back(std::async(std::launch::async, work, t));
    }
    for (std::future<bool>& result : results) {
        // Specialisation takes no lock, so anything this slow is a hang.
        test_support::wait_with_watchdog(result, "a specialising thread");
        EXPECT_TRUE(result.get());
    }
}

} // namespace
