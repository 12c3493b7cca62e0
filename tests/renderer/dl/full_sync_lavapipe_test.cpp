// The full sync with copy-to-RAM on the software Vulkan driver with the validation layer: the
// frame's pairs are rendered on the spot and their pixels reach game memory before the sync
// returns; pairs are rendered piece by piece where a later pair needs earlier ones in memory; the
// dummy depth target only grows.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "game_memory.h"
#include "log_capture.h"
#include "platform/file_dialog.h"
#include "tavric/rdram.h"
#include "temp_folder.h"
#include "uber_shader_suite.h"
#include "vexil/file_dialog.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/game_editor.h"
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
        // The cache's upload thread records on a worker of its own, as in the application.
        textureWorker =
            std::make_unique<RenderWorker>(device(), "Texture Direct", trelm::RenderCommandListType::DIRECT);
        textureCache = std::make_unique<TextureCache>(textureWorker.get(), copyWorker.get(), 0, library);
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
        textureWorker.reset();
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
    std::unique_ptr<RenderWorker> textureWorker;
    std::unique_ptr<TextureCache> textureCache;
    BufferGenerationCounter generations;
    std::array<std::unique_ptr<BufferUploader>, 3> uploaders;
    WorkloadQueue queue;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
    UserConfiguration user;
    std::unique_ptr<State> state;
};

// An 8 x 8 16-bit texture drawn by a copy-mode texture rectangle into a 64 x 64 colour image, and
// the full sync that resolves its tile into the texture cache.
void drawTexturedRectangle(State& state, TestRDRAM& rdram, uint16_t seed) {
    constexpr uint32_t TextureAddress = 0x300000;
    for (uint32_t i = 0; i < 64; i++) {
        const uint16_t texel = uint16_t(seed * 64 + i) | 1;
        std::memcpy(rdram.get() + ((TextureAddress + i * 2) ^ 2), &texel, 2);
    }
    RDP& rdp = *state.rdp;
    rdp.setColorImage(0, 2, 64, 0x100000);
    rdp.setScissor(0, 0, 0, 64 << 2, 64 << 2);
    rdp.setOtherMode(0x00200000, 0); // copy mode
    rdp.setTextureImage(0, 2, 8, TextureAddress);
    rdp.setTile(7, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.loadTile(7, 0, 0, 7 << 2, 7 << 2);
    rdp.setTile(0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTileSize(0, 0, 0, 7 << 2, 7 << 2);
    rdp.textureRect(0, 0, 7 << 2, 7 << 2, 0, 0, 0, 4 << 10, 1 << 10, false);
}

std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// Texture dumping as the game editor's Textures tab switches it: "Start dumping textures" asks for
// a folder (a scripted dialog here) and dumps each texture the frames draw once into it.
TEST_F(FullSyncLavapipeTest, TheTexturesTabsDumpButtonDumpsEachDrawnTextureOnce) {
    test_support::TempFolder folder{"texture_dumping"};
    const std::filesystem::path dumps = folder.path() / "dumps";
    std::filesystem::create_directories(dumps);
    auto dialogs = std::make_shared<platform::ScriptedFileDialog>();
    FileDialog fileDialog(dialogs);
    GameEditor editor(fileDialog);
    const auto frame = [&](uint16_t seed) {
        drawTexturedRectangle(*state, rdram, seed);
        fullSync();
        queue.currentSlot().begin(state->workloadStamp++);
        state->setCurrentWorkload(&queue.currentSlot());
    };

    // Off at the start: nothing is dumped.
    frame(1);
    EXPECT_TRUE(filesIn(dumps).empty());

    // Start: the texture's files appear once.
    dialogs->push({platform::FileDialogStatus::Chosen, {dumps}});
    Inspector::toggleTextureDumping(*state, editor);
    editor.runPendingDialog();
    ASSERT_EQ(state->textureBridge.dumpDirectory, dumps);
    frame(1);
    const std::set<std::string> first = filesIn(dumps);
    ASSERT_FALSE(first.empty());
    for (const std::string& name : first) {
        EXPECT_EQ(name.rfind(first.begin()->substr(0, 16), 0), 0u) << name << ": files of one texture";
    }
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [](const std::string& name) { return name.find(".tmem") != std::string::npos; }),
              1);
    // Drawn again: nothing new, even with the files gone.
    for (const std::string& name : first) {
        std::filesystem::remove(dumps / name);
    }
    frame(1);
    EXPECT_TRUE(filesIn(dumps).empty());

    // Stop: another texture is not dumped.
    Inspector::toggleTextureDumping(*state, editor);
    EXPECT_TRUE(state->textureBridge.dumpDirectory.empty());
    EXPECT_EQ(dialogs->openings(), 1) << "stopping asks for nothing";
    frame(2);
    EXPECT_TRUE(filesIn(dumps).empty());

    // A cancelled start still forgets what was dumped, and dumps nothing.
    ASSERT_FALSE(state->textureManager.dumpedHashSet.empty());
    dialogs->push({platform::FileDialogStatus::Cancelled, {}});
    Inspector::toggleTextureDumping(*state, editor);
    editor.runPendingDialog();
    EXPECT_TRUE(state->textureManager.dumpedHashSet.empty());
    EXPECT_TRUE(state->textureBridge.dumpDirectory.empty());
    frame(3);
    EXPECT_TRUE(filesIn(dumps).empty());
    EXPECT_TRUE(state->textureManager.dumpedHashSet.empty());
}

