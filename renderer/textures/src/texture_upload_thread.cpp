// The "Vexil Texture" thread. Each batch takes everything queued: TMEM uploads become a
// one-dimensional R8_UINT texture of their bytes (and, when asked, an RGBA texture decoded from it
// by the textureDecode pass), stream results enter the replacement map, and every new texture's
// replacement is looked up and applied. Copies go to the copy worker's queue, which signals
// copySemaphore; decoding and the layout changes go to the direct worker's queue, which waits for
// it; after the direct worker's fence the batch is published in the texture map and its uploads
// leave the queue, so a texture is never visible before its contents are complete.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/log.h"
#include "trelm/render_texture_desc.h"
#include "vexil/descriptor_sets.h"
#include "vexil/render_worker.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"
#include "vexil/texture_decoding.h"
#include "vexil/thread.h"

namespace Vexil {

namespace {

// The size in bytes of each pooled upload buffer. recordUploads copies all of an upload's TMEM
// bytes into one buffer without splitting them, so an upload must not hold more than 4096 bytes.
constexpr uint64_t UploadBufferSize = 4096;

} // namespace

// One batch object is reused for every run, and clearing the vectors keeps their storage. The file
// buffer is left alone because each read that uses it fills it anew.
void TextureCache::UploadBatch::clear() {
    uploads.clear();
    lookups.clear();
    results.clear();
    newTextures.clear();
    replacements.clear();
    copyBarriers.clear();
    firstBarriers.clear();
    lastBarriers.clear();
}

void TextureCache::uploadThreadLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(uploadQueueMutex);
            // The blank places that a running batch leaves in uploadQueue cannot wake this wait
            // for nothing, because publish has erased them by the time the thread gets back here.
            uploadQueueChanged.wait(lock, [this] {
                return !uploadThreadRunning || !uploadQueue.empty() || !replacementChecks.empty() ||
                       !streamResults.empty();
            });
            // The flag is tested before the queues, so once a stop is seen no further batch
            // starts, even with work still queued.
            if (!uploadThreadRunning) {
                break;
            }
        }
        // Called after the queue lock is released. The batch takes replacementMutex first and the
        // queue lock inside it.
        runUploadBatch();
    }
    batch = UploadBatch();
}

// Runs one batch from queue to published textures and returns false when it had nothing to submit.
// The pack lock is held throughout, including the GPU wait, so pack edits fall between batches and
// not inside one.
bool TextureCache::runUploadBatch() {
    std::lock_guard<std::recursive_mutex> replacementLock(replacementMutex);
    batch.clear();
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        // The uploads keep their places in the queue until they are published, so
        // waitForGPUUploads waits for them; their bytes move to the batch.
        batch.uploads = std::move(uploadQueue);
        uploadQueue.clear();
        // Three uploads taken leave three blank places. If two more arrive meanwhile, the queue
        // holds five, and publish erases the first three.
        uploadQueue.resize(batch.uploads.size());
        batch.lookups = std::move(replacementChecks);
        replacementChecks.clear();
        batch.results = std::move(streamResults);
        streamResults.clear();
    }
    // Runs before the emptiness test because it can add both lookups and barriers to the batch.
    takeStreamResults(batch);
    // Stream results alone may leave nothing to do, when their images were already held and no
    // lookup was waiting for them.
    if (batch.uploads.empty() && batch.lookups.empty() && batch.lastBarriers.empty()) {
        return false;
    }

    const size_t uploadCount = batch.uploads.size();
    {
        std::lock_guard<std::mutex> lock(uploadBufferMutex);
        // Buffer i serves upload i. The pool only grows here: batches of 2, 5 and 3 uploads leave
        // it with 5 buffers.
        while (uploadBuffers.size() < uploadCount) {
            trelm::RenderBufferDesc desc;
            desc.size = UploadBufferSize;
            desc.heapType = trelm::RenderHeapType::UPLOAD;
            desc.flags = trelm::RenderBufferFlag::NONE;
            uploadBuffers.push_back(uploadBufferPool->createBuffer(desc));
        }
    }
    // Descriptor sets are matched to uploads by index too. Reusing them is possible because the
    // previous batch waited for its fence.
    while (decodeDescriptorSets.size() < uploadCount) {
        decodeDescriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(directWorker->device));
    }

    trelm::RenderCommandList* copyList = copyWorker->commandList.get();
    copyList->begin();
    // Recording the uploads appends the lookups of the new textures, so it must come before the
    // loop below. resolveLookup must not append to that list, as this would invalidate the loop's
    // iterators.
    recordUploads(batch);
    for (const ReplacementResolvedPath& lookup : batch.lookups) {
        resolveLookup(batch, lookup);
    }
    copyList->end();
    const trelm::RenderCommandList* copyLists[] = {copyList};
    trelm::RenderCommandSemaphore* semaphores[] = {copySemaphore.get()};
    // No fence is needed for the copies. The direct queue waits for the semaphore, so the direct
    // worker's fence shows that both submissions are finished.
    copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

    recordDecodes(batch);
    const trelm::RenderCommandList* directLists[] = {directWorker->commandList.get()};
    directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0,
                                                    directWorker->commandFence.get());
    directWorker->commandQueue->waitForCommandFence(directWorker->commandFence.get());

    // The copies recorded by resolveLookup read from these buffers, so they are released only
    // after the fence wait.
    replacementUploadBuffers.clear();
    publish(batch);
    return true;
}

