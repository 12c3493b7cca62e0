// The texture bridge and texture dumping: which draws queue uploads, the raw TMEM hash, and the dump
// files in a temporary folder (names, contents, the game-memory ranges of each load type). Ranges
// taken from game data that leave game memory or TMEM are not read: the AddressSanitizer run of
// .ci/run holds them to it, with game memory and TMEM in buffers of their exact size.
#include <gtest/gtest.h>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "temp_folder.h"
#include "texture_cache_fixture.h"
#include "vexil/texture_hash.h"
#include "vexil/texture_manager.h"
#include "zip_fixtures.h"

namespace Vexil::test {
namespace {

namespace fs = std::filesystem;

Bytes readBytes(const fs::path& path) {
    const std::string text = test_support::read_text(path);
    return Bytes(text.begin(), text.end());
}

// Sorts the bare file names because directory iteration has no fixed order. A caller comparing the
// result with a list has to write that list in the same order.
std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class TextureManagerTest : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        // The tests call runUploadBatch themselves, so what the manager queues stays in the queue
        // to be counted.
        makeCache(0, false);
        tmem = tmemImage(77);
        rdram.resize(0x10000);
        for (size_t i = 0; i < rdram.size(); i++) {
            // The page number i >> 8 is added because i * 7 alone repeats every 256 bytes. With
            // it, addresses a whole number of 256-byte pages apart hold different bytes: rdram[0]
            // is 0 and rdram[256] is 1, so a range read from the wrong page shows up.
            rdram[i] = uint8_t(i * 7 + (i >> 8));
        }
        loads.resize(TextureManager::LoadOperationCount);
        // state keeps raw pointers into these vectors, so they get their final size first. Tests
        // change elements in place; a later resize could leave state pointing at freed storage.
        state.rdram = rdram.data();
        state.rdramSize = rdram.size();
        state.tmem = tmem.data();
        state.lastLoadOperations = loads.data();
        dumpFolder = folder.path() / "dump";
        fs::create_directories(dumpFolder);
    }

    size_t queuedUploads() {
        std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
        return cache->uploadQueue.size();
    }

    // Goes from the hash to its slot and from there to the slot's entry in the access list, which
    // keeps the last use. The hash must be cached: at() throws for a missing one.
    uint64_t lastUseOf(uint64_t hash) {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        return cache->textureMap.accessIterators[cache->textureMap.hashMap.at(hash)]->lastUse;
    }

    // The hash is padded to 16 hex digits: 0xABC with ".tmem" gives 0000000000000abc.v5.tmem.
    fs::path dumped(uint64_t hash, const char* suffix) {
        char name[40];
        std::snprintf(name, sizeof(name), "%016llx.v5", static_cast<unsigned long long>(hash));
        return dumpFolder / (std::string(name) + suffix);
    }

    // A tile of 16 by 8 texels, 16 bits each. The corner fields hold quarter texels, so lrs 60 is
    // column 15 and lrt 28 is row 7; line counts 8-byte words, and 4 of them are the 32 bytes of
    // one row.
    static TileDescriptor drawnTile() {
        TileDescriptor tile;
        tile.fmt = 0;
        tile.siz = 2;
        tile.line = 4;
        tile.lrs = 60;
        tile.lrt = 28;
        return tile;
    }

    Bytes tmem;
    Bytes rdram;
    // Indexed by TMEM word address: a tile with tmem 2 uses loads[2], and the tests put the
    // palette's record at 256, the first word of TMEM's upper half.
    std::vector<LoadOperation> loads;
    TextureBridgeState state;
    TextureManager manager;
    test_support::TempFolder folder{"texture_dumps"};
    fs::path dumpFolder;
};

