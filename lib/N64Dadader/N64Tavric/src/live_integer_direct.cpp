// The walk's own routines for the most frequent integer instructions (addiu, addu, or, xor, ori,
// sll, srl, andi, and, nor, subu, the set-on-less-thans and lui): straight from the instruction's
// word, the bytes the general path would emit for the shapes they know, formed in place; the
// general path for any other shape.

#include "live_binary_op.h"
#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

bool LiveEmitter::direct_add_immediate_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    const int source = direct_word_rs(word);
    const int32_t imm = static_cast<int16_t>(word & 0xFFFF);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = fn_.plan.gpr[destination];
    const int source_index = source != 0 ? fn_.plan.gpr[source] : -1;
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (source != 0 && imm != 0) {
        // As common_binary_op: the sum as a bare word, in eax stored sign-extended for a
        // destination kept in the context.
        if (target_index < 0) {
            if (source_index >= 0) {
                n += encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, held_gpr(source_index).id(), -1,
                                        imm);
            } else {
                n += encode_memory_move(code, MemoryMove::load32, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * source);
                n += encode_alu_immediate(code + n, AluOp::add, x86::Gp::kIdAx, false, imm);
            }
            n += encode_sign_extend(code + n, x86::Gp::kIdAx, x86::Gp::kIdAx);
            n += encode_memory_move(code + n, MemoryMove::store64, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * destination);
        } else {
            const unsigned target = held_gpr(target_index).id();
            if (source_index < 0) {
                n += encode_memory_move(code, MemoryMove::load32, target, x86::Gp::kIdBp, -1, 8 * source);
                n += encode_alu_immediate(code + n, AluOp::add, target, false, imm);
            } else if (destination == source) {
                n += encode_alu_immediate(code, AluOp::add, target, false, imm);
            } else {
                n += encode_memory_move(code, MemoryMove::address32, target, held_gpr(source_index).id(), -1, imm);
            }
        }
        a_.advance(n);
        fn_.note_register_write(destination, false, true, true, true);
        return true;
    }
    if (source == 0 && target_index < 0) {
        direct_context_constant(destination, imm);
        return true;
    }
    if (source == 0) {
        // A constant (li) into a held register, as emit_constant encodes it.
        const unsigned target = held_gpr(target_index).id();
        if (imm == 0) {
            n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
        } else if (imm > 0) {
            n = encode_constant_zero_extended(code, target, static_cast<uint32_t>(imm));
        } else {
            n = encode_constant_sign_extended(code, target, imm);
        }
        a_.advance(n);
        fn_.note_register_write(destination, imm >= 0, true);
        return true;
    }
    return direct_binary<direct_add_immediate>(instruction);
}

bool LiveEmitter::direct_or_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rs(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = fn_.plan.gpr[destination];
    const int source_index = source != 0 ? fn_.plan.gpr[source] : -1;
    if (direct_word_rt(word) == 0 && source == 0) {
        // The constant 0 (move from r0), as fold sets it.
        if (target_index < 0) {
            direct_context_constant(destination, 0);
        } else {
            const unsigned target = held_gpr(target_index).id();
            a_.advance(encode_register_pair(a_.place(), RegisterOp::xor_, target, target, false));
            fn_.note_register_write(destination, true, true);
        }
        return true;
    }
    if (direct_word_rt(word) != 0) {
        return direct_bitwise_held<direct_or_registers>(instruction);
    }
    if (source == 0 || (target_index < 0 && source_index < 0)) {
        return direct_binary<direct_or_registers>(instruction);
    }
    // A move (or with r0), as common_binary_op makes it; the flags a compare left survive it.
    const bool flags_live = flags_at_end();
    const uint32_t bit = 1u << source;
    if (target_index < 0) {
        clean(source); // before the store: its own bytes come first
        a_.advance(encode_memory_move(a_.place(), MemoryMove::store64, held_gpr(source_index).id(), x86::Gp::kIdBp, -1,
                                      8 * destination));
        fn_.note_register_write(destination, (fn_.nonnegative & bit) != 0, (fn_.extended & bit) != 0);
    } else if (source_index < 0) {
        a_.advance(encode_memory_move(a_.place(), MemoryMove::load64, held_gpr(target_index).id(), x86::Gp::kIdBp, -1,
                                      8 * source));
        fn_.note_register_write(destination, (fn_.nonnegative & bit) != 0, (fn_.extended & bit) != 0);
    } else {
        // A bare word stays one in its copy.
        if (destination != source) {
            a_.advance(encode_register_pair(a_.place(), RegisterOp::mov, held_gpr(target_index).id(),
                                            held_gpr(source_index).id(), true));
        }
        fn_.note_register_write(destination, (fn_.nonnegative & bit) != 0, (fn_.extended & bit) != 0,
                                (fn_.dirty & bit) != 0, (fn_.zext & bit) != 0);
    }
    keep_flags(flags_live);
    return true;
}

