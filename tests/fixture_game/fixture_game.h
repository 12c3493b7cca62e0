#pragma once
// A tiny translated "game" in the real table shapes, for tests: two sections (boot code and main
// code), a host replacement, a jump-table function, an indirect call and a checked division.
// Never linked into the program.

#include <cstdint>

#include "tavric/contract.h"

namespace fixture {

inline constexpr uint32_t boot_rom = 0x1000;
inline constexpr uint32_t boot_vram = 0x80000400;
inline constexpr uint32_t boot_size = 0x100;
inline constexpr uint32_t main_rom = 0x200000;
inline constexpr uint32_t main_vram = 0x80001300;
inline constexpr uint32_t main_size = 0x400;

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
void fixture_replacement(uint8_t* rdram, CpuContext* ctx);   // host replacement at 0x800013C0: v0 = 0x1234
void fixture_patch_version(uint8_t* rdram, CpuContext* ctx); // patch function at 0x80801000: v0 = 1
}
