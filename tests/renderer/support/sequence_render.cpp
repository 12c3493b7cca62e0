/*
 * Draws a short scripted sequence of game frames through a real workload queue and reads the
 * results back as RGBA8 pictures. A frame passes through three steps in order: handOver fills its
 * ring slot and copies its texture, draw buffers and matrices to the GPU, processBatch processes
 * it and matches it with the batch before, and render draws an output frame and copies the colour
 * target out. The upload and change counters carry the result of matching from processBatch to
 * render, so a batch has to be processed before it is drawn. Frames go in ascending order, because
 * matching compares against whatever batch was processed last.
 */
#include "sequence_render.h"

#include <cstdlib>
#include <cstring>

#include "interpolation_sequence.h"
#include "texel_reference.h"
#include "vexil/draw_buffers.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"
#include "vexil/workload.h"
#include "vulkan_test_harness.h"

namespace Vexil::test {

namespace {

using Sequence = InterpolationSequence;

// The texture as the load leaves it in TMEM: rows 64 bytes apart from address 0, the two 4-byte
// halves of each 8-byte word exchanged in odd rows.
TmemImage sequenceTmem() {
    TmemImage tmem{};
    const std::vector<uint8_t> bytes = Sequence::textureBytes();
    const size_t row = Sequence::TextureWidth * 2;
    for (size_t t = 0; t < Sequence::TextureHeight; t++) {
        for (size_t i = 0; i < row; i++) {
            // In odd rows i ^ 4 swaps the word halves: byte 2 of row 1 lands at 64 + 6 = 70, and
            // byte 13 at 64 + 9 = 73. The result stays inside the row because a row is a whole
            // number of 8-byte words.
            tmem[t * row + ((t & 1) != 0 ? (i ^ 4) : i)] = bytes[t * row + i];
        }
    }
    return tmem;
}

// The upload holds bare pointers into `array` and to the workload's buffer slot, so neither may
// move or be resized while the uploader is using them. `end` counts matrices, not bytes; the
// stride gives their size.
BufferUploader::Upload matrixUpload(Workload& w, const std::vector<Matrix4>& array, DrawArray slot) {
    BufferUploader::Upload upload;
    upload.data = array.data();
    upload.end = array.size();
    upload.stride = sizeof(Matrix4);
    upload.bufferFlags = trelm::RenderBufferFlag::STORAGE;
    upload.target = &w.drawBuffers[drawBufferSlot(slot)];
    return upload;
}

// Reuses the worker's own command list, so the worker must have finished its earlier work. The
// copy is laid out with rows of exactly `width` pixels, which lets a single memcpy yield packed
// rows. If the buffer can't be mapped, the pixels come back all zero.
std::vector<uint8_t> readTexture(trelm::RenderDevice& device, RenderWorker& worker, trelm::RenderTexture& texture,
                                 uint32_t width, uint32_t height) {
    const uint64_t size = uint64_t(width) * height * 4;
    trelm::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = trelm::RenderHeapType::READBACK;
    std::unique_ptr<trelm::RenderBuffer> buffer = device.createBuffer(desc);
    trelm::RenderCommandList* list = worker.commandList.get();
    list->begin();
    const trelm::RenderTextureBarrier toCopy = {&texture, trelm::RenderTextureLayout::COPY_SOURCE};
    list->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(
        trelm::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), trelm::R8G8B8A8_UNORM, width, height, 1, width),
        trelm::RenderTextureCopyLocation::Subresource(&texture));
    const trelm::RenderBufferBarrier toRead = {buffer.get(), trelm::RenderBufferAccess::READ};
    list->barriers(trelm::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
    list->end();
    {
        trelm::test::Watchdog watchdog("waiting for the sequence's picture");
        worker.execute();
        // The GPU copy must be complete before the buffer is mapped, or stale bytes would be read.
        worker.wait();
    }
    std::vector<uint8_t> pixels(size);
    if (const void* mapped = buffer->map()) {
        std::memcpy(pixels.data(), mapped, size);
        buffer->unmap();
    }
    return pixels;
}

} // namespace

