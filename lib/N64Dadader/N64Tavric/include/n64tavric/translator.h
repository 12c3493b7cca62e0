#pragma once
// The translator core: turns one function of a CodeContext into calls on a Generator. It decodes
// the function's words, collects the addresses that need labels, runs the function analysis and
// walks the instructions in address order, translating each delay slot both inside its jump,
// branch or call and again in its own place.
//
// Failures print their message (naming the function or instruction) and return false; the
// caller then stops using the generator for that context. Informational lines beginning
// "[Info] " or "[Warn] " do not fail. Any thread; the context is only read.

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "n64tavric/code_context.h"
#include "n64tavric/generator.h"
#include "n64tavric/instruction.h"

namespace N64Tavric {

// The decoder configuration of the translator: the pseudo forms b and negu on, the others off,
// whatever the process-wide switches say.
inline constexpr DecoderOptions translator_decoder_options =
    DecoderOptions::none().with(PseudoForm::b, true).with(PseudoForm::negu, true);

struct TranslateOptions {
    // Receives a C-like rendering of the function (its labels, gotos and instruction texts);
    // nothing is formatted for it when null.
    std::ostream* text = nullptr;
    // Call gen_comment with each instruction's address and disassembly. Off on the live path:
    // the text form costs more than the rest of the translation.
    bool comments = false;
    // One list per section index, receiving the targets of calls into a section where no
    // function starts; may hold fewer lists than there are sections, or none.
    std::span<std::vector<uint32_t>> static_functions;
    // Mark instructions whose relocation carries a symbol (imports, events and game sections) as
    // references to the runtime's section table (InstructionFields::reloc_external_target).
    bool flag_reference_relocs = true;
    // Put the delay slot of a conditional branch before the branch where that changes nothing:
    // the branch is neither likely nor linking and stays inside the function, the slot is an
    // operation of the tables (or a nop) that writes neither operand of the comparison, and no
    // branch or table leads to the slot. The branch's body is then its goto alone, and the slot
    // is not translated again in its own place. The live generator turns such a branch into one
    // conditional jump, which is what closes most loops.
    bool fuse_delay_slots = false;
    // Translate a set-on-less-than whose result only a branch on it right after reads as that
    // comparison's own branch, and give the register its value on each way out instead: on the
    // way that falls through right after the branch, and at the target, which may then be
    // entered only by that branch (nothing falls into it and no other branch, jump or table
    // leads there). The delay slot goes before the comparison, so it must also neither read nor
    // write the set register nor write a compared one, and nothing may lead to the branch or the
    // slot. Needs fuse_delay_slots. In a loop closed by such a branch, the register is then
    // written at the loop's head and after its exit rather than on every pass.
    bool fuse_compare_branches = false;
    // Print the informational lines ("[Info] Tail call in ...") as notices (platform::log_notice):
    // the console receives them with the next line written normally, when the caller flushes
    // the program's log at the end of its work, or before a crash report, rather than one
    // write each. On for the live path, whose loads translate every function of a mod; off by
    // default, so that a caller writing its own output to standard output finds them in place.
    bool deferred_notices = false;
    // The function's words decoded already with translator_decoder_options, in order (the live
    // generator decodes them to plan its registers); empty: the translator decodes them.
    std::span<const Instruction> decoded;
    // Receives the address of the instruction whose translation failed, when one did.
    uint32_t* refused_address = nullptr;
};

// True when the function was translated completely; then gen_end_function was called.
// function_index must be below context.functions.size(). Failures:
// "Failed to analyze {}\n" after the analysis' own message, "Error in dovoviiling {}, clearing
// output file\n" after an instruction's own message, both on standard error.
bool translate_function(Generator& generator, const CodeContext& context, uint64_t function_index,
                        const TranslateOptions& options = {});

enum class JalTargetKind : uint8_t {
    found,           // function_index is the callee
    static_function, // inside the section, where no function starts
    ambiguous,       // several candidates, or the context calls through the run-time lookup
    not_found,
};

struct JalTarget {
    JalTargetKind kind = JalTargetKind::not_found;
    uint64_t function_index = 0;
};

// Resolves a call target among the functions starting at the address: one of the given section
// wins at once; functions of relocatable sections elsewhere are skipped, and so are functions
// without words unless their address lies in 0x8F000000 to 0x8FFFFFFF. A section index that is
// not one of the context's counts as a section holding no address. Allocation-free once its
// per-thread candidate list has grown.
JalTarget find_jal_target(const CodeContext& context, uint16_t section_index, uint32_t address);

} // namespace N64Tavric
