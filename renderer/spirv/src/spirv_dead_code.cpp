// Dead-code removal during a specialisation. Values carry use counts (uses as result type and as
// id operand) and blocks carry reference counts (branch and merge words that name their label,
// back edges of loops excluded); an operation that drops a use or a reference erases what falls
// to zero and follows what that erasure releases in turn.

#include <cstdio>

#include "platform/log.h"
#include "spirv_state.h"

namespace Vexil {

using namespace spirv;

void SpirvSpecializer::releaseResults(SpecializationState& state, std::vector<uint32_t>& ids) const {
    while (!ids.empty()) {
        const uint32_t id = ids.back();
        ids.pop_back();
        const uint32_t instruction = results[id];
        if (instruction == None || state.isErased(*this, instruction) || state.useCounts[instruction] == 0) {
            continue;
        }
        if (--state.useCounts[instruction] > 0) {
            continue;
        }
        const uint32_t* words = &state.words[instructions[instruction].wordIndex];
        const uint32_t opcode = opcodeOf(words[0]);
        // A parameter belongs to its function's signature, whether or not the body reads it.
        if (opcode == spv::OpFunctionParameter) {
            continue;
        }
        forEachIdOperand(opcode, words, wordCountOf(words[0]), [&](uint32_t word) { ids.push_back(words[word]); });
        state.erase(*this, instruction);
    }
}

void SpirvSpecializer::releaseLabel(SpecializationState& state, uint32_t labelId) const {
    state.collectedIds.clear();
    state.labelStack.clear();
    state.labelStack.push_back(labelId);
    const uint32_t instructionCount = uint32_t(instructions.size());
    while (!state.labelStack.empty()) {
        const uint32_t label = results[state.labelStack.back()];
        state.labelStack.pop_back();
        if (label == None || state.labelReferences[label] == 0) {
            continue;
        }
        if (--state.labelReferences[label] > 0) {
            continue;
        }

        // The block is dead: erase it up to its terminator, following the blocks it names.
        for (uint32_t i = label; i < instructionCount; i++) {
            const uint32_t* words = &state.words[instructions[i].wordIndex];
            if (words[0] == ErasedWord) {
                continue;
            }
            const uint32_t opcode = opcodeOf(words[0]);
            const uint32_t wordCount = wordCountOf(words[0]);
            // A malformed block without a terminator never takes the next block or function along.
            if (i != label && (opcode == spv::OpLabel || opcode == spv::OpFunctionEnd || opcode == spv::OpFunction)) {
                break;
            }
            forEachLabelWord(opcode, wordCount, [&](uint32_t word) {
                if (!isBackEdge(i, results[words[word]])) {
                    state.labelStack.push_back(words[word]);
                }
            });
            forEachIdOperand(opcode, words, wordCount,
                             [&](uint32_t word) { state.collectedIds.push_back(words[word]); });
            state.erase(*this, i);
            if (isBlockTerminator(opcode)) {
                break;
            }
        }
    }
    releaseResults(state, state.collectedIds);
}

bool SpirvSpecializer::repairPhi(SpecializationState& state, uint32_t phiInstruction) const {
    uint32_t blockLabel = None;
    for (uint32_t i = phiInstruction; i-- > 0;) {
        if (!state.isErased(*this, i) && opcodeOf(state.firstWord(*this, i)) == spv::OpLabel) {
            blockLabel = i;
            break;
        }
    }
    if (blockLabel == None || state.words[instructions[blockLabel].wordIndex + 1] == ErasedWord) {
        platform::log_error("shaders", "Unable to find a label before OpPhi.");
        return false;
    }
    const uint32_t blockId = state.words[instructions[blockLabel].wordIndex + 1];

    // Whether the block of a parent label still ends in a branch that names the phi's block.
    const uint32_t instructionCount = uint32_t(instructions.size());
    auto stillBranchesHere = [&](uint32_t parentId) {
        const uint32_t parent = results[parentId];
        if (parent == None || state.isErased(*this, parent)) {
            return false;
        }
        for (uint32_t i = parent; i < instructionCount; i++) {
            const uint32_t* words = &state.words[instructions[i].wordIndex];
            if (words[0] == ErasedWord) {
                continue;
            }
            const uint32_t opcode = opcodeOf(words[0]);
            if (!isBlockTerminator(opcode)) {
                continue;
            }
            bool names = false;
            if (opcode == spv::OpBranch || opcode == spv::OpBranchConditional || opcode == spv::OpSwitch) {
                forEachLabelWord(opcode, wordCountOf(words[0]),
                                 [&](uint32_t word) { names = names || words[word] == blockId; });
            }
            return names;
        }
        return false;
    };

    uint32_t* words = &state.words[instructions[phiInstruction].wordIndex];
    const uint32_t wordCount = wordCountOf(words[0]);
    state.droppedValues.clear();
    uint32_t keptEnd = 3;
    for (uint32_t word = 3; word + 1 < wordCount; word += 2) {
        const uint32_t value = words[word];
        const uint32_t parent = words[word + 1];
        if (stillBranchesHere(parent)) {
            words[keptEnd] = value;
            words[keptEnd + 1] = parent;
            keptEnd += 2;
        } else {
            state.droppedValues.push_back(value);
        }
    }
    words[0] = makeFirstWord(spv::OpPhi, keptEnd);
    for (uint32_t word = keptEnd; word < wordCount; word++) {
        words[word] = ErasedWord;
    }
    releaseResults(state, state.droppedValues);
    return true;
}

} // namespace Vexil
