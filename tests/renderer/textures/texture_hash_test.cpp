// The texture hash: its edge cases against byte lists written out by hand, the differences between
// versions, and the byte-by-byte model on many random TMEM images, tiles and versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <vector>

#include "image_fixtures.h"
#include "row_moves.h"
#include "texture_hash_reference.h"
#include "vexil/texture_hash.h"
#include "xxh3_pieces.h"

namespace Vexil::test {
namespace {

using TMEM = std::array<uint8_t, 4096>;

TMEM patternTMEM(uint32_t seed) {
    TMEM tmem;
    std::mt19937 random(seed);
    for (uint8_t& byte : tmem) {
        byte = uint8_t(random());
    }
    return tmem;
}

TileDescriptor tile(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmemWord, uint8_t palette = 0) {
    TileDescriptor descriptor;
    descriptor.fmt = fmt;
    descriptor.siz = siz;
    descriptor.line = line;
    descriptor.tmem = tmemWord;
    descriptor.palette = palette;
    return descriptor;
}

void appendRange(Bytes& bytes, const TMEM& tmem, uint32_t begin, uint32_t end) {
    bytes.insert(bytes.end(), tmem.begin() + begin, tmem.begin() + end);
}

void appendTrailer(Bytes& bytes, uint16_t width, uint16_t height, uint32_t tlut, const TileDescriptor& descriptor) {
    const uint8_t trailer[12] = {uint8_t(width),
                                 uint8_t(width >> 8),
                                 uint8_t(height),
                                 uint8_t(height >> 8),
                                 uint8_t(tlut),
                                 uint8_t(tlut >> 8),
                                 uint8_t(tlut >> 16),
                                 uint8_t(tlut >> 24),
                                 uint8_t(descriptor.line),
                                 uint8_t(descriptor.line >> 8),
                                 descriptor.siz,
                                 descriptor.fmt};
    bytes.insert(bytes.end(), trailer, trailer + 12);
}

TEST(TMEMHasherTest, StagedAndStreamedSequencesHashAsOneBuffer) {
    const TMEM source = patternTMEM(7);
    Bytes big;
    for (int i = 0; i < 6; i++) {
        big.insert(big.end(), source.begin(), source.end());
    }
    // Piece sizes in order; the sum decides whether the hasher streams.
    const std::vector<std::vector<uint32_t>> cases = {
        {},           {0},          {1},         {12},        {8192},        {8192, 1},
        {8191, 1, 1}, {5000, 5000}, {100, 9000}, {9000, 100}, {20000, 4000}, {4096, 4096, 4096, 4096, 8},
        {0, 8193, 0},
    };
    for (const std::vector<uint32_t>& pieces : cases) {
        TMEMHasher hasher;
        Bytes whole;
        uint32_t at = 0;
        for (uint32_t count : pieces) {
            hasher.append(big.data() + at, count);
            whole.insert(whole.end(), big.begin() + at, big.begin() + at + count);
            at += count;
        }
        EXPECT_EQ(hasher.digest(), plainHash(whole))
            << "after " << pieces.size() << " pieces, " << whole.size() << " bytes";
    }
}

TEST(TMEMHasherTest, PiecesHashAsTheirBytesLaidOut) {
    if (!detail::canHashPiecesLong()) {
        GTEST_SKIP() << "this processor lacks AVX2, which hashing pieces in place needs";
    }
    Bytes source;
    for (uint32_t seed = 9; seed < 15; seed++) {
        const TMEM part = patternTMEM(seed);
        source.insert(source.end(), part.begin(), part.end());
    }
    // Piece sizes in order: stripes and 1024-byte blocks that straddle pieces, totals one past
    // and one short of a stripe or a block, and a last stripe gathered from several pieces.
    const std::vector<std::vector<uint32_t>> cases = {
        {241},
        {256},
        {1024},
        {1025},
        {2048, 12},
        {2048, 2048, 12},
        {100, 100, 41},
        {63, 1, 64, 65, 127, 1},
        {1023, 2, 30, 8, 8, 8, 8, 12},
        {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 12},
        {4096, 4096, 12},
        {1087, 1},
        {1089},
    };
    struct Form {
        const char* name;
        bool runs;
        uint64_t (*hash)(const detail::HashPiece*, uint32_t);
    };
    const Form forms[] = {
        {"AVX2", true, detail::hashPiecesAVX2},
        {"AVX-512", __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0,
         detail::hashPiecesAVX512},
        {"dispatched", true, detail::hashPiecesLong},
    };
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s pieces hash: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (const std::vector<uint32_t>& sizes : cases) {
            std::vector<detail::HashPiece> pieces;
            Bytes whole;
            uint32_t at = 0;
            for (uint32_t count : sizes) {
                // Apart in the source, so a piece read from the wrong place changes the hash.
                pieces.push_back({source.data() + at, count});
                whole.insert(whole.end(), source.begin() + at, source.begin() + at + count);
                at += count + 1 + count % 7;
            }
            EXPECT_EQ(form.hash(pieces.data(), uint32_t(pieces.size())), plainHash(whole))
                << form.name << ", " << sizes.size() << " pieces, " << whole.size() << " bytes";
        }
    }
}

// What hashScanningValues hands its piece writer, and what the writer gives back.
struct ValuePieces {
    const uint8_t* palette;
    const uint8_t* trailer;
    uint32_t trailerBytes;
    uint64_t set[4];
};

// The 8-byte palette entries of the values in the set, consecutive ones in one piece (at most 128
// pieces), then the trailer.
uint32_t entriesOfValues(void* context, const uint64_t set[4], detail::HashPiece* more) {
    ValuePieces& pieces = *static_cast<ValuePieces*>(context);
    std::copy(set, set + 4, pieces.set);
    uint32_t count = 0;
    bool previous = false;
    for (uint32_t value = 0; value < 256; value++) {
        const bool used = (set[value / 64] >> (value % 64) & 1) != 0;
        if (used && previous) {
            more[count - 1].count += 8;
        } else if (used) {
            more[count++] = {pieces.palette + 8 * value, 8};
        }
        previous = used;
    }
    more[count++] = {pieces.trailer, pieces.trailerBytes};
    return count;
}

TEST(TMEMHasherTest, TexelsHashedWhileScannedHashAsTheirBytesLaidOut) {
    if (!detail::canHashScanningValues()) {
        GTEST_SKIP() << "this processor lacks AVX-512 BW, VBMI, GFNI or BITALG, which scanning while hashing needs";
    }
    // The scan takes its stripes from several passes: products over the first 512 bytes, lookups
    // from the start while they find every value, products again from where they do not. Value
    // mixes that take each, at lengths on both sides of a block and of those 512 bytes; the pieces
    // after the texels hold from 1 byte (the last stripe then comes from the texels) to 2 KiB. Each
    // also as rows of 32 bytes apart from one another, which the scan reads two to a stripe.
    enum class Mix { FewBelow64, FewAbove64, Many, NewValueLate, EvenInEveryLane };
    struct Case {
        uint32_t length;
        Mix mix;
        uint32_t trailerBytes;
    };
    const Case cases[] = {
        {256, Mix::FewBelow64, 1},       {512, Mix::FewBelow64, 12},
        {576, Mix::FewBelow64, 12},      {1024, Mix::FewBelow64, 12},
        {1088, Mix::FewAbove64, 12},     {2048, Mix::FewBelow64, 12},
        {2048, Mix::FewAbove64, 1},      {1024, Mix::Many, 12},
        {4096, Mix::Many, 12},           {1536, Mix::NewValueLate, 12},
        {4096, Mix::NewValueLate, 1},    {1024, Mix::EvenInEveryLane, 12},
        {2048, Mix::EvenInEveryLane, 1}, {64 * 17, Mix::NewValueLate, 12},
        {64 * 33, Mix::FewAbove64, 12},
    };
    const TMEM paletteBytes = patternTMEM(21);
    const TMEM trailer = patternTMEM(22);
    std::mt19937 random(23);
    for (const Case& c : cases) {
        for (int trial = 0; trial < 8; trial++) {
            std::vector<uint8_t> texels(c.length);
            const uint32_t values = c.mix == Mix::Many ? 200 : 1 + random() % 40;
            const uint32_t base = c.mix == Mix::FewAbove64 ? 64 + random() % 150 : 0;
            for (uint8_t& byte : texels) {
                byte = uint8_t(base + random() % values);
            }
            if (c.mix == Mix::NewValueLate) {
                // Past the products' first 512 bytes, one value not seen before.
                texels[512 + random() % (c.length - 512)] = uint8_t(values + random() % 100);
            } else if (c.mix == Mix::EvenInEveryLane) {
                // A value twice in one 8-byte lane and nowhere else: the products miss it.
                const uint32_t lane = 8 * (random() % (c.length / 8));
                texels[lane + random() % 4] = 250;
                texels[lane + 4 + random() % 4] = 250;
            }
            ValuePieces pieces = {paletteBytes.data(), trailer.data(), c.trailerBytes, {}};
            const uint64_t hash = detail::hashScanningValues(texels.data(), c.length, entriesOfValues, &pieces);
            uint64_t expectedSet[4] = {};
            for (uint8_t byte : texels) {
                expectedSet[byte / 64] |= uint64_t(1) << (byte % 64);
            }
            ASSERT_TRUE(std::equal(pieces.set, pieces.set + 4, expectedSet))
                << c.length << " bytes, mix " << int(c.mix) << ", trial " << trial;
            Bytes whole(texels.begin(), texels.end());
            for (uint32_t value = 0; value < 256; value++) {
                if ((expectedSet[value / 64] >> (value % 64) & 1) != 0) {
                    whole.insert(whole.end(), paletteBytes.begin() + 8 * value, paletteBytes.begin() + 8 * value + 8);
                }
            }
            whole.insert(whole.end(), trailer.begin(), trailer.begin() + c.trailerBytes);
            ASSERT_EQ(hash, plainHash(whole)) << c.length << " bytes, mix " << int(c.mix) << ", trial " << trial;
            // The same texels as rows of 32 bytes 40 to 64 bytes apart, other bytes between them,
            // each pair of rows a stripe.
            const uint32_t stride = 40 + 8 * uint32_t(trial % 4);
            std::vector<uint8_t> rows(c.length / 32 * stride);
            for (uint8_t& byte : rows) {
                byte = uint8_t(random());
            }
            for (uint32_t row = 0; row < c.length / 32; row++) {
                std::copy_n(texels.begin() + 32 * row, 32, rows.begin() + row * stride);
            }
            ValuePieces rowPieces = {paletteBytes.data(), trailer.data(), c.trailerBytes, {}};
            const uint64_t rowHash =
                detail::hashScanningRowPairs(rows.data(), stride, c.length / 64, entriesOfValues, &rowPieces);
            ASSERT_TRUE(std::equal(rowPieces.set, rowPieces.set + 4, expectedSet))
                << c.length << " bytes in rows " << stride << " apart, mix " << int(c.mix) << ", trial " << trial;
            ASSERT_EQ(rowHash, hash) << c.length << " bytes in rows " << stride << " apart, mix " << int(c.mix)
                                     << ", trial " << trial;
        }
    }
}

TEST(TMEMHasherTest, RowsThenPiecesHashAsTheirBytesLaidOut) {
    if (!detail::canHashPiecesLong()) {
        GTEST_SKIP() << "this processor lacks AVX2, which hashing pieces in place needs";
    }
    Bytes source;
    for (uint32_t seed = 20; seed < 22; seed++) {
        const TMEM part = patternTMEM(seed);
        source.insert(source.end(), part.begin(), part.end());
    }
    // Rows in one or two parts of 2048 bytes, then pieces: rows that are whole stripes, two to a
    // stripe (an odd count leaves half a stripe to the next part), other sizes; addresses that wrap
    // in the part; pieces too short for the last 64 bytes, which then come from the last rows.
    struct Case {
        const char* name;
        uint32_t parts;
        uint32_t start;
        uint32_t stride;
        uint32_t rowBytes;
        uint32_t rows;
        std::vector<uint32_t> pieces;
    };
    const Case cases[] = {
        {"rows of 64 bytes, one part", 1, 0, 72, 64, 24, {12}},
        {"rows of 64 bytes, two parts", 2, 40, 80, 64, 16, {12}},
        {"rows of 64 bytes wrapping in the part", 1, 1616, 72, 64, 20, {2048, 12}},
        {"rows of 128 bytes", 2, 8, 136, 128, 7, {128, 12}},
        {"rows of 32 bytes, even count", 1, 0, 40, 32, 32, {512, 12}},
        {"rows of 32 bytes, odd count in two parts", 2, 16, 48, 32, 9, {12}},
        {"rows of 32 bytes, one before the pieces", 1, 0, 40, 32, 11, {24, 8, 12}},
        {"rows of 30 bytes", 2, 8, 32, 30, 30, {12}},
        {"rows of 8 bytes: the last stripe from seven of them", 1, 1000, 24, 8, 40, {12}},
        {"rows of 100 bytes, a stripe straddling rows", 1, 0, 104, 100, 12, {40, 12}},
        {"one row of 1024 bytes: whole blocks", 1, 512, 1024, 1024, 1, {12}},
    };
    struct Form {
        const char* name;
        bool runs;
        uint64_t (*hash)(const detail::PieceRows&, const detail::HashPiece*, uint32_t);
    };
    const Form forms[] = {
        {"AVX2", true, detail::hashRowsAVX2},
        {"AVX-512", __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0,
         detail::hashRowsAVX512},
        {"dispatched", true, detail::hashRowsLong},
    };
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s rows hash: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (const Case& c : cases) {
            const detail::PieceRows rows = {
                {source.data(), source.data() + 2048}, c.parts, c.start, c.stride, 2047, c.rowBytes, c.rows};
            Bytes whole;
            for (uint32_t p = 0; p < c.parts; p++) {
                for (uint32_t row = 0; row < c.rows; row++) {
                    const uint32_t s = p * 2048 + ((c.start + row * c.stride) & 2047);
                    ASSERT_LE((c.start + row * c.stride) % 2048 + c.rowBytes, 2048u) << c.name;
                    whole.insert(whole.end(), source.begin() + s, source.begin() + s + c.rowBytes);
                }
            }
            std::vector<detail::HashPiece> pieces;
            uint32_t at = 4096;
            for (uint32_t count : c.pieces) {
                pieces.push_back({source.data() + at, count});
                whole.insert(whole.end(), source.begin() + at, source.begin() + at + count);
                at += count + 1 + count % 7;
            }
            EXPECT_EQ(form.hash(rows, pieces.data(), uint32_t(pieces.size())), plainHash(whole))
                << form.name << ", " << c.name;
        }
    }
}

