// The live generator's data operations: operand mapping, the integer rows of the operation
// tables (with their HI16 and LO16 relocations and the unaligned loads and stores) and the
// multiply-divide unit. The floating-point operand kinds are not mapped here: a row that names
// one fails the generator.

#include "live_emitter.h"
#include "tavric/rdram.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

namespace {

constexpr uint8_t reloc_mips_hi16 = 5;
constexpr uint8_t reloc_mips_lo16 = 6;

constexpr bool is_general_register(OperandKind kind) {
    return kind == OperandKind::rd || kind == OperandKind::rs || kind == OperandKind::rt;
}

constexpr bool is_word_kind(OperandKind kind) {
    return kind == OperandKind::fd_word || kind == OperandKind::fs_word || kind == OperandKind::ft_word;
}

int register_number(OperandKind kind, const InstructionFields& fields) {
    switch (kind) {
    case OperandKind::rd:
        return fields.rd;
    case OperandKind::rs:
        return fields.rs;
    case OperandKind::rt:
        return fields.rt;
    default:
        return -1;
    }
}

// A write to r0 is dropped.
bool writes_r0(OperandKind kind, const InstructionFields& fields) {
    return is_general_register(kind) && register_number(kind, fields) == 0;
}

constexpr bool is_load(BinaryKind kind) {
    return kind >= BinaryKind::load_doubleword && kind <= BinaryKind::load_word_right;
}

x86::CondCode condition_of(BinaryKind kind, bool signed_compare) {
    switch (kind) {
    case BinaryKind::equal:
        return x86::CondCode::kE;
    case BinaryKind::not_equal:
        return x86::CondCode::kNE;
    case BinaryKind::less:
        return signed_compare ? x86::CondCode::kL : x86::CondCode::kB;
    case BinaryKind::less_equal:
        return signed_compare ? x86::CondCode::kLE : x86::CondCode::kBE;
    case BinaryKind::greater:
        return signed_compare ? x86::CondCode::kG : x86::CondCode::kA;
    case BinaryKind::greater_equal:
    default:
        return signed_compare ? x86::CondCode::kGE : x86::CondCode::kAE;
    }
}

// The host offset of the word at the guest address whose low word is `addend` (as a displacement:
// the generated code adds it with 32-bit arithmetic).
constexpr int32_t with_block_base(int64_t addend) {
    return static_cast<int32_t>(tavric::rdram::offset(static_cast<uint32_t>(addend)));
}

// What the generated code XORs into a word's host offset to reach the halfword or the byte there.
constexpr uint32_t halfword_swizzle = tavric::rdram::halfword_offset(0);
constexpr uint32_t byte_swizzle = tavric::rdram::byte_offset(0);

} // namespace

Operand LiveEmitter::map_operand(OperandKind kind, const InstructionFields& fields) const {
    const auto general = [](int32_t n) {
        return n == 0 ? Operand::immediate(0) : Operand::memory(x86::rbp, 8 * (n & 31));
    };
    switch (kind) {
    case OperandKind::rd:
        return general(fields.rd);
    case OperandKind::rs:
        return general(fields.rs);
    case OperandKind::rt:
        return general(fields.rt);
    case OperandKind::imm_u16:
        return Operand::immediate(static_cast<uint16_t>(fields.imm16));
    case OperandKind::imm_s16:
        return Operand::immediate(fields.imm16);
    case OperandKind::sa:
        return Operand::immediate(fields.sa);
    case OperandKind::sa_plus_32:
        return Operand::immediate(fields.sa + 32);
    case OperandKind::fpu_condition:
        return Operand::in_register(x86::r12);
    case OperandKind::hi:
        return Operand::in_register(x86::r13);
    case OperandKind::lo:
        return Operand::in_register(x86::r14);
    case OperandKind::zero:
        return Operand::immediate(0);
    default:
        return {};
    }
}

void LiveEmitter::load64(const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate:
        if (src.imm == 0) {
            a_.xor_(dst.r32(), dst.r32());
        } else {
            a_.mov(dst, src.imm);
        }
        break;
    case Kind::memory:
        a_.mov(dst, src.qword());
        break;
    case Kind::reg:
        if (dst != src.reg) {
            a_.mov(dst, src.reg);
        }
        break;
    case Kind::unsupported:
        fail();
        break;
    }
}

