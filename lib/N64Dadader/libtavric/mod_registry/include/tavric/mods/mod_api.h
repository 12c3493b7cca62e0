#pragma once
// The functions the program exports to mod code by name: option values, the mod's version, its
// paths, its save file and the state of its dependencies. Each has the shape of a game function
// (arguments in a0 to a2, result in v0 or f0, through tavric/host_call.h); those that act for the
// calling mod also receive its opened index, supplied by the stub the mod loader binds.
//
// Everything a mod passes is outside input: strings and words are reached only through the checked
// forms of tavric/rdram.h, and no exception leaves an export (generated code cannot be unwound).
// The exports run on the game thread that calls them; the mod heap they allocate from is used by
// one game thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavric/contract.h"

namespace tavric::mods {

// The longest string read_guest_string reads by default.
inline constexpr uint32_t max_guest_string_length = 1u << 20;

// The bytes from the console address up to the first zero byte, each fetched by the byte rule and
// taken as they are. Empty when the address lies outside committed game memory or no zero byte
// follows within `max_length` bytes or before the end of committed game memory.
std::optional<std::string> read_guest_string(const uint8_t* rdram, uint32_t address,
                                             uint32_t max_length = max_guest_string_length);

// Copies the bytes and a terminating zero into a block of the mod heap of (length rounded down to
// a multiple of 16) + 16 bytes, by the byte rule. Returns the block's console address, or 0 (with
// nothing written) when the heap has no block for it.
uint32_t copy_string_to_heap(uint8_t* rdram, std::string_view text);

// Registers the ten exports, each in its table. Called once by the runtime's start, through the
// registry, before any game starts.
void register_mod_api_exports();

// --- The exports (named as mods import them). ---
void get_config_u32(uint8_t* rdram, CpuContext* ctx, size_t mod_index);
void get_config_double(uint8_t* rdram, CpuContext* ctx, size_t mod_index);
void get_config_string(uint8_t* rdram, CpuContext* ctx, size_t mod_index);
void free_config_string(uint8_t* rdram, CpuContext* ctx);
void get_mod_version_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index);
void change_save_file_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index);
void get_save_file_path_export(uint8_t* rdram, CpuContext* ctx);
void get_mod_folder_path_export(uint8_t* rdram, CpuContext* ctx);
void get_mod_file_path_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index);
void is_dependency_met_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index);

} // namespace tavric::mods
