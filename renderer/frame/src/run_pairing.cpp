// The pairs of entries a run of equal draw keys offers the matching: every pair of a short run; by
// list place and by place in the world for a long one.
#include "vexil/run_pairing.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

// Of previous places equally near a translation, the k-d tree keeps those of the lower index.
#define NANOFLANN_FIRST_MATCH
#include <nanoflann.hpp>

#include "vexil/matching_sorts.h"

namespace Vexil {

namespace {

// No window: a range whose windows hold no previous range of its length with a place.
constexpr uint32_t NoRunWindow = ~0u;

// The most previous places a range compares one by one to learn that none is nearer than its
// windows, before it asks the k-d tree.
constexpr size_t RunSlabPlaces = 96;

// Float `x` as an integer of the same order.
uint32_t orderedBits(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x + 0.0f); // -0 as 0
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// At most this many ranges that look for nearer places compare every previous place rather than
// build a k-d tree (of about log2 of the run's length such comparisons' cost).
constexpr size_t RunComparedRanges = 8;

// Places per leaf of the k-d tree.
constexpr size_t RunPlaceLeaf = 16;

// placeDistance, inlined in the loops over a run.
[[gnu::always_inline]] inline float runPlaceDistance(const RangePlaces& places, size_t j, const float* t,
                                                     uint32_t length) {
    if (places.lengths[j] != length) {
        return std::numeric_limits<float>::infinity();
    }
    const float dx = t[0] - places.x[j];
    const float dy = t[1] - places.y[j];
    const float dz = t[2] - places.z[j];
    return dx * dx + dy * dy + dz * dz;
}

// Calls f(j) for each previous place j from `first` to `last` that the list holds.
template <typename F>
void forListPlaces(int64_t first, int64_t last, size_t previousCount, F&& f) {
    const int64_t end = std::min<int64_t>(last + 1, int64_t(previousCount));
    for (int64_t j = std::max<int64_t>(first, 0); j < end; j++) {
        f(uint32_t(j));
    }
}

void offerEveryPair(size_t currentCount, size_t previousCount, std::vector<uint64_t>& pairs) {
    for (size_t i = 0; i < currentCount; i++) {
        for (size_t j = 0; j < previousCount; j++) {
            pairs.push_back(packPair(uint32_t(i), uint32_t(j)));
        }
    }
}

bool finitePlace(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// The offsets of a long run of transform ranges: for current ranges spread evenly over the run,
// the place of the nearest previous range of the same length (by translation; of equally near
// ones, the place nearest its own, the lower first) less its own place. An emitter that drops its
// oldest particles and adds new ones shifts every particle's place by as many; a batch that adds
// some at the front shifts those after them.
void sampleRunOffsets(const Workload& w, MatchingScratch& s) {
    const std::vector<TransformRange>& current = s.currentTransformRanges;
    const int64_t previousCount = int64_t(s.previousPlaces.lengths.size());
    const size_t count = std::min(current.size(), RunOffsetSamples);
    std::vector<float>& distances = s.placeDistances;
    s.runSamples.clear();
    for (size_t k = 0; k < count; k++) {
        const size_t i = (2 * k + 1) * current.size() / (2 * count);
        const TransformRange& range = current[i];
        if (range.first >= w.worldTransforms.size()) {
            continue;
        }
        const float best =
            placeDistances(s.previousPlaces, w.worldTransforms[range.first].m[3], range.last - range.first, distances);
        if (!(best < std::numeric_limits<float>::infinity())) {
            continue;
        }
        // Outwards from its own place to the first place that is that near.
        const int64_t own = int64_t(i);
        const int64_t reach = std::max(own, previousCount);
        for (int64_t r = std::max<int64_t>(0, own - (previousCount - 1)); r <= reach; r++) {
            if (own - r >= 0 && own - r < previousCount && distances[size_t(own - r)] == best) {
                s.runSamples.push_back({uint32_t(i), int32_t(-r)});
                break;
            }
            if (own + r < previousCount && distances[size_t(own + r)] == best) {
                s.runSamples.push_back({uint32_t(i), int32_t(r)});
                break;
            }
        }
    }
}

// The previous places of one length of a long run, one point per place, as the k-d tree reads
// them: x, y and z of point k at 3 k of `points`.
struct RunPlaceCloud {
    const float* points = nullptr;
    size_t count = 0;

    size_t kdtree_get_point_count() const { return count; }
    float kdtree_get_pt(uint32_t point, size_t axis) const { return points[3 * size_t(point) + axis]; }
    template <typename Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};

using RunPlaceTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, RunPlaceCloud, float, uint32_t>,
                                        RunPlaceCloud, 3, uint32_t>;

// The previous ranges a current range of a long run meets: the list-order windows first, then
// those at the nearest places.
struct RunOffers {
    static constexpr size_t Capacity =
        3 * (2 * RunPairsWindow + 1) + 2 * size_t(RunOffsetSpan) + RunNearerRanges; // see addCentreWindows
    std::array<uint32_t, Capacity> entries;                                         // the first `count`
    size_t count = 0;
    // The windows' spans of list places, first and end of each (the first `spanCount`).
    std::array<uint32_t, 6> spans;
    size_t spanCount = 0;

    void add(uint32_t j) {
        if (count < Capacity) {
            entries[count++] = j;
        }
    }
    void addSpan(uint32_t first, uint32_t end) {
        for (uint32_t j = first; j < end; j++) {
            add(j);
        }
    }
};

// A current place and the previous place it meets: a sample, or an end of the two lists.
struct RunPlacePoint {
    int64_t place = 0;
    int64_t partner = 0;
    bool sampled = false;
};

// Adds the previous places within RunPairsWindow of the centres (up to three) to `offers`;
// centres at most RunOffsetSpan apart share one window reaching over every place between them
// (so three windows of 2 RunPairsWindow + 1 places, or fewer reaching over up to 2 RunOffsetSpan
// more).
void addCentreWindows(int64_t* centres, size_t count, size_t previousCount, RunOffers& offers) {
    std::sort(centres, centres + count);
    constexpr int64_t W = int64_t(RunPairsWindow);
    size_t first = 0;
    for (size_t k = 1; k <= count; k++) {
        if (k == count || centres[k] - centres[k - 1] > RunOffsetSpan) {
            const int64_t from = std::max<int64_t>(centres[first] - W, 0);
            const int64_t end = std::min<int64_t>(centres[k - 1] + W + 1, int64_t(previousCount));
            if (from < end) {
                offers.spans[2 * offers.spanCount] = uint32_t(from);
                offers.spans[2 * offers.spanCount + 1] = uint32_t(end);
                offers.spanCount++;
                offers.addSpan(uint32_t(from), uint32_t(end));
            }
            first = k;
        }
    }
}

// The windows of current range i: the previous ranges within RunPairsWindow places of where the
// samples on either side of it put it (its own place moved by each sample's offset, and the place
// on the line between the two samples' partners; the two ends of the lists stand in for a missing
// sample, so without samples that is its proportional place). `after` (1 for the first range)
// follows the ranges in list order: sample `after` - 1 is the first past place i, sample 0 and
// samples.size() + 1 the ends.
void addRunWindows(const MatchingScratch& s, size_t i, size_t currentCount, size_t previousCount, size_t& after,
                   RunOffers& offers) {
    const std::vector<RunOffsetSample>& samples = s.runSamples;
    while (after <= samples.size() && samples[after - 1].place <= i) {
        after++;
    }
    const auto point = [&](size_t k) {
        if (k == 0) {
            return RunPlacePoint{-1, -1, false};
        }
        if (k > samples.size()) {
            return RunPlacePoint{int64_t(currentCount), int64_t(previousCount), false};
        }
        const RunOffsetSample& sample = samples[k - 1];
        return RunPlacePoint{sample.place, int64_t(sample.place) + sample.offset, true};
    };
    const RunPlacePoint left = point(after - 1);
    const RunPlacePoint right = point(after);
    const int64_t place = int64_t(i);
    int64_t centres[3];
    size_t count = 0;
    centres[count++] = left.partner + std::llround(double((place - left.place) * (right.partner - left.partner)) /
                                                   double(right.place - left.place));
    if (left.sampled) {
        centres[count++] = place + left.partner - left.place;
    }
    if (right.sampled) {
        centres[count++] = place + right.partner - right.place;
    }
    addCentreWindows(centres, count, previousCount, offers);
}

// Appends current range i's offers, without repeats, to s.runPairs; the first `windowed` are its
// windows', ascending and without repeats (addCentreWindows).
void emitRunOffers(MatchingScratch& s, size_t i, size_t windowed, RunOffers& offers) {
    auto end = offers.entries.begin() + ptrdiff_t(offers.count);
    if (offers.count > windowed) {
        std::sort(offers.entries.begin(), end);
        end = std::unique(offers.entries.begin(), end);
    }
    for (auto j = offers.entries.begin(); j != end; ++j) {
        s.runPairs.push_back(packPair(uint32_t(i), *j));
    }
}

// The nearest (up to `capacity`) of the points a k-d tree search offers that are strictly nearer
// than `reach`, nearest first; of equally near ones the lower index first.
class NearerPlaces {
public:
    using DistanceType = float;
    using IndexType = uint32_t;
    using CountType = size_t;

    NearerPlaces(uint32_t* indices, float* distances, size_t capacity, float reach)
        : indices_(indices), distances_(distances), capacity_(capacity), reach_(reach) {}

    size_t size() const { return count_; }
    bool full() const { return count_ == capacity_; }
    float worstDist() const { return count_ == capacity_ ? distances_[capacity_ - 1] : reach_; }
    bool addPoint(float distance, uint32_t index) {
        size_t at = count_;
        for (;
             at > 0 && (distances_[at - 1] > distance || (distances_[at - 1] == distance && indices_[at - 1] > index));
             at--) {
            if (at < capacity_) {
                distances_[at] = distances_[at - 1];
                indices_[at] = indices_[at - 1];
            }
        }
        if (at < capacity_) {
            distances_[at] = distance;
            indices_[at] = index;
        }
        count_ = std::min(count_ + 1, capacity_);
        return true;
    }

private:
    uint32_t* indices_;
    float* distances_;
    size_t capacity_;
    float reach_;
    size_t count_ = 0;
};

// Of the places of one length of a long run (sites `first` to `first` + `count` of s.placeSites),
// up to NearestRunPlaces of those strictly nearer a translation than `reach`, nearest first: from
// the k-d tree when there is one, else all of them compared. Returns how many it found.
size_t nearerRunSites(const MatchingScratch& s, const RunPlaceTree* tree, size_t first, size_t count, const float* t,
                      float reach, uint32_t* found, float* distances) {
    NearerPlaces nearer(found, distances, NearestRunPlaces, reach);
    if (tree != nullptr) {
        tree->findNeighbors(nearer, t, nanoflann::SearchParams());
    } else {
        const RangePlaces& places = s.previousPlaces;
        for (size_t m = 0; m < count; m++) {
            const uint32_t j = s.placeOrder[s.placeSites[first + m]];
            const float dx = t[0] - places.x[j];
            const float dy = t[1] - places.y[j];
            const float dz = t[2] - places.z[j];
            const float d = dx * dx + dy * dy + dz * dz;
            if (d < nearer.worstDist()) {
                nearer.addPoint(d, uint32_t(m));
            }
        }
    }
    const size_t n = nearer.size();
    for (size_t m = 0; m < n; m++) {
        found[m] += uint32_t(first);
    }
    return n;
}

// The bucket of x (of s.slabBuckets): a monotonic function of x, so that the places of one bucket
// lie between those of the buckets before and after it.
size_t slabBucket(const MatchingScratch& s, float x) {
    const float at = (x - s.slabLeast) * s.slabScale;
    const size_t last = s.slabBuckets.size() - 2;
    return at <= 0.0f ? 0 : at >= float(last) ? last : std::min(size_t(at), last);
}

// The previous ranges with a place, by x (s.placesByX: x as an ordered integer above the range),
// and their places and lengths in that order (s.slabPlaces: x, y, z and the length's bits).
void sortPlacesByX(MatchingScratch& s) {
    const RangePlaces& places = s.previousPlaces;
    std::vector<uint64_t>& byX = s.placesByX;
    byX.clear();
    for (uint32_t j = 0; j < places.lengths.size(); j++) {
        if (finitePlace(places.x[j], places.y[j], places.z[j])) {
            byX.push_back((uint64_t(orderedBits(places.x[j])) << 32) | j);
        }
    }
    sortUniquePairs(byX);
    std::vector<float>& slab = s.slabPlaces;
    slab.resize(4 * byX.size());
    for (size_t k = 0; k < byX.size(); k++) {
        const size_t j = size_t(byX[k] & 0xFFFFFFFFull);
        slab[4 * k] = places.x[j];
        slab[4 * k + 1] = places.y[j];
        slab[4 * k + 2] = places.z[j];
        slab[4 * k + 3] = std::bit_cast<float>(places.lengths[j]);
    }
    // Buckets of equal spans of x, about four places each: where a search of the list starts.
    std::vector<uint32_t>& buckets = s.slabBuckets;
    const size_t count = byX.size();
    const size_t bucketCount = std::max<size_t>(1, count / 4);
    buckets.assign(bucketCount + 1, uint32_t(count));
    s.slabLeast = count > 0 ? slab[0] : 0.0f;
    s.slabScale =
        count > 0 && slab[4 * (count - 1)] > slab[0] ? float(bucketCount) / (slab[4 * (count - 1)] - slab[0]) : 0.0f;
    for (size_t k = count; k-- > 0;) {
        buckets[slabBucket(s, slab[4 * k])] = uint32_t(k);
    }
    for (size_t b = bucketCount; b-- > 0;) {
        buckets[b] = std::min(buckets[b], buckets[b + 1]);
    }
}

// The first of the previous places by x (s.placesByX) at or past `x`.
size_t firstSlabPlace(const MatchingScratch& s, float x) {
    const size_t b = slabBucket(s, x);
    const auto begin = s.placesByX.begin();
    return size_t(
        std::lower_bound(begin + s.slabBuckets[b], begin + s.slabBuckets[b + 1], uint64_t(orderedBits(x)) << 32) -
        begin);
}

// Whether a previous place of `length` is strictly nearer translation `t` than `reach`, when the
// places of the slab of x within its distance are few to compare; true when they are many (a
// k-d tree search then tells).
bool nearerInSlab(const MatchingScratch& s, const float* t, uint32_t length, float reach) {
    // Widened a little, so that rounding leaves out no place nearer than `reach`.
    const float r = std::sqrt(reach) * 1.001f + 1e-6f;
    const std::vector<uint64_t>& byX = s.placesByX;
    const size_t first = firstSlabPlace(s, t[0] - r);
    const float* slab = s.slabPlaces.data();
    const float last = t[0] + r;
    if (first + RunSlabPlaces < byX.size() && slab[4 * (first + RunSlabPlaces)] <= last) {
        return true; // too many to compare
    }
    for (size_t k = first; k < byX.size() && slab[4 * k] <= last; k++) {
        const float dx = t[0] - slab[4 * k];
        const float dy = t[1] - slab[4 * k + 1];
        const float dz = t[2] - slab[4 * k + 2];
        if (dx * dx + dy * dy + dz * dz < reach && std::bit_cast<uint32_t>(slab[4 * k + 3]) == length) {
            return true;
        }
    }
    return false;
}

// The previous ranges (up to RunNearerRanges, written to `found`) strictly nearer translation `t`
// than `reach`, nearest first, of equally near ones those nearer the list place `expected`, every
// previous place compared. Returns how many; `reach` becomes how near a window must be to be
// kept: no further than the last of RunNearerRanges found.
size_t nearestRunRanges(MatchingScratch& s, const float* t, uint32_t length, int64_t expected, uint32_t* found,
                        float& reach) {
    placeDistances(s.previousPlaces, t, length, s.placeDistances);
    const std::vector<float>& distances = s.placeDistances;
    std::array<float, RunNearerRanges> nearest{};
    std::array<uint64_t, RunNearerRanges> apart{};
    size_t count = 0;
    for (size_t j = 0; j < distances.size(); j++) {
        const float d = distances[j];
        if (!(d < reach) || (count == RunNearerRanges && d > nearest[count - 1])) {
            continue;
        }
        const uint64_t away = uint64_t(std::abs(int64_t(j) - expected));
        size_t at = count;
        for (; at > 0 && (nearest[at - 1] > d || (nearest[at - 1] == d && apart[at - 1] > away)); at--) {
            if (at < RunNearerRanges) {
                nearest[at] = nearest[at - 1];
                apart[at] = apart[at - 1];
                found[at] = found[at - 1];
            }
        }
        if (at < RunNearerRanges) {
            nearest[at] = d;
            apart[at] = away;
            found[at] = uint32_t(j);
            count = std::min(count + 1, RunNearerRanges);
        }
    }
    reach = count == RunNearerRanges ? nearest[count - 1] : std::numeric_limits<float>::infinity();
    return count;
}

// The previous ranges at the places `found` (sites of s.placeSites, nearest first): from each
// place up to RunPlaceMembers of its ranges, those nearest the list place `expected`;
// RunNearerRanges ranges in all at most. Returns how many, written to `out`.
size_t takePlaceMembers(const MatchingScratch& s, const uint32_t* found, size_t foundCount, int64_t expected,
                        uint32_t* out) {
    size_t taken = 0;
    for (size_t k = 0; k < foundCount && taken < RunNearerRanges; k++) {
        const uint32_t* first = s.placeOrder.data() + s.placeSites[found[k]];
        const uint32_t* last = s.placeOrder.data() + s.placeSites[found[k] + 1];
        // A place's ranges are in list order: outwards from the first at or past `expected`.
        const uint32_t* right = std::lower_bound(first, last, uint32_t(std::max<int64_t>(expected, 0)));
        const uint32_t* left = right;
        for (size_t m = 0; m < RunPlaceMembers && taken < RunNearerRanges && (left != first || right != last); m++) {
            const bool takeLeft =
                right == last || (left != first && expected - int64_t(left[-1]) <= int64_t(*right) - expected);
            out[taken++] = takeLeft ? *--left : *right++;
        }
    }
    return taken;
}

// Groups the previous places of a long run into one point per place and length (s.placeOrder,
// s.placeSites), and lists the current ranges that look for places nearer than their windows by
// length (s.currentOrder).
void gatherRunPlaces(MatchingScratch& s) {
    const RangePlaces& places = s.previousPlaces;
    const std::vector<TransformRange>& current = s.currentTransformRanges;
    // By length and a hash of the place first, so that most comparisons read one key.
    std::vector<RunPlaceKey>& keys = s.placeKeys;
    keys.clear();
    for (uint32_t j = 0; j < places.lengths.size(); j++) {
        if (finitePlace(places.x[j], places.y[j], places.z[j])) {
            // + 0 makes -0 and 0, one place, one hash.
            const uint64_t bits = uint64_t(std::bit_cast<uint32_t>(places.x[j] + 0.0f)) * 0x9E3779B97F4A7C15ull ^
                                  uint64_t(std::bit_cast<uint32_t>(places.y[j] + 0.0f)) * 0xC2B2AE3D27D4EB4Full ^
                                  uint64_t(std::bit_cast<uint32_t>(places.z[j] + 0.0f)) * 0x165667B19E3779F9ull;
            keys.push_back({(uint64_t(places.lengths[j]) << 32) | (bits >> 32), j});
        }
    }
    std::sort(keys.begin(), keys.end(), [&](const RunPlaceKey& a, const RunPlaceKey& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        if (places.x[a.range] != places.x[b.range]) {
            return places.x[a.range] < places.x[b.range];
        }
        if (places.y[a.range] != places.y[b.range]) {
            return places.y[a.range] < places.y[b.range];
        }
        if (places.z[a.range] != places.z[b.range]) {
            return places.z[a.range] < places.z[b.range];
        }
        return a.range < b.range;
    });
    std::vector<uint32_t>& order = s.placeOrder;
    order.resize(keys.size());
    for (size_t k = 0; k < keys.size(); k++) {
        order[k] = keys[k].range;
    }
    std::vector<uint32_t>& sites = s.placeSites;
    sites.clear();
    for (uint32_t k = 0; k < order.size(); k++) {
        const uint32_t j = order[k];
        const uint32_t before = k > 0 ? order[k - 1] : 0;
        if (k == 0 || places.lengths[j] != places.lengths[before] || places.x[j] != places.x[before] ||
            places.y[j] != places.y[before] || places.z[j] != places.z[before]) {
            sites.push_back(k);
        }
    }
    sites.push_back(uint32_t(order.size()));

    std::vector<uint32_t>& currents = s.currentOrder;
    currents.clear();
    for (uint32_t i = 0; i < current.size(); i++) {
        if (s.windowReach[i] > 0.0f) {
            currents.push_back(i);
        }
    }
    const auto lengthOf = [&](uint32_t i) { return current[i].last - current[i].first; };
    std::sort(currents.begin(), currents.end(),
              [&](uint32_t a, uint32_t b) { return lengthOf(a) != lengthOf(b) ? lengthOf(a) < lengthOf(b) : a < b; });
}

} // namespace

void placePreviousRanges(const Workload& wp, const WorkloadInterpolation* p, MatchingScratch& s) {
    const std::vector<TransformRange>& ranges = s.previousTransformRanges;
    RangePlaces& places = s.previousPlaces;
    places.resize(ranges.size());
    for (size_t j = 0; j < ranges.size(); j++) {
        const TransformRange& range = ranges[j];
        places.lengths[j] = range.last - range.first;
        if (range.first >= wp.worldTransforms.size()) {
            places.x[j] = places.y[j] = places.z[j] = std::numeric_limits<float>::quiet_NaN(); // nearest to nothing
            continue;
        }
        const float* t = wp.worldTransforms[range.first].m[3];
        places.x[j] = t[0];
        places.y[j] = t[1];
        places.z[j] = t[2];
        if (p != nullptr && range.first < p->transformStates.size()) {
            const Float4& step = p->transformStates[range.first].previousTranslationDelta;
            places.x[j] += step.x;
            places.y[j] += step.y;
            places.z[j] += step.z;
        }
    }
}

float placeDistance(const RangePlaces& places, size_t j, const float* t, uint32_t length) {
    return runPlaceDistance(places, j, t, length);
}

float placeDistancesScalar(const RangePlaces& places, const float* t, uint32_t length, std::vector<float>& distances) {
    const size_t count = places.lengths.size();
    distances.resize(count);
    float best = std::numeric_limits<float>::infinity();
    for (size_t j = 0; j < count; j++) {
        distances[j] = placeDistance(places, j, t, length);
        best = distances[j] < best ? distances[j] : best; // a NaN leaves the least as it was
    }
    return best;
}

float placeDistances(const RangePlaces& places, const float* t, uint32_t length, std::vector<float>& distances) {
    const size_t count = places.lengths.size();
    distances.resize(count);
    const __m128 tx = _mm_set1_ps(t[0]);
    const __m128 ty = _mm_set1_ps(t[1]);
    const __m128 tz = _mm_set1_ps(t[2]);
    const __m128i wanted = _mm_set1_epi32(int32_t(length));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 least = infinity;
    size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m128 dx = _mm_sub_ps(tx, _mm_loadu_ps(&places.x[j]));
        const __m128 dy = _mm_sub_ps(ty, _mm_loadu_ps(&places.y[j]));
        const __m128 dz = _mm_sub_ps(tz, _mm_loadu_ps(&places.z[j]));
        const __m128 same = _mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&places.lengths[j])), wanted));
        const __m128 d = _mm_or_ps(
            _mm_and_ps(same, _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz))),
            _mm_andnot_ps(same, infinity));
        _mm_storeu_ps(&distances[j], d);
        least = _mm_min_ps(d, least); // a NaN leaves the least as it was
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, least);
    float best = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    for (; j < count; j++) {
        distances[j] = placeDistance(places, j, t, length);
        best = distances[j] < best ? distances[j] : best;
    }
    return best;
}

