// TMEM loads: the bytes the replay writes (odd-row exchange, RGBA32 halves, the dxt accumulator,
// palettes, skipped rows), checked as golden bytes and against the texel reference reading them
// back; and at command time the load records, developer messages, pairs closed by loads that read
// what they drew, tile copies and the TMEM ranges a load discards.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <array>
#include <cstring>
#include <string>

#include "geometry_fixture.h"
#include "texel_reference.h"
#include "vexil/emulator_configuration.h"
#include "vexil/user_configuration.h"

namespace Vexil::test {
namespace {

constexpr uint32_t ImageAddress = 0x8000;
constexpr uint32_t FillCycle = 0x00300000;

class LoadTest : public GeometryTest {
protected:
    // The load operations of the workload written into TMEM, in order, as the full sync does.
    void replay() {
        for (const LoadOperation& operation : workload.loadOperations) {
            switch (operation.type) {
            case LoadOperationType::Tile: rdp().applyLoadTile(operation.tile, operation.texture, false); break;
            case LoadOperationType::Block: rdp().applyLoadBlock(operation.tile, operation.texture, false); break;
            case LoadOperationType::TLUT: rdp().applyLoadTLUT(operation.tile, operation.texture, false); break;
            }
        }
    }
    std::vector<uint8_t> tmemBytes(uint32_t start, uint32_t count) const {
        return std::vector<uint8_t>(rdp().tmem + start, rdp().tmem + start + count);
    }
    RDP& rdp() const { return *state->rdp; }
    // Tile `tile` with a format, pixel size, line and TMEM word, everything else zero.
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem) {
        rdp().setTile(tile, fmt, siz, line, tmem, 0, 0, 0, 0, 0, 0, 0);
    }
    static std::vector<uint8_t> sequence(uint8_t first, size_t count) {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; i++) {
            bytes[i] = uint8_t(first + i);
        }
        return bytes;
    }
};

TEST_F(LoadTest, TheSecondRowOfATileHasItsHalvesExchanged) {
    writeBytes(rdram, ImageAddress, sequence(0x00, 8));
    writeBytes(rdram, ImageAddress + 8, sequence(0x10, 8));
    rdp().setTextureImage(0, 2, 4, ImageAddress);
    setTile(0, 0, 2, 1, 0);
    rdp().loadTile(0, 0, 0, 3 << 2, 1 << 2);
    replay();
    EXPECT_EQ(tmemBytes(0, 16), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x14, 0x15, 0x16,
                                                      0x17, 0x10, 0x11, 0x12, 0x13}));
}

TEST_F(LoadTest, RGBA32SplitsRedGreenFromBlueAlpha) {
    writeBytes(rdram, ImageAddress, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3}); // R0 G0 B0 A0 R1 G1 B1 A1
    rdp().setTextureImage(0, 3, 2, ImageAddress);
    setTile(0, 0, 3, 1, 4);
    rdp().loadTile(0, 0, 0, 1 << 2, 0);
    replay();
    EXPECT_EQ(tmemBytes(32, 4), (std::vector<uint8_t>{0xA0, 0xA1, 0xB0, 0xB1}));
    EXPECT_EQ(tmemBytes(0x800 + 32, 4), (std::vector<uint8_t>{0xA2, 0xA3, 0xB2, 0xB3}));
    EXPECT_EQ(tmemBytes(36, 4), std::vector<uint8_t>(4, 0));
}

