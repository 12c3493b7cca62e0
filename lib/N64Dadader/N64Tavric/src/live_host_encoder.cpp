// The host instructions the live emitter encodes by hand or once with its own assembler, and
// copies: the moves between held registers and the context, the register pairs, constants and
// memory operands.

#include "live_host_encoder.h"

#include <algorithm>

#include "live_operand.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;

namespace {

// The key of a register of emit_rr: its id and its size (1, 2, 4 or 8 bytes).
uint32_t register_key(const x86::Gp& reg) {
    // Packs a register into six bits, the id above a two-bit size code. For example, id 9 with 4
    // bytes gives (9 << 2) | 2 = 38. The keys built in emit_rr and emit_lea_sum give each register
    // a six-bit field, so a wider result would run into its neighbour.
    const uint32_t size = reg.size();
    const uint32_t size_code = size == 8 ? 3 : size == 4 ? 2 : size == 2 ? 1 : 0;
    return ((reg.id() & 15u) << 2) | size_code;
}

// Must stay a power of two and agree with the shift in put_encoded: 4096 is 2^12, and a 32-bit
// hash shifted right by 20 leaves 12 bits. The probe also wraps with a mask of this count minus
// one.
constexpr size_t pair_code_count = 4096;

// The memory operands the hand encodings cover: [base + index + disp] with 64-bit registers, the
// index other than rsp, no segment and no scale.
bool hand_encoded_memory(const x86::Mem& mem) {
    // An index of rsp is refused because its number in the SIB byte means that there is no index.
    // mem.size() is not tested here, so callers that depend on the operand width check it
    // themselves.
    return mem.baseType() == asmjit::RegType::kX86_Gpq && mem.baseId() < 16 && !mem.hasSegment() && !mem.hasShift() &&
           (!mem.hasIndex() ||
            (mem.indexType() == asmjit::RegType::kX86_Gpq && mem.indexId() < 16 && mem.indexId() != x86::Gp::kIdSp));
}

// The encoders take -1 for no index, since 0 is already the id of rax.
int hand_memory_index(const x86::Mem& mem) { return mem.hasIndex() ? static_cast<int>(mem.indexId()) : -1; }

} // namespace

HostEncoder::HostEncoder(CodeAssembler& a) : a_(a) {
    // One entry for each combination of 7 moves, 16 host registers and 32 context registers. A new
    // Move needs a larger first factor here.
    move_codes_.resize(7 * 16 * 32);
    move_holder_.init(asmjit::Environment::host());
    // Once attached, move_assembler_ writes into the holder's text section, which is where
    // encode_move and put_encoded read the bytes back. It is scratch space, separate from the code
    // going through a_.
    move_holder_.attach(&move_assembler_);
}

const EncodedMove& HostEncoder::encode_move(Move move, uint32_t host, int n) {
    // The table is laid out by move, then host, then n, so host must be below 16 and n below 32. A
    // move of value 1 with host 3 and n 5 lands at (1 * 16 + 3) * 32 + 5 = 613.
    EncodedMove& code = move_codes_[(static_cast<size_t>(move) * 16 + host) * 32 + static_cast<size_t>(n)];
    // Rewinding makes the new instruction overwrite the previous one, so that offset() afterwards
    // is the length of this instruction alone.
    move_assembler_.setOffset(0);
    // Slots are addressed from rbp, which must hold the context when the copied code runs.
    // Register 5 is at rbp + 40. With no address relative to the instruction itself, the bytes
    // work wherever they are copied.
    const x86::Mem gpr_slot = x86::qword_ptr(x86::rbp, 8 * n);
    const x86::Mem fpr_slot = x86::ptr(x86::rbp, fpr_offset + 8 * n);
    const x86::Gp gpr = x86::gpq(host);
    const x86::Xmm xmm = x86::xmm(host);
    switch (move) {
    case Move::load: move_assembler_.mov(gpr, gpr_slot); break;
    case Move::store: move_assembler_.mov(gpr_slot, gpr); break;
    case Move::load_single: move_assembler_.movss(xmm, fpr_slot); break;
    // Writes the low four bytes of the eight-byte slot and leaves the upper four as they were.
    case Move::store_single: move_assembler_.movss(fpr_slot, xmm); break;
    case Move::load_double: move_assembler_.movsd(xmm, fpr_slot); break;
    case Move::store_double: move_assembler_.movsd(fpr_slot, xmm); break;
    // Sign-extends the low half of the register in place. The slot is not used, so the encoding is
    // the same for each n.
    case Move::extend: move_assembler_.movsxd(gpr, gpr.r32()); break;
    }
    code.size = static_cast<uint8_t>(std::min<size_t>(move_assembler_.offset(), sizeof code.bytes));
    // The section's data pointer is fetched after emitting, because the buffer may move when it
    // grows. The bytes must be copied out before the next rewind overwrites them.
    std::memcpy(code.bytes, move_holder_.textSection()->data(), code.size);
    return code;
}

