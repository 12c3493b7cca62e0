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
#include "live_binary_step.h"
#include "live_emitter.h"
#include "mips_relocations.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

void LiveEmitter::gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    binary_op_inline(op, fields);
}

// Filters and reroutes first, then maps the operands, tries fold, lets binary_family emit, and
// notes the write last. That order matters: known_word must be asked about the sources before
// note_write changes what is known of the destination, which may be the same register, as in an
// add of a register to itself.
void LiveEmitter::general_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    // A row that writes r0 succeeds without emitting anything, and this includes a load, whose
    // memory is then not read.
    if (writes_r0(op.destination, fields)) {
        return;
    }
    // A word-kind operand is accepted in one place, as the destination of load_word (lwc1);
    // binary_load has the matching cases.
    if (is_word_kind(op.sources[0]) || is_word_kind(op.sources[1]) ||
        (is_word_kind(op.destination) && op.kind != BinaryKind::load_word)) {
        fail();
        return;
    }
    if (is_float_row(op.kind) || is_float_kind(op.sources[0]) || is_float_kind(op.sources[1])) {
        float_binary_op(op, fields);
        return;
    }
    BinaryStep step{op, fields, {}, {}, {}};
    if (!map_binary_operands(step)) {
        return;
    }
    // The flags a compare left for a branch survive an operation that touches none of them (a
    // move, an address formed by lea, a load): the branch may still jump on them.
    const bool flags_live = flags_at_end();
    const Operand& a = step.a;
    const Operand& b = step.b;
    // fold applies only to two constants or to a source of zero.
    const bool a_immediate = a.kind == Kind::immediate;
    const bool b_immediate = b.kind == Kind::immediate;
    // When fold declines, the operands are still as mapped and the general path goes on.
    if (((a_immediate && (b_immediate || a.imm == 0)) || (b_immediate && b.imm == 0)) &&
        fold(op, fields, step.d, a, b)) {
        // Only a move of a register: a folded constant may be set by an xor, which sets the flags.
        const bool moved = a.kind != Kind::immediate || b.kind != Kind::immediate;
        if (moved) {
            keep_flags(flags_live);
        }
        return;
    }
    // True when both sources are known to be sign-extended words, so that their low halves alone
    // decide the result of a bitwise operation or a compare.
    step.words_in = known_word(a, op.sources[0], fields) && known_word(b, op.sources[1], fields);
    step.held = step.d.kind == Kind::reg;
    // False means either that the step failed or that a compare has already noted its write; in
    // both cases nothing more may be noted here.
    if (!binary_family(step)) {
        return;
    }
    // step.word marks a bare word: the held host register has the right low 32 bits but not yet
    // the sign extension above them. It must reach the notes, since a later 64-bit reader has to
    // extend the register first, as binary_compare does through clean_host.
    note_write(op.destination, fields, step.nonnegative, step.sign_extended, step.word, step.word);
    if (step.flags_kept) {
        keep_flags(flags_live);
    }
}

// Fills in d, a and b and rejects what the families do not handle, so that they can emit without
// checking relocations or conversions again. On false, fail has been called.
bool LiveEmitter::map_binary_operands(BinaryStep& step) {
    const BinaryOpSpec& op = step.op;
    const InstructionFields& fields = step.fields;
    if (through_odd_pointer(op.destination, fields)) {
        load_odd_pointer();
    }
    step.d = map_operand(op.destination, fields);
    step.a = map_operand(op.sources[0], fields);
    step.b = map_operand(op.sources[1], fields);
    if (!step.d.supported() || !step.a.supported() || !step.b.supported()) {
        fail();
        return false;
    }
    // A LO16 relocation is accepted on the immediate of an add or a load. The address's low half,
    // sign-extended, replaces the immediate as a register operand in rcx, so the code that follows
    // must not overwrite rcx before it has read b.
    if (fields.reloc_type != 0) {
        const bool accepted =
            fields.reloc_type == reloc_mips_lo16 && step.b.kind == Kind::immediate &&
            (op.kind == BinaryKind::add_word || op.kind == BinaryKind::add_doubleword || is_load(op.kind));
        if (!accepted || !relocated_address(fields)) {
            fail();
            return false;
        }
        a_.movsx(x86::rcx, x86::cx);
        step.b = Operand::in_register(x86::rcx);
    }
    // The families carry these conversions out themselves: the shifts mask their count with 31 or
    // 63, and binary_compare takes its signedness from conversions[0].
    const UnaryKind c0 = op.conversions[0];
    const UnaryKind c1 = op.conversions[1];
    if ((c0 != UnaryKind::copy && c0 != UnaryKind::unsigned_word && c0 != UnaryKind::signed_doubleword &&
         c0 != UnaryKind::unsigned_doubleword) ||
        (c1 != UnaryKind::copy && c1 != UnaryKind::signed_doubleword && c1 != UnaryKind::unsigned_doubleword &&
         c1 != UnaryKind::mask_5_bits && c1 != UnaryKind::mask_6_bits)) {
        fail();
        return false;
    }
    return true;
}

