// The walk over one function: decoding, label addresses, analysis, then each instruction in
// address order with the bookkeeping delay slots need.
//
// A call is emitted as a copy of its delay slot, the call and a goto "after_N"; the walk then
// translates the delay slot again in its own place and defines "after_N" behind it, so the copy
// in place stays reachable for branches to the delay slot while returning code jumps over it. A
// likely branch runs its delay slot inside the branch body; the walk puts a goto "skip_N" before
// the in-place copy and defines "skip_N" after it.

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "function_translator.h"
#include "live_emitter.h"
#include "n64tavric/function_analysis.h"
#include "n64tavric/reserved_encoding.h"
#include "op_dispatch.h"
#include "platform/log.h"

namespace N64Tavric {

namespace detail {

namespace {

// What the first pass over a function's instructions looks at in an id: the branches and j for
// their labels, and the instructions analyze_function's scan looks at (jr, and lw and sw on the
// stack).
enum class FirstPassKind : uint8_t { other, branch, jump, register_jump, stack_access };

constexpr std::array<FirstPassKind, instr_id_count> make_first_pass_kinds() {
    std::array<FirstPassKind, instr_id_count> kinds{};
    for (size_t i = 0; i < instr_id_count; i++) {
        if ((instr_info(static_cast<InstrId>(i)).flags & branch) != 0) {
            kinds[i] = FirstPassKind::branch;
        }
    }
    kinds[static_cast<size_t>(InstrId::j)] = FirstPassKind::jump;
    kinds[static_cast<size_t>(InstrId::jr)] = FirstPassKind::register_jump;
    kinds[static_cast<size_t>(InstrId::lw)] = FirstPassKind::stack_access;
    kinds[static_cast<size_t>(InstrId::sw)] = FirstPassKind::stack_access;
    return kinds;
}
constexpr std::array<FirstPassKind, instr_id_count> first_pass_kinds = make_first_pass_kinds();
static_assert((instr_info(InstrId::j).flags & branch) == 0 && (instr_info(InstrId::jr).flags & branch) == 0 &&
              (instr_info(InstrId::lw).flags & branch) == 0 && (instr_info(InstrId::sw).flags & branch) == 0);

} // namespace

// Made from constant-initialised tables.
const std::array<PlainWayRow, instr_id_count> plain_way_rows = [] {
    std::array<PlainWayRow, instr_id_count> made{};
    for (size_t i = 0; i < instr_id_count; i++) {
        const auto id = static_cast<InstrId>(i);
        PlainWayRow& row = made[i];
        row.must_be_zero = must_be_zero_masks[i];
        row.nothing = id == InstrId::nop;
        // The tables make add and addu where no jump table adds with them (the plain way meets
        // none); the other dedicated ids are translate_dedicated's.
        const bool dedicated = is_dedicated_translation(id) && id != InstrId::add && id != InstrId::addu;
        if (!dedicated && op_rows[i].table != OpTableKind::branch) {
            row.op = op_rows[i];
        }
    }
    return made;
}();

namespace {

constexpr int stack_pointer_register = 29;
constexpr int return_address_register = 31;

} // namespace

FunctionTranslator::FunctionTranslator(Generator& generator, const CodeContext& context, uint64_t function_index,
                                       const TranslateOptions& options, LiveEmitter* live)
    : gen_(generator), ctx_(context), function_(context.functions[function_index]), function_index_(function_index),
      options_(options), flag_reference_relocs_(options.flag_reference_relocs),
      annotated_(options.comments || options.text != nullptr), direct_(annotated_ ? nullptr : live),
      relocs_(context.sections[context.functions[function_index].section_index].relocs) {}

namespace {

// What an instruction does as a delay slot moved before its branch, by id: whether it may be
// (never: a jump, call, branch or one of the dedicated instructions; always: nop and the
// stores) and, where that depends on the branch, the operand it writes.
struct DelaySlotWrite {
    enum class Kind : uint8_t { never, always, writes };
    Kind kind = Kind::never;
    OperandKind written = OperandKind::rd;
};

std::array<DelaySlotWrite, instr_id_count> make_delay_slot_writes() {
    std::array<DelaySlotWrite, instr_id_count> writes{};
    for (size_t i = 0; i < instr_id_count; i++) {
        const auto id = static_cast<InstrId>(i);
        const OpRow row = op_row(id);
        DelaySlotWrite& entry = writes[i];
        if (id == InstrId::nop) {
            entry.kind = DelaySlotWrite::Kind::always;
            continue;
        }
        switch (row.table) {
        case OpTableKind::binary:
            entry = {DelaySlotWrite::Kind::writes, binary_op_table.rows()[row.row].spec.destination};
            break;
        case OpTableKind::unary:
            entry = {DelaySlotWrite::Kind::writes, unary_op_table.rows()[row.row].spec.destination};
            break;
        case OpTableKind::store: entry.kind = DelaySlotWrite::Kind::always; break;
        default: break;
        }
    }
    return writes;
}

// The general register an operand kind names in the instruction, or -1. Inline: the checks of
// every branch's delay slot ask it twice.
[[gnu::always_inline]] inline int named_general_register(OperandKind kind, const Instruction& instruction) {
    switch (kind) {
    case OperandKind::rd: return instruction.rd();
    case OperandKind::rs: return instruction.rs();
    case OperandKind::rt: return instruction.rt();
    default: return -1;
    }
}

} // namespace

// Defined here, with the walk, whose checks of every branch take it inline.
[[gnu::always_inline]] inline bool FunctionTranslator::delay_slot_fusable(const Step& step, const BranchSpec& op,
                                                                          uint32_t target, bool slot_labelled) const {
    static const std::array<DelaySlotWrite, instr_id_count> delay_slot_writes = make_delay_slot_writes();
    const size_t slot_index = step.index + 1;
    if (!options_.fuse_delay_slots || op.likely || op.link || !in_function(target) || slot_index >= code_.size()) {
        return false;
    }
    const Instruction& slot = code_[slot_index];
    if (slot_labelled || is_reserved_encoding(slot)) {
        return false;
    }
    const uint32_t address = slot.address();
    if (!tables_.empty() && (is_table_load(address) || table_adding_at(address) != nullptr)) {
        return false;
    }
    // is_reserved_encoding holds for an id out of range.
    const DelaySlotWrite effect = delay_slot_writes[static_cast<size_t>(slot.id())];
    if (effect.kind != DelaySlotWrite::Kind::writes) {
        return effect.kind == DelaySlotWrite::Kind::always;
    }
    // A slot that sets the FPU condition moves before no branch on it; one that writes a general
    // register, before none that reads it.
    if (effect.written == OperandKind::fpu_condition) {
        return op.sources[0] != OperandKind::fpu_condition && op.sources[1] != OperandKind::fpu_condition;
    }
    const int written_register = named_general_register(effect.written, slot);
    if (written_register <= 0) {
        return true;
    }
    const Instruction& branch = code_[step.index];
    return named_general_register(op.sources[0], branch) != written_register &&
           named_general_register(op.sources[1], branch) != written_register;
}

bool FunctionTranslator::can_fuse_delay_slot(const Step& step, const BranchSpec& op, uint32_t target) const {
    const size_t slot_index = step.index + 1;
    return slot_index < code_.size() &&
           delay_slot_fusable(step, op, target,
                              std::binary_search(labels_.begin(), labels_.end(), code_[slot_index].address()));
}

// Defined here, with the walk, and inline: the walk's fused branches and returns are most of
// its calls.
[[gnu::always_inline]] inline bool FunctionTranslator::translate_direct_delay_slot(const Step& step,
                                                                                   size_t compare_cursor) {
    const size_t next = step.index + 1;
    if (next >= code_.size()) {
        return true;
    }
    // The relocation translate_delay_slot would select, and the compare-branch it would look for.
    size_t cursor = step.reloc_cursor;
    const Instruction& slot = code_[next];
    if (cursor + 1 < relocs_.size() && relocs_[cursor].address < slot.address()) {
        cursor++;
    }
    const bool relocated = cursor < relocs_.size() && relocs_[cursor].address == slot.address();
    const bool compare_starts =
        compare_cursor < compare_branches_.size() && compare_branches_[compare_cursor].index == next;
    if (!relocated && !compare_starts && !is_reserved_encoding(slot) && direct_->emit_direct(slot)) {
        return true;
    }
    return translate_delay_slot(step, false);
}

[[gnu::always_inline]] inline bool FunctionTranslator::translate_direct_fused_branch(
    const Step& step, size_t compare_cursor, const Instruction& instruction, const BranchSpec& op, uint32_t target) {
    if (!translate_direct_delay_slot(step, compare_cursor)) {
        return false;
    }
    // As fuse_branch_directly takes it: the branch carries no relocation.
    if (!direct_->emit_direct_fused_branch(instruction, target)) {
        const InstructionFields fields = make_fields(instruction, step);
        if (!direct_->emit_fused_branch(op, fields, target)) {
            branch_to_address_label(op, fields, target);
        }
    }
    return true;
}

[[gnu::always_inline]] inline bool FunctionTranslator::translate_direct_return(size_t index, size_t reloc_cursor,
                                                                               size_t compare_cursor) {
    Step step;
    step.index = index;
    step.reloc_cursor = reloc_cursor;
    if (!translate_direct_delay_slot(step, compare_cursor)) {
        return false;
    }
    gen_.gen_return(ctx_, function_index_);
    return true;
}

// The first pass at one instruction: the labels of branches and jumps inside the function, the
// compare-branch candidates, and whether the function analysis is needed. Inline: it runs on
// every word as it is decoded.
[[gnu::always_inline]] inline void FunctionTranslator::first_pass_visit(FirstPass& pass,
                                                                        const Instruction* instructions, size_t i) {
    const Instruction& instruction = instructions[i];
    // Most instructions are none of those this pass looks at: one lookup passes over them.
    const FirstPassKind kind = first_pass_kinds[static_cast<size_t>(instruction.id())];
    if (kind == FirstPassKind::other) [[likely]] {
        return;
    }
    // A target outside the function never gets its label here: it would be defined before
    // the first instruction and push every later label one instruction late.
    if (kind == FirstPassKind::branch) {
        if (in_function(instruction.branch_target())) {
            labels_.push_back(instruction.branch_target());
            // A set-on-less-than right before a branch that stays inside the function may be
            // translated with it.
            if (pass.fuse_compares && i > 0 && sets_on_less(instructions[i - 1].id())) {
                compare_candidates_.push_back(i - 1);
            }
        }
    } else if (kind == FirstPassKind::jump) {
        if (in_function(instruction.jump_target())) {
            labels_.push_back(instruction.jump_target());
        }
    } else if (kind == FirstPassKind::register_jump) {
        pass.analysis_needed |= instruction.rs() != return_address_register;
    } else {
        pass.analysis_needed |= instruction.rs() == stack_pointer_register && (instruction.immediate() & 0x8003u) != 0;
    }
}

bool FunctionTranslator::translation_failed(size_t index) const {
    platform::log_error("translator", "Error in dovoviiling {}, clearing output file", function_.name);
    if (options_.refused_address != nullptr && index < code_.size()) {
        *options_.refused_address = code_[index].address();
    }
    return false;
}

bool FunctionTranslator::run() {
    gen_.gen_begin_function(function_.name, function_index_, options_.text);
    if (options_.text) {
        if (function_.name.empty()) {
            *options_.text << fmt::format("void function_{}(uint8_t* rdram, CpuContext* ctx) {{\n", function_index_);
        } else {
            *options_.text << fmt::format("void {}(uint8_t* rdram, CpuContext* ctx) {{\n", function_.name);
        }
    }
    if (!prepare_walk() || !walk()) {
        return false;
    }
    gen_.gen_end_function();
    if (options_.text) {
        *options_.text << "}\n";
    }
    return true;
}

bool FunctionTranslator::prepare_walk() {
    const size_t count = function_.words.size();
    const bool decoded = options_.decoded.size() == count;
    labels_.reserve(16);
    // analyze_function finds nothing and fails on nothing without a jr through a register other
    // than ra and without a stack offset of lw or sw it rejects (one not a multiple of 4, or
    // negative): where the first pass sees neither, it is not run.
    FirstPass pass;
    pass.fuse_compares = options_.fuse_compare_branches && options_.fuse_delay_slots;
    if (decoded) {
        code_ = options_.decoded;
        for (size_t i = 0; i < count; i++) {
            first_pass_visit(pass, code_.data(), i);
        }
    } else {
        // Each word is looked at as it is decoded, while it is at hand.
        instructions_.reserve(count);
        for (size_t i = 0; i < count; i++) {
            instructions_.emplace_back(__builtin_bswap32(function_.words[i]),
                                       static_cast<uint32_t>(function_.address + 4 * i), translator_decoder_options);
            first_pass_visit(pass, instructions_.data(), i);
        }
        code_ = instructions_;
    }
    const bool analysis_needed = pass.analysis_needed;

    if (analysis_needed && !analyze_function(ctx_, function_, code_, tables_)) {
        platform::log_error("translator", "Failed to analyze {}", function_.name);
        return false;
    }
    for (const JumpTable& table : tables_) {
        labels_.insert(labels_.end(), table.targets.begin(), table.targets.end());
    }
    std::sort(labels_.begin(), labels_.end());
    if (!compare_candidates_.empty()) {
        find_compare_branches();
        // The instructions that read a deferred copy's source instead, in a copy of the code.
        if (!slot_rewrites_.empty()) {
            if (decoded) {
                instructions_.assign(code_.begin(), code_.end());
                code_ = instructions_;
            }
            for (const auto& [index, word] : slot_rewrites_) {
                instructions_[index] = Instruction(word, instructions_[index].address(), translator_decoder_options);
            }
        }
    }
    labels_.erase(std::unique(labels_.begin(), labels_.end()), labels_.end());
    return true;
}

// The first label, compare-branch target, relocation, table load or addition at or after
// `address`, or compare-branch at or after instruction `index`: the label and target cursors
// stand past every label and target before `address`, the relocation and compare cursors at or
// before the first one there.
[[gnu::always_inline]] inline uint32_t FunctionTranslator::first_event_from(const Walk& w, uint32_t address,
                                                                            size_t index) const {
    uint32_t events = UINT32_MAX;
    if (w.label_cursor < w.labels.size()) {
        events = w.labels[w.label_cursor];
    }
    if (w.target_cursor < w.compare_targets.size()) {
        events = std::min(events, w.compare_targets[w.target_cursor].first);
    }
    for (size_t r = w.reloc_cursor; r < w.relocs.size(); r++) {
        if (w.relocs[r].address >= address) {
            events = std::min(events, w.relocs[r].address);
            break;
        }
    }
    for (size_t c = w.compare_cursor; c < w.compare_branches.size(); c++) {
        if (w.compare_branches[c].index >= index) {
            events = std::min(events, w.code[w.compare_branches[c].index].address());
            break;
        }
    }
    for (const JumpTable& table : tables_) {
        if (table.load_address >= address) {
            events = std::min(events, table.load_address);
        }
        if (table.index_add_address >= address) {
            events = std::min(events, table.index_add_address);
        }
    }
    return events;
}

[[gnu::always_inline]] inline void FunctionTranslator::walk_bookkeeping(Walk& w, size_t i, uint32_t address) {
    // Every label address is an instruction's own unless a table entry is misaligned; such
    // a label goes to the next instruction instead of delaying the ones after it.
    while (w.label_cursor < w.labels.size() && address >= w.labels[w.label_cursor]) {
        if (w.direct) {
            direct_->gen_define_address_label(w.labels[w.label_cursor]);
        } else {
            define_address_label(w.labels[w.label_cursor]);
        }
        w.label_cursor++;
    }
    // The target of a set-on-less-than translated with its branch: the register's value
    // where the branch is taken.
    while (w.target_cursor < w.compare_targets.size() && w.compare_targets[w.target_cursor].first <= address) {
        if (w.compare_targets[w.target_cursor].first == address) {
            const CompareBranch& fused = w.compare_branches[w.compare_targets[w.target_cursor].second];
            set_register(fused.reg, fused.taken_value);
        }
        w.target_cursor++;
    }
    while (w.reloc_cursor < w.relocs.size() && w.relocs[w.reloc_cursor].address < address) {
        w.reloc_cursor++;
    }
    if (w.reloc_cursor == w.relocs.size()) {
        w.reloc_cursor = w.relocs.empty() ? 0 : w.relocs.size() - 1;
    }
    while (w.compare_cursor < w.compare_branches.size() && w.compare_branches[w.compare_cursor].index < i) {
        w.compare_cursor++;
    }
}

// True where the label list holds `slot_address`, looking from the label cursor on.
[[gnu::always_inline]] inline bool FunctionTranslator::Walk::labelled_from_cursor(uint32_t slot_address) const {
    size_t k = label_cursor;
    while (k < labels.size() && labels[k] < slot_address) {
        k++;
    }
    return k < labels.size() && labels[k] == slot_address;
}

[[gnu::always_inline]] inline FunctionTranslator::WalkTurn FunctionTranslator::walk_plain(Walk& w, size_t& i,
                                                                                          bool& tried_direct) {
    const Instruction& instruction = w.code[i];
    if (!w.direct) {
        return translate_plain(instruction) ? WalkTurn::next : WalkTurn::general;
    }
    if (is_reserved_encoding(instruction)) {
        return WalkTurn::general;
    }
    if (direct_->emit_direct(instruction)) {
        return WalkTurn::next;
    }
    tried_direct = true;
    // Nothing is due here: the cursors stand where the last instruction that needed them left
    // them, and no label, relocation or compare-branch lies between it and next_event. A
    // conditional branch whose delay slot goes first and a return are made here as below,
    // without that bookkeeping; the delay slot's checks (translate_direct_delay_slot) need the
    // relocation and compare cursors brought forward, as below.
    const auto bring_cursors_forward = [&] {
        while (w.reloc_cursor + 1 < w.relocs.size() && w.relocs[w.reloc_cursor].address < instruction.address()) {
            w.reloc_cursor++;
        }
        while (w.compare_cursor < w.compare_branches.size() && w.compare_branches[w.compare_cursor].index < i) {
            w.compare_cursor++;
        }
    };
    const OpRow row = op_row(instruction.id());
    if (row.table == OpTableKind::branch) {
        const BranchSpec& op = conditional_branch_table.rows()[row.row].spec;
        const uint32_t target = instruction.branch_target();
        const bool slot_labelled = i + 1 < w.count && w.labelled_from_cursor(w.code[i + 1].address());
        Step step;
        step.index = i;
        step.reloc_cursor = w.reloc_cursor;
        if (delay_slot_fusable(step, op, target, slot_labelled)) {
            bring_cursors_forward();
            step.reloc_cursor = w.reloc_cursor;
            if (!translate_direct_fused_branch(step, w.compare_cursor, instruction, op, target)) {
                return walk_failed(i);
            }
            i++; // the delay slot, already translated (no label leads to it)
            return WalkTurn::next;
        }
    } else if (instruction.id() == InstrId::jr && instruction.rs() == return_address_register) {
        bring_cursors_forward();
        if (!translate_direct_return(i, w.reloc_cursor, w.compare_cursor)) {
            return walk_failed(i);
        }
        return WalkTurn::next;
    }
    return WalkTurn::general;
}

[[gnu::always_inline]] inline FunctionTranslator::WalkTurn
FunctionTranslator::walk_direct(Walk& w, size_t& i, bool tried_direct, uint32_t events) {
    const Instruction& instruction = w.code[i];
    const uint32_t address = instruction.address();
    // The walk goes on past this instruction with no call made, the likely branch's skip as given.
    const auto next = [&](bool skip) {
        w.call = false;
        w.skip = skip;
        w.next_event = skip ? 0 : events;
        return WalkTurn::next;
    };
    if (!tried_direct && direct_->emit_direct(instruction)) {
        return next(false);
    }
    // A conditional branch whose delay slot goes first, as translate_table_branch makes it.
    const OpRow row = op_row(instruction.id());
    if (row.table == OpTableKind::branch) {
        Step step;
        step.index = i;
        step.reloc_cursor = w.reloc_cursor;
        const BranchSpec& op = conditional_branch_table.rows()[row.row].spec;
        const uint32_t target = instruction.branch_target();
        // Every label before label_cursor is at or before this instruction: the delay
        // slot's label, if any, is among the rest.
        const uint32_t slot_address = i + 1 < w.count ? w.code[i + 1].address() : 0;
        const bool slot_labelled = slot_address > address
                                       ? w.labelled_from_cursor(slot_address)
                                       : std::binary_search(w.labels.begin(), w.labels.end(), slot_address);
        if (delay_slot_fusable(step, op, target, slot_labelled)) {
            if (!translate_direct_fused_branch(step, w.compare_cursor, instruction, op, target)) {
                return walk_failed(i);
            }
            i++; // the delay slot, already translated (no label leads to it)
            return next(false);
        }
        // One whose delay slot runs inside its body, as translate_table_branch makes it.
        if (!op.link && in_function(target)) {
            direct_->gen_open_branch(op, make_fields(instruction, step));
            if (!translate_delay_slot(step, true)) {
                return walk_failed(i);
            }
            direct_->gen_goto_address_label(target);
            direct_->gen_close_branch();
            return next(op.likely);
        }
    }
    // A jump inside the function, as translate_jump makes it: its delay slot, then the goto.
    // The slot is translated again in its own place, where branches to it arrive.
    const InstrId id = instruction.id();
    if (id == InstrId::b || id == InstrId::j) {
        const uint32_t target = id == InstrId::b ? instruction.branch_target() : instruction.jump_target();
        if (target != address && in_function(target)) {
            Step step;
            step.index = i;
            step.reloc_cursor = w.reloc_cursor;
            if (!translate_direct_delay_slot(step, w.compare_cursor)) {
                return walk_failed(i);
            }
            direct_->gen_goto_address_label(target);
            return next(false);
        }
    }
    // A return, as translate_jr makes it: its delay slot, then the return.
    if (instruction.id() == InstrId::jr && instruction.rs() == return_address_register) {
        if (!translate_direct_return(i, w.reloc_cursor, w.compare_cursor)) {
            return walk_failed(i);
        }
        return next(false);
    }
    return WalkTurn::general;
}

bool FunctionTranslator::walk() {
    Walk w;
    // Relocations are listed in address order; start at the first one the function can use.
    w.reloc_cursor = static_cast<size_t>(
        std::lower_bound(relocs_.begin(), relocs_.end(), function_.address,
                         [](const CodeReloc& reloc, uint32_t address) { return reloc.address < address; }) -
        relocs_.begin());
    // The live emitter's own way in needs no jump table and no text.
    w.direct = direct_ != nullptr && tables_.empty();
    if (w.direct) {
        // The walk defines every label below: made here at once rather than on first use.
        direct_->make_address_labels(labels_);
    }
    // Nothing below adds to these: read once, not after every call.
    w.count = function_.words.size();
    w.code = code_;
    w.labels = labels_;
    w.compare_targets = compare_targets_;
    w.compare_branches = compare_branches_;
    w.relocs = relocs_;
    // Below this address, an instruction needs none of the bookkeeping below: no label or
    // compare-branch target to define before it, no relocation, no compare-branch starting at it,
    // and the instruction before it made no call and no likely branch (0 after one that did).
    // Such an instruction goes straight to the live emitter where it takes it.
    // Any other generator (and the live one in a function with a jump table) takes such an
    // instruction from translate_plain where it is a plain operation, unless it is a table's
    // load or addition.
    w.plain_way = !annotated_;
    w.next_event = w.plain_way ? first_event_from(w, function_.address, 0) : 0;
    const std::span<const Instruction> code = w.code;
    for (size_t i = 0; i < w.count; i++) {
        // The live emitter writes into a block that grows as the code does: room for this
        // instruction first. Where the block can grow no further the emitter has failed with the
        // reason, and the walk stops.
        if (direct_ != nullptr && !direct_->make_instruction_room()) {
            return false;
        }
        bool tried_direct = false;
        if (code[i].address() < w.next_event) {
            const WalkTurn turn = walk_plain(w, i, tried_direct);
            if (turn == WalkTurn::failed) {
                return false;
            }
            if (turn == WalkTurn::next) {
                continue;
            }
        }
        const bool previous_call = w.call;
        const bool previous_skip = w.skip;
        const uint32_t address = code[i].address();
        uint32_t skip_label = 0;
        if (previous_skip) {
            if (w.direct) {
                skip_label = direct_->new_local_label();
                direct_->gen_goto_local_label(skip_label);
            } else {
                goto_label(LabelName::skip(skip_counter_).view());
            }
        }
        walk_bookkeeping(w, i, address);
        // Where the instructions after this one may take the plain way to.
        const uint32_t events = w.plain_way ? first_event_from(w, address + 1, i + 1) : 0;

        // An instruction in its own place, with no label to define after it, no relocation and
        // no compare translated with its branch: straight to the live emitter where it takes it,
        // as translate_instruction would hand it on.
        if (w.direct && !previous_call && !previous_skip &&
            (w.reloc_cursor >= w.relocs.size() || w.relocs[w.reloc_cursor].address != address) &&
            (w.compare_cursor == w.compare_branches.size() || w.compare_branches[w.compare_cursor].index != i) &&
            !is_reserved_encoding(code[i])) {
            const WalkTurn turn = walk_direct(w, i, tried_direct, events);
            if (turn == WalkTurn::failed) {
                return false;
            }
            if (turn == WalkTurn::next) {
                continue;
            }
        }

        Step step;
        step.index = i;
        step.reloc_cursor = w.reloc_cursor;
        step.previous_call = previous_call;
        if (!translate_instruction(step)) {
            return translation_failed(i);
        }
        w.call = step.call;
        w.skip = step.skip;
        w.next_event = w.call || w.skip ? 0 : events;
        if (previous_skip) {
            if (w.direct) {
                direct_->gen_define_local_label(skip_label);
            } else {
                define_label(LabelName::skip(skip_counter_).view());
            }
            skip_counter_++;
        }
        if (previous_call) {
            after_counter_++;
        }
        if (step.fused) {
            i++; // the delay slot, already translated (no label leads to it)
        }
        if (step.compare_fused) {
            i += 2; // the branch and its delay slot, already translated
        }
    }
    return true;
}

void FunctionTranslator::define_label(std::string_view name) {
    gen_.gen_define_label(name);
    if (options_.text) {
        *options_.text << name << ":\n";
    }
}

void FunctionTranslator::define_address_label(uint32_t address) {
    gen_.gen_define_address_label(address);
    if (options_.text) {
        *options_.text << LabelName::address(address).view() << ":\n";
    }
}

void FunctionTranslator::goto_address_label(uint32_t address) {
    gen_.gen_goto_address_label(address);
    if (options_.text) {
        *options_.text << "    goto " << LabelName::address(address).view() << ";\n";
    }
}

void FunctionTranslator::goto_label(std::string_view name) {
    gen_.gen_goto_label(name);
    if (options_.text) {
        *options_.text << "    goto " << name << ";\n";
    }
}

bool FunctionTranslator::any_table_loads_at(uint32_t address) const {
    return std::any_of(tables_.begin(), tables_.end(),
                       [address](const JumpTable& table) { return table.load_address == address; });
}

const JumpTable* FunctionTranslator::table_jumping_at(uint32_t address) const {
    for (const JumpTable& table : tables_) {
        if (table.jump_address == address) {
            return &table;
        }
    }
    return nullptr;
}

const JumpTable* FunctionTranslator::table_adding_at(uint32_t address) const {
    for (const JumpTable& table : tables_) {
        if (table.index_add_address == address) {
            return &table;
        }
    }
    return nullptr;
}

} // namespace detail

void Generator::gen_goto_address_label(uint32_t address) { gen_goto_label(detail::LabelName::address(address).view()); }

void Generator::gen_define_address_label(uint32_t address) {
    gen_define_label(detail::LabelName::address(address).view());
}

bool translate_function(Generator& generator, const CodeContext& context, uint64_t function_index,
                        const TranslateOptions& options) {
    detail::FunctionTranslator translator(generator, context, function_index, options);
    return translator.run();
}

JalTarget find_jal_target(const CodeContext& context, uint16_t section_index, uint32_t address) {
    if (context.call_through_lookup) {
        return {JalTargetKind::ambiguous, 0};
    }
    bool inside_section = false;
    if (section_index < context.sections.size()) {
        const CodeSection& section = context.sections[section_index];
        inside_section = address >= section.address && uint64_t(address) < uint64_t(section.address) + section.size;
    }
    // Only the number of candidates and the first one decide, so none is stored.
    size_t kept = 0;
    uint64_t first_kept = 0;
    const auto found = context.functions_at_address.find(address);
    if (found != context.functions_at_address.end()) {
        for (const uint64_t index : found->second) {
            if (index >= context.functions.size()) {
                continue;
            }
            const CodeFunction& function = context.functions[index];
            if (function.words.empty() && (function.address >> 24) != 0x8F) {
                continue;
            }
            if (function.section_index == section_index) {
                return {JalTargetKind::found, index};
            }
            if (function.section_index < context.sections.size() &&
                context.sections[function.section_index].relocatable) {
                continue;
            }
            if (kept++ == 0) {
                first_kept = index;
            }
        }
    }
    if (inside_section) {
        return {JalTargetKind::static_function, 0};
    }
    if (kept == 0) {
        return {JalTargetKind::not_found, 0};
    }
    return kept == 1 ? JalTarget{JalTargetKind::found, first_kept} : JalTarget{JalTargetKind::ambiguous, 0};
}

} // namespace N64Tavric
