#pragma once
// Specialises SPIR-V modules without compiling anything: a module is read once into an index of
// its instructions, a dependency graph and a fixed evaluation order (parse); each specialisation
// then writes values into the module's specialisation constants, folds the integer and boolean
// operations that became constant, replaces constant branches and switches by their taken path,
// erases what is no longer reached or used, and compacts the words (specialize).
//
// Only the subset of SPIR-V that the program's own modules use is accepted: version 1.6 or
// older, a fixed list of opcodes and no function calls (the build inlines everything). Loops may
// carry values through their header's OpPhi; such a phi is never folded while its loop lives.
// Anything else fails the parse with one message on standard error.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vexil {

class SpirvSpecializer {
public:
    static constexpr uint32_t None = 0xFFFFFFFFU;

    struct Instruction {
        uint32_t wordIndex; // position of the instruction's first word in the module
        uint32_t firstEdge; // first edge that starts here, None when there is none
    };

    struct Edge {
        uint32_t target; // instruction evaluated after the edge's start
        uint32_t next;   // next edge with the same start, None at the end of the list
    };

    struct Specialization {
        uint32_t constantInstruction = None;   // the instruction decorated with the SpecId
        uint32_t decorationInstruction = None; // the OpDecorate that carries the SpecId
    };

    struct SpecConstant {
        uint32_t specId = 0;
        std::vector<uint32_t> values; // the new value's literal words in SPIR-V order
    };

    // Where an opcode's id operands lie (see operandLayout).
    struct OperandLayout {
        static constexpr uint32_t AllOperands = 0xFFFFFFFFU;
        uint32_t firstWord = 0;
        uint32_t operandCount = 0;      // AllOperands: up to the end of the instruction
        uint32_t step = 1;              // words between two id operands
        uint32_t skippedLiteral = None; // operand position of one literal that is passed over
        bool skippedLiteralIsString = false;
    };

    // The module; not copied and not owned: the caller keeps it alive while the specialiser is used.
    const uint32_t* data = nullptr;
    uint64_t dataWordCount = 0;
    std::vector<Instruction> instructions;
    std::vector<uint32_t> inDegrees;
    std::vector<uint32_t> outDegrees;
    std::vector<uint32_t> evaluationOrder;
    std::vector<uint32_t> results;               // defining instruction of every id below the bound, or None
    std::vector<Specialization> specializations; // indexed by SpecId
    std::vector<uint32_t> decorations;
    std::vector<uint32_t> phis;
    std::vector<Edge> edges;
    uint32_t switchConstantId = None;

    // Reads the module (size in bytes), builds and sorts its graph. Returns false after printing
    // one message on standard error. Called on one thread, before the object is shared.
    bool parse(const void* moduleData, size_t size);
    // The three steps of parse, in order: header checks and the instruction index; edges, the
    // specialisation table and the switch constant; degrees and the evaluation order.
    bool parseWords(const void* moduleData, size_t size);
    bool buildGraph();
    bool sortGraph();

    // Writes a specialised copy of the parsed module into output. Any thread, any number at once:
    // the specialiser is only read, the mutable state lives in the calling thread's scratch.
    // Returns false after printing one message on standard error; the output then holds no valid
    // module.
    bool specialize(const SpecConstant* constants, uint32_t count, std::vector<uint8_t>& output, bool optimize) const;

    // Where the id operands of an opcode lie; false when the opcode has none for the graph. Any thread.
    static bool operandLayout(uint32_t opcode, OperandLayout& layout);

private:
    struct SpecializationState;

    // Loop headers and the back edges that name them. A back edge is not counted as a reference
    // to its header during a specialisation, so a loop that nothing enters any more dies whole.
    std::vector<uint8_t> loopHeaders;        // per instruction: 1 for the OpLabel of a loop header
    std::vector<uint32_t> backEdgeLabels;    // the header label of each back edge, one entry per edge
    std::vector<uint32_t> loopCarriedValues; // definer of each phi value that arrives by a back edge
    bool parsed = false;                     // only a completely parsed module is specialised
    bool isBackEdge(uint32_t fromInstruction, uint32_t labelInstruction) const {
        return labelInstruction < fromInstruction && loopHeaders[labelInstruction] != 0;
    }

    // The steps of buildGraph, per instruction; a false answer follows the one printed message.
    void addEdge(uint32_t from, uint32_t to);
    // The defining instruction of an id (of a label for labelDefinerOf); `what` ("Type", "Parent"
    // or "Operand") names the bad id in the message. None for a bad id.
    uint32_t definerOf(uint32_t id, const char* what) const;
    uint32_t labelDefinerOf(uint32_t id, const char* what) const;
    bool addOperandEdges(uint32_t instruction); // from its result type and id operands
    bool addPhiEdges(uint32_t instruction);
    bool checkSwitchSelector(uint32_t wordIndex) const;
    bool addLabelEdges(uint32_t instruction); // to the labels a branch or merge names
    bool readSpecId(uint32_t decorationInstruction);

    // Dead-code removal on one running specialisation (the calling thread's state).
    void releaseResults(SpecializationState& state, std::vector<uint32_t>& ids) const;
    void releaseLabel(SpecializationState& state, uint32_t labelId) const;
    bool repairPhi(SpecializationState& state, uint32_t phiInstruction) const;

    bool patchConstants(SpecializationState& state, const SpecConstant* constants, uint32_t count) const;
    bool evaluate(SpecializationState& state) const;
    bool evaluateResult(SpecializationState& state, uint32_t instructionIndex, uint32_t opcode) const;
    void resolveBranch(SpecializationState& state, uint32_t instructionIndex, uint32_t condition) const;
    void resolveSwitch(SpecializationState& state, uint32_t instructionIndex, uint32_t selector) const;
    void eraseDeadDecorations(SpecializationState& state) const;
    uint32_t compact(SpecializationState& state, bool optimize) const; // the new word count

    uint32_t wordAt(uint64_t index) const;
};

} // namespace Vexil