void HostEncoder::emit_rr(asmjit::InstId inst, const x86::Gp& dst, const x86::Gp& src) {
    const uint32_t size = dst.size();
    // The hand encoding has one width for both operands, so mixed sizes and 8- or 16-bit registers
    // take the cached path below.
    if ((size == 8 || size == 4) && src.size() == size && dst.id() < 16 && src.id() < 16) {
        RegisterOp op = RegisterOp::mov;
        bool covered = true;
        switch (inst) {
        case x86::Inst::kIdMov: op = RegisterOp::mov; break;
        case x86::Inst::kIdXor: op = RegisterOp::xor_; break;
        case x86::Inst::kIdAdd: op = RegisterOp::add; break;
        case x86::Inst::kIdSub: op = RegisterOp::sub; break;
        case x86::Inst::kIdAnd: op = RegisterOp::and_; break;
        case x86::Inst::kIdOr: op = RegisterOp::or_; break;
        case x86::Inst::kIdCmp: op = RegisterOp::cmp; break;
        case x86::Inst::kIdTest: op = RegisterOp::test; break;
        default: covered = false; break;
        }
        if (covered) {
            uint8_t code[4];
            // The encoder fills code and returns the length while the arguments are evaluated, so
            // the bytes are in place before put runs.
            a_.put(code, encode_register_pair(code, op, dst.id(), src.id(), size == 8));
            return;
        }
    }
    // Bit 31 keeps every key non-zero; bit 30 marks the lea of a sum.
    put_encoded((1u << 31) | (inst << 12) | (register_key(dst) << 6) | register_key(src), dst, src, nullptr);
}

void HostEncoder::emit_lea_sum(const x86::Gp& dst, const x86::Gp& base, const x86::Gp& index) {
    // A 32-bit destination with 64-bit addresses keeps the low half of base + index, and writing
    // it clears the upper half. Unlike an add, lea leaves the flags and both sources alone.
    if (dst.size() == 4 && base.size() == 8 && index.size() == 8 && dst.id() < 16 && base.id() < 16 &&
        index.id() < 16 && index.id() != x86::Gp::kIdSp) {
        uint8_t code[12];
        a_.put(code,
               encode_memory_move(code, MemoryMove::address32, dst.id(), base.id(), static_cast<int>(index.id()), 0));
        return;
    }
    // The index takes bits 18 to 23, inside the field that holds the instruction id in an emit_rr
    // key. Bit 30 keeps the two kinds of key apart.
    put_encoded((3u << 30) | (register_key(index) << 18) | (register_key(dst) << 6) | register_key(base), dst, base,
                &index);
}

// Picks the shortest of the forms by the value's range. All of them are mov, even for zero, so the
// flags survive.
void HostEncoder::emit_constant(const x86::Gp& dst, int64_t value) {
    const uint32_t id = dst.id();
    // A 4-byte destination accepts 0 to UINT32_MAX here. A negative value such as -1 differs from
    // its unsigned cast and goes to the assembler.
    if (id >= 16 || (dst.size() != 8 && dst.size() != 4) ||
        (dst.size() == 4 && value != static_cast<uint32_t>(value))) {
        a_.mov(dst, value);
        return;
    }
    uint8_t code[7];
    size_t length = 0;
    // Tested before the sign-extended form, so 0x80000000 stays positive in a 64-bit register.
    // Constant 5 in register 9 becomes 41 B9 05 00 00 00.
    if (value >= 0 && value <= UINT32_MAX) {
        // B8+r id: writing the low half clears the upper one.
        if (id >= 8) {
            code[length++] = 0x41;
        }
        code[length++] = static_cast<uint8_t>(0xB8 + (id & 7));
    } else if (value >= INT32_MIN && value < 0 && dst.size() == 8) {
        // REX.W C7 /0 id: the immediate sign-extended.
        code[length++] = static_cast<uint8_t>(0x48 | (id >> 3));
        code[length++] = 0xC7;
        code[length++] = static_cast<uint8_t>(0xC0 | (id & 7));
    } else {
        // What remains needs a full 64-bit immediate.
        a_.mov(dst, value);
        return;
    }
    const uint32_t immediate = static_cast<uint32_t>(value);
    std::memcpy(code + length, &immediate, 4);
    a_.put(code, length + 4);
}

