#pragma once
// What the display-list side's triangle paths share (rsp_triangles.cpp, rsp_pair_recording.cpp and
// the AVX2 kernels of rsp_triangles_wide.cpp): framebuffer rectangles in one register, the screen
// boxes of vertices, the corners and back-face test of triangle pairs, the decoding of pair
// commands and the gathering of a vertex run's texel and screen ranges (the plain kernels, inline
// where the pair runs call them), and the declarations of the wide kernels.

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>
#include <type_traits>

#include "vexil/gbi.h"
#include "vexil/rsp.h"
#include "vexil/state.h"

namespace Vexil {

inline constexpr float ScreenClamp = 8192.0f;

// Vertex-table entry i of a pair command: bits 17-23, 9-15 and 1-7 of its first word, then of its
// second.
[[gnu::always_inline]] inline uint32_t pairCommandEntry(const DisplayList& command, uint32_t i) {
    const uint32_t word = i < 3 ? command.word0 : command.word1;
    return (word >> (17 - 8 * (i % 3))) & 0x7F;
}

// A pair's six vertex entries (each below 64) as workload vertices through the vertex table, their
// bits set in `used`; gives the highest vertex, to check against the vertices held.
[[gnu::always_inline]] inline uint32_t mapPairEntries(const uint32_t* flat, const uint32_t* vertexIndices,
                                                      uint32_t* triangleVertices, uint64_t& used) {
    uint32_t highest = 0;
#pragma GCC unroll 6
    for (uint32_t i = 0; i < 6; i++) {
        triangleVertices[i] = vertexIndices[flat[i]];
        highest = std::max(highest, triangleVertices[i]);
        used |= uint64_t(1) << flat[i];
    }
    return highest;
}

// Rectangles in one register: left, top, right, bottom. SSE2 has no 32-bit minimum or maximum, so
// the right and bottom edges are compared with their bits inverted, which reverses their order:
// one signed comparison then picks the lower left and top and the higher right and bottom.
inline __m128i rectVector(const FixedRect& rect) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&rect)); }

inline __m128i pickWhere(__m128i mask, __m128i whenSet, __m128i otherwise) {
    return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, otherwise));
}

// Lanes where a's edge lies outside b's (further left or up, or further right or down).
inline __m128i edgesOutside(__m128i a, __m128i b) {
    const __m128i invertLower = _mm_setr_epi32(0, 0, -1, -1);
    return _mm_cmplt_epi32(_mm_xor_si128(a, invertLower), _mm_xor_si128(b, invertLower));
}

// FixedRect::merge.
inline __m128i mergedRects(__m128i current, __m128i other) {
    return pickWhere(edgesOutside(other, current), other, current);
}
inline void mergeRect(FixedRect& into, __m128i other) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&into), mergedRects(rectVector(into), other));
}

// A framebuffer pair's areas after its triangles: the scissor when any was visible, the union of
// the drawn rectangles when any was drawn (for depth too when depth is written).
[[gnu::always_inline]] inline void mergePairAreas(FramebufferPair& pair, const FixedRect& scissor, bool anyVisible,
                                                  bool anyDrawn, __m128i drawnUnion, bool depthWritten) {
    if (anyVisible) {
        mergeRect(pair.scissorArea, rectVector(scissor));
    }
    if (anyDrawn) {
        mergeRect(pair.drawColorArea, drawnUnion);
        if (depthWritten) {
            mergeRect(pair.drawDepthArea, drawnUnion);
        }
    }
}

// FixedRect::intersection of two rectangles that are not null.
inline __m128i intersectRects(__m128i a, __m128i b) { return pickWhere(edgesOutside(a, b), b, a); }

// FixedRect::isNull.
inline bool rectIsNull(__m128i rect) {
    const __m128i lowerRight = _mm_shuffle_epi32(rect, _MM_SHUFFLE(1, 0, 3, 2));
    return (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(lowerRight, rect))) & 3) != 0;
}

