#pragma once
// The renderer's raster shaders: the ubershader object and the specialised raster shaders, one per
// distinct ShaderDescription, built in the background by "Vexil Shader" compile workers at idle
// priority. The first submission of a description queues it, later ones do nothing; until its
// shader exists, draws use the ubershader. Nothing is stored on disk.
//
// Threads and locks: display-list interpretation calls submit, the framebuffer renderer
// getGPUShader and getUberShader, the inspector specializedShaderCount, the application the rest.
// Three mutexes, never held together: submittedMutex (the submitted set), queueMutex (the queue and
// busyWorkers, with queueCondition and idleCondition), shaderMapMutex (the built shaders). A worker
// builds with no lock held; it reads the device, format, multisampling, compiler, raster modules and
// the ubershader's layout without a lock, which only setupUberShaders changes, and only while no
// worker builds (before the first submission, or after discardQueue). The raster modules are parsed
// by the first build that specialises each (RasterModuleParses), not at set-up.
//
// A build that fails (it throws: a specialisation or compile error) is reported once with the
// description's five words and stores no shader; the ubershader keeps serving that draw state.
//
// On DXIL devices the shaders are compiled and linked by the DirectX shader compiler, made by the
// first set-up for such a device (so that a program on Vulkan never looks for it): without the
// compiler's library, or without the DXIL raster libraries (this build makes none), that set-up
// says so once and no description is queued: the ubershader draws everything.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/dxil_raster_libraries.h"
#include "vexil/raster_shader.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/rdp_records.h"

namespace Vexil {

class DxcLibrary;
class DxcShaderCompiler;
class ShaderCache;
class ShaderLibrary;

// The six specialised raster modules of a device's family, each parsed by the first build that
// specialises it: a parse costs milliseconds and memory that a start drawing no raster shader
// never needs. Each module is parsed once, under its own flag, by whichever worker comes first;
// the others wait for that parse and then only read the module.
class RasterModuleParses {
public:
    explicit RasterModuleParses(bool descriptorIndexing) : descriptorIndexing_(descriptorIndexing) {}
    RasterModuleParses(const RasterModuleParses&) = delete;
    RasterModuleParses& operator=(const RasterModuleParses&) = delete;

    // The modules, with the two a build uses parsed; null when either cannot be read (the
    // specialiser printed why). Any thread.
    const RasterSpecializers* parsedFor(RasterModulesUsed used);
    // Whether the module has been parsed. Any thread.
    bool parsed(RasterModule module) const;

private:
    bool parse(RasterModule module);

    const bool descriptorIndexing_;
    RasterSpecializers modules_;
    std::array<std::once_flag, size_t(RasterModule::Count)> once_;
    // Per module: 0 not parsed yet, 1 parsed, 2 unreadable; written under the module's flag.
    std::array<std::atomic<uint8_t>, size_t(RasterModule::Count)> state_{};
};

// One compile worker: its thread runs from construction until the destructor stops and joins it.
class ShaderWorker {
public:
    ShaderCache* cache = nullptr;
    std::thread thread;
    std::atomic<bool> running{true}; // cleared under the cache's queueMutex

    explicit ShaderWorker(ShaderCache* cache);
    // Clears `running` and wakes every waiting worker while holding queueMutex, then joins.
    ~ShaderWorker();
    ShaderWorker(const ShaderWorker&) = delete;
    ShaderWorker& operator=(const ShaderWorker&) = delete;

    void threadLoop();
};

class ShaderCache {
public:
    trelm::RenderDevice* device = nullptr;
    std::unique_ptr<RasterShaderUber> uberShader;
    std::unique_ptr<RasterModuleParses> rasterModules; // only after a set-up on a SPIR-V device

    std::mutex submittedMutex;
    std::unordered_map<uint64_t, bool> submitted; // guarded by submittedMutex

    std::mutex queueMutex;
    std::deque<ShaderDescription> queue;    // guarded by queueMutex
    int32_t busyWorkers = 0;                // guarded by queueMutex: workers not waiting for work
    std::condition_variable queueCondition; // idle workers wait here for work or the stop
    std::condition_variable idleCondition;  // discardQueue waits here for every worker to wait

    std::mutex shaderMapMutex;
    std::unordered_map<uint64_t, std::shared_ptr<RasterShader>> shaderMap; // guarded by shaderMapMutex

    std::vector<std::unique_ptr<ShaderWorker>> workers;
    uint32_t threadCount = 0;
    uint32_t pipelineThreadCount = 0;
    trelm::RenderShaderFormat shaderFormat = trelm::RenderShaderFormat::UNKNOWN;
    // The DirectX shader compiler: made by the first set-up for a DXIL device, from the library
    // `dxcLibrary` gives (by default dxcompiler.dll on Windows, none elsewhere); null before.
    std::unique_ptr<DxcShaderCompiler> compiler;
    std::function<std::unique_ptr<DxcLibrary>()> dxcLibrary;
    // The DXIL raster libraries specialised shaders link against; the caller keeps the bytes. Empty:
    // no specialised shaders on DXIL devices.
    DxilRasterLibraries dxilLibraries;
    trelm::RenderMultisampling multisampling;
    bool compileEnabled = true;

    // The worker and pipeline-thread counts for n hardware threads (n at least 1): max(1, n / 2)
    // workers and n - 2 pipeline threads when n >= 4, else 1.
    struct ThreadCounts {
        uint32_t threadCount;
        uint32_t pipelineThreadCount;
    };
    static ThreadCounts threadCountsFor(uint32_t hardwareThreads);

    // Creates `threadCount` workers (at least one), idle.
    ShaderCache(uint32_t threadCount, uint32_t pipelineThreadCount);
    // Stops the workers one by one (a worker told to stop while descriptions wait still builds one),
    // releases the compiler, the shaders, the submitted set, what is left in the queue and the
    // raster modules, and last the ubershader, which waits for its own pipeline threads.
    ~ShaderCache();
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;

    // A new ubershader for the device and multisampling (the old one is destroyed after the new one
    // exists), the capability that enables specialised shaders, on SPIR-V devices the six raster
    // modules of its family, none parsed yet, and on DXIL devices the compiler (once) and whether
    // it and the DXIL raster libraries are there. At set-up and after every multisampling change, while
    // no worker builds.
    void setupUberShaders(trelm::RenderDevice* device, trelm::RenderShaderFormat shaderFormat,
                          const ShaderLibrary& library, const trelm::RenderMultisampling& multisampling);
    // Whether setupUberShaders leaves the ubershader's pipelines to be started later
    // (RasterShaderUber::startPipelineCreation, or the first wait for them). Set before it is called.
    bool deferUberPipelines = false;

    // Queues the description unless it was queued since the last clearShaders. Any thread.
    void submit(const ShaderDescription& description);
    // The built shader of the description, or null. Any thread.
    std::shared_ptr<RasterShader> getGPUShader(const ShaderDescription& description);
    RasterShaderUber* getUberShader();
    // The number of built shaders ("Specialized Shaders: %u"). Any thread.
    uint32_t specializedShaderCount();

    // Drops every queued description (they stay submitted) and returns once every worker waits for
    // work, so that no build is in flight.
    void discardQueue();
    // Forgets every built shader and every submission.
    void clearShaders();
};

} // namespace Vexil
