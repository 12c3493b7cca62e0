#pragma once
// The texture cache: every GPU texture made from the game's texture memory, keyed by the TMEM
// hash, and every replacement image of the loaded texture packs.
//
// Threads. The display-list thread queues uploads, takes slot indices, waits for uploads, evicts
// and holds the lock count around its frames; the workload thread uses textures and copies the
// slot arrays. The cache's own "Vexil Texture" thread turns queued uploads into GPU textures in
// batches (copies on the copy worker's queue, decoding on the direct worker's queue, one
// semaphore between them, one fence wait) and publishes a batch only when its GPU work is done.
// "Vexil Stream" workers read and decode streamed replacement images on their own copy queues,
// newest request first. The pack operations run on the Gfx Thread or the inspector.
//
// Locks, always taken in this order:
//   replacementMutex (recursive): held by the upload thread for a whole batch and by every pack
//     load, clear and edit, so packs never change under a batch. The pack state that only the
//     upload thread and the pack side touch (streamedPaths, pendingStreams) is guarded by it alone.
//   textureMapMutex: the texture map, the replacement map's images and counters, lockCounter. The
//     pack index (fileSystems, resolvedPaths, packHashVersions, hashVersions) changes only under
//     both locks, so holding either is enough to read it.
//   uploadQueueMutex (uploadQueue, replacementChecks, streamResults) or streamMutex (streamQueue,
//     activeStreamThreads); streamStatsMutex alone. The upload thread never holds
//     textureMapMutex and uploadQueueMutex together.
// Stream workers read the pack file systems without a lock: nothing replaces them while a worker
// can read them, because a clear empties the stream queue and waits for every worker to be idle
// first, and requests for new packs are queued only after the packs are in place.
//
// Lifetime: textures released by eviction, by the pool limit or by a clear wait in
// evictedTextures until the lock count next falls to 0, so a frame that holds the lock never
// sees a texture deleted.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/texture_map.h"

namespace Vexil {

class ShaderLibrary;
struct RenderWorker;
struct TextureDecodeDescriptorSet;

class TextureCache {
public:
    // A stream worker: its own copy queue, list and fence, byte buffer and upload-buffer slot.
    struct StreamThread {
        std::unique_ptr<RenderWorker> worker; // "Vexil Stream Worker"
        TextureCache* textureCache = nullptr;
        std::thread thread;
        std::atomic<bool> running{false}; // cleared under streamMutex
        std::unique_ptr<trelm::RenderBuffer> uploadBuffer;
        std::vector<uint8_t> fileBytes; // the worker thread's own

        // Makes the worker's render worker on the cache's device and starts the thread.
        explicit StreamThread(TextureCache* textureCache);
        // Stops and joins the thread, then releases the upload buffer and the render worker.
        ~StreamThread();
        StreamThread(const StreamThread&) = delete;
        StreamThread& operator=(const StreamThread&) = delete;
    };

    // Called on the application's thread. The workers and the library outlive the cache;
    // `directWorker` is the "Texture Direct" worker (direct queue), `copyWorker` the "Texture
    // Copy" worker (copy queue). Starts `streamThreadCount` stream workers and, unless told
    // otherwise, the upload thread; a cache without it is driven by runUploadBatch (tests).
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                 const ShaderLibrary* shaderLibrary, bool startUploadThread = true);
    // Stops the stream workers and the upload thread, then releases everything. The caller makes
    // sure no GPU work uses the cache's textures any more.
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // --- Display-list and frame side. Any thread unless said otherwise. ---