// The Textures tab's "Load packs" / "Load directories" and the debugger's "Dump TMEM" through
// scripted dialogs.
TEST_F(FullSyncLavapipeTest, ScriptedDialogsLoadPacksInOrderAndDumpTheExactTMEMBytes) {
    test_support::TempFolder folder{"inspector_dialogs"};
    auto dialogs = std::make_shared<platform::ScriptedFileDialog>();
    FileDialog fileDialog(dialogs);
    GameEditor editor(fileDialog);
    std::vector<std::filesystem::path> packs;
    for (const char* name : {"a", "b", "c", "kept"}) {
        packs.push_back(folder.path() / name);
        std::filesystem::create_directories(packs.back());
    }
    const auto loaded = [&] {
        std::vector<std::filesystem::path> paths;
        for (const ReplacementDirectory& directory : textureCache->queryReplacements(0).directories) {
            paths.push_back(directory.dirOrZipPath);
        }
        return paths;
    };
    ASSERT_TRUE(textureCache->loadReplacementDirectory({packs[3], ""}));

    // The first dialog cancelled: nothing is loaded and the loaded pack stays.
    dialogs->push({platform::FileDialogStatus::Cancelled, {}});
    Inspector::requestLoadPacks(editor, *textureCache, true);
    editor.runPendingDialog();
    EXPECT_EQ(loaded(), std::vector<std::filesystem::path>{packs[3]});
    EXPECT_EQ(dialogs->openings(), 1);

    // Three folders, then a cancel: the three in place of the loaded one, in the order chosen.
    dialogs->push({platform::FileDialogStatus::Chosen, {packs[1]}});
    dialogs->push({platform::FileDialogStatus::Chosen, {packs[0]}});
    dialogs->push({platform::FileDialogStatus::Chosen, {packs[2]}});
    dialogs->push({platform::FileDialogStatus::Cancelled, {}});
    Inspector::requestLoadPacks(editor, *textureCache, true);
    editor.runPendingDialog();
    EXPECT_EQ(loaded(), (std::vector<std::filesystem::path>{packs[1], packs[0], packs[2]}));
    EXPECT_EQ(dialogs->openings(), 5);

    // "Load packs" asks for ".qpz" files; cancelled first, it loads nothing either.
    dialogs->push({platform::FileDialogStatus::Cancelled, {}});
    Inspector::requestLoadPacks(editor, *textureCache, false);
    editor.runPendingDialog();
    ASSERT_EQ(dialogs->last_request().filters.size(), 1u);
    EXPECT_EQ(dialogs->last_request().filters[0].extensions, "qpz");
    EXPECT_EQ(loaded().size(), 3u);
    textureCache->clearReplacements();

    // "Dump TMEM" of the texture just drawn writes the TMEM image byte for byte.
    drawTexturedRectangle(*state, rdram, 5);
    fullSync();
    const Workload& drawn = queue.slot(0);
    ASSERT_FALSE(drawn.textureTiles.empty());
    const uint64_t hash = drawn.textureTiles[0].hash;
    ASSERT_NE(hash, 0u);
    textureCache->waitForGPUUploads();
    const std::vector<uint8_t> expected(state->textureBridge.tmem, state->textureBridge.tmem + 4096);
    const std::filesystem::path target = folder.path() / "tmem.bin";
    {
        std::ofstream old(target, std::ios::binary);
        old << std::string(5000, 'x'); // replaced, not overwritten in part
    }
    dialogs->push({platform::FileDialogStatus::Chosen, {target}});
    Inspector::requestTMEMDump(editor, *textureCache, hash, drawn.timeStamp);
    editor.runPendingDialog();
    EXPECT_EQ(dialogs->last_request().kind, platform::FileDialogKind::Save);
    EXPECT_EQ(dialogs->last_request().filters[0].name, "BIN Files");
    std::ifstream file(target, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected);

    // A texture the cache does not hold asks for no file.
    const int openings = dialogs->openings();
    Inspector::requestTMEMDump(editor, *textureCache, 0x1234, drawn.timeStamp);
    editor.runPendingDialog();
    EXPECT_EQ(dialogs->openings(), openings);
}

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

// Fills are drawn as clears: a frame of fills is synced and drawn while the ubershader pipelines
// are still being made (as the launcher's first frame is); a frame with any other draw waits for
// them, and draws with them.
TEST_F(FullSyncLavapipeTest, OnlyAFrameWithADrawOtherThanAFillWaitsForTheUbershaderPipelines) {
    ShaderCache cache(1, 2);
    cache.setupUberShaders(device(), trelm::RenderShaderFormat::SPIRV, *library, trelm::RenderMultisampling());
    RasterShaderUber* uber = cache.getUberShader();
    ASSERT_NE(uber, nullptr);
    ShaderCache* suiteCache = state->context.shaderCache;
    state->context.shaderCache = &cache;

    fill(0x100000, 64, 8, 0xF801F801);
    fullSync();
    EXPECT_FALSE(uber->pipelinesCreated);
    EXPECT_EQ(pixelsOtherThan(0x100000, 64, 8, 0xF801), 0u);

    drawTexturedRectangle(*state, rdram, 1);
    fullSync();
    EXPECT_TRUE(uber->pipelinesCreated);
    EXPECT_EQ(pixelsOtherThan(0x100000, 8, 1, 0xF801), 8u) << "the rectangle's first row was drawn over the fill";

    state->context.shaderCache = suiteCache;
    {
        trelm::test::Watchdog watchdog("releasing the second shader cache");
        cache.getUberShader()->waitForPipelineCreation();
    }
    // The ubershader's pipelines leave vertex outputs unread (the suite makes its own before its
    // tests count messages): only that warning is expected from this cache's.
    for (const std::string& message : trelm::test::takeValidationMessages()) {
        EXPECT_NE(message.find("OutputNotConsumed"), std::string::npos) << message;
    }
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
