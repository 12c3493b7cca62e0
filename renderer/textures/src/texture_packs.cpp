// The pack side of the texture cache: loading a pack list, unloading it, queueing the replacement
// lookups again, and the "Vexil Stream" workers that read and decode streamed images.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/thread.h"
#include "vexil/render_worker.h"
#include "vexil/texture_cache.h"
#include "vexil/texture_decoding.h"
#include "vexil/thread.h"

namespace Vexil {

namespace {

namespace fs = std::filesystem;

// The pack's file system, or null after printing why it cannot be opened.
std::unique_ptr<FileSystem> openPack(const ReplacementDirectory& directory, bool& isFolder) {
    // Set before the first return, so the caller gets a defined value even when no pack is opened.
    isFolder = false;
    std::error_code error;
    const fs::file_status status = fs::status(directory.dirOrZipPath, error);
    // A path that does not exist is let through here. It is neither a file nor a directory, so it
    // ends at the last message below.
    if (error && error != std::errc::no_such_file_or_directory) {
        platform::log_error("textures", "Failed to identify what type of filesystem the path is.");
        return nullptr;
    }
    if (fs::is_regular_file(status)) {
        // The base path inside the archive matters to zip packs only; a folder is opened at its
        // own root.
        std::unique_ptr<FileSystem> zip = FileSystemZip::create(directory.dirOrZipPath, directory.zipBasePath);
        if (!zip) {
            platform::log_error("textures", "Failed to load file system as a pack for replacements.");
        }
        return zip;
    }
    if (fs::is_directory(status)) {
        if (!fs::exists(directory.dirOrZipPath, error)) {
            platform::log_error("textures", "Failed to load file system as a directory for replacements.");
            return nullptr;
        }
        isFolder = true;
        return std::make_unique<FileSystemDirectory>(directory.dirOrZipPath);
    }
    platform::log_error("textures", "Failed to identify what type of filesystem the path is.");
    return nullptr;
}

} // namespace

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    // Going through the list form keeps one loading path. A list of one folder is also what makes
    // a pack editable.
    return loadReplacementDirectories({directory});
}

