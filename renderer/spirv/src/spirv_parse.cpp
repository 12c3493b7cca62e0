// Reading a module: the instruction index, the dependency graph and its evaluation order.
//
// An edge A -> B means that B is evaluated after A: the definer of a result type or id operand
// -> its user, the parent label of an OpPhi pair -> the OpPhi, and a branch or merge instruction
// -> each label it names. Edges live in one array, linked per start instruction by indices. The
// evaluation order sorts instructions by their level in the graph (0 without incoming edges,
// else one more than the highest predecessor), then by module order, so it is the same on
// every run.
//
// A loop header's OpPhi takes values from the loop's own blocks through its back edge: such a pair
// (its parent label comes after the phi) adds no edge, since the value depends on the phi. The phi
// is never folded while its loop lives, so nothing waits for the value; the use is still counted,
// so that dead-code removal keeps the value as long as the phi names it.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "spirv_internal.h"

namespace Vexil {

using namespace spirv;

uint32_t SpirvSpecializer::wordAt(uint64_t index) const {
    // The caller's module needs no particular alignment.
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(data) + index * 4, sizeof(word));
    return word;
}

bool SpirvSpecializer::parse(const void* moduleData, size_t size) {
    parsed = false;
    data = nullptr;
    dataWordCount = 0;
    instructions.clear();
    inDegrees.clear();
    outDegrees.clear();
    evaluationOrder.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    edges.clear();
    switchConstantId = None;
    loopHeaders.clear();
    backEdgeLabels.clear();
    loopCarriedValues.clear();
    parsed = parseWords(moduleData, size) && buildGraph() && sortGraph();
    return parsed;
}

bool SpirvSpecializer::parseWords(const void* moduleData, size_t size) {
    data = static_cast<const uint32_t*>(moduleData);
    dataWordCount = size / 4;
    if (size < HeaderWords * 4) {
        platform::log_error("shaders", "Not enough words in SPIR-V.");
        return false;
    }
    if (dataWordCount > 0xFFFFFFFFULL) {
        platform::log_error("shaders", "SPIR-V Parsing error. The module is too large.");
        return false;
    }
    if (wordAt(0) != Magic) {
        platform::log_error("shaders", "Invalid SPIR-V Magic Number on header.");
        return false;
    }
    if (wordAt(1) > MaxVersion) {
        platform::log_error(
            "shaders", "SPIR-V Version is too new for the library. Max version for the library is 0x{:X}.", MaxVersion);
        return false;
    }

    const uint32_t idBound = wordAt(3);
    if (idBound > MaxIdBound) {
        platform::log_error("shaders",
                            "SPIR-V Parsing error. The id bound {} is larger than the largest supported id bound {}.",
                            idBound, MaxIdBound);
        return false;
    }
    // Every instruction takes at least one word, so the module's size bounds the instruction count.
    const size_t expected = size_t(std::min<uint64_t>(idBound, dataWordCount));
    instructions.reserve(expected);
    edges.reserve(expected);
    results.assign(idBound, None);

    uint64_t position = HeaderWords;
    while (position < dataWordCount) {
        const uint32_t firstWord = wordAt(position);
        const uint32_t opcode = opcodeOf(firstWord);
        const uint32_t wordCount = wordCountOf(firstWord);
        // A word count of 0 would never advance; one that runs past the end would read beyond it.
        if (wordCount == 0) {
            platform::log_error("shaders", "SPIR-V Parsing error. Instruction at word {} has a word count of 0.",
                                uint32_t(position));
            return false;
        }
        if (position + wordCount > dataWordCount) {
            platform::log_error("shaders",
                                "SPIR-V Parsing error. Instruction at word {} runs past the end of the module.",
                                uint32_t(position));
            return false;
        }
        if (wordCount < minimumWordCount(opcode) || (opcode == spv::OpPhi && (wordCount % 2) == 0)) {
            platform::log_error("shaders", "SPIR-V Parsing error. {} at word {} has too few words.", opcodeName(opcode),
                                uint32_t(position));
            return false;
        }

        const uint32_t index = uint32_t(instructions.size());
        if (hasResult(opcode)) {
            const uint32_t resultId = wordAt(position + (hasResultType(opcode) ? 2 : 1));
            if (resultId >= idBound) {
                platform::log_error("shaders", "SPIR-V Parsing error. Invalid Result ID: {}.", resultId);
                return false;
            }
            if (results[resultId] != None) {
                platform::log_error("shaders", "SPIR-V Parsing error. Result {} is defined twice.", resultId);
                return false;
            }
            results[resultId] = index;
        }
        if (opcode == spv::OpDecorate || opcode == spv::OpMemberDecorate) {
            decorations.push_back(index);
        } else if (opcode == spv::OpPhi) {
            phis.push_back(index);
        }
        instructions.push_back({uint32_t(position), None});
        position += wordCount;
    }
    return true;
}

namespace {

// "Type", "Parent" or "Operand": what the bad id stood for.
void logInvalidGraphId(const char* what, uint32_t id) {
    platform::log_error("shaders", "SPIR-V Parsing error. Invalid {} ID: {}.", what, id);
}

} // namespace

