// The shader cache and its compile workers.

#include "vexil/shader_cache.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/log.h"
#include "platform/thread.h"
#include "vexil/dxc_shader_compiler.h"
#include "vexil/shader_library.h"
#include "vexil/thread.h"

namespace Vexil {

// Builds specialised raster shaders on worker threads while the ubershader stands in for those not
// ready or not buildable. submit drops descriptions it has seen and queues the rest; a
// ShaderWorker takes one, builds a RasterShader without holding the queue lock and stores it by
// hash for getGPUShader. The queue, the submitted set and the shader map each have their own
// mutex. setupUberShaders must come first, and it changes fields that workers read without a lock,
// so it needs idle workers: call discardQueue before setting up again.
ShaderCache::ThreadCounts ShaderCache::threadCountsFor(uint32_t hardwareThreads) {
    const uint32_t n = hardwareThreads == 0 ? 1 : hardwareThreads;
    return {n / 2 > 1 ? n / 2 : 1, n >= 4 ? n - 2 : 1};
}

ShaderCache::ShaderCache(uint32_t workerCount, uint32_t pipelineWorkerCount)
    : threadCount(workerCount), pipelineThreadCount(pipelineWorkerCount) {
#ifdef _WIN32
    // Where this function stays empty, setupUberShaders hands DxcShaderCompiler a null library.
    dxcLibrary = [] { return openDxcLibrary(); };
#endif
    const uint32_t count = workerCount == 0 ? 1 : workerCount;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Workers count as busy from the start and take themselves off when they first reach the
        // wait. Set before any of them runs, it keeps discardQueue from returning while one is
        // still starting.
        busyWorkers = int32_t(count);
    }
    for (uint32_t i = 0; i < count; i++) {
        workers.push_back(std::make_unique<ShaderWorker>(this));
    }
}

ShaderCache::~ShaderCache() {
    // Destroying a worker joins its thread. That comes first because the workers use the members
    // released below.
    for (std::unique_ptr<ShaderWorker>& worker : workers) {
        worker.reset();
    }
    workers.clear();
    compiler.reset();
    shaderMap.clear();
    submitted.clear();
    queue.clear();
    rasterModules.reset();
    uberShader.reset();
}

void ShaderCache::setupUberShaders(trelm::RenderDevice* renderDevice, trelm::RenderShaderFormat format,
                                   const ShaderLibrary& library, const trelm::RenderMultisampling& sampling) {
    this->device = renderDevice;
    this->shaderFormat = format;
    this->multisampling = sampling;
    // The new ubershader is complete before the old one is let go, so an exception in its
    // constructor leaves the old one in place. Releasing the old one waits for its pipeline
    // threads.
    std::unique_ptr<RasterShaderUber> replacement = std::make_unique<RasterShaderUber>(
        renderDevice, format, sampling, library, pipelineThreadCount, !deferUberPipelines);
    uberShader.swap(replacement);
    replacement.reset();
    // While this is false, submit ignores what it gets and the ubershader does the drawing. DXIL
    // also needs a working compiler and all three library blobs.
    compileEnabled = renderDevice->getCapabilities().specializedShaders;
    if (format == trelm::RenderShaderFormat::DXIL) {
        const bool libraries = dxilLibraries.vertex.data != nullptr && dxilLibraries.pixel.data != nullptr &&
                               dxilLibraries.pixelMultisample.data != nullptr;
        if (compiler == nullptr) {
            // Made once, so that a missing library is reported once.
            compiler = std::make_unique<DxcShaderCompiler>(dxcLibrary ? dxcLibrary() : nullptr);
            if (compiler->available() && !libraries) {
                platform::log_error("shaders", "No DXIL raster libraries are part of this build; the ubershader draws "
                                               "every draw state.");
            }
        }
        compileEnabled = compileEnabled && compiler->available() && libraries;
    }
    if (format == trelm::RenderShaderFormat::SPIRV) {
        rasterModules = std::make_unique<RasterModuleParses>(renderDevice->getCapabilities().descriptorIndexing);
    }
}

// Null when either module cannot be read, which makes the RasterShader constructor throw.
// Otherwise the whole array is returned, but just the two modules asked for are sure to be parsed.
const RasterSpecializers* RasterModuleParses::parsedFor(RasterModulesUsed used) {
    return parse(used.vertex) && parse(used.pixel) ? &modules_ : nullptr;
}

// Reports without starting a parse. The acquire load pairs with the release store in parse, so a
// caller that gets true can also read the module.
bool RasterModuleParses::parsed(RasterModule module) const {
    return state_[size_t(module)].load(std::memory_order_acquire) == 1;
}

bool RasterModuleParses::parse(RasterModule module) {
    const size_t index = size_t(module);
    // Workers that need the same module at once wait here for the first one. A module that could
    // not be read is not tried again, so its error is logged once.
    std::call_once(once_[index], [&] {
        const bool read = parseRasterModule(modules_[index], module, descriptorIndexing_);
        if (!read) {
            platform::log_error("shaders",
                                "The raster module {} could not be read; the ubershader draws what needs it.",
                                uint32_t(module));
        }
        state_[index].store(read ? 1 : 2, std::memory_order_release);
    });
    return state_[index].load(std::memory_order_acquire) == 1;
}

