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

// What an instruction of one id does to the general registers, from its fields: the bit
// positions in the instruction word of the fields naming the registers it reads (up to three)
// and the one it writes, a position past the word's 32 bits for none (which names r0 in the
// word widened to 64 bits).
struct GeneralEffects {
    enum class Kind : uint8_t {
        other,  // outside the binary, unary and store tables, or a branch that links
        plain,  // on general registers, hi, lo, constants and memory alone: inline, it calls nothing
        fpu,    // touches FPRs or the FPU's state: a conversion among them calls a helper
        branch, // a conditional branch that does not link
    };
    static constexpr uint8_t none = 40;
    Kind kind = Kind::other;
    std::array<uint8_t, 3> read_shifts{none, none, none};
    uint8_t written_shift = none;
};

extern const std::array<GeneralEffects, instr_id_count> general_effects_by_id;

inline const GeneralEffects& general_effects(InstrId id) {
    static constexpr GeneralEffects outside{};
    const auto i = static_cast<size_t>(id);
    return i < instr_id_count ? general_effects_by_id[i] : outside;
}

} // namespace N64Tavric::detail
