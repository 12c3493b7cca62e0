// Triangles, lines and the projection side of draw calls. A triangle becomes three face indices
// of the workload in the current draw call; culling and clipping happen on the GPU, so every
// triangle that is not dropped for both cull bits is recorded. The CPU-side visibility test only
// decides which rectangles of the framebuffer pair it grows: the viewport area always, the
// scissor union and the draw areas when some part of it may be drawn.
//
// prepareDrawCall pushes the projection transforms, viewport and clip ratios into the workload
// when they changed and registers a projection with the current pair; later triangles find it
// again with matchesLastProjection.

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

namespace {

constexpr float ScreenClamp = 8192.0f;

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
__m128i rectVector(const FixedRect& rect) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&rect)); }

__m128i pickWhere(__m128i mask, __m128i whenSet, __m128i otherwise) {
    return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, otherwise));
}

// Lanes where a's edge lies outside b's (further left or up, or further right or down).
__m128i outside(__m128i a, __m128i b) {
    const __m128i invertLower = _mm_setr_epi32(0, 0, -1, -1);
    return _mm_cmplt_epi32(_mm_xor_si128(a, invertLower), _mm_xor_si128(b, invertLower));
}

// FixedRect::merge.
__m128i mergedRects(__m128i current, __m128i other) { return pickWhere(outside(other, current), other, current); }
void mergeRect(FixedRect& into, __m128i other) {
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
__m128i intersectRects(__m128i a, __m128i b) { return pickWhere(outside(a, b), b, a); }

// FixedRect::isNull.
bool rectIsNull(__m128i rect) {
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
__m128i screenBox(__m128 p0, __m128 p1, __m128 p2) {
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

// The workload vertices of the entries set in `used` (not empty) when those entries form one
// unbroken range that the vertex table maps to consecutive vertices, as a vertex load leaves
// them: the first vertex in `first` and their number in `count`.
bool consecutiveUsedVertices(const uint32_t* vertexIndices, uint64_t used, uint32_t& first, uint32_t& count) {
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

// consecutiveUsedVertices for CPUs with AVX2, given the offset of an entry that `used` holds (its
// vertex less the entry): an unbroken range of entries names consecutive vertices exactly when
// every entry of it has that offset. The first 64 entries are compared at once, eight a register.
[[gnu::always_inline, gnu::target("avx2")]] inline bool consecutiveUsedVerticesWide(const uint32_t* vertexIndices,
                                                                                    uint64_t used, uint32_t offset,
                                                                                    uint32_t& first, uint32_t& count) {
    uint32_t lowest;
    uint32_t entries;
    if (!unbrokenEntries(used, lowest, entries)) {
        return false;
    }
    __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(int32_t(offset)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    uint64_t matching = 0;
#pragma GCC unroll 8
    for (uint32_t k = 0; k < 64; k += 8) {
        const __m256i same =
            _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(vertexIndices + k)), expected);
        matching |= uint64_t(uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(same)))) << k;
        expected = _mm256_add_epi32(expected, _mm256_set1_epi32(8));
    }
    if ((used & ~matching) != 0) {
        return false;
    }
    first = lowest + offset;
    count = entries;
    return true;
}

// Whether `outer` holds every edge of `inner` (left, top, right, bottom): merging inner into it
// would change nothing.
bool rectHolds(const FixedRect& outer, __m128i inner) {
    return _mm_movemask_epi8(outside(inner, rectVector(outer))) == 0;
}

// The box of screen positions from `low` to `high` (x and y in the low lanes), edged as
// screenEdges edges them, within the clip area.
[[gnu::always_inline]] inline __m128i edgedScreenBox(__m128 low, __m128 high, const FixedRect& clipArea) {
    __m128i lowEdges;
    __m128i highEdges;
    screenEdges(low, high, high, lowEdges, highEdges);
    const __m128i clip = rectVector(clipArea);
    const __m128i box = _mm_unpacklo_epi64(lowEdges, highEdges);
    return pickWhere(outside(box, clip), clip, box);
}

// The lowest and highest screen positions (x and y in the low lanes) of `count` consecutive
// vertices, neither NaN nor behind the camera. Edged by edgedScreenBox, they give a box that holds
// the drawn box of every triangle among those vertices: the edges keep the order of the positions.
void screenRangeOf(const float* screenPositions, uint32_t first, uint32_t count, __m128& low, __m128& high) {
    const float* positions = screenPositions + size_t(first) * 4;
    low = _mm_loadu_ps(positions);
    high = low;
    for (uint32_t v = 1; v < count; v++) {
        const __m128 position = _mm_loadu_ps(positions + size_t(v) * 4);
        low = _mm_min_ps(position, low);
        high = _mm_max_ps(position, high);
    }
}

// screenRangeOf two vertices a register and four a step, for CPUs with AVX2.
[[gnu::target("avx2")]] void screenRangeOfWide(const float* screenPositions, uint32_t first, uint32_t count,
                                               __m128& low, __m128& high) {
    const float* positions = screenPositions + size_t(first) * 4;
    const __m128 firstPosition = _mm_loadu_ps(positions);
    __m256 lows = _mm256_set_m128(firstPosition, firstPosition);
    __m256 highs = lows;
    uint32_t v = 0;
    for (; v + 4 <= count; v += 4) {
        const __m256 firstTwo = _mm256_loadu_ps(positions + size_t(v) * 4);
        const __m256 lastTwo = _mm256_loadu_ps(positions + size_t(v) * 4 + 8);
        lows = _mm256_min_ps(lastTwo, _mm256_min_ps(firstTwo, lows));
        highs = _mm256_max_ps(lastTwo, _mm256_max_ps(firstTwo, highs));
    }
    low = _mm_min_ps(_mm256_extractf128_ps(lows, 1), _mm256_castps256_ps128(lows));
    high = _mm_max_ps(_mm256_extractf128_ps(highs, 1), _mm256_castps256_ps128(highs));
    for (; v < count; v++) {
        const __m128 position = _mm_loadu_ps(positions + size_t(v) * 4);
        low = _mm_min_ps(position, low);
        high = _mm_max_ps(position, high);
    }
}

// The bits of `count` entries stored with `offset` added (modulo 2^32), each below 64 before.
uint64_t pairEntryBits(const uint32_t* entries, uint32_t count, uint32_t offset) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < count; i++) {
        bits |= uint64_t(1) << (entries[i] - offset);
    }
    return bits;
}

// Writes twice each of `count` workload vertices to `corners` (pairCornerAt's form).
void cornerEntries(const uint32_t* vertices, uint32_t* corners, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        corners[i] = vertices[i] * 2;
    }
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
uint32_t pairCommandLanesOr(__m128i lanes) {
    const __m128i halves = _mm_or_si128(lanes, _mm_srli_si128(lanes, 8));
    return uint32_t(_mm_cvtsi128_si32(_mm_or_si128(halves, _mm_srli_si128(halves, 4))));
}

