// The framebuffer manager's operations on the recording device: CPU writes turned into operations
// or discards (the GPU's change counts scripted in the count's readback buffer), tile copies and
// reinterpretations sized and recorded, WriteChanges drawn, and palettes always bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "frame_recording_test.h"
#include "tavric/rdram_block.h"
#include "vexil/descriptor_sets.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/texture_cache.h"
#include "vexil/workload.h"

namespace Vexil::test {
namespace {

// A 320 x 240 framebuffer of 16-bit pixels takes 153600 (0x25800) bytes from here, so it ends well
// before 0x200000, where some tests place a second one.
constexpr uint32_t Address = 0x100000;

// Builds a tile in unscaled framebuffer pixels with exclusive right and bottom edges: left 3 and
// right 13 give a line width of 10. The dither mode is fixed at 1 because tests look for that
// value again in the tile copy and in the reinterpretation made from it.
FramebufferTile tileOf(uint32_t address, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                       uint8_t siz = 2) {
    FramebufferTile tile;
    tile.address = address;
    tile.siz = siz;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    tile.lineWidth = right - left;
    tile.ditherMode = 1;
    return tile;
}

// Sets just one element of texelShift and of texelMask, each on a different axis, so a mix-up of
// axes or fields shows in the checks. ulScaleS is cleared while ulScaleT keeps its default, which
// the width test expects to arrive as true.
FramebufferOperation reinterpretOf(uint64_t source, uint8_t sourceSiz, uint64_t destination, uint8_t destinationSiz,
                                   uint8_t destinationFmt, uint64_t tlutHash = 0) {
    ReinterpretTileOperation fields;
    fields.sourceTileId = source;
    fields.sourceSiz = sourceSiz;
    fields.destinationTileId = destination;
    fields.destinationSiz = destinationSiz;
    fields.destinationFmt = destinationFmt;
    fields.ulScaleS = 0;
    fields.texelShift[0] = 1;
    fields.texelMask[1] = 0xFF;
    fields.tlutHash = tlutHash;
    // A palette format goes with a palette hash only; a hash of 0 stands for a reinterpretation
    // without a palette.
    fields.tlutFormat = tlutHash != 0 ? 1 : 0;
    return FramebufferOperation::makeReinterpret(fields);
}

// The manager and the targets are members of the derived class, so they are destroyed after
// TearDown but before the members of the base fixture, the recording device among them. TearDown
// has freed rdram by then, so nothing that runs in their destructors may read it.
class FramebufferOperationsTest : public FrameRecordingTest {
protected:
    void SetUp() override {
        FrameRecordingTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // null RDRAM pointer.
        ASSERT_NE(rdram, nullptr);
        workload->reset();
        // A scale other than 1 lets the checks tell scaled sizes from framebuffer sizes.
        scale.x = 2.0f;
        scale.y = 2.0f;
    }
    void TearDown() override {
        FrameRecordingTest::TearDown();
        tavric::free_rdram(rdram);
    }

    // Gives the log text of binding this pipeline. Counting that text in the recorded lines tells
    // which passes ran and how often they bound their pipeline.
    std::string pipelineOf(const ShaderRecord& record) { return "setPipeline " + nameOf(record.pipeline.get()); }

    // Runs operations whose copies were set up beforehand with applyOperations, where they need
    // any. The cache may stay null even when a reinterpretation names a palette, as in the test of
    // the copies' order.
    void process(const std::vector<FramebufferOperation>& operations, TextureCache* cache = nullptr) {
        manager.process(worker.get(), *workload, workload->ramBuffer, *library, cache, operations, targets, scale, 0,
                        1);
    }

