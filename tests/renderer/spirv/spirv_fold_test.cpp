// The folding table, the patching of specialisation constants and the refusals of specialize,
// each on a small module built word by word, plus mutated modules that must never crash.

#include <random>

#include <gtest/gtest.h>

#include "spirv_embed/branchesModule.h"
#include "spirv_embed/switchesModule.h"
#include "spirv_test_support.h"

namespace {

using namespace spirv_test;
using Vexil::SpirvSpecializer;
using SpecConstants = std::vector<SpirvSpecializer::SpecConstant>;

// Selects the shape of module that foldModule builds around the opcode under test. The shapes with
// an integer result need the extra comparison with E to get a branch condition; the others branch
// on their boolean result directly.
enum class Kind {
    UintBinary,   // uint r = op A B; branch on r == E
    IntUnary,     // int r = op A (Bitcast); branch on r == E
    UintUnary,    // uint r = op A; branch on r == E
    Compare,      // bool r = op A B; branch on r
    Logical,      // bool r = op (A != 0) (B != 0); branch on r
    LogicalUnary, // bool r = op (A != 0); branch on r
    Select,       // uint r = A != 0 ? B : C; branch on r == E
};

// The ids are those of the two arm labels. The tests look them up again in the specialised output,
// so they rely on surviving instructions keeping their ids.
struct FoldModule {
    Words words;
    uint32_t yes, no;
};

// SpecIds 0 to 3 are A, B, E and C; the branch takes `yes` when the condition folds to true.
FoldModule foldModule(spv::Op opcode, Kind kind) {
    // Builds one compute shader whose single conditional branch hangs on the tested instruction.
    // SPIR-V wants decorations before types and constants, so the ids are reserved first and the
    // definitions follow in the order the layout demands.
    ModuleBuilder b;
    const uint32_t main = b.beginCompute();
    const uint32_t intType = b.id(), zero = b.id();
    const uint32_t a = b.id(), bValue = b.id(), e = b.id(), c = b.id();
    const uint32_t entry = b.id(), yes = b.id(), no = b.id(), merge = b.id();
    b.add(spv::OpDecorate, {a, spv::DecorationSpecId, 0});
    b.add(spv::OpDecorate, {bValue, spv::DecorationSpecId, 1});
    b.add(spv::OpDecorate, {e, spv::DecorationSpecId, 2});
    b.add(spv::OpDecorate, {c, spv::DecorationSpecId, 3});
    const ModuleBuilder::BasicTypes types = b.addBasicTypes();
    const uint32_t uintType = types.uintType, boolType = types.boolType;
    // The signed type serves the Bitcast shape, whose result must have a type other than the
    // unsigned one of its operand.
    b.add(spv::OpTypeInt, {intType, 32, 1});
    b.add(spv::OpConstant, {uintType, zero, 0});
    // All four constants exist in every shape with default 0, so a test can pass the same four
    // SpecIds whatever the opcode reads.
    for (uint32_t spec : {a, bValue, e, c}) {
        b.add(spv::OpSpecConstant, {uintType, spec, 0});
    }
    b.beginFunction(main, types, entry);
    const uint32_t result = b.id();
    // For boolean shapes this stays the tested result. Integer shapes replace it below with the id
    // of the comparison against E.
    uint32_t condition = result;
    switch (kind) {
    case Kind::UintBinary: b.add(opcode, {uintType, result, a, bValue}); break;
    case Kind::IntUnary: b.add(opcode, {intType, result, a}); break;
    case Kind::UintUnary: b.add(opcode, {uintType, result, a}); break;
    case Kind::Compare: b.add(opcode, {boolType, result, a, bValue}); break;
    case Kind::Logical:
    case Kind::LogicalUnary:
    case Kind::Select: {
        // Logical instructions and the selector of OpSelect take booleans, while A and B are
        // integers, so they are converted by comparing with zero: A = 5 becomes true, A = 0 false.
        const uint32_t aBool = b.id(), bBool = b.id();
        b.add(spv::OpINotEqual, {boolType, aBool, a, zero});
        b.add(spv::OpINotEqual, {boolType, bBool, bValue, zero});
        if (kind == Kind::Logical) {
            b.add(opcode, {boolType, result, aBool, bBool});
        } else if (kind == Kind::LogicalUnary) {
            b.add(opcode, {boolType, result, aBool});
        } else {
            // The select picks between the raw integers, not their boolean forms: with A = 1, B =
            // 11 and C = 22 the result is 11, with A = 0 it is 22.
            b.add(opcode, {uintType, result, aBool, bValue, c});
        }
        break;
    }
    }
    // An integer cannot steer a branch, so it is compared with E. Folding the branch then needs
    // both the tested instruction and this comparison to be folded.
    if (kind == Kind::UintBinary || kind == Kind::IntUnary || kind == Kind::UintUnary || kind == Kind::Select) {
        condition = b.id();
        b.add(spv::OpIEqual, {boolType, condition, result, e});
    }
    b.addIfElse(condition, yes, no, merge);
    b.endFunction();
    return {b.finish(), yes, no};
}

// Lies outside the 32-bit range on purpose: 0xFFFFFFFF is a real expected value (ISubWraps) and
// must stay distinct from this marker.
constexpr uint64_t Unfolded = ~0ULL;

// One row of the table. Operands that the shape does not read are written as 0.
struct FoldCase {
    const char* name;
    spv::Op opcode;
    Kind kind;
    uint32_t a, b, c;
    uint64_t expected; // the folded value (0 or 1 for conditions), or Unfolded
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const FoldCase& row, std::ostream* out) { *out << row.name; }

class SpirvFolding : public testing::TestWithParam<FoldCase> {};

// Parses the module once and specialises it up to twice from the same specializer, so a run that
// altered the parsed module for the next one would show up here too. The folded value is not read
// directly: it is deduced from which arm's label is left.
TEST_P(SpirvFolding, FoldsToTheExpectedValue) {
    const FoldCase& row = GetParam();
    const FoldModule module = foldModule(row.opcode, row.kind);
    SpirvSpecializer specializer;
    const Outcome parsed = parseCaptured(specializer, module.words.data(), module.words.size() * 4);
    ASSERT_TRUE(parsed.ok) << parsed.errors;
    const bool comparesWithE = row.kind == Kind::UintBinary || row.kind == Kind::IntUnary ||
                               row.kind == Kind::UintUnary || row.kind == Kind::Select;

    // With E equal to the expected value the branch goes to `yes`; with E off by one it goes to `no`.
    for (uint32_t offset : {0U, 1U}) {
        // Boolean shapes never look at E, so a second round would repeat the first.
        if (!comparesWithE && offset != 0) {
            continue;
        }
        // Unsigned arithmetic wraps: for an expected 0xFFFFFFFF the second round uses E = 0. For
        // an Unfolded row the cast gives 0xFFFFFFFF and then 0, and neither matters because both
        // arms must stay in either round.
        const uint32_t e = uint32_t(row.expected) + offset;
        std::vector<uint8_t> output;
        const Outcome outcome =
            specializeCaptured(specializer, {{0, {row.a}}, {1, {row.b}}, {2, {e}}, {3, {row.c}}}, output);
        ASSERT_TRUE(outcome.ok) << outcome.errors;
        EXPECT_EQ(validationErrors(output), "");
        const Words words = toWords(output);
        if (row.expected == Unfolded) {
            // A division by zero or an overflowing signed division has no defined result, so the
            // specialiser must leave the instruction and the branch for run time even though both
            // operands are known.
            EXPECT_TRUE(defines(words, module.yes) && defines(words, module.no)) << "folded although it must not";
            EXPECT_EQ(countOpcode(words, spv::OpBranchConditional), 1U);
            continue;
        }
        // For UDiv with 0xFFFFFFFF / 2, E = 0x7FFFFFFF must keep `yes` and E = 0x80000000 must
        // keep `no`. Testing both sides catches a fold that picks the same arm regardless of the
        // value.
        const bool takesYes = comparesWithE ? (offset == 0) : (row.expected != 0);
        EXPECT_EQ(defines(words, module.yes), takesYes) << "E = " << e;
        EXPECT_EQ(defines(words, module.no), !takesYes) << "E = " << e;
        // The module holds one conditional branch, so a fold must leave none, not merely drop an
        // arm.
        EXPECT_EQ(countOpcode(words, spv::OpBranchConditional), 0U);
    }
}

// The operands are chosen where a careless fold goes wrong. 0x10000 * 0x10001 is 0x100010000, of
// which the low 32 bits are 0x10000. Shifts by 33 count as shifts by 1. -7 / 2 gives -3, not -4.
// 0x80000000 / -1 would be 2^31, which no signed 32-bit integer holds. The comparisons use
// 0xFFFFFFFF to tell signed from unsigned: it is above 1 when unsigned but is -1 when signed. The
// row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, SpirvFolding,
    testing::Values(FoldCase{"IAddWraps", spv::OpIAdd, Kind::UintBinary, 0xFFFFFFFFU, 2, 0, 1},
                    FoldCase{"ISubWraps", spv::OpISub, Kind::UintBinary, 1, 2, 0, 0xFFFFFFFFU},
                    FoldCase{"IMulLowBits", spv::OpIMul, Kind::UintBinary, 0x10000, 0x10001, 0, 0x10000},
                    FoldCase{"UDiv", spv::OpUDiv, Kind::UintBinary, 0xFFFFFFFFU, 2, 0, 0x7FFFFFFF},
                    FoldCase{"UDivByZero", spv::OpUDiv, Kind::UintBinary, 7, 0, 0, Unfolded},
                    FoldCase{"SDivTowardsZero", spv::OpSDiv, Kind::UintBinary, uint32_t(-7), 2, 0, uint32_t(-3)},
                    FoldCase{"SDivByZero", spv::OpSDiv, Kind::UintBinary, 5, 0, 0, Unfolded},
                    FoldCase{"SDivOverflow", spv::OpSDiv, Kind::UintBinary, 0x80000000U, 0xFFFFFFFFU, 0, Unfolded},
                    FoldCase{"ShiftRightLogicalModulo32", spv::OpShiftRightLogical, Kind::UintBinary, 0x80000000U, 33,
                             0, 0x40000000},
                    FoldCase{"ShiftRightArithmetic", spv::OpShiftRightArithmetic, Kind::UintBinary, 0x80000000U, 4, 0,
                             0xF8000000U},
                    FoldCase{"ShiftLeftModulo32", spv::OpShiftLeftLogical, Kind::UintBinary, 1, 33, 0, 2},
                    FoldCase{"BitwiseOr", spv::OpBitwiseOr, Kind::UintBinary, 0xF0, 0x0F, 0, 0xFF},
                    FoldCase{"BitwiseXor", spv::OpBitwiseXor, Kind::UintBinary, 0xFF, 0x0F, 0, 0xF0},
                    FoldCase{"BitwiseAnd", spv::OpBitwiseAnd, Kind::UintBinary, 0xFF, 0x3C, 0, 0x3C},
                    FoldCase{"Not", spv::OpNot, Kind::UintUnary, 0x0F0F0F0FU, 0, 0, 0xF0F0F0F0U},
                    FoldCase{"Bitcast", spv::OpBitcast, Kind::IntUnary, 0xDEADBEEFU, 0, 0, 0xDEADBEEFU},
                    FoldCase{"IEqual", spv::OpIEqual, Kind::Compare, 3, 3, 0, 1},
                    FoldCase{"INotEqual", spv::OpINotEqual, Kind::Compare, 3, 3, 0, 0},
                    FoldCase{"UGreaterThan", spv::OpUGreaterThan, Kind::Compare, 0xFFFFFFFFU, 1, 0, 1},
                    FoldCase{"SGreaterThan", spv::OpSGreaterThan, Kind::Compare, 0xFFFFFFFFU, 1, 0, 0},
                    FoldCase{"UGreaterThanEqual", spv::OpUGreaterThanEqual, Kind::Compare, 2, 2, 0, 1},
                    FoldCase{"SGreaterThanEqual", spv::OpSGreaterThanEqual, Kind::Compare, 0xFFFFFFFFU, 0, 0, 0},
                    FoldCase{"ULessThan", spv::OpULessThan, Kind::Compare, 1, 0xFFFFFFFFU, 0, 1},
                    FoldCase{"SLessThan", spv::OpSLessThan, Kind::Compare, 0xFFFFFFFEU, 0xFFFFFFFFU, 0, 1},
                    FoldCase{"ULessThanEqual", spv::OpULessThanEqual, Kind::Compare, 3, 2, 0, 0},
                    FoldCase{"SLessThanEqual", spv::OpSLessThanEqual, Kind::Compare, 0x80000000U, 0, 0, 1},
                    FoldCase{"LogicalEqual", spv::OpLogicalEqual, Kind::Logical, 5, 0, 0, 0},
                    FoldCase{"LogicalNotEqual", spv::OpLogicalNotEqual, Kind::Logical, 5, 0, 0, 1},
                    FoldCase{"LogicalOr", spv::OpLogicalOr, Kind::Logical, 0, 9, 0, 1},
                    FoldCase{"LogicalAnd", spv::OpLogicalAnd, Kind::Logical, 5, 0, 0, 0},
                    FoldCase{"LogicalNot", spv::OpLogicalNot, Kind::LogicalUnary, 0, 0, 0, 1},
                    FoldCase{"SelectTrue", spv::OpSelect, Kind::Select, 1, 11, 22, 11},
                    FoldCase{"SelectFalse", spv::OpSelect, Kind::Select, 0, 11, 22, 22}),
    [](const testing::TestParamInfo<FoldCase>& test) { return std::string(test.param.name); });

