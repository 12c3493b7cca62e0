// Dumps a parsed mod symbol file.
//
//   n64tavric_symdump <mod_syms.bin> [<mod_binary.bin>] [--section <rom>=<index>]...
//
// With the code image both files are read as the mod loader reads them (words included, the
// sections placed where the loader places a first mod, every refusal with the loader's line);
// without it only the symbol file is read. Each --section names a game code section that
// relocations may target.

#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "n64tavric/mod_code.h"
#include "n64tavric/mod_symbols.h"
#include "tool_io.h"

using namespace N64Tavric;

namespace {

// Relocation targets share one 16-bit number space: two reserved values stand for events and
// imports rather than sections, so they are tested before the number is printed as a plain index.
// Section 5 prints as "5".
std::string section_name(uint16_t section) {
    if (section == EVENT_SECTION) {
        return "event";
    }
    if (section == IMPORT_SECTION) {
        return "import";
    }
    return fmt::format("{}", section);
}

// Prints the context table by table. The index printed with each section, function, dependency,
// import and event is its position in that table, which is what the cross references in the other
// lines (a relocation's section, an export's function, a callback's event) refer to.
void dump(const CodeContext& ctx) {
    for (size_t i = 0; i < ctx.sections.size(); i++) {
        const CodeSection& s = ctx.sections[i];
        fmt::print("section {} {}: image 0x{:X} address 0x{:08X} size 0x{:X} bss 0x{:X}{}\n", i, s.name, s.image_offset,
                   s.address, s.size, s.bss_size, s.fixed_address ? " fixed" : "");
        for (const CodeReloc& r : s.relocs) {
            fmt::print("  reloc 0x{:08X} type {} -> {} {} offset 0x{:X} symbol {}\n", r.address, r.type,
                       r.external_target ? "external" : "local", section_name(r.target_section), r.target_offset,
                       r.symbol_index);
        }
    }
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        const CodeFunction& f = ctx.functions[i];
        fmt::print("function {} '{}': section {} address 0x{:08X} image 0x{:X} words {}\n", i, f.name, f.section_index,
                   f.address, f.image_offset, f.words.size());
    }
    for (size_t i = 0; i < ctx.dependencies.size(); i++) {
        fmt::print("dependency {} '{}'\n", i, ctx.dependencies[i]);
    }
    for (size_t i = 0; i < ctx.imports.size(); i++) {
        fmt::print("import {} '{}' from dependency {}\n", i, ctx.imports[i].name, ctx.imports[i].dependency_index);
    }
    for (size_t i = 0; i < ctx.dependency_events.size(); i++) {
        fmt::print("dependency event {} '{}' of dependency {}\n", i, ctx.dependency_events[i].name,
                   ctx.dependency_events[i].dependency_index);
    }
    for (const CodeReplacement& r : ctx.replacements) {
        fmt::print("replacement: function {} replaces 0x{:08X} in section rom 0x{:08X} flags 0x{:X}\n",
                   r.function_index, r.game_function_address, r.game_section_vrom, r.flags);
    }
    // An export holds only a function index; its name is looked up in the function table, so each
    // entry must be a valid position there.
    for (uint64_t e : ctx.exports) {
        fmt::print("export function {} '{}'\n", e, ctx.functions[e].name);
    }
    for (const EventCallback& c : ctx.callbacks) {
        fmt::print("callback: function {} on dependency event {}\n", c.function_index, c.dependency_event_index);
    }
    for (size_t i = 0; i < ctx.events.size(); i++) {
        fmt::print("event {} '{}'\n", i, ctx.events[i]);
    }
    for (const CodeHook& h : ctx.hooks) {
        fmt::print("hook: function {} on 0x{:08X} in section rom 0x{:08X} flags 0x{:X}\n", h.function_index,
                   h.game_function_address, h.game_section_vrom, h.flags);
    }
}

} // namespace

// Exit status is 0 after a dump, 1 when a file cannot be read or is refused, and 2 for a usage
// error. Refusals of the contents are printed as a "result:" line on standard output, while
// unreadable files and usage errors go to standard error.
int main(int argc, char** argv) {
    std::string symbols_path;
    std::string image_path;
    SectionIndexByRom sections_by_rom;
    for (int i = 1; i < argc; i++) {
        // The option needs a following argument, which ++i consumes. A trailing --section with no
        // value fails this test and is taken as a path by the branches below.
        if (std::strcmp(argv[i], "--section") == 0 && i + 1 < argc) {
            if (!tools::add_section_option(argv[++i], sections_by_rom)) {
                std::fprintf(stderr, "--section takes <rom>=<index>\n");
                return 2;
            }
        } else if (symbols_path.empty()) {
            symbols_path = argv[i];
        } else if (image_path.empty()) {
            image_path = argv[i];
        } else {
            // A third path is a usage error: clearing the first one leads to the usage message
            // after the loop.
            symbols_path.clear();
            break;
        }
    }
    if (symbols_path.empty()) {
        std::fprintf(stderr, "usage: %s <mod_syms.bin> [<mod_binary.bin>] [--section <rom>=<index>]...\n", argv[0]);
        return 2;
    }
    const auto symbols = tools::read_symbol_file(symbols_path);
    // Without an image path this yields an engaged but empty vector, so !image below is true only
    // when a named file could not be read.
    const auto image = image_path.empty() ? std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{})
                                          : tools::read_code_file(image_path);
    if (!symbols || !image) {
        std::fprintf(stderr, "Cannot read %s\n", !symbols ? symbols_path.c_str() : image_path.c_str());
        return 1;
    }

    CodeContext ctx;
    if (!image_path.empty()) {
        ModCodePlacement placement;
        const ModSymbolsResult result =
            read_mod_code(*symbols, *image, sections_by_rom, mod_code_start, ctx, placement);
        fmt::print("result: {}\n", tools::result_name(result));
        if (result != ModSymbolsResult::ok) {
            return 1;
        }
    } else if (symbols->size() > max_mod_symbol_file_bytes) {
        fmt::print("{}\nresult: {}\n", symbol_file_size_refusal(),
                   tools::result_name(ModSymbolsResult::code_too_large));
        return 1;
    } else {
        std::vector<uint32_t> word_counts;
        // The 12-byte minimum covers the magic and the four version bytes at offsets 8 to 11, so
        // the indexing below stays inside the file.
        const bool magic_ok =
            symbols->size() >= 12 && std::memcmp(symbols->data(), mod_symbols_magic, sizeof(mod_symbols_magic)) == 0;
        // The version is compared byte by byte as a little-endian 32-bit number: the low byte must
        // match and the three above it must be zero, whatever the host's byte order.
        const bool version_ok = magic_ok && (*symbols)[8] == mod_symbols_version && (*symbols)[9] == 0 &&
                                (*symbols)[10] == 0 && (*symbols)[11] == 0;
        if (!version_ok || !parse_mod_symbols_body(*symbols, sections_by_rom, ctx, &word_counts)) {
            // A wrong magic also makes version_ok false, so the magic has to be tested first for
            // the right name to be printed.
            fmt::print("result: {}\n", !magic_ok ? "bad_magic" : !version_ok ? "bad_version" : "bad_body");
            return 1;
        }
        fmt::print("result: ok (words not read)\n");
    }
    dump(ctx);
    return 0;
}
