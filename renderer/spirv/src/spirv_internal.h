#pragma once
// Instruction-level helpers shared by the reader, the specialisation and the dead-code removal:
// the opcode table generated from the SPIR-V grammar, the supported opcodes, and the walks over
// id operands and label operands.

#include <cstdint>
#include <cstring>

#include <spirv/unified1/spirv.hpp>

#include "vexil/spirv_variant.h"

namespace Vexil::spirv {

#include "spirv_opcode_table.inc"

constexpr uint32_t Magic = 0x07230203U;
constexpr uint32_t MaxVersion = 0x10600U;
constexpr uint32_t HeaderWords = 5;
constexpr uint32_t ErasedWord = 0xFFFFFFFFU;
// SpecIds index a table; a larger one is refused so that the table stays small.
constexpr uint32_t MaxSpecId = 4095;
// The id bound sizes the per-id tables of the reader and of every specialisation; a module
// cannot ask for more than this, so a corrupt header never drives a huge allocation.
constexpr uint32_t MaxIdBound = 1U << 22;

inline uint32_t opcodeOf(uint32_t firstWord) { return firstWord & 0xFFFFU; }

inline uint32_t wordCountOf(uint32_t firstWord) { return firstWord >> 16; }

inline uint32_t makeFirstWord(uint32_t opcode, uint32_t wordCount) { return (wordCount << 16) | opcode; }

inline bool hasResult(uint32_t opcode) { return opcode < OpcodeTableSize && (OpcodeFlags[opcode] & 1) != 0; }

inline bool hasResultType(uint32_t opcode) { return opcode < OpcodeTableSize && (OpcodeFlags[opcode] & 2) != 0; }

inline const char* opcodeName(uint32_t opcode) {
    if (opcode < OpcodeTableSize && OpcodeNames[opcode] != nullptr) {
        return OpcodeNames[opcode];
    }
    return "Unknown";
}

bool isSupported(uint32_t opcode);

// The fewest words an instruction needs so that every fixed position the specialiser reads lies
// inside it.
uint32_t minimumWordCount(uint32_t opcode);

inline bool isBlockTerminator(uint32_t opcode) {
    switch (opcode) {
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpSwitch:
    case spv::OpKill:
    case spv::OpReturn:
    case spv::OpReturnValue:
    case spv::OpUnreachable: return true;
    default: return false;
    }
}

inline bool namesLabels(uint32_t opcode) {
    switch (opcode) {
    case spv::OpLoopMerge:
    case spv::OpSelectionMerge:
    case spv::OpBranch:
    case spv::OpBranchConditional:
    case spv::OpSwitch: return true;
    default: return false;
    }
}

// Calls visit(word offset) for each word of a branch or merge instruction that names a block.
template <typename Visit>
inline void forEachLabelWord(uint32_t opcode, uint32_t wordCount, Visit&& visit) {
    switch (opcode) {
    case spv::OpLoopMerge:
        visit(1U);
        visit(2U);
        break;
    case spv::OpSelectionMerge:
    case spv::OpBranch: visit(1U); break;
    case spv::OpBranchConditional:
        visit(2U);
        visit(3U);
        break;
    case spv::OpSwitch:
        visit(2U);
        for (uint32_t word = 4; word < wordCount; word += 2) {
            visit(word);
        }
        break;
    default: break;
    }
}

// Operand layout of every opcode below this bound, looked up without a search.
constexpr uint32_t LayoutTableSize = 401;

struct LayoutEntry {
    bool present = false;
    SpirvSpecializer::OperandLayout layout;
};

const LayoutEntry& layoutEntry(uint32_t opcode);

// Calls visit(word offset) for each id operand of an instruction of the given words and count.
template <typename Visit>
inline void forEachIdOperand(const SpirvSpecializer::OperandLayout& layout, const uint32_t* words, uint32_t wordCount,
                             Visit&& visit) {
    uint32_t word = layout.firstWord;
    for (uint32_t operand = 0; operand < layout.operandCount && word < wordCount; operand++) {
        if (operand == layout.skippedLiteral) {
            if (layout.skippedLiteralIsString) {
                // The string's bytes including the terminating zero, rounded up to whole words.
                const size_t available = size_t(wordCount - word) * 4;
                const void* zero = std::memchr(&words[word], 0, available);
                const size_t length =
                    (zero != nullptr)
                        ? size_t(static_cast<const char*>(zero) - reinterpret_cast<const char*>(&words[word]))
                        : available;
                word += uint32_t((length + 4) / 4);
            } else {
                word += 1;
            }
            continue;
        }
        visit(word);
        word += layout.step;
    }
}

template <typename Visit>
inline void forEachIdOperand(uint32_t opcode, const uint32_t* words, uint32_t wordCount, Visit&& visit) {
    if (opcode < LayoutTableSize) {
        const LayoutEntry& entry = layoutEntry(opcode);
        if (entry.present) {
            forEachIdOperand(entry.layout, words, wordCount, visit);
        }
    }
}

} // namespace Vexil::spirv
