// The two-dimensional microcodes' object texture loads and backgrounds, checked against what they
// record: the load operations in the workload (with their coordinates), the rectangles drawn and
// the draw-call groups. Backgrounds are read from records the tests write into game memory.
#include <gtest/gtest.h>

#include <vector>

#include "geometry_fixture.h"
#include "vexil/gbi_handlers.h"
#include "watchdog.h"

namespace Vexil::test {
namespace {

// Both record writers put their record at this one address, so a test holds one record at a time
// and has to run its handler before writing the next. The image's memory is never filled here,
// because the checks look at recorded coordinates and not at texels.
constexpr uint32_t RecordAddress = 0x3000;
constexpr uint32_t ImageAddress = 0x400000;

// Sizes and frame positions count in quarters: 320 * 4 is 320 texels or pixels. The defaults
// describe a 16-bit image of 320 by 64 texels in a frame of 320 by 50 pixels. Read as a scale,
// 1024 is one texel per pixel.
struct BackgroundRecord {
    uint16_t imageX = 0;
    uint16_t imageWidth = 320 * 4;
    int16_t frameX = 0;
    uint16_t frameWidth = 320 * 4;
    uint16_t imageY = 0;
    uint16_t imageHeight = 64 * 4;
    int16_t frameY = 0;
    uint16_t frameHeight = 50 * 4;
    uint8_t format = 0;
    uint8_t pixelSize = 2;
    uint16_t flip = 0;
    uint16_t word28 = 1024; // TMEM width or scale x
    uint16_t word30 = 1024; // TMEM height or scale y
};

// A load is skipped when the status word, cut by the mask, already equals the flag. With these
// defaults a cleared status gives 0 & 1 = 0, which differs from 1, so the texture loads; the
// status is then 1 and a repeat is skipped.
struct ObjectRecord {
    uint32_t type = 0x33;
    uint16_t size = 63;
    uint16_t line = 0x800;
    uint16_t statusId = 0;
    uint32_t flag = 1;
    uint32_t mask = 1;
};

class S2DEXTest : public GeometryTest {
protected:
    // In quarter pixels this is a screen of 320 by 240. Tests that restart before drawing set it
    // again, since their expected rectangles depend on it.
    S2DEXTest() { rdp().setScissor(0, 0, 0, 1280, 960); }