void LiveEmitter::load32(const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate:
        if (static_cast<uint32_t>(src.imm) == 0) {
            a_.xor_(dst.r32(), dst.r32());
        } else {
            a_.mov(dst.r32(), static_cast<uint32_t>(src.imm));
        }
        break;
    case Kind::memory:
        a_.mov(dst.r32(), src.dword());
        break;
    case Kind::reg:
        a_.mov(dst.r32(), src.reg.r32());
        break;
    case Kind::unsupported:
        fail();
        break;
    }
}

void LiveEmitter::load_sext32(const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate:
        a_.mov(dst.r64(), static_cast<int64_t>(static_cast<int32_t>(src.imm)));
        break;
    case Kind::memory:
        a_.movsxd(dst.r64(), src.dword());
        break;
    case Kind::reg:
        a_.movsxd(dst.r64(), src.reg.r32());
        break;
    case Kind::unsupported:
        fail();
        break;
    }
}

void LiveEmitter::store64(const Operand& dst, const x86::Gp& src) {
    switch (dst.kind) {
    case Kind::memory:
        a_.mov(dst.qword(), src);
        break;
    case Kind::reg:
        if (dst.reg != src) {
            a_.mov(dst.reg, src);
        }
        break;
    default:
        fail();
        break;
    }
}

void LiveEmitter::emit_op64(asmjit::InstId inst, const x86::Gp& dst, const Operand& src) {
    switch (src.kind) {
    case Kind::immediate:
        a_.emit(inst, dst, asmjit::Imm(static_cast<int32_t>(src.imm)));
        break;
    case Kind::memory:
        a_.emit(inst, dst, src.qword());
        break;
    case Kind::reg:
        a_.emit(inst, dst, src.reg);
        break;
    case Kind::unsupported:
        fail();
        break;
    }
}

bool LiveEmitter::relocated_address(const InstructionFields& fields) {
    const bool external = fields.reloc_external_target == 1;
    const int32_t* table = external ? setup_.external_section_addresses : setup_.local_section_addresses;
    const size_t count = external ? setup_.external_section_count : setup_.local_section_count;
    if (table == nullptr || fields.reloc_target_section >= count) {
        fail();
        return false;
    }
    a_.mov(x86::rcx, reinterpret_cast<uint64_t>(table + fields.reloc_target_section));
    a_.mov(x86::ecx, x86::dword_ptr(x86::rcx));
    if (fields.reloc_target_offset != 0) {
        a_.add(x86::ecx, static_cast<int32_t>(fields.reloc_target_offset));
    }
    return true;
}

void LiveEmitter::host_offset(const Operand& base, const Operand& addend, uint32_t extra) {
    load32(x86::eax, base);
    if (addend.kind == Kind::immediate) {
        const int32_t displacement = with_block_base(addend.imm);
        if (displacement != 0) {
            a_.add(x86::eax, displacement);
        }
    } else {
        a_.lea(x86::eax, x86::ptr(x86::rax, addend.reg, 0, with_block_base(0)));
    }
    if (extra != 0) {
        a_.xor_(x86::eax, extra);
    }
}

