#pragma once
// One forward pass over a function's instructions that follows where register values came from,
// to recognise table jumps: a table of code addresses in the code image, indexed by a register,
// whose loaded entry is the target of a jr. Each such jr yields a JumpTable whose targets are
// read from the image. The pass also rejects stack offsets it cannot model.
//
// The pass is linear: branches, calls and delay slots get no special treatment and nothing is
// merged at branch targets. Failures print one line (see each function) and return false.
// Any thread; nothing outlives a call but the tables handed back.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "n64tavric/code_context.h"
#include "n64tavric/instruction.h"

namespace N64Tavric {

// What is known about one general register's value; all zero when nothing is.
struct TrackedRegister {
    uint32_t upper = 0;             // set by lui: the immediate shifted left by 16
    uint32_t low_addend = 0;        // sign-extended immediate of an addiu after the lui
    uint32_t index_add_address = 0; // the addu that added an index register
    uint8_t index_register = 0;     // the register that addu added
    bool has_upper = false;
    bool has_low_addend = false;
    bool has_index = false;
    uint32_t entry_load_address = 0;      // the lw that loaded a table entry into this register
    uint32_t entry_index_add_address = 0; // the index_add_address of that lw's base
    uint32_t table_address = 0;           // the table the entry came from
    uint8_t entry_index_register = 0;     // the index_register of that lw's base
    bool holds_table_entry = false;
};

using TrackedRegisters = std::array<TrackedRegister, 32>;

// One recognised table jump.
struct JumpTable {
    uint32_t address = 0;           // console address of the first entry
    uint32_t index_register = 0;    // added to the table base as a byte offset
    uint32_t image_offset = 0;      // of the first entry in the context's image; 0 until sized
    uint32_t load_address = 0;      // the lw that loads the entry
    uint32_t index_add_address = 0; // the addu that adds the index
    uint32_t jump_address = 0;      // the jr
    uint16_t section_index = 0;     // the section that holds the table; 0 until sized
    std::vector<uint32_t> targets;  // console addresses of the jump targets, in table order
};

// Runs the pass over a function's decoded instructions (in address order) and sizes every
// table it found from the context's image, appending them to tables sorted by address. False
// when an instruction fails the pass, or a table has no entry: "Failed to determine size of jump
// table at 0x{:08X} for instruction at 0x{:08X}\n" on standard output.
bool analyze_function(const CodeContext& context, const CodeFunction& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& tables);

// Applies one instruction to the registers and stack slots (indexed by offset from sp / 4,
// grown as needed) and may append one unsized JumpTable. False on a stack offset of lw or sw
// from sp that is not a multiple of 4 ("Invalid alignment on offset for lw from stack: {}\n",
// "... for sw to stack: {}\n") or negative ("Negative offset for lw from stack: {}\n",
// "Negative offset for sw to stack: {}\n"), printed on standard error.
bool analyze_instruction(const Instruction& instruction, std::vector<JumpTable>& tables, TrackedRegisters& registers,
                         std::vector<TrackedRegister>& stack_slots);

} // namespace N64Tavric