bool SequencePicture::near(int32_t x, int32_t y, const std::array<uint8_t, 4>& color, int tolerance) const {
    // at() does no range check, so this has to come first. It also makes an empty picture, with
    // width 0, match no colour anywhere.
    if (x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height) {
        return false;
    }
    const uint8_t* p = at(x, y);
    for (size_t c = 0; c < 3; c++) {
        // The limit is inclusive: at tolerance 12 a difference of 12 passes and 13 fails. Alpha is
        // not compared.
        if (std::abs(int(p[c]) - int(color[c])) > tolerance) {
            return false;
        }
    }
    return true;
}

SequenceRenderer::SequenceRenderer(trelm::RenderDevice* device, ShaderLibrary& library, ShaderCache& shaderCache)
    : device_(device), library_(&library), shaderCache_(&shaderCache) {
    workloadWorker_ = std::make_unique<RenderWorker>(device, "Workload Graphics", trelm::RenderCommandListType::DIRECT);
    syncWorker_ = std::make_unique<RenderWorker>(device, "Full Sync", trelm::RenderCommandListType::DIRECT);
    textureDirect_ = std::make_unique<RenderWorker>(device, "Texture Direct", trelm::RenderCommandListType::DIRECT);
    textureCopy_ = std::make_unique<RenderWorker>(device, "Texture Copy", trelm::RenderCommandListType::COPY);
    // Returning here leaves valid_ false, the texture cache null and the queue without a setup, so
    // callers must check valid() before handing over a frame.
    if (!workloadWorker_->valid() || !syncWorker_->valid() || !textureDirect_->valid() || !textureCopy_->valid()) {
        return;
    }
    textureCache_ = std::make_unique<TextureCache>(textureDirect_.get(), textureCopy_.get(), 0, library_);
    for (auto& uploader : uploaders_) {
        uploader = std::make_unique<BufferUploader>(device, generations_);
    }
    WorkloadQueueSetup setup;
    setup.device = device;
    setup.worker = workloadWorker_.get();
    // The second of these, uploaders_[3], is the one processBatch passes to matching.
    setup.bufferUploaders = {uploaders_[2].get(), uploaders_[3].get(), uploaders_[4].get()};
    setup.bufferGenerations = &generations_;
    setup.shaderCache = shaderCache_;
    setup.textureCache = textureCache_.get();
    setup.shaderLibrary = library_;
    setup.sharedResources = &shared_;
    queue_.setup(setup);
    valid_ = queue_.framebufferRenderer != nullptr;
}

// The queue was given raw pointers to the cache, uploaders and workers, so it gets an empty setup
// before any of them is freed. The texture cache goes before the two workers it was built on.
SequenceRenderer::~SequenceRenderer() {
    queue_.setup({});
    shared_.renderTargetManager.destroyAll();
    shared_.interpolationTargets.clear();
    textureCache_.reset();
    for (auto& uploader : uploaders_) {
        uploader.reset();
    }
    textureDirect_.reset();
    textureCopy_.reset();
    syncWorker_.reset();
    workloadWorker_.reset();
}

