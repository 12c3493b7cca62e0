// Reading modules: the refusals with their messages, the specialisation table, the switch
// constant and the evaluation order.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "spirv_embed/branchesModule.h"
#include "spirv_embed/switchesModule.h"
#include "spirv_test_support.h"

namespace {

using namespace spirv_test;
using Vexil::SpirvSpecializer;

// A compute module: declarations from `globals`, then one function whose body after its OpLabel
// comes from `body`, ended by OpReturn.
struct Ids {
    // computeModule draws these from a fresh builder, so they are ids 1 to 7 in this order. If
    // globals draws none, the entry label is 8 and the first id drawn in a body is 9. Several
    // expected messages below contain these numbers.
    uint32_t main, voidType, fnType, uintType, boolType, zero, one;
};

// The seven ids are drawn before either callback runs, so a callback can name a type or constant
// that is declared later. The fixed instructions also settle word positions: 5 header words and 16
// from beginCompute put the first global at word 21. Without globals, 19 words of types and
// constants and 7 of function and label put the body at word 47.
Words computeModule(const std::function<void(ModuleBuilder&, const Ids&)>& globals,
                    const std::function<void(ModuleBuilder&, const Ids&)>& body) {
    ModuleBuilder b;
    Ids ids{};
    ids.main = b.beginCompute();
    ids.voidType = b.id();
    ids.fnType = b.id();
    ids.uintType = b.id();
    ids.boolType = b.id();
    ids.zero = b.id();
    ids.one = b.id();
    // This runs ahead of the types because decorations must precede them in a module. A constant
    // added here also comes before zero and one, which the switch constant test relies on.
    globals(b, ids);
    b.add(spv::OpTypeVoid, {ids.voidType});
    b.add(spv::OpTypeFunction, {ids.fnType, ids.voidType});
    b.add(spv::OpTypeInt, {ids.uintType, 32, 0});
    b.add(spv::OpTypeBool, {ids.boolType});
    b.add(spv::OpConstant, {ids.uintType, ids.zero, 0});
    b.add(spv::OpConstant, {ids.uintType, ids.one, 1});
    b.add(spv::OpFunction, {ids.voidType, ids.main, spv::FunctionControlMaskNone, ids.fnType});
    // Drawn after globals has run, so two ids drawn there make this label 10 instead of 8.
    b.add(spv::OpLabel, {b.id()});
    body(b, ids);
    b.add(spv::OpReturn, {});
    b.add(spv::OpFunctionEnd, {});
    return b.finish();
}

auto noGlobals = [](ModuleBuilder&, const Ids&) {};
auto noBody = [](ModuleBuilder&, const Ids&) {};

// The module is held as a function, so its builder runs inside the test and not while the table is
// initialised. The message is the complete text expected on standard error, newline included.
struct RefusalCase {
    const char* name;
    std::function<Words()> module;
    std::string message;
    size_t byteCount = 0; // 0: the whole module
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// The result becomes part of the test's name, so names in the table must be unique and hold only
// letters and digits.
std::string describe(const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; }

class SpirvParseRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SpirvParseRefusal, FailsWithItsMessage) {
    const RefusalCase& refusal = GetParam();
    const Words module = refusal.module();
    SpirvSpecializer specializer;
    const size_t size = refusal.byteCount != 0 ? refusal.byteCount : module.size() * 4;
    const Outcome outcome = parseCaptured(specializer, module.data(), size);
    EXPECT_FALSE(outcome.ok);
    // The whole captured text is compared, so an additional message fails the case too.
    EXPECT_EQ(outcome.errors, refusal.message);
}

// Appends raw words after a valid module's last instruction.
Words withTrailing(Words module, std::initializer_list<uint32_t> words) {
    // The header keeps its old bound. A caller whose appended words name an id has to set word 3
    // itself.
    module.insert(module.end(), words);
    return module;
}

// Magic number, version 1.0, generator 0, id bound 1 and schema 0. Ids start at 1 and must stay
// below the bound, so a bound of 1 allows none. The five words are 20 bytes, which leaves the
// 19-byte case one byte short of a header.
Words headerOnly() { return Words{0x07230203U, 0x10000, 0, 1, 0}; }

const RefusalCase refusalCases[] = {
    RefusalCase{"NineteenBytes", headerOnly, "Not enough words in SPIR-V.\n", 19},
    RefusalCase{"ByteSwappedMagic",
                [] {
                    Words m = headerOnly();
                    // The magic number with its bytes reversed, as a module of the other byte
                    // order would show it. It is refused, not swapped.
                    m[0] = 0x03022307U;
                    return m;
                },
                "Invalid SPIR-V Magic Number on header.\n"},
    RefusalCase{"Version10601",
                [] {
                    Words m = headerOnly();
                    // One above the last accepted version; AcceptsVersion16AndTrailingBytes covers
                    // 0x10600 itself.
                    m[1] = 0x10601;
                    return m;
                },
                "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
    RefusalCase{
        "IdBoundAboveTheLimit",
        [] {
            Words m = headerOnly();
            m[3] = 0xFFFFFFFFU;
            return m;
        },
        "SPIR-V Parsing error. The id bound 4294967295 is larger than the largest supported id bound 4194304.\n"},
    RefusalCase{"ResultIdEqualToBound",
                [] {
                    Words m = headerOnly();
                    // Ids must be below the bound, so 3 allows only 1 and 2, and the result id 3
                    // is the first one out of range.
                    m[3] = 3;
                    return withTrailing(m, {(2U << 16) | spv::OpTypeBool, 3});
                },
                "SPIR-V Parsing error. Invalid Result ID: 3.\n"},
    RefusalCase{"OpLine",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        b.add(spv::OpLine, {ids.main, 1, 1});
                    });
                },
                "OpLine is not supported yet.\n"},
    RefusalCase{"OpString",
                [] {
                    return computeModule(
                        [](ModuleBuilder& b, const Ids&) { b.addWithString(spv::OpString, {b.id()}, "a.hlsl"); },
                        noBody);
                },
                "OpString is not supported yet.\n"},
    RefusalCase{"OpSpecConstantTrue",
                [] {
                    return computeModule(
                        [](ModuleBuilder& b, const Ids& ids) {
                            // boolType is not declared yet at this point of the module, but the
                            // expected message is the one about the opcode.
                            b.add(spv::OpSpecConstantTrue, {ids.boolType, b.id()});
                        },
                        noBody);
                },
                "OpSpecConstantTrue is not supported yet.\n"},
    RefusalCase{"OpcodeWithoutName", [] { return withTrailing(headerOnly(), {(1U << 16) | 999}); },
                "Unknown is not supported yet.\n"},
    RefusalCase{"UndefinedOperand",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        // Drawn but never defined, so 9 is below the bound and still has no
                        // instruction. The sum's own result is 10.
                        const uint32_t ghost = b.id();
                        b.add(spv::OpIAdd, {ids.uintType, b.id(), ids.one, ghost});
                    });
                },
                "SPIR-V Parsing error. Result 9 is not valid.\n"},
    RefusalCase{"OperandNotBelowBound",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        // The last id drawn is 9, so the bound is 10 and 5000 lies above it. Ids
                        // written as plain numbers do not raise the bound.
                        b.add(spv::OpIAdd, {ids.uintType, b.id(), ids.one, 5000});
                    });
                },
                "SPIR-V Parsing error. Invalid Operand ID: 5000.\n"},
    RefusalCase{"TypeNotBelowBound",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        // The result and both operands are valid, which leaves the type id as the
                        // reason for the refusal. It has a message of its own.
                        b.add(spv::OpIAdd, {4000, b.id(), ids.one, ids.one});
                    });
                },
                "SPIR-V Parsing error. Invalid Type ID: 4000.\n"},
    RefusalCase{"UndefinedBranchTarget",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids&) {
                        // Id 9 is below the bound and undefined, as in UndefinedOperand, but a
                        // branch target is reported as an invalid operand and not as an invalid
                        // result.
                        const uint32_t ghost = b.id();
                        b.add(spv::OpBranch, {ghost});
                    });
                },
                "SPIR-V Parsing error. Invalid Operand ID: 9.\n"},
    RefusalCase{"BranchToAValue",
                [] {
                    // Id 7 is the constant one. It is defined, but a branch has to name a label.
                    return computeModule(noGlobals,
                                         [](ModuleBuilder& b, const Ids& ids) { b.add(spv::OpBranch, {ids.one}); });
                },
                "SPIR-V Parsing error. Invalid Operand ID: 7.\n"},
    RefusalCase{"UndefinedSpecIdTarget",
                [] {
                    return computeModule(
                        [](ModuleBuilder& b, const Ids&) {
                            b.add(spv::OpDecorate, {900, spv::DecorationSpecId, 0});
                        },
                        noBody);
                },
                "SPIR-V Parsing error. Invalid Operand ID: 900.\n"},
    RefusalCase{"PhiParentNotALabel",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        // OpPhi takes pairs of value and parent block. The value is valid here,
                        // while the parent, id 6, is the constant zero and not a label.
                        b.add(spv::OpPhi, {ids.uintType, b.id(), ids.one, ids.zero});
                    });
                },
                "SPIR-V Parsing error. Invalid Parent ID: 6.\n"},
    RefusalCase{"SwitchWithoutIntegerConstant",
                [] {
                    // Built directly because computeModule would add the integer constants zero
                    // and one. The only integer value here is an OpSpecConstant, which does not
                    // count as a replacement.
                    ModuleBuilder b;
                    const uint32_t main = b.beginCompute();
                    const uint32_t voidType = b.id(), fnType = b.id(), uintType = b.id(), spec = b.id(), entry = b.id(),
                                   merge = b.id();
                    b.add(spv::OpDecorate, {spec, spv::DecorationSpecId, 0});
                    b.add(spv::OpTypeVoid, {voidType});
                    b.add(spv::OpTypeFunction, {fnType, voidType});
                    b.add(spv::OpTypeInt, {uintType, 32, 0});
                    b.add(spv::OpSpecConstant, {uintType, spec, 0});
                    b.add(spv::OpFunction, {voidType, main, 0, fnType});
                    b.add(spv::OpLabel, {entry});
                    b.add(spv::OpSelectionMerge, {merge, 0});
                    b.add(spv::OpSwitch, {spec, merge});
                    b.add(spv::OpLabel, {merge});
                    b.add(spv::OpReturn, {});
                    b.add(spv::OpFunctionEnd, {});
                    return b.finish();
                },
                "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction "
                "automatically is not supported yet.\n"},
    RefusalCase{"ValueThatUsesItself",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        const uint32_t x = b.id();
                        // Id 9 is both the result and the first operand, so the instruction
                        // depends on itself and no order can put it after its operands.
                        b.add(spv::OpIAdd, {ids.uintType, x, x, ids.one});
                    });
                },
                "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from "
                "loop operations).\n"},
    RefusalCase{"WordCountZero",
                [] {
                    // OpNop is opcode 0, so the first appended word is 0 and its high half, the
                    // word count, is 0 too. A reader advancing by that count would stay at word 5.
                    return withTrailing(headerOnly(), {spv::OpNop, 0});
                },
                "SPIR-V Parsing error. Instruction at word 5 has a word count of 0.\n"},
    RefusalCase{"InstructionPastTheEnd",
                [] {
                    Words m = headerOnly();
                    // The bound is raised so that id 3 is valid and only the length is wrong: the
                    // instruction claims 4 words from word 5, but the module ends after 8 words,
                    // which leaves it 3.
                    m[3] = 10;
                    return withTrailing(m, {(4U << 16) | spv::OpTypeInt, 3, 32});
                },
                "SPIR-V Parsing error. Instruction at word 5 runs past the end of the module.\n"},
    RefusalCase{"OperationWithoutItsOperands",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        // OpIAdd needs 5 words: the first word, type, result and two operands.
                        // This one has 4, and as the start of the body it sits at word 47.
                        b.add(spv::OpIAdd, {ids.uintType, b.id(), ids.one});
                    });
                },
                "SPIR-V Parsing error. OpIAdd at word 47 has too few words.\n"},
    RefusalCase{"SpecIdDecorationWithoutSpecId",
                [] {
                    return computeModule(
                        [](ModuleBuilder& b, const Ids& ids) {
                            // The literal after the decoration kind is left out, giving 3 words
                            // where a SpecId needs 4. The first global sits at word 21.
                            b.add(spv::OpDecorate, {ids.one, spv::DecorationSpecId});
                        },
                        noBody);
                },
                "SPIR-V Parsing error. OpDecorate at word 21 has too few words.\n"},
    RefusalCase{"HugeSpecId",
                [] {
                    return computeModule(
                        [](ModuleBuilder& b, const Ids& ids) {
                            // The specialisation table is indexed by SpecId and reaches up to the
                            // largest one, so this value would otherwise decide its size. 4095 is
                            // the last SpecId accepted.
                            b.add(spv::OpDecorate, {ids.one, spv::DecorationSpecId, 0xFFFFFFFFU});
                        },
                        noBody);
                },
                "SPIR-V Parsing error. SpecId 4294967295 is larger than the largest supported SpecId 4095.\n"},
    RefusalCase{"ResultDefinedTwice",
                [] {
                    // Id 7 becomes a type here, and computeModule then defines it again as the
                    // constant one.
                    return computeModule([](ModuleBuilder& b, const Ids& ids) { b.add(spv::OpTypeBool, {ids.one}); },
                                         noBody);
                },
                "SPIR-V Parsing error. Result 7 is defined twice.\n"},
    RefusalCase{"FunctionCall",
                [] {
                    return computeModule(noGlobals, [](ModuleBuilder& b, const Ids& ids) {
                        b.add(spv::OpFunctionCall, {ids.voidType, b.id(), ids.main});
                    });
                },
                "OpFunctionCall is not supported: the module's functions must be inlined.\n"},
    RefusalCase{"SwitchOn64BitSelector",
                [] {
                    return computeModule(
                        [](ModuleBuilder& b, const Ids&) {
                            // The first ids drawn after the seven in Ids, so 8 and 9. The body
                            // below writes 9 as a plain number, so drawing another id ahead of
                            // these would break it.
                            const uint32_t wide = b.id(), constant = b.id();
                            b.add(spv::OpTypeInt, {wide, 64, 0});
                            b.add(spv::OpConstant, {wide, constant, 1, 0});
                        },
                        [](ModuleBuilder& b, const Ids&) {
                            const uint32_t merge = b.id();
                            b.add(spv::OpSelectionMerge, {merge, 0});
                            // Case literals are as wide as the selector, here two words with the
                            // low one first: 5, 0 is the value 5, and its target follows.
                            b.add(spv::OpSwitch, {9, merge, 5, 0, merge}); // the 64-bit constant above
                            b.add(spv::OpLabel, {merge});
                        });
                },
                "OpSwitch on a selector that is not an integer of 32 bits or less is not supported.\n"},
};

