/*
 * Turns generator calls into a readable text log: the gen_ methods format their arguments and
 * append a line to out_ that starts with the operation's name. No method here keeps anything
 * between calls, so the order of lines is the order in which the caller made them. Operations,
 * stores and branches build their operands through format_operand, and add conversions, check
 * flags and relocation data with the small helpers. Those optional parts bring their own leading
 * space and are empty when they don't apply, so the format strings place them side by side without
 * separators.
 */
#include "n64tavric/recording_generator.h"

#include <string>

#include <fmt/format.h>

namespace N64Tavric {
namespace {

// A copy conversion leaves the operand bare, so only a conversion that changes the value shows up
// as a name wrapped around it, in the form name(operand).
std::string converted(UnaryKind conversion, OperandKind kind, const InstructionFields& fields) {
    if (conversion == UnaryKind::copy) {
        return format_operand(kind, fields);
    }
    return fmt::format("{}({})", unary_kind_name(conversion), format_operand(kind, fields));
}

std::string relocation(const InstructionFields& fields) {
    // Type 0 counts as no relocation, whatever the other reloc fields hold, and adds nothing to
    // the line.
    if (fields.reloc_type == 0) {
        return {};
    }
    // Type 5, section 2 and offset 28 give " reloc type=5 section=2 offset=0x1C", with " external"
    // after it when the target is external.
    return fmt::format(" reloc type={} section={} offset=0x{:X}{}", fields.reloc_type, fields.reloc_target_section,
                       fields.reloc_target_offset, fields.reloc_external_target ? " external" : "");
}

std::string flags(bool check_fr, bool check_nan) {
    std::string text;
    if (check_fr) {
        text += " check_fr";
    }
    if (check_nan) {
        text += " check_nan";
    }
    return text;
}

} // namespace

// Resolves an operand in two steps. The first switch covers the integer fields and the operands
// that have no field; every other kind goes on to fpr_field_of, which tells which of fd, fs and ft
// holds its register number. A kind that neither step can tie to a field is printed as its name
// alone.
std::string format_operand(OperandKind kind, const InstructionFields& fields) {
    const std::string_view name = operand_kind_name(kind);
    switch (kind) {
    case OperandKind::rd: return fmt::format("{}={}", name, fields.rd);
    case OperandKind::rs: return fmt::format("{}={}", name, fields.rs);
    case OperandKind::rt: return fmt::format("{}={}", name, fields.rt);
    // The cast keeps the sign out of the hexadecimal form: an imm16 of -1 prints as 0xFFFF here
    // and as -1 under imm_s16.
    case OperandKind::imm_u16: return fmt::format("{}=0x{:X}", name, static_cast<uint16_t>(fields.imm16));
    case OperandKind::imm_s16: return fmt::format("{}={}", name, fields.imm16);
    case OperandKind::sa: return fmt::format("{}={}", name, fields.sa);
    // The five-bit shift field reaches only 31, so the shifts by 32 to 63 encode the amount less
    // 32. A field of 4 is logged as 36, the distance really shifted.
    case OperandKind::sa_plus_32: return fmt::format("{}={}", name, fields.sa + 32);
    // These operands are implied by the instruction and have no register number to show.
    case OperandKind::fpu_condition:
    case OperandKind::hi:
    case OperandKind::lo:
    case OperandKind::zero: return std::string(name);
    default: break;
    }
    switch (fpr_field_of(kind)) {
    case FprField::fd: return fmt::format("{}={}", name, fields.fd);
    case FprField::fs: return fmt::format("{}={}", name, fields.fs);
    case FprField::ft: return fmt::format("{}={}", name, fields.ft);
    case FprField::none: break;
    }
    return std::string(name);
}

// The destination comes first, then both sources in order. Each conversion belongs to the source
// of the same index, so the two arrays must be kept in step.
void RecordingGenerator::gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) {
    out_ << fmt::format("binary_op {} {} <- {}, {}{}{}\n", binary_kind_name(op.kind),
                        format_operand(op.destination, fields), converted(op.conversions[0], op.sources[0], fields),
                        converted(op.conversions[1], op.sources[1], fields), flags(op.check_fr, op.check_nan),
                        relocation(fields));
}

void RecordingGenerator::gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) {
    out_ << fmt::format("unary_op {} {} <- {}{}{}\n", unary_kind_name(op.kind), format_operand(op.destination, fields),
                        format_operand(op.source, fields), flags(op.check_fr, op.check_nan), relocation(fields));
}

// The arrow points from the value to the address, the reverse of the other operations. The address
// is the base register plus the signed offset in decimal, so base 29 with offset -8 reads "rs=29 +
// -8".
void RecordingGenerator::gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) {
    out_ << fmt::format("store_op {} {} -> rs={} + {}{}\n", store_kind_name(op.kind), format_operand(op.value, fields),
                        fields.rs, fields.imm16, relocation(fields));
}

// The stream argument is ignored: this line goes to out_ like the rest.
void RecordingGenerator::gen_begin_function(std::string_view name, uint64_t function_index, std::ostream*) {
    out_ << fmt::format("begin_function \"{}\" {}\n", name, function_index);
}

void RecordingGenerator::gen_end_function() { out_ << "end_function\n"; }