void ShaderCache::submit(const ShaderDescription& description) {
    if (!compileEnabled) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(submittedMutex);
        // A hash not seen before is inserted as false, so the first call goes on to queue it and
        // the following ones return.
        bool& queued = submitted[description.hash()];
        if (queued) {
            return;
        }
        queued = true;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(description);
    }
    queueCondition.notify_all();
}

// Null means not submitted, still waiting or failed to build. The shared pointer keeps a shader
// alive for its holder even after clearShaders.
std::shared_ptr<RasterShader> ShaderCache::getGPUShader(const ShaderDescription& description) {
    const uint64_t hash = description.hash();
    std::lock_guard<std::mutex> lock(shaderMapMutex);
    const auto found = shaderMap.find(hash);
    return found != shaderMap.end() ? found->second : nullptr;
}

// The pointer is good until the next setupUberShaders or the end of the cache.
RasterShaderUber* ShaderCache::getUberShader() { return uberShader.get(); }

uint32_t ShaderCache::specializedShaderCount() {
    std::lock_guard<std::mutex> lock(shaderMapMutex);
    return uint32_t(shaderMap.size());
}

// Drops what is waiting and lets builds in progress finish; their shaders still enter the map. The
// dropped descriptions remain marked as submitted until clearShaders.
void ShaderCache::discardQueue() {
    std::unique_lock<std::mutex> lock(queueMutex);
    queue.clear();
    idleCondition.wait(lock, [this] { return busyWorkers <= 0; });
}

// Call discardQueue first, or a build in progress adds its shader after the map was emptied.
// Emptying the submitted set lets the same descriptions be queued again.
void ShaderCache::clearShaders() {
    {
        std::lock_guard<std::mutex> lock(shaderMapMutex);
        shaderMap.clear();
    }
    std::lock_guard<std::mutex> lock(submittedMutex);
    submitted.clear();
}

ShaderWorker::ShaderWorker(ShaderCache* owner) : cache(owner) {
    thread = platform::start_thread("Vexil Shader", [this] { threadLoop(); });
}

ShaderWorker::~ShaderWorker() {
    {
        std::lock_guard<std::mutex> lock(cache->queueMutex);
        // Set under the queue mutex so that the change cannot fall between a worker's check and
        // its sleep, which would lose the wake-up. Other workers wake too, find their own flag
        // unchanged and wait on.
        running.store(false, std::memory_order_relaxed);
        cache->queueCondition.notify_all();
    }
    // Outside the lock, since the worker needs the mutex to leave its wait.
    thread.join();
}

void ShaderWorker::threadLoop() {
    Thread::setCurrentThreadPriority(Thread::Priority::Idle);
    // `running` changes only under queueMutex, so the loop reads it there.
    std::unique_lock<std::mutex> lock(cache->queueMutex);
    while (running.load(std::memory_order_relaxed)) {
        // Counts this worker as idle while it waits. With two workers the count goes from 2 to 0
        // as both arrive, and the second one wakes discardQueue.
        cache->busyWorkers--;
        if (cache->busyWorkers <= 0) {
            cache->idleCondition.notify_all();
        }
        cache->queueCondition.wait(
            lock, [this] { return !running.load(std::memory_order_relaxed) || !cache->queue.empty(); });
        cache->busyWorkers++;
        // An empty queue here means the worker was woken to stop. If descriptions are waiting at
        // that moment, it still builds one before it leaves.
        if (cache->queue.empty()) {
            continue;
        }
        const ShaderDescription description = cache->queue.front();
        cache->queue.pop_front();
        // Building is slow, so the lock is given up for it: submit and the other workers can use
        // the queue meanwhile.
        lock.unlock();
        try {
            if (cache->device == nullptr || cache->uberShader == nullptr) {
                throw std::runtime_error("the shader cache has not been set up");
            }
            // Stays null for formats other than SPIR-V, whose path in RasterShader does not look
            // at it.
            const RasterSpecializers* modules =
                cache->rasterModules != nullptr
                    ? cache->rasterModules->parsedFor(rasterModulesFor(description, cache->multisampling))
                    : nullptr;
            auto shader = std::make_shared<RasterShader>(
                cache->device, description, cache->uberShader->pipelineLayout.get(), cache->shaderFormat,
                cache->multisampling, cache->compiler.get(), &cache->dxilLibraries, modules);
            // Released at the end of the try block, before the queue mutex is taken again, so the
            // two are not held together.
            std::lock_guard<std::mutex> mapLock(cache->shaderMapMutex);
            cache->shaderMap[description.hash()] = std::move(shader);
        } catch (const std::exception& error) {
            // The description stays in the submitted set, so a failed build is not repeated until
            // clearShaders.
            platform::log_error("shaders",
                                "Failed to build the raster shader for ccL 0x{:08X}, ccH 0x{:08X}, omL 0x{:08X}, omH "
                                "0x{:08X}, flags 0x{:08X}; the "
                                "ubershader draws it: {}",
                                description.ccL, description.ccH, description.omL, description.omH, description.flags,
                                error.what());
        }
        lock.lock();
    }
}

} // namespace Vexil
