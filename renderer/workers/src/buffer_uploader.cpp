/*
 * Carries changed ranges of CPU arrays through mapped upload buffers into GPU buffers. submit()
 * keeps its own copy of the request list, makes or grows the buffers and raises `hasWork_`; the
 * thread copies the bytes and clears it. The recording methods then walk the same list, so a
 * request whose data pointer was nulled after a failure is skipped there too.
 */
#include "vexil/buffer_uploader.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/thread.h"
#include "vexil/render_worker.h"

namespace Vexil {

namespace {

// The clock is read once per 64 polls, so a spin can run slightly over this budget.
constexpr std::chrono::microseconds WaitSpinBudget(50);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool made(const std::unique_ptr<trelm::RenderBuffer>& buffer) { return buffer && buffer->isValid(); }

} // namespace

uint64_t BufferUploader::capacityFor(uint64_t bytes) {
    // Up to 171 bytes the minimum applies, since 3 * 171 = 513; 172 bytes want 258 and get 512,
    // and 1000 want 1500 and get 1536. Zero bytes still give 256, so a request without data gets
    // real buffers.
    const uint64_t wanted = 3 * bytes < 514 ? 256 : (3 * bytes) / 2;
    return (wanted + 255) & ~uint64_t(255);
}

BufferUploader::BufferUploader(trelm::RenderDevice* device, BufferGenerationCounter& generations)
    : device_(device), generations_(generations) {
    // `running_` is set before the thread starts, so a stop right after construction is never lost.
    thread_ = platform::start_thread("Vexil Buffer", [this] { threadLoop(); });
}

BufferUploader::~BufferUploader() {
    {
        // The flag changes under the mutex because the thread could otherwise test it, miss the
        // notification and then sleep, and the join would never return.
        std::lock_guard lock(uploadMutex_);
        running_.store(false, std::memory_order_release);
    }
    workCondition_.notify_all();
    thread_.join();
    uploads_.clear();
}

void BufferUploader::prepare(trelm::RenderDevice* device, Upload& upload) {
    BufferPair& pair = *upload.target;
    // Sized up to the end of the range, not by its length, because elements keep their array
    // offsets in both buffers.
    const uint64_t bytes = upload.end * upload.stride;
    // Existing buffers grow only for a request that copies; one without data or with an empty
    // range keeps them at any size.
    if (pair.gpuBuffer && !(copies(upload) && pair.capacity < bytes)) {
        return;
    }
    // The views belong to the old GPU buffer and go before it. The assignments below destroy the
    // old buffers at once, so no list still executing may use them.
    pair.formattedViews.clear();
    pair.capacity = capacityFor(bytes);
    trelm::RenderBufferDesc uploadDesc;
    uploadDesc.size = pair.capacity;
    uploadDesc.heapType = trelm::RenderHeapType::UPLOAD;
    pair.uploadBuffer = device->createBuffer(uploadDesc);
    trelm::RenderBufferDesc gpuDesc;
    gpuDesc.size = pair.capacity;
    gpuDesc.heapType = trelm::RenderHeapType::DEFAULT;
    gpuDesc.flags = upload.bufferFlags;
    pair.gpuBuffer = made(pair.uploadBuffer) ? device->createBuffer(gpuDesc) : nullptr;
    if (!made(pair.uploadBuffer) || !made(pair.gpuBuffer)) {
        platform::log_error("renderer", "Vexil: createBuffer failed for an upload of {} bytes.",
                            static_cast<unsigned long long>(pair.capacity));
        pair.uploadBuffer.reset();
        pair.gpuBuffer.reset();
        pair.capacity = 0;
        // This makes copies() false for the request, so neither the thread nor the recording
        // methods touch the missing buffers.
        upload.data = nullptr;
        valid_.store(false, std::memory_order_release);
        return;
    }
    pair.generation = generations_.next();
    for (trelm::RenderFormat format : upload.formats) {
        pair.formattedViews.push_back(pair.gpuBuffer->createBufferFormattedView(format));
    }
    // The new buffers hold none of the earlier elements, so the caller's array must be readable
    // from element 0 even when a later range was requested.
    upload.begin = 0;
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<Upload>& uploads) {
    {
        std::lock_guard lock(uploadMutex_);
        // Only the request list is copied; the arrays and pairs it points to must stay alive and
        // unchanged until wait() returns.
        uploads_ = uploads;
        for (Upload& upload : uploads_) {
            prepare(worker->device, upload);
        }
        std::lock_guard done(doneMutex_);
        hasWork_.store(true, std::memory_order_relaxed);
    }
    workCondition_.notify_all();
}

void BufferUploader::wait() {
    const auto spinUntil = std::chrono::steady_clock::now() + WaitSpinBudget;
    do {
        for (int i = 0; i < 64; i++) {
            // Acquire pairs with the thread's release store, so its copies and any nulled data
            // pointers are visible on return. Without a pending batch this returns at once.
            if (!hasWork_.load(std::memory_order_acquire)) {
                return;
            }
            pause();
        }
    } while (std::chrono::steady_clock::now() < spinUntil);
    std::unique_lock lock(doneMutex_);
    doneCondition_.wait(lock, [this] { return !hasWork_.load(std::memory_order_relaxed); });
}

void BufferUploader::threadLoop() {
    while (running_.load(std::memory_order_acquire)) {
        std::unique_lock lock(uploadMutex_);
        // The condition is tested before sleeping, so a batch submitted before the thread got here
        // is not missed.
        workCondition_.wait(lock, [this] {
            return !running_.load(std::memory_order_acquire) || hasWork_.load(std::memory_order_relaxed);
        });
        // A stop wins over a pending batch, which is then dropped uncopied.
        if (!running_.load(std::memory_order_acquire)) {
            break;
        }
        for (Upload& upload : uploads_) {
            if (!copies(upload)) {
                continue;
            }
            trelm::RenderBuffer* buffer = upload.target->uploadBuffer.get();
            auto* mapped = static_cast<uint8_t*>(buffer->map(0, nullptr));
            if (mapped == nullptr) {
                platform::log_error("renderer", "Vexil: map failed for an upload buffer of {} bytes.",
                                    static_cast<unsigned long long>(upload.target->capacity));
                upload.data = nullptr;
                valid_.store(false, std::memory_order_release);
                continue;
            }
            // The same byte offset serves the array and the buffer: elements 10 to 14 of 16 bytes
            // are bytes 160 to 224.
            const uint64_t first = upload.begin * upload.stride;
            const uint64_t last = upload.end * upload.stride;
            std::memcpy(mapped + first, static_cast<const uint8_t*>(upload.data) + first, last - first);
            const trelm::RenderRange written = {first, last};
            buffer->unmap(0, &written);
        }
        {
            // Clearing under this mutex keeps wait() from testing the flag, missing the
            // notification and sleeping on.
            std::lock_guard done(doneMutex_);
            hasWork_.store(false, std::memory_order_release);
        }
        doneCondition_.notify_all();
    }
}

void BufferUploader::recordBarriers(RenderWorker* worker, trelm::RenderBarrierStages stages,
                                    trelm::RenderBufferAccessBits access) {
    barriers_.clear();
    for (const Upload& upload : uploads_) {
        if (copies(upload)) {
            barriers_.push_back({upload.target->gpuBuffer.get(), access});
        }
    }
    if (!barriers_.empty()) {
        worker->commandList->barriers(stages, barriers_.data(), static_cast<uint32_t>(barriers_.size()), nullptr, 0);
    }
}

void BufferUploader::barriersBeforeCopy(RenderWorker* worker) {
    recordBarriers(worker, trelm::RenderBarrierStage::COPY, trelm::RenderBufferAccess::WRITE);
}

void BufferUploader::copyRanges(RenderWorker* worker) {
    for (const Upload& upload : uploads_) {
        if (!copies(upload)) {
            continue;
        }
        BufferPair& pair = *upload.target;
        const uint64_t offset = upload.begin * upload.stride;
        worker->commandList->copyBufferRegion({pair.gpuBuffer.get(), offset}, {pair.uploadBuffer.get(), offset},
                                              (upload.end - upload.begin) * upload.stride);
        // The generation changes when the copy is recorded, not when it executes; a pair remade in
        // this batch gets a second new value here.
        pair.generation = generations_.next();
    }
}

void BufferUploader::barriersAfterCopy(RenderWorker* worker) {
    recordBarriers(worker,
                   trelm::RenderBarrierStage::GRAPHICS | trelm::RenderBarrierStage::COMPUTE |
                       trelm::RenderBarrierStage::COPY,
                   trelm::RenderBufferAccess::READ);
}

} // namespace Vexil