void HostEncoder::emit_immediate(asmjit::InstId inst, const x86::Gp& reg, int32_t imm) {
    const bool wide = reg.size() == 8;
    uint8_t code[8];
    // Zero means that no hand encoding was made, and sends the instruction to the assembler at the
    // end.
    size_t size = 0;
    if (reg.id() < 16 && (wide || reg.size() == 4)) {
        const auto alu = [&](AluOp op) { size = encode_alu_immediate(code, op, reg.id(), wide, imm); };
        const auto shift = [&](ShiftOp op) {
            // A count outside 0 to 63 leaves size at zero, so it is passed on unchanged instead of
            // being cut to a byte.
            if (imm >= 0 && imm < 64) {
                size = encode_shift_immediate(code, op, reg.id(), wide, static_cast<uint8_t>(imm));
            }
        };
        switch (inst) {
        case x86::Inst::kIdAdd: alu(AluOp::add); break;
        case x86::Inst::kIdOr: alu(AluOp::or_); break;
        case x86::Inst::kIdAnd: alu(AluOp::and_); break;
        case x86::Inst::kIdSub: alu(AluOp::sub); break;
        case x86::Inst::kIdXor: alu(AluOp::xor_); break;
        case x86::Inst::kIdCmp: alu(AluOp::cmp); break;
        case x86::Inst::kIdShl: shift(ShiftOp::shl); break;
        case x86::Inst::kIdShr: shift(ShiftOp::shr); break;
        case x86::Inst::kIdSar: shift(ShiftOp::sar); break;
        case x86::Inst::kIdRol: shift(ShiftOp::rol); break;
        default: break;
        }
    }
    if (size != 0) {
        a_.put(code, size);
    } else {
        a_.emit(inst, reg, asmjit::Imm(imm));
    }
}

void HostEncoder::emit_memory(MemoryMove move, const x86::Gp& reg, const x86::Mem& mem) {
    // The memory part repeats the conditions of hand_encoded_memory, so a change to what the
    // encoders accept belongs in both places.
    const bool covered = reg.id() < 16 && mem.baseType() == asmjit::RegType::kX86_Gpq && mem.baseId() < 16 &&
                         !mem.hasSegment() && !mem.hasShift() &&
                         (!mem.hasIndex() || (mem.indexType() == asmjit::RegType::kX86_Gpq && mem.indexId() < 16 &&
                                              mem.indexId() != x86::Gp::kIdSp));
    if (covered) {
        uint8_t code[12];
        // The move alone decides the access width; neither reg.size() nor mem.size() is consulted
        // on this path.
        const size_t size = encode_memory_move(code, move, reg.id(), mem.baseId(),
                                               mem.hasIndex() ? static_cast<int>(mem.indexId()) : -1, mem.offsetLo32());
        a_.put(code, size);
        return;
    }
    switch (move) {
    case MemoryMove::load32: a_.mov(reg.r32(), mem); break;
    case MemoryMove::load64: a_.mov(reg.r64(), mem); break;
    case MemoryMove::store32: a_.mov(mem, reg.r32()); break;
    case MemoryMove::store64: a_.mov(mem, reg.r64()); break;
    case MemoryMove::load_sext32: a_.movsxd(reg.r64(), mem); break;
    case MemoryMove::load_zext8:
    // The 8- and 16-bit loads share one call because the assembler takes the source width from
    // mem, which must therefore carry its size here. The same holds for movsx below.
    case MemoryMove::load_zext16: a_.movzx(reg.r32(), mem); break;
    case MemoryMove::load_sext8:
    case MemoryMove::load_sext16: a_.movsx(reg.r64(), mem); break;
    case MemoryMove::address32: a_.lea(reg.r32(), mem); break;
    }
}

void HostEncoder::emit_store_immediate(const x86::Mem& mem, int32_t imm) {
    // The width comes from mem, so an operand without a size is left to the assembler. An 8-byte
    // store sign-extends the 32-bit immediate: -1 sets all 64 bits.
    if ((mem.size() == 4 || mem.size() == 8) && hand_encoded_memory(mem)) {
        uint8_t code[16];
        a_.put(code, encode_store_immediate(code, mem.baseId(), hand_memory_index(mem), mem.offsetLo32(), imm,
                                            mem.size() == 8));
        return;
    }
    a_.mov(mem, imm);
}

