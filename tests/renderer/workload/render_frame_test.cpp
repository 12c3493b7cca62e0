// Output frames of the workload thread on the recording device: which pairs draw under the
// debugger's limits, an empty pair's operations and draw count, the halving of tall framebuffers,
// the interpolation target standing in for the displayed framebuffer's target, and the
// interpolation passes a frame runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "manual_clock.h"
#include "platform/thread.h"
#include "recording_workload_queue.h"
#include "vexil/draw_buffers.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shared_resources.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"

namespace Vexil {
namespace {

constexpr uint32_t First = 0x100000;
constexpr uint32_t Second = 0x200000;
constexpr uint32_t ColorUsage = uint32_t(RenderTargetUsage::Color);

class RenderFrameTest : public test::RecordingWorkloadQueueTest {
protected:
    void SetUp() override {
        RecordingWorkloadQueueTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        queue.setup(queueSetup());
        queue.processors[queue.currentProcessor].slots = {0};
        ASSERT_NE(queue.framebufferRenderer, nullptr);
        ASSERT_EQ(queue.framebufferRenderer->uploader, &uploader);
        ASSERT_NE(queue.queryPool, nullptr);
        ASSERT_NE(queue.drawDescriptorSets, nullptr);
        ASSERT_NE(queue.renderTargetCopyCache, nullptr);
        device.log.takeLines();
    }

    void TearDown() override {
        queue.setup({});
        RecordingWorkloadQueueTest::TearDown();
    }

    // Prepares the first pair's targets of slot 0's workload at the given scale and downsampling,
    // as rendering a frame with those parameters does.
    bool prepareFirstPairAt(float scaleX, float scaleY, uint32_t downsample) {
        params.resolutionScale = {scaleX, scaleY, 0.0f, 0.0f};
        params.downsampleMultiplier = downsample;
        preparedFrame.params = &params;
        queue.renderingWorkload = &queue.slot(0);
        queue.renderingFrame = &preparedFrame;
        return queue.preparePairTargets(0);
    }

    // The targets and copies one preparation made go before the next.
    void clearPreparedTargets() {
        queue.renderTargetCopyCache->clear();
        shared.renderTargetManager.destroyAll();
    }

    // A pair of a 320-pixel 16-bit colour image with `draws` one-triangle draws over the image.
    FramebufferPair& addPair(uint32_t address, uint32_t draws, uint32_t slot = 0) {
        Workload& w = queue.slot(slot);
        w.addFramebufferPair(address, 0, 2, 320, 0);
        FramebufferPair& pair = w.fbPairs.current();
        if (draws != 0) {
            pair.appendProjection(0, ProjectionType::Orthographic);
        }
        for (uint32_t i = 0; i < draws; i++) {
            DrawCall draw;
            draw.index = w.drawCallCount++;
            draw.triangleCount = 1;
            draw.scissorRect = FixedRect(0, 0, 320 << 2, 240 << 2);
            draw.scissorLeftOrigin = NoOrigin;
            draw.scissorRightOrigin = NoOrigin;
            draw.rectLeftOrigin = NoOrigin;
            draw.rectRightOrigin = NoOrigin;
            pair.appendDrawCall(draw);
            pair.mergeScissor(draw.scissorRect);
        }
        pair.drawColorArea = draws != 0 ? FixedRect(0, 0, 320 << 2, 240 << 2) : FixedRect();
        return pair;
    }

    // A pair of the same image that fills one rectangle over it.
    FramebufferPair& addFillPair(uint32_t address) {
        Workload& w = queue.slot(0);
        w.addFramebufferPair(address, 0, 2, 320, 0);
        FramebufferPair& pair = w.fbPairs.current();
        pair.appendProjection(0, ProjectionType::Rectangle);
        DrawCall fill;
        fill.index = w.drawCallCount++;
        fill.otherMode = uint64_t(3u << 20) << 32; // the fill cycle
        fill.rect = FixedRect(0, 0, 320 << 2, 240 << 2);
        fill.scissorRect = fill.rect;
        fill.scissorLeftOrigin = NoOrigin;
        fill.scissorRightOrigin = NoOrigin;
        fill.rectLeftOrigin = NoOrigin;
        fill.rectRightOrigin = NoOrigin;
        pair.appendDrawCall(fill);
        pair.mergeScissor(fill.scissorRect);
        pair.drawColorArea = fill.rect;
        return pair;
    }