TEST_F(TextureManagerTest, EachTextureIsQueuedOnceUntilTheCacheEvictsIt) {
    const TileDescriptor tile = drawnTile();
    const uint64_t hash = manager.uploadTMEM(state, tile, *cache, 10, 16, 8, 0);
    EXPECT_EQ(hash, hashTMEM(tmem.data(), tile, 16, 8, 0, 5));
    EXPECT_EQ(manager.uploadTMEM(state, tile, *cache, 11, 16, 8, 0), hash);
    EXPECT_EQ(queuedUploads(), 1u);
    {
        std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
        const TextureUpload& upload = cache->uploadQueue[0];
        EXPECT_EQ(upload.bytesTMEM, tmem);
        EXPECT_TRUE(upload.decodeTMEM);
        EXPECT_EQ(upload.creationTime, 10u);
    }
    ASSERT_TRUE(cache->runUploadBatch());
    // A known hash is only marked used.
    manager.uploadTMEM(state, tile, *cache, 700, 16, 8, 0);
    EXPECT_EQ(queuedUploads(), 0u);
    EXPECT_EQ(lastUseOf(hash), 700u);

    // The cache still holds the texture here, so the upload queued next shows that the manager
    // goes by its own record of hashes. 0x5555 was never uploaded and has no effect.
    manager.removeHashes({hash, 0x5555});
    manager.uploadTMEM(state, tile, *cache, 800, 16, 8, 0);
    EXPECT_EQ(queuedUploads(), 1u);
}

TEST_F(TextureManagerTest, RawHashesCoverTheRangeAndItsPlaceAndUploadTheWholeImage) {
    const TileDescriptor zero;
    // Rebuilds the expected hash: the bytes of the range, cut off at 4096, then offset and length
    // as little-endian 16-bit values. The length appended is the requested one, not the cut one:
    // 3968 and 256 hash 128 TMEM bytes followed by 80 0F 00 01.
    const auto rawHash = [&](uint16_t offset, uint16_t length) {
        Bytes bytes(tmem.begin() + std::min<size_t>(offset, 4096),
                    tmem.begin() + std::min<size_t>(size_t(offset) + length, 4096));
        bytes.push_back(uint8_t(offset));
        bytes.push_back(uint8_t(offset >> 8));
        bytes.push_back(uint8_t(length));
        bytes.push_back(uint8_t(length >> 8));
        return XXH3_64bits(bytes.data(), bytes.size());
    };
    const uint64_t whole = manager.uploadRawTMEM(state, zero, *cache, 1, 0, 4096, 32, 32, 0);
    EXPECT_EQ(whole, rawHash(0, 4096));
    const uint64_t palette = manager.uploadRawTMEM(state, zero, *cache, 1, 2048, 256, 0, 0, 0);
    EXPECT_EQ(palette, rawHash(2048, 256));
    // Only the offset, or only the length, differs: so do the hashes.
    EXPECT_NE(manager.uploadRawTMEM(state, zero, *cache, 1, 2056, 256, 0, 0, 0), palette);
    EXPECT_NE(manager.uploadRawTMEM(state, zero, *cache, 1, 2048, 248, 0, 0, 0), palette);
    // The last 4-bit palette's range runs 128 bytes past TMEM; only what lies inside is read.
    EXPECT_EQ(manager.uploadRawTMEM(state, zero, *cache, 1, 3968, 256, 0, 0, 0), rawHash(3968, 256));

    std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
    ASSERT_EQ(cache->uploadQueue.size(), 5u);
    for (const TextureUpload& upload : cache->uploadQueue) {
        EXPECT_EQ(upload.bytesTMEM, tmem);
        EXPECT_FALSE(upload.decodeTMEM);
        EXPECT_EQ(upload.tlut, 0u);
    }
}

TEST_F(TextureManagerTest, UseHashRegistersWithoutPixelsAndNeverDumps) {
    state.dumpDirectory = dumpFolder;
    // The dump folder is set, so the empty folder at the end comes from useHash itself and not
    // from dumping being off.
    manager.useHash(state, *cache, 5, 64, 32, 0xABCDEF);
    manager.useHash(state, *cache, 6, 64, 32, 0xABCDEF);
    ASSERT_EQ(queuedUploads(), 1u);
    EXPECT_TRUE(cache->uploadQueue[0].bytesTMEM.empty());
    EXPECT_EQ(cache->uploadQueue[0].width, 64u);
    EXPECT_TRUE(folderContents(dumpFolder).empty());
}

