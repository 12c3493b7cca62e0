// The frame library's passes on the software Vulkan driver with the validation layer, checked
// against the CPU references of the console's pixel, depth and texel rules: clears and the
// colour/depth conversions between targets, downsampling, a tile copy of a framebuffer drawn from
// game memory and its reinterpretation into another pixel size (with a palette the texture cache
// does not hold), and change detection followed by a write-back into game memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "lavapipe_test.h"
#include "pixel_reference.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "texel_reference.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/pixel_formats.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"
#include "vexil/workload.h"
#include "vulkan_test_harness.h"

namespace Vexil::test {
namespace {

// Holds the shader library shared by the tests of one suite. It stays null when there is no device
// or a shader setup fails, which the fixture's SetUp turns into a test failure. Being a
// function-local static, it exists from the first call on.
std::unique_ptr<ShaderLibrary>& suiteLibrary() {
    static std::unique_ptr<ShaderLibrary> library;
    return library;
}

// Gives each test its own direct worker with an open command list, while the costly shader library
// is built once for the suite. Passes record into the list and have no effect on the GPU until
// submit() runs it, so a test must call submit() before it reads a render target.
class FrameLavapipeTest : public LavapipeTest {
protected:
    static void SetUpTestSuite() {
        LavapipeTest::SetUpTestSuite();
        if (device() == nullptr) {
            return;
        }
        auto library = std::make_unique<ShaderLibrary>(false, false);
        // The library is stored only after both setups succeed, so a half-built one never reaches
        // a test.
        if (library->setupCommonShaders(renderInterface(), device()) &&
            library->setupMultisamplingShaders(renderInterface(), device(), trelm::RenderMultisampling())) {
            suiteLibrary() = std::move(library);
        }
    }
    static void TearDownTestSuite() {
        // The library was set up on the device, so it goes before the base class tears the suite
        // down.
        suiteLibrary().reset();
        LavapipeTest::TearDownTestSuite();
    }
    void SetUp() override {
        LavapipeTest::SetUp();
        ASSERT_NE(suiteLibrary(), nullptr) << "the shader library could not be set up";
        worker = std::make_unique<RenderWorker>(device(), "Frame Worker", trelm::RenderCommandListType::DIRECT);
        ASSERT_TRUE(worker->valid());
        worker->commandList->begin();
    }
    void TearDown() override {
        // Runs what the test left recorded and waits for it, so that the worker is not destroyed
        // with work pending.
        submit();
        worker.reset();
        LavapipeTest::TearDown();
    }

    static ShaderLibrary& library() { return *suiteLibrary(); }

    // Ends, executes and waits for the worker's list, then opens it again.
    void submit() {
        worker->commandList->end();
        worker->execute();
        {
            // The watchdog lives for this block alone: it bounds the wait for the driver and not
            // the recording that follows.
            trelm::test::Watchdog watchdog("waiting for the frame worker");
            worker->wait();
        }
        // Reopening here lets a test go on recording after a submit; TearDown relies on it too,
        // because its own submit begins by ending an open list.
        worker->commandList->begin();
    }

    // Copies rows-packed texels into the texture on the worker's list.
    void fill(trelm::RenderTexture* texture, trelm::RenderFormat format, uint32_t width, uint32_t height,
              const void* texels) {
        // The copy runs at the next submit, after this call has returned, so the upload buffer is
        // kept in staging for the rest of the test.
        staging.push_back(uploadBuffer(texels, size_t(width) * height * trelm::RenderFormatSize(format),
                                       trelm::RenderBufferFlag::NONE));
        // The texture has to be in the copy-destination layout before the copy is recorded.
        const trelm::RenderTextureBarrier toCopy = {texture, trelm::RenderTextureLayout::COPY_DEST};
        worker->commandList->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        worker->commandList->copyTextureRegion(
            trelm::RenderTextureCopyLocation::Subresource(texture),
            trelm::RenderTextureCopyLocation::PlacedFootprint(staging.back().get(), format, width, height, 1, width));
    }

    static trelm::RenderTextureDesc desc2D(uint32_t width, uint32_t height, trelm::RenderFormat format) {
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.format = format;
        return desc;
    }
    static Rgba8 texelAt(const std::vector<uint8_t>& texels, uint32_t width, uint32_t x, uint32_t y) {
        // Rows are tightly packed with 4 bytes a texel: in an image 12 wide, texel (2, 1) starts
        // at byte (1 * 12 + 2) * 4 = 56.
        const size_t at = (size_t(y) * width + x) * 4;
        return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
    }
    static float depthAt(const std::vector<uint8_t>& texels, uint32_t width, uint32_t x, uint32_t y) {
        float depth;
        // The bytes are copied instead of read through a float pointer, which would break aliasing
        // rules.
        std::memcpy(&depth, texels.data() + (size_t(y) * width + x) * 4, 4);
        return depth;
    }

