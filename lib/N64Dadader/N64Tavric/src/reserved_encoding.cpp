// A must-be-zero mask per instruction id, built at compile time.

#include "n64tavric/reserved_encoding.h"

#include <array>
#include <initializer_list>

namespace N64Tavric {
namespace {

using enum InstrId;

// A five-bit field is 0x1F shifted to its lowest bit: rs covers bits 21-25, rt 16-20, rd 11-15 and
// sa 6-10.
constexpr uint32_t field_rs = 0x1Fu << 21;
constexpr uint32_t field_rt = 0x1Fu << 16;
constexpr uint32_t field_rd = 0x1Fu << 11;
constexpr uint32_t field_sa = 0x1Fu << 6;
constexpr uint32_t low_11_bits = 0x7FFu;              // sa and funct of coprocessor moves
// Stops at bit 24 because bit 25 is set in these coprocessor instructions.
constexpr uint32_t cop_function_fields = 0x01FFFFC0u; // bits 6-24 of tlbr, eret, ...
// Equal to the rs, rt, rd and sa masks combined.
constexpr uint32_t sync_fields = 0x03FFFFC0u;         // bits 6-25

struct MaskGroup {
    uint32_t mask;
    std::initializer_list<InstrId> ids;
};

// Ids that no group lists keep a mask of 0, meaning no reserved bits. A group assigns its mask
// rather than adding to it, so an id listed twice would keep only the later one; list each id
// once, with its whole mask.
constexpr std::array<uint32_t, instr_id_count> make_masks(std::initializer_list<MaskGroup> groups) {
    std::array<uint32_t, instr_id_count> masks{};
    for (const MaskGroup& group : groups) {
        for (InstrId id : group.ids) {
            masks[static_cast<size_t>(id)] = group.mask;
        }
    }
    return masks;
}

// For example, add reserves sa, 0x7C0: the word 0x00851020 has no bit there, while 0x00851060 has
// bit 6 set. The full mask of the first group overlaps every word except 0. FPU instructions hold
// ft where rt sits and fd where sa sits, which is why their groups reuse those two masks.
constexpr auto masks = make_masks({
    {0xFFFFFFFFu, {invalid, pref, movz, movn}},
    {field_rs, {sll, srl, sra, dsll, dsrl, dsra, dsll32, dsrl32, dsra32, lui}},
    {field_sa, {sllv, srlv, srav, dsllv, dsrlv, dsrav, add,  addu,  sub,  subu, and_, or_,
                xor_, nor,  slt,  sltu,  dadd,  daddu, dsub, dsubu, move, not_, negu}},
    {field_rt | field_rd | field_sa, {jr, mthi, mtlo}},
    {field_rt | field_sa, {jalr}},
    {field_rs | field_rt | field_sa, {mfhi, mflo}},
    {field_rd | field_sa, {mult, multu, div, divu, dmult, dmultu, ddiv, ddivu}},
    {sync_fields, {sync}},
    {field_rt, {blez, bgtz, blezl, bgtzl}},
    {low_11_bits, {mfc0, dmfc0, cfc0, mtc0, dmtc0, ctc0, mfc1, dmfc1, cfc1, mtc1, dmtc1, ctc1}},
    {cop_function_fields, {tlbr, tlbwi, tlbwr, tlbp, eret}},
    // FPU operations with one source have no ft.
    {field_rt, {sqrt_s,    abs_s,     mov_s,     neg_s,    round_l_s, trunc_l_s, ceil_l_s,  floor_l_s, round_w_s,
                trunc_w_s, ceil_w_s,  floor_w_s, cvt_d_s,  cvt_w_s,   cvt_l_s,   sqrt_d,    abs_d,     mov_d,
                neg_d,     round_l_d, trunc_l_d, ceil_l_d, floor_l_d, round_w_d, trunc_w_d, ceil_w_d,  floor_w_d,
                cvt_s_d,   cvt_w_d,   cvt_l_d,   cvt_s_w,  cvt_d_w,   cvt_s_l,   cvt_d_l}},
    // Compares have no fd: the condition-code field of later ISAs is zero on this CPU.
    {field_sa, {c_f_s,   c_un_s,  c_eq_s,  c_ueq_s,  c_olt_s, c_ult_s, c_ole_s, c_ule_s, c_sf_s,  c_ngle_s, c_seq_s,
                c_ngl_s, c_lt_s,  c_nge_s, c_le_s,   c_ngt_s, c_f_d,   c_un_d,  c_eq_d,  c_ueq_d, c_olt_d,  c_ult_d,
                c_ole_d, c_ule_d, c_sf_d,  c_ngle_d, c_seq_d, c_ngl_d, c_lt_d,  c_nge_d, c_le_d,  c_ngt_d}},
});

} // namespace

// Gives the table a name other source files can link to. It is indexed by the numeric value of
// InstrId, and constinit guarantees that it is filled before any dynamic initialisation runs.
constinit const std::array<uint32_t, instr_id_count> detail::must_be_zero_masks = masks;

} // namespace N64Tavric
