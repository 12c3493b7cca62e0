// The AVX2 kernels of the pair runs (rsp_pair_recording.cpp): the same results as the plain ones,
// two or four elements a register, chosen where the CPU has AVX2 (widePairRunsAvailable).

#include "rsp_triangle_geometry.h"

namespace Vexil {

namespace {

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

// Corner k of the first of two pairs in the low half, of the second in the high half.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256 widePairCorner(const uint32_t (*pairs)[2][3],
                                                                         const float* screenPositions, uint32_t k) {
    return _mm256_set_m128(pairCornerAt(pairs[1], screenPositions, k), pairCornerAt(pairs[0], screenPositions, k));
}

} // namespace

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

bool widePairRunsAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

} // namespace Vexil
