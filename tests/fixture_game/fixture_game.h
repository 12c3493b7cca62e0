#pragma once
// A tiny translated "game" in the real table shapes, for tests: three sections (boot code, main
// code and a relocatable overlay), a host replacement, a jump-table function, an indirect call, a
// checked division, and a function of the overlay that the patch code replaces. Never linked into
// the program.

#include <cstdint>
#include <vector>

#include "tavric/contract.h"

namespace fixture {

inline constexpr uint32_t boot_rom = 0x1000;
inline constexpr uint32_t boot_vram = 0x80000400;
inline constexpr uint32_t boot_size = 0x100;
inline constexpr uint32_t main_rom = 0x200000;
inline constexpr uint32_t main_vram = 0x80001300;
inline constexpr uint32_t main_size = 0x400;

// The overlay: linked at overlay_vram, loaded wherever the game puts it; its relocation records
// lead every address it forms through the section address table.
inline constexpr uint32_t overlay_rom = 0x300000;
inline constexpr uint32_t overlay_vram = 0x80002000;
inline constexpr uint32_t overlay_size = 0x100;
inline constexpr uint16_t overlay_index = 2;
inline constexpr uint32_t overlay_data_offset = 0xE0;  // the word whose address func_80002000 forms
inline constexpr uint32_t main_word_vram = 0x800016F0; // the main-section word func_8000200C reads

// The patch code: the version function, then the overlay function it replaces.
inline constexpr uint32_t patch_vram = 0x80801000;
inline constexpr uint32_t replaced_by_patch_vram = 0x8000203C;
inline constexpr uint32_t patch_replacement_vram = 0x80801008;

inline constexpr uint32_t jump_table_vram = 0x80001600;    // 3 entries, in the main section's data
inline constexpr uint32_t jump_table_jr_vram = 0x80001358; // the jr of the table jump
inline constexpr uint32_t break_vram = 0x80001420;

// Hands the fixture's tables to the runtime (register_overlays) and its patch code
// (register_patches, register_patch_exports).
void register_tables();

// The table records, for invariant checks and for counting.
SectionRecord* sections();
size_t num_sections();
size_t num_section_indices();

// Every function of the fixture, translated ones and the host replacement.
struct NamedFunction {
    const char* name;
    GameFunction* func;
    uint32_t vram;
    uint32_t rom_size;
};
const NamedFunction* functions(size_t& count);

// A synthetic ROM image up to the overlay's end, zero but for the MIPS words of the functions
// mods hook in tests (func_80000480, func_80001300, func_80001380 and the overlay's four, which
// hold the overlay's original code for func_8000203C, not the patch code's) and the overlay's data.
std::vector<uint8_t> rom_image();

} // namespace fixture

// Translated functions.
extern "C" {
void func_80000400(uint8_t* rdram, CpuContext* ctx);         // entry: sets sp, tail-calls func_80000440
void func_80000440(uint8_t* rdram, CpuContext* ctx);         // stores a0 at 0x80000300 and calls the replacement
void func_80000480(uint8_t* rdram, CpuContext* ctx);         // returns at once (the shortest possible body)
void func_80001300(uint8_t* rdram, CpuContext* ctx);         // v0 = a0 + a1 (addu)
void func_80001340(uint8_t* rdram, CpuContext* ctx);         // jump table on a0: 10, 20, 30
void func_80001380(uint8_t* rdram, CpuContext* ctx);         // indirect call (jalr) to the address in a0
void func_80001400(uint8_t* rdram, CpuContext* ctx);         // v0 = a0 / a1 with the compiler's break checks
void func_80002000(uint8_t* rdram, CpuContext* ctx);         // overlay: v0 = the overlay's data word's address
void func_8000200C(uint8_t* rdram, CpuContext* ctx);         // overlay: v0 = the word at main_word_vram
void func_8000201C(uint8_t* rdram, CpuContext* ctx);         // overlay: calls func_80002000, v0 += 4
void func_8000203C(uint8_t* rdram, CpuContext* ctx);         // overlay, replaced by the patch code: v0 = 0x222
void fixture_replacement(uint8_t* rdram, CpuContext* ctx);   // host replacement at 0x800013C0: v0 = 0x1234
void fixture_patch_version(uint8_t* rdram, CpuContext* ctx); // patch function at 0x80801000: v0 = 1
}
