#pragma once

// The register and immediate fields of an instruction, as the operations take them.

#include "n64tavric/generator.h"
#include "n64tavric/instruction.h"

namespace N64Tavric::detail {

// Every field but the relocation's, which only the walk knows.
inline InstructionFields register_fields(const Instruction& instruction) {
    InstructionFields fields;
    fields.rd = instruction.rd();
    fields.rs = instruction.rs();
    fields.rt = instruction.rt();
    fields.sa = instruction.sa();
    fields.fd = instruction.fd();
    fields.fs = instruction.fs();
    fields.ft = instruction.ft();
    fields.fcr = instruction.fcr();
    fields.imm16 = static_cast<int16_t>(instruction.immediate());
    return fields;
}

} // namespace N64Tavric::detail