// A 16-bit YUV tile is split over the two halves as the console's loads lay it out: from every
// 8-byte word U0 Y0 V0 Y1 U1 Y2 V1 Y3, U0 V0 U1 V1 go to the low half and Y0 Y1 Y2 Y3 to the high
// half at the same offset, so a row of n texels takes n bytes in each half (the render tile's line
// counts those). A tile load and a block load both lay it out so; every texel reads back as its
// pair in memory.
TEST_F(LoadTest, YUVTilesAreSplitOverTheTwoHalves) {
    writeBytes(rdram, ImageAddress, sequence(0x40, 8));
    rdp().setTextureImage(1, 2, 4, ImageAddress);
    setTile(0, 1, 2, 1, 2);
    rdp().loadTile(0, 0, 0, 3 << 2, 0);
    replay();
    EXPECT_EQ(tmemBytes(16, 4), (std::vector<uint8_t>{0x40, 0x42, 0x44, 0x46}));
    EXPECT_EQ(tmemBytes(0x800 + 16, 4), (std::vector<uint8_t>{0x41, 0x43, 0x45, 0x47}));
    EXPECT_EQ(tmemBytes(20, 4), std::vector<uint8_t>(4, 0));

    constexpr uint32_t Width = 16;
    constexpr uint32_t Height = 6;
    const auto pixel = [](uint32_t x, uint32_t y) { return (x * 0x3B1u + y * 0x1F7u + 5) & 0xFFFF; };
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "block" : "tile");
        restart();
        std::memset(rdp().tmem, 0, RDP::TMEMBytes);
        writeImage(rdram, ImageAddress, 2, Width, Height, pixel);
        rdp().setTextureImage(1, 2, uint16_t(Width), ImageAddress);
        // Render rows of 16 texels are 16 bytes (two words) apart in each half.
        if (block) {
            setTile(0, 1, 2, 0, 8);
            rdp().loadBlock(0, 0, 0, Width * Height - 1, 0x800 / 4); // four words a row
        } else {
            setTile(0, 1, 2, 2, 8);
            rdp().loadTile(0, 0, 0, (Width - 1) << 2, (Height - 1) << 2);
        }
        replay();
        TmemImage image;
        std::copy(std::begin(rdp().tmem), std::end(rdp().tmem), image.begin());
        const ReferenceTile tile{1, 2, 64, 16, 0, 0};
        for (uint32_t y = 0; y < Height; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                const uint32_t even = x & ~1u;
                const uint32_t pair = (pixel(even, y) << 16) | pixel(even + 1, y);
                ASSERT_EQ(referenceTexel(image, tile, x, y), referenceTexelFromBits(image, 1, 2, 0, 0, 0, pair, x))
                    << "texel " << x << "," << y;
            }
        }
    }
}

TEST_F(LoadTest, TheDxtAccumulatorTogglesTheExchange) {
    writeBytes(rdram, ImageAddress, sequence(0x00, 32));
    rdp().setTextureImage(0, 2, 16, ImageAddress);
    setTile(0, 0, 2, 0, 0);
    struct Case {
        uint16_t dxt;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x800, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0C, 0x0D, 0x0E, 0x0F, 0x08, 0x09, 0x0A, 0x0B,
                 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x1C, 0x1D, 0x1E, 0x1F, 0x18, 0x19, 0x1A, 0x1B}},
        {0, sequence(0x00, 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dxt);
        std::memset(rdp().tmem, 0, RDP::TMEMBytes);
        workload.loadOperations.clear();
        rdp().loadBlock(0, 0, 0, 15, c.dxt); // four words of 16-bit texels
        replay();
        EXPECT_EQ(tmemBytes(0, 32), c.bytes);
    }
}

TEST_F(LoadTest, APaletteFillsWholeWordsInTheUpperHalf) {
    writeBytes(rdram, ImageAddress, sequence(0x40, 32));
    rdp().setTextureImage(0, 2, 16, ImageAddress);
    setTile(7, 0, 0, 0, 256);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    replay();
    std::vector<uint8_t> expected;
    for (uint32_t entry = 0; entry < 16; entry++) {
        for (uint32_t copy = 0; copy < 4; copy++) {
            expected.push_back(uint8_t(0x40 + entry * 2));
            expected.push_back(uint8_t(0x41 + entry * 2));
        }
    }
    EXPECT_EQ(tmemBytes(2048, 128), expected);
    EXPECT_EQ(tmemBytes(2176, 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(tmemBytes(2040, 8), std::vector<uint8_t>(8, 0));

    // The texel reference reads entry i at 0x800 + 8 i.
    TmemImage image;
    std::copy(std::begin(rdp().tmem), std::end(rdp().tmem), image.begin());
    EXPECT_EQ(referenceTexelFromBits(image, 0, 0, 3, 0x8000, 0, 0, 0),
              referenceTexelFromBits(image, 0, 2, (uint32_t(0x46) << 8) | 0x47, 0, 0, 0, 0));
}

// Every row of a tile load written in full, in order, with the console's wrap: what the row
// skipping must leave behind.
std::array<uint8_t, 4096> fullTileLoad(const uint8_t* rdram, uint32_t address, uint32_t rowBytes, uint32_t rows,
                                       uint32_t lineBytes) {
    std::array<uint8_t, 4096> tmem{};
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t k = 0; k < rowBytes; k++) {
            const uint32_t source = address + row * rowBytes + k;
            tmem[((row * lineBytes + k) ^ ((row & 1) * 4)) & 0xFFF] = rdram[source ^ 3];
        }
    }
    return tmem;
}

