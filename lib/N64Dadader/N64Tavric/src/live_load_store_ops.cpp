// The live generator's loads and stores: the address of a game memory access (with the HI16 and
// LO16 relocations), the stores of the store table, the unaligned loads and stores, and the walk's
// own routines for the most frequent loads and stores (lw, lb, lbu, lh, lhu, lwc1, sw and swc1).
// The aligned loads of the binary table share the integer rows' path (live_binary_op.h); on the
// general path they are the load family (binary_load).

#include "live_binary_op.h"
#include "live_binary_step.h"
#include "live_emitter.h"
#include "mips_relocations.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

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

bool LiveEmitter::host_offset(const Operand& base, const Operand& addend, uint32_t extra) {
    // A 32-bit lea adds modulo 2^32, as the guest address does.
    const bool flags_kept = base.kind == Kind::reg && extra == 0;
    if (base.kind == Kind::reg) {
        if (addend.kind == Kind::immediate) {
            enc_.emit_memory(MemoryMove::address32, x86::eax, x86::ptr(base.reg(), low_word(addend.imm)));
        } else {
            enc_.emit_memory(MemoryMove::address32, x86::eax, x86::ptr(base.reg(), addend.reg()));
        }
    } else {
        load32(x86::eax, base);
        if (addend.kind == Kind::immediate) {
            const int32_t displacement = low_word(addend.imm);
            if (displacement != 0) {
                enc_.emit_immediate(x86::Inst::kIdAdd, x86::eax, displacement);
            }
        } else {
            enc_.emit_memory(MemoryMove::address32, x86::eax, x86::ptr(x86::rax, addend.reg()));
        }
    }
    if (extra != 0) {
        enc_.emit_immediate(x86::Inst::kIdXor, x86::eax, static_cast<int32_t>(extra));
    }
    return flags_kept;
}

x86::Mem LiveEmitter::game_word(const Operand& base, int base_register, const Operand& addend, uint32_t size,
                                bool& flags_kept) {
    // The guard below the block covers a 16-bit offset's reach.
    if (base.kind == Kind::reg && addend.kind == Kind::immediate && addend.imm >= INT16_MIN &&
        addend.imm <= INT16_MAX && base_register > 0 && ((fn_.zext >> base_register) & 1u) != 0) {
        flags_kept = true;
        return x86::ptr(x86::rbx, base.reg(), 0, static_cast<int32_t>(addend.imm) + game_displacement, size);
    }
    flags_kept = host_offset(base, addend, 0);
    return game_memory(size);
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
        a_.mov(x86::rax, game_memory(8));
        a_.rol(x86::rax, 32);
    } else {
        a_.movsxd(x86::rax, game_memory(4));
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
    // The destination keeps its other bytes.
    if (dst.kind == Kind::reg) {
        a_.and_(dst.reg(), x86::rdx);
        a_.or_(dst.reg(), x86::rax);
    } else {
        a_.and_(dst.qword(), x86::rdx);
        a_.or_(dst.qword(), x86::rax);
    }
}

bool LiveEmitter::common_store_word(const StoreOpSpec& op, const InstructionFields& fields) {
    // sw of a held register or r0 at a held base, as the general path below makes it.
    if (op.kind != StoreKind::store_word || op.value != OperandKind::rt || fields.reloc_type != 0) {
        return false;
    }
    const int base = fields.rs & 31;
    const int value = fields.rt & 31;
    if (base == 0 || fn_.plan.gpr[base] < 0 || (value != 0 && fn_.plan.gpr[value] < 0)) {
        return false;
    }
    const unsigned base_id = held_gpr(fn_.plan.gpr[base]).id();
    const int32_t offset = fields.imm16;
    // game_word: the base itself as the index when it holds its low word zero-extended, else
    // the host offset in eax by lea; either way the flags a compare left survive.
    const bool flags_live = flags_at_end();
    uint8_t code[16];
    unsigned memory_base = x86::Gp::kIdBx;
    int index = static_cast<int>(base_id);
    int32_t displacement = offset + game_displacement;
    if (((fn_.zext >> base) & 1u) == 0) {
        a_.put(code, encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset));
        index = x86::Gp::kIdAx;
        displacement = game_displacement;
    }
    a_.put(code, value == 0 ? encode_store_immediate(code, memory_base, index, displacement, 0, false)
                            : encode_memory_move(code, MemoryMove::store32, held_gpr(fn_.plan.gpr[value]).id(),
                                                 memory_base, index, displacement));
    keep_flags(flags_live);
    return true;
}

