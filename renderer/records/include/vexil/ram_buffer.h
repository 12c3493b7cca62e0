#pragma once
// Game-memory bytes of framebuffers copied while a workload is recorded, each range with the
// record that finds it again. Owned by a workload slot and reset with it; storage is kept.

#include <cstdint>
#include <vector>

namespace Vexil {

struct RAMBufferEntry {
    uint32_t pairIndex = 0; // framebuffer pair (snapshot) the bytes were taken for
    uint32_t address = 0;   // rdram address of the first byte
    uint32_t offset = 0;    // into bytes
    uint32_t length = 0;
};

struct RAMBuffer {
    std::vector<uint8_t> bytes;
    uint32_t usedSize = 0;
    std::vector<RAMBufferEntry> entries;

    void reset();
    // Copies length bytes from source after the used bytes, growing the storage to 1.5 times the
    // need when it is too small, and records the range.
    void append(uint32_t pairIndex, uint32_t address, const void* source, uint32_t length);
    // The last range taken for `address` whose pair index is not above `pairIndex`; null when none.
    const RAMBufferEntry* find(uint32_t pairIndex, uint32_t address) const;
    const uint8_t* bytesOf(const RAMBufferEntry& entry) const { return bytes.data() + entry.offset; }
};

} // namespace Vexil