// Each case: the hash of a texture against the bytes its rules select, listed by hand.
struct ListedCase {
    const char* name;
    TileDescriptor descriptor;
    uint16_t width;
    uint16_t height;
    uint32_t tlut;
    uint32_t version;
    Bytes (*expected)(const TMEM& tmem);
};

TEST(TextureHashTest, EdgeCasesHashTheListedBytes) {
    const TMEM tmem = patternTMEM(1);
    const ListedCase cases[] = {
        {"width 0 hashes one byte per row", tile(2, 2, 1, 10), 0, 3, 0, 2,
         [](const TMEM& t) {
             Bytes b = {t[80], t[88], t[96]};
             appendTrailer(b, 0, 3, 0, tile(2, 2, 1, 10));
             return b;
         }},
        {"line 0 is one run of one row", tile(0, 2, 0, 4), 16, 9, 0, 5,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 32, 64);
             appendTrailer(b, 16, 9, 0, tile(0, 2, 0, 4));
             return b;
         }},
        {"a wrapping run stops before its own start", tile(0, 2, 4, 125), 16, 200, 0, 1,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 1000, 4096);
             appendRange(b, t, 0, 1000);
             appendTrailer(b, 16, 200, 0, tile(0, 2, 4, 125));
             return b;
         }},
        {"RGBA32 one run: lower half, upper half, trailer", tile(0, 3, 2, 8), 8, 4, 0, 5,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 64, 128);
             appendRange(b, t, 2048 + 64, 2048 + 128);
             appendTrailer(b, 8, 4, 0, tile(0, 3, 2, 8));
             return b;
         }},
        {"YUV16 one run: U and V in the lower half, Y in the upper, a byte a texel each", tile(1, 2, 1, 8), 8, 4, 0, 5,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 64, 96);
             appendRange(b, t, 2048 + 64, 2048 + 96);
             appendTrailer(b, 8, 4, 0, tile(1, 2, 1, 8));
             return b;
         }},
        {"RGBA32 row by row: every lower row before the upper rows", tile(0, 3, 4, 0), 8, 2, 0, 4,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 0, 16);
             appendRange(b, t, 32, 48);
             appendRange(b, t, 2048, 2048 + 16);
             appendRange(b, t, 2048 + 32, 2048 + 48);
             appendTrailer(b, 8, 2, 0, tile(0, 3, 4, 0));
             return b;
         }},
        {"odd rows swap the halves of their last word (rest 6)", tile(0, 1, 2, 0), 14, 2, 0, 4,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 0, 14);  // row 0 as it lies
             appendRange(b, t, 16, 24); // row 1: its whole word
             appendRange(b, t, 24, 26); // then 2 bytes of the partial word's first half
             appendRange(b, t, 28, 32); // then the word's second half
             appendTrailer(b, 14, 2, 0, tile(0, 1, 2, 0));
             return b;
         }},
        {"odd rows with a rest of 3 take it from the word's second half", tile(0, 1, 2, 0), 3, 2, 0, 5,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 0, 3);
             appendRange(b, t, 20, 23);
             appendTrailer(b, 3, 2, 0, tile(0, 1, 2, 0));
             return b;
         }},
        {"a row that wraps continues at the start of its half", tile(0, 2, 8, 510), 16, 2, 0, 3,
         [](const TMEM& t) {
             Bytes b;
             appendRange(b, t, 4080, 4096);
             appendRange(b, t, 0, 16);
             appendRange(b, t, 48, 80);
             appendTrailer(b, 16, 2, 0, tile(0, 2, 8, 510));
             return b;
         }},
        {"CI8 version 5 with zero texels hashes palette entry 0", tile(2, 1, 0, 0), 16, 1, 0x8000, 5,
         [](const TMEM& t) {
             Bytes b(16, 0);
             appendRange(b, t, 2048, 2056);
             appendTrailer(b, 16, 1, 0x8000, tile(2, 1, 0, 0));
             return b;
         }},
    };
    for (const ListedCase& c : cases) {
        TMEM image = tmem;
        if (c.tlut != 0) {
            std::fill(image.begin(), image.begin() + 16, 0);
        }
        Bytes expected = c.expected(image);
        EXPECT_EQ(hashTMEM(image.data(), c.descriptor, c.width, c.height, c.tlut, c.version), plainHash(expected))
            << c.name;
        EXPECT_EQ(referenceHashedBytes(image.data(), c.descriptor, c.width, c.height, c.tlut, c.version), expected)
            << c.name;
    }
}

