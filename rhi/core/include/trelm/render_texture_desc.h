// The description of a plain 2D texture, the shape most of the renderer's textures take.
#pragma once

#include <cstdint>

#include "trelm/render_types.h"

namespace trelm {

// A 2D texture of `width` x `height` texels in `format` with `mipLevels` levels: one layer, one
// sample, placed (not committed), no clear value. Callers set what differs on the result.
inline RenderTextureDesc texture2DDesc(uint32_t width, uint32_t height, RenderFormat format,
                                       RenderTextureFlags flags = RenderTextureFlag::NONE, uint32_t mipLevels = 1) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = mipLevels;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

} // namespace trelm
