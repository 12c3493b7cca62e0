// The matching's sorts: the radix sort of packed pairs with its de-duplication against std::sort and
// std::unique, and the merge sort's stability around its insertion-sort limit.
#include <gtest/gtest.h>

#include <algorithm>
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
        switch (list % 4) {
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

} // namespace
} // namespace Vexil::test
