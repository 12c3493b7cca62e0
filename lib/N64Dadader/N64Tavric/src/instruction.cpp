/*
 * Turns a decoded instruction into assembly text and holds the process-wide switches that select
 * pseudo forms. The constructor that is given no options reads those switches and passes them on
 * to the one that takes them. Text is built by looking up the operand format of the instruction's
 * id, then feeding the word's fields in print order to a writer that adds commas and finally puts
 * the mnemonic in front. A caller may supply a string that takes the place of the immediate,
 * target or memory offset.
 */
#include "n64tavric/instruction.h"

#include <array>
#include <atomic>
#include <iterator>

#include <fmt/format.h>

namespace N64Tavric {
namespace {

using detail::Format;
using detail::instr_info;

// Process-wide pseudo-form switches. Relaxed: the value is set before decoding starts, and no
// other data is published through it.
std::atomic<uint32_t> process_pseudo_forms{DecoderOptions::all().bits()};

// Indexed directly by register number with no range check, so the number must be 0 to 31, as a
// 5-bit field gives.
constexpr std::array<std::string_view, 32> gpr_names = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

// Coprocessor-0 registers of this CPU by name; the unnamed ones print as "$n".
constexpr std::array<std::string_view, 32> cop0_names = {
    "c0_index",
    "c0_random",
    "c0_entrylo0",
    "c0_entrylo1",
    "c0_context",
    "c0_pagemask",
    "c0_wired",
    "",
    "c0_badvaddr",
    "c0_count",
    "c0_entryhi",
    "c0_compare",
    "c0_sr",
    "c0_cause",
    "c0_epc",
    "c0_prid",
    "c0_config",
    "c0_lladdr",
    "c0_watchlo",
    "c0_watchhi",
    "c0_xcontext",
    "",
    "",
    "",
    "",
    "",
    "c0_ecc",
    "c0_cacheerr",
    "c0_taglo",
    "c0_taghi",
    "c0_errorepc",
    "",
};

// Collects the operands of one instruction in call order. The override is not used up when
// printed: each immediate, target or memory operand would show it, and the formats here have at
// most one of those.
class TextWriter {
public:
    // Keeps a reference and a view, not copies, so both arguments must outlive the writer.
    TextWriter(const Instruction& instr, std::string_view immediate_override)
        : instr_(instr), override_(immediate_override) {}

    void gpr(int reg) {
        sep();
        out_.append(gpr_names[reg]);
    }
    void fpr(int reg) {
        sep();
        fmt::format_to(std::back_inserter(out_), "$f{}", reg);
    }
    void raw_reg(int reg) {
        sep();
        fmt::format_to(std::back_inserter(out_), "${}", reg);
    }
    void named_or_raw(std::string_view name, int reg) {
        if (name.empty()) {
            raw_reg(reg);
        } else {
            sep();
            out_.append(name);
        }
    }
    // Shift amounts, trap codes and similar fields come through here and ignore the override.
    void hex(uint32_t value) {
        sep();
        fmt::format_to(std::back_inserter(out_), "0x{:x}", value);
    }
    void text(std::string_view value) {
        sep();
        out_.append(value);
    }

    // The operand an override replaces; otherwise the default form.
    void immediate(int32_t value, bool as_hex) {
        sep();
        if (!override_.empty()) {
            out_.append(override_);
        } else if (as_hex) {
            // The cast matters for negative values: a signed -1 would print as 0x-1 instead of
            // 0xffffffff.
            fmt::format_to(std::back_inserter(out_), "0x{:x}", static_cast<uint32_t>(value));
        } else {
            fmt::format_to(std::back_inserter(out_), "{}", value);
        }
    }
    void target(uint32_t address) {
        sep();
        if (!override_.empty()) {
            out_.append(override_);
        } else {
            fmt::format_to(std::back_inserter(out_), "0x{:08X}", address);
        }
    }
    // offset(base)
    void memory(int base) {
        // An override replaces only the offset; the base register is still appended, so "sym" with
        // base 29 gives sym(sp).
        sep();
        if (!override_.empty()) {
            out_.append(override_);
        } else {
            fmt::format_to(std::back_inserter(out_), "{}", instr_.signed_immediate());
        }
        fmt::format_to(std::back_inserter(out_), "({})", gpr_names[base]);
    }

    // Pads the mnemonic to ten columns so operands line up. Without operands the bare name is
    // returned, leaving no trailing spaces.
    std::string finish() const {
        const std::string_view name = instr_.mnemonic();
        if (out_.empty()) {
            return std::string(name);
        }
        return fmt::format("{:<10} {}", name, out_);
    }

private:
    // Must run before an operand's first characters are appended and only once per operand, since
    // it takes any existing text as a finished operand.
    void sep() {
        if (!out_.empty()) {
            out_.push_back(',');
        }
    }

