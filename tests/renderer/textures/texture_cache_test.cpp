// The texture cache and its upload batches on the recording device: the lock count, the TMEM
// textures a batch makes and names, the decode dispatches, and how replacements reach a slot in
// the batch that uploads it (loaded now, streamed with a low-mip stand-in, preloaded). Batches are
// run by the test on a cache without its upload thread, so every log line comes in a known order.
#include <gtest/gtest.h>

#include <algorithm>

#include "low_mip_fixtures.h"
#include "temp_folder.h"
#include "text_format.h"
#include "texture_cache_fixture.h"
#include "watchdog.h"
#include "zip_fixtures.h"

namespace Vexil::test {
namespace {

namespace fs = std::filesystem;

class TextureBatchTest : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        makeCache(1, false);
    }

    // Loads a folder pack made of `files`.
    void loadPack(const std::vector<PackFile>& files) {
        writeFolderPack(folder.path() / "pack", files);
        ASSERT_TRUE(cache->loadReplacementDirectory({folder.path() / "pack", ""}));
    }

    uint64_t streamLoadCount() {
        std::lock_guard<std::mutex> lock(cache->streamStatsMutex);
        return cache->streamLoadCount;
    }

    Texture* loaded(const std::string& path) {
        std::lock_guard<std::mutex> lock(cache->textureMapMutex);
        return cache->textureMap.replacementMap.getFromRelativePath(0, path);
    }

    // Runs batches until the stream workers' results are in and taken.
    void takeStreamResults() {
        ASSERT_TRUE(eventually([&] { return hasStreamResults(); }));
        ASSERT_TRUE(cache->runUploadBatch());
    }

    test_support::TempFolder folder{"texture_batch"};
};

TEST_F(TextureBatchTest, DecrementLockDeletesReleasedTexturesOnlyWhenTheLastFrameEnds) {
    cache->queueUpload(0x1, 0, nullptr, 0, 4, 4, 0, TileDescriptor(), false);
    ASSERT_TRUE(cache->runUploadBatch());
    const std::vector<std::string> created = logLinesWith("setName Texture Cache TMEM #0");
    ASSERT_EQ(created.size(), 1u);
    const std::string name = created[0].substr(0, created[0].find(' '));

    cache->incrementLock();
    cache->incrementLock();
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(cache->evict(1000, evicted));
    cache->decrementLock();
    EXPECT_TRUE(device.log.linesStartingWith("destroy " + name).empty());
    cache->decrementLock();
    EXPECT_EQ(device.log.linesStartingWith("destroy " + name).size(), 1u);
}

TEST_F(TextureBatchTest, AnUploadWithoutBytesMakesAOneTexelTextureAndNoCopy) {
    cache->queueUpload(0x77, 3, nullptr, 0, 16, 16, 0, TileDescriptor(), false);
    ASSERT_TRUE(cache->runUploadBatch());
    const std::vector<std::string> textures = device.log.linesStartingWith("createTexture");
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_NE(textures[0].find(format("dimension=1 size=1x1x1 mips=1 layers=1 samples=1 format=%u flags=0x0",
                                      uint32_t(trelm::R8_UINT))),
              std::string::npos)
        << textures[0];
    EXPECT_TRUE(logLinesWith("copyTextureRegion").empty());
    EXPECT_TRUE(logLinesWith("dispatch").empty());
    uint32_t slot = 99;
    EXPECT_TRUE(cache->useTextureIndex(0x77, 3, slot));
    EXPECT_EQ(slot, 0u);
    EXPECT_FALSE(cache->runUploadBatch());
}

TEST_F(TextureBatchTest, ABatchNamesItsTexturesInOrderAndDecodesOnlyWhatItIsAskedTo) {
    const Bytes tmem = tmemImage(5);
    queueDecoded(0xA, 1);
    cache->queueUpload(0xB, 1, tmem.data(), 4096, 8, 8, 0, TileDescriptor(), false);
    queueDecoded(0xC, 1);
    ASSERT_TRUE(cache->runUploadBatch());
    queueDecoded(0xD, 2);
    ASSERT_TRUE(cache->runUploadBatch());

    std::vector<std::string> names;
    for (const std::string& line : logLinesWith("setName Texture Cache")) {
        names.push_back(line.substr(line.find("Texture Cache")));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Texture Cache TMEM #0", "Texture Cache TMEM #1", "Texture Cache TMEM #2",
                                        "Texture Cache RGBA32 #0", "Texture Cache RGBA32 #1", "Texture Cache TMEM #3",
                                        "Texture Cache RGBA32 #2"}));
    // Each upload with bytes is copied whole from its own upload buffer.
    const std::vector<std::string> copies = logLinesWith("copyTextureRegion");
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_NE(copies[0].find(format("format=%u size=4096x1x1 row=4096", uint32_t(trelm::R8_UINT))), std::string::npos)
        << copies[0];
    EXPECT_EQ(logLinesWith("dispatch").size(), 3u);
    for (uint64_t hash : {0xA, 0xB, 0xC, 0xD}) {
        uint32_t slot = 0;
        EXPECT_TRUE(cache->useTextureIndex(hash, 3, slot)) << hash;
    }
    EXPECT_EQ(cache->getTexture(1)->format, trelm::R8_UINT);
    EXPECT_EQ(cache->getTexture(2)->format, trelm::R8G8B8A8_UNORM);
}

