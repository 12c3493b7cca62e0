#pragma once
// The set-up of the live translator's instruction decoder for mod code.

namespace tavric::mods {

// Switches off the pseudo forms beqz, bnez, move, not and bal, so those instructions decode as
// beq, bne, or, nor and bgezal; b and negu stay on, and the translator receives them under those
// names. Called once by the mod registry when it sets up its folders, before any mod code is
// translated (the switches are process-wide).
void configure_instruction_decoder();

} // namespace tavric::mods