// The names from describe end the test names, as in
// Messages/SpirvParseRefusal.FailsWithItsMessage/OpLine, which helps when filtering for one case.
INSTANTIATE_TEST_SUITE_P(Messages, SpirvParseRefusal, testing::ValuesIn(refusalCases), describe);

TEST(SpirvParse, HeaderOnlyModuleHasNoInstructions) {
    const Words module = headerOnly();
    SpirvSpecializer specializer;
    const Outcome outcome = parseCaptured(specializer, module.data(), 20);
    ASSERT_TRUE(outcome.ok) << outcome.errors;
    EXPECT_TRUE(specializer.instructions.empty());
    EXPECT_TRUE(specializer.evaluationOrder.empty());
    EXPECT_EQ(specializer.switchConstantId, SpirvSpecializer::None);

    std::vector<uint8_t> output;
    ASSERT_TRUE(specializeCaptured(specializer, {}, output).ok);
    EXPECT_EQ(toWords(output), module);
}

TEST(SpirvParse, AcceptsVersion16AndTrailingBytes) {
    Words module = computeModule(noGlobals, noBody);
    module[1] = 0x10600;
    SpirvSpecializer specializer;
    // The stated size is 3 bytes over a whole number of words. They do not make up a word, so
    // dataWordCount must still equal the module's word count.
    const Outcome outcome = parseCaptured(specializer, module.data(), module.size() * 4 + 3);
    ASSERT_TRUE(outcome.ok) << outcome.errors;
    EXPECT_EQ(specializer.dataWordCount, module.size());
    EXPECT_TRUE(outcome.errors.empty());
}

