// The application's set-up and teardown on the software Vulkan driver with the validation layer,
// in a window of the test's X server, followed through the log of the objects it makes and
// releases: the order of both, the sizes it gives the caches and the swap chain for the machine,
// the sample count it keeps, and a display list walked while the debugger holds rendering.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "temp_folder.h"
#include "vexil/application.h"
#include "vexil/context_configuration.h"
#include "vexil/present_queue.h"
#include "vexil/shared_resources.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"
#include "window_test.h"

namespace {

using Vexil::Application;
using Vexil::SetupResult;
using Vexil::UserConfiguration;

class ApplicationTest : public Vexil::test::WindowTest {
protected:
    ApplicationTest() : WindowTest("application", 640, 480) {}

    std::unique_ptr<Application> makeApplication(uint32_t hardwareThreads, uint64_t videoMemory,
                                                 bool useConfigurationFile = false) {
        Application::Core core;
        core.window = window;
        core.RDRAM = rdram.data();
        core.MI_INTR_REG = &miInterrupt;
        for (size_t i = 0; i < viRegisters.size(); i++) {
            core.VI_REGS[i] = &viRegisters[i];
        }
        Vexil::ApplicationConfiguration configuration;
        configuration.dataPath = folder.path() / "vexil";
        configuration.useConfigurationFile = useConfigurationFile;
        Vexil::ApplicationEnvironment environment;
        environment.hardwareThreads = hardwareThreads;
        environment.dedicatedVideoMemory = videoMemory;
        environment.objectLog = [this](const std::string& event) { events.push_back(event); };
        return std::make_unique<Application>(core, configuration, environment);
    }

