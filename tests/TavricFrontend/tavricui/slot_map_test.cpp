// Slot maps: keys, reuse after 65 frees, stale keys, retirement of worn-out slots.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "tavricui/core/slot_map.h"

namespace {

using tavricui::slot_key_none;
using tavricui::SlotMap;

// A key packs the slot index into bits 0 to 19 and a version into bits 20 to 29. For example,
// version 2 of slot 5 is (2 << 20) | 5. Bit 30 lies above both and is cut off by the mask.
constexpr uint32_t version_of(uint32_t key) { return (key >> 20) & 0x3FF; }
constexpr uint32_t index_of(uint32_t key) { return key & 0xFFFFF; }

// The first key of a slot carries version 1, so the key of slot 0 is 1 << 20 and not 0. Inserts
// 4095 and 4096 lie on either side of a page boundary, yet the index simply goes on counting.
TEST(SlotMap, KeysCountSlotsAcrossPagesWithVersionOne) {
    SlotMap<int> map;
    struct Expected {
        uint32_t insert_number;
        uint32_t key;
    };
    const Expected expected[] = {
        {0, 1u << 20}, {1, (1u << 20) | 1}, {4095, (1u << 20) | 4095}, {4096, (1u << 20) | 4096}};
    std::vector<uint32_t> keys;
    for (int i = 0; i < 4097; ++i) {
        keys.push_back(map.insert(i));
    }
    for (const Expected& e : expected) {
        EXPECT_EQ(keys[e.insert_number], e.key) << e.insert_number;
        EXPECT_EQ(*map.find(keys[e.insert_number]), static_cast<int>(e.insert_number));
    }
    EXPECT_EQ(map.size(), 4097u);
    EXPECT_EQ(map.highest_index(), 4096u);
    // Bit 30 is a tag the map ignores; keys of slots never handed out find nothing.
    EXPECT_EQ(*map.find(keys[7] | (1u << 30)), 7);
    // Two kinds of miss: 5000 falls in the second page, which exists but was filled only at its
    // first slot, while 2 << 12 is 8192, the first index of a third page that was never made.
    EXPECT_EQ(map.find((1u << 20) | 5000), nullptr);
    EXPECT_EQ(map.find((1u << 20) | (2u << 12)), nullptr);
    EXPECT_EQ(map.find(slot_key_none), nullptr);
}

TEST(SlotMap, ValuesKeepTheirAddressesWhilePagesAreAdded) {
    SlotMap<std::unique_ptr<int>> map;
    const uint32_t first = map.insert(std::make_unique<int>(5));
    std::unique_ptr<int>* where = map.find(first);
    for (int i = 0; i < 3 * 4096; ++i) {
        // An insert without a value stores a default one, here a null pointer; only the growth
        // matters.
        map.insert();
    }
    EXPECT_EQ(map.find(first), where);
    EXPECT_EQ(**where, 5);
}

TEST(SlotMap, FreedSlotsAreReusedOnlyAfter65WaitOldestFirstWithTheVersionRaised) {
    SlotMap<int> map;
    std::vector<uint32_t> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back(map.insert(i));
    }
    // 65 freed: the 65th free lets the next insert take the oldest freed slot.
    for (int i = 0; i < 64; ++i) {
        // Erasing hands the value back. A second erase with the same key gives nullopt and must
        // not queue the slot twice.
        ASSERT_EQ(*map.erase(keys[i]), i);
        EXPECT_EQ(map.find(keys[i]), nullptr);
        EXPECT_EQ(map.erase(keys[i]), std::nullopt);
    }
    const uint32_t fresh = map.insert(1000);
    EXPECT_EQ(index_of(fresh), 100u) << "64 waiting keys are not enough";
    ASSERT_TRUE(map.erase(keys[64]).has_value());
    const uint32_t reused = map.insert(2000);
    // With 65 keys waiting, the slot freed first comes back. Taking it leaves 64, so the next
    // insert opens slot 101.
    EXPECT_EQ(index_of(reused), index_of(keys[0]));
    EXPECT_EQ(version_of(reused), 2u);
    EXPECT_EQ(map.find(keys[0]), nullptr) << "the old key stays stale";
    EXPECT_EQ(*map.find(reused), 2000);
    const uint32_t next = map.insert(3000);
    EXPECT_EQ(index_of(next), 101u) << "64 keys wait again";
    // 100 inserted, 65 erased and 3 added afterwards: 38 live values.
    EXPECT_EQ(map.size(), 100u - 65u + 3u);
}

// A version has 10 bits, so 1023 is the highest. After k frees the next key of a slot has version
// k + 1; after 1023 frees that would be 1024, and 1024 << 20 is exactly bit 30, the tag. The slot
// is given up instead.
TEST(SlotMap, ASlotFreed1023TimesIsRetired) {
    SlotMap<int> map;
    // 66 slots in rotation: each free leaves 65 waiting, so each insert reuses the oldest.
    std::deque<uint32_t> live;
    for (int i = 0; i < 66; ++i) {
        live.push_back(map.insert(i));
    }
    const uint32_t watched = index_of(live.front());
    uint32_t frees_of_watched = 0;
    uint32_t last_key_of_watched = live.front();
    std::vector<uint32_t> stale;
    // The first 64 rounds still open new slots, because fewer than 65 keys are waiting; after
    // that, freed slots start to come back.
    while (frees_of_watched < 1023) {
        const uint32_t key = live.front();
        live.pop_front();
        ASSERT_TRUE(map.erase(key).has_value());
        if (index_of(key) == watched) {
            ++frees_of_watched;
            stale.push_back(key);
        }
        const uint32_t fresh = map.insert(0);
        ASSERT_EQ(fresh & (1u << 30), 0u) << "a version never reaches the tag bit";
        if (index_of(fresh) == watched) {
            EXPECT_EQ(version_of(fresh), frees_of_watched + 1);
            last_key_of_watched = fresh;
        }
        live.push_back(fresh);
    }
    EXPECT_EQ(version_of(last_key_of_watched), 1023u);
    EXPECT_EQ(map.find(last_key_of_watched), nullptr);
    // From now on the slot is never handed out again, and none of its keys finds anything.
    for (int i = 0; i < 3000; ++i) {
        const uint32_t key = live.front();
        live.pop_front();
        ASSERT_TRUE(map.erase(key).has_value());
        const uint32_t fresh = map.insert(0);
        ASSERT_NE(index_of(fresh), watched);
        live.push_back(fresh);
    }
    for (uint32_t key : stale) {
        EXPECT_EQ(map.find(key), nullptr);
    }
    // Tries each value the 10 version bits can hold, including 0, so no key at all may reach the
    // retired slot.
    for (uint32_t version = 0; version < 1024; ++version) {
        EXPECT_EQ(map.find(watched | (version << 20)), nullptr) << version;
    }
}

TEST(SlotMap, ResetDestroysEveryValueAndStartsOver) {
    auto counter = std::make_shared<int>(0);
    {
        SlotMap<std::shared_ptr<int>> map;
        const uint32_t a = map.insert(counter);
        map.insert(counter);
        // The erased value is returned and dropped at the end of the statement, which takes the
        // count from 3 to 2.
        map.erase(a);
        EXPECT_EQ(counter.use_count(), 2);
        map.reset();
        EXPECT_EQ(counter.use_count(), 1);
        // After a reset, versions start at 1 again, so this key equals a. Keys from before a reset
        // must not be kept, since they may find new values.
        EXPECT_EQ(map.insert(counter), 1u << 20);
        EXPECT_EQ(map.key_at(0), 1u << 20);
        EXPECT_EQ(map.key_at(1), slot_key_none);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

} // namespace