TEST_F(TextureBatchTest, DecodingDispatchesTheTileOverEightByEightGroupsAfterTheCopies) {
    const Bytes tmem = tmemImage(9);
    TileDescriptor tile;
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 9;
    tile.tmem = 5;
    tile.palette = 3;
    YUVConversion conversion;
    conversion.enabled = false;
    conversion.k[0] = 0x101;
    conversion.k[1] = 0x22;
    conversion.k[2] = 0x1FF;
    conversion.k[3] = 4;
    cache->queueUpload(0x5, 1, tmem.data(), 4096, 33, 9, 0x8000, tile, true, conversion);
    ASSERT_TRUE(cache->runUploadBatch());

    const std::vector<std::string> lines = device.log.lines();
    const auto indexOf = [&](const std::string& text) {
        return size_t(std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
                      lines.begin());
    };
    const size_t push = indexOf("setComputePushConstants");
    ASSERT_LT(push, lines.size());
    // Resolution, fmt, siz, the tile's TMEM address and row pitch in bytes, tlut, palette, then the
    // upload's YUV conversion: off, K0 to K3.
    EXPECT_NE(lines[push].find("[00000021 00000009 00000002 00000001 00000028 00000048 00008000 00000003 00000000 "
                               "00000101 00000022 000001FF 00000004]"),
              std::string::npos)
        << lines[push];
    EXPECT_NE(lines[indexOf("dispatch")].find("dispatch 5 2 1"), std::string::npos);
    // The copy queue signals the semaphore the direct queue waits for; then the fence is awaited.
    const size_t copySubmit = indexOf("executeCommandLists [" + nameOf(copyWorker->commandList.get()) + "]");
    const size_t directSubmit = indexOf("executeCommandLists [" + nameOf(directWorker->commandList.get()) + "]");
    ASSERT_LT(copySubmit, directSubmit);
    ASSERT_LT(directSubmit, lines.size());
    const std::string semaphore = nameOf(cache->copySemaphore.get());
    EXPECT_NE(lines[copySubmit].find("wait=[] signal=[" + semaphore + "] fence=none"), std::string::npos)
        << lines[copySubmit];
    EXPECT_NE(lines[directSubmit].find("wait=[" + semaphore +
                                       "] signal=[] fence=" + nameOf(directWorker->commandFence.get())),
              std::string::npos)
        << lines[directSubmit];
    EXPECT_LT(directSubmit, indexOf("waitForCommandFence " + nameOf(directWorker->commandFence.get())));
}

TEST_F(TextureBatchTest, AReplacementLoadedInABatchIsVisibleWhenTheBatchPublishes) {
    loadPack(
        {{"vexil.json", databaseJSON({{0x1234, "hd/brick.png", "stall"}})}, {"hd/brick.png", pngImage(64, 32, 1)}});
    EXPECT_TRUE(cache->hasReplacement(0x1234));
    queueDecoded(0x1234, 1, 1, 16, 8);
    ASSERT_TRUE(cache->runUploadBatch());

    uint32_t slot = 0;
    float scale[2];
    float dimensions[3];
    bool hasReplacement = false;
    bool hasMipmaps = false;
    bool shiftHalf = false;
    ASSERT_TRUE(cache->useTexture(0x1234, 2, true, slot, scale, dimensions, hasReplacement, hasMipmaps, shiftHalf));
    EXPECT_TRUE(hasReplacement);
    EXPECT_EQ(scale[0], 4.0f);
    EXPECT_EQ(scale[1], 4.0f);
    EXPECT_EQ(dimensions[0], 64.0f);
    EXPECT_TRUE(shiftHalf); // the database's default shift
    EXPECT_TRUE(referencedOf(0x1234));
    EXPECT_EQ(replacementOf(0x1234), loaded("hd/brick.png"));
}

TEST_F(TextureBatchTest, AStreamedImageShowsItsLowMipFirstThenTheFullImage) {
    Bytes lowMips;
    appendLowMipRecord(lowMips, rgbaRecord("wall.png"), 7);
    loadPack({{"vexil.json", databaseJSON({{0x42, "wall.png", "stream"}})},
              {"wall.png", pngImage(32, 32, 2)},
              {"vexil-low-mip-cache.bin", lowMips}});
    queueDecoded(0x42, 1);
    ASSERT_TRUE(cache->runUploadBatch());
    Texture* lowMip = replacementOf(0x42);
    ASSERT_NE(lowMip, nullptr);
    EXPECT_EQ(lowMip->width, 4u);
    EXPECT_FALSE(referencedOf(0x42));

    takeStreamResults();
    Texture* full = replacementOf(0x42);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->width, 32u);
    EXPECT_TRUE(referencedOf(0x42));
    uint64_t used = 0;
    uint64_t cached = 0;
    uint64_t limit = 0;
    cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(used, lowMip->memorySize + full->memorySize);
    EXPECT_EQ(cached, used);
}

