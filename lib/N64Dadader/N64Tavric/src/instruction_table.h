#pragma once
// The decoder's private tables: one descriptor per instruction id and the opcode lookup.

#include <cstdint>
#include <string_view>

#include "n64tavric/instruction_id.h"

namespace N64Tavric::detail {

// How the operands of an id are printed.
enum class Format : uint8_t {
    none,         // tlbp, eret, sync, nop
    rd_rs_rt,     // addu rd,rs,rt
    rd_rt_rs,     // sllv rd,rt,rs
    rd_rt_sa,     // sll rd,rt,sa
    rd_rs,        // move, not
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
    target,       // b target, bc1f target
    jump,         // j target
    rs_simm,      // teqi rs,imm
    rt_mem,       // lw rt,offset(base)
    ft_mem,       // lwc1 ft,offset(base)
    cop2_mem,     // lwc2 $rt,offset(base)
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

enum Flag : uint8_t {
    modifies_rd = 1,
    modifies_rt = 2,
    branch = 4,
    jump = 8,
};

struct InstrInfo {
    InstrId id;
    std::string_view name;
    Format format;
    uint8_t flags;
};

const InstrInfo& instr_info(InstrId id);

// The id of a word before pseudo forms are applied; the all-zero word is nop.
InstrId decode_base_id(uint32_t word);

} // namespace N64Tavric::detail