void LiveEmitter::gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) {
    if (common_store_word(op, fields)) {
        return;
    }
    if (through_odd_pointer(op.value, fields)) {
        load_odd_pointer();
    }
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
    // The value's low bits as a register operand of the store, from a held register in place.
    const auto value_register = [&](const x86::Gp& scratch) -> x86::Gp {
        if (value.kind == Kind::reg) {
            return value.reg();
        }
        op.kind == StoreKind::store_doubleword || op.kind == StoreKind::store_fpr_doubleword ? load64(scratch, value)
                                                                                             : load32(scratch, value);
        return scratch;
    };

    switch (op.kind) {
    case StoreKind::store_word:
    case StoreKind::store_fpr_word: {
        // A store by lea and mov keeps the flags a compare left for a branch.
        const bool flags_live = flags_at_end();
        bool flags_kept = false;
        const x86::Mem word = game_word(base, fields.rs & 31, addend, 4, flags_kept);
        if (value.kind == Kind::immediate) {
            enc_.emit_store_immediate(word, static_cast<int32_t>(value.imm));
        } else if (value.kind == Kind::xmm) {
            a_.movss(word, value.xmm());
        } else {
            enc_.emit_memory(MemoryMove::store32, value_register(x86::rcx), word);
        }
        keep_flags(flags_live && flags_kept);
        return;
    }
    case StoreKind::store_halfword:
        host_offset(base, addend, halfword_swizzle);
        a_.mov(game_memory(2), value_register(x86::rcx).r16());
        return;
    case StoreKind::store_byte:
        host_offset(base, addend, byte_swizzle);
        a_.mov(game_memory(1), value_register(x86::rcx).r8());
        return;
    case StoreKind::store_doubleword:
    case StoreKind::store_fpr_doubleword:
        host_offset(base, addend, 0);
        load64(x86::rcx, value);
        a_.rol(x86::rcx, 32);
        a_.mov(game_memory(8), x86::rcx);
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

    // cl = the bit offset of the value's bytes inside the aligned unit, eax = the unit's host
    // offset.
    a_.mov(x86::ecx, x86::eax);
    a_.and_(x86::ecx, unit - 1);
    a_.and_(x86::eax, ~(unit - 1));
    if (!left) {
        a_.xor_(x86::ecx, unit - 1);
    }
    a_.shl(x86::ecx, 3);
    // The frame's scratch = the bytes of the unit the value replaces; rdx = the value moved to
    // their places and cut to them. The word forms work on 32 bits throughout.
    const x86::Mem mask = doubleword ? frame_scratch : x86::dword_ptr(x86::rsp);
    const x86::Gp moved = doubleword ? x86::Gp(x86::rdx) : x86::Gp(x86::edx);
    const x86::Gp merged = doubleword ? x86::Gp(x86::rcx) : x86::Gp(x86::ecx);
    a_.mov(mask, -1);
    left ? a_.shr(mask, x86::cl) : a_.shl(mask, x86::cl);
    doubleword ? load64(x86::rdx, value) : load32(x86::edx, value);
    left ? a_.shr(moved, x86::cl) : a_.shl(moved, x86::cl);
    a_.and_(moved, mask);
    a_.not_(mask);
    // rcx = the unit with those bytes replaced.
    if (doubleword) {
        a_.mov(x86::rcx, game_memory(8));
        a_.rol(x86::rcx, 32);
    } else {
        a_.mov(x86::ecx, game_memory(4));
    }
    a_.and_(merged, mask);
    a_.or_(merged, moved);
    if (doubleword) {
        a_.rol(x86::rcx, 32);
        a_.mov(game_memory(8), x86::rcx);
    } else {
        a_.mov(game_memory(4), x86::ecx);
    }
}

[[gnu::always_inline]] inline size_t LiveEmitter::held_base_word(uint8_t* code, int base, unsigned base_id,
                                                                 int32_t offset, int& index,
                                                                 int32_t& displacement) const {
    if (((fn_.zext >> base) & 1u) != 0) {
        index = static_cast<int>(base_id);
        displacement = offset + game_displacement;
        return 0;
    }
    index = x86::Gp::kIdAx;
    displacement = game_displacement;
    return encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset);
}

