#pragma once
// Unique ids of the VR4300 instructions the decoder knows, including the pseudo forms it can
// report in place of their base instruction. The order is the order of the descriptor table in
// instruction_table.cpp, which checks itself against this enum at compile time.

#include <cstdint>

namespace N64Tavric {

enum class InstrId : uint16_t {
    invalid,

    // Pseudo forms (see PseudoForm); nop is always reported for the all-zero word.
    nop, b, beqz, bnez, move, not_, bal, negu,

    // SPECIAL
    sll, srl, sra, sllv, srlv, srav, jr, jalr, movz, movn, syscall, break_, sync,
    mfhi, mthi, mflo, mtlo, dsllv, dsrlv, dsrav,
    mult, multu, div, divu, dmult, dmultu, ddiv, ddivu,
    add, addu, sub, subu, and_, or_, xor_, nor, slt, sltu, dadd, daddu, dsub, dsubu,
    tge, tgeu, tlt, tltu, teq, tne, dsll, dsrl, dsra, dsll32, dsrl32, dsra32,

    // REGIMM
    bltz, bgez, bltzl, bgezl, tgei, tgeiu, tlti, tltiu, teqi, tnei,
    bltzal, bgezal, bltzall, bgezall,

    // Main opcodes
    j, jal, beq, bne, blez, bgtz, addi, addiu, slti, sltiu, andi, ori, xori, lui,
    beql, bnel, blezl, bgtzl, daddi, daddiu, ldl, ldr,
    lb, lh, lwl, lw, lbu, lhu, lwr, lwu, sb, sh, swl, sw, sdl, sdr, swr, cache,
    ll, lwc1, lwc2, pref, lld, ldc1, ldc2, ld, sc, swc1, swc2, scd, sdc1, sdc2, sd,

    // COP0
    mfc0, dmfc0, cfc0, mtc0, dmtc0, ctc0, bc0f, bc0t, bc0fl, bc0tl,
    tlbr, tlbwi, tlbwr, tlbp, eret,

    // COP1 moves and branches
    mfc1, dmfc1, cfc1, mtc1, dmtc1, ctc1, bc1f, bc1t, bc1fl, bc1tl,

    // COP1, single format
    add_s, sub_s, mul_s, div_s, sqrt_s, abs_s, mov_s, neg_s,
    round_l_s, trunc_l_s, ceil_l_s, floor_l_s, round_w_s, trunc_w_s, ceil_w_s, floor_w_s,
    cvt_d_s, cvt_w_s, cvt_l_s,
    c_f_s, c_un_s, c_eq_s, c_ueq_s, c_olt_s, c_ult_s, c_ole_s, c_ule_s,
    c_sf_s, c_ngle_s, c_seq_s, c_ngl_s, c_lt_s, c_nge_s, c_le_s, c_ngt_s,

    // COP1, double format
    add_d, sub_d, mul_d, div_d, sqrt_d, abs_d, mov_d, neg_d,
    round_l_d, trunc_l_d, ceil_l_d, floor_l_d, round_w_d, trunc_w_d, ceil_w_d, floor_w_d,
    cvt_s_d, cvt_w_d, cvt_l_d,
    c_f_d, c_un_d, c_eq_d, c_ueq_d, c_olt_d, c_ult_d, c_ole_d, c_ule_d,
    c_sf_d, c_ngle_d, c_seq_d, c_ngl_d, c_lt_d, c_nge_d, c_le_d, c_ngt_d,

    // COP1, word and long formats
    cvt_s_w, cvt_d_w, cvt_s_l, cvt_d_l,

    // COP2
    mfc2, dmfc2, cfc2, mtc2, dmtc2, ctc2, bc2f, bc2t, bc2fl, bc2tl, cop2,

    count
};

inline constexpr size_t instr_id_count = static_cast<size_t>(InstrId::count);

} // namespace N64Tavric
