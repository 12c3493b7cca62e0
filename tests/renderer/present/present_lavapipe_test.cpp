// The present thread on the software Vulkan driver, drawing into a 1920 x 1080 window on an X
// server of the test's own: the picture from game memory fitted into the window, and a VI that
// shows nothing, each checked on a screenshot of the screen.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lavapipe_test.h"
#include "ntsc_vi.h"
#include "private_x_server.h"
#include "screenshot.h"
#include "temp_folder.h"
#include "vexil/present_queue.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/shared_resources.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"
#include "x11_video.h"

namespace Vexil::test {
namespace {

constexpr int WindowWidth = 1920;
constexpr int WindowHeight = 1080;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// The screen of a display, read with ImageMagick's import. Empty when that failed.
struct Screenshot : test_support::Screenshot {
    static Screenshot take(const std::string& display, const std::filesystem::path& file) {
        return {test_support::Screenshot::take(display, file)};
    }

    Rgb at(int x, int y) const {
        const uint8_t* p = pixel(x, y);
        return Rgb{p[0], p[1], p[2]};
    }
};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string describe(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

class PresentLavapipeTest : public LavapipeTest {
protected:
    static void SetUpTestSuite() {
        // The suite's Vulkan instance and SDL's video both find the server through DISPLAY.
        server() = std::make_unique<test_support::PrivateXServer>("1920x1080x24");
        if (!server()->display().empty()) {
            setenv("DISPLAY", server()->display().c_str(), 1);
        }
        LavapipeTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        LavapipeTest::TearDownTestSuite();
        server().reset();
    }
    static std::unique_ptr<test_support::PrivateXServer>& server() {
        static std::unique_ptr<test_support::PrivateXServer> instance;
        return instance;
    }

    void SetUp() override {
        LavapipeTest::SetUp();
        if (server()->display().empty()) {
            GTEST_SKIP() << "Xvfb did not start: the present tests need an X server of their own";
        }
        ASSERT_EQ(test_support::init_x11_video(), 0) << SDL_GetError();
        window = SDL_CreateWindow("present test", 0, 0, WindowWidth, WindowHeight,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_PumpEvents();
        library = std::make_unique<ShaderLibrary>(false, false);
        ASSERT_TRUE(library->setupCommonShaders(renderInterface(), device()));
        ASSERT_TRUE(library->setupMultisamplingShaders(renderInterface(), device(), trelm::RenderMultisampling()));
        worker = std::make_unique<RenderWorker>(device(), "Present Graphics", trelm::RenderCommandListType::DIRECT);
        trelm::RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = device()->getCapabilities().preferredSwapChainFormat;
        desc.textureCount = 2;
        desc.maxFrameLatency = 1;
        swapChain = worker->commandQueue->createSwapChain(desc);
        ASSERT_NE(swapChain, nullptr);
        queue = std::make_unique<PresentQueue>();
        queue->drawHook = [this](trelm::RenderCommandList*, trelm::RenderFramebuffer*) { hookCalls.fetch_add(1); };
        PresentQueueSetup setup;
        setup.device = device();
        setup.swapChain = swapChain.get();
        setup.presentWorker = worker.get();
        setup.workloadQueue = &workloads; // not running: no workload is waited for
        setup.sharedResources = &shared;
        setup.shaderLibrary = library.get();
        queue->setup(setup);
    }

    void TearDown() override {
        if (queue != nullptr) {
            test_support::run_with_watchdog("the present thread's end", [&] { queue.reset(); });
        }
        swapChain.reset();
        worker.reset();
        library.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        LavapipeTest::TearDown();
    }

    void present(uint64_t presentId, const VI& vi, const std::vector<uint8_t>& imageBytes) {
        Present& entry = queue->currentEntry();
        entry.vi = vi;
        entry.imageBytes = imageBytes;
        entry.presentId = presentId;
        queue->advanceWriteCursor();
        test_support::run_with_watchdog("present " + std::to_string(presentId),
                                        [&] { queue->waitForPresent(presentId); });
        queue->synchronize();
    }

    // Screenshots until the pixel at (x, y) is near `expected` (the server shows a present a little
    // later), returning the last one.
    Screenshot screenshotShowing(int x, int y, const Rgb& expected) {
        Screenshot shot;
        test_support::poll_with_watchdog(
            [&] {
                shot = Screenshot::take(server()->display(), folder.path() / "screen.ppm");
                return shot.width == WindowWidth && shot.height == WindowHeight && near(shot.at(x, y), expected, 3);
            },
            "a screenshot with the expected pixel", std::chrono::seconds(30));
        return shot;
    }

    test_support::TempFolder folder;
    SDL_Window* window = nullptr;
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<trelm::RenderSwapChain> swapChain;
    WorkloadQueue workloads;
    SharedResources shared;
    std::atomic<int> hookCalls{0};
    std::unique_ptr<PresentQueue> queue;
};

// A 320 x 240 picture from game memory fills the window's height at 4.5 times its size, centred:
// its colour in the middle, black bars left and right. A VI that shows nothing presents black with
// the user interface drawn once over it.
TEST_F(PresentLavapipeTest, ShowsThePictureFittedAndBlackForAnInvisibleVI) {
    // RGBA 5551: red 31, green 16, blue 4, opaque; two pixels per word of game memory.
    const uint16_t pixel = uint16_t((31u << 11) | (16u << 6) | (4u << 1) | 1u);
    std::vector<uint8_t> image(320 * 240 * 2);
    for (size_t i = 0; i < image.size(); i += 2) {
        image[i] = uint8_t(pixel & 0xFF);
        image[i + 1] = uint8_t(pixel >> 8);
    }
    present(1, ntscVI(), image);
    EXPECT_EQ(hookCalls.load(), 1);
    const Rgb colour{255, 132, 33};
    Screenshot shot = screenshotShowing(WindowWidth / 2, WindowHeight / 2, colour);
    EXPECT_TRUE(near(shot.at(WindowWidth / 2, WindowHeight / 2), colour, 3))
        << describe(shot.at(WindowWidth / 2, WindowHeight / 2));
    EXPECT_TRUE(near(shot.at(100, WindowHeight / 2), Rgb{}, 0)) << describe(shot.at(100, WindowHeight / 2));
    EXPECT_TRUE(near(shot.at(WindowWidth - 100, WindowHeight / 2), Rgb{}, 0));
    EXPECT_TRUE(near(shot.at(260, 20), colour, 3)) << describe(shot.at(260, 20));

    VI invisible = ntscVI();
    invisible.hRegion = 748u; // horizontal start 0
    present(2, invisible, image);
    EXPECT_EQ(hookCalls.load(), 2);
    shot = screenshotShowing(WindowWidth / 2, WindowHeight / 2, Rgb{});
    EXPECT_TRUE(near(shot.at(WindowWidth / 2, WindowHeight / 2), Rgb{}, 0));
}

} // namespace
} // namespace Vexil::test
