// The live generator's operands and values: where an operand lives, the loads and stores between
// operands and host registers, the known ranges of guest registers and the bare words they may
// hold, constants and the rows that need no arithmetic (fold).

#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

// Maps the kinds that are not general registers: FPR kinds first, then immediates, hi, lo and the
// FPU condition. An empty Operand means unsupported, which the loads and stores answer with
// fail().
Operand LiveEmitterCore::map_other_operand(OperandKind kind, const InstructionFields& fields) const {
    if (fpr_field_of(kind) != FprField::none) {
        if (kind == OperandKind::fd_high_word || kind == OperandKind::fs_high_word ||
            kind == OperandKind::ft_high_word) {
            return {};
        }
        const int n = fpr_number(kind, fields);
        // Tested before the plan's held registers, so a single or word of an odd FPR goes through
        // memory even if the plan holds that number. rdx must contain the odd-single pointer by
        // the time the operand is used: n = 1 gives [rdx + 0], n = 3 gives [rdx + 16].
        if (through_odd_pointer(kind, fields)) {
            return Operand::memory(x86::rdx, 8 * n - 8);
        }
        if (fn_.plan.fpr[n] >= 0) {
            return Operand::in_xmm(held_xmm(fn_.plan.fpr[n]));
        }
        // Slots are 8 bytes apart in the context, so FPR 2 is at rbp + 256 + 16 = rbp + 272.
        return Operand::memory(x86::rbp, fpr_offset + 8 * n);
    }
    switch (kind) {
    // The cast drops any sign: the bits 0xFFFF become 65535 here.
    case OperandKind::imm_u16: return Operand::immediate(static_cast<uint16_t>(fields.imm16));
    case OperandKind::imm_s16: return Operand::immediate(fields.imm16);
    case OperandKind::sa: return Operand::immediate(fields.sa);
    case OperandKind::sa_plus_32: return Operand::immediate(fields.sa + 32);
    case OperandKind::fpu_condition: return Operand::in_register(x86::r12);
    case OperandKind::hi: return Operand::in_register(x86::r13);
    case OperandKind::lo: return Operand::in_register(x86::r14);
    case OperandKind::zero: return Operand::immediate(0);
    default: return {};
    }
}

// rdx is scratch elsewhere, for instance in multiplications and divisions, so the pointer has to
// be loaded after such code and before the odd operand is touched.
void LiveEmitterCore::load_odd_pointer() {
    enc_.emit_memory(MemoryMove::load64, x86::rdx, x86::qword_ptr(x86::rbp, odd_single_pointer_offset));
}

void LiveEmitterCore::note_write(OperandKind kind, const InstructionFields& fields, bool nonnegative,
                                 bool sign_extended, bool word, bool zero_extended) {
    const int n = register_number(kind, fields);
    // Skips r0, which cannot change, and kinds without a general register, for which the number is
    // -1.
    if (n > 0) {
        fn_.note_register_write(n, nonnegative, sign_extended, word, zero_extended);
    }
}

// True only if the whole 64-bit value is known to equal its low word sign-extended. The immediate
// 0x80000000 does not qualify, since its low word extends to a negative number.
bool LiveEmitterCore::known_word(const Operand& op, OperandKind kind, const InstructionFields& fields) const {
    if (op.kind == Kind::immediate) {
        return op.imm == static_cast<int32_t>(op.imm);
    }
    const int n = register_number(kind, fields);
    return n >= 0 && ((fn_.extended >> n) & 1u) != 0;
}

// Turns a bare word in a held register into the full guest value by sign-extending the register
// onto itself: 0x80000000 becomes 0xFFFFFFFF80000000. The zext bit goes too, as the upper half may
// now be ones.
void LiveEmitterCore::clean(int n) {
    if (n > 0 && ((fn_.dirty >> n) & 1u) != 0) {
        const EncodedMove& extend = enc_.move_code(Move::extend, held_gpr(fn_.plan.gpr[n]).id(), 0);
        a_.put(extend.bytes, extend.size);
        fn_.dirty &= ~(1u << n);
        fn_.zext &= ~(1u << n);
    }
}

