// The State's GPU-side members on the recording device: set-up makes the framebuffer renderer and
// its front (and leaves a member null when its inputs are missing), a second set-up replaces
// them, a multisampling change drops the renderer's dummy targets with every render target, and
// the State releases everything when it goes.
#include <gtest/gtest.h>

#include <memory>

#include "frame_recording_test.h"
#include "game_memory.h"
#include "vexil/buffer_uploader.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"

namespace Vexil::test {
namespace {

class StateResourcesTest : public FrameRecordingTest {
protected:
    void SetUp() override {
        FrameRecordingTest::SetUp();
        state = std::make_unique<State>(rdram.get(), &miWord, std::function<void()>());
        context.device = &device;
        context.framebufferGraphicsWorker = worker.get();
        context.shaderLibrary = library.get();
        context.bufferUploaders = {nullptr, nullptr, &uploader};
        context.userConfiguration = &configuration;
    }
    void TearDown() override {
        state.reset();
        FrameRecordingTest::TearDown();
    }

    TestRDRAM rdram;
    uint32_t miWord = 0;
    BufferGenerationCounter generations;
    BufferUploader uploader{&device, generations}; // the third, which the state's renderer uses
    UserConfiguration configuration;
    StateContext context;
    std::unique_ptr<State> state;
};

TEST_F(StateResourcesTest, SetUpMakesTheRendererAndItsFront) {
    EXPECT_EQ(state->rendererResources, nullptr);
    EXPECT_EQ(state->framebufferRenderer, nullptr);

    state->setupRenderResources(context);
    ASSERT_NE(state->rendererResources, nullptr);
    ASSERT_NE(state->framebufferRenderer, nullptr);
    EXPECT_EQ(state->rendererResources->device, &device);
    // It uploads through the state's third uploader and starts no thread of its own.
    EXPECT_EQ(state->rendererResources->uploader, &uploader);
    EXPECT_EQ(state->rendererResources->shaderLibrary, library.get());
    EXPECT_NE(state->framebufferRenderer->drawSet, nullptr);
    EXPECT_NE(state->renderTargetCopyCache, nullptr);

    // A second set-up replaces both; the renderer keeps nothing of the first one's dummies.
    state->rendererResources->beginWorkload(worker.get(), false, 1.0f, trelm::RenderMultisampling());
    ASSERT_NE(state->rendererResources->colorDummy, nullptr);
    state->setupRenderResources(context);
    ASSERT_NE(state->rendererResources, nullptr);
    EXPECT_EQ(state->rendererResources->colorDummy, nullptr);
}

TEST_F(StateResourcesTest, MissingInputsLeaveTheirMemberNull) {
    struct Case {
        const char* name;
        bool device;
        bool worker;
        bool library;
        bool uploader;
        bool renderer;
        bool front;
    } cases[] = {
        {"everything", true, true, true, true, true, true},
        {"no shader library", true, true, false, true, false, true},
        {"no third uploader", true, true, true, false, false, true},
        {"the worker's device stands in for the context's", false, true, true, true, true, false},
        {"the context's device stands in for the worker", true, false, true, true, true, true},
        {"nothing", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateContext partial = context;
        partial.device = c.device ? &device : nullptr;
        partial.framebufferGraphicsWorker = c.worker ? worker.get() : nullptr;
        partial.shaderLibrary = c.library ? library.get() : nullptr;
        partial.bufferUploaders[2] = c.uploader ? &uploader : nullptr;
        state->setupRenderResources(partial);
        EXPECT_EQ(state->rendererResources != nullptr, c.renderer);
        EXPECT_EQ(state->framebufferRenderer != nullptr, c.front);
    }
}

TEST_F(StateResourcesTest, MultisamplingDropsTheRenderersDummyTargets) {
    state->setupRenderResources(context);
    ASSERT_NE(state->rendererResources, nullptr);
    FramebufferRenderer& renderer = *state->rendererResources;
    renderer.beginWorkload(worker.get(), false, 1.0f, trelm::RenderMultisampling());
    ASSERT_NE(renderer.colorDummy, nullptr);
    ASSERT_NE(renderer.depthDummy, nullptr);

    state->applyMultisampling();
    EXPECT_EQ(renderer.colorDummy, nullptr);
    EXPECT_EQ(renderer.colorDummyView, nullptr);
    EXPECT_EQ(renderer.depthDummy, nullptr);
    EXPECT_EQ(renderer.depthDummyView, nullptr);

    // The next workload makes them again; the same renderer serves on.
    renderer.beginWorkload(worker.get(), false, 1.0f, trelm::RenderMultisampling());
    EXPECT_NE(renderer.colorDummy, nullptr);
    EXPECT_EQ(state->rendererResources.get(), &renderer);

    // Without a renderer the change still drops the targets.
    state->rendererResources.reset();
    state->dummyDepthTarget = std::make_unique<RenderTarget>(0, 2, state->renderTargetManager.multisampling, false);
    state->applyMultisampling();
    EXPECT_EQ(state->dummyDepthTarget, nullptr);
}

} // namespace
} // namespace Vexil::test
