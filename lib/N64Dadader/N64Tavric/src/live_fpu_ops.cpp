// The live generator's floating-point operations, the status register and the FPU control
// register.
//
// Float arithmetic, compares, square roots, the conversions between formats and the
// truncations are scalar SSE instructions, which obey the host thread's rounding mode as the
// console's FPU obeys its own; a truncation out of the integer's range (or of a NaN) gives the
// most negative integer, as translated game code has it. The conversions in the current
// rounding mode and the round, ceil and floor kinds call a helper (live_fpu_helpers.cpp).
// Negation and absolute value change the sign bit alone, like the console's FPU for every
// operand it accepts. A single is the low word of its slot (for an odd register, the word the
// odd-single pointer reaches): writing one keeps the slot's upper half.
//
// Compares leave 1 or 0 in the FPU condition. An ordered compare is false when an operand is a
// NaN; an unordered one is true.

#include "live_binary_op.h"
#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

namespace {

// Goes by the order of the enumerators: the three ordered double compares must stay contiguous,
// and a kind placed at or after unordered_double counts as double. Reordering BinaryKind without
// checking this would make float_compare read operands at the wrong width.
constexpr bool is_double_compare(BinaryKind kind) {
    return (kind >= BinaryKind::equal_double && kind <= BinaryKind::less_equal_double) ||
           kind >= BinaryKind::unordered_double;
}

// The single kinds of the compares, whatever the width.
BinaryKind compare_shape(BinaryKind kind) {
    // Folding the widths together lets float_compare choose its flag test with one switch. A
    // single kind comes back unchanged through the default, and so does a kind that is no compare,
    // so callers have to pass compares only.
    switch (kind) {
    case BinaryKind::equal_double: return BinaryKind::equal_single;
    case BinaryKind::less_double: return BinaryKind::less_single;
    case BinaryKind::less_equal_double: return BinaryKind::less_equal_single;
    case BinaryKind::unordered_double: return BinaryKind::unordered_single;
    case BinaryKind::unordered_or_equal_double: return BinaryKind::unordered_or_equal_single;
    case BinaryKind::unordered_or_less_double: return BinaryKind::unordered_or_less_single;
    case BinaryKind::unordered_or_less_equal_double: return BinaryKind::unordered_or_less_equal_single;
    default: return kind;
    }
}

// The function's type is erased to a plain address, so the two flags carry what the call still
// needs: how wide a value to load into xmm0, and whether the result is read from rax or eax.
struct Helper {
    const void* function;
    bool is_double; // the argument
    bool long_result;
};

// The helper of a conversion kind, or none.
std::optional<Helper> helper_of(UnaryKind kind) {
    // The flags are written by hand beside each function and the cast hides a mismatch from the
    // compiler. They must follow the signature: convert_l_from_d takes a double and returns 64
    // bits, hence true, true.
    const auto helper = [](auto* function, bool is_double, bool long_result) {
        return Helper{reinterpret_cast<const void*>(function), is_double, long_result};
    };
    switch (kind) {
    case UnaryKind::word_from_single: return helper(&convert_w_from_s, false, false);
    case UnaryKind::word_from_double: return helper(&convert_w_from_d, true, false);
    case UnaryKind::long_from_single: return helper(&convert_l_from_s, false, true);
    case UnaryKind::long_from_double: return helper(&convert_l_from_d, true, true);
    case UnaryKind::round_word_from_single: return helper(&round_w_from_s, false, false);
    case UnaryKind::round_word_from_double: return helper(&round_w_from_d, true, false);
    case UnaryKind::round_long_from_single: return helper(&round_l_from_s, false, true);
    case UnaryKind::round_long_from_double: return helper(&round_l_from_d, true, true);
    case UnaryKind::ceil_word_from_single: return helper(&ceil_w_from_s, false, false);
    case UnaryKind::ceil_word_from_double: return helper(&ceil_w_from_d, true, false);
    case UnaryKind::ceil_long_from_single: return helper(&ceil_l_from_s, false, true);
    case UnaryKind::ceil_long_from_double: return helper(&ceil_l_from_d, true, true);
    case UnaryKind::floor_word_from_single: return helper(&floor_w_from_s, false, false);
    case UnaryKind::floor_word_from_double: return helper(&floor_w_from_d, true, false);
    case UnaryKind::floor_long_from_single: return helper(&floor_l_from_s, false, true);
    case UnaryKind::floor_long_from_double: return helper(&floor_l_from_d, true, true);
    // No helper means float_unary_op emits the operation inline, as it does for the truncations
    // and the conversions between formats.
    default: return std::nullopt;
    }
}

} // namespace