    uint8_t* rdram = tavric::allocate_rdram();
    std::unique_ptr<Workload> workload = std::make_unique<Workload>();
    FramebufferManager manager;
    RenderTargetManager targets;
    // Collects the render targets that setting up a copy has resized. Calls add to it and do not
    // empty it, so a test that wants the result of a single call clears it first.
    std::unordered_set<RenderTarget*> resized;
    ResolutionScale scale;
};

TEST_F(FramebufferOperationsTest, AQuarterOfTheBytesChangedDiscardsTheFramebuffer) {
    Framebuffer& framebuffer = manager.get(Address, 2, 320, 240);
    // This is the total that changes are measured against: 153600 bytes, whose quarter is 38400
    // bytes or 19200 pixels of two bytes.
    framebuffer.writtenBytes = 320 * 2 * 240;
    TexturePool& pool = workload->fbChangePool;
    // The first image of a framebuffer counts every pixel; later ones compare on the GPU.
    EXPECT_EQ(
        framebuffer.recordChanges(worker.get(), pool.get(worker.get(), 0, 320, 240, false), rdram, 0, 240, 0, *library),
        76800u);
    pool.resetUse();
    // The first recordChanges has to leave this buffer behind, since the script below writes
    // straight into its memory.
    ASSERT_NE(framebuffer.changes.resultReadback, nullptr);
    // The recording device runs no shaders, so the count that the comparison would produce is
    // planted where the CPU reads it back.
    const auto script = [&](uint32_t count) {
        std::vector<uint8_t>& memory = recording(framebuffer.changes.resultReadback.get()).memory;
        std::memcpy(memory.data(), &count, sizeof(count));
    };
    // Drains the log, so that the first step counts only its own lines.
    takeLines();

    // The steps share one framebuffer and their order matters, because cpuChangedBytes adds up.
    // 19199 pixels make 38398 bytes, one more pixel reaches 38400 exactly and discards, and 100
    // more give 38600, which is past the limit but kept because discarding is not allowed.
    const struct {
        const char* name;
        uint32_t changedPixels;
        bool allowDiscard;
        uint32_t cpuChangedBytes;
        bool discarded;
    } steps[] = {
        {"just under a quarter", 19199, true, 38398, false},
        {"reaching a quarter", 1, true, 38400, true},
        {"without discarding", 100, false, 38600, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        script(step.changedPixels);
        std::vector<FramebufferOperation> operations;
        std::vector<uint32_t> discarded;
        manager.recordOperations(worker.get(), {&framebuffer}, pool, rdram, step.allowDiscard, operations, discarded,
                                 *library);
        EXPECT_EQ(framebuffer.cpuChangedBytes, step.cpuChangedBytes);
        // A discard reports the address alone and emits no operation, while a kept change emits
        // one WriteChanges and reports no address.
        if (step.discarded) {
            EXPECT_EQ(discarded, std::vector<uint32_t>{Address});
            EXPECT_TRUE(operations.empty());
        } else {
            EXPECT_TRUE(discarded.empty());
            ASSERT_EQ(operations.size(), 1u);
            EXPECT_EQ(operations[0].type, FramebufferOperationType::WriteChanges);
            EXPECT_EQ(operations[0].address, Address);
            // The operation names its change texture by pool id. The entry has to stay in use
            // until the operation is drawn, or another change could take the same texture. The
            // assertion comes first because at() throws on an unknown id.
            ASSERT_TRUE(pool.entries.count(operations[0].tileId));
            EXPECT_TRUE(pool.entries.at(operations[0].tileId).inUse);
        }
        // The comparison clears the count, compares, and waits for the GPU once.
        const std::vector<std::string> lines = takeLines();
        EXPECT_EQ(countWith(lines, pipelineOf(library->fbChangesClear)), 1u);
        EXPECT_EQ(countWith(lines, pipelineOf(library->fbChangesCompare)), 1u);
        EXPECT_EQ(countWith(lines, "waitForCommandFence"), 1u);
        // One thread group covers 8 x 8 pixels: 320 / 8 is 40 and 240 / 8 is 30.
        EXPECT_EQ(countWith(lines, "dispatch 40 30 1"), 1u);
    }
}

TEST_F(FramebufferOperationsTest, TileCopiesTakeTheFrameScaleAndGrowBy32) {
    Framebuffer& framebuffer = manager.get(Address, 2, 320, 240);
    // Use as depth makes the copy set up a depth target beside the colour target, hence the two
    // entries expected in resized.
    framebuffer.usedAsDepth = true;
    manager.setupTileCopy(worker.get(), FramebufferOperation::makeTileCopy(1, tileOf(Address, 3, 4, 13, 14)), scale,
                          targets, resized);
    // The reference is read again after the second setup of id 1, so that setup has to update the
    // entry in place.
    TileCopy& copy = manager.tileCopies.at(1);
    // The tile is 10 x 10 pixels at (3, 4). At scale 2 this gives 20 x 20 at (6, 8), and the
    // dither offset is the same scaled corner. The texture behind it is rounded up to multiples of
    // 32, so it measures 32 x 32.
    EXPECT_EQ(copy.width, 20u);
    EXPECT_EQ(copy.height, 20u);
    EXPECT_EQ(copy.left, 6u);
    EXPECT_EQ(copy.top, 8u);
    EXPECT_EQ(copy.ditherOffset[0], 6u);
    EXPECT_EQ(copy.ditherOffset[1], 8u);
    EXPECT_EQ(copy.ditherMode, 1u);
    EXPECT_EQ(copy.textureWidth, 32u);
    EXPECT_EQ(copy.textureHeight, 32u);
    EXPECT_TRUE(copy.textureCreated);
    EXPECT_TRUE(copy.colorResized);
    EXPECT_TRUE(copy.depthResized);
    EXPECT_EQ(resized.size(), 2u);
    RenderTarget* color = targets.get(RenderTargetKey{Address, 320, 2, 1});
    EXPECT_EQ(color->width, 640u);
    EXPECT_EQ(color->height, 480u);
    EXPECT_EQ(color->resolutionScale.x, 2.0f);
    const std::vector<std::string> created = takeLinesWith("createTexture");
    EXPECT_EQ(countWith(created, "size=32x32x1 mips=1 layers=1 samples=1 format=20 flags=0xD"), 1u);

    // The name is kept as text because the next setup destroys this texture.
    const std::string first = nameOf(copy.texture.get());
    resized.clear();
    // The scaled region is now 80 x 20. Its width no longer fits the 32-pixel texture, so one of
    // 96 x 32 replaces it. The render target already has its size, and therefore neither
    // colorResized nor the cleared set reports a resize.
    manager.setupTileCopy(worker.get(), FramebufferOperation::makeTileCopy(1, tileOf(Address, 0, 0, 40, 10)), scale,
                          targets, resized);
    EXPECT_EQ(copy.width, 80u);
    EXPECT_NE(nameOf(copy.texture.get()), first);
    EXPECT_EQ(copy.textureWidth, 96u);
    EXPECT_EQ(copy.textureHeight, 32u);
    EXPECT_FALSE(copy.colorResized);
    EXPECT_TRUE(resized.empty());
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(countWith(lines, "destroy " + first), 1u);
    EXPECT_EQ(countWith(lines, "size=96x32x1"), 1u);

    // A region whose scaled width rounds to 0 is one pixel wide (of a framebuffer without a target
    // yet: the copy makes it at the scale given).
    constexpr uint32_t Other = 0x200000;
    manager.get(Other, 2, 320, 240);
    ResolutionScale small;
    small.x = 0.4f;
    small.y = 0.4f;
    manager.setupTileCopy(worker.get(), FramebufferOperation::makeTileCopy(2, tileOf(Other, 5, 5, 6, 10)), small,
                          targets, resized);
    // At scale 0.4 a width of 1 becomes 0.4, which rounds to 0 and is raised to 1. The height of 5
    // and the left edge of 5 both become 2.
    EXPECT_EQ(manager.tileCopies.at(2).width, 1u);
    EXPECT_EQ(manager.tileCopies.at(2).height, 2u);
    EXPECT_EQ(manager.tileCopies.at(2).left, 2u);

    // A target that holds a drawing is read at the scale it holds it at, whatever the scale of the
    // pair that samples it (a view drawn at the game's aspect in a wider frame, a tall one at half).
    manager.setupTileCopy(worker.get(), FramebufferOperation::makeTileCopy(3, tileOf(Address, 5, 5, 6, 10)), small,
                          targets, resized);
    // The target's own scale of 2 gives 2 x 10 at left 10; the 0.4 passed in would have given 1 x
    // 2 at left 2.
    EXPECT_EQ(manager.tileCopies.at(3).width, 2u);
    EXPECT_EQ(manager.tileCopies.at(3).height, 10u);
    EXPECT_EQ(manager.tileCopies.at(3).left, 10u);
    EXPECT_FALSE(manager.tileCopies.at(3).colorResized);
    EXPECT_EQ(color->resolutionScale.x, 2.0f);
}

// A pixel size code siz stands for 4 << siz bits, and the ratio is destination bits over source
// bits. The source copy is 20 pixels wide, and the destination width is that width divided by the
// ratio: 16 to 8 bits has ratio 0.5, so 20 / 0.5 = 40.
TEST_F(FramebufferOperationsTest, ReinterpretationsConvertWidthsBetweenPixelSizes) {
    manager.get(Address, 2, 320, 240);
    const struct {
        const char* name;
        uint8_t sourceSiz, destinationSiz;
        uint32_t width;
        float ratio;
    } cases[] = {
        {"16 to 8 bits", 2, 1, 40, 0.5f},
        {"8 to 16 bits", 1, 2, 10, 2.0f},
        {"16 to 4 bits", 2, 0, 80, 0.25f},
        {"the same size", 2, 2, 20, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager.setupTileCopy(worker.get(), FramebufferOperation::makeTileCopy(1, tileOf(Address, 2, 3, 12, 13)), scale,
                              targets, resized);
        // The conversion goes by the operation's source size and not by the tile's: the copied
        // tile is 16-bit in each case, including the one that reinterprets from 8 bits.
        manager.setupReinterpret(worker.get(), reinterpretOf(1, c.sourceSiz, 7, c.destinationSiz, 2), false);
        const TileCopy& destination = manager.tileCopies.at(7);
        EXPECT_EQ(destination.width, c.width);
        EXPECT_EQ(destination.height, 20u);
        EXPECT_EQ(destination.ratio, c.ratio);
        EXPECT_FALSE(destination.ulScaleS);
        EXPECT_TRUE(destination.ulScaleT);
        EXPECT_EQ(destination.texelShift[0], 1u);
        EXPECT_EQ(destination.texelMask[1], 0xFFu);
        // The dither offset is taken over from the source copy, (2, 3) at scale 2, and is not
        // multiplied by the ratio.
        EXPECT_EQ(destination.ditherOffset[0], 4u);
        EXPECT_EQ(destination.ditherOffset[1], 6u);
        EXPECT_EQ(destination.ditherMode, 1u);
        // The check is a lower bound because the cases share tile id 7, and a texture wide enough
        // for one case would also serve a narrower one.
        EXPECT_GE(destination.textureWidth, c.width);
        EXPECT_EQ(destination.textureWidth % 32, 0u);
    }
}

// No framebuffer exists at 0x500000, so the copy is marked invalid and gets no texture. The
// reinterpretation that reads it has to be dropped with it, which the test sees from the command
// list staying silent.
TEST_F(FramebufferOperationsTest, ADiscardedSourceRecordsNoCopyAndNoReinterpretation) {
    const std::vector<FramebufferOperation> operations = {
        FramebufferOperation::makeTileCopy(1, tileOf(0x500000, 0, 0, 8, 8)), reinterpretOf(1, 2, 2, 1, 4)};
    manager.applyOperations(worker.get(), operations, scale, targets, resized);
    EXPECT_TRUE(manager.tileCopies.at(1).invalid);
    EXPECT_EQ(manager.tileCopies.at(1).texture, nullptr);
    takeLines();
    process(operations);
    EXPECT_TRUE(takeLinesWith(nameOf(worker->commandList.get())).empty());
}

TEST_F(FramebufferOperationsTest, CopiesAreDrawnBeforeTheReinterpretationsThatReadThem) {
    Framebuffer& framebuffer = manager.get(Address, 2, 320, 240);
    framebuffer.fmt = 0;
    manager.changeCounter = 10;
    const std::vector<FramebufferOperation> operations = {
        FramebufferOperation::makeTileCopy(1, tileOf(Address, 2, 3, 12, 13)),
        FramebufferOperation::makeTileCopy(3, tileOf(Address, 0, 0, 4, 4)), reinterpretOf(1, 2, 2, 1, 2, 0x1234)};
    // Has to come before process: it creates the tile copies and render targets that the recorded
    // passes use.
    manager.applyOperations(worker.get(), operations, scale, targets, resized);
    takeLines();
    process(operations);
    // The trailing space keeps out objects whose names merely begin with this list's name.
    const std::vector<std::string> lines = takeLinesWith(nameOf(worker->commandList.get()) + " ");
    // Finds the first line that holds the text. A text that is absent counts as coming after the
    // last line, so a missing earlier step fails the order checks below; the counts before them
    // establish that the later step is present.
    const auto position = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].find(text) != std::string::npos) {
                return i;
            }
        }
        return lines.size();
    };
    // The colour target was made for the copy: cleared (nothing of it is in the RAM buffer).
    EXPECT_EQ(countWith(lines, "clearColor 0 0,0,0,1"), 1u);
    EXPECT_EQ(countWith(lines, "discardTexture"), 3u);
    EXPECT_EQ(countWith(lines, pipelineOf(library->textureCopy)), 1u);
    // Each of the two copies is one triangle of three vertices, while the reinterpretation is a
    // compute dispatch and adds no draw.
    EXPECT_EQ(countWith(lines, "drawInstanced 3 1 0 0"), 2u);
    EXPECT_EQ(countWith(lines, "setGraphicsDescriptorSet"), 1u); // both copies read one target
    EXPECT_EQ(countWith(lines, "setViewports [0,0,20,20,0,1]"), 1u);
    EXPECT_EQ(countWith(lines, "setGraphicsPushConstants 0 +0 [40800000 40C00000 41A00000 41A00000]"),
              1u); // 4, 6, 20, 20
    EXPECT_EQ(countWith(lines, pipelineOf(library->fbReinterpret)), 1u);
    // The destination is 40 x 20, so groups of 8 x 8 pixels give 40 / 8 = 5 and 20 / 8 = 2.5,
    // rounded up to 3 so that the last rows are covered.
    EXPECT_EQ(countWith(lines, "dispatch 5 3 1"), 1u);
    // 40 x 20 at ratio 0.5: 16-bit format 0 into 8-bit format 2, palette kind 1 + 1, dither mode 1,
    // seed 2 + 10, offset (4, 6).
    EXPECT_EQ(
        countWith(
            lines,
            "setComputePushConstants 0 +0 [00000028 00000014 3F000000 00000002 00000000 00000001 00000002 00000002 "
            "00000001 0000000C 00000004 00000006 00000000]"),
        1u);
    EXPECT_LT(position("discardTexture"), position(pipelineOf(library->textureCopy)));
    EXPECT_LT(position("drawInstanced"), position(pipelineOf(library->fbReinterpret)));
    EXPECT_TRUE(manager.tileCopies.at(2).textureCreated == false);
}

