// Which guest registers a function holds in host registers, chosen from its words before it is
// translated.
//
// Every use of a register (a read or a write by a row of the operation tables, or by a dedicated
// instruction) counts 8^d, where d is how many backward branches or jumps span the instruction
// (its loop depth, counted up to 4). Every call counts the same way against each held register:
// a held register costs a store and a load at each call, and a load and a store at entry and
// return. The registers whose uses outweigh that most are held, as many as there are host
// registers for them. The choice only decides speed: any choice gives the same results.

#include <algorithm>
#include <vector>

#include "live_emitter.h"
#include "n64tavric/translator.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

namespace {

constexpr int max_loop_depth = 4;

struct Usage {
    uint64_t gpr[32] = {};
    uint64_t fpr[32] = {};
    uint32_t pointer_slots = 0; // FPR slots an odd single register may live in
    uint32_t wide_slots = 0;    // FPR slots reached as doubles or 64-bit values
    uint64_t calls = 0;
    uint32_t written = 0;       // general registers written
    bool hi_lo = false;         // hi and lo keep their host registers
    bool fpu_condition = false; // so does the FPU condition
};

bool calls_helper(UnaryKind kind) {
    return kind == UnaryKind::word_from_single || kind == UnaryKind::word_from_double ||
           kind == UnaryKind::long_from_single || kind == UnaryKind::long_from_double ||
           (kind >= UnaryKind::round_word_from_single && kind <= UnaryKind::floor_long_from_double);
}

void count_operand(Usage& usage, OperandKind kind, const Instruction& instruction, uint64_t weight) {
    switch (kind) {
    case OperandKind::hi:
    case OperandKind::lo: usage.hi_lo = true; return;
    case OperandKind::fpu_condition: usage.fpu_condition = true; return;
    case OperandKind::rd: usage.gpr[instruction.rd()] += weight; return;
    case OperandKind::rs: usage.gpr[instruction.rs()] += weight; return;
    case OperandKind::rt: usage.gpr[instruction.rt()] += weight; return;
    default: break;
    }
    int n = -1;
    switch (fpr_field_of(kind)) {
    case FprField::fd: n = instruction.fd(); break;
    case FprField::fs: n = instruction.fs(); break;
    case FprField::ft: n = instruction.ft(); break;
    case FprField::none: return;
    }
    const bool word = kind == OperandKind::fd_word || kind == OperandKind::fs_word || kind == OperandKind::ft_word;
    if ((word || is_single_operand(kind)) && (n & 1) != 0) {
        usage.pointer_slots |= 3u << (n - 1);
        return;
    }
    if (!word && !is_single_operand(kind)) {
        usage.wide_slots |= 1u << n;
    }
    usage.fpr[n] += weight;
}

// The general register an operand kind names as a destination, or 0.
int written_register(OperandKind kind, const Instruction& instruction) {
    switch (kind) {
    case OperandKind::rd: return instruction.rd();
    case OperandKind::rs: return instruction.rs();
    case OperandKind::rt: return instruction.rt();
    default: return 0;
    }
}

void count_instruction(Usage& usage, const Instruction& instruction, uint64_t weight) {
    const OpRow row = op_row(instruction.id());
    switch (row.table) {
    case OpTableKind::binary: {
        const BinaryOpSpec& op = binary_op_table.rows()[row.row].spec;
        usage.written |= 1u << written_register(op.destination, instruction);
        count_operand(usage, op.destination, instruction, weight);
        count_operand(usage, op.sources[0], instruction, weight);
        count_operand(usage, op.sources[1], instruction, weight);
        return;
    }
    case OpTableKind::unary: {
        const UnaryOpSpec& op = unary_op_table.rows()[row.row].spec;
        usage.written |= 1u << written_register(op.destination, instruction);
        count_operand(usage, op.destination, instruction, weight);
        count_operand(usage, op.source, instruction, weight);
        if (calls_helper(op.kind)) {
            usage.calls += weight;
        }
        return;
    }
    case OpTableKind::branch: {
        const BranchSpec& op = conditional_branch_table.rows()[row.row].spec;
        count_operand(usage, op.sources[0], instruction, weight);
        count_operand(usage, op.sources[1], instruction, weight);
        if (op.link) {
            usage.calls += weight;
        }
        return;
    }
    case OpTableKind::store: {
        const StoreOpSpec& op = store_op_table.rows()[row.row].spec;
        count_operand(usage, op.value, instruction, weight);
        count_operand(usage, OperandKind::rs, instruction, weight);
        return;
    }
    case OpTableKind::none: break;
    }
    switch (instruction.id()) {
    case InstrId::jr: count_operand(usage, OperandKind::rs, instruction, weight); return;
    case InstrId::jalr:
        count_operand(usage, OperandKind::rs, instruction, weight);
        usage.calls += weight;
        return;
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        count_operand(usage, OperandKind::rs, instruction, weight);
        count_operand(usage, OperandKind::rt, instruction, weight);
        usage.hi_lo = true;
        return;
    case InstrId::mfc0:
    case InstrId::mtc0:
    case InstrId::cfc1:
    case InstrId::ctc1:
        if (instruction.id() == InstrId::mfc0 || instruction.id() == InstrId::cfc1) {
            usage.written |= 1u << instruction.rt();
        }
        count_operand(usage, OperandKind::rt, instruction, weight);
        usage.calls += weight;
        return;
    case InstrId::jal:
    case InstrId::syscall:
    case InstrId::break_: usage.calls += weight; return;
    default: return;
    }
}

// The registers worth holding (more uses than `cost`, not excluded, from `first` on), most used
// first, at most `limit` of them; returns how many.
int choose(const uint64_t (&uses)[32], uint64_t cost, uint32_t excluded, int first, int limit, int (&chosen)[32]) {
    int count = 0;
    for (int n = first; n < 32; n++) {
        if (((excluded >> n) & 1u) != 0 || uses[n] <= cost) {
            continue;
        }
        // Insertion by uses, earlier registers first among equals.
        int at = count++;
        while (at > 0 && uses[chosen[at - 1]] < uses[n]) {
            chosen[at] = chosen[at - 1];
            at--;
        }
        chosen[at] = n;
    }
    return std::min(count, limit);
}

} // namespace

