/*
 * Reserves address space without access, makes parts of it readable and writable on request, and
 * unmaps it; success is reported by return value.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

void* reserve_memory(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// The kernel rejects an `address` that is not page-aligned.
bool commit_memory(void* address, std::size_t size) { return mprotect(address, size, PROT_READ | PROT_WRITE) == 0; }

bool release_memory(void* address, std::size_t size) { return address != nullptr && munmap(address, size) == 0; }

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace platform
