// The texture bridge and texture dumping.

#include "vexil/texture_manager.h"

#define XXH_STATIC_LINKING_ONLY // XXH3_state_t is kept on the stack
#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include "vexil/texture_cache.h"
#include "vexil/texture_hash.h"

namespace Vexil {

namespace {

// Shifts of 32 bits or more give 0, as the wider arithmetic they stand for would after truncation.
uint32_t shiftLeft(uint32_t value, uint32_t shift) { return shift < 32 ? value << shift : 0; }

// The count can be an unsigned difference such as 4 - siz, which wraps to a huge number when siz
// is above 4; the result is then 0 instead of undefined behaviour.
uint32_t shiftRight(uint32_t value, uint32_t shift) { return shift < 32 ? value >> shift : 0; }

const char* loadTypeName(LoadOperationType type) {
    switch (type) {
    case LoadOperationType::Block: return "Block";
    case LoadOperationType::TLUT: return "TLUT";
    default: return "Tile";
    }
}

// The match is on the exact value, so a nonzero tlut other than these two is also named "None",
// although dumpTexture still writes palette files for it.
const char* tlutName(uint32_t tlut) {
    const TLUTFormat format = tlut == 0xC000   ? TLUTFormat::IA16
                              : tlut == 0x8000 ? TLUTFormat::RGBA16
                                               : TLUTFormat::None;
    switch (format) {
    case TLUTFormat::RGBA16: return "RGBA16";
    case TLUTFormat::IA16: return "IA16";
    default: return "None";
    }
}

// An existing file is overwritten. A path that can't be opened, for instance because its directory
// doesn't exist, is skipped without an error.
void writeBytes(const std::filesystem::path& path, const uint8_t* bytes, uint64_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file.is_open()) {
        file.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
    }
}

void writeJSON(const std::filesystem::path& path, const nlohmann::json& json) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file.is_open()) {
        file << json.dump(4) << '\n';
    }
}

// json["tile"] and json["texture"] create null members, which the two helpers then turn into
// objects.
nlohmann::json loadToJSON(const LoadOperation& load) {
    nlohmann::json json = nlohmann::json::object();
    tileToJSON(load.tile, json["tile"]);
    json["type"] = loadTypeName(load.type);
    textureImageToJSON(load.texture, json["texture"]);
    return json;
}

// Writes `size` bytes of game memory from `start`, unless the range leaves it.
void writeGameMemory(const std::filesystem::path& path, const TextureBridgeState& state, uint32_t start,
                     uint32_t size) {
    // The sum is taken in 64 bits because it could wrap in 32: start 0xFFFFFFF0 with size 0x20
    // would become 0x10 and pass the check. A range that doesn't fit is dropped whole, not
    // shortened.
    if (state.rdram == nullptr || uint64_t(start) + size > state.rdramSize) {
        return;
    }
    writeBytes(path, state.rdram + start, size);
}

} // namespace

// Replaces whatever json held. The fields are written as stored, so uls, ult, lrs and lrt keep the
// two low bits that dumpTexture shifts away.
void tileToJSON(const TileDescriptor& tile, nlohmann::json& json) {
    json = nlohmann::json::object();
    json["fmt"] = uint32_t(tile.fmt);
    json["siz"] = uint32_t(tile.siz);
    json["line"] = uint32_t(tile.line);
    json["tmem"] = uint32_t(tile.tmem);
    json["palette"] = uint32_t(tile.palette);
    json["cms"] = uint32_t(tile.cms);
    json["cmt"] = uint32_t(tile.cmt);
    json["masks"] = uint32_t(tile.masks);
    json["maskt"] = uint32_t(tile.maskt);
    json["shifts"] = uint32_t(tile.shifts);
    json["shiftt"] = uint32_t(tile.shiftt);
    json["uls"] = uint32_t(tile.uls);
    json["ult"] = uint32_t(tile.ult);
    json["lrs"] = uint32_t(tile.lrs);
    json["lrt"] = uint32_t(tile.lrt);
}

void textureImageToJSON(const TextureImage& textureImage, nlohmann::json& json) {
    json = nlohmann::json::object();
    json["address"] = textureImage.address;
    json["fmt"] = uint32_t(textureImage.fmt);
    json["siz"] = uint32_t(textureImage.siz);
    json["width"] = uint32_t(textureImage.width);
}

