// The real workload and present threads on the software Vulkan driver with the validation layer, on
// test clocks: the interpolation sequence's game frames at 60 Hz presented at 144 Hz. A swap chain
// of the test's own reads every presented image back, and the bar's centre is measured on the row
// through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "interpolation_sequence.h"
#include "manual_clock.h"
#include "ntsc_vi.h"
#include "sequence_render.h"
#include "uber_shader_suite.h"
#include "vexil/present_queue.h"
#include "vexil/render_worker.h"
#include "vexil/shared_resources.h"
#include "vexil/workload_queue.h"
#include "vulkan_test_harness.h"

namespace Vexil::test {
namespace {

using Sequence = InterpolationSequence;

constexpr uint32_t ScreenWidth = 640; // twice the picture's size
constexpr uint32_t ScreenHeight = 480;

// One presented image: the present it belongs to and the bar's centre measured on it.
struct Shown {
    uint64_t presentId = 0;
    double barCentre = 0.0; // console pixels; negative when no bar crosses the row
};

// A swap chain of device textures without a window. Acquiring signals the present thread's
// semaphore at once; presenting copies the image out (after the present thread's semaphores) and
// measures the bar on the screen row through its centre.
class ReadBackSwapChain final : public trelm::RenderSwapChain {
public:
    ReadBackSwapChain(trelm::RenderDevice& device, PresentQueue& presents) : presents_(presents) {
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = ScreenWidth;
        desc.height = ScreenHeight;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = trelm::B8G8R8A8_UNORM;
        desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        for (int i = 0; i < 2; i++) {
            textures_.push_back(device.createTexture(desc));
        }
        queue_ = device.createCommandQueue(trelm::RenderCommandListType::DIRECT);
        list_ = queue_->createCommandList();
        fence_ = device.createCommandFence();
        trelm::RenderBufferDesc bufferDesc;
        bufferDesc.size = uint64_t(ScreenWidth) * ScreenHeight * 4;
        bufferDesc.heapType = trelm::RenderHeapType::READBACK;
        readback_ = device.createBuffer(bufferDesc);
    }

    bool present(uint32_t index, trelm::RenderCommandSemaphore** waits, uint32_t waitCount) override {
        list_->begin();
        const trelm::RenderTextureBarrier toCopy = {textures_[index].get(), trelm::RenderTextureLayout::COPY_SOURCE};
        list_->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list_->copyTextureRegion(trelm::RenderTextureCopyLocation::PlacedFootprint(
                                     readback_.get(), trelm::B8G8R8A8_UNORM, ScreenWidth, ScreenHeight, 1, ScreenWidth),
                                 trelm::RenderTextureCopyLocation::Subresource(textures_[index].get()));
        const trelm::RenderBufferBarrier toRead = {readback_.get(), trelm::RenderBufferAccess::READ};
        list_->barriers(trelm::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        list_->end();
        const trelm::RenderCommandList* lists[] = {list_.get()};
        queue_->executeCommandLists(lists, 1, waits, waitCount, nullptr, 0, fence_.get());
        queue_->waitForCommandFence(fence_.get());
        Shown shown;
        // The present thread publishes an entry's id before it presents the entry's first image.
        shown.presentId = presents_.lastPresentedId();
        shown.barCentre = measureBar();
        std::lock_guard lock(mutex_);
        shown_.push_back(shown);
        return true;
    }
    void wait() override {}
    bool resize() override { return true; }
    bool needsResize() const override { return false; }
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return true; }
    uint32_t getWidth() const override { return ScreenWidth; }
    uint32_t getHeight() const override { return ScreenHeight; }
    trelm::RenderTexture* getTexture(uint32_t index) override { return textures_[index].get(); }
    uint32_t getTextureCount() const override { return uint32_t(textures_.size()); }
    bool acquireTexture(trelm::RenderCommandSemaphore* semaphore, uint32_t* index) override {
        *index = next_;
        next_ = (next_ + 1) % uint32_t(textures_.size());
        trelm::RenderCommandSemaphore* signals[] = {semaphore};
        queue_->executeCommandLists(nullptr, 0, nullptr, 0, signals, 1, nullptr);
        return true;
    }
    trelm::RenderWindow getWindow() const override { return nullptr; }
    bool isEmpty() const override { return false; }
    uint32_t getRefreshRate() const override { return 144; }

    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // The bar's centre in console pixels: the mean of the middles of its cross-sections on the
    // console rows 119, 120 and 121 (the screen shows each console pixel as 2 x 2). A console pixel
    // is sampled at its upper-left corner, so row r crosses the bar at y = r and each pixel counts
    // at its left edge, weighted by how much of the bar's colour it holds over the black screen. A
    // cross-section's middle leans with the bar's angle by as much at row 119 as at row 121, the
    // other way; each is off by at most half a pixel where the run's ends fall between samples.
    double measureBar() {
        const uint8_t* pixels = static_cast<const uint8_t*>(readback_->map());
        if (pixels == nullptr) {
            return -1.0;
        }
        const uint32_t scale = ScreenWidth / Sequence::Width;
        const uint32_t centreRow = uint32_t(Sequence::BarY);
        double sum = 0.0;
        int rows = 0;
        for (const uint32_t row : {centreRow - 1, centreRow, centreRow + 1}) {
            double weighted = 0.0;
            double weights = 0.0;
            for (uint32_t x = 0; x < ScreenWidth; x += scale) {
                const uint8_t* p = pixels + (size_t(row * scale) * ScreenWidth + x) * 4; // B, G, R, A
                const double coverage = std::min(double(p[2]) / double(Sequence::BarColor[0]), 1.0);
                weighted += coverage * double(x / scale);
                weights += coverage;
            }
            if (weights >= 0.5) {
                sum += weighted / weights;
                rows++;
            }
        }
        readback_->unmap();
        return rows == 3 ? sum / 3.0 : -1.0;
    }