    // Each value goes to its own byte offset, so the host's struct layout plays no part. The casts
    // on frameX and frameY keep the bits of a negative position. Offsets 20, 24 and 32 have no
    // member and are zeroed, so nothing of an earlier record stays there.
    void writeBackground(const BackgroundRecord& b) {
        const uint32_t a = RecordAddress;
        writeU16(rdram, a + 0, b.imageX);
        writeU16(rdram, a + 2, b.imageWidth);
        writeU16(rdram, a + 4, uint16_t(b.frameX));
        writeU16(rdram, a + 6, b.frameWidth);
        writeU16(rdram, a + 8, b.imageY);
        writeU16(rdram, a + 10, b.imageHeight);
        writeU16(rdram, a + 12, uint16_t(b.frameY));
        writeU16(rdram, a + 14, b.frameHeight);
        writeU32(rdram, a + 16, ImageAddress);
        writeU16(rdram, a + 20, 0);
        writeU8(rdram, a + 22, b.format);
        writeU8(rdram, a + 23, b.pixelSize);
        writeU16(rdram, a + 24, 0);
        writeU16(rdram, a + 26, b.flip);
        writeU16(rdram, a + 28, b.word28);
        writeU16(rdram, a + 30, b.word30);
        writeU32(rdram, a + 32, 0);
    }
    // The command's second word carries the record's address, so the record must be in memory
    // before this call. The flush comes last so that a draw call still being gathered is recorded
    // before a test reads the workload.
    void run(CommandHandler handler, uint32_t word0 = 0) {
        const DisplayList command{word0, RecordAddress};
        const DisplayList* cursor = &command;
        handler(*state, cursor);
        state->flushDrawCall();
    }
    void objectLoad(const ObjectRecord& o, CommandHandler handler = S2DEX::objLoadTxtr) {
        writeU32(rdram, RecordAddress + 0, o.type);
        writeU32(rdram, RecordAddress + 4, ImageAddress);
        writeU16(rdram, RecordAddress + 8, 0);
        writeU16(rdram, RecordAddress + 10, o.size);
        writeU16(rdram, RecordAddress + 12, o.line);
        writeU16(rdram, RecordAddress + 14, o.statusId);
        writeU32(rdram, RecordAddress + 16, o.flag);
        writeU32(rdram, RecordAddress + 20, o.mask);
        run(handler, 23);
    }
    // The rectangles drawn, in order.
    std::vector<FixedRect> rects() const {
        std::vector<FixedRect> result;
        for (uint32_t p = 0; p < workload.fbPairs.count; p++) {
            const FramebufferPair& pair = workload.fbPairs.pairs[p];
            for (uint32_t j = 0; j < pair.projectionCount; j++) {
                const Projection& projection = pair.projections[j];
                for (uint32_t i = 0; i < projection.drawCallCount; i++) {
                    result.push_back(projection.drawCalls[i].rect);
                }
            }
        }
        return result;
    }
    // For 16-bit backgrounds these are quarter lines of the image; a block load keeps its line
    // value in the same field, as the object test shows with 0x800.
    std::vector<uint16_t> loadRows() const {
        std::vector<uint16_t> result;
        for (const LoadOperation& load : workload.loadOperations) {
            result.push_back(load.lrt);
        }
        return result;
    }

    // The context takes this object's address, so it is a member of the fixture and not a local of
    // the test.
    EnhancementConfiguration enhancements;
};

TEST_F(S2DEXTest, ObjectTexturesLoadOnlyWhenTheirStatusWordDiffers) {
    struct Case {
        const char* name;
        ObjectRecord record;
        uint32_t loadsAfterTwo;
    } cases[] = {
        {"the same status twice loads once", {}, 1},
        {"mask 0 and flag 0 never load", {0x33, 63, 0x800, 0, 0, 0}, 0},
        {"a flag the mask hides never matches", {0x34, 63, 0x800, 4, 2, 1}, 2},
        {"an unknown type loads nothing", {0x35, 63, 0x800, 8, 1, 1}, 0},
    };
    // The third case asks for flag 2 under mask 1: the masked status can be 0 or 1 but not 2, so
    // both commands load. In the second case 0 equals 0 from the start. The second command goes
    // through objLdtxSprite to show that both handlers share the status words.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        S2DEX2::resetFromTask(*state);
        objectLoad(c.record);
        objectLoad(c.record, S2DEX::objLdtxSprite);
        EXPECT_EQ(workload.loadOperations.size(), c.loadsAfterTwo);
    }
    // A block load of 64 texels: lrs from the size, dxt from the line.
    restart();
    S2DEX2::resetFromTask(*state);
    objectLoad({});
    ASSERT_EQ(workload.loadOperations.size(), 1u);
    EXPECT_EQ(workload.loadOperations[0].type, LoadOperationType::Block);
    EXPECT_EQ(workload.loadOperations[0].lrs, 63u << 2);
    EXPECT_EQ(workload.loadOperations[0].lrt, 0x800);
    // The value is 0x80 after a reset, so this load has added bit 0.
    EXPECT_EQ(rsp().objTextureState, 0x81);
    EXPECT_EQ(rsp().objStatus[0], 1u);