bool LiveEmitter::direct_add_registers_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rs(word);
    const int addend = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = fn_.plan.gpr[destination];
    const int source_index = source != 0 ? fn_.plan.gpr[source] : -1;
    const int addend_index = addend != 0 ? fn_.plan.gpr[addend] : -1;
    if (target_index >= 0 && source != 0 && addend != 0 && (source_index >= 0) != (addend_index >= 0)) {
        // One source held, the other kept in the context: as general_binary_op makes it, the
        // word sum in the destination, a bare word (the flags are not kept).
        const unsigned target = held_gpr(target_index).id();
        uint8_t* const code = a_.place();
        size_t n = 0;
        if (source_index >= 0) {
            if (destination != source) {
                n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
            }
            n += encode_register_memory(code + n, RegisterOp::add, target, x86::Gp::kIdBp, -1, 8 * addend, false);
        } else if (destination != addend) {
            n = encode_memory_move(code, MemoryMove::load32, target, x86::Gp::kIdBp, -1, 8 * source);
            n += encode_register_pair(code + n, RegisterOp::add, target, held_gpr(addend_index).id(), false);
        } else {
            n = encode_register_memory(code, RegisterOp::add, target, x86::Gp::kIdBp, -1, 8 * source, false);
        }
        a_.advance(n);
        fn_.note_register_write(destination, false, true, true, true);
        return true;
    }
    if (target_index < 0 || source_index < 0 || addend_index < 0) {
        return direct_binary<direct_add_registers>(instruction);
    }
    // A sum of two held registers into a third: lea, as common_binary_op makes it; the flags a
    // compare left survive it.
    const bool flags_live = flags_at_end();
    uint8_t* const code = a_.place();
    a_.advance(encode_memory_move(code, MemoryMove::address32, held_gpr(target_index).id(), held_gpr(source_index).id(),
                                  static_cast<int>(held_gpr(addend_index).id()), 0));
    fn_.note_register_write(destination, false, true, true, true);
    keep_flags(flags_live);
    return true;
}

bool LiveEmitter::direct_shift_left_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = fn_.plan.gpr[destination];
    const int source_index = source != 0 ? fn_.plan.gpr[source] : -1;
    if (target_index < 0 || source_index < 0) {
        return direct_binary<direct_shift_left>(instruction);
    }
    // As common_shift_left: the word shifted in the destination, left as a bare word.
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination != source) {
        n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
    }
    n += encode_shift_immediate(code + n, ShiftOp::shl, target, false, static_cast<uint8_t>((word >> 6) & 31));
    a_.advance(n);
    fn_.note_register_write(destination, false, true, true, true);
    return true;
}

void LiveEmitter::direct_context_constant(int destination, int32_t value) {
    uint8_t* const code = a_.place();
    a_.advance(encode_store_immediate(code, x86::Gp::kIdBp, -1, 8 * destination, value, true));
    fn_.note_register_write(destination, value >= 0, true);
}

void LiveEmitter::set_small_constant(int n, uint16_t value) {
    // Code after an unconditional jump and before any label never runs; a write to r0 is dropped.
    if (unreachable() || n == 0) {
        return;
    }
    if (!a_.has_room(direct_code_room)) {
        InstructionFields fields;
        fields.rt = n;
        fields.imm16 = static_cast<int16_t>(value);
        gen_binary_op(binary_op_table.rows()[op_row(InstrId::ori).row].spec, fields);
        return;
    }
    // As common_binary_op makes a constant of a held register, and fold one kept in the context.
    const int target_index = fn_.plan.gpr[n];
    if (target_index < 0) {
        direct_context_constant(n, value);
        return;
    }
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    a_.advance(value == 0 ? encode_register_pair(code, RegisterOp::xor_, target, target, false)
                          : encode_constant_zero_extended(code, target, value));
    fn_.note_register_write(n, true, true);
}

