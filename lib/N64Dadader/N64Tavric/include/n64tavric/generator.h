#pragma once
// The code-emission interface the translator drives. It speaks in MIPS terms: operands are
// named by the instruction field they come from, and the regular instructions arrive as rows of
// the operation tables together with the instruction's decoded fields.
//
// Per function the translator calls gen_begin_function once, then the operations of its
// instructions in address order, then gen_end_function once (not after a failure). Labels are
// names unique within a function: "L_{:08X}" for branch targets, "skip_{}" and "after_{}" for the
// translator's own; a goto may come before or after its label. A conditional branch is
// gen_open_branch, its body, gen_close_branch; branches do not nest. A table jump is
// gen_table_jump, one gen_table_case per entry, gen_table_bounds_error, gen_table_end.
//
// No operation returns a value: a generator that cannot realise one records its own failure.
// One generator serves all functions of one context, on one thread.

#include <cstdint>
#include <ostream>
#include <string_view>

#include "n64tavric/code_context.h"
#include "n64tavric/function_analysis.h"
#include "n64tavric/instruction_id.h"
#include "n64tavric/operation_tables.h"

namespace N64Tavric {

// The decoded fields of one instruction and the relocation the translator selected for it.
struct InstructionFields {
    int32_t rd = 0;  // bits 11-15
    int32_t rs = 0;  // bits 21-25
    int32_t rt = 0;  // bits 16-20
    int32_t sa = 0;  // bits 6-10
    int32_t fd = 0;  // bits 6-10
    int32_t fs = 0;  // bits 11-15
    int32_t ft = 0;  // bits 16-20
    int32_t fcr = 0; // bits 11-15: the control register of cfc1 and ctc1
    int16_t imm16 = 0;
    // 1 when reloc_target_section indexes the runtime's table of game code sections, 0 when it
    // indexes the context's own sections.
    uint8_t reloc_external_target = 0;
    uint8_t reloc_type = 0; // 0 without a relocation, else 5 (R_MIPS_HI16) or 6 (R_MIPS_LO16) in practice
    uint32_t reloc_target_section = 0;
    uint32_t reloc_target_offset = 0;
};

// The 33 operations, in this order. Addresses are 32-bit console addresses.
class Generator {
public:
    // Computes the row's kind over its converted sources into its destination.
    virtual void gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) = 0;
    virtual void gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) = 0;
    // Stores the value operand at rs + the signed immediate (or the relocated low half).
    virtual void gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) = 0;
    // text is the caller's text stream, or null; a generator may ignore it.
    virtual void gen_begin_function(std::string_view name, uint64_t function_index, std::ostream* text) = 0;
    virtual void gen_end_function() = 0;
    virtual void gen_call_by_vram(uint32_t address) = 0;
    virtual void gen_call_by_register(int reg) = 0;
    // An import (section IMPORT_SECTION, by symbol index) or a function of a game code section
    // (by section and offset); bound after generation.
    virtual void gen_call_reference_symbol(const CodeContext& context, uint16_t section, uint64_t symbol_index,
                                           uint32_t target_offset) = 0;
    virtual void gen_call_local_function(const CodeContext& context, uint64_t function_index) = 0;
    virtual void gen_call_named_function(std::string_view name) = 0;
    // The call that follows is a tail call: the translator returns right after it.
    virtual void gen_before_tail_call(const CodeContext& context) = 0;
    virtual void gen_goto_label(std::string_view name) = 0;
    virtual void gen_define_label(std::string_view name) = 0;
    // The label of the instruction at `address`, "L_{:08X}". By default the named forms with that
    // name; a generator that finds such labels by address overrides these and skips the name.
    virtual void gen_goto_address_label(uint32_t address);
    virtual void gen_define_address_label(uint32_t address);
    // Marks the addu that adds the index register to a jump table's base.
    virtual void gen_jump_table_addend(const JumpTable& table, uint32_t index_register) = 0;
    // Opens a block that runs only when the row's comparison holds.
    virtual void gen_open_branch(const BranchSpec& op, const InstructionFields& fields) = 0;
    virtual void gen_close_branch() = 0;
    // reg holds the console address of the selected table entry.
    virtual void gen_table_jump(const CodeContext& context, const JumpTable& table, uint32_t reg) = 0;
    virtual void gen_table_case(int case_index, std::string_view label) = 0;
    virtual void gen_table_bounds_error(uint32_t jr_address, uint32_t table_address) = 0;
    virtual void gen_table_end() = 0;
    virtual void gen_return(const CodeContext& context, uint64_t function_index) = 0;
    virtual void gen_check_fr(int fpr) = 0;
    virtual void gen_check_nan(int fpr, bool is_double) = 0;
    virtual void gen_read_cop0_status(int reg) = 0;
    virtual void gen_write_cop0_status(int reg) = 0;
    virtual void gen_read_fpu_control(int reg) = 0;
    virtual void gen_write_fpu_control(int reg) = 0;
    // mult, multu, dmult, dmultu, div, divu, ddiv or ddivu into hi and lo.
    virtual void gen_mul_div(InstrId id, int rs, int rt) = 0;
    virtual void gen_syscall(uint32_t address) = 0;
    virtual void gen_break(uint32_t address) = 0;
    // A jump to itself: the thread becomes the scheduler's idle loop.
    virtual void gen_pause_self() = 0;
    virtual void gen_trigger_event(uint64_t event_index) = 0;
    // "0x{:08X}: {}" with the address and disassembly; only when the translator's caller asks.
    virtual void gen_comment(std::string_view text) = 0;

protected:
    Generator() = default;
    Generator(const Generator&) = default;
    Generator& operator=(const Generator&) = default;
    // Not virtual: generators are never destroyed through this interface.
    ~Generator() = default;
};

} // namespace N64Tavric