TEST(SpirvParse, SpecializationTableOfSpecIdsZeroOneAndFour) {
    const Words module = fromEmbedded(tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, module.data(), module.size() * 4).ok);

    // The size is the highest SpecId plus one, 4 + 1 = 5. The unused SpecIds 2 and 3 still get
    // entries, with None in both fields.
    ASSERT_EQ(specializer.specializations.size(), 5U);
    for (uint32_t specId : {2U, 3U}) {
        EXPECT_EQ(specializer.specializations[specId].constantInstruction, SpirvSpecializer::None);
        EXPECT_EQ(specializer.specializations[specId].decorationInstruction, SpirvSpecializer::None);
    }
    const std::vector<Instruction> list = instructionsOf(module);
    for (uint32_t specId : {0U, 1U, 4U}) {
        const SpirvSpecializer::Specialization& entry = specializer.specializations[specId];
        // The entries hold indices into the instruction list, so these checks must end the test
        // before a bad index is used below.
        ASSERT_LT(entry.constantInstruction, list.size());
        ASSERT_LT(entry.decorationInstruction, list.size());
        EXPECT_EQ(list[entry.constantInstruction].opcode, uint32_t(spv::OpSpecConstant));
        const Words& decoration = list[entry.decorationInstruction].words;
        EXPECT_EQ(decoration[0] & 0xFFFF, uint32_t(spv::OpDecorate));
        EXPECT_EQ(decoration[2], uint32_t(spv::DecorationSpecId));
        EXPECT_EQ(decoration[3], specId);
        // Word 1 of the decoration is its target and word 2 of OpSpecConstant its result id, so
        // this shows that both indices belong to the same constant.
        EXPECT_EQ(decoration[1], list[entry.constantInstruction].words[2]);
    }
}