// Moves streamed images into the replacement map and releases the lookups that waited for them.
// The released lookups go through resolveLookup in the same batch, which then finds the images
// held.
void TextureCache::takeStreamResults(UploadBatch& work) {
    if (work.results.empty()) {
        return;
    }
    ReplacementMap& replacementMap = textureMap.replacementMap;
    std::vector<Texture*> entered(work.results.size(), nullptr);
    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        for (size_t i = 0; i < work.results.size(); i++) {
            StreamResult& result = work.results[i];
            // The raw pointer is kept because the call below moves the texture away. Comparing it
            // with the returned pointer shows whether this image was entered or an earlier one was
            // held.
            Texture* texture = result.texture.get();
            Texture* held =
                replacementMap.addLoadedTexture(std::move(result.texture), result.packIndex, result.relativePath,
                                                !result.preload, textureMap.evictedTextures);
            if (held != texture) {
                continue; // the same image was held already
            }
            entered[i] = held;
            if (result.preload) {
                // A preloaded image is entered as not counted, so its memory is added to both
                // totals here.
                replacementMap.usedBytes += held->memorySize;
                replacementMap.cachedBytes += held->memorySize;
            }
        }
    }
    for (size_t i = 0; i < work.results.size(); i++) {
        const StreamResult& result = work.results[i];
        if (entered[i] != nullptr) {
            // Only newly entered images need the layout change; for a duplicate, the image held
            // earlier was given its own when it was entered.
            work.lastBarriers.push_back({entered[i]->texture.get(), trelm::RenderTextureLayout::SHADER_READ});
        }
        // The pack list may be shorter than the one the result was read for.
        if (result.packIndex >= replacementMap.pendingStreams.size()) {
            continue;
        }
        auto& pending = replacementMap.pendingStreams[result.packIndex];
        auto range = pending.equal_range(result.relativePath);
        // Several hashes can wait for one path: two of them give two lookups. This also runs for
        // an image that was held already, so those waiting for it are released as well.
        for (auto it = range.first; it != range.second; ++it) {
            work.lookups.push_back(std::move(it->second));
        }
        pending.erase(range.first, range.second);
    }
}