TEST_F(FramebufferOperationsTest, WriteChangesBindNeitherTheCopyNorTheReinterpretation) {
    Framebuffer& framebuffer = manager.get(Address, 2, 64, 32);
    framebuffer.lastUsage = 1;
    RenderTarget* target = targets.get(RenderTargetKey{Address, 64, 2, 1});
    // 128 x 64 is the 64 x 32 framebuffer at scale 2.
    target->resize(worker.get(), 128, 64);
    TexturePoolEntry& change = workload->fbChangePool.get(worker.get(), 0, 64, 32, false);
    Framebuffer& undrawn = manager.get(0x200000, 2, 64, 32);
    undrawn.lastUsage = 0;
    takeLines();
    // Only the first operation may draw. The second names a framebuffer whose lastUsage is 0 and
    // which was given no target, the third an address without a framebuffer, and the fourth a
    // change id that the pool does not hold. Each of those is skipped and the rest still run.
    process({FramebufferOperation::makeWriteChanges(Address, change.id),
             FramebufferOperation::makeWriteChanges(0x200000, change.id),
             FramebufferOperation::makeWriteChanges(0x300000, change.id),
             FramebufferOperation::makeWriteChanges(Address, 999)});
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(countWith(lines, pipelineOf(library->fbChangesDrawColor)), 1u);
    EXPECT_EQ(countWith(lines, "drawInstanced"), 1u);
    EXPECT_EQ(countWith(lines, pipelineOf(library->textureCopy)), 0u);
    EXPECT_EQ(countWith(lines, pipelineOf(library->fbReinterpret)), 0u);
}

