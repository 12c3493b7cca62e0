// A set-on-less-than translated with the branch that tests its result (the fused compare): where
// such pairs lie in a function, whether the compare's register and a copy in the branch's delay
// slot may be set later than the compare, and the translation of the pair.

#include <algorithm>
#include <array>

#include "function_translator.h"
#include "live_emitter.h"
#include "n64tavric/reserved_encoding.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

bool FunctionTranslator::compare_branch_starts_at(size_t index) const {
    const auto fused = std::lower_bound(compare_branches_.begin(), compare_branches_.end(), index,
                                        [](const CompareBranch& entry, size_t at) { return entry.index < at; });
    return fused != compare_branches_.end() && fused->index == index;
}

bool FunctionTranslator::fuse_branch_directly(const Instruction& instruction, const BranchSpec& op,
                                              const InstructionFields& fields, uint32_t target) {
    // The specialised rows see the instruction's own fields, which are the ones given where no
    // relocation applies.
    return direct_ != nullptr && ((fields.reloc_type == 0 && direct_->emit_direct_fused_branch(instruction, target)) ||
                                  direct_->emit_fused_branch(op, fields, target));
}

namespace {

// The general register an operand kind names in the instruction, or -1.
int general_register(OperandKind kind, const Instruction& instruction) {
    switch (kind) {
    case OperandKind::rd: return instruction.rd();
    case OperandKind::rs: return instruction.rs();
    case OperandKind::rt: return instruction.rt();
    default: return -1;
    }
}

// Whether the instruction reads general register `reg` (never r0).
bool reads_general_register(const GeneralEffects& e, const Instruction& instruction, int reg) {
    const uint64_t word = instruction.word();
    const auto named = [&](uint8_t shift) { return static_cast<int>((word >> shift) & 0x1F) == reg; };
    return named(e.read_shifts[0]) || named(e.read_shifts[1]) || named(e.read_shifts[2]);
}

// The general register the instruction writes, or -1 (0 for a write to r0).
int general_register_written(const GeneralEffects& e, const Instruction& instruction) {
    return e.written_shift == GeneralEffects::none
               ? -1
               : static_cast<int>((uint64_t{instruction.word()} >> e.written_shift) & 0x1F);
}

// The general registers an operation of the tables reads (a mask) and the one it writes (or -1).
// False for an instruction outside the binary, unary and store tables.
bool register_effects(const Instruction& instruction, uint32_t& read, int& written) {
    const GeneralEffects& e = general_effects(instruction.id());
    if (e.kind != GeneralEffects::Kind::plain && e.kind != GeneralEffects::Kind::fpu) {
        return false;
    }
    const uint64_t word = instruction.word();
    read = 0;
    for (const uint8_t shift : e.read_shifts) {
        read |= (1u << ((word >> shift) & 0x1F)) & ~1u;
    }
    written = general_register_written(e, instruction);
    return true;
}

bool transfers_control(const Instruction& instruction) {
    return instruction.is_branch() || instruction.is_jump() || instruction.id() == InstrId::jr ||
           instruction.id() == InstrId::jalr;
}

} // namespace

std::array<bool, instr_id_count> FunctionTranslator::make_set_on_less_ids() {
    std::array<bool, instr_id_count> ids{};
    for (size_t i = 0; i < instr_id_count; i++) {
        const OpRow row = op_row(static_cast<InstrId>(i));
        ids[i] = row.table == OpTableKind::binary && binary_op_table.rows()[row.row].spec.kind == BinaryKind::less;
    }
    return ids;
}

void FunctionTranslator::find_compare_branches() {
    // The candidates: every set-on-less-than followed by a branch inside the function, which
    // every compare translated with its branch is.
    for (const size_t i : compare_candidates_) {
        if (i + 2 >= code_.size()) {
            continue;
        }
        const BinaryOpSpec& op = binary_op_table.rows()[op_row(code_[i].id()).row].spec;
        CompareBranch found;
        if (compare_branch_at(i, op, code_[i], found)) {
            compare_branches_.push_back(found);
            // The register's value on the taken way, set at the target or, where the code
            // there writes it again before reading it, only on the ways out that may read it.
            const size_t entry = compare_branches_.size() - 1;
            const size_t listed = compare_targets_.size();
            if (!defer_compare_set(found, entry)) {
                compare_targets_.resize(listed);
                compare_targets_.emplace_back(found.target, entry);
            }
            // A copy in the delay slot whose target's code reads the source instead runs on
            // the way through alone. Not where the instructions are described in text.
            if (!annotated_ && defer_slot_copy(found)) {
                compare_branches_.back().slot_after = true;
            }
        }
    }
    if (compare_targets_.size() > 1) {
        std::sort(compare_targets_.begin(), compare_targets_.end());
    }
}