// Needed before code reads all 64 bits of a host register; reads of the low word can skip it. The
// id test keeps the index inside the 16 entries looked up here.
void LiveEmitterCore::clean_host(const x86::Gp& reg) {
    if (fn_.dirty != 0 && reg.id() < 16) {
        clean(fn_.guest_of_host[reg.id()]);
    }
}

// Records what a write left in a host register, if that register holds a guest one: word means
// only the low half is meaningful, so the register becomes dirty. Call it after the write is
// emitted, because it replaces what was known of the old value.
void LiveEmitterCore::mark_written(const x86::Gp& reg, bool word) {
    if (reg.id() < 16 && fn_.guest_of_host[reg.id()] > 0) {
        const uint32_t bit = 1u << fn_.guest_of_host[reg.id()];
        fn_.dirty = word ? (fn_.dirty | bit) : (fn_.dirty & ~bit);
        fn_.zext &= ~bit; // until the operation says what it left
    }
}

// Sign-extends the dirty registers outside allowed, and emits nothing if there are none.
void LiveEmitterCore::conform(uint32_t allowed) {
    if ((fn_.dirty & ~allowed) != 0) {
        conform_label_moves(allowed, 0);
    }
}

// allowed is the set of guest registers that may stay bare words, widened the set to be left as
// zero-extended bare words. Bit n stands for guest register n in both.
void LiveEmitterCore::conform_label_moves(uint32_t allowed, uint32_t widened) {
    // The sign extensions in register order, then the 32-bit moves in register order, as clean
    // and emit_rr would emit them one by one, encoded by hand (movsxd as the assembler encodes
    // it) and written at once: in place where the buffer has room for the most there can be,
    // else copied. Only held registers are dirty, and each loop visits each at most once.
    uint8_t local[2 * held_gpr_count * 3];
    const bool in_place = a_.has_room(sizeof local);
    uint8_t* const out = in_place ? a_.place() : local;
    size_t size = 0;
    // The function's encodings, made with its frame moves (prepare_frame_moves).
    const FrameMoves& codes = *frame_codes_;
    const uint32_t bare = fn_.dirty & ~allowed;
    // Clearing the lowest set bit each time visits registers in ascending order. With dirty
    // 0b10110 and allowed 0b00100, bare is 0b10010 and registers 1 and 4 are extended.
    for (uint32_t pending = bare; pending != 0; pending &= pending - 1) {
        std::memcpy(out + size, codes.extend[__builtin_ctz(pending)], 3);
        size += 3;
    }
    // Done before the second loop, which sets bits again: a register in both sets must end up
    // dirty and zero-extended.
    fn_.dirty &= ~bare;
    fn_.zext &= ~bare;
    for (uint32_t pending = widened; pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
        const unsigned id = codes.host[n];
        // A 32-bit move of a register onto itself is not a no-op: it clears the upper half, which
        // makes the zext bit below true.
        size += encode_register_pair(out + size, RegisterOp::mov, id, id, false);
        fn_.dirty |= 1u << n;
        fn_.zext |= 1u << n;
    }
    // In place, the bytes are already in the buffer and only its position has to move past them.
    if (in_place) {
        a_.advance(size);
    } else {
        a_.put(local, size);
    }
}

