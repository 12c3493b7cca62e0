// The texture cache's construction, its display-list and frame side, and the replacement lookup.

#include "vexil/texture_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/thread.h"
#include "vexil/descriptor_sets.h"
#include "vexil/render_worker.h"
#include "vexil/texture_hash.h"

namespace Vexil {

namespace {

// Size of a TMEM image in bytes: the most queueUpload copies, and the least findReplacement needs
// before it hashes an image again.
constexpr uint32_t TMEMSize = 4096;

} // namespace

// The command list and its fence come from the copy worker, the semaphore and the upload pool from
// the direct worker's device. The threads started here keep a pointer to this cache, so it must
// stay at its address until the destructor has joined them.
TextureCache::TextureCache(RenderWorker* direct, RenderWorker* copy, uint32_t streamThreadCount,
                           const ShaderLibrary* library, bool startUploadThread)
    : shaderLibrary(library), directWorker(direct), copyWorker(copy) {
    copyCommandList = copy->commandQueue->createCommandList();
    copyCommandFence = copy->device->createCommandFence();
    copySemaphore = direct->device->createCommandSemaphore();
    trelm::RenderPoolDesc poolDesc;
    poolDesc.heapType = trelm::RenderHeapType::UPLOAD;
    poolDesc.minBlockCount = 0;
    poolDesc.maxBlockCount = 0;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadBufferPool = direct->device->createPool(poolDesc);

    if (startUploadThread) {
        // Set before the thread starts, so a stop right after construction is never lost.
        uploadThreadRunning = true;
        uploadThread = platform::start_thread("Vexil Texture", [this] { uploadThreadLoop(); });
    }

    // Set before the first stream thread receives the pointer to this cache, so none of them can
    // see the count without its starting value.
    activeStreamThreads = int32_t(streamThreadCount);
    for (uint32_t i = 0; i < streamThreadCount; i++) {
        streamThreads.push_back(std::make_unique<StreamThread>(this));
    }
}

// Stream threads go first, then the upload thread, and only then the objects they may use.
// Releasing anything earlier could take it from under a running thread.
TextureCache::~TextureCache() {
    waitForStreamThreads(true);
    streamThreads.clear();

    // Not joinable if the cache was constructed without an upload thread.
    if (uploadThread.joinable()) {
        {
            // The flag changes under the queue's mutex, so a thread that tests it under that mutex
            // before sleeping cannot miss the notification that follows.
            std::lock_guard<std::mutex> lock(uploadQueueMutex);
            uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        uploadThread.join();
    }

    batch.clear();
    streamResults.clear();
    decodeDescriptorSets.clear();
    // The upload buffers are released ahead of uploadBufferPool, so that none created from it
    // outlives it.
    uploadBuffers.clear();
    replacementUploadBuffers.clear();
    uploadBufferPool.reset();
    copySemaphore.reset();
    copyCommandFence.reset();
    copyCommandList.reset();
    // The texture map's members release the rest: slots, released textures, then the packs.
}

// Copies the bytes, so the caller may reuse its buffer on return. The upload is put together
// before the lock is taken, which keeps the time under the mutex short.
void TextureCache::queueUpload(uint64_t hash, uint64_t creationTime, const uint8_t* bytes, uint32_t byteCount,
                               uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor& loadTile,
                               bool decodeTMEM, const YUVConversion& conversion) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationTime = creationTime;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    upload.decodeTMEM = decodeTMEM;
    upload.conversion = conversion;
    // Null or empty input still queues an upload, with bytesTMEM left empty. Longer input is cut:
    // of 8192 bytes the first 4096 are kept.
    if (bytes != nullptr && byteCount != 0) {
        // One upload buffer holds one TMEM image.
        upload.bytesTMEM.assign(bytes, bytes + std::min(byteCount, TMEMSize));
    }
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        // Has to be read before the push, after which the queue is never empty.
        wasEmpty = uploadQueue.empty();
        uploadQueue.push_back(std::move(upload));
    }
    // The upload thread sleeps only while the queue is empty, and looks at the queue again after
    // every batch, so only the first upload of a burst needs to wake it.
    if (wasEmpty) {
        uploadQueueChanged.notify_all();
    }
}

// Returns at once if the queue is empty. The wait gives up the mutex while it sleeps, so other
// threads can still queue uploads, and those prolong the wait.
void TextureCache::waitForGPUUploads() {
    std::unique_lock<std::mutex> lock(uploadQueueMutex);
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

bool TextureCache::useTexture(uint64_t hash, uint64_t time, bool replacementsShown, uint32_t& textureIndex,
                              float (&textureScale)[2], float (&textureDimensions)[3], bool& hasReplacement,
                              bool& hasMipmaps, bool& shiftHalf) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.use(hash, time, replacementsShown, textureIndex, textureScale, textureDimensions, hasReplacement,
                          hasMipmaps, shiftHalf);
}