bool LiveEmitter::direct_load_fpr_word(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int slot = direct_word_rt(word);
    const int base = direct_word_rs(word);
    // An odd register goes through the odd-single pointer, r0 as a base through the general path.
    if ((slot & 1) != 0 || base == 0) {
        return direct_binary<direct_load_fpr_word_spec>(instruction);
    }
    const int32_t offset = static_cast<int16_t>(word & 0xFFFF);
    // The word's place as game_word forms it: the held base itself as the index when it holds
    // its low word zero-extended, else the host offset in eax (by lea from a held base, which
    // keeps the flags).
    const bool flags_live = flags_at_end();
    const int base_index = fn_.plan.gpr[base];
    uint8_t* const code = a_.place();
    size_t n = 0;
    int index = x86::Gp::kIdAx;
    int32_t displacement = game_displacement;
    if (base_index >= 0) {
        const unsigned base_id = held_gpr(base_index).id();
        if (((fn_.zext >> base) & 1u) != 0) {
            index = static_cast<int>(base_id);
            displacement = offset + game_displacement;
        } else {
            n += encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset);
        }
    } else {
        n += encode_memory_move(code, MemoryMove::load32, x86::Gp::kIdAx, x86::Gp::kIdBp, -1, 8 * base);
        if (offset != 0) {
            n += encode_alu_immediate(code + n, AluOp::add, x86::Gp::kIdAx, false, offset);
        }
    }
    // Into a held slot (its upper half kept unless the function reaches it only by its low
    // word), else through ecx into the slot in the context.
    const int slot_index = fn_.plan.fpr[slot];
    if (slot_index >= 0) {
        const unsigned xmm = held_xmm(slot_index).id();
        if (((fn_.narrow_xmm >> xmm) & 1u) != 0) {
            n += encode_single_load(code + n, xmm, x86::Gp::kIdBx, index, displacement);
        } else {
            n += encode_single_load(code + n, 0, x86::Gp::kIdBx, index, displacement);
            n += encode_single_register_move(code + n, xmm, 0);
        }
    } else {
        n += encode_memory_move(code + n, MemoryMove::load32, x86::Gp::kIdCx, x86::Gp::kIdBx, index, displacement);
        n += encode_memory_move(code + n, MemoryMove::store32, x86::Gp::kIdCx, x86::Gp::kIdBp, -1,
                                fpr_offset + 8 * slot);
    }
    a_.advance(n);
    if (base_index >= 0) {
        keep_flags(flags_live);
    }
    return true;
}