bool LiveEmitter::binary_family(BinaryStep& step) {
    switch (step.op.kind) {
    case BinaryKind::add_word:
    case BinaryKind::subtract_word:
    case BinaryKind::add_doubleword:
    case BinaryKind::subtract_doubleword: binary_add_subtract(step); return true;
    case BinaryKind::bit_and:
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor:
    case BinaryKind::bit_nor: binary_bitwise(step); return true;
    case BinaryKind::shift_left_word:
    case BinaryKind::shift_right_logical_word:
    case BinaryKind::shift_right_arithmetic_word:
    case BinaryKind::shift_left_doubleword:
    case BinaryKind::shift_right_logical_doubleword:
    case BinaryKind::shift_right_arithmetic_doubleword: binary_shift(step); return true;
    case BinaryKind::equal:
    case BinaryKind::not_equal:
    case BinaryKind::less:
    case BinaryKind::less_equal:
    case BinaryKind::greater:
    case BinaryKind::greater_equal: binary_compare(step); return false; // it records its own write
    case BinaryKind::load_doubleword:
    case BinaryKind::load_word:
    case BinaryKind::load_word_unsigned:
    case BinaryKind::load_halfword:
    case BinaryKind::load_halfword_unsigned:
    case BinaryKind::load_byte:
    case BinaryKind::load_byte_unsigned:
    case BinaryKind::load_doubleword_left:
    case BinaryKind::load_doubleword_right:
    case BinaryKind::load_word_left:
    case BinaryKind::load_word_right: binary_load(step); return true;
    case BinaryKind::always_false:
        // The xor overwrites the host flags, so flags_kept is not set on this row.
        a_.xor_(x86::eax, x86::eax);
        store64(step.d, x86::rax);
        step.nonnegative = true;
        return true;
    default: fail(); return false;
    }
}

// Applies a 32-bit instruction to dst and the low word of src. Since it reads no more than 32
// bits, a bare word in a register serves as it is.
void LiveEmitter::emit_word_operand(asmjit::InstId inst, const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate: enc_.emit_immediate(inst, dst.r32(), static_cast<int32_t>(src.imm)); break;
    case Kind::memory: enc_.emit_register_memory(inst, dst.r32(), src.dword()); break;
    case Kind::reg: enc_.emit_rr(inst, dst.r32(), src.reg().r32()); break;
    default: fail(); break;
    }
}

// Computes a 32-bit result directly in the held destination, which must be a register, and leaves
// it there as a bare word without the cost of extending it.
void LiveEmitter::binary_word_bare(BinaryStep& step, asmjit::InstId inst, bool commutative) {
    const Operand& d = step.d;
    const Operand& a = step.a;
    const Operand& b = step.b;
    if (a.is_reg(d.reg())) {
        emit_word_operand(inst, d.reg(), b);
    } else if (!b.is_reg(d.reg())) {
        load32(d.reg(), a);
        emit_word_operand(inst, d.reg(), b);
    } else if (commutative) {
        // The destination already holds b, so operating on it with a gives the same result without
        // a scratch register.
        emit_word_operand(inst, d.reg(), a);
    } else {
        // For d = a - d, loading a into d would destroy b before it is read, so the difference is
        // formed in eax and moved over afterwards.
        load32(x86::eax, a);
        emit_word_operand(inst, x86::eax, b);
        a_.mov(d.reg().r32(), x86::eax);
    }
    step.word = true;
}