    test_support::TempFolder folder;
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    uint32_t miInterrupt = 0;
    std::array<uint32_t, 14> viRegisters{};
    std::vector<std::string> events;
};

std::string counts(uint32_t hardwareThreads, uint64_t videoMemory) {
    const Vexil::SetupThreadCounts threads = Vexil::setupThreadCountsFor(hardwareThreads);
    return std::to_string(threads.shaderCompileThreads) + "," + std::to_string(threads.pipelineWorkers) + "," +
           std::to_string(threads.streamWorkers) + " " + std::to_string(Vexil::replacementPoolLimitFor(videoMemory));
}

TEST_F(ApplicationTest, SetsUpAndEndsInOrderSizedForTheMachine) {
    struct Case {
        uint32_t hardwareThreads;
        uint64_t videoMemory;
        const char* shaderCache;
        const char* textureCache;
    };
    constexpr uint64_t MiB = 1ull << 20;
    const Case cases[] = {
        {2, 256 * MiB, "made shader cache with 1 compile threads and 1 pipeline workers",
         "made texture cache with 1 stream workers and a pool of 536870912 bytes"},
        {16, 6144 * MiB, "made shader cache with 8 compile threads and 14 pipeline workers",
         "made texture cache with 4 stream workers and a pool of 4294967296 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(counts(c.hardwareThreads, c.videoMemory));
        events.clear();
        withoutValidationMessages([&] {
            std::unique_ptr<Application> application = makeApplication(c.hardwareThreads, c.videoMemory);
            application->userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA8X;
            application->userConfig.displayBuffering = 0;
            ASSERT_EQ(application->setup(0), SetupResult::Success);
            // The software driver has no programmable sample positions: no multisampling.
            EXPECT_EQ(application->userConfig.antialiasing, UserConfiguration::Antialiasing::None);
            // Two images asked for; the driver's minimum is three.
            EXPECT_EQ(Vexil::swapChainTextureCountFor(application->userConfig), 2u);
            EXPECT_EQ(application->swapChain->getTextureCount(), 3u);
            {
                std::lock_guard lock(application->sharedResources->configurationMutex);
                EXPECT_EQ(application->sharedResources->swapChainWidth, application->swapChain->getWidth());
                EXPECT_TRUE(application->sharedResources->swapChainSizeChanged);
                EXPECT_TRUE(application->sharedResources->userConfigChanged);
                EXPECT_FALSE(application->sharedResources->discardFramebuffers);
            }
            application->end();
            EXPECT_EQ(application->device, nullptr);
            EXPECT_EQ(application->state, nullptr);
            application.reset();
        });
        const std::vector<std::string> expected = {
            "made interpreter",
            "made state",
            "made window",
            "made device",
            "made buffer uploaders",
            "made render workers",
            "made swap chain",
            "made shader library",
            c.shaderCache,
            c.textureCache,
            "made queues",
            "made shared resources",
            "started workload queue",
            "started present queue",
            "set up state",
            "released state",
            "released workload queue",
            "released present queue",
            "released buffer uploaders",
            "released shared resources",
            "released shader cache",
            "released texture cache",
            "released framebuffer and texture workers",
            "released swap chain",
            "released workload and present workers",
            "released shader library",
            "released device",
            "released render interface",
        };
        EXPECT_EQ(events, expected);
    }
}

// While the debugger holds rendering a display list is not walked, yet the game hears of both
// processors; a raw RDP list raises only the DP bit. Lists whose addresses lie outside game
// memory walk nothing.
// "vexil.json" of the data folder: read at set-up (clamped), written through a temporary file
// once the workload thread has taken a change, the previous file kept as the backup.
TEST_F(ApplicationTest, TheConfigurationFileIsReadAtSetUpAndWrittenOnceAChangeIsApplied) {
    const std::filesystem::path data = folder.path() / "vexil";
    std::filesystem::create_directories(data);
    const std::filesystem::path file = data / "vexil.json";
    test_support::write_text(file, R"({"configuration": {"resolution": "Original", "downsampleMultiplier": 40}})");
    const auto readBack = [](const std::filesystem::path& path) {
        std::ifstream stream(path);
        UserConfiguration read;
        EXPECT_TRUE(readUserConfiguration(read, stream)) << path;
        return read;
    };
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(2, 256ull << 20, true);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        EXPECT_EQ(application->userConfig.resolution, UserConfiguration::Resolution::Original);
        EXPECT_EQ(application->userConfig.downsampleMultiplier, 32) << "clamped when read";

        // A change the workload thread has not taken yet is not written.
        application->userConfig.filtering = UserConfiguration::Filtering::Linear;
        application->state->saveConfigurationRequested = 1;
        {
            std::lock_guard lock(application->sharedResources->configurationMutex);
            application->sharedResources->userConfigApplied = false;
        }
        application->processDisplayLists(rdram.data(), 0, 0, false);
        EXPECT_EQ(application->state->saveConfigurationRequested, 1);
        EXPECT_EQ(readBack(file).filtering, UserConfiguration().filtering);
        {
            std::lock_guard lock(application->sharedResources->configurationMutex);
            application->sharedResources->userConfigApplied = true;
        }
        application->processDisplayLists(rdram.data(), 0, 0, false);
        EXPECT_EQ(application->state->saveConfigurationRequested, 0);
        const UserConfiguration written = readBack(file);
        EXPECT_EQ(written.filtering, UserConfiguration::Filtering::Linear);
        EXPECT_EQ(written.resolution, UserConfiguration::Resolution::Original);
        EXPECT_EQ(readBack(std::filesystem::path(file.string() + ".bak")).downsampleMultiplier, 40)
            << "the file read at set-up, unchanged, as the backup";
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".temp"));
        application->end();
    });

    // Without the switch the file is neither read nor written.
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(2, 256ull << 20);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        EXPECT_EQ(application->userConfig.resolution, UserConfiguration().resolution);
        EXPECT_FALSE(application->saveConfiguration());
        application->end();
    });
    EXPECT_EQ(readBack(file).filtering, UserConfiguration::Filtering::Linear);
}