// Works in two passes. The first creates every TMEM texture and fills its upload buffer, so that a
// single barrier call prepares them all. The second records the copies and sets up the decodes,
// relying on newTextures having the same order as uploads.
void TextureCache::recordUploads(UploadBatch& work) {
    trelm::RenderDevice* device = directWorker->device;
    trelm::RenderCommandList* copyList = copyWorker->commandList.get();
    for (size_t i = 0; i < work.uploads.size(); i++) {
        TextureUpload& upload = work.uploads[i];
        auto texture = std::make_unique<Texture>();
        texture->creationTime = upload.creationTime;
        texture->format = trelm::R8_UINT;
        texture->width = upload.width;
        texture->height = upload.height;
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_1D;
        // An upload without bytes still gets a texture of one texel, since a width of 0 is not a
        // valid size.
        desc.width = std::max<uint32_t>(uint32_t(upload.bytesTMEM.size()), 1);
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = trelm::R8_UINT;
        desc.flags = trelm::RenderTextureFlag::NONE;
        texture->tmem = device->createTexture(desc);
        texture->tmem->setName("Texture Cache TMEM #" + std::to_string(tmemTextureCount++));
        // The bytes move into the texture, which keeps them for later lookups. From here on
        // upload.bytesTMEM must not be read, so the second pass takes its size from the texture.
        texture->bytesTMEM = std::move(upload.bytesTMEM);
        texture->tlut = upload.tlut;
        texture->loadTile = upload.loadTile;
        texture->decodeTMEM = upload.decodeTMEM;
        if (!texture->bytesTMEM.empty()) {
            void* mapped = uploadBuffers[i]->map();
            if (mapped != nullptr) {
                std::memcpy(mapped, texture->bytesTMEM.data(), texture->bytesTMEM.size());
                uploadBuffers[i]->unmap();
            }
        }
        work.copyBarriers.push_back({texture->tmem.get(), trelm::RenderTextureLayout::COPY_DEST});
        work.newTextures.emplace_back(upload.hash, std::move(texture));
    }
    if (!work.copyBarriers.empty()) {
        copyList->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, work.copyBarriers.data(),
                           uint32_t(work.copyBarriers.size()));
    }

    for (size_t i = 0; i < work.uploads.size(); i++) {
        const TextureUpload& upload = work.uploads[i];
        Texture& texture = *work.newTextures[i].second;
        const uint32_t byteCount = uint32_t(texture.bytesTMEM.size());
        if (byteCount > 0) {
            // One texel is one byte in this format, so the byte count serves as both the width and
            // the row length of the copied region.
            copyList->copyTextureRegion(trelm::RenderTextureCopyLocation::Subresource(texture.tmem.get(), 0),
                                        trelm::RenderTextureCopyLocation::PlacedFootprint(
                                            uploadBuffers[i].get(), trelm::R8_UINT, byteCount, 1, 1, byteCount, 0));
        }
        // Recorded for the direct list, not the copy list, so this change happens after the
        // semaphore has signalled that the copy is done.
        work.firstBarriers.push_back({texture.tmem.get(), trelm::RenderTextureLayout::SHADER_READ});
        if (upload.decodeTMEM) {
            // Overrides the R8_UINT set in the first pass. An upload that asks for no decode keeps
            // that format and gets no RGBA texture.
            texture.format = trelm::R8G8B8A8_UNORM;
            // A texture has at least one texel; the pass decodes only what the upload names.
            texture.texture = device->createTexture(trelm::texture2DDesc(
                std::max<uint32_t>(upload.width, 1), std::max<uint32_t>(upload.height, 1), trelm::R8G8B8A8_UNORM,
                trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS));
            texture.texture->setName("Texture Cache RGBA32 #" + std::to_string(decodedTextureCount++));
            TextureDecodeDescriptorSet& set = *decodeDescriptorSets[i];
            set.descriptorSet->setTexture(set.TMEM, texture.tmem.get(), trelm::RenderTextureLayout::SHADER_READ);
            set.descriptorSet->setTexture(set.RGBA32, texture.texture.get(), trelm::RenderTextureLayout::GENERAL);
            // The compute pass writes to the texture in this layout; recordDecodes moves it to
            // SHADER_READ after the dispatch.
            work.firstBarriers.push_back({texture.texture.get(), trelm::RenderTextureLayout::GENERAL});
        }
        // The lookup joins the current batch, so a replacement that can be loaded at once is
        // published together with its texture.
        findReplacement(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile, texture.bytesTMEM,
                        upload.decodeTMEM, work.lookups, 0);
    }
}