void LiveEmitter::binary_add_subtract(BinaryStep& step) {
    const Operand& d = step.d;
    const Operand& a = step.a;
    const Operand& b = step.b;
    // Doubleword sums and differences claim no sign extension, because a 64-bit result need not
    // fit a word. The last argument tells binary64 whether the operands may be swapped.
    if (step.op.kind == BinaryKind::add_doubleword) {
        binary64(x86::Inst::kIdAdd, d, a, b, true);
        return;
    }
    if (step.op.kind == BinaryKind::subtract_doubleword) {
        binary64(x86::Inst::kIdSub, d, a, b, false);
        return;
    }
    const bool add = step.op.kind == BinaryKind::add_word;
    // Holds for the word forms on both routes below. 0x7FFFFFFF + 1 wraps to 0x80000000, which
    // stands for 0xFFFFFFFF80000000 once extended: store_sext32 does this at once, a bare word
    // leaves it for later.
    step.sign_extended = true;
    if (step.held) {
        if (add && a.kind == Kind::reg && b.kind == Kind::immediate) {
            if (a.is_reg(d.reg())) {
                enc_.emit_immediate(x86::Inst::kIdAdd, d.reg().r32(), static_cast<int32_t>(b.imm));
            } else {
                enc_.emit_memory(MemoryMove::address32, d.reg(), x86::ptr(a.reg(), static_cast<int32_t>(b.imm)));
            }
            step.word = true;
        } else if (add && a.kind == Kind::reg && b.kind == Kind::reg) {
            // lea writes the sum to a third register, so d may equal a, b or neither without a
            // copy, and it leaves the flags of an earlier compare alone.
            enc_.emit_lea_sum(d.reg().r32(), a.reg(), b.reg());
            step.word = true;
            step.flags_kept = true;
        } else if (!add && a.kind == Kind::immediate && a.imm == 0 && b.is_reg(d.reg())) {
            // 0 - d is a negation in place, which spares the detour through eax that
            // binary_word_bare would take for a subtraction whose b is the destination.
            enc_.emit_unary(UnaryRegisterOp::neg, d.reg().r32());
            step.word = true;
        } else {
            binary_word_bare(step, add ? x86::Inst::kIdAdd : x86::Inst::kIdSub, add);
        }
        return;
    }
    // The destination is not a held register, so the sum is formed in eax; lea does it in one
    // instruction when a is in a register and b needs no memory read.
    if (add && a.kind == Kind::reg && b.kind != Kind::memory) {
        enc_.emit_memory(MemoryMove::address32, x86::eax,
                         b.kind == Kind::immediate ? x86::ptr(a.reg(), static_cast<int32_t>(b.imm))
                                                   : x86::ptr(a.reg(), b.reg()));
    } else {
        load32(x86::eax, a);
        emit_word_operand(add ? x86::Inst::kIdAdd : x86::Inst::kIdSub, x86::eax, b);
    }
    store_sext32(d, x86::eax);
}

void LiveEmitter::binary_bitwise(BinaryStep& step) {
    const BinaryOpSpec& op = step.op;
    const Operand& d = step.d;
    const Operand& a = step.a;
    const Operand& b = step.b;
    const bool held = step.held;
    const bool words_in = step.words_in;
    switch (op.kind) {
    case BinaryKind::bit_and:
        if (op.sources[1] == OperandKind::imm_u16) {
            // andi: at most 16 bits survive, whatever the register held above its low word.
            const x86::Gp target = held ? d.reg() : x86::rax;
            if (!a.is_reg(target)) {
                load32(target, a);
            }
            // With a mask of 0xFFFF and the source already in place, a movzx of the low 16 bits
            // does the work of the and. Either way the 32-bit write clears the upper half of the
            // register.
            if (b.imm != 0xFFFF || !a.is_reg(target)) {
                enc_.emit_immediate(x86::Inst::kIdAnd, target.r32(), static_cast<int32_t>(b.imm));
            } else {
                a_.movzx(target.r32(), target.r16());
            }
            store64(d, target);
            step.nonnegative = true;
            return;
        }
        // Anything and a value in 0 to 2^31 - 1 stays there.
        step.nonnegative = known_nonnegative(op.sources[0], step.fields) ||
                           (is_general_register(op.sources[1]) && known_nonnegative(op.sources[1], step.fields));
        if (held && words_in) {
            binary_word_bare(step, x86::Inst::kIdAnd, true);
            return;
        }
        binary64(x86::Inst::kIdAnd, d, a, b, true);
        break;
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor: {
        const asmjit::InstId inst = op.kind == BinaryKind::bit_or ? x86::Inst::kIdOr : x86::Inst::kIdXor;
        // In a sign-extended word bits 31 to 63 are equal, and a bitwise operation on two such
        // values keeps them equal, so the low 32 bits determine the whole result.
        if (held && words_in) {
            binary_word_bare(step, inst, true);
            return;
        }
        binary64(inst, d, a, b, true);
        break;
    }
    default: // nor
        if (held && words_in) {
            binary_word_bare(step, x86::Inst::kIdOr, true);
            enc_.emit_unary(UnaryRegisterOp::not_, d.reg().r32());
            return;
        }
        if (d.kind == Kind::reg) {
            binary64(x86::Inst::kIdOr, d, a, b, true);
            enc_.emit_unary(UnaryRegisterOp::not_, d.reg());
        } else {
            // The complement must be taken of the finished or, so both steps run in rax and the
            // destination is written once.
            load64(x86::rax, a);
            emit_op64(x86::Inst::kIdOr, x86::rax, b);
            enc_.emit_unary(UnaryRegisterOp::not_, x86::rax);
            store64(d, x86::rax);
        }
        break;
    }
    step.sign_extended = words_in;
}