// The 10.2 box of three screen positions (x and y in the low lanes) that are neither NaN nor
// behind the camera: each clamped to 8192 pixels either way, the lower edges truncated, the upper
// ones rounded up (the truncation plus one where it lies below), in pixels times four. Clamping
// and both roundings keep order, so the box of the extremes is the union of the vertices' boxes.
// The edges are worked out lane by lane: screenEdges gives the lower edges of each lane's positions
// in lowEdges and the upper ones in highEdges.
[[gnu::always_inline]] inline void screenEdges(__m128 p0, __m128 p1, __m128 p2, __m128i& lowEdges, __m128i& highEdges) {
    const __m128 limit = _mm_set1_ps(ScreenClamp);
    const __m128 negativeLimit = _mm_set1_ps(-ScreenClamp);
    const __m128 low = _mm_min_ps(_mm_max_ps(_mm_min_ps(_mm_min_ps(p0, p1), p2), negativeLimit), limit);
    const __m128 high = _mm_min_ps(_mm_max_ps(_mm_max_ps(_mm_max_ps(p0, p1), p2), negativeLimit), limit);
    lowEdges = _mm_cvttps_epi32(_mm_mul_ps(low, _mm_set1_ps(4.0f)));
    const __m128i truncated = _mm_cvttps_epi32(high);
    const __m128i below = _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(truncated), high));
    highEdges = _mm_slli_epi32(_mm_sub_epi32(truncated, below), 2);
}
inline __m128i screenBox(__m128 p0, __m128 p1, __m128 p2) {
    __m128i lowEdges;
    __m128i highEdges;
    screenEdges(p0, p1, p2, lowEdges, highEdges);
    return _mm_unpacklo_epi64(lowEdges, highEdges);
}

// Whether the entries set in `used` (not empty) form one unbroken range: its first entry in
// `lowest` and its length in `entries`.
inline bool unbrokenEntries(uint64_t used, uint32_t& lowest, uint32_t& entries) {
    lowest = uint32_t(std::countr_zero(used));
    const uint64_t shifted = used >> lowest;
    entries = 64 - uint32_t(std::countl_zero(shifted));
    return (shifted & (shifted + 1)) == 0;
}

// Whether `outer` holds every edge of `inner` (left, top, right, bottom): merging inner into it
// would change nothing.
inline bool rectHolds(const FixedRect& outer, __m128i inner) {
    return _mm_movemask_epi8(edgesOutside(inner, rectVector(outer))) == 0;
}

// The box of screen positions from `low` to `high` (x and y in the low lanes), edged as
// screenEdges edges them, within the clip area.
[[gnu::always_inline]] inline __m128i edgedScreenBox(__m128 low, __m128 high, const FixedRect& clipArea) {
    __m128i lowEdges;
    __m128i highEdges;
    screenEdges(low, high, high, lowEdges, highEdges);
    const __m128i clip = rectVector(clipArea);
    const __m128i box = _mm_unpacklo_epi64(lowEdges, highEdges);
    return pickWhere(edgesOutside(box, clip), clip, box);
}

// The fields of pair commands: bits 17-22, 9-14 and 1-6 of two commands' four words (lane k word
// k), stored plus `offset` (in every lane) as their twelve entries in the pairs' order.
[[gnu::always_inline]] inline void storePairCommandFields(__m128i words, __m128i offset, float* out) {
    const __m128i fieldMask = _mm_set1_epi32(63);
    const __m128 first = _mm_castsi128_ps(_mm_add_epi32(_mm_and_si128(_mm_srli_epi32(words, 17), fieldMask), offset));
    const __m128 second = _mm_castsi128_ps(_mm_add_epi32(_mm_and_si128(_mm_srli_epi32(words, 9), fieldMask), offset));
    const __m128 third = _mm_castsi128_ps(_mm_add_epi32(_mm_and_si128(_mm_srli_epi32(words, 1), fieldMask), offset));
    const __m128 firstSecondLow = _mm_unpacklo_ps(first, second);                                     // f0 s0 f1 s1
    const __m128 firstSecondHigh = _mm_unpackhi_ps(first, second);                                    // f2 s2 f3 s3
    const __m128 thirdFirstLow = _mm_unpacklo_ps(third, first);                                       // t0 f0 t1 f1
    const __m128 secondThirdLow = _mm_unpacklo_ps(second, third);                                     // s0 t0 s1 t1
    const __m128 thirdFirstHigh = _mm_unpackhi_ps(third, first);                                      // t2 f2 t3 f3
    const __m128 secondThirdHigh = _mm_unpackhi_ps(second, third);                                    // s2 t2 s3 t3
    _mm_storeu_ps(out, _mm_shuffle_ps(firstSecondLow, thirdFirstLow, _MM_SHUFFLE(3, 0, 1, 0)));       // f0 s0 t0 f1
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(secondThirdLow, firstSecondHigh, _MM_SHUFFLE(1, 0, 3, 2))); // s1 t1 f2 s2
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(thirdFirstHigh, secondThirdHigh, _MM_SHUFFLE(3, 2, 3, 0))); // t2 f3 s3 t3
}

