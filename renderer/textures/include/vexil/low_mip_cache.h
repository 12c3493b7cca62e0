#pragma once
// A texture pack's low-mip cache, the file "vexil-low-mip-cache.bin" in its root: the smallest mips
// of many of its images, already laid out for a texture copy, shown while the full image streams.
//
// The file is a run of records without a file header, all integers little-endian u32:
//   0 "LOMC", 4 version (0 to 3, all read alike), 8 width, 12 height, 16 DXGI format, 20 mip count n,
//   24 path length L, 28 n mip sizes (largest first), 28 + 4n n row pitches, 28 + 8n the path (UTF-8,
//   '\' read as '/'), then each mip at the next file offset that is a multiple of 512. The next
//   record follows the last mip's last byte.
//
// The file comes from downloaded packs: a record that passes the end of the file, names a format
// the renderer has no render format for (or one the shaders cannot sample as floats), has a row
// pitch that is not a multiple of 256, rows too narrow for its width, or a size no texture can have
// (or the device cannot make) rejects the whole file, before anything is created.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "trelm/render_interface.h"
#include "vexil/texture.h"

namespace Vexil {

inline constexpr const char* LowMipCacheFilename = "vexil-low-mip-cache.bin";

struct LowMipTexture {
    std::unique_ptr<Texture> texture; // memorySize: the sum of its mip sizes
    bool transitioned = false;        // moved to the shader-read layout by the upload thread
};

// By the image's path inside the pack, '/' separators.
using LowMipTextureMap = std::unordered_map<std::string, LowMipTexture>;

// Copies the file's `size` bytes into a new upload buffer in the caller's slot, makes a texture
// for each record whose path `lowMipTextures` does not hold yet (a path twice in the file: the
// later record), records one barrier call and the copies of every mip on `commandList`, adds the
// textures to the map and their bytes to `totalBytes`. Does not execute the list. False for a
// damaged file, with nothing created, recorded or added.
bool loadLowMipCache(trelm::RenderDevice* device, trelm::RenderCommandList* commandList, const uint8_t* bytes,
                     uint64_t size, std::unique_ptr<trelm::RenderBuffer>& uploadBuffer,
                     LowMipTextureMap& lowMipTextures, uint64_t& totalBytes);

} // namespace Vexil