// Ends in one of three ways: the image is held and is applied, it is read and decoded within this
// batch, or it is requested from the stream workers while a low-mip image stands in if there is
// one.
void TextureCache::resolveLookup(UploadBatch& work, const ReplacementResolvedPath& lookup) {
    ReplacementMap& replacementMap = textureMap.replacementMap;
    if (lookup.packIndex >= replacementMap.fileSystems.size() ||
        lookup.packIndex >= replacementMap.streamedPaths.size() ||
        lookup.packIndex >= replacementMap.pendingStreams.size()) {
        return; // not a pack of the current list
    }
    // The replacement map's images change only under replacementMutex, which this thread holds.
    if (Texture* loaded = replacementMap.getFromRelativePath(lookup.packIndex, lookup.relativePath)) {
        // Only the hash and the image are noted. The map is changed in publish, once the GPU work
        // is complete.
        work.replacements.push_back({lookup.hash, loaded, lookup.shift});
        return;
    }

    // Any operation other than Stream is read and decoded on this thread, so the whole batch waits
    // for it.
    if (lookup.operation != ReplacementOperation::Stream) {
        if (!replacementMap.fileSystems[lookup.packIndex]->loadWhole(lookup.relativePath, work.fileBytes)) {
            return;
        }
        // Each image gets its own upload buffer, as several can be recorded in one copy list
        // before it is submitted.
        replacementUploadBuffers.emplace_back();
        std::unique_ptr<Texture> texture;
        // A replacement that cannot have its memory fails alone, as a failed read does.
        try {
            texture = loadTextureFromBytes(copyWorker->device, copyWorker->commandList.get(), work.fileBytes,
                                           replacementUploadBuffers.back());
        } catch (const std::bad_alloc&) {
            platform::log_warning("textures", "{} could not be decoded: out of memory.", lookup.relativePath);
        }
        if (!texture) {
            return;
        }
        Texture* entered;
        {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            // The image is entered at once, so a later lookup of the same path in this batch finds
            // it and does not decode it again.
            entered = replacementMap.addLoadedTexture(std::move(texture), lookup.packIndex, lookup.relativePath, true,
                                                      textureMap.evictedTextures);
        }
        work.lastBarriers.push_back({entered->texture.get(), trelm::RenderTextureLayout::SHADER_READ});
        work.replacements.push_back({lookup.hash, entered, lookup.shift});
        return;
    }

    Texture* lowMip = nullptr;
    auto found = replacementMap.lowMipTextures.find(lookup.relativePath);
    if (found != replacementMap.lowMipTextures.end()) {
        lowMip = found->second.texture.get();
        // A low-mip image can stand in for many lookups, but its layout is changed once, the first
        // time it is used.
        if (!found->second.transitioned) {
            work.lastBarriers.push_back({lowMip->texture.get(), trelm::RenderTextureLayout::SHADER_READ});
            found->second.transitioned = true;
        }
    }
    // The insertion succeeds only for the first lookup of a path. Three hashes sharing one image
    // make one request and three pending records.
    if (replacementMap.streamedPaths[lookup.packIndex].insert(lookup.relativePath).second) {
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            streamQueue.push_back({lookup.packIndex, lookup.relativePath, false});
        }
        streamCondition.notify_all();
    }
    // The worker may finish before this line, but its result is taken only by a later batch on
    // this same thread, so the record is there in time.
    replacementMap.pendingStreams[lookup.packIndex].emplace(lookup.relativePath, lookup);
    if (lowMip != nullptr) {
        // Shown until the streamed image arrives, when takeStreamResults brings this lookup back
        // and it resolves to the full image.
        work.replacements.push_back({lookup.hash, lowMip, lookup.shift});
    }
}

