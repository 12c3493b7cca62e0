#pragma once
// The shared half of the differential tests: their cases translated as one mod and copied into
// the reference CPU's memory, where both run them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "live_fixture.h"
#include "mips_emulator.h"
#include "translation_fixture.h"

namespace n64tavric_test {

// Each case's body as two functions: "case_N" runs it once, "held_N" runs it inside a loop that
// never repeats, whose uses weigh enough for the register plan to hold its registers.
template <typename Case>
std::string differential_functions(const std::vector<Case>& cases) {
    std::string functions;
    for (size_t i = 0; i < cases.size(); i++) {
        functions += asm_function(fmt::format("case_{}", i), cases[i].body + "\njr $ra\nnop");
        functions += asm_function(fmt::format("held_{}", i),
                                  "0:\n" + cases[i].body + "\nbne $zero, $zero, 0b\nnop\njr $ra\nnop");
    }
    return functions;
}

// The cases assembled into a mod at `base`, not yet translated.
template <typename Case>
LiveMod differential_mod(const std::vector<Case>& cases, const std::filesystem::path& dir, uint32_t base) {
    ModWriterOptions options;
    options.base_address = base;
    return LiveMod(load_assembled_mod(asm_source(differential_functions(cases)), dir, options));
}

// Copies the mod's code into the reference CPU's memory at the same addresses.
inline void copy_code(const LiveMod& live, MipsEmulator& emulator) {
    for (const N64Tavric::CodeSection& section : live.mod.context.sections) {
        emulator.write(section.address, live.mod.context.image.data() + section.image_offset, section.size);
    }
}

} // namespace n64tavric_test