TEST(SpirvParse, IndexResultsAndDecorations) {
    const Words module = fromEmbedded(tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, module.data(), module.size() * 4).ok);
    const std::vector<Instruction> list = instructionsOf(module);
    ASSERT_EQ(specializer.instructions.size(), list.size());
    ASSERT_EQ(specializer.results.size(), module[3]);

    size_t defined = 0;
    for (uint32_t id = 0; id < module[3]; id++) {
        if (specializer.results[id] == SpirvSpecializer::None) {
            // An empty slot must mean that no instruction defines the id, so the module is
            // searched again to confirm it.
            EXPECT_FALSE(defines(module, id)) << id;
            continue;
        }
        defined++;
        const Instruction& definer = list[specializer.results[id]];
        bool hasResult = false;
        bool hasType = false;
        spv::HasResultAndType(spv::Op(definer.opcode), &hasResult, &hasType);
        ASSERT_TRUE(hasResult);
        // The result id is word 2 when a type id comes first, as in OpConstant, and word 1
        // otherwise, as in OpLabel.
        EXPECT_EQ(definer.words[hasType ? 2 : 1], id);
    }
    EXPECT_GT(defined, 50U);

    // Both lists collect instruction indices in module order, so the comparisons check order as
    // well as content.
    std::vector<uint32_t> expectedDecorations;
    std::vector<uint32_t> expectedPhis;
    for (uint32_t i = 0; i < list.size(); i++) {
        if (list[i].opcode == spv::OpDecorate || list[i].opcode == spv::OpMemberDecorate) {
            expectedDecorations.push_back(i);
        }
        if (list[i].opcode == spv::OpPhi) {
            expectedPhis.push_back(i);
        }
    }
    EXPECT_EQ(specializer.decorations, expectedDecorations);
    EXPECT_EQ(specializer.phis, expectedPhis);
}