    std::unique_ptr<RenderWorker> worker;
    std::vector<std::unique_ptr<trelm::RenderBuffer>> staging;
};

// Copies in both directions after the clears, so the colour image ends up with three zones:
// untouched clear colour, cleared depth read as colour, and colour that went to depth and back.
// The order of the two copies matters, as the second reads what the first wrote into the depth
// image.
TEST_F(FrameLavapipeTest, ClearsSurviveTheCopiesBetweenColourAndDepth) {
    constexpr uint32_t Width = 12;
    constexpr uint32_t Height = 8;
    RenderTarget color(0x100000, 1, trelm::RenderMultisampling(), false);
    RenderTarget depth(0x100000, 2, trelm::RenderMultisampling(), false);
    color.resize(worker.get(), Width, Height);
    depth.resize(worker.get(), Width, Height);
    color.clearColorTarget(worker.get());
    depth.clearDepthTarget(worker.get());
    // The cleared colour into a part of the depth image, then that part and more back again.
    depth.copyFromTarget(worker.get(), &color, 2, 1, 4, 3, library());
    // This rectangle of 8 x 6 contains the first one and reaches beyond it, so it carries both
    // converted colours and plain cleared depths.
    color.copyFromTarget(worker.get(), &depth, 0, 0, 8, 6, library());
    submit();
    const std::vector<uint8_t> colors = readRenderTarget(*color.texture, desc2D(Width, Height, trelm::R8G8B8A8_UNORM));
    const std::vector<uint8_t> depths = readRenderTarget(*depth.texture, desc2D(Width, Height, trelm::D32_FLOAT));

    const Rgba8 cleared = {0, 0, 0, 255};
    // The cleared colour read as a depth word (no dithering), and depths read as colours.
    const double colorAsDepth = referenceDecodeDepth(uint16_t(referenceEncodePixel(2, cleared, 3, 0, 0, 0)));
    // The depth clear value is 1.0; its 16-bit depth word is decoded as a 16-bit colour.
    const Rgba8 clearedDepthAsColor = referenceDecodePixel(2, referenceEncodeDepth(1.0));
    const Rgba8 colorDepthAsColor = referenceDecodePixel(2, referenceEncodeDepth(colorAsDepth));
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            // The first copy was given x 2, y 1, width 4 and height 3, which covers columns 2 to 5
            // and rows 1 to 3.
            const bool first = x >= 2 && x < 6 && y >= 1 && y < 4;
            const bool second = x < 8 && y < 6;
            EXPECT_NEAR(depthAt(depths, Width, x, y), first ? colorAsDepth : 1.0, 1e-6)
                << "depth (" << x << ", " << y << ")";
            // Texel (9, 0) lies outside the second copy and keeps the clear, (0, 0) shows the
            // depth clear as colour, and (2, 1) shows the colour that made the round trip.
            const Rgba8 expected = !second ? cleared : (first ? colorDepthAsColor : clearedDepthAsColor);
            EXPECT_EQ(texelAt(colors, Width, x, y), expected) << "colour (" << x << ", " << y << ")";
        }
    }
}

