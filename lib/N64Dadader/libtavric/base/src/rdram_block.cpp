#include "tavric/rdram_block.h"

#include <cstdio>

#include "platform/log.h"
#include "platform/virtual_memory.h"
#include "tavric/errors.h"
#include "tavric/rdram.h"

namespace tavric {

uint8_t* allocate_rdram() {
    void* block = platform::reserve_memory(rdram::reserved_size);
    if (block != nullptr && !platform::commit_memory(block, rdram::committed_size)) {
        platform::release_memory(block, rdram::reserved_size);
        block = nullptr;
    }
    if (block == nullptr) {
        report_error("Failed to allocate memory!");
        return nullptr;
    }
    return static_cast<uint8_t*>(block);
}

bool free_rdram(uint8_t* rdram) {
    if (!platform::release_memory(rdram, rdram::reserved_size)) {
        platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "runtime",
                           "Failed to free rdram");
        return false;
    }
    return true;
}

} // namespace tavric
