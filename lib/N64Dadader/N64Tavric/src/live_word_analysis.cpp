// Where a held general register may be left as a bare word: its host register right in its low
// 32 bits and anything in the upper ones. Code compiled for the console's 32-bit ABI computes on
// words, and sign-extending every result into its host register costs an instruction on the
// dependency chain of most loops; the generator sign-extends only where the upper half is read.
//
// At a label, several paths join, so the generator must know what each label allows before the
// code after it is emitted. A register may be a bare word at an instruction when, on every path
// into it, the register holds a sign-extended word (a forward analysis), or when no path from it
// reads the register's upper half before writing the register (a backward one): a call, a return
// or a table jump writes every held register back whole and so reads every upper half. Both
// follow the control flow the translator emits, delay slots included. A function with anything
// these rules do not describe (a jump through a register other than ra, an instruction of no
// known kind) gets no such places at all.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

#include "live_emitter.h"
#include "n64tavric/translator.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

namespace {

constexpr uint32_t every_register = ~0u;
constexpr uint32_t r0 = 1u;
constexpr int reg_ra = 31;

using Effect = WordEffect;

// Register n's bit; r0 has none. Read from a table: a load in place of a shift by a variable
// count and a mask.
constexpr std::array<uint32_t, 32> make_register_bits() {
    std::array<uint32_t, 32> bits{};
    for (int n = 1; n < 32; n++) {
        bits[static_cast<size_t>(n)] = 1u << n;
    }
    return bits;
}
constexpr std::array<uint32_t, 32> register_bits = make_register_bits();
uint32_t bit(int n) { return register_bits[static_cast<size_t>(n & 31)]; }

template <typename I>
int general_register(OperandKind kind, const I& instruction) {
    switch (kind) {
    case OperandKind::rd: return instruction.rd();
    case OperandKind::rs: return instruction.rs();
    case OperandKind::rt: return instruction.rt();
    default: return 0;
    }
}

bool calls_helper(UnaryKind kind) {
    return kind == UnaryKind::word_from_single || kind == UnaryKind::word_from_double ||
           kind == UnaryKind::long_from_single || kind == UnaryKind::long_from_double ||
           (kind >= UnaryKind::round_word_from_single && kind <= UnaryKind::floor_long_from_double);
}

template <typename I>
Effect binary_effect(const BinaryOpSpec& op, const I& instruction) {
    Effect effect;
    effect.flow = Effect::Flow::plain;
    effect.written = general_register(op.destination, instruction);
    const uint32_t sources =
        bit(general_register(op.sources[0], instruction)) | bit(general_register(op.sources[1], instruction));
    switch (op.kind) {
    case BinaryKind::add_word:
    case BinaryKind::subtract_word:
    case BinaryKind::shift_left_word:
    case BinaryKind::shift_right_logical_word:
    case BinaryKind::load_word:
    case BinaryKind::load_halfword:
    case BinaryKind::load_halfword_unsigned:
    case BinaryKind::load_byte:
    case BinaryKind::load_byte_unsigned: effect.sign_extends = true; return effect;
    case BinaryKind::shift_right_arithmetic_word:
        // The whole register shifts: bits of the upper half come down.
        effect.sign_extends = true;
        effect.reads64 = sources;
        return effect;
    case BinaryKind::equal:
    case BinaryKind::not_equal:
    case BinaryKind::less:
    case BinaryKind::less_equal:
    case BinaryKind::greater:
    case BinaryKind::greater_equal:
        effect.sign_extends = true;
        effect.reads64 = sources;
        return effect;
    case BinaryKind::bit_and:
        if (op.sources[1] == OperandKind::imm_u16) {
            effect.sign_extends = true; // at most 16 bits survive
            return effect;
        }
        effect.extends_if_all = true;
        effect.extends_if = sources;
        effect.reads64 = sources;
        return effect;
    case BinaryKind::bit_or:
    case BinaryKind::bit_xor:
    case BinaryKind::bit_nor:
        effect.extends_if_all = true;
        effect.extends_if = sources;
        effect.reads64 = sources;
        return effect;
    case BinaryKind::load_word_unsigned:
    case BinaryKind::load_doubleword: return effect;
    case BinaryKind::load_doubleword_left:
    case BinaryKind::load_doubleword_right:
    case BinaryKind::load_word_left:
    case BinaryKind::load_word_right:
        effect.reads64 = bit(effect.written); // the register keeps part of itself
        return effect;
    case BinaryKind::add_doubleword:
    case BinaryKind::subtract_doubleword:
    case BinaryKind::shift_left_doubleword:
    case BinaryKind::shift_right_logical_doubleword:
    case BinaryKind::shift_right_arithmetic_doubleword: effect.reads64 = sources; return effect;
    default:
        // Floating-point rows: no general register, except as a load's base.
        if (effect.written != 0) {
            effect.flow = Effect::Flow::unknown;
        }
        return effect;
    }
}

template <typename I>
Effect unary_effect(const UnaryOpSpec& op, const I& instruction) {
    Effect effect;
    effect.flow = Effect::Flow::plain;
    effect.written = general_register(op.destination, instruction);
    const int source = general_register(op.source, instruction);
    switch (op.kind) {
    case UnaryKind::load_upper:
    case UnaryKind::fpr_word_to_int: effect.sign_extends = true; return effect;
    case UnaryKind::copy:
        // mtc1 reads a word; mthi, mtlo and dmtc1 the whole register. mfhi, mflo and dmfc1 write
        // any value.
        if (op.destination != OperandKind::fs_word) {
            effect.reads64 = bit(source);
        }
        return effect;
    default:
        if (effect.written != 0 || source != 0) {
            effect.flow = Effect::Flow::unknown;
        }
        effect.writes_back = calls_helper(op.kind);
        return effect;
    }
}

template <typename I>
Effect store_effect(const StoreOpSpec& op, const I& instruction) {
    Effect effect;
    effect.flow = Effect::Flow::plain;
    switch (op.kind) {
    case StoreKind::store_doubleword:
    case StoreKind::store_doubleword_left:
    case StoreKind::store_doubleword_right: effect.reads64 = bit(general_register(op.value, instruction)); break;
    default: break;
    }
    return effect;
}

// The effect of the instructions outside the operation tables that only compute: none of them
// depends on more than the instruction's fields. False for any other id.
template <typename I>
bool fixed_effect(InstrId id, const I& instruction, Effect& effect) {
    switch (id) {
    case InstrId::nop: effect.flow = Effect::Flow::plain; return true;
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::div:
    case InstrId::divu: effect.flow = Effect::Flow::plain; return true;
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        effect.flow = Effect::Flow::plain;
        effect.reads64 = bit(instruction.rs()) | bit(instruction.rt());
        return true;
    case InstrId::mfc0:
    case InstrId::cfc1:
        effect.flow = Effect::Flow::plain;
        effect.written = instruction.rt();
        effect.sign_extends = true;
        effect.writes_back = true;
        return true;
    case InstrId::mtc0:
    case InstrId::ctc1:
        effect.flow = Effect::Flow::plain;
        effect.writes_back = true;
        return true;
    default: return false;
    }
}

// The effect of a control instruction (or of one of no known kind).
Effect control_effect(const Instruction& instruction, const CodeFunction& function) {
    const uint32_t address = instruction.address();
    const auto inside = [&](uint32_t target) {
        return target >= function.address &&
               uint64_t(target) < uint64_t(function.address) + 4 * uint64_t(function.words.size());
    };
    Effect effect;
    const InstrId id = instruction.id();
    if (fixed_effect(id, instruction, effect)) {
        return effect;
    }
    switch (id) {
    case InstrId::j:
    case InstrId::b: {
        const uint32_t target = id == InstrId::j ? instruction.jump_target() : instruction.branch_target();
        if (target == address) {
            effect.flow = Effect::Flow::pause;
        } else if (inside(target)) {
            effect.flow = Effect::Flow::jump;
            effect.target = target;
        } else {
            effect.flow = Effect::Flow::return_; // a tail call
        }
        return effect;
    }
    case InstrId::jal:
    case InstrId::jalr: effect.flow = Effect::Flow::call; return effect;
    case InstrId::jr:
        // Any other register: a table jump or an indirect tail call, which these rules leave out.
        if (instruction.rs() == reg_ra) {
            effect.flow = Effect::Flow::return_;
        }
        return effect;
    case InstrId::syscall: effect.flow = Effect::Flow::leave; return effect;
    case InstrId::break_: effect.flow = Effect::Flow::pause; return effect;
    default: break;
    }
    const OpRow row = op_row(id);
    switch (row.table) {
    case OpTableKind::binary: return binary_effect(binary_op_table.rows()[row.row].spec, instruction);
    case OpTableKind::unary: return unary_effect(unary_op_table.rows()[row.row].spec, instruction);
    case OpTableKind::store: return store_effect(store_op_table.rows()[row.row].spec, instruction);
    case OpTableKind::branch: {
        const BranchSpec& op = conditional_branch_table.rows()[row.row].spec;
        effect.reads64 =
            bit(general_register(op.sources[0], instruction)) | bit(general_register(op.sources[1], instruction));
        effect.target = instruction.branch_target();
        if (op.link) {
            effect.flow = op.likely ? Effect::Flow::link_likely : Effect::Flow::link_branch;
        } else if (!inside(effect.target)) {
            effect.flow = Effect::Flow::unknown; // a tail call from a branch: left out
        } else {
            effect.flow = op.likely ? Effect::Flow::likely : Effect::Flow::branch;
        }
        return effect;
    }
    case OpTableKind::none: break;
    }
    return effect;
}

// Stands in for an instruction when the effects of the table rows are worked out once per id:
// each field names a register of its own (1, 2, 3), whose bits say which field a mask means.
struct FieldNames {
    int rd() const { return 1; }
    int rs() const { return 2; }
    int rt() const { return 3; }
};

// The row of an id whose effect FieldNames' registers describe.
WordRow row_of(const Effect& effect) {
    WordRow row;
    if (effect.flow != Effect::Flow::plain) {
        row.kind = WordRow::Kind::unknown;
        return row;
    }
    row.kind = WordRow::Kind::plain;
    const auto by_field = [](uint32_t fields, uint32_t(&out)[3]) {
        for (int k = 0; k < 3; k++) {
            out[k] = ((fields >> (k + 1)) & 1u) != 0 ? every_register : 0u;
        }
    };
    by_field(effect.written != 0 ? 1u << effect.written : 0u, row.written);
    by_field(effect.reads64, row.reads);
    // A sign-extended word needs no condition.
    by_field(effect.sign_extends ? 0u : effect.extends_if, row.condition);
    row.produced = effect.sign_extends || effect.extends_if_all ? every_register : 0u;
    row.leaves = effect.writes_back;
    row.leaves_use = effect.writes_back ? every_register : 0u;
    return row;
}

// The kind of the ids control_effect gives a flow of their own ahead of any table row, and
// control for any other.
WordRow::Kind own_flow_kind(InstrId id) {
    switch (id) {
    case InstrId::j: return WordRow::Kind::jump_region;
    case InstrId::b: return WordRow::Kind::jump_relative;
    case InstrId::jal:
    case InstrId::jalr: return WordRow::Kind::call;
    case InstrId::jr: return WordRow::Kind::register_jump;
    case InstrId::syscall: return WordRow::Kind::leave;
    case InstrId::break_: return WordRow::Kind::pause;
    default: return WordRow::Kind::control;
    }
}

// The row of a conditional branch: the registers it compares are read whole; the target is the
// instruction's own.
WordRow branch_row(const BranchSpec& op) {
    WordRow row;
    row.kind = WordRow::Kind::branch;
    const uint32_t sources =
        bit(general_register(op.sources[0], FieldNames{})) | bit(general_register(op.sources[1], FieldNames{}));
    for (int k = 0; k < 3; k++) {
        row.reads[k] = ((sources >> (k + 1)) & 1u) != 0 ? every_register : 0u;
    }
    row.link = op.link;
    row.likely = op.likely;
    return row;
}

// The field positions of a row's masks (see WordRow).
void number_fields(WordRow& row) {
    const auto numbered = [](const uint32_t(&masks)[3], uint8_t* out, size_t room) {
        constexpr uint8_t shifts[3] = {11, 21, 16}; // rd, rs, rt
        size_t at = 0;
        for (size_t k = 0; k < 3; k++) {
            if (masks[k] != 0) {
                if (at == room) {
                    throw std::logic_error("a word row names more fields than it has room for");
                }
                out[at++] = shifts[k];
            }
        }
    };
    numbered(row.written, &row.written_shift, 1);
    numbered(row.reads, row.read_shifts, 2);
    // A condition is the registers the row reads whole (and, or, xor and nor): the step takes
    // it from them.
    if (row.condition[0] != 0 || row.condition[1] != 0 || row.condition[2] != 0) {
        if (!std::equal(std::begin(row.condition), std::end(row.condition), std::begin(row.reads))) {
            throw std::logic_error("a word row's condition is not the registers it reads whole");
        }
        row.condition_reads = every_register;
    }
}

// The rows of every id: those of the operation tables' rows and the other instructions that
// only compute from their templates (a table row first), the rest worked out per instruction.
void make_rows(WordScratch& scratch) {
    scratch.rows.assign(instr_id_count, WordRow{});
    for (size_t id = 0; id < instr_id_count; id++) {
        const OpRow row = op_row(static_cast<InstrId>(id));
        Effect effect;
        switch (row.table) {
        case OpTableKind::binary: effect = binary_effect(binary_op_table.rows()[row.row].spec, FieldNames{}); break;
        case OpTableKind::unary: effect = unary_effect(unary_op_table.rows()[row.row].spec, FieldNames{}); break;
        case OpTableKind::store: effect = store_effect(store_op_table.rows()[row.row].spec, FieldNames{}); break;
        default:
            if (fixed_effect(static_cast<InstrId>(id), FieldNames{}, effect)) {
                break;
            }
            // An id of no table row nor flow of its own is of no known kind.
            scratch.rows[id].kind = own_flow_kind(static_cast<InstrId>(id));
            if (scratch.rows[id].kind != WordRow::Kind::control) {
                continue;
            }
            if (row.table == OpTableKind::branch) {
                // The decode pass takes an instruction with this row for a PC-relative branch.
                if ((detail::instr_info(static_cast<InstrId>(id)).flags & detail::branch) == 0) {
                    throw std::logic_error("a conditional branch row's id is no PC-relative branch");
                }
                scratch.rows[id] = branch_row(conditional_branch_table.rows()[row.row].spec);
            } else {
                scratch.rows[id].kind = WordRow::Kind::unknown;
            }
            continue;
        }
        scratch.rows[id] = row_of(effect);
    }
    for (WordRow& row : scratch.rows) {
        number_fields(row);
    }
}

bool is_control(Effect::Flow flow) { return flow != Effect::Flow::plain; }

// Builds the steps of a function's instructions in order, each as both parts see it. Makes the
// rows on first use and room for the steps of `count` instructions and the two past the end;
// every step up to count + 1 is written before it is read: the buffer only grows.
class StepBuilder {
public:
    StepBuilder(WordScratch& scratch, const CodeFunction& function, size_t count)
        : scratch_(scratch), function_(function), start_(function.address), span_(4 * uint64_t{function.words.size()}),
          first_loop_target_(count) {
        if (scratch.rows.empty()) {
            make_rows(scratch);
        }
        if (scratch.steps.size() < count + 2) {
            scratch.steps.resize(count + 2);
        }
        rows_ = scratch.rows.data();
        steps_ = scratch.steps.data();
    }

