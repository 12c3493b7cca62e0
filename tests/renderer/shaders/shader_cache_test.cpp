// The shader cache with its compile workers on the recording device, each scenario run many times so
// that unlucky interleavings show up (also in the ThreadSanitizer build, TAVRIC_SANITIZE=thread):
// submissions built once, again after clearShaders; discardQueue waiting for a build in flight;
// destruction with a full queue; a build that throws; on DXIL devices, the shader compiler (stand-in
// compiler objects) with its library missing, without raster libraries, failing and building.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "dxc_stand_in.h"
#include "log_capture.h"
#include "recording_device.h"
#include "sanitizer.h"
#include "vexil/render_flags.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "watchdog.h"

namespace Vexil::test {
namespace {

// Under AddressSanitizer a run takes a second or more (each parses the raster modules anew), and
// its checks need no unlucky interleavings: the plain and the ThreadSanitizer builds run 200.
constexpr int Runs = test_support::address_sanitized ? 10 : 200;

// A recording device whose graphics pipelines can be held at a gate or made to throw, and which
// counts them.
class GatedDevice : public RecordingDevice {
public:
    std::unique_ptr<trelm::RenderPipeline>
    createGraphicsPipeline(const trelm::RenderGraphicsPipelineDesc& desc) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered++;
            changed.notify_all();
            changed.wait(lock, [this] { return !gateClosed; });
            if (throwNext) {
                throwNext = false;
                throws++;
                throw std::runtime_error("the device is lost");
            }
        }
        std::unique_ptr<trelm::RenderPipeline> pipeline = RecordingDevice::createGraphicsPipeline(desc);
        std::lock_guard<std::mutex> lock(mutex);
        created++;
        changed.notify_all();
        return pipeline;
    }

    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex);
        gateClosed = true;
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex);
        gateClosed = false;
        changed.notify_all();
    }
    void throwOnNext() {
        std::lock_guard<std::mutex> lock(mutex);
        throwNext = true;
    }
    void waitUntilEntered(uint32_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    uint32_t createdCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return created;
    }
    uint32_t enteredCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    uint32_t throwCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return throws;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool gateClosed = false; // guarded by mutex
    bool throwNext = false;  // guarded by mutex
    uint32_t entered = 0;    // guarded by mutex
    uint32_t created = 0;    // guarded by mutex
    uint32_t throws = 0;     // guarded by mutex
};

ShaderDescription description(uint32_t n) {
    // One-cycle texture x shade with varying primitive-independent bits, flat or smooth.
    return {0x8803FFFFU, 0x00121824U, 0x00552078U ^ (n << 16), 0x00002000U,
            (n & 1) != 0 ? RenderFlags::SmoothShade : 0U};
}

trelm::RenderMultisampling oneSample() { return trelm::RenderMultisampling{}; }

class ShaderCacheTest : public ::testing::Test {
protected:
    // A cache set up on a fresh device, with the ubershader's pipelines made; the device's counts
    // start after them.
    struct Setup {
        std::unique_ptr<GatedDevice> device = std::make_unique<GatedDevice>();
        std::unique_ptr<ShaderLibrary> library = std::make_unique<ShaderLibrary>(false, false);
        std::unique_ptr<ShaderCache> cache;
        uint32_t baseline = 0;

        explicit Setup(uint32_t workers) {
            device->capabilities.specializedShaders = true;
            RecordingInterface renderInterface;
            EXPECT_TRUE(library->setupCommonShaders(&renderInterface, device.get()));
            cache = std::make_unique<ShaderCache>(workers, 2);
            cache->setupUberShaders(device.get(), trelm::RenderShaderFormat::SPIRV, *library, oneSample());
            cache->getUberShader()->waitForPipelineCreation();
            baseline = device->createdCount();
        }
        ~Setup() {
            cache.reset();
            EXPECT_EQ(device->log.takeRefusals(), std::vector<std::string>{});
        }
        uint32_t built() { return device->createdCount() - baseline; }
    };

    // Waits (under the caller's watchdog) until the description's shader is stored.
    static std::shared_ptr<RasterShader> waitForShader(ShaderCache& cache, const ShaderDescription& d) {
        std::shared_ptr<RasterShader> shader;
        while ((shader = cache.getGPUShader(d)) == nullptr) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return shader;
    }
};

