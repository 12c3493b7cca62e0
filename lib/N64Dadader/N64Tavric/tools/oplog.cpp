// Translates a mod's functions with the recording generator and prints the operations, with
// each instruction's disassembly as a comment line, beside the translator's own messages.
//
//   n64tavric_oplog <mod_syms.bin> <mod_binary.bin> [<function>] [--section <rom>=<index>]...
//
// <function> is a function's exported name, or else its index. Every function is translated
// even after one fails; the exit status is 1 when any failed.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "n64tavric/mod_code.h"
#include "n64tavric/mod_symbols.h"
#include "n64tavric/recording_generator.h"
#include "n64tavric/translator.h"
#include "tool_io.h"

using namespace N64Tavric;

namespace {

// The index of the function with that name or, failing that, of that number.
std::optional<uint64_t> find_function(const CodeContext& ctx, const std::string& wanted) {
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        if (ctx.functions[i].name == wanted) {
            return i;
        }
    }
    const auto index = tools::parse_u32(wanted);
    if (index && *index < ctx.functions.size()) {
        return *index;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    std::string paths[3];
    size_t path_count = 0;
    SectionIndexByRom sections_by_rom;
    bool usage_error = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--section") == 0 && i + 1 < argc) {
            if (!tools::add_section_option(argv[++i], sections_by_rom)) {
                std::fprintf(stderr, "--section takes <rom>=<index>\n");
                return 2;
            }
        } else if (path_count < 3) {
            paths[path_count++] = argv[i];
        } else {
            usage_error = true;
        }
    }
    if (usage_error || path_count < 2) {
        std::fprintf(stderr, "usage: %s <mod_syms.bin> <mod_binary.bin> [<function>] [--section <rom>=<index>]...\n",
                     argv[0]);
        return 2;
    }
    const auto symbols = tools::read_symbol_file(paths[0]);
    const auto image = tools::read_code_file(paths[1]);
    if (!symbols || !image) {
        std::fprintf(stderr, "Cannot read %s\n", !symbols ? paths[0].c_str() : paths[1].c_str());
        return 1;
    }
    CodeContext ctx;
    ModCodePlacement placement;
    const ModSymbolsResult result = read_mod_code(*symbols, *image, sections_by_rom, mod_code_start, ctx, placement);
    if (result != ModSymbolsResult::ok) {
        std::fprintf(stderr, "Symbol file refused: %s\n", tools::result_name(result));
        return 1;
    }
    ctx.image = *image;

    uint64_t first = 0;
    uint64_t end = ctx.functions.size();
    if (path_count == 3) {
        const auto index = find_function(ctx, paths[2]);
        if (!index) {
            std::fprintf(stderr, "No function %s\n", paths[2].c_str());
            return 2;
        }
        first = *index;
        end = *index + 1;
    }

    // std::cout stays synchronised with stdio, so log lines and the translator's messages on
    // standard output keep their order.
    RecordingGenerator generator(std::cout);
    TranslateOptions options;
    options.comments = true;
    options.flag_reference_relocs = true;
    bool all_translated = true;
    for (uint64_t i = first; i < end; i++) {
        all_translated = translate_function(generator, ctx, i, options) && all_translated;
    }
    std::cout.flush();
    return all_translated ? 0 : 1;
}
