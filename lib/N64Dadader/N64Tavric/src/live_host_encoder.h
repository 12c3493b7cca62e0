#pragma once
// The host instructions the live emitter writes most, encoded by hand (hand_encoding.h) or once
// with an assembler of their own and copied from then on: the assembler's general path costs
// more than the rest of most operations. Every instruction goes to the emitter's assembler,
// where it stands (live_host_encoder.cpp).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <asmjit/x86.h>

#include "hand_encoding.h"
#include "live_code_assembler.h"
#include "live_frame_moves.h"

namespace N64Tavric::detail {

class HostEncoder {
public:
    explicit HostEncoder(CodeAssembler& a);

    // The moves between held registers and the context (and the sign extension of a held
    // register in place), each encoded by the assembler the first time it is needed and copied
    // from then on: every function, call and return repeats them.
    enum class Move : uint8_t { load, store, load_single, store_single, load_double, store_double, extend };
    const EncodedMove& move_code(Move move, uint32_t host, int n) {
        const EncodedMove& code = move_codes_[(static_cast<size_t>(move) * 16 + host) * 32 + static_cast<size_t>(n)];
        return code.size != 0 ? code : encode_move(move, host, n);
    }
    void append_move(MoveSequence& code, Move move, uint32_t host, int n) {
        const EncodedMove& encoded = move_code(move, host, n);
        std::memcpy(code.bytes + code.size, &encoded, 16);
        code.size += encoded.size;
    }
    // An instruction on two general registers (or, `sum`, lea dst, [src + index] with the index
    // in `index`), encoded by the assembler the first time and copied from then on: the
    // assembler's general path costs more than the rest of most operations.
    void emit_rr(asmjit::InstId inst, const asmjit::x86::Gp& dst, const asmjit::x86::Gp& src);
    // emit_rr of mov, xor, add, sub, and, or, cmp or test on two registers named by id (below
    // 16), 64 bits wide or 32: the same bytes, without the assembler's operands.
    void emit_pair(RegisterOp op, unsigned dst, unsigned src, bool wide) {
        uint8_t code[4];
        a_.put(code, encode_register_pair(code, op, dst, src, wide));
    }
    // dst = a constant: mov r32, imm32 for one in 0 to 2^32 - 1 (the upper half cleared), the
    // sign-extended mov r64, imm32 for a negative one down to -2^31, the assembler otherwise.
    void emit_constant(const asmjit::x86::Gp& dst, int64_t value);
    void emit_lea_sum(const asmjit::x86::Gp& dst, const asmjit::x86::Gp& base, const asmjit::x86::Gp& index);
    // The most frequent instructions with an immediate or a memory operand, encoded by hand
    // (hand_encoding.h). emit_immediate: inst reg, imm on the register's size, by hand for add,
    // or, and, sub, xor, cmp and the shifts, by the assembler for any other instruction.
    // emit_memory: the move, by the assembler for a memory operand the hand encoding leaves out.
    void emit_immediate(asmjit::InstId inst, const asmjit::x86::Gp& reg, int32_t imm);
    void emit_memory(MemoryMove move, const asmjit::x86::Gp& reg, const asmjit::x86::Mem& mem);
    void emit_set(asmjit::x86::CondCode condition, const asmjit::x86::Gp& reg);
    // mov dword or qword [mem], imm; inst reg, [mem] for add, or, and, sub, xor and cmp; neg and
    // not; movsxd dst (64 bits), src (its low word): by hand where hand_encoding.h covers the
    // operands, by the assembler otherwise.
    void emit_store_immediate(const asmjit::x86::Mem& mem, int32_t imm);
    void emit_register_memory(asmjit::InstId inst, const asmjit::x86::Gp& reg, const asmjit::x86::Mem& mem);
    void emit_unary(UnaryRegisterOp op, const asmjit::x86::Gp& reg);
    void emit_sign_extend(const asmjit::x86::Gp& dst, const asmjit::x86::Gp& src);

private:
    const EncodedMove& encode_move(Move move, uint32_t host, int n);
    // emit_rr's and emit_lea_sum's way for what the hand encodings leave out: the encoding kept
    // under `key`, made by the assembler on first use.
    void put_encoded(uint32_t key, const asmjit::x86::Gp& dst, const asmjit::x86::Gp& src,
                     const asmjit::x86::Gp* index);

    CodeAssembler& a_;
    std::vector<EncodedMove> move_codes_;
    // emit_rr's encodings by key (0: free), open-addressed; a full table encodes without keeping.
    struct EncodedPair {
        uint32_t key = 0;
        EncodedMove code;
    };
    std::vector<EncodedPair> pair_codes_;
    // The assembler the encodings are made with, apart from the block's.
    asmjit::CodeHolder move_holder_;
    asmjit::x86::Assembler move_assembler_;
};

} // namespace N64Tavric::detail
