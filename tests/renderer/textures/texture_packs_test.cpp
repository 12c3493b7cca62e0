// Pack loading, unloading, lookups, streaming and editing on the recording device, over folder and
// zip packs the tests write: which lists make an editable single folder, a pack that cannot be
// opened, databases that give no index, precedence between packs and hash versions, the order the
// stream workers serve requests in, the statistics, saving, and clearing while work is queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "low_mip_fixtures.h"
#include "temp_folder.h"
#include "texture_cache_fixture.h"
#include "vexil/texture_hash.h"
#include "zip_fixtures.h"

namespace Vexil::test {
namespace {

namespace fs = std::filesystem;

class TexturePackTest : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        // One stream worker makes the order in which requests are served predictable. A test that
        // needs more workers calls makeCache again.
        makeCache(1, false);
    }

    // Packs of one test need different names: a second call with the same name writes into the
    // same folder and leaves the files already there.
    fs::path writePack(const std::string& name, const std::vector<PackFile>& files) {
        const fs::path root = folder.path() / name;
        fs::create_directories(root);
        writeFolderPack(root, files);
        return root;
    }

    // Takes the same file list as writePack, so a test can offer one pack both as a folder and as
    // an archive.
    fs::path writeZipPack(const std::string& name, const std::vector<PackFile>& files) {
        std::vector<zip_fixtures::Member> members;
        for (const PackFile& file : files) {
            members.push_back({file.path, file.bytes, zip_fixtures::Method::Deflate});
        }
        const fs::path path = folder.path() / name;
        zip_fixtures::write_zip(path, members);
        return path;
    }

    // The position in paths becomes the pack index used by resolvedPaths, packHashVersions and the
    // stream requests. Each call replaces the packs loaded before instead of adding to them.
    bool load(const std::vector<fs::path>& paths) {
        std::vector<ReplacementDirectory> directories;
        for (const fs::path& path : paths) {
            directories.push_back({path, ""});
        }
        return cache->loadReplacementDirectories(directories);
    }

    // The count includes requests that gave no image. It has a mutex of its own, so a test can
    // poll it while holding uploadQueueMutex.
    uint64_t streamLoadCount() {
        std::lock_guard<std::mutex> lock(cache->streamStatsMutex);
        return cache->streamLoadCount;
    }

    // Puts a request for pack 0 straight into the queue, without a database entry or a lookup. The
    // lock ends before notify_all, so a woken worker does not run into a mutex this thread still
    // holds.
    void pushStreamRequest(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(cache->streamMutex);
            cache->streamQueue.push_back({0, path, false});
        }
        cache->streamCondition.notify_all();
    }

    // A live view taken without a lock: later loads, edits and clears show through it. A test that
    // compares before and after has to copy what it needs first.
    const ReplacementMap& packs() { return cache->textureMap.replacementMap; }

    test_support::TempFolder folder{"texture_packs"};
};

TEST_F(TexturePackTest, OnlyAListOfOneFolderIsEditable) {
    const std::vector<PackFile> files = {{"vexil.json", databaseJSON({{0x10, "a.png"}})}, {"a.png", pngImage(4, 4, 1)}};
    const fs::path pack = writePack("pack", files);
    const fs::path second = writePack("second", files);
    const fs::path zip = writeZipPack("pack.qpz", files);
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        bool single;
    };
    // What counts is the length of the list, not the number of different folders: the same folder
    // given twice cannot be edited either.
    const Case cases[] = {
        {"one folder", {pack}, true},
        {"the same folder twice", {pack, pack}, false},
        {"two folders", {pack, second}, false},
        {"one archive", {zip}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(c.paths));
        EXPECT_EQ(packs().singleDirectory, c.single);
        EXPECT_TRUE(cache->hasReplacement(0x10));
        // The edit is made in memory and not saved, so the load of the next case has to drop it.
        // If it survived, 0x20 would still be found under the lists that refuse the edit.
        EXPECT_EQ(cache->addReplacement(0x20, "a.png", ReplacementShift::None), c.single);
        EXPECT_EQ(cache->hasReplacement(0x20), c.single);
    }
}