TEST(TextureHashTest, PaletteEntriesHashedByVersionFiveAreTheUsedOnes) {
    TMEM tmem = patternTMEM(2);
    // CI4 of 32 x 4 at word 0 whose bytes are all 0x21: indices 1 and 2 of palette 3.
    std::fill(tmem.begin(), tmem.begin() + 64, 0x21);
    const TileDescriptor ci4 = tile(2, 0, 2, 0, 3);
    Bytes expected(tmem.begin(), tmem.begin() + 64);
    const uint32_t palette = 2048 + 128 * 3;
    appendRange(expected, tmem, palette + 8, palette + 24);
    appendTrailer(expected, 32, 4, 0xC000, ci4);
    EXPECT_EQ(hashTMEM(tmem.data(), ci4, 32, 4, 0xC000, 5), plainHash(expected));

    // Entries never used change version 4 only; a used entry changes both.
    const uint64_t version4 = hashTMEM(tmem.data(), ci4, 32, 4, 0xC000, 4);
    const uint64_t version5 = hashTMEM(tmem.data(), ci4, 32, 4, 0xC000, 5);
    TMEM unusedChanged = tmem;
    unusedChanged[palette + 8 * 5] ^= 0xFF;
    EXPECT_EQ(hashTMEM(unusedChanged.data(), ci4, 32, 4, 0xC000, 5), version5);
    EXPECT_NE(hashTMEM(unusedChanged.data(), ci4, 32, 4, 0xC000, 4), version4);
    TMEM usedChanged = tmem;
    usedChanged[palette + 8 * 2 + 7] ^= 0xFF;
    EXPECT_NE(hashTMEM(usedChanged.data(), ci4, 32, 4, 0xC000, 5), version5);
    EXPECT_NE(hashTMEM(usedChanged.data(), ci4, 32, 4, 0xC000, 4), version4);
}

