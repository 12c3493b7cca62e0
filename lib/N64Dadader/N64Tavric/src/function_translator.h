#pragma once
// The state of translating one function, shared by the walk over its instructions
// (function_translation.cpp) and the translation of one instruction (instruction_translation.cpp, the
// fused compare and branch in compare_branch_fusion.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "instruction_fields.h"
#include "n64tavric/translator.h"
#include "op_dispatch.h"
#include "platform/log.h"

namespace N64Tavric::detail {

// A label name formatted into a small buffer: "L_{:08X}", "skip_{}", "after_{}". Written by
// hand: labels are made for every branch and call, and this is several times cheaper than fmt.
class LabelName {
public:
    static LabelName address(uint32_t address) {
        LabelName name("L_");
        for (int shift = 28; shift >= 0; shift -= 4) {
            name.text_[name.size_++] = "0123456789ABCDEF"[(address >> shift) & 0xF];
        }
        return name;
    }
    static LabelName skip(uint64_t counter) { return LabelName("skip_").with_decimal(counter); }
    static LabelName after(uint64_t counter) { return LabelName("after_").with_decimal(counter); }
    std::string_view view() const { return {text_, size_}; }

private:
    explicit LabelName(std::string_view prefix) : size_(prefix.size()) { prefix.copy(text_, prefix.size()); }
    LabelName& with_decimal(uint64_t value) {
        char digits[20];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) {
            text_[size_++] = digits[--count];
        }
        return *this;
    }
    char text_[32];
    size_t size_;
};

class LiveEmitter;

// What the plain way (FunctionTranslator::translate_plain) makes of an id, beside the bits of
// its word that must be zero (detail::must_be_zero_masks): one row, so that a plain instruction
// costs one lookup.
struct PlainWayRow {
    uint32_t must_be_zero = ~0u;
    OpRow op;             // a row of the binary, unary or store table; none for an id left to the whole way
    bool nothing = false; // nop: no operation
};

extern const std::array<PlainWayRow, instr_id_count> plain_way_rows;

// The ids FunctionTranslator::translate_dedicated handles itself (or, for add and addu, looks at
// before the tables do): every other id goes straight to the tables.
constexpr std::array<bool, instr_id_count> make_dedicated_translation_ids() {
    std::array<bool, instr_id_count> ids{};
    for (const InstrId id :
         {InstrId::j,    InstrId::b,    InstrId::jal,   InstrId::jr,      InstrId::jalr,   InstrId::add,
          InstrId::addu, InstrId::mult, InstrId::multu, InstrId::dmult,   InstrId::dmultu, InstrId::div,
          InstrId::divu, InstrId::ddiv, InstrId::ddivu, InstrId::syscall, InstrId::break_, InstrId::nop,
          InstrId::mfc0, InstrId::mtc0, InstrId::cfc1,  InstrId::ctc1}) {
        ids[static_cast<size_t>(id)] = true;
    }
    return ids;
}
inline constexpr std::array<bool, instr_id_count> dedicated_translation_ids = make_dedicated_translation_ids();

inline bool is_dedicated_translation(InstrId id) {
    const auto i = static_cast<size_t>(id);
    return i < instr_id_count && dedicated_translation_ids[i];
}

class FunctionTranslator {
public:
    // `live`: the emitter of the live generator `generator` is, whose own way in
    // (LiveEmitter::emit_direct, emit_fused_branch) then takes the instructions it can where
    // nothing is described in text; null for any other generator.
    FunctionTranslator(Generator& generator, const CodeContext& context, uint64_t function_index,
                       const TranslateOptions& options, LiveEmitter* live = nullptr);
    bool run();

private:
    // One call of translate_instruction: its inputs, the relocation it selected and its outputs.
    struct Step {
        size_t index = 0;
        size_t reloc_cursor = 0;
        bool indented = false;
        bool previous_call = false; // the previous instruction made a call
        // Outputs.
        bool call = false;          // this instruction made a call that is not a tail call
        bool skip = false;          // a likely branch: the walk skips the delay slot on the fall-through path
        bool fused = false;         // the delay slot was translated before the branch: the walk skips it
        bool compare_fused = false; // a compare and its branch with the slot: the walk skips both
        // The selected relocation.
        bool has_reloc = false; // a record sits at this instruction's address
        bool has_symbol = false;
        uint8_t reloc_type = 0;
        uint16_t target_section = 0;
        uint32_t target_offset = 0;
        uint32_t symbol_index = 0;
    };