    // Queues a texture for the upload thread. Copies at most 4096 bytes (a TMEM image) from
    // `bytes` when it is not null; with decodeTMEM the bytes must be a whole TMEM image.
    void queueUpload(uint64_t hash, uint64_t creationTime, const uint8_t* bytes, uint32_t byteCount, uint32_t width,
                     uint32_t height, uint32_t tlut, const TileDescriptor& loadTile, bool decodeTMEM,
                     const YUVConversion& conversion = {});
    // Returns once every upload queued before the call is published with its GPU work done.
    void waitForGPUUploads();
    // TextureMap::use under textureMapMutex.
    bool useTexture(uint64_t hash, uint64_t time, bool replacementsShown, uint32_t& textureIndex,
                    float (&textureScale)[2], float (&textureDimensions)[3], bool& hasReplacement, bool& hasMipmaps,
                    bool& shiftHalf);
    // The slot of a hash, marked used at `time`.
    bool useTextureIndex(uint64_t hash, uint64_t time, uint32_t& textureIndex);
    // True when a loaded pack's index holds exactly this hash.
    bool hasReplacement(uint64_t hash);
    bool evict(uint64_t now, std::vector<uint64_t>& evictedHashes);
    // Around every frame that uses cached textures; the callers pair them.
    void incrementLock();
    // Deletes the released textures when the count falls to 0.
    void decrementLock();
    // Takes effect after the upload thread's next batch.
    void setReplacementPoolLimit(uint64_t bytes);
    // Appends the replacement of one texture: the last pack, by the hash it computes for the
    // texture under its own hash version, that holds one. With a filterHash, only packs whose hash
    // equals it count. The appended lookup carries `hash`, the cache's key. Caller holds
    // replacementMutex or textureMapMutex.
    void findReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut, const TileDescriptor& loadTile,
                         const std::vector<uint8_t>& bytesTMEM, bool decodeTMEM,
                         std::vector<ReplacementResolvedPath>& results, uint64_t filterHash) const;
    // The texture of a slot (null for a free or unknown slot); valid while the caller holds the lock count.
    Texture* getTexture(uint32_t slot);

    // --- Pack side (texture_packs.cpp, texture_pack_edits.cpp). Gfx Thread or inspector. ---

    // Unloads the packs, then opens the list (a later pack wins over an earlier one), indexes
    // their databases, uploads their low-mip caches and waits until the Preload images are
    // streamed. False, with nothing loaded, when a pack cannot be opened.
    bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    // Unloads the packs: every slot loses its replacement, queued checks and stream work are
    // dropped, and no lookup finds a replacement until the next load.
    void clearReplacements();
    // Queues a replacement lookup for every cached texture (hash 0) or for the textures whose
    // pack hash is `hash`; with clearChecks, queued lookups are dropped first.
    void resolveReplacements(bool clearChecks, uint64_t hash);
    // Returns once every stream worker is idle; with clearQueue, queued requests are dropped first.
    void waitForStreamThreads(bool clearQueue);
    // The editing operations act only on a pack list of exactly one folder.
    // Makes the image at relativePath of the folder the replacement of `hash`. False, with nothing
    // changed, for a path that is not UTF-8 (the database could not name it) or an image that
    // does not load.
    bool addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    void setReplacementShift(uint64_t hash, ReplacementShift shift);
    void setReplacementDefaultOperation(ReplacementOperation operation);
    void setReplacementDefaultShift(ReplacementShift shift);
    void pruneReplacementDatabase();
    // The pack state and every loaded pack's record of `hash`, one copy under textureMapMutex.
    ReplacementQuery queryReplacements(uint64_t hash);
    // Writes the database as "vexil.json" of the folder through "vexil.json.new", keeping the
    // previous file as "vexil.json.old". False, with nothing written, when the folder's database
    // file could not be read at the load: the database in memory does not stand for it.
    bool saveReplacementDatabase();
    // Microseconds per stream request read; 0 before any.
    uint64_t getAverageStreamLoadTime();
    void getReplacementPoolStats(uint64_t& usedBytes, uint64_t& cachedBytes, uint64_t& cachedBytesLimit);

    // One batch of the upload thread (everything queued now). Called only on the upload thread,
    // or by a test whose cache runs without one. False when there was nothing to do.
    bool runUploadBatch();

    // --- Members. The framebuffer renderer copies slot arrays under textureMapMutex. ---

    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<TextureUpload> uploadQueue;                          // uploadQueueMutex
    std::vector<ReplacementResolvedPath> replacementChecks;          // uploadQueueMutex
    std::vector<StreamResult> streamResults;                         // uploadQueueMutex
    std::vector<std::unique_ptr<trelm::RenderBuffer>> uploadBuffers; // upload thread; grown under uploadBufferMutex
    std::vector<std::unique_ptr<trelm::RenderBuffer>> replacementUploadBuffers;    // upload thread
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets; // upload thread
    std::mutex uploadQueueMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::recursive_mutex replacementMutex;
    std::thread uploadThread;
    std::atomic<bool> uploadThreadRunning{false}; // cleared under uploadQueueMutex
    std::deque<StreamRequest> streamQueue;        // streamMutex
    std::mutex streamMutex;
    std::condition_variable streamCondition;
    int32_t activeStreamThreads = 0; // streamMutex; workers not waiting for work
    std::list<std::unique_ptr<StreamThread>> streamThreads;
    std::mutex streamStatsMutex;
    uint64_t streamLoadTimeTotal = 0; // streamStatsMutex; microseconds
    uint64_t streamLoadCount = 0;     // streamStatsMutex
    TextureMap textureMap;            // textureMapMutex (see above)
    std::mutex textureMapMutex;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;
    std::unique_ptr<trelm::RenderCommandList> copyCommandList; // pack side, on the copy queue
    std::unique_ptr<trelm::RenderCommandFence> copyCommandFence;
    std::unique_ptr<trelm::RenderCommandSemaphore> copySemaphore;
    std::unique_ptr<trelm::RenderPool> uploadBufferPool;
    std::mutex uploadBufferMutex;
    uint32_t lockCounter = 0; // textureMapMutex

private:
    // What one batch of the upload thread works on; kept between batches for its storage.
    struct ReplacementToApply {
        uint64_t hash = 0;
        Texture* texture = nullptr;
        ReplacementShift shift = ReplacementShift::None;
    };
    struct UploadBatch {
        std::vector<TextureUpload> uploads;
        std::vector<ReplacementResolvedPath> lookups;
        std::vector<StreamResult> results;
        std::vector<std::pair<uint64_t, std::unique_ptr<Texture>>> newTextures;
        std::vector<ReplacementToApply> replacements;
        std::vector<trelm::RenderTextureBarrier> copyBarriers;
        std::vector<trelm::RenderTextureBarrier> firstBarriers;
        std::vector<trelm::RenderTextureBarrier> lastBarriers;
        std::vector<uint8_t> fileBytes;

        void clear();
    };

    void uploadThreadLoop();
    void takeStreamResults(UploadBatch& work);
    void recordUploads(UploadBatch& work);
    void resolveLookup(UploadBatch& work, const ReplacementResolvedPath& lookup);
    void recordDecodes(UploadBatch& work);
    void publish(UploadBatch& work);
    void streamThreadLoop(StreamThread& streamThread);
    // resolveReplacements for a caller that holds replacementMutex and textureMapMutex.
    void resolveReplacementsLocked(bool clearChecks, uint64_t hash);
    // Waits until every stream worker is idle (activeStreamThreads 0), polling.
    void waitForIdleStreamThreads();
    // Sets the operation and/or shift of the folder's database entry for `hash` and applies it.
    void editReplacementEntry(uint64_t hash, const ReplacementOperation* operation, const ReplacementShift* shift);

    UploadBatch batch; // upload thread
    // Numbers in the debug names of the upload thread's textures; they only grow.
    uint32_t tmemTextureCount = 0;
    uint32_t decodedTextureCount = 0;
};

} // namespace Vexil