TEST_F(TexturePackTest, APackThatCannotBeOpenedFailsTheLoadAndLeavesNothingLoaded) {
    const fs::path pack =
        writePack("pack", {{"vexil.json", databaseJSON({{0x10, "a.png"}})}, {"a.png", pngImage(4, 4, 1)}});
    zip_fixtures::write_file(folder.path() / "broken.qpz", zip_fixtures::text("not a zip archive"));
    struct Case {
        const char* name;
        fs::path second;
        const char* message;
        bool alone; // nothing else is printed (the archive reader prints the step that failed first)
    };
    const Case cases[] = {
        {"a missing path", folder.path() / "missing", "Failed to identify what type of filesystem the path is.\n",
         true},
        {"a damaged archive", folder.path() / "broken.qpz", "Failed to load file system as a pack for replacements.\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good pack is loaded on its own first and then stands first in the failing list. The
        // checks after the failure thus cover both what an earlier load left and what the failing
        // one had already taken in.
        ASSERT_TRUE(load({pack}));
        ASSERT_TRUE(cache->hasReplacement(0x10));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load({pack, c.second}));
        const std::string printed = testing::internal::GetCapturedStderr();
        if (c.alone) {
            EXPECT_EQ(printed, c.message);
        } else {
            EXPECT_TRUE(printed.size() >= strlen(c.message) &&
                        printed.compare(printed.size() - strlen(c.message), std::string::npos, c.message) == 0)
                << printed;
        }
        EXPECT_FALSE(cache->hasReplacement(0x10));
        EXPECT_TRUE(packs().resolvedPaths.empty());
        EXPECT_TRUE(packs().hashVersions.empty());
        EXPECT_TRUE(packs().directories.empty());
        EXPECT_FALSE(packs().singleDirectory);
    }
}

TEST_F(TexturePackTest, DatabasesThatGiveNoIndexLeaveTheOtherPacksAndTheLowMipCache) {
    Bytes lowMips;
    appendLowMipRecord(lowMips, rgbaRecord("small.png"), 3);
    const fs::path good =
        writePack("good", {{"vexil.json", databaseJSON({{0x10, "a.png"}})}, {"a.png", pngImage(4, 4, 1)}});
    struct Case {
        const char* name;
        std::vector<PackFile> database;
        const char* message;
    };
    const std::string broken = "{\"textures\": [";
    // A hash version of 6 or 0 is passed over in silence, while a database that does not parse
    // prints one line. An empty message stands for no output at all.
    const Case cases[] = {
        {"no database", {}, ""},
        {"hash version 6", {{"vexil.json", databaseJSON({{0x20, "b.png"}}, 6)}}, ""},
        {"hash version 0", {{"vexil.json", databaseJSON({{0x20, "b.png"}}, 0)}}, ""},
        {"not JSON", {{"vexil.json", Bytes(broken.begin(), broken.end())}}, "JSON parsing error: "},
        {"a key of the wrong type", {{"vexil.json", zip_fixtures::text("{\"textures\": 5}")}}, "JSON parsing error: "},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PackFile> files = c.database;
        files.push_back({"b.png", pngImage(4, 4, 2)});
        // The low mip cache lies in the pack whose database gives no index, and it has to be taken
        // in all the same.
        files.push_back({"vexil-low-mip-cache.bin", lowMips});
        const fs::path pack = writePack("pack" + std::to_string(index++), files);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(load({good, pack}));
        const std::string printed = testing::internal::GetCapturedStderr();
        if (*c.message == 0) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        }
        EXPECT_TRUE(cache->hasReplacement(0x10));
        EXPECT_FALSE(cache->hasReplacement(0x20));
        // packHashVersions keeps one entry per pack, with 0 for a pack without an index, so its
        // positions still match the list of packs. hashVersions names only the versions some pack
        // uses.
        EXPECT_EQ(packs().packHashVersions, (std::vector<uint32_t>{5, 0}));
        EXPECT_EQ(packs().hashVersions, std::vector<uint32_t>{5});
        EXPECT_EQ(packs().lowMipTextures.count("small.png"), 1u);
    }
}

