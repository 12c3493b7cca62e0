#pragma once
// The texture cache's two maps: the slots of cached textures (TextureMap) and the replacement
// images of the loaded texture packs (ReplacementMap), with the records that travel between the
// cache, its upload thread and its stream workers.
//
// A slot's index is what the shaders see, so a slot is reused but never moved. All per-slot data
// lives in parallel arrays so that the framebuffer renderer's per-frame copy is a handful of
// vector copies. Replacement images belong to the replacement map, which counts their bytes
// against a soft pool limit: a counted image that no slot references is idle and may be released,
// the one released longest ago first.
//
// No locks here: the texture cache holds its `textureMapMutex` around every call (see
// texture_cache.h for which members also need `replacementMutex`).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexil/file_system.h"
#include "vexil/low_mip_cache.h"
#include "vexil/rdp_records.h"
#include "vexil/replacement_database.h"
#include "vexil/texture.h"

namespace Vexil {

// One texture waiting for the upload thread.
struct TextureUpload {
    uint64_t hash = 0;
    uint64_t creationTime = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    TileDescriptor loadTile;
    std::vector<uint8_t> bytesTMEM; // a copy of the TMEM image, or empty
    bool decodeTMEM = false;        // also decode it into an RGBA texture
    YUVConversion conversion;       // of 16-bit YUV texels, when decoding
};

// One pack to load: a folder or a zip archive.
struct ReplacementDirectory {
    std::filesystem::path dirOrZipPath;
    std::string zipBasePath; // the folder inside an archive the pack starts at; empty for the root
};

// What the inspector shows of the loaded packs and of one texture's replacement, copied under
// the cache's lock so it never reads the pack state while a pack load or edit changes it.
struct ReplacementQuery {
    bool singleDirectory = false; // the packs are one folder: the database is editable
    uint32_t hashVersion = 0;     // the editable database's hash version
    ReplacementShift defaultShift = ReplacementShift::Half;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    std::vector<ReplacementDirectory> directories; // the loaded pack list, in load order
    // Per loaded pack, in load order: that pack's record of the asked hash, when it has one.
    std::vector<std::optional<ReplacementResolvedPath>> packRecords;
};

// A stream worker's job. Pushed at the back of the queue and taken from the back.
struct StreamRequest {
    uint32_t packIndex = 0;
    std::string relativePath; // '/' separators
    bool preload = false;     // queued by a pack load for a Preload path
};

// A stream worker's decoded image, already uploaded and left in the copy-destination layout.
struct StreamResult {
    std::unique_ptr<Texture> texture;
    uint32_t packIndex = 0;
    std::string relativePath;
    bool preload = false;
};

struct LoadedReplacement {
    uint32_t packIndex = 0;
    std::string relativePath;
    std::unique_ptr<Texture> texture;
    uint32_t references = 0;                    // slots holding a reference
    std::list<Texture*>::iterator idleIterator; // position in idleTextures, or its end
};

struct ReplacementMap {
    // Images in memory by key (see keyOf).
    std::unordered_map<uint64_t, LoadedReplacement> loadedTextures;
    // The key of every counted image. Preloaded images are not in here, and are never released.
    std::unordered_map<const Texture*, uint64_t> textureEntries;
    // Counted images no slot references, most recently released first.
    std::list<Texture*> idleTextures;
    std::vector<uint32_t> hashVersions; // the distinct hash versions of the indexed packs, ascending
    LowMipTextureMap lowMipTextures;
    std::vector<std::unique_ptr<FileSystem>> fileSystems;       // one per loaded pack, in pack order
    std::vector<ReplacementResolvedPaths> resolvedPaths;        // per pack
    std::vector<uint32_t> packHashVersions;                     // per pack; outside 1 to 5: the pack has no index
    std::vector<std::unordered_set<std::string>> streamedPaths; // per pack: paths requested from the workers
    // Per pack: lookups waiting for a streamed image, by its path.
    std::vector<std::unordered_multimap<std::string, ReplacementResolvedPath>> pendingStreams;
    std::vector<ReplacementDirectory> directories; // the loaded pack list
    uint64_t usedBytes = 0;                        // images in use: referenced, preloaded and low-mip ones
    uint64_t cachedBytes = 0;                      // every image held
    uint64_t cachedBytesLimit = 0;
    ReplacementDatabase database; // the editable database of a pack loaded as the one folder
    bool singleDirectory = false;
    // The folder's "vexil.json" could not be read (or holds hashes of a version not indexed):
    // `database` does not stand for it, and saving would replace it.
    bool databaseUnread = false;

    // XXH3-64 of the pack index (4 bytes, little-endian) followed by the path's bytes.
    static uint64_t keyOf(uint32_t packIndex, const std::string& relativePath);