void LiveEmitter::gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    if (writes_r0(op.destination, fields)) {
        return;
    }
    if (is_word_kind(op.sources[0]) || is_word_kind(op.sources[1]) ||
        (is_word_kind(op.destination) && op.kind != BinaryKind::load_word)) {
        fail();
        return;
    }
    const Operand d = map_operand(op.destination, fields);
    const Operand a = map_operand(op.sources[0], fields);
    Operand b = map_operand(op.sources[1], fields);
    if (!d.supported() || !a.supported() || !b.supported()) {
        fail();
        return;
    }
    if (fields.reloc_type != 0) {
        const bool accepted = fields.reloc_type == reloc_mips_lo16 && b.kind == Kind::immediate &&
                              (op.kind == BinaryKind::add_word || op.kind == BinaryKind::add_doubleword ||
                               is_load(op.kind));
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

    // A shift by an immediate or by the register's low 5 or 6 bits. The host masks a count in cl
    // to the width of the shifted register itself; a 64-bit shift by a 5-bit count masks it here.
    const auto shift = [&](asmjit::InstId inst, const x86::Gp& value, int64_t mask) {
        if (b.kind == Kind::immediate) {
            a_.emit(inst, value, asmjit::Imm(b.imm & mask));
        } else {
            load32(x86::ecx, b);
            if (value.size() == 8 && mask == 31) {
                a_.and_(x86::ecx, 31);
            }
            a_.emit(inst, value, x86::cl);
        }
    };

    switch (op.kind) {
    case BinaryKind::add_word:
    case BinaryKind::subtract_word: {
        const asmjit::InstId inst = op.kind == BinaryKind::add_word ? x86::Inst::kIdAdd : x86::Inst::kIdSub;
        load32(x86::eax, a);
        switch (b.kind) {
        case Kind::immediate:
            a_.emit(inst, x86::eax, asmjit::Imm(static_cast<int32_t>(b.imm)));
            break;
        case Kind::memory:
            a_.emit(inst, x86::eax, b.dword());
            break;
        default:
            a_.emit(inst, x86::eax, b.reg.r32());
            break;
        }
        a_.movsxd(x86::rax, x86::eax);
        store64(d, x86::rax);
        return;
    }
    case BinaryKind::add_doubleword:
    case BinaryKind::subtract_doubleword:
        load64(x86::rax, a);
        emit_op64(op.kind == BinaryKind::add_doubleword ? x86::Inst::kIdAdd : x86::Inst::kIdSub, x86::rax, b);
        store64(d, x86::rax);
        return;
    case BinaryKind::bit_and:
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor:
    case BinaryKind::bit_nor: {
        const asmjit::InstId inst = op.kind == BinaryKind::bit_and   ? x86::Inst::kIdAnd
                                 : op.kind == BinaryKind::bit_xor ? x86::Inst::kIdXor
                                                                  : x86::Inst::kIdOr;
        load64(x86::rax, a);
        emit_op64(inst, x86::rax, b);
        if (op.kind == BinaryKind::bit_nor) {
            a_.not_(x86::rax);
        }
        store64(d, x86::rax);
        return;
    }
    case BinaryKind::shift_left_word:
    case BinaryKind::shift_right_logical_word:
        load32(x86::eax, a);
        shift(op.kind == BinaryKind::shift_left_word ? x86::Inst::kIdShl : x86::Inst::kIdShr, x86::eax, 31);
        a_.movsxd(x86::rax, x86::eax);
        store64(d, x86::rax);
        return;
    case BinaryKind::shift_right_arithmetic_word:
        // The whole register shifts, then its low word is kept sign-extended.
        load64(x86::rax, a);
        shift(x86::Inst::kIdSar, x86::rax, 31);
        a_.movsxd(x86::rax, x86::eax);
        store64(d, x86::rax);
        return;
    case BinaryKind::shift_left_doubleword:
    case BinaryKind::shift_right_logical_doubleword:
    case BinaryKind::shift_right_arithmetic_doubleword: {
        const asmjit::InstId inst = op.kind == BinaryKind::shift_left_doubleword            ? x86::Inst::kIdShl
                                 : op.kind == BinaryKind::shift_right_logical_doubleword ? x86::Inst::kIdShr
                                                                                         : x86::Inst::kIdSar;
        load64(x86::rax, a);
        shift(inst, x86::rax, 63);
        store64(d, x86::rax);
        return;
    }
    case BinaryKind::equal:
    case BinaryKind::not_equal:
    case BinaryKind::less:
    case BinaryKind::less_equal:
    case BinaryKind::greater:
    case BinaryKind::greater_equal:
        a_.xor_(x86::ecx, x86::ecx);
        load64(x86::rax, a);
        emit_op64(x86::Inst::kIdCmp, x86::rax, b);
        a_.set(condition_of(op.kind, c0 == UnaryKind::signed_doubleword), x86::cl);
        store64(d, x86::rcx);
        return;
    case BinaryKind::load_doubleword:
        host_offset(a, b, 0);
        a_.mov(x86::rax, x86::qword_ptr(x86::rbx, x86::rax));
        a_.rol(x86::rax, 32);
        store64(d, x86::rax);
        return;
    case BinaryKind::load_word:
        host_offset(a, b, 0);
        a_.movsxd(x86::rax, x86::dword_ptr(x86::rbx, x86::rax));
        store64(d, x86::rax);
        return;
    case BinaryKind::load_word_unsigned:
        host_offset(a, b, 0);
        a_.mov(x86::eax, x86::dword_ptr(x86::rbx, x86::rax));
        store64(d, x86::rax);
        return;
    case BinaryKind::load_halfword:
        host_offset(a, b, halfword_swizzle);
        a_.movsx(x86::rax, x86::word_ptr(x86::rbx, x86::rax));
        store64(d, x86::rax);
        return;
    case BinaryKind::load_halfword_unsigned:
        host_offset(a, b, halfword_swizzle);
        a_.movzx(x86::eax, x86::word_ptr(x86::rbx, x86::rax));
        store64(d, x86::rax);
        return;
    case BinaryKind::load_byte:
        host_offset(a, b, byte_swizzle);
        a_.movsx(x86::rax, x86::byte_ptr(x86::rbx, x86::rax));
        store64(d, x86::rax);
        return;
    case BinaryKind::load_byte_unsigned:
        host_offset(a, b, byte_swizzle);
        a_.movzx(x86::eax, x86::byte_ptr(x86::rbx, x86::rax));
        store64(d, x86::rax);
        return;
    case BinaryKind::load_doubleword_left:
    case BinaryKind::load_doubleword_right:
    case BinaryKind::load_word_left:
    case BinaryKind::load_word_right:
        unaligned_load(op.kind, a, b, d);
        return;
    case BinaryKind::always_false:
        a_.xor_(x86::eax, x86::eax);
        store64(d, x86::rax);
        return;
    default:
        fail();
        return;
    }
}