    // Only S2DEX2's resets forget what is loaded.
    S2DEX::reset(*state);
    objectLoad({});
    EXPECT_EQ(workload.loadOperations.size(), 1u);
    S2DEX2::resetFromDisplayList(*state);
    EXPECT_EQ(rsp().objTextureState, 0x80);
    objectLoad({});
    EXPECT_EQ(workload.loadOperations.size(), 2u);
}

TEST_F(S2DEXTest, AnUnscaledBackgroundIsDrawnInWholeStripsOfTMEMHeight) {
    BackgroundRecord b;
    b.imageHeight = 100 * 4;
    b.word30 = 32 * 4;
    b.frameY = 40;
    b.frameWidth = 800;
    writeBackground(b);
    run(S2DEX::bgCopy);
    // The last 4 lines are not drawn.
    EXPECT_EQ(rects(),
              (std::vector<FixedRect>{{0, 40, 796, 40 + 124}, {0, 168, 796, 168 + 124}, {0, 296, 796, 296 + 124}}));
    EXPECT_EQ(loadRows(), (std::vector<uint16_t>{124, 252, 380}));
    EXPECT_EQ(rdp().tiles[0].line, 80) << "a 16-bit line of 320 texels is 80 words";

    // Colour-indexed images use half of TMEM.
    restart();
    rdp().setScissor(0, 0, 0, 1280, 960);
    b.format = 2;
    b.pixelSize = 1;
    writeBackground(b);
    run(S2DEX::bgCopy);
    // Strips are now 16 lines high, and 100 / 16 gives six whole ones.
    EXPECT_EQ(rects().size(), 6u);
}

// A loop that advances by a strip of zero lines would never end, which is why a watchdog surrounds
// the cases. A TMEM height of 2 is half a line and so also comes to zero whole lines.
TEST_F(S2DEXTest, DegenerateBackgroundsFinishWithNothingDrawn) {
    test_support::Watchdog watchdog("degenerate backgrounds");
    BackgroundRecord noTMEMHeight;
    noTMEMHeight.word30 = 0;
    BackgroundRecord belowOneLine;
    belowOneLine.word30 = 2;
    BackgroundRecord noWidth;
    noWidth.imageWidth = 0;
    BackgroundRecord noHeight;
    noHeight.imageHeight = 0;
    // A line wider than TMEM: no whole line fits in a strip, with or without filtering.
    BackgroundRecord tooWide;
    // At 4 bits a texel, 65532 / 4 = 16383 texels need about 1024 TMEM words, while a
    // colour-indexed image has 256. The 1000-pixel frame at a scale near 64 spans even more
    // texels, so the frame does not shorten the line.
    tooWide.format = 2;
    tooWide.pixelSize = 0;
    tooWide.imageWidth = 65532;
    tooWide.frameWidth = 4000;
    tooWide.word28 = 65535;
    struct Case {
        const char* name;
        CommandHandler handler;
        BackgroundRecord record;
        uint32_t renderMode;
    } cases[] = {
        {"copy: TMEM height 0", S2DEX::bgCopy, noTMEMHeight, 0},
        {"copy: TMEM height below a line", S2DEX::bgCopy, belowOneLine, 0},
        {"copy: image height 0", S2DEX::bgCopy, noHeight, 0},
        {"scaled: image width 0", S2DEX::bg1Cyc, noWidth, 0},
        {"scaled: image height 0", S2DEX::bg1Cyc, noHeight, 0},
        {"scaled: no line per strip", S2DEX::bg1Cyc, tooWide, 0},
        {"scaled: no line per strip, filtered", S2DEX::bg1Cyc, tooWide, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rdp().setScissor(0, 0, 0, 1280, 960);
        rsp().setObjRenderMode(c.renderMode);
        writeBackground(c.record);
        run(c.handler);
        EXPECT_TRUE(rects().empty());
    }
}

TEST_F(S2DEXTest, AScaledBackgroundIsDrawnInStripsOfTheLinesTMEMHolds) {
    // A 16-bit line of 320 texels is 80 words, plus one. 512 / 81 leaves 6 whole lines, and 50
    // screen lines make eight strips of 6 and one of 2. A load of 6 lines ends at 6 * 4 - 1 = 23;
    // the last one ends at 11, three lines for the two drawn.
    struct Case {
        const char* name;
        uint32_t renderMode;
        uint8_t pixelSize;
        uint16_t wordsPerLine;
        std::vector<int32_t> heights; // screen lines of each strip
        std::vector<uint16_t> rows;   // lrt of each load
    } cases[] = {
        // 81 words per line: 6 lines per strip, the last strip shorter.
        {"16-bit", 0, 2, 81, {6, 6, 6, 6, 6, 6, 6, 6, 2}, {23, 23, 23, 23, 23, 23, 23, 23, 11}},
        // The same span limit (the image is as wide as the frame): 5 lines drawn, 6 loaded.
        {"16-bit filtered", 8, 2, 81, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {23, 23, 23, 23, 23, 23, 23, 23, 23, 23}},
        // 161 words: two lines per strip; every load of a 32-bit image has lrt 0.
        {"32-bit", 0, 3, 161, std::vector<int32_t>(25, 2), std::vector<uint16_t>(25, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rdp().setScissor(0, 0, 0, 1280, 960);
        rsp().setObjRenderMode(c.renderMode);
        BackgroundRecord b;
        b.pixelSize = c.pixelSize;
        writeBackground(b);
        run(S2DEX::bg1Cyc);
        EXPECT_EQ(rdp().tiles[7].line, c.wordsPerLine);
        EXPECT_EQ(rdp().tiles[0].line, c.wordsPerLine);
        std::vector<int32_t> heights;
        int32_t top = 0;
        // Each strip has to start exactly where the one before ended, so a gap or an overlap fails
        // here. Right and bottom edges are exclusive in bg1Cyc, unlike bgCopy's, so the height
        // needs no added line.
        for (const FixedRect& rect : rects()) {
            EXPECT_EQ(rect.uly, top);
            EXPECT_EQ(rect.ulx, 0);
            EXPECT_EQ(rect.lrx, 1280);
            heights.push_back((rect.lry - rect.uly) / 4);
            top = rect.lry;
        }
        EXPECT_EQ(heights, c.heights);
        EXPECT_EQ(loadRows(), c.rows);
    }
}

TEST_F(S2DEXTest, AScaleOfZeroDrawsAsTheSmallestScale) {
    const auto draw = [this](uint16_t scale) {
        restart();
        rdp().setScissor(0, 0, 0, 1280, 960);
        BackgroundRecord b;
        b.word28 = scale;
        b.word30 = scale;
        writeBackground(b);
        run(S2DEX::bg1Cyc);
        return std::make_pair(rects(), loadRows());
    };
    const auto zero = draw(0);
    EXPECT_FALSE(zero.first.empty());
    EXPECT_EQ(zero, draw(1));
    // Without this check the test would also pass if the scale had no effect at all.
    EXPECT_NE(zero, draw(1024));
}

// The two outside frames start exactly on the scissor's right and bottom edges, the first
// positions where no pixel is left to draw.
TEST_F(S2DEXTest, ABackgroundOutsideTheScissorDrawsNothingAndRecordsNoGroup) {
    state->context.enhancementConfiguration = &enhancements;
    struct Case {
        const char* name;
        int16_t frameX;
        int16_t frameY;
        size_t groups;
    } cases[] = {
        {"inside", 0, 0, 1},
        {"right of the scissor", 1280, 0, 0},
        {"below the scissor", 0, 960, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This loop does not restart, so both lists are emptied by hand; otherwise the counts
        // would include the case before.
        workload.drawCallGroups.clear();
        workload.loadOperations.clear();
        BackgroundRecord b;
        b.frameX = c.frameX;
        b.frameY = c.frameY;
        writeBackground(b);
        run(S2DEX::bg1Cyc);
        EXPECT_EQ(workload.drawCallGroups.size(), c.groups);
        EXPECT_EQ(workload.loadOperations.empty(), c.groups == 0);
    }
}

} // namespace
} // namespace Vexil::test
