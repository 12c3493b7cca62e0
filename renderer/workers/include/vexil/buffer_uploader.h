#pragma once
// Per-frame CPU arrays reach the GPU through buffer uploaders. Each uploader owns a thread,
// "Vexil Buffer", that copies the changed element ranges of a batch of arrays into mapped upload
// buffers while the submitting thread does other work; the submitting thread then records the
// barriers and buffer-to-buffer copies on its own worker's list.
//
// One batch, on the submitting thread: submit; other work; wait; then, inside an open list of
// the same worker, barriersBeforeCopy, copyRanges, barriersAfterCopy. Never record before wait
// returned, never submit again before that.
//
// Locking: the uploader's thread and the submitting thread share the batch under the upload
// mutex (the thread holds it for a whole pass); `hasWork` is cleared under the done mutex, which
// `wait` uses. Lock order: upload mutex before done mutex.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trelm/render_interface.h"

namespace Vexil {

struct RenderWorker;

// Hands out buffer generations: every new state of any buffer pair served by the uploaders that
// share one counter gets a value no other state had. The application owns one. Any thread.
class BufferGenerationCounter {
public:
    uint64_t next() { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    std::atomic<uint64_t> value_{0};
};

// The target of an upload, owned by the caller's draw-buffer records.
struct BufferPair {
    std::unique_ptr<trelm::RenderBuffer> uploadBuffer;                             // upload heap
    std::unique_ptr<trelm::RenderBuffer> gpuBuffer;                                // default heap
    std::vector<std::unique_ptr<trelm::RenderBufferFormattedView>> formattedViews; // of gpuBuffer
    uint64_t capacity = 0;                                                         // bytes of both buffers
    uint64_t generation = 0; // changes whenever the buffers are replaced or a copy is recorded
};

class BufferUploader {
public:
    struct Upload {
        const void* data = nullptr; // the CPU array; null: only make sure the buffers exist
        uint64_t begin = 0;         // element range to copy: [begin, end)
        uint64_t end = 0;
        uint64_t stride = 0;                                                  // bytes per element
        trelm::RenderBufferFlags bufferFlags = trelm::RenderBufferFlag::NONE; // of gpuBuffer
        std::vector<trelm::RenderFormat> formats;                             // one formatted view of gpuBuffer each
        BufferPair* target = nullptr;
    };

    // Bytes of a pair's buffers for an array of `bytes`: 1.5 times that, at least 256, rounded up
    // to a multiple of 256.
    static uint64_t capacityFor(uint64_t bytes);

    // Starts the thread; a failed start throws std::system_error.
    BufferUploader(trelm::RenderDevice* device, BufferGenerationCounter& generations);
    // Stops and joins the thread.
    ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    // Submitting thread. Makes the buffers each request needs with the worker's device and hands
    // the batch to the thread. A pair whose buffers were (re)made is copied from element 0.
    void submit(RenderWorker* worker, const std::vector<Upload>& uploads);
    // Blocks until the thread has copied the batch. Spins for a short while first: a batch of a
    // few mebibytes is copied in about the time a sleeping thread takes to wake up.
    void wait();
    // Record on the worker's open list.
    void barriersBeforeCopy(RenderWorker* worker);
    void copyRanges(RenderWorker* worker);
    void barriersAfterCopy(RenderWorker* worker);

    // False once a buffer could not be made or mapped: that failure was printed, the request
    // was dropped, and the pair is left without buffers so the next batch tries again. Any thread.
    bool valid() const { return valid_.load(std::memory_order_acquire); }

private:
    void prepare(trelm::RenderDevice* device, Upload& upload);
    void threadLoop();
    void recordBarriers(RenderWorker* worker, trelm::RenderBarrierStages stages, trelm::RenderBufferAccessBits access);
    static bool copies(const Upload& upload) { return upload.data != nullptr && upload.begin < upload.end; }

    std::thread thread_;
    std::atomic<bool> running_{true};
    // Written under both mutexes; read under either, or alone by `wait` while it spins.
    std::atomic<bool> hasWork_{false};
    std::mutex uploadMutex_;
    std::mutex doneMutex_;
    std::condition_variable workCondition_;
    std::condition_variable doneCondition_;
    trelm::RenderDevice* device_;
    BufferGenerationCounter& generations_;
    std::vector<Upload> uploads_; // guarded by uploadMutex_ until wait returned
    std::atomic<bool> valid_{true};
    // Reused by the submitting thread, so recording allocates nothing after the first batch.
    std::vector<trelm::RenderBufferBarrier> barriers_;
};

} // namespace Vexil