// Shifts value in place by count under mask, using ecx for a count that is not constant. value
// must therefore not be rcx.
void LiveEmitter::emit_shift(const Operand& count, asmjit::InstId inst, const x86::Gp& value, int64_t mask) {
    if (count.kind == Kind::immediate) {
        enc_.emit_immediate(inst, value, static_cast<int32_t>(count.imm & mask));
    } else {
        load32(x86::ecx, count);
        // x86 takes a count modulo 64 for a 64-bit shift. A word shift done on the whole register
        // needs it modulo 32, so a count of 33 is cut to 1 here first; on a 32-bit value the
        // processor does this itself.
        if (value.size() == 8 && mask == 31) {
            a_.and_(x86::ecx, 31);
        }
        a_.emit(inst, value, x86::cl);
    }
}

// Shifts in the held destination and leaves a bare word. The count goes to ecx before the
// destination is loaded, and needs no mask because a 32-bit shift uses its low 5 bits.
void LiveEmitter::shift_word_bare(BinaryStep& step, asmjit::InstId inst) {
    const Operand& d = step.d;
    const Operand& b = step.b;
    if (b.kind != Kind::immediate) {
        load32(x86::ecx, b);
    }
    if (!step.a.is_reg(d.reg())) {
        load32(d.reg(), step.a);
    }
    if (b.kind == Kind::immediate) {
        enc_.emit_immediate(inst, d.reg().r32(), static_cast<int32_t>(b.imm & 31));
    } else {
        a_.emit(inst, d.reg().r32(), x86::cl);
    }
    step.word = true;
}

void LiveEmitter::binary_shift(BinaryStep& step) {
    const BinaryKind kind = step.op.kind;
    if (kind == BinaryKind::shift_left_doubleword || kind == BinaryKind::shift_right_logical_doubleword ||
        kind == BinaryKind::shift_right_arithmetic_doubleword) {
        shift_doubleword(step);
        return;
    }
    const Operand& d = step.d;
    const Operand& a = step.a;
    const Operand& b = step.b;
    step.sign_extended = true;
    asmjit::InstId inst = x86::Inst::kIdShl;
    if (kind == BinaryKind::shift_right_logical_word) {
        inst = x86::Inst::kIdShr;
        // 0x80000000 shifted by 1 gives 0x40000000, with bit 31 clear. A count of 0 is left out
        // because bit 31 could then stay set and the result would need a real sign extension.
        if (b.kind == Kind::immediate && (b.imm & 31) != 0) {
            // At least one bit shifted out: the word's zero extension is its sign extension.
            const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
            if (!a.is_reg(target)) {
                load32(target, a);
            }
            enc_.emit_immediate(x86::Inst::kIdShr, target.r32(), static_cast<int32_t>(b.imm & 31));
            store64(d, target);
            step.nonnegative = true;
            return;
        }
    }
    if (kind == BinaryKind::shift_right_arithmetic_word) {
        // The whole register shifts, then its low word is kept sign-extended; of a sign-extended
        // word that is the word's own arithmetic shift.
        if (step.held && !b.is_reg(d.reg()) && known_word(a, step.op.sources[0], step.fields)) {
            shift_word_bare(step, x86::Inst::kIdSar);
            return;
        }
        load64(x86::rax, a);
        emit_shift(b, x86::Inst::kIdSar, x86::rax, 31);
        store_sext32(d, x86::eax);
        return;
    }
    // When the count lives in the destination, the shift runs in eax instead and the destination
    // is written after the count has been read.
    if (step.held && !b.is_reg(d.reg())) {
        shift_word_bare(step, inst);
        return;
    }
    load32(x86::eax, a);
    emit_shift(b, inst, x86::eax, 31);
    store_sext32(d, x86::eax);
}