void HostEncoder::emit_register_memory(asmjit::InstId inst, const x86::Gp& reg, const x86::Mem& mem) {
    RegisterOp op = RegisterOp::add;
    // The operands are judged first and the switch can only withdraw coverage, so the initial op
    // is never encoded for an unlisted instruction.
    bool covered = reg.id() < 16 && (reg.size() == 4 || reg.size() == 8) && hand_encoded_memory(mem);
    switch (inst) {
    case x86::Inst::kIdAdd: op = RegisterOp::add; break;
    case x86::Inst::kIdOr: op = RegisterOp::or_; break;
    case x86::Inst::kIdAnd: op = RegisterOp::and_; break;
    case x86::Inst::kIdSub: op = RegisterOp::sub; break;
    case x86::Inst::kIdXor: op = RegisterOp::xor_; break;
    case x86::Inst::kIdCmp: op = RegisterOp::cmp; break;
    default: covered = false; break;
    }
    if (covered) {
        uint8_t code[12];
        a_.put(code, encode_register_memory(code, op, reg.id(), mem.baseId(), hand_memory_index(mem), mem.offsetLo32(),
                                            reg.size() == 8));
        return;
    }
    a_.emit(inst, reg, mem);
}

void HostEncoder::emit_unary(UnaryRegisterOp op, const x86::Gp& reg) {
    if (reg.id() < 16 && (reg.size() == 4 || reg.size() == 8)) {
        uint8_t code[4];
        a_.put(code, encode_unary_register(code, op, reg.id(), reg.size() == 8));
        return;
    }
    op == UnaryRegisterOp::neg ? a_.neg(reg) : a_.not_(reg);
}

void HostEncoder::emit_sign_extend(const x86::Gp& dst, const x86::Gp& src) {
    // Register sizes need no test, as the operation is fixed at 32 to 64 bits; the fallback forces
    // the same widths.
    if (dst.id() < 16 && src.id() < 16) {
        uint8_t code[4];
        a_.put(code, encode_sign_extend(code, dst.id(), src.id()));
        return;
    }
    a_.movsxd(dst.r64(), src.r32());
}

// The set instruction writes one byte, so the remaining bits of reg keep their old contents. A
// caller that needs a full 0 or 1 must clear or extend the register itself.
void HostEncoder::emit_set(x86::CondCode condition, const x86::Gp& reg) {
    if (reg.id() >= 16) {
        a_.set(condition, reg.r8());
        return;
    }
    uint8_t code[4];
    // The condition's number is passed through unchanged, so encode_set has to number conditions
    // as asmjit does.
    a_.put(code, encode_set(code, static_cast<unsigned>(condition), reg.id()));
}

// Looks the key up in an open-addressed table and copies the stored bytes, encoding them on first
// use. A non-null index selects the lea of src + index; otherwise the instruction id is taken back
// out of the key.
void HostEncoder::put_encoded(uint32_t key, const x86::Gp& dst, const x86::Gp& src, const x86::Gp* index) {
    if (pair_codes_.empty()) {
        // Allocated on first use. Fresh entries have key 0, which marks an empty slot and is why
        // real keys must be non-zero.
        pair_codes_.resize(pair_code_count);
    }
    // Keeps the top 12 bits of the 32-bit product. Key 0x80000001 multiplies to 0x1E3779B1 and
    // starts at slot 0x1E3, or 483.
    size_t slot = (key * 0x9E3779B1u) >> 20;
    // Tries at most eight neighbouring slots, wrapping from 4095 to 0. If other keys hold them
    // all, the instruction is assembled directly below and not cached.
    for (size_t probes = 0; probes < 8; probes++, slot = (slot + 1) & (pair_code_count - 1)) {
        EncodedPair& entry = pair_codes_[slot];
        if (entry.key == key) {
            a_.put(entry.code.bytes, entry.code.size);
            return;
        }
        // Entries are not removed here, so the first empty slot shows that the key is not stored
        // further along.
        if (entry.key == 0) {
            move_assembler_.setOffset(0);
            const asmjit::Error error = index != nullptr ? move_assembler_.lea(dst, x86::ptr(src, *index))
                                                         : move_assembler_.emit((key >> 12) & 0x3FFFFu, dst, src);
            // An error is the generator's own assembler's to report, below.
            if (error != asmjit::kErrorOk || move_assembler_.offset() == 0 ||
                move_assembler_.offset() > sizeof entry.code.bytes) {
                // The entry is still empty at this point, so a failed encoding is not cached and a
                // later call tries again.
                break;
            }
            entry.key = key;
            entry.code.size = static_cast<uint8_t>(move_assembler_.offset());
            std::memcpy(entry.code.bytes, move_holder_.textSection()->data(), entry.code.size);
            a_.put(entry.code.bytes, entry.code.size);
            return;
        }
    }
    if (index != nullptr) {
        a_.lea(dst, x86::ptr(src, *index));
    } else {
        a_.emit((key >> 12) & 0x3FFFFu, dst, src);
    }
}

} // namespace N64Tavric::detail
