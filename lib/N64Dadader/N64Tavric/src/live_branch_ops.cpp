// The live generator's conditional branches: the comparison of a branch row, the jump around a
// branch's body (gen_open_branch and gen_close_branch) and the fused branch, whose body is only a
// goto and becomes the conditional jump itself, with the walk's own routines for the most
// frequent rows (beq, bne and the signed compares against zero).

#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

namespace {

// The condition of the jump over a branch's body: taken when the comparison does not hold.
[[gnu::always_inline]] inline x86::CondCode branch_skip_condition(BinaryKind comparison, bool signed_compare) {
    return x86::negateCond(condition_of(comparison, signed_compare));
}

// The branch rows emit_direct_fused_branch specialises, as the branch table has them.
constexpr BranchSpec direct_branch_spec(BinaryKind comparison, UnaryKind conversion, OperandKind second) {
    return {comparison, {conversion, UnaryKind::copy}, {OperandKind::rs, second}, false, false};
}
constexpr BranchSpec direct_branch_equal = direct_branch_spec(BinaryKind::equal, UnaryKind::copy, OperandKind::rt);
constexpr BranchSpec direct_branch_not_equal =
    direct_branch_spec(BinaryKind::not_equal, UnaryKind::copy, OperandKind::rt);
constexpr BranchSpec direct_branch_greater_equal_zero =
    direct_branch_spec(BinaryKind::greater_equal, UnaryKind::signed_doubleword, OperandKind::zero);
constexpr BranchSpec direct_branch_greater_zero =
    direct_branch_spec(BinaryKind::greater, UnaryKind::signed_doubleword, OperandKind::zero);
constexpr BranchSpec direct_branch_less_equal_zero =
    direct_branch_spec(BinaryKind::less_equal, UnaryKind::signed_doubleword, OperandKind::zero);
constexpr BranchSpec direct_branch_less_zero =
    direct_branch_spec(BinaryKind::less, UnaryKind::signed_doubleword, OperandKind::zero);

bool same_branch_row(const BranchSpec& a, const BranchSpec& b) {
    return a.comparison == b.comparison && a.conversions == b.conversions && a.sources == b.sources &&
           a.link == b.link && a.likely == b.likely;
}

} // namespace

[[gnu::always_inline]] inline bool LiveEmitter::branch_operands(const BranchSpec& op, const InstructionFields& fields,
                                                                Operand& a, Operand& b) const {
    // An unsigned compare comes from a set-on-less-than translated with its branch.
    const UnaryKind first = op.conversions[0];
    if ((first != UnaryKind::copy && first != UnaryKind::signed_doubleword &&
         first != UnaryKind::unsigned_doubleword) ||
        op.conversions[1] != UnaryKind::copy || is_word_kind(op.sources[0]) || is_word_kind(op.sources[1]) ||
        fields.reloc_type != 0) {
        return false;
    }
    switch (op.comparison) {
    case BinaryKind::equal:
    case BinaryKind::not_equal:
    case BinaryKind::less:
    case BinaryKind::less_equal:
    case BinaryKind::greater:
    case BinaryKind::greater_equal: break;
    default: return false;
    }
    a = map_operand(op.sources[0], fields);
    b = map_operand(op.sources[1], fields);
    return a.supported() && b.supported();
}