// Checks each output texel against the plain average of a 3 x 3 box, computed here from the same
// input bytes. The sizes do not divide by 3, so the test also covers what happens to left-over
// columns and rows.
TEST_F(FrameLavapipeTest, DownsamplingAveragesBoxesOfTheMultiplier) {
    constexpr uint32_t Width = 10;
    constexpr uint32_t Height = 7;
    RenderTarget target(0x200000, 1, trelm::RenderMultisampling(), false);
    target.resize(worker.get(), Width, Height);
    std::vector<uint8_t> texels(Width * Height * 4);
    // The fixed seed gives the same texels on each run, so a failure can be repeated.
    std::mt19937 random(21);
    for (uint8_t& texel : texels) {
        texel = uint8_t(random());
    }
    fill(target.texture.get(), trelm::R8G8B8A8_UNORM, Width, Height, texels.data());
    target.downsampleMultiplier = 3;
    // The remainder moves the boxes one column to the right: column 0 belongs to no box, and the
    // last box covers columns 7 to 9.
    target.alignRemainder = 1;
    target.downsample(worker.get(), library());
    submit();
    // Integer division drops partial boxes: 10 / 3 = 3 columns and 7 / 3 = 2 rows, so row 6 of the
    // input is not read.
    constexpr uint32_t OutWidth = Width / 3;
    constexpr uint32_t OutHeight = Height / 3;
    const std::vector<uint8_t> output =
        readRenderTarget(*target.downsampledTexture, desc2D(OutWidth, OutHeight, trelm::R8G8B8A8_UNORM));
    for (uint32_t y = 0; y < OutHeight; y++) {
        for (uint32_t x = 0; x < OutWidth; x++) {
            for (uint32_t channel = 0; channel < 4; channel++) {
                // Boxes start one texel in; texels past the image are left out.
                double sum = 0.0;
                uint32_t count = 0;
                for (uint32_t v = y * 3; v < y * 3 + 3; v++) {
                    // For x = 2 this runs over u = 7, 8 and 9. The shift applies to columns and
                    // not to rows, where y = 1 covers 3 to 5.
                    for (uint32_t u = x * 3 + 1; u < x * 3 + 4; u++) {
                        if (u < Width && v < Height) {
                            sum += texelAt(texels, Width, u, v)[channel] / 255.0;
                            count++;
                        }
                    }
                }
                const double expected = sum / count * 255.0;
                // One step of 255 is allowed for the rounding to 8 bits.
                EXPECT_NEAR(double(texelAt(output, OutWidth, x, y)[channel]), expected, 1.0)
                    << x << ", " << y << ", channel " << channel;
            }
        }
    }
}

// Puts a 16 x 8 framebuffer of random 16-bit pixels into game memory, registers it with the
// manager and uploads it, so a test can start from a framebuffer whose content exists only in game
// memory. copyAndReinterpret takes it through the GPU passes, and expectReference computes the
// same texels on the CPU.
class TileCopyLavapipeTest : public FrameLavapipeTest {
protected:
    static constexpr uint32_t Address = 0x100000;
    static constexpr uint32_t Width = 16;
    static constexpr uint32_t Height = 8;

    void SetUp() override {
        FrameLavapipeTest::SetUp();
        ASSERT_NE(rdram, nullptr);
        workload->reset();
        std::mt19937 random(9);
        // The offset counts bytes: 16 * 8 * 2 = 256 bytes are filled as 64 words of two pixels
        // each.
        for (uint32_t i = 0; i < Width * Height * 2; i += 4) {
            tavric::rdram::write_u32(rdram, tavric::rdram::base_address + Address + i, random());
        }
        Framebuffer& framebuffer = manager.get(Address, 2, Width, Height);
        framebuffer.fmt = 0;
        framebuffer.writtenBytes = Width * Height * 2;
        framebuffer.ditherCounts[1] = 4; // Bayer dithering
        // The upload is filed under pair index 0 and has to follow the random fill, since it
        // copies game memory as it is now.
        manager.uploadRAMChanges(workload->ramBuffer, rdram, 0);
    }
    void TearDown() override {
        FrameLavapipeTest::TearDown();
        tavric::free_rdram(rdram);
    }

    uint16_t ramPixel(uint32_t x, uint32_t y) {
        // The accessors take addresses that begin at base_address, whereas the raw copies in this
        // file use offsets from the rdram pointer. Both reach the same bytes.
        return tavric::rdram::read_u16(rdram, tavric::rdram::base_address + Address + (y * Width + x) * 2);
    }

