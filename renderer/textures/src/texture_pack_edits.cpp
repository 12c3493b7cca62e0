// The inspector's editing of a pack loaded as the one folder: manual replacements, per-entry and
// default operations and shifts, pruning and saving its database. Every edit takes
// replacementMutex before textureMapMutex, so the upload thread never sees the pack index or the
// pending streams change under a batch.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/log.h"
#include "vexil/render_worker.h"
#include "vexil/texture_cache.h"
#include "vexil/texture_decoding.h"
#include "vexil/thread.h"
#include "vexil/utf8.h"

namespace Vexil {

namespace {

namespace fs = std::filesystem;

// Prints the system's description of a failed file operation.
bool reportFailure(const std::error_code& error) {
    // A clear error code returns false, so callers can write the failure path as one test and
    // leave their function when this returns true.
    if (!error) {
        return false;
    }
    platform::log_error("textures", "{}", error.message());
    return true;
}

} // namespace

// Binds an image in the pack folder to a texture hash. All the checks that can return false come
// before the first change to the database, so a refused call leaves the index and the entries as
// they were. The new image itself is not applied here: it is handed to the upload thread, which
// shows it in its next batch.
bool TextureCache::addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    // Settle the queued work first, without the pack lock the upload thread needs to finish it.
    waitForIdleStreamThreads();
    {
        // Uploads keep their places in the queue until publish erases them, so an empty queue
        // means every earlier upload is already in the texture map. The block ends before
        // replacementMutex is taken, because runUploadBatch needs that mutex to empty the queue
        // and waiting with it held would never end.
        std::unique_lock<std::mutex> lock(uploadQueueMutex);
        uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
    }

    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    std::lock_guard<std::mutex> mapLock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    // A single folder is the only pack that can be edited, which is why index 0 is used for the
    // pack from here on.
    if (!replacementMap.singleDirectory || replacementMap.fileSystems.empty()) {
        return false;
    }
    // The database names its images in UTF-8: a file name in another encoding cannot be written
    // into it, and would make every later save fail.
    try {
        win32::Utf8ToUtf16(relativePath);
    } catch (const std::exception&) {
        platform::log_error("textures", "The image's path is not UTF-8; the database cannot name it.");
        return false;
    }
    // Pack paths use '/' on every platform.
    std::string path = relativePath;
    // With this, an image named as ui\logo.png is looked up, stored and compared as ui/logo.png.
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<uint8_t> bytes;
    // The file is read even when its image is already held, so a path that cannot be read ends
    // here and gets no entry.
    if (!replacementMap.fileSystems[0]->loadWhole(path, bytes)) {
        return false;
    }

    // A non-null result means the image is already in the replacement map. Decoding is then
    // skipped and only a lookup has to be queued.
    Texture* loaded = replacementMap.getFromRelativePath(0, path);
    std::unique_ptr<Texture> texture;
    if (loaded == nullptr) {
        std::unique_ptr<trelm::RenderBuffer> uploadBuffer;
        copyCommandList->begin();
        texture = loadTextureFromBytes(copyWorker->device, copyCommandList.get(), bytes, uploadBuffer);
        // The list is closed before the result is tested, so a failed decode does not leave it
        // open for the next user of copyCommandList.
        copyCommandList->end();
        if (!texture) {
            return false;
        }
        const trelm::RenderCommandList* lists[] = {copyCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copyCommandFence.get());
        // The copy reads from uploadBuffer, which is destroyed at the end of this block, so the
        // GPU has to be finished with it first.
        copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
    }

    ReplacementDatabase& database = replacementMap.database;
    ReplacementTexture entry;
    // The entry's path drops a known extension, while the record below keeps the full path,
    // because the record's path is what the file system and the replacement map are asked for.
    entry.path = ReplacementDatabase::removeKnownExtension(path);
    entry.hashes.vexil = hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    database.addReplacement(entry);

    ReplacementResolvedPath record;
    record.packIndex = 0;
    record.hash = hash;
    record.relativePath = path;
    // The record carries both the declared value and the resolved one. The upload thread acts on
    // the resolved operation, and the declared Auto is kept beside it.
    record.operation = database.resolveOperation(entry.path, ReplacementOperation::Auto);
    record.declaredOperation = ReplacementOperation::Auto;
    record.shift = database.resolveShift(entry.path, shift);
    record.declaredShift = shift;
    // Assigning by hash overwrites an earlier record, so adding a second image for the same hash
    // redirects it to the new one.
    replacementMap.resolvedPaths[0][hash] = record;
    // A folder without an index gets the edited database as its index, so that later uploads of
    // the hash find the replacement too.
    if (replacementMap.packHashVersions[0] < 1 || replacementMap.packHashVersions[0] > 5) {
        const uint32_t version = database.configuration.hashVersion;
        replacementMap.packHashVersions[0] = version;
        // The list stays ascending and free of duplicates, the form in which loading leaves it.
        if (std::find(replacementMap.hashVersions.begin(), replacementMap.hashVersions.end(), version) ==
            replacementMap.hashVersions.end()) {
            replacementMap.hashVersions.push_back(version);
            std::sort(replacementMap.hashVersions.begin(), replacementMap.hashVersions.end());
        }
    }