[[gnu::always_inline]] inline x86::CondCode LiveEmitter::emit_branch_compare(const BranchSpec& op,
                                                                             const InstructionFields& fields,
                                                                             const Operand& a, const Operand& b) {
    const bool signed_compare = op.conversions[0] == UnaryKind::signed_doubleword;
    x86::CondCode skip = branch_skip_condition(op.comparison, signed_compare);
    const bool against_zero = b.kind == Operand::Kind::immediate && b.imm == 0;
    const bool equality = op.comparison == BinaryKind::equal || op.comparison == BinaryKind::not_equal;
    const int guest = op.sources[0] == OperandKind::rs   ? fields.rs & 31
                      : op.sources[0] == OperandKind::rt ? fields.rt & 31
                                                         : 0;
    // Sign-extended words compare like their low words.
    const bool words = known_word(a, op.sources[0], fields) && known_word(b, op.sources[1], fields);
    if (against_zero && equality && guest != 0 && fn_.flags && fn_.flags->guest == guest &&
        fn_.flags->offset == a_.offset()) {
        // The register was just set from these flags: bne jumps where they say so.
        skip = op.comparison == BinaryKind::not_equal ? x86::negateCond(fn_.flags->condition) : fn_.flags->condition;
    } else if (a.kind == Operand::Kind::reg && against_zero) {
        if (words) {
            enc_.emit_pair(RegisterOp::test, a.id, a.id, false);
        } else {
            clean_host(a.reg());
            enc_.emit_pair(RegisterOp::test, a.id, a.id, true);
        }
    } else if (a.kind == Operand::Kind::reg && words) {
        switch (b.kind) {
        case Operand::Kind::immediate:
            enc_.emit_immediate(x86::Inst::kIdCmp, a.reg().r32(), static_cast<int32_t>(b.imm));
            break;
        case Operand::Kind::memory: enc_.emit_register_memory(x86::Inst::kIdCmp, a.reg().r32(), b.dword()); break;
        default: enc_.emit_pair(RegisterOp::cmp, a.id, b.id, false); break;
        }
    } else if (a.kind == Operand::Kind::reg) {
        emit_op64(x86::Inst::kIdCmp, a.reg(), b);
    } else if (a.kind == Operand::Kind::memory && b.kind == Operand::Kind::immediate) {
        words ? a_.cmp(a.dword(), static_cast<int32_t>(b.imm)) : a_.cmp(a.qword(), static_cast<int32_t>(b.imm));
    } else if (words) {
        load32(x86::eax, a);
        switch (b.kind) {
        case Operand::Kind::immediate:
            enc_.emit_immediate(x86::Inst::kIdCmp, x86::eax, static_cast<int32_t>(b.imm));
            break;
        case Operand::Kind::memory: enc_.emit_register_memory(x86::Inst::kIdCmp, x86::eax, b.dword()); break;
        default: enc_.emit_rr(x86::Inst::kIdCmp, x86::eax, b.reg().r32()); break;
        }
    } else {
        load64(x86::rax, a);
        emit_op64(x86::Inst::kIdCmp, x86::rax, b);
    }
    return skip;
}

void LiveEmitter::gen_open_branch(const BranchSpec& op, const InstructionFields& fields) {
    if (unreachable() && !fn_.pending_branch) {
        fn_.pending_branch = PendingBranch{0, x86::CondCode::kE, 0, true};
        return;
    }
    Operand a;
    Operand b;
    if (fn_.pending_branch || !branch_operands(op, fields, a, b)) {
        fail();
        return;
    }
    const x86::CondCode skip = emit_branch_compare(op, fields, a, b);
    const uint32_t label = new_label();
    jump_if(skip, label);
    fn_.pending_branch = PendingBranch{label, skip, a_.offset(), false, false, fn_.dirty, fn_.extended, fn_.zext};
}

bool LiveEmitter::emit_fused_branch(const BranchSpec& op, const InstructionFields& fields, uint32_t target) {
    // A held register against another, zero or an immediate, straight from the fields.
    const UnaryKind first = op.conversions[0];
    const OperandKind second = op.sources[1];
    x86::CondCode skip = x86::CondCode::kE;
    if (!fn_.pending_branch && !unreachable() && a_.has_room(direct_code_room) && fields.reloc_type == 0 &&
        op.sources[0] == OperandKind::rs &&
        (second == OperandKind::rt || second == OperandKind::zero || second == OperandKind::imm_s16) &&
        (first == UnaryKind::copy || first == UnaryKind::signed_doubleword ||
         first == UnaryKind::unsigned_doubleword) &&
        op.conversions[1] == UnaryKind::copy &&
        (op.comparison == BinaryKind::equal || op.comparison == BinaryKind::not_equal ||
         op.comparison == BinaryKind::less || op.comparison == BinaryKind::less_equal ||
         op.comparison == BinaryKind::greater || op.comparison == BinaryKind::greater_equal) &&
        direct_branch_compare(op.comparison, first == UnaryKind::signed_doubleword, fields.rs & 31,
                              second == OperandKind::rt ? fields.rt & 31 : 0, second == OperandKind::imm_s16,
                              fields.imm16, skip)) {
        fused_branch_jump(skip, target);
        return true;
    }
    return fused_branch_general(op, fields, target);
}

[[gnu::noinline]] bool LiveEmitter::fused_branch_general(const BranchSpec& op, const InstructionFields& fields,
                                                         uint32_t target) {
    return fused_branch_inline(op, fields, target);
}

[[gnu::always_inline]] inline bool LiveEmitter::fused_branch_inline(const BranchSpec& op,
                                                                    const InstructionFields& fields, uint32_t target) {
    if (fn_.pending_branch) {
        return false;
    }
    if (unreachable()) {
        // Nothing is emitted; the goto still makes the target's label.
        address_label(target);
        return true;
    }
    Operand a;
    Operand b;
    if (!branch_operands(op, fields, a, b)) {
        return false;
    }
    fused_branch_jump(emit_branch_compare(op, fields, a, b), target);
    return true;
}

