#pragma once
// The texture bridge between display-list interpretation and the texture cache. For each texture a
// draw samples it hashes the TMEM bytes the draw reads, hands every hash it has not handed over yet
// to the cache with the TMEM image to upload, and marks known hashes used. It forgets a hash when the
// cache evicts it. While dumping is on, every new texture is also written once to the dump folder
// as files a pack author can identify it by: the TMEM image, the game memory it was loaded from,
// and JSON descriptions of the load and the tile.
//
// Game memory and the load records are outside input: a dump never reads outside `rdram` (a range
// that leaves it is not written) nor outside the 512 load records, and a raw TMEM hash never reads
// outside TMEM.
//
// Called on the thread that interprets display lists (the Gfx Thread); no locks.

#include <cstdint>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexil/rdp_records.h"

namespace Vexil {

class TextureCache;

// What the bridge reads of the display-list state.
struct TextureBridgeState {
    const uint8_t* rdram = nullptr; // game memory as stored
    uint64_t rdramSize = 0;         // bytes of it that may be read
    const uint8_t* tmem = nullptr;  // the RDP's 4096 bytes of TMEM
    // The RDP's 512 records: the last load whose destination tile started at each TMEM word.
    const LoadOperation* lastLoadOperations = nullptr;
    // Dumping is on while not empty; written only by the inspector, on the same thread.
    std::filesystem::path dumpDirectory;
};

enum class TLUTFormat : uint32_t { None = 0, RGBA16 = 1, IA16 = 2 };

// The tile's fields as unsigned numbers, by their names.
void tileToJSON(const TileDescriptor& tile, nlohmann::json& json);
// The texture image's "address", "fmt", "siz" and "width".
void textureImageToJSON(const TextureImage& textureImage, nlohmann::json& json);

class TextureManager {
public:
    static constexpr uint32_t TMEMSize = 4096;
    static constexpr uint32_t LoadOperationCount = 512;

    std::unordered_set<uint64_t> hashSet;       // hashes handed to the texture cache
    std::unordered_set<uint64_t> dumpedHashSet; // hashes dumped since dumping last started

    // The version 5 TMEM hash of the texture drawn through `tile`; queues a new one with the whole
    // TMEM image for decoding, and dumps it while dumping is on. A 16-bit YUV tile decodes with
    // the draw's conversion, so that conversion is part of its hash (the TMEM hash seeded XXH3 of
    // the conversion's five words): one image converted two ways is two textures.
    uint64_t uploadTMEM(const TextureBridgeState& state, const TileDescriptor& tile, TextureCache& textureCache,
                        uint64_t time, uint16_t width, uint16_t height, uint32_t tlut,
                        const YUVConversion& conversion = {});
    // The XXH3-64 of the `length` TMEM bytes from `offset` (those that lie inside TMEM) followed by
    // offset and length as two little-endian u16; queues a new one with the whole TMEM image and no
    // decoding. Dumps only while 1 <= width, height <= 4096.
    uint64_t uploadRawTMEM(const TextureBridgeState& state, const TileDescriptor& tile, TextureCache& textureCache,
                           uint64_t time, uint16_t offset, uint16_t length, uint16_t width, uint16_t height,
                           uint32_t tlut);
    // Marks a known hash used, or registers it with the cache without pixels. Never dumps.
    void useHash(const TextureBridgeState& state, TextureCache& textureCache, uint64_t time, uint16_t width,
                 uint16_t height, uint64_t hash);
    // Forgets hashes the cache evicted, so their next draw queues them again.
    void removeHashes(const std::vector<uint64_t>& hashes);
    // Writes the texture's files into the dump folder, once per hash since dumping last started.
    // Files that cannot be written are skipped without a message.
    void dumpTexture(uint64_t hash, const TextureBridgeState& state, const TileDescriptor& tile, uint16_t width,
                     uint16_t height, uint32_t tlut);
};

} // namespace Vexil
