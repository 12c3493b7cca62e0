#pragma once
// Pooled textures that receive game-memory pixels of framebuffers: the change textures of a
// workload and the textures of tile copies. Entries are lent out by id and given back by clearing
// their use mark; the textures stay for reuse. One thread at a time.

#include <cstdint>
#include <map>
#include <memory>

#include "trelm/render_interface.h"

namespace Vexil {

struct RenderWorker;

struct TexturePoolEntry {
    uint64_t id = 0;
    uint32_t kind = 0;  // 0 colour, anything else depth
    uint32_t width = 0; // multiples of 32
    uint32_t height = 0;
    std::unique_ptr<trelm::RenderTexture> valueTexture;
    std::unique_ptr<trelm::RenderTexture> maskTexture;
    // Declared after the textures they bind, so they are destroyed first. The draw set binds the
    // value texture twice and the mask texture in the shader-read layout (the change draws' set),
    // the write set the same three in the general layout (the change passes' set 1).
    std::unique_ptr<trelm::RenderDescriptorSet> drawSet;
    std::unique_ptr<trelm::RenderDescriptorSet> writeSet;
    bool inUse = false;
};

struct TexturePool {
    std::map<uint64_t, TexturePoolEntry> entries;
    uint64_t nextId = 0;

    // Lends the first free entry in id order of this kind and size (both rounded up to multiples
    // of 32), or makes a new one with the worker's device: the value texture (R32_FLOAT for depth,
    // R16G16B16A16_UNORM or R8G8B8A8_UNORM by highPrecisionColor for colour), the mask texture
    // (R8_UINT), then the two sets over them. Part of vexil_frame, which owns the GPU half.
    TexturePoolEntry& get(RenderWorker* worker, uint32_t kind, uint32_t width, uint32_t height,
                          bool highPrecisionColor);
    // Clears every use mark.
    void resetUse();
    // Clears the use mark of the entry with that id; an unknown id does nothing.
    void release(uint64_t id);
};

} // namespace Vexil
