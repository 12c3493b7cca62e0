#pragma once
// Shared between the sources of the OS emulation; not part of its interface.

#include <cstdint>
#include <cstdio>

#include "moravex/counted_queue.h"
#include "platform/log.h"
#include "tavric/rdram.h"

namespace moravex {

// The direct-mapped segments (0x80000000 to 0xBFFFFFFF) and the physical address behind an
// address; other addresses pass through unchanged.
inline bool is_direct_mapped(uint32_t address) {
    return address >= tavric::rdram::base_address && address <= 0xBFFFFFFFu;
}
inline uint32_t physical_address(uint32_t address) {
    return is_direct_mapped(address) ? address & 0x1FFFFFFFu : address;
}

// Whether a record the game hands over lies in committed game memory; says so on standard error
// when it does not. For records that the runtime's own threads read later (a VI mode, a task, a
// timer): a bad address from the game must not fault those threads.
inline bool game_record_in_rdram(uint32_t address, uint32_t size, const char* what) {
    if (tavric::rdram::in_range(address, size)) {
        return true;
    }
    platform::log_warning("moravex", "moravex: {} at 0x{:08X} lies outside RDRAM and is ignored", what, address);
    return false;
}

// A record or buffer that game code (or a mod) hands a host replacement, which the replacement reads
// or writes: when [address, address + size) does not lie whole in committed game memory, or the
// address is not a multiple of `alignment`, the program ends through the fatal-error path naming
// the replacement (`function`, the host function's name) and the address. Checked before anything
// is touched, so a bad pointer never faults the host process.
void require_game_pointer(uint32_t address, uint64_t size, uint32_t alignment, const char* function, const char* what);

// The same for a message queue record and its ring of messages.
void require_message_queue(const uint8_t* rdram, uint32_t mq, const char* function);

} // namespace moravex