void LiveEmitter::shift_doubleword(BinaryStep& step) {
    const BinaryKind kind = step.op.kind;
    const asmjit::InstId inst = kind == BinaryKind::shift_left_doubleword            ? x86::Inst::kIdShl
                                : kind == BinaryKind::shift_right_logical_doubleword ? x86::Inst::kIdShr
                                                                                     : x86::Inst::kIdSar;
    // The count reaches cl before the destination changes: it may be the destination.
    if (step.b.kind != Kind::immediate) {
        load32(x86::ecx, step.b);
        // Rebinding b to rcx makes the test below take the cl branch, where the processor reduces
        // the count modulo 64 as the constant branch does with its mask.
        step.b = Operand::in_register(x86::rcx);
    }
    const Operand& d = step.d;
    const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
    load64(target, step.a);
    if (step.b.kind == Kind::immediate) {
        enc_.emit_immediate(inst, target, static_cast<int32_t>(step.b.imm & 63));
    } else {
        a_.emit(inst, target, x86::cl);
    }
    store64(d, target);
}

// setcc writes a single byte, so the flag register is cleared beforehand, and cleared before the
// cmp because xor changes the flags. Keep the order: xor, cmp, setcc.
void LiveEmitter::binary_compare(BinaryStep& step) {
    const Operand& d = step.d;
    const Operand& a = step.a;
    const Operand& b = step.b;
    // The flag lands in the destination itself when no operand lives there.
    const x86::Gp flag = d.kind == Kind::reg && !a.is_reg(d.reg()) && !b.is_reg(d.reg()) ? d.reg() : x86::rcx;
    // Extension keeps the order even unsigned: 0xFFFFFFFF80000000 is above 0x7FFFFFFF, as
    // 0x80000000 is. Bare words can thus be compared without extending them.
    if (step.words_in) {
        // Sign-extended words compare like their low words, signed or not.
        if (a.kind == Kind::reg) {
            enc_.emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
            emit_word_operand(x86::Inst::kIdCmp, a.reg(), b);
        } else if (a.kind == Kind::memory && b.kind == Kind::immediate) {
            enc_.emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
            a_.cmp(a.dword(), static_cast<int32_t>(b.imm));
        } else {
            load32(x86::eax, a);
            enc_.emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
            emit_word_operand(x86::Inst::kIdCmp, x86::eax, b);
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
        enc_.emit_rr(x86::Inst::kIdXor, flag.r32(), flag.r32());
        if (a.kind == Kind::reg) {
            emit_op64(x86::Inst::kIdCmp, a.reg(), b);
        } else {
            load64(x86::rax, a);
            emit_op64(x86::Inst::kIdCmp, x86::rax, b);
        }
    }
    // The first source's conversion picks the signed or unsigned condition: -1 < 1 holds signed,
    // but unsigned -1 is the largest value and it does not.
    const x86::CondCode condition = condition_of(step.op.kind, step.op.conversions[0] == UnaryKind::signed_doubleword);
    enc_.emit_set(condition, flag);
    store64(d, flag);
    note_write(step.op.destination, step.fields, true);
    // Recorded last, so that the offset is where the compare's code ends; a branch on this
    // register that follows directly can then use the condition instead of testing the register.
    fn_.flags = FlagState{register_number(step.op.destination, step.fields), condition, a_.offset()};
}

// Returns false without having emitted anything when the shape does not fit, and gen_unary_op then
// carries on with its general path.
bool LiveEmitter::common_load_upper(const UnaryOpSpec& op, const InstructionFields& fields) {
    // lui without a relocation into a held register: the constant, as the general path below
    // makes it; what mark_written would note first, note_register_write overwrites.
    if (fields.reloc_type != 0 || op.source != OperandKind::imm_u16 || op.destination != OperandKind::rt) {
        return false;
    }
    const int destination = fields.rt & 31;
    if (destination == 0 || fn_.plan.gpr[destination] < 0) {
        return false;
    }
    // The immediate passes through unsigned types so that its sign does not spread before the
    // shift: 0x8013 becomes 0x80130000, which as an int32_t extends to 0xFFFFFFFF80130000.
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(fields.imm16)) << 16);
    uint8_t code[8];
    a_.put(code, encode_constant_sign_extended(code, held_gpr(fn_.plan.gpr[destination]).id(), value));
    fn_.note_register_write(destination, false, true);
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
    // The one relocation taken here is HI16 on a load_upper with an immediate source.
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
            // x86 has no move from memory to memory, so the value passes through rax.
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
            // For the address 0x80128000 the low half extends to -0x8000, and the subtraction
            // leaves 0x80130000. Adding the LO16 part, -0x8000, then gives 0x80128000 again.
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
    // A copy may carry any 64-bit value, so it claims no sign extension; signed_word and
    // load_upper both produce a sign-extended word.
    note_write(op.destination, fields, false, op.kind != UnaryKind::copy);
}

} // namespace N64Tavric::detail
