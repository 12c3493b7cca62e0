#pragma once
// Builds a mod's "mod_syms.bin" and "mod_binary.bin" from one relocatable object of the MIPS
// cross tools: each allocated section with bytes or zero fill becomes a mod section, every named
// function becomes a function record (global ones are exported), and every R_MIPS_32, R_MIPS_26,
// R_MIPS_HI16 and R_MIPS_LO16 relocation becomes a relocation record. The image holds the
// sections linked at their addresses from the base address on. Undefined symbols resolve to
// imports, to the mod's own events or to game functions, as the options say.
//
// Throws std::runtime_error on an object it cannot represent.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mod_symbol_file.h"

namespace n64tavric_test {

struct GameSymbol {
    uint32_t section_rom = 0; // ROM address of the game code section
    uint32_t offset = 0;      // offset of the symbol in that section
};

struct ModCallbackSpec {
    uint32_t dependency = 0;
    std::string event;
    std::string function;
};

struct ModGameFunctionSpec {
    std::string function;
    uint32_t section_rom = 0;
    uint32_t function_address = 0;
    uint32_t flags = 0;
};

struct ModWriterOptions {
    uint32_t base_address = 0x81000000;
    std::vector<std::string> dependencies;
    // Undefined symbol name -> dependency index, in the order the imports are listed.
    std::vector<std::pair<std::string, uint32_t>> imports;
    // Events this mod declares; a call of one of these names triggers it.
    std::vector<std::string> events;
    std::map<std::string, GameSymbol> game_symbols;
    std::vector<ModCallbackSpec> callbacks;
    std::vector<ModGameFunctionSpec> replacements;
    std::vector<ModGameFunctionSpec> hooks;
};

struct ModFiles {
    ModSymbolFile symbols;
    std::vector<uint8_t> binary;
    // Function name -> function index (counted over all sections), for every named function.
    std::map<std::string, uint32_t> function_index;
    // Object section name -> mod section index.
    std::map<std::string, uint32_t> section_index;
};

ModFiles build_mod_files(const std::filesystem::path& object, const ModWriterOptions& options = {});

// Writes "mod_syms.bin" and "mod_binary.bin" into the folder.
void write_mod_files(const ModFiles& files, const std::filesystem::path& folder);

} // namespace n64tavric_test