[[gnu::always_inline]] inline void LiveEmitter::fused_branch_jump(x86::CondCode skip, uint32_t target) {
    const LabelRef entry = address_label(target);
    // As goto_label finds it: a register the label would leave a bare word must be a
    // sign-extended word for the branch to be one conditional jump.
    const uint32_t widened = entry.allowed & fn_.plan.address_gpr & fn_.held_mask & ~fn_.zext & ~fn_.extended;
    if (widened == 0) {
        // conform_label, its moves only where there are any.
        const uint32_t zero_extended = entry.allowed & fn_.plan.address_gpr & fn_.held_mask & ~fn_.zext;
        if ((fn_.dirty & ~entry.allowed) != 0 || zero_extended != 0) {
            conform_label_moves(entry.allowed, zero_extended);
        }
        jump_if(x86::negateCond(skip), entry.label);
        fn_.last_jump.reset(); // as binding the label around the body would
    } else {
        // The jump around a body that conforms and jumps; the path around it keeps its state.
        const uint32_t dirty = fn_.dirty;
        const uint32_t extended = fn_.extended;
        const uint32_t zext = fn_.zext;
        const uint32_t around = new_label();
        jump_if(skip, around);
        conform_label(entry.allowed);
        jump(entry.label);
        fn_.dirty = dirty;
        fn_.extended = extended;
        fn_.zext = zext;
        bind_label(around);
    }
    // The path through the branch joins the one around it.
    fn_.nonnegative = 0;
    fn_.flags.reset();
    fn_.after_jump.reset();
}

void LiveEmitter::add_branch_routines(std::array<DirectRow, instr_id_count>& table) {
    // An id gets its routine only where its row is the one the routine was made for.
    const struct {
        InstrId id;
        DirectRoutine routine;
        const BranchSpec& spec;
    } specialised[] = {
        {InstrId::beq, DirectRoutine::branch_equal, direct_branch_equal},
        {InstrId::bne, DirectRoutine::branch_not_equal, direct_branch_not_equal},
        {InstrId::bgez, DirectRoutine::branch_greater_equal_zero, direct_branch_greater_equal_zero},
        {InstrId::bgtz, DirectRoutine::branch_greater_zero, direct_branch_greater_zero},
        {InstrId::blez, DirectRoutine::branch_less_equal_zero, direct_branch_less_equal_zero},
        {InstrId::bltz, DirectRoutine::branch_less_zero, direct_branch_less_zero},
    };
    for (const auto& entry : specialised) {
        const OpRow row = op_row(entry.id);
        if (row.table == OpTableKind::branch &&
            same_branch_row(conditional_branch_table.rows()[row.row].spec, entry.spec)) {
            table[static_cast<size_t>(entry.id)] = {entry.routine, row.row};
        }
    }
}

[[gnu::always_inline]] inline bool LiveEmitter::direct_branch_compare(BinaryKind comparison, bool signed_compare,
                                                                      int first, int second, bool immediate,
                                                                      int32_t imm, x86::CondCode& skip) {
    if (first == 0) {
        return false;
    }
    skip = branch_skip_condition(comparison, signed_compare);
    // Sign-extended words compare like their low words.
    const bool first_word = ((fn_.extended >> first) & 1u) != 0;
    const int first_index = fn_.plan.gpr[first];
    if (first_index < 0) {
        // A first register kept in the context against a register: loaded into eax (both words)
        // or rax, the second, held, sign-extended first where it is read whole.
        if (immediate || second == 0) {
            return false;
        }
        const bool words = first_word && ((fn_.extended >> second) & 1u) != 0;
        const int second_index = fn_.plan.gpr[second];
        a_.advance(encode_memory_move(a_.place(), words ? MemoryMove::load32 : MemoryMove::load64, x86::Gp::kIdAx,
                                      x86::Gp::kIdBp, -1, 8 * first));
        if (!words) {
            clean(second);
        }
        uint8_t* const code = a_.place();
        a_.advance(second_index >= 0 ? encode_register_pair(code, RegisterOp::cmp, x86::Gp::kIdAx,
                                                            held_gpr(second_index).id(), !words)
                                     : encode_register_memory(code, RegisterOp::cmp, x86::Gp::kIdAx, x86::Gp::kIdBp, -1,
                                                              8 * second, !words));
        return true;
    }
    const unsigned a = held_gpr(first_index).id();
    if (immediate ? imm == 0 : second == 0) {
        const bool equality = comparison == BinaryKind::equal || comparison == BinaryKind::not_equal;
        if (equality && fn_.flags && fn_.flags->guest == first && fn_.flags->offset == a_.offset()) {
            // The register was just set from these flags: bne jumps where they say so.
            skip = comparison == BinaryKind::not_equal ? x86::negateCond(fn_.flags->condition) : fn_.flags->condition;
        } else if (first_word) {
            a_.advance(encode_register_pair(a_.place(), RegisterOp::test, a, a, false));
        } else {
            clean(first);
            a_.advance(encode_register_pair(a_.place(), RegisterOp::test, a, a, true));
        }
        return true;
    }
    if (!first_word || (!immediate && ((fn_.extended >> second) & 1u) == 0)) {
        return false;
    }
    const int second_index = immediate ? -1 : fn_.plan.gpr[second];
    uint8_t* const code = a_.place();
    a_.advance(immediate ? encode_alu_immediate(code, AluOp::cmp, a, false, imm)
               : second_index >= 0
                   ? encode_register_pair(code, RegisterOp::cmp, a, held_gpr(second_index).id(), false)
                   : encode_register_memory(code, RegisterOp::cmp, a, x86::Gp::kIdBp, -1, 8 * second, false));
    return true;
}

