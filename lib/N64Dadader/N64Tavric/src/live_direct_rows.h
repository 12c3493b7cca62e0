#pragma once
// The routines the walk's own way in (LiveEmitter::emit_direct) runs for an instruction id, and
// the rows of the operation tables the specialised ones were made for (live_direct.cpp chooses
// them, each family's file defines its own).

#include <cstdint>

#include "op_dispatch.h"

namespace N64Tavric::detail {

// What emit_direct runs for an id.
enum class DirectRoutine : uint8_t {
    none,    // the generator's operations
    nothing, // nop
    binary,  // the row `row` of the binary table
    unary,
    store,
    // The binary rows of the most frequent shapes, each gen_binary_op specialised to its
    // row when compiled (live_binary_op.h): addiu, addu, or, xor, ori, daddu, sll, srl,
    // andi, and, the loads of words, bytes and halfwords and the set-on-less-thans.
    add_immediate,
    add_registers,
    or_registers,
    xor_registers,
    or_immediate,
    add_doubleword_registers,
    shift_left,
    shift_right,
    and_immediate,
    and_registers,
    load_word,
    load_byte,
    load_byte_unsigned,
    load_halfword,
    load_halfword_unsigned,
    less_registers,
    less_registers_unsigned,
    less_immediate,
    less_immediate_unsigned,
    load_fpr_word, // lwc1
    nor_registers,
    subtract_registers, // subu and negu
    add_single,
    subtract_single,
    mul_single,
    div_single,
    // sw and swc1: the store row `row`.
    store_word,
    store_fpr_word,
    // lui and mtc1: the unary row `row`.
    load_upper,
    move_to_fpr_word,
    // The conditional branches emit_direct_fused_branch specialises, last (emit_direct takes
    // none of them).
    branch_equal,
    branch_not_equal,
    branch_greater_equal_zero,
    branch_greater_zero,
    branch_less_equal_zero,
    branch_less_zero,
};
struct DirectRow {
    DirectRoutine routine = DirectRoutine::none;
    uint8_t row = 0;
};

// The rows emit_direct specialises, as the binary table has them.
constexpr BinaryOpSpec direct_spec(BinaryKind kind, OperandKind destination, OperandKind first, OperandKind second,
                                   UnaryKind first_conversion = UnaryKind::copy,
                                   UnaryKind second_conversion = UnaryKind::copy) {
    return {kind, destination, {first_conversion, second_conversion}, {first, second}, false, false};
}
using DirectOperand = OperandKind;
inline constexpr BinaryOpSpec direct_add_immediate =
    direct_spec(BinaryKind::add_word, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
inline constexpr BinaryOpSpec direct_add_registers =
    direct_spec(BinaryKind::add_word, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
inline constexpr BinaryOpSpec direct_or_registers =
    direct_spec(BinaryKind::bit_or, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
inline constexpr BinaryOpSpec direct_xor_registers =
    direct_spec(BinaryKind::bit_xor, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
inline constexpr BinaryOpSpec direct_or_immediate =
    direct_spec(BinaryKind::bit_or, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_u16);
inline constexpr BinaryOpSpec direct_add_doubleword_registers =
    direct_spec(BinaryKind::add_doubleword, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
inline constexpr BinaryOpSpec direct_shift_left =
    direct_spec(BinaryKind::shift_left_word, DirectOperand::rd, DirectOperand::rt, DirectOperand::sa);
inline constexpr BinaryOpSpec direct_shift_right =
    direct_spec(BinaryKind::shift_right_logical_word, DirectOperand::rd, DirectOperand::rt, DirectOperand::sa,
                UnaryKind::unsigned_word);
inline constexpr BinaryOpSpec direct_and_immediate =
    direct_spec(BinaryKind::bit_and, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_u16);
inline constexpr BinaryOpSpec direct_and_registers =
    direct_spec(BinaryKind::bit_and, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
inline constexpr BinaryOpSpec direct_load_word =
    direct_spec(BinaryKind::load_word, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
inline constexpr BinaryOpSpec direct_load_byte =
    direct_spec(BinaryKind::load_byte, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
inline constexpr BinaryOpSpec direct_load_byte_unsigned =
    direct_spec(BinaryKind::load_byte_unsigned, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
inline constexpr BinaryOpSpec direct_load_halfword =
    direct_spec(BinaryKind::load_halfword, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
inline constexpr BinaryOpSpec direct_load_halfword_unsigned =
    direct_spec(BinaryKind::load_halfword_unsigned, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16);
inline constexpr BinaryOpSpec direct_less_registers =
    direct_spec(BinaryKind::less, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt, UnaryKind::signed_doubleword,
                UnaryKind::signed_doubleword);
inline constexpr BinaryOpSpec direct_less_registers_unsigned =
    direct_spec(BinaryKind::less, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt,
                UnaryKind::unsigned_doubleword, UnaryKind::unsigned_doubleword);
inline constexpr BinaryOpSpec direct_less_immediate = direct_spec(
    BinaryKind::less, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16, UnaryKind::signed_doubleword);
inline constexpr BinaryOpSpec direct_less_immediate_unsigned = direct_spec(
    BinaryKind::less, DirectOperand::rt, DirectOperand::rs, DirectOperand::imm_s16, UnaryKind::unsigned_doubleword);
inline constexpr BinaryOpSpec direct_load_fpr_word_spec =
    direct_spec(BinaryKind::load_word, DirectOperand::ft_word, DirectOperand::rs, DirectOperand::imm_s16);
inline constexpr BinaryOpSpec direct_nor_registers =
    direct_spec(BinaryKind::bit_nor, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
inline constexpr BinaryOpSpec direct_subtract_registers =
    direct_spec(BinaryKind::subtract_word, DirectOperand::rd, DirectOperand::rs, DirectOperand::rt);
inline constexpr BinaryOpSpec direct_add_single =
    direct_spec(BinaryKind::add_single, DirectOperand::fd_single, DirectOperand::fs_single, DirectOperand::ft_single);
inline constexpr BinaryOpSpec direct_subtract_single = direct_spec(
    BinaryKind::subtract_single, DirectOperand::fd_single, DirectOperand::fs_single, DirectOperand::ft_single);
inline constexpr BinaryOpSpec direct_mul_single =
    direct_spec(BinaryKind::mul_single, DirectOperand::fd_single, DirectOperand::fs_single, DirectOperand::ft_single);
inline constexpr BinaryOpSpec direct_div_single =
    direct_spec(BinaryKind::div_single, DirectOperand::fd_single, DirectOperand::fs_single, DirectOperand::ft_single);

// The register fields of an instruction word.
inline constexpr int direct_word_rs(uint32_t word) { return static_cast<int>((word >> 21) & 31); }
inline constexpr int direct_word_rt(uint32_t word) { return static_cast<int>((word >> 16) & 31); }
inline constexpr int direct_word_rd(uint32_t word) { return static_cast<int>((word >> 11) & 31); }

} // namespace N64Tavric::detail
