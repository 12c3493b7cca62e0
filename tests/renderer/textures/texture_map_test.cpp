// The texture map's slots, its use and eviction rules, and the replacement map's reference counts
// and pool limit, on textures without GPU objects.
#include <gtest/gtest.h>

#include <memory>

#include "vexil/texture_map.h"

namespace Vexil::test {
namespace {

// Creates no GPU object. memorySize is what the replacement map's byte counts add up.
std::unique_ptr<Texture> texture(uint32_t width, uint32_t height, uint64_t memorySize = 0, uint32_t mipmaps = 0) {
    auto made = std::make_unique<Texture>();
    made->width = width;
    made->height = height;
    made->memorySize = memorySize;
    made->mipmaps = mipmaps;
    return made;
}

// The starting values differ from what a miss writes, so a test can tell the fields the call set
// from those it left alone.
struct Use {
    bool found = false;
    uint32_t index = 99;
    float scale[2] = {-1.0f, -1.0f};
    float dimensions[3] = {-1.0f, -1.0f, -1.0f};
    bool hasReplacement = true;
    bool hasMipmaps = true;
    bool shiftHalf = true;
};

// The enabled flag is read from the map at each call, so a test that switches it off sees the
// effect in its next use.
Use use(TextureMap& map, uint64_t hash, uint64_t time) {
    Use result;
    result.found = map.use(hash, time, map.replacementMapEnabled.load(), result.index, result.scale, result.dimensions,
                           result.hasReplacement, result.hasMipmaps, result.shiftHalf);
    return result;
}

uint32_t slotOf(const TextureMap& map, uint64_t hash) { return map.hashMap.at(hash); }

// A miss answers index 0, which here is also the slot of 0x10. Only found tells the two apart, so
// a caller has to look at it before using the index.
TEST(TextureMapTest, AMissingHashGivesSlotZeroAndUnitScale) {
    TextureMap map;
    map.add(0x10, 0, texture(8, 8));
    const Use missing = use(map, 0x20, 5);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.index, 0u);
    EXPECT_EQ(missing.scale[0], 1.0f);
    EXPECT_EQ(missing.scale[1], 1.0f);
    EXPECT_FALSE(missing.hasMipmaps);
    EXPECT_FALSE(missing.shiftHalf);
    // Left as they were.
    EXPECT_TRUE(missing.hasReplacement);
    EXPECT_EQ(missing.dimensions[0], -1.0f);
}

TEST(TextureMapTest, UseReportsTheReplacementWhileTheMapIsEnabled) {
    TextureMap map;
    map.add(0x10, 0, texture(16, 8));
    std::vector<std::unique_ptr<Texture>> released;
    // After the texture come the pack index, the path and whether the image counts toward the pool
    // limit. An image the map does not keep is moved to released.
    Texture* image = map.replacementMap.addLoadedTexture(texture(64, 16, 4096, 3), 0, "a.dds", true, released);
    map.replace(0x10, image, true, true);

    const Use replaced = use(map, 0x10, 1);
    EXPECT_TRUE(replaced.found);
    EXPECT_TRUE(replaced.hasReplacement);
    // The scale is the replacement's size over the original's on each axis: 64 / 16 is 4 and 16 /
    // 8 is 2. The dimensions are the replacement's own, with its 3 mipmaps third.
    EXPECT_EQ(replaced.scale[0], 4.0f);
    EXPECT_EQ(replaced.scale[1], 2.0f);
    EXPECT_EQ(replaced.dimensions[0], 64.0f);
    EXPECT_EQ(replaced.dimensions[1], 16.0f);
    EXPECT_EQ(replaced.dimensions[2], 3.0f);
    EXPECT_TRUE(replaced.hasMipmaps);
    EXPECT_TRUE(replaced.shiftHalf);

    // The image stays attached to the slot and only the answer changes. The third dimension is
    // then 1, although the original's mipmaps field is 0.
    map.replacementMapEnabled = false;
    const Use plain = use(map, 0x10, 2);
    EXPECT_FALSE(plain.hasReplacement);
    EXPECT_EQ(plain.scale[0], 1.0f);
    EXPECT_EQ(plain.dimensions[0], 16.0f);
    EXPECT_EQ(plain.dimensions[1], 8.0f);
    EXPECT_EQ(plain.dimensions[2], 1.0f);
    EXPECT_FALSE(plain.shiftHalf);
}

// An entry goes once the time since its last use reaches its threshold, the span from its adding
// to its last use held to the limits. Added at 100 and used at 150 gives 50, raised to 128: it
// stays at 277 and goes at 278. A span of 3000 is cut to 2048, so 5048 is the first time it goes.
TEST(TextureMapTest, EvictionWaitsForTheTimeInUseHeldBetween128And2048) {
    struct Case {
        uint64_t added;
        uint64_t used;
        uint64_t now;
        bool evicted;
    };
    const Case cases[] = {
        {100, 150, 277, false}, {100, 150, 278, true}, // threshold 128 (50 in use)
        {0, 3000, 5047, false}, {0, 3000, 5048, true}, // threshold 2048 (3000 in use)
        {0, 1000, 1999, false}, {0, 1000, 2000, true}, // threshold 1000
        {10, 10, 137, false},   {10, 10, 138, true},   // never used after its upload
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "added " << c.added << ", used " << c.used << ", now " << c.now);
        TextureMap map;
        map.add(0xAB, c.added, texture(4, 4));
        use(map, 0xAB, c.used);
        // The leftover value has to disappear even when nothing is evicted: evict clears the
        // vector before it fills it.
        std::vector<uint64_t> evicted = {0x55};
        EXPECT_EQ(map.evict(c.now, evicted), c.evicted);
        EXPECT_EQ(evicted, c.evicted ? std::vector<uint64_t>{0xAB} : std::vector<uint64_t>{});
        EXPECT_EQ(map.hashMap.count(0xAB), c.evicted ? 0u : 1u);
        EXPECT_EQ(map.evictedTextures.size(), c.evicted ? 1u : 0u);
    }
}

