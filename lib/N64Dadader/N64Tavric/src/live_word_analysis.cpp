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

// Stands in for an instruction when the effects of the table rows are worked out once per id:
// each field names a register of its own (1, 2, 3), whose bits say which field a mask means.
struct FieldNames {
    int rd() const { return 1; }
    int rs() const { return 2; }
    int rt() const { return 3; }
};

// The effect of every id whose row is in one of the operation tables, with FieldNames'
// registers; `templated` is false for the others.
void make_templates(WordScratch& scratch) {
    scratch.templates.assign(instr_id_count, Effect{});
    scratch.templated.assign(instr_id_count, 0);
    for (size_t id = 0; id < instr_id_count; id++) {
        const OpRow row = op_row(static_cast<InstrId>(id));
        switch (row.table) {
        case OpTableKind::binary:
            scratch.templates[id] = binary_effect(binary_op_table.rows()[row.row].spec, FieldNames{});
            break;
        case OpTableKind::unary:
            scratch.templates[id] = unary_effect(unary_op_table.rows()[row.row].spec, FieldNames{});
            break;
        case OpTableKind::store:
            scratch.templates[id] = store_effect(store_op_table.rows()[row.row].spec, FieldNames{});
            break;
        default: continue;
        }
        scratch.templated[id] = 1;
    }
}

// The instruction's effect from its id's template.
Effect from_template(const Effect& pattern, const Instruction& instruction) {
    const int registers[4] = {0, instruction.rd(), instruction.rs(), instruction.rt()};
    const auto fields = [&](uint32_t mask) {
        return ((mask & 2u) != 0 ? bit(registers[1]) : 0u) | ((mask & 4u) != 0 ? bit(registers[2]) : 0u) |
               ((mask & 8u) != 0 ? bit(registers[3]) : 0u);
    };
    Effect effect = pattern;
    effect.written = registers[pattern.written];
    effect.reads64 = fields(pattern.reads64);
    effect.extends_if = fields(pattern.extends_if);
    return effect;
}

using Forward = WordForward;

Forward forward_of(const Effect& effect) {
    Forward f;
    if (effect.written > 0) {
        f.written = bit(effect.written);
        if (effect.sign_extends) {
            f.gen = f.written;
        } else if (effect.extends_if_all) {
            f.condition = effect.extends_if;
        }
    }
    return f;
}

