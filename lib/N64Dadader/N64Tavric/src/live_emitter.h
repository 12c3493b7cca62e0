#pragma once
// The live generator's operations, by family, on what every family emits through
// (LiveEmitterCore, live_emitter_core.h: the block, the function being emitted, labels,
// operands, copied encodings, frame moves and calls). Its members are defined by family: the
// integer operations (live_integer_ops.cpp, with the binary rows' shared path in
// live_binary_op.h and the walk's own integer routines in live_integer_direct.cpp), loads and
// stores (live_load_store_ops.cpp), the multiply-divide unit (live_mul_div_ops.cpp), floating
// point and the coprocessors (live_fpu_ops.cpp), branches (live_branch_ops.cpp), the walk's own
// way in (live_direct.cpp), the generator's frames, labels and calls (live_generator.cpp) and
// the block (live_finish.cpp). The choice of held registers (live_register_plan.h) and the
// analysis of bare words (live_word_analysis.h) work on a function's words before any of it is
// emitted. The general path of the binary rows carries a row through its family in a
// BinaryStep (live_binary_step.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <asmjit/x86.h>

#include "instruction_fields.h"
#include "live_direct_rows.h"
#include "live_emitter_core.h"
#include "live_fpu_helpers.h"
#include "live_operand.h"
#include "live_register_plan.h"
#include "live_word_analysis.h"
#include "n64tavric/instruction.h"
#include "n64tavric/live_generator.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

// The host condition under which a comparison of two integers holds.
inline asmjit::x86::CondCode condition_of(BinaryKind kind, bool signed_compare) {
    using asmjit::x86::CondCode;
    switch (kind) {
    case BinaryKind::equal: return CondCode::kE;
    case BinaryKind::not_equal: return CondCode::kNE;
    case BinaryKind::less: return signed_compare ? CondCode::kL : CondCode::kB;
    case BinaryKind::less_equal: return signed_compare ? CondCode::kLE : CondCode::kBE;
    case BinaryKind::greater: return signed_compare ? CondCode::kG : CondCode::kA;
    case BinaryKind::greater_equal:
    default: return signed_compare ? CondCode::kGE : CondCode::kAE;
    }
}

struct BinaryStep;

class LiveEmitter : public LiveEmitterCore {
public:
    LiveEmitter(uint64_t function_count, const LiveGeneratorSetup& setup);