// Asks with replacementsShown false and drops everything but the index. useTexture takes
// textureMapMutex, which is not recursive, so this must not be called with that mutex held.
bool TextureCache::useTextureIndex(uint64_t hash, uint64_t time, uint32_t& textureIndex) {
    float scale[2];
    float dimensions[3];
    bool hasReplacement = false;
    bool hasMipmaps = false;
    bool shiftHalf = false;
    return useTexture(hash, time, false, textureIndex, scale, dimensions, hasReplacement, hasMipmaps, shiftHalf);
}

// Looks the hash up as given, without the hashing per version that findReplacement does; a match
// in one pack is enough.
bool TextureCache::hasReplacement(uint64_t hash) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const std::vector<ReplacementResolvedPaths>& resolvedPaths = textureMap.replacementMap.resolvedPaths;
    return std::any_of(resolvedPaths.rbegin(), resolvedPaths.rend(),
                       [hash](const ReplacementResolvedPaths& paths) { return paths.count(hash) != 0; });
}

bool TextureCache::evict(uint64_t now, std::vector<uint64_t>& evictedHashes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.evict(now, evictedHashes);
}

// Locks nest: after two calls, two calls of decrementLock are needed before evicted textures are
// released.
void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    lockCounter++;
}

void TextureCache::decrementLock() {
    std::vector<std::unique_ptr<Texture>> released;
    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        lockCounter--;
        if (lockCounter == 0) {
            // The swap empties the list under the mutex in constant time; the costly destruction
            // then happens without holding up other users of the texture map.
            released.swap(textureMap.evictedTextures);
        }
    }
    // No frame holds the lock: nothing can reach these any more, so they go outside the lock.
    released.clear();
}

// Just stores the limit; nothing is evicted by this call.
void TextureCache::setReplacementPoolLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.replacementMap.cachedBytesLimit = bytes;
}

// Appends at most one record to results and does not clear them. It reads the texture map without
// locking textureMapMutex, so the caller has to keep the map from changing during the call.
void TextureCache::findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                   const TileDescriptor& loadTile, const std::vector<uint8_t>& bytesTMEM,
                                   bool decodeTMEM, std::vector<ReplacementResolvedPath>& results,
                                   uint64_t filterHash) const {
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    // The texture's hash under each version a loaded pack uses; versions 1 to 4 hash the TMEM
    // image by their own rules, version 5 is the cache's key.
    uint64_t versionHashes[6] = {};
    // The version is the index into versionHashes, so slot 0 stays unused and the range test keeps
    // other values out of the array.
    for (uint32_t version : replacementMap.hashVersions) {
        if (version < 1 || version > 5) {
            continue;
        }
        // Without a full TMEM image to decode, an older version cannot be hashed again, and the
        // cache's own hash stands in for it.
        const bool rehash = decodeTMEM && version <= 4 && bytesTMEM.size() >= TMEMSize;
        versionHashes[version] =
            rehash ? hashTMEM(bytesTMEM.data(), loadTile, uint16_t(width), uint16_t(height), tlut, version) : hash;
    }
    const size_t packCount = std::min(replacementMap.resolvedPaths.size(), replacementMap.packHashVersions.size());
    // Runs from the last pack to the first, so later packs take precedence: with three packs it
    // visits 2, 1, 0. The decrement inside the test keeps the unsigned index from wrapping.
    for (size_t i = packCount; i-- > 0;) {
        const uint32_t version = replacementMap.packHashVersions[i];
        if (version < 1 || version > 5) {
            continue; // a pack without an index
        }
        // A version a pack uses must also be in hashVersions, or its slot still holds 0 and the
        // pack is searched for hash 0.
        const uint64_t packHash = versionHashes[version];
        // A filterHash of 0 means no filter. Otherwise it is compared with the hash under the
        // pack's own version, and a pack that differs is passed over while the search goes on.
        if (filterHash != 0 && packHash != filterHash) {
            continue;
        }
        auto found = replacementMap.resolvedPaths[i].find(packHash);
        if (found != replacementMap.resolvedPaths[i].end()) {
            results.push_back(found->second);
            // The lookup replaces the cached texture, whatever hash the pack knows it by.
            results.back().hash = hash;
            return;
        }
    }
}

// An index past the last slot gives null. The mutex is released on return and does not protect the
// texture behind the pointer.
Texture* TextureCache::getTexture(uint32_t slot) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return slot < textureMap.slotCount() ? textureMap.textures[slot] : nullptr;
}

uint64_t TextureCache::getAverageStreamLoadTime() {
    std::lock_guard<std::mutex> lock(streamStatsMutex);
    // Gives 0 before anything is counted, which also avoids dividing by zero. The division rounds
    // down: a total of 1000 over 3 loads gives 333.
    return streamLoadTimeTotal != 0 && streamLoadCount != 0 ? streamLoadTimeTotal / streamLoadCount : 0;
}

// Reads the three values under one lock, so they belong to the same moment.
void TextureCache::getReplacementPoolStats(uint64_t& usedBytes, uint64_t& cachedBytes, uint64_t& cachedBytesLimit) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    usedBytes = textureMap.replacementMap.usedBytes;
    cachedBytes = textureMap.replacementMap.cachedBytes;
    cachedBytesLimit = textureMap.replacementMap.cachedBytesLimit;
}

} // namespace Vexil