// Gives the operand in the form a scalar instruction takes as its second operand: the held
// register itself, or memory of exactly 4 or 8 bytes. Arithmetic can thus read memory directly,
// without a separate load.
asmjit::Operand LiveEmitter::float_source(const Operand& op, bool is_double) const {
    if (op.kind == Kind::xmm) {
        return op.xmm();
    }
    return is_double ? op.qword() : op.dword();
}

// For an operand that must be a register. The result may be the held slot itself, so the caller
// may read it but not write it; scratch is overwritten only when the operand is in memory.
x86::Xmm LiveEmitter::float_in_register(const Operand& op, bool is_double, const x86::Xmm& scratch) {
    if (op.kind == Kind::xmm) {
        return op.xmm();
    }
    float_load(scratch, op, is_double);
    return scratch;
}

// Fills the whole of dst: a register source is copied entire, and a load from memory clears the
// bits above the value. It therefore suits a scratch register or a narrow slot, but not a wide
// slot whose upper half must survive a single.
void LiveEmitter::float_load(const x86::Xmm& dst, const Operand& src, bool is_double) {
    switch (src.kind) {
    case Kind::xmm:
        if (src.xmm() != dst) {
            a_.movaps(dst, src.xmm());
        }
        break;
    case Kind::memory: is_double ? a_.movsd(dst, src.qword()) : a_.movss(dst, src.dword()); break;
    default: fail(); break;
    }
}

// The counterpart of float_load that respects the rest of the slot: in memory a single writes 4
// bytes only, and in a wide register it merges.
void LiveEmitter::float_store(const Operand& dst, const x86::Xmm& src, bool is_double) {
    switch (dst.kind) {
    case Kind::xmm:
        if (dst.xmm() != src) {
            // A double fills the slot; a single merges into its low word, unless the slot is
            // only ever reached by that word.
            is_double || is_narrow(dst) ? a_.movaps(dst.xmm(), src) : a_.movss(dst.xmm(), src);
        }
        break;
    case Kind::memory: is_double ? a_.movsd(dst.qword(), src) : a_.movss(dst.dword(), src); break;
    default: fail(); break;
    }
}

// Emits d = a op b in the fewest instructions the register overlap allows. With f2 as d: f2 + f4
// is one instruction on f2; f4 + f2 is also one, operands exchanged; f4 - f2 can be neither
// exchanged nor begun by copying f4 over f2, so it goes through xmm0. Scalar arithmetic changes
// only the low element of its register, so working in place keeps the slot's upper half for a
// single.
void LiveEmitter::float_arithmetic(asmjit::InstId inst, bool is_double, const Operand& d, const Operand& a,
                                   const Operand& b, bool commutative) {
    if (d.kind == Kind::xmm) {
        if (a.is_xmm(d.xmm())) {
            a_.emit(inst, d.xmm(), float_source(b, is_double));
            return;
        }
        // The first operand is put in d before b is read, so b must not live in d. A first operand
        // in memory is taken here only for a narrow slot, because the load clears the bits above
        // the single, which a wide slot has to keep.
        if ((a.kind == Kind::xmm || is_narrow(d)) && !b.is_xmm(d.xmm())) {
            // A narrow slot takes the whole first operand, even from memory.
            if (a.kind == Kind::xmm) {
                is_double || is_narrow(d) ? a_.movaps(d.xmm(), a.xmm()) : a_.movss(d.xmm(), a.xmm());
            } else {
                float_load(d.xmm(), a, is_double);
            }
            a_.emit(inst, d.xmm(), float_source(b, is_double));
            return;
        }
        // Here d already holds the second operand. Exchanging the two is right for addition and
        // multiplication only; a subtraction or division goes on to the scratch path.
        if (b.is_xmm(d.xmm()) && commutative) {
            a_.emit(inst, d.xmm(), float_source(a, is_double));
            return;
        }
    }
    // The general path: d is written last, so it may be the same slot as b, or be in memory.
    float_load(x86::xmm0, a, is_double);
    a_.emit(inst, x86::xmm0, float_source(b, is_double));
    float_store(d, x86::xmm0, is_double);
}

