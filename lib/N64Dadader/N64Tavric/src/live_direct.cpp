// The walk's own way in (LiveEmitter::emit_direct): the routine chosen for each instruction id
// when the emitter is built, from the rows of the operation tables, and the call of each; the
// routines themselves are with their families (live_integer_direct.cpp, live_load_store_ops.cpp,
// live_fpu_ops.cpp, live_branch_ops.cpp).

#include "live_emitter.h"

namespace N64Tavric::detail {

namespace x86 = asmjit::x86;
using Kind = Operand::Kind;

namespace {

// The same operation, whatever the flags that ask other generators for checks.
bool same_binary_row(const BinaryOpSpec& a, const BinaryOpSpec& b) {
    // Every field compared here has to match before an id may take a specialised routine. A row
    // differing in just one of them, such as the same kind with another source operand, counts as
    // a different operation, and its id stays on the table-driven routine.
    return a.kind == b.kind && a.destination == b.destination && a.conversions == b.conversions &&
           a.sources == b.sources;
}

} // namespace

// Builds the table in layers, and the order matters because later writes replace earlier ones.
// Each id first gets the general routine for its operation table, then nop and the branches are
// set, and last the specialised routines overwrite the general entries whose specs match. An id
// whose spec does not match keeps its general entry, so a changed table row costs the specialised
// routine and not the instruction.
std::array<DirectRow, instr_id_count> LiveEmitter::make_direct_rows() {
    // Value-initialised, so an id that no later step writes to keeps the default DirectRow.
    std::array<DirectRow, instr_id_count> table{};
    for (size_t i = 0; i < instr_id_count; i++) {
        const OpRow row = op_row(static_cast<InstrId>(i));
        switch (row.table) {
        case OpTableKind::binary: table[i] = {DirectRoutine::binary, row.row}; break;
        case OpTableKind::unary: table[i] = {DirectRoutine::unary, row.row}; break;
        case OpTableKind::store: table[i] = {DirectRoutine::store, row.row}; break;
        // Branch rows are passed over here and left to add_branch_routines below.
        case OpTableKind::branch:
        case OpTableKind::none: break;
        }
    }
    // Set after the loop so that it replaces whatever nop's own row gave. The 0 is only a filler,
    // since direct_nothing reads no row.
    table[static_cast<size_t>(InstrId::nop)] = {DirectRoutine::nothing, 0};
    // An id gets its specialised routine only where its row is the one the routine was made for.
    const struct {
        InstrId id;
        DirectRoutine routine;
        // A reference to a spec defined elsewhere, so the entry compares against that object
        // itself and holds no copy of it.
        const BinaryOpSpec& spec;
    } specialised[] = {
        {InstrId::addiu, DirectRoutine::add_immediate, direct_add_immediate},
        {InstrId::addi, DirectRoutine::add_immediate, direct_add_immediate},
        {InstrId::addu, DirectRoutine::add_registers, direct_add_registers},
        {InstrId::add, DirectRoutine::add_registers, direct_add_registers},
        {InstrId::or_, DirectRoutine::or_registers, direct_or_registers},
        {InstrId::xor_, DirectRoutine::xor_registers, direct_xor_registers},
        {InstrId::ori, DirectRoutine::or_immediate, direct_or_immediate},
        {InstrId::daddu, DirectRoutine::add_doubleword_registers, direct_add_doubleword_registers},
        {InstrId::dadd, DirectRoutine::add_doubleword_registers, direct_add_doubleword_registers},
        {InstrId::sll, DirectRoutine::shift_left, direct_shift_left},
        {InstrId::srl, DirectRoutine::shift_right, direct_shift_right},
        {InstrId::andi, DirectRoutine::and_immediate, direct_and_immediate},
        {InstrId::and_, DirectRoutine::and_registers, direct_and_registers},
        {InstrId::lw, DirectRoutine::load_word, direct_load_word},
        {InstrId::lb, DirectRoutine::load_byte, direct_load_byte},
        {InstrId::lbu, DirectRoutine::load_byte_unsigned, direct_load_byte_unsigned},
        {InstrId::lh, DirectRoutine::load_halfword, direct_load_halfword},
        {InstrId::lhu, DirectRoutine::load_halfword_unsigned, direct_load_halfword_unsigned},
        {InstrId::slt, DirectRoutine::less_registers, direct_less_registers},
        {InstrId::sltu, DirectRoutine::less_registers_unsigned, direct_less_registers_unsigned},
        {InstrId::slti, DirectRoutine::less_immediate, direct_less_immediate},
        {InstrId::sltiu, DirectRoutine::less_immediate_unsigned, direct_less_immediate_unsigned},
        {InstrId::lwc1, DirectRoutine::load_fpr_word, direct_load_fpr_word_spec},
        {InstrId::nor, DirectRoutine::nor_registers, direct_nor_registers},
        {InstrId::subu, DirectRoutine::subtract_registers, direct_subtract_registers},
        {InstrId::negu, DirectRoutine::subtract_registers, direct_subtract_registers},
        {InstrId::add_s, DirectRoutine::add_single, direct_add_single},
        {InstrId::sub_s, DirectRoutine::subtract_single, direct_subtract_single},
        {InstrId::mul_s, DirectRoutine::mul_single, direct_mul_single},
        {InstrId::div_s, DirectRoutine::div_single, direct_div_single},
    };
    add_branch_routines(table);
    for (const auto& entry : specialised) {
        const size_t i = static_cast<size_t>(entry.id);
        const OpRow row = op_row(entry.id);
        // The table test must come first: row.row is an index within the table named by row.table,
        // so index 3 of a unary row would pick an unrelated spec here.
        if (row.table == OpTableKind::binary && same_binary_row(binary_op_table.rows()[row.row].spec, entry.spec)) {
            // The row index is kept beside the specialised routine, so the entry still leads back
            // to its spec.
            table[i] = {entry.routine, row.row};
        }
    }
    const struct {
        InstrId id;
        DirectRoutine routine;
        StoreOpSpec spec;
    } stores[] = {
        {InstrId::sw, DirectRoutine::store_word, {StoreKind::store_word, OperandKind::rt}},
        {InstrId::swc1, DirectRoutine::store_fpr_word, {StoreKind::store_fpr_word, OperandKind::ft_word}},
    };
    const struct {
        InstrId id;
        DirectRoutine routine;
        UnaryOpSpec spec;
    } unaries[] = {
        {InstrId::lui,
         DirectRoutine::load_upper,
         {UnaryKind::load_upper, OperandKind::rt, OperandKind::imm_u16, false, false}},
        {InstrId::mtc1,
         DirectRoutine::move_to_fpr_word,
         {UnaryKind::copy, OperandKind::fs_word, OperandKind::rt, false, false}},
    };
    for (const auto& entry : unaries) {
        const OpRow row = op_row(entry.id);
        // The pointer stays null when the id's row belongs to another table, which keeps a foreign
        // index out of unary_op_table.
        const UnaryOpSpec* spec = row.table == OpTableKind::unary ? &unary_op_table.rows()[row.row].spec : nullptr;
        // Only kind, destination and source decide the match; the two trailing false values in the
        // entries above take no part in it.
        if (spec != nullptr && spec->kind == entry.spec.kind && spec->destination == entry.spec.destination &&
            spec->source == entry.spec.source) {
            table[static_cast<size_t>(entry.id)] = {entry.routine, row.row};
        }
    }
    for (const auto& entry : stores) {
        const OpRow row = op_row(entry.id);
        // A store is matched on its kind and on the operand that supplies the value. For sw that
        // means store_word together with rt; any other pairing leaves the general store routine in
        // place.
        if (row.table == OpTableKind::store && store_op_table.rows()[row.row].spec.kind == entry.spec.kind &&
            store_op_table.rows()[row.row].spec.value == entry.spec.value) {
            table[static_cast<size_t>(entry.id)] = {entry.routine, row.row};
        }
    }
    return table;
}

// Emits an instruction through the general generators, using the spec at row.row in the table that
// the routine implies. It always returns true.
bool LiveEmitter::direct_table_row(DirectRow row, const Instruction& instruction) {
    switch (row.routine) {
    case DirectRoutine::binary:
        gen_binary_op(binary_op_table.rows()[row.row].spec, register_fields(instruction));
        break;
    case DirectRoutine::unary:
    // These two specialised routines still carry a unary row index, so the general unary generator
    // can serve them as well.
    case DirectRoutine::load_upper:
    case DirectRoutine::move_to_fpr_word:
        gen_unary_op(unary_op_table.rows()[row.row].spec, register_fields(instruction));
        break;
    // Everything not named above is taken as an index into the store table, so a row from the
    // binary table must not arrive here under a specialised routine such as add_immediate.
    default: gen_store_op(store_op_table.rows()[row.row].spec, register_fields(instruction)); break;
    }
    return true;
}

// Emits no code and still returns true, so the instruction counts as handled.
bool LiveEmitter::direct_nothing(LiveEmitter&, const Instruction&) { return true; }

// Turns each id's routine into a function pointer. Only the routine is read, so ids that share
// one, such as addiu and addi when both match, get the same handler.
std::array<LiveEmitter::DirectHandler, instr_id_count>
LiveEmitter::make_direct_handlers(const std::array<DirectRow, instr_id_count>& routines) {
    // Every handler starts null, and a null entry means that the id has no direct routine.
    std::array<DirectHandler, instr_id_count> handlers{};
    for (size_t id = 0; id < instr_id_count; id++) {
        const DirectRoutine routine = routines[id].routine;
        DirectHandler& handler = handlers[id];
        switch (routine) {
        // Leaves the handler null.
        case DirectRoutine::none: break;
        case DirectRoutine::nothing: handler = &direct_nothing; break;
        case DirectRoutine::binary:
        case DirectRoutine::unary:
        // The three general routines share one handler, because direct_table_row picks the
        // generator from the row's routine when it runs.
        case DirectRoutine::store: handler = &direct_row_handler<&LiveEmitter::direct_table_row>; break;
        default:
            // A specialised routine, with its family; the walk decides how a branch goes, so no
            // family has one for the branches.
            handler = integer_direct_handler(routine);
            // Each family returns null for a routine it does not have, so the search goes on to
            // the next family and the first non-null answer wins. If all three return null, the
            // entry ends up the same as for none. A new specialised routine therefore has to be
            // known to one of these lookups as well as listed in make_direct_rows.
            if (handler == nullptr) {
                handler = load_store_direct_handler(routine);
            }
            if (handler == nullptr) {
                handler = float_direct_handler(routine);
            }
            break;
        }
    }
    return handlers;
}

} // namespace N64Tavric::detail