    const Instruction& instr_;
    std::string_view override_;
    std::string out_;
};

} // namespace

// Loads the whole set, changes one form and stores the whole set back, so the other forms keep
// their setting. The load and the store are separate atomic operations.
void set_pseudo_form_enabled(PseudoForm form, bool enabled) {
    set_process_decoder_options(process_decoder_options().with(form, enabled));
}

DecoderOptions process_decoder_options() {
    return DecoderOptions::from_bits(process_pseudo_forms.load(std::memory_order_relaxed));
}

void set_process_decoder_options(DecoderOptions options) {
    process_pseudo_forms.store(options.bits(), std::memory_order_relaxed);
}

Instruction::Instruction(uint32_t word, uint32_t address) : Instruction(word, address, process_decoder_options()) {}

// An empty override means the default form. Formats without an immediate, target or memory operand
// ignore it.
std::string Instruction::text(std::string_view immediate_override) const {
    TextWriter w(*this, immediate_override);
    switch (instr_info(id_).format) {
    case Format::none: break;
    case Format::rd_rs_rt:
        w.gpr(rd());
        w.gpr(rs());
        w.gpr(rt());
        break;
    case Format::rd_rt_rs:
        w.gpr(rd());
        w.gpr(rt());
        w.gpr(rs());
        break;
    case Format::rd_rt_sa:
        w.gpr(rd());
        w.gpr(rt());
        w.hex(sa());
        break;
    case Format::rd_rs:
        w.gpr(rd());
        w.gpr(rs());
        break;
    case Format::rd_rt:
        w.gpr(rd());
        w.gpr(rt());
        break;
    case Format::rs_rt:
        w.gpr(rs());
        w.gpr(rt());
        break;
    case Format::zero_rs_rt:
        w.gpr(0);
        w.gpr(rs());
        w.gpr(rt());
        break;
    case Format::rs_rt_code: {
        w.gpr(rs());
        w.gpr(rt());
        // Ten bits, 6 to 15; a zero code is left out.
        const uint32_t code = (word_ >> 6) & 0x3FF;
        if (code != 0) {
            w.hex(code);
        }
        break;
    }
    case Format::rs: w.gpr(rs()); break;
    case Format::rd: w.gpr(rd()); break;
    case Format::jalr:
        // Register 31 is the implied link register, so only another destination is printed.
        if (rd() != 31) {
            w.gpr(rd());
        }
        w.gpr(rs());
        break;
    case Format::syscall: {
        // Twenty bits, 6 to 25.
        const uint32_t code = (word_ >> 6) & 0xFFFFF;
        if (code != 0) {
            w.hex(code);
        }
        break;
    }
    case Format::break_code: {
        const uint32_t code = (word_ >> 16) & 0x3FF;
        const uint32_t code2 = (word_ >> 6) & 0x3FF;
        // The first code is printed even when zero if the second is not, to keep the second in its
        // place: word 0x0000014D has codes 0 and 5 and prints 0x0,0x5.
        if (code != 0 || code2 != 0) {
            w.hex(code);
        }
        if (code2 != 0) {
            w.hex(code2);
        }
        break;
    }
    case Format::rt_rs_simm:
        w.gpr(rt());
        w.gpr(rs());
        w.immediate(signed_immediate(), false);
        break;
    case Format::rt_rs_uimm:
        w.gpr(rt());
        w.gpr(rs());
        w.immediate(immediate(), true);
        break;
    case Format::rt_uimm:
        w.gpr(rt());
        w.immediate(immediate(), true);
        break;
    case Format::rs_rt_target:
        w.gpr(rs());
        w.gpr(rt());
        w.target(branch_target());
        break;
    case Format::rs_target:
        w.gpr(rs());
        w.target(branch_target());
        break;
    case Format::target: w.target(branch_target()); break;
    case Format::jump: w.target(jump_target()); break;
    case Format::rs_simm:
        w.gpr(rs());
        w.immediate(signed_immediate(), false);
        break;
    case Format::rt_mem:
        w.gpr(rt());
        w.memory(rs());
        break;
    case Format::ft_mem:
        w.fpr(ft());
        w.memory(rs());
        break;
    case Format::cop2_mem:
        w.raw_reg(rt());
        w.memory(rs());
        break;
    case Format::op_mem:
        // Here the rt field holds an operation number, not a register.
        w.hex(rt());
        w.memory(rs());
        break;
    case Format::rt_cop0:
        w.gpr(rt());
        w.named_or_raw(cop0_names[rd()], rd());
        break;
    case Format::rt_cop_raw:
        w.gpr(rt());
        w.raw_reg(rd());
        break;
    case Format::rt_fs:
        w.gpr(rt());
        w.fpr(fs());
        break;
    case Format::rt_fcr:
        w.gpr(rt());
        // Control registers other than 0 and 31 get an empty name and so print as "$n".
        w.named_or_raw(fcr() == 0 ? "c1_fir" : fcr() == 31 ? "c1_fcsr" : "", fcr());
        break;
    case Format::fd_fs_ft:
        w.fpr(fd());
        w.fpr(fs());
        w.fpr(ft());
        break;
    case Format::fd_fs:
        w.fpr(fd());
        w.fpr(fs());
        break;
    case Format::fs_ft:
        w.fpr(fs());
        w.fpr(ft());
        break;
    case Format::cop2_imm: w.hex(word_ & 0x01FFFFFF); break;
    }
    return w.finish();
}

} // namespace N64Tavric
