// The paused debugger over the real workload thread on the recording device: every VI update
// re-renders the kept frame while the game editor's Debugger tab (on a Dear ImGui host without a
// renderer) rewrites that frame's highlight colours with views that change from update to update.
// The thread reads the colours as it prepares the frame's draws; the ThreadSanitizer run of
// tools/sanitizer-tests.sh checks that the two never meet.
#include <gtest/gtest.h>

#include <imgui.h>

#include <memory>
#include <vector>

#include "game_memory.h"
#include "recording_workload_queue.h"
#include "vexil/debugger_state.h"
#include "vexil/draw_buffers.h"
#include "vexil/file_dialog.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_host.h"
#include "vexil/present_queue.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shared_resources.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"

namespace Vexil {
namespace {

constexpr uint32_t Shown = 0x100000;
constexpr uint32_t Draws = 256;

class PausedDebuggerTest : public test::RecordingWorkloadQueueTest {
protected:
    void SetUp() override {
        RecordingWorkloadQueueTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        workloads.setup(queueSetup());
        ASSERT_NE(workloads.framebufferRenderer, nullptr);
        shared.discardFramebuffers = false;
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 60;
        shared.userConfig.idleWorkActive = false;
        shared.framebufferManager.get(Shown, 2, 320, 240).onScreen = true;
        // No present thread: every frame counts as shown once its batch asks.
        workloads.waitForPresent = presentEveryFrame();

        // The inspector's host without a window or a renderer back end, its fonts built.
        auto host = std::make_unique<ImGuiHost>();
        host->init(&device, ImGuiTarget{VK_FORMAT_UNDEFINED, nullptr, nullptr, 640, 480}, 0);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        presents.inspector = std::move(host);

        user.developerMode = true;
        state = std::make_unique<State>(rdram.get(), &miWord, std::function<void()>());
        StateContext context;
        context.device = &device;
        context.workloadQueue = &workloads;
        context.presentQueue = &presents;
        context.userConfiguration = &user;
        state->setupRenderResources(context);
        state->drawInspector = [this] { Inspector::drawGameEditor(*state, editor); };
    }

    void TearDown() override {
        workloads.stop();
        state.reset();
        presents.shutdown();
        {
            std::lock_guard lock(presents.inspectorMutex);
            if (presents.inspector != nullptr) {
                presents.inspector->shutdown();
                presents.inspector.reset();
            }
        }
        workloads.setup({});
        RecordingWorkloadQueueTest::TearDown();
    }

    // The frame the full sync hands on: one pair of `Draws` one-triangle draws in an orthographic
    // projection, shown on screen; the state names it as its last workload.
    void closeFrame() {
        const uint32_t index = workloads.writeCursor;
        Workload& w = workloads.currentSlot();
        w.reset();
        w.workloadId = ++state->workloadCounter;
        w.presentId = state->presentCounter;
        w.gameFrameRate = 30;
        w.viRectangle[0] = 320;
        w.viRectangle[1] = 240;
        w.viFramebufferDrawn = true;
        w.viFramebufferAddress = Shown;
        w.addFramebufferPair(Shown, 0, 2, 320, 0);
        FramebufferPair& pair = w.fbPairs.current();
        pair.appendProjection(0, ProjectionType::Orthographic);
        for (uint32_t i = 0; i < Draws; i++) {
            DrawCall draw;
            draw.index = w.drawCallCount++;
            draw.triangleCount = 1;
            draw.scissorRect = FixedRect(0, 0, 320 << 2, 240 << 2);
            draw.scissorLeftOrigin = draw.scissorRightOrigin = NoOrigin;
            draw.rectLeftOrigin = draw.rectRightOrigin = NoOrigin;
            pair.appendDrawCall(draw);
        }
        pair.drawColorArea = FixedRect(0, 0, 320 << 2, 240 << 2);
        DrawBuffers buffers(w);
        buffers.recordCounts();
        buffers.ensureCapacity(&device);
        state->lastWorkloadIndex = int32_t(index);
        workloads.queuePresent(w.workloadId, Shown);
        workloads.advanceWriteCursor();
    }

    WorkloadQueue workloads;
    PresentQueue presents;
    UserConfiguration user;
    test::TestRDRAM rdram;
    uint32_t miWord = 0;
    FileDialog dialogs;
    GameEditor editor{dialogs};
    std::unique_ptr<State> state;
};

TEST_F(PausedDebuggerTest, ReRendersWhileTheColourViewsChangeDrawTheLastViewsColours) {
    const HighlightColors colors = HighlightColors::make();
    ASSERT_NE(colors.noTextures, 0u);
    workloads.start();
    test_support::Watchdog watchdog("paused re-renders with changing colour views");
    closeFrame();
    workloads.waitForWorkload(state->workloadCounter);

    // The Debugger tab comes to the front with the selection of the first call.
    state->debugger.selectedCall = {0, 0, 0};
    state->debugger.selectionChanged = true;
    state->debugger.paused = true;
    VI vi;
    vi.status = 0x3202;
    vi.origin = Shown + 640;
    vi.width = 320;
    constexpr int Updates = 60;
    for (int update = 0; update < Updates; update++) {
        // Native samplers on every other update: every call (it has no tiles) turns to the
        // no-textures colour, and back to none.
        state->debugger.viewNativeSamplers = update % 2 == 1;
        state->updateScreen(vi, false);
    }
    workloads.waitForWorkload(state->workloadCounter);
    workloads.synchronize();

    // The last update drew with native samplers on: every call of the kept frame has the
    // no-textures colour, and the workload thread drew the last re-render with it.
    const Workload& kept = workloads.slot(uint32_t(state->lastWorkloadIndex));
    EXPECT_EQ(kept.paused, 1);
    EXPECT_EQ(kept.workloadId, state->workloadCounter);
    const std::vector<DrawCall>& calls = kept.fbPairs.pairs[0].projections[0].drawCalls;
    for (uint32_t i = 0; i < Draws; i++) {
        EXPECT_EQ(calls[i].highlightColor, colors.noTextures) << i;
    }
    const std::vector<RenderIndices>& drawn = workloads.framebufferRenderer->renderIndices;
    ASSERT_EQ(drawn.size(), size_t(Draws));
    for (const RenderIndices& indices : drawn) {
        EXPECT_EQ(indices.highlightColor, colors.noTextures) << indices.instanceIndex;
    }
    std::lock_guard lock(workloads.processedMutex);
    EXPECT_EQ(workloads.processedWorkloadId, state->workloadCounter);
}

} // namespace
} // namespace Vexil