    enum class Added : uint8_t {
        plain,   // an instruction that only computes
        branch,  // a conditional branch (a PC-relative one: see make_rows)
        other,   // any other
        refused, // the function is outside the rules: a control instruction in a delay slot,
                 // a misaligned target or anything the rules leave out
    };
    // Step i, the instruction's.
    [[gnu::always_inline]] Added add(const Instruction& instruction, size_t i) {
        const size_t id = static_cast<size_t>(instruction.id());
        if (rows_[id].kind != WordRow::Kind::plain) { // every decoded id has its row
            // The conditional branches, the most frequent of the rest, in line.
            if (rows_[id].kind == WordRow::Kind::branch) {
                return add_branch(rows_[id], instruction, i) ? Added::branch : Added::refused;
            }
            return add_other(instruction, i) ? Added::other : Added::refused;
        }
        // Most instructions: straight from their id's row, its fields by position.
        const WordRow& row = rows_[id];
        const uint64_t word = instruction.word();
        const uint32_t written = bit(static_cast<int>(word >> row.written_shift));
        WordStep& step = steps_[i];
        step.flow = Effect::Flow::plain;
        step.leaves = row.leaves;
        step.loop_target = 0;
        step.kept = ~written;
        step.produced = written & row.produced;
        const uint32_t reads =
            bit(static_cast<int>(word >> row.read_shifts[0])) | bit(static_cast<int>(word >> row.read_shifts[1]));
        step.condition = reads & row.condition_reads;
        // A helper call reads every upper half, in a delay slot too.
        step.use = reads | row.leaves_use;
        written_ |= written;
        return Added::plain;
    }

