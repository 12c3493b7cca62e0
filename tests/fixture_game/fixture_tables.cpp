// The fixture's tables, in the shapes the translation generates.
#include "fixture_game.h"

#include "tavric/overlays.h"

namespace {

// MIPS relocation types of the overlay's records.
constexpr uint32_t reloc_26 = 4;
// The hi16 record marks the lui and the lo16 record the instruction that adds the low half, so
// both records of a pair carry the same target.
constexpr uint32_t reloc_hi16 = 5;
constexpr uint32_t reloc_lo16 = 6;

// Each record holds the host function, its offset from the section's start and its size in bytes:
// 0x80000400 + 0x40 gives func_80000440.
FunctionRecord boot_funcs[] = {
    {func_80000400, 0x00, 0x40},
    {func_80000440, 0x40, 0x40},
    {func_80000480, 0x80, 0x08},
};

// The host replacement has size 0, as no game code stands behind it, but it still needs its
// offset: 0x80001300 + 0xC0 is 0x800013C0, the address func_80000440 calls.
FunctionRecord main_funcs[] = {
    {func_80001300, 0x000, 0x08},    {func_80001340, 0x040, 0x40}, {func_80001380, 0x080, 0x10},
    {fixture_replacement, 0x0C0, 0}, {func_80001400, 0x100, 0x30},
};

// The four functions lie back to back and end at 0x44, well before the data word at 0xE0.
FunctionRecord overlay_funcs[] = {
    {func_80002000, 0x00, 0x0C},
    {func_8000200C, 0x0C, 0x10},
    {func_8000201C, 0x1C, 0x20},
    {func_8000203C, 0x3C, 0x08},
};

// Each record gives the instruction's offset in the overlay, the target's offset in its own
// section, that section's index and the type. The record at 0x24 is the jal in func_8000201C, two
// instructions past its start at 0x1C. The main word's offset is 0x800016F0 - 0x80001300 = 0x3F0.
RelocEntry overlay_relocs[] = {
    {0x00, fixture::overlay_data_offset, fixture::overlay_index, reloc_hi16},
    {0x08, fixture::overlay_data_offset, fixture::overlay_index, reloc_lo16},
    {0x0C, fixture::main_word_vram - fixture::main_vram, 1, reloc_hi16},
    {0x10, fixture::main_word_vram - fixture::main_vram, 1, reloc_lo16},
    {0x24, 0x00, fixture::overlay_index, reloc_26},
};

// The last field is the section's index and equals its position here. Relocations and the
// translated overlay functions refer to sections by that number (1 for main, 2 for the overlay),
// so reordering the rows would break them.
SectionRecord section_table[] = {
    {fixture::boot_rom, fixture::boot_vram, fixture::boot_size, boot_funcs, std::size(boot_funcs), nullptr, 0, 0},
    {fixture::main_rom, fixture::main_vram, fixture::main_size, main_funcs, std::size(main_funcs), nullptr, 0, 1},
    {fixture::overlay_rom, fixture::overlay_vram, fixture::overlay_size, overlay_funcs, std::size(overlay_funcs),
     overlay_relocs, std::size(overlay_relocs), fixture::overlay_index},
};

int32_t section_index_table[] = {-1};

// The patch code's translation of func_8000203C is compiled as func_8000203C itself: the game's
// table entry leads to it.
FunctionRecord patch_funcs[] = {
    {fixture_patch_version, 0, 8},
    {func_8000203C, 8, 8},
};

// The size 0x10 must match patch_bytes: two functions of two instructions each, at offsets 0 and
// 8.
SectionRecord patch_sections[] = {
    {0, fixture::patch_vram, 0x10, patch_funcs, std::size(patch_funcs), nullptr, 0, 0},
};

// jr ra ; addiu v0, zero, 1 ; jr ra ; addiu v0, zero, 0x222
const uint8_t patch_bytes[] = {0x03, 0xE0, 0x00, 0x08, 0x24, 0x02, 0x00, 0x01,
                               0x03, 0xE0, 0x00, 0x08, 0x24, 0x02, 0x02, 0x22};

// Passed on without a count, so the entry with the null name closes the list.
const tavric::overlays::PatchExport patch_exports[] = {
    {"k1_patches_version", fixture::patch_vram},
    {nullptr, 0},
};

// The MIPS words the ROM image holds, by ROM address.
struct RomWords {
    // Counted from the start of the image, not from the section.
    uint32_t rom;
    std::vector<uint32_t> words;
};

// These words must agree with the tables above and with the link addresses: 0x3C028000 and
// 0x244220E0 load 0x8000 and add 0x20E0, forming 0x800020E0, the data word at its linked place.
// func_8000203C returns 0x111 here but 0x222 in the patch, so the result shows which code ran.
const RomWords rom_words[] = {
    {fixture::boot_rom + 0x80, {0x03E00008u, 0x00000000u}},                              // func_80000480
    {fixture::main_rom + 0x000, {0x03E00008u, 0x00851021u}},                             // func_80001300
    {fixture::main_rom + 0x080, {0x0080F809u, 0x00000000u, 0x03E00008u, 0x00000000u}},   // func_80001380
    {fixture::overlay_rom + 0x00, {0x3C028000u, 0x03E00008u, 0x244220E0u}},              // func_80002000
    {fixture::overlay_rom + 0x0C, {0x3C088000u, 0x8D0216F0u, 0x03E00008u, 0x00000000u}}, // func_8000200C
    {fixture::overlay_rom + 0x1C,
     {0x27BDFFE8u, 0xAFBF0014u, 0x0C000800u, 0x00000000u, 0x8FBF0014u, 0x24420004u, 0x03E00008u,
      0x27BD0018u}},                                                      // func_8000201C
    {fixture::overlay_rom + 0x3C, {0x03E00008u, 0x24020111u}},            // func_8000203C before the patch
    {fixture::overlay_rom + fixture::overlay_data_offset, {0xDA7A0001u}}, // the overlay's data word
};

// Addresses are the section's vram plus the offset in its function table, repeated by hand, so a
// function that moves must be changed in both places.
const fixture::NamedFunction named[] = {
    {"func_80000400", func_80000400, 0x80000400, 0x40},          {"func_80000440", func_80000440, 0x80000440, 0x40},
    {"func_80000480", func_80000480, 0x80000480, 0x08},          {"func_80001300", func_80001300, 0x80001300, 0x08},
    {"func_80001340", func_80001340, 0x80001340, 0x40},          {"func_80001380", func_80001380, 0x80001380, 0x10},
    {"fixture_replacement", fixture_replacement, 0x800013C0, 0}, {"func_80001400", func_80001400, 0x80001400, 0x30},
    {"func_80002000", func_80002000, 0x80002000, 0x0C},          {"func_8000200C", func_8000200C, 0x8000200C, 0x10},
    {"func_8000201C", func_8000201C, 0x8000201C, 0x20},          {"func_8000203C", func_8000203C, 0x8000203C, 0x08},
};

} // namespace