template <const BinaryOpSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_load_held(const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int destination = direct_word_rt(word);
    const int base = direct_word_rs(word);
    const int target_index = destination != 0 ? fn_.plan.gpr[destination] : -1;
    const int base_index = base != 0 ? fn_.plan.gpr[base] : -1;
    if (target_index < 0 || base_index < 0) {
        return direct_binary<spec>(instruction);
    }
    // As common_load makes them.
    const unsigned target = held_gpr(target_index).id();
    const unsigned base_id = held_gpr(base_index).id();
    const int32_t offset = static_cast<int16_t>(word & 0xFFFF);
    uint8_t* const code = a_.place();
    if constexpr (spec.kind == BinaryKind::load_word) {
        // The flags a compare left survive the lea and the load.
        const bool flags_live = flags_at_end();
        int index = 0;
        int32_t displacement = 0;
        size_t n = held_base_word(code, base, base_id, offset, index, displacement);
        n += encode_memory_move(code + n, MemoryMove::load_sext32, target, x86::Gp::kIdBx, index, displacement);
        a_.advance(n);
        fn_.note_register_write(destination, false, true);
        keep_flags(flags_live);
    } else {
        // The unit's host offset, its swizzle, then the unit sign- or zero-extended.
        constexpr bool byte = spec.kind == BinaryKind::load_byte_unsigned || spec.kind == BinaryKind::load_byte;
        constexpr bool sign_extend = spec.kind == BinaryKind::load_byte || spec.kind == BinaryKind::load_halfword;
        constexpr uint32_t swizzle = byte ? byte_swizzle : halfword_swizzle;
        constexpr MemoryMove move = byte ? (sign_extend ? MemoryMove::load_sext8 : MemoryMove::load_zext8)
                                         : (sign_extend ? MemoryMove::load_sext16 : MemoryMove::load_zext16);
        size_t n = encode_memory_move(code, MemoryMove::address32, x86::Gp::kIdAx, base_id, -1, offset);
        if constexpr (swizzle != 0) {
            n += encode_alu_immediate(code + n, AluOp::xor_, x86::Gp::kIdAx, false, static_cast<int32_t>(swizzle));
        }
        n += encode_memory_move(code + n, move, target, x86::Gp::kIdBx, x86::Gp::kIdAx, game_displacement);
        a_.advance(n);
        fn_.note_register_write(destination, !sign_extend, sign_extend);
    }
    return true;
}

bool LiveEmitter::direct_store_word(DirectRow row, const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int base = direct_word_rs(word);
    const int value = direct_word_rt(word);
    const int base_index = base != 0 ? fn_.plan.gpr[base] : -1;
    const int value_index = value != 0 ? fn_.plan.gpr[value] : -1;
    if (base_index < 0 || (value != 0 && value_index < 0)) {
        return direct_table_row(row, instruction);
    }
    // The flags a compare left survive the lea and the store.
    const bool flags_live = flags_at_end();
    uint8_t* const code = a_.place();
    int index = 0;
    int32_t displacement = 0;
    size_t n =
        held_base_word(code, base, held_gpr(base_index).id(), static_cast<int16_t>(word & 0xFFFF), index, displacement);
    n += value == 0 ? encode_store_immediate(code + n, x86::Gp::kIdBx, index, displacement, 0, false)
                    : encode_memory_move(code + n, MemoryMove::store32, held_gpr(value_index).id(), x86::Gp::kIdBx,
                                         index, displacement);
    a_.advance(n);
    keep_flags(flags_live);
    return true;
}

bool LiveEmitter::direct_store_fpr_word(DirectRow row, const Instruction& instruction) {
    const uint32_t word = instruction.word();
    const int base = direct_word_rs(word);
    const int slot = direct_word_rt(word);
    const int base_index = base != 0 ? fn_.plan.gpr[base] : -1;
    // An odd register goes through the odd-single pointer.
    if (base_index < 0 || (slot & 1) != 0) {
        return direct_table_row(row, instruction);
    }
    // The held slot's low single stored from its register, else the slot's low word through ecx
    // (after the address, as gen_store_op loads it); the flags a compare left survive.
    const bool flags_live = flags_at_end();
    uint8_t* const code = a_.place();
    int index = 0;
    int32_t displacement = 0;
    size_t n =
        held_base_word(code, base, held_gpr(base_index).id(), static_cast<int16_t>(word & 0xFFFF), index, displacement);
    const int slot_index = fn_.plan.fpr[slot];
    if (slot_index >= 0) {
        n += encode_single_store(code + n, held_xmm(slot_index).id(), x86::Gp::kIdBx, index, displacement);
    } else {
        n +=
            encode_memory_move(code + n, MemoryMove::load32, x86::Gp::kIdCx, x86::Gp::kIdBp, -1, fpr_offset + 8 * slot);
        n += encode_memory_move(code + n, MemoryMove::store32, x86::Gp::kIdCx, x86::Gp::kIdBx, index, displacement);
    }
    a_.advance(n);
    keep_flags(flags_live);
    return true;
}