void SpirvSpecializer::addEdge(uint32_t from, uint32_t to) {
    edges.push_back({to, instructions[from].firstEdge});
    instructions[from].firstEdge = uint32_t(edges.size() - 1);
}

uint32_t SpirvSpecializer::definerOf(uint32_t id, const char* what) const {
    if (id >= results.size()) {
        logInvalidGraphId(what, id);
        return None;
    }
    if (results[id] == None) {
        platform::log_error("shaders", "SPIR-V Parsing error. Result {} is not valid.", id);
    }
    return results[id];
}

// Blocks are named only by the ids of OpLabel instructions.
uint32_t SpirvSpecializer::labelDefinerOf(uint32_t id, const char* what) const {
    if (id >= results.size() || results[id] == None ||
        opcodeOf(wordAt(instructions[results[id]].wordIndex)) != spv::OpLabel) {
        logInvalidGraphId(what, id);
        return None;
    }
    return results[id];
}

bool SpirvSpecializer::buildGraph() {
    bool hasSwitch = false;
    const uint32_t instructionCount = uint32_t(instructions.size());
    loopHeaders.assign(instructionCount, 0);
    // The header block of an OpLoopMerge is the block it stands in: the last label before it.
    uint32_t lastLabel = None;
    for (uint32_t i = 0; i < instructionCount; i++) {
        const uint32_t wordIndex = instructions[i].wordIndex;
        const uint32_t opcode = opcodeOf(wordAt(wordIndex));
        if (!isSupported(opcode)) {
            platform::log_error("shaders", "{} is not supported yet.", opcodeName(opcode));
            return false;
        }
        // Erasing an unused call would drop its side effects; the build inlines every function.
        if (opcode == spv::OpFunctionCall) {
            platform::log_error("shaders", "OpFunctionCall is not supported: the module's functions must be inlined.");
            return false;
        }
        if (!addOperandEdges(i)) {
            return false;
        }

        if (opcode == spv::OpLabel) {
            lastLabel = i;
        }
        if (opcode == spv::OpPhi) {
            if (!addPhiEdges(i)) {
                return false;
            }
        } else if (namesLabels(opcode)) {
            if (opcode == spv::OpLoopMerge && lastLabel != None) {
                loopHeaders[lastLabel] = 1;
            }
            if (opcode == spv::OpSwitch) {
                if (!checkSwitchSelector(wordIndex)) {
                    return false;
                }
                hasSwitch = true;
            }
            if (!addLabelEdges(i)) {
                return false;
            }
        } else if (opcode == spv::OpDecorate && wordAt(wordIndex + 2) == spv::DecorationSpecId) {
            if (!readSpecId(i)) {
                return false;
            }
        }
    }

    if (hasSwitch && switchConstantId == None) {
        platform::log_error("shaders", "Unable to find an OpConstantInt to use as replacement for switches. Adding "
                                       "this instruction automatically is not supported yet.");
        return false;
    }
    return true;
}

bool SpirvSpecializer::addOperandEdges(uint32_t i) {
    const uint32_t wordIndex = instructions[i].wordIndex;
    const uint32_t firstWord = wordAt(wordIndex);
    const uint32_t opcode = opcodeOf(firstWord);
    const uint32_t wordCount = wordCountOf(firstWord);
    if (hasResultType(opcode)) {
        const uint32_t typeInstruction = definerOf(wordAt(wordIndex + 1), "Type");
        if (typeInstruction == None) {
            return false;
        }
        addEdge(typeInstruction, i);
        if (opcode == spv::OpConstant && switchConstantId == None &&
            opcodeOf(wordAt(instructions[typeInstruction].wordIndex)) == spv::OpTypeInt) {
            switchConstantId = wordAt(wordIndex + 2);
        }
    }

    if (opcode != spv::OpPhi && opcode < LayoutTableSize && layoutEntry(opcode).present) {
        bool valid = true;
        forEachIdOperand(layoutEntry(opcode).layout, data + wordIndex, wordCount, [&](uint32_t word) {
            if (!valid) {
                return;
            }
            const uint32_t operandInstruction = definerOf(wordAt(wordIndex + word), "Operand");
            if (operandInstruction == None) {
                valid = false;
                return;
            }
            addEdge(operandInstruction, i);
        });
        if (!valid) {
            return false;
        }
    }
    return true;
}

bool SpirvSpecializer::addPhiEdges(uint32_t i) {
    const uint32_t wordIndex = instructions[i].wordIndex;
    const uint32_t wordCount = wordCountOf(wordAt(wordIndex));
    for (uint32_t word = 3; word + 1 < wordCount; word += 2) {
        const uint32_t value = definerOf(wordAt(wordIndex + word), "Operand");
        if (value == None) {
            return false;
        }
        const uint32_t parent = labelDefinerOf(wordAt(wordIndex + word + 1), "Parent");
        if (parent == None) {
            return false;
        }
        if (parent > i) {
            loopCarriedValues.push_back(value);
            continue;
        }
        addEdge(value, i);
        addEdge(parent, i);
    }
    return true;
}

