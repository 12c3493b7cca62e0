// The framebuffer change engine: RAM images uploaded into staging entries and compared on the
// GPU, write-backs of render targets into the newest staging entry with their readback copies, and
// the folding of the staging list once every readback was consumed.
//
// The staging entry in use last holds the newest RAM image of the framebuffer, whether it came from
// game memory (an upload) or from the GPU (a write-back); each upload goes into the next entry and
// is compared with that one.
#include <algorithm>
#include <cstring>
#include <utility>

#include "vexil/descriptor_sets.h"
#include "vexil/framebuffer.h"
#include "vexil/render_target.h"
#include "vexil/render_worker.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"
#include "vexil/texture_pool.h"

namespace Vexil {

namespace {

using trelm::RenderBarrierStage::COMPUTE;
using trelm::RenderBarrierStage::COPY;
using trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE;
using trelm::RenderBufferAccess::READ;
using trelm::RenderBufferAccess::WRITE;

// The result buffer holds a single 32-bit count; the clear and the comparison both bind it through
// this view.
constexpr trelm::RenderBufferStructuredView CountView{4, 0};

// The element size class of a pixel size: 8-bit elements for 4- and 8-bit pixels, then 16 and 32.
int viewIndex(uint32_t siz) { return siz <= 1 ? 0 : (siz <= 3 ? int(siz) - 1 : -1); }

// Indexed by viewIndex: sizes 0 and 1 use the first format, 2 the second and 3 the third. Larger
// sizes give -1 and must be rejected before indexing.
constexpr trelm::RenderFormat ViewFormats[3] = {trelm::R8_UINT, trelm::R16_UINT, trelm::R32_UINT};

std::unique_ptr<trelm::RenderBuffer> makeBuffer(RenderWorker* worker, uint64_t size, trelm::RenderHeapType heap,
                                                trelm::RenderBufferFlags flags) {
    trelm::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heap;
    desc.flags = flags;
    return worker->device->createBuffer(desc);
}

// Takes a braced list, whose elements live until the call returns, which is as long as the
// pointers are used here.
void bufferBarrier(RenderWorker* worker, trelm::RenderBarrierStages stages,
                   std::initializer_list<trelm::RenderBufferBarrier> buffers) {
    worker->commandList->barriers(stages, buffers.begin(), uint32_t(buffers.size()), nullptr, 0);
}

// Capacities stay whole words, so every formatted view covers whole elements.
uint64_t wordCapacity(uint64_t bytes) { return (bytes + 3) & ~uint64_t(3); }

} // namespace

// The special members are defined here, where the includes supply the complete types that the
// owning pointers need for destruction.
FramebufferStagingEntry::FramebufferStagingEntry() = default;
FramebufferStagingEntry::~FramebufferStagingEntry() = default;
FramebufferStagingEntry::FramebufferStagingEntry(FramebufferStagingEntry&&) noexcept = default;
FramebufferStagingEntry& FramebufferStagingEntry::operator=(FramebufferStagingEntry&&) noexcept = default;
FramebufferReadbackEntry::FramebufferReadbackEntry() = default;
FramebufferReadbackEntry::~FramebufferReadbackEntry() = default;
FramebufferReadbackEntry::FramebufferReadbackEntry(FramebufferReadbackEntry&&) noexcept = default;
FramebufferReadbackEntry& FramebufferReadbackEntry::operator=(FramebufferReadbackEntry&&) noexcept = default;
FramebufferChangeEngine::FramebufferChangeEngine() = default;
FramebufferChangeEngine::~FramebufferChangeEngine() = default;

// Creates the view on first use and keeps it, so one buffer can be read at several pixel sizes.
// The pointer is valid until resizeEntry drops the views; an unsupported size or an entry without
// a buffer gives null.
trelm::RenderBufferFormattedView* FramebufferStagingEntry::viewFor(uint32_t siz) {
    const int index = viewIndex(siz);
    if (index < 0 || deviceBuffer == nullptr) {
        return nullptr;
    }
    if (views[index] == nullptr) {
        views[index] = deviceBuffer->createBufferFormattedView(ViewFormats[index]);
    }
    return views[index].get();
}

// Folds the list down to its newest image. With three entries in use, entry 2 trades places with
// entry 0, and the next upload goes into entry 1 and is compared with entry 0. The other entries
// keep their buffers for reuse.
void FramebufferChangeEngine::compact() {
    if (stagingInUse > 1) {
        // The newest image is the last entry in use; the entries after it hold older frames.
        std::swap(stagingEntries[0], stagingEntries[stagingInUse - 1]);
        stagingInUse = 1;
    }
    // Entry indices start again from zero, so a readback still waiting at this point would be
    // lost.
    readbacksQueued = 0;
    readbacksRead = 0;
    readbacksFinished = 0;
}

// Replaces the device buffer; the old contents are gone, and a caller that needs them must copy
// them from another entry.
void FramebufferChangeEngine::resizeEntry(RenderWorker* worker, FramebufferStagingEntry& entry, uint64_t bytes) {
    // The descriptor set and the views refer to the old device buffer, so they are released before
    // it is.
    entry.descriptorSet.reset();
    for (auto& view : entry.views) {
        view.reset();
    }
    // Sized for the old capacity; uploadAndCompare makes a new one when it next needs it, and
    // entries used only for write-backs do without.
    entry.uploadBuffer.reset();
    entry.capacity = wordCapacity(bytes);
    entry.deviceBuffer = makeBuffer(worker, entry.capacity, trelm::RenderHeapType::DEFAULT,
                                    trelm::RenderBufferFlag::STORAGE | trelm::RenderBufferFlag::FORMATTED |
                                        trelm::RenderBufferFlag::UNORDERED_ACCESS);
}

// Puts the image into the next staging entry, then has a shader write the change textures, either
// comparing with the entry before or, for a first image, taking every pixel as changed. Returns
// the number of changed pixels. The command list must be open, and a comparison submits it and
// waits for the GPU.
uint32_t FramebufferChangeEngine::uploadAndCompare(RenderWorker* worker, const TexturePoolEntry& change, uint32_t width,
                                                   uint32_t height, uint32_t siz, uint32_t fmt, const uint8_t* image,
                                                   bool forceFirst, const ShaderLibrary& library) {
    // Shifting by the size and halving gives the bytes of a row: 320 pixels take 160 bytes at size
    // 0 and 640 at size 2. Computed in 64 bits so the shift cannot overflow.
    const uint64_t bytes = uint64_t(height) * ((uint64_t(width) << siz) / 2);
    if (bytes == 0 || viewIndex(siz) < 0) {
        return 0;
    }
    trelm::RenderDevice* device = worker->device;
    trelm::RenderCommandList* list = worker->commandList.get();
    // The count buffer, its readback and the clear set are created together, so one null check
    // covers all three.
    if (resultBuffer == nullptr) {
        resultBuffer = makeBuffer(worker, 4, trelm::RenderHeapType::DEFAULT,
                                  trelm::RenderBufferFlag::STORAGE | trelm::RenderBufferFlag::UNORDERED_ACCESS);
        resultReadback = makeBuffer(worker, 4, trelm::RenderHeapType::READBACK, trelm::RenderBufferFlag::NONE);
        clearSet = std::make_unique<FramebufferChangeBufferDescriptorSet>(device);
        clearSet->descriptorSet->setBuffer(clearSet->gOutputCount, resultBuffer.get(), 4, &CountView);
    }

    // Nothing in use means nothing to compare with. A forced first image still takes the next
    // entry and becomes the newest, so the following upload is compared with it.
    const bool first = forceFirst || stagingInUse == 0;
    const uint32_t index = stagingInUse;
    if (stagingEntries.size() <= index) {
        // Growing the vector can move the entries, so references to them are taken only after
        // this.
        stagingEntries.resize(index + 1);
    }
    stagingInUse++;
    FramebufferStagingEntry& entry = stagingEntries[index];
    if (entry.capacity < bytes || entry.deviceBuffer == nullptr) {
        resizeEntry(worker, entry, bytes);
    }
    if (entry.uploadBuffer == nullptr) {
        entry.uploadBuffer =
            makeBuffer(worker, entry.capacity, trelm::RenderHeapType::UPLOAD, trelm::RenderBufferFlag::NONE);
    }
    if (entry.descriptorSet == nullptr) {
        entry.descriptorSet = std::make_unique<FramebufferChangeCopyDescriptorSet>(device);
    }
    trelm::RenderDescriptorSet* set = entry.descriptorSet->descriptorSet.get();
    // Bound again on every upload, because the pixel size, the buffer or the preceding entry may
    // have changed since this entry was last used.
    set->setBuffer(entry.descriptorSet->gNewInput, entry.deviceBuffer.get(), 0, nullptr, entry.viewFor(siz));
    set->setBuffer(entry.descriptorSet->gOutputCount, resultBuffer.get(), 4, &CountView);
    FramebufferStagingEntry* previous = first ? nullptr : &stagingEntries[index - 1];
    if (previous != nullptr) {
        set->setBuffer(entry.descriptorSet->gCurInput, previous->deviceBuffer.get(), 0, nullptr,
                       previous->viewFor(siz));
    }

    // Each entry has its own upload buffer because a first image returns with its copy only
    // recorded; sharing one would let a later upload overwrite bytes the GPU has yet to read.
    if (void* mapped = entry.uploadBuffer->map()) {
        std::memcpy(mapped, image, bytes);
        entry.uploadBuffer->unmap();
    }

    // Clears the count left by the last comparison. A first image skips this, as its count is
    // never read back.
    if (!first) {
        bufferBarrier(worker, COMPUTE, {{resultBuffer.get(), WRITE}});
        list->setPipeline(library.fbChangesClear.getPipeline());
        list->setComputePipelineLayout(library.fbChangesClear.pipelineLayout.get());
        list->setComputeDescriptorSet(clearSet->descriptorSet.get(), 0);
        list->dispatch(1, 1, 1);
    }

    bufferBarrier(worker, COPY, {{entry.deviceBuffer.get(), WRITE}});
    list->copyBufferRegion(trelm::RenderBufferReference(entry.deviceBuffer.get()),
                           trelm::RenderBufferReference(entry.uploadBuffer.get()), bytes);
    // The count is declared as written again even though the clear just wrote it, which keeps the
    // comparison behind the clear.
    std::vector<trelm::RenderBufferBarrier> buffers = {{entry.deviceBuffer.get(), READ}, {resultBuffer.get(), WRITE}};
    if (previous != nullptr) {
        buffers.push_back({previous->deviceBuffer.get(), READ});
    }
    // The shader writes these textures, so they go to the general layout here and to the readable
    // one after the dispatch, ready for graphics or compute.
    const trelm::RenderTextureBarrier writeTextures[] = {
        {change.valueTexture.get(), trelm::RenderTextureLayout::GENERAL},
        {change.maskTexture.get(), trelm::RenderTextureLayout::GENERAL}};
    list->barriers(COMPUTE, buffers.data(), uint32_t(buffers.size()), writeTextures, 2);

    FbCommonCB constants;
    constants.resolution[0] = width;
    constants.resolution[1] = height;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.usesHDR = library.usesHDR ? 1 : 0;
    const ShaderRecord& record = first ? library.fbChangesWrite : library.fbChangesCompare;
    list->setPipeline(record.getPipeline());
    list->setComputePipelineLayout(record.pipelineLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(set, 0);
    list->setComputeDescriptorSet(change.writeSet.get(), 1);
    // One group per started block of 8 by 8 pixels: 320 by 237 needs 40 by 30 groups.
    list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
    const trelm::RenderTextureBarrier readTextures[] = {
        {change.valueTexture.get(), trelm::RenderTextureLayout::SHADER_READ},
        {change.maskTexture.get(), trelm::RenderTextureLayout::SHADER_READ}};
    list->barriers(GRAPHICS_AND_COMPUTE, nullptr, 0, readTextures, 2);

    // The whole image counts as changed, so 320 by 240 returns 76800 without waiting for the GPU.
    if (first) {
        return width * height;
    }
    bufferBarrier(worker, COPY, {{resultBuffer.get(), READ}, {resultReadback.get(), WRITE}});
    list->copyBufferRegion(trelm::RenderBufferReference(resultReadback.get()),
                           trelm::RenderBufferReference(resultBuffer.get()), 4);
    bufferBarrier(worker, COPY, {{resultReadback.get(), READ}});
    // The count is needed now, so everything recorded in the list so far is submitted and waited
    // for. The list is then opened again, because the caller goes on recording into it.
    list->end();
    worker->execute();
    worker->wait();
    list->begin();
    uint32_t count = 0;
    if (const void* mapped = resultReadback->map()) {
        std::memcpy(&count, mapped, sizeof(count));
        resultReadback->unmap();
    }
    return count;
}

// Records the conversion of a target's rows into the newest RAM image and a copy of them into a
// queued readback. Nothing is submitted here: the bytes can be mapped only after the caller has
// executed the list and the GPU has finished it.
void FramebufferChangeEngine::encodeForRAM(RenderWorker* worker, RenderTarget* target, uint32_t width,
                                           uint32_t firstRow, uint32_t endRow, uint32_t siz, uint32_t fmt,
                                           uint32_t ditherPattern, uint32_t ditherSeed, const ShaderLibrary& library) {
    const uint64_t rowBytes = (uint64_t(width) << siz) / 2;
    // Measured from row 0 rather than from firstRow, since the buffers hold the image from its top
    // and rows keep their place in it.
    const uint64_t bytes = uint64_t(endRow) * rowBytes;
    // These cases return before any counter moves, so no readback is queued for them.
    if (target == nullptr || target->isEmpty() || endRow <= firstRow || rowBytes == 0 || viewIndex(siz) < 0) {
        return;
    }
    trelm::RenderDevice* device = worker->device;
    trelm::RenderCommandList* list = worker->commandList.get();
    // Comes before any use of the sampled texture, which the shader reads in place of the target
    // itself.
    target->resolve(worker, library);
    // Built once and kept on the target, so later write-backs reuse it.
    if (target->tileCopyDescriptorSet == nullptr) {
        target->tileCopyDescriptorSet = std::make_unique<TileCopyReadDescriptorSet>(device);
        target->tileCopyDescriptorSet->descriptorSet->setTexture(
            target->tileCopyDescriptorSet->gInput, target->sampledTexture(), trelm::RenderTextureLayout::SHADER_READ,
            target->sampledTextureView());
    }

    // The newest image; a bigger one takes the next entry, carrying the old image over, so the rows
    // outside the written ones keep their RAM image.
    FramebufferStagingEntry* staging = stagingInUse > 0 ? &stagingEntries[stagingInUse - 1] : nullptr;
    // For rows of 640 bytes, an entry of 153600 bytes holds 240 rows. Writing up to row 480 needs
    // 307200, so the next entry is taken and the first 153600 bytes are copied into it.
    if (staging == nullptr || staging->capacity < bytes || staging->deviceBuffer == nullptr) {
        const uint32_t index = stagingInUse;
        if (stagingEntries.size() <= index) {
            stagingEntries.resize(index + 1);
        }
        stagingInUse++;
        // Looked up after the resize, which may have moved the entries.
        FramebufferStagingEntry* old = index > 0 ? &stagingEntries[index - 1] : nullptr;
        FramebufferStagingEntry& grown = stagingEntries[index];
        if (grown.capacity < bytes || grown.deviceBuffer == nullptr) {
            resizeEntry(worker, grown, bytes);
        }
        if (old != nullptr && old->deviceBuffer != nullptr) {
            bufferBarrier(worker, COPY, {{old->deviceBuffer.get(), READ}, {grown.deviceBuffer.get(), WRITE}});
            list->copyBufferRegion(trelm::RenderBufferReference(grown.deviceBuffer.get()),
                                   trelm::RenderBufferReference(old->deviceBuffer.get()),
                                   std::min(old->capacity, grown.capacity));
        }
        staging = &grown;
    }

    // The queue position is the entry's index, and writeRAMRows consumes entries by the same
    // index, so write-backs reach game memory in the order they were recorded.
    const uint32_t readbackIndex = readbacksQueued;
    if (readbackEntries.size() <= readbackIndex) {
        readbackEntries.resize(readbackIndex + 1);
    }
    readbacksQueued++;
    FramebufferReadbackEntry& readback = readbackEntries[readbackIndex];
    // A readback buffer is replaced only when too small. Its capacity also bounds what
    // writeRAMRows may read from it.
    if (readback.capacity < bytes || readback.readbackBuffer == nullptr) {
        readback.capacity = wordCapacity(bytes);
        readback.readbackBuffer =
            makeBuffer(worker, readback.capacity, trelm::RenderHeapType::READBACK, trelm::RenderBufferFlag::NONE);
    }
    if (readback.descriptorSet == nullptr) {
        readback.descriptorSet = std::make_unique<TileCopyWriteDescriptorSet>(device);
    }
    // Bound on each call, because the newest staging entry or the pixel size can differ from the
    // last use of this readback entry.
    readback.descriptorSet->descriptorSet->setBuffer(readback.descriptorSet->gOutput, staging->deviceBuffer.get(), 0,
                                                     nullptr, staging->viewFor(siz));

    const trelm::RenderBufferBarrier writeBuffers[] = {{staging->deviceBuffer.get(), WRITE}};
    const trelm::RenderTextureBarrier readTextures[] = {
        {target->sampledTexture(), trelm::RenderTextureLayout::SHADER_READ}};
    list->barriers(COMPUTE, writeBuffers, 1, readTextures, 1);
    FbCommonCB constants;
    // The group count below covers only the written rows, so the shader needs the first row to
    // find their place in the image.
    constants.offset[1] = firstRow;
    constants.resolution[0] = width;
    constants.resolution[1] = endRow - firstRow;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.ditherPattern = ditherPattern;
    constants.ditherRandomSeed = ditherSeed;
    constants.usesHDR = library.usesHDR ? 1 : 0;
    // Colour uses one shader for any sample count, while depth has a separate one for targets with
    // two or more samples.
    const ShaderRecord* record = &library.fbWriteColor;
    if (fmt == DepthFramebufferFormat) {
        record = target->multisampling.sampleCount >= 2 ? &library.fbWriteDepthMS : &library.fbWriteDepth;
    }
    list->setPipeline(record->getPipeline());
    list->setComputePipelineLayout(record->pipelineLayout.get());
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(readback.descriptorSet->descriptorSet.get(), 0);
    list->setComputeDescriptorSet(target->tileCopyDescriptorSet->descriptorSet.get(), 1);
    // Rows 8 to 21 are 13 rows, which take two groups vertically.
    list->dispatch((width + 7) / 8, (endRow - firstRow + 7) / 8, 1);

    // Only the written rows are copied, to the same offset in the readback buffer. With firstRow
    // 8, endRow 21 and rows of 640 bytes, that is 8320 bytes at offset 5120; the bytes before it
    // are not part of this readback.
    const uint64_t offset = uint64_t(firstRow) * rowBytes;
    bufferBarrier(worker, COPY, {{staging->deviceBuffer.get(), READ}, {readback.readbackBuffer.get(), WRITE}});
    list->copyBufferRegion(trelm::RenderBufferReference(readback.readbackBuffer.get(), offset),
                           trelm::RenderBufferReference(staging->deviceBuffer.get(), offset), bytes - offset);
    // Makes the copied bytes available for reading; this must stay after the copy.
    bufferBarrier(worker, COPY, {{readback.readbackBuffer.get(), READ}});
}

} // namespace Vexil