TEST_F(TexturePackTest, ADamagedLowMipCacheIsReportedAndTheLoadGoesOn) {
    const fs::path pack =
        writePack("pack", {{"vexil.json", databaseJSON({{0x10, "a.png"}})},
                           {"a.png", pngImage(4, 4, 1)},
                           {"vexil-low-mip-cache.bin", zip_fixtures::text("LOMC and nothing after it")}});
    // The damaged file costs the pack only its low mips: the load still succeeds and the index
    // from the same folder is kept.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load({pack}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load low mip cache.\n");
    EXPECT_TRUE(packs().lowMipTextures.empty());
    EXPECT_TRUE(cache->hasReplacement(0x10));
}

TEST_F(TexturePackTest, LaterPacksWinAndEachPackIsSearchedUnderItsOwnHashVersion) {
    const Bytes tmem = tmemImage(11);
    // Rows of 13 bytes 32 bytes apart are hashed row by row, and version 3 reads the odd rows'
    // partial last words as TMEM holds them.
    TileDescriptor tile;
    tile.siz = 1;
    tile.line = 4;
    tile.tmem = 16;
    const uint64_t key = hashTMEM(tmem.data(), tile, 13, 8, 0, 5);
    const uint64_t oldKey = hashTMEM(tmem.data(), tile, 13, 8, 0, 3);
    // The cases below rest on the two versions disagreeing for this tile. With equal hashes,
    // nothing would show which version a pack was searched under.
    ASSERT_NE(key, oldKey);
    const fs::path current = writePack(
        "current", {{"vexil.json", databaseJSON({{key, "current.png"}})}, {"current.png", pngImage(8, 8, 1)}});
    const fs::path old =
        writePack("old", {{"vexil.json", databaseJSON({{oldKey, "old.png"}}, 3)}, {"old.png", pngImage(16, 16, 2)}});

    struct Case {
        const char* name;
        std::vector<fs::path> packs;
        uint64_t filterHash;
        const char* found; // null: nothing
    };
    // A filter hash of 0 means no filter. The two filtered cases that find something put the
    // wanted pack first, where it would lose to the later one, so the result can only come from
    // the filter.
    const Case cases[] = {
        {"the old pack last", {current, old}, 0, "old.png"},
        {"the current pack last", {old, current}, 0, "current.png"},
        {"filtered by the current hash", {current, old}, key, "current.png"},
        {"filtered by the old hash", {old, current}, oldKey, "old.png"},
        {"filtered by another hash", {old, current}, 0x1234, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(c.packs));
        std::vector<ReplacementResolvedPath> results;
        {
            std::lock_guard<std::mutex> lock(cache->textureMapMutex);
            cache->findReplacement(key, 13, 8, 0, tile, tmem, true, results, c.filterHash);
        }
        ASSERT_EQ(results.size(), c.found != nullptr ? 1u : 0u);
        if (c.found != nullptr) {
            EXPECT_EQ(results[0].relativePath, c.found);
            // The lookup names the cached texture, whatever hash its pack knows it by.
            EXPECT_EQ(results[0].hash, key);
        }
    }

    // A texture found through an older hash version takes its replacement in the batch, while the
    // RDP's question is answered for the given hash only.
    ASSERT_TRUE(load({old}));
    EXPECT_FALSE(cache->hasReplacement(key));
    EXPECT_TRUE(cache->hasReplacement(oldKey));
    cache->queueUpload(key, 1, tmem.data(), 4096, 13, 8, 0, tile, true);
    ASSERT_TRUE(cache->runUploadBatch());
    ASSERT_NE(replacementOf(key), nullptr);
    // 16 is the width of old.png; the uploaded texture itself is 13 wide.
    EXPECT_EQ(replacementOf(key)->width, 16u);
}