// Replaces the whole pack list. The old packs are dropped first, then every new pack is opened
// before the map is given anything, so one that cannot be opened returns false and leaves no packs
// loaded. A pack with an unusable database does not fail the load; it just contributes no index.
bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    // This takes replacementMutex again, which its recursive type allows, and textureMapMutex,
    // which is not recursive. The call must therefore come before mapLock.
    clearReplacements();
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;

    const size_t packCount = directories.size();
    std::vector<std::unique_ptr<FileSystem>> fileSystems;
    bool singleDirectory = false;
    for (const ReplacementDirectory& directory : directories) {
        bool isFolder = false;
        std::unique_ptr<FileSystem> fileSystem = openPack(directory, isFolder);
        if (!fileSystem) {
            return false;
        }
        // One folder gives true. One zip gives false, and so does a folder listed with a second
        // pack, because packCount is then 2.
        singleDirectory = isFolder && packCount == 1;
        fileSystems.push_back(std::move(fileSystem));
    }
    std::vector<ReplacementResolvedPaths> resolvedPaths(packCount);
    // Version 0 marks a pack without a usable index and stays unless the index below is built
    // completely.
    std::vector<uint32_t> packHashVersions(packCount, 0);
    std::vector<std::unordered_set<std::string>> streamedPaths(packCount);
    std::set<uint32_t> versions;
    // The editable database describes the folder just loaded, or is empty.
    replacementMap.database = ReplacementDatabase();
    bool databaseUnread = false;

    copyCommandList->begin();
    // The recorded copies read from these buffers, so they are kept until the fence wait after the
    // loop.
    std::vector<std::unique_ptr<trelm::RenderBuffer>> lowMipUploadBuffers;
    uint64_t lowMipBytes = 0;
    std::vector<uint8_t> bytes;
    // The index is unsigned, so it is tested before it is decremented. Two packs are visited as 1
    // and then 0, and an empty list skips the loop.
    for (size_t i = packCount; i-- > 0;) {
        FileSystem& fileSystem = *fileSystems[i];
        if (fileSystem.loadWhole(ReplacementDatabaseFilename, bytes)) {
            try {
                const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end());
                ReplacementDatabase database;
                database.fromJSON(json);
                const uint32_t version = database.configuration.hashVersion;
                // Only the five hash versions there are can be looked up.
                if (version >= 1 && version <= 5) {
                    // The version is recorded only after this returns. If building the index
                    // throws, the version is still 0 and the half-filled index is cleared below.
                    database.buildIndex(fileSystem, uint32_t(i), resolvedPaths[i], &streamedPaths[i]);
                    packHashVersions[i] = version;
                    versions.insert(version);
                    if (singleDirectory) {
                        // Moved only after the index is built, because buildIndex is called on
                        // this object.
                        replacementMap.database = std::move(database);
                    }
                }
            } catch (const nlohmann::json::exception& error) {
                platform::log_error("textures", "JSON parsing error: {}", error.what());
            } catch (const fs::filesystem_error& error) {
                platform::log_error("textures", "{}", error.what());
            } catch (const std::bad_alloc&) {
                platform::log_error("textures", "The pack's {} could not be read: out of memory.",
                                    ReplacementDatabaseFilename);
            }
            // This covers both exceptions and versions outside the range, such as 6. The flag
            // makes saveReplacementDatabase refuse to overwrite a file whose entries were not
            // taken in.
            if (packHashVersions[i] == 0) {
                resolvedPaths[i].clear();
                streamedPaths[i].clear();
                databaseUnread = singleDirectory;
            }
        } else if (fileSystem.getSize(ReplacementDatabaseFilename) > 0) {
            // The file has contents but could not be read, which also forbids saving over it.
            // Without a reported size above 0 the flag stays false, so a folder with no database
            // can get one.
            databaseUnread = singleDirectory;
        }
        if (fileSystem.loadWhole(LowMipCacheFilename, bytes)) {
            // The slot stays in the list even if loading fails, so a buffer that recorded commands
            // refer to is kept as long as the others.
            lowMipUploadBuffers.emplace_back();
            bool loaded = false;
            try {
                loaded = loadLowMipCache(copyWorker->device, copyCommandList.get(), bytes.data(), bytes.size(),
                                         lowMipUploadBuffers.back(), replacementMap.lowMipTextures, lowMipBytes);
            } catch (const std::bad_alloc&) {
                loaded = false;
            }
            if (!loaded) {
                platform::log_error("textures", "Failed to load low mip cache.");
            }
        }
    }
    copyCommandList->end();
    // Without low-mip textures there is nothing to submit, so the list is closed and left unused.
    if (!replacementMap.lowMipTextures.empty()) {
        const trelm::RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyCommandFence.get());
        copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
        replacementMap.usedBytes += lowMipBytes;
        replacementMap.cachedBytes += lowMipBytes;
    }
    lowMipUploadBuffers.clear();

    // The set removes duplicates and sorts: packs with versions 5, 3 and 5 give the list 3, 5.
    replacementMap.hashVersions.assign(versions.begin(), versions.end());
    // The file systems must be in the map before requests are queued below, because the workers
    // read them from there without a lock. clearReplacements has already emptied the queue and
    // waited for the workers.
    replacementMap.fileSystems = std::move(fileSystems);
    replacementMap.resolvedPaths = std::move(resolvedPaths);
    replacementMap.packHashVersions = std::move(packHashVersions);
    replacementMap.streamedPaths = std::move(streamedPaths);
    // Each pack needs its own container, even an empty one, since resolveLookup ignores a pack
    // index beyond the end of this list.
    replacementMap.pendingStreams.assign(packCount, {});
    replacementMap.directories = directories;
    replacementMap.singleDirectory = singleDirectory;
    replacementMap.databaseUnread = databaseUnread;

    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        for (uint32_t i = 0; i < packCount; i++) {
            for (const std::string& path : replacementMap.streamedPaths[i]) {
                // The last field marks the request as a preload. Its path is already in
                // streamedPaths, so a later lookup does not queue the same image again.
                streamQueue.push_back({i, path, true});
                queued = true;
            }
        }
    }
    if (queued) {
        streamCondition.notify_all();
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(streamMutex);
                // Both tests are needed, as a request leaves the queue while its image is still
                // being read. A worker takes a request and counts itself active under one hold of
                // streamMutex, so no request is missed between them. The workers need neither the
                // pack lock nor the map lock, so they can finish while this function holds both.
                if (streamQueue.empty() && activeStreamThreads <= 0) {
                    break;
                }
            }
            Thread::sleepMilliseconds(1);
        }
    }

    // The upload thread cannot start a batch until this function returns. Its next batch enters
    // the preloaded images first and then runs these lookups, which therefore find them.
    resolveReplacementsLocked(true, 0);
    return true;
}

