#pragma once
// Where a guest operand lives once the live generator has mapped it (a held host register, the
// context, an immediate), and how game memory is reached from generated code.
//
// Game memory: rbx is rdram - game_base_bias, and the guest address A (its low 32 bits, formed
// with 32-bit arithmetic) is the host location rbx + A + game_displacement, which is
// rdram + tavric::rdram::offset(A) for every A from 0x80000000 up. A lower address lands in the
// never-accessible guard below rdram (see tavric/rdram_block.h) and faults, as its place in the
// block, beyond the committed memory, would. A held register known to hold its low word
// zero-extended (fn_.zext) serves as the index of a word access itself, with the 16-bit offset
// in the displacement: base + offset can then exceed 32 bits, and the result is either the
// wrapped address's own location or, for an address below 0x80000000, a place in the guard.

#include <cstdint>

#include <asmjit/x86.h>

#include "instruction_fields.h"
#include "n64tavric/instruction.h"
#include "op_dispatch.h"
#include "tavric/rdram.h"

namespace N64Tavric::detail {

// rbx = rdram - game_base_bias; [rbx + A + game_displacement] is the guest address A.
inline constexpr int32_t game_base_bias = 0x7FFF8000;
inline constexpr int32_t game_displacement = -0x8000;

// Offsets in the CpuContext: the FPR slots and the odd-single pointer.
inline constexpr int32_t fpr_offset = 256;
inline constexpr int32_t odd_single_pointer_offset = 528;

constexpr bool is_word_kind(OperandKind kind) {
    return kind == OperandKind::fd_word || kind == OperandKind::fs_word || kind == OperandKind::ft_word;
}

// The FPR an operand kind names, or -1.
constexpr int fpr_number(OperandKind kind, const InstructionFields& fields) {
    switch (fpr_field_of(kind)) {
    case FprField::fd: return fields.fd & 31;
    case FprField::fs: return fields.fs & 31;
    case FprField::ft: return fields.ft & 31;
    case FprField::none: break;
    }
    return -1;
}

// A single or word of an odd register, reached through the odd-single pointer.
constexpr bool through_odd_pointer(OperandKind kind, const InstructionFields& fields) {
    return (is_word_kind(kind) || is_single_operand(kind)) && (fpr_number(kind, fields) & 1) != 0;
}

// Where an operand lives once mapped: 16 bytes, its registers by id (general registers always
// 64-bit), made into the assembler's operands only where an instruction is emitted.
struct Operand {
    enum class Kind : uint8_t { unsupported, immediate, memory, reg, xmm };
    Kind kind = Kind::unsupported;
    // Kind::reg: the general register; Kind::xmm: the register holding an FPR slot in its low
    // 64 bits; Kind::memory: the base of [base + disp].
    uint8_t id = 0;
    int32_t disp = 0;
    int64_t imm = 0;

    static Operand immediate(int64_t value) {
        Operand op;
        op.kind = Kind::immediate;
        op.imm = value;
        return op;
    }
    static Operand memory(const asmjit::x86::Gp& base, int32_t disp) {
        Operand op;
        op.kind = Kind::memory;
        op.id = static_cast<uint8_t>(base.id());
        op.disp = disp;
        return op;
    }
    static Operand in_register(const asmjit::x86::Gp& reg) {
        Operand op;
        op.kind = Kind::reg;
        op.id = static_cast<uint8_t>(reg.id());
        return op;
    }
    static Operand in_xmm(const asmjit::x86::Xmm& xmm) {
        Operand op;
        op.kind = Kind::xmm;
        op.id = static_cast<uint8_t>(xmm.id());
        return op;
    }
    bool supported() const { return kind != Kind::unsupported; }
    asmjit::x86::Gpq reg() const { return asmjit::x86::gpq(id); }
    asmjit::x86::Xmm xmm() const { return asmjit::x86::xmm(id); }
    asmjit::x86::Gpq base() const { return asmjit::x86::gpq(id); }
    bool is_reg(const asmjit::x86::Gp& r) const { return kind == Kind::reg && id == r.id(); }
    bool is_xmm(const asmjit::x86::Xmm& x) const { return kind == Kind::xmm && id == x.id(); }
    asmjit::x86::Mem qword() const { return asmjit::x86::qword_ptr(base(), disp); }
    asmjit::x86::Mem dword() const { return asmjit::x86::dword_ptr(base(), disp); }
};

constexpr bool is_general_register(OperandKind kind) {
    return kind == OperandKind::rd || kind == OperandKind::rs || kind == OperandKind::rt;
}

constexpr bool is_float_kind(OperandKind kind) { return is_single_operand(kind) || is_double_operand(kind); }

inline int register_number(OperandKind kind, const InstructionFields& fields) {
    switch (kind) {
    case OperandKind::rd: return fields.rd & 31;
    case OperandKind::rs: return fields.rs & 31;
    case OperandKind::rt: return fields.rt & 31;
    default: return -1;
    }
}

// A write to r0 is dropped.
inline bool writes_r0(OperandKind kind, const InstructionFields& fields) {
    return is_general_register(kind) && register_number(kind, fields) == 0;
}

// A guest address's low word as a displacement that the generated code adds with 32-bit
// arithmetic.
constexpr int32_t low_word(int64_t addend) { return static_cast<int32_t>(static_cast<uint32_t>(addend)); }

// The game memory at the guest address in eax.
inline asmjit::x86::Mem game_memory(uint32_t size) {
    return asmjit::x86::ptr(asmjit::x86::rbx, asmjit::x86::rax, 0, game_displacement, size);
}

// What the generated code XORs into a word's host offset to reach the halfword or the byte there.
inline constexpr uint32_t halfword_swizzle = tavric::rdram::halfword_offset(0);
inline constexpr uint32_t byte_swizzle = tavric::rdram::byte_offset(0);

} // namespace N64Tavric::detail