// The registers that may arrive as bare words at a label, or 0 if nothing is recorded for it,
// which makes conform extend every dirty register.
uint32_t LiveEmitterCore::allowed_at(std::string_view name) const {
    // "L_" and eight hexadecimal digits: the label of an instruction's address.
    if (fn_.word_places == nullptr || fn_.word_places->empty() || name.size() != 10 || name[0] != 'L' ||
        name[1] != '_') {
        return 0;
    }
    uint32_t address = 0;
    for (size_t i = 2; i < 10; i++) {
        const char c = name[i];
        // Characters are not validated, so the digits must be 0-9 and uppercase A-F.
        address = (address << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    // Unsigned, so an address before the function wraps to a huge offset and fails the bound
    // below. With the function at 0x80001000, L_80001010 gives offset 16 and entry 4.
    const uint32_t offset = address - fn_.plan.address;
    if (offset % 4 != 0 || offset / 4 >= fn_.word_places->size()) {
        return 0;
    }
    return (*fn_.word_places)[offset / 4];
}

bool LiveEmitterCore::known_nonnegative(OperandKind kind, const InstructionFields& fields) const {
    const int n = register_number(kind, fields);
    // r0 is zero and needs no bit; -1, for kinds that are not general registers, gives false.
    return n == 0 || (n > 0 && (fn_.nonnegative >> n) & 1u);
}

// Loads the full 64-bit value. A held source is sign-extended first, since its upper half may be
// stale, and stays extended afterwards.
void LiveEmitterCore::load64(const x86::Gp& dst, const Operand& src) {
    if (src.kind == Kind::reg) {
        clean_host(src.reg());
    }
    switch (src.kind) {
    case Kind::immediate:
        if (src.imm == 0) {
            // Writing the 32-bit register clears the upper half as well. Unlike a mov, xor changes
            // the host flags, so no earlier comparison may still be waiting to be used.
            enc_.emit_rr(x86::Inst::kIdXor, dst.r32(), dst.r32());
        } else {
            enc_.emit_constant(dst, src.imm);
        }
        break;
    case Kind::memory: enc_.emit_memory(MemoryMove::load64, dst, src.qword()); break;
    case Kind::reg:
        if (dst != src.reg()) {
            enc_.emit_rr(x86::Inst::kIdMov, dst, src.reg());
        }
        break;
    case Kind::xmm: a_.movq(dst, src.xmm()); break;
    case Kind::unsupported: fail(); break;
    }
    mark_written(dst, false);
}

// Loads the low word zero-extended. The source needs no cleaning because its upper half is not
// read, but a held destination becomes a bare word.
void LiveEmitterCore::load32(const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate:
        if (static_cast<uint32_t>(src.imm) == 0) {
            enc_.emit_rr(x86::Inst::kIdXor, dst.r32(), dst.r32());
        } else {
            enc_.emit_constant(dst.r32(), static_cast<uint32_t>(src.imm));
        }
        break;
    case Kind::memory: enc_.emit_memory(MemoryMove::load32, dst, src.dword()); break;
    case Kind::reg:
        // Emitted even when source and destination are the same register, as the move is what
        // clears the upper half.
        dst.id() < 16 ? enc_.emit_pair(RegisterOp::mov, dst.id(), src.id, false)
                      : enc_.emit_rr(x86::Inst::kIdMov, dst.r32(), src.reg().r32());
        break;
    case Kind::xmm: a_.movd(dst.r32(), src.xmm()); break;
    case Kind::unsupported: fail(); break;
    }
    mark_written(dst, true);
}

// Reads only the low word, so a dirty source can be used as it is, and leaves a full value. With
// the same register on both sides it does the work of clean.
void LiveEmitterCore::load_sext32(const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate: enc_.emit_constant(dst.r64(), static_cast<int32_t>(src.imm)); break;
    case Kind::memory: enc_.emit_memory(MemoryMove::load_sext32, dst, src.dword()); break;
    case Kind::reg: enc_.emit_rr(x86::Inst::kIdMovsxd, dst.r64(), src.reg().r32()); break;
    case Kind::xmm:
        a_.movd(dst.r32(), src.xmm());
        a_.movsxd(dst.r64(), dst.r32());
        break;
    case Kind::unsupported: fail(); break;
    }
    mark_written(dst, false);
}

void LiveEmitterCore::store64(const Operand& dst, const x86::Gp& src) {
    // If src is the destination itself, no code is emitted and the register is just marked as a
    // full value, so the caller must already have computed all 64 bits there.
    if (!dst.is_reg(src)) {
        clean_host(src);
    }
    switch (dst.kind) {
    case Kind::memory: enc_.emit_memory(MemoryMove::store64, src, dst.qword()); break;
    case Kind::reg:
        if (dst.reg() != src) {
            a_.mov(dst.reg(), src);
        }
        break;
    case Kind::xmm: a_.movq(dst.xmm(), src); break;
    default: fail(); break;
    }
    if (dst.kind == Kind::reg) {
        mark_written(dst.reg(), false);
    }
}