TEST_F(TexturePackTest, TheNewestStreamRequestIsServedFirst) {
    EXPECT_EQ(cache->getAverageStreamLoadTime(), 0u);
    std::vector<PackFile> files = {{"vexil.json", databaseJSON({})}};
    for (const char* name : {"x.png", "a.png", "b.png", "c.png"}) {
        files.push_back({name, pngImage(4, 4, uint8_t(name[0]))});
    }
    ASSERT_TRUE(load({writePack("pack", files)}));
    {
        // The only worker reads x, then waits to hand it over while the others are queued.
        std::unique_lock<std::mutex> hold(cache->uploadQueueMutex);
        pushStreamRequest("x.png");
        // The worker counts a load before it needs uploadQueueMutex, so a count of 1 means x has
        // been read. Queued any earlier, one of the other requests could be taken ahead of it.
        ASSERT_TRUE(eventually([&] { return streamLoadCount() == 1; }));
        pushStreamRequest("a.png");
        pushStreamRequest("b.png");
        pushStreamRequest("c.png");
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
        return cache->streamResults.size() == 4;
    }));
    std::vector<std::string> served;
    for (const StreamResult& result : cache->streamResults) {
        served.push_back(result.relativePath);
        EXPECT_FALSE(result.preload);
    }
    // x was already taken when the others arrived. They were pushed as a, b, c and come back as c,
    // b, a.
    EXPECT_EQ(served, (std::vector<std::string>{"x.png", "c.png", "b.png", "a.png"}));

    // A request for a missing file is timed and dropped.
    pushStreamRequest("missing.png");
    ASSERT_TRUE(eventually([&] { return streamLoadCount() == 5; }));
    // The count rises before the worker is done with a request, so the test waits for the worker
    // before it reads streamResults without the lock.
    cache->waitForStreamThreads(false);
    EXPECT_EQ(cache->streamResults.size(), 4u);
}

TEST_F(TexturePackTest, SavingKeepsThePreviousDatabaseAsTheBackup) {
    struct Case {
        const char* name;
        bool database;
        bool backup;
    };
    const Case cases[] = {
        {"database and backup", true, true}, {"database only", true, false}, {"no database", false, false}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PackFile> files = {{"a.png", pngImage(4, 4, 1)}};
        if (c.database) {
            files.push_back({"vexil.json", databaseJSON({{0x10, "a.png"}})});
        }
        if (c.backup) {
            files.push_back({"vexil.json.old", zip_fixtures::text("old backup")});
        }
        const fs::path pack = writePack("pack" + std::to_string(index++), files);
        // Read before the edit and the save, since this is the text the backup has to hold
        // afterwards.
        const std::string previous = test_support::read_text(pack / "vexil.json");
        ASSERT_TRUE(load({pack}));
        ASSERT_TRUE(cache->addReplacement(0xBEEF, "a.png", ReplacementShift::None));
        ASSERT_TRUE(cache->saveReplacementDatabase());

        // The saved file has to match, byte for byte, what the database in memory writes.
        std::ostringstream expected;
        ASSERT_TRUE(packs().database.writeJSON(expected));
        EXPECT_EQ(test_support::read_text(pack / "vexil.json"), expected.str());
        EXPECT_NE(expected.str().find("000000000000beef"), std::string::npos);
        // A backup exists only if there was a database to keep. In the first case the earlier "old
        // backup" has to give way to the previous database.
        EXPECT_EQ(fs::exists(pack / "vexil.json.old"), c.database);
        if (c.database) {
            EXPECT_EQ(test_support::read_text(pack / "vexil.json.old"), previous);
        }
        // No file may stay behind under this name once the save has succeeded.
        EXPECT_FALSE(fs::exists(pack / "vexil.json.new"));
    }

    // Only a single folder is saved.
    ASSERT_TRUE(load({writeZipPack("pack.qpz", {{"a.png", pngImage(4, 4, 1)}})}));
    EXPECT_FALSE(cache->saveReplacementDatabase());
}