TEST_F(TextureManagerTest, DumpsAreWrittenOnceWhileDumpingStaysOn) {
    const TileDescriptor tile = drawnTile();
    manager.uploadTMEM(state, tile, *cache, 1, 16, 8, 0);
    EXPECT_TRUE(folderContents(dumpFolder).empty());

    state.dumpDirectory = dumpFolder;
    // The hash has been known since the upload at time 1, yet the file appears only now: whether a
    // texture was dumped is tracked apart from whether it was queued.
    const uint64_t hash = manager.uploadTMEM(state, tile, *cache, 2, 16, 8, 0);
    EXPECT_EQ(readBytes(dumped(hash, ".tmem")), tmem);
    // With the file gone, a second write could not go unnoticed. Its absence after the next upload
    // shows that the folder's contents do not decide what is dumped.
    fs::remove(dumped(hash, ".tmem"));
    manager.uploadTMEM(state, tile, *cache, 3, 16, 8, 0);
    EXPECT_FALSE(fs::exists(dumped(hash, ".tmem")));

    // Stopping and starting again dumps every texture again.
    state.dumpDirectory.clear();
    state.dumpDirectory = dumpFolder;
    // No manager call runs between the two assignments of the folder, so emptying this set is what
    // makes the hash count as not yet dumped.
    manager.dumpedHashSet.clear();
    manager.uploadTMEM(state, tile, *cache, 4, 16, 8, 0);
    EXPECT_TRUE(fs::exists(dumped(hash, ".tmem")));
}

TEST_F(TextureManagerTest, DumpFilesDescribeTheLoadAndTheTile) {
    state.dumpDirectory = dumpFolder;
    TileDescriptor tile = drawnTile();
    tile.tmem = 2;
    LoadOperation& load = loads[2];
    load.type = LoadOperationType::Tile;
    // The fields are address, fmt, siz and width. The load tile's corners below are in quarter
    // texels: columns 2 to 17, rows 3 to 7.
    load.texture = {0x1000, 0, 2, 64};
    load.tile.siz = 2;
    load.tile.uls = 2 << 2;
    load.tile.ult = 3 << 2;
    load.tile.lrs = 17 << 2;
    load.tile.lrt = 7 << 2;
    manager.dumpTexture(0xABC, state, tile, 16, 5, 0x8000);

    // Rows of 64 16-bit texels are 128 bytes; the load starts 2 texels and 3 rows in and covers 5 rows.
    const uint32_t start = 0x1000 + 4 + 3 * 128;
    EXPECT_EQ(readBytes(dumpFolder / "0000000000000abc.v5.rice.rdram"),
              Bytes(rdram.begin() + start, rdram.begin() + start + 640));
    EXPECT_EQ(test_support::read_text(dumpFolder / "0000000000000abc.v5.tile.json"), R"({
    "height": 5,
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 0,
        "line": 4,
        "lrs": 60,
        "lrt": 28,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 2,
        "tmem": 2,
        "uls": 0,
        "ult": 0
    },
    "tlut": "RGBA16",
    "width": 16
}
)");
    EXPECT_EQ(test_support::read_text(dumpFolder / "0000000000000abc.v5.rice.json"), R"({
    "texture": {
        "address": 4096,
        "fmt": 0,
        "siz": 2,
        "width": 64
    },
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 0,
        "line": 0,
        "lrs": 68,
        "lrt": 28,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 2,
        "tmem": 0,
        "uls": 8,
        "ult": 12
    },
    "type": "Tile"
}
)");
    // The palette's load record (never written here: an empty TLUT-less record) still has its
    // description; its range is one 8-byte entry at address 0.
    EXPECT_EQ(readBytes(dumpFolder / "0000000000000abc.v5.rice.palette.rdram"),
              Bytes(rdram.begin(), rdram.begin() + 8));
    EXPECT_TRUE(fs::exists(dumpFolder / "0000000000000abc.v5.rice.palette.json"));
}

