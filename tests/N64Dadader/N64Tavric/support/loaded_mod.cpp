/*
 * Builds a mod fixture in memory from source text or ready files. The assembled and compiled
 * variants differ only in the tool that makes the object, and both end in load_mod. That function
 * parses the serialized symbols and the binary into the context, then adds the image.
 */
#include "loaded_mod.h"

#include <stdexcept>

#include "mips_toolchain.h"

namespace n64tavric_test {

LoadedMod load_mod(ModFiles files, const N64Tavric::SectionIndexByRom& game_sections) {
    LoadedMod mod;
    mod.files = std::move(files);
    const N64Tavric::ModSymbolsResult result =
        N64Tavric::parse_mod_symbols(mod.files.symbols.serialize(), mod.files.binary, game_sections, mod.context);
    if (result != N64Tavric::ModSymbolsResult::ok) {
        throw std::runtime_error("the symbol file parser refused the fixture: " +
                                 std::to_string(static_cast<int>(result)));
    }
    // The image is set after a successful parse. It is a copy, so the files in the result stay
    // complete for later lookups.
    mod.context.image = mod.files.binary;
    return mod;
}

LoadedMod load_assembled_mod(std::string_view source, const std::filesystem::path& dir, const ModWriterOptions& options,
                             const N64Tavric::SectionIndexByRom& game_sections) {
    return load_mod(build_mod_files(assemble(source, dir, "fixture"), options), game_sections);
}

LoadedMod load_compiled_mod(std::string_view source, const std::filesystem::path& dir, const ModWriterOptions& options,
                            const N64Tavric::SectionIndexByRom& game_sections) {
    return load_mod(build_mod_files(compile_c(source, dir, "fixture"), options), game_sections);
}

} // namespace n64tavric_test