LiveEmitter::DirectHandler LiveEmitter::load_store_direct_handler(DirectRoutine routine) {
    switch (routine) {
    case DirectRoutine::load_word: return &direct_handler<&LiveEmitter::direct_load_held<direct_load_word>>;
    case DirectRoutine::load_byte: return &direct_handler<&LiveEmitter::direct_load_held<direct_load_byte>>;
    case DirectRoutine::load_byte_unsigned:
        return &direct_handler<&LiveEmitter::direct_load_held<direct_load_byte_unsigned>>;
    case DirectRoutine::load_halfword: return &direct_handler<&LiveEmitter::direct_load_held<direct_load_halfword>>;
    case DirectRoutine::load_halfword_unsigned:
        return &direct_handler<&LiveEmitter::direct_load_held<direct_load_halfword_unsigned>>;
    case DirectRoutine::load_fpr_word: return &direct_handler<&LiveEmitter::direct_load_fpr_word>;
    case DirectRoutine::store_word: return &direct_row_handler<&LiveEmitter::direct_store_word>;
    case DirectRoutine::store_fpr_word: return &direct_row_handler<&LiveEmitter::direct_store_fpr_word>;
    default: return nullptr;
    }
}

void LiveEmitter::load_into(const Operand& d, const x86::Mem& source, bool sign_extend) {
    const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
    if (source.size() == 4) {
        enc_.emit_memory(sign_extend ? MemoryMove::load_sext32 : MemoryMove::load32, target, source);
    } else if (source.size() == 2) {
        enc_.emit_memory(sign_extend ? MemoryMove::load_sext16 : MemoryMove::load_zext16, target, source);
    } else {
        enc_.emit_memory(sign_extend ? MemoryMove::load_sext8 : MemoryMove::load_zext8, target, source);
    }
    store64(d, target);
}

void LiveEmitter::binary_load(BinaryStep& step) {
    const BinaryOpSpec& op = step.op;
    const Operand& d = step.d;
    const Operand& a = step.a;
    const Operand& b = step.b;
    switch (op.kind) {
    case BinaryKind::load_doubleword: {
        host_offset(a, b, 0);
        const x86::Gp target = d.kind == Kind::reg ? d.reg() : x86::rax;
        enc_.emit_memory(MemoryMove::load64, target, game_memory(8));
        enc_.emit_immediate(x86::Inst::kIdRol, target, 32);
        store64(d, target);
        break;
    }
    case BinaryKind::load_word: {
        const x86::Mem source = game_word(a, register_number(op.sources[0], step.fields), b, 4, step.flags_kept);
        if (is_word_kind(op.destination) && is_narrow(d)) {
            a_.movss(d.xmm(), source);
        } else if (is_word_kind(op.destination) && d.kind == Kind::xmm) {
            // lwc1 into a held slot: its low word, the upper half kept.
            a_.movss(x86::xmm0, source);
            a_.movss(d.xmm(), x86::xmm0);
        } else if (is_word_kind(op.destination)) {
            // lwc1: the word as it is.
            enc_.emit_memory(MemoryMove::load32, x86::ecx, source);
            store32(d, x86::ecx);
        } else {
            load_into(d, source, true);
            step.sign_extended = true;
        }
        break;
    }
    case BinaryKind::load_word_unsigned:
        host_offset(a, b, 0);
        load_into(d, game_memory(4), false);
        break;
    case BinaryKind::load_halfword:
    case BinaryKind::load_halfword_unsigned: {
        const bool sign_extend = op.kind == BinaryKind::load_halfword;
        host_offset(a, b, halfword_swizzle);
        load_into(d, game_memory(2), sign_extend);
        step.sign_extended = sign_extend;
        step.nonnegative = !sign_extend;
        break;
    }
    case BinaryKind::load_byte:
    case BinaryKind::load_byte_unsigned: {
        const bool sign_extend = op.kind == BinaryKind::load_byte;
        host_offset(a, b, byte_swizzle);
        load_into(d, game_memory(1), sign_extend);
        step.sign_extended = sign_extend;
        step.nonnegative = !sign_extend;
        break;
    }
    default: // ldl, ldr, lwl and lwr
        if (step.held) {
            clean_host(d.reg()); // it keeps part of itself, read whole
        }
        unaligned_load(op.kind, a, b, d);
        break;
    }
}

} // namespace N64Tavric::detail