TEST_F(LoadTest, RowsTheWrapWouldOverwriteAreSkipped) {
    writeImage(rdram, ImageAddress, 2, 4, 700, [](uint32_t x, uint32_t y) { return (y * 7 + x * 3) & 0xFFFF; });
    rdp().setTextureImage(0, 2, 4, ImageAddress);
    setTile(0, 0, 2, 1, 0);
    for (uint32_t rows : {600u, 601u, 512u, 513u}) {
        SCOPED_TRACE(rows);
        std::memset(rdp().tmem, 0, RDP::TMEMBytes);
        workload.loadOperations.clear();
        rdp().loadTile(0, 0, 0, 3 << 2, uint16_t((rows - 1) << 2));
        replay();
        const std::array<uint8_t, 4096> expected = fullTileLoad(rdram, ImageAddress, 8, rows, 8);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rdp().tmem));
    }
    // 88 rows skipped keep the exchange of row 0 on row 88; 89 put it on the other half.
    std::memset(rdp().tmem, 0, RDP::TMEMBytes);
    workload.loadOperations.clear();
    rdp().loadTile(0, 0, 0, 3 << 2, 599 << 2);
    replay();
    EXPECT_EQ(rdp().tmem[88 * 8], uint8_t((88 * 7) >> 8));
}