// With only A given, B stays a specialisation constant: a false A decides an and, a true A an or,
// and the other values leave the branch to run time.
TEST(SpirvFolding, OneConstantOperandDecidesAndOr) {
    // A = 7 stands for true and A = 0 for false, because the module compares A with zero before
    // the logical instruction.
    const struct {
        spv::Op opcode;
        uint32_t a;
        int taken; // 1 yes, 0 no, -1 both arms stay
    } cases[] = {
        {spv::OpLogicalAnd, 0, 0}, {spv::OpLogicalAnd, 7, -1}, {spv::OpLogicalOr, 7, 1}, {spv::OpLogicalOr, 0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << ", A " << c.a);
        const FoldModule module = foldModule(c.opcode, Kind::Logical);
        SpirvSpecializer specializer;
        ASSERT_TRUE(parseCaptured(specializer, module.words.data(), module.words.size() * 4).ok);
        std::vector<uint8_t> output;
        // SpecId 1 is left out here, so B is unknown and the result can come from A alone: 0 and B
        // is false for either B, while 7 and B depends on B.
        const Outcome outcome = specializeCaptured(specializer, {{0, {c.a}}}, output);
        ASSERT_TRUE(outcome.ok) << outcome.errors;
        EXPECT_EQ(validationErrors(output), "");
        const Words words = toWords(output);
        // With -1 both comparisons hold, so both labels must be present; with 1 or 0 exactly one
        // of them does.
        EXPECT_EQ(defines(words, module.yes), c.taken != 0);
        EXPECT_EQ(defines(words, module.no), c.taken != 1);
    }
}