    // Integer operations (live_integer_ops.cpp, the common shapes in live_binary_op.h), loads and
    // stores (live_load_store_ops.cpp) and the multiply-divide unit (live_mul_div_ops.cpp); the
    // rows with floating-point operands are passed on to the float operations.
    void gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    // The most frequent integer operations on held registers (constants, additions of an
    // immediate, moves), emitted as the general path would emit them; false for any other.
    // Only rows of the kinds is_common_kind accepts.
    static constexpr bool is_common_kind(BinaryKind kind) {
        return kind == BinaryKind::add_word || kind == BinaryKind::bit_or || kind == BinaryKind::add_doubleword ||
               kind == BinaryKind::bit_xor;
    }
    inline bool common_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    // sll from one held register into another, as general_binary_op emits it; false for any
    // other row or operands.
    inline bool common_shift_left(const BinaryOpSpec& op, const InstructionFields& fields);
    // srl by 1 to 31 bits and andi with a mask other than 0 and 0xFFFF, from one held register
    // into another, as general_binary_op emits them; false for any other row or operands.
    inline bool common_mask(const BinaryOpSpec& op, const InstructionFields& fields);
    // and, or and xor of two held registers known to hold sign-extended words into a held
    // register, as general_binary_op emits them (32 bits, a bare word); false for any other.
    inline bool common_bitwise(const BinaryOpSpec& op, const InstructionFields& fields);
    // slt, sltu, slti and sltiu of held registers (or one and an immediate other than 0) into a
    // held register apart from them, as general_binary_op emits them; false for any other.
    inline bool common_compare(const BinaryOpSpec& op, const InstructionFields& fields);
    // lw, lb, lbu, lh and lhu from a held base into a held register, as general_binary_op emits
    // them.
    inline bool common_load(const BinaryOpSpec& op, const InstructionFields& fields);
    void general_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    // ori of r0 and `value` into guest register n, as gen_binary_op emits it (nothing where the
    // code is unreachable): the value a set-on-less-than translated with its branch leaves.
    void set_small_constant(int n, uint16_t value);
    void gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields);
    // lui without a relocation into a held register, as gen_unary_op emits it; false for any
    // other row or operands.
    bool common_load_upper(const UnaryOpSpec& op, const InstructionFields& fields);
    void gen_store_op(const StoreOpSpec& op, const InstructionFields& fields);
    // sw of a held register or r0 at a held base, as gen_store_op emits it; false for any other.
    bool common_store_word(const StoreOpSpec& op, const InstructionFields& fields);
    void gen_mul_div(InstrId id, int rs, int rt);

    // The status register and the FPU control register (live_fpu_ops.cpp).
    void gen_read_cop0_status(int reg);
    void gen_write_cop0_status(int reg);
    void gen_read_fpu_control(int reg);
    void gen_write_fpu_control(int reg);

    // The walk's own way in (live_direct.cpp), for an instruction that carries no relocation,
    // plays no part in a jump table and is not described in text: the routine chosen for its id
    // when the emitter was built runs on the instruction's fields. False, with nothing emitted,
    // for an id that has none (the walk then takes the generator's operations); true once the
    // instruction was emitted as those operations emit it (nothing where the code is
    // unreachable). Inline, so that an id without a routine costs its caller no call; where the
    // buffer lacks the room the routines write in (or something logs), the generator's
    // operations take the instruction.
    bool emit_direct(const Instruction& instruction) {
        const auto id = static_cast<size_t>(instruction.id());
        if (id >= instr_id_count) {
            return false;
        }
        const DirectHandler handler = direct_handlers_[id];
        return handler != nullptr && a_.has_room(direct_code_room) && handler(*this, instruction);
    }
    // A conditional branch whose delay slot went before it, as gen_open_branch, the goto to the
    // label of the instruction at `target` and gen_close_branch emit it: the comparison and one
    // jump to the label, with no label of its own around a body. False, with nothing emitted,
    // where that sequence is not the plain one (a branch already open, a row or operand it
    // fails on).
    bool emit_fused_branch(const BranchSpec& op, const InstructionFields& fields, uint32_t target);
    // emit_fused_branch for a branch of the most frequent rows (beq, bne and the signed compares
    // against zero), specialised to its row when compiled; false, with nothing emitted, for any
    // other row or where emit_fused_branch gives false.
    bool emit_direct_fused_branch(const Instruction& instruction, uint32_t target);

    // Frames, control flow and calls (live_generator.cpp), branches (live_branch_ops.cpp).
    // The registers the function with this index holds, chosen from its words; a function
    // begun without a plan holds none.
    void set_plan(uint64_t function_index, const RegisterPlan& plan);
    PlanScratch& plan_scratch() { return plan_scratch_; }
    std::span<const Instruction> planned_instructions(uint64_t function_index) const {
        if (!next_plan_ || next_plan_->first != function_index) {
            return {};
        }
        return plan_scratch_.decoded();
    }
    void gen_begin_function(std::string_view name, uint64_t function_index);
    void gen_end_function();
    void gen_return(uint64_t function_index);
    void gen_goto_label(std::string_view name);
    void gen_define_label(std::string_view name);
    void gen_goto_address_label(uint32_t address);
    void gen_define_address_label(uint32_t address);
    // A label of the current function that no name reaches (the walk's jump over a likely
    // branch's delay slot), and a goto to it and its definition, as those of a named label that
    // is no instruction's: no register may arrive there as a bare word.
    uint32_t new_local_label() { return new_label(); }
    void gen_goto_local_label(uint32_t label) { goto_label({label, 0}); }
    void gen_define_local_label(uint32_t label) { define_label({label, 0}); }
    // Makes the labels of the planned function's instructions at `addresses` at once, as the
    // first goto or definition of each would: the walk gives every address it will define.
    void make_address_labels(std::span<const uint32_t> addresses);
    void gen_open_branch(const BranchSpec& op, const InstructionFields& fields);
    void gen_close_branch();
    void gen_table_jump(const CodeContext& context, const JumpTable& table, uint32_t reg);
    void gen_call_by_vram(uint32_t address);
    void gen_call_by_register(int reg);
    void gen_call_local_function(uint64_t function_index);
    void gen_call_reference_symbol(const CodeContext& context, uint16_t section, uint64_t symbol_index,
                                   uint32_t target_offset);
    void gen_trigger_event(uint64_t event_index);
    void gen_syscall(uint32_t address);
    void gen_break(uint32_t address);
    void gen_pause_self();

    // The block (live_finish.cpp).
    void finish(LiveGeneratorResult& result);