    // Copies the tile (2, 1)-(10, 5) at scale 2 into copy 1 and reinterprets it as 8-bit texels of
    // `fmt` into copy 2; returns the reinterpretation's texels.
    std::vector<uint8_t> copyAndReinterpret(uint8_t fmt, uint64_t tlutHash, TextureCache* cache) {
        FramebufferTile tile;
        tile.address = Address;
        tile.siz = 2;
        // The tile is 8 x 4 pixels. At scale 2 its copy is 16 x 8 texels of 16 bits, and since
        // each of those gives two 8-bit texels, the reinterpretation is 32 x 8.
        tile.left = 2;
        tile.top = 1;
        tile.right = 10;
        tile.bottom = 5;
        tile.lineWidth = 8;
        tile.ditherMode = 1;
        ReinterpretTileOperation fields;
        fields.sourceTileId = 1;
        fields.sourceSiz = 2;
        fields.destinationTileId = 2;
        fields.destinationSiz = 1;
        fields.destinationFmt = fmt;
        // A palette is named by its hash; 0 goes with formats that need none.
        fields.tlutHash = tlutHash;
        fields.tlutFormat = 0;
        // The tile copy comes first because the reinterpretation reads copy 1 as its source.
        const std::vector<FramebufferOperation> operations = {FramebufferOperation::makeTileCopy(1, tile),
                                                              FramebufferOperation::makeReinterpret(fields)};
        ResolutionScale scale;
        scale.x = 2.0f;
        scale.y = 2.0f;
        std::unordered_set<RenderTarget*> resized;
        // The counter is part of the dither seed, so it is pinned to 5 before the operations run;
        // expectReference uses the same 5.
        manager.changeCounter = 5;
        manager.applyOperations(worker.get(), operations, scale, targets, resized);
        manager.process(worker.get(), *workload, workload->ramBuffer, library(), cache, operations, targets, scale, 0,
                        1);
        submit();
        const TileCopy& destination = manager.tileCopies.at(2);
        EXPECT_EQ(destination.width, 32u);
        EXPECT_EQ(destination.height, 8u);
        // The texture may be larger than the 32 x 8 texels in use, so it is read back at its full
        // size and the reference steps through rows by textureWidth.
        return readRenderTarget(*destination.texture,
                                desc2D(destination.textureWidth, destination.textureHeight, trelm::R8G8B8A8_UNORM));
    }

    // The reference of copyAndReinterpret: game memory drawn at scale 2, the copy's texels from
    // (4, 2), each 16-bit pixel encoded again (dithered at its copy position plus (4, 2)) and read
    // a byte at a time as texels of `fmt`.
    void expectReference(const std::vector<uint8_t>& output, uint8_t fmt, const TmemImage& tmem, uint32_t tlut) {
        const uint32_t outputWidth = manager.tileCopies.at(2).textureWidth;
        const uint32_t seed = 2 + 5; // the destination's id plus the change counter
        for (uint32_t y = 0; y < 8; y++) {
            for (uint32_t x = 0; x < 32; x++) {
                // Two neighbouring output texels come from one 16-bit texel of the copy. For x =
                // 5, y = 3 this is copy texel 2, which shows game pixel ((4 + 2) / 2, (2 + 3) / 2)
                // = (3, 2).
                const uint32_t copyX = x / 2;
                const Rgba8 source = referenceDecodePixel(2, ramPixel((4 + copyX) / 2, (2 + y) / 2));
                // The dither pattern is positioned in the scaled framebuffer, not in the tile,
                // hence the offsets 4 and 2: the tile's corner (2, 1) times the scale.
                const uint32_t bits16 = referenceEncodePixel(2, source, 1, seed, copyX + 4, y + 2);
                // Even columns take the high byte and odd ones the low byte, the order in which
                // the console keeps a 16-bit pixel in memory.
                const uint32_t bits = (x & 1) != 0 ? bits16 & 0xFF : bits16 >> 8;
                const Rgba8 expected = referenceTexelFromBits(tmem, fmt, 1, bits, tlut, 0, 0, x);
                ASSERT_EQ(texelAt(output, outputWidth, x, y), expected) << "texel (" << x << ", " << y << ")";
            }
        }
    }

    // Allocated as the fixture is constructed; SetUp checks the pointer before anything is written
    // through it.
    uint8_t* rdram = tavric::allocate_rdram();
    std::unique_ptr<Workload> workload = std::make_unique<Workload>();
    FramebufferManager manager;
    RenderTargetManager targets;
};

// IA texels carry their own colour, so this case runs with no texture cache and an empty texture
// memory in the reference.
TEST_F(TileCopyLavapipeTest, ATileCopyReinterpretedFrom16To8BitsMatchesTheReference) {
    const std::vector<uint8_t> output = copyAndReinterpret(3, 0, nullptr); // IA8
    TmemImage tmem{};
    expectReference(output, 3, tmem, 0);
}

// Asks for a palette hash that the fresh cache has never been given. The result has to equal a
// lookup in all-zero texture memory, and a missing palette must not stop the pass.
TEST_F(TileCopyLavapipeTest, AReinterpretationWhosePaletteIsMissingReadsAZeroPalette) {
    RenderWorker directWorker(device(), "Texture Direct", trelm::RenderCommandListType::DIRECT);
    RenderWorker copyWorker(device(), "Texture Copy", trelm::RenderCommandListType::COPY);
    auto cache = std::make_unique<TextureCache>(&directWorker, &copyWorker, 0, &library(), false);
    // Twice: a new reinterpretation set, then the same set reused.
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        // Starting the count again makes the second round take the descriptor set created in the
        // first, which has to give the same texels.
        manager.resetDescriptorSetCount();
        const std::vector<uint8_t> output = copyAndReinterpret(2, 0xFEEDF00Du, cache.get()); // CI8, RGBA16 palette
        TmemImage tmem{};
        expectReference(output, 2, tmem, 0x8000);
    }
    // The cache was given pointers to both workers, so it is released while they still exist.
    cache.reset();
}

