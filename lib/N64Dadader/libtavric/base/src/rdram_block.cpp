/*
 * Reserves one address range holding a lower guard part followed by the RDRAM block, and commits
 * memory only from the block's start. Callers hold the block pointer, never the reservation's
 * base, so freeing has to step back over the guard.
 */
#include "tavric/rdram_block.h"

#include <cstdio>

#include "platform/log.h"
#include "platform/virtual_memory.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"

namespace tavric {

uint8_t* allocate_rdram() {
    void* reservation = platform::reserve_memory(rdram_guard_below + rdram::reserved_size);
    uint8_t* const block = reservation != nullptr ? static_cast<uint8_t*>(reservation) + rdram_guard_below : nullptr;
    if (block != nullptr && !platform::commit_memory(block, rdram::committed_size)) {
        platform::release_memory(reservation, rdram_guard_below + rdram::reserved_size);
        // Nulling this sends a failed commit into the same error branch as a failed reservation.
        reservation = nullptr;
    }
    if (reservation == nullptr) {
        report_error("Failed to allocate memory!");
        return nullptr;
    }
    return block;
}

bool free_rdram(uint8_t* rdram) {
    // Null counts as a failure and is tested before the guard offset is subtracted.
    if (rdram == nullptr ||
        !platform::release_memory(rdram - rdram_guard_below, rdram_guard_below + rdram::reserved_size)) {
        platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "runtime",
                           "Failed to free rdram");
        return false;
    }
    return true;
}

} // namespace tavric