TEST(TextureHashTest, PalettedTexturesUseHalfTMEMFromVersionThree) {
    // A CI8 run of 256 bytes that starts 128 bytes before the palette area.
    TMEM tmem = patternTMEM(3);
    const TileDescriptor ci8 = tile(2, 1, 32, 240);
    Bytes version2(tmem.begin() + 1920, tmem.begin() + 2176);
    appendRange(version2, tmem, 2048, 4096);
    appendTrailer(version2, 256, 1, 0x8000, ci8);
    EXPECT_EQ(hashTMEM(tmem.data(), ci8, 256, 1, 0x8000, 2), plainHash(version2));
    Bytes version3(tmem.begin() + 1920, tmem.begin() + 2048);
    appendRange(version3, tmem, 0, 128);
    appendRange(version3, tmem, 2048, 4096);
    appendTrailer(version3, 256, 1, 0x8000, ci8);
    EXPECT_EQ(hashTMEM(tmem.data(), ci8, 256, 1, 0x8000, 3), plainHash(version3));
}

TEST(TextureHashTest, VersionsDifferOnlyWhereTheirRulesDo) {
    const TMEM tmem = patternTMEM(4);
    struct Case {
        const char* name;
        TileDescriptor descriptor;
        uint16_t width;
        uint16_t height;
        bool threeAndFourDiffer;
    };
    const Case cases[] = {
        {"one run", tile(0, 2, 4, 0), 16, 8, false},
        {"row by row, whole words", tile(0, 2, 8, 16), 16, 8, false},
        {"row by row, partial last word", tile(0, 1, 4, 16), 13, 8, true},
        {"row by row, 4-bit texels, partial word", tile(0, 0, 2, 3), 5, 6, true},
        {"RGBA32 row by row, whole words", tile(0, 3, 8, 0), 8, 4, false},
        {"RGBA32 row by row, partial last word", tile(0, 3, 8, 0), 6, 4, true},
        {"one row only", tile(0, 1, 4, 16), 13, 1, false},
    };
    for (const Case& c : cases) {
        const uint64_t three = hashTMEM(tmem.data(), c.descriptor, c.width, c.height, 0, 3);
        const uint64_t four = hashTMEM(tmem.data(), c.descriptor, c.width, c.height, 0, 4);
        const uint64_t five = hashTMEM(tmem.data(), c.descriptor, c.width, c.height, 0, 5);
        EXPECT_EQ(four, five) << c.name;
        EXPECT_EQ(three != four, c.threeAndFourDiffer) << c.name;
    }
}

