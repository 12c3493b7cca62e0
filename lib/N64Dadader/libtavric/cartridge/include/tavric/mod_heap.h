#pragma once
// The heap that mods allocate from, inside `rdram` from just above the mods' code to the end of
// the committed 512 MiB. A constant-time allocator: power-of-two fragment sizes, 32 segregated
// bins of free fragments found through one bit mask, and neighbour merging through physical
// links. Every link is a 32-bit offset from the arena's base, so the bookkeeping lives in game
// memory beside the blocks.
//
// Arena layout (host byte order, so each aligned 32-bit field reads the same from game code):
//   header (160 bytes): 32 bin heads, non-empty mask, padding, capacity, allocated, peak
//   allocated, peak request, failed requests (64-bit);
//   fragments from offset 160: next, prev, size (u32 each), used (u8), 3 bytes padding, then the
//   16-byte aligned payload; a free fragment keeps its bin's next/prev free offsets in the first
//   8 payload bytes.
//
// No lock: mod code and the mod API call it from game threads, of which one runs at a time.

#include <cstdint>
#include <string>

#include "tavric/contract.h"

namespace tavric {

inline constexpr uint32_t heap_header_size = 160;
inline constexpr uint32_t heap_fragment_header_size = 16;

struct HeapArenaStats {
    uint32_t capacity;
    uint32_t allocated;
    uint32_t peak_allocated;
    uint32_t peak_request;
    uint64_t failed_requests;
};

// Creates an arena of `size` bytes at `base`. Null when the base is null or not 16-byte aligned,
// or the size is below 192.
void* heap_arena_init(void* base, uint32_t size);
// A 16-byte aligned block of at least n bytes, or null (n = 0 is no failure).
void* heap_arena_allocate(void* arena, uint32_t n);
// Frees a block of the arena. Anything that is not a block in use (outside the arena, misaligned,
// not in use, or with broken links) is refused: false, and the arena is unchanged. Null is
// ignored (true).
bool heap_arena_free(void* arena, void* block);
HeapArenaStats heap_arena_stats(const void* arena);
// Checks every invariant of the arena (physical chain covers the capacity, links agree, no two
// free neighbours, bins hold exactly the free fragments of their size class, the mask matches the
// bins, allocated is the sum of used sizes). "" when they hold, else the first broken rule.
std::string heap_arena_check(const void* arena);
// Number of fragments and of free fragments, by walking the physical chain.
uint32_t heap_arena_fragment_count(const void* arena, bool free_only);

// Starts the mod heap at `address` (rounded up to 16) up to the end of committed game memory.
// Prints "Initializing tavric heap at offset 0x%08X with size 0x%08X\n". Called on the "Game Start
// Thread" after the mods' code is loaded.
void init_mod_heap(uint8_t* rdram, uint32_t address);
// The arena of the mod heap (null before init_mod_heap), and its offset from the base of rdram.
void* mod_heap_arena(uint8_t* rdram);
uint32_t mod_heap_offset();
void* heap_alloc(uint8_t* rdram, uint32_t size);
// Null is ignored; anything the heap did not hand out is ignored with a warning.
void heap_free(uint8_t* rdram, void* ptr);
// Registers "tavric_alloc" and "tavric_free" as exports for mods. Called once by the runtime's start.
void register_heap_exports();

} // namespace tavric

extern "C" {
// a0 = byte count; v0 = the block's console address sign-extended, 0 when it cannot be served.
void tavric_alloc(uint8_t* rdram, CpuContext* ctx);
// a0 = console address; 0 is ignored, anything the heap did not hand out is ignored with a warning.
void tavric_free(uint8_t* rdram, CpuContext* ctx);
}
