#pragma once
// A mod's two files read as the mod loader reads them: within their size limits, parsed, and with
// every section placed in game memory from a load address. The loader and the tools that read a
// mod (n64tavric_symdump, n64tavric_run, n64tavric_oplog) all call read_mod_code, so each check
// is made in one place and every refusal reads the same everywhere. Any thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "n64tavric/mod_symbols.h"

namespace N64Tavric {

// The most 32-bit words a mod's code file "mod_binary.bin" may hold (16 MiB, twice the console's
// whole memory). Every record of its symbol file is bounded by it, so the parsed file takes at
// most some 220 bytes per word.
inline constexpr uint64_t max_mod_code_words = uint64_t{1} << 22;
// The most bytes a symbol file "mod_syms.bin" may hold: room for a relocation record on every
// other word of the largest code file, and far beyond what a real mod's symbols take.
inline constexpr uint64_t max_mod_symbol_file_bytes = uint64_t{32} << 20;
// Where the loader places the first mod's sections; the tools place a mod there.
inline constexpr uint32_t mod_code_start = 0x81000000u;

// The lines that refuse a code file of more than `max_words` words, and a symbol file of more
// than max_mod_symbol_file_bytes. A package member past its limit is refused with them before
// it is unpacked.
std::string code_file_size_refusal(uint64_t max_words = max_mod_code_words);
std::string symbol_file_size_refusal();

// Where the loader puts a mod's sections.
struct ModCodePlacement {
    std::vector<int32_t> section_addresses; // console address of each section
    uint64_t end = 0;                       // the next load address after the mod's last placed section
};

// Places the context's sections from `load_address`: one after another, each at the first 16-byte
// boundary at or above the end of the previous one's bytes and bss plus 0x400; a fixed-address
// section stays at its own address and takes no room. False (the line printed, and in `reason`)
// when a section with its bss does not lie inside game memory there.
bool place_mod_sections(const CodeContext& context, uint32_t load_address, ModCodePlacement& placement,
                        std::string* reason = nullptr);

// Both size limits, parse_mod_symbols with the code word limit, then place_mod_sections from
// `load_address` (code_too_large and bad_placement). On any result but ok the context is empty and
// `reason` holds the line printed (empty for a bad magic or version).
ModSymbolsResult read_mod_code(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_image,
                               const SectionIndexByRom& sections_by_rom, uint32_t load_address, CodeContext& context,
                               ModCodePlacement& placement, std::string* reason = nullptr);

} // namespace N64Tavric
