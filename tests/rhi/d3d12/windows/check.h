// What the parts of the D3D12 check program share: the ok/FAILED lines, a watchdog that ends the
// program when a GPU wait never returns, and a device with a direct queue, a copy queue and one
// fence per queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "d3d12_commands.h"

namespace d3d12check {

using namespace trelm;

// Prints "ok: what" or "FAILED: what" and passes the result on.
bool check(bool passed, const char* what);

// Ends the program with status 3 when it is not destroyed within the time given: a hung GPU wait
// must not hang the machine's test run.
class Watchdog {
public:
    Watchdog(const char* what, uint32_t seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    // Guarded by mutex_.
    bool done_ = false;
    std::thread thread_;
};

struct Gpu {
    RenderDevice* device = nullptr;
    std::unique_ptr<RenderCommandQueue> direct;
    std::unique_ptr<RenderCommandQueue> copy;
    std::unique_ptr<RenderCommandFence> directFence;
    std::unique_ptr<RenderCommandFence> copyFence;

    // False (printed) when a queue or fence could not be made.
    bool open(RenderDevice& renderDevice);
    // Runs the list on the queue, signalling `signal` and waiting for `wait` when given, and waits
    // for it on the CPU. False when the device was removed meanwhile.
    bool run(RenderCommandQueue& queue, RenderCommandFence& fence, RenderCommandList& list,
             RenderCommandSemaphore* wait = nullptr, RenderCommandSemaphore* signal = nullptr);
};

RenderBufferDesc bufferOf(RenderHeapType heapType, uint64_t size, RenderBufferFlags flags);
RenderTextureDesc textureOf(uint32_t width, uint32_t height, RenderFormat format, RenderTextureFlags flags);
// Copies bytes into an upload buffer; false when it does not map.
bool upload(RenderBuffer& buffer, const void* data, size_t size);

// The parts, each printing its steps; false at the first failure.
bool checkResources(RenderDevice& device);
bool checkSubmission(Gpu& gpu);
bool checkSwapChain(Gpu& gpu);
bool checkRaytracing(Gpu& gpu);
// Skipped (passing) without dxcompiler.dll.
bool checkShaderCompiler(RenderDevice& device);

} // namespace d3d12check