// A module whose SpecId 0 is a 64-bit constant compared with 5 to choose `yes` or `no`.
struct SpecModule {
    // Same layout as FoldModule: the module and the label ids of its two arms.
    Words words;
    uint32_t yes, no;
};

SpecModule wideSpecModule() {
    ModuleBuilder b;
    // A 64-bit integer type is valid only when the module declares the Int64 capability.
    const uint32_t main = b.beginCompute({spv::CapabilityInt64});
    const uint32_t wideType = b.id(), spec = b.id(), five = b.id();
    const uint32_t entry = b.id(), condition = b.id(), yes = b.id(), no = b.id(), merge = b.id();
    b.add(spv::OpDecorate, {spec, spv::DecorationSpecId, 0});
    const ModuleBuilder::BasicTypes types = b.addBasicTypes();
    const uint32_t boolType = types.boolType;
    b.add(spv::OpTypeInt, {wideType, 64, 0});
    // A 64-bit literal takes two words, low-order word first, so the value 5 is written as 5, 0 in
    // the constant below.
    b.add(spv::OpSpecConstant, {wideType, spec, 0, 0});
    b.add(spv::OpConstant, {wideType, five, 5, 0});
    b.beginFunction(main, types, entry);
    b.add(spv::OpIEqual, {boolType, condition, spec, five});
    b.addIfElse(condition, yes, no, merge);
    b.endFunction();
    return {b.finish(), yes, no};
}

