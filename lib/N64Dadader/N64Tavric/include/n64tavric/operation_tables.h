#pragma once
// The regular MIPS instructions described as data: what each reads, computes and writes. The
// translator looks an instruction id up in the four tables and hands the row with the decoded
// fields to the generator, which realises the row's kind over its operands; everything the
// tables do not cover has a dedicated generator operation.
//
// The tables are constant data built at compile time; any thread may read them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "n64tavric/instruction_id.h"

namespace N64Tavric {

// Where an operand comes from. The fd/fs/ft kinds read or write the FPR named by that field.
enum class OperandKind : uint32_t {
    rd,
    rs,
    rt,
    fd_single,
    fs_single,
    ft_single,
    fd_double,
    fs_double,
    ft_double,
    // The 32-bit word of the FPR as the single-precision registers see it: an odd register's
    // word is reached through the context's odd-single pointer.
    fd_word,
    fs_word,
    ft_word,
    fd_high_word, // used by no row
    fs_high_word, // used by no row
    ft_high_word, // used by no row
    fd_bits,
    fs_bits,
    ft_bits,
    imm_u16,
    imm_s16,
    sa,
    sa_plus_32,
    fpu_condition,
    hi,
    lo,
    zero,
};

// A unary operation, or the conversion a binary or branch row applies to one source. A 32-bit
// result is held sign-extended.
enum class UnaryKind : uint32_t {
    copy,
    signed_word,
    unsigned_word,       // conversion only
    signed_doubleword,   // conversion only
    unsigned_doubleword, // conversion only
    load_upper,
    mask_5_bits, // conversion only
    mask_6_bits, // conversion only
    fpr_word_to_int,
    negate_single,
    negate_double,
    abs_single,
    abs_double,
    sqrt_single,
    sqrt_double,
    single_from_word,
    word_from_single, // current rounding mode
    double_from_word,
    word_from_double,
    double_from_single,
    single_from_double,
    double_from_long,
    long_from_double,
    single_from_long,
    long_from_single,
    truncate_word_from_single,
    truncate_word_from_double,
    truncate_long_from_single,
    truncate_long_from_double,
    round_word_from_single, // halfway cases away from zero
    round_word_from_double,
    round_long_from_single,
    round_long_from_double,
    ceil_word_from_single,
    ceil_word_from_double,
    ceil_long_from_single,
    ceil_long_from_double,
    floor_word_from_single,
    floor_word_from_double,
    floor_long_from_single,
    floor_long_from_double,
};

// A binary operation over the two converted sources. The integer comparisons (equal to
// greater_equal) are signed when the first conversion is signed_doubleword and unsigned
// otherwise. The float comparisons write the FPU condition; the ordered ones are false when an
// operand is NaN, the unordered ones true.
enum class BinaryKind : uint32_t {
    add_word,
    subtract_word,
    add_doubleword,
    subtract_doubleword,
    add_single,
    add_double,
    subtract_single,
    subtract_double,
    mul_single,
    mul_double,
    div_single,
    div_double,
    bit_and,
    bit_or,
    bit_nor,
    bit_xor,
    shift_left_word,
    shift_left_doubleword,
    shift_right_logical_word,
    shift_right_logical_doubleword,
    shift_right_arithmetic_word,
    shift_right_arithmetic_doubleword,
    equal,
    not_equal,
    less,
    less_equal,
    greater,
    greater_equal,
    equal_single,
    less_single,
    less_equal_single,
    equal_double,
    less_double,
    less_equal_double,
    load_doubleword,
    load_word,
    load_word_unsigned,
    load_halfword,
    load_halfword_unsigned,
    load_byte,
    load_byte_unsigned,
    load_doubleword_left,
    load_doubleword_right,
    load_word_left,
    load_word_right,
    // 45 is used by no row.
    always_false = 46,
    unordered_single,
    unordered_or_equal_single,
    unordered_or_less_single,
    unordered_or_less_equal_single,
    unordered_double,
    unordered_or_equal_double,
    unordered_or_less_double,
    unordered_or_less_equal_double,
};

enum class StoreKind : uint32_t {
    store_doubleword,
    store_doubleword_left,
    store_doubleword_right,
    store_word,
    store_word_left,
    store_word_right,
    store_halfword,
    store_byte,
    store_fpr_doubleword,
    store_fpr_word,
};

struct UnaryOpSpec {
    UnaryKind kind;
    OperandKind destination;
    OperandKind source;
    bool check_fr;  // the generator may check the FPU register mode of the FPR operands
    bool check_nan; // ... and the float source for NaN
};

struct BinaryOpSpec {
    BinaryKind kind;
    OperandKind destination;
    std::array<UnaryKind, 2> conversions;
    std::array<OperandKind, 2> sources;
    bool check_fr;
    bool check_nan;
};

struct BranchSpec {
    BinaryKind comparison; // equal to greater_equal
    std::array<UnaryKind, 2> conversions;
    std::array<OperandKind, 2> sources;
    bool link;   // also writes the return address and calls (bgezal)
    bool likely; // the delay slot runs only when the branch is taken
};

struct StoreOpSpec {
    StoreKind kind;
    OperandKind value;
};

template <typename Spec>
struct OpTableRow {
    InstrId id;
    Spec spec;
};

// A read-only map from instruction id to row.
template <typename Spec>
class OpTable {
public:
    static constexpr uint8_t no_row = 0xFF;
    using Index = std::array<uint8_t, instr_id_count>;

