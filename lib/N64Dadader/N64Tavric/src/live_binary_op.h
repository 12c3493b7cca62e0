#pragma once
// The shared path of the binary rows (LiveEmitter::binary_op_inline): the most frequent integer
// shapes (constants, additions of an immediate, moves, shifts, masks, bitwise operations,
// compares and the aligned loads of words, bytes and halfwords) emitted on held registers as the
// general path would emit them, the general path (live_integer_ops.cpp) for every other. Inline
// wherever a binary row is emitted: gen_binary_op and the walk's own routines (direct_binary).

#include "live_emitter.h"
#include "tavric/rdram.h"

namespace N64Tavric::detail {

constexpr bool is_load(BinaryKind kind) {
    return kind >= BinaryKind::load_doubleword && kind <= BinaryKind::load_word_right;
}

constexpr bool is_float_row(BinaryKind kind) {
    return (kind >= BinaryKind::add_single && kind <= BinaryKind::div_double) ||
           (kind >= BinaryKind::equal_single && kind <= BinaryKind::less_equal_double) ||
           kind >= BinaryKind::unordered_single;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_binary_op(const BinaryOpSpec& op,
                                                                 const InstructionFields& fields) {
    if (fields.reloc_type != 0 || op.conversions[0] != UnaryKind::copy || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination) || !is_general_register(op.sources[0])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int source = register_number(op.sources[0], fields);
    if (destination == 0) {
        return false;
    }
    const bool move_kind =
        op.kind == BinaryKind::bit_or || op.kind == BinaryKind::add_doubleword || op.kind == BinaryKind::bit_xor;
    const bool second_register_zero =
        op.sources[1] == OperandKind::zero ||
        (is_general_register(op.sources[1]) && register_number(op.sources[1], fields) == 0);
    const bool second_immediate_zero =
        (op.sources[1] == OperandKind::imm_s16 || op.sources[1] == OperandKind::imm_u16) && fields.imm16 == 0;
    const bool add_immediate =
        op.kind == BinaryKind::add_word && op.sources[1] == OperandKind::imm_s16 && fields.imm16 != 0 && source != 0;
    if (fn_.plan.gpr[destination] < 0 && add_immediate) {
        // An addition of an immediate into a register kept in the context (addiu sp, sp, -n), as
        // the general path makes it: the sum in eax, by lea from a held source, then stored
        // sign-extended.
        uint8_t code[12];
        if (fn_.plan.gpr[source] >= 0) {
            a_.put(code, encode_memory_move(code, MemoryMove::address32, asmjit::x86::Gp::kIdAx,
                                            held_gpr(fn_.plan.gpr[source]).id(), -1, fields.imm16));
        } else {
            a_.put(code, encode_memory_move(code, MemoryMove::load32, asmjit::x86::Gp::kIdAx, asmjit::x86::Gp::kIdBp,
                                            -1, 8 * source));
            a_.put(code, encode_alu_immediate(code, AluOp::add, asmjit::x86::Gp::kIdAx, false, fields.imm16));
        }
        a_.put(code, encode_sign_extend(code, asmjit::x86::Gp::kIdAx, asmjit::x86::Gp::kIdAx));
        a_.put(code, encode_memory_move(code, MemoryMove::store64, asmjit::x86::Gp::kIdAx, asmjit::x86::Gp::kIdBp, -1,
                                        8 * destination));
        fn_.note_register_write(destination, false, true, true, true);
        return true;
    }
    if (fn_.plan.gpr[destination] < 0) {
        if (!move_kind || !(second_register_zero || second_immediate_zero) || source == 0 || fn_.plan.gpr[source] < 0) {
            return false;
        }
        // A move of a held register into one kept in the context, as fold makes it: the source
        // sign-extended first if it is a bare word. The flags a compare left survive it.
        const bool flags_live = flags_at_end();
        const uint32_t bit = 1u << source;
        clean(source);
        uint8_t store[12];
        a_.put(store, encode_memory_move(store, MemoryMove::store64, held_gpr(fn_.plan.gpr[source]).id(),
                                         asmjit::x86::Gp::kIdBp, -1, 8 * destination));
        fn_.note_register_write(destination, (fn_.nonnegative & bit) != 0, (fn_.extended & bit) != 0);
        keep_flags(flags_live);
        return true;
    }
    // Encoded by hand straight from the register numbers, as emit_rr, emit_constant,
    // emit_immediate and emit_memory would encode the same instructions. The destination's state
    // is all note_register_write's: what mark_written would note first, it overwrites.
    const unsigned target = held_gpr(fn_.plan.gpr[destination]).id();
    const bool immediate = op.sources[1] == OperandKind::imm_s16 || op.sources[1] == OperandKind::imm_u16;
    // The second source is zero: r0, or an immediate of 0.
    const bool second_zero = immediate
                                 ? fields.imm16 == 0
                                 : is_general_register(op.sources[1]) && register_number(op.sources[1], fields) == 0;
    uint8_t code[12];
    if (source == 0 && (immediate || second_zero) &&
        (op.kind == BinaryKind::add_word || op.kind == BinaryKind::bit_or)) {
        // A constant (li): folded as fold does.
        const int64_t value = op.sources[1] == OperandKind::imm_s16   ? int64_t{fields.imm16}
                              : op.sources[1] == OperandKind::imm_u16 ? int64_t{static_cast<uint16_t>(fields.imm16)}
                                                                      : 0;
        if (value == 0) {
            a_.put(code, encode_register_pair(code, RegisterOp::xor_, target, target, false));
        } else {
            enc_.emit_constant(asmjit::x86::gpq(target), value);
        }
        fn_.note_register_write(destination, value >= 0, true);
        return true;
    }
    if (source == 0) {
        return false;
    }
    if (fn_.plan.gpr[source] < 0) {
        if (add_immediate) {
            // An addition of an immediate from a register kept in the context (addiu a0, sp, n)
            // into a held one, as the general path makes it: a bare word.
            a_.put(code, encode_memory_move(code, MemoryMove::load32, target, asmjit::x86::Gp::kIdBp, -1, 8 * source));
            a_.put(code, encode_alu_immediate(code, AluOp::add, target, false, fields.imm16));
            fn_.note_register_write(destination, false, true, true, true);
            return true;
        }
        if (!move_kind || !second_zero) {
            return false;
        }
        // A move of a register kept in the context into a held one, as fold makes it.
        const bool flags_live = flags_at_end();
        const uint32_t bit = 1u << source;
        a_.put(code, encode_memory_move(code, MemoryMove::load64, target, asmjit::x86::Gp::kIdBp, -1, 8 * source));
        fn_.note_register_write(destination, (fn_.nonnegative & bit) != 0, (fn_.extended & bit) != 0);
        keep_flags(flags_live);
        return true;
    }
    const unsigned from = held_gpr(fn_.plan.gpr[source]).id();
    if (op.kind == BinaryKind::add_word && op.sources[1] == OperandKind::imm_s16 && fields.imm16 != 0) {
        // An addition of an immediate from one held register into another.
        a_.put(code, destination == source
                         ? encode_alu_immediate(code, AluOp::add, target, false, fields.imm16)
                         : encode_memory_move(code, MemoryMove::address32, target, from, -1, fields.imm16));
        fn_.note_register_write(destination, false, true, true, true);
        return true;
    }
    if (op.kind == BinaryKind::add_word && is_general_register(op.sources[1])) {
        // A sum of two held registers (addu): lea, as the general path makes it; the flags a
        // compare left survive it.
        const int addend = register_number(op.sources[1], fields);
        if (addend == 0 || fn_.plan.gpr[addend] < 0) {
            return false;
        }
        const bool flags_live = flags_at_end();
        a_.put(code, encode_memory_move(code, MemoryMove::address32, target, from,
                                        static_cast<int>(held_gpr(fn_.plan.gpr[addend]).id()), 0));
        fn_.note_register_write(destination, false, true, true, true);
        keep_flags(flags_live);
        return true;
    }
    if (second_zero &&
        (op.kind == BinaryKind::bit_or || op.kind == BinaryKind::add_doubleword || op.kind == BinaryKind::bit_xor)) {
        // A move of a held register into another, as fold makes it: a bare word stays one.
        // The flags a compare left survive the move.
        const bool flags_live = flags_at_end();
        const uint32_t bit = 1u << source;
        if (destination != source) {
            a_.put(code, encode_register_pair(code, RegisterOp::mov, target, from, true));
        }
        fn_.note_register_write(destination, (fn_.nonnegative & bit) != 0, (fn_.extended & bit) != 0,
                                (fn_.dirty & bit) != 0, (fn_.zext & bit) != 0);
        keep_flags(flags_live);
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_load(const BinaryOpSpec& op, const InstructionFields& fields) {
    // lw, lb, lbu, lh and lhu into a held register from a held base, as the general path makes them.
    if (fields.reloc_type != 0 || op.sources[0] != OperandKind::rs || op.sources[1] != OperandKind::imm_s16 ||
        op.conversions[0] != UnaryKind::copy || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination)) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int base = fields.rs & 31;
    if (destination == 0 || base == 0 || fn_.plan.gpr[destination] < 0 || fn_.plan.gpr[base] < 0) {
        return false;
    }
    const unsigned target = held_gpr(fn_.plan.gpr[destination]).id();
    const unsigned base_id = held_gpr(fn_.plan.gpr[base]).id();
    const int32_t offset = fields.imm16;
    uint8_t code[12];
    if (op.kind == BinaryKind::load_word) {
        // game_word: the base itself as the index when it holds its low word zero-extended, else
        // the host offset in eax by lea. Either way the flags survive.
        const bool flags_live = flags_at_end();
        if (((fn_.zext >> base) & 1u) != 0) {
            a_.put(code, encode_memory_move(code, MemoryMove::load_sext32, target, asmjit::x86::Gp::kIdBx,
                                            static_cast<int>(base_id), offset + game_displacement));
        } else {
            a_.put(code, encode_memory_move(code, MemoryMove::address32, asmjit::x86::Gp::kIdAx, base_id, -1, offset));
            a_.put(code, encode_memory_move(code, MemoryMove::load_sext32, target, asmjit::x86::Gp::kIdBx,
                                            asmjit::x86::Gp::kIdAx, game_displacement));
        }
        fn_.note_register_write(destination, false, true);
        keep_flags(flags_live);
        return true;
    }
    // Bytes and halfwords: host_offset with the unit's swizzle, then the unit sign- or
    // zero-extended; the flags do not survive the swizzle.
    const bool byte = op.kind == BinaryKind::load_byte_unsigned || op.kind == BinaryKind::load_byte;
    const bool sign_extend = op.kind == BinaryKind::load_byte || op.kind == BinaryKind::load_halfword;
    const uint32_t swizzle = byte ? byte_swizzle : halfword_swizzle;
    const MemoryMove move = byte ? (sign_extend ? MemoryMove::load_sext8 : MemoryMove::load_zext8)
                                 : (sign_extend ? MemoryMove::load_sext16 : MemoryMove::load_zext16);
    a_.put(code, encode_memory_move(code, MemoryMove::address32, asmjit::x86::Gp::kIdAx, base_id, -1, offset));
    if (swizzle != 0) {
        a_.put(code,
               encode_alu_immediate(code, AluOp::xor_, asmjit::x86::Gp::kIdAx, false, static_cast<int32_t>(swizzle)));
    }
    a_.put(code,
           encode_memory_move(code, move, target, asmjit::x86::Gp::kIdBx, asmjit::x86::Gp::kIdAx, game_displacement));
    fn_.note_register_write(destination, !sign_extend, sign_extend);
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_compare(const BinaryOpSpec& op,
                                                               const InstructionFields& fields) {
    // slt, sltu, slti and sltiu of a held register and another or an immediate other than 0,
    // into a held register that is neither: the general path's compare (of the low words of
    // sign-extended words, else of the whole registers), the flag set in the destination itself
    // and the flags noted for a branch.
    const UnaryKind c0 = op.conversions[0];
    const UnaryKind c1 = op.conversions[1];
    if (fields.reloc_type != 0 || op.sources[0] != OperandKind::rs || !is_general_register(op.destination) ||
        (c0 != UnaryKind::signed_doubleword && c0 != UnaryKind::unsigned_doubleword) ||
        (c1 != UnaryKind::copy && c1 != UnaryKind::signed_doubleword && c1 != UnaryKind::unsigned_doubleword)) {
        return false;
    }
    const bool immediate = op.sources[1] == OperandKind::imm_s16;
    if (!immediate && op.sources[1] != OperandKind::rt) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int first = fields.rs & 31;
    const int second = immediate ? -1 : fields.rt & 31;
    const auto held = [&](int n) { return n > 0 && fn_.plan.gpr[n] >= 0; };
    if (destination == 0 || fn_.plan.gpr[destination] < 0 || !held(first) || destination == first ||
        (immediate ? fields.imm16 == 0 : !held(second) || destination == second)) {
        return false;
    }
    // Sign-extended words compare like their low words; anything else is read whole, a bare
    // word sign-extended first.
    const bool words = ((fn_.extended >> first) & 1u) != 0 && (immediate || ((fn_.extended >> second) & 1u) != 0);
    if (!words) {
        clean(first);
        if (!immediate) {
            clean(second);
        }
    }
    const unsigned target = held_gpr(fn_.plan.gpr[destination]).id();
    const unsigned left = held_gpr(fn_.plan.gpr[first]).id();
    uint8_t code[8];
    a_.put(code, encode_register_pair(code, RegisterOp::xor_, target, target, false));
    a_.put(code, immediate
                     ? encode_alu_immediate(code, AluOp::cmp, left, !words, fields.imm16)
                     : encode_register_pair(code, RegisterOp::cmp, left, held_gpr(fn_.plan.gpr[second]).id(), !words));
    const asmjit::x86::CondCode condition = condition_of(op.kind, c0 == UnaryKind::signed_doubleword);
    a_.put(code, encode_set(code, static_cast<unsigned>(condition), target));
    fn_.note_register_write(destination, true);
    fn_.flags = FlagState{destination, condition, a_.offset()};
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_shift_left(const BinaryOpSpec& op,
                                                                  const InstructionFields& fields) {
    // sll between held registers: the general path's word shift, left as a bare word.
    if (fields.reloc_type != 0 || op.sources[1] != OperandKind::sa || op.conversions[0] != UnaryKind::copy ||
        op.conversions[1] != UnaryKind::copy || !is_general_register(op.destination) ||
        !is_general_register(op.sources[0])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int source = register_number(op.sources[0], fields);
    if (destination == 0 || source == 0 || fn_.plan.gpr[destination] < 0 || fn_.plan.gpr[source] < 0) {
        return false;
    }
    const unsigned target = held_gpr(fn_.plan.gpr[destination]).id();
    uint8_t code[8];
    if (destination != source) {
        a_.put(code, encode_register_pair(code, RegisterOp::mov, target, held_gpr(fn_.plan.gpr[source]).id(), false));
    }
    a_.put(code, encode_shift_immediate(code, ShiftOp::shl, target, false, static_cast<uint8_t>(fields.sa & 31)));
    fn_.note_register_write(destination, false, true, true, true);
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_mask(const BinaryOpSpec& op, const InstructionFields& fields) {
    // srl: the word shifted right, whose zero and sign extensions agree; andi: at most 16 bits.
    // Either way a whole value from 0 to 2^31 - 1, formed by 32-bit instructions in the
    // destination itself.
    const bool shift = op.kind == BinaryKind::shift_right_logical_word && op.sources[1] == OperandKind::sa &&
                       op.conversions[0] == UnaryKind::unsigned_word;
    const bool mask =
        op.kind == BinaryKind::bit_and && op.sources[1] == OperandKind::imm_u16 && op.conversions[0] == UnaryKind::copy;
    if ((!shift && !mask) || fields.reloc_type != 0 || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination) || !is_general_register(op.sources[0])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int source = register_number(op.sources[0], fields);
    const uint32_t count = static_cast<uint32_t>(fields.sa) & 31;
    const uint16_t bits = static_cast<uint16_t>(fields.imm16);
    if (destination == 0 || source == 0 || fn_.plan.gpr[destination] < 0 || fn_.plan.gpr[source] < 0 ||
        (shift && count == 0) || (mask && (bits == 0 || bits == 0xFFFF))) {
        return false;
    }
    const unsigned target = held_gpr(fn_.plan.gpr[destination]).id();
    uint8_t code[8];
    if (destination != source) {
        a_.put(code, encode_register_pair(code, RegisterOp::mov, target, held_gpr(fn_.plan.gpr[source]).id(), false));
    }
    a_.put(code, shift ? encode_shift_immediate(code, ShiftOp::shr, target, false, static_cast<uint8_t>(count))
                       : encode_alu_immediate(code, AluOp::and_, target, false, bits));
    fn_.note_register_write(destination, true, shift);
    return true;
}

[[gnu::always_inline]] inline bool LiveEmitter::common_bitwise(const BinaryOpSpec& op,
                                                               const InstructionFields& fields) {
    if (fields.reloc_type != 0 || op.conversions[0] != UnaryKind::copy || op.conversions[1] != UnaryKind::copy ||
        !is_general_register(op.destination) || !is_general_register(op.sources[0]) ||
        !is_general_register(op.sources[1])) {
        return false;
    }
    const int destination = register_number(op.destination, fields);
    const int first = register_number(op.sources[0], fields);
    const int second = register_number(op.sources[1], fields);
    // Both sources sign-extended words: their low words decide the result.
    const uint32_t words = (1u << first) | (1u << second);
    if (destination == 0 || first == 0 || second == 0 || fn_.plan.gpr[destination] < 0 || fn_.plan.gpr[first] < 0 ||
        fn_.plan.gpr[second] < 0 || (fn_.extended & words) != words) {
        return false;
    }
    const RegisterOp inst = op.kind == BinaryKind::bit_and  ? RegisterOp::and_
                            : op.kind == BinaryKind::bit_or ? RegisterOp::or_
                                                            : RegisterOp::xor_;
    // Anything and a value in 0 to 2^31 - 1 stays there.
    const bool nonnegative = op.kind == BinaryKind::bit_and && (fn_.nonnegative & words) != 0;
    const unsigned target = held_gpr(fn_.plan.gpr[destination]).id();
    const unsigned a = held_gpr(fn_.plan.gpr[first]).id();
    const unsigned b = held_gpr(fn_.plan.gpr[second]).id();
    // In place when the destination is a source (the operation commutes), else a copy of the
    // first source first.
    if (a == target) {
        enc_.emit_pair(inst, target, b, false);
    } else if (b != target) {
        enc_.emit_pair(RegisterOp::mov, target, a, false);
        enc_.emit_pair(inst, target, b, false);
    } else {
        enc_.emit_pair(inst, target, a, false);
    }
    fn_.note_register_write(destination, nonnegative, false, true, true);
    return true;
}

[[gnu::always_inline]] inline void LiveEmitter::binary_op_inline(const BinaryOpSpec& op,
                                                                 const InstructionFields& fields) {
    bool done = false;
    switch (op.kind) {
    case BinaryKind::add_word:
    case BinaryKind::add_doubleword: done = common_binary_op(op, fields); break;
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor: done = common_binary_op(op, fields) || common_bitwise(op, fields); break;
    case BinaryKind::shift_left_word: done = common_shift_left(op, fields); break;
    case BinaryKind::shift_right_logical_word:
    case BinaryKind::bit_and: done = common_mask(op, fields) || common_bitwise(op, fields); break;
    case BinaryKind::less: done = common_compare(op, fields); break;
    case BinaryKind::load_word:
    case BinaryKind::load_byte:
    case BinaryKind::load_byte_unsigned:
    case BinaryKind::load_halfword:
    case BinaryKind::load_halfword_unsigned: done = common_load(op, fields); break;
    default: break;
    }
    if (!done) {
        general_binary_op(op, fields);
    }
}

// Out of line, as every routine emit_direct reaches: emit_direct itself then needs no frame.
// Reached on reachable code only (see direct_handler).
template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_binary(const Instruction& instruction) {
    binary_op_inline(spec, register_fields(instruction));
    return true;
}

} // namespace N64Tavric::detail