TEST(SpirvSpecConstants, SixtyFourBitConstantTakesTwoWordsAndIsNeverFolded) {
    const SpecModule module = wideSpecModule();
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, module.words.data(), module.words.size() * 4).ok);
    std::vector<uint8_t> output;
    // One word for a two-word constant must be refused rather than padded with a zero high word.
    const Outcome one = specializeCaptured(specializer, {{0, {5}}}, output);
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.errors,
              "Optimization error. Value count for specialization constant 0 differs from the expected size.\n");

    // The refusal before must leave the specializer usable: the same object now accepts the full
    // two words.
    const Outcome two = specializeCaptured(specializer, {{0, {5, 0}}}, output);
    ASSERT_TRUE(two.ok) << two.errors;
    EXPECT_EQ(validationErrors(output), "");
    const Words words = toWords(output);
    // The comparison is 5 == 5 and could be decided, yet both arms must remain, since 64-bit
    // values are patched but not evaluated.
    EXPECT_TRUE(defines(words, module.yes) && defines(words, module.no));
    size_t patched = 0;
    for (const Instruction& instruction : instructionsOf(words)) {
        // Five words are the opcode word, the type, the result id and the two halves of the
        // literal, so indices 3 and 4 hold the value. The patched constant is counted too because
        // patching turns OpSpecConstant into OpConstant.
        if (instruction.opcode == spv::OpConstant && instruction.words.size() == 5 && instruction.words[3] == 5 &&
            instruction.words[4] == 0) {
            patched++;
        }
    }
    EXPECT_EQ(patched, 2U); // the patched constant and the literal five
}

