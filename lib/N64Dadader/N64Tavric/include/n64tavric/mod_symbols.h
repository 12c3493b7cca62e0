#pragma once
// Reading a mod's symbol file "mod_syms.bin" and its code image "mod_binary.bin" into a
// CodeContext. Failures of the body print at most one line on standard output; the caller gets
// the result code, and that line when it asks for it. Called on the thread that loads mods.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "n64tavric/code_context.h"

namespace N64Tavric {

enum class ModSymbolsResult : uint32_t {
    ok = 0,
    bad_magic = 1,
    bad_version = 2,
    bad_body = 3,
    code_outside_image = 4,
    code_too_large = 5, // a file past its limit (mod_code.h)
    bad_placement = 6,  // a section that does not fit in game memory where the loader places it
};

// Map from the ROM address of a game code section to its index in the runtime's section table.
using SectionIndexByRom = std::unordered_map<uint32_t, uint16_t>;

inline constexpr char mod_symbols_magic[8] = {'N', '6', '4', 'T', 'S', 'Y', 'M', 'S'};
inline constexpr uint32_t mod_symbols_version = 1;

// Empties the context, then fills it from both files. On any result but ok the context is empty.
// An image of more than `max_image_words` instruction words is refused with code_too_large
// before the body is read; a section or function that runs past the image's end with
// code_outside_image. Functions may share words (aliases), but a file whose functions inside
// the image hold more than twice the image's words together, or that has more functions than
// half the image's words (rounded up), more exports than functions, more relocations or records of
// any other group than the image has words, or whose names would take more than twice its string
// data plus 64 KiB, is refused with bad_body before any of them is stored. So is a file with two
// relocation records for one word, with a data (R_MIPS_32, to a section of its own) or jump
// (R_MIPS_26) relocation for a word that is not a whole word of its section, or with a jump
// relocation into one of its own sections at an offset outside that section's bytes. With the
// image, a jump relocation into one of its own sections must name the target its instruction
// jumps to. Every refusal prints one line; `reason`, when given, gets that line (none for a bad
// magic or version), and is emptied otherwise.
ModSymbolsResult parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_image,
                                   const SectionIndexByRom& sections_by_rom, CodeContext& context,
                                   uint64_t max_image_words = UINT64_MAX, std::string* reason = nullptr);

// Reads everything after the magic and version into an empty context (it does not empty it
// itself) without looking at the code image. Without word_counts each function gets its size / 4 zero
// words, trusting the file's function sizes; with it, words stay empty and the counts go there
// (parse_mod_symbols bounds them by the code image before anything is allocated).
bool parse_mod_symbols_body(std::span<const uint8_t> symbol_file, const SectionIndexByRom& sections_by_rom,
                            CodeContext& context, std::vector<uint32_t>* word_counts = nullptr);

} // namespace N64Tavric