TEST_F(LoadTest, LoadedTilesReadBackAsTheirImage) {
    struct Case {
        const char* name;
        uint8_t fmt;
        uint8_t siz;
        uint32_t width;
        uint32_t height;
        uint16_t line;
        uint16_t tmem;
    } cases[] = {
        {"16-bit RGBA", 0, 2, 8, 5, 2, 3},
        {"32-bit RGBA", 0, 3, 4, 6, 1, 8},
        {"8-bit intensity", 4, 1, 16, 3, 2, 508}, // the third row wraps to the start of TMEM
        {"4-bit intensity-alpha", 3, 0, 32, 4, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        writeImage(rdram, ImageAddress, c.siz, c.width, c.height,
                   [](uint32_t x, uint32_t y) { return x * 0x1357u + y * 0x2468ACEu + 1; });
        rdp().setTextureImage(c.fmt, c.siz, uint16_t(c.width), ImageAddress);
        setTile(0, c.fmt, c.siz, c.line, c.tmem);
        rdp().loadTile(0, 0, 0, uint16_t((c.width - 1) << 2), uint16_t((c.height - 1) << 2));
        replay();
        TmemImage image;
        std::copy(std::begin(rdp().tmem), std::end(rdp().tmem), image.begin());
        const ReferenceTile tile{c.fmt, c.siz, uint32_t(c.tmem) * 8, uint32_t(c.line) * 8, 0, 0};
        const uint32_t bits = 4u << c.siz;
        for (uint32_t y = 0; y < c.height; y++) {
            for (uint32_t x = 0; x < c.width; x++) {
                const uint32_t pixel = (x * 0x1357u + y * 0x2468ACEu + 1) & uint32_t((uint64_t(1) << bits) - 1);
                ASSERT_EQ(referenceTexel(image, tile, x, y),
                          referenceTexelFromBits(image, c.fmt, c.siz, pixel, 0, 0, 0, x))
                    << "texel " << x << "," << y;
            }
        }
    }
}

TEST_F(LoadTest, ABlockWithDxtLaysOutRowsLikeATile) {
    writeImage(rdram, ImageAddress, 2, 8, 4, [](uint32_t x, uint32_t y) { return x * 0x111u + y * 0x1010u; });
    rdp().setTextureImage(0, 2, 8, ImageAddress);
    setTile(0, 0, 2, 2, 16);
    rdp().loadTile(0, 0, 0, 7 << 2, 3 << 2);
    replay();
    const std::vector<uint8_t> asTile = tmemBytes(0, 4096);

    restart();
    std::memset(rdp().tmem, 0, RDP::TMEMBytes);
    rdp().setTextureImage(0, 2, 8, ImageAddress);
    setTile(0, 0, 2, 0, 16);
    rdp().loadBlock(0, 0, 0, 31, 0x400); // two words per row: dxt = 2048 / 2
    replay();
    EXPECT_EQ(tmemBytes(0, 4096), asTile);
}

// A block load as the console's rasteriser does it: the 8-byte words go to consecutive TMEM words
// from the tile's address, whatever line the load tile has; the row count (the sum of dxt per word,
// 1.11 fixed point) decides only which words have their 32-bit halves exchanged (odd rows).
std::array<uint8_t, 4096> referenceBlockLoad(const uint8_t* rdram, uint32_t address, uint32_t words, uint32_t tmemWord,
                                             uint32_t dxt) {
    std::array<uint8_t, 4096> tmem{};
    uint32_t rowSum = 0;
    for (uint32_t word = 0; word < words; word++) {
        const uint32_t odd = (rowSum >> 11) & 1;
        for (uint32_t k = 0; k < 8; k++) {
            const uint32_t at = ((tmemWord + word) * 8 + (k ^ (odd * 4))) & 0xFFF;
            tmem[at] = rdram[(address + word * 8 + k) ^ 3];
        }
        rowSum += dxt;
    }
    return tmem;
}

TEST_F(LoadTest, ABlockIsWrittenInOneRunWhateverTheLoadTilesLine) {
    writeBytes(rdram, ImageAddress, sequence(0x20, 128));
    const struct {
        uint16_t line;
        uint16_t dxt;
        uint16_t tmem;
    } cases[] = {{0, 0x400, 4}, {2, 0x400, 4}, {5, 0x2AB, 0}, {9, 0x800, 506}, {1, 0, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + " " + std::to_string(c.dxt));
        restart();
        std::memset(rdp().tmem, 0, RDP::TMEMBytes);
        rdp().setTextureImage(0, 2, 64, ImageAddress);
        setTile(0, 0, 2, c.line, c.tmem);
        rdp().loadBlock(0, 0, 0, 63, c.dxt); // sixteen words of 16-bit texels
        replay();
        const std::array<uint8_t, 4096> expected = referenceBlockLoad(rdram.get(), ImageAddress, 16, c.tmem, c.dxt);
        EXPECT_EQ(tmemBytes(0, 4096), std::vector<uint8_t>(expected.begin(), expected.end()));
    }
}

// Bytes that repeat nowhere within a load: each byte depends on its offset's high bits too.
std::vector<uint8_t> patternBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++) {
        bytes[i] = uint8_t((i * 0x9E3779B1u) >> 13);
    }
    return bytes;
}