// Levels are rebuilt here from the edges. An instruction's level is the length of the longest path
// leading to it: with edges A to B, B to C and A to C, C is on level 2. The evaluation order has
// to be sorted by level and, within a level, by index in the module.
TEST(SpirvParse, EvaluationOrderFollowsEveryEdgeAndModuleOrderWithinALevel) {
    using Embedded = std::pair<const uint32_t*, size_t>;
    for (const auto& [words, count] :
         {Embedded{tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount},
          Embedded{tavric_embedded::switchesModule, tavric_embedded::switchesModuleCount}}) {
        const Words module = fromEmbedded(words, count);
        SpirvSpecializer specializer;
        ASSERT_TRUE(parseCaptured(specializer, module.data(), module.size() * 4).ok);
        const size_t n = specializer.instructions.size();
        ASSERT_EQ(specializer.evaluationOrder.size(), n);

        // The value n marks an instruction not seen yet. As the order has n entries and none may
        // repeat, each instruction must appear exactly once.
        std::vector<size_t> position(n, n);
        for (size_t k = 0; k < n; k++) {
            ASSERT_EQ(position[specializer.evaluationOrder[k]], n) << "instruction listed twice";
            position[specializer.evaluationOrder[k]] = k;
        }
        std::vector<uint32_t> in(n, 0);
        std::vector<uint32_t> out(n, 0);
        std::vector<uint32_t> level(n, 0);
        for (uint32_t k = 0; k < n; k++) {
            // The walk has to follow the evaluation order: level[i] is then final when it is read,
            // because edges into i start at earlier positions, as the check below demands.
            const uint32_t i = specializer.evaluationOrder[k];
            // The outgoing edges of an instruction form a linked list inside the shared edges
            // array, starting at firstEdge and ending at None.
            for (uint32_t e = specializer.instructions[i].firstEdge; e != SpirvSpecializer::None;
                 e = specializer.edges[e].next) {
                const uint32_t target = specializer.edges[e].target;
                EXPECT_LT(position[i], position[target]) << "edge " << i << " -> " << target;
                level[target] = std::max(level[target], level[i] + 1);
                in[target]++;
                out[i]++;
            }
        }
        // Degrees count edges and not neighbours, so two edges between the same pair add 2 on both
        // sides.
        EXPECT_EQ(specializer.inDegrees, in);
        EXPECT_EQ(specializer.outDegrees, out);
        for (size_t k = 1; k < n; k++) {
            const uint32_t previous = specializer.evaluationOrder[k - 1];
            const uint32_t current = specializer.evaluationOrder[k];
            // Comparing neighbours is enough: if each pair of level and index is above the one
            // before it, the whole order is sorted.
            EXPECT_TRUE(level[previous] < level[current] || (level[previous] == level[current] && previous < current))
                << k;
        }
    }
}

