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

#include "live_emitter.h"
#include "op_dispatch.h"

namespace N64Tavric::detail {

namespace {

constexpr uint32_t every_register = ~0u;
constexpr uint32_t r0 = 1u;
constexpr int reg_ra = 31;

using Effect = WordEffect;

uint32_t bit(int n) { return n > 0 ? 1u << n : 0u; }

int general_register(OperandKind kind, const Instruction& instruction) {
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

Effect binary_effect(const BinaryOpSpec& op, const Instruction& instruction) {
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

Effect unary_effect(const UnaryOpSpec& op, const Instruction& instruction) {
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

Effect store_effect(const StoreOpSpec& op, const Instruction& instruction) {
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

Effect effect_of(const Instruction& instruction, const CodeFunction& function) {
    const uint32_t address = instruction.address();
    const auto inside = [&](uint32_t target) {
        return target >= function.address &&
               uint64_t(target) < uint64_t(function.address) + 4 * uint64_t(function.words.size());
    };
    Effect effect;
    const InstrId id = instruction.id();
    switch (id) {
    case InstrId::nop: effect.flow = Effect::Flow::plain; return effect;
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
    case InstrId::mult:
    case InstrId::multu:
    case InstrId::div:
    case InstrId::divu: effect.flow = Effect::Flow::plain; return effect;
    case InstrId::dmult:
    case InstrId::dmultu:
    case InstrId::ddiv:
    case InstrId::ddivu:
        effect.flow = Effect::Flow::plain;
        effect.reads64 = bit(instruction.rs()) | bit(instruction.rt());
        return effect;
    case InstrId::mfc0:
    case InstrId::cfc1:
        effect.flow = Effect::Flow::plain;
        effect.written = instruction.rt();
        effect.sign_extends = true;
        effect.writes_back = true;
        return effect;
    case InstrId::mtc0:
    case InstrId::ctc1:
        effect.flow = Effect::Flow::plain;
        effect.writes_back = true;
        return effect;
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

// The known sign-extended registers after an instruction.
uint32_t forward(const Effect& effect, uint32_t extended) {
    if (effect.written > 0) {
        const bool result = effect.sign_extends || (effect.extends_if_all && (effect.extends_if & ~extended) == 0);
        extended = result ? (extended | bit(effect.written)) : (extended & ~bit(effect.written));
    }
    return extended | r0;
}

// The registers whose upper halves are read from before an instruction, given those after it.
uint32_t backward(const Effect& effect, uint32_t live) {
    if (effect.writes_back) {
        return every_register;
    }
    return (live & ~bit(effect.written)) | effect.reads64;
}

bool is_control(Effect::Flow flow) { return flow != Effect::Flow::plain; }

} // namespace

void analyze_words(const CodeFunction& function, const std::vector<Instruction>& instructions, WordScratch& scratch) {
    std::vector<uint32_t>& allowed = scratch.allowed;
    allowed.clear();
    const size_t count = instructions.size();
    if (count == 0) {
        return;
    }
    std::vector<Effect>& effects = scratch.effects;
    effects.clear();
    for (const Instruction& instruction : instructions) {
        effects.push_back(effect_of(instruction, function));
        if (effects.back().flow == Effect::Flow::unknown) {
            return;
        }
    }
    // A control instruction in a delay slot is no code the translator accepts.
    for (size_t i = 0; i + 1 < count; i++) {
        const Effect::Flow flow = effects[i].flow;
        if (is_control(flow) && flow != Effect::Flow::pause && flow != Effect::Flow::leave &&
            is_control(effects[i + 1].flow)) {
            return;
        }
    }
    const auto index_of = [&](uint32_t address) { return static_cast<size_t>((address - function.address) / 4); };
    const auto aligned = [&](uint32_t address) { return (address - function.address) % 4 == 0; };
    for (const Effect& effect : effects) {
        if ((effect.flow == Effect::Flow::branch || effect.flow == Effect::Flow::likely ||
             effect.flow == Effect::Flow::jump) &&
            !aligned(effect.target)) {
            return;
        }
    }

    // The successors of instruction i: (index or count for "leaves", the delay slot run on the
    // way or -1, whether a call comes after the slot). Written as a visitor.
    const auto visit_successors = [&](size_t i, auto&& edge) {
        const Effect& effect = effects[i];
        const int slot = i + 1 < count ? static_cast<int>(i + 1) : -1;
        switch (effect.flow) {
        case Effect::Flow::plain: edge(i + 1, -1, false); return;
        case Effect::Flow::branch:
            edge(index_of(effect.target), slot, false);
            edge(i + 1, -1, false);
            return;
        case Effect::Flow::likely:
            edge(index_of(effect.target), slot, false);
            edge(i + 2, -1, false);
            return;
        case Effect::Flow::link_branch:
            edge(i + 2, slot, true);
            edge(i + 1, -1, false);
            return;
        case Effect::Flow::link_likely:
            edge(i + 2, slot, true);
            edge(i + 2, -1, false);
            return;
        case Effect::Flow::jump: edge(index_of(effect.target), slot, false); return;
        case Effect::Flow::call: edge(i + 2, slot, true); return;
        case Effect::Flow::pause: edge(i + 1, -1, true); return;
        case Effect::Flow::return_:
        case Effect::Flow::leave:
        case Effect::Flow::unknown: return;
        }
    };

    // Forward: the registers sign-extended on every path into each instruction (start: all, for
    // instructions no path reaches yet).
    std::vector<uint32_t>& extended = scratch.extended;
    extended.assign(count + 2, every_register);
    extended[0] = r0;
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < count; i++) {
            const uint32_t in = extended[i];
            visit_successors(i, [&](size_t to, int slot, bool call) {
                uint32_t out = slot >= 0 ? forward(effects[static_cast<size_t>(slot)], forward(effects[i], in))
                                         : forward(effects[i], in);
                if (call) {
                    out = r0; // the callee may leave anything in any register
                }
                const uint32_t joined = extended[to] & out;
                if (joined != extended[to]) {
                    extended[to] = joined;
                    changed = true;
                }
            });
        }
    }

    // Backward: the registers whose upper halves some path from each instruction reads before
    // writing them. Leaving the function, or running off its end, reads every one.
    std::vector<uint32_t>& live = scratch.live;
    live.assign(count + 2, 0);
    live[count] = every_register;
    live[count + 1] = every_register;
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = count; k-- > 0;) {
            const Effect& effect = effects[k];
            uint32_t in = effect.reads64;
            if (effect.flow == Effect::Flow::return_ || effect.flow == Effect::Flow::leave) {
                in = every_register;
            }
            visit_successors(k, [&](size_t to, int slot, bool call) {
                uint32_t after = call ? every_register : live[to];
                if (slot >= 0) {
                    after = backward(effects[static_cast<size_t>(slot)], after);
                }
                in |= effect.flow == Effect::Flow::plain ? backward(effect, after) : after;
            });
            if (effect.flow == Effect::Flow::plain) {
                in |= effect.reads64;
            }
            if (in != live[k]) {
                live[k] = in;
                changed = true;
            }
        }
    }

    allowed.resize(count);
    for (size_t i = 0; i < count; i++) {
        allowed[i] = (extended[i] | ~live[i]) & ~r0;
    }
}

} // namespace N64Tavric::detail