namespace fixture {

// Hands over pointers to this file's static arrays, which live as long as the program.
void register_tables() {
    SectionTableData data{section_table, std::size(section_table), std::size(section_table)};
    SectionIndexTable indices{section_index_table, std::size(section_index_table)};
    tavric::overlays::register_overlays(data, indices);
    tavric::overlays::register_patches(patch_bytes, sizeof(patch_bytes), patch_sections, std::size(patch_sections));
    tavric::overlays::register_patch_exports(patch_exports);
}

// Returns the registered table itself, not a copy, so a write through this pointer changes what
// was registered.
SectionRecord* sections() { return section_table; }
size_t num_sections() { return std::size(section_table); }
// Each section has its own index, 0 to 2, so this equals the number of sections; it is unrelated
// to the length of section_index_table.
size_t num_section_indices() { return std::size(section_table); }

// The caller gets a static array it must not free, with its length in count.
const NamedFunction* functions(size_t& count) {
    count = std::size(named);
    return named;
}

// The image is 0x300000 + 0x100 bytes long. Each entry in rom_words must end within that, because
// the indexing below does no bounds check.
std::vector<uint8_t> rom_image() {
    std::vector<uint8_t> rom(overlay_rom + overlay_size, 0);
    for (const RomWords& entry : rom_words) {
        for (size_t i = 0; i < entry.words.size(); ++i) {
            for (int b = 0; b < 4; ++b) {
                // Stores the most significant byte first, as the N64 does: 0x03E00008 at 0x1080
                // becomes 03 E0 00 08, whatever the host's byte order.
                rom[entry.rom + 4 * i + b] = static_cast<uint8_t>(entry.words[i] >> (24 - 8 * b));
            }
        }
    }
    return rom;
}

} // namespace fixture