TEST(SpirvParse, LabelsCountTheBranchesAndMergesThatNameThem) {
    const Words module = fromEmbedded(tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, module.data(), module.size() * 4).ok);
    const std::map<std::string, uint32_t> names = namesOf(module);
    // For labels the edge runs from the branch or merge to the label, so the in-degree tells how
    // often the label is named. A name that the module lacks makes at() throw.
    auto labelCount = [&](const char* name) { return specializer.inDegrees[specializer.results[names.at(name)]]; };
    EXPECT_EQ(labelCount("then1"), 1U);
    // Named twice by one OpBranchConditional.
    EXPECT_EQ(labelCount("same"), 2U);
    // The merge block of an if without else: its OpSelectionMerge, the false label and the then block's branch.
    EXPECT_EQ(labelCount("m2"), 3U);
}

TEST(SpirvParse, SwitchConstantIsTheFirstIntegerConstantOfAnyWidth) {
    const Words module = computeModule(
        [](ModuleBuilder& b, const Ids&) {
            // These are ids 8, 9, 10 and 11, which is where the expected 11 comes from. The float
            // constant is declared first and must be passed over, as its type is not an integer.
            const uint32_t floatType = b.id(), wide = b.id(), floatOne = b.id(), wideFive = b.id();
            b.add(spv::OpTypeFloat, {floatType, 32});
            b.add(spv::OpConstant, {floatType, floatOne, 0x3F800000U});
            b.add(spv::OpTypeInt, {wide, 64, 1});
            b.add(spv::OpConstant, {wide, wideFive, 5, 0});
        },
        noBody);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, module.data(), module.size() * 4).ok);
    EXPECT_EQ(specializer.switchConstantId, 11U); // the 64-bit constant, declared before the 32-bit ones
}