void LiveEmitter::unaligned_load(BinaryKind kind, const Operand& base, const Operand& addend, const Operand& dst) {
    const bool doubleword = kind == BinaryKind::load_doubleword_left || kind == BinaryKind::load_doubleword_right;
    const bool left = kind == BinaryKind::load_doubleword_left || kind == BinaryKind::load_word_left;
    const uint32_t unit = doubleword ? 8 : 4;

    host_offset(base, addend, 0);
    // ecx = the byte offset inside the aligned unit, eax = the unit's host offset.
    a_.mov(x86::ecx, x86::eax);
    a_.and_(x86::ecx, unit - 1);
    a_.and_(x86::eax, ~(unit - 1));
    if (doubleword) {
        a_.mov(x86::rax, x86::qword_ptr(x86::rbx, x86::rax));
        a_.rol(x86::rax, 32);
    } else {
        a_.movsxd(x86::rax, x86::dword_ptr(x86::rbx, x86::rax));
    }
    if (!left) {
        a_.xor_(x86::ecx, unit - 1); // (unit - 1) - offset
    }
    a_.shl(x86::ecx, 3);
    // rdx = the bytes of the destination that the unit replaces.
    if (doubleword) {
        a_.mov(x86::rdx, -1);
        left ? a_.shl(x86::rdx, x86::cl) : a_.shr(x86::rdx, x86::cl);
    } else {
        a_.mov(x86::edx, 0xFFFFFFFFu);
        left ? a_.shl(x86::edx, x86::cl) : a_.shr(x86::edx, x86::cl);
        a_.movsxd(x86::rdx, x86::edx);
    }
    left ? a_.shl(x86::rax, x86::cl) : a_.shr(x86::rax, x86::cl);
    if (kind == BinaryKind::load_word_left) {
        a_.movsxd(x86::rax, x86::eax);
    }
    a_.and_(x86::rax, x86::rdx);
    a_.not_(x86::rdx);
    load64(x86::rsi, dst);
    a_.and_(x86::rsi, x86::rdx);
    a_.or_(x86::rsi, x86::rax);
    store64(dst, x86::rsi);
}

void LiveEmitter::gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) {
    if (writes_r0(op.destination, fields)) {
        return;
    }
    if (is_word_kind(op.destination) && is_word_kind(op.source)) {
        fail();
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
            load64(d.reg, s);
        } else if (s.kind == Kind::reg) {
            store64(d, s.reg);
        } else {
            load64(x86::rax, s);
            store64(d, x86::rax);
        }
        return;
    case UnaryKind::signed_word:
    case UnaryKind::fpr_word_to_int:
        load_sext32(x86::rax, s);
        store64(d, x86::rax);
        return;
    case UnaryKind::load_upper:
        if (s.kind != Kind::immediate) {
            fail();
            return;
        }
        if (fields.reloc_type == reloc_mips_hi16) {
            // The upper half that, with the sign-extended low half added, rebuilds the address.
            if (!relocated_address(fields)) {
                return;
            }
            a_.mov(x86::eax, x86::ecx);
            a_.movsx(x86::ecx, x86::cx);
            a_.sub(x86::eax, x86::ecx);
            a_.movsxd(x86::rax, x86::eax);
        } else {
            a_.mov(x86::rax, static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(s.imm) << 16)));
        }
        store64(d, x86::rax);
        return;
    default:
        fail();
        return;
    }
}

