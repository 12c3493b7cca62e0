// Closing framebuffer pairs (reasons, one-row extents, depth clears, overlaps, CPU-changed
// bytes) and the full sync's replay of a pair's loads and texture tiles (load order, the
// reinterpretation key and its texel stepping).
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>

#include "geometry_fixture.h"

namespace Vexil::test {
namespace {

// Checks what State does with framebuffer pairs when they close and when their loads are replayed.
// The first fixture writes a pair straight into the workload and closes it through
// submitFramebufferPair; the tests then read the flags on the pair and the byte counts on the
// manager's framebuffers. The second builds draws that name ranges of loads and tiles and hands
// the pair to replayPairLoads, whose two cursors belong to the caller and carry on from one pair
// to the next. No image drawn here at or near A reaches B.
constexpr uint32_t A = 0x100000;
constexpr uint32_t B = 0x180000;

class FramebufferPairTest : public GeometryTest {
protected:
    // Opens a pair with one draw call and a drawn colour area of `drawnWidth` x `rows` pixels.
    FramebufferPair& pairDrawing(uint32_t color, uint32_t depth, uint16_t width, int32_t drawnWidth, int32_t rows) {
        // Size 2 is 16 bits, so each pixel counts for 2 bytes in the totals the tests expect.
        workload.addFramebufferPair(color, 0, 2, width, depth);
        FramebufferPair& pair = workload.fbPairs.current();
        pair.appendProjection(0, ProjectionType::Rectangle);
        pair.projections[0].addDrawCall(DrawCall{});
        pair.drawCallCount++;
        // The area is in quarter pixels, and its right and bottom edges are exclusive: 40 columns
        // of one row give (0, 0, 160, 4).
        pair.drawColorArea = FixedRect(0, 0, drawnWidth * 4, rows * 4);
        return pair;
    }
    void submit() { state->submitFramebufferPair(FlushReason::ColorImageChanged); }
};

// The first call closes the pair and the second finds it already submitted, so neither the reason
// nor the submitted count moves. A caller can therefore submit when the lists end without asking
// whether an image change already did.
TEST_F(FramebufferPairTest, ASecondSubmissionKeepsTheFirstReason) {
    pairDrawing(A, 0, 320, 320, 240);
    state->submitFramebufferPair(FlushReason::ColorImageChanged);
    state->submitFramebufferPair(FlushReason::ListsProcessed);
    EXPECT_EQ(workload.fbPairs.current().flushReason, FlushReason::ColorImageChanged);
    EXPECT_EQ(workload.submittedPairCount, 1u);
    EXPECT_EQ(rdp().colorImageChanged, 1);
}

// One row counts just the drawn columns, 40 * 2 = 80 bytes, while two rows count full lines of the
// image, 320 * 2 * 2 = 1280. The CPU count drops by the bytes written and stops at zero: 5000 -
// 1280 leaves 3720, but 10 - 1280 leaves 0, where a plain unsigned subtraction would wrap to a
// huge count.
TEST_F(FramebufferPairTest, DrawnBytesFollowTheDrawAreaAndCPUChangesNeverGoBelowZero) {
    struct Case {
        const char* name;
        int32_t drawnWidth;
        int32_t rows;
        uint32_t cpuChanged;
        uint32_t written;
        uint32_t cpuLeft;
    } cases[] = {
        {"one row: the drawn columns only", 40, 1, 0, 80, 0},
        {"two rows: the whole width", 40, 2, 0, 1280, 0},
        {"fewer CPU bytes than drawn", 320, 2, 10, 1280, 0},
        {"more CPU bytes than drawn", 320, 2, 5000, 1280, 3720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        state->framebufferManager.framebuffers.clear();
        // Made before the pair so its counters can be seeded; the submission updates this same
        // entry, which the reference goes on reading.
        Framebuffer& framebuffer = state->framebufferManager.get(A, 2, 320, 1);
        framebuffer.cpuChangedBytes = c.cpuChanged;
        framebuffer.writtenBytes = 0;
        pairDrawing(A, 0, 320, c.drawnWidth, c.rows);
        submit();
        EXPECT_EQ(framebuffer.writtenBytes, c.written);
        EXPECT_EQ(framebuffer.cpuChangedBytes, c.cpuLeft);
        EXPECT_EQ(framebuffer.fmt, 0);
    }
}

// B links the two pairs: it is the colour image of the first and the depth image of the second.
// Whether the first was a clear depends on what follows it, so clearsDepth is read only after both
// submissions.
TEST_F(FramebufferPairTest, AFillOnlyPairIsADepthClearWhenTheNextPairTestsDepthAtItsImage) {
    struct Case {
        const char* name;
        bool firstFillsOnly;
        bool expected;
    } cases[] = {{"fill rectangles only", true, true}, {"other draws", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        FramebufferPair& first = pairDrawing(B, 0, 320, 320, 240);
        first.fillRectsOnly = c.firstFillsOnly;
        first.depthWrite = true; // the first pair of a workload is never marked
        submit();
        FramebufferPair& second = pairDrawing(A, B, 320, 320, 240);
        second.depthRead = true;
        second.fillRectsOnly = false;
        submit();
        EXPECT_EQ(workload.fbPairs.pairs[0].clearsDepth, c.expected);
        EXPECT_FALSE(workload.fbPairs.pairs[1].clearsDepth);
        const Framebuffer* depth = state->framebufferManager.find(B);
        ASSERT_NE(depth, nullptr);
    }
}

// The image at A covers 0x100000 to 0x125800, and the wider one covers 0x100100 to 0x14B100, so
// they share all but A's first 256 bytes. The last pair has the same size as the first two; only
// the overlap can make it report a change.
TEST_F(FramebufferPairTest, AFramebufferDrawnOverMakesItsNextPairChangeAndSync) {
    pairDrawing(A, 0, 320, 320, 240);
    submit();
    pairDrawing(A, 0, 320, 320, 240);
    submit();
    EXPECT_FALSE(workload.fbPairs.current().colorChanged) << "same size, not drawn over";
    EXPECT_FALSE(workload.fbPairs.current().syncRequired);
    // A larger image starting inside A's memory draws over it.
    pairDrawing(A + 0x100, 0, 640, 640, 240);
    submit();
    pairDrawing(A, 0, 320, 320, 240);
    submit();
    EXPECT_TRUE(workload.fbPairs.current().colorChanged);
    EXPECT_TRUE(workload.fbPairs.current().syncRequired);
}

class ReplayTest : public FramebufferPairTest {
protected:
    // A pair with one rectangle projection whose draws use the given load and tile ranges.
    FramebufferPair& pairWithDraws(std::initializer_list<DrawCall> draws) {
        workload.addFramebufferPair(A, 0, 2, 320, 0);
        FramebufferPair& pair = workload.fbPairs.current();
        pair.appendProjection(0, ProjectionType::Rectangle);
        for (const DrawCall& draw : draws) {
            pair.projections[pair.projectionCount - 1].addDrawCall(draw);
        }
        return pair;
    }
    // A dsdx of 1024 is one texel per pixel, so the default asks for no texel stepping and 4096
    // advances four texels.
    static DrawCall draw(uint32_t loadIndex, uint32_t loadCount, uint32_t tileIndex = 0, uint32_t tileCount = 0,
                         int16_t dsdx = 1024) {
        DrawCall call;
        call.loadIndex = loadIndex;
        call.loadCount = loadCount;
        call.tileIndex = tileIndex;
        call.tileCount = tileCount;
        call.rectDsdx = dsdx;
        return call;
    }
    void addLoad(uint16_t tmem) {
        LoadOperation load;
        load.type = LoadOperationType::Block;
        load.tile.tmem = tmem;
        load.lrs = tmem; // tells the loads apart
        workload.loadOperations.push_back(load);
    }
    // A framebuffer tile of 8-bit texels sampling a 16-bit framebuffer.
    static TextureTile framebufferTile(uint16_t uls, uint8_t siz = 1) {
        TextureTile tile;
        tile.valid = 1;
        tile.framebufferFastPath = 1;
        tile.needsReinterpretation = 1;
        // Stands for the source's id: the replay records it as sourceTileId and then overwrites it
        // with the id of the reinterpreted tile.
        tile.hash = 42;
        tile.tile.siz = siz;
        // In quarter texels, so 24 is texel 6 and 25 lies a quarter past it.
        tile.tile.uls = uls;
        tile.framebufferSiz = 2;
        tile.loadedWidth = 40;
        tile.loadedHeight = 8;
        return tile;
    }
};

// The cursor counts the loads already replayed. A draw needs the loads up to loadIndex +
// loadCount, and earlier ones still outstanding go first, since TMEM must end up as if each had
// run in order.
TEST_F(ReplayTest, LoadsReplayOnceInOrderBeforeTheFirstDrawThatCoversThem) {
    addLoad(0);
    addLoad(16);
    uint32_t loads = 0;
    uint32_t tiles = 0;
    // No load range: the lagging loads wait.
    state->replayPairLoads(workload, pairWithDraws({draw(0, 0)}), loads, tiles);
    EXPECT_EQ(loads, 0u);
    // The first draw ends at load 2, so it brings in load 0 as well as its own load 1. The second
    // ends at load 1, which the cursor has passed, so nothing is replayed twice.
    state->replayPairLoads(workload, pairWithDraws({draw(1, 1), draw(0, 1)}), loads, tiles);
    EXPECT_EQ(loads, 2u);
    EXPECT_EQ(rdp().tmemLoadOperations[16].lrs, 16u);
    EXPECT_EQ(rdp().tmemLoadOperations[0].lrs, 0u);
}

// The expected bytes are written by hand so that a change to a field's order, width or default
// shows up as a different hash.
TEST_F(ReplayTest, TheKeyPacksItsFieldsInto36BytesForXXH3) {
    ReinterpretationKey key;
    key.sourceHash = 0x0102030405060708ull;
    key.tlutHash = 0x1112131415161718ull;
    key.srcSiz = 2;
    key.srcFmt = 3;
    key.ulsFix = 0;
    key.texelOffset[0] = 2;
    key.texelStep[0] = -4;
    uint8_t bytes[36] = {};
    // Little-endian: two 8-byte hashes, four single bytes, then two offsets and two steps of 4
    // bytes each, 16 + 4 + 16 = 36. The single byte 1 and the final -1 come from fields this test
    // leaves at their defaults.
    const uint8_t hand[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15,
                            0x14, 0x13, 0x12, 0x11, 2,    3,    0,    1,    2,    0,    0,    0,
                            0,    0,    0,    0,    0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(bytes, hand, sizeof(bytes));
    EXPECT_EQ(key.hash(), XXH3_64bits(bytes, sizeof(bytes)));
}

// Traced for the first case: 4096 / 1024 is a step of 4 texels, kept as the mask -4, which clears
// the low two bits of a coordinate; 24 / 4 is texel 6, and 6 mod 4 gives the offset 2. The other
// cases miss one condition each and fall back to mask -1 and offset 0, which leave a coordinate
// unchanged. For instance, 4608 / 1024 is 4.5 texels.
TEST_F(ReplayTest, AFramebufferTileOfASmallerPixelSizeStepsWholeTexelsOnlyForPowerOfTwoSteps) {
    struct Case {
        const char* name;
        uint8_t siz;
        int16_t dsdx;
        uint16_t uls;
        int32_t step;
        int32_t offset;
    } cases[] = {
        {"dsdx 4096 from texel 6", 1, 4096, 24, -4, 2}, {"dsdx 3072: not a power of two", 1, 3072, 24, -1, 0},
        {"uls not a whole texel", 1, 4096, 25, -1, 0},  {"dsdx with a fraction", 1, 4096 + 512, 24, -1, 0},
        {"a step of one texel", 1, 1024, 24, -1, 0},    {"equal pixel sizes", 2, 4096, 24, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReinterpretationKey key = state->reinterpretationKey(framebufferTile(c.uls, c.siz), c.dsdx);
        EXPECT_EQ(key.texelStep[0], c.step);
        // Only the horizontal step is passed in, so the vertical pair keeps its neutral values.
        EXPECT_EQ(key.texelStep[1], -1);
        EXPECT_EQ(key.texelOffset[0], c.offset);
        EXPECT_EQ(key.texelOffset[1], 0);
        EXPECT_EQ(key.ulsFix, 1) << "no enhancement configuration";
    }

    // Through the replay: one operation per distinct key, the same target for equal keys.
    workload.textureTiles = {framebufferTile(24), framebufferTile(24), framebufferTile(25)};
    uint32_t loads = 0;
    uint32_t tiles = 0;
    // Tiles 0 and 1 have equal keys and share one operation. Tile 2 starts off a whole texel, gets
    // no stepping and so needs a second operation with a target of its own.
    FramebufferPair& pair = pairWithDraws({draw(0, 0, 0, 2, 4096), draw(0, 0, 2, 1, 4096)});
    state->replayPairLoads(workload, pair, loads, tiles);
    // The tile cursor counts tiles visited, not operations made, so the shared one counts too.
    EXPECT_EQ(tiles, 3u);
    ASSERT_EQ(pair.startOperations.size(), 2u);
    const ReinterpretTileOperation& stepped = pair.startOperations[0].reinterpret;
    EXPECT_EQ(pair.startOperations[0].type, FramebufferOperationType::ReinterpretTile);
    EXPECT_EQ(stepped.sourceTileId, 42u);
    EXPECT_EQ(stepped.texelMask[0], uint32_t(-4));
    EXPECT_EQ(stepped.texelShift[0], 2u);
    EXPECT_EQ(stepped.destinationSiz, 1);
    EXPECT_EQ(workload.textureTiles[0].hash, stepped.destinationTileId);
    EXPECT_EQ(workload.textureTiles[1].hash, stepped.destinationTileId);
    EXPECT_NE(workload.textureTiles[2].hash, stepped.destinationTileId);
}

} // namespace
} // namespace Vexil::test