uint32_t forward(const Forward& f, uint32_t extended) {
    const uint32_t result = f.gen | ((extended & f.condition) == f.condition ? f.written : 0u);
    return (extended & ~f.written) | result | r0;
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
    const auto index_of = [&](uint32_t address) { return static_cast<size_t>((address - function.address) / 4); };
    const auto aligned = [&](uint32_t address) { return (address - function.address) % 4 == 0; };

    // Each instruction's effect; a function with anything the rules leave out, a control
    // instruction in a delay slot or a misaligned target gets nothing.
    if (scratch.templates.empty()) {
        make_templates(scratch);
    }
    std::vector<Effect>& effects = scratch.effects;
    effects.resize(count);
    for (size_t i = 0; i < count; i++) {
        Effect& effect = effects[i];
        const size_t id = static_cast<size_t>(instructions[i].id());
        effect = id < instr_id_count && scratch.templated[id] != 0
                     ? from_template(scratch.templates[id], instructions[i])
                     : effect_of(instructions[i], function);
        switch (effect.flow) {
        case Effect::Flow::unknown: return;
        case Effect::Flow::branch:
        case Effect::Flow::likely:
        case Effect::Flow::jump:
            if (!aligned(effect.target)) {
                return;
            }
            break;
        default: break;
        }
        if (i > 0 && is_control(effect.flow)) {
            const Effect::Flow before = effects[i - 1].flow;
            if (is_control(before) && before != Effect::Flow::pause && before != Effect::Flow::leave) {
                return;
            }
        }
    }

    // The edges of the control flow, in the order of the instructions they leave, each with
    // what it does to both analyses: to an instruction's place (count and count + 1 leave the
    // function), through the delay slot run on the way, and perhaps a call after it. Backward,
    // an edge from a plain instruction or through a slot is a kill and a use set.
    std::vector<WordEdge>& edges = scratch.edges;
    edges.clear();
    const auto edge = [&](size_t from, size_t to, int slot, bool call) {
        WordEdge e;
        e.from = static_cast<uint32_t>(from);
        e.to = static_cast<uint32_t>(to);
        e.slot = slot;
        e.call = call;
        // Backward: the slot, then the instruction itself when it is plain.
        uint32_t kill = 0;
        uint32_t use = 0;
        const auto through = [&](const Effect& step) {
            if (step.writes_back) {
                use = every_register;
                return;
            }
            // before(step(x)) = (x & ~kill & ~w) | (use & ~w) | reads
            const uint32_t w = bit(step.written);
            use = (use & ~w) | step.reads64;
            kill |= w;
        };
        if (slot >= 0) {
            through(effects[static_cast<size_t>(slot)]);
        }
        if (effects[from].flow == Effect::Flow::plain) {
            through(effects[from]);
        }
        e.kill = kill;
        e.use = use;
        edges.push_back(e);
    };
    for (size_t i = 0; i < count; i++) {
        const Effect& effect = effects[i];
        const int slot = i + 1 < count ? static_cast<int>(i + 1) : -1;
        switch (effect.flow) {
        case Effect::Flow::plain: edge(i, i + 1, -1, false); break;
        case Effect::Flow::branch:
            edge(i, index_of(effect.target), slot, false);
            edge(i, i + 1, -1, false);
            break;
        case Effect::Flow::likely:
            edge(i, index_of(effect.target), slot, false);
            edge(i, i + 2, -1, false);
            break;
        case Effect::Flow::link_branch:
            edge(i, i + 2, slot, true);
            edge(i, i + 1, -1, false);
            break;
        case Effect::Flow::link_likely:
            edge(i, i + 2, slot, true);
            edge(i, i + 2, -1, false);
            break;
        case Effect::Flow::jump: edge(i, index_of(effect.target), slot, false); break;
        case Effect::Flow::call: edge(i, i + 2, slot, true); break;
        case Effect::Flow::pause: edge(i, i + 1, -1, true); break;
        case Effect::Flow::return_:
        case Effect::Flow::leave:
        case Effect::Flow::unknown: break;
        }
    }

    // Forward: the registers sign-extended on every path into each instruction (start: all, for
    // instructions no path reaches yet). The edges go in the order of the instructions they
    // leave, so one sweep carries a change along every forward edge; only a change through a
    // backward edge needs another sweep.
    std::vector<Forward>& steps = scratch.forward;
    steps.resize(count);
    for (size_t i = 0; i < count; i++) {
        steps[i] = forward_of(effects[i]);
    }
    std::vector<uint32_t>& extended = scratch.extended;
    extended.assign(count + 2, every_register);
    extended[0] = r0;
    for (bool changed = true; changed;) {
        changed = false;
        for (const WordEdge& e : edges) {
            uint32_t out = r0; // after a call: the callee may leave anything in any register
            if (!e.call) {
                out = forward(steps[e.from], extended[e.from]);
                if (e.slot >= 0) {
                    out = forward(steps[static_cast<size_t>(e.slot)], out);
                }
            }
            const uint32_t joined = extended[e.to] & out;
            if (joined != extended[e.to]) {
                extended[e.to] = joined;
                changed = changed || e.to <= e.from;
            }
        }
    }

    // Backward: the registers whose upper halves some path from each instruction reads before
    // writing them. Leaving the function, or running off its end, reads every one. Swept the
    // other way: a change reaches the edges into the instruction in the same sweep, except
    // those from a backward edge, which wait for the next.
    std::vector<uint32_t>& live = scratch.live;
    live.resize(count + 2);
    std::vector<uint8_t>& loop_target = scratch.loop_target;
    loop_target.assign(count + 2, 0);
    for (size_t i = 0; i < count; i++) {
        const Effect::Flow flow = effects[i].flow;
        live[i] = flow == Effect::Flow::return_ || flow == Effect::Flow::leave ? every_register : effects[i].reads64;
    }
    live[count] = every_register;
    live[count + 1] = every_register;
    for (const WordEdge& e : edges) {
        if (e.to <= e.from) {
            loop_target[e.to] = 1;
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t k = edges.size(); k-- > 0;) {
            const WordEdge& e = edges[k];
            const uint32_t after = e.call ? every_register : live[e.to];
            const uint32_t in = live[e.from] | (after & ~e.kill) | e.use;
            if (in != live[e.from]) {
                live[e.from] = in;
                changed = changed || loop_target[e.from] != 0;
            }
        }
    }

    allowed.resize(count);
    for (size_t i = 0; i < count; i++) {
        allowed[i] = (extended[i] | ~live[i]) & ~r0;
    }
}

} // namespace N64Tavric::detail
