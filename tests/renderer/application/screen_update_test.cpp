// The screen update's CPU-drawing path on the recording device: when the CPU drew into the shown
// framebuffer, the changes become the entry's operations and are written at once into the state's
// own target of that framebuffer (the one the next copy to game memory reads back), so the
// CPU's drawing is not lost to an older image.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game_memory.h"
#include "ntsc_vi.h"
#include "recording_device.h"
#include "recording_shader_library.h"
#include "vexil/present_queue.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/state.h"
#include "vexil/workload_queue.h"

namespace Vexil::test {
namespace {

constexpr uint32_t FramebufferAddress = 0x100000;

class ScreenUpdateTest : public RecordingShaderLibraryTest {
protected:
    void SetUp() override {
        RecordingShaderLibraryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(library->setupMultisamplingShaders(&renderInterface, &device, trelm::RenderMultisampling()));
        worker = std::make_unique<RenderWorker>(&device, "Framebuffer Graphics", trelm::RenderCommandListType::DIRECT);
        state = std::make_unique<State>(rdram.get(), &miWord, std::function<void()>());
        StateContext context;
        context.device = &device;
        context.framebufferGraphicsWorker = worker.get();
        context.shaderLibrary = library.get();
        context.workloadQueue = &workloads;
        context.presentQueue = &presents;
        state->setupRenderResources(context);
    }

    void TearDown() override {
        state.reset();
        worker.reset();
        library.reset();
        RecordingDeviceTest::TearDown();
    }

    TestRDRAM rdram;
    uint32_t miWord = 0;
    std::unique_ptr<RenderWorker> worker;
    // Neither queue runs a thread: the test reads the entries the update leaves.
    WorkloadQueue workloads;
    PresentQueue presents;
    std::unique_ptr<State> state;
};

TEST_F(ScreenUpdateTest, TheCPUsDrawingReachesTheStatesOwnTarget) {
    struct Case {
        const char* what;
        bool cpuWrites;     // the CPU changes the picture before the update
        uint32_t lastUsage; // the target that last received the framebuffer's drawing (0: none)
        size_t operations;  // the entry's operation records
        long changeDraws;   // change images drawn into a target
    };
    const Case cases[] = {
        {"the CPU drew into a framebuffer the GPU drew", true, 1, 1, 1},
        {"nothing changed since", false, 1, 0, 0},
        {"the CPU drew into a framebuffer no target holds", true, 0, 1, 0},
    };
    Framebuffer& framebuffer = state->framebufferManager.get(FramebufferAddress, 2, 320, 240);
    framebuffer.writtenBytes = 320 * 240 * 2;
    RenderTarget* target = state->renderTargetManager.get(RenderTargetKey{FramebufferAddress, 320, 2, 1});
    target->resize(worker.get(), 320, 240);
    const std::string targetTexture = nameOf(target->sampledTexture());
    const std::string drawChanges = "setPipeline " + nameOf(library->fbChangesDrawColor.pipeline.get());
    uint8_t value = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        framebuffer.lastUsage = c.lastUsage;
        if (c.cpuWrites) {
            rdram[FramebufferAddress + 640 + 100] = ++value;
        }
        device.log.takeLines();
        const size_t index = size_t(presents.writeCursor);
        state->updateScreen(ntscVI(FramebufferAddress + 640), false);
        const Present& entry = presents.entries[index];
        ASSERT_EQ(entry.operationResults.size(), c.operations);
        if (c.operations != 0) {
            EXPECT_EQ(entry.operationResults.front().type, FramebufferOperationType::WriteChanges);
        }
        const std::vector<std::string> lines = device.log.takeLines();
        const long draws = long(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(drawChanges) != std::string::npos;
        }));
        EXPECT_EQ(draws, c.changeDraws);
        if (c.changeDraws != 0) {
            // The change image is drawn into the framebuffer's colour target.
            const bool intoTarget = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(targetTexture) != std::string::npos;
            });
            EXPECT_TRUE(intoTarget);
        }
        // The entry is taken by no present thread: give it back, as the thread would.
        presents.entries[index].operationResults.clear();
        presents.changeTexturePool.resetUse();
        presents.releasedCursor = presents.writeCursor;
    }
}

} // namespace
} // namespace Vexil::test
