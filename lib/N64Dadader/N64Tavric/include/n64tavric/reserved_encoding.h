#pragma once
// Words the decoder names but the VR4300 does not execute as named: the MIPS IV additions
// pref, movz and movn, and encodings with a field set that this CPU requires to be zero (lui
// with rs set, blez with rt set, a SPECIAL arithmetic word with sa set, an FPU operation with an
// unused register field set, ...). The CPU raises a reserved-instruction exception for them, so
// translated code must not give them a meaning. The decoder's text form still prints them.

#include "n64tavric/instruction.h"

namespace N64Tavric {

// True for the words above and for words the decoder does not know (id invalid). Any thread.
bool is_reserved_encoding(const Instruction& instruction);

} // namespace N64Tavric