// Addresses are padded to eight digits, so 0x400 prints as 0x00000400 and log lines stay easy to
// compare.
void RecordingGenerator::gen_call_by_vram(uint32_t address) { out_ << fmt::format("call_by_vram 0x{:08X}\n", address); }

void RecordingGenerator::gen_call_by_register(int reg) { out_ << fmt::format("call_by_register {}\n", reg); }

void RecordingGenerator::gen_call_reference_symbol(const CodeContext&, uint16_t section, uint64_t symbol_index,
                                                   uint32_t target_offset) {
    out_ << fmt::format("call_reference_symbol section=0x{:X} symbol={} offset=0x{:X}\n", section, symbol_index,
                        target_offset);
}

void RecordingGenerator::gen_call_local_function(const CodeContext&, uint64_t function_index) {
    out_ << fmt::format("call_local_function {}\n", function_index);
}

void RecordingGenerator::gen_call_named_function(std::string_view name) {
    out_ << fmt::format("call_named_function {}\n", name);
}

void RecordingGenerator::gen_before_tail_call(const CodeContext&) { out_ << "before_tail_call\n"; }

void RecordingGenerator::gen_goto_label(std::string_view name) { out_ << fmt::format("goto_label {}\n", name); }

void RecordingGenerator::gen_define_label(std::string_view name) { out_ << fmt::format("define_label {}\n", name); }

// The table is identified by its address alone, printed in the same form as in gen_table_jump, so
// the two lines can be matched by searching for it.
void RecordingGenerator::gen_jump_table_addend(const JumpTable& table, uint32_t index_register) {
    out_ << fmt::format("jump_table_addend table=0x{:08X} index_register={}\n", table.address, index_register);
}

// Logs the condition only, not where the branch goes. Whatever is generated before
// gen_close_branch appears between the two lines, without indentation.
void RecordingGenerator::gen_open_branch(const BranchSpec& op, const InstructionFields& fields) {
    out_ << fmt::format("open_branch {} {}, {}{}{}{}\n", binary_kind_name(op.comparison),
                        converted(op.conversions[0], op.sources[0], fields),
                        converted(op.conversions[1], op.sources[1], fields), op.link ? " link" : "",
                        op.likely ? " likely" : "", relocation(fields));
}

void RecordingGenerator::gen_close_branch() { out_ << "close_branch\n"; }

// Gives the number of targets rather than the targets themselves; the labels appear in the lines
// written by gen_table_case.
void RecordingGenerator::gen_table_jump(const CodeContext&, const JumpTable& table, uint32_t reg) {
    out_ << fmt::format("table_jump table=0x{:08X} register={} section={} entries={}\n", table.address, reg,
                        table.section_index, table.targets.size());
}

void RecordingGenerator::gen_table_case(int case_index, std::string_view label) {
    out_ << fmt::format("table_case {} {}\n", case_index, label);
}

void RecordingGenerator::gen_table_bounds_error(uint32_t jr_address, uint32_t table_address) {
    out_ << fmt::format("table_bounds_error jr=0x{:08X} table=0x{:08X}\n", jr_address, table_address);
}

void RecordingGenerator::gen_table_end() { out_ << "table_end\n"; }

void RecordingGenerator::gen_return(const CodeContext&, uint64_t function_index) {
    out_ << fmt::format("return {}\n", function_index);
}

// A check logged as a line of its own, unlike the check_fr suffix that flags() attaches to an
// operation.
void RecordingGenerator::gen_check_fr(int fpr) { out_ << fmt::format("check_fr {}\n", fpr); }

void RecordingGenerator::gen_check_nan(int fpr, bool is_double) {
    out_ << fmt::format("check_nan {} {}\n", fpr, is_double ? "double" : "single");
}

void RecordingGenerator::gen_read_cop0_status(int reg) { out_ << fmt::format("read_cop0_status {}\n", reg); }

void RecordingGenerator::gen_write_cop0_status(int reg) { out_ << fmt::format("write_cop0_status {}\n", reg); }

void RecordingGenerator::gen_read_fpu_control(int reg) { out_ << fmt::format("read_fpu_control {}\n", reg); }

void RecordingGenerator::gen_write_fpu_control(int reg) { out_ << fmt::format("write_fpu_control {}\n", reg); }

// No destination is printed, because multiplies and divides leave their results in hi and lo.
void RecordingGenerator::gen_mul_div(InstrId id, int rs, int rt) {
    out_ << fmt::format("mul_div {} rs={} rt={}\n", instr_id_name(id), rs, rt);
}

void RecordingGenerator::gen_syscall(uint32_t address) { out_ << fmt::format("syscall 0x{:08X}\n", address); }

void RecordingGenerator::gen_break(uint32_t address) { out_ << fmt::format("break 0x{:08X}\n", address); }

void RecordingGenerator::gen_pause_self() { out_ << "pause_self\n"; }

void RecordingGenerator::gen_trigger_event(uint64_t event_index) {
    out_ << fmt::format("trigger_event {}\n", event_index);
}

// The text is written as given, without quoting or escaping, so a call yields a single log line
// only if the text has no newline.
void RecordingGenerator::gen_comment(std::string_view text) { out_ << fmt::format("comment {}\n", text); }

} // namespace N64Tavric