    {
        // This mutex is taken last, after the pack and map locks, in the same order as in
        // resolveReplacementsLocked. Reversing the order in one place could deadlock the two.
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        if (loaded != nullptr) {
            replacementChecks.push_back(record);
        } else {
            // The image travels as if a stream worker had read it. takeStreamResults enters it in
            // the map and then turns the pending record with the same path into a lookup. The
            // upload thread cannot take the result before the record is in place, since its batch
            // waits for replacementMutex.
            streamResults.push_back({std::move(texture), 0, path, false});
            replacementMap.pendingStreams[0].emplace(path, record);
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

// Changes the parts of an entry whose pointer is not null and keeps the others. The database is
// updated first, then the resolved record, and finally the textures with this hash are looked up
// again.
void TextureCache::editReplacementEntry(uint64_t hash, const ReplacementOperation* operation,
                                        const ReplacementShift* shift) {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectory) {
        return;
    }
    // The entry is a local copy, so the changes reach the database only through addReplacement
    // below. An empty path means that the hash has no entry to edit.
    ReplacementTexture entry = replacementMap.database.getReplacement(hash);
    if (entry.path.empty()) {
        return;
    }
    if (operation != nullptr) {
        entry.operation = *operation;
    }
    if (shift != nullptr) {
        entry.shift = *shift;
    }
    replacementMap.database.addReplacement(entry);
    // An entry may have no resolved record. Its database edit still stands, but there is no image
    // to look up again.
    auto found = replacementMap.resolvedPaths[0].find(hash);
    if (found == replacementMap.resolvedPaths[0].end()) {
        return;
    }
    ReplacementResolvedPath& record = found->second;
    record.declaredOperation = entry.operation;
    record.declaredShift = entry.shift;
    record.operation = replacementMap.database.resolveOperation(record.relativePath, entry.operation);
    record.shift = replacementMap.database.resolveShift(record.relativePath, entry.shift);
    // The map lock is already held and is not recursive, so the Locked form has to be used here.
    // Passing false keeps the checks that are already queued.
    resolveReplacementsLocked(false, hash);
}

void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    editReplacementEntry(hash, &operation, nullptr);
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    editReplacementEntry(hash, nullptr, &shift);
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectory) {
        return;
    }
    replacementMap.database.configuration.defaultOperation = operation;
    // The records hold resolved values, so a new default has no effect on lookups until they are
    // resolved again.
    replacementMap.database.resolveOperations(replacementMap.resolvedPaths[0]);
    // Hash 0 restricts the pass to no single hash, because a default can affect any texture.
    resolveReplacementsLocked(false, 0);
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectory) {
        return;
    }
    replacementMap.database.configuration.defaultShift = shift;
    replacementMap.database.resolveShifts(replacementMap.resolvedPaths[0]);
    resolveReplacementsLocked(false, 0);
}

void TextureCache::pruneReplacementDatabase() {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectory) {
        return;
    }
    // Only the database in memory changes; the file keeps its entries until
    // saveReplacementDatabase runs.
    replacementMap.database.pruneEntries(replacementMap.resolvedPaths[0]);
}

ReplacementQuery TextureCache::queryReplacements(uint64_t hash) {
    // The map lock is enough for reading, since the edits hold it too. Leaving out
    // replacementMutex means the caller does not wait for a whole batch, which holds that mutex
    // while the GPU works.
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    ReplacementQuery query;
    query.singleDirectory = replacementMap.singleDirectory;
    query.hashVersion = replacementMap.database.configuration.hashVersion;
    query.defaultShift = replacementMap.database.configuration.defaultShift;
    query.defaultOperation = replacementMap.database.configuration.defaultOperation;
    query.directories = replacementMap.directories;
    query.packRecords.reserve(replacementMap.resolvedPaths.size());
    for (const ReplacementResolvedPaths& pack : replacementMap.resolvedPaths) {
        const auto found = pack.find(hash);
        // Packs without the hash still get an element, so positions match pack indices. With two
        // packs and the hash only in the second, the result is an empty element followed by the
        // record.
        query.packRecords.push_back(found != pack.end() ? std::optional(found->second) : std::nullopt);
    }
    return query;
}

// Writes the complete database to a side file before touching the current one, then swaps the two
// by renaming. An error while writing therefore leaves the existing database in place.
bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& replacementMap = textureMap.replacementMap;
    if (!replacementMap.singleDirectory || replacementMap.directories.empty()) {
        return false;
    }
    // The database in memory is empty in this case, and saving it would replace entries that were
    // never read.
    if (replacementMap.databaseUnread) {
        platform::log_error("textures", "The folder's {} could not be read when it was loaded; it is not replaced.",
                            ReplacementDatabaseFilename);
        return false;
    }
    const fs::path folder = replacementMap.directories.front().dirOrZipPath;
    const fs::path databasePath = folder / ReplacementDatabaseFilename;
    fs::path newPath = databasePath;
    // The suffix is appended to the file name itself, so the side files lie in the same folder and
    // the renames stay on one file system.
    newPath += ".new";
    fs::path oldPath = databasePath;
    oldPath += ".old";
    {
        std::ofstream file(newPath, std::ios::binary | std::ios::trunc);
        if (!file.is_open() || !replacementMap.database.writeJSON(file)) {
            return false;
        }
        // Buffered data may only reach the disk on closing, so the stream is closed by hand and
        // tested. The destructor would hide such an error.
        file.close();
        if (file.fail()) {
            return false;
        }
    }
    std::error_code error;
    // On the first save there is no database yet, and the new file only has to be renamed.
    if (fs::exists(databasePath, error)) {
        if (fs::exists(oldPath, error)) {
            // One backup is kept. If the old one cannot be removed, the save ends with the current
            // database still under its own name.
            fs::remove(oldPath, error);
            if (reportFailure(error)) {
                return false;
            }
        }
        fs::rename(databasePath, oldPath, error);
        if (reportFailure(error)) {
            return false;
        }
    }
    // Until this succeeds, the previous contents are in the .old file and the new ones in the .new
    // file.
    fs::rename(newPath, databasePath, error);
    return !reportFailure(error);
}

} // namespace Vexil
