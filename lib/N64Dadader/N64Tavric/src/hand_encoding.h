#pragma once
// x86-64 encodings the live generator writes by hand for its most frequent instructions, byte
// for byte what the assembler makes of them: the assembler's general path costs far more than
// the rest of most operations. Registers are given by number (0 rax ... 15 r15).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace N64Tavric::detail {

// The arithmetic and logic group with an immediate, by its /digit.
enum class AluOp : uint8_t { add = 0, or_ = 1, and_ = 4, sub = 5, xor_ = 6, cmp = 7 };

// op reg, imm on 32 bits (the upper half of the register cleared, except by cmp) or 64 bits
// (the immediate sign-extended): the 8-bit immediate form when the value fits one, the short
// form of eax/rax otherwise, else the general one. Writes at most 7 bytes; returns how many.
inline size_t encode_alu_immediate(uint8_t* out, AluOp op, unsigned reg, bool wide, int32_t imm) {
    size_t n = 0;
    const auto digit = static_cast<uint8_t>(op);
    if (wide || reg >= 8) {
        out[n++] = static_cast<uint8_t>(0x40 | (wide ? 8 : 0) | (reg >> 3));
    }
    if (imm >= -128 && imm <= 127) {
        out[n++] = 0x83;
        out[n++] = static_cast<uint8_t>(0xC0 | (digit << 3) | (reg & 7));
        out[n++] = static_cast<uint8_t>(imm);
        return n;
    }
    if (reg == 0) {
        out[n++] = static_cast<uint8_t>((digit << 3) | 5);
    } else {
        out[n++] = 0x81;
        out[n++] = static_cast<uint8_t>(0xC0 | (digit << 3) | (reg & 7));
    }
    std::memcpy(out + n, &imm, 4);
    return n + 4;
}

// Shifts and rotations by a count, by their /digit.
enum class ShiftOp : uint8_t { rol = 0, shl = 4, shr = 5, sar = 7 };

// op reg, count (below 64) on 32 or 64 bits: the form without a count byte for a count of 1.
// Writes at most 4 bytes; returns how many.
inline size_t encode_shift_immediate(uint8_t* out, ShiftOp op, unsigned reg, bool wide, uint8_t count) {
    size_t n = 0;
    if (wide || reg >= 8) {
        out[n++] = static_cast<uint8_t>(0x40 | (wide ? 8 : 0) | (reg >> 3));
    }
    out[n++] = count == 1 ? 0xD1 : 0xC1;
    out[n++] = static_cast<uint8_t>(0xC0 | (static_cast<uint8_t>(op) << 3) | (reg & 7));
    if (count != 1) {
        out[n++] = count;
    }
    return n;
}

// setcc on the low byte of a register (a condition code as in the jcc opcodes). Writes at most
// 4 bytes; returns how many.
inline size_t encode_set(uint8_t* out, unsigned condition, unsigned reg) {
    size_t n = 0;
    // spl, bpl, sil and dil need the prefix as much as r8b to r15b.
    if (reg >= 4) {
        out[n++] = static_cast<uint8_t>(0x40 | (reg >> 3));
    }
    out[n++] = 0x0F;
    out[n++] = static_cast<uint8_t>(0x90 | (condition & 15));
    out[n++] = static_cast<uint8_t>(0xC0 | (reg & 7));
    return n;
}

// Operations on two general registers of one size, by their opcode with the source in the
// modrm reg field and the destination in its rm field (as the assembler picks for them).
enum class RegisterOp : uint8_t {
    add = 0x01,
    or_ = 0x09,
    and_ = 0x21,
    sub = 0x29,
    xor_ = 0x31,
    cmp = 0x39,
    test = 0x85,
    mov = 0x89
};