// Leaves 1 or 0 in rax for the caller to store. Uses al, cl and, for a first operand in memory,
// xmm0 as scratch.
void LiveEmitter::float_compare(BinaryKind kind, const Operand& a, const Operand& b) {
    const bool is_double = is_double_compare(kind);
    const asmjit::InstId compare = is_double ? x86::Inst::kIdUcomisd : x86::Inst::kIdUcomiss;
    const BinaryKind shape = compare_shape(kind);
    // less and less_equal compare b with a: "above" is false for unordered operands.
    const bool swapped = shape == BinaryKind::less_single || shape == BinaryKind::less_equal_single;
    const Operand& first = swapped ? b : a;
    const Operand& second = swapped ? a : b;
    // The compare instruction takes only its second operand from memory, so the first is brought
    // into a register if it is not in one.
    a_.emit(compare, float_in_register(first, is_double, x86::xmm0), float_source(second, is_double));
    // The compare sets carry for less, zero for equal, none of them for greater, and zero, parity
    // and carry together for unordered. For 1.0 < 2.0 the operands are swapped, 2.0 is compared
    // with 1.0, and "above" gives 1; with a NaN the carry is set and the same test gives 0.
    switch (shape) {
    case BinaryKind::equal_single:
        // Equal and ordered: the zero flag without the parity flag.
        a_.sete(x86::al);
        a_.setnp(x86::cl);
        a_.and_(x86::al, x86::cl);
        break;
    case BinaryKind::less_single: a_.seta(x86::al); break;
    case BinaryKind::less_equal_single: a_.setae(x86::al); break;
    case BinaryKind::unordered_single: a_.setp(x86::al); break;
    // Unordered operands set the zero flag too, so this one test covers both halves of the
    // condition.
    case BinaryKind::unordered_or_equal_single: a_.sete(x86::al); break;
    // Carry is set both for less and for unordered, so the operands stay in their own order here,
    // unlike in the ordered less.
    case BinaryKind::unordered_or_less_single: a_.setb(x86::al); break;
    default: // unordered_or_less_equal
        a_.setbe(x86::al);
        break;
    }
    // The set instructions write al alone. Widening clears the rest of rax as well, since a write
    // to eax zeroes the upper half, and the caller stores all 64 bits.
    a_.movzx(x86::eax, x86::al);
}

// Checks everything it cannot emit first, then hands arithmetic to float_arithmetic and compares
// to float_compare. An operand conversion or a relocation on the instruction makes the generator
// fail rather than emit something approximate.
void LiveEmitter::float_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    if (op.conversions[0] != UnaryKind::copy || op.conversions[1] != UnaryKind::copy || fields.reloc_type != 0) {
        fail();
        return;
    }
    // One load serves all three operands, and it has to come before the code that reads or writes
    // through the pointer.
    if (through_odd_pointer(op.destination, fields) || through_odd_pointer(op.sources[0], fields) ||
        through_odd_pointer(op.sources[1], fields)) {
        load_odd_pointer();
    }
    const Operand d = map_operand(op.destination, fields);
    const Operand a = map_operand(op.sources[0], fields);
    const Operand b = map_operand(op.sources[1], fields);
    if (!d.supported() || !a.supported() || !b.supported()) {
        fail();
        return;
    }
    switch (op.kind) {
    case BinaryKind::add_single: float_arithmetic(x86::Inst::kIdAddss, false, d, a, b, true); return;
    case BinaryKind::add_double: float_arithmetic(x86::Inst::kIdAddsd, true, d, a, b, true); return;
    case BinaryKind::subtract_single: float_arithmetic(x86::Inst::kIdSubss, false, d, a, b, false); return;
    case BinaryKind::subtract_double: float_arithmetic(x86::Inst::kIdSubsd, true, d, a, b, false); return;
    case BinaryKind::mul_single: float_arithmetic(x86::Inst::kIdMulss, false, d, a, b, true); return;
    case BinaryKind::mul_double: float_arithmetic(x86::Inst::kIdMulsd, true, d, a, b, true); return;
    case BinaryKind::div_single: float_arithmetic(x86::Inst::kIdDivss, false, d, a, b, false); return;
    case BinaryKind::div_double: float_arithmetic(x86::Inst::kIdDivsd, true, d, a, b, false); return;
    case BinaryKind::equal_single:
    case BinaryKind::less_single:
    case BinaryKind::less_equal_single:
    case BinaryKind::equal_double:
    case BinaryKind::less_double:
    case BinaryKind::less_equal_double:
    case BinaryKind::unordered_single:
    case BinaryKind::unordered_or_equal_single:
    case BinaryKind::unordered_or_less_single:
    case BinaryKind::unordered_or_less_equal_single:
    case BinaryKind::unordered_double:
    case BinaryKind::unordered_or_equal_double:
    case BinaryKind::unordered_or_less_double:
    case BinaryKind::unordered_or_less_equal_double:
        // The result arrives in rax already widened to 64 bits, so the full store leaves no stale
        // upper half in the destination.
        float_compare(op.kind, a, b);
        store64(d, x86::rax);
        note_write(op.destination, fields, true);
        return;
    case BinaryKind::always_false:
        // Neither operand is read, as the result does not depend on them. Clearing eax clears all
        // of rax, so the 64-bit store writes a plain 0.
        a_.xor_(x86::eax, x86::eax);
        store64(d, x86::rax);
        note_write(op.destination, fields, true);
        return;
    default: fail(); return;
    }
}