private:
    // --- The walk's own way in (live_direct.cpp; each routine with its family) ---
    // The room emit_direct makes sure of before any routine runs: the routines form their bytes
    // in place (see CodeAssembler::has_room), at most this many for an instruction.
    static constexpr size_t direct_code_room = 64;
    static std::array<DirectRow, instr_id_count> make_direct_rows();
    // The routine emit_direct calls for an id (none for the routines none and the branches'),
    // each a call of the routine its row names, made once from the rows.
    using DirectHandler = bool (*)(LiveEmitter& emitter, const Instruction& instruction);
    static std::array<DirectHandler, instr_id_count>
    make_direct_handlers(const std::array<DirectRow, instr_id_count>& routines);
    // Each family's routines by what emit_direct runs (null for another family's routine):
    // live_integer_direct.cpp, live_load_store_ops.cpp and live_fpu_ops.cpp.
    static DirectHandler integer_direct_handler(DirectRoutine routine);
    static DirectHandler load_store_direct_handler(DirectRoutine routine);
    static DirectHandler float_direct_handler(DirectRoutine routine);
    // The opening every routine shares: code after an unconditional jump and before any label
    // never runs, so nothing is emitted there; elsewhere the routine (given the id's row, for the
    // second form) runs on the instruction. The routines themselves start on reachable code.
    template <bool (LiveEmitter::*routine)(const Instruction&)>
    static bool direct_handler(LiveEmitter& emitter, const Instruction& instruction);
    template <bool (LiveEmitter::*routine)(DirectRow, const Instruction&)>
    static bool direct_row_handler(LiveEmitter& emitter, const Instruction& instruction);
    static bool direct_nothing(LiveEmitter& emitter, const Instruction& instruction);
    // The binary, unary and store routines: the generator's operation on the row.
    bool direct_table_row(DirectRow row, const Instruction& instruction);
    // gen_binary_op, inlined where it is called (live_binary_op.h: gen_binary_op and direct_binary).
    inline void binary_op_inline(const BinaryOpSpec& op, const InstructionFields& fields);
    // The binary row `spec` of an instruction, specialised to it.
    template <const BinaryOpSpec& spec>
    bool direct_binary(const Instruction& instruction);
    // The most frequent rows straight from the instruction's word: where the registers are held
    // or kept in the context as the common shapes have them, the bytes direct_binary would emit,
    // formed in one buffer and put at once; direct_binary for every other case.
    bool direct_add_immediate_word(const Instruction& instruction);
    bool direct_or_word(const Instruction& instruction);
    bool direct_add_registers_word(const Instruction& instruction);
    bool direct_shift_left_word(const Instruction& instruction);
    bool direct_load_fpr_word(const Instruction& instruction);
    bool direct_nor_word(const Instruction& instruction);
    // nor of a held register and r0 (`source_first`: in that order) into a register kept in the
    // context, as general_binary_op makes it; false, with nothing emitted, for a source not held.
    bool direct_not_to_context(int destination, int source, bool source_first);
    bool direct_subtract_word(const Instruction& instruction);
    bool direct_or_immediate_word(const Instruction& instruction);
    void put_held_word_or(int destination, int source, int target_index, int source_index, int32_t bits, bool invert);
    // sw of a held register or r0 and swc1 of an even slot, at a held base: as common_store_word
    // and gen_store_op make them; the store row `row` for any other operands.
    // and, or and xor (the row `spec`) of two held registers known to hold sign-extended words
    // into a held register, as common_bitwise makes them; direct_binary for any other operands.
    template <const BinaryOpSpec& spec>
    bool direct_bitwise_held(const Instruction& instruction);
    // srl by 1 to 31 bits and andi with a mask other than 0 and 0xFFFF (the row `spec`) from a
    // held register into a held register, as common_mask makes them; direct_binary otherwise.
    template <const BinaryOpSpec& spec>
    bool direct_mask_held(const Instruction& instruction);
    // slt, sltu, slti and sltiu (the row `spec`) of held registers (or one and an immediate other
    // than 0) into a held register apart from them, as common_compare makes them; direct_binary
    // for any other operands.
    template <const BinaryOpSpec& spec>
    bool direct_compare_held(const Instruction& instruction);
    // lw, lb, lbu, lh and lhu of the row `spec` from a held base into a held register, as
    // common_load makes them; direct_binary for any other operands.
    template <const BinaryOpSpec& spec>
    bool direct_load_held(const Instruction& instruction);
    bool direct_store_word(DirectRow row, const Instruction& instruction);
    bool direct_store_fpr_word(DirectRow row, const Instruction& instruction);
    // lui into a held register and mtc1 of a held register or r0 into a held even slot: as
    // gen_unary_op makes them; the unary row `row` for any other operands.
    bool direct_load_upper(DirectRow row, const Instruction& instruction);
    bool direct_move_to_fpr_word(DirectRow row, const Instruction& instruction);
    // The place of the game memory word at held base `base` (host register `base_id`) plus
    // `offset`, as game_word forms it: the base itself as the index where it holds its low word
    // zero-extended, else eax from a lea written to `code`, whose length it gives (the flags kept
    // either way).
    inline size_t held_base_word(uint8_t* code, int base, unsigned base_id, int32_t offset, int& index,
                                 int32_t& displacement) const;
    // A constant into a register kept in the context, as fold stores it; `value` is a
    // sign-extended word.
    void direct_context_constant(int destination, int32_t value);
    // add.s, sub.s, mul.s and div.s of the row `spec`.
    template <const BinaryOpSpec& spec>
    bool direct_single_word(const Instruction& instruction);
    // The rows gen_open_branch accepts, their comparison and operands checked (and mapped) with
    // nothing emitted: false where it would fail.
    inline bool branch_operands(const BranchSpec& op, const InstructionFields& fields, Operand& a, Operand& b) const;
    // The comparison of an accepted branch row; gives the condition on which the branch is not
    // taken.
    inline asmjit::x86::CondCode emit_branch_compare(const BranchSpec& op, const InstructionFields& fields,
                                                     const Operand& a, const Operand& b);
    // emit_fused_branch, inlined where it is called (live_branch_ops.cpp alone), and specialised.
    inline bool fused_branch_inline(const BranchSpec& op, const InstructionFields& fields, uint32_t target);
    // The comparison of a fused branch of that comparison (signed or not) on guest register
    // `first` against guest register `second` (0: r0 or the row's zero) or, `immediate`, the
    // value `imm`, as emit_branch_compare emits it, where the operands are of the most frequent
    // shapes: the first held, and the second zero, or both sign-extended words with the second
    // held, kept in the context or an immediate. Gives the condition on which the branch is not
    // taken in `skip`; false, with nothing emitted, for any other operands. The caller makes
    // sure of the room the routines write in.
    inline bool direct_branch_compare(BinaryKind comparison, bool signed_compare, int first, int second, bool immediate,
                                      int32_t imm, asmjit::x86::CondCode& skip);
    // The rest of a fused branch once its comparison is emitted: the jump to the label of the
    // instruction at `target`, taken where `skip` does not hold.
    inline void fused_branch_jump(asmjit::x86::CondCode skip, uint32_t target);
    template <const BranchSpec& spec>
    bool direct_fused_branch(const Instruction& instruction, uint32_t target);
    // emit_fused_branch for operands of any other shape: fused_branch_inline, out of line.
    bool fused_branch_general(const BranchSpec& op, const InstructionFields& fields, uint32_t target);
    // Its operands of any other shape: fused_branch_inline on the row, out of line.
    template <const BranchSpec& spec>
    bool direct_fused_branch_general(const Instruction& instruction, uint32_t target);
    // The routines of the branch rows, by id (emit_direct takes none of them).
    static void add_branch_routines(std::array<DirectRow, instr_id_count>& table);

    // --- The general path of the binary rows, by family (live_integer_ops.cpp; the loads in
    // live_load_store_ops.cpp) ---
    // The operands mapped (and the LO16 address formed); false, failing the generator, for
    // operands or conversions the path lacks.
    bool map_binary_operands(BinaryStep& step);
    // Emits the row by its family; false where nothing is left to record (the compares record
    // their own write, and a row of no family fails the generator).
    bool binary_family(BinaryStep& step);
    void binary_add_subtract(BinaryStep& step);
    void binary_bitwise(BinaryStep& step);
    void binary_shift(BinaryStep& step);
    void shift_doubleword(BinaryStep& step);
    void binary_compare(BinaryStep& step);
    void binary_load(BinaryStep& step);
    // inst dst, the operand's low 32 bits, as a 32-bit instruction.
    void emit_word_operand(asmjit::InstId inst, const asmjit::x86::Gp& dst, const Operand& src);
    // d = a <inst> b on 32 bits into a held destination, left as a bare word.
    void binary_word_bare(BinaryStep& step, asmjit::InstId inst, bool commutative);
    // A shift by an immediate or by the register's low 5 or 6 bits. The host masks a count in cl
    // to the width of the shifted register itself; a 64-bit shift by a 5-bit count masks it here.
    void emit_shift(const Operand& count, asmjit::InstId inst, const asmjit::x86::Gp& value, int64_t mask);
    // A word shift into a held destination as a bare word; the count is read first, since it may
    // be the destination.
    void shift_word_bare(BinaryStep& step, asmjit::InstId inst);
    // A load of the game memory at `source` (sign- or zero-extended) into d.
    void load_into(const Operand& d, const asmjit::x86::Mem& source, bool sign_extend);

    // --- The reach of game memory (live_load_store_ops.cpp) ---
    // ecx = the low word of the relocated section address plus the target offset; false, failing
    // the generator, for a section beyond the tables.
    bool relocated_address(const InstructionFields& fields);
    // eax = the host offset of (low word of base) + addend, XOR `extra` (3 for bytes, 2 for
    // halfwords). The addend is an immediate or a register.
    // True when only lea formed it: the flags are left as they were.
    bool host_offset(const Operand& base, const Operand& addend, uint32_t extra);
    // The game memory word (or `size` bytes) at base + addend: [rbx + held base + offset] when
    // the base is a held register known zero-extended and the addend an immediate (no code, the
    // flags kept), else host_offset and [rbx + rax + game_displacement]. `flags_kept` as for
    // host_offset.
    asmjit::x86::Mem game_word(const Operand& base, int base_register, const Operand& addend, uint32_t size,
                               bool& flags_kept);
    void unaligned_load(BinaryKind kind, const Operand& base, const Operand& addend, const Operand& dst);
    void unaligned_store(StoreKind kind, const Operand& value);

    // --- Floating point (live_fpu_ops.cpp) ---
    void float_binary_op(const BinaryOpSpec& op, const InstructionFields& fields);
    void float_unary_op(const UnaryOpSpec& op, const InstructionFields& fields);
    // d = a <inst> b, singles or doubles.
    void float_arithmetic(asmjit::InstId inst, bool is_double, const Operand& d, const Operand& a, const Operand& b,
                          bool commutative);
    void float_compare(BinaryKind kind, const Operand& a, const Operand& b);
    // The conversions done by a helper: the source in xmm0, the result in eax or rax.
    void float_helper(const void* helper, bool long_result, const Operand& source, bool source_is_double,
                      OperandKind destination, const InstructionFields& fields);
    // The value as an operand of a scalar instruction: the held register or the memory word or
    // doubleword.
    asmjit::Operand float_source(const Operand& op, bool is_double) const;
    // The held register, or `scratch` loaded with the value.
    asmjit::x86::Xmm float_in_register(const Operand& op, bool is_double, const asmjit::x86::Xmm& scratch);
    void float_load(const asmjit::x86::Xmm& dst, const Operand& src, bool is_double);
    // A single's store keeps the upper half of a held slot.
    void float_store(const Operand& dst, const asmjit::x86::Xmm& src, bool is_double);

    // The plan set for the next function.
    std::optional<std::pair<uint64_t, RegisterPlan>> next_plan_;
    PlanScratch plan_scratch_;
    // emit_direct's routine by id, and the call of each.
    std::array<DirectRow, instr_id_count> direct_rows_;
    std::array<DirectHandler, instr_id_count> direct_handlers_;
};

template <bool (LiveEmitter::*routine)(const Instruction&)>
bool LiveEmitter::direct_handler(LiveEmitter& emitter, const Instruction& instruction) {
    return emitter.unreachable() || (emitter.*routine)(instruction);
}

template <bool (LiveEmitter::*routine)(DirectRow, const Instruction&)>
bool LiveEmitter::direct_row_handler(LiveEmitter& emitter, const Instruction& instruction) {
    return emitter.unreachable() ||
           (emitter.*routine)(emitter.direct_rows_[static_cast<size_t>(instruction.id())], instruction);
}

} // namespace N64Tavric::detail
