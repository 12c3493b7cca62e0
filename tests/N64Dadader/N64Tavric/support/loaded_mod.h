#pragma once
// A mod's code context as the loader prepares it for the translator, from MIPS source the test
// writes: assembled or compiled, written as mod files, parsed, with the code image copied in.
// Throws std::runtime_error when a tool or the parser refuses the fixture.

#include <filesystem>
#include <string_view>

#include "mod_file_writer.h"
#include "n64tavric/code_context.h"
#include "n64tavric/mod_symbols.h"

namespace n64tavric_test {

struct LoadedMod {
    ModFiles files;
    N64Tavric::CodeContext context;

    uint64_t function(const std::string& name) const { return files.function_index.at(name); }
    // Console address of a function by its symbol name.
    uint32_t address_of(const std::string& name) const { return context.functions.at(function(name)).address; }
};

LoadedMod load_mod(ModFiles files, const N64Tavric::SectionIndexByRom& game_sections = {});
LoadedMod load_assembled_mod(std::string_view source, const std::filesystem::path& dir,
                             const ModWriterOptions& options = {},
                             const N64Tavric::SectionIndexByRom& game_sections = {});
LoadedMod load_compiled_mod(std::string_view source, const std::filesystem::path& dir,
                            const ModWriterOptions& options = {},
                            const N64Tavric::SectionIndexByRom& game_sections = {});

} // namespace n64tavric_test