    // Where the loops lie, for the sweeps.
    // The general registers the steps so far write (r0 none).
    uint32_t written() const { return written_; }

    void finish() {
        scratch_.first_loop_target = first_loop_target_;
        scratch_.last_loop_end = last_loop_end_;
    }

private:
    bool add_other(const Instruction& instruction, size_t i) {
        const size_t id = static_cast<size_t>(instruction.id());
        if (rows_[id].kind == WordRow::Kind::unknown) {
            return false;
        }
        if (rows_[id].kind == WordRow::Kind::branch) {
            return add_branch(rows_[id], instruction, i);
        }
        if (rows_[id].kind != WordRow::Kind::control) {
            return add_jump(rows_[id].kind, instruction, i);
        }
        const Effect effect = control_effect(instruction, function_);
        WordStep& step = steps_[i];
        step.loop_target = 0;
        step.flow = effect.flow;
        switch (effect.flow) {
        case Effect::Flow::unknown: return false;
        case Effect::Flow::branch:
        case Effect::Flow::likely:
        case Effect::Flow::jump:
            if ((effect.target - function_.address) % 4 != 0) {
                return false;
            }
            step.target = static_cast<uint32_t>((effect.target - function_.address) / 4);
            if (step.target <= i) {
                steps_[step.target].loop_target = 1;
                first_loop_target_ = std::min<size_t>(first_loop_target_, step.target);
                last_loop_end_ = i;
            }
            break;
        default: break;
        }
        if (is_control(effect.flow) && in_delay_slot(i)) {
            return false;
        }
        const uint32_t written = bit(effect.written);
        written_ |= written;
        step.kept = ~written;
        step.produced = effect.sign_extends || effect.extends_if_all ? written : 0u;
        step.condition = effect.sign_extends ? 0u : effect.extends_if;
        // Read backward: those it writes, those whose upper halves it reads.
        step.use = effect.writes_back ? every_register : effect.reads64;
        step.leaves = effect.writes_back || effect.flow == Effect::Flow::return_ ||
                      effect.flow == Effect::Flow::leave || effect.flow == Effect::Flow::call ||
                      effect.flow == Effect::Flow::pause || effect.flow == Effect::Flow::link_branch ||
                      effect.flow == Effect::Flow::link_likely;
        return true;
    }

