// The matching's sorts: the radix sort of packed pairs with its de-duplication against std::sort and
// std::unique, the merge sort's stability around its insertion-sort limit, and the radix sort by
// cost against the merge sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vexil/matching_sorts.h"

namespace Vexil::test {
namespace {

TEST(MatchingSorts, RadixSortWithoutRepeatsEqualsSortAndUnique) {
    std::mt19937_64 random(0x5eed);
    for (int list = 0; list < 1000; list++) {
        SCOPED_TRACE(list);
        std::vector<uint64_t> values;
        const size_t count = list % 10 == 0 ? 0 : size_t(random() % 700);
        switch (list % 6) {
        case 0: // all equal
            values.assign(count, random());
            break;
        case 1: // high words 0, few distinct values: many repeats
            for (size_t i = 0; i < count; i++) {
                values.push_back(random() % 300);
            }
            break;
        case 2: // pairs of small indices, as the matching makes them
            for (size_t i = 0; i < count; i++) {
                values.push_back(packPair(uint32_t(random() % 2000), uint32_t(random() % 2000)));
            }
            break;
        case 3: // pairs of indices up to 16 bits wide: the widest that are packed into 32-bit keys
            for (size_t i = 0; i < count; i++) {
                values.push_back(packPair(uint32_t(random() % 0x10000), uint32_t(random() % 0x10000)));
            }
            break;
        case 4: // pairs with one index just past 16 bits among small ones
            for (size_t i = 0; i < count; i++) {
                values.push_back(
                    packPair(i == count / 2 ? 0x10000u : uint32_t(random() % 40), uint32_t(random() % 0x10000)));
            }
            break;
        default: // random over all 64 bits
            for (size_t i = 0; i < count; i++) {
                values.push_back(random());
            }
            break;
        }
        std::vector<uint64_t> expected = values;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        sortUniquePairs(values);
        ASSERT_EQ(values, expected);
    }
}

TEST(MatchingSorts, MergeSortKeepsEqualKeysInOrder) {
    struct Item {
        int key;
        int order;
    };
    std::mt19937 random(7);
    for (const size_t count : {0u, 1u, 31u, 32u, 33u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(count);
        for (const int distinct : {1, 3, 50}) {
            std::vector<Item> items;
            for (size_t i = 0; i < count; i++) {
                items.push_back({int(random() % distinct), int(i)});
            }
            std::vector<Item> expected = items;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Item& a, const Item& b) { return a.key < b.key; });
            stableMergeSort(items, [](const Item& a, const Item& b) { return a.key < b.key; });
            ASSERT_EQ(items.size(), expected.size());
            for (size_t i = 0; i < count; i++) {
                ASSERT_EQ(items[i].key, expected[i].key) << i;
                ASSERT_EQ(items[i].order, expected[i].order) << i;
            }
        }
    }
}

// The radix sort by cost orders as a stable sort by `cost <` does: equal costs (-0 and +0 among
// them) keep their order, negatives come first, infinities at the ends; a list holding a NaN takes
// the merge sort, whose order it must give too. The spreads of the costs take one digit (one or
// a few units in the last place apart), two (sharing their high bytes) and three (spanning some powers
// of two, with more costs than a digit has values; and the extremes).
TEST(MatchingSorts, SortByCostEqualsStableSort) {
    struct Item {
        float cost;
        int order;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 random(11);
    struct Case {
        const char* name;
        std::vector<float> pool; // costs drawn from
        size_t count;
    };
    std::vector<float> spread;
    for (int i = 0; i < 700; i++) {
        spread.push_back(0.01f * std::exp2(float(random() % 1400) * 0.01f));
    }
    const Case cases[] = {
        {"short, insertion sort", {3.0f, 1.0f, 2.0f, 1.0f}, 20},
        {"signed zeros and ties", {0.0f, -0.0f, 1.0f, -1.0f, 0.5f}, 300},
        {"infinities and extremes", {inf, -inf, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-40f, 0.0f}, 200},
        {"one cost", {7.25f}, 100},
        {"costs sharing their high bytes", {1000.0f, 1000.25f, 1000.5f, 1001.0f, 1000.125f}, 500},
        {"two costs one unit in the last place apart", {1.0000001f, 1.0f}, 100},
        {"costs a few units in the last place apart", {1.0f, 1.0000001f, 1.0000002f, 1.0000005f, 1.0001f}, 300},
        {"costs spanning some powers of two", spread, 3000},
        {"with a NaN", {nan, 2.0f, 1.0f, 0.0f}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items;
        for (size_t i = 0; i < c.count; i++) {
            items.push_back({c.pool[random() % c.pool.size()], int(i)});
        }
        std::vector<Item> expected = items;
        stableMergeSort(expected, [](const Item& a, const Item& b) { return a.cost < b.cost; });
        if (std::none_of(items.begin(), items.end(), [](const Item& item) { return std::isnan(item.cost); })) {
            std::vector<Item> reference = items;
            std::stable_sort(reference.begin(), reference.end(),
                             [](const Item& a, const Item& b) { return a.cost < b.cost; });
            for (size_t i = 0; i < c.count; i++) {
                ASSERT_EQ(reference[i].order, expected[i].order) << i;
            }
        }
        stableSortByCost(items, [](const Item& item) { return item.cost; });
        ASSERT_EQ(items.size(), expected.size());
        for (size_t i = 0; i < c.count; i++) {
            ASSERT_EQ(items[i].order, expected[i].order) << i;
        }
    }
}

} // namespace
} // namespace Vexil::test