// Stores a low word to memory or an FPR slot; a general register as destination fails, since it
// would need an extension (see store_sext32).
void LiveEmitterCore::store32(const Operand& dst, const x86::Gp& src) {
    switch (dst.kind) {
    case Kind::memory: enc_.emit_memory(MemoryMove::store32, src, dst.dword()); break;
    case Kind::xmm:
        // movd zeroes the rest of the xmm register. Where the slot's other half must survive, the
        // word goes through xmm0 and movss replaces only the low 32 bits, which costs the contents
        // of xmm0.
        if (is_narrow(dst)) {
            a_.movd(dst.xmm(), src.r32());
        } else {
            a_.movd(x86::xmm0, src.r32());
            a_.movss(dst.xmm(), x86::xmm0);
        }
        break;
    default: fail(); break;
    }
}

void LiveEmitterCore::store_sext32(const Operand& dst, const x86::Gp& src) {
    if (dst.kind == Kind::reg) {
        enc_.emit_sign_extend(dst.reg(), src);
        return;
    }
    // Extends src in place before storing it, so the caller loses its former upper half.
    enc_.emit_sign_extend(src.r64(), src);
    store64(dst, src.r64());
}

// Both sides are cleaned because a two-operand instruction reads dst as well as src, in all 64
// bits.
void LiveEmitterCore::emit_op64(asmjit::InstId inst, const x86::Gp& dst, const Operand& src) {
    clean_host(dst);
    if (src.kind == Kind::reg) {
        clean_host(src.reg());
    }
    switch (src.kind) {
    // The immediate is narrowed to 32 bits and the processor sign-extends it again, so callers
    // must pass values that fit: 0xFFFFFFFF would act as -1.
    case Kind::immediate: enc_.emit_immediate(inst, dst, static_cast<int32_t>(src.imm)); break;
    case Kind::memory: enc_.emit_register_memory(inst, dst, src.qword()); break;
    case Kind::reg: enc_.emit_rr(inst, dst, src.reg()); break;
    case Kind::xmm:
    case Kind::unsupported: fail(); break;
    }
}

// Emits d = a op b with the fewest moves, given that the host instruction overwrites its first
// operand.
void LiveEmitterCore::binary64(asmjit::InstId inst, const Operand& d, const Operand& a, const Operand& b,
                               bool commutative) {
    if (d.kind == Kind::reg) {
        if (a.is_reg(d.reg())) {
            emit_op64(inst, d.reg(), b);
            return;
        }
        // Loading a into d is possible only while b is not there, or b would be lost before it is
        // used.
        if (!b.is_reg(d.reg())) {
            load64(d.reg(), a);
            emit_op64(inst, d.reg(), b);
            return;
        }
        // Here d already holds b, so d = a + d can be done as d += a. A subtraction d = a - d
        // cannot, and takes the route through rax below.
        if (commutative) {
            emit_op64(inst, d.reg(), a);
            return;
        }
    }
    load64(x86::rax, a);
    emit_op64(inst, x86::rax, b);
    store64(d, x86::rax);
}

// dst must be a general register or memory, as the short store addresses any other kind as [base +
// disp]. May overwrite rax.
void LiveEmitterCore::set_constant(const Operand& dst, int64_t value) {
    if (dst.kind == Kind::reg) {
        value == 0 ? enc_.emit_pair(RegisterOp::xor_, dst.id, dst.id, false) : enc_.emit_constant(dst.reg(), value);
    } else if (value == static_cast<int32_t>(value)) {
        enc_.emit_store_immediate(dst.qword(), static_cast<int32_t>(value));
    } else {
        a_.mov(x86::rax, value);
        store64(dst, x86::rax);
    }
    if (dst.kind == Kind::reg) {
        mark_written(dst.reg(), false);
    }
}