    // A jump of a kind with its own flow: what control_effect would give.
    bool add_jump(WordRow::Kind kind, const Instruction& instruction, size_t i) {
        WordStep& step = steps_[i];
        step.loop_target = 0;
        Effect::Flow flow = Effect::Flow::pause;
        switch (kind) {
        case WordRow::Kind::jump_region:
        case WordRow::Kind::jump_relative: {
            const uint32_t target =
                kind == WordRow::Kind::jump_region ? instruction.jump_target() : instruction.branch_target();
            if (target == instruction.address()) {
                break; // a pause
            }
            if (target < function_.address ||
                uint64_t(target) >= uint64_t(function_.address) + 4 * uint64_t(function_.words.size())) {
                flow = Effect::Flow::return_; // a tail call
                break;
            }
            if ((target - function_.address) % 4 != 0) {
                return false;
            }
            flow = Effect::Flow::jump;
            step.target = static_cast<uint32_t>((target - function_.address) / 4);
            if (step.target <= i) {
                steps_[step.target].loop_target = 1;
                first_loop_target_ = std::min<size_t>(first_loop_target_, step.target);
                last_loop_end_ = i;
            }
            break;
        }
        case WordRow::Kind::call: flow = Effect::Flow::call; break;
        case WordRow::Kind::register_jump:
            // Any other register: a table jump or an indirect tail call, which the rules leave out.
            if (instruction.rs() != reg_ra) {
                return false;
            }
            flow = Effect::Flow::return_;
            break;
        case WordRow::Kind::leave: flow = Effect::Flow::leave; break;
        case WordRow::Kind::pause: break;
        default: return false;
        }
        if (in_delay_slot(i)) {
            return false;
        }
        step.flow = flow;
        // It writes no register and reads no upper half; every flow but a jump leaves.
        step.kept = every_register;
        step.produced = 0;
        step.condition = 0;
        step.use = 0;
        step.leaves = flow != Effect::Flow::jump;
        return true;
    }