// A run of `count` pair commands (at most MaxPairRun) as entries of `pairs` plus `offset` (modulo
// 2^32), each field read as if below 64, two commands at a time: an odd last command leaves a pair
// of offsets after the run. Gives the OR of the commands' words.
uint32_t decodePairCommands(const DisplayList* commands, uint32_t count, uint32_t (*pairs)[2][3], uint32_t offset) {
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

// decodePairCommands four commands at a time, for CPUs with AVX2, which also gives the bits of the
// entries (before the offset) in `used`, and consecutiveUsedVertices of them through
// `vertexIndices` in firstVertex and vertexRun, which it leaves alone when it finds no such range.
[[gnu::target("avx2")]] uint32_t decodePairCommandsWide(const DisplayList* commands, uint32_t count,
                                                        uint32_t (*pairs)[2][3], uint32_t offset,
                                                        const uint32_t* vertexIndices, uint64_t& used,
                                                        uint32_t& firstVertex, uint32_t& vertexRun) {
    const __m256i fieldMask = _mm256_set1_epi32(63);
    const __m256i offsets = _mm256_set1_epi32(int32_t(offset));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i upperHalf = _mm256_set1_epi32(32);
    __m256i anyWords = _mm256_setzero_si256();
    // Each field's bit among entries 0 to 31 and 32 to 63: a 32-bit shift by 32 or more gives 0,
    // and below 32 the shift by the entry less 32 wraps to a count far above.
    __m256i lowBits = _mm256_setzero_si256();
    __m256i highBits = _mm256_setzero_si256();
    uint32_t next = 0;
    for (; next + 4 <= count; next += 4) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(commands + next));
        anyWords = _mm256_or_si256(anyWords, words);
        const __m256i firstField = _mm256_and_si256(_mm256_srli_epi32(words, 17), fieldMask);
        const __m256i secondField = _mm256_and_si256(_mm256_srli_epi32(words, 9), fieldMask);
        const __m256i thirdField = _mm256_and_si256(_mm256_srli_epi32(words, 1), fieldMask);
        lowBits = _mm256_or_si256(lowBits, _mm256_or_si256(_mm256_sllv_epi32(one, firstField),
                                                           _mm256_or_si256(_mm256_sllv_epi32(one, secondField),
                                                                           _mm256_sllv_epi32(one, thirdField))));
        highBits = _mm256_or_si256(
            highBits,
            _mm256_or_si256(_mm256_sllv_epi32(one, _mm256_sub_epi32(firstField, upperHalf)),
                            _mm256_or_si256(_mm256_sllv_epi32(one, _mm256_sub_epi32(secondField, upperHalf)),
                                            _mm256_sllv_epi32(one, _mm256_sub_epi32(thirdField, upperHalf)))));
        // storePairCommandFields in each half: the first two commands' twelve entries in the
        // low halves of the three, the next two's in the high halves.
        const __m256 first = _mm256_castsi256_ps(_mm256_add_epi32(firstField, offsets));
        const __m256 second = _mm256_castsi256_ps(_mm256_add_epi32(secondField, offsets));
        const __m256 third = _mm256_castsi256_ps(_mm256_add_epi32(thirdField, offsets));
        const __m256 firstSecondLow = _mm256_unpacklo_ps(first, second);
        const __m256 firstSecondHigh = _mm256_unpackhi_ps(first, second);
        const __m256 thirdFirstLow = _mm256_unpacklo_ps(third, first);
        const __m256 secondThirdLow = _mm256_unpacklo_ps(second, third);
        const __m256 thirdFirstHigh = _mm256_unpackhi_ps(third, first);
        const __m256 secondThirdHigh = _mm256_unpackhi_ps(second, third);
        const __m256 a = _mm256_shuffle_ps(firstSecondLow, thirdFirstLow, _MM_SHUFFLE(3, 0, 1, 0));
        const __m256 b = _mm256_shuffle_ps(secondThirdLow, firstSecondHigh, _MM_SHUFFLE(1, 0, 3, 2));
        const __m256 c = _mm256_shuffle_ps(thirdFirstHigh, secondThirdHigh, _MM_SHUFFLE(3, 2, 3, 0));
        float* out = reinterpret_cast<float*>(&pairs[next][0][0]);
        _mm256_storeu_ps(out, _mm256_permute2f128_ps(a, b, 0x20));      // a low, b low
        _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(c, a, 0x30));  // c low, a high
        _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(b, c, 0x31)); // b high, c high
    }
    const __m128i anyHalves = _mm_or_si128(_mm256_castsi256_si128(anyWords), _mm256_extracti128_si256(anyWords, 1));
    const __m128i lows = _mm_or_si128(_mm256_castsi256_si128(lowBits), _mm256_extracti128_si256(lowBits, 1));
    const __m128i highs = _mm_or_si128(_mm256_castsi256_si128(highBits), _mm256_extracti128_si256(highBits, 1));
    // Lanes l0 h0 l1 h1 and l2 h2 l3 h3: two 64-bit halves of the bits.
    const __m128i bits = _mm_or_si128(_mm_unpacklo_epi32(lows, highs), _mm_unpackhi_epi32(lows, highs));
    used = uint64_t(_mm_cvtsi128_si64(_mm_or_si128(bits, _mm_unpackhi_epi64(bits, bits))));
    uint32_t anyBits = pairCommandLanesOr(anyHalves);
    if (next < count) {
        anyBits |= decodePairCommands(commands + next, count - next, pairs + next, offset);
        used |= pairEntryBits(&pairs[next][0][0], (count - next) * 6, offset);
    }
    consecutiveUsedVerticesWide(vertexIndices, used, offset, firstVertex, vertexRun);
    return anyBits;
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

// What the per-vertex pass of a run gathers over consecutive workload vertices, in blocks: the OR
// of their status bytes, the range of their world-matrix indices (grown from minWorld and
// maxWorld) and their texel box (lanes 0 and 1 of low and high, grown from the lanes given; lanes
// where a coordinate is NaN set in unordered). The box's order differs from a one-by-one fold
// only in which of two zeros of either sign it keeps, which no texel edge tells apart.
void gatherVertexRange(const uint8_t* status, const uint16_t* worldIndices, const float* texcoords, uint32_t first,
                       uint32_t count, uint32_t& anyStatus, uint16_t& minWorld, uint16_t& maxWorld, __m128& low,
                       __m128& high, __m128& unordered) {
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

// gatherVertexRange in blocks twice as wide, for CPUs with AVX2.
[[gnu::target("avx2")]] void gatherVertexRangeWide(const uint8_t* status, const uint16_t* worldIndices,
                                                   const float* texcoords, uint32_t first, uint32_t count,
                                                   uint32_t& anyStatus, uint16_t& minWorld, uint16_t& maxWorld,
                                                   __m128& low, __m128& high, __m128& unordered) {
    const uint8_t* statusBytes = status + first;
    __m256i wideStatus = _mm256_setzero_si256();
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        wideStatus = _mm256_or_si256(wideStatus, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(statusBytes + i)));
    }
    __m128i statusBits = _mm_or_si128(_mm256_castsi256_si128(wideStatus), _mm256_extracti128_si256(wideStatus, 1));
    if (i + 16 <= count) {
        statusBits = _mm_or_si128(statusBits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(statusBytes + i)));
        i += 16;
    }
    anyStatus |= statusBytesOr(statusBits, statusBytes, i, count);

    // Unsigned 16-bit order: AVX2 compares unsigned halves itself.
    const uint16_t* world = worldIndices + first;
    __m256i lowestWorld = _mm256_set1_epi16(int16_t(minWorld));
    __m256i highestWorld = _mm256_set1_epi16(int16_t(maxWorld));
    for (i = 0; i + 16 <= count; i += 16) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(world + i));
        lowestWorld = _mm256_min_epu16(lowestWorld, block);
        highestWorld = _mm256_max_epu16(highestWorld, block);
    }
    __m128i lowestHalf = _mm_min_epu16(_mm256_castsi256_si128(lowestWorld), _mm256_extracti128_si256(lowestWorld, 1));
    __m128i highestHalf =
        _mm_max_epu16(_mm256_castsi256_si128(highestWorld), _mm256_extracti128_si256(highestWorld, 1));
    if (i + 8 <= count) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(world + i));
        lowestHalf = _mm_min_epu16(lowestHalf, block);
        highestHalf = _mm_max_epu16(highestHalf, block);
        i += 8;
    }
    // The lowest of eight halves is the first half of minpos; the highest the complement's lowest.
    uint16_t rangeLow = uint16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(lowestHalf)));
    uint16_t rangeHigh = uint16_t(~_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(highestHalf, _mm_set1_epi16(-1)))));
    for (; i < count; i++) {
        rangeLow = std::min(rangeLow, world[i]);
        rangeHigh = std::max(rangeHigh, world[i]);
    }
    minWorld = rangeLow;
    maxWorld = rangeHigh;

    // Four vertices' s and t to a register; then two, then a last odd vertex's in both halves.
    const float* st = texcoords + size_t(first) * 2;
    const __m256 wideLow = _mm256_castpd_ps(_mm256_broadcastsd_pd(_mm_castps_pd(low)));
    const __m256 wideHigh = _mm256_castpd_ps(_mm256_broadcastsd_pd(_mm_castps_pd(high)));
    __m256 lows = wideLow;
    __m256 highs = wideHigh;
    __m256 nan = _mm256_castpd_ps(_mm256_broadcastsd_pd(_mm_castps_pd(unordered)));
    i = 0;
    // Two blocks a step while they last, the second folded after the first as one step each would.
    for (; i + 8 <= count; i += 8) {
        const __m256 block = _mm256_loadu_ps(st + size_t(i) * 2);
        const __m256 next = _mm256_loadu_ps(st + size_t(i) * 2 + 8);
        nan = _mm256_or_ps(
            nan, _mm256_or_ps(_mm256_cmp_ps(block, block, _CMP_UNORD_Q), _mm256_cmp_ps(next, next, _CMP_UNORD_Q)));
        lows = _mm256_min_ps(next, _mm256_min_ps(block, lows));
        highs = _mm256_max_ps(next, _mm256_max_ps(block, highs));
    }
    for (; i + 4 <= count; i += 4) {
        const __m256 block = _mm256_loadu_ps(st + size_t(i) * 2);
        nan = _mm256_or_ps(nan, _mm256_cmp_ps(block, block, _CMP_UNORD_Q));
        lows = _mm256_min_ps(block, lows);
        highs = _mm256_max_ps(block, highs);
    }
    __m128 narrowLows = _mm_min_ps(_mm256_extractf128_ps(lows, 1), _mm256_castps256_ps128(lows));
    __m128 narrowHighs = _mm_max_ps(_mm256_extractf128_ps(highs, 1), _mm256_castps256_ps128(highs));
    __m128 narrowNaN = _mm_or_ps(_mm256_extractf128_ps(nan, 1), _mm256_castps256_ps128(nan));
    if (i + 2 <= count) {
        const __m128 block = _mm_loadu_ps(st + size_t(i) * 2);
        narrowNaN = _mm_or_ps(narrowNaN, _mm_cmpunord_ps(block, block));
        narrowLows = _mm_min_ps(block, narrowLows);
        narrowHighs = _mm_max_ps(block, narrowHighs);
        i += 2;
    }
    finishTexelBox(st, i, count, narrowLows, narrowHighs, narrowNaN, low, high, unordered);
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
constexpr uint32_t WideVertexRunMinimum = 8;
constexpr uint32_t WideVertexRunMaximum = 64;

// Sixteen and thirty-two bytes from `from`, for gatherVertexRunWide.
[[gnu::always_inline]] inline __m128i loadRunBlock(const void* from) {
    return _mm_loadu_si128(static_cast<const __m128i*>(from));
}
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i loadWideRunBlock(const void* from) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(from));
}