// op dst, src on 32 or 64 bits. Writes at most 3 bytes; returns how many.
inline size_t encode_register_pair(uint8_t* out, RegisterOp op, unsigned dst, unsigned src, bool wide) {
    size_t n = 0;
    const uint8_t rex = static_cast<uint8_t>((wide ? 8 : 0) | ((src >> 3) << 2) | (dst >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = static_cast<uint8_t>(op);
    out[n++] = static_cast<uint8_t>(0xC0 | ((src & 7) << 3) | (dst & 7));
    return n;
}

// Moves between a general register and memory at [base + index + disp] (no index: index < 0).
enum class MemoryMove : uint8_t {
    load32,      // mov r32, m32
    load64,      // mov r64, m64
    store32,     // mov m32, r32
    store64,     // mov m64, r64
    load_sext32, // movsxd r64, m32
    load_zext8,  // movzx r32, m8
    load_zext16, // movzx r32, m16
    load_sext8,  // movsx r64, m8
    load_sext16, // movsx r64, m16
    address32,   // lea r32, m
};

// The ModRM byte (with `reg` in its register field), SIB byte and displacement of
// [base + index + disp] (no index: index < 0); the base is a 64-bit register and the index one
// other than rsp. Writes at most 6 bytes; returns how many.
inline size_t encode_memory_operand(uint8_t* out, unsigned reg, unsigned base, int index, int32_t disp) {
    size_t n = 0;
    // No displacement where none is needed ([rbp] and [r13] always take one), else 8 bits when
    // it fits.
    const uint8_t mod = disp == 0 && (base & 7) != 5 ? 0 : disp >= -128 && disp <= 127 ? 1 : 2;
    if (index >= 0 || (base & 7) == 4) {
        out[n++] = static_cast<uint8_t>((mod << 6) | ((reg & 7) << 3) | 4);
        const unsigned index_field = index >= 0 ? static_cast<unsigned>(index) & 7 : 4;
        out[n++] = static_cast<uint8_t>((index_field << 3) | (base & 7));
    } else {
        out[n++] = static_cast<uint8_t>((mod << 6) | ((reg & 7) << 3) | (base & 7));
    }
    if (mod == 1) {
        out[n++] = static_cast<uint8_t>(disp);
    } else if (mod == 2) {
        std::memcpy(out + n, &disp, 4);
        n += 4;
    }
    return n;
}

// The encoding of the move; the base is a 64-bit register and the index one other than rsp.
// Writes at most 9 bytes; returns how many.
inline size_t encode_memory_move(uint8_t* out, MemoryMove move, unsigned reg, unsigned base, int index, int32_t disp) {
    // By move: the opcode's bytes (a second of 0: none) and REX.W.
    struct Form {
        uint8_t opcode[2];
        bool wide;
    };
    static constexpr Form forms[] = {
        {{0x8B, 0}, false},    // load32
        {{0x8B, 0}, true},     // load64
        {{0x89, 0}, false},    // store32
        {{0x89, 0}, true},     // store64
        {{0x63, 0}, true},     // load_sext32
        {{0x0F, 0xB6}, false}, // load_zext8
        {{0x0F, 0xB7}, false}, // load_zext16
        {{0x0F, 0xBE}, true},  // load_sext8
        {{0x0F, 0xBF}, true},  // load_sext16
        {{0x8D, 0}, false},    // address32
    };
    const Form& form = forms[static_cast<size_t>(move)];
    const bool wide = form.wide;
    const unsigned x = index >= 0 ? static_cast<unsigned>(index) >> 3 : 0u;
    size_t n = 0;
    const uint8_t rex = static_cast<uint8_t>((wide ? 8 : 0) | ((reg >> 3) << 2) | (x << 1) | (base >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = form.opcode[0];
    if (form.opcode[1] != 0) {
        out[n++] = form.opcode[1];
    }
    return n + encode_memory_operand(out + n, reg, base, index, disp);
}

// op reg, [base + index + disp] on 32 or 64 bits for the arithmetic of RegisterOp but test and
// mov: the form with the register as destination. Writes at most 9 bytes; returns how many.
inline size_t encode_register_memory(uint8_t* out, RegisterOp op, unsigned reg, unsigned base, int index, int32_t disp,
                                     bool wide) {
    const unsigned x = index >= 0 ? static_cast<unsigned>(index) >> 3 : 0u;
    size_t n = 0;
    const uint8_t rex = static_cast<uint8_t>((wide ? 8 : 0) | ((reg >> 3) << 2) | (x << 1) | (base >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = static_cast<uint8_t>(static_cast<uint8_t>(op) + 2);
    return n + encode_memory_operand(out + n, reg, base, index, disp);
}

// mov dword or qword [base + index + disp], imm (sign-extended to 64 bits). Writes at most 12
// bytes; returns how many.
inline size_t encode_store_immediate(uint8_t* out, unsigned base, int index, int32_t disp, int32_t imm, bool wide) {
    const unsigned x = index >= 0 ? static_cast<unsigned>(index) >> 3 : 0u;
    size_t n = 0;
    const uint8_t rex = static_cast<uint8_t>((wide ? 8 : 0) | (x << 1) | (base >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = 0xC7;
    n += encode_memory_operand(out + n, 0, base, index, disp);
    std::memcpy(out + n, &imm, 4);
    return n + 4;
}

// One-operand operations on a register, by their /digit in the F7 group.
enum class UnaryRegisterOp : uint8_t { not_ = 2, neg = 3 };

// op reg on 32 or 64 bits. Writes at most 3 bytes; returns how many.
inline size_t encode_unary_register(uint8_t* out, UnaryRegisterOp op, unsigned reg, bool wide) {
    size_t n = 0;
    if (wide || reg >= 8) {
        out[n++] = static_cast<uint8_t>(0x40 | (wide ? 8 : 0) | (reg >> 3));
    }
    out[n++] = 0xF7;
    out[n++] = static_cast<uint8_t>(0xC0 | (static_cast<uint8_t>(op) << 3) | (reg & 7));
    return n;
}

// movsxd dst, src: the low word of src sign-extended into all of dst. Writes 3 bytes.
inline size_t encode_sign_extend(uint8_t* out, unsigned dst, unsigned src) {
    out[0] = static_cast<uint8_t>(0x48 | ((dst >> 3) << 2) | (src >> 3));
    out[1] = 0x63;
    out[2] = static_cast<uint8_t>(0xC0 | ((dst & 7) << 3) | (src & 7));
    return 3;
}

// mov reg, imm on 64 bits, the immediate sign-extended (REX.W C7 /0 id), as the assembler
// encodes a 64-bit register and any constant that fits 32 bits signed. Writes 7 bytes.
inline size_t encode_constant_sign_extended(uint8_t* out, unsigned reg, int32_t imm) {
    out[0] = static_cast<uint8_t>(0x48 | (reg >> 3));
    out[1] = 0xC7;
    out[2] = static_cast<uint8_t>(0xC0 | (reg & 7));
    std::memcpy(out + 3, &imm, 4);
    return 7;
}

// F3 0F op /r between an xmm register and dword [base + index + disp] (movss's load 10 and
// store 11). Writes at most 10 bytes; returns how many.
inline size_t encode_single_memory(uint8_t* out, uint8_t op, unsigned xmm, unsigned base, int index, int32_t disp) {
    const unsigned x = index >= 0 ? static_cast<unsigned>(index) >> 3 : 0u;
    size_t n = 0;
    out[n++] = 0xF3;
    const uint8_t rex = static_cast<uint8_t>(((xmm >> 3) << 2) | (x << 1) | (base >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = 0x0F;
    out[n++] = op;
    return n + encode_memory_operand(out + n, xmm, base, index, disp);
}

// movss xmm, dword [base + index + disp] (F3 0F 10 /r), the rest of the register cleared. The
// base is a 64-bit register and the index one other than rsp. Writes at most 10 bytes; returns
// how many.
inline size_t encode_single_load(uint8_t* out, unsigned xmm, unsigned base, int index, int32_t disp) {
    return encode_single_memory(out, 0x10, xmm, base, index, disp);
}

// movss dword [base + index + disp], xmm (F3 0F 11 /r): the register's low single. The base is
// a 64-bit register and the index one other than rsp. Writes at most 10 bytes; returns how many.
inline size_t encode_single_store(uint8_t* out, unsigned xmm, unsigned base, int index, int32_t disp) {
    return encode_single_memory(out, 0x11, xmm, base, index, disp);
}

// Scalar single arithmetic on two xmm registers, by its opcode after F3 0F.
enum class SingleOp : uint8_t { add = 0x58, mul = 0x59, sub = 0x5C, div = 0x5E };

// F3 0F op /r between two xmm registers (movss, addss, mulss, subss or divss). Writes at most 5
// bytes; returns how many.
inline size_t encode_single_register_op(uint8_t* out, uint8_t op, unsigned dst, unsigned src) {
    size_t n = 0;
    out[n++] = 0xF3;
    const uint8_t rex = static_cast<uint8_t>(((dst >> 3) << 2) | (src >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = 0x0F;
    out[n++] = op;
    out[n++] = static_cast<uint8_t>(0xC0 | ((dst & 7) << 3) | (src & 7));
    return n;
}

// movss dst, src between two xmm registers (F3 0F 10 /r): the low single of src into dst, the
// rest of dst kept. Writes at most 5 bytes; returns how many.
inline size_t encode_single_register_move(uint8_t* out, unsigned dst, unsigned src) {
    return encode_single_register_op(out, 0x10, dst, src);
}

// op dst, src (addss, mulss, subss or divss). Writes at most 5 bytes; returns how many.
inline size_t encode_single_arithmetic(uint8_t* out, SingleOp op, unsigned dst, unsigned src) {
    return encode_single_register_op(out, static_cast<uint8_t>(op), dst, src);
}

// movaps dst, src (0F 28 /r): the whole register. Writes at most 4 bytes; returns how many.
inline size_t encode_vector_move(uint8_t* out, unsigned dst, unsigned src) {
    size_t n = 0;
    const uint8_t rex = static_cast<uint8_t>(((dst >> 3) << 2) | (src >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = 0x0F;
    out[n++] = 0x28;
    out[n++] = static_cast<uint8_t>(0xC0 | ((dst & 7) << 3) | (src & 7));
    return n;
}

// movd xmm, r32 (66 0F 6E /r): the word into the register's low word, the rest cleared. Writes
// at most 5 bytes; returns how many.
inline size_t encode_word_to_xmm(uint8_t* out, unsigned xmm, unsigned reg) {
    size_t n = 0;
    out[n++] = 0x66;
    const uint8_t rex = static_cast<uint8_t>(((xmm >> 3) << 2) | (reg >> 3));
    if (rex != 0) {
        out[n++] = static_cast<uint8_t>(0x40 | rex);
    }
    out[n++] = 0x0F;
    out[n++] = 0x6E;
    out[n++] = static_cast<uint8_t>(0xC0 | ((xmm & 7) << 3) | (reg & 7));
    return n;
}

// mov r32, imm (B8+r id): the value in 0 to 2^32 - 1, the upper half of the register cleared,
// as the assembler encodes such a constant for a 64-bit register. Writes at most 6 bytes;
// returns how many.
inline size_t encode_constant_zero_extended(uint8_t* out, unsigned reg, uint32_t imm) {
    size_t n = 0;
    if (reg >= 8) {
        out[n++] = 0x41;
    }
    out[n++] = static_cast<uint8_t>(0xB8 + (reg & 7));
    std::memcpy(out + n, &imm, 4);
    return n + 4;
}

} // namespace N64Tavric::detail