// Returns the key under which the cache knows this texture. The first sight of a key queues an
// upload; later calls just mark the texture as used at time.
uint64_t TextureManager::uploadTMEM(const TextureBridgeState& state, const TileDescriptor& tile,
                                    TextureCache& textureCache, uint64_t time, uint16_t width, uint16_t height,
                                    uint32_t tlut, const YUVConversion& conversion) {
    uint64_t hash = hashTMEM(state.tmem, tile, width, height, tlut, 5);
    // For this format the conversion is part of the identity: the same texels with other
    // coefficients need another upload. The TMEM hash becomes the seed, so the final key depends
    // on both.
    if (tile.fmt == 1 && tile.siz == 2) {
        const int32_t words[5] = {conversion.enabled ? 1 : 0, conversion.k[0], conversion.k[1], conversion.k[2],
                                  conversion.k[3]};
        hash = XXH3_64bits_withSeed(words, sizeof(words), hash);
    }
    // hashSet stands for what the cache has been given. If an evicted hash stayed in it, this
    // branch would be taken and no new upload would be queued; removeHashes prevents that.
    if (hashSet.count(hash) != 0) {
        uint32_t textureIndex = 0;
        textureCache.useTextureIndex(hash, time, textureIndex);
    } else {
        // Inserted as soon as the upload is queued, so a second call before the upload has
        // finished doesn't queue it again.
        hashSet.insert(hash);
        textureCache.queueUpload(hash, time, state.tmem, TMEMSize, width, height, tlut, tile, true, conversion);
    }
    // Runs on hits too, so a texture uploaded before a dump directory was set is still dumped at
    // its next use. dumpTexture filters out repeats itself.
    if (!state.dumpDirectory.empty()) {
        dumpTexture(hash, state, tile, width, height, tlut);
    }
    return hash;
}

// Keys the texture by a range of TMEM bytes instead of by a decoded tile. tile and tlut serve just
// the dump; the cache gets an empty descriptor and a tlut of 0.
uint64_t TextureManager::uploadRawTMEM(const TextureBridgeState& state, const TileDescriptor& tile,
                                       TextureCache& textureCache, uint64_t time, uint16_t offset, uint16_t length,
                                       uint16_t width, uint16_t height, uint32_t tlut) {
    // A range that runs past TMEM (the last 4-bit palette's 256 bytes) hashes the part inside it.
    const uint32_t begin = std::min<uint32_t>(offset, TMEMSize);
    // Both ends are clamped to the same limit, so end is not below begin. An offset beyond TMEM
    // gives an empty range, and the trailer alone decides the hash.
    const uint32_t end = std::min<uint32_t>(uint32_t(offset) + length, TMEMSize);
    // Holds the unclamped offset and length, so equal bytes at different places get different
    // keys. Writing the bytes out low first keeps the hash independent of host byte order: offset
    // 0x0800 and length 0x0100 give 00 08 00 01.
    const uint8_t trailer[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(length), uint8_t(length >> 8)};
    XXH3_state_t hashState;
    XXH3_64bits_reset(&hashState);
    XXH3_64bits_update(&hashState, state.tmem + begin, end - begin);
    XXH3_64bits_update(&hashState, trailer, sizeof(trailer));
    const uint64_t hash = XXH3_64bits_digest(&hashState);

    if (hashSet.count(hash) != 0) {
        uint32_t textureIndex = 0;
        textureCache.useTextureIndex(hash, time, textureIndex);
    } else {
        hashSet.insert(hash);
        textureCache.queueUpload(hash, time, state.tmem, TMEMSize, width, height, 0, TileDescriptor(), false);
    }
    // Sizes outside 1 to 4096 skip just the dump; the texture has been queued or marked as used by
    // now.
    if (!state.dumpDirectory.empty() && width >= 1 && width <= 4096 && height >= 1 && height <= 4096) {
        dumpTexture(hash, state, tile, width, height, tlut);
    }
    return hash;
}

// Here the caller supplies the hash. An unknown one is registered with a null pointer and 0 bytes,
// so the entry has a size but no pixels, and nothing is dumped.
void TextureManager::useHash(const TextureBridgeState&, TextureCache& textureCache, uint64_t time, uint16_t width,
                             uint16_t height, uint64_t hash) {
    if (hashSet.count(hash) != 0) {
        uint32_t textureIndex = 0;
        textureCache.useTextureIndex(hash, time, textureIndex);
        return;
    }
    hashSet.insert(hash);
    textureCache.queueUpload(hash, time, nullptr, 0, width, height, 0, TileDescriptor(), false);
}

// Has to be given the hashes the cache evicts, such as those listed by TextureMap::evict, so that
// their next use queues an upload again. dumpedHashSet is left alone, so a returning texture isn't
// dumped twice.
void TextureManager::removeHashes(const std::vector<uint64_t>& hashes) {
    for (uint64_t hash : hashes) {
        hashSet.erase(hash);
    }
}