    // What the first pass carries from one instruction to the next.
    struct FirstPass {
        bool fuse_compares = false; // compare-branch candidates are collected
        bool analysis_needed = false;
    };
    // Instruction `i` of `instructions`, those before it already visited.
    void first_pass_visit(FirstPass& pass, const Instruction* instructions, size_t i);
    // The first pass, the analysis where it is needed, and the labels sorted; false, logged,
    // where the analysis fails.
    bool prepare_walk();

    bool translate_instruction(Step& step);
    bool translate_dedicated(Step& step, const Instruction& instruction, InstrId id, bool& handled);
    // An id is in at most one of the four tables; its row is used when it is in one.
    bool translate_by_tables(Step& step, const Instruction& instruction, InstrId id, bool& handled);
    bool emit_table_operation(OpRow row, const InstructionFields& fields);
    // An instruction in its own place that needs none of the walk's bookkeeping: no relocation,
    // label, compare-branch, table load or addition, and no call or likely branch right before
    // it. Made as translate_instruction makes it where it is a nop or an operation of the binary,
    // unary or store table (annotations aside); false, with nothing emitted, for any other
    // instruction and for a reserved encoding.
    bool translate_plain(const Instruction& instruction);
    // A row of the branch table: kept out of translate_by_tables, whose other rows are short.
    bool translate_table_branch(Step& step, const Instruction& instruction, const BranchSpec& op,
                                const InstructionFields& fields);
    bool translate_delay_slot(const Step& step, bool indented);
    // The live emitter's branch whose delay slot went first (LiveEmitter::emit_fused_branch);
    // false, with nothing emitted, where the generator's operations must make it.
    // The branch at the step with its delay slot translated first (see can_fuse_delay_slot).
    bool translate_fused_branch(Step& step, const Instruction& instruction, const BranchSpec& op,
                                const InstructionFields& fields, uint32_t target);
    // True when a set-on-less-than translated with its branch is at the index.
    bool compare_branch_starts_at(size_t index) const;
    bool fuse_branch_directly(const Instruction& instruction, const BranchSpec& op, const InstructionFields& fields,
                              uint32_t target);
    // A branch whose delay slot went first, as the generator's operations make it where no fused
    // form takes it: the branch opened, the goto to the label of the instruction at `target`, the
    // branch closed.
    void branch_to_address_label(const BranchSpec& op, const InstructionFields& fields, uint32_t target);
    bool translate_jal(Step& step, uint32_t target, bool tail_call);
    bool translate_branch(Step& step, uint32_t target);
    // True when the branch at the step may have its delay slot translated before it (see
    // TranslateOptions::fuse_delay_slots).
    bool can_fuse_delay_slot(const Step& step, const BranchSpec& op, uint32_t target) const;
    // can_fuse_delay_slot with the answer to whether a label sits at the delay slot given.
    bool delay_slot_fusable(const Step& step, const BranchSpec& op, uint32_t target, bool slot_labelled) const;
    // The walk's own way through a branch with no relocation whose delay slot goes first, and
    // through its delay slot, on the live emitter (see walk): `compare_cursor` is the first
    // compare-branch at or after the branch, which none starts at.
    bool translate_direct_fused_branch(const Step& step, size_t compare_cursor, const Instruction& instruction,
                                       const BranchSpec& op, uint32_t target);
    bool translate_direct_delay_slot(const Step& step, size_t compare_cursor);
    // A return on the walk's own way, as translate_jr makes it: the delay slot of the jr at
    // `index`, then the return.
    bool translate_direct_return(size_t index, size_t reloc_cursor, size_t compare_cursor);
    bool translate_jump(Step& step, const Instruction& instruction, uint32_t target);
    // A set-on-less-than translated with the branch on it (TranslateOptions::fuse_compare_branches):
    // the set register, the value it has where the branch is taken and the branch's target.
    struct CompareBranch {
        size_t index = 0; // of the set-on-less-than; the branch and its slot follow
        uint32_t target = 0;
        int reg = 0;
        uint16_t taken_value = 0;
        bool slot_after = false; // the delay slot runs after the branch, on the way through alone
    };
    // Finds them, from labels_ sorted but with every branch, jump and table target still listed
    // as often as it occurs.
    void find_compare_branches();
    // The walk over the function's instructions: what it reads, the cursors into the labels,
    // compare-branch targets, relocations and compare-branches it has passed, and what the last
    // instruction left for the next.
    struct Walk {
        size_t count = 0;
        std::span<const Instruction> code;
        std::span<const uint32_t> labels;
        std::span<const std::pair<uint32_t, size_t>> compare_targets;
        std::span<const CompareBranch> compare_branches;
        std::span<const CodeReloc> relocs;
        size_t reloc_cursor = 0;
        size_t label_cursor = 0;
        size_t compare_cursor = 0;
        size_t target_cursor = 0;
        bool call = false;
        bool skip = false;
        bool direct = false;    // the live emitter's own way in (no jump table, no text)
        bool plain_way = false; // instructions before next_event need no bookkeeping
        uint32_t next_event = 0;
        bool labelled_from_cursor(uint32_t slot_address) const;
    };
    // What a part of the walk did with an instruction: translated it (the walk goes on to the
    // next), failed, or left it to the general way (translate_instruction).
    enum class WalkTurn : uint8_t { next, failed, general };
    bool walk();
    uint32_t first_event_from(const Walk& w, uint32_t address, size_t index) const;
    // The labels and compare-branch targets at or before `address` defined, the relocation and
    // compare cursors brought to instruction `i`.
    void walk_bookkeeping(Walk& w, size_t i, uint32_t address);
    // An instruction before the next event: the plain way, the live emitter's own routines, and
    // the branches and returns made without the bookkeeping. `tried_direct`: emit_direct was
    // asked and declined.
    WalkTurn walk_plain(Walk& w, size_t& i, bool& tried_direct);
    // An instruction in its own place after the bookkeeping, straight to the live emitter.
    WalkTurn walk_direct(Walk& w, size_t& i, bool tried_direct, uint32_t events);
    [[gnu::cold, gnu::noinline]] WalkTurn walk_failed(size_t index) const {
        translation_failed(index);
        return WalkTurn::failed;
    }
    // The ids of a set-on-less-than: the only instructions find_compare_branches looks at, and
    // only those right before a branch inside the function (compare_candidates_). Inline: the
    // first pass asks it at every such branch.
    static bool sets_on_less(InstrId id) {
        static const std::array<bool, instr_id_count> set_on_less_ids = make_set_on_less_ids();
        const auto i = static_cast<size_t>(id);
        return i < instr_id_count && set_on_less_ids[i];
    }
    // The ids whose row of the binary table is a set-on-less-than.
    static std::array<bool, instr_id_count> make_set_on_less_ids();
    bool compare_branch_at(size_t index, const BinaryOpSpec& compare, const Instruction& instruction,
                           CompareBranch& found) const;
    // Whether one branch or jump alone leads to `target` and nothing falls into it.
    bool reached_by_one_branch(uint32_t target) const;
    // How far the scans below look ahead, in instructions.
    static constexpr size_t set_scan_limit = 32;
    // The kind of the instruction's general-register effects (`effects`) as it is translated in
    // its place: `other` for a reserved encoding and for one that plays a part in a table jump.
    GeneralEffects::Kind effects_in_place(const Instruction& instruction, const GeneralEffects*& effects) const;
    // Whether the straight run of calling-free operations from instruction `index` writes
    // general register `reg` before anything reads it or leaves the run: its value there is dead.
    bool written_before_read(size_t index, int reg) const;
    // What a scan of scan_run decides at one place: go on, or its answer.
    enum class ScanStep : uint8_t { next, yes, no };
    // Walks the straight run from instruction `start` (a compare's target), as the scans below
    // see it: `join(k)` gives the answer at the first label after the start; `branch(k, effects,
    // target, slot_effects)` decides at a conditional branch inside the function whose delay slot
    // is a plain operation and no label's (the run goes on after the slot); `plain(k, effects)`
    // at a plain operation. Anything else, and the run's end, give false.
    template <typename Join, typename Branch, typename Plain>
    bool scan_run(size_t start, Join&& join, Branch&& branch, Plain&& plain) const;
    // Lists in compare_targets_, as entry `entry`, where the compare's register must be set on
    // the taken way when the code at the target writes it before reading it: only the targets of
    // the branches on the way there (a loop's exits) where it may still be read. False where it
    // must be set at the target itself (the caller then drops what this listed).
    bool defer_compare_set(const CompareBranch& fused, size_t entry);
    // Whether the compare's delay slot, a copy, may run on the way through alone: the code at
    // the target reads the copy only as an addition's operand until the source is written again
    // (listing those instructions' words with the source read instead in slot_rewrites_), and the
    // copy is dead at every way out, every join and once the source is written.
    bool defer_slot_copy(const CompareBranch& fused);
    bool translate_compare_branch(Step& step, const CompareBranch& fused);
    // Sets a general register to a small constant, as an ori from r0 would.
    void set_register(int reg, uint16_t value);
    bool translate_jr(Step& step, const Instruction& instruction);
    void goto_after_call(const Step& step);

