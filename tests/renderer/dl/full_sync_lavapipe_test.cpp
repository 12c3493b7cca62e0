// The full sync with copy-to-RAM on the software Vulkan driver with the validation layer: the
// frame's pairs are rendered on the spot and their pixels reach game memory before the sync
// returns; pairs are rendered piece by piece where a later pair needs earlier ones in memory; the
// dummy depth target only grows.

#include <gtest/gtest.h>

#include <memory>

#include "game_memory.h"
#include "log_capture.h"
#include "tavric/rdram.h"
#include "uber_shader_suite.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"
#include "vexil/user_configuration.h"
#include "vexil/workload_queue.h"
#include "vulkan_test_harness.h"

namespace Vexil::test {
namespace {

constexpr uint32_t FillCycle = 0x00300000;

class FullSyncLavapipeTest : public UberShaderSuite<1, 2> {
protected:
    void SetUp() override {
        LavapipeTest::SetUp();
        if (!device()->getCapabilities().dualSourceBlending) {
            GTEST_SKIP() << "the device has no dual-source blending";
        }
        ASSERT_NE(suiteObjects().library, nullptr);
        library = suiteObjects().library.get();
        worker = std::make_unique<RenderWorker>(device(), "Framebuffer Graphics", trelm::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device(), "Texture Copy", trelm::RenderCommandListType::COPY);
        textureCache = std::make_unique<TextureCache>(worker.get(), copyWorker.get(), 0, library);
        for (auto& uploader : uploaders) {
            uploader = std::make_unique<BufferUploader>(device(), generations);
        }
        state = std::make_unique<State>(rdram.get(), &miWord, std::function<void()>());
        StateContext context;
        context.device = device();
        context.framebufferGraphicsWorker = worker.get();
        context.shaderLibrary = const_cast<ShaderLibrary*>(library);
        context.bufferUploaders = {uploaders[0].get(), uploaders[1].get(), uploaders[2].get()};
        context.workloadQueue = &queue;
        context.shaderCache = suiteObjects().shaderCache.get();
        context.textureCache = textureCache.get();
        context.emulatorConfiguration = &emulator;
        context.enhancementConfiguration = &enhancement;
        context.userConfiguration = &user;
        state->setupRenderResources(context);
        queue.currentSlot().begin(state->workloadStamp++);
        state->setCurrentWorkload(&queue.currentSlot());
    }

    void TearDown() override {
        {
            trelm::test::Watchdog watchdog("releasing the frame objects");
            state.reset();
            for (auto& uploader : uploaders) {
                uploader.reset();
            }
            textureCache.reset();
        }
        copyWorker.reset();
        worker.reset();
        LavapipeTest::TearDown();
    }

    // A fill rectangle over width x height pixels of a 16-bit colour image without depth.
    void fill(uint32_t address, uint32_t width, uint32_t height, uint32_t color) {
        RDP& rdp = *state->rdp;
        rdp.setColorImage(0, 2, uint16_t(width), address);
        rdp.setScissor(0, 0, 0, int32_t(width << 2), int32_t(height << 2));
        rdp.setOtherMode(FillCycle, 0);
        rdp.setFillColor(color);
        rdp.fillRect(0, 0, int32_t((width - 1) << 2), int32_t((height - 1) << 2));
    }

    void fullSync() {
        trelm::test::Watchdog watchdog("the full sync");
        state->fullSync();
    }

    // The 16-bit pixels of a framebuffer in game memory that differ from `expected`.
    uint32_t pixelsOtherThan(uint32_t address, uint32_t width, uint32_t height, uint16_t expected) {
        uint32_t differing = 0;
        for (uint32_t i = 0; i < width * height; i++) {
            const uint32_t offset = address + i * 2;
            uint16_t value = 0;
            std::memcpy(&value, rdram.get() + (offset ^ 2), 2);
            differing += value != expected ? 1 : 0;
        }
        return differing;
    }

    TestRDRAM rdram;
    uint32_t miWord = 0;
    const ShaderLibrary* library = nullptr;
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> textureCache;
    BufferGenerationCounter generations;
    std::array<std::unique_ptr<BufferUploader>, 3> uploaders;
    WorkloadQueue queue;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
    std::unique_ptr<State> state;
};

TEST_F(FullSyncLavapipeTest, AFillWithCopyToRAMLeavesItsColourInEveryPixelOfGameMemory) {
    constexpr uint32_t Address = 0x100000;
    fill(Address, 320, 240, 0xF801F801);
    fullSync();
    EXPECT_EQ(queue.slot(0).fbPairs.count, 1u);
    EXPECT_EQ(pixelsOtherThan(Address, 320, 240, 0xF801), 0u);
    EXPECT_EQ(pixelsOtherThan(Address + 320 * 240 * 2, 16, 1, 0), 0u) << "nothing past the frame is written";
    EXPECT_EQ(state->checkFramebuffers, 1);
}

TEST_F(FullSyncLavapipeTest, PixelsAPairDoesNotDrawKeepTheirGameMemoryValues) {
    constexpr uint32_t Address = 0x100000;
    for (uint32_t i = 0; i < 64 * 8; i++) {
        const uint16_t value = 0x1235;
        std::memcpy(rdram.get() + ((Address + i * 2) ^ 2), &value, 2);
    }
    // A 16 x 4 fill in the upper-left corner of a 64 x 8 framebuffer.
    RDP& rdp = *state->rdp;
    rdp.setColorImage(0, 2, 64, Address);
    rdp.setScissor(0, 0, 0, 64 << 2, 8 << 2);
    rdp.setOtherMode(FillCycle, 0);
    rdp.setFillColor(0xF801F801);
    rdp.fillRect(0, 0, 15 << 2, 3 << 2);
    fullSync();
    uint32_t filled = 0;
    uint32_t kept = 0;
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 64; x++) {
            uint16_t value = 0;
            std::memcpy(&value, rdram.get() + ((Address + (y * 64 + x) * 2) ^ 2), 2);
            const bool inside = x < 16 && y < 4;
            filled += inside && value == 0xF801 ? 1 : 0;
            kept += !inside && value == 0x1235 ? 1 : 0;
        }
    }
    EXPECT_EQ(filled, 16u * 4u);
    EXPECT_EQ(kept, 64u * 8u - 16u * 4u);
}