// The OR of the four lanes.
inline uint32_t pairCommandLanesOr(__m128i lanes) {
    const __m128i halves = _mm_or_si128(lanes, _mm_srli_si128(lanes, 8));
    return uint32_t(_mm_cvtsi128_si32(_mm_or_si128(halves, _mm_srli_si128(halves, 4))));
}

// The OR of the 16 bytes of `bits` (blocks of status bytes ORed together) and of status bytes
// `i` to `count`.
[[gnu::always_inline]] inline uint32_t statusBytesOr(__m128i bits, const uint8_t* statusBytes, uint32_t i,
                                                     uint32_t count) {
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 8));
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 4));
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 2));
    bits = _mm_or_si128(bits, _mm_srli_si128(bits, 1));
    uint32_t statusOr = uint32_t(_mm_cvtsi128_si32(bits)) & 0xFF;
    for (; i < count; i++) {
        statusOr |= statusBytes[i];
    }
    return statusOr;
}

// The end of a texel box gathered two vertices a block: the last vertex, where one is left
// (`i` < `count`), into the blocks, then the blocks' halves into lanes 0 and 1 of low, high and
// unordered.
[[gnu::always_inline]] inline void finishTexelBox(const float* st, uint32_t i, uint32_t count, __m128 lows,
                                                  __m128 highs, __m128 nan, __m128& low, __m128& high,
                                                  __m128& unordered) {
    if (i < count) {
        const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(st + size_t(i) * 2)));
        const __m128 block = _mm_movelh_ps(pair, pair);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(block, block));
        lows = _mm_min_ps(block, lows);
        highs = _mm_max_ps(block, highs);
    }
    low = _mm_min_ps(_mm_movehl_ps(lows, lows), lows);
    high = _mm_max_ps(_mm_movehl_ps(highs, highs), highs);
    unordered = _mm_or_ps(_mm_movehl_ps(nan, nan), nan);
}

// What gatherVertexRunWide gathers over a run of vertices: as gatherVertexRange's low, high and
// unordered, started afresh, and its minWorld and maxWorld, grown from the values held, whether
// any vertex has a status bit (anyStatus not 0, as gatherVertexRange's), and the range of the
// vertices' screen positions (screenRangeOf's low and high).
struct VertexRunGather {
    __m128 low;
    __m128 high;
    __m128 unordered;
    __m128 screenLow;
    __m128 screenHigh;
    uint32_t anyStatus;
    uint16_t minWorld;
    uint16_t maxWorld;
};

// The smallest and the largest run gatherVertexRunWide takes: a run of entries among the first 64
// names at most 64 vertices.
inline constexpr uint32_t WideVertexRunMinimum = 8;
inline constexpr uint32_t WideVertexRunMaximum = 64;

// Two floats into the low lanes, zeros above; and back.
inline __m128 loadPair(const float* pair) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)));
}

