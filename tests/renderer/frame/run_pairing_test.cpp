// The pairs a run of equal draw keys offers: every pair of a short run; for a long run of world
// matrix ranges, each range's true partner whatever the order of the two lists, and pairs in
// proportion to the run however many of its draws share a place; and the distances of a range's
// translation from the previous places, four at a time as one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vexil/matching_sorts.h"
#include "vexil/run_pairing.h"

namespace Vexil::test {
namespace {

// World matrices at the given places, one per range of one matrix (or of `length` + 1 matrices,
// all at the range's place) in `ranges`.
void addRanges(Workload& w, const std::vector<std::array<float, 3>>& places, const std::vector<uint32_t>& lengths,
               std::vector<TransformRange>& ranges) {
    for (size_t k = 0; k < places.size(); k++) {
        const uint32_t first = uint32_t(w.worldTransforms.size());
        const uint32_t length = lengths.empty() ? 0 : lengths[k];
        for (uint32_t m = 0; m <= length; m++) {
            w.worldTransforms.push_back(makeTranslationMatrix(Float4{places[k][0], places[k][1], places[k][2], 1.0f}));
        }
        ranges.push_back({0, first, first + length});
    }
}

// The most pairs a long run offers per current range: three windows of 2 RunPairsWindow + 1
// places, or fewer reaching over up to 2 RunOffsetSpan more, and the ranges at the nearest places.
constexpr size_t MostOffers = 3 * (2 * RunPairsWindow + 1) + 2 * size_t(RunOffsetSpan) + RunNearerRanges;

class RunPairingTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    // Two empty workloads and no ranges in the scratch.
    void reset() {
        current.begin(1);
        previous.begin(1);
        MatchingScratch& s = MatchingScratch::forThisThread();
        s.currentTransformRanges.clear();
        s.previousTransformRanges.clear();
    }