TEST_F(ShaderCacheTest, ThreadCountsFromTheHardwareThreads) {
    const struct {
        uint32_t hardware, workers, pipelines;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {3, 1, 1}, {4, 2, 2}, {16, 8, 14}};
    for (const auto& c : cases) {
        const ShaderCache::ThreadCounts counts = ShaderCache::threadCountsFor(c.hardware);
        EXPECT_EQ(counts.threadCount, c.workers) << c.hardware;
        EXPECT_EQ(counts.pipelineThreadCount, c.pipelines) << c.hardware;
    }
}

TEST_F(ShaderCacheTest, SubmittedTwiceBuiltOnceAndAgainAfterClearShaders) {
    for (int run = 0; run < Runs; run++) {
        SCOPED_TRACE(run);
        test_support::Watchdog watchdog("a shader cache run");
        Setup setup(2);
        ShaderCache& cache = *setup.cache;
        const ShaderDescription d = description(uint32_t(run));
        EXPECT_EQ(cache.getGPUShader(d), nullptr);
        cache.submit(d);
        cache.submit(d);
        const std::shared_ptr<RasterShader> first = waitForShader(cache, d);
        EXPECT_EQ(first->description, d);
        cache.discardQueue();
        EXPECT_EQ(setup.built(), 1u);
        EXPECT_EQ(cache.specializedShaderCount(), 1u);
        cache.submit(d);
        cache.discardQueue();
        EXPECT_EQ(setup.built(), 1u);

        cache.clearShaders();
        EXPECT_EQ(cache.getGPUShader(d), nullptr);
        EXPECT_EQ(cache.specializedShaderCount(), 0u);
        cache.submit(d);
        const std::shared_ptr<RasterShader> second = waitForShader(cache, d);
        EXPECT_NE(second, first);
        cache.discardQueue();
        EXPECT_EQ(setup.built(), 2u);
    }
}

// The raster modules are parsed by the first build that specialises each, not at set-up, so a
// start that builds no raster shader parses none. Builds on several workers at once share each
// module's one parse.
TEST_F(ShaderCacheTest, RasterModulesAreParsedByTheFirstBuildThatSpecialisesThem) {
    struct Step {
        const char* name;
        std::vector<uint32_t> descriptions; // submitted together
        std::vector<RasterModule> parsed;   // after their builds
    };
    using M = RasterModule;
    const Step steps[] = {
        {"set up", {}, {}},
        {"flat draws", {0, 2, 4}, {M::VertexFlat, M::PixelFlat}},
        {"flat again", {6}, {M::VertexFlat, M::PixelFlat}},
        {"smooth draws", {1, 3}, {M::VertexSmooth, M::VertexFlat, M::PixelSmooth, M::PixelFlat}},
    };
    for (int run = 0; run < Runs / 10; run++) {
        SCOPED_TRACE(run);
        test_support::Watchdog watchdog("a shader cache run");
        Setup setup(3);
        ShaderCache& cache = *setup.cache;
        ASSERT_NE(cache.rasterModules, nullptr);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            for (const uint32_t n : step.descriptions) {
                cache.submit(description(n));
            }
            for (const uint32_t n : step.descriptions) {
                waitForShader(cache, description(n));
            }
            cache.discardQueue();
            std::vector<RasterModule> parsed;
            for (uint32_t i = 0; i < uint32_t(RasterModule::Count); i++) {
                if (cache.rasterModules->parsed(RasterModule(i))) {
                    parsed.push_back(RasterModule(i));
                }
            }
            EXPECT_EQ(parsed, step.parsed);
        }
    }
}

TEST_F(ShaderCacheTest, DiscardQueueReturnsOnlyAfterTheBuildInFlightIsStored) {
    for (int run = 0; run < Runs; run++) {
        SCOPED_TRACE(run);
        test_support::Watchdog watchdog("a shader cache run");
        Setup setup(1);
        ShaderCache& cache = *setup.cache;
        GatedDevice& device = *setup.device;
        const uint32_t entered = device.enteredCount();
        device.closeGate();
        const ShaderDescription inFlight = description(1);
        cache.submit(inFlight);
        device.waitUntilEntered(entered + 1);
        // Queued behind it: dropped by the discard, still counted as submitted.
        cache.submit(description(2));
        cache.submit(description(3));

        std::atomic<bool> returned{false};
        std::shared_ptr<RasterShader> storedAtReturn;
        std::thread discarding([&] {
            cache.discardQueue();
            storedAtReturn = cache.getGPUShader(inFlight);
            returned.store(true, std::memory_order_release);
        });
        // The discard has emptied the queue and waits for the build held at the gate.
        for (bool emptied = false; !emptied;) {
            std::this_thread::sleep_for(std::chrono::microseconds(run % 7 == 0 ? 2000 : 50));
            std::lock_guard<std::mutex> lock(cache.queueMutex);
            emptied = cache.queue.empty();
        }
        EXPECT_FALSE(returned.load(std::memory_order_acquire));
        device.openGate();
        discarding.join();
        EXPECT_NE(storedAtReturn, nullptr);
        EXPECT_EQ(setup.built(), 1u);
        cache.submit(description(2));
        cache.submit(description(3));
        cache.discardQueue();
        EXPECT_EQ(setup.built(), 1u);
        EXPECT_EQ(cache.getGPUShader(description(2)), nullptr);
    }
}

