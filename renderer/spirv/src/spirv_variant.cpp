// Specialisation of a parsed module: patch the specialisation constants, evaluate every
// instruction in the parsed order, folding 32-bit integer and boolean operations whose operands
// are constant (and a logical and or or that one constant operand decides), replace constant branches and switches by
// their taken path, erase what became dead, then compact the words once.
//
// Erased instructions are overwritten with 0xFFFFFFFF words and every instruction keeps its word
// position until the final compaction, so the specialiser's instruction index stays valid on the
// output throughout.

#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "spirv_state.h"

namespace Vexil {

using namespace spirv;

// Works on a full copy of the parsed words in output: patch, evaluate if optimize is set, repair
// the phis, then compact. The parsed module itself is only read. When a later step fails, output
// is left holding the partly edited copy, so its content counts only after a true return.
bool SpirvSpecializer::specialize(const SpecConstant* constants, uint32_t count, std::vector<uint8_t>& output,
                                  bool optimize) const {
    if (!parsed) {
        platform::log_error("shaders", "Optimization error. No SPIR-V module has been parsed.");
        return false;
    }
    // Each thread keeps its scratch between calls so that repeated specialisations allocate nothing.
    thread_local SpecializationState state;

    // Prepare.
    state.labelReferences.assign(inDegrees.begin(), inDegrees.end());
    state.useCounts.assign(outDegrees.begin(), outDegrees.end());
    // Back edges are taken off the count, so a loop header is left with only its references from
    // elsewhere. Otherwise the loop's own back edge would keep the header counted after every way
    // into the loop is gone.
    for (uint32_t label : backEdgeLabels) {
        state.labelReferences[label]--;
    }
    // Every id starts Unresolved, which lets evaluateResult notice an operand that is used before
    // it was evaluated.
    state.resolutions.assign(results.size(), {SpecializationState::Unresolved, 0});
    output.resize(size_t(dataWordCount) * 4);
    if (!output.empty()) {
        std::memcpy(output.data(), data, output.size());
    }
    state.words = reinterpret_cast<uint32_t*>(output.data());
    // A rewritten OpSwitch names this constant; an earlier resolved branch must not erase it.
    if (switchConstantId != None) {
        state.useCounts[results[switchConstantId]]++;
    }

    // Patching must come before evaluate, which folds OpConstant, OpConstantTrue and
    // OpConstantFalse but treats a specialisation constant that is still unpatched as variable.
    // Such a constant therefore keeps its default in the output and can still be specialised
    // later.
    if (!patchConstants(state, constants, count)) {
        return false;
    }
    if (optimize) {
        if (!evaluate(state)) {
            return false;
        }
        eraseDeadDecorations(state);
    }
    // Branches resolved after a phi was evaluated can still take away its predecessors, for
    // example inside a loop, so the surviving phis are repaired once more when no further branch
    // can change.
    for (uint32_t phi : phis) {
        if (!state.isErased(*this, phi) && !repairPhi(state, phi)) {
            return false;
        }
    }
    const uint32_t wordCount = compact(state, optimize);
    // The state outlives the call, while the words belong to the caller's vector.
    state.words = nullptr;
    output.resize(size_t(wordCount) * 4);
    return true;
}

// Turns each listed specialisation constant into a plain one in place, with the word count
// unchanged. An unknown specId is skipped without an error. A specId listed twice fails on the
// second pass, because the instruction is by then an ordinary constant that the last branch
// refuses.
bool SpirvSpecializer::patchConstants(SpecializationState& state, const SpecConstant* constants, uint32_t count) const {
    for (uint32_t c = 0; c < count; c++) {
        const SpecConstant& constant = constants[c];
        if (constant.specId >= specializations.size() || specializations[constant.specId].constantInstruction == None) {
            continue;
        }
        const Specialization& entry = specializations[constant.specId];
        uint32_t* words = &state.words[instructions[entry.constantInstruction].wordIndex];
        const uint32_t opcode = opcodeOf(words[0]);
        const uint32_t wordCount = wordCountOf(words[0]);
        if (opcode == spv::OpSpecConstantTrue || opcode == spv::OpSpecConstantFalse) {
            if (constant.values.empty()) {
                platform::log_error(
                    "shaders",
                    "Optimization error. Value count for specialization constant {} differs from the expected size.",
                    constant.specId);
                return false;
            }
            // A boolean has no literal word, so its value lives in the opcode. Only the first
            // given value counts, and anything but zero is true.
            words[0] = makeFirstWord(constant.values[0] != 0 ? spv::OpConstantTrue : spv::OpConstantFalse, wordCount);
        } else if (opcode == spv::OpSpecConstant) {
            if (wordCount < 4) {
                platform::log_error("shaders",
                                    "Optimization error. Specialization constant has less words than expected.");
                return false;
            }
            // The opcode, type and result take three words and the rest is the literal: a 32-bit
            // constant has 4 words and needs one value, a 64-bit one has 5 and needs two.
            if (constant.values.size() != wordCount - 3) {
                platform::log_error(
                    "shaders",
                    "Optimization error. Value count for specialization constant {} differs from the expected size.",
                    constant.specId);
                return false;
            }
            words[0] = makeFirstWord(spv::OpConstant, wordCount);
            std::memcpy(&words[3], constant.values.data(), constant.values.size() * sizeof(uint32_t));
        } else {
            platform::log_error("shaders", "Optimization error. Can't patch opCode {}.", opcode);
            return false;
        }
        // SpecId may decorate only specialisation constants, so it has to go together with the old
        // opcode.
        state.erase(*this, entry.decorationInstruction);
    }
    return true;
}

// Relies on evaluationOrder placing operands before their users, phis excepted. Resolving a branch
// can erase instructions that come later in the order, hence the check for erased words at each
// step. False means that an operand was unresolved or a phi could not be repaired.
bool SpirvSpecializer::evaluate(SpecializationState& state) const {
    for (uint32_t i : evaluationOrder) {
        const uint32_t wordIndex = instructions[i].wordIndex;
        if (state.words[wordIndex] == ErasedWord) {
            continue;
        }
        const uint32_t opcode = opcodeOf(state.words[wordIndex]);
        if (hasResult(opcode)) {
            if (!evaluateResult(state, i, opcode)) {
                return false;
            }
            continue;
        }
        if (opcode == spv::OpBranchConditional || opcode == spv::OpSwitch) {
            const SpecializationState::Resolution& condition = state.resolutions[state.words[wordIndex + 1]];
            // A variable condition leaves the branch as it is, and both of its sides stay
            // referenced.
            if (condition.state != SpecializationState::Constant) {
                continue;
            }
            if (opcode == spv::OpBranchConditional) {
                resolveBranch(state, i, condition.value);
            } else {
                resolveSwitch(state, i, condition.value);
            }
        }
    }
    return true;
}

// Records what is known about the result in resolutions. Apart from the phi repair it rewrites no
// words: a folded instruction stays in place, and the gain comes when a branch or switch that
// depends on it is resolved.
bool SpirvSpecializer::evaluateResult(SpecializationState& state, uint32_t instruction, uint32_t opcode) const {
    using Resolution = SpecializationState::Resolution;
    // The repair has to precede the reads below, because the number of pairs left in the phi
    // decides whether it folds.
    if (opcode == spv::OpPhi && !repairPhi(state, instruction)) {
        return false;
    }
    const uint32_t* words = &state.words[instructions[instruction].wordIndex];
    const uint32_t wordCount = wordCountOf(words[0]);
    Resolution& result = state.resolutions[words[hasResultType(opcode) ? 2 : 1]];
    const Resolution variable{SpecializationState::Variable, 0};

    if (opcode == spv::OpPhi) {
        // Only a phi left with one pair folds; a value that is not known constant counts as variable.
        result = variable;
        // Five words are the opcode, type, result and a single value with its parent; two pairs
        // would make seven. An unresolved value is no error here, unlike below, since a loop's phi
        // can name a value that is evaluated after it.
        if (wordCount == 5 && state.resolutions[words[3]].state == SpecializationState::Constant) {
            result = state.resolutions[words[3]];
        }
        return true;
    }

    bool allConstant = true;
    bool unsolved = false;
    // The scan stops at the first variable operand, so an unresolved one behind it is not
    // reported. An instruction without id operands passes as all constant and is sorted out by the
    // switch below.
    forEachIdOperand(opcode, words, wordCount, [&](uint32_t word) {
        if (!allConstant || unsolved) {
            return;
        }
        const Resolution& operand = state.resolutions[words[word]];
        if (operand.state == SpecializationState::Unresolved) {
            platform::log_error("shaders", "Error in resolution of the operations. Operand {} was not solved.",
                                words[word]);
            unsolved = true;
        } else if (operand.state == SpecializationState::Variable) {
            allConstant = false;
        }
    });
    if (unsolved) {
        return false;
    }
    if (!allConstant) {
        result = variable;
        // A constant false decides an and, a constant true an or, whatever the other operand is.
        if (opcode == spv::OpLogicalAnd || opcode == spv::OpLogicalOr) {
            // Only the deciding value folds: x and false gives 0, while x and true stays variable
            // because it still depends on x.
            const uint32_t decisive = opcode == spv::OpLogicalAnd ? 0U : 1U;
            for (uint32_t word : {3U, 4U}) {
                const Resolution& operand = state.resolutions[words[word]];
                if (operand.state == SpecializationState::Constant && (operand.value != 0 ? 1U : 0U) == decisive) {
                    result = {SpecializationState::Constant, decisive};
                }
            }
        }
        return true;
    }

    auto constant = [&](uint32_t value) { result = {SpecializationState::Constant, value}; };
    auto operand = [&](uint32_t word) { return state.resolutions[words[word]].value; };
    auto signedOperand = [&](uint32_t word) { return int32_t(state.resolutions[words[word]].value); };
    switch (opcode) {
    case spv::OpConstantTrue: constant(1); break;
    case spv::OpConstantFalse: constant(0); break;
    case spv::OpConstant: {
        const uint32_t typeWord = instructions[results[words[1]]].wordIndex;
        // Word 2 of OpTypeInt is the width. Floats and other integer widths become variable here,
        // so the 32-bit arithmetic below is not applied to their literals.
        if (opcodeOf(state.words[typeWord]) == spv::OpTypeInt && state.words[typeWord + 2] == 32) {
            constant(words[3]);
        } else {
            result = variable;
        }
        break;
    }
    case spv::OpBitcast: constant(operand(3)); break;
    // Unsigned arithmetic wraps modulo 2^32, which gives the right low bits for signed operands
    // too: 0xFFFFFFFF + 1 is 0, just as -1 + 1 is.
    case spv::OpIAdd: constant(operand(3) + operand(4)); break;
    case spv::OpISub: constant(operand(3) - operand(4)); break;
    case spv::OpIMul: constant(operand(3) * operand(4)); break;
    case spv::OpUDiv:
        // Division by zero would trap on the host; the shader decides at run time instead.
        if (operand(4) == 0) {
            result = variable;
        } else {
            constant(operand(3) / operand(4));
        }
        break;
    case spv::OpSDiv:
        // The second case is -2147483648 / -1, whose quotient 2147483648 does not fit an int32_t
        // and is undefined in C++.
        if (operand(4) == 0 || (operand(3) == 0x80000000U && operand(4) == 0xFFFFFFFFU)) {
            result = variable;
        } else {
            constant(uint32_t(signedOperand(3) / signedOperand(4)));
        }
        break;
    case spv::OpLogicalEqual: constant((operand(3) != 0) == (operand(4) != 0) ? 1 : 0); break;
    case spv::OpLogicalNotEqual: constant((operand(3) != 0) != (operand(4) != 0) ? 1 : 0); break;
    case spv::OpLogicalOr: constant((operand(3) != 0 || operand(4) != 0) ? 1 : 0); break;
    case spv::OpLogicalAnd: constant((operand(3) != 0 && operand(4) != 0) ? 1 : 0); break;
    case spv::OpLogicalNot: constant(operand(3) == 0 ? 1 : 0); break;
    // Word 3 is the condition, word 4 the value for true and word 5 the value for false. All three
    // are constant at this point, so the copied resolution is constant as well.
    case spv::OpSelect: result = state.resolutions[words[operand(3) != 0 ? 4 : 5]]; break;
    case spv::OpIEqual: constant(operand(3) == operand(4) ? 1 : 0); break;
    case spv::OpINotEqual: constant(operand(3) != operand(4) ? 1 : 0); break;
    case spv::OpUGreaterThan: constant(operand(3) > operand(4) ? 1 : 0); break;
    case spv::OpUGreaterThanEqual: constant(operand(3) >= operand(4) ? 1 : 0); break;
    case spv::OpULessThan: constant(operand(3) < operand(4) ? 1 : 0); break;
    case spv::OpULessThanEqual: constant(operand(3) <= operand(4) ? 1 : 0); break;
    // Signedness matters from here on: 0xFFFFFFFF against 0 is greater when unsigned but is -1,
    // and so less, when signed.
    case spv::OpSGreaterThan: constant(signedOperand(3) > signedOperand(4) ? 1 : 0); break;
    case spv::OpSGreaterThanEqual: constant(signedOperand(3) >= signedOperand(4) ? 1 : 0); break;
    case spv::OpSLessThan: constant(signedOperand(3) < signedOperand(4) ? 1 : 0); break;
    case spv::OpSLessThanEqual: constant(signedOperand(3) <= signedOperand(4) ? 1 : 0); break;
    // C++ leaves a shift by 32 or more undefined, so the amount is reduced first: a shift by 33
    // acts as a shift by 1.
    case spv::OpShiftRightLogical: constant(operand(3) >> (operand(4) % 32)); break;
    case spv::OpShiftRightArithmetic: constant(uint32_t(signedOperand(3) >> (operand(4) % 32))); break;
    case spv::OpShiftLeftLogical: constant(operand(3) << (operand(4) % 32)); break;
    case spv::OpBitwiseOr: constant(operand(3) | operand(4)); break;
    case spv::OpBitwiseXor: constant(operand(3) ^ operand(4)); break;
    case spv::OpBitwiseAnd: constant(operand(3) & operand(4)); break;
    case spv::OpNot: constant(~operand(3)); break;
    // Whatever has no case is variable and not an error, including types and unpatched
    // specialisation constants.
    default: result = variable; break;
    }
    return true;
}

// Replaces the conditional branch with an OpBranch to the taken label. The ids are read up front
// because the rewrite overwrites the words that hold them.
void SpirvSpecializer::resolveBranch(SpecializationState& state, uint32_t instruction, uint32_t condition) const {
    const uint32_t wordIndex = instructions[instruction].wordIndex;
    uint32_t* words = state.words;
    const uint32_t conditionId = words[wordIndex + 1];
    const uint32_t takenLabel = words[wordIndex + (condition != 0 ? 2 : 3)];
    const uint32_t otherLabel = words[wordIndex + (condition != 0 ? 3 : 2)];
    // Dropping the back edge of a loop would leave a loop header without one: keep such a branch.
    if (isBackEdge(instruction, results[otherLabel])) {
        return;
    }
    const uint32_t endWord = wordIndex + wordCountOf(words[wordIndex]);

    // The taken label keeps its reference, as the new OpBranch still names it.
    releaseLabel(state, otherLabel);
    uint32_t writeWord = wordIndex;
    if (instruction > 0) {
        const uint32_t previousWord = instructions[instruction - 1].wordIndex;
        // A selection merge may only stand before a conditional branch or switch, so it must go
        // too. The OpBranch then starts at the merge's position: 3 + 4 words become 2, and 5 are
        // erased. The branch's own index now reads as erased, while the merge's index holds the
        // OpBranch. An OpLoopMerge does not match and stays, since the loop header needs it.
        if (words[previousWord] == makeFirstWord(spv::OpSelectionMerge, 3)) {
            releaseLabel(state, words[previousWord + 1]);
            writeWord = previousWord;
        }
    }
    words[writeWord] = makeFirstWord(spv::OpBranch, 2);
    words[writeWord + 1] = takenLabel;
    for (uint32_t word = writeWord + 2; word < endWord; word++) {
        words[word] = ErasedWord;
    }

    state.idStack.clear();
    state.idStack.push_back(conditionId);
    releaseResults(state, state.idStack);
}

// Keeps the instruction a switch but leaves it only a default label, the taken one. A selection
// merge in front of it thus stays valid and its label needs no release.
void SpirvSpecializer::resolveSwitch(SpecializationState& state, uint32_t instruction, uint32_t selector) const {
    const uint32_t wordIndex = instructions[instruction].wordIndex;
    uint32_t* words = state.words;
    const uint32_t wordCount = wordCountOf(words[wordIndex]);
    const uint32_t selectorId = words[wordIndex + 1];
    const uint32_t defaultLabel = words[wordIndex + 2];

    uint32_t matchWord = None;
    // Cases are pairs of literal and label from word 3 on. A known selector is a 32-bit value, so
    // each literal takes one word. With 7 words and a selector equal to word 5, matchWord becomes
    // 6; without a match it stays None and the default is taken.
    for (uint32_t word = 3; word + 1 < wordCount; word += 2) {
        if (words[wordIndex + word] == selector) {
            matchWord = word + 1;
            break;
        }
    }
    // Dropping the back edge of a loop would leave a loop header without one: keep such a switch.
    bool dropsBackEdge = false;
    forEachLabelWord(spv::OpSwitch, wordCount, [&](uint32_t word) {
        const bool taken = (matchWord == None) ? (word == 2) : (word == matchWord);
        dropsBackEdge = dropsBackEdge || (!taken && isBackEdge(instruction, results[words[wordIndex + word]]));
    });
    if (dropsBackEdge) {
        return;
    }

    const uint32_t target = words[wordIndex + (matchWord == None ? 2 : matchWord)];
    for (uint32_t word = 4; word < wordCount; word += 2) {
        // Compares positions and not labels: when several cases share the taken label, each
        // untaken case gives back its own reference and the matching one keeps its.
        if (word != matchWord) {
            releaseLabel(state, words[wordIndex + word]);
        }
    }
    if (matchWord != None) {
        releaseLabel(state, defaultLabel);
    }

    words[wordIndex] = makeFirstWord(spv::OpSwitch, 3);
    words[wordIndex + 1] = switchConstantId;
    // A use of the constant like any other: when this block dies later, its release must not
    // take the constant from the switches and values that still name it.
    state.useCounts[results[switchConstantId]]++;
    words[wordIndex + 2] = target;
    for (uint32_t word = 3; word < wordCount; word++) {
        words[wordIndex + word] = ErasedWord;
    }

    state.idStack.clear();
    state.idStack.push_back(selectorId);
    releaseResults(state, state.idStack);
}

// Runs after evaluate, when it is known which targets died, because a decoration must not name an
// id that no longer exists.
void SpirvSpecializer::eraseDeadDecorations(SpecializationState& state) const {
    for (uint32_t decoration : decorations) {
        // An erased decoration has no target id left: its 0xFFFFFFFF word would index far outside
        // results.
        if (state.isErased(*this, decoration)) {
            continue;
        }
        const uint32_t target = results[state.words[instructions[decoration].wordIndex + 1]];
        if (target != None && state.isErased(*this, target)) {
            state.erase(*this, decoration);
        }
    }
}

// Closes the gaps in place and returns the new length in words, header included. This needs the
// instructions in ascending word order: the write position then never passes the run being moved,
// and no unread instruction is overwritten.
uint32_t SpirvSpecializer::compact(SpecializationState& state, bool optimize) const {
    uint32_t* words = state.words;
    uint32_t writeWord = HeaderWords;
    // Kept instructions that lie back to back are moved together, in one run.
    uint32_t runStart = HeaderWords;
    uint32_t runLength = 0;
    auto flush = [&]() {
        // Until something is dropped both positions agree and nothing moves. Later the ranges may
        // overlap, when the gap is shorter than the run, hence memmove.
        if (runLength > 0 && writeWord != runStart) {
            std::memmove(&words[writeWord], &words[runStart], size_t(runLength) * 4);
        }
        writeWord += runLength;
        runLength = 0;
    };
    for (const Instruction& instruction : instructions) {
        const uint32_t firstWord = words[instruction.wordIndex];
        if (firstWord == ErasedWord) {
            continue;
        }
        const uint32_t opcode = opcodeOf(firstWord);
        if (optimize && (opcode == spv::OpSource || opcode == spv::OpName || opcode == spv::OpMemberName)) {
            continue;
        }
        // Any gap ends the run. A 7-word switch at word 20 that was cut to 3 words ends at 23, so
        // the next instruction at 27 starts a new run.
        if (runStart + runLength != instruction.wordIndex) {
            flush();
            runStart = instruction.wordIndex;
        }
        // A rewritten instruction is shorter than its old extent and so ends its run.
        runLength += wordCountOf(firstWord);
    }
    // The last run has no following gap to flush it.
    flush();
    return writeWord;
}

} // namespace Vexil
