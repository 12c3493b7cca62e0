#pragma once
// Address-space reservation and commit. Any thread.

#include <cstddef>

namespace platform {

// Reserves `size` bytes of address space with no access. Returns null on failure.
void* reserve_memory(std::size_t size);

// Makes `size` bytes at `address` (inside a reservation) readable and writable.
// Returns false on failure; the memory then keeps its old access.
bool commit_memory(void* address, std::size_t size);

// Releases a whole reservation made by reserve_memory. Returns false on failure.
bool release_memory(void* address, std::size_t size);

// The size of a page of this machine.
std::size_t page_size();

} // namespace platform
