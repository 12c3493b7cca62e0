/*
 * Marks pooled textures unused while keeping their entries, and packs copied memory ranges end to
 * end in one byte array, indexed by entries searched newest first.
 */
#include <cstring>

#include "vexil/ram_buffer.h"
#include "vexil/texture_pool.h"

namespace Vexil {

void TexturePool::resetUse() {
    for (auto& [id, entry] : entries) {
        entry.inUse = false;
    }
}

void TexturePool::release(uint64_t id) {
    auto it = entries.find(id);
    if (it != entries.end()) {
        it->second.inUse = false;
    }
}

void RAMBuffer::reset() {
    usedSize = 0;
    entries.clear();
}

void RAMBuffer::append(uint32_t pairIndex, uint32_t address, const void* source, uint32_t length) {
    const size_t newSize = size_t(usedSize) + length;
    if (bytes.size() < newSize) {
        // A need of 100 bytes grows to 150; entries hold offsets, so they survive the move.
        bytes.resize(newSize + newSize / 2);
    }
    if (length > 0) {
        std::memcpy(bytes.data() + usedSize, source, length);
    }
    entries.push_back(RAMBufferEntry{pairIndex, address, usedSize, length});
    usedSize = uint32_t(newSize);
}

const RAMBufferEntry* RAMBuffer::find(uint32_t pairIndex, uint32_t address) const {
    // After appends for pairs 1 and 4 at one address, a lookup for pair 3 returns 1's entry.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->address == address && it->pairIndex <= pairIndex) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace Vexil