// Corner k's screen x and y of both triangles of a pair: the first's in the low lanes, the second's
// in the high ones.
[[gnu::always_inline]] inline __m128 pairCorner(const uint32_t (&triangles)[2][3], const float* screenPositions,
                                                uint32_t k) {
    const __m128 first = loadPair(&screenPositions[size_t(triangles[0][k]) * 4]);
    return _mm_loadh_pi(first, reinterpret_cast<const __m64*>(&screenPositions[size_t(triangles[1][k]) * 4]));
}
// pairCorner of corners given as twice their workload vertex: the place of the vertex's screen x
// and y in pairs of floats, which the addressing scales without a shift.
[[gnu::always_inline]] inline __m128 pairCornerAt(const uint32_t (&corners)[2][3], const float* screenPositions,
                                                  uint32_t k) {
    const __m128 first = loadPair(&screenPositions[size_t(corners[0][k]) * 2]);
    return _mm_loadh_pi(first, reinterpret_cast<const __m64*>(&screenPositions[size_t(corners[1][k]) * 2]));
}
inline void storePair(float* pair, __m128 value) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pair), _mm_castps_si128(value));
}

// Two triangles side by side, the first's screen x and y in the low lanes of p0, p1 and p2, the
// second's in the high lanes. pairCross gives each one's e1y * e2x - e2y * e1x of the edges from its
// first vertex in lanes 0 and 2: the back-face test passes where it is not below zero.
inline __m128 pairCross(__m128 p0, __m128 p1, __m128 p2) {
    const __m128 e1 = _mm_sub_ps(p1, p0);
    const __m128 e2 = _mm_sub_ps(p2, p0);
    const __m128 products = _mm_mul_ps(e1, _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(2, 3, 0, 1))); // e1x e2y, e1y e2x
    return _mm_sub_ps(_mm_shuffle_ps(products, products, _MM_SHUFFLE(2, 3, 0, 1)), products);
}

// The visibility test of a run of pairs whose vertices all have plain positions, within a clip
// area that is not null: as visiblePlainPair for each pair in turn, adding to anyVisible, anyDrawn
// and drawnUnion. The screen edges are whole numbers of at most 32768 either way, so they are exact
// as floats, and the float minimum and maximum take the place of SSE2's missing 32-bit ones: a
// triangle's edges set to NaN (all bits) lose to the gathered ones, the comparison's second
// operand winning on NaN. Clip edges far out are rounded as floats but stay beyond every screen
// edge, so no drawn triangle sees the difference: a drawn triangle's cut edges are screen edges or
// clip edges within them.
//
// PairGather holds the gathered lanes: the lowest lower edges and the highest upper edges of the
// drawn triangles, the first triangles' in lanes 0 and 1, the second ones' in lanes 2 and 3, and
// the lanes of triangles that were all not visible so far. gatherPlainPair adds one pair; the AVX2
// copy runs two pairs side by side, one in each half of its registers, and folds its halves into
// the same lanes, so both copies give the same union: minimum and maximum of numbers do not depend
// on their order. Both take the pairs' corners as pairCornerAt does.
struct PairGather {
    __m128 lows;
    __m128 highs;
    __m128 hiddenSeen;
};

[[gnu::always_inline]] inline PairGather startPairGather(bool cull) {
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    // Without culling every triangle is visible.
    return PairGather{infinity, _mm_sub_ps(_mm_setzero_ps(), infinity),
                      cull ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps()};
}

