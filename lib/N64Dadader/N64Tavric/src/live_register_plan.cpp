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
#include <array>
#include <vector>
#include <x86intrin.h>

#include "live_emitter.h"
#include "n64tavric/translator.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

namespace {

constexpr int max_loop_depth = 4;

struct Usage {
    explicit Usage(uint64_t (&fpr_counts)[32]) : fpr(fpr_counts) {}
    uint64_t gpr[32] = {};
    // Kept in the scratch and zero between functions: most functions use no FPR, and only the
    // slots in fpr_used are set back.
    uint64_t (&fpr)[32];
    uint32_t fpr_used = 0;      // FPR slots with any use
    uint32_t pointer_slots = 0; // FPR slots an odd single register may live in
    uint32_t wide_slots = 0;    // FPR slots reached as doubles or 64-bit values
    uint64_t calls = 0;
    uint32_t written = 0;       // general registers written
    uint32_t addresses = 0;     // general registers used as the base of a word load or store
    bool hi_lo = false;         // hi and lo keep their host registers
    bool fpu_condition = false; // so does the FPU condition
};

// The part of Usage every instruction may add to, kept apart so that it stays in registers
// while the instructions are counted.
struct UsageTally {
    uint64_t calls = 0;
    uint32_t written = 0;
    uint32_t addresses = 0;
};

bool calls_helper(UnaryKind kind) {
    return kind == UnaryKind::word_from_single || kind == UnaryKind::word_from_double ||
           kind == UnaryKind::long_from_single || kind == UnaryKind::long_from_double ||
           (kind >= UnaryKind::round_word_from_single && kind <= UnaryKind::floor_long_from_double);
}

// The bit position of each register field in an instruction word.
constexpr uint8_t shift_rd = 11;
constexpr uint8_t shift_rs = 21;
constexpr uint8_t shift_rt = 16;
constexpr uint8_t shift_sa = 6;

UseTemplate::Operand operand_use(OperandKind kind) {
    switch (kind) {
    case OperandKind::hi:
    case OperandKind::lo: return {UseKind::hi_lo, 0};
    case OperandKind::fpu_condition: return {UseKind::fpu_condition, 0};
    case OperandKind::rd: return {UseKind::gpr, shift_rd};
    case OperandKind::rs: return {UseKind::gpr, shift_rs};
    case OperandKind::rt: return {UseKind::gpr, shift_rt};
    default: break;
    }
    uint8_t shift = 0;
    switch (fpr_field_of(kind)) {
    case FprField::fd: shift = shift_sa; break;
    case FprField::fs: shift = shift_rd; break;
    case FprField::ft: shift = shift_rt; break;
    case FprField::none: return {};
    }
    const bool word = kind == OperandKind::fd_word || kind == OperandKind::fs_word || kind == OperandKind::ft_word;
    return {word || is_single_operand(kind) ? UseKind::fpr_narrow : UseKind::fpr_wide, shift};
}

// The general register an operand kind names as a destination: its field's shift, or 0 (none).
uint8_t written_shift(OperandKind kind) {
    switch (kind) {
    case OperandKind::rd: return shift_rd;
    case OperandKind::rs: return shift_rs;
    case OperandKind::rt: return shift_rt;
    default: return 0;
    }
}

UseTemplate operand_template(InstrId id) {
    UseTemplate use;
    const OpRow row = op_row(id);
    switch (row.table) {
    case OpTableKind::binary: {
        const BinaryOpSpec& op = binary_op_table.rows()[row.row].spec;
        use.written_shift = written_shift(op.destination);
        if (op.kind == BinaryKind::load_word && op.sources[0] == OperandKind::rs) {
            use.address_shift = shift_rs;
        }
        use.operands = {operand_use(op.destination), operand_use(op.sources[0]), operand_use(op.sources[1])};
        return use;
    }
    case OpTableKind::unary: {
        const UnaryOpSpec& op = unary_op_table.rows()[row.row].spec;
        use.written_shift = written_shift(op.destination);
        use.operands = {operand_use(op.destination), operand_use(op.source), UseTemplate::Operand{}};
        use.calls = calls_helper(op.kind);
        return use;
    }
    case OpTableKind::branch: {
        const BranchSpec& op = conditional_branch_table.rows()[row.row].spec;
        use.operands = {operand_use(op.sources[0]), operand_use(op.sources[1]), UseTemplate::Operand{}};
        use.calls = op.link;
        return use;
    }
    case OpTableKind::store: {
        const StoreOpSpec& op = store_op_table.rows()[row.row].spec;
        if (op.kind == StoreKind::store_word || op.kind == StoreKind::store_fpr_word) {
            use.address_shift = shift_rs;
        }
        use.operands = {operand_use(op.value), operand_use(OperandKind::rs), UseTemplate::Operand{}};
        return use;
    }
    case OpTableKind::none: break;
    }
    switch (id) {
    case InstrId::jr: use.operands[0] = operand_use(OperandKind::rs); return use;
    case InstrId::jalr:
        use.operands[0] = operand_use(OperandKind::rs);
        use.calls = true;
        return use;
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        use.operands = {operand_use(OperandKind::rs), operand_use(OperandKind::rt), operand_use(OperandKind::hi)};
        return use;
    case InstrId::mfc0:
    case InstrId::cfc1:
        use.written_shift = shift_rt;
        use.operands[0] = operand_use(OperandKind::rt);
        use.calls = true;
        return use;
    case InstrId::mtc0:
    case InstrId::ctc1:
        use.operands[0] = operand_use(OperandKind::rt);
        use.calls = true;
        return use;
    case InstrId::jal:
    case InstrId::syscall:
    case InstrId::break_: use.calls = true; return use;
    default: return use;
    }
}

// The template of an id, with the fields of its general-register operands gathered.
UseTemplate use_template(InstrId id) {
    UseTemplate use = operand_template(id);
    size_t gprs = 0;
    for (const UseTemplate::Operand& operand : use.operands) {
        if (operand.kind == UseKind::gpr) {
            use.gpr_shifts[gprs++] = operand.shift;
        } else if (operand.kind != UseKind::none) {
            use.general_only = false;
        }
    }
    use.address_or_call = use.address_shift != 0 || use.calls;
    return use;
}

// Counts an instruction's uses; the register it writes only with `note_written` (where the
// planner's decode has not found them already).
template <bool note_written>
void count_instruction(Usage& usage, UsageTally& tally, const UseTemplate& use, uint32_t word, uint64_t weight) {
    if (use.general_only) {
        // The common case: no FPR, hi, lo or condition to look at; each operand counted
        // without a branch (one not used counts for r0).
        const uint64_t wide = word;
        usage.gpr[(wide >> use.gpr_shifts[0]) & 31] += weight;
        usage.gpr[(wide >> use.gpr_shifts[1]) & 31] += weight;
        usage.gpr[(wide >> use.gpr_shifts[2]) & 31] += weight;
    } else {
        for (const UseTemplate::Operand& operand : use.operands) {
            const uint32_t n = (word >> operand.shift) & 31;
            switch (operand.kind) {
            case UseKind::none: break;
            case UseKind::gpr: usage.gpr[n] += weight; break;
            case UseKind::fpr_narrow:
                if ((n & 1) != 0) {
                    usage.pointer_slots |= 3u << (n - 1);
                    break;
                }
                usage.fpr[n] += weight;
                usage.fpr_used |= 1u << n;
                break;
            case UseKind::fpr_wide:
                usage.wide_slots |= 1u << n;
                usage.fpr[n] += weight;
                usage.fpr_used |= 1u << n;
                break;
            case UseKind::hi_lo: usage.hi_lo = true; break;
            case UseKind::fpu_condition: usage.fpu_condition = true; break;
            }
        }
    }
    if (note_written && use.written_shift != 0) {
        tally.written |= 1u << ((word >> use.written_shift) & 31);
    }
    if (use.address_or_call) {
        if (use.address_shift != 0) {
            tally.addresses |= 1u << ((word >> use.address_shift) & 31);
        }
        tally.calls += use.calls ? weight : 0;
    }
}

// The host registers general registers may be held in, in order, by whether the function uses
// the FPU condition and whether it uses hi and lo.
struct PlanHosts {
    int8_t hosts[held_gpr_count] = {};
    int count = 0;
};
constexpr std::array<PlanHosts, 4> make_plan_hosts() {
    std::array<PlanHosts, 4> all{};
    for (int variant = 0; variant < 4; variant++) {
        const bool fpu_condition = (variant & 2) != 0;
        const bool hi_lo = (variant & 1) != 0;
        PlanHosts& hosts = all[static_cast<size_t>(variant)];
        for (int i = 0; i < held_gpr_count; i++) {
            const bool available = i < held_gpr_always || (i == held_gpr_condition && !fpu_condition) ||
                                   (i > held_gpr_condition && !hi_lo);
            if (available) {
                hosts.hosts[hosts.count++] = static_cast<int8_t>(i);
            }
        }
    }
    return all;
}
constexpr std::array<PlanHosts, 4> plan_hosts = make_plan_hosts();

// The registers worth holding (more uses than `cost`, among `candidates`, from `first` on),
// most used first, at most `limit` of them; returns how many.
int choose(const uint64_t (&uses)[32], uint32_t candidates, uint64_t cost, int first, int limit, int (&chosen)[32]) {
    // Those whose uses outweigh the cost, found without a branch (a register without a use has
    // none); only they are sorted.
    // Each step doubles the mask and adds the comparison's carry: a compare and an add with
    // carry per register.
    unsigned int worth = 0;
#pragma GCC unroll 32
    for (int n = 31; n >= 0; n--) {
        _addcarry_u32(cost < uses[n] ? 1 : 0, worth, worth, &worth);
    }
    int count = 0;
    for (uint32_t pending = worth & candidates & (~0u << first); pending != 0; pending &= pending - 1) {
        const int n = __builtin_ctz(pending);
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
    decode_function(function, scratch);
    const Instruction* const instructions = scratch.instructions.data();
    const std::vector<int32_t>& depth_change = scratch.depth_change;

    if (scratch.uses.empty()) {
        scratch.uses.resize(instr_id_count);
        for (size_t id = 0; id < instr_id_count; id++) {
            scratch.uses[id] = use_template(static_cast<InstrId>(id));
        }
    }
    Usage usage(scratch.fpr_uses);
    const UseTemplate* const uses = scratch.uses.data();
    const auto count_all = [&]<bool note_written>() {
        UsageTally tally;
        tally.written = usage.written;
        int32_t depth = 0;
        uint64_t weight = 1;
        for (size_t i = 0; i < count; i++) {
            if (depth_change[i] != 0) {
                depth += depth_change[i];
                weight = uint64_t{1} << (3 * std::clamp(depth, 0, max_loop_depth));
            }
            // Every decoded id has its template.
            count_instruction<note_written>(usage, tally, uses[static_cast<size_t>(instructions[i].id())],
                                            instructions[i].word(), weight);
        }
        usage.calls = tally.calls;
        usage.written = tally.written;
        usage.addresses = tally.addresses;
    };
    if (scratch.written_known) {
        usage.written = scratch.written;
        count_all.template operator()<false>();
    } else {
        count_all.template operator()<true>();
    }

    RegisterPlan plan;
    plan.instruction_count = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX));
    plan.address = function.address;
    plan.written_gpr = usage.written & ~1u;
    plan.address_gpr = usage.addresses & ~1u;
    const uint64_t cost = 2 * usage.calls + 2;
    // The host registers of hi, lo and the FPU condition hold general registers in a function
    // that has no use for them.
    const PlanHosts& available = plan_hosts[(usage.fpu_condition ? 2 : 0) + (usage.hi_lo ? 1 : 0)];
    const int8_t* const hosts = available.hosts;
    const int host_count = available.count;
    int chosen[32];
    const int gprs = choose(usage.gpr, ~0u, cost, 1, host_count, chosen);
    for (int i = 0; i < gprs; i++) {
        plan.gpr[chosen[i]] = hosts[i];
        plan.held_gpr_mask |= 1u << chosen[i];
    }
    const int fprs = usage.fpr_used != 0
                         ? choose(usage.fpr, usage.fpr_used & ~usage.pointer_slots, cost, 0, held_xmm_count, chosen)
                         : 0;
    for (int i = 0; i < fprs; i++) {
        plan.fpr[chosen[i]] = static_cast<int8_t>(i);
        plan.held_fpr_mask |= 1u << chosen[i];
        if (((usage.wide_slots >> chosen[i]) & 1u) == 0) {
            plan.narrow_fpr |= 1u << chosen[i];
        }
    }
    for (uint32_t used = usage.fpr_used; used != 0; used &= used - 1) {
        usage.fpr[__builtin_ctz(used)] = 0;
    }
    return plan;
}

} // namespace N64Tavric::detail