// A folder whose database the load could not take keeps it: the edits made since live in memory
// only, and saving them would put a database that never held the file's entries in its place.
TEST_F(TexturePackTest, SavingNeverReplacesADatabaseTheLoadCouldNotRead) {
    struct Case {
        const char* name;
        std::string database;
    };
    // The first text fails on the comma before the closing bracket, the second has an object where
    // a list belongs, and the third parses but names a hash version one above the current 5.
    const Case cases[] = {
        {"not JSON", "{\"textures\": [{\"path\": \"a\", \"hashes\": {\"vexil\": \"10\"}},]}"},
        {"a key of the wrong type", "{\"textures\": {\"path\": \"a\"}}"},
        {"hash version 6", "{\"configuration\": {\"hashVersion\": 6}, \"textures\": []}"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pack = writePack("unread" + std::to_string(index++),
                                        {{"a.png", pngImage(4, 4, 1)}, {"vexil.json", zip_fixtures::text(c.database)}});
        ASSERT_TRUE(load({pack}));
        // The edit itself is accepted; only the save is refused.
        ASSERT_TRUE(cache->addReplacement(0xBEEF, "a.png", ReplacementShift::None));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cache->saveReplacementDatabase());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "The folder's vexil.json could not be read when it was loaded; it is not replaced.\n");
        // The refusal has to come before anything on disk is touched: the database keeps its text,
        // and neither a backup nor a new file appears beside it.
        EXPECT_EQ(test_support::read_text(pack / "vexil.json"), c.database);
        EXPECT_FALSE(fs::exists(pack / "vexil.json.old"));
        EXPECT_FALSE(fs::exists(pack / "vexil.json.new"));
    }
}

TEST_F(TexturePackTest, TheInspectorsQueryCopiesThePackStateAndEachPacksRecord) {
    const fs::path first = writePack("first", {{"vexil.json", databaseJSON({{0x10, "a.png"}, {0x20, "b.png"}})},
                                               {"a.png", pngImage(4, 4, 1)},
                                               {"b.png", pngImage(4, 4, 2)}});
    const fs::path second =
        writePack("second", {{"vexil.json", databaseJSON({{0x10, "c.png"}})}, {"c.png", pngImage(4, 4, 3)}});
    ASSERT_TRUE(load({first, second}));
    ReplacementQuery both = cache->queryReplacements(0x10);
    EXPECT_FALSE(both.singleDirectory);
    ASSERT_EQ(both.directories.size(), 2u);
    EXPECT_EQ(both.directories[1].dirOrZipPath, second);
    // Entry i is the record of pack i, and it is empty when that pack has none for the hash.
    // Precedence plays no part: a.png is reported although the later pack's c.png would win a
    // lookup.
    ASSERT_EQ(both.packRecords.size(), 2u);
    ASSERT_TRUE(both.packRecords[0].has_value() && both.packRecords[1].has_value());
    EXPECT_EQ(both.packRecords[0]->relativePath, "a.png");
    EXPECT_EQ(both.packRecords[1]->relativePath, "c.png");
    const ReplacementQuery onlyFirst = cache->queryReplacements(0x20);
    ASSERT_EQ(onlyFirst.packRecords.size(), 2u);
    EXPECT_TRUE(onlyFirst.packRecords[0].has_value());
    EXPECT_FALSE(onlyFirst.packRecords[1].has_value());

    // One folder: editable, and an edit shows in the next query, not in a copy taken before.
    ASSERT_TRUE(load({first}));
    const ReplacementQuery before = cache->queryReplacements(0x30);
    EXPECT_TRUE(before.singleDirectory);
    EXPECT_EQ(before.hashVersion, 5u);
    ASSERT_TRUE(cache->addReplacement(0x30, "b.png", ReplacementShift::None));
    cache->setReplacementShift(0x10, ReplacementShift::Auto);
    EXPECT_FALSE(before.packRecords[0].has_value());
    const ReplacementQuery after = cache->queryReplacements(0x30);
    ASSERT_TRUE(after.packRecords[0].has_value());
    EXPECT_EQ(after.packRecords[0]->relativePath, "b.png");
    EXPECT_EQ(after.packRecords[0]->declaredShift, ReplacementShift::None);
    EXPECT_EQ(cache->queryReplacements(0x10).packRecords[0]->declaredShift, ReplacementShift::Auto);

    cache->clearReplacements();
    // With no packs loaded the list of records is empty too, so a caller must not index it by the
    // pack numbers of an earlier query.
    const ReplacementQuery none = cache->queryReplacements(0x10);
    EXPECT_TRUE(none.directories.empty());
    EXPECT_TRUE(none.packRecords.empty());
}