// Sixteen floats of texture coordinates from `from` into lows, highs and nan (two blocks, a lane
// set where either block's is NaN); and 32 floats of screen positions into lows and highs.
[[gnu::always_inline, gnu::target("avx2")]] inline void foldTexelBlocks(const float* from, __m256& lows, __m256& highs,
                                                                        __m256& nan) {
    const __m256 block = _mm256_loadu_ps(from);
    const __m256 next = _mm256_loadu_ps(from + 8);
    nan = _mm256_or_ps(nan, _mm256_cmp_ps(block, next, _CMP_UNORD_Q));
    lows = _mm256_min_ps(next, _mm256_min_ps(block, lows));
    highs = _mm256_max_ps(next, _mm256_max_ps(block, highs));
}
[[gnu::always_inline, gnu::target("avx2")]] inline void foldScreenBlocks(const float* from, __m256& lows,
                                                                         __m256& highs) {
    const __m256 a = _mm256_loadu_ps(from);
    const __m256 b = _mm256_loadu_ps(from + 8);
    const __m256 c = _mm256_loadu_ps(from + 16);
    const __m256 d = _mm256_loadu_ps(from + 24);
    lows = _mm256_min_ps(_mm256_min_ps(a, b), _mm256_min_ps(_mm256_min_ps(c, d), lows));
    highs = _mm256_max_ps(_mm256_max_ps(a, b), _mm256_max_ps(_mm256_max_ps(c, d), highs));
}

// gatherVertexRangeWide for `count` vertices (WideVertexRunMinimum to WideVertexRunMaximum) in one
// function, their arrays given from the run's first vertex, and the range of their screen positions
// when none of them has a status bit: true then. The status bytes and the world-matrix indices, at
// most four registers each, are read as the first n bytes and the last n for the widest n up to half
// of them that a register or two hold; the other arrays in blocks from their start, and where those
// blocks do not end at the last vertex, one more block ends there. The overlaps read some values
// twice, which the OR, the minimum and the maximum do not mind.
[[gnu::target("avx2")]] bool gatherVertexRunWide(const uint8_t* statusBytes, const uint16_t* world, const float* st,
                                                 const float* positions, uint32_t count, VertexRunGather& gather) {
    assert(count >= WideVertexRunMinimum && count <= WideVertexRunMaximum);
    // Status bytes: 8 to 64 of them.
    const uint8_t* statusEnd = statusBytes + count;
    __m128i statusBits;
    if (count >= 32) {
        const __m256i both = _mm256_or_si256(loadWideRunBlock(statusBytes), loadWideRunBlock(statusEnd - 32));
        statusBits = _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    } else if (count >= 16) {
        statusBits = _mm_or_si128(loadRunBlock(statusBytes), loadRunBlock(statusEnd - 16));
    } else {
        statusBits = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(statusBytes)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(statusEnd - 8)));
    }
    const uint32_t runStatus = _mm_testz_si128(statusBits, statusBits) ? 0 : 1;
    gather.anyStatus = runStatus;

    // World-matrix indices, in unsigned order: 8 to 64 of them.
    const uint16_t* worldEnd = world + count;
    __m128i lowestWorld;
    __m128i highestWorld;
    if (count >= 16) {
        __m256i lowest = _mm256_min_epu16(loadWideRunBlock(world), loadWideRunBlock(worldEnd - 16));
        __m256i highest = _mm256_max_epu16(loadWideRunBlock(world), loadWideRunBlock(worldEnd - 16));
        if (count > 32) {
            lowest = _mm256_min_epu16(lowest,
                                      _mm256_min_epu16(loadWideRunBlock(world + 16), loadWideRunBlock(worldEnd - 32)));
            highest = _mm256_max_epu16(highest,
                                       _mm256_max_epu16(loadWideRunBlock(world + 16), loadWideRunBlock(worldEnd - 32)));
        }
        lowestWorld = _mm_min_epu16(_mm256_castsi256_si128(lowest), _mm256_extracti128_si256(lowest, 1));
        highestWorld = _mm_max_epu16(_mm256_castsi256_si128(highest), _mm256_extracti128_si256(highest, 1));
    } else {
        lowestWorld = _mm_min_epu16(loadRunBlock(world), loadRunBlock(worldEnd - 8));
        highestWorld = _mm_max_epu16(loadRunBlock(world), loadRunBlock(worldEnd - 8));
    }
    lowestWorld = _mm_min_epu16(_mm_set1_epi16(int16_t(gather.minWorld)), lowestWorld);
    highestWorld = _mm_max_epu16(_mm_set1_epi16(int16_t(gather.maxWorld)), highestWorld);
    // The lowest of eight halves is the first half of minpos; the highest the complement's lowest.
    gather.minWorld = uint16_t(_mm_cvtsi128_si32(_mm_minpos_epu16(lowestWorld)));
    gather.maxWorld = uint16_t(~_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(highestWorld, _mm_set1_epi16(-1)))));

    // Four vertices' s and t a register, from 16 to 128 floats: sixteen vertices a step where
    // there are as many, the last step ending at the last vertex; else the first eight and the last
    // eight. A lane is unordered where a coordinate of either of two blocks is NaN.
    const float* stEnd = st + size_t(count) * 2;
    __m256 lows = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256 highs = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 nan = _mm256_setzero_ps();
    if (count >= 16) {
        const float* stBlock = st;
        for (; stBlock + 32 <= stEnd; stBlock += 32) {
            foldTexelBlocks(stBlock, lows, highs, nan);
            foldTexelBlocks(stBlock + 16, lows, highs, nan);
        }
        if (stBlock != stEnd) {
            foldTexelBlocks(stEnd - 32, lows, highs, nan);
            foldTexelBlocks(stEnd - 16, lows, highs, nan);
        }
    } else {
        foldTexelBlocks(st, lows, highs, nan);
        foldTexelBlocks(stEnd - 16, lows, highs, nan);
    }
    const __m128 narrowLows = _mm_min_ps(_mm256_extractf128_ps(lows, 1), _mm256_castps256_ps128(lows));
    const __m128 narrowHighs = _mm_max_ps(_mm256_extractf128_ps(highs, 1), _mm256_castps256_ps128(highs));
    const __m128 narrowNaN = _mm_or_ps(_mm256_extractf128_ps(nan, 1), _mm256_castps256_ps128(nan));
    gather.low = _mm_min_ps(_mm_movehl_ps(narrowLows, narrowLows), narrowLows);
    gather.high = _mm_max_ps(_mm_movehl_ps(narrowHighs, narrowHighs), narrowHighs);
    gather.unordered = _mm_or_ps(_mm_movehl_ps(narrowNaN, narrowNaN), narrowNaN);

    if (runStatus != 0) {
        return false;
    }
    // Two vertices' screen positions a register, four registers a step, the last step ending at
    // the last vertex: from 32 to 256 floats.
    const float* positionsEnd = positions + size_t(count) * 4;
    __m256 screenLows = _mm256_loadu_ps(positions);
    __m256 screenHighs = screenLows;
    const float* positionBlock = positions;
    for (; positionBlock + 32 <= positionsEnd; positionBlock += 32) {
        foldScreenBlocks(positionBlock, screenLows, screenHighs);
    }
    if (positionBlock != positionsEnd) {
        foldScreenBlocks(positionsEnd - 32, screenLows, screenHighs);
    }
    gather.screenLow = _mm_min_ps(_mm256_extractf128_ps(screenLows, 1), _mm256_castps256_ps128(screenLows));
    gather.screenHigh = _mm_max_ps(_mm256_extractf128_ps(screenHighs, 1), _mm256_castps256_ps128(screenHighs));
    return true;
}

// Two floats into the low lanes, zeros above; and back.
__m128 loadPair(const float* pair) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair))); }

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
void storePair(float* pair, __m128 value) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pair), _mm_castps_si128(value));
}

// Two triangles side by side, the first's screen x and y in the low lanes of p0, p1 and p2, the
// second's in the high lanes. pairCross gives each one's e1y * e2x - e2y * e1x of the edges from its
// first vertex in lanes 0 and 2: the back-face test passes where it is not below zero.
__m128 pairCross(__m128 p0, __m128 p1, __m128 p2) {
    const __m128 e1 = _mm_sub_ps(p1, p0);
    const __m128 e2 = _mm_sub_ps(p2, p0);
    const __m128 products = _mm_mul_ps(e1, _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(2, 3, 0, 1))); // e1x e2y, e1y e2x
    return _mm_sub_ps(_mm_shuffle_ps(products, products, _MM_SHUFFLE(2, 3, 0, 1)), products);
}

// The union of the two triangles' screen boxes within the clip area, of those that are visible
// (bits 0 and 2 of `visible`) and whose box there is not null; false when there is none. Both
// boxes are cut in one register of lower edges and one of upper edges, the first's in the low
// lanes.
[[gnu::always_inline]] inline bool drawnPairUnion(__m128i clipArea, __m128 p0, __m128 p1, __m128 p2, uint32_t visible,
                                                  __m128i& drawnUnion) {
    __m128i lowEdges;
    __m128i highEdges;
    screenEdges(p0, p1, p2, lowEdges, highEdges);
    const __m128i clipLows = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128i clipHighs = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(3, 2, 3, 2));
    __m128i lows = pickWhere(_mm_cmpgt_epi32(lowEdges, clipLows), lowEdges, clipLows);
    __m128i highs = pickWhere(_mm_cmplt_epi32(highEdges, clipHighs), highEdges, clipHighs);
    const uint32_t empty = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(highs, lows))));
    const bool firstDrawn = (visible & 1) != 0 && (empty & 3) == 0;
    const bool secondDrawn = (visible & 4) != 0 && (empty & 12) == 0;
    if (!firstDrawn && !secondDrawn) {
        return false;
    }
    __m128i secondLows = _mm_shuffle_epi32(lows, _MM_SHUFFLE(3, 2, 3, 2));
    __m128i secondHighs = _mm_shuffle_epi32(highs, _MM_SHUFFLE(3, 2, 3, 2));
    if (!firstDrawn) {
        lows = secondLows;
        highs = secondHighs;
    } else if (!secondDrawn) {
        secondLows = lows;
        secondHighs = highs;
    }
    const __m128i unionLows = pickWhere(_mm_cmplt_epi32(secondLows, lows), secondLows, lows);
    const __m128i unionHighs = pickWhere(_mm_cmpgt_epi32(secondHighs, highs), secondHighs, highs);
    drawnUnion = _mm_unpacklo_epi64(unionLows, unionHighs);
    return true;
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