TEST(TextureHashTest, TexelsAtAnotherAddressHashAlike) {
    TMEM first = patternTMEM(5);
    TMEM second = patternTMEM(6);
    // 16-bit 8 x 6 texels at a pitch of 24 bytes, at word 3 in one image and word 100 in the other.
    for (uint32_t i = 0; i < 6 * 24; i++) {
        second[800 + i] = first[24 + i];
    }
    // The palette area is the same in both.
    std::copy(first.begin() + 2048, first.end(), second.begin() + 2048);
    for (uint32_t version = 1; version <= 5; version++) {
        for (uint32_t tlut : {0u, 0x8000u}) {
            EXPECT_EQ(hashTMEM(first.data(), tile(2, 2, 3, 3), 8, 6, tlut, version),
                      hashTMEM(second.data(), tile(2, 2, 3, 100), 8, 6, tlut, version))
                << "version " << version << " tlut " << tlut;
        }
    }
}

// A texture and the arguments it is hashed with but its version, for tables checked against the
// reference model at several versions.
struct TextureCase {
    const char* name;
    TileDescriptor descriptor;
    uint16_t width;
    uint16_t height;
    uint32_t tlut;
};

template <size_t N>
void expectReferenceHashesAt(const TMEM& tmem, const TextureCase (&cases)[N],
                             std::initializer_list<uint32_t> versions) {
    for (const TextureCase& c : cases) {
        for (const uint32_t version : versions) {
            EXPECT_EQ(hashTMEM(tmem.data(), c.descriptor, c.width, c.height, c.tlut, version),
                      referenceHash(tmem.data(), c.descriptor, c.width, c.height, c.tlut, version))
                << c.name << ", version " << version;
        }
    }
}

TEST(TextureHashTest, ShortRowsMovedWholeHashOnlyTheirOwnBytes) {
    // Rows of up to 64 bytes may be copied by moves that reach past them; each case puts such a
    // move where it would read past the half or write past the staging buffer, or takes an odd
    // row's swapped word from inside it.
    const TextureCase cases[] = {
        {"13-byte rows ending 3 bytes before the end of TMEM", tile(0, 1, 2, 504), 13, 4, 0},
        {"RGBA32 rows of 40 bytes ending 8 bytes before the end of each half", tile(0, 3, 6, 250), 20, 3, 0},
        {"CI8 rows of 30 bytes, odd ones swapped, the last 2 bytes before the end of the lower half",
         tile(2, 1, 4, 136), 30, 30, 0x8000},
        {"rows of 3 bytes: the swapped rest from the word's second half", tile(0, 1, 1, 7), 3, 9, 0},
        {"rows of 7 bytes: three bytes kept, then the second half", tile(0, 1, 1, 7), 7, 9, 0},
        {"rows of 61 bytes", tile(0, 1, 8, 3), 61, 9, 0},
        {"629 rows of 13 bytes fill the staging buffer to 15 bytes before its end", tile(0, 1, 2, 0), 13, 629, 0},
        {"744 rows of 11 bytes fill it to 8 bytes before its end, four rows moved at once", tile(0, 1, 2, 0), 11, 744,
         0},
        {"RGBA32 rows of 22 bytes fill it to 8 bytes before its end", tile(0, 3, 4, 0), 11, 186, 0},
    };
    expectReferenceHashesAt(patternTMEM(8), cases, {3u, 5u});
}