bool SpirvSpecializer::checkSwitchSelector(uint32_t wordIndex) const {
    // Case literals are read as single words, which holds for selectors of 32 bits or less.
    const uint32_t selectorWord = instructions[results[wordAt(wordIndex + 1)]].wordIndex;
    bool narrowInteger = false;
    const uint32_t selectorType = hasResultType(opcodeOf(wordAt(selectorWord))) ? wordAt(selectorWord + 1) : None;
    if (selectorType < results.size() && results[selectorType] != None) {
        const uint32_t typeWord = instructions[results[selectorType]].wordIndex;
        narrowInteger = opcodeOf(wordAt(typeWord)) == spv::OpTypeInt && wordAt(typeWord + 2) <= 32;
    }
    if (!narrowInteger) {
        platform::log_error("shaders",
                            "OpSwitch on a selector that is not an integer of 32 bits or less is not supported.");
        return false;
    }
    return true;
}

bool SpirvSpecializer::addLabelEdges(uint32_t i) {
    const uint32_t wordIndex = instructions[i].wordIndex;
    const uint32_t firstWord = wordAt(wordIndex);
    bool valid = true;
    forEachLabelWord(opcodeOf(firstWord), wordCountOf(firstWord), [&](uint32_t word) {
        if (!valid) {
            return;
        }
        const uint32_t label = labelDefinerOf(wordAt(wordIndex + word), "Operand");
        if (label == None) {
            valid = false;
            return;
        }
        addEdge(i, label);
        if (isBackEdge(i, label)) {
            backEdgeLabels.push_back(label);
        }
    });
    return valid;
}

bool SpirvSpecializer::readSpecId(uint32_t i) {
    const uint32_t wordIndex = instructions[i].wordIndex;
    const uint32_t firstWord = wordAt(wordIndex);
    if (wordCountOf(firstWord) < 4) {
        platform::log_error("shaders", "SPIR-V Parsing error. {} at word {} has too few words.",
                            opcodeName(opcodeOf(firstWord)), wordIndex);
        return false;
    }
    const uint32_t targetId = wordAt(wordIndex + 1);
    if (targetId >= results.size() || results[targetId] == None) {
        logInvalidGraphId("Operand", targetId);
        return false;
    }
    const uint32_t specId = wordAt(wordIndex + 3);
    if (specId > MaxSpecId) {
        platform::log_error("shaders",
                            "SPIR-V Parsing error. SpecId {} is larger than the largest supported SpecId {}.", specId,
                            MaxSpecId);
        return false;
    }
    if (specializations.size() <= specId) {
        specializations.resize(specId + 1);
    }
    specializations[specId] = {results[targetId], i};
    return true;
}

bool SpirvSpecializer::sortGraph() {
    const uint32_t instructionCount = uint32_t(instructions.size());
    inDegrees.assign(instructionCount, 0);
    outDegrees.assign(instructionCount, 0);
    for (uint32_t i = 0; i < instructionCount; i++) {
        for (uint32_t edge = instructions[i].firstEdge; edge != None; edge = edges[edge].next) {
            inDegrees[edges[edge].target]++;
            outDegrees[i]++;
        }
    }
    // Out-degrees are the use counts of values: a back-edge pair of a phi uses its value too.
    for (uint32_t value : loopCarriedValues) {
        outDegrees[value]++;
    }

    // Kahn's algorithm; the levels do not depend on the order in which ready instructions are taken.
    std::vector<uint32_t> remaining(inDegrees);
    std::vector<uint32_t> levels(instructionCount, 0);
    std::vector<uint32_t> sorted;
    sorted.reserve(instructionCount);
    for (uint32_t i = 0; i < instructionCount; i++) {
        if (remaining[i] == 0) {
            sorted.push_back(i);
        }
    }
    uint32_t maxLevel = 0;
    for (size_t head = 0; head < sorted.size(); head++) {
        const uint32_t i = sorted[head];
        for (uint32_t edge = instructions[i].firstEdge; edge != None; edge = edges[edge].next) {
            const uint32_t target = edges[edge].target;
            if (levels[target] < levels[i] + 1) {
                levels[target] = levels[i] + 1;
                maxLevel = std::max(maxLevel, levels[target]);
            }
            if (--remaining[target] == 0) {
                sorted.push_back(target);
            }
        }
    }
    if (sorted.size() < instructionCount) {
        platform::log_error("shaders", "Sorting shader failed, possibly due to a cyclic dependency in the instruction "
                                       "graph (possibly from loop operations).");
        return false;
    }

    // A counting sort by level keeps module order inside each level.
    std::vector<uint32_t> levelStart(size_t(maxLevel) + 2, 0);
    for (uint32_t i = 0; i < instructionCount; i++) {
        levelStart[levels[i] + 1]++;
    }
    for (size_t level = 1; level < levelStart.size(); level++) {
        levelStart[level] += levelStart[level - 1];
    }
    evaluationOrder.resize(instructionCount);
    for (uint32_t i = 0; i < instructionCount; i++) {
        evaluationOrder[levelStart[levels[i]]++] = i;
    }
    return true;
}

} // namespace Vexil