    // Enters an image under (packIndex, relativePath) and returns the image the map holds there.
    // A counted one starts idle and adds its size to cachedBytes. When the key is taken already,
    // the image there stays (slots may show it) and `texture` goes to `released`.
    Texture* addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t packIndex, const std::string& relativePath,
                              bool counted, std::vector<std::unique_ptr<Texture>>& released);
    Texture* getFromRelativePath(uint32_t packIndex, const std::string& relativePath) const;
    // Whether references are counted on the image (it was entered counted and is still held).
    bool isCounted(const Texture* texture) const;
    // Both do nothing for an image that is not counted.
    void incrementReference(Texture* texture);
    void decrementReference(Texture* texture);
    // Releases idle images, the one released longest ago first, while cachedBytes is above the
    // limit; their paths may be streamed again.
    void evictCached(std::vector<std::unique_ptr<Texture>>& released);
    // Releases every loaded and low-mip image and forgets the pack list's derived state (see the
    // cache's clear); the file systems, resolved paths and the limit are the caller's to handle.
    void reset(std::vector<std::unique_ptr<Texture>>& released);
};

struct TextureMap {
    struct AccessEntry {
        uint32_t slot = 0;
        uint64_t lastUse = 0;
    };
    using AccessIterator = std::list<AccessEntry>::iterator;

    std::unordered_map<uint64_t, uint32_t> hashMap;
    // Parallel arrays by slot.
    std::vector<Texture*> textures;                          // owned; null in a free slot
    std::vector<std::array<float, 3>> textureDimensions;     // width, height, 1
    std::vector<Texture*> replacements;                      // owned by the replacement map; null without one
    std::vector<std::array<float, 3>> replacementDimensions; // width, height, mip levels
    std::vector<bool> replacementShiftHalf;
    std::vector<bool> replacementReferenced;         // the slot holds a reference on its replacement
    std::vector<std::array<float, 2>> textureScales; // replacement size over texture size; (1, 1) without one
    std::vector<uint64_t> hashes;                    // 0 in a free slot
    std::vector<uint32_t> freeSlots;                 // reused last in, first out
    std::vector<uint32_t> versions;                  // changes whenever what the slot shows changes
    std::vector<uint64_t> creationTimes;
    uint32_t changeCounter = 0;
    std::list<AccessEntry> accessList;           // most recently used first
    std::vector<AccessIterator> accessIterators; // accessList.end() for a free slot
    // Released textures, deleted when the cache's lock count next falls to 0.
    std::vector<std::unique_ptr<Texture>> evictedTextures;
    ReplacementMap replacementMap;
    // While true, frames show replacements: each frame takes it once, with its copy of the map, and
    // passes that to `use` (the F4 hot key flips it). Any thread.
    std::atomic<bool> replacementMapEnabled{true};

    TextureMap() = default;
    // Deletes the slots' textures; the evicted ones and the replacement map go with their members.
    ~TextureMap();
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;

    uint32_t slotCount() const { return uint32_t(textures.size()); }

    // Puts `texture` into the most recently freed slot, or a new one. A hash that is cached already
    // keeps its slot: the slot's previous texture and replacement are released, as by eviction.
    void add(uint64_t hash, uint64_t creationTime, std::unique_ptr<Texture> texture);
    // Sets the replacement of the hash's slot. The same replacement again changes only the shift
    // bit. With `referenced`, the slot holds a reference on it.
    void replace(uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced);
    // Looks the hash up and marks it used at `time` (a slot's last use never goes back). False with
    // index 0 and scale (1, 1) for a hash that is not cached; the dimensions and hasReplacement are
    // then left as they were. The slot's replacement is reported only while `replacementsShown`:
    // a frame passes the switch it took with its copy of the map, so that what it describes and
    // what it binds agree.
    bool use(uint64_t hash, uint64_t time, bool replacementsShown, uint32_t& textureIndex, float (&textureScale)[2],
             float (&textureDimensions)[3], bool& hasReplacement, bool& hasMipmaps, bool& shiftHalf);
    // Frees the slots unused for their threshold (time in use, held to 128 to 2048) before `now`,
    // walking from the least recently used; stops at the first one used at `now`. Their textures
    // go to evictedTextures, their hashes to evictedHashes; each freed slot's version and the change
    // counter change, so that whoever bound a slot's texture learns that it is gone.
    bool evict(uint64_t now, std::vector<uint64_t>& evictedHashes);

private:
    uint32_t takeSlot();
    // Clears the slot's replacement, dropping its reference.
    void dropReplacement(uint32_t slot);
};

} // namespace Vexil