void gatherPlainPairs(const uint32_t (*corners)[2][3], uint32_t count, const float* screenPositions, bool cull,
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

// Corner k of the first of two pairs in the low half, of the second in the high half.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256 widePairCorner(const uint32_t (*pairs)[2][3],
                                                                         const float* screenPositions, uint32_t k) {
    return _mm256_set_m128(pairCornerAt(pairs[1], screenPositions, k), pairCornerAt(pairs[0], screenPositions, k));
}

// gatherPlainPairs two pairs at a time, for CPUs with AVX2.
[[gnu::target("avx2")]] void gatherPlainPairsWide(const uint32_t (*corners)[2][3], uint32_t count,
                                                  const float* screenPositions, bool cull, const FixedRect& clipArea,
                                                  bool& anyVisible, bool& anyDrawn, __m128i& drawnUnion) {
    const __m128 clip = _mm_cvtepi32_ps(rectVector(clipArea));
    const __m128 clipLows = _mm_movelh_ps(clip, clip);
    const __m128 clipHighs = _mm_movehl_ps(clip, clip);
    const __m256 wideClipLows = _mm256_set_m128(clipLows, clipLows);
    const __m256 wideClipHighs = _mm256_set_m128(clipHighs, clipHighs);
    const __m256 limit = _mm256_set1_ps(ScreenClamp);
    const __m256 negativeLimit = _mm256_set1_ps(-ScreenClamp);
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 four = _mm256_set1_ps(4.0f);
    __m256 lowsSoFar = infinity;
    __m256 highsSoFar = _mm256_sub_ps(_mm256_setzero_ps(), infinity);
    __m256 hiddenSeen = cull ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : _mm256_setzero_ps();
    uint32_t p = 0;
    for (; p + 2 <= count; p += 2) {
        const __m256 p0 = widePairCorner(corners + p, screenPositions, 0);
        const __m256 p1 = widePairCorner(corners + p, screenPositions, 1);
        const __m256 p2 = widePairCorner(corners + p, screenPositions, 2);
        __m256 hidden = _mm256_setzero_ps();
        if (cull) {
            // pairCross in each half.
            const __m256 e1 = _mm256_sub_ps(p1, p0);
            const __m256 e2 = _mm256_sub_ps(p2, p0);
            const __m256 products = _mm256_mul_ps(e1, _mm256_shuffle_ps(e2, e2, _MM_SHUFFLE(2, 3, 0, 1)));
            const __m256 cross =
                _mm256_sub_ps(_mm256_shuffle_ps(products, products, _MM_SHUFFLE(2, 3, 0, 1)), products);
            const __m256 backFacing = _mm256_cmp_ps(cross, _mm256_setzero_ps(), _CMP_NGE_UQ);
            hidden = _mm256_shuffle_ps(backFacing, backFacing, _MM_SHUFFLE(2, 2, 0, 0));
            hiddenSeen = _mm256_and_ps(hiddenSeen, hidden);
        }
        // screenEdges in each half, kept as floats: the clamped positions are small enough that
        // rounding toward zero and up gives the same whole numbers as the conversions, a zero
        // perhaps negative, which compares and converts as zero.
        const __m256 low = _mm256_min_ps(_mm256_max_ps(_mm256_min_ps(_mm256_min_ps(p0, p1), p2), negativeLimit), limit);
        const __m256 high =
            _mm256_min_ps(_mm256_max_ps(_mm256_max_ps(_mm256_max_ps(p0, p1), p2), negativeLimit), limit);
        const __m256 lowEdges = _mm256_round_ps(_mm256_mul_ps(low, four), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 highEdges = _mm256_mul_ps(_mm256_round_ps(high, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), four);
        const __m256 lows = _mm256_max_ps(lowEdges, wideClipLows);
        const __m256 highs = _mm256_min_ps(highEdges, wideClipHighs);
        const __m256 empty = _mm256_cmp_ps(highs, lows, _CMP_LT_OS);
        const __m256 skipped =
            _mm256_or_ps(_mm256_or_ps(empty, _mm256_shuffle_ps(empty, empty, _MM_SHUFFLE(2, 3, 0, 1))), hidden);
        lowsSoFar = _mm256_min_ps(_mm256_or_ps(lows, skipped), lowsSoFar);
        highsSoFar = _mm256_max_ps(_mm256_or_ps(highs, skipped), highsSoFar);
    }
    PairGather gather{_mm_min_ps(_mm256_extractf128_ps(lowsSoFar, 1), _mm256_castps256_ps128(lowsSoFar)),
                      _mm_max_ps(_mm256_extractf128_ps(highsSoFar, 1), _mm256_castps256_ps128(highsSoFar)),
                      _mm_and_ps(_mm256_extractf128_ps(hiddenSeen, 1), _mm256_castps256_ps128(hiddenSeen))};
    if (p < count) {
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

// The visibility test of two triangles whose vertices are all in front with plain positions (no
// status bit), side by side in one set of registers, the first's x and y in the low lanes, the
// second's in the high ones: as visibleTrianglesOneByOne, adding to anyVisible, anyDrawn and
// drawnUnion.
[[gnu::always_inline]] inline void visiblePlainPair(const uint32_t (&triangles)[2][3], const float* screenPositions,
                                                    bool cull, const FixedRect& clipArea, bool clipAreaNull,
                                                    bool& anyVisible, bool& anyDrawn, __m128i& drawnUnion) {
    const __m128 p0 = pairCorner(triangles, screenPositions, 0);
    const __m128 p1 = pairCorner(triangles, screenPositions, 1);
    const __m128 p2 = pairCorner(triangles, screenPositions, 2);
    // Bit t * 2: triangle t is visible.
    uint32_t visible = 0b101;
    if (cull) {
        visible = uint32_t(_mm_movemask_ps(_mm_cmpge_ps(pairCross(p0, p1, p2), _mm_setzero_ps()))) & 0b101;
    }
    if (visible == 0) {
        return;
    }
    anyVisible = true;
    __m128i drawn;
    if (!clipAreaNull && drawnPairUnion(rectVector(clipArea), p0, p1, p2, visible, drawn)) {
        drawnUnion = anyDrawn ? mergedRects(drawnUnion, drawn) : drawn;
        anyDrawn = true;
    }
}

// The status of vertices appended to the workload by a writer that did not give them one, from
// their positions, so that a triangle never reads past the status array.
void refreshVertexStatus(Workload& workload) {
    const size_t held = workload.srcWorldIndices.size();
    const size_t from = std::min(workload.vertexStatus.size(), held);
    workload.vertexStatus.resize(held);
    const bool positioned = workload.clipPositions.size() >= held * 4 && workload.screenPositions.size() >= held * 4;
    for (size_t v = from; v < held; v++) {
        workload.vertexStatus[v] =
            positioned ? VertexStatus::of(workload.clipPositions[v * 4 + 3], workload.screenPositions[v * 4],
                                          workload.screenPositions[v * 4 + 1])
                       : VertexStatus::Behind;
    }
}

// The tile records' texel bounds of a box without NaN, as the RDP's extendTileCoordRange gives
// them: the lower edges truncated toward zero, the upper ones rounded up, each saturated to the
// 32-bit range. Below -2^31 the conversion's out-of-range value is already the lowest integer,
// and the lowest integer is never below an upper edge, so only values from 2^31 up need fixing.
__m128i texelEdges(__m128 low, __m128 high) {
    const __m128 edges = _mm_movelh_ps(low, high); // low s, low t, high s, high t
    const __m128i truncated = _mm_cvttps_epi32(edges);
    const __m128i below =
        _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(truncated), edges)), _mm_setr_epi32(0, 0, -1, -1));
    const __m128i tooHigh = _mm_castps_si128(_mm_cmpge_ps(edges, _mm_set1_ps(2147483648.0f)));
    return pickWhere(tooHigh, _mm_set1_epi32(INT32_MAX), _mm_sub_epi32(truncated, below));
}

// The nearest integer, halves away from zero, of a finite value.
int32_t nearest(float value) { return int32_t(std::clamp<long>(std::lround(double(value)), INT32_MIN, INT32_MAX)); }

FixedRect orderedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return FixedRect(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom));
}

// The viewport's rectangle in 10.2, its half extents scaled per edge: (1, 1, -1, -1) gives the
// viewport itself.
FixedRect viewportRect(const RSPViewportEntry& viewport, float left, float top, float right, float bottom) {
    const float* s = viewport.scale;
    const float* t = viewport.translate;
    return orderedRect(nearest((t[0] - left * s[0]) * 4.0f), nearest((t[1] - top * s[1]) * 4.0f),
                       nearest((t[0] - right * s[0]) * 4.0f), nearest((t[1] - bottom * s[1]) * 4.0f));
}

} // namespace

bool widePairRunsAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