    void render(const OutputFrame& frame) {
        Workload& w = queue.slot(0);
        w.viRectangle[0] = 320;
        w.viRectangle[1] = 240;
        DrawBuffers buffers(w);
        buffers.recordCounts();
        buffers.ensureCapacity(&device);
        queue.renderFrame(frame);
    }

    uint32_t preparedDraws() const {
        uint32_t count = 0;
        for (const RenderInstruction& instruction : queue.framebufferRenderer->instructions) {
            count += instruction.kind == RenderInstructionKind::Triangles ? 1 : 0;
        }
        return count;
    }

    // The pacing check never finds a frame late on a clock that stands still.
    test_support::ManualClock clock;
    WorkloadQueue queue{clock};
    FrameParameters params;
    OutputFrame preparedFrame;
};

TEST_F(RenderFrameTest, TheDebuggersPairLimitRendersPairsUpToIt) {
    struct Case {
        int32_t pairLimit;
        bool secondDrawn;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{-1, true}}) {
        SCOPED_TRACE(c.pairLimit);
        queue.slot(0).reset();
        queue.renderTargetCopyCache->clear();
        shared.renderTargetManager.destroyAll();
        addPair(First, 1);
        addPair(Second, 1);
        OutputFrame frame;
        frame.params = &params;
        frame.debuggerLimits = {-1, c.pairLimit, -1, -1};
        render(frame);
        const RenderTarget* first = shared.renderTargetManager.get({First, 320, 2, ColorUsage});
        const RenderTarget* second = shared.renderTargetManager.get({Second, 320, 2, ColorUsage});
        EXPECT_EQ(first->width, 320u);
        EXPECT_EQ(first->height, 240u);
        EXPECT_EQ(second->isEmpty(), !c.secondDrawn);
        EXPECT_EQ(preparedDraws(), c.secondDrawn ? 2u : 1u);
    }
}

TEST_F(RenderFrameTest, AnEmptyPairStillAppliesItsOperationsAndCountsItsDrawsTowardsTheLimit) {
    struct Case {
        int32_t drawLimit;
        uint32_t prepared;
    };
    shared.framebufferManager.get(First, 2, 320, 240);
    for (const Case c : {Case{-1, 2}, Case{3, 1}, Case{2, 0}}) {
        SCOPED_TRACE(c.drawLimit);
        queue.slot(0).reset();
        shared.framebufferManager.tileCopies.clear();
        // Three draws that drew nothing (all scissored away), and a copy the next pair samples.
        FramebufferPair& empty = addPair(First, 0);
        empty.drawCallCount = 3;
        queue.slot(0).drawCallCount += 3;
        FramebufferTile tile;
        tile.address = First;
        tile.siz = 2;
        tile.right = 32;
        tile.bottom = 16;
        tile.lineWidth = 320;
        empty.startOperations.push_back(FramebufferOperation::makeTileCopy(77, tile));
        addPair(First, 2);
        OutputFrame frame;
        frame.params = &params;
        frame.debuggerLimits = {-1, -1, -1, c.drawLimit};
        render(frame);
        const auto copy = shared.framebufferManager.tileCopies.find(77);
        ASSERT_NE(copy, shared.framebufferManager.tileCopies.end());
        EXPECT_NE(copy->second.texture, nullptr);
        EXPECT_EQ(preparedDraws(), c.prepared);
    }
}

// Every raster draw binds the GPU tiles' buffer, so a workload with no textured draw must still
// make one: an unwritten binding is invalid on the device even where no shader path reads it.
TEST_F(RenderFrameTest, AWorkloadWithoutTexturedDrawsStillBindsAGPUTilesBuffer) {
    struct Case {
        const char* name;
        uint32_t draws;
    };
    const std::string rasterSet = test::nameOf(queue.framebufferRenderer->rasterSet->descriptorSet.get());
    const std::string tilesBinding =
        rasterSet + " setBuffer " + std::to_string(queue.framebufferRenderer->rasterSet->GPUTiles) + " ";
    // The second and third frames find the buffer made and keep binding it.
    for (const Case c : {Case{"untextured draws", 2}, Case{"no draws", 0}, Case{"untextured again", 1}}) {
        SCOPED_TRACE(c.name);
        queue.slot(0).reset();
        addPair(First, c.draws);
        ASSERT_TRUE(queue.slot(0).gpuTiles.empty());
        OutputFrame frame;
        frame.params = &params;
        render(frame);
        EXPECT_NE(queue.slot(0).drawBuffers[drawBufferSlot(DrawArray::GPUTiles)].gpuBuffer, nullptr);
        uint32_t written = 0;
        for (const std::string& line : device.log.takeLines()) {
            if (line.rfind(tilesBinding, 0) == 0) {
                written++;
                EXPECT_EQ(line.find(tilesBinding + "none"), std::string::npos) << line;
            }
        }
        EXPECT_GE(written, 1u);
    }
}

TEST_F(RenderFrameTest, TallFramebuffersAreDrawnAtHalfTheScale) {
    struct Case {
        const char* name;
        int32_t viewHeight;
        uint32_t pairHeight;
        float scale;
        uint32_t downsample;
        float expectedScale;
        uint32_t expectedDownsample;
    };
    const Case cases[] = {
        {"480 rows under a 240-row view", 240, 480, 4.0f, 4, 2.0f, 2},
        {"just below the limit", 240, 359, 4.0f, 4, 4.0f, 4},
        {"unknown view, 360 rows", 0, 360, 2.0f, 1, 1.0f, 1},
        {"unknown view, 359 rows", 0, 359, 2.0f, 1, 2.0f, 1},
        {"unknown view, scale below 2", 0, 480, 1.5f, 3, 1.5f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workload& w = queue.slot(0);
        w.reset();
        w.viRectangle[1] = c.viewHeight;
        FramebufferPair& pair = addPair(First, 1);
        pair.drawColorArea = FixedRect(0, 0, 320 << 2, int32_t(c.pairHeight) << 2);
        ASSERT_TRUE(prepareFirstPairAt(c.scale, c.scale, c.downsample));
        const WorkloadQueue::PairTargets& t = queue.pairTargets;
        EXPECT_FLOAT_EQ(t.scale.y, c.expectedScale);
        EXPECT_EQ(t.downsample, c.expectedDownsample);
        EXPECT_EQ(t.height, c.pairHeight);
        EXPECT_EQ(t.scaledHeight, uint32_t(std::lroundf(float(c.pairHeight) * c.expectedScale)));
        EXPECT_EQ(t.colorTarget->downsampleMultiplier, c.expectedDownsample);
        clearPreparedTargets();
    }
    // An empty draw area draws nothing.
    Workload& w = queue.slot(0);
    w.reset();
    addPair(First, 0);
    OutputFrame frame;
    frame.params = &params;
    queue.renderingWorkload = &w;
    queue.renderingFrame = &frame;
    EXPECT_FALSE(queue.preparePairTargets(0));
    queue.renderingWorkload = nullptr;
    queue.renderingFrame = nullptr;
}

// The host's empty frames (no game running) are drawn at the game's own resolution: only the
// aspect widening of the scale is kept and nothing is downsampled. Other workloads keep the scale.
TEST_F(RenderFrameTest, TheHostsEmptyFramesAreDrawnAtTheNativeResolution) {
    struct Case {
        const char* name;
        bool nativeResolution;
        float scaleX;
        float scaleY;
        uint32_t downsample;
        uint32_t expectedWidth;
        uint32_t expectedHeight;
        uint32_t expectedDownsample;
    };
    const Case cases[] = {
        {"empty frame at scale 5", true, 5.0f, 5.0f, 2, 320, 240, 1},
        {"empty frame, widened 4:3 to 16:9", true, 5.0f * 4.0f / 3.0f, 5.0f, 1, 428, 240, 1},
        {"empty frame below scale 1", true, 0.5f, 0.5f, 1, 320, 240, 1},
        {"game frame at scale 5", false, 5.0f, 5.0f, 2, 1600, 1200, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workload& w = queue.slot(0);
        w.reset();
        w.viRectangle[1] = 240;
        w.nativeResolution = c.nativeResolution;
        addFillPair(First);
        ASSERT_TRUE(prepareFirstPairAt(c.scaleX, c.scaleY, c.downsample));
        const WorkloadQueue::PairTargets& t = queue.pairTargets;
        EXPECT_EQ(t.scaledWidth, c.expectedWidth);
        EXPECT_EQ(t.scaledHeight, c.expectedHeight);
        EXPECT_EQ(t.downsample, c.expectedDownsample);
        EXPECT_EQ(t.colorTarget->downsampleMultiplier, c.expectedDownsample);
        EXPECT_FLOAT_EQ(t.colorTarget->resolutionScale.y, c.nativeResolution ? 1.0f : c.scaleY);
        clearPreparedTargets();
    }
    // A reused slot is an ordinary workload again.
    Workload& w = queue.slot(0);
    w.nativeResolution = true;
    w.reset();
    EXPECT_FALSE(w.nativeResolution);
    queue.renderingWorkload = nullptr;
    queue.renderingFrame = nullptr;
}

// In a window wider than the game's picture the frame's scale is widened by the aspect scale. A view
// the game draws into a framebuffer of another width than the VI's, to sample it (a 64 x 64 panel),
// is drawn at the game's aspect: its target at the vertical scale, its pair placed without widening,
// and the tile copy the shown picture takes of it reads it at that scale, not at the picture's.
TEST_F(RenderFrameTest, AViewDrawnToBeSampledKeepsTheGamesAspectInAWiderFrame) {
    constexpr uint32_t Panel = 0x300000;
    Workload& w = queue.slot(0);
    w.addFramebufferPair(Panel, 0, 2, 64, 0);
    FramebufferPair& view = w.fbPairs.current();
    view.appendProjection(0, ProjectionType::Orthographic);
    DrawCall draw;
    draw.index = w.drawCallCount++;
    draw.triangleCount = 1;
    draw.scissorRect = FixedRect(0, 0, 64 << 2, 64 << 2);
    draw.scissorLeftOrigin = NoOrigin;
    draw.scissorRightOrigin = NoOrigin;
    draw.rectLeftOrigin = NoOrigin;
    draw.rectRightOrigin = NoOrigin;
    view.appendDrawCall(draw);
    view.mergeScissor(draw.scissorRect);
    view.drawColorArea = draw.scissorRect;
    FramebufferPair& shown = addPair(First, 1);
    FramebufferTile tile;
    tile.address = Panel;
    tile.siz = 2;
    tile.right = 64;
    tile.bottom = 64;
    tile.lineWidth = 64;
    shown.startOperations.push_back(FramebufferOperation::makeTileCopy(7, tile));

    // 4:3 in a 2:1 window at twice the console's size.
    params.resolutionScale = {3.0f, 2.0f, 0.0f, 0.0f};
    params.gameAspect = 4.0f / 3.0f;
    params.targetAspect = 2.0f;
    params.aspectScale = 1.5f;
    OutputFrame frame;
    frame.params = &params;
    render(frame);

    const RenderTarget* panel = shared.renderTargetManager.get({Panel, 64, 2, ColorUsage});
    EXPECT_EQ(panel->width, 128u);
    EXPECT_EQ(panel->height, 128u);
    EXPECT_FLOAT_EQ(panel->resolutionScale.x, 2.0f);
    EXPECT_EQ(shared.renderTargetManager.get({First, 320, 2, ColorUsage})->width, 960u);
    ASSERT_GE(queue.framebufferRenderer->pairRecords.size(), 2u);
    EXPECT_FLOAT_EQ(queue.framebufferRenderer->pairRecords[0]->viewport.width, 128.0f);
    EXPECT_FLOAT_EQ(queue.framebufferRenderer->pairRecords[1]->viewport.width, 960.0f);
    ASSERT_EQ(shared.framebufferManager.tileCopies.count(7), 1u);
    const TileCopy& copy = shared.framebufferManager.tileCopies.at(7);
    EXPECT_FALSE(copy.invalid);
    EXPECT_EQ(copy.left, 0u);
    EXPECT_EQ(copy.width, 128u);
    EXPECT_EQ(copy.height, 128u);
}

// A pair without a depth image of its own draws over the spare depth target (as large as the
// largest such pair's target, cleared for each) only when it draws more than fill rectangles:
// filling needs no depth. Pairs of one image with and without it get attachment sets of their own.
TEST_F(RenderFrameTest, OnlyPairsDrawingMoreThanFillRectanglesGetTheSpareDepthTarget) {
    struct Case {
        const char* name;
        std::vector<bool> fillsOnly; // per pair of the workload, all of the same image
        bool spare;
    };
    const Case cases[] = {
        {"a fill", {true}, false},
        {"two fills", {true, true}, false},
        {"a triangle", {false}, true},
        {"a fill, then a triangle", {true, false}, true},
        {"a triangle, then a fill", {false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue.slot(0).reset();
        queue.renderTargetCopyCache->clear();
        shared.renderTargetManager.destroyAll();
        queue.spareTarget.reset();
        for (const bool fills : c.fillsOnly) {
            EXPECT_EQ((fills ? addFillPair(First) : addPair(First, 1)).fillRectsOnly, fills);
        }
        ASSERT_EQ(queue.slot(0).fbPairs.count, c.fillsOnly.size());
        OutputFrame frame;
        frame.params = &params;
        render(frame);
        ASSERT_EQ(queue.spareTarget != nullptr, c.spare);
        if (c.spare) {
            EXPECT_GE(queue.spareTarget->width, 320u);
            EXPECT_GE(queue.spareTarget->height, 240u);
        }
        const auto& records = queue.framebufferRenderer->pairRecords;
        ASSERT_GE(records.size(), c.fillsOnly.size());
        for (size_t i = 0; i < c.fillsOnly.size(); i++) {
            SCOPED_TRACE(i);
            ASSERT_NE(records[i]->targets, nullptr);
            EXPECT_EQ(records[i]->targets->depthTarget, c.fillsOnly[i] ? nullptr : queue.spareTarget.get());
            EXPECT_EQ(records[i]->targets->colorTarget, shared.renderTargetManager.get({First, 320, 2, ColorUsage}));
        }
    }
}

TEST_F(RenderFrameTest, WithoutMultisamplingTheDisplayedFramebufferDrawsIntoTheInterpolationTarget) {
    addPair(First, 1);
    RenderTarget interpolationTarget(First, ColorUsage, trelm::RenderMultisampling(), false);
    OutputFrame frame;
    frame.params = &params;
    frame.displayed = {First, 320, 2, true};
    frame.displayedPair = 0;
    frame.interpolationTarget = &interpolationTarget;
    frame.targetIndex = 1;
    render(frame);
    EXPECT_EQ(interpolationTarget.width, 320u);
    EXPECT_EQ(interpolationTarget.height, 240u);
    // Only for the frame: afterwards the framebuffer's own target is found again, still empty.
    EXPECT_TRUE(shared.renderTargetManager.overrides.empty());
    EXPECT_TRUE(shared.renderTargetManager.get({First, 320, 2, ColorUsage})->isEmpty());
    // The queue's attachment sets outlive this target: the ones over it go first.
    queue.renderTargetCopyCache->removeTarget(&interpolationTarget);
}

size_t countLines(const std::vector<std::string>& lines, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The passes a frame needs, and only those, run before the batch's first workload is recorded;
// that workload's list copies what they uploaded for every workload of the batch, and with a
// matched previous batch each workload dispatches the world-transform pass once.
TEST_F(RenderFrameTest, TheInterpolationPassesRunUnderTheirConditionsAndTheFirstListWaitsForThem) {
    struct Case {
        const char* name;
        float aspectScale;
        bool cameraOverride;
        uint8_t previousProcessed;
        uint8_t tilesChanged;
        std::vector<BufferUploader*> passes;
    };
    BufferUploader* projection = queue.projectionPass.uploader();
    BufferUploader* transform = queue.transformPass.uploader();
    ASSERT_NE(projection, nullptr);
    ASSERT_NE(transform, nullptr);
    ASSERT_NE(queue.tilePass.uploader(), nullptr);
    ASSERT_NE(queue.lookAtPass.uploader(), nullptr);
    ASSERT_NE(queue.worldTransformPass, nullptr);
    const std::vector<Case> cases = {
        {"the game's own frame", 1.0f, false, 0, 0, {}},
        {"another aspect ratio", 1.5f, false, 0, 0, {projection}},
        {"the inspector's camera", 1.0f, true, 0, 0, {projection}},
        {"a matched previous batch", 1.0f, false, 1, 0, {projection, transform}},
        {"moved tiles, but no paired workload to upload", 1.0f, false, 0, 1, {}},
    };
    const std::string worldPipeline = "setPipeline " + test::nameOf(library->rspWorld.pipeline.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t slot : {0u, 1u}) {
            Workload& w = queue.slot(slot);
            w.reset();
            w.viRectangle[0] = 320;
            w.viRectangle[1] = 240;
            addPair(First, 1, slot);
            w.srcPos.insert(w.srcPos.end(), {0.0f, 0.0f, 0.0f});
            w.srcWorldIndices.push_back(0);
            DrawBuffers buffers(w);
            buffers.recordCounts();
            buffers.ensureCapacity(&device);
        }
        queue.slot(1).cameraOverride = c.cameraOverride ? 1 : 0;
        queue.processors[queue.currentProcessor].slots = {0, 1};
        queue.processors[queue.previousProcessor].processed = c.previousProcessed;
        params.aspectScale = c.aspectScale;
        OutputFrame frame;
        frame.params = &params;
        frame.tilesChanged = c.tilesChanged;
        device.log.takeLines();
        queue.renderFrame(frame);

        EXPECT_EQ(queue.passUploaders, c.passes);
        const std::vector<std::string> lines = device.log.takeLines();
        EXPECT_EQ(countLines(lines, worldPipeline), c.previousProcessed == 1 ? 2u : 0u);
        for (uint32_t slot : {0u, 1u}) {
            const Workload& w = queue.slot(slot);
            const std::string copied =
                "copyBufferRegion " +
                test::nameOf(w.drawBuffers[drawBufferSlot(DrawArray::ViewProjTransforms)].gpuBuffer.get()) + "+0 ";
            EXPECT_EQ(countLines(lines, copied), c.passes.empty() ? 0u : 1u) << "slot " << slot;
        }
        // The second workload's list waited for the renderer's own uploads only.
        for (BufferUploader* pass : c.passes) {
            EXPECT_EQ(std::count(queue.framebufferRenderer->retainedUploaders.begin(),
                                 queue.framebufferRenderer->retainedUploaders.end(), pass),
                      0);
        }
    }
    params.aspectScale = 1.0f;
    queue.processors[queue.previousProcessor].processed = 0;
    queue.processors[queue.currentProcessor].slots = {0};
}

// Two batches of the workload thread at twice the game's rate, each game frame moving the three
// vertices of a matrix group that asks for position deltas: the second batch is matched with the
// first, and its first output frame copies the deltas the matching handed the second uploader
// before it draws, and runs the transform and world-transform passes.
TEST_F(RenderFrameTest, AMatchedBatchsFirstFrameCopiesItsVertexDeltasBeforeItDraws) {
    shared.discardFramebuffers = false;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    shared.userConfig.idleWorkActive = false;
    shared.framebufferManager.get(First, 2, 320, 240).onScreen = true;
    queue.waitForPresent = [](uint64_t) {};
    queue.running = true;
    std::vector<std::string> lines;
    Workload* second = nullptr;
    for (uint64_t id = 1; id <= 2; id++) {
        Workload& w = queue.currentSlot();
        w.reset();
        w.workloadId = id;
        w.presentId = id;
        w.gameFrameRate = 30;
        w.viRectangle[0] = 320;
        w.viRectangle[1] = 240;
        w.viFramebufferDrawn = true;
        w.viFramebufferAddress = First;
        TransformGroup group;
        group.matrixId = 7;
        group.ordering = 0;
        group.vertexInterpolation = 1;
        w.transformGroups.push_back(group);
        w.worldTransforms.push_back(IdentityMatrix);
        w.modelGroupIndices.push_back(1);
        w.worldFirstVertices.push_back(0);
        for (uint32_t v = 0; v < 3; v++) {
            w.srcPos.insert(w.srcPos.end(), {float(v + id), 0.0f, 0.0f});
            w.srcVel.insert(w.srcVel.end(), {0.0f, 0.0f, 0.0f});
            w.srcTc.insert(w.srcTc.end(), {0.0f, 0.0f});
            w.srcTcVel.insert(w.srcTcVel.end(), {0.0f, 0.0f});
            w.srcWorldIndices.push_back(1);
        }
        w.addFramebufferPair(First, 0, 2, 320, 0);
        FramebufferPair& pair = w.fbPairs.current();
        pair.appendProjection(0, ProjectionType::Orthographic);
        DrawCall draw;
        draw.index = w.drawCallCount++;
        draw.triangleCount = 1;
        draw.scissorRect = FixedRect(0, 0, 320 << 2, 240 << 2);
        draw.scissorLeftOrigin = draw.scissorRightOrigin = NoOrigin;
        draw.rectLeftOrigin = draw.rectRightOrigin = NoOrigin;
        pair.appendDrawCall(draw);
        pair.drawColorArea = draw.scissorRect;
        DrawBuffers buffers(w);
        buffers.recordCounts();
        buffers.ensureCapacity(&device);
        queue.queuePresent(id, First);
        queue.advanceWriteCursor();
        device.log.takeLines();
        ASSERT_TRUE(queue.runBatch());
        lines = device.log.takeLines();
        second = &w;
    }
    ASSERT_EQ(queue.lastBatch.frames, 2u);
    EXPECT_EQ(queue.processors[queue.currentProcessor].processed, 1);
    EXPECT_EQ(std::vector<float>(second->srcVel.begin(), second->srcVel.end()),
              std::vector<float>({1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}));

    const BufferPair& velocities = second->drawBuffers[drawBufferSlot(DrawArray::Velocities)];
    ASSERT_NE(velocities.gpuBuffer, nullptr);
    const std::string copied = "copyBufferRegion " + test::nameOf(velocities.gpuBuffer.get()) + "+0 ";
    const auto firstWith = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const auto copy = firstWith(copied);
    const auto execute = firstWith("executeCommandLists");
    ASSERT_NE(copy, lines.end());
    EXPECT_LT(copy, execute) << "the deltas are copied in the batch's first submission";
    const auto draw = firstWith("drawIndexedInstanced");
    ASSERT_NE(draw, lines.end());
    EXPECT_LT(copy, draw);
    // Matched batches run the transform pass and the world-transform pass in each output frame.
    EXPECT_EQ(countLines(lines, "setPipeline " + test::nameOf(library->rspWorld.pipeline.get())), 2u);
    queue.running = false;
    shared.interpolationTargets.clear();
}

// The idle thread's step: one work group while idle work is on and the worker is free; with idle
// work off it sleeps on its condition until the queue stops, recording nothing.
TEST_F(RenderFrameTest, TheIdleStepDispatchesOnlyWhenAskedAndTheWorkerIsFree) {
    queue.running = true;
    queue.idleWorkActive = true;
    EXPECT_TRUE(queue.idleStep());
    EXPECT_EQ(countLines(device.log.takeLines(), "dispatch 1 1 1"), 1u);

    {
        std::lock_guard busy(queue.workerMutex);
        EXPECT_FALSE(queue.idleStep());
    }
    EXPECT_EQ(countLines(device.log.takeLines(), "dispatch"), 0u);

    queue.idleWorkActive = false;
    std::atomic<bool> returned{false};
    std::atomic<bool> dispatched{true};
    std::thread idle = platform::start_thread("idle step", [&] {
        dispatched = queue.idleStep();
        returned = true;
    });
    {
        test_support::Watchdog watchdog("the idle step's end at the queue's stop");
        queue.stop();
        idle.join();
    }
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(dispatched.load());
    EXPECT_EQ(countLines(device.log.takeLines(), "dispatch"), 0u);
}

// The configuration's idle work reaches the idle thread, except on a device that runs on the
// processor: there it would only take processor time from the game.
TEST_F(RenderFrameTest, IdleWorkIsSwitchedOnByTheConfigurationExceptOnAProcessorDevice) {
    const struct {
        trelm::RenderDeviceType type;
        bool configured;
        bool active;
    } cases[] = {
        {trelm::RenderDeviceType::DISCRETE, true, true},
        {trelm::RenderDeviceType::INTEGRATED, true, true},
        {trelm::RenderDeviceType::DISCRETE, false, false},
        {trelm::RenderDeviceType::CPU, true, false},
    };
    for (const auto& c : cases) {
        device.description.type = c.type;
        WorkloadQueueSetup setup;
        setup.device = &device;
        setup.worker = worker.get();
        setup.shaderCache = shaderCache.get();
        setup.shaderLibrary = library.get();
        setup.bufferUploaders = {&uploader, &deltaUploader, &tileUploader};
        setup.sharedResources = &shared;
        queue.setup(setup);
        {
            std::lock_guard lock(shared.configurationMutex);
            shared.userConfig.idleWorkActive = c.configured;
            shared.userConfigChanged = true;
        }
        FrameParameters frame;
        queue.updateFrameParameters(320, 240, frame);
        std::lock_guard lock(queue.idleMutex);
        EXPECT_EQ(queue.idleWorkActive, c.active) << static_cast<int>(c.type) << " " << c.configured;
    }
}

// The workload and idle threads on one worker, fed by a producer as the Gfx Thread feeds them: every
// batch is rendered (two frames each at twice the game's rate) and the idle dispatches go between.
TEST_F(RenderFrameTest, TheRealThreadsRenderAHundredBatchesOnTheDevice) {
    shared.discardFramebuffers = false;
    shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 60;
    shared.userConfig.idleWorkActive = true;
    shared.framebufferManager.get(First, 2, 320, 240).onScreen = true;
    queue.waitForPresent = presentEveryFrame();
    queue.start();
    {
        test_support::Watchdog watchdog("a hundred batches rendered by the workload thread");
        for (uint64_t id = 1; id <= 100; id++) {
            Workload& w = queue.currentSlot();
            w.reset();
            w.workloadId = id;
            w.presentId = id;
            w.gameFrameRate = 30;
            w.viRectangle[0] = 320;
            w.viRectangle[1] = 240;
            w.viFramebufferDrawn = true;
            w.viFramebufferAddress = First;
            w.addFramebufferPair(First, 0, 2, 320, 0);
            FramebufferPair& pair = w.fbPairs.current();
            pair.appendProjection(0, ProjectionType::Orthographic);
            DrawCall draw;
            draw.index = w.drawCallCount++;
            draw.triangleCount = 1;
            draw.scissorRect = FixedRect(0, 0, 320 << 2, 240 << 2);
            draw.scissorLeftOrigin = draw.scissorRightOrigin = NoOrigin;
            draw.rectLeftOrigin = draw.rectRightOrigin = NoOrigin;
            pair.appendDrawCall(draw);
            pair.drawColorArea = draw.scissorRect;
            DrawBuffers buffers(w);
            buffers.recordCounts();
            buffers.ensureCapacity(&device);
            queue.queuePresent(id, First);
            queue.advanceWriteCursor();
            queue.waitForWorkload(id);
        }
        queue.synchronize();
        queue.stop();
    }
    EXPECT_EQ(queue.lastBatch.frames, 2u);
    EXPECT_EQ(shared.interpolationTargets.size(), 1u);
    const std::vector<std::string> lines = device.log.takeLines();
    // Two timestamps per output frame, two frames per batch.
    EXPECT_EQ(countLines(lines, "writeTimestamp"), 400u);
    EXPECT_GE(countLines(lines, "dispatch 1 1 1"), 1u);
    shared.interpolationTargets.clear();
}

} // namespace
} // namespace Vexil