bool FunctionTranslator::compare_branch_at(size_t index, const BinaryOpSpec& compare, const Instruction& instruction,
                                           CompareBranch& found) const {
    const int reg = general_register(compare.destination, instruction);
    // The compare must run only in its own place (never as a delay slot's copy), carry no
    // relocation and play no part in a table jump.
    // Every check below only reads: the cheap ones go first.
    const auto relocated = [&] {
        const auto reloc =
            std::lower_bound(relocs_.begin(), relocs_.end(), instruction.address(),
                             [](const CodeReloc& record, uint32_t address) { return record.address < address; });
        return reloc != relocs_.end() && reloc->address == instruction.address();
    };
    if (reg <= 0 || (index > 0 && transfers_control(code_[index - 1])) || is_table_load(instruction.address()) ||
        table_adding_at(instruction.address()) != nullptr || relocated()) {
        return false;
    }
    // The branch: beq or bne of the set register against r0.
    const Instruction& branch = code_[index + 1];
    const OpRow row = op_row(branch.id());
    if (row.table != OpTableKind::branch) {
        return false;
    }
    const BranchSpec& op = conditional_branch_table.rows()[row.row].spec;
    if ((op.comparison != BinaryKind::equal && op.comparison != BinaryKind::not_equal) ||
        op.sources[0] != OperandKind::rs || op.sources[1] != OperandKind::rt ||
        !((branch.rs() == reg && branch.rt() == 0) || (branch.rs() == 0 && branch.rt() == reg))) {
        return false;
    }
    const uint32_t target = branch.branch_target();
    // The delay slot, moved before the branch (can_fuse_delay_slot, last), moves before the
    // comparison as well.
    uint32_t slot_reads = 0;
    int slot_writes = -1;
    if (!register_effects(code_[index + 2], slot_reads, slot_writes)) {
        return false;
    }
    for (const OperandKind source : compare.sources) {
        if (slot_writes > 0 && general_register(source, instruction) == slot_writes) {
            return false;
        }
    }
    if (slot_writes == reg || ((slot_reads >> reg) & 1u) != 0) {
        return false;
    }
    if (!reached_by_one_branch(target)) {
        return false;
    }
    // The branch is no label's, and its delay slot may go first.
    Step branch_step;
    branch_step.index = index + 1;
    if (std::binary_search(labels_.begin(), labels_.end(), branch.address()) ||
        !can_fuse_delay_slot(branch_step, op, target)) {
        return false;
    }
    found.index = index;
    found.target = target;
    found.reg = reg;
    // bne: taken when the register is 1; beq: when it is 0.
    found.taken_value = op.comparison == BinaryKind::not_equal ? 1 : 0;
    return true;
}

bool FunctionTranslator::reached_by_one_branch(uint32_t target) const {
    // One label there: one branch or jump leads to it. The instruction two before it always
    // jumps, and its delay slot, just before the target, is no label: nothing falls in.
    // Every label is inside the function: one at the target makes it an instruction's.
    const auto [first, last] = std::equal_range(labels_.begin(), labels_.end(), target);
    const size_t target_index = (target - function_.address) / 4;
    if (last - first != 1 || target_index < 2) {
        return false;
    }
    const InstrId before = code_[target_index - 2].id();
    return (before == InstrId::j || before == InstrId::b || before == InstrId::jr) &&
           !transfers_control(code_[target_index - 1]) &&
           !std::binary_search(labels_.begin(), labels_.end(), code_[target_index - 1].address());
}

GeneralEffects::Kind FunctionTranslator::effects_in_place(const Instruction& instruction,
                                                          const GeneralEffects*& effects) const {
    effects = &general_effects(instruction.id());
    if (is_reserved_encoding(instruction) ||
        (!tables_.empty() &&
         (any_table_loads_at(instruction.address()) || table_adding_at(instruction.address()) != nullptr))) {
        return GeneralEffects::Kind::other;
    }
    return effects->kind;
}

