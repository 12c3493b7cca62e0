// The range allocator behind descriptor heaps and pool blocks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "d3d12_range_allocator.h"

namespace trelm::test {
namespace {

TEST(D3D12DescriptorRanges, FreshHeapHandsOutAllOfItThenNothing) {
    D3D12DescriptorRanges ranges(65536);
    EXPECT_EQ(ranges.allocate(65536), 0u);
    EXPECT_EQ(ranges.freeCount(), 0u);
    EXPECT_EQ(ranges.allocate(1), 0xFFFFFFFFu);
    ranges.free(0, 65536);
    EXPECT_EQ(ranges.allocate(1), 0u);
}

TEST(D3D12DescriptorRanges, EmptyHeapRefusesEverything) {
    // A heap that could not be made registers no free range.
    D3D12DescriptorRanges ranges(0);
    EXPECT_EQ(ranges.allocate(1), 0xFFFFFFFFu);
}

TEST(D3D12RangeAllocator, BestFitTakesTheFreedHoleBeforeTheTail) {
    D3D12RangeAllocator allocator(65536);
    const uint64_t first = allocator.allocate(10);
    const uint64_t second = allocator.allocate(10);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 10u);
    allocator.free(first, 10);
    EXPECT_EQ(allocator.allocate(5), 0u);
    // The rest of the hole is the best fit for a request it holds.
    EXPECT_EQ(allocator.allocate(5), 5u);
    EXPECT_EQ(allocator.allocate(5), 20u);
}

TEST(D3D12RangeAllocator, FreesMergeWithBothNeighbours) {
    // Middle, left, right: after the last free one range covers all three.
    D3D12RangeAllocator allocator(30);
    const uint64_t left = allocator.allocate(10);
    const uint64_t middle = allocator.allocate(10);
    const uint64_t right = allocator.allocate(10);
    allocator.free(middle, 10);
    EXPECT_EQ(allocator.freeRangeCount(), 1u);
    allocator.free(left, 10);
    EXPECT_EQ(allocator.freeRangeCount(), 1u);
    allocator.free(right, 10);
    EXPECT_EQ(allocator.freeRangeCount(), 1u);
    EXPECT_EQ(allocator.freeCount(), 30u);
    EXPECT_EQ(allocator.allocate(30), 0u);
}

TEST(D3D12RangeAllocator, AlignedRequestsKeepTheSkippedHeadFree) {
    D3D12RangeAllocator allocator(1024);
    EXPECT_EQ(allocator.allocate(3), 0u);
    EXPECT_EQ(allocator.allocate(100, 256), 256u);
    // The head between 3 and 256 is still there for small requests.
    EXPECT_EQ(allocator.allocate(200), 3u);
    EXPECT_EQ(allocator.freeCount(), 1024u - 303u);
}

// The free runs of a bitmap of used units.
struct FreeRun {
    uint64_t start;
    uint64_t size;
};

std::vector<FreeRun> freeRuns(const std::vector<bool>& used) {
    std::vector<FreeRun> runs;
    for (uint64_t i = 0; i < used.size();) {
        if (used[i]) {
            i++;
            continue;
        }
        uint64_t end = i;
        while (end < used.size() && !used[end]) {
            end++;
        }
        runs.push_back({i, end - i});
        i = end;
    }
    return runs;
}

// Whether a run can hold `count` units starting on a multiple of `alignment`.
bool holds(const FreeRun& run, uint64_t count, uint64_t alignment) {
    const uint64_t placed = (run.start + alignment - 1) / alignment * alignment;
    return placed - run.start <= run.size && run.size - (placed - run.start) >= count;
}

TEST(D3D12RangeAllocator, RandomStepsMatchABitmapModel) {
    constexpr uint64_t kSize = 4096;
    for (const uint64_t alignment : {1ull, 16ull}) {
        SCOPED_TRACE(alignment);
        std::mt19937 random(1234);
        D3D12RangeAllocator allocator(kSize);
        std::vector<bool> used(kSize, false);
        struct Live {
            uint64_t offset;
            uint64_t count;
        };
        std::vector<Live> live;
        for (int step = 0; step < 5000; step++) {
            const bool allocate = live.empty() || random() % 100 < 55;
            if (!allocate) {
                const size_t pick = random() % live.size();
                allocator.free(live[pick].offset, live[pick].count);
                for (uint64_t i = 0; i < live[pick].count; i++) {
                    used[live[pick].offset + i] = false;
                }
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
            } else {
                const uint64_t count = 1 + random() % 200;
                const std::vector<FreeRun> runs = freeRuns(used);
                uint64_t bestFit = ~0ull;
                for (const FreeRun& run : runs) {
                    if (holds(run, count, alignment) && run.size < bestFit) {
                        bestFit = run.size;
                    }
                }
                const uint64_t offset = allocator.allocate(count, alignment);
                if (bestFit == ~0ull) {
                    ASSERT_EQ(offset, D3D12RangeAllocator::kNoSpace) << "step " << step;
                    continue;
                }
                ASSERT_NE(offset, D3D12RangeAllocator::kNoSpace) << "step " << step << ": a run holds " << count;
                ASSERT_EQ(offset % alignment, 0u);
                ASSERT_LE(offset + count, kSize);
                for (const FreeRun& run : runs) {
                    if (offset >= run.start && offset < run.start + run.size) {
                        // The smallest run that holds the request (alignment 1 is plain best fit;
                        // an aligned request may have to pass over a smaller run it does not fit).
                        ASSERT_EQ(run.size, bestFit) << "step " << step;
                    }
                }
                for (uint64_t i = 0; i < count; i++) {
                    ASSERT_FALSE(used[offset + i]) << "step " << step << ": overlap at " << offset + i;
                    used[offset + i] = true;
                }
                live.push_back({offset, count});
            }
            uint64_t freeUnits = 0;
            for (bool unit : used) {
                freeUnits += unit ? 0 : 1;
            }
            ASSERT_EQ(allocator.freeCount(), freeUnits) << "step " << step;
            ASSERT_EQ(allocator.freeRangeCount(), freeRuns(used).size())
                << "step " << step << ": touching ranges left unmerged";
        }
    }
}

} // namespace
} // namespace trelm::test
