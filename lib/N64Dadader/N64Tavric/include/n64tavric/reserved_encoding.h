#pragma once
// Words the decoder names but the VR4300 does not execute as named: the MIPS IV additions
// pref, movz and movn, and encodings with a field set that this CPU requires to be zero (lui
// with rs set, blez with rt set, a SPECIAL arithmetic word with sa set, an FPU operation with an
// unused register field set, ...). The CPU raises a reserved-instruction exception for them, so
// translated code must not give them a meaning. The decoder's text form still prints them.

#include <array>
#include <cstdint>

#include "n64tavric/instruction.h"

namespace N64Tavric {

namespace detail {
// Per id: the bits of the word that must be zero, or all bits for an id that is reserved as a
// whole (invalid, pref, movz, movn).
extern const std::array<uint32_t, instr_id_count> must_be_zero_masks;
} // namespace detail

// True for the words above and for words the decoder does not know (id invalid). Any thread.
inline bool is_reserved_encoding(const Instruction& instruction) {
    const auto id = static_cast<size_t>(instruction.id());
    // The all-zero word is nop; every other word has a bit under a whole-id mask.
    return id >= instr_id_count || (instruction.word() & detail::must_be_zero_masks[id]) != 0;
}

} // namespace N64Tavric