TEST_F(TexturePackTest, EditsOfAHashWithoutAnEntryChangeNothing) {
    const fs::path pack =
        writePack("pack", {{"vexil.json", databaseJSON({{0x10, "a.png"}})}, {"a.png", pngImage(4, 4, 1)}});
    ASSERT_TRUE(load({pack}));
    nlohmann::json before;
    packs().database.toJSON(before);
    // A copy, because the edit below changes the entry inside the map. Through a reference, the
    // last check would compare the operation with itself.
    const ReplacementResolvedPath record = packs().resolvedPaths[0].at(0x10);
    // 0x99 has no entry, and neither call may create one: the database has to give the same JSON
    // as before and the index has to keep its single record.
    cache->setReplacementShift(0x99, ReplacementShift::None);
    cache->setReplacementOperation(0x99, ReplacementOperation::Preload);
    nlohmann::json after;
    packs().database.toJSON(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(packs().resolvedPaths[0].size(), 1u);

    cache->setReplacementShift(0x10, ReplacementShift::None);
    const ReplacementResolvedPath& edited = packs().resolvedPaths[0].at(0x10);
    EXPECT_EQ(edited.shift, ReplacementShift::None);
    EXPECT_EQ(edited.declaredShift, ReplacementShift::None);
    EXPECT_EQ(edited.operation, record.operation);
}

TEST_F(TexturePackTest, AManualReplacementReachesItsSlotAndLaterUploadsInAFolderWithoutDatabase) {
    const fs::path pack = writePack("pack", {{"art/new.png", pngImage(12, 4, 9)}});
    ASSERT_TRUE(load({pack}));
    // The texture is cached before any replacement for it exists, so addReplacement has to queue a
    // check of its own. The batch that follows attaches the image.
    queueDecoded(0x31, 1);
    ASSERT_TRUE(cache->runUploadBatch());
    // The path is given with a backslash, but the index has to hold it with a slash, the form in
    // which the pack's file was written.
    ASSERT_TRUE(cache->addReplacement(0x31, "art\\new.png", ReplacementShift::None));
    ASSERT_TRUE(cache->runUploadBatch());
    ASSERT_NE(replacementOf(0x31), nullptr);
    EXPECT_EQ(replacementOf(0x31)->width, 12u);
    EXPECT_EQ(packs().resolvedPaths[0].at(0x31).relativePath, "art/new.png");

    // Evicted and uploaded again, the texture finds the replacement through the edited index.
    std::vector<uint64_t> evicted;
    // The texture was last used at 1 and is idle for 999 by now, well over the 128 that apply to
    // one not used since its upload.
    ASSERT_TRUE(cache->evict(1000, evicted));
    queueDecoded(0x31, 1000);
    ASSERT_TRUE(cache->runUploadBatch());
    EXPECT_NE(replacementOf(0x31), nullptr);
}

// A database names its images in UTF-8. An image whose file name is not UTF-8 (a name in a legacy
// encoding, as a Linux folder may hold) cannot be named by it: taking it in would make every later
// save fail, the edits made before it included.
TEST_F(TexturePackTest, AManualReplacementOfAnImageWhoseNameIsNotUTF8IsRefused) {
    // The byte 0xE9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, which
    // the dot after it cannot continue, so the name is not valid UTF-8.
    const std::string latin1 = "caf\xE9.png";
    const fs::path pack = writePack("pack", {{latin1, pngImage(4, 4, 1)}, {"b.png", pngImage(4, 4, 2)}});
    ASSERT_TRUE(load({pack}));
    // The valid edit goes first: the refused one must leave it in place, and the save at the end
    // still has to write it.
    ASSERT_TRUE(cache->addReplacement(0x10, "b.png", ReplacementShift::None));
    EXPECT_FALSE(cache->addReplacement(0x20, latin1, ReplacementShift::None));
    EXPECT_TRUE(cache->queryReplacements(0x20).packRecords[0] == std::nullopt);
    EXPECT_TRUE(cache->saveReplacementDatabase());
    EXPECT_NE(test_support::read_text(pack / "vexil.json").find("0000000000000010"), std::string::npos);
}

// A clear drops the lookups queued for the upload thread along with the index: none of them brings
// a replacement back, and none reaches the emptied per-pack lists.
TEST_F(TexturePackTest, AClearDropsQueuedChecksAndTheIndex) {
    // With "stall" the image is attached in the same batch that uploads the texture. With "stream"
    // a worker reads it first and a second batch takes the result. Both paths have to reach the
    // same state before the clear.
    for (const char* operation : {"stall", "stream"}) {
        SCOPED_TRACE(operation);
        const fs::path pack =
            writePack(std::string("pack-") + operation,
                      {{"vexil.json", databaseJSON({{0x41, "a.png", operation}})}, {"a.png", pngImage(4, 4, 1)}});
        ASSERT_TRUE(load({pack}));
        queueDecoded(0x41, 1);
        ASSERT_TRUE(cache->runUploadBatch());
        if (std::string(operation) == "stream") {
            ASSERT_TRUE(eventually([&] { return hasStreamResults(); }));
            ASSERT_TRUE(cache->runUploadBatch());
        }
        ASSERT_NE(replacementOf(0x41), nullptr);

        // Queues a check for the cached texture, so the clear meets pending work. The batch after
        // it returns false, which shows that the check was dropped and not merely run without a
        // result.
        cache->resolveReplacements(false, 0);
        cache->clearReplacements();
        EXPECT_EQ(replacementOf(0x41), nullptr);
        EXPECT_FALSE(cache->hasReplacement(0x41));
        EXPECT_FALSE(cache->runUploadBatch());
        EXPECT_EQ(replacementOf(0x41), nullptr);
        // A new lookup finds nothing either.
        cache->resolveReplacements(true, 0);
        cache->runUploadBatch();
        EXPECT_EQ(replacementOf(0x41), nullptr);
        std::vector<uint64_t> evicted;
        // The calls from here on have no check of their own. They run the eviction and lock paths
        // once against the emptied pack state.
        cache->evict(100000, evicted);
        cache->incrementLock();
        cache->decrementLock();
    }
}

TEST_F(TexturePackTest, AClearWhileWorkersDecodeWaitsForThemAndDropsTheirResults) {
    // Replaces the fixture's cache with one that has two stream workers.
    makeCache(2, false);
    std::vector<PackEntry> entries;
    std::vector<PackFile> files;
    for (uint64_t i = 0; i < 8; i++) {
        const std::string name = "big" + std::to_string(i) + ".png";
        entries.push_back({0x100 + i, name, "stream"});
        // Images of this size keep the workers busy for a while, so the clear is likely to meet
        // decodes in progress. The checks do not depend on that timing: they hold whether a
        // request is still queued, being decoded or already finished.
        files.push_back({name, pngImage(256, 256, uint8_t(i))});
    }
    files.push_back({"vexil.json", databaseJSON(entries)});
    ASSERT_TRUE(load({writePack("pack", files)}));
    for (uint64_t i = 0; i < 8; i++) {
        queueDecoded(0x100 + i, 1, uint32_t(i));
    }
    ASSERT_TRUE(cache->runUploadBatch());
    cache->clearReplacements();
    {
        std::lock_guard<std::mutex> lock(cache->streamMutex);
        // No worker may be active once the clear has returned. One still decoding could hand in
        // its result afterwards, for a pack that is no longer loaded.
        EXPECT_EQ(cache->activeStreamThreads, 0);
        EXPECT_TRUE(cache->streamQueue.empty());
    }
    EXPECT_FALSE(hasStreamResults());
    EXPECT_FALSE(cache->runUploadBatch());
    for (uint64_t i = 0; i < 8; i++) {
        EXPECT_EQ(replacementOf(0x100 + i), nullptr);
    }
    // Some requests may have been timed before the clear, so an average of 0 means that it reset
    // the statistics as well.
    EXPECT_EQ(cache->getAverageStreamLoadTime(), 0u);
}

} // namespace
} // namespace Vexil::test

