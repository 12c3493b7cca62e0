// Bytes per second through a buffer uploader (submit, the uploader thread's copy into mapped
// upload buffers, wait) against memcpy of the same ranges into host memory, measured alternately
// in the same iterations. Runs on whatever Vulkan device the loader offers (the software driver
// with VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "vexil/buffer_uploader.h"
#include "vexil/render_worker.h"

namespace {

using Clock = std::chrono::steady_clock;

// The benchmark argument is the total over all arrays, so each array gets an eighth of it.
constexpr int ArrayCount = 8;

// Member order matters: the device is declared after the interface that created it, so it is
// destroyed first. If no interface can be made, `device` stays null, and callers must check for
// that.
struct Device {
    std::unique_ptr<trelm::RenderInterface> renderInterface;
    std::unique_ptr<trelm::RenderDevice> device;
    Device() {
        renderInterface = trelm::createVulkanInterface();
        if (renderInterface) {
            device = renderInterface->createDevice("");
        }
    }
};

// Built on the first call and then shared by every benchmark size, so device creation never falls
// inside a measurement.
Device& vulkan() {
    static Device instance;
    return instance;
}

void BM_BufferUploader(benchmark::State& state) {
    trelm::RenderDevice* device = vulkan().device.get();
    if (device == nullptr) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // For the smallest argument, 1024 / 8 = 128 bytes per array, which is 128 / 16 = 8 elements.
    const uint64_t arrayBytes = static_cast<uint64_t>(state.range(0)) / ArrayCount;
    constexpr uint64_t stride = 16;
    const uint64_t elements = arrayBytes / stride;
    std::vector<std::vector<uint8_t>> sources(ArrayCount, std::vector<uint8_t>(arrayBytes));
    std::vector<std::vector<uint8_t>> destinations(ArrayCount, std::vector<uint8_t>(arrayBytes));
    for (int i = 0; i < ArrayCount; i++) {
        std::memset(sources[i].data(), i + 1, arrayBytes);
        std::memset(destinations[i].data(), 0, arrayBytes);
    }
    Vexil::RenderWorker worker(device, "Workload Graphics", trelm::RenderCommandListType::DIRECT);
    Vexil::BufferGenerationCounter generations;
    Vexil::BufferUploader uploader(device, generations);
    std::vector<Vexil::BufferPair> pairs(ArrayCount);
    std::vector<Vexil::BufferUploader::Upload> uploads(ArrayCount);
    for (int i = 0; i < ArrayCount; i++) {
        uploads[i].data = sources[i].data();
        // The range counts elements, not bytes; its byte length is `elements * stride`, the same
        // amount the memcpy side copies.
        uploads[i].begin = 0;
        uploads[i].end = elements;
        uploads[i].stride = stride;
        uploads[i].bufferFlags = trelm::RenderBufferFlag::STORAGE;
        // A raw pointer into `pairs`, as `data` is into `sources`: neither vector may be resized
        // while the uploads are in use.
        uploads[i].target = &pairs[i];
    }
    // The first batch makes the buffers; the measured ones only copy.
    uploader.submit(&worker, uploads);
    uploader.wait();
    if (!uploader.valid()) {
        state.SkipWithError("the upload buffers could not be made");
        return;
    }

    Clock::duration uploadTime{};
    Clock::duration memcpyTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < ArrayCount; i++) {
            std::memcpy(destinations[i].data(), sources[i].data(), elements * stride);
        }
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy whose
        // results nothing uses.
        benchmark::ClobberMemory();
        const Clock::time_point copied = Clock::now();
        uploader.submit(&worker, uploads);
        uploader.wait();
        const Clock::time_point uploaded = Clock::now();
        memcpyTime += copied - start;
        uploadTime += uploaded - copied;
        // Only the upload counts as the iteration's time; the memcpy is kept in its own total.
        state.SetIterationTime(std::chrono::duration<double>(uploaded - copied).count());
    }
    const double bytes = static_cast<double>(elements * stride * ArrayCount) * static_cast<double>(state.iterations());
    const double uploadSeconds = std::chrono::duration<double>(uploadTime).count();
    const double memcpySeconds = std::chrono::duration<double>(memcpyTime).count();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["uploader_GBps"] = bytes / uploadSeconds / 1e9;
    state.counters["memcpy_GBps"] = bytes / memcpySeconds / 1e9;
    // Both sides move the same bytes, so the inverse ratio of times is the ratio of speeds: 1 ms
    // of memcpy against 2 ms of uploading gives 0.5.
    state.counters["ratio_to_memcpy"] = memcpySeconds / uploadSeconds;
}
// Sizes run from 128 bytes to 2 MiB per array. Manual time is required for `SetIterationTime` to
// take effect.
BENCHMARK(BM_BufferUploader)
    ->Arg(1 << 10)
    ->Arg(256 << 10)
    ->Arg(2 << 20)
    ->Arg(16 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