void RSP::refreshViewportRects(const FixedRect& scissor) {
    const RSPViewportEntry& viewport = viewportStack[viewportStackSize - 1];
    ViewportRects& cache = viewportRectCache;
    std::memcpy(&cache.viewport, &viewport, sizeof(viewport));
    std::memcpy(cache.clipRatios, clipRatios, sizeof(clipRatios));
    cache.scissor = scissor;
    cache.areaInScissor = viewportRect(viewport, 1.0f, 1.0f, -1.0f, -1.0f).intersection(scissor);
    cache.clipAreaInScissor =
        viewportRect(viewport, clipRatios[0], clipRatios[1], clipRatios[2], clipRatios[3]).intersection(scissor);
    cache.areaInScissorNull = cache.areaInScissor.isNull();
    cache.clipAreaInScissorNull = cache.clipAreaInScissor.isNull();
    cache.valid = true;
}

[[gnu::always_inline]] inline const RSP::ViewportRects& RSP::viewportRects(const FixedRect& scissor) {
    // The bytes of the viewport, the clip ratios and the scissor against the cached ones, as
    // memcmp would compare them, in four vector compares: every triangle asks.
    static_assert(sizeof(RSPViewportEntry) == 32 && sizeof(clipRatios) == 8 && sizeof(FixedRect) == 16);
    const ViewportRects& cache = viewportRectCache;
    const auto* viewport = reinterpret_cast<const __m128i*>(&viewportStack[viewportStackSize - 1]);
    const auto* cached = reinterpret_cast<const __m128i*>(&cache.viewport);
    const __m128i viewportSame =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(viewport), _mm_loadu_si128(cached)),
                      _mm_cmpeq_epi8(_mm_loadu_si128(viewport + 1), _mm_loadu_si128(cached + 1)));
    const __m128i clipSame = _mm_cmpeq_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(clipRatios)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cache.clipRatios)));
    const __m128i scissorSame = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&scissor)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cache.scissor)));
    const __m128i same = _mm_and_si128(_mm_and_si128(viewportSame, clipSame), scissorSame);
    if (!cache.valid || _mm_movemask_epi8(same) != 0xFFFF) {
        refreshViewportRects(scissor);
    }
    return cache;
}

void RSP::prepareDrawCall(uint8_t type) {
    Workload* target = parentState.currentWorkload();
    if (target == nullptr) {
        return;
    }
    Workload& workload = *target;
    if (projGroupChanged != 0) {
        projGroupIndex = uint32_t(workload.transformGroups.size());
        workload.transformGroups.push_back(projGroupStack[projGroupStackSize - 1]);
        projGroupChanged = 0;
    }
    if (projectionChanged != 0 || viewportChanged != 0) {
        const uint32_t top = projectionMatrixStackSize - 1;
        curViewProjIndex = uint16_t(workload.viewProjTransforms.size());
        workload.matrixAddressMap.emplace(projectionMatrixPhysicalAddressStack[top],
                                          uint32_t(workload.projGroupIndices.size()));
        // Taking the extension's extra matrices out again: a world transform made with them times
        // this merged projection gives model x projection.
        workload.viewTransforms.push_back(multiplyMatrix(extraMatrixAInverse, viewMatrixStack[top]));
        workload.projTransforms.push_back(multiplyMatrix(extraMatrixBInverse, projMatrixStack[top]));
        workload.viewProjTransforms.push_back(multiplyMatrix(extraMatrixInverse, viewProjMatrixStack[top]));
        workload.projGroupIndices.push_back(projGroupIndex);
        const RSPViewportEntry& viewport = viewportStack[viewportStackSize - 1];
        RSPViewport record;
        std::copy(std::begin(viewport.scale), std::end(viewport.scale), record.scale);
        record.scalePad = viewport.scalePad;
        std::copy(std::begin(viewport.translate), std::end(viewport.translate), record.translate);
        record.translatePad = viewport.translatePad;
        workload.rspViewports.push_back(record);
        workload.viewportOrigins.push_back(viewportOriginStack[viewportStackSize - 1]);
        workload.viewportClipRatios.insert(workload.viewportClipRatios.end(), std::begin(clipRatios),
                                           std::end(clipRatios));
        projectionChanged = 0;
        viewportChanged = 0;
    }
    if (!workload.fbPairs.pairs.empty()) {
        curProjectionIndex =
            int32_t(workload.fbPairs.current().appendProjection(curViewProjIndex, ProjectionType(type)));
    }
}

template <uint32_t Count>
[[gnu::always_inline]] inline void RSP::growTexelBounds(Workload& workload, DrawCall& draw,
                                                        const uint32_t (&triangles)[Count][3]) {
    growTexelBoundsOf(workload, draw, &triangles[0][0], Count * 3);
}

[[gnu::always_inline]] inline void RSP::growTexelBoundsOf(Workload& workload, DrawCall& draw,
                                                          const uint32_t* flatVertices, uint32_t vertexCount) {
    // The vertices' box of texture coordinates, vertices with a NaN coordinate left out: growing
    // the tile records by it is the same as growing them by each vertex, since the texel edges
    // keep order. The minimum and maximum
    // instructions return their second operand on equal values, as std::min and std::max return
    // their first, so with the operands swapped they give the box of the one-by-one fold; the fold
    // keeps the vertices' order, which decides between zeros of either sign.
    const float* texcoords = workload.srcTc.data();
    __m128 low = loadPair(&texcoords[size_t(flatVertices[0]) * 2]);
    __m128 high = low;
    __m128 unordered = _mm_cmpunord_ps(low, low);
#pragma GCC unroll 6
    for (uint32_t i = 1; i < vertexCount; i++) {
        const __m128 st = loadPair(&texcoords[size_t(flatVertices[i]) * 2]);
        unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(st, st));
        low = _mm_min_ps(st, low);
        high = _mm_max_ps(st, high);
    }
    growTexelBox(workload, draw, flatVertices, vertexCount, low, high, unordered);
}

[[gnu::always_inline]] inline void RSP::growTexelBox(Workload& workload, DrawCall& draw, const uint32_t* flatVertices,
                                                     uint32_t vertexCount, __m128 low, __m128 high, __m128 unordered) {
    const float* texcoords = workload.srcTc.data();
    if ((_mm_movemask_ps(unordered) & 3) != 0) [[unlikely]] {
        float minS = std::numeric_limits<float>::infinity();
        float minT = minS;
        float maxS = -minS;
        float maxT = -minS;
        for (uint32_t i = 0; i < vertexCount; i++) {
            const float s = texcoords[size_t(flatVertices[i]) * 2];
            const float tc = texcoords[size_t(flatVertices[i]) * 2 + 1];
            if (!std::isnan(s) && !std::isnan(tc)) {
                minS = std::min(minS, s);
                minT = std::min(minT, tc);
                maxS = std::max(maxS, s);
                maxT = std::max(maxT, tc);
            }
        }
        if (!(minS <= maxS)) {
            return;
        }
        low = _mm_setr_ps(minS, minT, 0.0f, 0.0f);
        high = _mm_setr_ps(maxS, maxT, 0.0f, 0.0f);
    }
    // The tile records already hold every box grown into them since they were made: a box inside
    // that union would change nothing.
    TexelCover& cover = texelCover;
    if (cover.epoch != parentState.textureTileEpoch || cover.workload != &workload) [[unlikely]] {
        cover = TexelCover();
        cover.epoch = parentState.textureTileEpoch;
        cover.workload = &workload;
    }
    const __m128 coverLow = loadPair(&cover.minS);
    const __m128 coverHigh = loadPair(&cover.maxS);
    if ((_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(low, coverLow), _mm_cmpgt_ps(high, coverHigh))) & 3) == 0) {
        return;
    }
    // RDP::extendTileCoordRange for a box without NaN, kept inline.
    const __m128i edges = texelEdges(low, high);
    const size_t end = std::min<size_t>(size_t(draw.tileIndex) + draw.tileCount, workload.textureTiles.size());
    for (size_t i = draw.tileIndex; i < end; i++) {
        static_assert(offsetof(TextureTile, minT) == offsetof(TextureTile, minS) + 4 &&
                      offsetof(TextureTile, maxS) == offsetof(TextureTile, minS) + 8 &&
                      offsetof(TextureTile, maxT) == offsetof(TextureTile, minS) + 12);
        mergeRect(*reinterpret_cast<FixedRect*>(&workload.textureTiles[i].minS), edges);
    }
    storePair(&cover.minS, _mm_min_ps(low, coverLow));
    storePair(&cover.maxS, _mm_max_ps(high, coverHigh));
}

template <uint32_t Count, bool RawIndices>
[[gnu::always_inline]] inline void RSP::drawTriangles(const uint32_t (&entries)[Count][3]) {
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return;
    }
    Workload& workload = *target;
    const uint32_t mode = geometryMode();
    // A microcode without cull bits (mask 0) culls nothing.
    if (cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) {
        return;
    }
    // Each index must name a vertex the workload holds, through the vertex table unless raw. The
    // triangles that do are packed to the front, in order.
    const size_t held = workload.srcWorldIndices.size();
    uint32_t triangles[Count][3];
    if constexpr (!RawIndices && Count == 2) {
        // The usual pair: every entry among the first 64, every vertex held.
        const uint32_t* flat = &entries[0][0];
        const uint32_t any = flat[0] | flat[1] | flat[2] | flat[3] | flat[4] | flat[5];
        if (any < 64) {
            uint64_t used = 0;
            const uint32_t highest = mapPairEntries(flat, vertexIndices, &triangles[0][0], used);
            if (highest < held) {
                usedVertexBits[0] |= used;
                recordTriangles<2>(workload, mode, triangles);
                return;
            }
        }
    }
    uint32_t count = 0;
    for (uint32_t t = 0; t < Count; t++) {
        const uint32_t a = entries[t][0];
        const uint32_t b = entries[t][1];
        const uint32_t c = entries[t][2];
        uint32_t* vertices3 = triangles[count];
        if constexpr (RawIndices) {
            vertices3[0] = a;
            vertices3[1] = b;
            vertices3[2] = c;
        } else {
            if ((a | b | c) >= VertexCount) {
                continue;
            }
            vertices3[0] = vertexIndices[a];
            vertices3[1] = vertexIndices[b];
            vertices3[2] = vertexIndices[c];
        }
        if (vertices3[0] >= held || vertices3[1] >= held || vertices3[2] >= held) {
            continue;
        }
        if constexpr (!RawIndices) {
            // Entries of the first 64, the usual case, marked in one write.
            if ((a | b | c) < 64) {
                usedVertexBits[0] |= (uint64_t(1) << a) | (uint64_t(1) << b) | (uint64_t(1) << c);
            } else {
                setUsed(a);
                setUsed(b);
                setUsed(c);
            }
        }
        count++;
    }
    if constexpr (Count == 2) {
        if (count == 2) {
            recordTriangles<2>(workload, mode, triangles);
            return;
        }
    }
    if (count != 0) {
        uint32_t(&first)[1][3] = *reinterpret_cast<uint32_t(*)[1][3]>(&triangles[0]);
        recordTriangles<1>(workload, mode, first);
    }
}