TEST(TextureHashTest, EveryRowMoverCopiesTheBytesOfEachRow) {
    // Each vector form of the row staging against the rows' bytes: odd rows' partial last words
    // swapped or not, rows near the end of the half and of the output, both parities of the first
    // row. A form may stop early; the rows it reports copied must be right.
    struct Form {
        const char* name;
        bool runs;
        bool pairs;
        bool only32; // rows of 32 bytes only
        detail::RowsCopied (*copy)(uint8_t*, const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                                   uint32_t, uint32_t, uint32_t, bool);
    };
    const Form forms[] = {
        {"AVX2", __builtin_cpu_supports("avx2") != 0, false, false, detail::copyShortRowsAVX2},
        {"AVX-512 VBMI row pairs", __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0,
         true, false, detail::copyRowPairsVBMI},
        {"AVX-512 pairs of 32-byte rows", __builtin_cpu_supports("avx512f") != 0, true, true,
         [](uint8_t* out, const uint8_t* limit, const uint8_t* texels, uint32_t start, uint32_t stride, uint32_t mask,
            uint32_t, uint32_t row, uint32_t height, uint32_t half,
            bool) { return detail::copyRows32AVX512(out, limit, texels, start, stride, mask, row, height, half); }},
    };
    const TMEM tmem = patternTMEM(12);
    const uint32_t half = 2048;
    const auto rowByte = [&](uint32_t s, uint32_t i, bool odd, uint32_t rowBytes) {
        const uint32_t whole = rowBytes & ~7u;
        const uint32_t rest = rowBytes - whole;
        const uint32_t kept = rest >= 5 ? rest - 4 : 0;
        return odd && i >= whole + kept ? tmem[s + i + 4 - kept] : tmem[s + i];
    };
    std::mt19937 random(13);
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s row copy: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (int trial = 0; trial < 3000; trial++) {
            const uint32_t rowBytes = form.only32 ? 32 : 1 + random() % 32;
            const uint32_t stride = form.pairs && !form.only32
                                        ? rowBytes + random() % (65 - rowBytes - ((rowBytes + 7) & ~7u))
                                        : rowBytes + random() % 40;
            const uint32_t start = trial % 3 == 0 ? half - stride * (1 + random() % 6) - random() % 8 : random() % half;
            const uint32_t firstRow = random() % 3;
            const uint32_t height = firstRow + random() % 24;
            const bool swapsWords = (rowBytes & 7) != 0 && random() % 4 != 0;
            const uint32_t base = random() % 2 * half;
            std::vector<uint8_t> out(64 * 24 + 64, 0xA5);
            // Every fourth trial, room for only a few rows.
            const uint8_t* limit =
                trial % 4 == 1 ? out.data() + rowBytes * (random() % 8) + 64 : out.data() + out.size();
            const detail::RowsCopied copied = form.copy(out.data(), limit, tmem.data() + base, start, stride, half - 1,
                                                        rowBytes, firstRow, height, half, swapsWords);
            // Nothing written past the limit.
            ASSERT_TRUE(std::all_of(out.begin() + (limit - out.data()), out.end(), [](uint8_t b) { return b == 0xA5; }))
                << form.name << ": past the limit";
            ASSERT_GE(copied.row, firstRow) << form.name;
            ASSERT_LE(copied.row, height) << form.name;
            ASSERT_EQ(copied.end, out.data() + (copied.row - firstRow) * rowBytes) << form.name;
            if (limit == out.data() + out.size() && start + height * stride + 64 <= half) {
                // Far from both ends: every row, or every pair.
                ASSERT_EQ(copied.row, form.pairs ? height - (height - firstRow) % 2 : height) << form.name;
            }
            for (uint32_t row = firstRow; row < copied.row; row++) {
                const uint32_t s = (start + row * stride) & (half - 1);
                for (uint32_t i = 0; i < rowBytes; i++) {
                    ASSERT_EQ(out[(row - firstRow) * rowBytes + i],
                              rowByte(base + s, i, swapsWords && row % 2 == 1, rowBytes))
                        << form.name << ": row " << row << " byte " << i << " of " << rowBytes << ", stride " << stride;
                }
            }
        }
    }
}

// A texture and the arguments it is hashed with, for tables checked against the reference model.
struct ReferenceCase {
    const char* name;
    TileDescriptor descriptor;
    uint16_t width;
    uint16_t height;
    uint32_t tlut;
    uint32_t version;
};

template <size_t N>
void expectReferenceHashes(const TMEM& tmem, const ReferenceCase (&cases)[N]) {
    for (const ReferenceCase& c : cases) {
        EXPECT_EQ(hashTMEM(tmem.data(), c.descriptor, c.width, c.height, c.tlut, c.version),
                  referenceHash(tmem.data(), c.descriptor, c.width, c.height, c.tlut, c.version))
            << c.name;
    }
}

TEST(TextureHashTest, RunsReadInPlaceHashTheirBytes) {
    // Textures whose texels are one run of 1 KiB or more (in all), read in TMEM rather than staged:
    // runs that wrap, both halves, and palettes whose used entries come in many runs.
    const ReferenceCase cases[] = {
        {"1 KiB, the least read in place", tile(0, 2, 16, 0), 64, 8, 0, 5},
        {"a run that wraps in TMEM", tile(0, 2, 4, 500), 16, 64, 0, 5},
        {"a run that wraps to its own start", tile(0, 2, 4, 17), 16, 200, 0, 5},
        {"RGBA32 runs in both halves, wrapping", tile(0, 3, 16, 100), 64, 32, 0, 5},
        {"CI8 using every other palette entry", tile(2, 1, 8, 0), 64, 24, 0x8000, 5},
        {"CI8 with a run wrapping in the lower half", tile(2, 1, 8, 200), 64, 16, 0x8000, 5},
        {"CI8 in one run that ends inside a stripe", tile(2, 1, 7, 0), 60, 20, 0x8000, 5},
        {"CI4 using some entries of palette 5", tile(2, 0, 4, 0, 5), 64, 32, 0xC000, 5},
        {"CI8 hashing the whole palette (version 4)", tile(2, 1, 8, 0), 64, 24, 0x8000, 4},
        {"one run of version 1, though rows would not touch", tile(0, 2, 20, 0), 16, 40, 0, 1},
    };
    TMEM tmem = patternTMEM(10);
    for (uint32_t i = 0; i < 2048; i++) {
        tmem[i] = uint8_t(i % 3 == 0 ? 2 * (tmem[i] % 128) : tmem[i] % 7);
    }
    expectReferenceHashes(tmem, cases);
}