    PresentQueue& presents_;
    std::vector<std::unique_ptr<trelm::RenderTexture>> textures_;
    std::unique_ptr<trelm::RenderCommandQueue> queue_;
    std::unique_ptr<trelm::RenderCommandList> list_;
    std::unique_ptr<trelm::RenderCommandFence> fence_;
    std::unique_ptr<trelm::RenderBuffer> readback_;
    uint32_t next_ = 0; // present thread
    mutable std::mutex mutex_;
    std::vector<Shown> shown_; // guarded by mutex_
};

class InterpolatedPacingLavapipeTest : public UberShaderSuite<1, 2> {
protected:
    void SetUp() override {
        LavapipeTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NE(suiteObjects().shaderCache, nullptr) << "the ubershaders could not be set up";
        renderer = std::make_unique<SequenceRenderer>(device(), *suiteObjects().library, *suiteObjects().shaderCache);
        ASSERT_TRUE(renderer->valid()) << "the workload queue could not be set up";
        presentWorker =
            std::make_unique<RenderWorker>(device(), "Present Graphics", trelm::RenderCommandListType::DIRECT);
        ASSERT_TRUE(presentWorker->valid());
    }
    void TearDown() override {
        if (renderer != nullptr) {
            renderer->queue().stop();
        }
        presents.reset();
        swapChain.reset();
        presentWorker.reset();
        renderer.reset();
        LavapipeTest::TearDown();
    }

