// The four operation tables as constant arrays, each with an id-indexed lookup built at compile
// time; an id listed twice in one table fails the build.

#include "n64tavric/operation_tables.h"

#include <iterator>

#include "op_dispatch.h"

namespace N64Tavric {
namespace {

using enum InstrId;
using enum OperandKind;
using enum UnaryKind;
using enum BinaryKind;
using enum StoreKind;

// The two flags default to false, so a row that names neither, such as those moving hi, lo or a
// general register, asks for no check. They are adjacent bools: a lone true as the fourth argument
// sets check_fr, and check_nan can only be reached by giving both.
constexpr UnaryOpSpec unary(UnaryKind kind, OperandKind destination, OperandKind source, bool check_fr = false,
                            bool check_nan = false) {
    return {kind, destination, source, check_fr, check_nan};
}

// The argument order differs from the order in the spec: sources come before conversions here so
// that plain rows can stop after source1, and the braces below put the conversions first.
// conversion0 belongs to source0 and conversion1 to source1. For example, srlv passes rt, rs,
// unsigned_word, mask_5_bits: the value is taken as an unsigned word and the amount is cut to 5
// bits.
constexpr BinaryOpSpec binary(BinaryKind kind, OperandKind destination, OperandKind source0, OperandKind source1,
                              UnaryKind conversion0 = copy, UnaryKind conversion1 = copy, bool check_fr = false,
                              bool check_nan = false) {
    return {kind, destination, {conversion0, conversion1}, {source0, source1}, check_fr, check_nan};
}

// Both flags are set here for the eight add, sub, mul and div rows, so those rows cannot disagree
// about which checks they ask for.
constexpr BinaryOpSpec float_arithmetic(BinaryKind kind, OperandKind destination, OperandKind source0,
                                        OperandKind source1) {
    return binary(kind, destination, source0, source1, copy, copy, true, true);
}

// The result goes to the FPU condition, not to a register, and the bc1 rows read it from there.
// check_nan stays false because NaN is an ordinary input to a compare: the kind itself says
// whether an unordered pair gives true or false.
constexpr BinaryOpSpec single_compare(BinaryKind kind) {
    return binary(kind, fpu_condition, fs_single, ft_single, copy, copy, true, false);
}

// The same shape as single_compare on the double views of fs and ft; the two must change together
// if the handling of compares changes.
constexpr BinaryOpSpec double_compare(BinaryKind kind) {
    return binary(kind, fpu_condition, fs_double, ft_double, copy, copy, true, false);
}

// source0 is the base register and source1 the signed 16-bit offset, so a load is a binary
// operation whose kind does the memory access. The destination is rt unless a row overrides it:
// lwc1 writes ft_word and keeps check_fr false, while ldc1 writes ft_bits and sets it.
constexpr BinaryOpSpec load(BinaryKind kind, OperandKind destination = rt, bool check_fr = false) {
    return binary(kind, destination, rs, imm_s16, copy, copy, check_fr, false);
}

// Just the first operand takes a conversion; the second is fixed to copy, which suits the rows
// here because it is either rt in an equality test or zero. link and likely are adjacent bools, so
// swapping them compiles without complaint.
constexpr BranchSpec branch(BinaryKind comparison, UnaryKind conversion0, OperandKind source0, OperandKind source1,
                            bool link, bool likely) {
    return {comparison, {conversion0, copy}, {source0, source1}, link, likely};
}

// Rows may be reordered freely, since every stored position is recomputed from this array at
// compile time. The moves between general registers and FPRs (mtc1, mfc1, dmtc1, dmfc1) leave
// check_fr false, yet make_general_effects still classes them as fpu because one operand is an FPR
// view.
constexpr OpTableRow<UnaryOpSpec> unary_rows[] = {
    {lui, unary(load_upper, rt, imm_u16)},
    {mthi, unary(copy, hi, rs)},
    {mtlo, unary(copy, lo, rs)},
    {mfhi, unary(copy, rd, hi)},
    {mflo, unary(copy, rd, lo)},
    {mtc1, unary(copy, fs_word, rt)},
    {mfc1, unary(fpr_word_to_int, rt, fs_word)},
    {dmtc1, unary(copy, fs_bits, rt)},
    {dmfc1, unary(copy, rt, fs_bits)},
    {mov_s, unary(copy, fd_single, fs_single, true)},
    {mov_d, unary(copy, fd_double, fs_double, true)},
    {neg_s, unary(negate_single, fd_single, fs_single, true, true)},
    {neg_d, unary(negate_double, fd_double, fs_double, true, true)},
    {abs_s, unary(abs_single, fd_single, fs_single, true, true)},
    {abs_d, unary(abs_double, fd_double, fs_double, true, true)},
    {sqrt_s, unary(sqrt_single, fd_single, fs_single, true, true)},
    {sqrt_d, unary(sqrt_double, fd_double, fs_double, true, true)},
    {cvt_s_w, unary(single_from_word, fd_single, fs_word, true)},
    {cvt_w_s, unary(word_from_single, fd_word, fs_single, true)},
    {cvt_d_w, unary(double_from_word, fd_double, fs_word, true)},
    {cvt_w_d, unary(word_from_double, fd_word, fs_double, true)},
    {cvt_d_s, unary(double_from_single, fd_double, fs_single, true, true)},
    {cvt_s_d, unary(single_from_double, fd_single, fs_double, true, true)},
    {cvt_d_l, unary(double_from_long, fd_double, fs_bits, true)},
    {cvt_l_d, unary(long_from_double, fd_bits, fs_double, true, true)},
    {cvt_s_l, unary(single_from_long, fd_single, fs_bits, true)},
    {cvt_l_s, unary(long_from_single, fd_bits, fs_single, true, true)},
    {trunc_w_s, unary(truncate_word_from_single, fd_word, fs_single, true)},
    {trunc_w_d, unary(truncate_word_from_double, fd_word, fs_double, true)},
    {round_w_s, unary(round_word_from_single, fd_word, fs_single, true)},
    {round_w_d, unary(round_word_from_double, fd_word, fs_double, true)},
    {ceil_w_s, unary(ceil_word_from_single, fd_word, fs_single, true)},
    {ceil_w_d, unary(ceil_word_from_double, fd_word, fs_double, true)},
    {floor_w_s, unary(floor_word_from_single, fd_word, fs_single, true)},
    {floor_w_d, unary(floor_word_from_double, fd_word, fs_double, true)},
};

// For shifts, source0 is the value (rt) and source1 the amount, the reverse of the rs, rt order in
// the arithmetic rows. Immediate shifts take sa, or sa_plus_32 for the 32 forms, and need no mask;
// register shifts mask rs to 5 bits for words and 6 for doublewords. The conversions carry
// signedness: slt and sltu share the kind less and differ just in converting both sources as
// signed or unsigned doublewords.
constexpr OpTableRow<BinaryOpSpec> binary_rows[] = {
    {addu, binary(add_word, rd, rs, rt)},
    {add, binary(add_word, rd, rs, rt)},
    {addi, binary(add_word, rt, rs, imm_s16)},
    {addiu, binary(add_word, rt, rs, imm_s16)},
    {subu, binary(subtract_word, rd, rs, rt)},
    {sub, binary(subtract_word, rd, rs, rt)},
    {negu, binary(subtract_word, rd, rs, rt)},
    {daddu, binary(add_doubleword, rd, rs, rt)},
    {dadd, binary(add_doubleword, rd, rs, rt)},
    {daddi, binary(add_doubleword, rt, rs, imm_s16)},
    {daddiu, binary(add_doubleword, rt, rs, imm_s16)},
    {dsubu, binary(subtract_doubleword, rd, rs, rt)},
    {dsub, binary(subtract_doubleword, rd, rs, rt)},
    {and_, binary(bit_and, rd, rs, rt)},
    {andi, binary(bit_and, rt, rs, imm_u16)},
    {or_, binary(bit_or, rd, rs, rt)},
    {ori, binary(bit_or, rt, rs, imm_u16)},
    {xor_, binary(bit_xor, rd, rs, rt)},
    {xori, binary(bit_xor, rt, rs, imm_u16)},
    {nor, binary(bit_nor, rd, rs, rt)},
    {sll, binary(shift_left_word, rd, rt, sa)},
    {sllv, binary(shift_left_word, rd, rt, rs, copy, mask_5_bits)},
    {dsll, binary(shift_left_doubleword, rd, rt, sa)},
    {dsll32, binary(shift_left_doubleword, rd, rt, sa_plus_32)},
    {dsllv, binary(shift_left_doubleword, rd, rt, rs, copy, mask_6_bits)},
    {srl, binary(shift_right_logical_word, rd, rt, sa, unsigned_word)},
    {srlv, binary(shift_right_logical_word, rd, rt, rs, unsigned_word, mask_5_bits)},
    {dsrl, binary(shift_right_logical_doubleword, rd, rt, sa, unsigned_doubleword)},
    {dsrl32, binary(shift_right_logical_doubleword, rd, rt, sa_plus_32, unsigned_doubleword)},
    {dsrlv, binary(shift_right_logical_doubleword, rd, rt, rs, unsigned_doubleword, mask_6_bits)},
    {sra, binary(shift_right_arithmetic_word, rd, rt, sa, signed_doubleword)},
    {srav, binary(shift_right_arithmetic_word, rd, rt, rs, signed_doubleword, mask_5_bits)},
    {dsra, binary(shift_right_arithmetic_doubleword, rd, rt, sa, signed_doubleword)},
    {dsra32, binary(shift_right_arithmetic_doubleword, rd, rt, sa_plus_32, signed_doubleword)},
    {dsrav, binary(shift_right_arithmetic_doubleword, rd, rt, rs, signed_doubleword, mask_6_bits)},
    {slt, binary(less, rd, rs, rt, signed_doubleword, signed_doubleword)},
    {sltu, binary(less, rd, rs, rt, unsigned_doubleword, unsigned_doubleword)},
    {slti, binary(less, rt, rs, imm_s16, signed_doubleword)},
    {sltiu, binary(less, rt, rs, imm_s16, unsigned_doubleword)},

    {add_s, float_arithmetic(add_single, fd_single, fs_single, ft_single)},
    {sub_s, float_arithmetic(subtract_single, fd_single, fs_single, ft_single)},
    {mul_s, float_arithmetic(mul_single, fd_single, fs_single, ft_single)},
    {div_s, float_arithmetic(div_single, fd_single, fs_single, ft_single)},
    {add_d, float_arithmetic(add_double, fd_double, fs_double, ft_double)},
    {sub_d, float_arithmetic(subtract_double, fd_double, fs_double, ft_double)},
    {mul_d, float_arithmetic(mul_double, fd_double, fs_double, ft_double)},
    {div_d, float_arithmetic(div_double, fd_double, fs_double, ft_double)},

    // The condition field's unordered bit decides between the ordered and unordered kinds; the
    // signalling forms compare the same way (this CPU's exceptions on NaN are not emulated).
    {c_f_s, single_compare(always_false)},
    {c_sf_s, single_compare(always_false)},
    {c_un_s, single_compare(unordered_single)},
    {c_ngle_s, single_compare(unordered_single)},
    {c_eq_s, single_compare(equal_single)},
    {c_seq_s, single_compare(equal_single)},
    {c_ueq_s, single_compare(unordered_or_equal_single)},
    {c_ngl_s, single_compare(unordered_or_equal_single)},
    {c_olt_s, single_compare(less_single)},
    {c_lt_s, single_compare(less_single)},
    {c_ult_s, single_compare(unordered_or_less_single)},
    {c_nge_s, single_compare(unordered_or_less_single)},
    {c_ole_s, single_compare(less_equal_single)},
    {c_le_s, single_compare(less_equal_single)},
    {c_ule_s, single_compare(unordered_or_less_equal_single)},
    {c_ngt_s, single_compare(unordered_or_less_equal_single)},
    {c_f_d, double_compare(always_false)},
    {c_sf_d, double_compare(always_false)},
    {c_un_d, double_compare(unordered_double)},
    {c_ngle_d, double_compare(unordered_double)},
    {c_eq_d, double_compare(equal_double)},
    {c_seq_d, double_compare(equal_double)},
    {c_ueq_d, double_compare(unordered_or_equal_double)},
    {c_ngl_d, double_compare(unordered_or_equal_double)},
    {c_olt_d, double_compare(less_double)},
    {c_lt_d, double_compare(less_double)},
    {c_ult_d, double_compare(unordered_or_less_double)},
    {c_nge_d, double_compare(unordered_or_less_double)},
    {c_ole_d, double_compare(less_equal_double)},
    {c_le_d, double_compare(less_equal_double)},
    {c_ule_d, double_compare(unordered_or_less_equal_double)},
    {c_ngt_d, double_compare(unordered_or_less_equal_double)},

    {ld, load(load_doubleword)},
    {lw, load(load_word)},
    {lwu, load(load_word_unsigned)},
    {lh, load(load_halfword)},
    {lhu, load(load_halfword_unsigned)},
    {lb, load(load_byte)},
    {lbu, load(load_byte_unsigned)},
    {ldl, load(load_doubleword_left)},
    {ldr, load(load_doubleword_right)},
    {lwl, load(load_word_left)},
    {lwr, load(load_word_right)},
    {lwc1, load(load_word, ft_word)},
    {ldc1, load(load_doubleword, ft_bits, true)},
};

// Each likely form repeats its plain form with the last flag set. Ordered comparisons against zero
// convert rs to a signed doubleword, since the sign decides them, while equality works on the bits
// as they are. bc1f and bc1t test the FPU condition against zero: bc1f branches when it equals
// zero, bc1t when it does not.
constexpr OpTableRow<BranchSpec> branch_rows[] = {
    {beq, branch(equal, copy, rs, rt, false, false)},
    {beql, branch(equal, copy, rs, rt, false, true)},
    {bne, branch(not_equal, copy, rs, rt, false, false)},
    {bnel, branch(not_equal, copy, rs, rt, false, true)},
    {bgez, branch(greater_equal, signed_doubleword, rs, zero, false, false)},
    {bgezl, branch(greater_equal, signed_doubleword, rs, zero, false, true)},
    {bgtz, branch(greater, signed_doubleword, rs, zero, false, false)},
    {bgtzl, branch(greater, signed_doubleword, rs, zero, false, true)},
    {blez, branch(less_equal, signed_doubleword, rs, zero, false, false)},
    {blezl, branch(less_equal, signed_doubleword, rs, zero, false, true)},
    {bltz, branch(less, signed_doubleword, rs, zero, false, false)},
    {bltzl, branch(less, signed_doubleword, rs, zero, false, true)},
    {bgezal, branch(greater_equal, signed_doubleword, rs, zero, true, false)},
    {bgezall, branch(greater_equal, signed_doubleword, rs, zero, true, true)},
    {bltzal, branch(less, signed_doubleword, rs, zero, true, false)},
    {bltzall, branch(less, signed_doubleword, rs, zero, true, true)},
    {bc1f, branch(equal, copy, fpu_condition, zero, false, false)},
    {bc1fl, branch(equal, copy, fpu_condition, zero, false, true)},
    {bc1t, branch(not_equal, copy, fpu_condition, zero, false, false)},
    {bc1tl, branch(not_equal, copy, fpu_condition, zero, false, true)},
};

// A spec names just the value stored. The base register is rs for all of these and is not listed,
// which is why make_general_effects adds rs by itself.
constexpr OpTableRow<StoreOpSpec> store_rows[] = {
    {sd, {store_doubleword, rt}},
    {sdl, {store_doubleword_left, rt}},
    {sdr, {store_doubleword_right, rt}},
    {sw, {store_word, rt}},
    {swl, {store_word_left, rt}},
    {swr, {store_word_right, rt}},
    {sh, {store_halfword, rt}},
    {sb, {store_byte, rt}},
    {sdc1, {store_fpr_doubleword, ft_bits}},
    {swc1, {store_fpr_word, ft_word}},
};

// Inverts a row array: the result maps an id to its position in rows, or to no_row. With
// unary_rows, mthi is the second row, so its entry becomes 1, and an id without a row, such as
// addu, keeps no_row.
template <typename Spec, size_t N>
constexpr typename OpTable<Spec>::Index make_index(const OpTableRow<Spec> (&rows)[N]) {
    // The comparison is strict so that no real position can equal the no_row marker; the largest
    // position is N - 1.
    static_assert(N < OpTable<Spec>::no_row, "row positions must fit the index");
    typename OpTable<Spec>::Index index{};
    // Value-initialised entries would be 0, which is a real position (lui in unary_rows), so every
    // id without a row would seem to be the first one.
    index.fill(OpTable<Spec>::no_row);
    for (size_t i = 0; i < N; i++) {
        const auto id = static_cast<size_t>(rows[i].id);
        // The range test has to come first: it short-circuits before index is read with an id past
        // its end. Such an id ends in the same throw as a duplicate.
        if (id >= instr_id_count || index[id] != OpTable<Spec>::no_row) {
            // A throw reached during constant evaluation makes the expression non-constant, so the
            // constexpr index variables below fail to compile and nothing is thrown at run time.
            throw "an instruction id is listed twice in one operation table";
        }
        index[id] = static_cast<uint8_t>(i);
    }
    return index;
}

// These are constexpr variables, which forces make_index to run in the compiler. Each index holds
// positions in one particular row array and is meaningless with another, so the pairs must stay
// matched where the tables are defined at the end.
constexpr auto unary_index = make_index(unary_rows);
constexpr auto binary_index = make_index(binary_rows);
constexpr auto branch_index = make_index(branch_rows);
constexpr auto store_index = make_index(store_rows);

// Adds one table's rows to the shared lookup, storing which table and which position. Rows already
// merged stay in place, so calling it once per table builds up the union.
template <size_t N, typename Spec>
constexpr void merge_rows(std::array<detail::OpRow, instr_id_count>& rows, const OpTableRow<Spec> (&table)[N],
                          detail::OpTableKind kind) {
    for (size_t i = 0; i < N; i++) {
        detail::OpRow& row = rows[static_cast<size_t>(table[i].id)];
        // The test looks at the table kind because position 0 is valid and cannot mark an empty
        // slot. It would also catch an id repeated within one table, since the first copy has
        // already set the kind.
        if (row.table != detail::OpTableKind::none) {
            throw "an instruction id is listed in two operation tables";
        }
        row = {kind, static_cast<uint8_t>(i)};
    }
}

// Starts from slots of {none, 0} and merges the four tables. As no id may appear twice, the order
// of the calls does not affect the result. For example, addu becomes {binary, 0} and lui {unary,
// 0}: the same position, told apart by the table. An id in no table keeps none, the same answer
// op_row gives for an id out of range.
constexpr std::array<detail::OpRow, instr_id_count> make_op_rows() {
    std::array<detail::OpRow, instr_id_count> rows{};
    merge_rows(rows, binary_rows, detail::OpTableKind::binary);
    merge_rows(rows, unary_rows, detail::OpTableKind::unary);
    merge_rows(rows, branch_rows, detail::OpTableKind::branch);
    merge_rows(rows, store_rows, detail::OpTableKind::store);
    return rows;
}

// Gives the lowest bit of the 5-bit register field in a MIPS instruction word. In 0x00851021
// (addu), shifting by 21, 16 and 11 and masking with 31 gives rs = 4, rt = 5 and rd = 2.
constexpr uint8_t field_shift(OperandKind kind) {
    switch (kind) {
    case OperandKind::rd: return 11;
    case OperandKind::rs: return 21;
    case OperandKind::rt: return 16;
    // Immediates, shift amounts and FPR views name no general register. hi and lo also land here,
    // so a mfhi entry shows a write to rd but no read: code that reorders instructions cannot
    // learn of a hi or lo dependency from the shifts alone.
    default: return detail::GeneralEffects::none;
    }
}

// An operand of general registers and constants alone: no FPR, no FPU condition.
constexpr bool general_or_constant(OperandKind kind) {
    switch (kind) {
    case OperandKind::rd:
    case OperandKind::rs:
    case OperandKind::rt:
    case OperandKind::imm_u16:
    case OperandKind::imm_s16:
    case OperandKind::sa:
    case OperandKind::sa_plus_32:
    case OperandKind::hi:
    case OperandKind::lo:
    case OperandKind::zero: return true;
    // An operand kind added later falls here until it is listed above, which classes its
    // instructions as fpu rather than plain. That is the cautious side, because plain promises
    // that no helper is called.
    default: return false;
    }
}

// Derives the effects from the same rows that drive translation, so a changed operand carries over
// without a second list to edit. Ids that no loop below touches keep the defaults: kind other, no
// reads and no write, which must be read as unknown effects and not as none.
constexpr std::array<detail::GeneralEffects, instr_id_count> make_general_effects() {
    using detail::GeneralEffects;
    using Kind = GeneralEffects::Kind;
    std::array<GeneralEffects, instr_id_count> table{};
    for (const auto& row : binary_rows) {
        const BinaryOpSpec& op = row.spec;
        GeneralEffects& e = table[static_cast<size_t>(row.id)];
        // Both tests are needed. lwc1 has check_fr false but writes an FPR view, so the operand
        // test is what makes it fpu; compares fail on their condition destination as well as on
        // the flag. A row such as lw or addu passes all four parts and is plain.
        e.kind = !op.check_fr && general_or_constant(op.destination) && general_or_constant(op.sources[0]) &&
                         general_or_constant(op.sources[1])
                     ? Kind::plain
                     : Kind::fpu;
        // Slots follow the operand order and may hold none in the middle: addiu gives {21, none,
        // none} and writes 16, while sll gives {16, none, none} and writes 11. FPU rows are filled
        // in too, so lwc1 still reports its base register as a read at 21, with no general
        // register written.
        e.read_shifts = {field_shift(op.sources[0]), field_shift(op.sources[1]), GeneralEffects::none};
        e.written_shift = field_shift(op.destination);
        // The unaligned loads merge the bytes they load into the register they write.
        if (op.kind == BinaryKind::load_word_left || op.kind == BinaryKind::load_word_right ||
            op.kind == BinaryKind::load_doubleword_left || op.kind == BinaryKind::load_doubleword_right) {
            // For lwl this gives reads {21, none, 16} and a write at 16. Without the third read,
            // the earlier value of rt would look dead at this instruction, and a user of the table
            // could drop the write that produced it.
            e.read_shifts[2] = e.written_shift;
        }
    }
    for (const auto& row : unary_rows) {
        const UnaryOpSpec& op = row.spec;
        GeneralEffects& e = table[static_cast<size_t>(row.id)];
        // The same rule as for binary rows with a single source. mfhi is plain, while mfc1 is fpu
        // through fs_word even though it writes a general register.
        e.kind = !op.check_fr && general_or_constant(op.destination) && general_or_constant(op.source) ? Kind::plain
                                                                                                       : Kind::fpu;
        // The other two read slots keep their default of none. lui therefore reads nothing and
        // writes 16, and mthi reads 21 and writes nothing that a field names.
        e.read_shifts[0] = field_shift(op.source);
        e.written_shift = field_shift(op.destination);
    }
    for (const auto& row : store_rows) {
        GeneralEffects& e = table[static_cast<size_t>(row.id)];
        // Store specs have no check_fr, so the value operand alone decides: sw is plain, sdc1 and
        // swc1 are fpu.
        e.kind = general_or_constant(row.spec.value) ? Kind::plain : Kind::fpu;
        // The stored value comes first and the base second: sw gives {16, 21, none}, and swc1
        // gives {none, 21, none}. written_shift is left at none because a store changes memory and
        // no register.
        e.read_shifts = {field_shift(row.spec.value), field_shift(OperandKind::rs), GeneralEffects::none};
    }
    for (const auto& row : branch_rows) {
        // A linking branch also writes the return address to r31, which no field of the word
        // names, so written_shift could not express it. Leaving these four rows as other keeps
        // callers from taking them for branches that write nothing.
        if (!row.spec.link) {
            GeneralEffects& e = table[static_cast<size_t>(row.id)];
            e.kind = Kind::branch;
            // beq gives {21, 16, none} and bgez {21, none, none}. The bc1 forms have no general
            // register to report, and their read of the FPU condition shows in neither the kind
            // nor the shifts.
            e.read_shifts = {field_shift(row.spec.sources[0]), field_shift(row.spec.sources[1]), GeneralEffects::none};
        }
    }
    // nop has no row in the four tables, so without this line it would stay other. Its shifts
    // remain none: it reads and writes no register.
    table[static_cast<size_t>(InstrId::nop)].kind = Kind::plain;
    return table;
}

// An id without a row is a legal state everywhere above, so a row deleted by accident would
// otherwise go unnoticed. Adding or removing a row means changing its count here as well.
static_assert(std::size(unary_rows) == 35);
static_assert(std::size(binary_rows) == 92);
static_assert(std::size(branch_rows) == 20);
static_assert(std::size(store_rows) == 10);

// Looked up by enumerator value, so the order must match OperandKind exactly.
constexpr std::string_view operand_names[] = {
    "rd",        "rs",      "rt",      "fd_single", "fs_single",    "ft_single",    "fd_double",     "fs_double",
    "ft_double", "fd_word", "fs_word", "ft_word",   "fd_high_word", "fs_high_word", "ft_high_word",  "fd_bits",
    "fs_bits",   "ft_bits", "imm_u16", "imm_s16",   "sa",           "sa_plus_32",   "fpu_condition", "hi",
    "lo",        "zero",
};
// Checks the length, not the order: two swapped names still pass. It also relies on zero being the
// last enumerator; one appended after it would pass here and be reported as "unknown" by name_in.
static_assert(std::size(operand_names) == static_cast<size_t>(OperandKind::zero) + 1);

// Follows the order of UnaryKind. It covers the whole enum, including kinds used just as
// conversions, such as mask_5_bits, and kinds no row uses, such as truncate_long_from_single.
constexpr std::string_view unary_names[] = {
    "copy",
    "signed_word",
    "unsigned_word",
    "signed_doubleword",
    "unsigned_doubleword",
    "load_upper",
    "mask_5_bits",
    "mask_6_bits",
    "fpr_word_to_int",
    "negate_single",
    "negate_double",
    "abs_single",
    "abs_double",
    "sqrt_single",
    "sqrt_double",
    "single_from_word",
    "word_from_single",
    "double_from_word",
    "word_from_double",
    "double_from_single",
    "single_from_double",
    "double_from_long",
    "long_from_double",
    "single_from_long",
    "long_from_single",
    "truncate_word_from_single",
    "truncate_word_from_double",
    "truncate_long_from_single",
    "truncate_long_from_double",
    "round_word_from_single",
    "round_word_from_double",
    "round_long_from_single",
    "round_long_from_double",
    "ceil_word_from_single",
    "ceil_word_from_double",
    "ceil_long_from_single",
    "ceil_long_from_double",
    "floor_word_from_single",
    "floor_word_from_double",
    "floor_long_from_single",
    "floor_long_from_double",
};
static_assert(std::size(unary_names) == static_cast<size_t>(UnaryKind::floor_long_from_double) + 1);

// Follows the order of BinaryKind. One entry in the middle is itself "unknown"; it holds a
// position, and removing it would shift every later name by one. That text from binary_kind_name
// can thus mean either this entry or a value out of range.
constexpr std::string_view binary_names[] = {
    "add_word",
    "subtract_word",
    "add_doubleword",
    "subtract_doubleword",
    "add_single",
    "add_double",
    "subtract_single",
    "subtract_double",
    "mul_single",
    "mul_double",
    "div_single",
    "div_double",
    "bit_and",
    "bit_or",
    "bit_nor",
    "bit_xor",
    "shift_left_word",
    "shift_left_doubleword",
    "shift_right_logical_word",
    "shift_right_logical_doubleword",
    "shift_right_arithmetic_word",
    "shift_right_arithmetic_doubleword",
    "equal",
    "not_equal",
    "less",
    "less_equal",
    "greater",
    "greater_equal",
    "equal_single",
    "less_single",
    "less_equal_single",
    "equal_double",
    "less_double",
    "less_equal_double",
    "load_doubleword",
    "load_word",
    "load_word_unsigned",
    "load_halfword",
    "load_halfword_unsigned",
    "load_byte",
    "load_byte_unsigned",
    "load_doubleword_left",
    "load_doubleword_right",
    "load_word_left",
    "load_word_right",
    "unknown",
    "always_false",
    "unordered_single",
    "unordered_or_equal_single",
    "unordered_or_less_single",
    "unordered_or_less_equal_single",
    "unordered_double",
    "unordered_or_equal_double",
    "unordered_or_less_double",
    "unordered_or_less_equal_double",
};
static_assert(std::size(binary_names) == static_cast<size_t>(BinaryKind::unordered_or_less_equal_double) + 1);

constexpr std::string_view store_names[] = {
    "store_doubleword",     "store_doubleword_left", "store_doubleword_right", "store_word",
    "store_word_left",      "store_word_right",      "store_halfword",         "store_byte",
    "store_fpr_doubleword", "store_fpr_word",
};
static_assert(std::size(store_names) == static_cast<size_t>(StoreKind::store_fpr_word) + 1);

// An out-of-range value, for instance one cast from a raw integer, gives "unknown" instead of a
// read past the array. The views point at string literals, so callers may keep them for the life
// of the program.
template <typename Enum, size_t N>
std::string_view name_in(const std::string_view (&names)[N], Enum value) {
    const auto i = static_cast<size_t>(value);
    return i < N ? names[i] : "unknown";
}

} // namespace

// constinit demands that the table be ready before any dynamic initialisation, so static
// constructors in other source files can use it whatever order they run in.
constinit const OpTable<UnaryOpSpec> unary_op_table{unary_rows, unary_index};
// Here constinit also makes the cross-table check a build error: merge_rows runs for this
// initialiser alone, and without constinit the compiler could fall back to running it at startup,
// where its throw would end the program.
constinit const std::array<detail::OpRow, instr_id_count> detail::op_rows = make_op_rows();
constinit const std::array<detail::GeneralEffects, instr_id_count> detail::general_effects_by_id =
    make_general_effects();
constinit const OpTable<BinaryOpSpec> binary_op_table{binary_rows, binary_index};
constinit const OpTable<BranchSpec> conditional_branch_table{branch_rows, branch_index};
constinit const OpTable<StoreOpSpec> store_op_table{store_rows, store_index};

std::string_view operand_kind_name(OperandKind kind) { return name_in(operand_names, kind); }

std::string_view unary_kind_name(UnaryKind kind) { return name_in(unary_names, kind); }

std::string_view binary_kind_name(BinaryKind kind) { return name_in(binary_names, kind); }

std::string_view store_kind_name(StoreKind kind) { return name_in(store_names, kind); }

} // namespace N64Tavric
