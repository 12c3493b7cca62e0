// The live generator's integer operations: the rows of the binary and unary tables on general
// registers, by their general path (the most frequent shapes go through live_binary_op.h first),
// with their HI16 and LO16 relocations.
//
// Operands in held host registers are used in place: a 32-bit result is formed in eax and
// sign-extended straight into its destination, a 64-bit one is computed in the destination
// itself. A shift right by at least one bit leaves a value whose zero and sign extensions agree,
// so its 32-bit result needs no extension; the generator also remembers, until the next label,
// branch end or call, which registers hold such a value, and negates those on 64 bits.

#include <climits>

#include "live_binary_op.h"
#include "live_emitter.h"
#include "mips_relocations.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

void LiveEmitter::gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    binary_op_inline(op, fields);
}

void LiveEmitter::general_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    if (writes_r0(op.destination, fields)) {
        return;
    }
    if (is_word_kind(op.sources[0]) || is_word_kind(op.sources[1]) ||
        (is_word_kind(op.destination) && op.kind != BinaryKind::load_word)) {
        fail();
        return;
    }
    if (is_float_row(op.kind) || is_float_kind(op.sources[0]) || is_float_kind(op.sources[1])) {
        float_binary_op(op, fields);
        return;
    }
    if (through_odd_pointer(op.destination, fields)) {
        load_odd_pointer();
    }
    const Operand d = map_operand(op.destination, fields);
    const Operand a = map_operand(op.sources[0], fields);
    Operand b = map_operand(op.sources[1], fields);
    if (!d.supported() || !a.supported() || !b.supported()) {
        fail();
        return;
    }
    if (fields.reloc_type != 0) {
        const bool accepted =
            fields.reloc_type == reloc_mips_lo16 && b.kind == Kind::immediate &&
            (op.kind == BinaryKind::add_word || op.kind == BinaryKind::add_doubleword || is_load(op.kind));
        if (!accepted || !relocated_address(fields)) {
            fail();
            return;
        }
        a_.movsx(x86::rcx, x86::cx);
        b = Operand::in_register(x86::rcx);
    }
    const UnaryKind c0 = op.conversions[0];
    const UnaryKind c1 = op.conversions[1];
    if ((c0 != UnaryKind::copy && c0 != UnaryKind::unsigned_word && c0 != UnaryKind::signed_doubleword &&
         c0 != UnaryKind::unsigned_doubleword) ||
        (c1 != UnaryKind::copy && c1 != UnaryKind::signed_doubleword && c1 != UnaryKind::unsigned_doubleword &&
         c1 != UnaryKind::mask_5_bits && c1 != UnaryKind::mask_6_bits)) {
        fail();
        return;
    }
    // The flags a compare left for a branch survive an operation that touches none of them (a
    // move, an address formed by lea, a load): the branch may still jump on them.
    const bool flags_live = flags_at_end();
    // fold applies only to two constants or to a source of zero.
    const bool a_immediate = a.kind == Kind::immediate;
    const bool b_immediate = b.kind == Kind::immediate;
    if (((a_immediate && (b_immediate || a.imm == 0)) || (b_immediate && b.imm == 0)) && fold(op, fields, d, a, b)) {
        // Only a move of a register: a folded constant may be set by an xor, which sets the flags.
        const bool moved = a.kind != Kind::immediate || b.kind != Kind::immediate;
        if (moved) {
            keep_flags(flags_live);
        }
        return;
    }
    bool nonnegative = false;
    bool flags_kept = false;
    bool sign_extended = false;
    bool word = false;
    // Both sources are sign-extended words: their low words decide the result of a word
    // operation, a bitwise one and a comparison alike.
    const bool words_in = known_word(a, op.sources[0], fields) && known_word(b, op.sources[1], fields);
    // A word result lands in the destination's host register as a bare word when the
    // destination is held and is no source the computation still needs.
    const bool held = d.kind == Kind::reg;
    // The operand's low 32 bits as an operand of a 32-bit instruction.
    const auto emit32 = [&](asmjit::InstId inst, const x86::Gp& dst, const Operand& src) {
        switch (src.kind) {
        case Kind::immediate: emit_immediate(inst, dst.r32(), static_cast<int32_t>(src.imm)); break;
        case Kind::memory: emit_register_memory(inst, dst.r32(), src.dword()); break;
        case Kind::reg: emit_rr(inst, dst.r32(), src.reg().r32()); break;
        default: fail(); break;
        }
    };
    // d = a <inst> b on 32 bits into a held destination, left as a bare word.
    const auto binary32 = [&](asmjit::InstId inst, bool commutative) {
        if (a.is_reg(d.reg())) {
            emit32(inst, d.reg(), b);
        } else if (!b.is_reg(d.reg())) {
            load32(d.reg(), a);
            emit32(inst, d.reg(), b);
        } else if (commutative) {
            emit32(inst, d.reg(), a);
        } else {
            load32(x86::eax, a);
            emit32(inst, x86::eax, b);
            a_.mov(d.reg().r32(), x86::eax);
        }
        word = true;
    };

    // A shift by an immediate or by the register's low 5 or 6 bits. The host masks a count in cl
    // to the width of the shifted register itself; a 64-bit shift by a 5-bit count masks it here.
    const auto shift = [&](asmjit::InstId inst, const x86::Gp& value, int64_t mask) {
        if (b.kind == Kind::immediate) {
            emit_immediate(inst, value, static_cast<int32_t>(b.imm & mask));
        } else {
            load32(x86::ecx, b);
            if (value.size() == 8 && mask == 31) {
                a_.and_(x86::ecx, 31);
            }
            a_.emit(inst, value, x86::cl);
        }
    };
    // A word shift into a held destination as a bare word; the count is read first, since it
    // may be the destination.
    const auto shift32 = [&](asmjit::InstId inst) {
        if (b.kind != Kind::immediate) {
            load32(x86::ecx, b);
        }
        if (!a.is_reg(d.reg())) {
            load32(d.reg(), a);
        }
        if (b.kind == Kind::immediate) {
            emit_immediate(inst, d.reg().r32(), static_cast<int32_t>(b.imm & 31));
        } else {
            a_.emit(inst, d.reg().r32(), x86::cl);
        }
        word = true;
    };
    // A load of `size` bytes (sign- or zero-extended) from the host offset in eax into d.
    const auto load_into = [&](const x86::Mem& source, bool sign_extend) {
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        if (source.size() == 4) {
            emit_memory(sign_extend ? MemoryMove::load_sext32 : MemoryMove::load32, target, source);
        } else if (source.size() == 2) {
            emit_memory(sign_extend ? MemoryMove::load_sext16 : MemoryMove::load_zext16, target, source);
        } else {
            emit_memory(sign_extend ? MemoryMove::load_sext8 : MemoryMove::load_zext8, target, source);
        }
        store64(d, target);
    };

    switch (op.kind) {
    case BinaryKind::add_word:
    case BinaryKind::subtract_word: {
        const bool add = op.kind == BinaryKind::add_word;
        sign_extended = true;
        if (held) {
            if (add && a.kind == Kind::reg && b.kind == Kind::immediate) {
                if (a.is_reg(d.reg())) {
                    emit_immediate(x86::Inst::kIdAdd, d.reg().r32(), static_cast<int32_t>(b.imm));
                } else {
                    emit_memory(MemoryMove::address32, d.reg(), x86::ptr(a.reg(), static_cast<int32_t>(b.imm)));
                }
                word = true;
            } else if (add && a.kind == Kind::reg && b.kind == Kind::reg) {
                emit_lea_sum(d.reg().r32(), a.reg(), b.reg());
                word = true;
                flags_kept = true;
            } else if (!add && a.kind == Kind::immediate && a.imm == 0 && b.is_reg(d.reg())) {
                emit_unary(UnaryRegisterOp::neg, d.reg().r32());
                word = true;
            } else {
                binary32(add ? x86::Inst::kIdAdd : x86::Inst::kIdSub, add);
            }
            break;
        }
        if (add && a.kind == Kind::reg && b.kind != Kind::memory) {
            emit_memory(MemoryMove::address32, x86::eax,
                        b.kind == Kind::immediate ? x86::ptr(a.reg(), static_cast<int32_t>(b.imm))
                                                  : x86::ptr(a.reg(), b.reg()));
        } else {
            load32(x86::eax, a);
            emit32(add ? x86::Inst::kIdAdd : x86::Inst::kIdSub, x86::eax, b);
        }
        store_sext32(d, x86::eax);
        break;
    }
    case BinaryKind::add_doubleword: binary64(x86::Inst::kIdAdd, d, a, b, true); break;
    case BinaryKind::subtract_doubleword: binary64(x86::Inst::kIdSub, d, a, b, false); break;
    case BinaryKind::bit_and:
        if (op.sources[1] == OperandKind::imm_u16) {
            // andi: at most 16 bits survive, whatever the register held above its low word.
            const x86::Gp target = held ? d.reg() : x86::rax;
            if (!a.is_reg(target)) {
                load32(target, a);
            }
            if (b.imm != 0xFFFF || !a.is_reg(target)) {
                emit_immediate(x86::Inst::kIdAnd, target.r32(), static_cast<int32_t>(b.imm));
            } else {
                a_.movzx(target.r32(), target.r16());
            }
            store64(d, target);
            nonnegative = true;
            break;
        }
        // Anything and a value in 0 to 2^31 - 1 stays there.
        nonnegative = known_nonnegative(op.sources[0], fields) ||
                      (is_general_register(op.sources[1]) && known_nonnegative(op.sources[1], fields));
        if (held && words_in) {
            binary32(x86::Inst::kIdAnd, true);
            break;
        }
        binary64(x86::Inst::kIdAnd, d, a, b, true);
        sign_extended = words_in;
        break;
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor: {
        const asmjit::InstId inst = op.kind == BinaryKind::bit_or ? x86::Inst::kIdOr : x86::Inst::kIdXor;
        if (held && words_in) {
            binary32(inst, true);
            break;
        }
        binary64(inst, d, a, b, true);
        sign_extended = words_in;
        break;
    }
    case BinaryKind::bit_nor:
        if (held && words_in) {
            binary32(x86::Inst::kIdOr, true);
            emit_unary(UnaryRegisterOp::not_, d.reg().r32());
            break;
        }
        if (d.kind == Kind::reg) {
            binary64(x86::Inst::kIdOr, d, a, b, true);
            emit_unary(UnaryRegisterOp::not_, d.reg());
        } else {
            load64(x86::rax, a);
            emit_op64(x86::Inst::kIdOr, x86::rax, b);
            emit_unary(UnaryRegisterOp::not_, x86::rax);
            store64(d, x86::rax);
        }
        sign_extended = words_in;
        break;
    case BinaryKind::shift_left_word:
        sign_extended = true;
        if (held && !b.is_reg(d.reg())) {
            shift32(x86::Inst::kIdShl);
            break;
        }
        load32(x86::eax, a);
        shift(x86::Inst::kIdShl, x86::eax, 31);
        store_sext32(d, x86::eax);
        break;
    case BinaryKind::shift_right_logical_word:
        sign_extended = true;
        if (b.kind == Kind::immediate && (b.imm & 31) != 0) {
            // At least one bit shifted out: the word's zero extension is its sign extension.
            const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
            if (!a.is_reg(target)) {
                load32(target, a);
            }
            emit_immediate(x86::Inst::kIdShr, target.r32(), static_cast<int32_t>(b.imm & 31));
            store64(d, target);
            nonnegative = true;
            break;
        }
        if (held && !b.is_reg(d.reg())) {
            shift32(x86::Inst::kIdShr);
            break;
        }
        load32(x86::eax, a);
        shift(x86::Inst::kIdShr, x86::eax, 31);
        store_sext32(d, x86::eax);
        break;
    case BinaryKind::shift_right_arithmetic_word:
        sign_extended = true;
        // The whole register shifts, then its low word is kept sign-extended; of a sign-extended
        // word that is the word's own arithmetic shift.
        if (held && !b.is_reg(d.reg()) && known_word(a, op.sources[0], fields)) {
            shift32(x86::Inst::kIdSar);
            break;
        }
        load64(x86::rax, a);
        shift(x86::Inst::kIdSar, x86::rax, 31);
        store_sext32(d, x86::eax);
        break;
    case BinaryKind::shift_left_doubleword:
    case BinaryKind::shift_right_logical_doubleword:
    case BinaryKind::shift_right_arithmetic_doubleword: {
        const asmjit::InstId inst = op.kind == BinaryKind::shift_left_doubleword            ? x86::Inst::kIdShl
                                    : op.kind == BinaryKind::shift_right_logical_doubleword ? x86::Inst::kIdShr
                                                                                            : x86::Inst::kIdSar;
        // The count reaches cl before the destination changes: it may be the destination.
        if (b.kind != Kind::immediate) {
            load32(x86::ecx, b);
            b = Operand::in_register(x86::rcx);
        }
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        load64(target, a);
        if (b.kind == Kind::immediate) {
            emit_immediate(inst, target, static_cast<int32_t>(b.imm & 63));
        } else {
            a_.emit(inst, target, x86::cl);
        }
        store64(d, target);
        break;
    }
    case BinaryKind::equal:
    case BinaryKind::not_equal:
    case BinaryKind::less:
    case BinaryKind::less_equal:
    case BinaryKind::greater:
    case BinaryKind::greater_equal: {
        // The flag lands in the destination itself when no operand lives there.
        const x86::Gp flag = d.kind == Kind::reg && !a.is_reg(d.reg()) && !b.is_reg(d.reg()) ? d.reg() : x86::rcx;
        if (words_in) {
            // Sign-extended words compare like their low words, signed or not.
            if (a.kind == Kind::reg) {
                emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
                emit32(x86::Inst::kIdCmp, a.reg(), b);
            } else if (a.kind == Kind::memory && b.kind == Kind::immediate) {
                emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
                a_.cmp(a.dword(), static_cast<int32_t>(b.imm));
            } else {
                load32(x86::eax, a);
                emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
                emit32(x86::Inst::kIdCmp, x86::eax, b);
            }
        } else {
            // Read whole first: a bare word becomes its sign extension before the flag is
            // cleared, which may be in its own host register only when that is no operand.
            if (a.kind == Kind::reg) {
                clean_host(a.reg());
            }
            if (b.kind == Kind::reg) {
                clean_host(b.reg());
            }
            emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
            if (a.kind == Kind::reg) {
                emit_op64(x86::Inst::kIdCmp, a.reg(), b);
            } else {
                load64(x86::rax, a);
                emit_op64(x86::Inst::kIdCmp, x86::rax, b);
            }
        }
        const x86::CondCode condition = condition_of(op.kind, c0 == UnaryKind::signed_doubleword);
        emit_set(condition, flag);
        store64(d, flag);
        note_write(op.destination, fields, true);
        flags_ = FlagState{register_number(op.destination, fields), condition, a_.offset()};
        return;
    }
    case BinaryKind::load_doubleword: {
        host_offset(a, b, 0);
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        emit_memory(MemoryMove::load64, target, game_memory(8));
        emit_immediate(x86::Inst::kIdRol, target, 32);
        store64(d, target);
        break;
    }
    case BinaryKind::load_word: {
        const x86::Mem source = game_word(a, register_number(op.sources[0], fields), b, 4, flags_kept);
        if (is_word_kind(op.destination) && is_narrow(d)) {
            a_.movss(d.xmm(), source);
        } else if (is_word_kind(op.destination) && d.kind == Kind::xmm) {
            // lwc1 into a held slot: its low word, the upper half kept.
            a_.movss(x86::xmm0, source);
            a_.movss(d.xmm(), x86::xmm0);
        } else if (is_word_kind(op.destination)) {
            // lwc1: the word as it is.
            emit_memory(MemoryMove::load32, x86::ecx, source);
            store32(d, x86::ecx);
        } else {
            load_into(source, true);
            sign_extended = true;
        }
        break;
    }
    case BinaryKind::load_word_unsigned:
        host_offset(a, b, 0);
        load_into(game_memory(4), false);
        break;
    case BinaryKind::load_halfword:
        host_offset(a, b, halfword_swizzle);
        load_into(game_memory(2), true);
        sign_extended = true;
        break;
    case BinaryKind::load_halfword_unsigned:
        host_offset(a, b, halfword_swizzle);
        load_into(game_memory(2), false);
        nonnegative = true;
        break;
    case BinaryKind::load_byte:
        host_offset(a, b, byte_swizzle);
        load_into(game_memory(1), true);
        sign_extended = true;
        break;
    case BinaryKind::load_byte_unsigned:
        host_offset(a, b, byte_swizzle);
        load_into(game_memory(1), false);
        nonnegative = true;
        break;
    case BinaryKind::load_doubleword_left:
    case BinaryKind::load_doubleword_right:
    case BinaryKind::load_word_left:
    case BinaryKind::load_word_right:
        if (held) {
            clean_host(d.reg()); // it keeps part of itself, read whole
        }
        unaligned_load(op.kind, a, b, d);
        break;
    case BinaryKind::always_false:
        a_.xor_(x86::eax, x86::eax);
        store64(d, x86::rax);
        nonnegative = true;
        break;
    default: fail(); return;
    }
    // Every bare word above was written by a 32-bit instruction, which zeroes the upper half.
    note_write(op.destination, fields, nonnegative, sign_extended, word, word);
    if (flags_kept) {
        keep_flags(flags_live);
    }
}