void LiveEmitter::gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) {
    const Operand value = map_operand(op.value, fields);
    if (!value.supported()) {
        fail();
        return;
    }
    Operand addend = Operand::immediate(fields.imm16);
    if (fields.reloc_type != 0) {
        if (fields.reloc_type != reloc_mips_lo16 || !relocated_address(fields)) {
            fail();
            return;
        }
        a_.movsx(x86::rcx, x86::cx);
        addend = Operand::in_register(x86::rcx);
    }
    const Operand base = map_operand(OperandKind::rs, fields);

    switch (op.kind) {
    case StoreKind::store_word:
    case StoreKind::store_fpr_word:
        host_offset(base, addend, 0);
        if (value.kind == Kind::immediate) {
            a_.mov(x86::dword_ptr(x86::rbx, x86::rax), static_cast<int32_t>(value.imm));
        } else {
            load32(x86::ecx, value);
            a_.mov(x86::dword_ptr(x86::rbx, x86::rax), x86::ecx);
        }
        return;
    case StoreKind::store_halfword:
        host_offset(base, addend, halfword_swizzle);
        load32(x86::ecx, value);
        a_.mov(x86::word_ptr(x86::rbx, x86::rax), x86::cx);
        return;
    case StoreKind::store_byte:
        host_offset(base, addend, byte_swizzle);
        load32(x86::ecx, value);
        a_.mov(x86::byte_ptr(x86::rbx, x86::rax), x86::cl);
        return;
    case StoreKind::store_doubleword:
    case StoreKind::store_fpr_doubleword:
        host_offset(base, addend, 0);
        load64(x86::rcx, value);
        a_.rol(x86::rcx, 32);
        a_.mov(x86::qword_ptr(x86::rbx, x86::rax), x86::rcx);
        return;
    case StoreKind::store_doubleword_left:
    case StoreKind::store_doubleword_right:
    case StoreKind::store_word_left:
    case StoreKind::store_word_right:
        host_offset(base, addend, 0);
        unaligned_store(op.kind, value);
        return;
    }
    fail();
}

void LiveEmitter::unaligned_store(StoreKind kind, const Operand& value) {
    const bool doubleword = kind == StoreKind::store_doubleword_left || kind == StoreKind::store_doubleword_right;
    const bool left = kind == StoreKind::store_doubleword_left || kind == StoreKind::store_word_left;
    const uint32_t unit = doubleword ? 8 : 4;

    // ecx = the byte offset inside the aligned unit, eax = the unit's host offset, rdx = the unit.
    a_.mov(x86::ecx, x86::eax);
    a_.and_(x86::ecx, unit - 1);
    a_.and_(x86::eax, ~(unit - 1));
    if (doubleword) {
        a_.mov(x86::rdx, x86::qword_ptr(x86::rbx, x86::rax));
        a_.rol(x86::rdx, 32);
    } else {
        a_.movsxd(x86::rdx, x86::dword_ptr(x86::rbx, x86::rax));
    }
    if (!left) {
        a_.xor_(x86::ecx, unit - 1);
    }
    a_.shl(x86::ecx, 3);
    // rsi = the value moved to its bytes' places, rdi = the bytes of the unit it replaces.
    load64(x86::rsi, value);
    left ? a_.shr(x86::rsi, x86::cl) : a_.shl(x86::rsi, x86::cl);
    if (doubleword) {
        a_.mov(x86::rdi, -1);
        left ? a_.shr(x86::rdi, x86::cl) : a_.shl(x86::rdi, x86::cl);
    } else {
        a_.mov(x86::edi, 0xFFFFFFFFu);
        left ? a_.shr(x86::edi, x86::cl) : a_.shl(x86::edi, x86::cl);
    }
    a_.and_(x86::rsi, x86::rdi);
    a_.not_(x86::rdi);
    a_.and_(x86::rdx, x86::rdi);
    a_.or_(x86::rsi, x86::rdx);
    if (doubleword) {
        a_.rol(x86::rsi, 32);
        a_.mov(x86::qword_ptr(x86::rbx, x86::rax), x86::rsi);
    } else {
        a_.mov(x86::dword_ptr(x86::rbx, x86::rax), x86::esi);
    }
}