[[gnu::always_inline]] inline void gatherPlainPair(PairGather& gather, const uint32_t (&pairCorners)[2][3],
                                                   const float* screenPositions, bool cull, __m128 clipLows,
                                                   __m128 clipHighs) {
    const __m128 p0 = pairCornerAt(pairCorners, screenPositions, 0);
    const __m128 p1 = pairCornerAt(pairCorners, screenPositions, 1);
    const __m128 p2 = pairCornerAt(pairCorners, screenPositions, 2);
    // Every lane of a triangle that is not visible set.
    __m128 hidden = _mm_setzero_ps();
    if (cull) {
        const __m128 backFacing = _mm_cmpnge_ps(pairCross(p0, p1, p2), _mm_setzero_ps());
        hidden = _mm_shuffle_ps(backFacing, backFacing, _MM_SHUFFLE(2, 2, 0, 0));
        gather.hiddenSeen = _mm_and_ps(gather.hiddenSeen, hidden);
    }
    __m128i lowEdges;
    __m128i highEdges;
    screenEdges(p0, p1, p2, lowEdges, highEdges);
    const __m128 lows = _mm_max_ps(_mm_cvtepi32_ps(lowEdges), clipLows);
    const __m128 highs = _mm_min_ps(_mm_cvtepi32_ps(highEdges), clipHighs);
    // A triangle is drawn when it is visible and neither of its lanes is empty.
    const __m128 empty = _mm_cmplt_ps(highs, lows);
    const __m128 skipped = _mm_or_ps(_mm_or_ps(empty, _mm_shuffle_ps(empty, empty, _MM_SHUFFLE(2, 3, 0, 1))), hidden);
    gather.lows = _mm_min_ps(_mm_or_ps(lows, skipped), gather.lows);
    gather.highs = _mm_max_ps(_mm_or_ps(highs, skipped), gather.highs);
}

// The gathered lanes into anyVisible, anyDrawn and drawnUnion.
[[gnu::always_inline]] inline void endPairGather(const PairGather& gather, bool& anyVisible, bool& anyDrawn,
                                                 __m128i& drawnUnion) {
    if (_mm_movemask_ps(gather.hiddenSeen) != 0xF) {
        anyVisible = true;
    }
    // The lanes of a half that drew nothing still hold the infinities, which lose both comparisons.
    const __m128 unionLows = _mm_min_ps(_mm_movehl_ps(gather.lows, gather.lows), gather.lows);
    const __m128 unionHighs = _mm_max_ps(_mm_movehl_ps(gather.highs, gather.highs), gather.highs);
    if ((_mm_movemask_ps(_mm_cmplt_ps(unionLows, _mm_set1_ps(std::numeric_limits<float>::infinity()))) & 1) != 0) {
        const __m128i gathered = _mm_cvttps_epi32(_mm_movelh_ps(unionLows, unionHighs));
        drawnUnion = anyDrawn ? mergedRects(drawnUnion, gathered) : gathered;
        anyDrawn = true;
    }
}

// The tile records' texel bounds of a box without NaN, as the RDP's extendTileCoordRange gives
// them: the lower edges truncated toward zero, the upper ones rounded up, each saturated to the
// 32-bit range. Below -2^31 the conversion's out-of-range value is already the lowest integer,
// and the lowest integer is never below an upper edge, so only values from 2^31 up need fixing.
inline __m128i texelEdges(__m128 low, __m128 high) {
    const __m128 edges = _mm_movelh_ps(low, high); // low s, low t, high s, high t
    const __m128i truncated = _mm_cvttps_epi32(edges);
    const __m128i below =
        _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(truncated), edges)), _mm_setr_epi32(0, 0, -1, -1));
    const __m128i tooHigh = _mm_castps_si128(_mm_cmpge_ps(edges, _mm_set1_ps(2147483648.0f)));
    return pickWhere(tooHigh, _mm_set1_epi32(INT32_MAX), _mm_sub_epi32(truncated, below));
}

// The workload vertices of the entries set in `used` (not empty) when those entries form one
// unbroken range that the vertex table maps to consecutive vertices, as a vertex load leaves
// them: the first vertex in `first` and their number in `count`.
inline bool consecutiveUsedVertices(const uint32_t* vertexIndices, uint64_t used, uint32_t& first, uint32_t& count) {
    uint32_t lowest;
    uint32_t entries;
    if (!unbrokenEntries(used, lowest, entries)) {
        return false;
    }
    const uint32_t* table = vertexIndices + lowest;
    const uint32_t base = table[0];
    __m128i mismatch = _mm_setzero_si128();
    __m128i expected = _mm_add_epi32(_mm_set1_epi32(int32_t(base)), _mm_setr_epi32(0, 1, 2, 3));
    uint32_t i = 0;
    for (; i + 4 <= entries; i += 4) {
        mismatch = _mm_or_si128(mismatch,
                                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + i)), expected));
        expected = _mm_add_epi32(expected, _mm_set1_epi32(4));
    }
    for (; i < entries; i++) {
        if (table[i] != base + i) {
            return false;
        }
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(mismatch, _mm_setzero_si128())) != 0xFFFF) {
        return false;
    }
    first = base;
    count = entries;
    return true;
}