    // An informational line, printed as TranslateOptions::deferred_notices asks.
    template <typename... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        if (options_.deferred_notices) {
            platform::log_notice("translator", format, std::forward<Args>(args)...);
        } else {
            platform::log_info("translator", format, std::forward<Args>(args)...);
        }
    }

    void select_relocation(Step& step, uint32_t address) const;
    // The failures of translate_instruction, kept out of its path: each logs and gives false.
    [[gnu::cold, gnu::noinline]] bool unhandled_instruction(const Instruction& instruction) const;
    // The walk's end on an instruction it could not translate: logs and gives false.
    // Logs the failure at instruction `index` and hands its address to the caller's options.
    [[gnu::cold, gnu::noinline]] bool translation_failed(size_t index) const;
    [[gnu::cold, gnu::noinline]] bool unsupported_reloc(const Step& step, const Instruction& instruction) const;
    InstructionFields make_fields(const Instruction& instruction, const Step& step) const {
        InstructionFields fields = register_fields(instruction);
        fields.reloc_external_target = flag_reference_relocs_ && step.has_symbol ? 1 : 0;
        fields.reloc_type = step.reloc_type;
        fields.reloc_target_section = step.target_section;
        fields.reloc_target_offset = step.target_offset;
        return fields;
    }
    void emit_instruction_text(const Instruction& instruction, bool indented);
    void define_label(std::string_view name);
    void goto_label(std::string_view name);
    void define_address_label(uint32_t address);
    void goto_address_label(uint32_t address);
    void check_fr(OperandKind kind, const InstructionFields& fields);
    void check_nan(OperandKind kind, const InstructionFields& fields);

    bool in_function(uint32_t address) const {
        return address >= function_.address &&
               uint64_t(address) < uint64_t(function_.address) + 4 * uint64_t(function_.words.size());
    }
    bool is_table_load(uint32_t address) const { return !tables_.empty() && any_table_loads_at(address); }
    bool any_table_loads_at(uint32_t address) const;
    const JumpTable* table_jumping_at(uint32_t address) const;
    const JumpTable* table_adding_at(uint32_t address) const;

    Generator& gen_;
    const CodeContext& ctx_;
    const CodeFunction& function_;
    const uint64_t function_index_;
    const TranslateOptions& options_;
    const bool flag_reference_relocs_;
    const bool annotated_;      // comments or text asked for: every instruction is described
    LiveEmitter* const direct_; // the live emitter, where its own way in may be taken
    const std::vector<CodeReloc>& relocs_;

    // Functions of up to about a thousand instructions decode and collect their labels without
    // touching the heap. The translator lives on its caller's stack for one function.
    std::array<std::byte, 16 * 1024> scratch_buffer_;
    std::pmr::monotonic_buffer_resource scratch_{scratch_buffer_.data(), scratch_buffer_.size()};
    std::pmr::vector<Instruction> instructions_{&scratch_};
    std::span<const Instruction> code_;            // the function's instructions: instructions_ or the caller's
    std::pmr::vector<uint32_t> labels_{&scratch_}; // ascending, no duplicates, all inside the function
    std::vector<JumpTable> tables_;
    std::pmr::vector<size_t> compare_candidates_{&scratch_};                   // ascending
    std::pmr::vector<CompareBranch> compare_branches_{&scratch_};              // by index, ascending
    std::pmr::vector<std::pair<uint32_t, size_t>> compare_targets_{&scratch_}; // target, entry; ascending
    std::pmr::vector<std::pair<size_t, uint32_t>> slot_rewrites_{&scratch_};   // index, word
    uint64_t after_counter_ = 0;
    uint64_t skip_counter_ = 0;
};