// The held word `source` or'ed with `bits` into the held `destination` on 32 bits, inverted
// after when `invert` is set: ori and not of held sign-extended words, a bare word.
void LiveEmitter::put_held_word_or(int destination, int source, int target_index, int source_index, int32_t bits,
                                   bool invert) {
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination != source) {
        n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
    }
    n += encode_alu_immediate(code + n, AluOp::or_, target, false, bits);
    if (invert) {
        n += encode_unary_register(code + n, UnaryRegisterOp::not_, target, false);
    }
    a_.advance(n);
    fn_.note_register_write(destination, false, false, true, true);
}

bool LiveEmitter::direct_or_immediate_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    const int source = direct_word_rs(word);
    const auto bits = static_cast<int32_t>(word & 0xFFFF);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = fn_.plan.gpr[destination];
    const int source_index = source != 0 ? fn_.plan.gpr[source] : -1;
    // ori of a held sign-extended word into a held register: as general_binary_op makes it, on
    // 32 bits in the destination, a bare word.
    if (bits == 0 || target_index < 0 || source_index < 0 || ((fn_.extended >> source) & 1u) == 0) {
        return direct_binary<direct_or_immediate>(instruction);
    }
    put_held_word_or(destination, source, target_index, source_index, bits, false);
    return true;
}

bool LiveEmitter::direct_nor_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int source = direct_word_rs(word);
    const int second = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    // not: nor of a register and r0, in either order.
    if ((source == 0) == (second == 0)) {
        return direct_binary<direct_nor_registers>(instruction);
    }
    const bool source_first = source != 0;
    const int other = source_first ? source : second;
    const int target_index = fn_.plan.gpr[destination];
    if (target_index < 0) {
        return direct_not_to_context(destination, other, source_first) ||
               direct_binary<direct_nor_registers>(instruction);
    }
    const int other_index = fn_.plan.gpr[other];
    const uint32_t bit = 1u << other;
    // A bare word (always a sign-extended word) is read on 32 bits; a whole value on 64.
    if (other_index < 0 || (fn_.dirty & ~fn_.extended & bit) != 0) {
        return direct_binary<direct_nor_registers>(instruction);
    }
    const unsigned target = held_gpr(target_index).id();
    const unsigned from = held_gpr(other_index).id();
    if ((fn_.extended & bit) != 0) {
        // Of a held sign-extended word, as general_binary_op makes it on 32 bits, a bare word:
        // the word or'ed with the immediate 0 (copied first, or in place), or a cleared
        // destination or'ed with the word, then the not.
        if (source_first) {
            put_held_word_or(destination, other, target_index, other_index, 0, true);
            return true;
        }
        uint8_t* const code = a_.place();
        size_t n = 0;
        if (destination != other) {
            n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
            n += encode_register_pair(code + n, RegisterOp::or_, target, from, false);
        } else {
            n = encode_alu_immediate(code, AluOp::or_, target, false, 0);
        }
        n += encode_unary_register(code + n, UnaryRegisterOp::not_, target, false);
        a_.advance(n);
        fn_.note_register_write(destination, false, false, true, true);
        return true;
    }
    // Of a whole value, as general_binary_op makes it on 64 bits in the destination: the or with
    // 0 in place, else the copy or'ed with 0 or the cleared destination or'ed with the value,
    // then the not.
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination == other) {
        n = encode_alu_immediate(code, AluOp::or_, target, true, 0);
    } else if (source_first) {
        n = encode_register_pair(code, RegisterOp::mov, target, from, true);
        n += encode_alu_immediate(code + n, AluOp::or_, target, true, 0);
    } else {
        n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
        n += encode_register_pair(code + n, RegisterOp::or_, target, from, true);
    }
    n += encode_unary_register(code + n, UnaryRegisterOp::not_, target, true);
    a_.advance(n);
    fn_.note_register_write(destination, false);
    return true;
}

bool LiveEmitter::direct_not_to_context(int destination, int source, bool source_first) {
    const int source_index = fn_.plan.gpr[source];
    if (source_index < 0) {
        return false;
    }
    // As general_binary_op makes it on 64 bits in rax: the held source read whole (a bare word
    // sign-extended in place just before) and or'ed with 0, whichever comes first, then the not,
    // and the store.
    const unsigned from = held_gpr(source_index).id();
    if (!source_first) {
        a_.advance(encode_register_pair(a_.place(), RegisterOp::xor_, x86::Gp::kIdAx, x86::Gp::kIdAx, false));
    }
    clean(source);
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (source_first) {
        n = encode_register_pair(code, RegisterOp::mov, x86::Gp::kIdAx, from, true);
        n += encode_alu_immediate(code + n, AluOp::or_, x86::Gp::kIdAx, true, 0);
    } else {
        n = encode_register_pair(code, RegisterOp::or_, x86::Gp::kIdAx, from, true);
    }
    n += encode_unary_register(code + n, UnaryRegisterOp::not_, x86::Gp::kIdAx, true);
    n += encode_memory_move(code + n, MemoryMove::store64, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * destination);
    a_.advance(n);
    fn_.note_register_write(destination, false, ((fn_.extended >> source) & 1u) != 0);
    return true;
}