// Long loads with wraps and many rows, replayed one word at a time and, where the CPU can, four
// words at a time: both must lay TMEM out as the word-by-word models do, from sources aligned to
// eight bytes, to four, and not at all.
TEST_F(LoadTest, LongLoadsMatchTheModelsWhateverTheCopyWidth) {
    writeBytes(rdram, ImageAddress, patternBytes(0x6000));
    const struct BlockCase {
        uint8_t siz;
        uint16_t lrs;
        uint16_t dxt;
        uint16_t tmem;
        uint32_t offset;
    } blocks[] = {
        {2, 2047, 0x100, 0, 0},  {2, 2047, 0x7FF, 3, 0}, {2, 1023, 0xFFF, 510, 4}, {2, 2047, 0x155, 77, 0},
        {3, 2047, 0x2AB, 9, 0},  {3, 1535, 0x800, 0, 4}, {2, 1999, 0, 300, 0},     {2, 999, 1, 6, 0},
        {1, 2047, 0x333, 12, 0}, {2, 301, 0x401, 1, 2},  {3, 2047, 0xC01, 500, 4}, {3, 2047, 0x107, 40, 0},
        {3, 1999, 0x0D5, 3, 0},
    };
    const struct TileCase {
        uint32_t width; // 16-bit texels
        uint32_t rows;
        uint16_t line;
        uint16_t tmem;
        uint32_t offset;
    } tiles[] = {
        {2100, 3, 7, 100, 0}, {40, 60, 10, 5, 0}, {44, 9, 11, 509, 4}, {36, 7, 9, 2, 2}, {4096, 2, 512, 0, 0},
    };
    std::vector<bool> widths{false};
    if (RDP::wideTMEMCopiesAvailable()) {
        widths.push_back(true);
    }
    for (const bool wide : widths) {
        for (const BlockCase& c : blocks) {
            SCOPED_TRACE(std::string(wide ? "wide " : "narrow ") + "block lrs " + std::to_string(c.lrs) + " dxt " +
                         std::to_string(c.dxt) + " tmem " + std::to_string(c.tmem) + " offset " +
                         std::to_string(c.offset));
            restart();
            rdp().wideTMEMCopies = wide;
            std::memset(rdp().tmem, 0, RDP::TMEMBytes);
            rdp().setTextureImage(4, c.siz, 64, ImageAddress + c.offset);
            setTile(0, 4, c.siz, 0, c.tmem);
            rdp().loadBlock(0, 0, 0, c.lrs, c.dxt);
            replay();
            const uint32_t words = ((uint32_t(c.lrs) >> (4 - c.siz)) + 1);
            const std::array<uint8_t, 4096> expected =
                referenceBlockLoad(rdram.get(), ImageAddress + c.offset, words, c.tmem, c.dxt);
            EXPECT_EQ(tmemBytes(0, 4096), std::vector<uint8_t>(expected.begin(), expected.end()));
        }
        for (const TileCase& c : tiles) {
            SCOPED_TRACE(std::string(wide ? "wide " : "narrow ") + "tile width " + std::to_string(c.width) + " rows " +
                         std::to_string(c.rows) + " line " + std::to_string(c.line) + " offset " +
                         std::to_string(c.offset));
            restart();
            rdp().wideTMEMCopies = wide;
            std::memset(rdp().tmem, 0, RDP::TMEMBytes);
            rdp().setTextureImage(4, 2, uint16_t(c.width), ImageAddress + c.offset);
            setTile(0, 4, 2, c.line, c.tmem);
            rdp().loadTile(0, 0, 0, uint16_t((c.width - 1) << 2), uint16_t((c.rows - 1) << 2));
            replay();
            // The model writes from TMEM byte 0: shift its picture to the tile's address.
            const std::array<uint8_t, 4096> atZero =
                fullTileLoad(rdram.get(), ImageAddress + c.offset, c.width * 2, c.rows, uint32_t(c.line) * 8);
            std::vector<uint8_t> expected(4096);
            for (uint32_t i = 0; i < 4096; i++) {
                expected[(i + uint32_t(c.tmem) * 8) & 0xFFF] = atZero[i];
            }
            EXPECT_EQ(tmemBytes(0, 4096), expected);
        }
    }
}