// The lowest and highest screen positions (x and y in the low lanes) of `count` consecutive
// vertices, neither NaN nor behind the camera. Edged by edgedScreenBox, they give a box that holds
// the drawn box of every triangle among those vertices: the edges keep the order of the positions.
inline void screenRangeOf(const float* screenPositions, uint32_t first, uint32_t count, __m128& low, __m128& high) {
    const float* positions = screenPositions + size_t(first) * 4;
    low = _mm_loadu_ps(positions);
    high = low;
    for (uint32_t v = 1; v < count; v++) {
        const __m128 position = _mm_loadu_ps(positions + size_t(v) * 4);
        low = _mm_min_ps(position, low);
        high = _mm_max_ps(position, high);
    }
}

// The bits of `count` entries stored with `offset` added (modulo 2^32), each below 64 before.
inline uint64_t pairEntryBits(const uint32_t* entries, uint32_t count, uint32_t offset) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < count; i++) {
        bits |= uint64_t(1) << (entries[i] - offset);
    }
    return bits;
}

// Writes twice each of `count` workload vertices to `corners` (pairCornerAt's form).
inline void cornerEntries(const uint32_t* vertices, uint32_t* corners, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        corners[i] = vertices[i] * 2;
    }
}

// A run of `count` pair commands (at most MaxPairRun) as entries of `pairs` plus `offset` (modulo
// 2^32), each field read as if below 64, two commands at a time: an odd last command leaves a pair
// of offsets after the run. Gives the OR of the commands' words.
inline uint32_t decodePairCommands(const DisplayList* commands, uint32_t count, uint32_t (*pairs)[2][3],
                                   uint32_t offset) {
    const __m128i offsets = _mm_set1_epi32(int32_t(offset));
    __m128i anyWords = _mm_setzero_si128();
    for (uint32_t next = 0; next < count; next += 2) {
        const __m128i words = next + 1 < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(commands + next))
                                               : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(commands + next));
        anyWords = _mm_or_si128(anyWords, words);
        storePairCommandFields(words, offsets, reinterpret_cast<float*>(&pairs[next][0][0]));
    }
    return pairCommandLanesOr(anyWords);
}

