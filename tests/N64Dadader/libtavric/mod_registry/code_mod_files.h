#pragma once
// The two files of a code mod ("mod_syms.bin", "mod_binary.bin") as tests and the modload tool
// describe them: sections of MIPS words in console byte order, with their functions, relocations,
// exports and the rest of the symbol file.

#include <cstdint>
#include <string>
#include <vector>

#include "mod_symbol_file.h"

namespace code_mod_files {

namespace t = n64tavric_test;

inline constexpr uint32_t mod_base = 0x81000000u;

// MIPS words as they stand in a code file or a ROM: big-endian.
inline std::vector<uint8_t> be_words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(w >> shift));
        }
    }
    return bytes;
}

// jr ra ; addiu v0, zero, value
inline std::vector<uint32_t> return_constant(uint16_t value) { return {0x03E00008u, 0x24020000u | value}; }

// A code mod's two files.
struct CodeMod {
    t::ModSymbolFile symbols;
    std::vector<uint8_t> binary;

    // A section of `bytes` (linked at `address`), its functions given as {offset, size}.
    uint32_t add_section(uint32_t address, const std::vector<uint8_t>& bytes, uint32_t bss = 0,
                         std::vector<t::SymFunction> functions = {}, uint32_t flags = 0) {
        t::SymSection section;
        section.flags = flags;
        section.image_offset = static_cast<uint32_t>(binary.size());
        section.address = address;
        section.size = static_cast<uint32_t>(bytes.size());
        section.bss_size = bss;
        section.functions = std::move(functions);
        binary.insert(binary.end(), bytes.begin(), bytes.end());
        while (binary.size() % 16 != 0) {
            binary.push_back(0);
        }
        symbols.sections.push_back(std::move(section));
        return static_cast<uint32_t>(symbols.sections.size() - 1);
    }
    void export_function(uint32_t function_index, const std::string& name) {
        symbols.exports.push_back({function_index, symbols.add_string(name)});
    }
    uint32_t add_dependency(const std::string& id) {
        symbols.dependencies.push_back(symbols.add_string(id));
        return static_cast<uint32_t>(symbols.dependencies.size() - 1);
    }
};

} // namespace code_mod_files