TEST_F(TextureManagerTest, WhichFilesADumpWrites) {
    state.dumpDirectory = dumpFolder;
    struct Case {
        const char* name;
        LoadOperationType loadType;
        uint16_t height;
        uint32_t tlut;
        std::vector<std::string> suffixes;
        const char* tlutText;
    };
    // The suffix lists are written in sorted order, because expected is compared with the sorted
    // folder contents without being sorted itself.
    const std::vector<std::string> all = {".rice.json",  ".rice.palette.json", ".rice.palette.rdram",
                                          ".rice.rdram", ".tile.json",         ".tmem"};
    // The palette files depend on tlut being nonzero, the text on its value: 0x4000 writes them
    // but is named None. In the last case the load's own files are left out, while the tile's
    // description and the TMEM image remain.
    const Case cases[] = {
        {"no palette", LoadOperationType::Tile, 8, 0, {".rice.json", ".rice.rdram", ".tile.json", ".tmem"}, "None"},
        {"palette bits without a palette format", LoadOperationType::Tile, 8, 0x4000, all, "None"},
        {"IA16 palette", LoadOperationType::Tile, 8, 0xC000, all, "IA16"},
        {"a TLUT load drawn 0 rows high", LoadOperationType::TLUT, 0, 0, {".tile.json", ".tmem"}, "None"},
    };
    uint64_t hash = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& entry : fs::directory_iterator(dumpFolder)) {
            fs::remove(entry.path());
        }
        loads[0].type = c.loadType;
        loads[0].texture = {0x100, 0, 2, 16};
        loads[256].type = LoadOperationType::TLUT;
        loads[256].texture = {0x2000, 0, 2, 16};
        loads[256].tile.lrs = 15 << 2;
        manager.dumpTexture(hash, state, drawnTile(), 16, c.height, c.tlut);
        std::vector<std::string> expected;
        for (const std::string& suffix : c.suffixes) {
            expected.push_back(dumped(hash, suffix.c_str()).filename().string());
        }
        EXPECT_EQ(folderContents(dumpFolder), expected);
        EXPECT_NE(
            test_support::read_text(dumped(hash, ".tile.json")).find(std::string("\"tlut\": \"") + c.tlutText + "\""),
            std::string::npos);
        if (c.tlut != 0) {
            // 16 entries of 8 bytes from the palette image.
            EXPECT_EQ(readBytes(dumped(hash, ".rice.palette.rdram")),
                      Bytes(rdram.begin() + 0x2000, rdram.begin() + 0x2000 + 128));
        }
        hash++;
    }
}

TEST_F(TextureManagerTest, BlockLoadsSpanTheDrawnRowsAtTheTilePitch) {
    state.dumpDirectory = dumpFolder;
    LoadOperation& load = loads[0];
    load.type = LoadOperationType::Block;
    load.texture = {0x400, 0, 2, 32};
    load.tile.siz = 2;
    load.tile.lrs = 255; // 256 texels: 512 bytes
    TileDescriptor tile = drawnTile();
    tile.line = 32; // 256 bytes a row, above the image's 64 and the drawn 32
    // The pitch is 32 * 8 = 256 bytes, and 4 rows of it make 1024, more than the 512 bytes of the
    // load. The larger length is the one expected.
    manager.dumpTexture(0x1, state, tile, 16, 4, 0);
    EXPECT_EQ(readBytes(dumped(0x1, ".rice.rdram")), Bytes(rdram.begin() + 0x400, rdram.begin() + 0x400 + 1024));

    // Now 4 rows need 128 bytes at the tile's pitch, or 256 at the image's. Both are below the
    // load's 512, which then sets the length.
    tile.line = 4;
    manager.dumpTexture(0x2, state, tile, 16, 4, 0);
    EXPECT_EQ(readBytes(dumped(0x2, ".rice.rdram")).size(), 512u);
}