// Wraps a host call: the held registers are written back, the argument goes into xmm0, where the
// host calling convention expects the first floating-point argument, and the result is taken from
// rax or eax. The source is read before the call, so it may be the same slot as the destination.
void LiveEmitter::float_helper(const void* helper, bool long_result, const Operand& source, bool source_is_double,
                               OperandKind destination, const InstructionFields& fields) {
    write_back_held();
    float_load(x86::xmm0, source, source_is_double);
    call_host(helper);
    // Must come before the result is stored: reloading afterwards could put the old value back
    // over a destination that is held in a register.
    reload_held();
    // The call kept no scratch register: the pointer is read again.
    if (through_odd_pointer(destination, fields)) {
        load_odd_pointer();
    }
    const Operand d = map_operand(destination, fields);
    // A word result writes only the low word of its slot, while a long fills all 64 bits.
    long_result ? store64(d, x86::rax) : store32(d, x86::eax);
}

// Kinds with a helper go to float_helper and return there; the others are emitted inline by the
// switch and reach note_write at the end.
void LiveEmitter::float_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) {
    if (fields.reloc_type != 0) {
        fail();
        return;
    }
    const std::optional<Helper> helper = helper_of(op.kind);
    // A destination reached through the odd pointer is left out when a helper is used, because the
    // call would destroy the pointer before the store. float_helper loads it again afterwards.
    if (through_odd_pointer(op.source, fields) || (!helper && through_odd_pointer(op.destination, fields))) {
        load_odd_pointer();
    }
    const Operand d = map_operand(op.destination, fields);
    const Operand s = map_operand(op.source, fields);
    if (!d.supported() || !s.supported()) {
        fail();
        return;
    }
    if (helper) {
        float_helper(helper->function, helper->long_result, s, helper->is_double, op.destination, fields);
        return;
    }
    // One word-sized or single operand on either side is enough to make the copy 32 bits wide.
    // Only the copy case uses this.
    const bool narrow = is_word_kind(op.destination) || is_single_operand(op.destination) || is_word_kind(op.source) ||
                        is_single_operand(op.source);
    switch (op.kind) {
    case UnaryKind::copy:
        if (d.kind == Kind::xmm && s.kind == Kind::xmm) {
            if (d.xmm() != s.xmm()) {
                // Between registers movss replaces the low single and keeps the rest, as a wide
                // slot needs. A 64-bit copy, or one into a narrow slot, can move the whole
                // register.
                narrow && !is_narrow(d) ? a_.movss(d.xmm(), s.xmm()) : a_.movaps(d.xmm(), s.xmm());
            }
        } else if (narrow && is_narrow(d) && s.kind == Kind::memory) {
            // Loading movss from memory clears the rest of the register, which only a narrow slot
            // tolerates; a wide one takes the path through eax below.
            a_.movss(d.xmm(), s.dword());
        } else if (narrow) {
            load32(x86::eax, s);
            store32(d, x86::eax);
        } else if (d.kind == Kind::reg) {
            load64(d.reg(), s);
        } else {
            load64(x86::rax, s);
            store64(d, x86::rax);
        }
        break;
    // The word is sign-extended to 64 bits: 0x80000000 becomes 0xFFFFFFFF80000000. With a register
    // destination the extension is made there directly, without going through rax.
    case UnaryKind::fpr_word_to_int: {
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        load_sext32(target, s);
        store64(d, target);
        break;
    }
    // Works on the bits in an integer register, so nothing is rounded and a NaN keeps its payload.
    // Negating 1.0 turns 0x3F800000 into 0xBF800000, and zero becomes negative zero, which
    // subtracting from zero would not give when rounding to nearest.
    case UnaryKind::negate_single:
    case UnaryKind::abs_single:
        load32(x86::eax, s);
        op.kind == UnaryKind::negate_single ? a_.xor_(x86::eax, 0x80000000u) : a_.and_(x86::eax, 0x7FFFFFFF);
        store32(d, x86::eax);
        break;
    case UnaryKind::negate_double:
    case UnaryKind::abs_double:
        load64(x86::rax, s);
        // Flips or clears bit 63 by its number, because a 64-bit mask does not fit the 32-bit
        // immediate of xor and and.
        op.kind == UnaryKind::negate_double ? a_.btc(x86::rax, 63) : a_.btr(x86::rax, 63);
        store64(d, x86::rax);
        break;
    case UnaryKind::sqrt_single:
    case UnaryKind::sqrt_double: {
        const bool is_double = op.kind == UnaryKind::sqrt_double;
        const asmjit::InstId inst = is_double ? x86::Inst::kIdSqrtsd : x86::Inst::kIdSqrtss;
        // In place, the single form changes only the low element, so the slot keeps its upper
        // half. Otherwise the root is made in xmm0 and float_store decides whether to merge.
        if (d.kind == Kind::xmm && s.is_xmm(d.xmm())) {
            a_.emit(inst, d.xmm(), d.xmm());
        } else {
            a_.emit(inst, x86::xmm0, float_source(s, is_double));
            float_store(d, x86::xmm0, is_double);
        }
        break;
    }
    // The word is read as signed. A double holds every word exactly, but a single may round in the
    // thread's mode: 16777217 becomes 16777216 when rounding to nearest.
    case UnaryKind::single_from_word:
    case UnaryKind::double_from_word:
        load32(x86::eax, s);
        if (op.kind == UnaryKind::single_from_word) {
            a_.cvtsi2ss(x86::xmm0, x86::eax);
        } else {
            a_.cvtsi2sd(x86::xmm0, x86::eax);
        }
        float_store(d, x86::xmm0, op.kind == UnaryKind::double_from_word);
        break;
    // Needs the 64-bit register form, so that the whole doubleword is converted. Even a double can
    // round here: 9007199254740993 becomes 9007199254740992 when rounding to nearest.
    case UnaryKind::single_from_long:
    case UnaryKind::double_from_long:
        load64(x86::rax, s);
        if (op.kind == UnaryKind::single_from_long) {
            a_.cvtsi2ss(x86::xmm0, x86::rax);
        } else {
            a_.cvtsi2sd(x86::xmm0, x86::rax);
        }
        float_store(d, x86::xmm0, op.kind == UnaryKind::double_from_long);
        break;
    case UnaryKind::double_from_single:
        a_.emit(x86::Inst::kIdCvtss2sd, x86::xmm0, float_source(s, false));
        float_store(d, x86::xmm0, true);
        break;
    case UnaryKind::single_from_double:
        a_.emit(x86::Inst::kIdCvtsd2ss, x86::xmm0, float_source(s, true));
        float_store(d, x86::xmm0, false);
        break;
    case UnaryKind::truncate_word_from_single:
    case UnaryKind::truncate_word_from_double:
    case UnaryKind::truncate_long_from_single:
    case UnaryKind::truncate_long_from_double: {
        const bool from_double =
            op.kind == UnaryKind::truncate_word_from_double || op.kind == UnaryKind::truncate_long_from_double;
        const bool long_result =
            op.kind == UnaryKind::truncate_long_from_single || op.kind == UnaryKind::truncate_long_from_double;
        // The width of the result register selects the 32-bit or 64-bit conversion, and so the
        // range. 3000000000.0 truncated to a word gives 0x80000000, while to a long it gives
        // 3000000000.
        const x86::Gp result = long_result ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
        a_.emit(from_double ? x86::Inst::kIdCvttsd2si : x86::Inst::kIdCvttss2si, result, float_source(s, from_double));
        long_result ? store64(d, x86::rax) : store32(d, x86::eax);
        break;
    }
    default: fail(); return;
    }
    // Reached by the inline kinds only. The last argument is true just for fpr_word_to_int, the
    // one kind above that sign-extends its result to 64 bits.
    note_write(op.destination, fields, false, op.kind == UnaryKind::fpr_word_to_int);
}

