// The GPU half of the texture pool: the textures and sets of a new entry.
#include "vexil/texture_pool.h"

#include "trelm/render_texture_desc.h"
#include "vexil/descriptor_sets.h"
#include "vexil/render_target.h"
#include "vexil/render_worker.h"

namespace Vexil {

namespace {

// Adding 31 and clearing the low five bits rounds up to a multiple of 32: 32 stays 32, while 33
// becomes 64.
uint32_t roundUp32(uint32_t value) {
    // A texture needs a pixel in each dimension; an empty request still takes 32.
    return uint32_t(((uint64_t(value == 0 ? 1 : value) + 31) & ~uint64_t(31)));
}

std::unique_ptr<trelm::RenderTexture> makeTexture(RenderWorker* worker, uint32_t width, uint32_t height,
                                                  trelm::RenderFormat format) {
    return worker->device->createTexture(trelm::texture2DDesc(
        width, height, format, trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS));
}

} // namespace

// Hands out a free entry of the same kind and rounded size, or builds a new one. Requests for 33
// and 60 pixels both round to 64, so they can share an entry once it is free. A reused entry keeps
// its textures, sets and old pixels, as nothing is cleared here.
TexturePoolEntry& TexturePool::get(RenderWorker* worker, uint32_t kind, uint32_t width, uint32_t height,
                                   bool highPrecisionColor) {
    const uint32_t roundedWidth = roundUp32(width);
    const uint32_t roundedHeight = roundUp32(height);
    for (auto& [id, entry] : entries) {
        if (!entry.inUse && entry.kind == kind && entry.width == roundedWidth && entry.height == roundedHeight) {
            entry.inUse = true;
            return entry;
        }
    }
    const uint64_t id = nextId++;
    TexturePoolEntry& entry = entries[id];
    entry.id = id;
    entry.kind = kind;
    entry.width = roundedWidth;
    entry.height = roundedHeight;
    // Any nonzero kind stores one float per pixel; kind 0 takes the colour buffer's format.
    const trelm::RenderFormat valueFormat =
        kind != 0 ? trelm::R32_FLOAT : RenderTarget::colorBufferFormat(highPrecisionColor);
    entry.valueTexture = makeTexture(worker, roundedWidth, roundedHeight, valueFormat);
    entry.maskTexture = makeTexture(worker, roundedWidth, roundedHeight, trelm::R8_UINT);

    // The one value texture fills both the colour and depth slots, so the same set layout serves
    // either kind. The layout named here must be the texture's actual one when the set is used for
    // drawing.
    FramebufferChangePoolMultisampleDescriptorSet drawSet(worker->device);
    drawSet.descriptorSet->setTexture(drawSet.gColor, entry.valueTexture.get(),
                                      trelm::RenderTextureLayout::SHADER_READ);
    drawSet.descriptorSet->setTexture(drawSet.gDepth, entry.valueTexture.get(),
                                      trelm::RenderTextureLayout::SHADER_READ);
    drawSet.descriptorSet->setTexture(drawSet.gBoolean, entry.maskTexture.get(),
                                      trelm::RenderTextureLayout::SHADER_READ);
    // Moving the set out keeps it alive after the local wrapper is destroyed.
    entry.drawSet = std::move(drawSet.descriptorSet);
    // The same two textures again, now in the general layout that shader writes need.
    FramebufferChangePoolDescriptorSet writeSet(worker->device);
    writeSet.descriptorSet->setTexture(writeSet.gOutputChangeColor, entry.valueTexture.get(),
                                       trelm::RenderTextureLayout::GENERAL);
    writeSet.descriptorSet->setTexture(writeSet.gOutputChangeDepth, entry.valueTexture.get(),
                                       trelm::RenderTextureLayout::GENERAL);
    writeSet.descriptorSet->setTexture(writeSet.gOutputChangeBoolean, entry.maskTexture.get(),
                                       trelm::RenderTextureLayout::GENERAL);
    entry.writeSet = std::move(writeSet.descriptorSet);
    // Marked taken before it is returned, so a later request of the same size can't receive it
    // while it is still in use.
    entry.inUse = true;
    return entry;
}

} // namespace Vexil
