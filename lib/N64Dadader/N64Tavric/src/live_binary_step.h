#pragma once
// One binary row on its way through the general path (LiveEmitter::general_binary_op): the row,
// its mapped operands, what is known of them, and what the family that emits it leaves for the
// record of the write (note_write) once it is done.

#include "live_operand.h"
#include "n64tavric/operation_tables.h"

namespace N64Tavric::detail {

struct BinaryStep {
    const BinaryOpSpec& op;
    const InstructionFields& fields;
    Operand d;
    Operand a;
    Operand b; // a register count moves to rcx on its way to a doubleword shift
    // Both sources are sign-extended words: their low words decide the result of a word
    // operation, a bitwise one and a comparison alike.
    bool words_in = false;
    // A word result lands in the destination's host register as a bare word when the destination
    // is held and is no source the computation still needs.
    bool held = false;
    // What the family leaves: the value is in 0 to 2^31 - 1, a sign-extended word, a bare word
    // (written by a 32-bit instruction, which zeroes the upper half), and whether the host flags
    // were left alone.
    bool nonnegative = false;
    bool sign_extended = false;
    bool word = false;
    bool flags_kept = false;
};

} // namespace N64Tavric::detail