// Calls the host's status reader and stores its 32-bit result sign-extended. Register 0 cannot be
// written on the console, so reading into it emits nothing, not even the call.
void LiveEmitter::gen_read_cop0_status(int reg) {
    if ((reg & 31) == 0) {
        return;
    }
    write_back_held();
    a_.mov(x86::rdi, x86::rbp);
    call_host(reinterpret_cast<const void*>(setup_.cop0_status_read));
    reload_held();
    const InstructionFields fields{.rt = reg};
    const Operand d = map_operand(OperandKind::rt, fields);
    // Stored after reload_held, as in float_helper, so that the reload cannot undo it.
    store_sext32(d, x86::eax);
    note_write(OperandKind::rt, fields, false, true);
}

// Register 0 is not skipped here as it is in the read: as a source it is a valid operand, and the
// call still has to happen. The arguments are rbp in rdi and the value in esi.
void LiveEmitter::gen_write_cop0_status(int reg) {
    write_back_held();
    // The value first: it may sit in rdi.
    load32(x86::esi, map_operand(OperandKind::rt, InstructionFields{.rt = reg}));
    a_.mov(x86::rdi, x86::rbp);
    call_host(reinterpret_cast<const void*>(setup_.cop0_status_write));
    reload_held();
}

// The value comes from the host thread's rounding mode alone, so it is between 0 and 3, for
// instance 1 when rounding toward zero; no other bit of the control register is represented.
void LiveEmitter::gen_read_fpu_control(int reg) {
    if ((reg & 31) == 0) {
        return;
    }
    write_back_held();
    call_host(reinterpret_cast<const void*>(&read_rounding_mode));
    reload_held();
    const InstructionFields fields{.rt = reg};
    store_sext32(map_operand(OperandKind::rt, fields), x86::eax);
    note_write(OperandKind::rt, fields, true);
}