    Workload current;
    Workload previous;
};

TEST_F(RunPairingTest, ALongRunOffersEachRangeItsPartnerWhateverTheOrder) {
    constexpr int N = 400;
    // The previous places: a cloud of N cells of 10 units; current place = previous place moved by
    // at most 1 along each axis.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> inCube(0.0f, 10.0f * std::cbrt(float(N)));
    std::uniform_real_distribution<float> step(-1.0f, 1.0f);
    std::vector<std::array<float, 3>> cloud(N);
    std::vector<std::array<float, 3>> moved(N);
    for (int p = 0; p < N; p++) {
        cloud[size_t(p)] = {inCube(random), inCube(random), inCube(random)};
        moved[size_t(p)] = {cloud[size_t(p)][0] + step(random), cloud[size_t(p)][1] + step(random),
                            cloud[size_t(p)][2] + step(random)};
    }
    const auto identity = [] {
        std::vector<int> order(N);
        for (int p = 0; p < N; p++) {
            order[size_t(p)] = p;
        }
        return order;
    };
    struct Case {
        std::string name;
        // The particles of each list, in order (-1: a place of NaN, nearest to nothing).
        std::function<std::vector<int>()> previousOrder;
        std::function<std::vector<int>()> currentOrder;
        std::vector<uint32_t> lengths; // per particle, empty for all 0
    };
    const std::vector<uint32_t> alternating = [] {
        std::vector<uint32_t> lengths(N);
        for (int p = 0; p < N; p++) {
            lengths[size_t(p)] = uint32_t(p % 2);
        }
        return lengths;
    }();
    const std::vector<Case> cases = {
        {"same order", identity, identity, {}},
        {"five dropped at the front",
         identity,
         [&] {
             std::vector<int> order = identity();
             order.erase(order.begin(), order.begin() + 5);
             return order;
         },
         {}},
        {"reversed",
         identity,
         [&] {
             std::vector<int> order = identity();
             std::reverse(order.begin(), order.end());
             return order;
         },
         {}},
        {"shuffled whole",
         identity,
         [&] {
             std::vector<int> order = identity();
             std::mt19937 shuffle(9);
             std::shuffle(order.begin(), order.end(), shuffle);
             return order;
         },
         {}},
        {"interleaved halves",
         identity,
         [&] {
             std::vector<int> order;
             for (int p = 0; p < N / 2; p++) {
                 order.push_back(p);
                 order.push_back(N / 2 + p);
             }
             return order;
         },
         {}},
        {"two lengths, shuffled", identity,
         [&] {
             std::vector<int> order = identity();
             std::mt19937 shuffle(11);
             std::shuffle(order.begin(), order.end(), shuffle);
             return order;
         },
         alternating},
        {"every tenth previous place not a number",
         [&] {
             std::vector<int> order = identity();
             for (size_t k = 0; k < order.size(); k += 10) {
                 order[k] = -1;
             }
             std::reverse(order.begin(), order.end());
             return order;
         },
         identity,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        MatchingScratch& s = MatchingScratch::forThisThread();
        const std::vector<int> before = c.previousOrder();
        const std::vector<int> now = c.currentOrder();
        std::vector<std::array<float, 3>> previousPlaces;
        std::vector<std::array<float, 3>> currentPlaces;
        std::vector<uint32_t> previousLengths;
        std::vector<uint32_t> currentLengths;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (const int p : before) {
            previousPlaces.push_back(p < 0 ? std::array<float, 3>{nan, nan, nan} : cloud[size_t(p)]);
            previousLengths.push_back(c.lengths.empty() || p < 0 ? 0 : c.lengths[size_t(p)]);
        }
        for (const int p : now) {
            currentPlaces.push_back(moved[size_t(p)]);
            currentLengths.push_back(c.lengths.empty() ? 0 : c.lengths[size_t(p)]);
        }
        addRanges(previous, previousPlaces, previousLengths, s.previousTransformRanges);
        addRanges(current, currentPlaces, currentLengths, s.currentTransformRanges);
        offerTransformRunPairs(current, previous, nullptr, s);

        EXPECT_TRUE(std::is_sorted(s.runPairs.begin(), s.runPairs.end()));
        EXPECT_EQ(std::adjacent_find(s.runPairs.begin(), s.runPairs.end()), s.runPairs.end());
        EXPECT_LE(s.runPairs.size(), now.size() * MostOffers);
        uint32_t missing = 0;
        for (size_t i = 0; i < now.size() && missing < 5; i++) {
            const auto partner = std::find(before.begin(), before.end(), now[i]);
            if (partner == before.end()) {
                continue;
            }
            const uint64_t pair = packPair(uint32_t(i), uint32_t(partner - before.begin()));
            if (!std::binary_search(s.runPairs.begin(), s.runPairs.end(), pair)) {
                ADD_FAILURE() << "range " << i << " is not offered its partner " << (partner - before.begin());
                missing++;
            }
        }
    }
}

// Many draws at one place: each range meets a bounded number of them, those nearest its list
// place, so the run still offers pairs in proportion to its length and each range its own place.
TEST_F(RunPairingTest, DrawsAtOnePlaceOfferABoundedNumberOfPairs) {
    for (const int n : {300, 3000}) {
        SCOPED_TRACE(n);
        reset();
        MatchingScratch& s = MatchingScratch::forThisThread();
        // Half the draws at one place, the others spread along x; the lists reversed.
        std::vector<std::array<float, 3>> places;
        for (int k = 0; k < n; k++) {
            places.push_back({k % 2 == 0 ? 0.0f : 10.0f * float(k), 5.0f, 5.0f});
        }
        addRanges(previous, places, {}, s.previousTransformRanges);
        std::reverse(places.begin(), places.end());
        addRanges(current, places, {}, s.currentTransformRanges);
        offerTransformRunPairs(current, previous, nullptr, s);
        EXPECT_LE(s.runPairs.size(), size_t(n) * MostOffers);
        std::vector<uint32_t> offers(size_t(n), 0);
        for (const uint64_t pair : s.runPairs) {
            offers[pairCurrent(pair)]++;
        }
        EXPECT_EQ(std::count(offers.begin(), offers.end(), 0u), 0);
        // A spread draw meets its own place, reversed.
        for (int k = 1; k < n; k += 2) {
            const uint32_t i = uint32_t(n - 1 - k);
            EXPECT_TRUE(std::binary_search(s.runPairs.begin(), s.runPairs.end(), packPair(i, uint32_t(k))))
                << "draw " << k;
        }
    }
}

// A long run that kept its order meets only its windows, even where the places tie: particles on
// whole units, each moved by half a unit along x, stand as near their neighbour's previous place a
// unit further along x as their own. A range meets no previous range by place that is no nearer
// than its own in its windows, so such ties add no pairs (the cheapest-first choice could take them).
TEST_F(RunPairingTest, AnOrderedRunOnWholeUnitsMeetsOnlyItsWindows) {
    for (const int n : {300, 3000}) {
        SCOPED_TRACE(n);
        reset();
        MatchingScratch& s = MatchingScratch::forThisThread();
        std::mt19937 random{uint32_t(n)};
        std::vector<std::array<float, 3>> before;
        std::vector<std::array<float, 3>> now;
        for (int k = 0; k < n; k++) {
            const float x = float(random() % 40);
            const float y = float(random() % 30);
            before.push_back({x, y, 0.0f});
            now.push_back({x + 0.5f, y + 0.25f, 0.0f});
        }
        addRanges(previous, before, {}, s.previousTransformRanges);
        addRanges(current, now, {}, s.currentTransformRanges);
        offerTransformRunPairs(current, previous, nullptr, s);
        size_t outside = 0;
        for (const uint64_t pair : s.runPairs) {
            outside += std::abs(int64_t(pairCurrent(pair)) - int64_t(pairPrevious(pair))) > int64_t(RunPairsWindow);
        }
        EXPECT_EQ(outside, 0u) << "pairs beyond the windows";
        for (int k = 0; k < n; k++) {
            EXPECT_TRUE(std::binary_search(s.runPairs.begin(), s.runPairs.end(), packPair(uint32_t(k), uint32_t(k))))
                << "range " << k;
        }
    }
}

// Runs of at most the scratch's all-pairs limit offer every pair, as do longer ones when the limit
// is lifted; tiles and look-at vectors of a long run meet those within the window of their place.
TEST_F(RunPairingTest, ShortRunsOfferEveryPairAndLongOrderedRunsTheirWindows) {
    MatchingScratch& s = MatchingScratch::forThisThread();
    struct Case {
        size_t currentCount, previousCount, limit;
        size_t pairs;
    };
    const Case cases[] = {
        {16, 16, MatchingScratch::DefaultAllRunPairsLimit, 256},
        {3, 0, MatchingScratch::DefaultAllRunPairsLimit, 0},
        {17, 16, MatchingScratch::DefaultAllRunPairsLimit, 17 * 5 - 3 - 2 - 2 - 1 - 1}, // windows cut at the ends
        {40, 40, std::numeric_limits<size_t>::max(), 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.currentCount) + " against " + std::to_string(c.previousCount));
        offerOrderedRunPairs(c.currentCount, c.previousCount, c.limit, s.runPairs);
        EXPECT_EQ(s.runPairs.size(), c.pairs);
        for (const uint64_t pair : s.runPairs) {
            if (c.currentCount * c.previousCount > c.limit) {
                EXPECT_LE(std::abs(int64_t(pairCurrent(pair)) - int64_t(pairPrevious(pair))), int64_t(RunPairsWindow));
            }
        }
        // The same counts of transform ranges, all at one place.
        reset();
        addRanges(current, std::vector<std::array<float, 3>>(c.currentCount, {1.0f, 2.0f, 3.0f}), {},
                  s.currentTransformRanges);
        addRanges(previous, std::vector<std::array<float, 3>>(c.previousCount, {1.0f, 2.0f, 3.0f}), {},
                  s.previousTransformRanges);
        const size_t kept = s.allRunPairsLimit;
        s.allRunPairsLimit = c.limit;
        offerTransformRunPairs(current, previous, nullptr, s);
        s.allRunPairsLimit = kept;
        if (c.currentCount * c.previousCount <= c.limit) {
            EXPECT_EQ(s.runPairs.size(), c.currentCount * c.previousCount);
        } else {
            EXPECT_LT(s.runPairs.size(), c.currentCount * c.previousCount);
        }
    }
}

// The expected places of previous ranges (moved by their matrices' last steps) and the distances of
// a translation from them: four places at a time as one at a time, bit for bit, for every count
// from none to past two lanes' worth, with places of other lengths (infinitely far), places and
// translations that are not numbers or infinite, and distances that overflow.
TEST(RunPlaceDistances, FourAtATimeAsOneAtATime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::array<float, 3>> translations = {
        {0.0f, 0.0f, 0.0f}, {1.5f, -2.0f, 3.25f}, {nan, 0.0f, 0.0f}, {inf, 1.0f, 1.0f}, {1e30f, 0.0f, -1e30f}};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    for (size_t count = 0; count <= 11; count++) {
        Workload previous;
        previous.begin(1);
        WorkloadInterpolation record;
        MatchingScratch s;
        for (size_t j = 0; j < count; j++) {
            Float4 at{value(random), value(random), value(random), 1.0f};
            if (j % 5 == 3) {
                at.y = nan;
            }
            if (j % 7 == 6) {
                at.x = -inf;
            }
            previous.worldTransforms.push_back(makeTranslationMatrix(at));
            if (j % 3 == 1) {
                previous.worldTransforms.push_back(makeTranslationMatrix(at)); // a range of two
            }
            const uint32_t first = uint32_t(previous.worldTransforms.size() - (j % 3 == 1 ? 2 : 1));
            s.previousTransformRanges.push_back({0, first, uint32_t(previous.worldTransforms.size() - 1)});
        }
        s.previousTransformRanges.push_back({0, 60000, 60000}); // a matrix the workload does not hold
        record.transformStates.resize(previous.worldTransforms.size());
        for (TransformInterpolationState& state : record.transformStates) {
            state.previousTranslationDelta = Float4{0.5f, -0.25f, 0.125f, 0.0f};
        }
        placePreviousRanges(previous, &record, s);
        ASSERT_EQ(s.previousPlaces.lengths.size(), count + 1);
        if (count > 0) {
            const float* t = previous.worldTransforms[s.previousTransformRanges[0].first].m[3];
            EXPECT_EQ(s.previousPlaces.x[0], t[0] + 0.5f);
            EXPECT_EQ(s.previousPlaces.z[0], t[2] + 0.125f);
        }
        EXPECT_TRUE(std::isnan(s.previousPlaces.x[count]));
        for (const std::array<float, 3>& t : translations) {
            for (const uint32_t length : {0u, 1u}) {
                SCOPED_TRACE(std::to_string(count) + " places, length " + std::to_string(length) + ", from " +
                             std::to_string(t[0]));
                std::vector<float> lanes;
                std::vector<float> single;
                const float bestLanes = placeDistances(s.previousPlaces, t.data(), length, lanes);
                const float bestSingle = placeDistancesScalar(s.previousPlaces, t.data(), length, single);
                EXPECT_EQ(std::bit_cast<uint32_t>(bestLanes), std::bit_cast<uint32_t>(bestSingle));
                ASSERT_EQ(lanes.size(), single.size());
                for (size_t j = 0; j < lanes.size(); j++) {
                    const float expected = placeDistance(s.previousPlaces, j, t.data(), length);
                    EXPECT_EQ(std::isnan(lanes[j]), std::isnan(expected)) << "place " << j;
                    EXPECT_EQ(std::isnan(single[j]), std::isnan(expected)) << "place " << j;
                    if (!std::isnan(expected)) {
                        EXPECT_EQ(std::bit_cast<uint32_t>(lanes[j]), std::bit_cast<uint32_t>(expected))
                            << "place " << j;
                        EXPECT_EQ(std::bit_cast<uint32_t>(single[j]), std::bit_cast<uint32_t>(expected))
                            << "place " << j;
                    }
                    if (s.previousPlaces.lengths[j] != length) {
                        EXPECT_EQ(lanes[j], std::numeric_limits<float>::infinity());
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace Vexil::test