bool LiveEmitter::direct_subtract_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int subtrahend = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = fn_.plan.gpr[destination];
    const int subtrahend_index = subtrahend != 0 ? fn_.plan.gpr[subtrahend] : -1;
    // negu (subu from r0) of a held register into a held one: as general_binary_op makes it,
    // neg in place or the difference from a cleared destination, a bare word.
    if (direct_word_rs(word) != 0 || target_index < 0 || subtrahend_index < 0) {
        return direct_binary<direct_subtract_registers>(instruction);
    }
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination == subtrahend) {
        n = encode_unary_register(code, UnaryRegisterOp::neg, target, false);
    } else {
        n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
        n += encode_register_pair(code + n, RegisterOp::sub, target, held_gpr(subtrahend_index).id(), false);
    }
    a_.advance(n);
    fn_.note_register_write(destination, false, true, true, true);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_bitwise_held(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rd(word);
    const int first = direct_word_rs(word);
    const int second = direct_word_rt(word);
    const int target_index = fn_.plan.gpr[destination];
    const int first_index = fn_.plan.gpr[first];
    const int second_index = fn_.plan.gpr[second];
    // Both sources sign-extended words (r0 is never held), as common_bitwise makes it.
    const uint32_t words = (1u << first) | (1u << second);
    if (target_index < 0 || first_index < 0 || second_index < 0 || (fn_.extended & words) != words ||
        destination == 0 || first == 0 || second == 0) {
        return direct_binary<spec>(instruction);
    }
    constexpr RegisterOp inst = spec.kind == BinaryKind::bit_and  ? RegisterOp::and_
                                : spec.kind == BinaryKind::bit_or ? RegisterOp::or_
                                                                  : RegisterOp::xor_;
    const bool nonnegative = spec.kind == BinaryKind::bit_and && (fn_.nonnegative & words) != 0;
    const unsigned target = held_gpr(target_index).id();
    const unsigned a = held_gpr(first_index).id();
    const unsigned b = held_gpr(second_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (a == target) {
        n = encode_register_pair(code, inst, target, b, false);
    } else if (b != target) {
        n = encode_register_pair(code, RegisterOp::mov, target, a, false);
        n += encode_register_pair(code + n, inst, target, b, false);
    } else {
        n = encode_register_pair(code, inst, target, a, false);
    }
    a_.advance(n);
    fn_.note_register_write(destination, nonnegative, false, true, true);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_mask_held(const Instruction& instruction) {
    constexpr bool shift = spec.kind == BinaryKind::shift_right_logical_word;
    const uint32_t word = instruction.word();
    const int destination = shift ? direct_word_rd(word) : direct_word_rt(word);
    const int source = shift ? direct_word_rt(word) : direct_word_rs(word);
    const uint32_t count = (word >> 6) & 31;
    const uint32_t bits = word & 0xFFFF;
    const int target_index = fn_.plan.gpr[destination];
    const int source_index = fn_.plan.gpr[source];
    // As common_mask makes them (r0 is never held): a value from 0 to 2^31 - 1 formed by 32-bit
    // instructions in the destination itself.
    if (target_index < 0 || source_index < 0 || destination == 0 || source == 0 ||
        (shift ? count == 0 : bits == 0 || bits == 0xFFFF)) {
        return direct_binary<spec>(instruction);
    }
    const unsigned target = held_gpr(target_index).id();
    uint8_t* const code = a_.place();
    size_t n = 0;
    if (destination != source) {
        n = encode_register_pair(code, RegisterOp::mov, target, held_gpr(source_index).id(), false);
    }
    n += shift ? encode_shift_immediate(code + n, ShiftOp::shr, target, false, static_cast<uint8_t>(count))
               : encode_alu_immediate(code + n, AluOp::and_, target, false, static_cast<int32_t>(bits));
    a_.advance(n);
    fn_.note_register_write(destination, true, shift);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_compare_held(const Instruction& instruction) {
    constexpr bool immediate = spec.sources[1] == OperandKind::imm_s16;
    constexpr bool signed_compare = spec.conversions[0] == UnaryKind::signed_doubleword;
    const uint32_t word = instruction.word();
    const int destination = immediate ? direct_word_rt(word) : direct_word_rd(word);
    const int first = direct_word_rs(word);
    const int second = direct_word_rt(word);
    const int32_t imm = static_cast<int16_t>(word & 0xFFFF);
    const int target_index = fn_.plan.gpr[destination];
    const int first_index = fn_.plan.gpr[first];
    const int second_index = fn_.plan.gpr[second];
    // As common_compare makes them (r0 is never held): into a held register apart from the held
    // sources, against an immediate other than 0.
    if (target_index < 0 || first_index < 0 || destination == 0 || first == 0 || destination == first ||
        (immediate ? imm == 0 : second == 0 || second_index < 0 || destination == second)) {
        return direct_binary<spec>(instruction);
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
    const unsigned target = held_gpr(target_index).id();
    const unsigned left = held_gpr(first_index).id();
    const x86::CondCode condition = condition_of(BinaryKind::less, signed_compare);
    uint8_t* const code = a_.place();
    size_t n = encode_register_pair(code, RegisterOp::xor_, target, target, false);
    n += immediate ? encode_alu_immediate(code + n, AluOp::cmp, left, !words, imm)
                   : encode_register_pair(code + n, RegisterOp::cmp, left, held_gpr(second_index).id(), !words);
    n += encode_set(code + n, static_cast<unsigned>(condition), target);
    a_.advance(n);
    fn_.note_register_write(destination, true);
    fn_.flags = FlagState{destination, condition, a_.offset()};
    return true;
}

bool LiveEmitter::direct_load_upper(DirectRow row, const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    if (destination == 0) {
        return true; // a write to r0 is dropped
    }
    const int target_index = fn_.plan.gpr[destination];
    if (target_index < 0) {
        return direct_table_row(row, instruction);
    }
    // As common_load_upper: the sign-extended constant.
    const auto value = static_cast<int32_t>((word & 0xFFFF) << 16);
    a_.advance(encode_constant_sign_extended(a_.place(), held_gpr(target_index).id(), value));
    fn_.note_register_write(destination, false, true);
    return true;
}

LiveEmitter::DirectHandler LiveEmitter::integer_direct_handler(DirectRoutine routine) {
    switch (routine) {
    case DirectRoutine::add_immediate: return &direct_handler<&LiveEmitter::direct_add_immediate_word>;
    case DirectRoutine::add_registers: return &direct_handler<&LiveEmitter::direct_add_registers_word>;
    case DirectRoutine::or_registers: return &direct_handler<&LiveEmitter::direct_or_word>;
    case DirectRoutine::xor_registers: return &direct_handler<&LiveEmitter::direct_bitwise_held<direct_xor_registers>>;
    case DirectRoutine::or_immediate: return &direct_handler<&LiveEmitter::direct_or_immediate_word>;
    case DirectRoutine::add_doubleword_registers:
        return &direct_handler<&LiveEmitter::direct_binary<direct_add_doubleword_registers>>;
    case DirectRoutine::shift_left: return &direct_handler<&LiveEmitter::direct_shift_left_word>;
    case DirectRoutine::shift_right: return &direct_handler<&LiveEmitter::direct_mask_held<direct_shift_right>>;
    case DirectRoutine::and_immediate: return &direct_handler<&LiveEmitter::direct_mask_held<direct_and_immediate>>;
    case DirectRoutine::and_registers: return &direct_handler<&LiveEmitter::direct_bitwise_held<direct_and_registers>>;
    case DirectRoutine::less_registers:
        return &direct_handler<&LiveEmitter::direct_compare_held<direct_less_registers>>;
    case DirectRoutine::less_registers_unsigned:
        return &direct_handler<&LiveEmitter::direct_compare_held<direct_less_registers_unsigned>>;
    case DirectRoutine::less_immediate:
        return &direct_handler<&LiveEmitter::direct_compare_held<direct_less_immediate>>;
    case DirectRoutine::less_immediate_unsigned:
        return &direct_handler<&LiveEmitter::direct_compare_held<direct_less_immediate_unsigned>>;
    case DirectRoutine::nor_registers: return &direct_handler<&LiveEmitter::direct_nor_word>;
    case DirectRoutine::subtract_registers: return &direct_handler<&LiveEmitter::direct_subtract_word>;
    case DirectRoutine::load_upper: return &direct_row_handler<&LiveEmitter::direct_load_upper>;
    default: return nullptr;
    }
}

} // namespace N64Tavric::detail