RegisterPlan plan_registers(const CodeFunction& function, PlanScratch& scratch) {
    const size_t count = function.words.size();
    std::vector<Instruction>& instructions = scratch.instructions;
    instructions.clear();
    // depth_change[i] is how many loops begin at instruction i less how many end before it.
    std::vector<int32_t>& depth_change = scratch.depth_change;
    depth_change.assign(count + 1, 0);
    bool labels = false; // a branch or jump lands inside the function
    for (size_t i = 0; i < count; i++) {
        const uint32_t address = function.address + 4 * static_cast<uint32_t>(i);
        const Instruction& instruction =
            instructions.emplace_back(__builtin_bswap32(function.words[i]), address, translator_decoder_options);
        uint32_t target = 0;
        if (instruction.is_branch()) {
            target = instruction.branch_target();
        } else if (instruction.id() == InstrId::j) {
            target = instruction.jump_target();
        } else {
            continue;
        }
        const uint64_t end = uint64_t{function.address} + 4 * uint64_t{count};
        labels = labels || (target >= function.address && target < end);
        if (target >= function.address && target <= address) {
            depth_change[(target - function.address) / 4]++;
            depth_change[std::min(i + 2, count)]--; // the delay slot belongs to the loop
        }
    }

    Usage usage;
    int32_t depth = 0;
    for (size_t i = 0; i < count; i++) {
        depth += depth_change[i];
        const uint64_t weight = uint64_t{1} << (3 * std::clamp(depth, 0, max_loop_depth));
        count_instruction(usage, instructions[i], weight);
    }

    RegisterPlan plan;
    plan.instruction_count = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX));
    plan.address = function.address;
    plan.written_gpr = usage.written & ~1u;
    // Without labels inside, the function needs no places for bare words: its code is one path
    // from entry to each return.
    if (labels) {
        analyze_words(function, instructions, scratch.words);
    } else {
        scratch.words.allowed.clear();
    }
    const uint64_t cost = 2 * usage.calls + 2;
    // The host registers of hi, lo and the FPU condition hold general registers in a function
    // that has no use for them.
    int8_t hosts[held_gpr_count];
    int host_count = 0;
    for (int i = 0; i < held_gpr_count; i++) {
        const bool available = i < held_gpr_always || (i == held_gpr_condition && !usage.fpu_condition) ||
                               (i > held_gpr_condition && !usage.hi_lo);
        if (available) {
            hosts[host_count++] = static_cast<int8_t>(i);
        }
    }
    int chosen[32];
    const int gprs = choose(usage.gpr, cost, 0, 1, host_count, chosen);
    for (int i = 0; i < gprs; i++) {
        plan.gpr[chosen[i]] = hosts[i];
    }
    const int fprs = choose(usage.fpr, cost, usage.pointer_slots, 0, held_xmm_count, chosen);
    for (int i = 0; i < fprs; i++) {
        plan.fpr[chosen[i]] = static_cast<int8_t>(i);
        if (((usage.wide_slots >> chosen[i]) & 1u) == 0) {
            plan.narrow_fpr |= 1u << chosen[i];
        }
    }
    return plan;
}

} // namespace N64Tavric::detail
