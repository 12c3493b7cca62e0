#pragma once
// The host block that holds game memory: 4 GiB of reserved address space covering the
// console's whole 32-bit address space, of which the first 512 MiB are committed, and below it
// a further 2 GiB and 64 KiB of address space that is never accessible. Code generated at run
// time reaches game memory from a base 2 GiB below the block, so a low guest address, or one
// whose 32-bit sum wrapped, lands in that guard and faults as any address outside committed
// memory does.

#include <cstdint>

namespace tavric {

// The never-accessible address space reserved right below the block.
inline constexpr uint64_t rdram_guard_below = 0x80010000ull;

// Reserves the block with its guard and commits the block's first 512 MiB. On failure reports "Failed to allocate
// memory!" through report_error and returns null (a partial reservation is released).
uint8_t* allocate_rdram();

// Releases the whole reservation. On failure prints "Failed to free rdram" on standard output
// and returns false.
bool free_rdram(uint8_t* rdram);

} // namespace tavric