TEST_F(FramebufferOperationsTest, ACopyOfMemoryLastDrawnAsDepthConvertsTheDrawnArea) {
    Framebuffer& framebuffer = manager.get(Address, 2, 64, 32);
    framebuffer.usedAsDepth = true;
    framebuffer.lastUsage = 2;
    // The rectangle is in quarter pixels, hence the factors of 4.
    framebuffer.drawnArea = FixedRect(4 * 4, 2 * 4, 20 * 4, 10 * 4);
    const std::vector<FramebufferOperation> operations = {
        FramebufferOperation::makeTileCopy(1, tileOf(Address, 0, 0, 8, 8))};
    // Unlike process, this sets up the copies itself, so no applyOperations comes before it; it
    // also reports the resized targets.
    manager.processVI(worker.get(), *workload, workload->ramBuffer, *library, nullptr, operations, targets, scale, 0, 1,
                      resized);
    const std::vector<std::string> lines = takeLines();
    EXPECT_EQ(resized.size(), 2u);
    EXPECT_EQ(countWith(lines, "clearDepthStencil 1 0 1 0"), 1u);
    EXPECT_EQ(countWith(lines, pipelineOf(library->renderTargetCopyColor)), 1u);
    // The drawn area runs from (4, 2) to (20, 10), which makes a viewport 16 wide and 8 high. The
    // conversion covers this area and not the tile that asked for it.
    EXPECT_EQ(countWith(lines, "setViewports [4,2,16,8,0,1]"), 1u);
    EXPECT_EQ(countWith(lines, pipelineOf(library->textureCopy)), 1u);
    // Once its contents are converted, the framebuffer no longer counts as drawn as depth and
    // holds no drawn area.
    EXPECT_EQ(framebuffer.lastUsage, 0u);
    EXPECT_TRUE(framebuffer.drawnArea.isNull());

    manager.clearTileCopies();
    EXPECT_TRUE(manager.tileCopies.empty());
    // The log was drained before clearTileCopies, so the one texture destroyed here is that of the
    // single tile copy.
    EXPECT_EQ(countWith(takeLines(), "destroy texture#"), 1u);
}