void SequenceRenderer::handOver(uint32_t frame) {
    Workload& w = queue_.slot(frame);
    Sequence::buildFrame(w, frame, frame + 1);
    w.workloadId = frame + 1;
    w.presentId = frame;
    w.gameFrameRate = 60;
    w.viRectangle[0] = int32_t(Sequence::Width);
    w.viRectangle[1] = int32_t(Sequence::Height);
    // Every frame starts from a cleared image, so each picture shows its own frame alone.
    w.fbPairs.pairs[0].colorChanged = true;

    const TmemImage tmem = sequenceTmem();
    TileDescriptor loadTile;
    loadTile.fmt = 0;
    loadTile.siz = 2;
    // Counted in 8-byte words: a 64-byte row gives 8.
    loadTile.line = uint16_t(Sequence::TextureWidth * 2 / 8);
    textureCache_->queueUpload(Sequence::TextureHash, w.timeStamp, tmem.data(), uint32_t(tmem.size()),
                               Sequence::TextureWidth, Sequence::TextureHeight, 0, loadTile, true);

    BufferUploader& draws = *uploaders_[0];
    BufferUploader& transforms = *uploaders_[1];
    RenderWorker* worker = syncWorker_.get();
    DrawBuffers buffers(w);
    buffers.recordCounts();
    buffers.upload(worker, draws);
    buffers.ensureCapacity(device_);
    transforms.submit(worker, {matrixUpload(w, w.viewProjTransforms, DrawArray::ViewProjTransforms),
                               matrixUpload(w, w.worldTransforms, DrawArray::WorldTransforms)});
    buffers.commitRanges();
    trelm::test::Watchdog watchdog("waiting for the sequence's hand-over");
    trelm::RenderCommandList* list = worker->commandList.get();
    // Both uploaders must be done before their copies are recorded. The copies of both share one
    // list, between the barriers before and after, so one execute and one wait cover them.
    draws.wait();
    transforms.wait();
    list->begin();
    draws.barriersBeforeCopy(worker);
    transforms.barriersBeforeCopy(worker);
    draws.copyRanges(worker);
    transforms.copyRanges(worker);
    draws.barriersAfterCopy(worker);
    transforms.barriersAfterCopy(worker);
    list->end();
    worker->execute();
    worker->wait();
    // The texture was only queued above; waiting here has it uploaded before the frame is drawn.
    textureCache_->waitForGPUUploads();
}

void SequenceRenderer::processBatch(uint32_t frame) {
    queue_.previousProcessor = queue_.currentProcessor;
    // Flips between 0 and 1, so the processor holding the last batch becomes the previous one and
    // the older is reused.
    queue_.currentProcessor = 1 - queue_.currentProcessor;
    WorkloadProcessor& current = queue_.processors[queue_.currentProcessor];
    current.processScene(queue_.slots, std::vector<uint32_t>{frame});
    // Cleared so that nothing counted for the last batch is passed on with this one.
    uploadsSubmitted = tilesChanged = lookAtsChanged = 0;
    current.matchPreviousFrame(queue_.worker, queue_.slots, queue_.processors[queue_.previousProcessor],
                               queue_.bufferUploaders[1], uploadsSubmitted, tilesChanged, lookAtsChanged);
}

SequencePicture SequenceRenderer::render(float w1) {
    OutputFrame frame;
    frame.params = &params_;
    frame.currentWeight = w1;
    frame.previousWeight = 0.0f;
    frame.uploadsSubmitted = uploadsSubmitted;
    frame.tilesChanged = tilesChanged;
    frame.lookAtsChanged = lookAtsChanged;
    {
        trelm::test::Watchdog watchdog("waiting for an output frame of the sequence");
        queue_.renderFrame(frame);
    }
    // Waited for once: the batch's later frames find nothing new on that uploader.
    uploadsSubmitted = 0;
    SequencePicture picture;
    RenderTarget* target = shared_.renderTargetManager.get(
        {Sequence::ColorAddress, Sequence::Width, 2, uint32_t(RenderTargetUsage::Color)});
    // readTexture assumes four bytes per pixel, so another format, or no target, gives an empty
    // picture instead.
    if (target == nullptr || target->texture == nullptr || target->format != trelm::R8G8B8A8_UNORM) {
        return picture;
    }
    // The size is the target's own, so coordinates passed to at() and near() are target pixels.
    picture.width = target->width;
    picture.height = target->height;
    picture.pixels = readTexture(*device_, *workloadWorker_, *target->texture, target->width, target->height);
    return picture;
}

void SequenceRenderer::playToFrameTwo() {
    for (uint32_t frame = 0; frame < 3; frame++) {
        handOver(frame);
        processBatch(frame);
        // Frame 2 is left undrawn, so its upload count is still set for the caller's first render;
        // render(0.5f) then draws halfway between game frames 1 and 2.
        if (frame < 2) {
            render(1.0f);
        }
    }
}

} // namespace Vexil::test
