#pragma once
// Readable forms of a draw call's state for the debugger: the colour and alpha formulas
// (A - B) x C + D of each combiner cycle, the names of the colour-combiner inputs, and the names
// of the draw attributes a draw call records as changed (numbered as the draw-call presets'
// attribute bits).
//
// The combiner words are the two words of the Set Combine Mode command as a draw call records
// them, the command's first word first. Pure functions; any thread.

#include <cstdint>
#include <string>

namespace Vexil::Inspector {

// "C_COMBINED" (0) to "C_ZERO" (20), "C_UNKNOWN" for any other id.
std::string combinerInputName(uint32_t input);
// The colour formula of cycle 0, or of cycle 1 for any other value, each input named with its
// operand's value in parentheses: (C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7).
std::string combinerColorText(uint32_t firstWord, uint32_t secondWord, uint32_t cycle);
// The alpha formula, likewise: (A_ZERO(7) - A_ZERO(7)) * A_ZERO(7) + A_SHADE(4).
std::string combinerAlphaText(uint32_t firstWord, uint32_t secondWord, uint32_t cycle);
// "Zero", "UID", "Tris", ... "Extended" by attribute bit, "Unknown" for the unused bits.
std::string callTypeText(uint32_t attribute);

} // namespace Vexil::Inspector