TEST_F(ShaderCacheTest, DestructionWithAFullQueueEnds) {
    for (int run = 0; run < Runs; run++) {
        SCOPED_TRACE(run);
        test_support::Watchdog watchdog("a shader cache run");
        Setup setup(3);
        for (uint32_t n = 0; n < 40; n++) {
            setup.cache->submit(description(n));
        }
        setup.cache.reset();
        EXPECT_LE(setup.built(), 40u);
    }
}

TEST_F(ShaderCacheTest, AThrowingBuildLeavesNoShaderAndTheNextBuildsWork) {
    for (int run = 0; run < Runs; run++) {
        SCOPED_TRACE(run);
        test_support::Watchdog watchdog("a shader cache run");
        Setup setup(2);
        ShaderCache& cache = *setup.cache;
        const ShaderDescription failing{0x11223344U, 0x00121824U, 0x00552078U, 0x00002000U, 0x8U};
        setup.device->throwOnNext();
        test_support::LogCapture log("shaders");
        cache.submit(failing);
        while (setup.device->throwCount() == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        cache.discardQueue();
        EXPECT_EQ(log.text(), "Failed to build the raster shader for ccL 0x11223344, ccH 0x00121824, omL 0x00552078, "
                              "omH 0x00002000, flags 0x00000008; "
                              "the ubershader draws it: the device is lost\n");
        EXPECT_EQ(cache.getGPUShader(failing), nullptr);
        EXPECT_EQ(cache.specializedShaderCount(), 0u);
        for (uint32_t n = 0; n < 4; n++) {
            cache.submit(description(n));
        }
        for (uint32_t n = 0; n < 4; n++) {
            waitForShader(cache, description(n));
        }
        cache.discardQueue();
        EXPECT_EQ(setup.built(), 4u);
        EXPECT_EQ(cache.specializedShaderCount(), 4u);
    }
}

// Stand-in DXIL raster libraries: the stand-in compiler reads their text.
const std::string VertexLibraryText = "vertex library";
const std::string PixelLibraryText = "pixel library";
DxilRasterLibraries standInLibraries() {
    return {{VertexLibraryText.data(), VertexLibraryText.size()},
            {PixelLibraryText.data(), PixelLibraryText.size()},
            {PixelLibraryText.data(), PixelLibraryText.size()}};
}

// A cache on a DXIL device whose compiler comes from stand-in objects writing to `journal` (none:
// the library is missing).
struct DxilSetup {
    std::unique_ptr<GatedDevice> device = std::make_unique<GatedDevice>();
    ShaderLibrary library{false, false};
    std::unique_ptr<ShaderCache> cache = std::make_unique<ShaderCache>(1, 1);

    DxilSetup(DxcJournal* journal, bool libraries) {
        device->capabilities.specializedShaders = true;
        RecordingInterface renderInterface;
        EXPECT_TRUE(library.setupCommonShaders(&renderInterface, device.get()));
        cache->dxcLibrary = [journal]() -> std::unique_ptr<DxcLibrary> {
            return journal != nullptr ? std::make_unique<StandInDxcLibrary>(*journal) : nullptr;
        };
        if (libraries) {
            cache->dxilLibraries = standInLibraries();
        }
    }
    void setup() {
        cache->setupUberShaders(device.get(), trelm::RenderShaderFormat::DXIL, library, oneSample());
        cache->getUberShader()->waitForPipelineCreation();
    }
};

// A shader whose compile fails is reported once, with the compiler's message, and leaves no
// shader: the ubershader keeps drawing it.
TEST_F(ShaderCacheTest, AFailedCompileIsReportedOnceAndTheUbershaderServes) {
    test_support::Watchdog watchdog("a shader cache run");
    DxcJournal journal;
    journal.script.failWhenContains = "PSMain";
    journal.script.errorText = "error: use of undeclared identifier 'RasterPS'";
    {
        DxilSetup dxil(&journal, true);
        dxil.setup();
        ShaderCache& cache = *dxil.cache;
        EXPECT_TRUE(cache.compileEnabled);
        test_support::LogCapture log;
        testing::internal::CaptureStderr();
        cache.submit(description(0));
        while (log.lines().empty()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        cache.discardQueue();
        const std::string printed = testing::internal::GetCapturedStderr();
        const std::vector<test_support::LoggedLine> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << printed;
        EXPECT_NE(lines[0].text.find("the ubershader draws it: Shader compilation error: error: use of undeclared "
                                     "identifier 'RasterPS'"),
                  std::string::npos)
            << lines[0].text;
        EXPECT_EQ(cache.getGPUShader(description(0)), nullptr);
        EXPECT_EQ(cache.specializedShaderCount(), 0u);
        EXPECT_NE(cache.getUberShader(), nullptr);
    }
    EXPECT_EQ(journal.alive, 0);
}

// On a DXIL device a description's shader is compiled and linked through the cache's one compiler
// and gets its pipeline from the linked shaders.
TEST_F(ShaderCacheTest, OnDxilDevicesShadersAreBuiltThroughTheCompiler) {
    test_support::Watchdog watchdog("a shader cache run");
    DxcJournal journal;
    {
        DxilSetup dxil(&journal, true);
        dxil.setup();
        const uint32_t baseline = dxil.device->createdCount();
        const ShaderDescription smooth = description(1);
        dxil.cache->submit(smooth);
        const std::shared_ptr<RasterShader> shader = waitForShader(*dxil.cache, smooth);
        EXPECT_EQ(dxil.device->createdCount() - baseline, 1u);
        std::lock_guard lock(journal.mutex);
        const auto linked = std::count_if(journal.calls.begin(), journal.calls.end(),
                                          [](const std::string& call) { return call.rfind("link entry=", 0) == 0; });
        EXPECT_EQ(linked, 2);
        EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "create compiler"), 1)
            << "one compiler for the cache";
        EXPECT_NE(std::find(journal.calls.begin(), journal.calls.end(), "register RasterVSLibrary=\"vertex library\""),
                  journal.calls.end());
    }
    EXPECT_EQ(journal.alive, 0);
}