void TextureManager::dumpTexture(uint64_t hash, const TextureBridgeState& state, const TileDescriptor& tile,
                                 uint16_t width, uint16_t height, uint32_t tlut) {
    // The hash is marked before anything is written, so a dump whose files could not be opened is
    // not tried again.
    if (!dumpedHashSet.insert(hash).second) {
        return;
    }
    char baseName[40];
    // 16 zero-padded hex digits, ".v5" and the terminator take 20 of the 40 bytes. The 5 is the
    // same number uploadTMEM passes to hashTMEM.
    std::snprintf(baseName, sizeof(baseName), "%016" PRIx64 ".v%u", hash, 5u);
    const auto pathOf = [&](const char* suffix) { return state.dumpDirectory / (std::string(baseName) + suffix); };

    writeBytes(pathOf(".tmem"), state.tmem, TMEMSize);

    // The game-memory range the texture was loaded from, in unsigned 32-bit arithmetic.
    if (tile.tmem < LoadOperationCount) {
        // Loads are recorded by the TMEM address they wrote to, so the tile's own address finds
        // the load that filled it.
        const LoadOperation& load = state.lastLoadOperations[tile.tmem];
        // Bytes per row: siz 0 is half a byte per texel, and each step doubles it. A width of 320
        // with siz 2 gives 320 << 2 >> 1 = 640.
        const uint32_t rowBytes = shiftLeft(load.texture.width, load.texture.siz) >> 1;
        const uint32_t columnBytes = shiftLeft(uint32_t(load.tile.uls) >> 2, load.texture.siz) >> 1;
        const uint32_t address = load.texture.address;
        uint32_t start = address;
        // A load that is neither Tile nor Block keeps these defaults, and its size then comes from
        // the drawn area alone.
        uint32_t length = 0;
        uint32_t stride = rowBytes;
        if (load.type == LoadOperationType::Tile) {
            start = address + columnBytes + (uint32_t(load.tile.ult) >> 2) * rowBytes;
            // Tile coordinates are in quarter texels and the last row is included. With ult 8, lrt
            // 124 and 640-byte rows, this is (31 - 2 + 1) * 640 = 19200 bytes, starting 2 rows
            // down.
            length = ((uint32_t(load.tile.lrt) >> 2) - (uint32_t(load.tile.ult) >> 2) + 1) * rowBytes;
        } else if (load.type == LoadOperationType::Block) {
            start = address + columnBytes + uint32_t(load.tile.ult) * rowBytes;
            // For a block, lrs is the last texel, and the shift turns texels into 8-byte words.
            // With uls 0, lrs 1023 and siz 2: 1023 >> 2 = 255, and 255 * 8 + 8 = 2048 bytes.
            length = shiftRight(uint32_t(load.tile.lrs) - uint32_t(load.tile.uls), 4u - load.tile.siz) * 8 + 8;
            // The tile's line is counted in 8-byte words. The larger value is taken because a
            // block load's image width need not match the rows that are drawn.
            stride = std::max(rowBytes, uint32_t(tile.line) * 8);
        }
        const uint32_t drawnRowBytes = shiftLeft(width, tile.siz) >> 1;
        // Covers both what was loaded and what is drawn, whichever is larger. With the 19200 bytes
        // above, a height of 32 and a stride of 640, the drawn area wins with 20480.
        const uint32_t size = std::max(length, uint32_t(height) * std::max(drawnRowBytes, stride));
        if (size != 0) {
            writeGameMemory(pathOf(".rice.rdram"), state, start, size);
            // Written even when writeGameMemory refused the range, so the JSON may exist without
            // its .rdram file.
            writeJSON(pathOf(".rice.json"), loadToJSON(load));
        }
    }

    if (tlut != 0) {
        // Palettes start at TMEM word 256. With siz 0 the tile picks one of several, 16 words
        // apart: palette 3 is found at 256 + 48 = 304.
        const uint32_t word = tile.siz == 0 ? 256 + 16 * uint32_t(tile.palette) : 256;
        if (word < LoadOperationCount) {
            const LoadOperation& palette = state.lastLoadOperations[word];
            const uint32_t rowBytes = shiftLeft(palette.texture.width, palette.texture.siz) >> 1;
            // Full rows before the last one, then the part of the last row with its end included.
            // One row with uls 0 and lrs 60 gives 15 * 8 + 8 = 128 bytes.
            const uint32_t length = ((uint32_t(palette.tile.lrt) >> 2) - (uint32_t(palette.tile.ult) >> 2)) * rowBytes +
                                    ((uint32_t(palette.tile.lrs) >> 2) - (uint32_t(palette.tile.uls) >> 2)) * 8 + 8;
            const uint32_t start = palette.texture.address +
                                   (shiftLeft(uint32_t(palette.tile.uls) >> 2, palette.texture.siz) >> 1) +
                                   (uint32_t(palette.tile.ult) >> 2) * rowBytes;
            // Because of the added 8, a length of 0 needs a wrapped difference, such as lrs one
            // texel before uls on a single row.
            if (length != 0) {
                writeGameMemory(pathOf(".rice.palette.rdram"), state, start, length);
            }
            writeJSON(pathOf(".rice.palette.json"), loadToJSON(palette));
        }
    }

    // Records how the texture was drawn, which the raw TMEM bytes alone don't tell.
    nlohmann::json description = nlohmann::json::object();
    tileToJSON(tile, description["tile"]);
    description["width"] = uint32_t(width);
    description["height"] = uint32_t(height);
    description["tlut"] = tlutName(tlut);
    writeJSON(pathOf(".tile.json"), description);
}

} // namespace Vexil
