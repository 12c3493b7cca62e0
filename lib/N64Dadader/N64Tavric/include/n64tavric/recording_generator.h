#pragma once
// A generator that writes one text line per operation with its arguments, for tests and the
// n64tavric_oplog tool. Operands are written as their kind's name with the field they read
// ("rd=2", "imm_s16=-24", "fs_single=12"), conversions other than copy around their operand
// ("signed_doubleword(rs=4)"), and a selected relocation at the end of the line. It records and
// never fails.

#include <ostream>

#include "n64tavric/generator.h"

namespace N64Tavric {

class RecordingGenerator final : public Generator {
public:
    // Lines go to out as the operations arrive. The stream must outlive the generator.
    explicit RecordingGenerator(std::ostream& out) : out_(out) {}

    void gen_binary_op(const BinaryOpSpec& op, const InstructionFields& fields) override;
    void gen_unary_op(const UnaryOpSpec& op, const InstructionFields& fields) override;
    void gen_store_op(const StoreOpSpec& op, const InstructionFields& fields) override;
    void gen_begin_function(std::string_view name, uint64_t function_index, std::ostream* text) override;
    void gen_end_function() override;
    void gen_call_by_vram(uint32_t address) override;
    void gen_call_by_register(int reg) override;
    void gen_call_reference_symbol(const CodeContext& context, uint16_t section, uint64_t symbol_index,
                                   uint32_t target_offset) override;
    void gen_call_local_function(const CodeContext& context, uint64_t function_index) override;
    void gen_call_named_function(std::string_view name) override;
    void gen_before_tail_call(const CodeContext& context) override;
    void gen_goto_label(std::string_view name) override;
    void gen_define_label(std::string_view name) override;
    void gen_jump_table_addend(const JumpTable& table, uint32_t index_register) override;
    void gen_open_branch(const BranchSpec& op, const InstructionFields& fields) override;
    void gen_close_branch() override;
    void gen_table_jump(const CodeContext& context, const JumpTable& table, uint32_t reg) override;
    void gen_table_case(int case_index, std::string_view label) override;
    void gen_table_bounds_error(uint32_t jr_address, uint32_t table_address) override;
    void gen_table_end() override;
    void gen_return(const CodeContext& context, uint64_t function_index) override;
    void gen_check_fr(int fpr) override;
    void gen_check_nan(int fpr, bool is_double) override;
    void gen_read_cop0_status(int reg) override;
    void gen_write_cop0_status(int reg) override;
    void gen_read_fpu_control(int reg) override;
    void gen_write_fpu_control(int reg) override;
    void gen_mul_div(InstrId id, int rs, int rt) override;
    void gen_syscall(uint32_t address) override;
    void gen_break(uint32_t address) override;
    void gen_pause_self() override;
    void gen_trigger_event(uint64_t event_index) override;
    void gen_comment(std::string_view text) override;

private:
    std::ostream& out_;
};

// One operand as the recording generator writes it.
std::string format_operand(OperandKind kind, const InstructionFields& fields);

} // namespace N64Tavric