namespace Vexil::test {
namespace {

// A file of `size` bytes that takes no disk: a hole made by ftruncate.
void writeSparseFile(const fs::path& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT returns from this helper only, which is why the helper returns void. The
    // calling test goes on.
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// A folder pack holding files no pack file can be (a 40 GiB sparse image, a database as large):
// the load and every stream request around them go on, and each refusal is said once.
TEST_F(TexturePackTest, FilesLargerThanAPackFileCanBeAreRefusedAndEachRequestFailsAlone) {
    // 40 * 2^30 is 42949672960, the number the message has to print. The shift is done on a 64-bit
    // value because the result does not fit in 32 bits.
    constexpr uint64_t huge = uint64_t(40) << 30;
    const fs::path pack = writePack("pack", {{"a.png", pngImage(4, 4, 1)}});
    writeSparseFile(pack / "cube.png", huge);
    writeSparseFile(pack / "vexil.json", huge);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(load({pack}));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("vexil.json in the pack "), std::string::npos) << printed;
    EXPECT_NE(printed.find("holds 42949672960 bytes, more than a pack file can"), std::string::npos) << printed;
    // A refused database counts like a missing one: the pack stays loaded, with hash version 0 for
    // having no index.
    EXPECT_EQ(packs().packHashVersions, std::vector<uint32_t>{0});

    // The worker refuses the image, says so once, and serves the next request.
    testing::internal::CaptureStderr();
    // Each request for the refused image is counted before the next one is pushed. The newest
    // request is served first, so pushing them together would leave their order open.
    pushStreamRequest("cube.png");
    ASSERT_TRUE(eventually([&] { return streamLoadCount() == 1; }));
    pushStreamRequest("cube.png");
    ASSERT_TRUE(eventually([&] { return streamLoadCount() == 2; }));
    pushStreamRequest("a.png");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(cache->uploadQueueMutex);
        return cache->streamResults.size() == 1;
    }));
    // The worker prints from its own thread, so it has to be idle before the capture ends.
    // Otherwise a late second refusal could escape the check.
    cache->waitForStreamThreads(false);
    printed = testing::internal::GetCapturedStderr();
    const std::string refusal = "cube.png in the pack ";
    EXPECT_NE(printed.find(refusal), std::string::npos) << printed;
    // The first and the last occurrence being at the same place means that the text appears
    // exactly once, although the image was requested twice.
    EXPECT_EQ(printed.find(refusal), printed.rfind(refusal)) << "the refusal is said once per file:\n" << printed;
    EXPECT_EQ(cache->streamResults.front().relativePath, "a.png");

    // The database the load could not read is never written over.
    ASSERT_TRUE(cache->addReplacement(0xBEEF, "a.png", ReplacementShift::None));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->saveReplacementDatabase());
    // Ends the capture; the text of the message is not compared here.
    testing::internal::GetCapturedStderr();
    // A save would have left a file of one entry, far smaller than this, so the unchanged size
    // shows that nothing was written over it.
    EXPECT_EQ(fs::file_size(pack / "vexil.json"), huge);
}

} // namespace
} // namespace Vexil::test