// Records the direct worker's list: layouts for decoding, the decodes, then the layouts for
// drawing. It is begun and ended even without uploads, because the batch submits it in any case to
// wait for the copies and signal the fence.
void TextureCache::recordDecodes(UploadBatch& work) {
    trelm::RenderCommandList* list = directWorker->commandList.get();
    list->begin();
    if (!work.firstBarriers.empty()) {
        list->barriers(trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, work.firstBarriers.data(),
                       uint32_t(work.firstBarriers.size()));
    }
    const ShaderRecord& decode = shaderLibrary->textureDecode;
    for (size_t i = 0; i < work.uploads.size(); i++) {
        const TextureUpload& upload = work.uploads[i];
        // Skipping by index keeps upload, texture and descriptor set in step when only some
        // uploads are decoded.
        if (!upload.decodeTMEM) {
            continue;
        }
        list->setPipeline(decode.getPipeline());
        list->setComputePipelineLayout(decode.pipelineLayout.get());
        TextureDecodeCB constants;
        constants.Resolution[0] = upload.width;
        constants.Resolution[1] = upload.height;
        constants.fmt = upload.loadTile.fmt;
        constants.siz = upload.loadTile.siz;
        // The tile counts its address and line in units of 8 bytes and the pass takes bytes: tmem
        // 256 becomes 2048 and a line of 8 becomes 64.
        constants.address = uint32_t(upload.loadTile.tmem) * 8;
        constants.stride = uint32_t(upload.loadTile.line) * 8;
        constants.tlut = upload.tlut;
        constants.palette = upload.loadTile.palette;
        constants.yuvConvert = upload.conversion.enabled ? 1 : 0;
        for (uint32_t k = 0; k < 4; k++) {
            constants.convertK[k] = upload.conversion.k[k];
        }
        list->setComputePushConstants(0, &constants, 0, sizeof(constants));
        list->setComputeDescriptorSet(decodeDescriptorSets[i]->descriptorSet.get(), 0);
        // The division rounds up so that a partial block at the edge is covered. A width of 32
        // gives 4 groups and 33 gives 5, while a width or height of 0 gives none.
        list->dispatch((upload.width + 7) / 8, (upload.height + 7) / 8, 1);
        // Queued after the dispatch so that the change to a readable layout follows the pass's
        // writes.
        work.lastBarriers.push_back(
            {work.newTextures[i].second->texture.get(), trelm::RenderTextureLayout::SHADER_READ});
    }
    if (!work.lastBarriers.empty()) {
        list->barriers(trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE, nullptr, 0, work.lastBarriers.data(),
                       uint32_t(work.lastBarriers.size()));
    }
    list->end();
}

void TextureCache::publish(UploadBatch& work) {
    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        // New textures are added before replacements are applied, because a replacement in this
        // batch may name a hash that is only now entering the map.
        for (auto& [hash, texture] : work.newTextures) {
            // Read into a local first, since the order in which the arguments of add are evaluated
            // is not fixed and the texture is moved in the same call.
            const uint64_t creationTime = texture->creationTime;
            textureMap.add(hash, creationTime, std::move(texture));
        }
        ReplacementMap& replacementMap = textureMap.replacementMap;
        for (const ReplacementToApply& replacement : work.replacements) {
            // Every slot that shows a counted image holds a reference on it, so the pool never
            // releases an image a slot shows; preloaded and low-mip images are never released.
            textureMap.replace(replacement.hash, replacement.texture, replacement.shift == ReplacementShift::Half,
                               replacementMap.isCounted(replacement.texture));
        }
        // Eviction comes after the replacements, so the references they take are counted before
        // the pool chooses what to release.
        replacementMap.evictCached(textureMap.evictedTextures);
    }
    {
        std::lock_guard<std::mutex> lock(uploadQueueMutex);
        // Only the places of this batch are erased from the front; uploads queued since then lie
        // behind them and stay for the next batch.
        uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + std::ptrdiff_t(work.uploads.size()));
    }
    work.clear();
    // Wakes addReplacement, which tests for an empty queue itself and keeps waiting if newer
    // uploads have arrived.
    uploadQueueFinished.notify_all();
}

} // namespace Vexil