[[gnu::always_inline]] inline uint8_t RSP::settleDrawState(Workload& workload) {
    RDP& rdp = *parentState.rdp;
    if (rdp.colorImageChanged != 0 || rdp.depthImageChanged != 0) {
        rdp.applyImageChanges();
    }
    const uint8_t type = projectionType();
    FramebufferPair& pair = workload.fbPairs.current();
    if (!pair.matchesLastProjection(curViewProjIndex, ProjectionType(type))) {
        parentState.flushDrawCall();
        if ((projGroupChanged | projectionChanged | viewportChanged) == 0 && !workload.fbPairs.pairs.empty()) {
            // prepareDrawCall with no transform to push: the projection is only registered.
            curProjectionIndex = int32_t(pair.appendProjection(curViewProjIndex, ProjectionType(type)));
        } else {
            prepareDrawCall(type);
        }
    }
    DrawCall& draw = parentState.drawCall;
    if (draw.textureOn != textureSettings.on || draw.textureTile != textureSettings.tile ||
        draw.textureLevels != textureSettings.levels) {
        // The open draw call closes with its own texture fields before they change.
        parentState.flushDrawCall();
        draw.textureOn = textureSettings.on;
        draw.textureTile = textureSettings.tile;
        draw.textureLevels = textureSettings.levels;
        parentState.markChange(DrawAttribute::Texture);
    }
    if (parentState.drawStatusChanges != 0 && parentState.checkDrawCallChanges()) {
        parentState.updateDrawStatus();
    }
    return type;
}

template <uint32_t Count>
[[gnu::always_inline]] inline void RSP::recordTriangles(Workload& workload, uint32_t mode,
                                                        uint32_t (&triangles)[Count][3]) {
    // The draw state, once for the command: after the first triangle nothing is left to change.
    settleDrawState(workload);
    RDP& rdp = *parentState.rdp;
    DrawCall& draw = parentState.drawCall;

    // With front culling the winding is reversed, so that one back-face test serves both modes.
    const bool reversed = cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask;
    if (reversed) {
        for (uint32_t t = 0; t < Count; t++) {
            std::swap(triangles[t][0], triangles[t][2]);
        }
    }
    std::vector<uint32_t>& faceIndices = workload.srcFaceIndices;
    const uint32_t* triangleVertices = &triangles[0][0];
    const uint16_t* worldIndices = workload.srcWorldIndices.data();
    uint16_t minWorld = draw.minWorldMatrix;
    uint16_t maxWorld = draw.maxWorldMatrix;
#pragma GCC unroll 6
    for (uint32_t i = 0; i < Count * 3; i++) {
        faceIndices.push_back(triangleVertices[i]);
        minWorld = std::min(minWorld, worldIndices[triangleVertices[i]]);
        maxWorld = std::max(maxWorld, worldIndices[triangleVertices[i]]);
    }
    draw.minWorldMatrix = minWorld;
    draw.maxWorldMatrix = maxWorld;
    growTexelBounds<Count>(workload, draw, triangles);

    const size_t held = workload.srcWorldIndices.size();
    if (workload.vertexStatus.size() != held) {
        refreshVertexStatus(workload);
    }
    const uint8_t* status = workload.vertexStatus.data();
    const float* screenPositions = workload.screenPositions.data();
    FramebufferPair& pair = workload.fbPairs.current();
    const FixedRect& scissor = rdp.scissor();
    draw.triangleCount += Count;
    if (scissor.isNull()) {
        return;
    }
    const ViewportRects& rects = viewportRects(scissor);
    if (!rects.areaInScissorNull) {
        mergeRect(pair.viewportArea, rectVector(rects.areaInScissor));
    }
    bool anyVisible = false;
    bool anyDrawn = false;
    __m128i drawnUnion = _mm_setzero_si128();
    const bool cull = (mode & cullBothMask) != 0;
    uint32_t anyStatus[Count];
    for (uint32_t t = 0; t < Count; t++) {
        anyStatus[t] = uint32_t(status[triangles[t][0]] | status[triangles[t][1]] | status[triangles[t][2]]);
    }
    if constexpr (Count == 2) {
        if ((anyStatus[0] | anyStatus[1]) == 0) {
            visiblePlainPair(triangles, screenPositions, cull, rects.clipAreaInScissor, rects.clipAreaInScissorNull,
                             anyVisible, anyDrawn, drawnUnion);
        } else {
            visibleTrianglesOneByOne<Count>(triangles, anyStatus, status, screenPositions, cull,
                                            rects.clipAreaInScissor, rects.clipAreaInScissorNull, anyVisible, anyDrawn,
                                            drawnUnion);
        }
    } else {
        visibleTrianglesOneByOne<Count>(triangles, anyStatus, status, screenPositions, cull, rects.clipAreaInScissor,
                                        rects.clipAreaInScissorNull, anyVisible, anyDrawn, drawnUnion);
    }
    // Merging is a union: the triangles' rectangles merge as one.
    mergePairAreas(pair, scissor, anyVisible, anyDrawn, drawnUnion, (otherMode().low & 0x20) != 0);
}

void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool rawIndices) {
    const uint32_t entries[1][3] = {{a, b, c}};
    if (rawIndices) {
        drawTriangles<1, true>(entries);
    } else {
        drawTriangles<1, false>(entries);
    }
}

void RSP::drawIndexedTriPair(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    const uint32_t entries[2][3] = {{a, b, c}, {d, e, f}};
    drawTriangles<2, false>(entries);
}

void RSP::drawIndexedTriPairs(const uint32_t (*entries)[6], uint32_t count) {
    uint32_t next = 0;
    while (next < count) {
        // A pair of the usual path settles the draw state as its own drawing would, and starts a run.
        if (settleForPair(entries[next])) {
            const uint32_t taken = recordSettledPairs(entries + next, count - next);
            if (taken != 0) {
                next += taken;
                continue;
            }
        }
        // Otherwise one pair the usual way settles the draw state (or finds that it cannot be settled).
        const uint32_t* pair = entries[next];
        drawIndexedTriPair(pair[0], pair[1], pair[2], pair[3], pair[4], pair[5]);
        next++;
        if (next < count) {
            next += recordSettledPairs(entries + next, count - next);
        }
    }
}

bool RSP::settleForPair(const uint32_t* flat) {
    // The checks drawTriangles makes before it records a pair the usual way.
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return false;
    }
    const uint32_t mode = geometryMode();
    if (cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) {
        return false;
    }
    if ((flat[0] | flat[1] | flat[2] | flat[3] | flat[4] | flat[5]) >= 64) {
        return false;
    }
    uint32_t mapped[6];
    uint64_t used = 0;
    if (mapPairEntries(flat, vertexIndices, mapped, used) >= target->srcWorldIndices.size()) {
        return false;
    }
    settleDrawState(*target);
    return true;
}

[[gnu::always_inline]] inline bool RSP::pairRunSettled(Workload& workload, uint32_t mode, uint8_t type) {
    // What recordTriangles checks before every triangle, once: nothing would close the draw call
    // or change its status, and the vertex status covers every vertex held.
    const RDP& rdp = *parentState.rdp;
    const DrawCall& draw = parentState.drawCall;
    return !(cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) && rdp.colorImageChanged == 0 &&
           rdp.depthImageChanged == 0 && parentState.drawStatusChanges == 0 && draw.textureOn == textureSettings.on &&
           draw.textureTile == textureSettings.tile && draw.textureLevels == textureSettings.levels &&
           workload.vertexStatus.size() == workload.srcWorldIndices.size() &&
           workload.fbPairs.current().matchesLastProjection(curViewProjIndex, ProjectionType(type));
}

namespace {

// A run of pair commands that recordPairCommands did not take, its pairs drawn as
// drawIndexedTriPairs draws them: apart, so that the usual run keeps a small frame.
[[gnu::noinline]] void drawPairCommandsApart(RSP& rsp, const DisplayList* commands, uint32_t count) {
    uint32_t entries[RSP::MaxPairRun][6];
    const uint32_t decoded = std::min(count, RSP::MaxPairRun);
    for (uint32_t p = 0; p < decoded; p++) {
        for (uint32_t i = 0; i < 6; i++) {
            entries[p][i] = pairCommandEntry(commands[p], i);
        }
    }
    rsp.drawIndexedTriPairs(entries, decoded);
}

} // namespace