TEST(SpirvSpecConstants, RefusalsOfPatching) {
    // One specializer serves the first three calls. The last of them succeeds, which shows that
    // neither refusal before it damaged the parsed module.
    const Words branchesWords = fromEmbedded(tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, branchesWords.data(), branchesWords.size() * 4).ok);
    std::vector<uint8_t> output;

    // The same SpecId twice: the constant is already an OpConstant the second time.
    Outcome outcome = specializeCaptured(specializer, {{0, {1}}, {0, {2}}}, output);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, "Optimization error. Can't patch opCode 43.\n");

    // An empty value list counts as a wrong size for a one-word constant.
    outcome = specializeCaptured(specializer, {{1, {}}}, output);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors,
              "Optimization error. Value count for specialization constant 1 differs from the expected size.\n");

    // SpecIds the module lacks, inside and beyond its table, are ignored.
    outcome = specializeCaptured(specializer, {{2, {1}}, {3, {1}}, {4000, {1}}}, output);
    EXPECT_TRUE(outcome.ok) << outcome.errors;

    // An OpSpecConstant without a value word.
    ModuleBuilder b;
    const uint32_t main = b.beginCompute();
    const uint32_t uintType = b.id(), spec = b.id();
    b.add(spv::OpDecorate, {spec, spv::DecorationSpecId, 0});
    b.add(spv::OpTypeInt, {uintType, 32, 0});
    // The instruction ends after its result id. The parse accepts this, so the missing word has to
    // be caught when the value is about to be written.
    b.add(spv::OpSpecConstant, {uintType, spec});
    b.addEmptyMain(main);
    const Words shortWords = b.finish();
    SpirvSpecializer shortSpecializer;
    ASSERT_TRUE(parseCaptured(shortSpecializer, shortWords.data(), shortWords.size() * 4).ok);
    outcome = specializeCaptured(shortSpecializer, {{0, {1}}}, output);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, "Optimization error. Specialization constant has less words than expected.\n");

    // Nothing parsed, or the parse failed.
    SpirvSpecializer empty;
    // No constants are passed, so the refusal comes from the absent module and not from a bad
    // value.
    outcome = specializeCaptured(empty, {}, output);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.errors, "Optimization error. No SPIR-V module has been parsed.\n");
    Words broken = branchesWords;
    // Word 1 of a SPIR-V header is the version, and this value makes the parse fail. The
    // specializer must then still refuse to specialise instead of working on a half-read module.
    broken[1] = 0x20000;
    EXPECT_FALSE(parseCaptured(empty, broken.data(), broken.size() * 4).ok);
    EXPECT_FALSE(specializeCaptured(empty, {}, output).ok);
}

// Modules that parse but break rules the specialiser relies on: an OpPhi outside any block, and
// a value used outside the arm that defines it (so erasing the arm leaves the use unsolved).
TEST(SpirvSpecConstants, RefusalsDuringEvaluation) {
    // Returns the module and the id of the last addition in the `yes` arm, which the expected
    // message has to name.
    auto build = [](bool phiOutsideBlock) {
        ModuleBuilder b;
        const uint32_t main = b.beginCompute();
        const uint32_t one = b.id(), spec = b.id();
        const uint32_t entry = b.id(), condition = b.id(), yes = b.id(), no = b.id(), merge = b.id();
        b.add(spv::OpDecorate, {spec, spv::DecorationSpecId, 0});
        const ModuleBuilder::BasicTypes types = b.addBasicTypes();
        const uint32_t uintType = types.uintType, boolType = types.boolType;
        b.add(spv::OpConstant, {uintType, one, 1});
        b.add(spv::OpSpecConstant, {uintType, spec, 0});
        // The function is opened by hand because the misplaced OpPhi has to sit between OpFunction
        // and the first label.
        b.add(spv::OpFunction, {types.voidType, main, spv::FunctionControlMaskNone, types.fnType});
        if (phiOutsideBlock) {
            b.add(spv::OpPhi, {uintType, b.id(), one, entry});
        }
        b.add(spv::OpLabel, {entry});
        b.add(spv::OpIEqual, {boolType, condition, spec, one});
        b.add(spv::OpSelectionMerge, {merge, 0});
        b.add(spv::OpBranchConditional, {condition, yes, no});
        b.add(spv::OpLabel, {yes});
        // Four additions, each using the result before it. Erasing the arm removes the whole run,
        // but only the last id is used outside it, so that is the one reported as unsolved.
        uint32_t chain = spec;
        for (int step = 0; step < 4; step++) {
            const uint32_t next = b.id();
            b.add(spv::OpIAdd, {uintType, next, chain, one});
            chain = next;
        }
        b.add(spv::OpBranch, {merge});
        b.add(spv::OpLabel, {no});
        b.add(spv::OpBranch, {merge});
        b.add(spv::OpLabel, {merge});
        // This use breaks SPIR-V's dominance rule, since the merge block can also be reached
        // through `no`. It stays in the output when the arm that defines its operand goes.
        b.add(spv::OpIAdd, {uintType, b.id(), chain, one});
        b.endFunction();
        return std::pair{b.finish(), chain};
    };
    std::vector<uint8_t> output;
    for (bool phiOutsideBlock : {false, true}) {
        const auto [words, chainEnd] = build(phiOutsideBlock);
        SpirvSpecializer specializer;
        ASSERT_TRUE(parseCaptured(specializer, words.data(), words.size() * 4).ok);
        // With the constant at 0 the comparison 0 == 1 is false, so `yes` is erased together with
        // the chain.
        const Outcome outcome = specializeCaptured(specializer, {{0, {0}}}, output);
        EXPECT_FALSE(outcome.ok);
        // The module with the stray OpPhi contains the broken use as well, and the OpPhi is the
        // one reported.
        const std::string expected = phiOutsideBlock ? std::string("Unable to find a label before OpPhi.\n")
                                                     : "Error in resolution of the operations. Operand " +
                                                           std::to_string(chainEnd) + " was not solved.\n";
        EXPECT_EQ(outcome.errors, expected);
    }
}