TEST_F(LoadTest, CommandTimeRecordsAndStops) {
    rdp().setTextureImage(0, 2, 320, ImageAddress);
    setTile(1, 0, 2, 4, 0);
    state->drawStatusChanges = 0;
    rdp().loadTile(1, 40, 4, 8, 12); // uls above lrs
    EXPECT_TRUE(workload.loadOperations.empty());
    EXPECT_EQ(state->drawStatusChanges, 0u);
    EXPECT_EQ(rdp().tiles[1].uls, 40);
    EXPECT_EQ(rdp().tiles[1].lrs, 8);

    rdp().loadBlock(1, 0, 0, 2048, 0x100);
    EXPECT_TRUE(workload.loadOperations.empty());
    EXPECT_EQ(rdp().tiles[1].lrt, 0x100);
    rdp().loadBlock(1, 0, 0, 2047, 0x100);
    rdp().loadTLUT(1, 40, 0, 8, 0); // recorded even with lrs below uls
    EXPECT_EQ(dumpLines({"loadop "}), "loadop 0 type=Block tileIndex=1 coords=(0,0,2047,256) "
                                      "image=0x00008000/fmt0/siz2/w320 tile fmt=0 siz=2 line=4 tmem=0 "
                                      "palette=0 cm=(0,0) mask=(0,0) shift=(0,0) ul=(0,0) lr=(2047,256)\n"
                                      "loadop 1 type=TLUT tileIndex=1 coords=(40,0,8,0) "
                                      "image=0x00008000/fmt0/siz2/w320 tile fmt=0 siz=2 line=4 tmem=0 "
                                      "palette=0 cm=(0,0) mask=(0,0) shift=(0,0) ul=(40,0) lr=(8,0)\n");
    EXPECT_NE(state->drawStatusChanges & drawAttributeBit(DrawAttribute::Texture), 0u);
    // The replay of a palette without entries writes nothing.
    replay();
    EXPECT_EQ(tmemBytes(0, 8), std::vector<uint8_t>(8, 0));
}

TEST_F(LoadTest, DeveloperModeWarnsAboutPixelSizes) {
    UserConfiguration configuration;
    state->context.userConfiguration = &configuration;
    rdp().setTextureImage(0, 1, 16, ImageAddress);
    setTile(0, 0, 1, 1, 0);
    rdp().loadTLUT(0, 0, 0, 4, 0); // not in developer mode: no message
    EXPECT_TRUE(workload.warnings.empty());

    configuration.developerMode = true;
    rdp().loadTile(0, 0, 0, 4, 0); // sizes agree: no message
    rdp().loadTLUT(0, 0, 0, 4, 0);
    setTile(2, 0, 2, 1, 0);
    rdp().loadBlock(2, 0, 0, 7, 0);
    rdp().loadTile(2, 0, 0, 4, 0);
    EXPECT_EQ(dumpLines({"message "}),
              "message 0 kind=0 indices=(2,0,0) text=\"Load Operation #2: RDP::loadTLUT called with incorrect texture "
              "image siz 1. "
              "Loading TLUTs that don't use 16-bit formats might not work correctly.\"\n"
              "message 1 kind=0 indices=(2,0,0) text=\"Load Operation #2: RDP::loadTLUT called with incorrect tile "
              "descriptor #0 with siz "
              "1. Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.\"\n"
              "message 2 kind=0 indices=(3,0,0) text=\"Load Operation #3: RDP::loadBlock called with texture image siz "
              "1 and tile "
              "descriptor #2 with siz 2. Pixel size mismatch might not work correctly.\"\n"
              "message 3 kind=0 indices=(4,0,0) text=\"Load Operation #4: RDP::loadTile called with texture image siz "
              "1 and tile "
              "descriptor #2 with siz 2. Pixel size mismatch might not work correctly.\"\n");
    EXPECT_EQ(workload.loadOperations.size(), 5u);
}

