/*
 * Loads an image into a local ImageTexture, then hands its contents to a heap-allocated Texture
 * that the caller owns.
 */
#include "vexil/texture_decoding.h"

namespace Vexil {

std::unique_ptr<Texture> loadTextureFromBytes(trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                                              const std::vector<uint8_t>& bytes,
                                              std::unique_ptr<trelm::RenderBuffer>& uploadBuffer) {
    ImageTexture image;
    // A failed load gives the caller null. The caller owns uploadBuffer, so what it holds outlives
    // this call.
    if (!loadImageFromBytes(image, device, commandList, bytes, uploadBuffer)) {
        return nullptr;
    }
    auto texture = std::make_unique<Texture>();
    // Moved, not copied: the local image is destroyed on return.
    texture->texture = std::move(image.texture);
    texture->format = image.format;
    texture->width = image.width;
    texture->height = image.height;
    texture->mipmaps = image.mipmaps;
    texture->memorySize = image.memorySize;
    return texture;
}

} // namespace Vexil