// A "vexil.json" that cannot be read gives the defaults, but it holds the player's settings: the
// first write moves it aside as "vexil.json.bad" (and logs that name), so neither that write nor
// the next, whose backup is the defaults, loses it.
TEST_F(ApplicationTest, AConfigurationFileThatCannotBeReadIsKeptAsideBeforeItIsWritten) {
    const std::filesystem::path data = folder.path() / "vexil";
    std::filesystem::create_directories(data);
    const std::filesystem::path file = data / "vexil.json";
    const std::string damaged = R"({"configuration": {"resolution": "Original", "downsampleMulti)";
    test_support::write_text(file, damaged);
    test_support::LogCapture log("renderer");
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(2, 256ull << 20, true);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        EXPECT_EQ(application->userConfig.resolution, UserConfiguration().resolution);
        // The parser's message names the file it was about.
        EXPECT_NE(log.text().find("JSON parsing error in " + file.string() + ": "), std::string::npos) << log.text();
        EXPECT_TRUE(application->saveConfiguration());
        EXPECT_TRUE(application->saveConfiguration());
        application->end();
    });
    EXPECT_EQ(test_support::read_text(std::filesystem::path(file.string() + ".bad")), damaged);
    std::ifstream stream(file);
    UserConfiguration read;
    EXPECT_TRUE(readUserConfiguration(read, stream));
}

// The names beside "vexil.json" its writer would once have opened, held by a FIFO nobody reads
// and a link to a file in another folder: the save completes at once under names of its own, and
// the FIFO and the link's target are left as they were.
TEST_F(ApplicationTest, HeldTemporaryNamesDoNotStopTheConfigurationSave) {
    const std::filesystem::path data = folder.path() / "vexil";
    std::filesystem::create_directories(data);
    const std::filesystem::path file = data / "vexil.json";
    test_support::write_text(file, R"({"configuration": {}})");
    const std::filesystem::path fifo = data / "vexil.json.temp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path elsewhere = folder.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    test_support::write_text(elsewhere / "target", "not the renderer's");
    std::filesystem::create_symlink(elsewhere / "target", data / "vexil.json.bak.temp");
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(2, 256ull << 20, true);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        application->userConfig.filtering = UserConfiguration::Filtering::Linear;
        {
            test_support::Watchdog watchdog("saving vexil.json", std::chrono::seconds(10));
            EXPECT_TRUE(application->saveConfiguration());
        }
        application->end();
    });
    std::ifstream stream(file);
    UserConfiguration read;
    ASSERT_TRUE(readUserConfiguration(read, stream));
    EXPECT_EQ(read.filtering, UserConfiguration::Filtering::Linear);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(test_support::read_text(elsewhere / "target"), "not the renderer's");
    EXPECT_TRUE(std::filesystem::is_symlink(data / "vexil.json.bak.temp"));
}

TEST_F(ApplicationTest, PausedListsOnlyRaiseTheirInterrupts) {
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(2, 0);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        application->state->debugger.paused = true;
        const uint64_t lists = application->state->displayListCounter;
        struct Case {
            bool highLevel;
            uint32_t start;
            uint32_t expectedBits;
        };
        const Case cases[] = {{true, 0x1000, 0x21}, {false, 0x1000, 0x20}, {true, 0xFFFFFFF0u, 0x21}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.start);
            miInterrupt = 0;
            application->processDisplayLists(rdram.data(), c.start, 0, c.highLevel);
            EXPECT_EQ(miInterrupt, c.expectedBits);
        }
        EXPECT_EQ(application->state->displayListCounter, lists);
        application->end();
    });
}

// The VI registers of a 320 x 240 picture of 16-bit pixels at `framebuffer`.
std::array<uint32_t, 14> pictureAt(uint32_t framebuffer) {
    std::array<uint32_t, 14> registers{};
    registers[0] = 0x3202;                // 16-bit pixels, anti-aliasing and resampling
    registers[1] = framebuffer + 320 * 2; // the origin is the second line
    registers[2] = 320;
    registers[9] = (108u << 16) | 748u; // horizontal region
    registers[10] = (37u << 16) | 511u; // vertical region in half-lines
    registers[12] = 0x200;              // x scale 0.5
    registers[13] = 0x400;              // y scale 1.0
    return registers;
}

