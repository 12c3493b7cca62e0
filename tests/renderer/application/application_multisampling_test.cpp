// A change of the sample count on a device with programmable sample positions, which the software
// Vulkan driver lacks: the application is set up on the recording device, which reports them, with
// a window-less swap chain. The rebuild empties each framebuffer cache before the targets its
// framebuffers were made over go, and the targets made afterwards have the new sample count.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_swap_chain.h"
#include "platform/clock.h"
#include "recording_device.h"
#include "temp_folder.h"
#include "vexil/application.h"
#include "vexil/render_flags.h"
#include "vexil/render_target.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shared_resources.h"
#include "vexil/state.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"
#include "window_test.h"

namespace Vexil::test {
namespace {

constexpr uint32_t FramebufferAddress = 0x100000;
const RenderTargetKey ColorKey{FramebufferAddress, 320, 2, uint32_t(RenderTargetUsage::Color)};
const RenderTargetKey DepthKey{0x200000, 320, 2, uint32_t(RenderTargetUsage::Depth)};

class ApplicationMultisamplingTest : public WindowTest {
protected:
    ApplicationMultisamplingTest() : WindowTest("multisampling", 640, 480) {}

    void TearDown() override {
        application.reset();
        WindowTest::TearDown();
    }

    void setUpApplication(UserConfiguration::Antialiasing antialiasing) {
        Application::Core core;
        core.window = window;
        core.RDRAM = rdram.data();
        core.MI_INTR_REG = &miInterrupt;
        ApplicationConfiguration configuration;
        configuration.dataPath = folder.path() / "vexil";
        ApplicationEnvironment environment;
        environment.hardwareThreads = 2;
        environment.dedicatedVideoMemory = 0;
        environment.renderInterfaceFactory = [](GraphicsAPI api) -> std::unique_ptr<trelm::RenderInterface> {
            if (api != GraphicsAPI::Vulkan) {
                return nullptr;
            }
            auto recording = std::make_unique<RecordingInterface>();
            recording->prepareDevice = [](RecordingDevice& made) {
                made.capabilities.sampleLocations = true;
                made.capabilities.specializedShaders = true;
                made.swapChainFactory = [&made](const trelm::RenderSwapChainDesc&) {
                    return std::make_unique<FakeSwapChain>(made, platform::steady_clock(), 640, 480);
                };
            };
            return recording;
        };
        application = std::make_unique<Application>(core, configuration, environment);
        application->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
        application->userConfig.antialiasing = antialiasing;
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        device = dynamic_cast<RecordingDevice*>(application->device.get());
        ASSERT_NE(device, nullptr);
    }

