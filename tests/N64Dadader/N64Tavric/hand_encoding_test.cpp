// The live generator's hand-written encodings against the assembler's own, over every register,
// both operand sizes and the immediates and displacements at the edges of each field size.

#include <cstdint>
#include <vector>

#include <asmjit/x86.h>
#include <gtest/gtest.h>

#include "hand_encoding.h"

namespace {

using namespace N64Tavric::detail;
namespace x86 = asmjit::x86;

// Encodes one instruction with the assembler and gives its bytes.
class ReferenceAssembler {
public:
    // The holder must be initialised before the assembler is attached, as attaching needs its
    // environment and text section. The host's environment makes the reference emit code for the
    // machine running the test.
    ReferenceAssembler() {
        holder_.init(asmjit::Environment::host());
        holder_.attach(&a_);
    }
    // Takes any callable that emits through the assembler it is given. The bytes are returned as a
    // copy, because the next call writes over the same buffer.
    template <typename Emit>
    std::vector<uint8_t> bytes(Emit emit) {
        // Rewinding to the start lets one assembler serve a whole test, and makes the offset after
        // the emit equal to the length of that one instruction.
        a_.setOffset(0);
        emit(a_);
        // Fetched after the emit, since the buffer may move when it grows.
        const uint8_t* data = holder_.textSection()->data();
        // The length comes from the assembler's offset, because bytes of a longer instruction from
        // an earlier call may still lie behind it.
        return std::vector<uint8_t>(data, data + a_.offset());
    }

private:
    // Declared before the assembler, so it is destroyed after the assembler attached to it.
    asmjit::CodeHolder holder_;
    x86::Assembler a_;
};

// The values come in pairs around the field limits: 127 and -128 still fit a signed byte, 128 and
// -129 do not. An add to ecx takes 3 bytes with 127 and 6 with 128, so an encoder that picks the
// wrong form is off in length as well.
constexpr int32_t edge_values[] = {0, 1, -1, 127, 128, -128, -129, 0x7FFF, -0x8000, INT32_MAX, INT32_MIN};

// The bytes are compared, not the effect. Where x86 has several valid encodings of one operation,
// the hand-written one must therefore choose the same one as the assembler. That makes 6
// operations, 16 registers, 2 sizes and 11 immediates, 2112 comparisons.
TEST(HandEncodingTest, ArithmeticWithAnImmediateMatchesTheAssembler) {
    // Ties the generator's name for an operation to the assembler's instruction id; a new
    // operation is covered once it has a row here.
    struct OpCase {
        AluOp op;
        asmjit::InstId inst;
    };
    const OpCase ops[] = {{AluOp::add, x86::Inst::kIdAdd},  {AluOp::or_, x86::Inst::kIdOr},
                          {AluOp::and_, x86::Inst::kIdAnd}, {AluOp::sub, x86::Inst::kIdSub},
                          {AluOp::xor_, x86::Inst::kIdXor}, {AluOp::cmp, x86::Inst::kIdCmp}};
    ReferenceAssembler reference;
    int mismatches = 0;
    for (const OpCase& c : ops) {
        for (unsigned reg = 0; reg < 16; reg++) {
            for (const bool wide : {false, true}) {
                for (const int32_t imm : edge_values) {
                    // Both arms are converted to Gp because the 64-bit and 32-bit registers have
                    // different types, and the conditional needs a common one.
                    const x86::Gp gp = wide ? x86::Gp(x86::gpq(reg)) : x86::Gp(x86::gpd(reg));
                    const std::vector<uint8_t> expected =
                        reference.bytes([&](x86::Assembler& a) { a.emit(c.inst, gp, asmjit::Imm(imm)); });
                    // An x86 instruction is at most 15 bytes long, so 16 hold any of them.
                    uint8_t out[16];
                    const size_t size = encode_alu_immediate(out, c.op, reg, wide, imm);
                    // The counter is raised only where the bytes differ, as it stands behind the
                    // comparison. The first ten differences are described and the rest are just
                    // counted, so 25 of them give ten lines and a final 25.
                    if (std::vector<uint8_t>(out, out + size) != expected && mismatches++ < 10) {
                        ADD_FAILURE() << "op " << static_cast<int>(c.op) << " reg " << reg << (wide ? " 64" : " 32")
                                      << " imm " << imm;
                    }
                }
            }
        }
    }
    // Fails with the full count, including the differences that were not printed.
    EXPECT_EQ(mismatches, 0);
}

// An add of two registers can be written with either operand in the ModRM register field, both
// valid, so comparing bytes also settles which form is used. Pairs of a register with itself are
// included.
TEST(HandEncodingTest, OperationsOnTwoRegistersMatchTheAssembler) {
    struct PairCase {
        RegisterOp op;
        asmjit::InstId inst;
    };
    const PairCase ops[] = {{RegisterOp::add, x86::Inst::kIdAdd},   {RegisterOp::or_, x86::Inst::kIdOr},
                            {RegisterOp::and_, x86::Inst::kIdAnd},  {RegisterOp::sub, x86::Inst::kIdSub},
                            {RegisterOp::xor_, x86::Inst::kIdXor},  {RegisterOp::cmp, x86::Inst::kIdCmp},
                            {RegisterOp::test, x86::Inst::kIdTest}, {RegisterOp::mov, x86::Inst::kIdMov}};
    ReferenceAssembler reference;
    int mismatches = 0;
    for (const PairCase& c : ops) {
        for (unsigned dst = 0; dst < 16; dst++) {
            for (unsigned src = 0; src < 16; src++) {
                for (const bool wide : {false, true}) {
                    const x86::Gp d = wide ? x86::Gp(x86::gpq(dst)) : x86::Gp(x86::gpd(dst));
                    const x86::Gp s = wide ? x86::Gp(x86::gpq(src)) : x86::Gp(x86::gpd(src));
                    const std::vector<uint8_t> expected =
                        reference.bytes([&](x86::Assembler& a) { a.emit(c.inst, d, s); });
                    uint8_t out[16];
                    const size_t size = encode_register_pair(out, c.op, dst, src, wide);
                    if (std::vector<uint8_t>(out, out + size) != expected && mismatches++ < 10) {
                        ADD_FAILURE() << "op " << static_cast<int>(c.op) << " dst " << dst << " src " << src
                                      << (wide ? " 64" : " 32");
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Shifts and sets share the loop over the registers but differ in width: a shift works on 32 or 64
// bits, a set writes a single byte.
TEST(HandEncodingTest, ShiftsAndSetsMatchTheAssembler) {
    struct ShiftCase {
        ShiftOp op;
        asmjit::InstId inst;
    };
    const ShiftCase shifts[] = {{ShiftOp::rol, x86::Inst::kIdRol},
                                {ShiftOp::shl, x86::Inst::kIdShl},
                                {ShiftOp::shr, x86::Inst::kIdShr},
                                {ShiftOp::sar, x86::Inst::kIdSar}};
    ReferenceAssembler reference;
    int mismatches = 0;
    for (unsigned reg = 0; reg < 16; reg++) {
        for (const ShiftCase& c : shifts) {
            for (const bool wide : {false, true}) {
                // A count of 1 has a shorter opcode of its own without an immediate byte, so 1 and
                // 2 lie on either side of that choice. 31 and 63 are the largest useful counts for
                // the two sizes; 32 and 63 are tried on 32-bit registers too, which is fine as
                // nothing is run.
                for (const uint8_t count : {0, 1, 2, 31, 32, 63}) {
                    const x86::Gp gp = wide ? x86::Gp(x86::gpq(reg)) : x86::Gp(x86::gpd(reg));
                    const std::vector<uint8_t> expected =
                        reference.bytes([&](x86::Assembler& a) { a.emit(c.inst, gp, asmjit::Imm(count)); });
                    uint8_t out[16];
                    const size_t size = encode_shift_immediate(out, c.op, reg, wide, count);
                    if (std::vector<uint8_t>(out, out + size) != expected && mismatches++ < 10) {
                        ADD_FAILURE() << "shift " << static_cast<int>(c.op) << " reg " << reg << (wide ? " 64" : " 32")
                                      << " count " << int{count};
                    }
                }
            }
        }
        // The loop number is used directly as the x86 condition code, the low four bits of the
        // opcode. For registers 4 to 7 the low byte needs a REX prefix although the number is
        // below 8; without it the same bits would name ah, ch, dh and bh.
        for (unsigned condition = 0; condition < 16; condition++) {
            const std::vector<uint8_t> expected = reference.bytes(
                [&](x86::Assembler& a) { a.set(static_cast<x86::CondCode>(condition), x86::gpb_lo(reg)); });
            uint8_t out[16];
            const size_t size = encode_set(out, condition, reg);
            if (std::vector<uint8_t>(out, out + size) != expected && mismatches++ < 10) {
                ADD_FAILURE() << "set " << condition << " reg " << reg;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(HandEncodingTest, MovesWithMemoryMatchTheAssembler) {
    // The flag store decides the operand order, register_size picks the 32-bit or 64-bit register,
    // and memory_size goes into the memory operand, where it tells a byte source from a 16-bit
    // one.
    struct MoveCase {
        MemoryMove move;
        asmjit::InstId inst;
        bool store;
        uint32_t register_size;
        uint32_t memory_size;
    };
    // The zero-extending loads name a 32-bit register, because writing it clears the upper half
    // anyway, while the sign-extending ones need the 64-bit register to fill it. The lea has
    // memory size 0 since it only computes an address.
    const MoveCase moves[] = {
        {MemoryMove::load32, x86::Inst::kIdMov, false, 4, 4},
        {MemoryMove::load64, x86::Inst::kIdMov, false, 8, 8},
        {MemoryMove::store32, x86::Inst::kIdMov, true, 4, 4},
        {MemoryMove::store64, x86::Inst::kIdMov, true, 8, 8},
        {MemoryMove::load_sext32, x86::Inst::kIdMovsxd, false, 8, 4},
        {MemoryMove::load_zext8, x86::Inst::kIdMovzx, false, 4, 1},
        {MemoryMove::load_zext16, x86::Inst::kIdMovzx, false, 4, 2},
        {MemoryMove::load_sext8, x86::Inst::kIdMovsx, false, 8, 1},
        {MemoryMove::load_sext16, x86::Inst::kIdMovsx, false, 8, 2},
        {MemoryMove::address32, x86::Inst::kIdLea, false, 4, 0},
    };
    // Again the limits of the signed byte, plus 0, for which most bases need no displacement field
    // at all.
    const int32_t displacements[] = {0, 1, -1, 127, 128, -128, -129, -0x8000, INT32_MAX};
    ReferenceAssembler reference;
    int mismatches = 0;
    for (const MoveCase& c : moves) {
        for (unsigned reg = 0; reg < 16; reg++) {
            // Going over all sixteen bases matters because four are irregular: rsp and r12 need a
            // SIB byte even without an index, and rbp and r13 need a displacement byte even when
            // it is 0.
            for (unsigned base = 0; base < 16; base++) {
                // An index of -1 stands for no index register, both here and in the encoders.
                for (int index = -1; index < 16; index++) {
                    // Index number 4 means "none" in the SIB byte. Register 12 shares its low
                    // three bits but is told apart by a REX bit, so it stays in the loop.
                    if (index == 4) {
                        continue; // rsp is no index
                    }
                    for (const int32_t disp : displacements) {
                        const x86::Gp gp = c.register_size == 8 ? x86::Gp(x86::gpq(reg)) : x86::Gp(x86::gpd(reg));
                        // The 0 after the index is the shift, so the index is added unscaled. An
                        // address without an index uses the other form of ptr, which lets the
                        // assembler drop the SIB byte where the base allows it.
                        const x86::Mem mem = index >= 0
                                                 ? x86::ptr(x86::gpq(base), x86::gpq(static_cast<uint32_t>(index)), 0,
                                                            disp, c.memory_size)
                                                 : x86::ptr(x86::gpq(base), disp, c.memory_size);
                        // A store takes the memory operand first and a load takes the register
                        // first; with mov this order is what selects the direction.
                        const std::vector<uint8_t> expected = reference.bytes(
                            [&](x86::Assembler& a) { c.store ? a.emit(c.inst, mem, gp) : a.emit(c.inst, gp, mem); });
                        uint8_t out[16];
                        const size_t size = encode_memory_move(out, c.move, reg, base, index, disp);
                        // This runs 368640 times (10 moves, 16 registers, 16 bases, 16 index
                        // choices, 9 displacements), so a single wrong bit could fail thousands of
                        // cases; the cap on messages keeps the output readable.
                        if (std::vector<uint8_t>(out, out + size) != expected && mismatches++ < 10) {
                            ADD_FAILURE() << "move " << static_cast<int>(c.move) << " reg " << reg << " base " << base
                                          << " index " << index << " disp " << disp;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Both encoders are checked on the same memory operand, built once for each address and size. In
// the arithmetic form the register is the left operand and memory the right, so memory is only
// read.
TEST(HandEncodingTest, ArithmeticWithMemoryAndImmediateStoresMatchTheAssembler) {
    struct ArithmeticCase {
        RegisterOp op;
        asmjit::InstId inst;
    };
    // The test and mov members of RegisterOp have no row here; a mov with memory is compared
    // through encode_memory_move.
    const ArithmeticCase ops[] = {{RegisterOp::add, x86::Inst::kIdAdd},  {RegisterOp::or_, x86::Inst::kIdOr},
                                  {RegisterOp::and_, x86::Inst::kIdAnd}, {RegisterOp::sub, x86::Inst::kIdSub},
                                  {RegisterOp::xor_, x86::Inst::kIdXor}, {RegisterOp::cmp, x86::Inst::kIdCmp}};
    const int32_t displacements[] = {0, 1, -1, 127, 128, -128, -129, -0x8000, INT32_MAX};
    ReferenceAssembler reference;
    int mismatches = 0;
    for (unsigned base = 0; base < 16; base++) {
        for (int index = -1; index < 16; index++) {
            if (index == 4) {
                continue; // rsp is no index
            }
            for (const int32_t disp : displacements) {
                for (const bool wide : {false, true}) {
                    // The size has to be part of the memory operand, since a store of an immediate
                    // has no register from which the assembler could tell 4 bytes from 8.
                    const uint32_t size = wide ? 8 : 4;
                    const x86::Mem mem =
                        index >= 0 ? x86::ptr(x86::gpq(base), x86::gpq(static_cast<uint32_t>(index)), 0, disp, size)
                                   : x86::ptr(x86::gpq(base), disp, size);
                    // Arithmetic on a register with the memory operand, for a few registers.
                    for (const ArithmeticCase& c : ops) {
                        // 7 and 8 lie on either side of the point where a register needs a REX
                        // bit, and 0 and 15 are the ends of the range.
                        for (const unsigned reg : {0u, 3u, 7u, 8u, 15u}) {
                            const x86::Gp gp = wide ? x86::Gp(x86::gpq(reg)) : x86::Gp(x86::gpd(reg));
                            const std::vector<uint8_t> expected =
                                reference.bytes([&](x86::Assembler& a) { a.emit(c.inst, gp, mem); });
                            uint8_t out[16];
                            const size_t length = encode_register_memory(out, c.op, reg, base, index, disp, wide);
                            if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                                ADD_FAILURE() << "op " << static_cast<int>(c.op) << " reg " << reg << " base " << base
                                              << " index " << index << " disp " << disp << (wide ? " 64" : " 32");
                            }
                        }
                    }
                    // A 64-bit store still carries a 32-bit immediate, which the processor
                    // sign-extends, so -1 writes eight bytes of 0xFF. With an index, a 4-byte
                    // displacement and the immediate it comes to 12 bytes, still within the
                    // buffer.
                    for (const int32_t imm : edge_values) {
                        const std::vector<uint8_t> expected =
                            reference.bytes([&](x86::Assembler& a) { a.mov(mem, imm); });
                        uint8_t out[16];
                        const size_t length = encode_store_immediate(out, base, index, disp, imm, wide);
                        if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                            ADD_FAILURE() << "store imm " << imm << " base " << base << " index " << index << " disp "
                                          << disp << (wide ? " 64" : " 32");
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// These instructions work on xmm registers, whose numbers 8 to 15 need REX bits like the general
// ones. In movss the REX prefix must come after the mandatory 0xF3 prefix, an order that the
// comparison of bytes checks.
TEST(HandEncodingTest, SingleMovesMatchTheAssembler) {
    ReferenceAssembler reference;
    int mismatches = 0;
    const int32_t displacements[] = {0, 8, -8, 127, 128, -129, -0x8000, 0x7FFF};
    for (unsigned xmm = 0; xmm < 16; xmm++) {
        for (unsigned base = 0; base < 16; base++) {
            // A sample of indexes instead of the full range: none, two below 8 and two above. 5
            // and 13 are irregular as a base but ordinary as an index, so an encoder that mixes up
            // the two roles shows here.
            for (const int index : {-1, 0, 5, 8, 13}) {
                for (const int32_t disp : displacements) {
                    const x86::Mem mem = index < 0 ? x86::dword_ptr(x86::gpq(base), disp)
                                                   : x86::dword_ptr(x86::gpq(base), x86::gpq(index), 0, disp);
                    const std::vector<uint8_t> expected =
                        reference.bytes([&](x86::Assembler& a) { a.movss(x86::xmm(xmm), mem); });
                    uint8_t out[16];
                    const size_t length = encode_single_load(out, xmm, base, index, disp);
                    if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                        ADD_FAILURE() << "movss xmm" << xmm << ", [" << base << " + " << index << " + " << disp << "]";
                    }
                    // The store is the same address and register in the other direction. It reuses
                    // the out buffer, which is fine because the load has already been compared.
                    const std::vector<uint8_t> stored =
                        reference.bytes([&](x86::Assembler& a) { a.movss(mem, x86::xmm(xmm)); });
                    const size_t store_length = encode_single_store(out, xmm, base, index, disp);
                    if (std::vector<uint8_t>(out, out + store_length) != stored && mismatches++ < 10) {
                        ADD_FAILURE() << "movss [" << base << " + " << index << " + " << disp << "], xmm" << xmm;
                    }
                }
            }
        }
        // Register forms, over every pair, including a register with itself, where the encoder
        // must still write the instruction as the assembler does.
        for (unsigned src = 0; src < 16; src++) {
            const std::vector<uint8_t> expected =
                reference.bytes([&](x86::Assembler& a) { a.movss(x86::xmm(xmm), x86::xmm(src)); });
            uint8_t out[16];
            const size_t length = encode_single_register_move(out, xmm, src);
            if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                ADD_FAILURE() << "movss xmm" << xmm << ", xmm" << src;
            }
            // The source is a general register here, so its REX bit comes from the other register
            // file; a mix-up of the two operands shows as soon as their numbers differ.
            const std::vector<uint8_t> word =
                reference.bytes([&](x86::Assembler& a) { a.movd(x86::xmm(xmm), x86::gpd(src)); });
            const size_t word_length = encode_word_to_xmm(out, xmm, src);
            if (std::vector<uint8_t>(out, out + word_length) != word && mismatches++ < 10) {
                ADD_FAILURE() << "movd xmm" << xmm << ", r" << src << "d";
            }
            // Unlike movss between registers, which replaces only the low 32 bits, movaps copies
            // the whole 128 bits and has no 0xF3 prefix, so the two encoders cannot stand in for
            // each other.
            const std::vector<uint8_t> whole =
                reference.bytes([&](x86::Assembler& a) { a.movaps(x86::xmm(xmm), x86::xmm(src)); });
            const size_t whole_length = encode_vector_move(out, xmm, src);
            if (std::vector<uint8_t>(out, out + whole_length) != whole && mismatches++ < 10) {
                ADD_FAILURE() << "movaps xmm" << xmm << ", xmm" << src;
            }
            struct ArithmeticCase {
                SingleOp op;
                asmjit::InstId inst;
            };
            // The type is spelled out in each element because a loop over a braced list has to
            // deduce one common type.
            for (const ArithmeticCase& c : {ArithmeticCase{SingleOp::add, x86::Inst::kIdAddss},
                                            ArithmeticCase{SingleOp::mul, x86::Inst::kIdMulss},
                                            ArithmeticCase{SingleOp::sub, x86::Inst::kIdSubss},
                                            ArithmeticCase{SingleOp::div, x86::Inst::kIdDivss}}) {
                // The four operations differ in their opcode byte alone, so a swapped row, such as
                // sub for div, would give the right length and one wrong byte.
                const std::vector<uint8_t> arithmetic =
                    reference.bytes([&](x86::Assembler& a) { a.emit(c.inst, x86::xmm(xmm), x86::xmm(src)); });
                const size_t arithmetic_length = encode_single_arithmetic(out, c.op, xmm, src);
                if (std::vector<uint8_t>(out, out + arithmetic_length) != arithmetic && mismatches++ < 10) {
                    ADD_FAILURE() << "single op " << static_cast<int>(c.op) << " xmm" << xmm << ", xmm" << src;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// All the encoders here write a single general register; the extension and the two constants
// differ in what they leave in its upper half.
TEST(HandEncodingTest, OneRegisterOperationsAndSignExtensionsMatchTheAssembler) {
    ReferenceAssembler reference;
    int mismatches = 0;
    for (unsigned reg = 0; reg < 16; reg++) {
        for (const bool wide : {false, true}) {
            const x86::Gp gp = wide ? x86::Gp(x86::gpq(reg)) : x86::Gp(x86::gpd(reg));
            for (const UnaryRegisterOp op : {UnaryRegisterOp::not_, UnaryRegisterOp::neg}) {
                // Any operation other than neg is emitted as not, so a third member added to the
                // list above needs its own branch here.
                const std::vector<uint8_t> expected =
                    reference.bytes([&](x86::Assembler& a) { op == UnaryRegisterOp::neg ? a.neg(gp) : a.not_(gp); });
                uint8_t out[16];
                const size_t length = encode_unary_register(out, op, reg, wide);
                if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                    ADD_FAILURE() << "unary " << static_cast<int>(op) << " reg " << reg << (wide ? " 64" : " 32");
                }
            }
        }
        // The destination is taken as 64 bits and the source as 32. Equal numbers are included,
        // which is the extension of a register in place.
        for (unsigned src = 0; src < 16; src++) {
            const std::vector<uint8_t> expected =
                reference.bytes([&](x86::Assembler& a) { a.movsxd(x86::gpq(reg), x86::gpd(src)); });
            uint8_t out[16];
            const size_t length = encode_sign_extend(out, reg, src);
            if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                ADD_FAILURE() << "movsxd " << reg << ", " << src;
            }
        }
        // A 64-bit constant from a 32-bit one, as the assembler's mov of an int64_t gives it.
        for (const int32_t imm : edge_values) {
            // The cast widens before the assembler sees the value, so the sign is kept: -129
            // becomes 0xFFFFFFFFFFFFFF7F, which the register must receive from a 32-bit constant.
            const std::vector<uint8_t> expected =
                reference.bytes([&](x86::Assembler& a) { a.mov(x86::gpq(reg), static_cast<int64_t>(imm)); });
            uint8_t out[16];
            const size_t length = encode_constant_sign_extended(out, reg, imm);
            if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                ADD_FAILURE() << "mov " << reg << ", " << imm;
            }
        }
        // A constant from 0 to 2^32 - 1 by a 32-bit move, which clears the upper half.
        for (const int32_t imm : edge_values) {
            // The cast moves the negative edges to the top of the unsigned range: -1 becomes
            // 4294967295 and INT32_MIN becomes 0x80000000. The low 32 bits are those of the loop
            // above, but the upper half ends as zeros instead of copies of the sign.
            const auto value = static_cast<uint32_t>(imm);
            const std::vector<uint8_t> expected =
                reference.bytes([&](x86::Assembler& a) { a.mov(x86::gpd(reg), value); });
            uint8_t out[16];
            const size_t length = encode_constant_zero_extended(out, reg, value);
            if (std::vector<uint8_t>(out, out + length) != expected && mismatches++ < 10) {
                ADD_FAILURE() << "mov " << reg << "d, " << value;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