// Without the compiler's library, or without DXIL raster libraries, the first DXIL set-up says so
// once, a second set-up says nothing more, and nothing is queued: the ubershader draws everything.
TEST_F(ShaderCacheTest, WithoutTheCompilerOrTheRasterLibrariesDxilSetUpSaysSoOnceAndTheUbershaderServes) {
    test_support::Watchdog watchdog("a shader cache run");
    DxcJournal journal;
    const struct {
        const char* name;
        DxcJournal* journal;
        bool libraries;
        const char* printed;
    } cases[] = {
        {"no compiler library", nullptr, true, "DxcCreateInstance(DxcCompiler) failed with error code 0x8007007E."},
        {"no raster libraries", &journal, false,
         "No DXIL raster libraries are part of this build; the ubershader draws every draw state."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DxilSetup dxil(c.journal, c.libraries);
        test_support::LogCapture log("shaders");
        dxil.setup();
        dxil.setup();
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.printed});
        EXPECT_FALSE(dxil.cache->compileEnabled);
        const uint32_t before = dxil.device->createdCount();
        dxil.cache->submit(description(2));
        dxil.cache->discardQueue();
        EXPECT_EQ(dxil.device->createdCount(), before);
        EXPECT_TRUE(dxil.cache->submitted.empty());
        EXPECT_EQ(dxil.cache->getGPUShader(description(2)), nullptr);
    }
}

TEST_F(ShaderCacheTest, WithoutSpecialisedShadersSubmitDoesNothing) {
    test_support::Watchdog watchdog("a shader cache run");
    auto device = std::make_unique<GatedDevice>();
    device->capabilities.specializedShaders = false;
    ShaderLibrary library(false, false);
    RecordingInterface renderInterface;
    ASSERT_TRUE(library.setupCommonShaders(&renderInterface, device.get()));
    {
        ShaderCache cache(1, 1);
        EXPECT_TRUE(cache.compileEnabled);
        cache.setupUberShaders(device.get(), trelm::RenderShaderFormat::SPIRV, library, oneSample());
        EXPECT_FALSE(cache.compileEnabled);
        cache.getUberShader()->waitForPipelineCreation();
        const uint32_t before = device->createdCount();
        cache.submit(description(1));
        cache.discardQueue();
        EXPECT_EQ(device->createdCount(), before);
        EXPECT_TRUE(cache.submitted.empty());
    }
    EXPECT_EQ(device->log.takeRefusals(), std::vector<std::string>{});
}

} // namespace
} // namespace Vexil::test