    // The position of the first log line equal to `line`, or the log's size.
    static size_t positionOf(const std::vector<std::string>& lines, const std::string& line) {
        return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    test_support::TempFolder folder;
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    uint32_t miInterrupt = 0;
    std::unique_ptr<Application> application;
    RecordingDevice* device = nullptr;
};

// Both owners of render targets and a cache of framebuffers over them: the workload thread's
// shared manager with the workload queue's cache, and the display-list state's own pair. Each
// gets a multisampled colour and depth target with a framebuffer over both; after the change the
// framebuffer is gone before any of the old textures, the cache is empty, and a target made again
// has the new count.
TEST_F(ApplicationMultisamplingTest, ARebuildEmptiesTheFramebufferCachesBeforeTheirTargetsGo) {
    setUpApplication(UserConfiguration::Antialiasing::MSAA4X);
    // The device reports sample positions and four samples: set-up keeps the level.
    EXPECT_EQ(application->userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA4X);

    struct Owner {
        const char* what;
        RenderTargetManager* manager;
        TargetFramebufferCache* cache;
    };
    WorkloadQueue& workloads = *application->workloadQueue;
    SharedResources& shared = *application->sharedResources;
    State& state = *application->state;
    ASSERT_NE(workloads.renderTargetCopyCache, nullptr);
    ASSERT_NE(state.renderTargetCopyCache, nullptr);
    const Owner owners[] = {
        {"the workload queue's", &shared.renderTargetManager, workloads.renderTargetCopyCache.get()},
        {"the display-list state's", &state.renderTargetManager, state.renderTargetCopyCache.get()},
    };

    // No workload was queued, so the workload thread leaves the shared targets alone.
    std::vector<std::string> framebuffers;
    std::vector<std::string> oldTextures;
    {
        std::lock_guard lock(shared.targetsMutex);
        for (const Owner& owner : owners) {
            SCOPED_TRACE(owner.what);
            EXPECT_EQ(owner.manager->multisampling.sampleCount, 4u);
            RenderTarget* color = owner.manager->get(ColorKey);
            RenderTarget* depth = owner.manager->get(DepthKey);
            color->resize(application->workloadGraphicsWorker.get(), 640, 480);
            depth->resize(application->workloadGraphicsWorker.get(), 640, 480);
            ASSERT_NE(color->texture, nullptr);
            ASSERT_NE(color->resolvedTexture, nullptr);
            ASSERT_NE(depth->texture, nullptr);
            TargetFramebufferCache::Entry& entry = owner.cache->get({ColorKey, DepthKey, 0}, color, depth);
            ASSERT_NE(entry.framebuffer, nullptr);
            framebuffers.push_back(nameOf(entry.framebuffer.get()));
            oldTextures.push_back(nameOf(color->texture.get()));
            oldTextures.push_back(nameOf(color->resolvedTexture.get()));
            oldTextures.push_back(nameOf(depth->texture.get()));
        }
    }

    device->log.takeLines();
    application->userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
    application->updateMultisampling();
    const std::vector<std::string> lines = device->log.takeLines();

    for (const std::string& texture : oldTextures) {
        EXPECT_LT(positionOf(lines, "destroy " + texture), lines.size()) << texture << " outlived the change";
    }
    for (size_t i = 0; i < std::size(owners); i++) {
        const Owner& owner = owners[i];
        SCOPED_TRACE(owner.what);
        const size_t framebufferGone = positionOf(lines, "destroy " + framebuffers[i]);
        ASSERT_LT(framebufferGone, lines.size()) << framebuffers[i] << " outlived the change";
        for (size_t t = 3 * i; t < 3 * i + 3; t++) {
            EXPECT_LT(framebufferGone, positionOf(lines, "destroy " + oldTextures[t]))
                << framebuffers[i] << " still held " << oldTextures[t] << " when it went";
        }
        std::lock_guard lock(shared.targetsMutex);
        EXPECT_TRUE(owner.cache->entries.empty());
        EXPECT_TRUE(owner.manager->targets.empty());
        EXPECT_EQ(owner.manager->multisampling.sampleCount, 8u);
        RenderTarget* color = owner.manager->get(ColorKey);
        device->log.takeLines();
        color->resize(application->workloadGraphicsWorker.get(), 640, 480);
        const std::vector<std::string> made = device->log.linesStartingWith("createTexture ");
        ASSERT_FALSE(made.empty());
        EXPECT_NE(made.front().find(" samples=8 "), std::string::npos) << made.front();
        owner.cache->clear();
        owner.manager->destroyAll();
    }
    for (const std::string& refusal : device->log.takeRefusals()) {
        ADD_FAILURE() << "The recording device refused: " << refusal;
    }
    application->end();
}

// A specialised shader built before a change of the sample count was made for the old count and the
// old ubershader's layout: the change forgets it and what was submitted, so the same draw state is
// built again, for the new count, at its next submission. 4 -> 1 -> 4 samples.
TEST_F(ApplicationMultisamplingTest, AChangeBuildsTheSpecialisedShadersAgainForTheNewCount) {
    setUpApplication(UserConfiguration::Antialiasing::MSAA4X);
    ShaderCache& cache = *application->shaderCache;
    const ShaderDescription description{0x8803FFFFu, 0x00121824u, 0x00552078u, 0x00002000u, RenderFlags::SmoothShade};
    test_support::Watchdog watchdog("the specialised shaders of a multisampling change");
    // Submits the description and waits until its shader is stored: its pipeline's sample count.
    const auto buildAndCount = [&]() -> uint32_t {
        cache.submit(description);
        std::shared_ptr<RasterShader> shader;
        while ((shader = cache.getGPUShader(description)) == nullptr) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto* pipeline = dynamic_cast<const RecordingPipeline*>(shader->pipeline.get());
        return pipeline != nullptr ? pipeline->record->graphicsDesc.multisampling.sampleCount : 0u;
    };
    EXPECT_EQ(buildAndCount(), 4u);

    const struct {
        UserConfiguration::Antialiasing antialiasing;
        uint32_t samples;
    } changes[] = {{UserConfiguration::Antialiasing::None, 1}, {UserConfiguration::Antialiasing::MSAA4X, 4}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.samples);
        application->userConfig.antialiasing = change.antialiasing;
        application->updateMultisampling();
        EXPECT_EQ(cache.getGPUShader(description), nullptr) << "a shader of the old count outlived the change";
        EXPECT_EQ(cache.specializedShaderCount(), 0u);
        EXPECT_EQ(buildAndCount(), change.samples);
        EXPECT_EQ(cache.specializedShaderCount(), 1u);
    }
    for (const std::string& refusal : device->log.takeRefusals()) {
        ADD_FAILURE() << "The recording device refused: " << refusal;
    }
    application->end();
}

} // namespace
} // namespace Vexil::test
