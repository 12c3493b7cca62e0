// Static tables of the specialiser: which opcodes it accepts, where their id operands lie, and how
// many words each needs at least.

#include <array>

#include "spirv_internal.h"

namespace Vexil::spirv {
namespace {

using Layout = SpirvSpecializer::OperandLayout;
// For instructions of variable length; the walk in forEachIdOperand also stops at the
// instruction's word count, and that is what ends it.
constexpr uint32_t All = Layout::AllOperands;

// Word positions count from the instruction's first word, so ids start at 1 without a result, at 2
// after a result id and at 3 after a result type and result id. skippedLiteral is an operand index
// counted from firstWord, not a word offset. A second call for the same opcode replaces its row.
constexpr void setLayout(std::array<LayoutEntry, LayoutTableSize>& table, uint32_t opcode, uint32_t firstWord,
                         uint32_t operandCount, uint32_t step = 1, uint32_t skippedLiteral = SpirvSpecializer::None,
                         bool skippedIsString = false) {
    table[opcode].present = true;
    table[opcode].layout = Layout{firstWord, operandCount, step, skippedLiteral, skippedIsString};
}

// Both ends are included, and every opcode numbered between them gets the same row, so a range may
// only span opcodes with the same operand shape.
constexpr void setRange(std::array<LayoutEntry, LayoutTableSize>& table, uint32_t first, uint32_t last,
                        uint32_t firstWord, uint32_t operandCount) {
    for (uint32_t opcode = first; opcode <= last; opcode++) {
        setLayout(table, opcode, firstWord, operandCount);
    }
}

// Opcodes without a row keep present = false: the id walk visits nothing for them and
// operandLayout returns false. The table is built in a constant expression, so an opcode past its
// end stops the build.
constexpr std::array<LayoutEntry, LayoutTableSize> buildLayouts() {
    std::array<LayoutEntry, LayoutTableSize> table{};
    // Word 3 names the instruction set and word 4 is a literal instruction number. With 7 words
    // the walk visits 3, 5 and 6.
    setLayout(table, spv::OpExtInst, 3, All, 1, 1, false);
    // Word 1 is the execution model, word 2 the function, then comes the name and the interface
    // ids. The name "main" has 4 bytes, so (4 + 4) / 4 = 2 words are skipped and the interface ids
    // start at word 5.
    setLayout(table, spv::OpEntryPoint, 2, All, 1, 1, true);
    // Only the first operand is listed here. The labels of the two branch instructions are left to
    // forEachLabelWord, so that they become edges to the blocks and not operands of the branch.
    for (uint32_t opcode : {spv::OpExecutionMode, spv::OpDecorate, spv::OpMemberDecorate, spv::OpBranchConditional,
                            spv::OpSwitch, spv::OpReturnValue}) {
        setLayout(table, opcode, 1, 1);
    }
    for (uint32_t opcode : {spv::OpTypeVector, spv::OpTypeImage, spv::OpTypeSampledImage, spv::OpTypeRuntimeArray}) {
        setLayout(table, opcode, 2, 1);
    }
    // The length is the id of a constant, not a literal, so it counts as an operand beside the
    // element type.
    setLayout(table, spv::OpTypeArray, 2, 2);
    setLayout(table, spv::OpTypeStruct, 2, All);
    setLayout(table, spv::OpTypeFunction, 2, All);
    // One id at word 3. The count of 1 keeps what follows from being read as ids, such as the
    // literal indices of OpCompositeExtract or the memory access mask of OpLoad.
    for (uint32_t opcode : {spv::OpTypePointer,
                            spv::OpLoad,
                            spv::OpCompositeExtract,
                            spv::OpCopyObject,
                            spv::OpTranspose,
                            spv::OpImage,
                            spv::OpImageQueryLevels,
                            spv::OpConvertFToU,
                            spv::OpConvertFToS,
                            spv::OpConvertSToF,
                            spv::OpConvertUToF,
                            spv::OpBitcast,
                            spv::OpSNegate,
                            spv::OpFNegate,
                            spv::OpAny,
                            spv::OpAll,
                            spv::OpLogicalNot,
                            spv::OpNot,
                            spv::OpBitReverse,
                            spv::OpBitCount,
                            spv::OpDPdx,
                            spv::OpDPdy,
                            spv::OpFwidth,
                            spv::OpCopyLogical}) {
        setLayout(table, opcode, 3, 1);
    }
    setLayout(table, spv::OpArrayLength, 3, 1);
    // Word 3 is a literal mask here and the storage class in OpVariable, so the ids start at word
    // 4.
    setLayout(table, spv::OpFunction, 4, 1);
    // The initializer is optional: a variable of 4 words ends before word 4 and the walk visits
    // nothing.
    setLayout(table, spv::OpVariable, 4, 1);
    setLayout(table, spv::OpStore, 1, 2);
    // The literals after the two ids, such as the component numbers of OpVectorShuffle, are not
    // visited.
    for (uint32_t opcode : {spv::OpVectorShuffle, spv::OpCompositeInsert, spv::OpSampledImage, spv::OpImageQuerySizeLod,
                            spv::OpLogicalEqual, spv::OpLogicalNotEqual, spv::OpLogicalOr, spv::OpLogicalAnd}) {
        setLayout(table, opcode, 3, 2);
    }
    setRange(table, spv::OpIAdd, spv::OpSMulExtended, 3, 2);
    setRange(table, spv::OpIEqual, spv::OpFUnordGreaterThanEqual, 3, 2);
    // Stops before OpNot, which takes one operand and has its row above.
    setRange(table, spv::OpShiftRightLogical, spv::OpBitwiseAnd, 3, 2);
    for (uint32_t opcode :
         {spv::OpConstantComposite, spv::OpFunctionCall, spv::OpAccessChain, spv::OpCompositeConstruct}) {
        setLayout(table, opcode, 3, All);
    }
    // Operand 2, at word 5, is the optional mask of image operands; the ids it announces follow. A
    // sample with an explicit Lod in 7 words gives 3, 4 and 6.
    for (uint32_t opcode :
         {spv::OpImageSampleImplicitLod, spv::OpImageSampleExplicitLod, spv::OpImageSampleProjImplicitLod,
          spv::OpImageSampleProjExplicitLod, spv::OpImageFetch, spv::OpImageRead}) {
        setLayout(table, opcode, 3, All, 1, 2, false);
    }
    // A depth reference or gather component precedes the mask, which moves it to operand 3, at
    // word 6.
    for (uint32_t opcode :
         {spv::OpImageSampleDrefImplicitLod, spv::OpImageSampleDrefExplicitLod, spv::OpImageSampleProjDrefImplicitLod,
          spv::OpImageSampleProjDrefExplicitLod, spv::OpImageGather, spv::OpImageDrefGather}) {
        setLayout(table, opcode, 3, All, 1, 3, false);
    }
    // No result, so image, coordinate and texel are words 1 to 3 and the mask is word 4.
    setLayout(table, spv::OpImageWrite, 1, All, 1, 3, false);
    setLayout(table, spv::OpSelect, 3, 3);
    setLayout(table, spv::OpBitFieldSExtract, 3, 3);
    setLayout(table, spv::OpBitFieldUExtract, 3, 3);
    setLayout(table, spv::OpBitFieldInsert, 3, 4);
    // Step 2 visits the values at words 3, 5, 7 and passes over the parent labels between them.
    // The reader does not use this row: addPhiEdges handles the pairs itself, because back edges
    // need their own treatment.
    setLayout(table, spv::OpPhi, 3, All, 2);
    return table;
}

constexpr std::array<LayoutEntry, LayoutTableSize> Layouts = buildLayouts();

// Acceptance is separate from having a layout: OpLabel is accepted without a row. It is also not
// the last word, since buildGraph refuses OpFunctionCall by itself.
constexpr std::array<bool, LayoutTableSize> buildSupported() {
    std::array<bool, LayoutTableSize> table{};
    constexpr uint32_t singles[] = {spv::OpUndef,
                                    spv::OpSource,
                                    spv::OpName,
                                    spv::OpMemberName,
                                    spv::OpExtension,
                                    spv::OpExtInstImport,
                                    spv::OpExtInst,
                                    spv::OpMemoryModel,
                                    spv::OpEntryPoint,
                                    spv::OpExecutionMode,
                                    spv::OpCapability,
                                    spv::OpTypePointer,
                                    spv::OpTypeFunction,
                                    spv::OpConstantTrue,
                                    spv::OpConstantFalse,
                                    spv::OpConstant,
                                    spv::OpConstantComposite,
                                    spv::OpConstantNull,
                                    spv::OpSpecConstant,
                                    spv::OpFunction,
                                    spv::OpFunctionParameter,
                                    spv::OpFunctionEnd,
                                    spv::OpFunctionCall,
                                    spv::OpVariable,
                                    spv::OpLoad,
                                    spv::OpStore,
                                    spv::OpAccessChain,
                                    spv::OpDecorate,
                                    spv::OpMemberDecorate,
                                    spv::OpImageQuerySizeLod,
                                    spv::OpImageQueryLevels,
                                    spv::OpArrayLength,
                                    spv::OpBitcast,
                                    spv::OpAny,
                                    spv::OpAll,
                                    spv::OpDPdx,
                                    spv::OpDPdy,
                                    spv::OpFwidth,
                                    spv::OpCopyLogical};
    for (uint32_t opcode : singles) {
        table[opcode] = true;
    }
    // Both ends are included, so each pair relies on the numbering of the SPIR-V grammar.
    constexpr uint32_t ranges[][2] = {
        {spv::OpTypeVoid, spv::OpTypeStruct},        {spv::OpVectorShuffle, spv::OpTranspose},
        {spv::OpSampledImage, spv::OpImage},         {spv::OpConvertFToU, spv::OpConvertUToF},
        {spv::OpSNegate, spv::OpSMulExtended},       {spv::OpLogicalEqual, spv::OpFUnordGreaterThanEqual},
        {spv::OpShiftRightLogical, spv::OpBitCount}, {spv::OpPhi, spv::OpUnreachable}};
    for (const auto& range : ranges) {
        for (uint32_t opcode = range[0]; opcode <= range[1]; opcode++) {
            table[opcode] = true;
        }
    }
    return table;
}

constexpr std::array<bool, LayoutTableSize> Supported = buildSupported();

// Counts table entries, so an opcode that is listed twice counts once.
constexpr size_t countSupported() {
    size_t count = 0;
    for (bool supported : Supported) {
        count += supported ? 1 : 0;
    }
    return count;
}

// The 39 single opcodes and the 115 from the ranges make 154. A wrong range end would accept extra
// opcodes silently; here it breaks the build. Change the number together with the lists.
static_assert(countSupported() == 154, "the specialiser accepts exactly 154 opcodes");
// OpCopyLogical is 400, the highest accepted opcode, and takes the last index of the 401 rows.
static_assert(spv::OpCopyLogical < LayoutTableSize, "every supported opcode has a layout row");

} // namespace

// The bound is tested first because the opcode comes straight from the module and can be any
// 16-bit value.
bool isSupported(uint32_t opcode) { return opcode < LayoutTableSize && Supported[opcode]; }

// Does no bounds check: callers must compare the opcode with LayoutTableSize first. The reference
// points into a static table and stays valid.
const LayoutEntry& layoutEntry(uint32_t opcode) { return Layouts[opcode]; }

// Counts include the first word. parseWords asks this before isSupported has run, so any opcode
// must get an answer.
uint32_t minimumWordCount(uint32_t opcode) {
    switch (opcode) {
    case spv::OpBitcast:
    case spv::OpLogicalNot:
    case spv::OpNot:
    case spv::OpTypeInt:
    case spv::OpConstant:
    case spv::OpMemberDecorate:
    case spv::OpBranchConditional:
    // The label walk reads words 1 and 2 of OpLoopMerge, and words 2 and 3 of OpBranchConditional,
    // without checking the count, so this minimum keeps those reads inside the instruction.
    case spv::OpLoopMerge: return 4;
    case spv::OpIAdd:
    case spv::OpISub:
    case spv::OpIMul:
    case spv::OpUDiv:
    case spv::OpSDiv:
    case spv::OpLogicalEqual:
    case spv::OpLogicalNotEqual:
    case spv::OpLogicalOr:
    case spv::OpLogicalAnd:
    case spv::OpShiftRightLogical:
    case spv::OpShiftRightArithmetic:
    case spv::OpShiftLeftLogical:
    case spv::OpBitwiseOr:
    case spv::OpBitwiseXor:
    case spv::OpBitwiseAnd: return 5;
    case spv::OpSelect: return 6;
    // buildGraph reads the decoration at word 2. The SpecId at word 3 exists only for that
    // decoration, so readSpecId checks for a fourth word itself.
    case spv::OpDecorate:
    case spv::OpSelectionMerge:
    case spv::OpSwitch: return 3;
    case spv::OpBranch: return 2;
    default:
        // Covers the integer comparisons only; the floating-point ones fall through to the minimum
        // of 3.
        if (opcode >= spv::OpIEqual && opcode <= spv::OpSLessThanEqual) {
            return 5;
        }
        // parseWords reads the result id at word 2 when there is a result type, else at word 1, so
        // these minimums must hold before it does.
        if (hasResultType(opcode)) {
            return 3;
        }
        return hasResult(opcode) ? 2 : 1;
    }
}

} // namespace Vexil::spirv

namespace Vexil {

// Returns a copy of the row; on false, layout is left as the caller passed it.
bool SpirvSpecializer::operandLayout(uint32_t opcode, OperandLayout& layout) {
    if (opcode >= spirv::LayoutTableSize || !spirv::layoutEntry(opcode).present) {
        return false;
    }
    layout = spirv::layoutEntry(opcode).layout;
    return true;
}

} // namespace Vexil