    // Step i is in the delay slot of the one before it: that step is a control instruction with
    // one (any but a pause and a leave).
    bool in_delay_slot(size_t i) const {
        if (i == 0) {
            return false;
        }
        const Effect::Flow before = steps_[i - 1].flow;
        return is_control(before) && before != Effect::Flow::pause && before != Effect::Flow::leave;
    }

    // A conditional branch, from its row: what control_effect would give.
    [[gnu::always_inline]] bool add_branch(const WordRow& row, const Instruction& instruction, size_t i) {
        const uint32_t target = instruction.branch_target();
        Effect::Flow flow = row.likely ? Effect::Flow::likely : Effect::Flow::branch;
        WordStep& step = steps_[i];
        // From the function's first instruction: past its end, or far past it for a target
        // before it. Always a multiple of 4: the branch and its target are both a multiple of 4
        // past that instruction.
        const uint64_t offset = uint64_t{target} - start_;
        if (row.link) {
            flow = row.likely ? Effect::Flow::link_likely : Effect::Flow::link_branch;
        } else if (offset >= span_) {
            return false; // a tail call from a branch: left out
        } else {
            step.target = static_cast<uint32_t>(offset / 4);
        }
        if (in_delay_slot(i)) {
            return false;
        }
        step.loop_target = 0;
        if (!row.link && step.target <= i) {
            steps_[step.target].loop_target = 1;
            first_loop_target_ = std::min<size_t>(first_loop_target_, step.target);
            last_loop_end_ = i;
        }
        const uint32_t word = instruction.word();
        step.flow = flow;
        step.leaves = row.link;
        step.kept = every_register;
        step.produced = 0;
        step.condition = 0;
        step.use = (bit(static_cast<int>(word >> 11)) & row.reads[0]) |
                   (bit(static_cast<int>(word >> 21)) & row.reads[1]) |
                   (bit(static_cast<int>(word >> 16)) & row.reads[2]);
        return true;
    }

