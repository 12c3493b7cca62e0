#pragma once
// The four operation tables merged into one id-indexed lookup for the translator's hot path:
// no id is in two tables (checked at compile time), so one load finds the table and the row.

#include <array>
#include <cstdint>

#include "n64tavric/operation_tables.h"

namespace N64Tavric::detail {

enum class OpTableKind : uint8_t { none, binary, unary, branch, store };

struct OpRow {
    OpTableKind table = OpTableKind::none;
    uint8_t row = 0;
};

extern const std::array<OpRow, instr_id_count> op_rows;

inline OpRow op_row(InstrId id) {
    const auto i = static_cast<size_t>(id);
    return i < instr_id_count ? op_rows[i] : OpRow{};
}

} // namespace N64Tavric::detail