TEST_F(FullSyncLavapipeTest, PairsAreRenderedPieceByPieceOnlyWithoutCopyWithGPU) {
    struct Case {
        const char* name;
        bool copyWithGPU;
        std::vector<uint32_t> pieces;
    };
    for (const Case& c : {Case{"copy with GPU off", false, {1, 2, 3}}, Case{"copy with GPU on", true, {3}}}) {
        SCOPED_TRACE(c.name);
        emulator.copyWithGPU = c.copyWithGPU;
        const uint16_t colors[3] = {0x07C1, 0x003F, 0xFFFF};
        for (uint32_t i = 0; i < 3; i++) {
            fill(0x100000 + i * 0x10000, 64, 8, uint32_t(colors[i]) * 0x10001u);
        }
        fullSync();
        EXPECT_EQ(state->renderedPieces, c.pieces);
        for (uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(pixelsOtherThan(0x100000 + i * 0x10000, 64, 8, colors[i]), 0u) << "pair " << i;
        }
    }
}

TEST_F(FullSyncLavapipeTest, APairThatDrewNothingIsNeitherRenderedNorWrittenBack) {
    constexpr uint32_t Empty = 0x180000;
    std::memset(rdram.get() + Empty, 0x5A, 64 * 8 * 2);
    fill(0x100000, 64, 8, 0xF801F801);
    Workload& w = *state->currentWorkload();
    state->flushDrawCall();
    state->submitFramebufferPair(FlushReason::ColorImageChanged);
    w.addFramebufferPair(Empty, 0, 2, 64, 0);
    state->pendingFramebufferChanges.push_back(0x1C0000);
    // The empty pair copies a tile of what the first pair drew: its operations still run.
    FramebufferTile tile;
    tile.address = 0x100000;
    tile.siz = 2;
    tile.right = 16;
    tile.bottom = 4;
    tile.lineWidth = 64;
    const uint64_t tileId = state->framebufferManager.allocateTileCopy(16, 4);
    state->pendingFramebufferOperations.push_back(FramebufferOperation::makeTileCopy(tileId, tile));
    fullSync();
    const Workload& closed = queue.slot(0);
    ASSERT_EQ(closed.fbPairs.count, 2u);
    EXPECT_TRUE(closed.fbPairs.pairs[1].drawColorArea.isEmpty());
    EXPECT_EQ(closed.fbPairs.pairs[1].discardAddresses, std::vector<uint32_t>{0x1C0000});
    ASSERT_EQ(closed.fbPairs.pairs[1].startOperations.size(), 1u);
    const auto copy = state->framebufferManager.tileCopies.find(tileId);
    ASSERT_NE(copy, state->framebufferManager.tileCopies.end());
    EXPECT_NE(copy->second.texture, nullptr) << "the empty pair's tile copy was made";
    EXPECT_EQ(pixelsOtherThan(0x100000, 64, 8, 0xF801), 0u);
    EXPECT_EQ(pixelsOtherThan(Empty, 64, 8, 0x5A5A), 0u);
}

TEST_F(FullSyncLavapipeTest, TheDummyDepthTargetIsMadeAtTheFirstPairsSizeAndOnlyGrows) {
    struct Step {
        uint32_t width, height;
        uint32_t minimumWidth, minimumHeight;
    };
    for (const Step& step : {Step{64, 8, 64, 8}, Step{32, 4, 64, 8}, Step{128, 16, 128, 16}}) {
        SCOPED_TRACE(step.width);
        fill(0x100000, step.width, step.height, 0x00010001);
        fullSync();
        ASSERT_NE(state->dummyDepthTarget, nullptr);
        EXPECT_GE(state->dummyDepthTarget->width, step.minimumWidth);
        EXPECT_GE(state->dummyDepthTarget->height, step.minimumHeight);
    }
}

TEST_F(FullSyncLavapipeTest, AFramebufferPastTheEndOfGameMemoryIsWrittenUpToItsEndWithOneWarning) {
    // 16 rows of 64 pixels; the last 4 rows lie past the committed range.
    const uint32_t address = uint32_t(tavric::rdram::committed_size) - 12 * 128;
    test_support::LogCapture capture("vexil");
    // Only the extension's 31-bit addresses reach that far.
    state->setExtendedAddressing(1);
    fill(address | 0x80000000u, 64, 16, 0xF801F801);
    fullSync();
    const Workload& closed = queue.slot(0);
    ASSERT_EQ(closed.fbPairs.count, 1u);
    const Framebuffer* framebuffer = state->framebufferManager.find(address);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->height, 16u);
    EXPECT_EQ(pixelsOtherThan(address, 64, 12, 0xF801), 0u);
    size_t warnings = 0;
    for (const auto& line : capture.lines()) {
        warnings += line.level == platform::LogLevel::Warning ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1u);
}

} // namespace
} // namespace Vexil::test