// What the per-vertex pass of a run gathers over consecutive workload vertices, in blocks: the OR
// of their status bytes, the range of their world-matrix indices (grown from minWorld and
// maxWorld) and their texel box (lanes 0 and 1 of low and high, grown from the lanes given; lanes
// where a coordinate is NaN set in unordered). The box's order differs from a one-by-one fold
// only in which of two zeros of either sign it keeps, which no texel edge tells apart.
inline void gatherVertexRange(const uint8_t* status, const uint16_t* worldIndices, const float* texcoords,
                              uint32_t first, uint32_t count, uint32_t& anyStatus, uint16_t& minWorld,
                              uint16_t& maxWorld, __m128& low, __m128& high, __m128& unordered) {
    const uint8_t* statusBytes = status + first;
    __m128i statusBits = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        statusBits = _mm_or_si128(statusBits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(statusBytes + i)));
    }
    anyStatus |= statusBytesOr(statusBits, statusBytes, i, count);

    // Unsigned 16-bit order through the signed comparisons: the top bit flipped.
    const uint16_t* world = worldIndices + first;
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    __m128i lowestWorld = _mm_set1_epi16(int16_t(minWorld ^ 0x8000));
    __m128i highestWorld = _mm_set1_epi16(int16_t(maxWorld ^ 0x8000));
    for (i = 0; i + 8 <= count; i += 8) {
        const __m128i block = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(world + i)), flip);
        lowestWorld = _mm_min_epi16(lowestWorld, block);
        highestWorld = _mm_max_epi16(highestWorld, block);
    }
    lowestWorld = _mm_min_epi16(lowestWorld, _mm_srli_si128(lowestWorld, 8));
    highestWorld = _mm_max_epi16(highestWorld, _mm_srli_si128(highestWorld, 8));
    lowestWorld = _mm_min_epi16(lowestWorld, _mm_srli_si128(lowestWorld, 4));
    highestWorld = _mm_max_epi16(highestWorld, _mm_srli_si128(highestWorld, 4));
    lowestWorld = _mm_min_epi16(lowestWorld, _mm_srli_si128(lowestWorld, 2));
    highestWorld = _mm_max_epi16(highestWorld, _mm_srli_si128(highestWorld, 2));
    uint16_t rangeLow = uint16_t(_mm_cvtsi128_si32(lowestWorld) ^ 0x8000);
    uint16_t rangeHigh = uint16_t(_mm_cvtsi128_si32(highestWorld) ^ 0x8000);
    for (; i < count; i++) {
        rangeLow = std::min(rangeLow, world[i]);
        rangeHigh = std::max(rangeHigh, world[i]);
    }
    minWorld = rangeLow;
    maxWorld = rangeHigh;

    // Two vertices' s and t to a register, a last odd vertex's in both halves.
    const float* st = texcoords + size_t(first) * 2;
    __m128 lows = _mm_movelh_ps(low, low);
    __m128 highs = _mm_movelh_ps(high, high);
    __m128 nan = _mm_movelh_ps(unordered, unordered);
    for (i = 0; i + 2 <= count; i += 2) {
        const __m128 block = _mm_loadu_ps(st + size_t(i) * 2);
        nan = _mm_or_ps(nan, _mm_cmpunord_ps(block, block));
        lows = _mm_min_ps(block, lows);
        highs = _mm_max_ps(block, highs);
    }
    finishTexelBox(st, i, count, lows, highs, nan, low, high, unordered);
}

inline void gatherPlainPairs(const uint32_t (*corners)[2][3], uint32_t count, const float* screenPositions, bool cull,
                             const FixedRect& clipArea, bool& anyVisible, bool& anyDrawn, __m128i& drawnUnion) {
    const __m128 clip = _mm_cvtepi32_ps(rectVector(clipArea));
    const __m128 clipLows = _mm_movelh_ps(clip, clip);
    const __m128 clipHighs = _mm_movehl_ps(clip, clip);
    PairGather gather = startPairGather(cull);
    for (uint32_t p = 0; p < count; p++) {
        gatherPlainPair(gather, corners[p], screenPositions, cull, clipLows, clipHighs);
    }
    endPairGather(gather, anyVisible, anyDrawn, drawnUnion);
}