    constexpr OpTable(std::span<const OpTableRow<Spec>> rows, const Index& index) : rows_(rows), index_(&index) {}

    const Spec* find(InstrId id) const {
        const auto i = static_cast<size_t>(id);
        if (i >= instr_id_count || (*index_)[i] == no_row) {
            return nullptr;
        }
        return &rows_[(*index_)[i]].spec;
    }
    size_t size() const { return rows_.size(); }
    std::span<const OpTableRow<Spec>> rows() const { return rows_; }

private:
    std::span<const OpTableRow<Spec>> rows_;
    const Index* index_;
};

extern const OpTable<UnaryOpSpec> unary_op_table;
extern const OpTable<BinaryOpSpec> binary_op_table;
extern const OpTable<BranchSpec> conditional_branch_table;
extern const OpTable<StoreOpSpec> store_op_table;

// The kinds by their names ("fs_single", "add_word"); a value without a name gives "unknown".
std::string_view operand_kind_name(OperandKind kind);
std::string_view unary_kind_name(UnaryKind kind);
std::string_view binary_kind_name(BinaryKind kind);
std::string_view store_kind_name(StoreKind kind);

// Operand kinds that name a floating-point register, and which field names it.
enum class FprField : uint8_t { none, fd, fs, ft };

constexpr FprField fpr_field_of(OperandKind kind) {
    switch (kind) {
    case OperandKind::fd_single:
    case OperandKind::fd_double:
    case OperandKind::fd_word:
    case OperandKind::fd_high_word:
    case OperandKind::fd_bits: return FprField::fd;
    case OperandKind::fs_single:
    case OperandKind::fs_double:
    case OperandKind::fs_word:
    case OperandKind::fs_high_word:
    case OperandKind::fs_bits: return FprField::fs;
    case OperandKind::ft_single:
    case OperandKind::ft_double:
    case OperandKind::ft_word:
    case OperandKind::ft_high_word:
    case OperandKind::ft_bits: return FprField::ft;
    default: return FprField::none;
    }
}

// The single and double kinds: the operands a NaN check applies to.
constexpr bool is_single_operand(OperandKind kind) {
    return kind == OperandKind::fd_single || kind == OperandKind::fs_single || kind == OperandKind::ft_single;
}

constexpr bool is_double_operand(OperandKind kind) {
    return kind == OperandKind::fd_double || kind == OperandKind::fs_double || kind == OperandKind::ft_double;
}

} // namespace N64Tavric
