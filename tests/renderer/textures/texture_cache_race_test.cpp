// The pack side against a running upload thread: edits, clears and reloads while uploads are
// resolved. Each test runs many rounds, so that a ThreadSanitizer build (TAVRIC_SANITIZE=thread)
// reports any access to the pack index or the pending streams that no lock orders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "temp_folder.h"
#include "texture_cache_fixture.h"
#include "watchdog.h"
#include "zip_fixtures.h"

namespace Vexil::test {
namespace {

namespace fs = std::filesystem;

constexpr int Rounds = 100;
constexpr uint64_t HashCount = 8;

class TextureCacheRaceTest : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        makeCache(1, true);
        std::vector<PackEntry> entries;
        std::vector<PackFile> files;
        for (uint64_t i = 0; i < HashCount; i++) {
            const std::string name = "t" + std::to_string(i) + ".png";
            entries.push_back({hashOf(i), name, i % 2 == 0 ? "stall" : "stream"});
            files.push_back({name, pngImage(4, 4, uint8_t(i))});
        }
        files.push_back({"extra.png", pngImage(8, 8, 99)});
        files.push_back({"vexil.json", databaseJSON(entries)});
        pack = folder.path() / "pack";
        writeFolderPack(pack, files);
        ASSERT_TRUE(cache->loadReplacementDirectory({pack, ""}));
    }

    static uint64_t hashOf(uint64_t i) { return 0x1000 + i; }

    // Uploads every hash, waits for the batch, then lets the cache forget them again.
    void uploadRound(uint64_t time) {
        for (uint64_t i = 0; i < HashCount; i++) {
            queueDecoded(hashOf(i), time, uint32_t(i));
        }
        waitForUploads();
        std::vector<uint64_t> evicted;
        cache->incrementLock();
        cache->evict(time + 5000, evicted);
        cache->decrementLock();
    }

    test_support::TempFolder folder{"texture_race"};
    fs::path pack;
};

TEST_F(TextureCacheRaceTest, EditsWhileTheUploadThreadResolves) {
    test_support::Watchdog watchdog("edits against the upload thread", std::chrono::seconds(240));
    std::atomic<bool> done{false};
    std::thread game([&] {
        for (int round = 0; round < Rounds; round++) {
            uploadRound(uint64_t(round) * 10000);
        }
        done = true;
    });
    for (int round = 0; !done; round++) {
        const uint64_t hash = hashOf(uint64_t(round) % HashCount);
        cache->setReplacementOperation(hash,
                                       round % 2 == 0 ? ReplacementOperation::Stream : ReplacementOperation::Stall);
        cache->setReplacementShift(hash, round % 3 == 0 ? ReplacementShift::None : ReplacementShift::Half);
        cache->setReplacementDefaultOperation(round % 2 == 0 ? ReplacementOperation::Stall
                                                             : ReplacementOperation::Stream);
        if (round % 4 == 0) {
            EXPECT_TRUE(cache->addReplacement(hash, "extra.png", ReplacementShift::None));
        }
        cache->resolveReplacements(false, 0);
    }
    game.join();
    EXPECT_TRUE(cache->hasReplacement(hashOf(0)));
}

// The inspector's replacement pane queries a texture at every frame while the pack side edits,
// clears and reloads on another thread.
TEST_F(TextureCacheRaceTest, PaneQueriesWhileAnotherThreadEditsAndReloads) {
    test_support::Watchdog watchdog("queries against pack edits", std::chrono::seconds(240));
    std::atomic<bool> done{false};
    std::thread pane([&] {
        uint64_t seen = 0;
        for (uint64_t round = 0; !done; round++) {
            const ReplacementQuery query = cache->queryReplacements(hashOf(round % HashCount));
            for (const auto& record : query.packRecords) {
                seen += record.has_value() ? record->relativePath.size() : 0;
            }
            seen += query.directories.size() + (query.singleDirectory ? 1 : 0);
        }
        EXPECT_GT(seen, 0u);
    });
    for (int round = 0; round < Rounds; round++) {
        const uint64_t hash = hashOf(uint64_t(round) % HashCount);
        cache->setReplacementShift(hash, round % 3 == 0 ? ReplacementShift::None : ReplacementShift::Half);
        cache->setReplacementOperation(hash, ReplacementOperation::Stall);
        if (round % 4 == 0) {
            EXPECT_TRUE(cache->addReplacement(hash, "extra.png", ReplacementShift::None));
        }
        if (round % 10 == 9) {
            cache->clearReplacements();
            ASSERT_TRUE(cache->loadReplacementDirectory({pack, ""}));
        }
    }
    done = true;
    pane.join();
}

TEST_F(TextureCacheRaceTest, ClearsAndReloadsWhileChecksAreQueued) {
    test_support::Watchdog watchdog("clears against the upload thread", std::chrono::seconds(240));
    std::atomic<bool> done{false};
    std::thread game([&] {
        for (int round = 0; round < Rounds; round++) {
            uploadRound(uint64_t(round) * 10000);
        }
        done = true;
    });
    for (int round = 0; !done; round++) {
        cache->resolveReplacements(false, 0);
        cache->clearReplacements();
        EXPECT_FALSE(cache->hasReplacement(hashOf(uint64_t(round) % HashCount)));
        ASSERT_TRUE(cache->loadReplacementDirectory({pack, ""}));
        // The cache's lock is not fair: taken again at once, it can be held here round after round
        // while the upload thread waits for it (on an idle machine for minutes). A short pause
        // lets the uploads through; many clears still fall between a round's queueing and its end.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    game.join();
    cache->resolveReplacements(false, 0);
    cache->clearReplacements();
    // Nothing queued before the clear brings a replacement back.
    queueDecoded(0x9999, 1);
    waitForUploads();
    for (uint64_t i = 0; i < HashCount; i++) {
        EXPECT_FALSE(cache->hasReplacement(hashOf(i)));
        EXPECT_EQ(replacementOf(hashOf(i)), nullptr);
    }
}

} // namespace
} // namespace Vexil::test