void RSP::drawIndexedTriPairCommands(const DisplayList* commands, uint32_t count) {
    if (!recordPairCommands(commands, count)) {
        drawPairCommandsApart(*this, commands, count);
    }
}

[[gnu::always_inline]] inline bool RSP::recordPairCommands(const DisplayList* commands, uint32_t count) {
    // The checks settleForPair makes, for every pair of the run at once.
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty() || count > MaxPairRun) {
        return false;
    }
    Workload& workload = *target;
    const uint32_t mode = geometryMode();
    if (cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) {
        return false;
    }
    // Through the vertex table: an unbroken range of entries that names consecutive vertices, as
    // a vertex load leaves them, moves by one offset, that of any entry the run uses, such as the
    // first: the entries are decoded with it added (modulo 2^32), read as if below 64 until every
    // one is known to be, with the OR of the commands' words and (where the CPU has AVX2) the bits
    // of the entries. An odd last command leaves a pair after the run, hence the spare pair.
    const uint32_t firstEntry = (commands[0].word0 >> 17) & 63;
    const uint32_t entryOffset = vertexIndices[firstEntry] - firstEntry;
    uint32_t triangles[MaxPairRun + 1][2][3];
    uint64_t used = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexRun = 0;
    const uint32_t anyBits = widePairRuns ? decodePairCommandsWide(commands, count, triangles, entryOffset,
                                                                   vertexIndices, used, firstVertex, vertexRun)
                                          : decodePairCommands(commands, count, triangles, entryOffset);
    // The top bit of every entry: bits 7, 15 and 23 of each word.
    if ((anyBits & 0x00808080u) != 0) {
        return false;
    }
    uint32_t* flatEntries = &triangles[0][0][0];
    const uint32_t entryCount = count * 6;
    if (!widePairRuns) {
        used = pairEntryBits(flatEntries, entryCount, entryOffset);
        consecutiveUsedVertices(vertexIndices, used, firstVertex, vertexRun);
    }
    uint32_t highest = 0;
    if (vertexRun != 0) {
        assert(entryOffset == firstVertex - uint32_t(std::countr_zero(used)));
        highest = firstVertex + vertexRun - 1;
    } else {
        for (uint32_t i = 0; i < entryCount; i++) {
            flatEntries[i] = vertexIndices[flatEntries[i] - entryOffset];
            highest = std::max(highest, flatEntries[i]);
        }
    }
    if (highest >= workload.srcWorldIndices.size()) {
        return false;
    }
    // The first pair settles the draw state as drawIndexedTriPairs would; a second settling finds
    // nothing left to do, so the usual path can still take the run when it is not settled now.
    // Settling applies the image changes, matches the projection, takes the texture settings and
    // updates the draw status: of what pairRunSettled asks (the cull bits were asked above) only
    // the vertex status may still lag behind the vertices held.
    [[maybe_unused]] const uint8_t type = settleDrawState(workload);
    assert(!(cullBothMask != 0 && (mode & cullBothMask) == cullBothMask));
    if (workload.vertexStatus.size() != workload.srcWorldIndices.size()) {
        return false;
    }
    assert(pairRunSettled(workload, mode, type));
    if (cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask) {
        for (uint32_t p = 0; p < count; p++) {
            std::swap(triangles[p][0][0], triangles[p][0][2]);
            std::swap(triangles[p][1][0], triangles[p][1][2]);
        }
    }
    recordMappedPairs(workload, mode, triangles, count, used, firstVertex, vertexRun);
    return true;
}

uint32_t RSP::recordSettledPairs(const uint32_t (*entries)[6], uint32_t count) {
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return 0;
    }
    Workload& workload = *target;
    const uint32_t mode = geometryMode();
    const size_t held = workload.srcWorldIndices.size();
    if (!pairRunSettled(workload, mode, projectionType())) {
        return 0;
    }

    // The pairs drawTriangles takes through its usual path, as workload vertices, wound for the
    // back-face test.
    const bool reversed = cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask;
    uint32_t triangles[MaxPairRun][2][3];
    uint64_t used = 0;
    uint32_t taken = 0;
    for (; taken < count && taken < MaxPairRun; taken++) {
        const uint32_t* flat = entries[taken];
        if ((flat[0] | flat[1] | flat[2] | flat[3] | flat[4] | flat[5]) >= 64) {
            break;
        }
        uint32_t* triangleVertices = &triangles[taken][0][0];
        uint64_t pairUsed = 0;
        if (mapPairEntries(flat, vertexIndices, triangleVertices, pairUsed) >= held) {
            break;
        }
        used |= pairUsed;
        if (reversed) {
            std::swap(triangleVertices[0], triangleVertices[2]);
            std::swap(triangleVertices[3], triangleVertices[5]);
        }
    }
    if (taken != 0) {
        uint32_t firstVertex = 0;
        uint32_t vertexRun = 0;
        consecutiveUsedVertices(vertexIndices, used, firstVertex, vertexRun);
        recordMappedPairs(workload, mode, triangles, taken, used, firstVertex, vertexRun);
    }
    return taken;
}