    WordScratch& scratch_;
    const CodeFunction& function_;
    // The function's address and the bytes of its instructions, read once.
    uint64_t start_;
    uint64_t span_;
    const WordRow* rows_ = nullptr;
    WordStep* steps_ = nullptr;
    size_t first_loop_target_;
    size_t last_loop_end_ = 0;
    uint32_t written_ = 0;
};

// From the steps of all `count` instructions, the places of bare words.
void settle_words(WordScratch& scratch, size_t count);

} // namespace

void analyze_words(const CodeFunction& function, const std::vector<Instruction>& instructions, WordScratch& scratch) {
    scratch.allowed.clear();
    const size_t count = instructions.size();
    if (count == 0) {
        return;
    }
    StepBuilder builder(scratch, function, count);
    for (size_t i = 0; i < count; i++) {
        if (builder.add(instructions[i], i) == StepBuilder::Added::refused) {
            return;
        }
    }
    builder.finish();
    settle_words(scratch, count);
}

bool decode_function(const CodeFunction& function, PlanScratch& scratch) {
    const size_t count = function.words.size();
    std::vector<Instruction>& buffer = scratch.instructions;
    if (buffer.size() < count) {
        buffer.resize(count, Instruction(0, 0, DecoderOptions::none()));
    }
    Instruction* const instructions = buffer.data();
    scratch.instruction_count = count;
    // depth_change[i] is how many loops begin at instruction i less how many end before it.
    std::vector<int32_t>& depth_change = scratch.depth_change;
    depth_change.assign(count + 1, 0);
    WordScratch& words = scratch.words;
    StepBuilder builder(words, function, count);
    bool steps = count != 0; // the function is inside the bare-word rules so far
    bool labels = false;     // a branch or jump lands inside the function
    // Read once: the stores below could otherwise alias them.
    const uint32_t start = function.address;
    const uint32_t* const function_words = function.words.data();
    const uint64_t end = uint64_t{start} + 4 * uint64_t{count};
    for (size_t i = 0; i < count; i++) {
        const uint32_t address = start + 4 * static_cast<uint32_t>(i);
        // Decoded straight into the buffer (the returned value is built in place): an assignment
        // would copy it through the stack.
        ::new (static_cast<void*>(instructions + i)) Instruction(
            Instruction::decode_with<translator_decoder_options.bits()>(__builtin_bswap32(function_words[i]), address));
        const Instruction& instruction = instructions[i];
        bool branch = false; // known to be a PC-relative branch without asking the decoder
        if (steps) {
            const StepBuilder::Added added = builder.add(instructions[i], i);
            if (added == StepBuilder::Added::plain) {
                continue; // neither a branch nor a jump
            }
            steps = added != StepBuilder::Added::refused;
            branch = added == StepBuilder::Added::branch;
        }
        uint32_t target = 0;
        if (branch || instruction.is_branch()) {
            target = instruction.branch_target();
        } else if (instruction.id() == InstrId::j) {
            target = instruction.jump_target();
        } else {
            continue;
        }
        labels = labels || (target >= start && target < end);
        if (target >= start && target <= address) {
            depth_change[(target - start) / 4]++;
            depth_change[std::min(i + 2, count)]--; // the delay slot belongs to the loop
        }
    }
    // Every step built: the registers they write are those the function writes.
    scratch.written_known = steps;
    scratch.written = builder.written();
    // Without labels inside, the function needs no places for bare words: its code is one path
    // from entry to each return.
    if (labels && steps) {
        builder.finish();
        settle_words(words, count); // from the last function's size: only growth is filled
    } else {
        words.allowed.clear();
    }
    return labels;
}