bool LiveEmitter::common_load_upper(const UnaryOpSpec& op, const InstructionFields& fields) {
    // lui without a relocation into a held register: the constant, as the general path below
    // makes it; what mark_written would note first, note_register_write overwrites.
    if (fields.reloc_type != 0 || op.source != OperandKind::imm_u16 || op.destination != OperandKind::rt) {
        return false;
    }
    const int destination = fields.rt & 31;
    if (destination == 0 || plan_.gpr[destination] < 0) {
        return false;
    }
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(fields.imm16)) << 16);
    uint8_t code[8];
    a_.put(code, encode_constant_sign_extended(code, held_gpr(plan_.gpr[destination]).id(), value));
    note_register_write(destination, false, true);
    return true;
}

void LiveEmitter::gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) {
    if (op.kind == UnaryKind::load_upper && common_load_upper(op, fields)) {
        return;
    }
    if (writes_r0(op.destination, fields)) {
        return;
    }
    if (is_word_kind(op.destination) && is_word_kind(op.source)) {
        fail();
        return;
    }
    if (fpr_field_of(op.destination) != FprField::none || fpr_field_of(op.source) != FprField::none) {
        float_unary_op(op, fields);
        return;
    }
    const Operand d = map_operand(op.destination, fields);
    const Operand s = map_operand(op.source, fields);
    if (!d.supported() || !s.supported()) {
        fail();
        return;
    }
    if (fields.reloc_type != 0 && (fields.reloc_type != reloc_mips_hi16 || op.kind != UnaryKind::load_upper ||
                                   op.source != OperandKind::imm_u16)) {
        fail();
        return;
    }
    switch (op.kind) {
    case UnaryKind::copy:
        if (d.kind == Kind::reg) {
            load64(d.reg(), s);
        } else if (s.kind == Kind::reg) {
            store64(d, s.reg());
        } else {
            load64(x86::rax, s);
            store64(d, x86::rax);
        }
        break;
    case UnaryKind::signed_word:
        load_sext32(d.kind == Kind::reg ? d.reg() : x86::rax, s);
        store64(d, d.kind == Kind::reg ? d.reg() : x86::rax);
        break;
    case UnaryKind::load_upper: {
        if (s.kind != Kind::immediate) {
            fail();
            return;
        }
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        if (fields.reloc_type == reloc_mips_hi16) {
            // The upper half that, with the sign-extended low half added, rebuilds the address.
            if (!relocated_address(fields)) {
                return;
            }
            a_.mov(x86::eax, x86::ecx);
            a_.movsx(x86::ecx, x86::cx);
            a_.sub(x86::eax, x86::ecx);
            a_.movsxd(target, x86::eax);
        } else {
            a_.mov(target, static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(s.imm) << 16)));
        }
        store64(d, target);
        break;
    }
    default: fail(); return;
    }
    note_write(op.destination, fields, false, op.kind != UnaryKind::copy);
}

} // namespace N64Tavric::detail