// Each current range of a long run meets the previous ranges of its list-order windows
// (addRunWindows). Then, by place: where previous places of its length are strictly nearer its
// translation than the nearest of its windows, or where that window is nearer another range (the
// list's order changed there: then nearer than its second-nearest window), it meets the previous
// ranges at up to NearestRunPlaces of the
// nearest places (RunNearerRanges ranges at most), and of its windows only those no further than
// the last of NearestRunPlaces places found.
void offerTransformRunPairs(const Workload& w, const Workload& wp, const WorkloadInterpolation* p, MatchingScratch& s) {
    std::vector<uint64_t>& pairs = s.runPairs;
    pairs.clear();
    const size_t currentCount = s.currentTransformRanges.size();
    const size_t previousCount = s.previousTransformRanges.size();
    if (currentCount * previousCount <= s.allRunPairsLimit) {
        offerEveryPair(currentCount, previousCount, pairs);
        return;
    }
    placePreviousRanges(wp, p, s);
    sampleRunOffsets(w, s);
    const RangePlaces& places = s.previousPlaces;
    const std::vector<TransformRange>& current = s.currentTransformRanges;
    const auto lengthOf = [&](uint32_t i) { return current[i].last - current[i].first; };
    // The distance of each range's nearest window (0 where the windows hold its place, or where it
    // has no place: those look no further), and of each previous range the current range it is
    // the nearest window of at the least distance (packed distance and index; the lower index of
    // equally near ones).
    std::vector<float>& reaches = s.windowReach;
    reaches.resize(currentCount);
    std::vector<float>& seconds = s.secondWindowReach;
    seconds.resize(currentCount);
    // The spans of each range's windows (RunOffers::spans), and their count; NoSpans for a range
    // without a place, whose windows are found again.
    constexpr uint8_t NoSpans = 0xFF;
    s.runWindowSpans.resize(6 * currentCount);
    std::vector<uint8_t>& spanCounts = s.runWindowSpanCounts;
    spanCounts.assign(currentCount, NoSpans);
    std::vector<uint32_t>& nearestWindows = s.nearestWindows;
    nearestWindows.assign(currentCount, NoRunWindow);
    std::vector<uint64_t>& claims = s.windowClaims;
    claims.assign(previousCount, ~uint64_t(0));
    const auto claimOf = [](float distance, size_t i) {
        return (uint64_t(std::bit_cast<uint32_t>(distance)) << 32) | uint64_t(i); // in order for distances >= 0
    };
    size_t after = 1;
    for (size_t i = 0; i < currentCount; i++) {
        float reach = 0.0f;
        float second = std::numeric_limits<float>::infinity();
        if (current[i].first < w.worldTransforms.size()) {
            const float* t = w.worldTransforms[current[i].first].m[3];
            if (finitePlace(t[0], t[1], t[2])) {
                RunOffers offers;
                addRunWindows(s, i, currentCount, previousCount, after, offers);
                std::copy(offers.spans.begin(), offers.spans.end(), &s.runWindowSpans[6 * i]);
                spanCounts[i] = uint8_t(offers.spanCount);
                reach = std::numeric_limits<float>::infinity();
                for (size_t m = 0; m < offers.count; m++) {
                    const float d = runPlaceDistance(places, offers.entries[m], t, lengthOf(uint32_t(i)));
                    if (d < reach) { // a NaN leaves it as it was
                        second = reach;
                        reach = d;
                        nearestWindows[i] = offers.entries[m];
                    } else if (d < second) {
                        second = d;
                    }
                }
                if (nearestWindows[i] != NoRunWindow) {
                    claims[nearestWindows[i]] = std::min(claims[nearestWindows[i]], claimOf(reach, i));
                }
            }
        }
        reaches[i] = reach;
        seconds[i] = second;
    }
    // A range whose nearest window is nearer another range lost its partner's place with it (the
    // list's order changed there): it looks for the places nearer than its second-nearest window.
    bool anyReach = false;
    for (size_t i = 0; i < currentCount; i++) {
        if (nearestWindows[i] != NoRunWindow && claims[nearestWindows[i]] != claimOf(reaches[i], i)) {
            reaches[i] = seconds[i];
        }
        anyReach = anyReach || reaches[i] > 0.0f;
    }
    size_t searching = 0;
    if (anyReach) {
        sortPlacesByX(s);
        for (size_t i = 0; i < currentCount; i++) {
            if (reaches[i] > 0.0f && reaches[i] < std::numeric_limits<float>::infinity() &&
                !nearerInSlab(s, w.worldTransforms[current[i].first].m[3], lengthOf(uint32_t(i)), reaches[i])) {
                reaches[i] = 0.0f; // its windows hold its nearest place
            }
            searching += reaches[i] > 0.0f ? 1 : 0;
        }
    }
    // The previous ranges nearer than its windows of each range that looks for them: up to
    // RunNearerRanges at s.runNearer[RunNearerRanges i], their count at s.runNearerCounts[i];
    // then at s.windowReach[i] how near its windows must be to be kept.
    s.runNearerCounts.assign(currentCount, 0);
    if (searching > 0) {
        s.runNearer.resize(currentCount * RunNearerRanges);
    }
    if (searching > 0 && searching <= RunComparedRanges) {
        // So few: each compared with every previous place, no tree.
        for (size_t i = 0; i < currentCount; i++) {
            if (reaches[i] > 0.0f) {
                const int64_t expected = int64_t(uint64_t(i) * previousCount / currentCount);
                const size_t count =
                    nearestRunRanges(s, w.worldTransforms[current[i].first].m[3], lengthOf(uint32_t(i)), expected,
                                     &s.runNearer[i * RunNearerRanges], reaches[i]);
                s.runNearerCounts[i] = uint8_t(count);
            }
        }
    } else if (searching > 0) {
        gatherRunPlaces(s);
        const std::vector<uint32_t>& currents = s.currentOrder;
        const size_t siteCount = s.placeSites.size() - 1;
        const auto siteLength = [&](size_t site) { return places.lengths[s.placeOrder[s.placeSites[site]]]; };
        std::array<uint32_t, RunNearerRanges> found{};
        std::array<float, RunNearerRanges> distances{};
        size_t nextCurrent = 0;
        for (size_t groupFirst = 0; groupFirst < siteCount;) {
            const uint32_t length = siteLength(groupFirst);
            size_t groupEnd = groupFirst + 1;
            while (groupEnd < siteCount && siteLength(groupEnd) == length) {
                groupEnd++;
            }
            while (nextCurrent < currents.size() && lengthOf(currents[nextCurrent]) < length) {
                nextCurrent++;
            }
            size_t currentEnd = nextCurrent;
            while (currentEnd < currents.size() && lengthOf(currents[currentEnd]) == length) {
                currentEnd++;
            }
            const size_t groupSize = groupEnd - groupFirst;
            if (nextCurrent < currentEnd) {
                RunPlaceCloud cloud;
                std::optional<RunPlaceTree> tree;
                if (groupSize > RunNearerRanges) {
                    std::vector<float>& points = s.placePoints;
                    points.resize(3 * groupSize);
                    for (size_t m = 0; m < groupSize; m++) {
                        const uint32_t j = s.placeOrder[s.placeSites[groupFirst + m]];
                        points[3 * m] = places.x[j];
                        points[3 * m + 1] = places.y[j];
                        points[3 * m + 2] = places.z[j];
                    }
                    cloud = {points.data(), groupSize};
                    tree.emplace(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(RunPlaceLeaf));
                }
                const RunPlaceTree* index = tree ? &*tree : nullptr;
                for (size_t k = nextCurrent; k < currentEnd; k++) {
                    const uint32_t i = currents[k];
                    const float* t = w.worldTransforms[current[i].first].m[3];
                    const size_t count =
                        nearerRunSites(s, index, groupFirst, groupSize, t, reaches[i], found.data(), distances.data());
                    if (count > 0) {
                        const int64_t expected = int64_t(uint64_t(i) * previousCount / currentCount);
                        const size_t taken = takePlaceMembers(s, found.data(), count, expected,
                                                              &s.runNearer[size_t(i) * RunNearerRanges]);
                        s.runNearerCounts[i] = uint8_t(taken);
                        reaches[i] =
                            count == NearestRunPlaces ? distances[count - 1] : std::numeric_limits<float>::infinity();
                    }
                }
            }
            nextCurrent = currentEnd;
            groupFirst = groupEnd;
        }
    }
    // In list order, so that the pairs come sorted.
    after = 1;
    for (size_t i = 0; i < currentCount; i++) {
        RunOffers offers;
        if (spanCounts[i] == NoSpans) {
            addRunWindows(s, i, currentCount, previousCount, after, offers);
        } else {
            for (size_t k = 0; k < spanCounts[i]; k++) {
                offers.addSpan(s.runWindowSpans[6 * i + 2 * k], s.runWindowSpans[6 * i + 2 * k + 1]);
            }
        }
        size_t windowed = offers.count;
        const size_t nearer = s.runNearerCounts[i];
        if (nearer > 0) {
            const float* t = w.worldTransforms[current[i].first].m[3];
            size_t kept = 0;
            for (size_t m = 0; m < offers.count; m++) {
                if (runPlaceDistance(places, offers.entries[m], t, lengthOf(uint32_t(i))) <= reaches[i]) {
                    offers.entries[kept++] = offers.entries[m];
                }
            }
            offers.count = kept;
            windowed = kept;
            for (size_t m = 0; m < nearer; m++) {
                offers.add(s.runNearer[size_t(i) * RunNearerRanges + m]);
            }
        }
        emitRunOffers(s, i, windowed, offers);
    }
    sortUniquePairs(pairs);
}

void offerOrderedRunPairs(size_t currentCount, size_t previousCount, size_t limit, std::vector<uint64_t>& pairs) {
    pairs.clear();
    if (currentCount * previousCount <= limit) {
        offerEveryPair(currentCount, previousCount, pairs);
        return;
    }
    constexpr int64_t W = int64_t(RunPairsWindow);
    for (size_t i = 0; i < currentCount; i++) {
        forListPlaces(int64_t(i) - W, int64_t(i) + W, previousCount,
                      [&](uint32_t j) { pairs.push_back(packPair(uint32_t(i), j)); });
    }
}

} // namespace Vexil
