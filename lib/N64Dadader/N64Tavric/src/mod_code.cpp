/*
 * Turns a mod's symbol file and code image into a filled context, then gives each section its
 * address in game memory. Sizes are checked before parsing, and placement runs only on a
 * successful parse because it walks the parsed sections. A refusal at any stage leaves both the
 * context and the placement empty.
 */
#include "n64tavric/mod_code.h"
#include "mod_file_refusal.h"

#include <fmt/format.h>

#include "tavric/rdram.h"

namespace N64Tavric {
namespace {

constexpr uint64_t section_gap = 0x400;

// Rounds the end up to 16 bytes, then adds the gap: 0x80800000 with 0x104 bytes and 0x10 of bss
// gives 0x80800520.
uint64_t next_section_address(uint64_t address, uint64_t size, uint64_t bss_size) {
    return ((address + size + bss_size + 15) & ~uint64_t{15}) + section_gap;
}

} // namespace

std::string code_file_size_refusal(uint64_t max_words) {
    return fmt::format("mod_binary.bin holds more than the {} bytes ({} instruction words) a mod's code may take",
                       4 * max_words, max_words);
}

std::string symbol_file_size_refusal() {
    return fmt::format("mod_syms.bin holds more than the {} bytes a mod's symbol file may take",
                       max_mod_symbol_file_bytes);
}

// Sections without a fixed address follow one another from load_address in file order; a fixed one
// keeps its own address and does not move the cursor.
bool place_mod_sections(const CodeContext& context, uint32_t load_address, ModCodePlacement& placement,
                        std::string* reason) {
    placement.section_addresses.assign(context.sections.size(), 0);
    uint64_t next = load_address;
    for (size_t i = 0; i < context.sections.size(); i++) {
        const CodeSection& section = context.sections[i];
        const uint64_t placed = section.fixed_address ? section.address : next;
        const uint64_t after =
            section.fixed_address ? next : next_section_address(next, section.size, section.bss_size);
        // Both sums are 64-bit, so an address past 32 bits is refused here instead of wrapping in
        // the casts below.
        if (placed > UINT32_MAX || after > UINT32_MAX ||
            !tavric::rdram::in_range(static_cast<uint32_t>(placed), uint64_t{section.size} + section.bss_size)) {
            detail::refuse_mod_files(fmt::format("Section {} of 0x{:X} bytes and 0x{:X} of bss placed at 0x{:08X} does "
                                                 "not fit in game memory",
                                                 i, section.size, section.bss_size, placed),
                                     reason);
            placement = {};
            return false;
        }
        placement.section_addresses[i] = static_cast<int32_t>(static_cast<uint32_t>(placed));
        next = after;
    }
    // This includes the gap after the last movable section, and equals load_address when there is
    // none.
    placement.end = next;
    return true;
}

ModSymbolsResult read_mod_code(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_image,
                               const SectionIndexByRom& sections_by_rom, uint32_t load_address, CodeContext& context,
                               ModCodePlacement& placement, std::string* reason) {
    placement = {};
    if (symbol_file.size() > max_mod_symbol_file_bytes) {
        // The parser, which empties the context itself when it fails, has not run yet.
        context = CodeContext{};
        detail::refuse_mod_files(symbol_file_size_refusal(), reason);
        return ModSymbolsResult::code_too_large;
    }
    const ModSymbolsResult parsed =
        parse_mod_symbols(symbol_file, code_image, sections_by_rom, context, max_mod_code_words, reason);
    if (parsed != ModSymbolsResult::ok) {
        return parsed;
    }
    if (!place_mod_sections(context, load_address, placement, reason)) {
        context = CodeContext{};
        return ModSymbolsResult::bad_placement;
    }
    return ModSymbolsResult::ok;
}

} // namespace N64Tavric