namespace {

// A plain step no backward edge leads to: its flow and loop_target, read as one, are both zero.
static_assert(static_cast<uint8_t>(Effect::Flow::plain) == 0 &&
              offsetof(WordStep, loop_target) == offsetof(WordStep, flow) + 1);
bool plain_inside(const WordStep& step) {
    uint16_t head;
    std::memcpy(&head, reinterpret_cast<const unsigned char*>(&step) + offsetof(WordStep, flow), sizeof head);
    return head == 0;
}

// The registers sign-extended after the step, from those before it.
[[gnu::always_inline]] inline uint32_t extended_after(const WordStep& step, uint32_t in) {
    const uint32_t result = (in & step.condition) == step.condition ? step.produced : 0u;
    // r0 is in every set the sweep carries, and no step writes it.
    return (in & step.kept) | result;
}

// The registers whose upper halves are read from the step on, from those after it.
[[gnu::always_inline]] inline uint32_t live_before(const WordStep& step, uint32_t after) {
    return (after & step.kept) | step.use;
}

// Forward over the steps: scratch.extended.
uint32_t* settle_extended(WordScratch& scratch, size_t count) {
    WordStep* const step_at = scratch.steps.data();
    const size_t first_loop_target = scratch.first_loop_target;
    const size_t last_loop_end = scratch.last_loop_end;
    const bool loops = first_loop_target < count;
    // Forward: the registers sign-extended on every path into each instruction (start: all, for
    // instructions no path reaches yet). One sweep in order carries a change along every
    // forward edge; only a change through a backward edge needs another sweep, over the loops
    // alone: from the first loop target (nothing before it depends on a backward edge) to the
    // last backward edge. What follows the loops is swept once, when they have settled.
    std::vector<uint32_t>& extended_buffer = scratch.extended;
    if (extended_buffer.size() < count + 2) {
        extended_buffer.resize(count + 2);
    }
    uint32_t* const extended = extended_buffer.data();
    std::memset(extended, 0xFF, (count + 2) * sizeof(uint32_t)); // every_register
    extended[0] = r0;
    size_t stop = loops ? last_loop_end + 1 : count;
    for (size_t start = 0; start < stop;) {
        bool changed = false;
        uint32_t in = extended[start]; // extended[i], carried from one instruction to the next
        // Step i and extended[i + 1], walked by pointer: most steps need no index.
        const WordStep* const steps_end = step_at + stop;
        uint32_t* next = extended + start + 1;
        for (const WordStep* at = step_at + start; at != steps_end; at++, next++) {
            // A run of plain steps, whose one edge leads forward: no other sweep depends on it.
            // The run ends at a step of another flow before `stop` (the backward edge at
            // last_loop_end) or at it (the step past the end), so it needs no bound.
            while (at->flow == Effect::Flow::plain) {
                in = *next & extended_after(*at, in);
                *next = in;
                at++;
                next++;
            }
            if (at == steps_end) {
                break;
            }
            const WordStep& step = *at;
            const uint32_t out = extended_after(step, in);
            const size_t i = static_cast<size_t>(at - step_at);
            const auto meet = [&](size_t to, uint32_t value) {
                const uint32_t joined = extended[to] & value;
                if (joined != extended[to]) {
                    extended[to] = joined;
                    changed = changed || to <= i;
                }
            };
            const WordStep& slot = step_at[i + 1];
            switch (step.flow) {
            case Effect::Flow::plain: meet(i + 1, out); break;
            case Effect::Flow::branch:
                meet(step.target, i + 1 < count ? extended_after(slot, out) : out);
                meet(i + 1, out);
                break;
            case Effect::Flow::likely:
                meet(step.target, i + 1 < count ? extended_after(slot, out) : out);
                meet(i + 2, out);
                break;
            case Effect::Flow::link_branch:
                meet(i + 2, r0); // after a call, the callee may leave anything in any register
                meet(i + 1, out);
                break;
            case Effect::Flow::link_likely:
            case Effect::Flow::call: meet(i + 2, r0); break;
            case Effect::Flow::jump: meet(step.target, i + 1 < count ? extended_after(slot, out) : out); break;
            case Effect::Flow::pause: meet(i + 1, r0); break;
            default: break;
            }
            in = *next;
        }
        if (changed) {
            start = first_loop_target;
        } else {
            start = stop;
            stop = count;
        }
    }
    return extended;
}

// Backward over the steps: scratch.live.
uint32_t* settle_live(WordScratch& scratch, size_t count) {
    WordStep* const step_at = scratch.steps.data();
    const size_t first_loop_target = scratch.first_loop_target;
    const size_t last_loop_end = scratch.last_loop_end;
    const bool loops = first_loop_target < count;
    // Backward: the registers whose upper halves some path from each instruction reads before
    // writing them. Leaving the function, running off its end, a call or a helper call reads
    // every one. Swept the other way: only a change at a backward edge's target needs another
    // sweep, from the last backward edge down to the first loop target. What comes before the
    // loops is swept once, when they have settled.
    std::vector<uint32_t>& live_buffer = scratch.live;
    if (live_buffer.size() < count + 2) {
        live_buffer.resize(count + 2);
    }
    uint32_t* const live = live_buffer.data();
    std::memset(live, 0xFF, (count + 2) * sizeof(uint32_t)); // every_register
    size_t low = loops ? first_loop_target : 0;
    for (size_t end = count; end > low || low > 0;) {
        bool changed = false;
        uint32_t next = live[end]; // live[i + 1], carried from one instruction to the one before
        for (size_t i = end; i-- > low;) {
            const WordStep& step = step_at[i];
            if (plain_inside(step)) {
                next = live_before(step, next); // every register where it leaves (see WordStep)
                live[i] = next;
                continue;
            }
            uint32_t in = every_register;
            if (step.flow == Effect::Flow::plain) {
                in = live_before(step, next);
            } else if (step.leaves) {
            } else {
                const WordStep& slot = step_at[i + 1];
                const auto through_slot = [&](uint32_t after) {
                    return i + 1 < count ? live_before(slot, after) : after;
                };
                switch (step.flow) {
                case Effect::Flow::branch: in = step.use | through_slot(live[step.target]) | next; break;
                case Effect::Flow::likely: in = step.use | through_slot(live[step.target]) | live[i + 2]; break;
                case Effect::Flow::jump: in = step.use | through_slot(live[step.target]); break;
                default: break;
                }
            }
            // Only a change at a backward edge's target reaches an instruction already swept.
            if (step.loop_target != 0 && in != live[i]) {
                changed = true;
            }
            live[i] = in;
            next = in;
        }
        if (changed) {
            end = last_loop_end + 1;
        } else {
            end = low;
            low = 0;
        }
    }
    return live;
}

void settle_words(WordScratch& scratch, size_t count) {
    WordStep* const step_at = scratch.steps.data();
    // Past the end: the function returns.
    step_at[count] = WordStep{};
    step_at[count + 1] = WordStep{};
    const uint32_t* const extended = settle_extended(scratch, count);
    const uint32_t* const live = settle_live(scratch, count);

    // The result, four instructions at a time.
    std::vector<uint32_t>& allowed_buffer = scratch.allowed;
    allowed_buffer.resize(count);
    uint32_t* const allowed = allowed_buffer.data();
    using Lanes = uint32_t __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Lanes extended_lanes;
        Lanes live_lanes;
        std::memcpy(&extended_lanes, extended + i, sizeof(Lanes));
        std::memcpy(&live_lanes, live + i, sizeof(Lanes));
        const Lanes result = (extended_lanes | ~live_lanes) & ~r0;
        std::memcpy(allowed + i, &result, sizeof(Lanes));
    }
    for (; i < count; i++) {
        allowed[i] = (extended[i] | ~live[i]) & ~r0;
    }
}

} // namespace

} // namespace N64Tavric::detail