void RSP::recordMappedPairs(Workload& workload, uint32_t mode, const uint32_t (*pairs)[2][3], uint32_t taken,
                            uint64_t used, uint32_t firstVertex, uint32_t vertexRun) {
    RDP& rdp = *parentState.rdp;
    DrawCall& draw = parentState.drawCall;
    usedVertexBits[0] |= used;

    // Face indices at once. The world-matrix range and the texel box depend only on which
    // vertices the pairs name, not on how often or in which order: each vertex is taken once,
    // through the entries the pairs use.
    const uint32_t* flatPairs = &pairs[0][0][0];
    const uint32_t vertexCount = taken * 6;
    std::vector<uint32_t>& faceIndices = workload.srcFaceIndices;
    const size_t firstIndex = faceIndices.size();
    faceIndices.insert(faceIndices.end(), flatPairs, flatPairs + vertexCount);
    uint32_t* writtenIndices = faceIndices.data() + firstIndex;
    // The pairs as workload vertices from here on.
    const auto* triangles = reinterpret_cast<const uint32_t(*)[2][3]>(writtenIndices);
    const uint16_t* worldIndices = workload.srcWorldIndices.data();
    uint16_t minWorld = draw.minWorldMatrix;
    uint16_t maxWorld = draw.maxWorldMatrix;
    const uint8_t* status = workload.vertexStatus.data();
    // The texel box as growTexelBoundsOf folds it, the vertices in the same order: starting from
    // the infinities, the first vertex's coordinates win both comparisons.
    const float* texcoords = workload.srcTc.data();
    __m128 low = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 high = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    __m128 unordered = _mm_setzero_ps();
    uint32_t anyUsedStatus = 0;
    const float* screenPositions = workload.screenPositions.data();
    // The range of the run's screen positions, once it is known.
    bool screenRangeKnown = false;
    __m128 screenLow = _mm_setzero_ps();
    __m128 screenHigh = _mm_setzero_ps();
    if (vertexRun != 0) {
        // The usual case after a vertex load: the vertices in blocks.
        if (widePairRuns && vertexRun >= WideVertexRunMinimum && vertexRun <= WideVertexRunMaximum) {
            VertexRunGather gather;
            gather.minWorld = minWorld;
            gather.maxWorld = maxWorld;
            screenRangeKnown = gatherVertexRunWide(status + firstVertex, worldIndices + firstVertex,
                                                   texcoords + size_t(firstVertex) * 2,
                                                   screenPositions + size_t(firstVertex) * 4, vertexRun, gather);
            low = gather.low;
            high = gather.high;
            unordered = gather.unordered;
            if (screenRangeKnown) {
                screenLow = gather.screenLow;
                screenHigh = gather.screenHigh;
            }
            anyUsedStatus = gather.anyStatus;
            minWorld = gather.minWorld;
            maxWorld = gather.maxWorld;
        } else {
            (widePairRuns ? gatherVertexRangeWide : gatherVertexRange)(status, worldIndices, texcoords, firstVertex,
                                                                       vertexRun, anyUsedStatus, minWorld, maxWorld,
                                                                       low, high, unordered);
        }
    } else {
        for (uint64_t usedEntries = used; usedEntries != 0; usedEntries &= usedEntries - 1) {
            const uint32_t vertex = vertexIndices[size_t(std::countr_zero(usedEntries))];
            anyUsedStatus |= status[vertex];
            minWorld = std::min(minWorld, worldIndices[vertex]);
            maxWorld = std::max(maxWorld, worldIndices[vertex]);
            const __m128 st = loadPair(&texcoords[size_t(vertex) * 2]);
            unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(st, st));
            low = _mm_min_ps(st, low);
            high = _mm_max_ps(st, high);
        }
    }
    draw.minWorldMatrix = minWorld;
    draw.maxWorldMatrix = maxWorld;
    // The vertices one by one only where a coordinate is NaN.
    uint32_t usedVertices[64]; // the first usedCount are written below, at least one
    usedVertices[0] = 0;
    uint32_t usedCount = 0;
    if ((_mm_movemask_ps(unordered) & 3) != 0) [[unlikely]] {
        for (uint64_t usedEntries = used; usedEntries != 0; usedEntries &= usedEntries - 1) {
            usedVertices[usedCount++] = vertexIndices[std::countr_zero(usedEntries)];
        }
    }
    growTexelBox(workload, draw, usedVertices, usedCount, low, high, unordered);
    draw.triangleCount += 2 * taken;

    // The areas: merging is a union, so the pairs' rectangles merge as one.
    const FixedRect& scissor = rdp.scissor();
    if (scissor.isNull()) {
        return;
    }
    const ViewportRects& rects = viewportRects(scissor);
    FramebufferPair& pair = workload.fbPairs.current();
    if (!rects.areaInScissorNull) {
        mergeRect(pair.viewportArea, rectVector(rects.areaInScissor));
    }
    const bool cull = (mode & cullBothMask) != 0;
    bool anyVisible = false;
    bool anyDrawn = false;
    __m128i drawnUnion = _mm_setzero_si128();
    // Twice a vertex held fits the corners' 32 bits.
    if (anyUsedStatus == 0 && !rects.clipAreaInScissorNull && workload.srcWorldIndices.size() <= (size_t(1) << 31)) {
        // Every pair has plain positions and the clip area is not null, the usual case.
        const bool depthWritten = (otherMode().low & 0x20) != 0;
        // Once the pair's areas hold the scissor and the box of every vertex of the run, which
        // holds every drawn triangle's, the pairs would change none of them.
        if (vertexRun != 0 && rectHolds(pair.scissorArea, rectVector(scissor))) {
            if (!screenRangeKnown) {
                (widePairRuns ? screenRangeOfWide : screenRangeOf)(screenPositions, firstVertex, vertexRun, screenLow,
                                                                   screenHigh);
            }
            const __m128i box = edgedScreenBox(screenLow, screenHigh, rects.clipAreaInScissor);
            if (rectHolds(pair.drawColorArea, box) && (!depthWritten || rectHolds(pair.drawDepthArea, box))) {
                return;
            }
        }
        // The pairs' corners, in pairCornerAt's form.
        uint32_t corners[MaxPairRun][2][3];
        cornerEntries(writtenIndices, &corners[0][0][0], vertexCount);
        (widePairRuns ? gatherPlainPairsWide : gatherPlainPairs)(
            corners, taken, screenPositions, cull, rects.clipAreaInScissor, anyVisible, anyDrawn, drawnUnion);
        mergePairAreas(pair, scissor, anyVisible, anyDrawn, drawnUnion, depthWritten);
        return;
    }
    // Pairs with plain positions gather their drawn triangles' edges lane by lane, without a
    // branch per triangle: the lowest lower edges and the highest upper edges, the first
    // triangles' in lanes 0 and 1, the second ones' in lanes 2 and 3.
    const __m128i clipArea = rectVector(rects.clipAreaInScissor);
    const __m128i clipLows = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128i clipHighs = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(3, 2, 3, 2));
    __m128i gatheredLows = _mm_set1_epi32(INT32_MAX);
    __m128i gatheredHighs = _mm_set1_epi32(INT32_MIN);
    int gatheredAny = 0;
    for (uint32_t p = 0; p < taken; p++) {
        const uint32_t(&pairTriangles)[2][3] = triangles[p];
        // Without a status bit among all the vertices the run uses, every pair has plain positions.
        if (anyUsedStatus != 0) {
            const uint32_t anyStatus[2] = {
                uint32_t(status[pairTriangles[0][0]] | status[pairTriangles[0][1]] | status[pairTriangles[0][2]]),
                uint32_t(status[pairTriangles[1][0]] | status[pairTriangles[1][1]] | status[pairTriangles[1][2]])};
            if ((anyStatus[0] | anyStatus[1]) != 0) {
                visibleTrianglesOneByOne<2>(pairTriangles, anyStatus, status, screenPositions, cull,
                                            rects.clipAreaInScissor, rects.clipAreaInScissorNull, anyVisible, anyDrawn,
                                            drawnUnion);
                continue;
            }
        }
        const __m128 p0 = pairCorner(pairTriangles, screenPositions, 0);
        const __m128 p1 = pairCorner(pairTriangles, screenPositions, 1);
        const __m128 p2 = pairCorner(pairTriangles, screenPositions, 2);
        // Every lane of a visible triangle set.
        __m128i visible = _mm_set1_epi32(-1);
        if (cull) {
            const __m128 facing = _mm_cmpge_ps(pairCross(p0, p1, p2), _mm_setzero_ps());
            visible = _mm_shuffle_epi32(_mm_castps_si128(facing), _MM_SHUFFLE(2, 2, 0, 0));
        }
        if (_mm_movemask_epi8(visible) == 0) {
            continue;
        }
        anyVisible = true;
        if (rects.clipAreaInScissorNull) {
            continue;
        }
        __m128i lowEdges;
        __m128i highEdges;
        screenEdges(p0, p1, p2, lowEdges, highEdges);
        const __m128i lows = pickWhere(_mm_cmpgt_epi32(lowEdges, clipLows), lowEdges, clipLows);
        const __m128i highs = pickWhere(_mm_cmplt_epi32(highEdges, clipHighs), highEdges, clipHighs);
        // A triangle is drawn when it is visible and neither of its lanes is empty.
        const __m128i empty = _mm_cmplt_epi32(highs, lows);
        const __m128i drawn =
            _mm_andnot_si128(_mm_or_si128(empty, _mm_shuffle_epi32(empty, _MM_SHUFFLE(2, 3, 0, 1))), visible);
        gatheredAny |= _mm_movemask_epi8(drawn);
        gatheredLows = pickWhere(_mm_and_si128(drawn, _mm_cmplt_epi32(lows, gatheredLows)), lows, gatheredLows);
        gatheredHighs = pickWhere(_mm_and_si128(drawn, _mm_cmpgt_epi32(highs, gatheredHighs)), highs, gatheredHighs);
    }
    if (gatheredAny != 0) {
        // The lanes of a half that drew nothing still hold the extremes, which lose both comparisons.
        const __m128i secondLows = _mm_shuffle_epi32(gatheredLows, _MM_SHUFFLE(3, 2, 3, 2));
        const __m128i secondHighs = _mm_shuffle_epi32(gatheredHighs, _MM_SHUFFLE(3, 2, 3, 2));
        const __m128i unionLows = pickWhere(_mm_cmplt_epi32(secondLows, gatheredLows), secondLows, gatheredLows);
        const __m128i unionHighs = pickWhere(_mm_cmpgt_epi32(secondHighs, gatheredHighs), secondHighs, gatheredHighs);
        const __m128i gathered = _mm_unpacklo_epi64(unionLows, unionHighs);
        drawnUnion = anyDrawn ? mergedRects(drawnUnion, gathered) : gathered;
        anyDrawn = true;
    }
    mergePairAreas(pair, scissor, anyVisible, anyDrawn, drawnUnion, (otherMode().low & 0x20) != 0);
}

void RSP::drawIndexedLine(uint32_t a, uint32_t b, uint8_t width) {
    Workload* target = parentState.currentWorkload();
    if ((a | b) > VertexCount - 1 || target == nullptr) {
        return;
    }
    Workload& workload = *target;
    uint32_t ends[2] = {};
    if (!workloadVertex(workload, a, ends[0]) || !workloadVertex(workload, b, ends[1])) {
        return;
    }
    setUsed(b);
    setUsed(a);

    // The quad's half width in pixels.
    const float half = (float(width) * 0.5f + 1.5f) * 0.5f;
    uint32_t corners[4];
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t end = ends[k < 2 ? 0 : 1];
        const uint32_t other = ends[k < 2 ? 1 : 0];
        corners[k] = copyVertex(end);
        workload.srcModifyPos.push_back(corners[k] * 4 + uint32_t(ModifyPositionKind::LineExpand));
        workload.srcModifyPos.push_back((other << 9) | ((k & 1) << 8) | width);
        const float endX = workload.screenPositions[size_t(end) * 4];
        const float endY = workload.screenPositions[size_t(end) * 4 + 1];
        const float dx = workload.screenPositions[size_t(other) * 4] - endX;
        const float dy = workload.screenPositions[size_t(other) * 4 + 1] - endY;
        const float lengthSquared = dx * dx + dy * dy;
        float ux = 1.0f;
        float uy = 0.0f;
        if (lengthSquared > 0.0f) {
            const float length = std::sqrt(lengthSquared);
            ux = dx / length;
            uy = dy / length;
        }
        const float side = (k & 1) != 0 ? -half : half;
        workload.screenPositions[size_t(corners[k]) * 4] = endX - uy * side;
        workload.screenPositions[size_t(corners[k]) * 4 + 1] = endY + ux * side;
        if (corners[k] < workload.vertexStatus.size()) {
            workload.vertexStatus[corners[k]] = VertexStatus::of(workload.clipPositions[size_t(corners[k]) * 4 + 3],
                                                                 workload.screenPositions[size_t(corners[k]) * 4],
                                                                 workload.screenPositions[size_t(corners[k]) * 4 + 1]);
        }
    }

    // Lines are never culled.
    const uint32_t cullBits = geometryMode() & cullBothMask;
    if (cullBits != 0) {
        clearGeometryMode(cullBits);
    }
    drawIndexedTri(corners[0], corners[1], corners[2], true);
    drawIndexedTri(corners[0], corners[2], corners[3], true);
    if (cullBits != 0) {
        setGeometryMode(cullBits);
    }
}

void RSP::startVertexTestZ(uint8_t index) {
    vertexTestZ = 1;
    vertexTestIndex = vertexIndices[index];
    parentState.markChange(DrawAttribute::Extended);
    drawIndexedTri(index, index, index);
    vertexTestZ = 0;
    parentState.markChange(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    vertexTestZ = 2;
    parentState.markChange(DrawAttribute::Extended);
    drawIndexedTri(vertexTestIndex, vertexTestIndex, vertexTestIndex, true);
    vertexTestZ = 0;
    parentState.markChange(DrawAttribute::Extended);
}

} // namespace Vexil