// The whole word is passed, but write_rounding_mode uses only its low two bits: 7 selects code 3,
// downward. The new mode then governs the SSE instructions that run later on the same thread, as
// well as the helpers that use the current mode.
void LiveEmitter::gen_write_fpu_control(int reg) {
    write_back_held();
    load32(x86::edi, map_operand(OperandKind::rt, InstructionFields{.rt = reg}));
    call_host(reinterpret_cast<const void*>(&write_rounding_mode));
    reload_held();
}

// A shortcut that encodes the bytes itself when both registers are held, and otherwise leaves the
// instruction to the table row. What it emits must have the same effect as the narrow copy in
// float_unary_op.
bool LiveEmitter::direct_move_to_fpr_word(DirectRow row, const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int source = direct_word_rt(word);
    const int slot = direct_word_rd(word); // fs
    // An odd register is given -1, the same mark as a slot that is not held, so a single test
    // below sends both to the table.
    const int slot_index = (slot & 1) == 0 ? fn_.plan.fpr[slot] : -1;
    // Register 0 also gets -1, but it needs no held register because its value is made with xor;
    // the test below exempts it.
    const int source_index = source != 0 ? fn_.plan.gpr[source] : -1;
    // An odd register goes through the odd-single pointer.
    if (slot_index < 0 || (source != 0 && source_index < 0)) {
        return direct_table_row(row, instruction);
    }
    // As float_unary_op copies a word: the low word in eax, then into the slot's low word, the
    // rest cleared where the slot is only ever reached by that word, else kept (through xmm0).
    const unsigned xmm = held_xmm(slot_index).id();
    // Bytes are written at the current position and count only once advance is called with their
    // total, so n has to add up every encoder's length.
    uint8_t* const code = a_.place();
    size_t n = source == 0
                   ? encode_register_pair(code, RegisterOp::xor_, x86::Gp::kIdAx, x86::Gp::kIdAx, false)
                   : encode_register_pair(code, RegisterOp::mov, x86::Gp::kIdAx, held_gpr(source_index).id(), false);
    // narrow_xmm has one bit for each xmm register, indexed by the register's own number and not
    // by the slot index.
    if (((fn_.narrow_xmm >> xmm) & 1u) != 0) {
        n += encode_word_to_xmm(code + n, xmm, x86::Gp::kIdAx);
    } else {
        n += encode_word_to_xmm(code + n, 0, x86::Gp::kIdAx);
        n += encode_single_register_move(code + n, xmm, 0);
    }
    a_.advance(n);
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_single_word(const Instruction& instruction) {
    // A kind that is not add, subtract or multiply falls through to division, so this may be
    // instantiated only with the four single arithmetic specs, as float_direct_handler does.
    constexpr SingleOp op = spec.kind == BinaryKind::add_single        ? SingleOp::add
                            : spec.kind == BinaryKind::subtract_single ? SingleOp::sub
                            : spec.kind == BinaryKind::mul_single      ? SingleOp::mul
                                                                       : SingleOp::div;
    constexpr bool commutative = op == SingleOp::add || op == SingleOp::mul;
    const uint32_t word = instruction.word();
    // The destination is in bits 6 to 10. For add.s f6, f2, f4, encoded 0x46041180, shifting by 6
    // and masking gives 6; the first source is f2 and the second f4.
    const int destination = static_cast<int>((word >> 6) & 31);
    const int first = direct_word_rd(word);
    const int second = direct_word_rt(word);
    // Even registers only (an odd one goes through the odd-single pointer), every slot held.
    if (((destination | first | second) & 1) != 0 || fn_.plan.fpr[destination] < 0 || fn_.plan.fpr[first] < 0 ||
        fn_.plan.fpr[second] < 0) {
        return direct_binary<spec>(instruction);
    }
    const unsigned d = held_xmm(fn_.plan.fpr[destination]).id();
    const unsigned a = held_xmm(fn_.plan.fpr[first]).id();
    const unsigned b = held_xmm(fn_.plan.fpr[second]).id();
    // As float_arithmetic makes it in place: a narrow slot takes the whole first operand, any
    // other its low single.
    uint8_t* const code = a_.place();
    size_t n = 0;
    // The same overlap cases as in float_arithmetic, with every operand known to be in a register.
    // This case also covers all three being the same register.
    if (a == d) {
        n = encode_single_arithmetic(code, op, d, b);
    } else if (b != d) {
        n = ((fn_.narrow_xmm >> d) & 1u) != 0 ? encode_vector_move(code, d, a)
                                              : encode_single_register_move(code, d, a);
        n += encode_single_arithmetic(code + n, op, d, b);
    } else if (commutative) {
        // The destination holds the second operand, so the first is applied to it instead.
        n = encode_single_arithmetic(code, op, d, a);
    } else {
        // A case such as f2 = f4 / f2: copying f4 into f2 would destroy the divisor. Nothing has
        // been encoded or advanced yet, so the general routine starts from an untouched position.
        return direct_binary<spec>(instruction);
    }
    a_.advance(n);
    return true;
}

// Gives the shortcut for the four single arithmetic routines and the word move. A null result
// means this file has no shortcut for the routine, so the caller must check for it.
LiveEmitter::DirectHandler LiveEmitter::float_direct_handler(DirectRoutine routine) {
    switch (routine) {
    case DirectRoutine::add_single: return &direct_handler<&LiveEmitter::direct_single_word<direct_add_single>>;
    case DirectRoutine::subtract_single:
        return &direct_handler<&LiveEmitter::direct_single_word<direct_subtract_single>>;
    case DirectRoutine::mul_single: return &direct_handler<&LiveEmitter::direct_single_word<direct_mul_single>>;
    case DirectRoutine::div_single: return &direct_handler<&LiveEmitter::direct_single_word<direct_div_single>>;
    case DirectRoutine::move_to_fpr_word: return &direct_row_handler<&LiveEmitter::direct_move_to_fpr_word>;
    default: return nullptr;
    }
}

} // namespace N64Tavric::detail