TEST(TextureMapTest, EvictionStopsAtTheFirstEntryUsedNow) {
    TextureMap map;
    map.add(0xA, 0, texture(4, 4));
    map.add(0xB, 0, texture(4, 4));
    std::vector<uint64_t> evicted;
    // The least recently used entry was used at the current time: nothing is evicted.
    use(map, 0xB, 1000);
    use(map, 0xA, 1000);
    EXPECT_FALSE(map.evict(1000, evicted));
    // A use with an older time stamp moves A to the front but keeps its last use; B, now at the
    // back, was used at the current time and ends the walk before A is looked at.
    use(map, 0xB, 3000);
    use(map, 0xA, 5);
    // A would be due if the walk reached it: it was in use for 1000 and has been idle for 2000.
    EXPECT_FALSE(map.evict(3000, evicted));
    EXPECT_EQ(map.hashMap.size(), 2u);
}

TEST(TextureMapTest, FreedSlotsAreReusedLastInFirstOutAndChangeTheirVersion) {
    TextureMap map;
    map.add(0x1, 0, texture(4, 4));
    map.add(0x2, 0, texture(4, 4));
    map.add(0x3, 0, texture(4, 4));
    // This use moves 0x2 to the front and gives it the time of the eviction. The other two have
    // been idle for 200, over their threshold of 128, and go before the walk reaches 0x2 and
    // stops.
    use(map, 0x2, 200);
    const uint32_t versionBefore = map.versions[0];
    const uint32_t changesBefore = map.changeCounter;
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map.evict(200, evicted));
    EXPECT_EQ(evicted, (std::vector<uint64_t>{0x1, 0x3}));
    EXPECT_EQ(map.freeSlots, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(map.textures[0], nullptr);
    EXPECT_EQ(map.hashes[0], 0u);
    // Whoever bound slot 0's texture learns that it is gone.
    EXPECT_NE(map.versions[0], versionBefore);
    EXPECT_NE(map.changeCounter, changesBefore);

    map.add(0x4, 300, texture(4, 4));
    map.add(0x5, 300, texture(4, 4));
    map.add(0x6, 300, texture(4, 4));
    // The free list {0, 2} is taken from its end: first 2, then 0. Once it is empty, the next
    // texture opens slot 3 and the count grows to 4.
    EXPECT_EQ(slotOf(map, 0x4), 2u);
    EXPECT_EQ(slotOf(map, 0x5), 0u);
    EXPECT_EQ(slotOf(map, 0x6), 3u);
    EXPECT_EQ(map.slotCount(), 4u);
}

TEST(TextureMapTest, ReplaceWithTheSameImageChangesOnlyTheShiftBit) {
    TextureMap map;
    map.add(0x10, 0, texture(8, 8));
    std::vector<std::unique_ptr<Texture>> released;
    Texture* image = map.replacementMap.addLoadedTexture(texture(16, 16, 100), 0, "a.png", true, released);
    map.replace(0x10, image, false, true);
    const uint32_t slot = slotOf(map, 0x10);
    const uint32_t version = map.versions[slot];
    const uint32_t changes = map.changeCounter;

    map.replace(0x10, image, true, true);
    EXPECT_TRUE(map.replacementShiftHalf[slot]);
    EXPECT_EQ(map.versions[slot], version);
    EXPECT_EQ(map.changeCounter, changes);
    // The count has to stay at 1. With a second reference for the same slot, one eviction would
    // not make the image idle again.
    EXPECT_EQ(map.replacementMap.loadedTextures.begin()->second.references, 1u);

    // A replace of a hash that is not cached does nothing.
    map.replace(0x99, image, false, true);
    EXPECT_EQ(map.changeCounter, changes);
}