// Takes the packs out of use in a fixed order: the workers stop reading, their results and the
// queued lookups are dropped, the slots let go of their images, and only then is the map reset.
void TextureCache::clearReplacements() {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    // The workers use the file systems without a lock, so they must be idle before the map that
    // owns these is reset.
    waitForStreamThreads(true);
    {
        std::lock_guard<std::mutex> lock(streamStatsMutex);
        streamLoadTimeTotal = 0;
        streamLoadCount = 0;
    }
    std::vector<StreamResult> results;
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        // The results are swapped out so that their textures are destroyed after the mutex is
        // released, without holding up threads that queue uploads.
        results.swap(streamResults);
        // Queued lookups name packs that are going away.
        replacementChecks.clear();
    }
    results.clear();

    ReplacementMap& replacementMap = textureMap.replacementMap;
    // These two are used by the upload thread under replacementMutex alone, so they can be cleared
    // before the map lock is taken.
    replacementMap.streamedPaths.clear();
    replacementMap.pendingStreams.clear();
    std::lock_guard<std::mutex> lock(textureMapMutex);
    for (uint32_t slot = 0; slot < textureMap.slotCount(); slot++) {
        if (textureMap.replacements[slot] != nullptr) {
            // The slots drop their pointers before the reset below gives up the images. The slot's
            // version rises only where a replacement was showing, while changeCounter rises once
            // for each call.
            textureMap.replacements[slot] = nullptr;
            textureMap.replacementShiftHalf[slot] = false;
            textureMap.replacementReferenced[slot] = false;
            textureMap.textureScales[slot] = {1.0f, 1.0f};
            textureMap.versions[slot]++;
        }
    }
    textureMap.changeCounter++;
    replacementMap.reset(textureMap.evictedTextures);
    // With the index gone no lookup, queued or new, finds a replacement of the old packs.
    replacementMap.resolvedPaths.clear();
    replacementMap.packHashVersions.clear();
}

// The entry point for callers that hold neither lock. Code already inside the map lock must call
// the Locked form directly, as taking it twice would deadlock.
void TextureCache::resolveReplacements(bool clearChecks, uint64_t hash) {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    std::lock_guard<std::mutex> lock(textureMapMutex);
    resolveReplacementsLocked(clearChecks, hash);
}

// The caller must hold replacementMutex and textureMapMutex. This only queues lookups for the
// textures in the map; the upload thread resolves and applies them in its next batch.
void TextureCache::resolveReplacementsLocked(bool clearChecks, uint64_t hash) {
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        if (clearChecks) {
            // Every occupied slot is looked up again below, so the checks queued before are
            // superseded when the caller asks for this.
            replacementChecks.clear();
        }
        for (uint32_t slot = 0; slot < textureMap.slotCount(); slot++) {
            const Texture* texture = textureMap.textures[slot];
            if (texture == nullptr) {
                continue;
            }
            // Each texture keeps its TMEM bytes, tlut and load tile after the upload, so it can be
            // looked up again when the packs change.
            findReplacement(textureMap.hashes[slot], texture->width, texture->height, texture->tlut, texture->loadTile,
                            texture->bytesTMEM, texture->decodeTMEM, replacementChecks, hash);
        }
    }
    uploadQueueChanged.notify_all();
}

// With clearQueue set, requests not yet started are dropped and only those in progress are waited
// for.
void TextureCache::waitForStreamThreads(bool clearQueue) {
    if (clearQueue) {
        std::lock_guard<std::mutex> lock(streamMutex);
        streamQueue.clear();
    }
    waitForIdleStreamThreads();
}