bool FunctionTranslator::written_before_read(size_t index, int reg) const {
    const size_t end = std::min(code_.size(), index + set_scan_limit);
    for (size_t k = index; k < end; k++) {
        const Instruction& instruction = code_[k];
        const GeneralEffects* e = nullptr;
        const GeneralEffects::Kind kind = effects_in_place(instruction, e);
        if (kind == GeneralEffects::Kind::branch && !reads_general_register(*e, instruction, reg) && k + 1 < end &&
            !conditional_branch_table.rows()[op_row(instruction.id()).row].spec.likely) {
            // A branch whose delay slot writes the register: it is written on both ways.
            const Instruction& slot = code_[k + 1];
            const GeneralEffects* slot_effects = nullptr;
            return effects_in_place(slot, slot_effects) == GeneralEffects::Kind::plain &&
                   !reads_general_register(*slot_effects, slot, reg) &&
                   general_register_written(*slot_effects, slot) == reg;
        }
        if (kind != GeneralEffects::Kind::plain || reads_general_register(*e, instruction, reg)) {
            return false;
        }
        if (general_register_written(*e, instruction) == reg) {
            return true;
        }
    }
    return false;
}

template <typename Join, typename Branch, typename Plain>
bool FunctionTranslator::scan_run(size_t start, Join&& join, Branch&& branch, Plain&& plain) const {
    const size_t end = std::min(code_.size(), start + set_scan_limit);
    // The first label after the start (every label is an instruction's address).
    auto next_label = std::upper_bound(labels_.begin(), labels_.end(), code_[start].address());
    size_t k = start;
    while (k < end) {
        const Instruction& instruction = code_[k];
        const uint32_t address = instruction.address();
        while (next_label != labels_.end() && *next_label < address) {
            ++next_label;
        }
        if (next_label != labels_.end() && *next_label == address) {
            return join(k);
        }
        const GeneralEffects* e = nullptr;
        const GeneralEffects::Kind kind = effects_in_place(instruction, e);
        ScanStep step = ScanStep::no;
        if (kind == GeneralEffects::Kind::branch) {
            // A branch inside the function whose delay slot is a plain operation and no label's:
            // the slot runs on both ways, and the run goes on after it.
            const uint32_t target = instruction.branch_target();
            const GeneralEffects* slot = nullptr;
            if (k + 1 >= code_.size() || !in_function(target) ||
                (next_label != labels_.end() && *next_label == address + 4) ||
                effects_in_place(code_[k + 1], slot) != GeneralEffects::Kind::plain) {
                return false;
            }
            step = branch(k, *e, target, *slot);
            k += 2;
        } else if (kind == GeneralEffects::Kind::plain) {
            step = plain(k, *e);
            k++;
        }
        if (step != ScanStep::next) {
            return step == ScanStep::yes;
        }
    }
    return false;
}

bool FunctionTranslator::defer_slot_copy(const CompareBranch& fused) {
    // The slot: or X, Y, r0 (or r0 first), a whole copy.
    const Instruction& slot = code_[fused.index + 2];
    if (slot.id() != InstrId::or_) {
        return false;
    }
    const int copy = slot.rd();
    const int source = slot.rs() != 0 ? slot.rs() : slot.rt();
    if ((slot.rs() != 0 && slot.rt() != 0) || copy == 0 || source == 0 || copy == source) {
        return false;
    }
    // On the taken way, from the target until the source is written again: the copy is
    // unread but by additions, which read the source instead, and it is dead at every way out
    // and every join; once the source is written, it is dead.
    const size_t listed = slot_rewrites_.size();
    // Takes the instruction at `k` with the copy still the source's: false where it reads the
    // copy otherwise than as an addition's operand. `source_written` tells whether it ends that.
    bool source_written = false;
    const auto take = [&](size_t k, const GeneralEffects& e) {
        const Instruction& instruction = code_[k];
        if (general_register_written(e, instruction) == copy) {
            return false;
        }
        if (reads_general_register(e, instruction, copy)) {
            const OpRow row = op_row(instruction.id());
            if (row.table != OpTableKind::binary || binary_op_table.rows()[row.row].spec.kind != BinaryKind::add_word) {
                return false;
            }
            // Every field it reads that names the copy names the source instead.
            uint32_t word = instruction.word();
            for (const uint8_t shift : e.read_shifts) {
                if (shift < 32 && ((word >> shift) & 0x1Fu) == static_cast<uint32_t>(copy)) {
                    word = (word & ~(0x1Fu << shift)) | (static_cast<uint32_t>(source) << shift);
                }
            }
            slot_rewrites_.emplace_back(k, word);
        }
        source_written = general_register_written(e, instruction) == source;
        return true;
    };
    // After an instruction that wrote the source, the copy must be dead.
    const auto after = [&](size_t next) {
        if (!source_written) {
            return ScanStep::next;
        }
        return next < code_.size() && written_before_read(next, copy) ? ScanStep::yes : ScanStep::no;
    };
    const bool deferred =
        scan_run((fused.target - function_.address) / 4, [&](size_t k) { return written_before_read(k, copy); },
                 [&](size_t k, const GeneralEffects& e, uint32_t target, const GeneralEffects& slot_effects) {
                     // The copy must be dead where the branch goes.
                     if (reads_general_register(e, code_[k], copy) || !take(k + 1, slot_effects) ||
                         !written_before_read((target - function_.address) / 4, copy)) {
                         return ScanStep::no;
                     }
                     return after(k + 2);
                 },
                 [&](size_t k, const GeneralEffects& e) { return take(k, e) ? after(k + 1) : ScanStep::no; });
    if (!deferred) {
        slot_rewrites_.resize(listed);
    }
    return deferred;
}

