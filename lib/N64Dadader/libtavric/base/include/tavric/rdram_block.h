#pragma once
// The host block that holds game memory: 4 GiB of reserved address space covering the
// console's whole 32-bit address space, of which the first 512 MiB are committed.

#include <cstdint>

namespace tavric {

// Reserves the block and commits its first 512 MiB. On failure reports "Failed to allocate
// memory!" through report_error and returns null (a partial reservation is released).
uint8_t* allocate_rdram();

// Releases the whole reservation. On failure prints "Failed to free rdram" on standard output
// and returns false.
bool free_rdram(uint8_t* rdram);

} // namespace tavric
