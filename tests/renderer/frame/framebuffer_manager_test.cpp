// The framebuffer manager's tracking on the CPU: framebuffer records, the region a texture load
// reads (framebuffers of rows without a whole byte fail at once), tile-copy ids, TMEM regions and
// the lookup of loads in them, and the hashing of framebuffer memory for CPU writes.
#include <gtest/gtest.h>

#include <set>

#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/ram_buffer.h"
#include "vexil/vi.h"
#include "watchdog.h"

namespace Vexil {
namespace {

// Repeated calls for one address return the same record. The largest height is kept while width
// and pixel size stay the same, and starts again from the new height when either changes.
TEST(FramebufferRecords, GetTracksTheLargestHeightUntilTheShapeChanges) {
    FramebufferManager manager;
    Framebuffer& framebuffer = manager.get(0x100000, 2, 320, 240);
    EXPECT_TRUE(framebuffer.widthChanged);
    // A row of 320 pixels of 16 bits takes 640 bytes.
    EXPECT_EQ(framebuffer.addressEnd, 0x100000u + 640 * 240);
    manager.get(0x100000, 2, 320, 200);
    // The change flags describe the latest call: asking again with the same width and size clears
    // them.
    EXPECT_FALSE(framebuffer.widthChanged);
    EXPECT_FALSE(framebuffer.sizChanged);
    // The lower height of 200 does not shrink the tracked maximum, but height follows the last
    // request.
    EXPECT_EQ(framebuffer.maxHeight, 240u);
    EXPECT_EQ(framebuffer.height, 200u);
    manager.get(0x100000, 2, 256, 100);
    EXPECT_TRUE(framebuffer.widthChanged);
    EXPECT_EQ(framebuffer.maxHeight, 100u);
    // The width stays at 256 here, so the reset of the maximum to 120 comes from the pixel size
    // alone.
    manager.get(0x100000, 3, 256, 120);
    EXPECT_TRUE(framebuffer.sizChanged);
    EXPECT_EQ(framebuffer.maxHeight, 120u);
    EXPECT_EQ(manager.find(0x100000), &framebuffer);
    // The lookup matches the start address exactly; an address 4 bytes inside the framebuffer
    // finds nothing.
    EXPECT_EQ(manager.find(0x100004), nullptr);
}

// Uses two framebuffers that share 0x1100 to 0x1200 and a third far away. Change ids decide which
// of the overlapping ones is the more recent.
TEST(FramebufferRecords, OverlapsMarkOthersAndTheMostRecentWins) {
    FramebufferManager manager;
    Framebuffer& a = manager.get(0x1000, 2, 16, 16); // 0x1000 - 0x1200
    Framebuffer& b = manager.get(0x1100, 2, 16, 16); // 0x1100 - 0x1300
    Framebuffer& c = manager.get(0x4000, 2, 16, 16);
    // The ids must be drawn in this order, as the later id makes b the newer framebuffer.
    a.changeId = manager.nextChangeId();
    b.changeId = manager.nextChangeId();
    manager.markOverlaps(a, a.address, a.addressEnd);
    // The framebuffer passed in is not marked, although its own range overlaps itself.
    EXPECT_FALSE(a.overlapped);
    EXPECT_TRUE(b.overlapped);
    EXPECT_FALSE(c.overlapped);
    // Both a and b contain this range, and b has the later change id. The next range ends before b
    // starts, which leaves a.
    EXPECT_EQ(manager.findMostRecent(0x1150, 0x1160), &b);
    EXPECT_EQ(manager.findMostRecent(0x1000, 0x1010), &a);
    EXPECT_EQ(manager.findMostRecent(0x3000, 0x3010), nullptr);
    // The range starts where b does. The upper 0x100 bytes of a lie in it as well, yet a is kept
    // because it starts before the range.
    manager.discardRange({0x1100, 0x9999});
    EXPECT_EQ(manager.find(0x1100), nullptr);
    EXPECT_NE(manager.find(0x1000), nullptr);
}

// Walks through the order of preference: with no framebuffer known the adjusted origin is returned
// as it is, then a framebuffer at the raw origin is taken, and finally one at the adjusted origin
// wins over it.
TEST(FramebufferRecords, TheVIOriginResolvesToAKnownFramebuffer) {
    VI vi;
    vi.status = 2; // 16-bit pixels
    vi.width = 320;
    vi.origin = 0x100000 + 640; // one line into the framebuffer
    vi.hRegion = (108 << 16) | 748;
    vi.vRegion = (37 << 16) | 511;
    vi.xTransform = 512;
    vi.yTransform = 1024;
    FramebufferManager manager;
    const uint32_t adjusted = vi.adjustedOrigin();
    EXPECT_EQ(manager.resolveVIOrigin(vi), adjusted); // nothing known: the adjusted origin
    manager.get(vi.origin, 2, uint32_t(vi.viewSize().width), 240);
    EXPECT_EQ(manager.resolveVIOrigin(vi), vi.origin);
    // Both framebuffers are known from here on, so this shows that the adjusted address is tried
    // first.
    manager.get(adjusted, 2, 320, 240);
    EXPECT_EQ(manager.resolveVIOrigin(vi), adjusted);
}

// One load and the tile expected from it. Cases that find nothing leave the tile fields at 0, and
// the test does not look at them.
struct TileSourceCase {
    const char* name;
    uint8_t siz;
    uint32_t width;
    uint32_t height;
    int64_t start; // relative to the framebuffer's address
    uint32_t length;
    uint32_t lineWidth;
    uint32_t rows;
    bool found;
    uint32_t left = 0, top = 0, right = 0, bottom = 0, tileLineWidth = 0;
};

// Checks how a byte range in memory turns into a pixel rectangle of a framebuffer. The start gives
// the row and the left column, the line width the right edge, and the row count or the length the
// bottom, each cut to the framebuffer.
TEST(FramebufferTileSource, LoadsMapOntoFramebufferRegions) {
    // In the first case 642 = 640 + 2 bytes, so the tile starts at row 1, pixel 1, and without a
    // line width runs to the row's end: 320 - 1 = 319. In the 32-bit case a row has 64 bytes, so
    // 72 is row 1, pixel 2; 2 + 20 is cut to 16, while the line width stays 20. A start of -60
    // moves two 32-byte rows forward to byte 4, which is pixel 2; a load of only 8 bytes ends
    // before that and finds nothing.
    const TileSourceCase cases[] = {
        {"16-bit, one row and one pixel in", 2, 320, 240, 642, 64, 0, 1, true, 1, 1, 320, 2, 319},
        {"16-bit, not pixel-aligned", 2, 320, 240, 641, 64, 0, 1, false},
        {"4-bit, byte 10 of a row", 0, 64, 8, 10, 4, 8, 1, true, 20, 0, 28, 1, 8},
        {"32-bit, a line width past the row is cut", 3, 16, 8, 64 + 8, 128, 20, 2, true, 2, 1, 16, 3, 20},
        {"a start before the framebuffer advances by rows", 2, 16, 8, -64 + 4, 200, 4, 1, true, 2, 0, 6, 1, 4},
        {"rows from the length", 2, 16, 8, 32, 96, 0, 0, true, 0, 1, 16, 4, 16},
        {"a short load is one row", 2, 16, 8, 32, 8, 4, 0, true, 0, 1, 4, 2, 4},
        {"many rows off a row boundary", 2, 16, 8, 34, 96, 0, 0, false},
        {"rows beyond the height are cut", 2, 16, 8, 32 * 6, 96, 0, 4, true, 0, 6, 16, 8, 16},
        {"rows beyond the load are cut", 2, 16, 8, 32 * 2, 40, 0, 4, true, 0, 2, 16, 4, 16},
        {"a start past the framebuffer", 2, 16, 8, 32 * 8, 32, 0, 1, false},
        {"a start past the load", 2, 16, 8, -64 + 4, 8, 4, 1, false},
    };
    for (const TileSourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        constexpr uint32_t Address = 0x200000;
        Framebuffer& framebuffer = manager.get(Address, c.siz, c.width, c.height);
        framebuffer.fmt = 0;
        // Mode 2 is the only one with a count, so the tile has to report it as its dither mode.
        framebuffer.ditherCounts[2] = 3;
        // The sum is formed in 64 bits because some starts lie before the framebuffer and are
        // negative.
        const uint32_t start = uint32_t(int64_t(Address) + c.start);
        FramebufferTile tile;
        ASSERT_EQ(manager.findTileSource(framebuffer, start, start + c.length, c.lineWidth, c.rows, tile), c.found);
        if (!c.found) {
            continue;
        }
        EXPECT_EQ(tile.address, Address);
        EXPECT_EQ(tile.siz, c.siz);
        EXPECT_EQ(tile.left, c.left);
        EXPECT_EQ(tile.top, c.top);
        EXPECT_EQ(tile.right, c.right);
        EXPECT_EQ(tile.bottom, c.bottom);
        EXPECT_EQ(tile.lineWidth, c.tileLineWidth);
        EXPECT_EQ(tile.ditherMode, 2u);
        EXPECT_EQ(tile.zero[0] | tile.zero[1], 0);
    }
}

// A row of width 0, or of one 4-bit pixel, has no whole byte, so stepping from row to row would
// never move. The lookup has to refuse such framebuffers.
TEST(FramebufferTileSource, RowsWithoutAWholeByteFailAtOnce) {
    const struct {
        const char* name;
        uint8_t siz;
        uint32_t width;
    } cases[] = {{"width 0", 2, 0}, {"4-bit width 1", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        Framebuffer& framebuffer = manager.get(0x300000, c.siz, c.width, 16);
        // The size computed from a row of 0 bytes would leave an empty range; with 64 bytes the
        // load overlaps the framebuffer and the lookup gets as far as the row arithmetic.
        framebuffer.addressEnd = 0x300000 + 64; // as if a draw had given it a size
        test_support::Watchdog watchdog("findTileSource", std::chrono::seconds(20));
        FramebufferTile tile;
        // The load starts 8 bytes early, which is the case that advances by rows. If that looped
        // forever, the watchdog would end the test.
        EXPECT_FALSE(manager.findTileSource(framebuffer, 0x300000 - 8, 0x300000 + 32, 0, 0, tile));
    }
}

// Textures are allocated in steps of 32, so 33 x 20 gets 64 x 32, while width and height keep the
// requested size. Ids stay taken until the next frame.
TEST(TileCopyIds, SizesRoundTo32AndFreeIdsAreReusedNextFrame) {
    FramebufferManager manager;
    const uint64_t first = manager.allocateTileCopy(33, 20);
    const uint64_t second = manager.allocateTileCopy(33, 20);
    EXPECT_NE(first, second);
    for (uint64_t id : {first, second}) {
        const TileCopy& copy = manager.tileCopies.at(id);
        EXPECT_EQ(copy.textureWidth, 64u);
        EXPECT_EQ(copy.textureHeight, 32u);
        EXPECT_EQ(copy.width, 33u);
        EXPECT_EQ(copy.height, 20u);
    }
    EXPECT_NE(manager.allocateTileCopy(64, 64), first);

    manager.resetFrame();
    // A size of 40 x 30 also rounds to 64 x 32, so either of the two earlier copies fits, and the
    // record takes on the new width.
    const uint64_t reused = manager.allocateTileCopy(40, 30);
    EXPECT_TRUE(reused == first || reused == second);
    EXPECT_EQ(manager.tileCopies.at(reused).width, 40u);

    // Ids that TMEM regions still reference are not handed out again.
    manager.resetFrame();
    std::vector<TMEMRegion*> added;
    // A split load adds two regions, one for each of the two ids to be held.
    manager.addTMEMRegions(0x1000, 0, 8, 511, true, false, added);
    added[0]->tileId = first;
    added[1]->tileId = second;
    const uint64_t fresh = manager.allocateTileCopy(33, 20);
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, second);
    EXPECT_EQ(manager.tileCopyCount, fresh);
}

// The regions of the list as (start, end, has a tile), in list order.
std::vector<std::tuple<uint32_t, uint32_t, bool>> regionsOf(const FramebufferManager& manager) {
    std::vector<std::tuple<uint32_t, uint32_t, bool>> regions;
    for (const TMEMRegion& region : manager.tmemRegions) {
        regions.emplace_back(region.start, region.end, region.hasTile());
    }
    return regions;
}

// Adds one unsplit region marked as framebuffer data and gives it an 8 x 8 tile with the given id.
// The reference points into the manager's list and has to stay valid when more regions are added,
// since a caller reads the first region after adding a second.
TMEMRegion& addRegion(FramebufferManager& manager, uint32_t start, uint32_t words, uint64_t tileId) {
    std::vector<TMEMRegion*> added;
    manager.addTMEMRegions(0x1000, start, words, 511, false, true, added);
    TMEMRegion& region = *added[0];
    region.tileId = tileId;
    region.tile.left = 0;
    region.tile.right = 8;
    region.tile.top = 0;
    region.tile.bottom = 8;
    region.tile.ditherMode = 2;
    return region;
}

// A split load occupies the same words in both halves of texture memory, 256 words apart, and new
// regions go to the front of the list.
TEST(TMEMRegions, LoadsAreInsertedFirstAndSplitLoadsTwice) {
    FramebufferManager manager;
    std::vector<TMEMRegion*> added;
    // The mask wraps the start: 300 & 255 = 44, so the halves are 44 to 84 and 300 to 340.
    manager.addTMEMRegions(0x1000, 300, 40, 255, true, true, added);
    ASSERT_EQ(added.size(), 2u);
    manager.addTMEMRegions(0x2000, 10, 600, 511, false, false, added);
    // The same vector held two entries before, so the call replaces its content and does not
    // append.
    ASSERT_EQ(added.size(), 1u);
    using Region = std::tuple<uint32_t, uint32_t, bool>;
    EXPECT_EQ(regionsOf(manager),
              (std::vector<Region>{{10, 610, false}, {256 + 44, 256 + 84, false}, {44, 84, false}}));
}

// Each case overwrites part of texture memory around one region of words 80 to 200. What remains
// of a region that was cut no longer counts as having a tile, because the tile described the whole
// of it.
TEST(TMEMRegions, InvalidationCutsTheOverwrittenWords) {
    using Region = std::tuple<uint32_t, uint32_t, bool>;
    const struct {
        const char* name;
        uint32_t start, words, mask;
        // In the last case the write covers words 250 to 255 and goes on from 0 to 93, which
        // leaves 94 to 200. A write that misses the region leaves its tile usable.
        std::vector<Region> expected;
    } cases[] = {
        {"inside: split in two without a tile", 100, 50, 511, {{80, 100, false}, {150, 200, false}}},
        {"over the start", 50, 50, 511, {{100, 200, false}}},
        {"over the end", 150, 100, 511, {{80, 150, false}}},
        {"the whole region", 0, 300, 511, {}},
        {"elsewhere", 300, 20, 511, {{80, 200, true}}},
        {"wrapping past the mask", 250, 100, 255, {{94, 200, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        addRegion(manager, 80, 120, 7);
        manager.invalidateTMEM(c.start, c.words, c.mask);
        EXPECT_EQ(regionsOf(manager), c.expected);
        for (const TMEMRegion& region : manager.tmemRegions) {
            // The pieces keep the id, the framebuffer mark and the tile's fields even though
            // hasTile() is false for them.
            EXPECT_EQ(region.tileId, 7u);
            EXPECT_TRUE(region.fromFramebuffer);
            EXPECT_EQ(region.tile.ditherMode, 2u);
        }
    }
}

// Loads from inside a region that holds a tile copy. A load matches when its line covers as many
// bytes as the tile's line, and the match says whether the texels must be reinterpreted first.
TEST(TMEMRegions, LoadsFindTheirTileCopy) {
    const struct {
        const char* name;
        uint8_t tileSiz, tileFmt;
        uint32_t tileLineWidth;
        uint32_t lineWidth;
        uint8_t siz, fmt;
        uint64_t tileId; // 0: no match
        uint32_t width, matchLineWidth;
        // A 16-bit line of 8 pixels has 16 bytes: read as 8-bit it matches a line width of 16 and
        // doubles the width to 16, while 12 texels do not fit. An 8-bit tile with a line of 16
        // read as 16-bit matches 8, and its width of 8 becomes 4. An 8-bit tile asks for
        // reinterpretation even when the formats agree.
        bool reinterpret;
    } cases[] = {
        {"the same format", 2, 0, 8, 8, 2, 0, 5, 8, 8, false},
        {"colour read as depth needs nothing", 2, 0, 8, 8, 2, 5, 5, 8, 8, false},
        {"16-bit read as IA", 2, 0, 8, 8, 2, 3, 5, 8, 8, true},
        {"an 8-bit tile", 1, 4, 8, 8, 1, 4, 5, 8, 8, true},
        {"8-bit texels of a 16-bit tile", 2, 0, 8, 16, 1, 4, 5, 16, 8, true},
        {"16-bit texels of an 8-bit tile", 1, 4, 16, 8, 2, 0, 5, 4, 8, true},
        {"a size change that does not convert", 2, 0, 8, 12, 1, 4, 0, 0, 0, false},
        {"another line width", 2, 0, 8, 12, 2, 0, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        TMEMRegion& region = addRegion(manager, 0, 64, 5);
        region.tile.siz = c.tileSiz;
        region.tile.fmt = c.tileFmt;
        region.tile.lineWidth = c.tileLineWidth;
        const TextureLoadMatch match = manager.findForTextureLoad(8, 40, c.lineWidth, c.siz, c.fmt, false, 0);
        EXPECT_EQ(match.tileId, c.tileId);
        // Holds without a match too: the words came from a framebuffer, whether or not a copy can
        // stand in for them.
        EXPECT_TRUE(match.sampledFramebuffer);
        if (c.tileId == 0) {
            continue;
        }
        EXPECT_EQ(match.width, c.width);
        EXPECT_EQ(match.height, 8u);
        EXPECT_EQ(match.lineWidth, c.matchLineWidth);
        // Size and format in the match describe the tile copy, not the load that asked for it.
        EXPECT_EQ(match.siz, c.tileSiz);
        EXPECT_EQ(match.fmt, c.tileFmt);
        EXPECT_EQ(match.reinterpret, c.reinterpret);
    }
}

// A 32-bit texture lies in both halves of texture memory, so a tile in the lower half is no match
// until the upper half holds the same tile.
TEST(TMEMRegions, SplitLoadsNeedTheirUpperHalf) {
    FramebufferManager manager;
    TMEMRegion& lower = addRegion(manager, 0, 64, 9);
    lower.tile.siz = 3;
    lower.tile.lineWidth = 8;
    EXPECT_EQ(manager.findForTextureLoad(0, 32, 8, 3, 0, false, 0).tileId, 0u);
    // The upper region starts 256 words after the lower one and carries the same id, 9.
    TMEMRegion& upper = addRegion(manager, 256, 64, 9);
    upper.tile = lower.tile;
    EXPECT_EQ(manager.findForTextureLoad(0, 32, 8, 3, 0, false, 0).tileId, 9u);
}

// With the flag set, a load also looks at a second range in the upper half: the palette, or the
// other half of a 32-bit load. Framebuffer data there sets sampledFramebuffer.
TEST(TMEMRegions, TheSecondRangeOnlyFlagsFramebufferData) {
    const struct {
        const char* name;
        uint8_t siz, fmt;
        uint32_t palette;
        uint32_t regionStart;
        // A 4-bit load uses one palette of 16 words, so palette 3 starts at 256 + 3 * 16 = 304.
        // The region at 256 + 80 belongs to palette 5 and is not seen.
        bool sampled;
    } cases[] = {
        {"a palette of an 8-bit load", 1, 2, 0, 300, true},
        {"the 4-bit load's own palette", 0, 2, 3, 256 + 48, true},
        {"another palette of a 4-bit load", 0, 2, 3, 256 + 80, false},
        {"the upper half of a split load", 3, 0, 0, 256 + 4, true},
        {"the lower half only", 1, 2, 0, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramebufferManager manager;
        std::vector<TMEMRegion*> added;
        manager.addTMEMRegions(0x1000, c.regionStart, 4, 511, false, true, added);
        EXPECT_EQ(manager.findForTextureLoad(0, 16, 8, c.siz, c.fmt, true, c.palette).sampledFramebuffer, c.sampled);
        // Without the flag the same region goes unnoticed, which shows that the first range does
        // not reach it.
        EXPECT_FALSE(manager.findForTextureLoad(0, 16, 8, c.siz, c.fmt, false, c.palette).sampledFramebuffer);
        // Clearing the flags removes the framebuffer mark from the regions, so the query that
        // matched before finds nothing.
        manager.clearTMEMFlags();
        EXPECT_FALSE(manager.findForTextureLoad(0, 16, 8, c.siz, c.fmt, true, c.palette).sampledFramebuffer);
    }
}

// Gives each test freshly allocated game memory and a manager of its own. writeWord stands for a
// write by the CPU and takes an offset from the start of game memory.
class RAMChangesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(rdram, nullptr); }
    void TearDown() override { tavric::free_rdram(rdram); }

    void writeWord(uint32_t address, uint32_t value) {
        tavric::rdram::write_u32(rdram, tavric::rdram::base_address + address, value);
    }

    uint8_t* rdram = tavric::allocate_rdram();
    FramebufferManager manager;
};

// A hash is taken as the baseline, then memory is changed and compared again. Each framebuffer
// covers 64 * 16 * 2 = 2048 bytes, which is also the number of bytes set as written.
TEST_F(RAMChangesTest, HashesFindTheFramebuffersTheCPUWrote) {
    Framebuffer& a = manager.get(0x10000, 2, 64, 16);
    Framebuffer& b = manager.get(0x20000, 2, 64, 16);
    Framebuffer& unwritten = manager.get(0x30000, 2, 64, 16);
    a.writtenBytes = 2048;
    b.writtenBytes = 2048;
    manager.hashRAMRanges(rdram);
    std::vector<Framebuffer*> changed;
    manager.checkRAMChanges(rdram, changed, true);
    EXPECT_TRUE(changed.empty());

    writeWord(0x10000 + 2044, 1); // the last word of a's hashed range
    writeWord(0x20000 + 2048, 1); // just past b's
    writeWord(0x30000, 1);
    // With false the stored hash stays as it was, so the next check reports a again. That one
    // passes true and stores the new hash, after which nothing is reported.
    manager.checkRAMChanges(rdram, changed, false);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&a});
    manager.checkRAMChanges(rdram, changed, true);
    EXPECT_EQ(changed, std::vector<Framebuffer*>{&a});
    manager.checkRAMChanges(rdram, changed, true);
    EXPECT_TRUE(changed.empty());
    // No bytes were drawn to this framebuffer, so it is left out of the hashing, and the write to
    // its memory is not reported above.
    EXPECT_EQ(unwritten.ramHash, 0u);
}

// Places one framebuffer inside game memory, one across its end and one far past it. The upload
// may take only the first, as reading the others would leave the allocation.
TEST_F(RAMChangesTest, RangesAreCopiedOnlyFromInsideGameMemory) {
    Framebuffer& inside = manager.get(0x10000, 2, 64, 16);
    inside.writtenBytes = 2048;
    writeWord(0x10000, 0xAABBCCDD);
    // The start is 1024 bytes before the end of committed memory, so half of the 2048 bytes would
    // lie beyond it.
    const uint32_t nearEnd = uint32_t(tavric::rdram::committed_size - 1024);
    Framebuffer& straddling = manager.get(nearEnd, 2, 64, 16);
    straddling.writtenBytes = 2048;
    Framebuffer& outside = manager.get(0xF0000000u, 2, 64, 16);
    outside.writtenBytes = 2048;

    RAMBuffer buffer;
    manager.uploadRAMChanges(buffer, rdram, 4);
    ASSERT_EQ(buffer.entries.size(), 1u);
    EXPECT_EQ(buffer.entries[0].address, 0x10000u);
    EXPECT_EQ(buffer.entries[0].pairIndex, 4u);
    EXPECT_EQ(buffer.entries[0].length, 2048u);
    uint32_t word;
    // The word reads back unchanged, so the buffer keeps the bytes in the layout they have in game
    // memory.
    std::memcpy(&word, buffer.bytesOf(buffer.entries[0]), 4);
    EXPECT_EQ(word, 0xAABBCCDDu);

    std::vector<Framebuffer*> changed;
    manager.checkRAMChanges(rdram, changed, true); // reads nothing outside either
    // All three are reported as changed, including the two whose bytes cannot be read in full.
    EXPECT_EQ(changed.size(), 3u);
}

} // namespace
} // namespace Vexil