// Returns true if the operation was emitted here as a constant or a move, with its result noted;
// false means nothing was emitted and the caller must generate it.
bool LiveEmitterCore::fold(const BinaryOpSpec& op, const InstructionFields& fields, const Operand& d, const Operand& a,
                           const Operand& b) {
    // Computing in unsigned arithmetic makes overflow wrap. For add_word, 0x7FFFFFFF + 1 is
    // 0x80000000, which word turns into -2147483648.
    const auto word = [](int64_t v) { return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))); };
    const auto wrap = [](uint64_t v) { return static_cast<int64_t>(v); };
    if (a.kind == Kind::immediate && b.kind == Kind::immediate) {
        const uint64_t x = static_cast<uint64_t>(a.imm);
        const uint64_t y = static_cast<uint64_t>(b.imm);
        std::optional<int64_t> value;
        switch (op.kind) {
        case BinaryKind::add_word: value = word(wrap(x + y)); break;
        case BinaryKind::subtract_word: value = word(wrap(x - y)); break;
        case BinaryKind::add_doubleword: value = wrap(x + y); break;
        case BinaryKind::subtract_doubleword: value = wrap(x - y); break;
        case BinaryKind::bit_and: value = wrap(x & y); break;
        case BinaryKind::bit_or: value = wrap(x | y); break;
        case BinaryKind::bit_xor: value = wrap(x ^ y); break;
        case BinaryKind::bit_nor: value = wrap(~(x | y)); break;
        default: return false;
        }
        set_constant(d, *value);
        // Nonnegative here also means within a signed word: 0x100000000 is positive but gets
        // neither flag.
        note_write(op.destination, fields, *value >= 0 && *value <= INT32_MAX, *value == static_cast<int32_t>(*value));
        return true;
    }
    // A move: one source with the identity of the operation as the other.
    const bool a_zero = a.kind == Kind::immediate && a.imm == 0;
    const bool b_zero = b.kind == Kind::immediate && b.imm == 0;
    bool word_move = false;
    switch (op.kind) {
    // Adding zero as a word still sign-extends: a source of 0x180000000 gives 0xFFFFFFFF80000000,
    // so a plain copy would be wrong.
    case BinaryKind::add_word: word_move = true; break;
    case BinaryKind::add_doubleword:
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor: break;
    case BinaryKind::subtract_doubleword:
        // Zero is an identity only on the right; 0 - b is a negation.
        if (!b_zero) {
            return false;
        }
        break;
    default: return false;
    }
    if (!a_zero && !b_zero) {
        return false;
    }
    const Operand& source = b_zero ? a : b;
    const OperandKind source_kind = b_zero ? op.sources[0] : op.sources[1];
    // The source must be a general register, because its number indexes the range bits below and
    // -1 would be an invalid shift.
    if (source.kind == Kind::immediate || !is_general_register(source_kind)) {
        return false;
    }
    if (word_move) {
        if (d.kind == Kind::reg) {
            load_sext32(d.reg(), source);
        } else {
            load_sext32(x86::rax, source);
            store64(d, x86::rax);
        }
        // A source known nonnegative fits a signed word, so the extension leaves its sign
        // unchanged.
        note_write(op.destination, fields, known_nonnegative(source_kind, fields), true);
        return true;
    }
    const int from = register_number(source_kind, fields);
    const bool bare = ((fn_.dirty >> from) & 1u) != 0;
    // Copies directly instead of through load64, which would first extend a bare source. If both
    // are one register, nothing is emitted.
    if (d.kind == Kind::reg && source.kind == Kind::reg) {
        // A bare word stays one in its copy.
        if (!d.is_reg(source.reg())) {
            enc_.emit_rr(x86::Inst::kIdMov, d.reg(), source.reg());
        }
    } else if (d.kind == Kind::reg) {
        load64(d.reg(), source);
    } else if (source.kind == Kind::reg) {
        store64(d, source.reg());
    } else {
        load64(x86::rax, source);
        store64(d, x86::rax);
    }
    // Only a register-to-register copy can carry over a bare word and its zext bit; the other
    // paths extend the value or read it whole from memory.
    const bool copied = d.kind == Kind::reg && source.kind == Kind::reg;
    note_write(op.destination, fields, known_nonnegative(source_kind, fields), ((fn_.extended >> from) & 1u) != 0,
               bare && copied, copied && ((fn_.zext >> from) & 1u) != 0);
    return true;
}

} // namespace N64Tavric::detail