// Follows one change from the CPU through the GPU and back: record the framebuffer, alter five
// pixels, count the difference, draw it into a target, read the target back and write it into game
// memory that has been reset to its old content.
TEST_F(TileCopyLavapipeTest, ChangedPixelsAreCountedAndWrittenBackIntoGameMemory) {
    Framebuffer& framebuffer = *manager.find(Address);
    // SetUp counted four draws with mode 1; unless that is cleared, the single count for mode 3
    // would be outvoted.
    framebuffer.ditherCounts[1] = 0;
    framebuffer.ditherCounts[3] = 1; // no dithering: the write-back gives back the words drawn
    RenderTarget target(Address, 1, trelm::RenderMultisampling(), false);
    target.resize(worker.get(), Width, Height);
    TexturePool pool;

    // The first image marks every pixel; it fills the target.
    TexturePoolEntry& first = pool.get(worker.get(), 0, Width, Height, false);
    // With nothing to compare against, the whole image counts as changed: 16 * 8 = 128 pixels.
    EXPECT_EQ(framebuffer.recordChanges(worker.get(), first, rdram, 0, Height, 0, library()), Width * Height);
    target.copyFromRAM(worker.get(), first, Width, Height, 0, library());

    std::vector<uint32_t> before(Width * Height / 2);
    std::memcpy(before.data(), rdram + Address, before.size() * 4);
    // The pixels include both ends of the first row and two neighbours in the last. Their indices
    // 0, 15, 67, 120 and 121 fall into words 0, 7, 33, 60 and 60.
    const uint32_t changed[5][2] = {{0, 0}, {15, 0}, {3, 4}, {8, 7}, {9, 7}};
    for (const auto& pixel : changed) {
        const uint32_t address = tavric::rdram::base_address + Address + (pixel[1] * Width + pixel[0]) * 2;
        // In 5-5-5-1 pixels 0x8421 flips the top bit of red, green and blue and the alpha bit, so
        // each pixel differs clearly in all four components.
        tavric::rdram::write_u16(rdram, address, uint16_t(tavric::rdram::read_u16(rdram, address) ^ 0x8421));
    }
    std::vector<uint32_t> after(before.size());
    std::memcpy(after.data(), rdram + Address, after.size() * 4);

    TexturePoolEntry& second = pool.get(worker.get(), 0, Width, Height, false);
    uint32_t count = 0;
    {
        trelm::test::Watchdog watchdog("comparing the framebuffer");
        // The count is returned before the test submits anything, so the comparison has to finish
        // inside this call; the watchdog bounds it.
        count = framebuffer.recordChanges(worker.get(), second, rdram, 0, Height, 0, library());
    }
    EXPECT_EQ(count, 5u);
    target.copyFromRAM(worker.get(), second, Width, Height, 0, library());
    framebuffer.copyTargetToRAM(worker.get(), &target, Width, 0, Height, 0, 0, library());
    submit();
    // The readback holds data only once the list has run, so this follows submit(), and
    // writeRAMRows follows both.
    framebuffer.markReadbacksFinished();
    ASSERT_TRUE(framebuffer.readbackReady());

    // Game memory as it was before the CPU wrote: the readback brings exactly the changed words.
    std::memcpy(rdram + Address, before.data(), before.size() * 4);
    framebuffer.writeRAMRows(GameMemoryView::of(rdram), Width, 0, Height);
    std::vector<uint32_t> written(before.size());
    std::memcpy(written.data(), rdram + Address, written.size() * 4);
    EXPECT_EQ(written, after);
    uint32_t differing = 0;
    for (size_t i = 0; i < written.size(); i++) {
        differing += written[i] != before[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 4u); // (8, 7) and (9, 7) share a word
    // The word right after the 256 bytes of the framebuffer was never written by the test, so
    // anything but 0 means that the write-back ran past the last row.
    EXPECT_EQ(tavric::rdram::read_u32(rdram, tavric::rdram::base_address + Address + Width * Height * 2), 0u);
}

} // namespace
} // namespace Vexil::test
