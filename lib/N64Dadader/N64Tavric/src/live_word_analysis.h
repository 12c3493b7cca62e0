#pragma once
// The analysis of bare words (live_word_analysis.cpp): where a held general register may hold a
// 32-bit result as a bare word.
//
// Bare words: a held general register may hold a 32-bit result as a bare word (its low 32 bits
// right, anything above) where live_word_analysis.cpp allows it; it is sign-extended in place
// before anything reads it whole or writes it back. Labels say which registers may arrive as
// bare words; every jump to a label and the fall into it extend the others first.

#include <cstdint>
#include <vector>

#include "n64tavric/code_context.h"
#include "n64tavric/instruction.h"

namespace N64Tavric::detail {

// What one instruction does to the analysis of bare words (live_word_analysis.cpp).
struct WordEffect {
    enum class Flow : uint8_t {
        plain,       // then the next instruction
        branch,      // conditional; the delay slot runs on both paths
        likely,      // conditional; the delay slot runs only when taken
        link_branch, // conditional call: taken, the slot and a call, then after the slot
        link_likely, // the same, the slot skipped when not taken
        jump,        // the slot, then the target
        call,        // the slot and a call, then after the slot
        return_,     // the slot, then leaves the function
        leave,       // leaves the function at once (syscall)
        pause,       // a call, then the next instruction (a jump to itself, break)
        unknown,
    };
    Flow flow = Flow::unknown;
    uint32_t target = 0;         // branches and jumps
    uint32_t reads64 = 0;        // registers whose upper halves it reads
    int written = 0;             // the general register it writes, or 0
    bool sign_extends = false;   // the written value is a sign-extended word...
    bool extends_if_all = false; // ... or is one when all of extends_if are
    uint32_t extends_if = 0;
    bool writes_back = false; // a helper call: every held register is written back (and kept)
};
// An instruction as that analysis works on it: its flow and target (an instruction index), and
// what it does forward (every register but the one it writes (`kept`), and the one written
// (`produced`) a sign-extended word when all of `condition` are: none for one always written
// as such) and backward (the register it
// writes and those whose upper halves it reads; `leaves`: every upper half is read, by a call, a
// helper call or the function's end; a plain step that leaves has every register in `use`, so
// that it reads them all in a delay slot too).
// `loop_target`: a backward edge leads to it.
// `flow` and `loop_target` side by side: the backward sweep tells a plain step no backward edge
// leads to from both at once.
struct WordStep {
    WordEffect::Flow flow = WordEffect::Flow::return_;
    uint8_t loop_target = 0;
    bool leaves = true;
    uint32_t target = 0;
    uint32_t kept = ~0u;
    uint32_t produced = 0;
    uint32_t condition = 0;
    uint32_t use = 0;
};
// What the instructions of one id do to that analysis, when their fields alone decide it: each
// mask by field (rd, rs, rt), every register where the field counts and none elsewhere.
// Sixteen words, so that the row of an id is found with a shift.
struct alignas(64) WordRow {
    enum class Kind : uint8_t {
        plain,   // computes, then the next instruction: a step from the masks below
        control, // worked out per instruction
        unknown, // outside the analysis' rules
        branch,  // a conditional branch: `reads`, `link` and `likely` hold, its target is its own
        // The jumps, each with a flow of its own whatever its fields: j and b (to a target in the
        // region or relative to the instruction), jal and jalr, jr (a return through ra, any
        // other register outside the rules), syscall and break.
        jump_region,
        jump_relative,
        call,
        register_jump,
        leave,
        pause,
    };
    Kind kind = Kind::control;
    bool leaves = false; // a helper call: every held register is written back
    bool link = false;
    bool likely = false;
    uint32_t written[3] = {};
    uint32_t reads[3] = {};     // whose upper halves it reads
    uint32_t condition[3] = {}; // none where the written value is always a sign-extended word
    // Every register if the written value is a sign-extended word when all of condition are.
    uint32_t produced = 0;
    uint32_t leaves_use = 0; // every register if it leaves (reads every upper half)
    // Every register if condition is not empty: it is then the same as reads.
    uint32_t condition_reads = 0;
    // The same masks as the bit positions of their fields in the instruction word: the one
    // written, and up to two read whole; a position past the word's 32 bits for none, which
    // names r0 in the word widened to 64 bits.
    uint8_t written_shift = 40;
    uint8_t read_shifts[2] = {40, 40};
};
struct WordScratch {
    // The rows by id, worked out on first use.
    std::vector<WordRow> rows;
    std::vector<WordStep> steps;
    // The first instruction a backward edge leads to and the last backward edge: only a change
    // at such a target needs another sweep, which starts from there.
    size_t first_loop_target = 0;
    size_t last_loop_end = 0;
    std::vector<uint32_t> extended;
    std::vector<uint32_t> live;
    // The result: by instruction, the general registers that may be bare words where the
    // instruction stands in its own place (empty: nowhere).
    std::vector<uint32_t> allowed;
};
// Where a held general register may be a bare word, its upper half undefined: fills
// scratch.allowed, or leaves it empty for a function outside the analysis' rules.
void analyze_words(const CodeFunction& function, const std::vector<Instruction>& instructions, WordScratch& scratch);

} // namespace N64Tavric::detail