// Which VI intervals become presents, the frame divisors the history receives, the ring of shown
// framebuffers, the early-present mode and the paused path.
TEST_F(ApplicationTest, ScreenUpdatesPresentOnlyWhatChanged) {
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(2, 0);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        Vexil::State& state = *application->state;
        const auto update = [&](uint32_t framebuffer) {
            viRegisters = pictureAt(framebuffer);
            test_support::run_with_watchdog("a screen update", [&] { application->updateScreen(); });
        };
        const auto lastDivisor = [&] { return state.viHistory.divisors[size_t(state.viHistory.divisorIndex)]; };

        struct Step {
            const char* what;
            uint32_t framebuffer;
            bool cpuWrites; // the CPU changes the shown picture first
            uint64_t presents;
            uint32_t unchanged;
            int32_t divisor; // the newest frame divisor
        };
        const Step steps[] = {
            {"a first picture", 0x100000, false, 1, 0, 1},     {"the same picture", 0x100000, false, 1, 1, 1},
            {"another framebuffer", 0x200000, false, 2, 0, 2}, {"the same again", 0x200000, false, 2, 1, 2},
            {"back to the first", 0x100000, false, 3, 0, 2},   {"the CPU drew into it", 0x100000, true, 4, 0, 1},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            if (step.cpuWrites) {
                rdram[step.framebuffer + 320 * 2 + 100] ^= 0xFF;
            }
            update(step.framebuffer);
            EXPECT_EQ(state.presentCounter, step.presents);
            EXPECT_EQ(state.unchangedVICount, step.unchanged);
            EXPECT_EQ(lastDivisor(), step.divisor);
        }

        // Nine framebuffers shown in turn: the ninth takes the place of the oldest record.
        const uint32_t index = state.viFramebufferIndex;
        const uint32_t oldest = state.viFramebuffers[index].address;
        for (uint32_t i = 0; i < 9; i++) {
            update(0x300000 + i * 0x40000);
        }
        for (const Vexil::VIFramebuffer& record : state.viFramebuffers) {
            EXPECT_NE(record.address, 0x300000u);
            EXPECT_NE(record.address, oldest);
        }
        EXPECT_EQ(state.viFramebuffers[index].address, 0x300000u + 8 * 0x40000);

        // Present Early: the VI intervals keep the history, the full sync presents.
        application->enhancementConfig.presentationMode = Vexil::PresentationMode::PresentEarly;
        uint64_t presents = state.presentCounter;
        update(0x100000);
        EXPECT_EQ(state.presentCounter, presents);
        EXPECT_EQ(state.viHistory.entries[size_t(state.viHistory.entryIndex)].vi.origin, 0x100000u + 640);
        test_support::run_with_watchdog("an early present", [&] { state.updateScreen(state.lastVI, true); });
        EXPECT_EQ(state.presentCounter, presents + 1);
        application->enhancementConfig.presentationMode = Vexil::PresentationMode::SkipBuffering;

        // Paused: each interval shows the previous entry again and re-queues the last workload.
        state.debugger.paused = true;
        state.debugger.viewFramebuffer = 0;
        state.debugger.viewedImageAddress = 0x100000;
        state.debugger.viewDrawCall = 3;
        state.debugger.interpolationWeight = 0.5f;
        presents = state.presentCounter;
        const uint64_t workloads = state.workloadCounter;
        update(0x100000);
        EXPECT_EQ(state.presentCounter, presents + 1);
        Vexil::PresentQueue& presentQueue = *application->presentQueue;
        const Vexil::Present& repeated = presentQueue.entries[size_t(presentQueue.previousIndex())];
        EXPECT_EQ(repeated.presentId, presents + 1);
        EXPECT_TRUE(repeated.repeat);
        EXPECT_EQ(state.workloadCounter, workloads + 1);
        Vexil::WorkloadQueue& workloadQueue = *application->workloadQueue;
        const Vexil::Workload& requeued = workloadQueue.slot(workloadQueue.previousIndex());
        EXPECT_EQ(requeued.workloadId, workloads + 1);
        EXPECT_EQ(requeued.paused, 1);
        // The debugger's views reach the re-rendered workload and the repeated present.
        EXPECT_EQ(requeued.debuggerLimits[1], 0);
        EXPECT_EQ(requeued.debuggerLimits[3], 3);
        EXPECT_EQ(requeued.pausedInterpolationWeight, 0.5f);
        EXPECT_EQ(repeated.debuggerValue, 0x100000u);
        EXPECT_TRUE(repeated.debuggerLimitSet);
        state.debugger = Vexil::DebuggerState();
        test_support::run_with_watchdog("the end", [&] { application->end(); });
    });
}

} // namespace
