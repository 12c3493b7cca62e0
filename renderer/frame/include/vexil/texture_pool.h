#pragma once
// Pooled textures that receive game-memory pixels of framebuffers: the change textures of a
// workload and the textures of tile copies. Entries are lent out by id and given back by clearing
// their use mark; the textures stay for reuse. One thread at a time.

#include <cstdint>
#include <map>
#include <memory>

#include "trelm/render_interface.h"

namespace Vexil {

struct TexturePoolEntry {
    uint64_t id = 0;
    uint32_t kind = 0;  // 0 colour, anything else depth
    uint32_t width = 0;  // multiples of 32
    uint32_t height = 0;
    std::unique_ptr<trelm::RenderTexture> valueTexture;
    std::unique_ptr<trelm::RenderTexture> maskTexture;
    // Declared after the textures they bind, so they are destroyed first.
    std::unique_ptr<trelm::RenderDescriptorSet> drawSet;
    std::unique_ptr<trelm::RenderDescriptorSet> writeSet;
    bool inUse = false;
};

struct TexturePool {
    std::map<uint64_t, TexturePoolEntry> entries;
    uint64_t nextId = 0;

    // Clears every use mark.
    void resetUse();
    // Clears the use mark of the entry with that id; an unknown id does nothing.
    void release(uint64_t id);
};

}  // namespace Vexil