TEST_F(LoadTest, ALoadThatReadsWhatThePairDrewClosesIt) {
    struct Case {
        const char* name;
        uint32_t address;
        bool depthUpdate;
        FlushReason reason;
    } cases[] = {
        {"inside the colour area", ColorAddress + 640 * 10 + 40, false, FlushReason::ColorSampled},
        {"below the colour area", ColorAddress + 640 * 40, false, FlushReason::None},
        {"before the colour image", ColorAddress - 64, false, FlushReason::None},
        {"inside the depth area", DepthAddress + 640 * 12, true, FlushReason::DepthSampled},
        {"the depth image without depth drawn", DepthAddress + 640 * 12, false, FlushReason::None},
    };
    // A tile load and a block load of the same 32 bytes (the block load checks inline).
    for (const bool block : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (block ? ", block load" : ", tile load"));
            restart();
            rdp().setOtherMode(FillCycle, c.depthUpdate ? 0x20 : 0);
            rdp().fillRect(0, 0, 160 << 2, 20 << 2); // rows 0 to 20 of a 640-byte row
            rdp().setTextureImage(0, 2, 320, c.address);
            setTile(0, 0, 2, 4, 0);
            if (block) {
                rdp().loadBlock(0, 0, 0, 15, 0);
            } else {
                rdp().loadTile(0, 0, 0, 15 << 2, 0);
            }
            const FramebufferPair& pair = workload.fbPairs.pairs[0];
            EXPECT_EQ(pair.flushReason, c.reason);
            // The rectangle was flushed into it.
            EXPECT_EQ(pair.drawCallCount, c.reason == FlushReason::None ? 0u : 1u);
            EXPECT_EQ(workload.submittedPairCount, c.reason == FlushReason::None ? 0u : 1u);
            EXPECT_EQ(workload.loadOperations.size(), 1u);
            // The next draw opens a new pair.
            rdp().fillRect(0, 0, 4, 4);
            EXPECT_EQ(workload.fbPairs.count, c.reason == FlushReason::None ? 1u : 2u);
        }
    }
}

class TileCopyLoadTest : public LoadTest {
protected:
    TileCopyLoadTest() {
        Framebuffer& framebuffer = state->framebufferManager.get(ColorAddress, 2, 320, 240);
        framebuffer.changeId = state->framebufferManager.nextChangeId();
        state->context.emulatorConfiguration = &emulator;
    }
    // 16 texels of row 2 of the framebuffer into TMEM word `tmem`.
    void loadFromFramebuffer(uint16_t tmem) {
        rdp().setTextureImage(0, 2, 320, ColorAddress);
        setTile(0, 0, 2, 4, tmem);
        rdp().loadTile(0, 0, 2 << 2, 15 << 2, 2 << 2);
    }
    std::list<TMEMRegion>& regions() { return state->framebufferManager.tmemRegions; }

    EmulatorConfiguration emulator;
};

TEST_F(TileCopyLoadTest, ALoadFromAFramebufferAsksForATileCopyOnce) {
    loadFromFramebuffer(264);
    ASSERT_EQ(regions().size(), 1u);
    const TMEMRegion& region = regions().front();
    EXPECT_EQ(region.start, 264u);
    EXPECT_EQ(region.end, 268u);
    EXPECT_TRUE(region.fromFramebuffer);
    EXPECT_EQ(region.tile.left, 0u);
    EXPECT_EQ(region.tile.top, 2u);
    EXPECT_EQ(region.tile.right, 16u);
    EXPECT_EQ(region.tile.bottom, 3u);
    ASSERT_EQ(state->pendingFramebufferOperations.size(), 1u);
    const FramebufferOperation& operation = state->pendingFramebufferOperations[0];
    EXPECT_EQ(operation.type, FramebufferOperationType::CreateTileCopy);
    EXPECT_EQ(operation.tileId, region.tileId);
    EXPECT_EQ(operation.tile.address, ColorAddress);

    // The same region again comes from the framebuffer's cache: no second copy.
    loadFromFramebuffer(300);
    EXPECT_EQ(regions().size(), 2u);
    EXPECT_EQ(state->pendingFramebufferOperations.size(), 1u);
    EXPECT_EQ(regions().front().tileId, operation.tileId);

    // Without copies on the GPU nothing is recorded.
    emulator.copyWithGPU = false;
    loadFromFramebuffer(400);
    EXPECT_EQ(regions().size(), 2u);
}