bool FunctionTranslator::defer_compare_set(const CompareBranch& fused, size_t entry) {
    const int reg = fused.reg;
    return scan_run((fused.target - function_.address) / 4,
                    // A join: the value must be dead there, whichever way came in.
                    [&](size_t k) { return written_before_read(k, reg); },
                    [&](size_t k, const GeneralEffects& e, uint32_t target, const GeneralEffects& slot) {
                        // A branch that reads not the register, whose delay slot leaves it alone: the value
                        // goes on both ways. Where it may still be read on the taken way, it is set at the
                        // target, which must be this branch's alone.
                        if (reads_general_register(e, code_[k], reg) ||
                            reads_general_register(slot, code_[k + 1], reg) ||
                            general_register_written(slot, code_[k + 1]) == reg) {
                            return ScanStep::no;
                        }
                        if (!written_before_read((target - function_.address) / 4, reg)) {
                            if (!reached_by_one_branch(target)) {
                                return ScanStep::no;
                            }
                            compare_targets_.emplace_back(target, entry);
                        }
                        return ScanStep::next;
                    },
                    [&](size_t k, const GeneralEffects& e) {
                        if (reads_general_register(e, code_[k], reg)) {
                            return ScanStep::no;
                        }
                        return general_register_written(e, code_[k]) == reg ? ScanStep::yes : ScanStep::next;
                    });
}

bool FunctionTranslator::translate_compare_branch(Step& step, const CompareBranch& fused) {
    const Instruction& compare = code_[step.index];
    const Instruction& branch = code_[step.index + 1];
    if (annotated_) {
        emit_instruction_text(branch, false);
    }
    Step branch_step;
    branch_step.index = step.index + 1;
    branch_step.reloc_cursor = step.reloc_cursor;
    while (branch_step.reloc_cursor + 1 < relocs_.size() &&
           relocs_[branch_step.reloc_cursor].address < branch.address()) {
        branch_step.reloc_cursor++;
    }
    if (!fused.slot_after && !translate_delay_slot(branch_step, false)) {
        return false;
    }
    const BinaryOpSpec& op = binary_op_table.rows()[op_row(compare.id()).row].spec;
    // Taken where the register would be taken_value: where the comparison holds for 1.
    const BranchSpec spec{fused.taken_value != 0 ? BinaryKind::less : BinaryKind::greater_equal,
                          {op.conversions[0], UnaryKind::copy},
                          op.sources,
                          false,
                          false};
    const InstructionFields fields = make_fields(compare, step);
    if (direct_ == nullptr || !direct_->emit_fused_branch(spec, fields, fused.target)) {
        branch_to_address_label(spec, fields, fused.target);
    }
    if (fused.slot_after && !translate_delay_slot(branch_step, false)) {
        return false;
    }
    set_register(fused.reg, fused.taken_value != 0 ? 0 : 1);
    step.compare_fused = true;
    return true;
}

} // namespace N64Tavric::detail
