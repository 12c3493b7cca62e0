// Interpolated frames end to end on the software Vulkan driver with the validation layer: the
// interpolation sequence's game frames handed over as the full sync hands them (draw buffers and
// transforms uploaded on a worker of their own, the texture in the texture cache), each batch
// processed and matched with the one before by the queue's own processors as the workload thread
// does it, and output frames between game frames 1 and 2 drawn by WorkloadQueue::renderFrame and
// read back. The bar must stand and turn where the weight puts it, and the rectangle's marker
// columns must have scrolled by the weight's share of the tile's step. The queue's ubershader
// switches: with "Ubershaders Only" every draw takes the ubershader and the picture is the
// specialised shaders' own; "Ubershaders Visible" tints the ubershader's draws and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <thread>
#include <vector>

#include "interpolation_sequence.h"
#include "sequence_render.h"
#include "uber_shader_suite.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/shader_cache.h"
#include "vexil/workload_queue.h"

namespace Vexil::test {
namespace {

using Sequence = InterpolationSequence;

class InterpolatedFramesLavapipeTest : public UberShaderSuite<1, 2> {
protected:
    void SetUp() override {
        LavapipeTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NE(suiteObjects().shaderCache, nullptr) << "the ubershaders could not be set up";
        renderer = std::make_unique<SequenceRenderer>(device(), *suiteObjects().library, *suiteObjects().shaderCache);
        ASSERT_TRUE(renderer->valid()) << "the workload queue could not be set up";
    }
    void TearDown() override {
        renderer.reset();
        LavapipeTest::TearDown();
    }