TEST_F(TextureManagerTest, RangesOutsideGameMemoryAreNotRead) {
    state.dumpDirectory = dumpFolder;
    struct Case {
        const char* name;
        LoadOperation load;
    };
    LoadOperation wrapped; // lrs below uls: the length wraps to almost 4 GiB
    wrapped.type = LoadOperationType::Block;
    wrapped.texture = {0x100, 0, 2, 32};
    wrapped.tile.siz = 2;
    wrapped.tile.uls = 8;
    wrapped.tile.lrs = 0;
    LoadOperation pastTheEnd; // starts inside, ends 16 bytes past the end
    pastTheEnd.type = LoadOperationType::Tile;
    // Rows 0 to 7 of 128 bytes make 1024 bytes; from 64528 they end at 65552, while rdram ends at
    // 65536.
    pastTheEnd.texture = {uint32_t(0x10000 - 128 * 8 + 16), 0, 2, 64};
    pastTheEnd.tile.lrt = 7 << 2;
    LoadOperation farAway;
    farAway.type = LoadOperationType::Tile;
    farAway.texture = {0xFFFFFF00u, 0, 2, 64};
    const Case cases[] = {{"a wrapped block length", wrapped},
                          {"a range past the end", pastTheEnd},
                          {"an address past the end", farAway}};
    uint64_t hash = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loads[0] = c.load;
        // The same record serves as the palette's, so the palette's range is worked out from it
        // too. The descriptions have to be written even when the bytes they describe are not.
        loads[256] = c.load;
        manager.dumpTexture(hash, state, drawnTile(), 16, 8, 0x8000);
        EXPECT_FALSE(fs::exists(dumped(hash, ".rice.rdram")));
        EXPECT_TRUE(fs::exists(dumped(hash, ".rice.json")));
        EXPECT_TRUE(fs::exists(dumped(hash, ".tile.json")));
        hash++;
    }
    // Load records are looked up only inside their table.
    TileDescriptor beyond = drawnTile();
    // TMEM has 512 words, so word 600 has no record. With 4-bit texels the palette number picks
    // the palette's record, and 20 lies beyond the last palette, 15: 256 + 20 * 16 is 576.
    beyond.tmem = 600;
    beyond.siz = 0;
    beyond.palette = 20;
    manager.dumpTexture(0x99, state, beyond, 16, 8, 0x8000);
    EXPECT_TRUE(fs::exists(dumped(0x99, ".tmem")));
    EXPECT_TRUE(fs::exists(dumped(0x99, ".tile.json")));
    EXPECT_FALSE(fs::exists(dumped(0x99, ".rice.json")));
    EXPECT_FALSE(fs::exists(dumped(0x99, ".rice.palette.json")));
}

TEST_F(TextureManagerTest, RawUploadsDumpOnlyDrawableSizes) {
    state.dumpDirectory = dumpFolder;
    const TileDescriptor tile = drawnTile();
    struct Case {
        uint16_t width;
        uint16_t height;
        bool dumped;
    };
    // Both sides must lie between 1 and 4096 for a dump; the cases stand on each limit and one
    // step outside it.
    const Case cases[] = {{0, 8, false},    {8, 0, false}, {4097, 8, false},
                          {8, 4097, false}, {1, 1, true},  {4096, 4096, true}};
    uint16_t offset = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const uint64_t hash = manager.uploadRawTMEM(state, tile, *cache, 1, offset, 8, c.width, c.height, 0);
        // The raw hash covers the range but not the drawn size, so each case needs an offset of
        // its own to get a new hash and new file names.
        offset += 8;
        EXPECT_EQ(fs::exists(dumped(hash, ".tmem")), c.dumped);
        EXPECT_EQ(fs::exists(dumped(hash, ".tile.json")), c.dumped);
    }
}

} // namespace
} // namespace Vexil::test