void TextureCache::waitForIdleStreamThreads() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            // A worker lowers and raises the count under one hold of streamMutex when more
            // requests are queued, so it does not look idle between two of them.
            if (activeStreamThreads <= 0) {
                return;
            }
        }
        Thread::sleepMilliseconds(1);
    }
}

// --- Stream workers ---

TextureCache::StreamThread::StreamThread(TextureCache* cache) : textureCache(cache) {
    // Every stream thread has its own copy worker, so it can record and submit without sharing a
    // command list with the upload thread.
    worker = std::make_unique<RenderWorker>(cache->directWorker->device, "Vexil Stream Worker",
                                            trelm::RenderCommandListType::COPY);
    // Must be set before the thread starts, since the loop tests it first and would otherwise end
    // at once.
    running = true;
    thread = platform::start_thread("Vexil Stream", [this] { this->textureCache->streamThreadLoop(*this); });
}

TextureCache::StreamThread::~StreamThread() {
    {
        // Changed under the mutex, so the worker cannot test the flag, miss the notification and
        // then sleep for good.
        std::lock_guard<std::mutex> lock(textureCache->streamMutex);
        running = false;
    }
    // The condition is shared by all stream threads, so all are woken. The others find their own
    // flag still set and go back to waiting.
    textureCache->streamCondition.notify_all();
    // The loop uses the upload buffer and the worker until it ends, so both are released only
    // after the join.
    thread.join();
    uploadBuffer.reset();
    worker.reset();
}

void TextureCache::streamThreadLoop(StreamThread& streamThread) {
    Thread::setCurrentThreadPriority(Thread::Priority::Low);
    RenderWorker& worker = *streamThread.worker;
    while (streamThread.running) {
        StreamRequest request;
        {
            std::unique_lock<std::mutex> lock(streamMutex);
            // Each pass starts by giving up the active count taken in the pass before. The early
            // exits below can therefore simply continue.
            activeStreamThreads--;
            streamCondition.wait(lock, [&] { return !streamThread.running || !streamQueue.empty(); });
            activeStreamThreads++;
            if (!streamQueue.empty()) {
                // The newest request first: it is what the game draws now.
                request = std::move(streamQueue.back());
                streamQueue.pop_back();
            }
        }
        // An empty path means the thread was woken to stop and took no request.
        if (request.relativePath.empty()) {
            continue;
        }

        const auto start = std::chrono::steady_clock::now();
        // Read without a lock: the pack list cannot change while this worker is busy.
        const std::vector<std::unique_ptr<FileSystem>>& fileSystems = textureMap.replacementMap.fileSystems;
        bool read = false;
        if (request.packIndex < fileSystems.size()) {
            // A request that cannot have its memory fails alone, as a failed read does.
            try {
                // The byte buffer belongs to the thread and is reused from one request to the
                // next.
                read = fileSystems[request.packIndex]->loadWhole(request.relativePath, streamThread.fileBytes);
            } catch (const std::bad_alloc&) {
                read = false;
            }
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        {
            std::lock_guard<std::mutex> lock(streamStatsMutex);
            // The total is in microseconds and includes reads that failed, so dividing it by the
            // count gives the mean time of an attempt.
            streamLoadTimeTotal += uint64_t(elapsed.count());
            streamLoadCount++;
        }
        // No result is queued for a failed request. Its path remains in streamedPaths, so
        // resolveLookup does not request it again.
        if (!read || !worker.valid()) {
            continue;
        }

        worker.commandList->begin();
        std::unique_ptr<Texture> texture;
        try {
            texture = loadTextureFromBytes(worker.device, worker.commandList.get(), streamThread.fileBytes,
                                           streamThread.uploadBuffer);
        } catch (const std::bad_alloc&) {
            platform::log_warning("textures", "{} could not be decoded: out of memory.", request.relativePath);
        }
        // The list is ended even when decoding failed, so that the next request can begin it
        // again.
        worker.commandList->end();
        if (!texture) {
            continue;
        }
        worker.execute();
        // The wait completes the texture before another thread can see it, and frees the upload
        // buffer for the next request.
        worker.wait();
        {
            std::lock_guard<std::mutex> lock(uploadQueueMutex);
            streamResults.push_back({std::move(texture), request.packIndex, request.relativePath, request.preload});
        }
        uploadQueueChanged.notify_all();
    }
}

} // namespace Vexil