// Damaged modules: the parse may refuse them, but nothing may crash or read out of bounds, and
// whatever parses also specialises without crashing.
TEST(SpirvRobustness, MutatedModulesNeverCrash) {
    // The fixed seed makes each run produce the same damaged modules, so a failure can be
    // reproduced.
    std::mt19937 random(12345);
    const std::vector<Words> sources = {
        fromEmbedded(tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount),
        fromEmbedded(tavric_embedded::switchesModule, tavric_embedded::switchesModuleCount)};
    const SpecConstants values = {{0, {1}}, {1, {9}}, {4, {2}}};
    std::vector<uint8_t> output;
    size_t parsed = 0;
    // Thousands of refusals would flood the log. The capture spans the whole loop, and its text is
    // dropped at the end because the messages are not under test.
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3000; round++) {
        // Works on a copy, alternating between the two sources, so damage does not pile up across
        // rounds.
        Words module = sources[size_t(round) % sources.size()];
        const int mutations = 1 + int(random() % 3);
        // The first five words, the module header, are left alone so that rounds get past the
        // header checks. A truncation can cut the module down to exactly five words; the size
        // condition then ends the loop, which also keeps the modulo below from dividing by zero.
        for (int m = 0; m < mutations && module.size() > 5; m++) {
            const size_t position = 5 + random() % (module.size() - 5);
            // The four kinds are a random word, a small number that may pass for an id or count, a
            // single flipped bit and a cut at the chosen position.
            switch (random() % 4) {
            case 0: module[position] = random(); break;
            case 1: module[position] = random() % 64; break;
            case 2: module[position] ^= 1U << (random() % 32); break;
            default: module.resize(position); break;
            }
        }
        SpirvSpecializer specializer;
        if (specializer.parse(module.data(), module.size() * 4)) {
            parsed++;
            // The results are ignored because a refusal is acceptable here. The second call passes
            // no constants and the other flag value, and runs on the module the first call has
            // already used.
            specializer.specialize(values.data(), uint32_t(values.size()), output, true);
            specializer.specialize(nullptr, 0, output, false);
        }
    }
    testing::internal::GetCapturedStderr();
    // Guards the test itself: if the parse refused every round, specialize would never run and the
    // test would prove nothing about it.
    EXPECT_GT(parsed, 0U);
}

} // namespace