    std::unique_ptr<SequenceRenderer> renderer;
};

// Where along row `y` the marker column nearest `expected` is sampled: the whiteness-weighted mean
// of the sample points within 4 pixels, or NaN when none is there. A pixel's texture coordinate is
// taken at its upper-left corner, as the console takes it, so pixel x shows the texel under x.
double markerSample(const SequencePicture& picture, int32_t y, double expected) {
    const std::array<uint8_t, 4> panel = Sequence::PanelColor;
    const std::array<uint8_t, 4> marker = Sequence::MarkerColor;
    double sum = 0.0;
    double weights = 0.0;
    for (int32_t x = int32_t(std::floor(expected)) - 4; x <= int32_t(std::floor(expected)) + 4; x++) {
        const double g = picture.at(x, y)[1];
        const double whiteness = std::clamp((g - panel[1]) / double(marker[1] - panel[1]), 0.0, 1.0);
        sum += whiteness * x;
        weights += whiteness;
    }
    return weights > 0.5 ? sum / weights : std::nan("");
}

TEST_F(InterpolatedFramesLavapipeTest, BetweenTwoGameFramesTheBarAndTheScrollStandWhereTheWeightPutsThem) {
    // Game frames 0 and 1 as batches of their own, each shown once at its own weight, then game
    // frame 2's batch.
    renderer->playToFrameTwo();
    WorkloadQueue& queue = renderer->queue();
    const WorkloadProcessor& current = queue.processors[queue.currentProcessor];
    ASSERT_EQ(current.processed, 1);
    ASSERT_EQ(renderer->tilesChanged, 1);

    const int32_t barY = int32_t(Sequence::BarY);
    for (const float w1 : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "w1 " << w1);
        const SequencePicture picture = renderer->render(w1);
        ASSERT_EQ(picture.width, Sequence::Width);
        ASSERT_GE(picture.height, Sequence::Height);

        // The bar: its centre, a point 22 px from it along its length, and none 20 degrees off.
        const double centreX = Sequence::BarStartX + Sequence::BarStepX * (1.0 + w1);
        const double angle = (Sequence::BarStepDegrees * (1.0 + w1)) * std::numbers::pi / 180.0;
        const double off = angle + 20.0 * std::numbers::pi / 180.0;
        EXPECT_TRUE(picture.near(int32_t(centreX), barY, Sequence::BarColor)) << "the bar's centre";
        const int32_t alongX = int32_t(std::floor(centreX + 22.0 * std::cos(angle)));
        const int32_t alongY = int32_t(std::floor(Sequence::BarY + 22.0 * std::sin(angle)));
        EXPECT_TRUE(picture.near(alongX, alongY, Sequence::BarColor))
            << "along the bar at " << alongX << ", " << alongY;
        const int32_t offX = int32_t(std::floor(centreX + 22.0 * std::cos(off)));
        const int32_t offY = int32_t(std::floor(Sequence::BarY + 22.0 * std::sin(off)));
        EXPECT_FALSE(picture.near(offX, offY, Sequence::BarColor, 60)) << "20 degrees off at " << offX << ", " << offY;

        // The marker columns: texel s of the rectangle covers x from left + s + uls / 4 on, one
        // pixel wide, and the tile's uls runs from frame 1's to frame 2's with the weight. The
        // sampled column's centre is within half a texel of where the weight puts it.
        const double left = Sequence::PanelX - Sequence::PanelWidth / 2.0;
        const double previous = Sequence::tileUls(1.0) / 4.0;
        const double currentShift = Sequence::tileUls(2.0) / 4.0;
        const double shift = previous + (currentShift - previous) * w1;
        for (const double column : {left + shift + 0.5 + 8.0, left + shift + 0.5 + 24.0}) {
            const double measured = markerSample(picture, int32_t(Sequence::PanelY), column);
            EXPECT_NEAR(measured, column, 0.5) << "the marker column near x " << column;
        }
    }
}

// The pipelines of the draws the last frame prepared (the sequence has one workload).
std::vector<const trelm::RenderPipeline*> drawnPipelines(const WorkloadQueue& queue) {
    std::vector<const trelm::RenderPipeline*> pipelines;
    for (const RenderInstruction& instruction : queue.framebufferRenderer->instructions) {
        if (instruction.kind == RenderInstructionKind::Triangles ||
            instruction.kind == RenderInstructionKind::ScreenTriangles ||
            instruction.kind == RenderInstructionKind::Rectangle) {
            pipelines.push_back(instruction.pipeline);
        }
    }
    return pipelines;
}

TEST_F(InterpolatedFramesLavapipeTest,
       UbershadersOnlyDrawsTheSpecialisedPictureAndUbershadersVisibleTintsOnlyItsDraws) {
    renderer->playToFrameTwo();
    WorkloadQueue& queue = renderer->queue();
    ShaderCache& cache = *suiteObjects().shaderCache;
    std::set<const trelm::RenderPipeline*> uber;
    for (const bool depthTest : {false, true}) {
        for (const bool depthWrite : {false, true}) {
            for (const bool addAlpha : {false, true}) {
                uber.insert(cache.getUberShader()->getPipeline(depthTest, depthWrite, addAlpha));
            }
        }
    }

    // The frame's shader descriptions, built as specialised shaders.
    renderer->render(1.0f);
    std::vector<ShaderDescription> descriptions;
    for (const RenderInstruction& instruction : queue.framebufferRenderer->instructions) {
        if (instruction.pipeline != nullptr) {
            descriptions.push_back(instruction.description);
            cache.submit(instruction.description);
        }
    }
    ASSERT_EQ(descriptions.size(), 2u) << "the bar and the rectangle";
    {
        trelm::test::Watchdog watchdog("building the specialised shaders", std::chrono::seconds(300));
        while (!std::all_of(descriptions.begin(), descriptions.end(),
                            [&](const ShaderDescription& d) { return cache.getGPUShader(d) != nullptr; })) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const SequencePicture specialised = renderer->render(1.0f);
    for (const trelm::RenderPipeline* pipeline : drawnPipelines(queue)) {
        EXPECT_EQ(uber.count(pipeline), 0u) << "a draw took the ubershader though its shader exists";
    }

    queue.ubershadersOnly = true;
    const SequencePicture only = renderer->render(1.0f);
    const std::vector<const trelm::RenderPipeline*> onlyPipelines = drawnPipelines(queue);
    ASSERT_EQ(onlyPipelines.size(), 2u);
    for (const trelm::RenderPipeline* pipeline : onlyPipelines) {
        EXPECT_EQ(uber.count(pipeline), 1u) << "a draw took its specialised shader with \"Ubershaders Only\" set";
    }
    ASSERT_EQ(only.pixels.size(), specialised.pixels.size());
    EXPECT_TRUE(only.pixels == specialised.pixels) << "the ubershader drew another picture";

    // Every ubershader draw is tinted half-way to magenta; the background is not.
    queue.ubershadersVisible = true;
    const SequencePicture visible = renderer->render(1.0f);
    const double centreX = Sequence::BarStartX + Sequence::BarStepX * 2.0;
    const std::array<int32_t, 2> drawn[] = {{int32_t(centreX), int32_t(Sequence::BarY)},
                                            {int32_t(Sequence::PanelX) + 3, int32_t(Sequence::PanelY)}};
    for (const auto& [x, y] : drawn) {
        const uint8_t* before = only.at(x, y);
        const std::array<uint8_t, 4> tinted = {uint8_t((before[0] + 255) / 2), uint8_t(before[1] / 2),
                                               uint8_t((before[2] + 255) / 2), 255};
        EXPECT_TRUE(visible.near(x, y, tinted, 4))
            << "at " << x << ", " << y << ": " << int(visible.at(x, y)[0]) << " " << int(visible.at(x, y)[1]) << " "
            << int(visible.at(x, y)[2]) << ", drawn " << int(before[0]) << " " << int(before[1]) << " "
            << int(before[2]);
    }
    uint32_t changed = 0;
    for (int32_t y = 0; y < int32_t(Sequence::Height); y++) {
        for (int32_t x = 0; x < int32_t(Sequence::Width); x++) {
            const uint8_t* a = only.at(x, y);
            const uint8_t* b = visible.at(x, y);
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) {
                changed++;
                // Only the bar (about 60 x 6 turned) and the rectangle (64 x 16) may change.
                const bool nearBar = std::hypot(x + 0.5 - centreX, y + 0.5 - Sequence::BarY) <= Sequence::BarLength;
                const bool inPanel = std::abs(x + 0.5 - Sequence::PanelX) <= Sequence::PanelWidth / 2 + 1 &&
                                     std::abs(y + 0.5 - Sequence::PanelY) <= Sequence::PanelHeight / 2 + 1;
                EXPECT_TRUE(nearBar || inPanel) << "the background changed at " << x << ", " << y;
            }
        }
    }
    EXPECT_GT(changed, uint32_t(Sequence::PanelWidth * Sequence::PanelHeight));

    // Specialised draws are not marked.
    queue.ubershadersOnly = false;
    const SequencePicture marksOnlyUber = renderer->render(1.0f);
    EXPECT_TRUE(marksOnlyUber.pixels == specialised.pixels) << "a specialised draw was tinted";
    queue.ubershadersVisible = false;
}

} // namespace
} // namespace Vexil::test