TEST_F(TextureBatchTest, OneStreamRequestServesEveryTextureThatWaitsForTheImage) {
    loadPack({{"vexil.json", databaseJSON({{0x51, "shared.png", "stream"}, {0x52, "shared.png", "stream"}})},
              {"shared.png", pngImage(8, 8, 3)}});
    queueDecoded(0x51, 1, 1);
    queueDecoded(0x52, 1, 2);
    ASSERT_TRUE(cache->runUploadBatch());
    EXPECT_EQ(replacementOf(0x51), nullptr);
    takeStreamResults();
    cache->waitForStreamThreads(false);
    EXPECT_EQ(streamLoadCount(), 1u);
    ASSERT_NE(replacementOf(0x51), nullptr);
    EXPECT_EQ(replacementOf(0x51), replacementOf(0x52));
    EXPECT_EQ(cache->textureMap.replacementMap.loadedTextures.begin()->second.references, 2u);
}

TEST_F(TextureBatchTest, PreloadedImagesCountAsUsedAndStayBelowAZeroPoolLimit) {
    loadPack({{"vexil.json", databaseJSON({{0x61, "ui/logo.png", "preload"}})}, {"ui/logo.png", pngImage(16, 16, 4)}});
    // The load returns once the preloaded image waits for the upload thread.
    ASSERT_TRUE(hasStreamResults());
    cache->setReplacementPoolLimit(0);

    // A batch with only stream results moves the image to the shader-read layout; no TMEM work.
    device.log.takeLines();
    ASSERT_TRUE(cache->runUploadBatch());
    EXPECT_TRUE(device.log.linesStartingWith("createTexture").empty());
    Texture* logo = loaded("ui/logo.png");
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logLinesWith(nameOf(logo->texture.get()) + ":2]").empty());

    queueDecoded(0x61, 1);
    ASSERT_TRUE(cache->runUploadBatch());
    EXPECT_EQ(replacementOf(0x61), logo);
    EXPECT_FALSE(referencedOf(0x61));
    uint64_t used = 0;
    uint64_t cached = 0;
    uint64_t limit = 1;
    cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(used, logo->memorySize);
    EXPECT_EQ(cached, logo->memorySize);
    EXPECT_EQ(limit, 0u);
}

TEST_F(TextureBatchTest, AZeroPoolLimitReleasesIdleImagesAfterTheNextBatchAndKeepsShownOnes) {
    loadPack({{"vexil.json", databaseJSON({{0x71, "a.png", "stall"}, {0x72, "b.png", "stall"}})},
              {"a.png", pngImage(8, 8, 5)},
              {"b.png", pngImage(8, 8, 6)}});
    queueDecoded(0x71, 0, 1);
    queueDecoded(0x72, 0, 2);
    ASSERT_TRUE(cache->runUploadBatch());
    std::vector<uint64_t> evicted;
    // 0x71 stays in use; 0x72 goes, and its image becomes idle.
    uint32_t slot = 0;
    cache->useTextureIndex(0x71, 500, slot);
    ASSERT_TRUE(cache->evict(500, evicted));
    EXPECT_EQ(evicted, std::vector<uint64_t>{0x72});
    cache->setReplacementPoolLimit(0);
    EXPECT_NE(loaded("b.png"), nullptr); // nothing is released at once

    queueDecoded(0x73, 500);
    ASSERT_TRUE(cache->runUploadBatch());
    EXPECT_EQ(loaded("b.png"), nullptr);
    EXPECT_NE(loaded("a.png"), nullptr);
    EXPECT_EQ(replacementOf(0x71), loaded("a.png"));
}

// An image whose entry became Preload after the pack was loaded is read by the upload thread and
// entered counted; the slot that shows it holds a reference, so the pool never releases it.
TEST_F(TextureBatchTest, AnImageLoadedForAPreloadEntryIsNeverReleasedWhileShown) {
    loadPack({{"vexil.json", databaseJSON({{0x81, "late.png", "stall"}})}, {"late.png", pngImage(8, 8, 7)}});
    cache->setReplacementOperation(0x81, ReplacementOperation::Preload);
    cache->setReplacementPoolLimit(0);
    queueDecoded(0x81, 1);
    ASSERT_TRUE(cache->runUploadBatch());
    Texture* late = loaded("late.png");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(replacementOf(0x81), late);
    EXPECT_TRUE(referencedOf(0x81));
    uint64_t used = 0;
    uint64_t cached = 0;
    uint64_t limit = 0;
    cache->getReplacementPoolStats(used, cached, limit);
    EXPECT_EQ(used, late->memorySize);
}

// Destroying the cache while its upload thread has work queued ends the thread without waiting for
// the work: a hang here fails through the watchdog.
TEST_F(TextureBatchTest, StopsWithWorkStillQueued) {
    makeCache(2, true);
    for (uint64_t hash = 1; hash <= 50; hash++) {
        queueDecoded(hash, 1, uint32_t(hash));
    }
    {
        const test_support::Watchdog watchdog("the texture cache stopping with 50 uploads queued");
        cache.reset();
    }
}

} // namespace
} // namespace Vexil::test