    std::unique_ptr<SequenceRenderer> renderer;
    std::unique_ptr<RenderWorker> presentWorker;
    // The present thread's clock, moved on by its pacing only.
    test_support::ManualClock presentClock{platform::Clock::time_point{std::chrono::seconds(1)}};
    std::unique_ptr<PresentQueue> presents;
    std::unique_ptr<ReadBackSwapChain> swapChain;
};

// Game frame 0 is a batch of one frame (nothing before it to interpolate from); game frames 1 to 5
// yield batches of 2, 2, 3, 2 and 3 presented images, and in each the bar stands 40 x w1 pixels
// right of its place in the game frame before, within a pixel.
TEST_F(InterpolatedPacingLavapipeTest, AGameAt60HzPresentedAt144HzShowsItsBarMovedByEachFramesWeight) {
    const std::vector<std::vector<double>> weights = {{5.0 / 12, 10.0 / 12},
                                                      {3.0 / 12, 8.0 / 12},
                                                      {1.0 / 12, 6.0 / 12, 11.0 / 12},
                                                      {4.0 / 12, 9.0 / 12},
                                                      {2.0 / 12, 7.0 / 12, 1.0}};
    SharedResources& shared = renderer->shared();
    {
        std::lock_guard lock(shared.configurationMutex);
        shared.discardFramebuffers = false;
        shared.userConfig.refreshRate = UserConfiguration::RefreshRate::Manual;
        shared.userConfig.refreshRateTarget = 144;
        shared.userConfig.idleWorkActive = false;
    }

    presents = std::make_unique<PresentQueue>(presentClock);
    presents->sleepUntil = [this](int64_t deadline) {
        presentClock.set(platform::Clock::time_point{std::chrono::nanoseconds(deadline)});
    };
    swapChain = std::make_unique<ReadBackSwapChain>(*device(), *presents);
    WorkloadQueue& queue = renderer->queue();
    queue.waitForPresent = [this](uint64_t presentId) { presents->waitForPresent(presentId); };
    PresentQueueSetup setup;
    setup.device = device();
    setup.swapChain = swapChain.get();
    setup.presentWorker = presentWorker.get();
    setup.workloadQueue = &queue;
    setup.sharedResources = &shared;
    setup.shaderLibrary = suiteObjects().library.get();
    presents->setup(setup);
    queue.start();

    // The Gfx Thread's rhythm: the full sync closes game frame f's workload, then the screen update
    // queues its present; the next frame comes once that present was shown in full.
    for (uint32_t frame = 0; frame <= weights.size(); frame++) {
        SCOPED_TRACE(testing::Message() << "game frame " << frame);
        renderer->handOver(frame);
        Workload& w = queue.slot(frame);
        w.viFramebufferDrawn = true;
        w.viFramebufferAddress = Sequence::ColorAddress;
        queue.queuePresent(w.workloadId, Sequence::ColorAddress);
        queue.advanceWriteCursor();
        Present& entry = presents->currentEntry();
        entry.vi = ntscVI(Sequence::ColorAddress + Sequence::Width * 2);
        entry.repeat = false;
        entry.presentId = frame + 1;
        entry.workloadId = w.workloadId;
        entry.oldestWorkloadId = w.workloadId;
        trelm::test::Watchdog watchdog("the present of game frame " + std::to_string(frame));
        presents->advanceWriteCursor();
        presents->waitForPresent(frame + 1);
        presents->synchronize();
    }
    {
        trelm::test::Watchdog watchdog("the threads' end");
        queue.synchronize();
        queue.stop();
        presents->shutdown();
    }

    const std::vector<Shown> shown = swapChain->shown();
    std::vector<std::vector<double>> centres(weights.size() + 1);
    for (const Shown& image : shown) {
        ASSERT_GE(image.presentId, 1u);
        ASSERT_LE(image.presentId, centres.size());
        centres[image.presentId - 1].push_back(image.barCentre);
    }
    ASSERT_EQ(centres[0].size(), 1u);
    EXPECT_NEAR(centres[0][0], Sequence::barMatrix(0).m[3][0], 1.0);
    for (uint32_t frame = 1; frame <= weights.size(); frame++) {
        SCOPED_TRACE(testing::Message() << "game frame " << frame);
        ASSERT_EQ(centres[frame].size(), weights[frame - 1].size());
        const double previousX = Sequence::barMatrix(frame - 1).m[3][0];
        for (size_t k = 0; k < centres[frame].size(); k++) {
            const double w1 = weights[frame - 1][k];
            EXPECT_NEAR(centres[frame][k], previousX + Sequence::BarStepX * w1, 1.0) << "frame " << k << ", w1 " << w1;
        }
    }
}

} // namespace
} // namespace Vexil::test