TEST_F(TileCopyLoadTest, APaletteLoadOverwritingATileCopyRemovesIt) {
    loadFromFramebuffer(264);
    ASSERT_EQ(regions().size(), 1u);
    // 16 entries at word 256 write words 256 to 271: the copy at 264 goes.
    rdp().setTextureImage(0, 2, 16, ImageAddress);
    setTile(7, 0, 0, 0, 256);
    rdp().loadTLUT(7, 0, 0, 15 << 2, 0);
    EXPECT_TRUE(regions().empty());

    // Four entries write only words 256 to 259.
    loadFromFramebuffer(264);
    rdp().setTextureImage(0, 2, 16, ImageAddress);
    rdp().loadTLUT(7, 0, 0, 3 << 2, 0);
    EXPECT_EQ(regions().size(), 1u);
    // A palette read from the framebuffer marks its words as framebuffer data.
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    rdp().loadTLUT(7, 0, 0, 3 << 2, 0);
    ASSERT_EQ(regions().size(), 2u);
    EXPECT_EQ(regions().front().start, 256u);
    EXPECT_EQ(regions().front().end, 260u);
    EXPECT_FALSE(regions().front().hasTile());
}

TEST_F(TileCopyLoadTest, ProbingAFramebufferTile) {
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    setTile(0, 0, 2, 4, 0);
    EXPECT_TRUE(rdp().probeFramebufferTileSource(0, 0, 0, 15 << 2, 3 << 2));
    EXPECT_EQ(rdp().tiles[0].lrs, 0); // the tile keeps its size
    EXPECT_FALSE(rdp().probeFramebufferTileSource(0, 16, 0, 4, 0));
    rdp().setTextureImage(0, 2, 320, ImageAddress);
    EXPECT_FALSE(rdp().probeFramebufferTileSource(0, 0, 0, 15 << 2, 3 << 2));
    rdp().setTextureImage(0, 2, 320, ColorAddress);
    emulator.copyWithGPU = false;
    EXPECT_FALSE(rdp().probeFramebufferTileSource(0, 0, 0, 15 << 2, 3 << 2));
    EXPECT_TRUE(regions().empty());
}

TEST_F(LoadTest, TheReplacementHashCoversTheTilesBytesAndTheFourValues) {
    writeImage(rdram, ImageAddress, 2, 64, 8, [](uint32_t x, uint32_t y) { return x * 31 + y * 977; });
    rdp().setTextureImage(0, 2, 64, ImageAddress);
    setTile(0, 0, 2, 0, 0);
    uint64_t hash = 7;
    // 16 x 4 texels from (4, 1): rows of 128 bytes, the last one 32 bytes long.
    ASSERT_FALSE(rdp().hashTileReplacement(0, 4 << 2, 1 << 2, 19 << 2, 4 << 2, 0x12, 0x34, 0x5678, 0x9ABC, hash));
    std::vector<uint8_t> bytes(rdram.get() + ImageAddress + 128 + 8,
                               rdram.get() + ImageAddress + 128 + 8 + 128 * 3 + 32);
    bytes.insert(bytes.end(), {0x12, 0x34, 0x78, 0x56, 0xBC, 0x9A});
    EXPECT_EQ(hash, XXH3_64bits(bytes.data(), bytes.size()));

    uint64_t untouched = 7;
    EXPECT_FALSE(rdp().hashTileReplacement(0, 8, 0, 4, 0, 0, 0, 0, 0, untouched));
    state->setExtendedAddressing(1);
    rdp().setTextureImage(0, 2, 64, 0x9FFFFFF0);
    EXPECT_FALSE(rdp().hashTileReplacement(0, 0, 0, 15 << 2, 0, 0, 0, 0, 0, untouched));
    EXPECT_EQ(untouched, 7u);
}

TEST_F(LoadTest, ASourceOutsideGameMemoryIsNotRead) {
    state->setExtendedAddressing(1);
    rdp().setTextureImage(0, 2, 64, 0x9FFFFFF8);
    setTile(0, 0, 2, 4, 0);
    rdp().loadTile(0, 0, 0, 15 << 2, 0);
    rdp().loadBlock(0, 0, 0, 15, 0);
    setTile(1, 0, 0, 0, 256);
    rdp().loadTLUT(1, 0, 0, 15 << 2, 0);
    ASSERT_EQ(workload.loadOperations.size(), 3u);
    std::memset(rdp().tmem, 0xEE, RDP::TMEMBytes);
    replay();
    EXPECT_EQ(tmemBytes(0, 4096), std::vector<uint8_t>(4096, 0xEE));
}

} // namespace
} // namespace Vexil::test