TEST_F(FramebufferOperationsTest, EveryReinterpretationBindsAPalette) {
    manager.get(Address, 2, 320, 240);
    // Used only for its binding index of the palette, which the log search below needs.
    const FramebufferRAMCopyDescriptorSet shape;
    RenderWorker copyWorker(&device, "Texture Copy", trelm::RenderCommandListType::COPY);
    RenderWorker directWorker(&device, "Texture Direct", trelm::RenderCommandListType::DIRECT);
    auto cache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 0, library.get(), false);
    // The fill is not zero, so this palette's contents differ from the zeros of the placeholder.
    std::vector<uint8_t> tmem(4096, 0x11);
    TileDescriptor paletteTile;
    cache->queueUpload(0xAAAA, 1, tmem.data(), uint32_t(tmem.size()), 16, 16, 0, paletteTile, false);
    // The upload is queued first and carried out by this call, after which the hash can be looked
    // up.
    cache->runUploadBatch();
    uint32_t index = 0;
    ASSERT_TRUE(cache->useTextureIndex(0xAAAA, 1, index));
    const std::string cachedPalette = nameOf(cache->getTexture(index)->tmem.get());

    // The texture the frame's reinterpretation set bound as its palette.
    const auto paletteBinding = [&](const std::vector<std::string>& lines) {
        // A matching line reads as set name, "setTexture", binding index and texture name; the
        // texture name is the word after this prefix.
        const std::string prefix = nameOf(manager.reinterpretSets.at(0)->descriptorSet.get()) + " setTexture " +
                                   std::to_string(shape.gInputTLUT) + " ";
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                // If the name ends the line, find returns npos. The length is then still larger
                // than what remains, and substr stops at the end of the string.
                return line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
            }
        }
        return std::string("unbound");
    };
    // The order matters because the frames share one descriptor set. The cached palette is bound
    // first, so a later frame that left the binding alone would still show it instead of the
    // placeholder.
    const struct {
        const char* name;
        uint64_t tlutHash;
        bool cached;
    } frames[] = {{"a palette the cache holds", 0xAAAA, true},
                  {"the same set, its palette missing", 0xBBBB, false},
                  {"the same set, no palette", 0, false}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.name);
        const std::vector<FramebufferOperation> operations = {
            FramebufferOperation::makeTileCopy(1, tileOf(Address, 0, 0, 8, 8)),
            reinterpretOf(1, 2, 2, 1, 2, frame.tlutHash)};
        // Starts handing out the sets from the first one again. This makes each frame reuse set 0,
        // and the pool still holds a single set at the end.
        manager.resetDescriptorSetCount();
        manager.applyOperations(worker.get(), operations, scale, targets, resized);
        takeLines();
        process(operations, cache.get());
        const std::vector<std::string> lines = takeLines();
        const std::string bound = paletteBinding(lines);
        if (frame.cached) {
            EXPECT_EQ(bound, cachedPalette);
            continue;
        }
        ASSERT_NE(manager.tlutPlaceholder, nullptr);
        const std::string placeholder = nameOf(manager.tlutPlaceholder.get());
        EXPECT_EQ(bound, placeholder);
        // Only the second frame has to create the placeholder, so the copy is looked for there;
        // the third finds it made.
        if (frame.tlutHash != 0) {
            // Made on first need, its texels copied from zeros, then readable by the pass.
            EXPECT_EQ(countWith(lines, "copyTextureRegion " + placeholder), 1u);
            const std::vector<uint8_t>& zeros = recording(manager.tlutPlaceholderUpload.get()).memory;
            EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](uint8_t byte) { return byte == 0; }));
        }
    }
    EXPECT_EQ(manager.reinterpretSets.size(), 1u);
    // The cache was given pointers to both workers and the shader library, so it is released while
    // they still exist.
    cache.reset();
}

} // namespace
} // namespace Vexil::test
