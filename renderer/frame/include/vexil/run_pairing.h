#pragma once
// The pairs of entries a run of equal draw keys offers the matching (WorkloadProcessor::
// matchSceneContents): the world-matrix ranges, tiles and look-at vectors of the run's current
// draws against those of its previous draws.
//
// A run of at most MatchingScratch::allRunPairsLimit pairs offers every pair. A longer one offers
// pairs in proportion to its length, and among them each entry's partner of the every-pair
// matching as long as the run's order or its places say where that partner is:
// - tiles and look-at vectors, which take the first free partner in list order, meet the entries
//   within RunPairsWindow places of their own (offerOrderedRunPairs);
// - world-matrix ranges meet the previous ranges within RunPairsWindow places of where the run's
//   sampled offsets put them (particles dropped at one end and added at the other). Where the
//   lists' order changed (depth-sorted particles under a turning view, emitters drawn interleaved,
//   a shuffled list), the windows miss a range's partner: a range also meets the previous ranges
//   at the NearestRunPlaces places of its length nearest its translation that are strictly nearer
//   than its nearest window, or at any distance when its nearest window is nearer another range
//   (offerTransformRunPairs); then only those of its windows no further than the last of them.
//   Where the order held, the nearest window is (about) the range's own expected place, nothing is
//   nearer, and a comparison with the few previous places of a slab around it shows that; the
//   others ask a k-d tree of the previous places (or, when they are at most a few, every
//   place). Previous ranges at one place count as one place, of which a range meets at most
//   RunPlaceMembers (those nearest its proportional list place), RunNearerRanges in all, so many
//   identical draws cost no more than distinct ones.
// The cost is O(n log n) in the run's length n.
//
// Threads: the workload thread; the lists are those of the calling thread's MatchingScratch.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexil/frame_matching.h"

namespace Vexil {

// A long run's entries meet those of the other side this many list places around where they fall.
inline constexpr size_t RunPairsWindow = 2;
// How many ranges spread over a long run look for their nearest previous range to give the run's
// offsets, and how far apart the places a range is put at may be for one window to reach over
// every place between them.
inline constexpr size_t RunOffsetSamples = 32;
inline constexpr int64_t RunOffsetSpan = 8;
// How many previous places nearest its translation a current range of a long run meets, how many
// previous ranges of one place at most, and how many by place in all.
inline constexpr size_t NearestRunPlaces = 2;
inline constexpr size_t RunPlaceMembers = 4;
inline constexpr size_t RunNearerRanges = 4;
static_assert(NearestRunPlaces <= RunNearerRanges && RunPlaceMembers <= RunNearerRanges);

// Where each previous transform range of the scratch's run (previousTransformRanges) is expected in
// this frame: the translation of its first matrix moved by that matrix's last step (as
// compareWorldTransforms expects it; `p` is the previous batch's record, or null), and its length,
// which a current range must share to pair with it. A range whose first matrix the workload does
// not hold is at a NaN place, nearest to nothing. Fills s.previousPlaces.
void placePreviousRanges(const Workload& wp, const WorkloadInterpolation* p, MatchingScratch& s);

// The squared distance of translation `t` from previous place j, or infinity when the range there
// is of another length than `length`. Not finite (a NaN) where a place is not.
float placeDistance(const RangePlaces& places, size_t j, const float* t, uint32_t length);

// placeDistance of `t` from every place into `distances` (resized to the places' count); returns
// the least of them, infinity when none is of `length` or finite. The first takes four places at
// a time in SSE lanes (and the last few one at a time); the second one at a time. Both give the
// same values bit for bit.
float placeDistances(const RangePlaces& places, const float* t, uint32_t length, std::vector<float>& distances);
float placeDistancesScalar(const RangePlaces& places, const float* t, uint32_t length, std::vector<float>& distances);

// The pairs (packPair(i, j), ascending, no repeats) of current transform range i of the scratch's
// run (currentTransformRanges of workload `w`) and previous range j (previousTransformRanges of
// `wp`) that the run offers, into s.runPairs.
void offerTransformRunPairs(const Workload& w, const Workload& wp, const WorkloadInterpolation* p, MatchingScratch& s);

// The pairs (packPair(i, j), ascending) of a run of tiles or look-at vectors, `currentCount`
// against `previousCount`: all of them while at most `limit`, else each entry with those within
// RunPairsWindow places of its own. Fills `pairs`.
void offerOrderedRunPairs(size_t currentCount, size_t previousCount, size_t limit, std::vector<uint64_t>& pairs);

} // namespace Vexil
