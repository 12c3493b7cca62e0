/*
 * Turns a 32-bit instruction word into a base InstrId and its flags. Small per-group tables map
 * opcode fields to ids, and decode_base_id_by_fields reads them with ordinary switches. At compile
 * time make_decode_nodes runs that decoder on one representative word per slot to fill
 * decode_nodes, so both decoders draw on the same id tables. At run time decode_leaf walks the
 * node array, and instr_info turns the resulting id into its name, operand format and flags. Of
 * the pseudo forms only nop comes out of the decoding here; the others have rows so that their ids
 * can be described after a caller substitutes them.
 */
#pragma once
// The decoder's tables: one descriptor per instruction id, in InstrId order, and the opcode
// lookup. Both are constant data checked at compile time (a row out of place or an id missing
// from the rows fails the build). They live in a header so that decoding, which the translator
// does for every word it reads, compiles inline into its caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "n64tavric/instruction_id.h"

namespace N64Tavric::detail {

using enum InstrId;

// How the operands of an id are printed.
enum class Format : uint8_t {
    none,         // tlbp, eret, sync, nop
    rd_rs_rt,     // addu rd,rs,rt
    rd_rt_rs,     // sllv rd,rt,rs
    rd_rt_sa,     // sll rd,rt,sa
    rd_rs,        // move, not
    // The base form is subu with a zero rs, so the surviving source operand is rt, whereas move
    // and not keep rs because their rt is the zero field.
    rd_rt,        // negu
    rs_rt,        // mult rs,rt
    zero_rs_rt,   // div zero,rs,rt
    rs_rt_code,   // teq rs,rt[,code]
    rs,           // jr rs, mthi rs
    rd,           // mfhi rd
    jalr,         // jalr [rd,]rs
    syscall,      // syscall [code]
    break_code,   // break [code[,code2]]
    rt_rs_simm,   // addiu rt,rs,imm
    rt_rs_uimm,   // andi rt,rs,0ximm
    rt_uimm,      // lui rt,0ximm
    rs_rt_target, // beq rs,rt,target
    rs_target,    // blez rs,target
    // No register operand: b and bal are reported only when the fields they drop are zero, and in
    // a coprocessor branch the rt field selects the condition instead of naming a register.
    target,       // b target, bc1f target
    jump,         // j target
    // The REGIMM traps have no rt operand because that field is the selector regimm_table is
    // indexed by.
    rs_simm,      // teqi rs,imm
    rt_mem,       // lw rt,offset(base)
    ft_mem,       // lwc1 ft,offset(base)
    cop2_mem,     // lwc2 $rt,offset(base)
    // Here the rt field holds an operation or hint number, not a register, which is also why these
    // rows do not carry RT.
    op_mem,       // cache op,offset(base)
    rt_cop0,      // mfc0 rt,named cop0 register
    rt_cop_raw,   // cfc0 rt,$rd; mfc2 rt,$rd
    rt_fs,        // mfc1 rt,fs
    rt_fcr,       // cfc1 rt,fcr
    fd_fs_ft,     // add.s fd,fs,ft
    fd_fs,        // mov.s fd,fs
    fs_ft,        // c.eq.s fs,ft
    cop2_imm,     // c2 0ximm
};

// Distinct bits, so that a row could combine them in the uint8_t that InstrInfo and DecodeNode
// store. The register flags speak only of general registers named by a field of the word: the link
// register written by jal or bgezal, HI and LO, and FPU or COP2 destinations are not covered.
enum Flag : uint8_t {
    modifies_rd = 1,
    modifies_rt = 2,
    branch = 4,
    // Set for j and jal only, whose target lies in the word itself. jr and jalr take theirs from a
    // register and carry neither this flag nor branch.
    jump = 8,
};

// What is known of an id apart from its encoding. The id repeats the row's position so that
// rows_in_id_order can verify it, and the flags are copied into the decode leaves, so a change
// here reaches both places at the next build.
struct InstrInfo {
    InstrId id;
    std::string_view name;
    Format format;
    uint8_t flags;
};

using F = Format;
// Short names that keep the rows below readable; they are the Flag bits themselves, not a second
// encoding.
inline constexpr uint8_t RD = modifies_rd;
inline constexpr uint8_t RT = modifies_rt;
inline constexpr uint8_t BR = branch;
inline constexpr uint8_t JP = jump;

// A row's position is its id's numeric value, which is how instr_info finds it. A new instruction
// needs an enum entry, a row at the same place, and an entry in the opcode table that yields it.
// Flags follow the register file, not the kind of instruction: sc and scd are stores but have RT
// because they write their success result to rt, while lwc1 and ldc2 are loads without RT because
// their rt field names a coprocessor register.
inline constexpr InstrInfo rows[] = {
    {invalid, "invalid", F::none, 0},

    {nop, "nop", F::none, 0},
    {b, "b", F::target, BR},
    {beqz, "beqz", F::rs_target, BR},
    {bnez, "bnez", F::rs_target, BR},
    {move, "move", F::rd_rs, RD},
    {not_, "not", F::rd_rs, RD},
    {bal, "bal", F::target, BR},
    {negu, "negu", F::rd_rt, RD},

    {sll, "sll", F::rd_rt_sa, RD},
    {srl, "srl", F::rd_rt_sa, RD},
    {sra, "sra", F::rd_rt_sa, RD},
    {sllv, "sllv", F::rd_rt_rs, RD},
    {srlv, "srlv", F::rd_rt_rs, RD},
    {srav, "srav", F::rd_rt_rs, RD},
    {jr, "jr", F::rs, 0},
    {jalr, "jalr", F::jalr, RD},
    {movz, "movz", F::rd_rs_rt, RD},
    {movn, "movn", F::rd_rs_rt, RD},
    {syscall, "syscall", F::syscall, 0},
    {break_, "break", F::break_code, 0},
    {sync, "sync", F::none, 0},
    {mfhi, "mfhi", F::rd, RD},
    {mthi, "mthi", F::rs, 0},
    {mflo, "mflo", F::rd, RD},
    {mtlo, "mtlo", F::rs, 0},
    {dsllv, "dsllv", F::rd_rt_rs, RD},
    {dsrlv, "dsrlv", F::rd_rt_rs, RD},
    {dsrav, "dsrav", F::rd_rt_rs, RD},
    {mult, "mult", F::rs_rt, 0},
    {multu, "multu", F::rs_rt, 0},
    {div, "div", F::zero_rs_rt, 0},
    {divu, "divu", F::zero_rs_rt, 0},
    {dmult, "dmult", F::rs_rt, 0},
    {dmultu, "dmultu", F::rs_rt, 0},
    {ddiv, "ddiv", F::zero_rs_rt, 0},
    {ddivu, "ddivu", F::zero_rs_rt, 0},
    {add, "add", F::rd_rs_rt, RD},
    {addu, "addu", F::rd_rs_rt, RD},
    {sub, "sub", F::rd_rs_rt, RD},
    {subu, "subu", F::rd_rs_rt, RD},
    {and_, "and", F::rd_rs_rt, RD},
    {or_, "or", F::rd_rs_rt, RD},
    {xor_, "xor", F::rd_rs_rt, RD},
    {nor, "nor", F::rd_rs_rt, RD},
    {slt, "slt", F::rd_rs_rt, RD},
    {sltu, "sltu", F::rd_rs_rt, RD},
    {dadd, "dadd", F::rd_rs_rt, RD},
    {daddu, "daddu", F::rd_rs_rt, RD},
    {dsub, "dsub", F::rd_rs_rt, RD},
    {dsubu, "dsubu", F::rd_rs_rt, RD},
    {tge, "tge", F::rs_rt_code, 0},
    {tgeu, "tgeu", F::rs_rt_code, 0},
    {tlt, "tlt", F::rs_rt_code, 0},
    {tltu, "tltu", F::rs_rt_code, 0},
    {teq, "teq", F::rs_rt_code, 0},
    {tne, "tne", F::rs_rt_code, 0},
    {dsll, "dsll", F::rd_rt_sa, RD},
    {dsrl, "dsrl", F::rd_rt_sa, RD},
    {dsra, "dsra", F::rd_rt_sa, RD},
    {dsll32, "dsll32", F::rd_rt_sa, RD},
    {dsrl32, "dsrl32", F::rd_rt_sa, RD},
    {dsra32, "dsra32", F::rd_rt_sa, RD},

    {bltz, "bltz", F::rs_target, BR},
    {bgez, "bgez", F::rs_target, BR},
    {bltzl, "bltzl", F::rs_target, BR},
    {bgezl, "bgezl", F::rs_target, BR},
    {tgei, "tgei", F::rs_simm, 0},
    {tgeiu, "tgeiu", F::rs_simm, 0},
    {tlti, "tlti", F::rs_simm, 0},
    {tltiu, "tltiu", F::rs_simm, 0},
    {teqi, "teqi", F::rs_simm, 0},
    {tnei, "tnei", F::rs_simm, 0},
    {bltzal, "bltzal", F::rs_target, BR},
    {bgezal, "bgezal", F::rs_target, BR},
    {bltzall, "bltzall", F::rs_target, BR},
    {bgezall, "bgezall", F::rs_target, BR},

    {j, "j", F::jump, JP},
    {jal, "jal", F::jump, JP},
    {beq, "beq", F::rs_rt_target, BR},
    {bne, "bne", F::rs_rt_target, BR},
    {blez, "blez", F::rs_target, BR},
    {bgtz, "bgtz", F::rs_target, BR},
    {addi, "addi", F::rt_rs_simm, RT},
    {addiu, "addiu", F::rt_rs_simm, RT},
    {slti, "slti", F::rt_rs_simm, RT},
    {sltiu, "sltiu", F::rt_rs_simm, RT},
    {andi, "andi", F::rt_rs_uimm, RT},
    {ori, "ori", F::rt_rs_uimm, RT},
    {xori, "xori", F::rt_rs_uimm, RT},
    {lui, "lui", F::rt_uimm, RT},
    {beql, "beql", F::rs_rt_target, BR},
    {bnel, "bnel", F::rs_rt_target, BR},
    {blezl, "blezl", F::rs_target, BR},
    {bgtzl, "bgtzl", F::rs_target, BR},
    {daddi, "daddi", F::rt_rs_simm, RT},
    {daddiu, "daddiu", F::rt_rs_simm, RT},
    {ldl, "ldl", F::rt_mem, RT},
    {ldr, "ldr", F::rt_mem, RT},
    {lb, "lb", F::rt_mem, RT},
    {lh, "lh", F::rt_mem, RT},
    {lwl, "lwl", F::rt_mem, RT},
    {lw, "lw", F::rt_mem, RT},
    {lbu, "lbu", F::rt_mem, RT},
    {lhu, "lhu", F::rt_mem, RT},
    {lwr, "lwr", F::rt_mem, RT},
    {lwu, "lwu", F::rt_mem, RT},
    {sb, "sb", F::rt_mem, 0},
    {sh, "sh", F::rt_mem, 0},
    {swl, "swl", F::rt_mem, 0},
    {sw, "sw", F::rt_mem, 0},
    {sdl, "sdl", F::rt_mem, 0},
    {sdr, "sdr", F::rt_mem, 0},
    {swr, "swr", F::rt_mem, 0},
    {cache, "cache", F::op_mem, 0},
    {ll, "ll", F::rt_mem, RT},
    {lwc1, "lwc1", F::ft_mem, 0},
    {lwc2, "lwc2", F::cop2_mem, 0},
    {pref, "pref", F::op_mem, 0},
    {lld, "lld", F::rt_mem, RT},
    {ldc1, "ldc1", F::ft_mem, 0},
    {ldc2, "ldc2", F::cop2_mem, 0},
    {ld, "ld", F::rt_mem, RT},
    {sc, "sc", F::rt_mem, RT},
    {swc1, "swc1", F::ft_mem, 0},
    {swc2, "swc2", F::cop2_mem, 0},
    {scd, "scd", F::rt_mem, RT},
    {sdc1, "sdc1", F::ft_mem, 0},
    {sdc2, "sdc2", F::cop2_mem, 0},
    {sd, "sd", F::rt_mem, 0},

    {mfc0, "mfc0", F::rt_cop0, RT},
    {dmfc0, "dmfc0", F::rt_cop0, RT},
    {cfc0, "cfc0", F::rt_cop_raw, RT},
    {mtc0, "mtc0", F::rt_cop0, 0},
    {dmtc0, "dmtc0", F::rt_cop0, 0},
    {ctc0, "ctc0", F::rt_cop_raw, 0},
    {bc0f, "bc0f", F::target, BR},
    {bc0t, "bc0t", F::target, BR},
    {bc0fl, "bc0fl", F::target, BR},
    {bc0tl, "bc0tl", F::target, BR},
    {tlbr, "tlbr", F::none, 0},
    {tlbwi, "tlbwi", F::none, 0},
    {tlbwr, "tlbwr", F::none, 0},
    {tlbp, "tlbp", F::none, 0},
    {eret, "eret", F::none, 0},

    {mfc1, "mfc1", F::rt_fs, RT},
    {dmfc1, "dmfc1", F::rt_fs, RT},
    {cfc1, "cfc1", F::rt_fcr, RT},
    {mtc1, "mtc1", F::rt_fs, 0},
    {dmtc1, "dmtc1", F::rt_fs, 0},
    {ctc1, "ctc1", F::rt_fcr, 0},
    {bc1f, "bc1f", F::target, BR},
    {bc1t, "bc1t", F::target, BR},
    {bc1fl, "bc1fl", F::target, BR},
    {bc1tl, "bc1tl", F::target, BR},

    {add_s, "add.s", F::fd_fs_ft, 0},
    {sub_s, "sub.s", F::fd_fs_ft, 0},
    {mul_s, "mul.s", F::fd_fs_ft, 0},
    {div_s, "div.s", F::fd_fs_ft, 0},
    {sqrt_s, "sqrt.s", F::fd_fs, 0},
    {abs_s, "abs.s", F::fd_fs, 0},
    {mov_s, "mov.s", F::fd_fs, 0},
    {neg_s, "neg.s", F::fd_fs, 0},
    {round_l_s, "round.l.s", F::fd_fs, 0},
    {trunc_l_s, "trunc.l.s", F::fd_fs, 0},
    {ceil_l_s, "ceil.l.s", F::fd_fs, 0},
    {floor_l_s, "floor.l.s", F::fd_fs, 0},
    {round_w_s, "round.w.s", F::fd_fs, 0},
    {trunc_w_s, "trunc.w.s", F::fd_fs, 0},
    {ceil_w_s, "ceil.w.s", F::fd_fs, 0},
    {floor_w_s, "floor.w.s", F::fd_fs, 0},
    {cvt_d_s, "cvt.d.s", F::fd_fs, 0},
    {cvt_w_s, "cvt.w.s", F::fd_fs, 0},
    {cvt_l_s, "cvt.l.s", F::fd_fs, 0},
    {c_f_s, "c.f.s", F::fs_ft, 0},
    {c_un_s, "c.un.s", F::fs_ft, 0},
    {c_eq_s, "c.eq.s", F::fs_ft, 0},
    {c_ueq_s, "c.ueq.s", F::fs_ft, 0},
    {c_olt_s, "c.olt.s", F::fs_ft, 0},
    {c_ult_s, "c.ult.s", F::fs_ft, 0},
    {c_ole_s, "c.ole.s", F::fs_ft, 0},
    {c_ule_s, "c.ule.s", F::fs_ft, 0},
    {c_sf_s, "c.sf.s", F::fs_ft, 0},
    {c_ngle_s, "c.ngle.s", F::fs_ft, 0},
    {c_seq_s, "c.seq.s", F::fs_ft, 0},
    {c_ngl_s, "c.ngl.s", F::fs_ft, 0},
    {c_lt_s, "c.lt.s", F::fs_ft, 0},
    {c_nge_s, "c.nge.s", F::fs_ft, 0},
    {c_le_s, "c.le.s", F::fs_ft, 0},
    {c_ngt_s, "c.ngt.s", F::fs_ft, 0},

    {add_d, "add.d", F::fd_fs_ft, 0},
    {sub_d, "sub.d", F::fd_fs_ft, 0},
    {mul_d, "mul.d", F::fd_fs_ft, 0},
    {div_d, "div.d", F::fd_fs_ft, 0},
    {sqrt_d, "sqrt.d", F::fd_fs, 0},
    {abs_d, "abs.d", F::fd_fs, 0},
    {mov_d, "mov.d", F::fd_fs, 0},
    {neg_d, "neg.d", F::fd_fs, 0},
    {round_l_d, "round.l.d", F::fd_fs, 0},
    {trunc_l_d, "trunc.l.d", F::fd_fs, 0},
    {ceil_l_d, "ceil.l.d", F::fd_fs, 0},
    {floor_l_d, "floor.l.d", F::fd_fs, 0},
    {round_w_d, "round.w.d", F::fd_fs, 0},
    {trunc_w_d, "trunc.w.d", F::fd_fs, 0},
    {ceil_w_d, "ceil.w.d", F::fd_fs, 0},
    {floor_w_d, "floor.w.d", F::fd_fs, 0},
    {cvt_s_d, "cvt.s.d", F::fd_fs, 0},
    {cvt_w_d, "cvt.w.d", F::fd_fs, 0},
    {cvt_l_d, "cvt.l.d", F::fd_fs, 0},
    {c_f_d, "c.f.d", F::fs_ft, 0},
    {c_un_d, "c.un.d", F::fs_ft, 0},
    {c_eq_d, "c.eq.d", F::fs_ft, 0},
    {c_ueq_d, "c.ueq.d", F::fs_ft, 0},
    {c_olt_d, "c.olt.d", F::fs_ft, 0},
    {c_ult_d, "c.ult.d", F::fs_ft, 0},
    {c_ole_d, "c.ole.d", F::fs_ft, 0},
    {c_ule_d, "c.ule.d", F::fs_ft, 0},
    {c_sf_d, "c.sf.d", F::fs_ft, 0},
    {c_ngle_d, "c.ngle.d", F::fs_ft, 0},
    {c_seq_d, "c.seq.d", F::fs_ft, 0},
    {c_ngl_d, "c.ngl.d", F::fs_ft, 0},
    {c_lt_d, "c.lt.d", F::fs_ft, 0},
    {c_nge_d, "c.nge.d", F::fs_ft, 0},
    {c_le_d, "c.le.d", F::fs_ft, 0},
    {c_ngt_d, "c.ngt.d", F::fs_ft, 0},

    {cvt_s_w, "cvt.s.w", F::fd_fs, 0},
    {cvt_d_w, "cvt.d.w", F::fd_fs, 0},
    {cvt_s_l, "cvt.s.l", F::fd_fs, 0},
    {cvt_d_l, "cvt.d.l", F::fd_fs, 0},

    {mfc2, "mfc2", F::rt_cop_raw, RT},
    {dmfc2, "dmfc2", F::rt_cop_raw, RT},
    {cfc2, "cfc2", F::rt_cop_raw, RT},
    {mtc2, "mtc2", F::rt_cop_raw, 0},
    {dmtc2, "dmtc2", F::rt_cop_raw, 0},
    {ctc2, "ctc2", F::rt_cop_raw, 0},
    {bc2f, "bc2f", F::target, BR},
    {bc2t, "bc2t", F::target, BR},
    {bc2fl, "bc2fl", F::target, BR},
    {bc2tl, "bc2tl", F::target, BR},
    {cop2, "c2", F::cop2_imm, 0},
};

// Compares each row's stored id with its index. Only the order is verified: a wrong name, format
// or flag in a correctly placed row passes.
constexpr bool rows_in_id_order() {
    // The length goes first because a table missing its last rows would pass the loop, every row
    // present still being in place.
    if (std::size(rows) != instr_id_count) {
        return false;
    }
    for (size_t i = 0; i < std::size(rows); i++) {
        if (static_cast<size_t>(rows[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_in_id_order(), "instruction descriptor rows must list every InstrId in enum order");

// Maps the value of one opcode field to an id. N is the number of values the field can take, or
// fewer where the reader tests the range first, as decode_cop_common does.
template <size_t N>
using IdTable = std::array<InstrId, N>;

// Builds a table from sparse index and id pairs, leaving each unlisted index as invalid. The
// tables here are constexpr, so an index of N or more is an out-of-range access during constant
// evaluation and fails to compile. A repeated index is not caught: the later pair silently wins.
template <size_t N>
constexpr IdTable<N> make_table(std::initializer_list<std::pair<unsigned, InstrId>> entries) {
    IdTable<N> table{};
    table.fill(invalid);
    for (const auto& [index, id] : entries) {
        table[index] = id;
    }
    return table;
}

// Indexed by bits 31 to 26. Opcodes 0, 1, 16, 17 and 18 are absent because
// decode_base_id_by_fields sends them to tables of their own before it gets here; the other gaps
// (19, 28 to 31 and 59) decode as invalid.
inline constexpr auto main_table = make_table<64>({
    {2, j},      {3, jal},     {4, beq},   {5, bne},   {6, blez},  {7, bgtz},  {8, addi},  {9, addiu},  {10, slti},
    {11, sltiu}, {12, andi},   {13, ori},  {14, xori}, {15, lui},  {20, beql}, {21, bnel}, {22, blezl}, {23, bgtzl},
    {24, daddi}, {25, daddiu}, {26, ldl},  {27, ldr},  {32, lb},   {33, lh},   {34, lwl},  {35, lw},    {36, lbu},
    {37, lhu},   {38, lwr},    {39, lwu},  {40, sb},   {41, sh},   {42, swl},  {43, sw},   {44, sdl},   {45, sdr},
    {46, swr},   {47, cache},  {48, ll},   {49, lwc1}, {50, lwc2}, {51, pref}, {52, lld},  {53, ldc1},  {54, ldc2},
    {55, ld},    {56, sc},     {57, swc1}, {58, swc2}, {60, scd},  {61, sdc1}, {62, sdc2}, {63, sd},
});

// Opcode 0, indexed by funct, bits 5 to 0. Index 0 is sll, so the all-zero word would come out as
// sll here and has to be recognised as nop before or after the lookup.
inline constexpr auto special_table = make_table<64>({
    {0, sll},    {2, srl},     {3, sra},      {4, sllv},    {6, srlv},    {7, srav},    {8, jr},    {9, jalr},
    {10, movz},  {11, movn},   {12, syscall}, {13, break_}, {15, sync},   {16, mfhi},   {17, mthi}, {18, mflo},
    {19, mtlo},  {20, dsllv},  {22, dsrlv},   {23, dsrav},  {24, mult},   {25, multu},  {26, div},  {27, divu},
    {28, dmult}, {29, dmultu}, {30, ddiv},    {31, ddivu},  {32, add},    {33, addu},   {34, sub},  {35, subu},
    {36, and_},  {37, or_},    {38, xor_},    {39, nor},    {42, slt},    {43, sltu},   {44, dadd}, {45, daddu},
    {46, dsub},  {47, dsubu},  {48, tge},     {49, tgeu},   {50, tlt},    {51, tltu},   {52, teq},  {54, tne},
    {56, dsll},  {58, dsrl},   {59, dsra},    {60, dsll32}, {62, dsrl32}, {63, dsra32},
});

// Opcode 1, indexed by the rt field, which selects the operation here instead of naming a
// register.
inline constexpr auto regimm_table = make_table<32>({
    {0, bltz},
    {1, bgez},
    {2, bltzl},
    {3, bgezl},
    {8, tgei},
    {9, tgeiu},
    {10, tlti},
    {11, tltiu},
    {12, teqi},
    {14, tnei},
    {16, bltzal},
    {17, bgezal},
    {18, bltzall},
    {19, bgezall},
});

// Moves and branches of a coprocessor by the rs field (0 to 8), and its branches by rt.
struct CopTables {
    // Slot 8 stays invalid and is not read, since that rs value means a branch and goes to the
    // other table; 3 and 7 are gaps.
    IdTable<9> moves;
    // The low two bits of rt: bit 0 chooses true over false and bit 1 the likely form, so 3 is the
    // tl branch. The initialisers below must keep that order.
    IdTable<4> branches;
};

inline constexpr CopTables cop0_tables{
    make_table<9>({{0, mfc0}, {1, dmfc0}, {2, cfc0}, {4, mtc0}, {5, dmtc0}, {6, ctc0}}),
    {bc0f, bc0t, bc0fl, bc0tl},
};
inline constexpr CopTables cop1_tables{
    make_table<9>({{0, mfc1}, {1, dmfc1}, {2, cfc1}, {4, mtc1}, {5, dmtc1}, {6, ctc1}}),
    {bc1f, bc1t, bc1fl, bc1tl},
};
inline constexpr CopTables cop2_tables{
    make_table<9>({{0, mfc2}, {1, dmfc2}, {2, cfc2}, {4, mtc2}, {5, dmtc2}, {6, ctc2}}),
    {bc2f, bc2t, bc2fl, bc2tl},
};

// Operations of COP0, indexed by funct, once rs has its high bit set. The lower bits of rs and the
// bits between rs and funct are ignored.
inline constexpr auto cop0_function_table = make_table<64>({
    {1, tlbr},
    {2, tlbwi},
    {6, tlbwr},
    {8, tlbp},
    {24, eret},
});

// Indexed by funct when the format is single. Slot 32 is a gap where the double table has cvt.s.d,
// as a conversion from single to single does not exist; the sixteen compares fill 48 to 63.
inline constexpr auto fpu_single_table = make_table<64>({
    {0, add_s},     {1, sub_s},      {2, mul_s},     {3, div_s},     {4, sqrt_s},     {5, abs_s},      {6, mov_s},
    {7, neg_s},     {8, round_l_s},  {9, trunc_l_s}, {10, ceil_l_s}, {11, floor_l_s}, {12, round_w_s}, {13, trunc_w_s},
    {14, ceil_w_s}, {15, floor_w_s}, {33, cvt_d_s},  {36, cvt_w_s},  {37, cvt_l_s},   {48, c_f_s},     {49, c_un_s},
    {50, c_eq_s},   {51, c_ueq_s},   {52, c_olt_s},  {53, c_ult_s},  {54, c_ole_s},   {55, c_ule_s},   {56, c_sf_s},
    {57, c_ngle_s}, {58, c_seq_s},   {59, c_ngl_s},  {60, c_lt_s},   {61, c_nge_s},   {62, c_le_s},    {63, c_ngt_s},
});

// Same layout as the single table, except that the conversion to the other format sits at 32
// (cvt.s.d) and 33 is the gap.
inline constexpr auto fpu_double_table = make_table<64>({
    {0, add_d},     {1, sub_d},      {2, mul_d},     {3, div_d},     {4, sqrt_d},     {5, abs_d},      {6, mov_d},
    {7, neg_d},     {8, round_l_d},  {9, trunc_l_d}, {10, ceil_l_d}, {11, floor_l_d}, {12, round_w_d}, {13, trunc_w_d},
    {14, ceil_w_d}, {15, floor_w_d}, {32, cvt_s_d},  {36, cvt_w_d},  {37, cvt_l_d},   {48, c_f_d},     {49, c_un_d},
    {50, c_eq_d},   {51, c_ueq_d},   {52, c_olt_d},  {53, c_ult_d},  {54, c_ole_d},   {55, c_ule_d},   {56, c_sf_d},
    {57, c_ngle_d}, {58, c_seq_d},   {59, c_ngl_d},  {60, c_lt_d},   {61, c_nge_d},   {62, c_le_d},    {63, c_ngt_d},
});

inline constexpr unsigned cop_rs_branch = 8;
inline constexpr unsigned cop_rs_operation = 16; // the CO bit: rs 16 to 31
// The FPU formats are rs values of 16 and above, so they never collide with the moves and
// branches, which end at 8.
inline constexpr unsigned fmt_single = 16;
inline constexpr unsigned fmt_double = 17;
inline constexpr unsigned fmt_word = 20;
inline constexpr unsigned fmt_long = 21;

// Shared by the three coprocessors: moves and branches; the operations are per coprocessor.
constexpr InstrId decode_cop_common(uint32_t word, const CopTables& tables) {
    const unsigned rs = (word >> 21) & 0x1F;
    // This bound keeps the lookup inside the nine entries; rs values from 9 up that the caller has
    // not handled itself are invalid.
    if (rs < tables.moves.size()) {
        if (rs == cop_rs_branch) {
            const unsigned rt = (word >> 16) & 0x1F;
            // All five bits of rt are tested, so a branch encoding with rt of 4 or more is invalid
            // and is not folded onto the first four.
            return rt < tables.branches.size() ? tables.branches[rt] : invalid;
        }
        return tables.moves[rs];
    }
    return invalid;
}

constexpr InstrId decode_cop1(uint32_t word) {
    const unsigned rs = (word >> 21) & 0x1F;
    const unsigned funct = word & 0x3F;
    // The format has to be examined before the common decoder, which would answer invalid for rs
    // 16, 17, 20 and 21.
    switch (rs) {
    case fmt_single: return fpu_single_table[funct];
    case fmt_double: return fpu_double_table[funct];
    // Word and long sources have only the two conversions, to single at funct 32 and to double at
    // 33, so they need no table of their own.
    case fmt_word: return funct == 32 ? cvt_s_w : funct == 33 ? cvt_d_w : invalid;
    case fmt_long: return funct == 32 ? cvt_s_l : funct == 33 ? cvt_d_l : invalid;
    default: return decode_cop_common(word, cop1_tables);
    }
}

// Accepts any value: one past the last id, such as InstrId::count, gets the row of invalid and
// does not read beyond the array.
constexpr const InstrInfo& instr_info(InstrId id) {
    const auto index = static_cast<size_t>(id);
    return rows[index < std::size(rows) ? index : 0];
}

// The id of a word before pseudo forms are applied, read field by field; the all-zero word is
// nop. The reference for the table walk below, which the translator uses.
constexpr InstrId decode_base_id_by_fields(uint32_t word) {
    // Must come before the switch, where opcode 0 with funct 0 gives sll. Only the all-zero word
    // is nop: 0x00000040, sll r0, r0, 1, stays sll.
    if (word == 0) {
        return nop;
    }
    const unsigned opcode = word >> 26;
    switch (opcode) {
    case 0: return special_table[word & 0x3F];
    case 1: return regimm_table[(word >> 16) & 0x1F];
    case 16:
        // Operations are told apart by rs alone before funct is consulted. For eret, 0x42000018,
        // rs is 16 and funct is 24.
        if (((word >> 21) & 0x1F) >= cop_rs_operation) {
            return cop0_function_table[word & 0x3F];
        }
        return decode_cop_common(word, cop0_tables);
    case 17: return decode_cop1(word);
    case 18:
        // Every COP2 operation gets this one id, whatever its low bits hold; they are left for the
        // operand text.
        if (((word >> 21) & 0x1F) >= cop_rs_operation) {
            return cop2;
        }
        return decode_cop_common(word, cop2_tables);
    default: return main_table[opcode];
    }
}

// The same decoding as a walk of exactly three steps through one table, without a branch: the
// translator decodes words of every kind in any order, and mispredicted branches on the opcode
// would cost more than the lookups. Each step takes (word >> shift) & mask past the node's base;
// a leaf points at itself with a mask of 0, so further steps stay on it, and carries its id's
// flags. Eight bytes, so that a step finds its node with a scaled index alone.
struct alignas(8) DecodeNode {
    // Index in decode_nodes where the next step's table starts, or, in a leaf, the leaf's own
    // index.
    uint16_t base = 0;
    uint8_t shift = 0;
    // Also fixes the size of the table the node leads to: 0x3F needs 64 slots at base and 0x1F
    // needs 32. The lookup has no other bound.
    uint8_t mask = 0;
    // Meaningful in leaves only; inner nodes hold invalid with no flags, and the walk is long
    // enough never to end on one.
    InstrId id = invalid;
    uint8_t flags = 0;
};
// The members take seven bytes and the alignment rounds them to eight. Two more bytes of members
// would double the node to sixteen.
static_assert(sizeof(DecodeNode) == 8);

namespace decode_layout {
// Start offsets of the tables packed into decode_nodes. Each must be the previous offset plus that
// table's slot count, for instance 224 + 64 = 288 for cop1 after cop0_function; a table made
// smaller than its mask allows would let the walk read its neighbour.
inline constexpr uint16_t opcode = 0;   // 64, by bits 31-26
inline constexpr uint16_t special = 64; // 64, by funct
inline constexpr uint16_t regimm = 128; // 32, by rt
inline constexpr uint16_t cop0 = 160;   // 32, by rs
// The branch tables take 32 slots although only rt 0 to 3 are valid, because the walk masks rt
// with 0x1F and has no range test; the other 28 slots are leaves of invalid.
inline constexpr uint16_t cop0_branch = 192;
inline constexpr uint16_t cop0_function = 224; // 64
inline constexpr uint16_t cop1 = 288;
inline constexpr uint16_t cop1_branch = 320;
inline constexpr uint16_t fpu_single = 352; // 64
inline constexpr uint16_t fpu_double = 416; // 64
inline constexpr uint16_t fpu_word = 480;   // 64
inline constexpr uint16_t fpu_long = 544;   // 64
// Within this namespace the name is an offset; outside it, plain cop2 is the instruction id. Code
// that needs the offset has to qualify it.
inline constexpr uint16_t cop2 = 608;
inline constexpr uint16_t cop2_branch = 640;
// One past the last slot: 640 + 32. It sizes the array, so it must move when a table is added.
inline constexpr uint16_t size = 672;
} // namespace decode_layout

// Fills every slot with a leaf first, then overwrites those that need another field with inner
// nodes. That order matters: a range call made after its inner nodes were set would replace them
// with leaves and cut the walk short.
constexpr std::array<DecodeNode, decode_layout::size> make_decode_nodes() {
    namespace L = decode_layout;
    std::array<DecodeNode, L::size> n{};
    // A leaf holding the id the field-by-field decoder gives a representative word.
    const auto leaf = [&](uint16_t at, uint32_t word) {
        const InstrId id = decode_base_id_by_fields(word);
        // Pointing at its own index with a zero mask makes the node return to itself whatever the
        // word holds.
        n[at] = {at, 0, 0, id, instr_info(id).flags};
    };
    // Makes count consecutive leaves from base. word_of must build a word that the field decoder
    // routes through the same fields the walk would use to reach slot i, or the two decoders
    // disagree.
    const auto range = [&](uint16_t base, unsigned count, auto word_of) {
        for (unsigned i = 0; i < count; i++) {
            leaf(static_cast<uint16_t>(base + i), word_of(i));
        }
    };
    constexpr unsigned rs_shift = 21, rt_shift = 16;
    // Opcodes that decode through a second field get provisional leaves here, which the five
    // assignments below replace.
    for (unsigned op = 0; op < 64; op++) {
        leaf(static_cast<uint16_t>(L::opcode + op), op << 26);
    }
    n[L::opcode + 0] = {L::special, 0, 0x3F, invalid};
    n[L::opcode + 1] = {L::regimm, rt_shift, 0x1F, invalid};
    n[L::opcode + 16] = {L::cop0, rs_shift, 0x1F, invalid};
    n[L::opcode + 17] = {L::cop1, rs_shift, 0x1F, invalid};
    n[L::opcode + 18] = {L::cop2, rs_shift, 0x1F, invalid};
    // Funct 0 with a non-zero rd: sll, not the all-zero nop.
    range(L::special, 64, [](unsigned f) { return f | (1u << 11); });
    range(L::regimm, 32, [](unsigned rt) { return (1u << 26) | (rt << rt_shift); });
    for (unsigned cop = 0; cop < 3; cop++) {
        const uint16_t rs_table = cop == 0 ? L::cop0 : cop == 1 ? L::cop1 : L::cop2;
        const uint16_t branch_table = cop == 0 ? L::cop0_branch : cop == 1 ? L::cop1_branch : L::cop2_branch;
        const uint32_t op = (16u + cop) << 26;
        // For COP2 the leaves of rs 16 to 31 are final and hold cop2, as its operations are not
        // told apart. For COP0 and the COP1 formats the loops further down replace them.
        range(rs_table, 32, [op](unsigned rs) { return op | (rs << rs_shift); });
        // Replaces the leaf that the range call above gave rs 8, so that branches take one more
        // step on rt.
        n[rs_table + cop_rs_branch] = {branch_table, rt_shift, 0x1F, invalid};
        range(branch_table, 32, [op](unsigned rt) { return op | (cop_rs_branch << rs_shift) | (rt << rt_shift); });
    }
    // Any rs with the high bit set is an operation, so all sixteen slots lead to the one function
    // table.
    for (unsigned rs = cop_rs_operation; rs < 32; rs++) {
        n[L::cop0 + rs] = {L::cop0_function, 0, 0x3F, invalid};
    }
    range(L::cop0_function, 64, [](unsigned f) { return (16u << 26) | (cop_rs_operation << rs_shift) | f; });
    const std::pair<unsigned, uint16_t> fpu_formats[] = {
        {fmt_single, L::fpu_single}, {fmt_double, L::fpu_double}, {fmt_word, L::fpu_word}, {fmt_long, L::fpu_long}};
    // Not a structured binding: clang 14 cannot capture one.
    for (const auto& format : fpu_formats) {
        const unsigned fmt = format.first;
        const uint16_t table = format.second;
        // Only the four known formats lead onward; the other rs slots from 9 up keep their leaves
        // of invalid. The table offsets come from the pairs, so a format and its table must stay
        // matched there.
        n[L::cop1 + fmt] = {table, 0, 0x3F, invalid};
        range(table, 64, [fmt](unsigned f) { return (17u << 26) | (fmt << rs_shift) | f; });
    }
    return n;
}

// Evaluated at compile time, so there is no start-up cost and no initialisation order to respect.
inline constexpr std::array<DecodeNode, decode_layout::size> decode_nodes = make_decode_nodes();

// The leaf of a word's walk: its base id and that id's flags (the all-zero word walks to sll and
// is nop, without flags: see decode_base_id).
constexpr const DecodeNode& decode_leaf(uint32_t word) {
    const DecodeNode* n = &decode_nodes[word >> 26];
    n = &decode_nodes[n->base + ((word >> n->shift) & n->mask)];
    // The third node read is the deepest any path goes, opcode then rs then funct or rt. A table
    // nested one level further would need another step here.
    return decode_nodes[n->base + ((word >> n->shift) & n->mask)];
}

// Zero walks from node 0 to slot 64, which is sll with the modifies_rd flag, so it is singled out
// here. Code that calls decode_leaf directly has to make the same test for both the id and the
// flags, as Instruction does.
constexpr InstrId decode_base_id(uint32_t word) { return word == 0 ? nop : decode_leaf(word).id; }

// Spot checks at compile time; the decoder tests compare the two forms over every combination
// of the fields the tables read.
static_assert(decode_base_id(0x03E00008) == jr && decode_base_id(0x46000032) == c_eq_s &&
              decode_base_id(0x45010000) == bc1t && decode_base_id(0x42000018) == eret &&
              decode_base_id(0x4A000000) == cop2 && decode_base_id(0x0C000000) == jal && decode_base_id(0) == nop);

} // namespace N64Tavric::detail