TEST(TextureHashTest, RowsReadInPlaceHashTheirBytes) {
    // Textures read row by row whose rows hold 1 KiB or more in all and make whole stripes of the
    // hash, alone or in pairs, are hashed where their rows lie unless a row wraps in its half or the
    // used palette entries are needed: cases on both sides of each of those edges.
    const ReferenceCase cases[] = {
        {"RGBA16 rows of 64 bytes", tile(0, 2, 9, 0), 32, 32, 0, 5},
        {"RGBA16 rows of 64 bytes, 1 KiB in all", tile(0, 2, 9, 3), 32, 16, 0, 5},
        {"RGBA16 rows of 64 bytes, one row short of 1 KiB", tile(0, 2, 9, 3), 32, 15, 0, 5},
        {"RGBA16 rows whose addresses wrap in TMEM, none across its end", tile(0, 2, 9, 458), 32, 20, 0, 5},
        {"RGBA16 rows, one across the end of TMEM", tile(0, 2, 9, 460), 32, 20, 0, 5},
        {"RGBA32 rows of 64 bytes in both halves", tile(0, 3, 10, 0), 32, 16, 0, 5},
        {"RGBA32 rows wrapping in each half, none across its end", tile(0, 3, 10, 226), 32, 16, 0, 5},
        {"RGBA32 rows, one across the end of each half", tile(0, 3, 10, 220), 32, 16, 0, 5},
        {"RGBA32 rows of 128 bytes", tile(0, 3, 18, 5), 64, 8, 0, 5},
        {"RGBA16 rows of 60 bytes, version 3", tile(0, 2, 8, 1), 30, 20, 0, 3},
        {"RGBA16 rows of 60 bytes, version 4: odd rows swap words", tile(0, 2, 8, 1), 30, 20, 0, 4},
        {"RGBA32 rows of 32 bytes, an even count in each half", tile(0, 3, 5, 9), 8, 34, 0, 5},
        {"RGBA32 rows of 32 bytes, an odd count in each half", tile(0, 3, 5, 9), 8, 33, 0, 5},
        {"CI8 rows of 32 bytes with the whole palette (version 4)", tile(2, 1, 5, 0), 32, 32, 0x8000, 4},
        {"CI8 rows of 32 bytes, an odd count", tile(2, 1, 5, 7), 32, 33, 0x8000, 4},
        {"CI8 rows of 32 bytes, the used entries (version 5)", tile(2, 1, 5, 0), 32, 32, 0x8000, 5},
        {"CI8 rows of 32 bytes, the used entries, one row short of 1 KiB", tile(2, 1, 5, 0), 32, 31, 0x8000, 5},
        {"CI8 rows of 32 bytes, the used entries, 17 stripes", tile(2, 1, 5, 3), 32, 34, 0x8000, 5},
        {"CI8 rows of 36 bytes, the used entries: odd rows swap words", tile(2, 1, 6, 1), 36, 32, 0x8000, 5},
        {"CI8 rows of 36 bytes, the used entries, not whole stripes", tile(2, 1, 6, 1), 36, 31, 0x8000, 5},
        {"CI4 rows of 64 bytes with palette 3 (version 3)", tile(2, 0, 9, 0, 3), 128, 20, 0x8000, 3},
        {"IA8 rows of 30 bytes, version 2", tile(3, 1, 4, 2), 30, 40, 0, 2},
    };
    TMEM tmem = patternTMEM(14);
    for (uint32_t i = 0; i < 2048; i++) {
        tmem[i] = uint8_t(i % 5 == 0 ? tmem[i] : tmem[i] % 9);
    }
    expectReferenceHashes(tmem, cases);
}

TEST(TextureHashTest, RowPairsStagedOnTheirOwnHashTheirBytes) {
    // Textures without a palette whose rows go two to 64 bytes are staged a pair at a time by a
    // path of their own on processors with AVX-512 VBMI, while the 64 bytes at each pair's first
    // row lie in the half: odd counts (the last pair's second row not hashed), each size of partial
    // last word, both halves, pairs ending at the end of the half and one word past it, rows that
    // wrap, and palette textures, which stay on the general path. Each under every version: the
    // first reads one run, the fourth brings the odd-row swap.
    const TextureCase cases[] = {
        {"IA8 rows of 30 bytes, an even count", tile(3, 1, 4, 0), 30, 30, 0},
        {"IA8 rows of 30 bytes, an odd count", tile(3, 1, 4, 9), 30, 29, 0},
        {"one row", tile(3, 1, 4, 9), 30, 1, 0},
        {"rows of 13 bytes: a partial word of 5", tile(4, 1, 3, 5), 13, 9, 0},
        {"rows of 11 bytes: a partial word of 3", tile(4, 1, 3, 5), 11, 10, 0},
        {"rows of 12 bytes: a partial word of 4", tile(4, 1, 2, 1), 12, 7, 0},
        {"rows of 7 bytes", tile(4, 1, 1, 1), 7, 9, 0},
        {"IA4 rows of 6 bytes", tile(3, 0, 1, 2), 12, 17, 0},
        {"rows of 20 bytes 40 apart: a pair fills 64 bytes", tile(4, 1, 5, 0), 20, 25, 0},
        {"128 rows of 31 bytes: all of TMEM", tile(4, 1, 4, 0), 31, 128, 0},
        {"the last pair ending at the end of TMEM", tile(3, 1, 4, 392), 30, 30, 0},
        {"the last pair ending at the end of TMEM, an odd count", tile(3, 1, 4, 392), 30, 29, 0},
        {"the last pair one word past the end of TMEM", tile(3, 1, 4, 393), 30, 30, 0},
        {"rows that wrap in TMEM", tile(3, 1, 4, 500), 30, 20, 0},
        {"RGBA32 rows of 16 bytes in both halves, an even count", tile(0, 3, 3, 7), 8, 20, 0},
        {"RGBA32 rows of 16 bytes in both halves, an odd count", tile(0, 3, 3, 7), 8, 21, 0},
        {"RGBA32 rows, the last pair ending at the end of each half", tile(0, 3, 3, 194), 8, 20, 0},
        {"RGBA32 rows, the last pair one word past the end of each half", tile(0, 3, 3, 195), 8, 20, 0},
        {"YUV16 rows of 20 bytes in both halves", tile(1, 2, 4, 3), 20, 15, 0},
        {"CI8 rows of 30 bytes with a palette", tile(2, 1, 4, 9), 30, 29, 0x8000},
    };
    TMEM tmem = patternTMEM(15);
    for (uint32_t i = 0; i < 2048; i++) {
        tmem[i] = uint8_t(i % 4 == 0 ? tmem[i] : tmem[i] % 11);
    }
    expectReferenceHashesAt(tmem, cases, {1u, 2u, 3u, 4u, 5u});
}