// Inline: the walk's plain way (translate_plain) and translate_by_tables make most operations
// through them.
inline int fpr_of_field(FprField field, const InstructionFields& fields) {
    switch (field) {
    case FprField::fd: return fields.fd;
    case FprField::fs: return fields.fs;
    case FprField::ft: return fields.ft;
    case FprField::none: break;
    }
    return 0;
}

inline void FunctionTranslator::check_fr(OperandKind kind, const InstructionFields& fields) {
    const FprField field = fpr_field_of(kind);
    if (field != FprField::none) {
        gen_.gen_check_fr(fpr_of_field(field, fields));
    }
}

inline void FunctionTranslator::check_nan(OperandKind kind, const InstructionFields& fields) {
    if (is_single_operand(kind) || is_double_operand(kind)) {
        gen_.gen_check_nan(fpr_of_field(fpr_field_of(kind), fields), is_double_operand(kind));
    }
}

// A row of the binary, unary or store table with its checks; false, with nothing emitted, for
// a branch row.
[[gnu::always_inline]] inline bool FunctionTranslator::emit_table_operation(OpRow row,
                                                                            const InstructionFields& fields) {
    switch (row.table) {
    case OpTableKind::binary: {
        const BinaryOpSpec& op = binary_op_table.rows()[row.row].spec;
        if (op.check_fr) {
            check_fr(op.destination, fields);
            check_fr(op.sources[0], fields);
            check_fr(op.sources[1], fields);
        }
        if (op.check_nan) {
            check_nan(op.sources[0], fields);
            check_nan(op.sources[1], fields);
        }
        gen_.gen_binary_op(op, fields);
        return true;
    }
    case OpTableKind::unary: {
        const UnaryOpSpec& op = unary_op_table.rows()[row.row].spec;
        if (op.check_fr) {
            check_fr(op.destination, fields);
            check_fr(op.source, fields);
        }
        if (op.check_nan) {
            check_nan(op.source, fields);
        }
        gen_.gen_unary_op(op, fields);
        return true;
    }
    case OpTableKind::store: {
        const StoreOpSpec& op = store_op_table.rows()[row.row].spec;
        if (op.kind == StoreKind::store_fpr_doubleword) {
            check_fr(op.value, fields);
        }
        gen_.gen_store_op(op, fields);
        return true;
    }
    case OpTableKind::branch:
    case OpTableKind::none: break;
    }
    return false;
}

[[gnu::always_inline]] inline bool FunctionTranslator::translate_plain(const Instruction& instruction) {
    const auto i = static_cast<size_t>(instruction.id());
    if (i >= instr_id_count) {
        return false;
    }
    const PlainWayRow& row = plain_way_rows[i];
    // A reserved encoding goes the whole way, which reports it.
    if ((instruction.word() & row.must_be_zero) != 0) {
        return false;
    }
    if (row.op.table == OpTableKind::none) {
        return row.nothing;
    }
    // As make_fields gives them without a relocation.
    return emit_table_operation(row.op, register_fields(instruction));
}

} // namespace N64Tavric::detail