namespace {

// Control flow built word by word around two specialisation constants A (SpecId 0) and B (SpecId 1).
struct FlowModule {
    Words words;
    // Also holds the ids of phis, since the check works for any result id. Lookups use at(), so a
    // name misspelt in a case throws instead of testing id 0.
    std::map<std::string, uint32_t> labels; // ids the cases look for, by name
};

// The first integer constant of the module feeds only a branch that folds, so that branch's
// release would erase it; a later switch that folds must still find it.
FlowModule switchAfterFoldedBranch() {
    ModuleBuilder b;
    const uint32_t main = b.beginCompute();
    const uint32_t three = b.id(), a = b.id(), bValue = b.id();
    const uint32_t entry = b.id(), condition = b.id(), yes = b.id(), no = b.id(), merge = b.id(), case1 = b.id(),
                   switchMerge = b.id();
    b.add(spv::OpDecorate, {a, spv::DecorationSpecId, 0});
    b.add(spv::OpDecorate, {bValue, spv::DecorationSpecId, 1});
    const ModuleBuilder::BasicTypes types = b.addBasicTypes();
    const uint32_t uintType = types.uintType, boolType = types.boolType;
    b.add(spv::OpConstant, {uintType, three, 3});
    b.add(spv::OpSpecConstant, {uintType, a, 0});
    b.add(spv::OpSpecConstant, {uintType, bValue, 0});
    b.beginFunction(main, types, entry);
    // This comparison is the one use of `three`. Once the branch folds, nothing else in the module
    // refers to the constant.
    b.add(spv::OpIEqual, {boolType, condition, a, three});
    b.addIfElse(condition, yes, no, merge);
    b.add(spv::OpSelectionMerge, {switchMerge, 0});
    // The operands are the selector, the default target and then pairs of literal and label: B = 1
    // goes to case1 and anything else straight to the merge block.
    b.add(spv::OpSwitch, {bValue, switchMerge, 1, case1});
    b.add(spv::OpLabel, {case1});
    b.add(spv::OpBranch, {switchMerge});
    b.add(spv::OpLabel, {switchMerge});
    b.endFunction();
    return {b.finish(), {{"yes", yes}, {"no", no}, {"case1", case1}}};
}

// do { } while (A != 0): the loop's continue block branches back on a specialisation constant.
FlowModule loopWithConstantExit() {
    ModuleBuilder b;
    const uint32_t main = b.beginCompute();
    const uint32_t zero = b.id(), a = b.id();
    const uint32_t entry = b.id(), header = b.id(), body = b.id(), continueBlock = b.id(), loopMerge = b.id(),
                   condition = b.id();
    b.add(spv::OpDecorate, {a, spv::DecorationSpecId, 0});
    const ModuleBuilder::BasicTypes types = b.addBasicTypes();
    const uint32_t uintType = types.uintType, boolType = types.boolType;
    b.add(spv::OpConstant, {uintType, zero, 0});
    b.add(spv::OpSpecConstant, {uintType, a, 0});
    b.beginFunction(main, types, entry);
    // SPIR-V forbids branching to a function's first block, so the loop needs a header of its own
    // behind the entry block.
    b.add(spv::OpBranch, {header});
    b.add(spv::OpLabel, {header});
    b.add(spv::OpLoopMerge, {loopMerge, continueBlock, 0});
    b.add(spv::OpBranch, {body});
    b.add(spv::OpLabel, {body});
    b.add(spv::OpBranch, {continueBlock});
    b.add(spv::OpLabel, {continueBlock});
    b.add(spv::OpINotEqual, {boolType, condition, a, zero});
    // This is the loop's back edge. A true condition returns to the header, a false one leaves to
    // the merge block.
    b.add(spv::OpBranchConditional, {condition, header, loopMerge});
    b.add(spv::OpLabel, {loopMerge});
    b.endFunction();
    return {b.finish(), {{"header", header}, {"body", body}, {"merge", loopMerge}}};
}

// Two phis open a block; the first feeds only an arm that folds away, so it is erased and the
// second must still find its block's label behind it.
FlowModule phiAfterErasedPhi() {
    ModuleBuilder b;
    const uint32_t main = b.beginCompute();
    const uint32_t zero = b.id(), one = b.id(), a = b.id(), v = b.id();
    const uint32_t entry = b.id(), left = b.id(), right = b.id(), join = b.id(), phiA = b.id(), phiB = b.id(),
                   arm = b.id(), end = b.id();
    const uint32_t varying = b.id(), folds = b.id();
    b.add(spv::OpDecorate, {a, spv::DecorationSpecId, 0});
    b.add(spv::OpDecorate, {v, spv::DecorationSpecId, 1});
    const ModuleBuilder::BasicTypes types = b.addBasicTypes();
    const uint32_t uintType = types.uintType, boolType = types.boolType;
    b.add(spv::OpConstant, {uintType, zero, 0});
    b.add(spv::OpConstant, {uintType, one, 1});
    b.add(spv::OpSpecConstant, {uintType, a, 0});
    b.add(spv::OpSpecConstant, {uintType, v, 0});
    b.beginFunction(main, types, entry);
    // SpecId 1 gets no value and stays variable: both predecessors of the join stay.
    b.add(spv::OpIEqual, {boolType, varying, v, one});
    b.add(spv::OpSelectionMerge, {join, 0});
    b.add(spv::OpBranchConditional, {varying, left, right});
    b.add(spv::OpLabel, {left});
    b.add(spv::OpBranch, {join});
    b.add(spv::OpLabel, {right});
    b.add(spv::OpBranch, {join});
    b.add(spv::OpLabel, {join});
    // Each phi lists pairs of a value and the predecessor it comes from: phiA is 1 when coming
    // from `left` and 0 from `right`, and phiB is the reverse.
    b.add(spv::OpPhi, {uintType, phiA, one, left, zero, right});
    b.add(spv::OpPhi, {uintType, phiB, zero, left, one, right});
    b.add(spv::OpIEqual, {boolType, folds, a, one});
    b.add(spv::OpSelectionMerge, {end, 0});
    // There is no else arm; a false condition goes directly to the selection's merge block. With A
    // = 0 the test 0 == 1 fails and `arm` is erased.
    b.add(spv::OpBranchConditional, {folds, arm, end});
    b.add(spv::OpLabel, {arm});
    // The one use of phiA. It disappears with the arm and leaves the phi without a reader.
    b.add(spv::OpIAdd, {uintType, b.id(), phiA, one});
    b.add(spv::OpBranch, {end});
    b.add(spv::OpLabel, {end});
    // Keeps phiB in use whichever way the branch folds, because `end` is reached in both cases.
    b.add(spv::OpIAdd, {uintType, b.id(), phiB, one});
    b.endFunction();
    return {b.finish(), {{"arm", arm}, {"join", join}, {"phiA", phiA}, {"phiB", phiB}}};
}

// A row names the function that builds its module, the constants to set, and the ids that must be
// present or absent afterwards. The module is built inside the test, not while the table is set
// up.
struct FlowCase {
    const char* name;
    FlowModule (*module)();
    SpecConstants constants;
    std::vector<std::string> kept;
    std::vector<std::string> erased;
};

void PrintTo(const FlowCase& row, std::ostream* out) { *out << row.name; }

class SpirvControlFlow : public testing::TestWithParam<FlowCase> {};

// Validates the output first and then looks up the named ids. Both are needed: an untouched module
// would validate, and the right ids could remain in a module that is invalid.
TEST_P(SpirvControlFlow, StaysValid) {
    const FlowCase& row = GetParam();
    const FlowModule module = row.module();
    SpirvSpecializer specializer;
    const Outcome parsed = parseCaptured(specializer, module.words.data(), module.words.size() * 4);
    ASSERT_TRUE(parsed.ok) << parsed.errors;
    std::vector<uint8_t> output;
    const Outcome outcome = specializeCaptured(specializer, row.constants, output);
    ASSERT_TRUE(outcome.ok) << outcome.errors;
    EXPECT_EQ(validationErrors(output), "");
    const Words words = toWords(output);
    for (const std::string& name : row.kept) {
        EXPECT_TRUE(defines(words, module.labels.at(name))) << name;
    }
    for (const std::string& name : row.erased) {
        EXPECT_FALSE(defines(words, module.labels.at(name))) << name;
    }
}

// In the first row A = 3 matches `three` and B = 1 matches case1. In the second 4 differs from 3,
// and 9 matches no literal, so the switch falls to its merge block and case1 goes. Both loop rows
// expect the same blocks, with the condition false for A = 0 and true for A = 1. In the phi rows A
// = 0 drops the arm and phiA with it, while A = 1 keeps both.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpirvControlFlow,
    testing::Values(
        FlowCase{"SwitchConstantSurvivesAnEarlierBranch",
                 switchAfterFoldedBranch,
                 {{0, {3}}, {1, {1}}},
                 {"yes", "case1"},
                 {"no"}},
        FlowCase{"SwitchConstantSurvivesWithoutAMatch",
                 switchAfterFoldedBranch,
                 {{0, {4}}, {1, {9}}},
                 {"no"},
                 {"yes", "case1"}},
        // Exiting would leave the loop header without its back edge: that branch stays as it is.
        FlowCase{"LoopExitConditionFalse", loopWithConstantExit, {{0, {0}}}, {"header", "body", "merge"}, {}},
        FlowCase{"LoopExitConditionTrue", loopWithConstantExit, {{0, {1}}}, {"header", "body", "merge"}, {}},
        FlowCase{"PhiAfterAnErasedPhi", phiAfterErasedPhi, {{0, {0}}}, {"join", "phiB"}, {"arm", "phiA"}},
        FlowCase{"PhiFeedingALiveArm", phiAfterErasedPhi, {{0, {1}}}, {"join", "phiA", "phiB", "arm"}, {}}),
    [](const testing::TestParamInfo<FlowCase>& test) { return std::string(test.param.name); });

} // namespace