TEST(TextureHashTest, PalettePathsOfTheirOwnHashTheirBytes) {
    // Version 5's textures with a palette whose rows hold 32 bytes are read two rows to a stripe
    // and hashed as their values are scanned by a path of their own on processors with AVX-512
    // VBMI and GFNI, when their rows come in an even count of at least 8 and none wraps; so are,
    // with no stripes to put together, those in one run of whole stripes, 1 KiB or more, that does
    // not wrap. Cases on both sides of each of those edges, texels of 4 bits and of 16 and 32 bits
    // (split over both halves), and from one value to 200. Each under versions 4 and 5.
    struct Case {
        const char* name;
        TileDescriptor descriptor;
        uint16_t width;
        uint16_t height;
        uint32_t values; // distinct texel bytes, spread over 0 to 255
    };
    const Case cases[] = {
        {"CI8, 32 rows of 200 values", tile(2, 1, 6, 0), 32, 32, 200},
        {"CI8, 32 rows of 64 values", tile(2, 1, 5, 3), 32, 32, 64},
        {"CI8, 8 rows of one value: the fewest taken", tile(2, 1, 5, 3), 32, 8, 1},
        {"CI8, 6 rows of one value: under 240 bytes with the entry and the trailer", tile(2, 1, 5, 3), 32, 6, 1},
        {"CI8, 6 rows of 200 values", tile(2, 1, 5, 3), 32, 6, 200},
        {"CI8, an odd count", tile(2, 1, 5, 3), 32, 9, 200},
        {"CI8, the last row ending at the end of the half", tile(2, 1, 5, 217), 32, 8, 7},
        {"CI8, the last row one word past the end of the half", tile(2, 1, 5, 218), 32, 8, 7},
        {"CI4 rows of 32 bytes with palette 3", tile(2, 0, 5, 0, 3), 64, 16, 16},
        {"16-bit texels with a palette", tile(2, 2, 5, 1), 16, 16, 9},
        {"32-bit texels with a palette, split over both halves", tile(0, 3, 5, 2), 16, 16, 9},
        {"CI8 in one run of 1 KiB, 200 values", tile(2, 1, 4, 0), 32, 32, 200},
        {"CI8 in one run of the whole half, 64 values", tile(2, 1, 8, 0), 64, 32, 64},
        {"CI8 in one run of one value", tile(2, 1, 8, 0), 64, 32, 1},
        {"CI8 in one run of 960 bytes: under 1 KiB", tile(2, 1, 8, 0), 64, 15, 64},
        {"CI8 in one run ending at the end of the half", tile(2, 1, 8, 128), 64, 16, 9},
        {"CI8 in one run one word past the end of the half", tile(2, 1, 8, 129), 64, 16, 9},
        {"CI8 in one run that ends inside a stripe", tile(2, 1, 7, 0), 60, 20, 200},
        {"CI8 rows of 64 bytes 72 apart: not one run", tile(2, 1, 9, 0), 64, 17, 64},
        {"16-bit texels with a palette in one run", tile(2, 2, 8, 0), 32, 32, 9},
        {"32-bit texels with a palette in one run in each half", tile(0, 3, 8, 0), 32, 16, 9},
    };
    const TMEM pattern = patternTMEM(16);
    for (const Case& c : cases) {
        TMEM tmem = pattern;
        for (uint32_t i = 0; i < 4096; i++) {
            if (i < 2048 || c.descriptor.siz == 3) {
                tmem[i] = uint8_t(tmem[i] % c.values * 53);
            }
        }
        for (uint32_t version = 4; version <= 5; version++) {
            EXPECT_EQ(hashTMEM(tmem.data(), c.descriptor, c.width, c.height, 0x8000, version),
                      referenceHash(tmem.data(), c.descriptor, c.width, c.height, 0x8000, version))
                << c.name << ", version " << version;
        }
    }
}

TEST(TextureHashTest, MatchesTheByteByByteModel) {
    std::mt19937_64 random(0x5EED);
    auto pick = [&](uint32_t bound) { return uint32_t(random() % bound); };
    TMEM tmem;
    for (int iteration = 0; iteration < 10000; iteration++) {
        for (uint8_t& byte : tmem) {
            byte = uint8_t(random());
        }
        // Often only a few texel values, so version 5 hashes a part of the palette.
        if (pick(3) == 0) {
            const uint32_t values = 1 + pick(6);
            for (uint32_t i = 0; i < 2048; i++) {
                tmem[i] = uint8_t((tmem[i] % values) * 37);
            }
        }
        TileDescriptor descriptor;
        descriptor.fmt = uint8_t(pick(4) == 0 ? pick(5) : 0);
        descriptor.siz = uint8_t(pick(4));
        const uint32_t lineKind = pick(8);
        descriptor.line = uint16_t(lineKind == 0 ? 0 : lineKind < 6 ? pick(40) : pick(700));
        descriptor.tmem = uint16_t(pick(512));
        descriptor.palette = uint8_t(pick(16));
        const uint32_t widthKind = pick(16);
        const uint16_t width = uint16_t(widthKind == 0 ? 0 : widthKind < 14 ? 1 + pick(96) : pick(2048));
        const uint32_t heightKind = pick(32);
        const uint16_t height = uint16_t(heightKind == 0 ? 0 : heightKind < 30 ? 1 + pick(48) : pick(400));
        const uint32_t tluts[] = {0, 0x8000, 0xC000};
        const uint32_t tlut = tluts[pick(3)];
        const uint32_t version = 1 + pick(5);
        ASSERT_EQ(hashTMEM(tmem.data(), descriptor, width, height, tlut, version),
                  referenceHash(tmem.data(), descriptor, width, height, tlut, version))
            << "iteration " << iteration << ": fmt " << int(descriptor.fmt) << " siz " << int(descriptor.siz)
            << " line " << descriptor.line << " tmem " << descriptor.tmem << " palette " << int(descriptor.palette)
            << " " << width << " x " << height << " tlut " << tlut << " version " << version;
    }
}

} // namespace
} // namespace Vexil::test