// The visibility test of triangles one by one: anyVisible when one is not culled and not wholly
// behind the camera, anyDrawn with the union of their drawn rectangles in drawnUnion when one of
// them draws inside the clip area.
template <uint32_t Count>
[[gnu::always_inline]] inline void
visibleTrianglesOneByOne(const uint32_t (&triangles)[Count][3], const uint32_t (&anyStatus)[Count],
                         const uint8_t* status, const float* screenPositions, bool cull, const FixedRect& clipArea,
                         bool clipAreaNull, bool& anyVisible, bool& anyDrawn, __m128i& drawnUnion) {
    for (uint32_t t = 0; t < Count; t++) {
        const uint32_t* vertices3 = triangles[t];
        const uint32_t allStatus = uint32_t(status[vertices3[0]] & status[vertices3[1]] & status[vertices3[2]]);
        // Some vertices behind the camera but not all, or a NaN position: only the clip-ratio
        // area bounds what it draws. All behind: it draws nothing.
        const bool allBehind = (allStatus & VertexStatus::Behind) != 0;
        if (allBehind) {
            continue;
        }
        const bool partial = (anyStatus[t] & (VertexStatus::Behind | VertexStatus::ScreenNaN)) != 0;
        const __m128 p0 = _mm_loadu_ps(&screenPositions[size_t(vertices3[0]) * 4]);
        const __m128 p1 = _mm_loadu_ps(&screenPositions[size_t(vertices3[1]) * 4]);
        const __m128 p2 = _mm_loadu_ps(&screenPositions[size_t(vertices3[2]) * 4]);
        if (cull && anyStatus[t] == 0) {
            // The back-face test: e1y * e2x - e2y * e1x of the edges from the first vertex.
            const __m128 e1 = _mm_sub_ps(p1, p0);
            const __m128 e2 = _mm_sub_ps(p2, p0);
            const __m128 products = _mm_mul_ps(e1, _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 2, 0, 1))); // e1x e2y, e1y e2x
            const __m128 cross = _mm_sub_ss(_mm_shuffle_ps(products, products, _MM_SHUFFLE(3, 2, 0, 1)), products);
            if (!(_mm_cvtss_f32(cross) >= 0.0f)) {
                continue;
            }
        }
        anyVisible = true;
        if (clipAreaNull) {
            continue;
        }
        __m128i drawn = rectVector(clipArea);
        if (!partial) {
            drawn = intersectRects(drawn, screenBox(p0, p1, p2));
        }
        if (!rectIsNull(drawn)) {
            drawnUnion = anyDrawn ? mergedRects(drawnUnion, drawn) : drawn;
            anyDrawn = true;
        }
    }
}

// ---- The AVX2 kernels (rsp_triangles_wide.cpp), each the plain one of rsp_pair_recording.cpp on
// CPUs that have AVX2 (widePairRunsAvailable).

// screenRangeOf two vertices a register and four a step, for CPUs with AVX2.
[[gnu::target("avx2")]] void screenRangeOfWide(const float* screenPositions, uint32_t first, uint32_t count,
                                               __m128& low, __m128& high);

// decodePairCommands four commands at a time, for CPUs with AVX2, which also gives the bits of the
// entries (before the offset) in `used`, and consecutiveUsedVertices of them through
// `vertexIndices` in firstVertex and vertexRun, which it leaves alone when it finds no such range.
[[gnu::target("avx2")]] uint32_t decodePairCommandsWide(const DisplayList* commands, uint32_t count,
                                                        uint32_t (*pairs)[2][3], uint32_t offset,
                                                        const uint32_t* vertexIndices, uint64_t& used,
                                                        uint32_t& firstVertex, uint32_t& vertexRun);

// gatherVertexRange in blocks twice as wide, for CPUs with AVX2.
[[gnu::target("avx2")]] void gatherVertexRangeWide(const uint8_t* status, const uint16_t* worldIndices,
                                                   const float* texcoords, uint32_t first, uint32_t count,
                                                   uint32_t& anyStatus, uint16_t& minWorld, uint16_t& maxWorld,
                                                   __m128& low, __m128& high, __m128& unordered);

// gatherVertexRangeWide for `count` vertices (WideVertexRunMinimum to WideVertexRunMaximum) in one
// function, their arrays given from the run's first vertex, and the range of their screen positions
// when none of them has a status bit: true then. The status bytes and the world-matrix indices, at
// most four registers each, are read as the first n bytes and the last n for the widest n up to half
// of them that a register or two hold; the other arrays in blocks from their start, and where those
// blocks do not end at the last vertex, one more block ends there. The overlaps read some values
// twice, which the OR, the minimum and the maximum do not mind.
[[gnu::target("avx2")]] bool gatherVertexRunWide(const uint8_t* statusBytes, const uint16_t* world, const float* st,
                                                 const float* positions, uint32_t count, VertexRunGather& gather);

// gatherPlainPairs two pairs at a time, for CPUs with AVX2.
[[gnu::target("avx2")]] void gatherPlainPairsWide(const uint32_t (*corners)[2][3], uint32_t count,
                                                  const float* screenPositions, bool cull, const FixedRect& clipArea,
                                                  bool& anyVisible, bool& anyDrawn, __m128i& drawnUnion);

} // namespace Vexil