void LiveEmitter::gen_mul_div(InstrId id, int rs, int rt) {
    const Operand a = map_operand(OperandKind::rs, InstructionFields{.rs = rs});
    const Operand b = map_operand(OperandKind::rt, InstructionFields{.rt = rt});
    const x86::Gp hi = x86::r13;
    const x86::Gp lo = x86::r14;

    // hi = the high word of rax sign-extended, lo = its low word sign-extended.
    const auto split_product = [&] {
        a_.movsxd(lo, x86::eax);
        a_.mov(hi, x86::rax);
        a_.sar(hi, 32);
    };
    // The quotient of a signed division by zero: -1 for a dividend that is not negative, else 1.
    const auto signed_zero_quotient = [&] {
        a_.mov(lo, x86::rax);
        a_.not_(lo);
        a_.sar(lo, 63);
        a_.or_(lo, 1);
    };

    switch (id) {
    case InstrId::mult:
        load_sext32(x86::rax, a);
        load_sext32(x86::rcx, b);
        a_.imul(x86::rax, x86::rcx);
        split_product();
        return;
    case InstrId::multu:
        load32(x86::eax, a);
        load32(x86::ecx, b);
        a_.imul(x86::rax, x86::rcx);
        split_product();
        return;
    case InstrId::dmult:
    case InstrId::dmultu:
        load64(x86::rax, a);
        load64(x86::rcx, b);
        id == InstrId::dmult ? a_.imul(x86::rcx) : a_.mul(x86::rcx);
        a_.mov(lo, x86::rax);
        a_.mov(hi, x86::rdx);
        return;
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        break;
    default:
        return;
    }

    const asmjit::Label by_zero = a_.newLabel();
    const asmjit::Label end = a_.newLabel();
    switch (id) {
    case InstrId::div:
        // On the sign-extended 64-bit values the most negative word divided by -1 cannot fault.
        load_sext32(x86::rax, a);
        load_sext32(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        a_.jz(by_zero);
        a_.cqo();
        a_.idiv(x86::rcx);
        a_.movsxd(lo, x86::eax);
        a_.movsxd(hi, x86::edx);
        a_.jmp(end);
        a_.bind(by_zero);
        a_.mov(hi, x86::rax);
        signed_zero_quotient();
        break;
    case InstrId::divu:
        load32(x86::eax, a);
        load32(x86::ecx, b);
        a_.test(x86::ecx, x86::ecx);
        a_.jz(by_zero);
        a_.xor_(x86::edx, x86::edx);
        a_.div(x86::ecx);
        a_.movsxd(lo, x86::eax);
        a_.movsxd(hi, x86::edx);
        a_.jmp(end);
        a_.bind(by_zero);
        a_.movsxd(hi, x86::eax);
        a_.mov(lo, -1);
        break;
    case InstrId::ddiv: {
        const asmjit::Label divide = a_.newLabel();
        load64(x86::rax, a);
        load64(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        a_.jz(by_zero);
        // Division by -1 negates (the most negative value stays itself) and leaves no remainder,
        // without the host fault of its quotient overflowing.
        a_.cmp(x86::rcx, -1);
        a_.jne(divide);
        a_.neg(x86::rax);
        a_.mov(lo, x86::rax);
        a_.xor_(hi.r32(), hi.r32());
        a_.jmp(end);
        a_.bind(divide);
        a_.cqo();
        a_.idiv(x86::rcx);
        a_.mov(lo, x86::rax);
        a_.mov(hi, x86::rdx);
        a_.jmp(end);
        a_.bind(by_zero);
        a_.mov(hi, x86::rax);
        signed_zero_quotient();
        break;
    }
    default: // ddivu
        load64(x86::rax, a);
        load64(x86::rcx, b);
        a_.test(x86::rcx, x86::rcx);
        a_.jz(by_zero);
        a_.xor_(x86::edx, x86::edx);
        a_.div(x86::rcx);
        a_.mov(lo, x86::rax);
        a_.mov(hi, x86::rdx);
        a_.jmp(end);
        a_.bind(by_zero);
        a_.mov(hi, x86::rax);
        a_.mov(lo, -1);
        break;
    }
    a_.bind(end);
}

} // namespace N64Tavric::detail