TEST(TextureMapTest, SlotsHoldReferencesThatEvictionAndNewImagesGiveBack) {
    TextureMap map;
    map.add(0x10, 0, texture(8, 8));
    std::vector<std::unique_ptr<Texture>> released;
    ReplacementMap& replacements = map.replacementMap;
    Texture* first = replacements.addLoadedTexture(texture(16, 16, 100), 0, "first.png", true, released);
    Texture* second = replacements.addLoadedTexture(texture(32, 32, 400), 0, "second.png", true, released);
    // cachedBytes covers each counted image that is loaded, here 100 + 400; usedBytes covers only
    // those with a reference, so it stays 0 until the first replace.
    EXPECT_EQ(replacements.cachedBytes, 500u);
    EXPECT_EQ(replacements.usedBytes, 0u);

    map.replace(0x10, first, false, true);
    EXPECT_EQ(replacements.usedBytes, 100u);
    map.replace(0x10, second, false, true);
    EXPECT_EQ(replacements.usedBytes, 400u);
    // Attaching second took it off the idle list, and giving up first put that one back.
    EXPECT_EQ(replacements.idleTextures, std::list<Texture*>{first});

    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map.evict(500, evicted));
    EXPECT_EQ(replacements.usedBytes, 0u);
    // The image released last goes to the front, which leaves the one idle for longest at the
    // back.
    EXPECT_EQ(replacements.idleTextures, (std::list<Texture*>{second, first}));
}

TEST(TextureMapTest, APoolLimitReleasesIdleCountedImagesOnlyOldestReleaseFirst) {
    ReplacementMap replacements;
    replacements.streamedPaths.resize(1);
    // Marks the paths of pack 0 as already streamed. Evicting an image has to erase its mark,
    // which the test checks for old.dds.
    replacements.streamedPaths[0] = {"old.dds", "new.dds", "held.dds", "preload.dds"};
    std::vector<std::unique_ptr<Texture>> released;
    Texture* old = replacements.addLoadedTexture(texture(4, 4, 100), 0, "old.dds", true, released);
    Texture* recent = replacements.addLoadedTexture(texture(4, 4, 100), 0, "new.dds", true, released);
    Texture* held = replacements.addLoadedTexture(texture(4, 4, 100), 0, "held.dds", true, released);
    Texture* preload = replacements.addLoadedTexture(texture(4, 4, 100), 0, "preload.dds", false, released);
    replacements.incrementReference(held);
    EXPECT_FALSE(replacements.isCounted(preload));
    // Three counted images of 100 bytes each; the preload, entered with false, is left out of the
    // sum.
    EXPECT_EQ(replacements.cachedBytes, 300u);

    // Over the limit by one image: the one released longest ago goes, and may be streamed again.
    replacements.cachedBytesLimit = 250;
    replacements.evictCached(released);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].get(), old);
    EXPECT_EQ(replacements.getFromRelativePath(0, "old.dds"), nullptr);
    EXPECT_EQ(replacements.streamedPaths[0].count("old.dds"), 0u);

    // Limit 0: every idle counted image goes; the referenced and the preloaded one stay.
    replacements.cachedBytesLimit = 0;
    replacements.evictCached(released);
    // evictCached appends to released and does not clear it, so the image from the first call
    // still stands at index 0.
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[1].get(), recent);
    EXPECT_EQ(replacements.getFromRelativePath(0, "held.dds"), held);
    EXPECT_EQ(replacements.getFromRelativePath(0, "preload.dds"), preload);
    EXPECT_EQ(replacements.cachedBytes, 100u);
    EXPECT_EQ(replacements.usedBytes, 100u);

    // References on an image entered as a preload are not counted.
    replacements.incrementReference(preload);
    replacements.decrementReference(preload);
    EXPECT_EQ(replacements.usedBytes, 100u);
}

TEST(TextureMapTest, AnImageEnteredTwiceKeepsTheFirstAndReleasesTheNewcomer) {
    ReplacementMap replacements;
    std::vector<std::unique_ptr<Texture>> released;
    Texture* first = replacements.addLoadedTexture(texture(4, 4, 100), 1, "a.dds", true, released);
    // The texture passed in ends up in released, so a caller has to go on with the returned
    // pointer and not with one to its own texture.
    Texture* again = replacements.addLoadedTexture(texture(4, 4, 100), 1, "a.dds", true, released);
    EXPECT_EQ(again, first);
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(replacements.cachedBytes, 100u);
    // The key is the pack and the path together.
    EXPECT_NE(replacements.addLoadedTexture(texture(4, 4, 100), 0, "a.dds", true, released), first);
    EXPECT_NE(ReplacementMap::keyOf(0, "a.dds"), ReplacementMap::keyOf(1, "a.dds"));
}

TEST(TextureMapTest, AddingACachedHashKeepsItsSlot) {
    TextureMap map;
    map.add(0x10, 0, texture(8, 8));
    map.add(0x20, 0, texture(8, 8));
    // Adding a known hash swaps the texture inside its slot. The old one moves to evictedTextures
    // instead of being destroyed at once, and the access list still holds one entry per hash.
    map.add(0x10, 5, texture(32, 4));
    EXPECT_EQ(slotOf(map, 0x10), 0u);
    EXPECT_EQ(map.slotCount(), 2u);
    EXPECT_EQ(map.textures[0]->width, 32u);
    EXPECT_EQ(map.evictedTextures.size(), 1u);
    EXPECT_EQ(map.accessList.size(), 2u);
}

} // namespace
} // namespace Vexil::test
