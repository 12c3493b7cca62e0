#pragma once
// One cached texture: a TMEM upload (the raw bytes as a one-dimensional R8_UINT texture, and the
// decoded RGBA texture when asked for) or a replacement image from a texture pack.

#include <cstdint>
#include <memory>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/rdp_records.h"

namespace Vexil {

struct Texture {
    uint64_t creationTime = 0; // time stamp of its upload
    // A TMEM upload: the decoded R8G8B8A8_UNORM texture (only with decodeTMEM); a replacement:
    // the image. Drawn when present, else `tmem`.
    std::unique_ptr<trelm::RenderTexture> texture;
    std::unique_ptr<trelm::RenderTexture> tmem; // a TMEM upload: the uploaded bytes
    trelm::RenderFormat format = trelm::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    TileDescriptor loadTile;
    uint32_t mipmaps = 0;    // mip levels of a replacement image (0 for uploads)
    uint64_t memorySize = 0; // bytes a replacement counts in the pool (0 for uploads)
    std::vector<uint8_t> bytesTMEM;
    bool decodeTMEM = false;
};

} // namespace Vexil
