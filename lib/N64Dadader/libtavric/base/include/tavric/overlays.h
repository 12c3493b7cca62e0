#pragma once
// Where every translated game function lives: the registered section tables of the game and of
// the patch code, the map from console address to host function that grows as sections are
// loaded, and the name registries through which mods reach the runtime.
//
// The tables live in one context object; the process has its own from first use to exit, and a
// test that wants empty tables puts a fresh one in use with ScopedOverlayContext.
//
// Registration happens before the game's entry function runs (static initialisation, the
// program entry, the "Game Start Thread"); afterwards the tables are only read, by game threads
// of which one runs at a time. No lock.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/context_slot.h"
#include "tavric/contract.h"

namespace tavric::overlays {

struct PatchExport {
    const char* name; // null ends the list
    uint32_t ram_addr;
};

struct ManualPatchSymbol {
    uint32_t ram_addr;
    GameFunction* func; // null ends the list
};

using ModIdExport = void (*)(uint8_t* rdram, CpuContext* ctx, size_t mod_index);

// --- Registration ---
void register_overlays(const SectionTableData& sections, const SectionIndexTable& indices);
void register_patches(const uint8_t* patch_bytes, size_t patch_size, SectionRecord* sections, size_t num_sections);
void register_patch_exports(const PatchExport* exports);
void register_base_export(const std::string& name, GameFunction* func);
void register_base_export_with_mod_id(const std::string& name, ModIdExport func);
void register_base_events(const char* const* event_names);
void register_manual_patch_symbols(const ManualPatchSymbol* symbols);

// --- Start of a game ---
void init_overlays();
void load_overlays(uint32_t rom_addr, uint32_t ram_addr, uint32_t size);
void write_patch_data(uint8_t* rdram, uint32_t ram_addr);

// --- Lookups ---
void set_function_address(uint32_t ram_addr, GameFunction* func);
GameFunction* get_section_function(uint16_t section_position, uint32_t offset);
GameFunction* get_function_by_section_rom(uint32_t section_rom, uint32_t function_vram);
bool get_section_function_record(uint16_t section_position, uint32_t offset, FunctionRecord& out);
uint32_t get_section_ram_address(uint16_t section_position);
std::span<const RelocEntry> get_section_relocs(uint16_t section_position);
const std::unordered_map<uint32_t, uint16_t>& get_section_index_by_rom();
size_t num_sections();

const std::unordered_map<uint32_t, uint16_t>& get_patch_sections_by_rom();
uint32_t get_patch_section_ram_address(uint16_t patch_section);
uint32_t get_patch_section_rom_address(uint16_t patch_section);
const FunctionRecord* get_patch_function_record_by_index(uint16_t patch_section, size_t function_index);
bool get_patch_function_record(uint16_t patch_section, uint32_t offset, FunctionRecord& out);
std::span<const RelocEntry> get_patch_section_relocs(uint16_t patch_section);
std::span<const uint8_t> get_patch_data();
std::unordered_map<GameFunction*, std::pair<uint16_t, size_t>> get_patched_base_functions();

GameFunction* find_base_export(const std::string& name);
ModIdExport find_base_export_with_mod_id(const std::string& name);
int64_t find_base_event(const std::string& name);
size_t num_base_events();

// One entry per section index: the console address at which that section is loaded. One array
// for the life of the program, sized by register_overlays: its address never changes, so mod
// code may keep it across starts of a game.
std::span<int32_t> section_addresses();
// The registered section index table (stored, not read).
const SectionIndexTable& get_section_index_table();

// Names the translated game function whose host code starts at `function_start`: writes "func_"
// and the eight upper-case hexadecimal digits of its console address (its section's address plus
// its offset) into `out` and returns true when a registered section of the game or of the patch
// code lists it. Reads the tables without allocating or locking, for crash reports
// (platform::set_function_describer). Any thread.
bool describe_translated_function(const void* function_start, char* out, size_t size);

// Checks the invariants of a generated section table: records in ascending order of ROM
// address, each index equal to its position, function offsets unique multiples of 4 below the
// section's size and ascending, relocations in ascending order of offset. Returns "" when the
// table holds, else the first broken rule.
std::string check_section_table(const SectionRecord* sections, size_t count, size_t total_indices);

struct OverlayContext;

// Puts a new, empty context in use for its lifetime and the one before back after it, with the
// functions it had mapped. Made and ended while no game thread runs.
class ScopedOverlayContext {
public:
    ScopedOverlayContext();
    ~ScopedOverlayContext();
    ScopedOverlayContext(const ScopedOverlayContext&) = delete;
    ScopedOverlayContext& operator=(const ScopedOverlayContext&) = delete;

private:
    platform::ScopedContext<OverlayContext> scope_;
};

} // namespace tavric::overlays