TEST(SpirvParse, ParseAgainStartsFromEmpty) {
    const Words good = fromEmbedded(tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount);
    const Words small = computeModule(noGlobals, noBody);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, good.data(), good.size() * 4).ok);
    // This module has no SpecIds, decorations or phis, so leftovers of the first parse would show
    // as non-empty tables. It has 14 instructions and a bound of 9.
    ASSERT_TRUE(parseCaptured(specializer, small.data(), small.size() * 4).ok);
    EXPECT_TRUE(specializer.specializations.empty());
    EXPECT_TRUE(specializer.decorations.empty());
    EXPECT_TRUE(specializer.phis.empty());
    EXPECT_EQ(specializer.results.size(), small[3]);
    EXPECT_EQ(specializer.instructions.size(), instructionsOf(small).size());
}

TEST(SpirvParse, OperandLayoutRows) {
    // One layout serves the calls in turn, so values left by an earlier call would show:
    // skippedLiteralIsString must go from true for OpEntryPoint to false for OpImageWrite.
    SpirvSpecializer::OperandLayout layout;
    ASSERT_TRUE(SpirvSpecializer::operandLayout(spv::OpEntryPoint, layout));
    EXPECT_EQ(layout.firstWord, 2U);
    EXPECT_EQ(layout.operandCount, SpirvSpecializer::OperandLayout::AllOperands);
    // Counted from firstWord: 1 after word 2 is word 3, where the name begins. For OpImageWrite, 3
    // after word 1 is word 4, the image operands mask.
    EXPECT_EQ(layout.skippedLiteral, 1U);
    EXPECT_TRUE(layout.skippedLiteralIsString);
    ASSERT_TRUE(SpirvSpecializer::operandLayout(spv::OpPhi, layout));
    // Values and parent labels alternate in OpPhi, so a step of 2 visits one id of each pair.
    EXPECT_EQ(layout.step, 2U);
    ASSERT_TRUE(SpirvSpecializer::operandLayout(spv::OpImageWrite, layout));
    EXPECT_EQ(layout.firstWord, 1U);
    EXPECT_EQ(layout.skippedLiteral, 3U);
    EXPECT_FALSE(layout.skippedLiteralIsString);
    EXPECT_FALSE(SpirvSpecializer::operandLayout(spv::OpLabel, layout));
    EXPECT_FALSE(SpirvSpecializer::operandLayout(spv::OpName, layout));
    EXPECT_FALSE(SpirvSpecializer::operandLayout(6000, layout));
}

TEST(SpirvParse, EntryPointInterfaceAfterTheNameIsAnEdge) {
    // The name's length decides where the interface ids start: 4 bytes plus the zero take 2 words.
    ModuleBuilder b;
    const uint32_t main = b.id(), voidType = b.id(), fnType = b.id(), floatType = b.id(), pointer = b.id(),
                   input = b.id();
    b.add(spv::OpCapability, {spv::CapabilityShader});
    b.add(spv::OpMemoryModel, {spv::AddressingModelLogical, spv::MemoryModelGLSL450});
    // Both ids are named before they are defined, so the edges rest on definitions further down.
    // The six words are the first word, the model, main as 1, two words of name and input as 6.
    b.addWithString(spv::OpEntryPoint, {spv::ExecutionModelFragment, main}, "main", {input});
    b.add(spv::OpTypeVoid, {voidType});
    b.add(spv::OpTypeFunction, {fnType, voidType});
    b.add(spv::OpTypeFloat, {floatType, 32});
    b.add(spv::OpTypePointer, {pointer, spv::StorageClassInput, floatType});
    b.add(spv::OpVariable, {pointer, input, spv::StorageClassInput});
    b.add(spv::OpFunction, {voidType, main, 0, fnType});
    b.add(spv::OpLabel, {b.id()});
    b.add(spv::OpReturn, {});
    b.add(spv::OpFunctionEnd, {});
    const Words module = b.finish();
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, module.data(), module.size() * 4).ok);
    // Used by the entry point: as the function and as an interface variable.
    EXPECT_EQ(specializer.outDegrees[specializer.results[input]], 1U);
    // Apart from its own OpFunction, main is named only by OpEntryPoint, hence one edge.
    EXPECT_EQ(specializer.outDegrees[specializer.results[main]], 1U);
}

} // namespace