template <const BranchSpec& spec>
[[gnu::noinline]] bool LiveEmitter::direct_fused_branch_general(const Instruction& instruction, uint32_t target) {
    return fused_branch_inline(spec, register_fields(instruction), target);
}

template <const BranchSpec& spec>
bool LiveEmitter::direct_fused_branch(const Instruction& instruction, uint32_t target) {
    static_assert(spec.sources[0] == OperandKind::rs &&
                  (spec.sources[1] == OperandKind::rt || spec.sources[1] == OperandKind::zero));
    const uint32_t word = instruction.word();
    const int second = spec.sources[1] == OperandKind::rt ? static_cast<int>((word >> 16) & 31) : 0;
    x86::CondCode skip = x86::CondCode::kE;
    if (fn_.pending_branch || unreachable() || !a_.has_room(direct_code_room) ||
        !direct_branch_compare(spec.comparison, spec.conversions[0] == UnaryKind::signed_doubleword,
                               static_cast<int>((word >> 21) & 31), second, false, 0, skip)) {
        return direct_fused_branch_general<spec>(instruction, target);
    }
    fused_branch_jump(skip, target);
    return true;
}

bool LiveEmitter::emit_direct_fused_branch(const Instruction& instruction, uint32_t target) {
    const auto id = static_cast<size_t>(instruction.id());
    if (id >= instr_id_count) {
        return false;
    }
    switch (direct_rows_[id].routine) {
    case DirectRoutine::branch_equal: return direct_fused_branch<direct_branch_equal>(instruction, target);
    case DirectRoutine::branch_not_equal: return direct_fused_branch<direct_branch_not_equal>(instruction, target);
    case DirectRoutine::branch_greater_equal_zero:
        return direct_fused_branch<direct_branch_greater_equal_zero>(instruction, target);
    case DirectRoutine::branch_greater_zero:
        return direct_fused_branch<direct_branch_greater_zero>(instruction, target);
    case DirectRoutine::branch_less_equal_zero:
        return direct_fused_branch<direct_branch_less_equal_zero>(instruction, target);
    case DirectRoutine::branch_less_zero: return direct_fused_branch<direct_branch_less_zero>(instruction, target);
    default: return false;
    }
}

void LiveEmitter::gen_close_branch() {
    if (!fn_.pending_branch) {
        fail();
        return;
    }
    const PendingBranch branch = *fn_.pending_branch;
    fn_.pending_branch.reset();
    if (branch.dead) {
        return; // still unreachable
    }
    if (!branch.fused) {
        if (unreachable()) {
            // Only the jump around the body comes here: its state holds.
            fn_.dirty = branch.dirty;
            fn_.extended = branch.extended;
            fn_.zext = branch.zext;
        } else {
            // The body falls through as well: a bare word there must be a sign-extended word on
            // the other path, and one of the other path's must be one here.
            conform(branch.extended);
            if ((branch.dirty & ~fn_.extended) != 0) {
                fail();
            }
            fn_.dirty |= branch.dirty;
            fn_.extended &= branch.extended;
            fn_.zext &= branch.zext;
        }
    }
    bind_label(branch.skip);
    // The path through the branch body joins the one around it.
    fn_.nonnegative = 0;
    fn_.flags.reset();
    fn_.after_jump.reset();
}

} // namespace N64Tavric::detail
