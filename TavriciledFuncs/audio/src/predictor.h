#pragma once
// The two-tap predictor shared by the ADPCM decoder and the pole filter: eight outputs from two
// history samples and eight inputs, summed at bit 16 of the accumulator.
//
// The microcode sums ten products per lane with multiply-accumulates at bit 16; bits 47..16 of
// the accumulator then hold the 32-bit sum modulo 2^32, which is exactly what a multiply-add of
// 16-bit pairs into 32-bit lanes gives (its one overflow, all four factors -32768, wraps the same
// way). So the book holds the ten coefficient columns interleaved in pairs, built once per set
// of coefficients, and each group of eight outputs is five pair multiply-adds per half.
// Called on the SP Task Thread.

#include "tavric/audio/rsp_vector.h"

namespace tavric::audio {

struct PredictorBook {
    // Pair p, lanes 0-3 (low) and 4-7 (high): columns 2p and 2p + 1 of the sum, interleaved.
    // Pair 0 is (c1, c2), the history; pairs 1-4 are the input matrix's columns (0, 1) to (6, 7).
    __m128i low[5];
    __m128i high[5];

    PredictorBook() = default;

    // The input matrix is lower-triangular: column j holds row[i - 1 - j] in lane i > j,
    // `diagonal` in lane j and 0 above it, which is the row moved up j + 1 lanes.
    PredictorBook(Vec c1, Vec c2, Vec row, int16_t diagonal) {
        const int d = diagonal;
        const __m128i r = row.v;
        set_pair(0, c1.v, c2.v);
        set_pair(1, _mm_insert_epi16(_mm_slli_si128(r, 2), d, 0), _mm_insert_epi16(_mm_slli_si128(r, 4), d, 1));
        set_pair(2, _mm_insert_epi16(_mm_slli_si128(r, 6), d, 2), _mm_insert_epi16(_mm_slli_si128(r, 8), d, 3));
        set_pair(3, _mm_insert_epi16(_mm_slli_si128(r, 10), d, 4), _mm_insert_epi16(_mm_slli_si128(r, 12), d, 5));
        set_pair(4, _mm_insert_epi16(_mm_slli_si128(r, 14), d, 6), _mm_insert_epi16(_mm_setzero_si128(), d, 7));
    }

private:
    void set_pair(unsigned p, __m128i a, __m128i b) {
        low[p] = _mm_unpacklo_epi16(a, b);
        high[p] = _mm_unpackhi_epi16(a, b);
    }
};

// y_i = clamp16(floor(S_i · scale / 65536)) with S_i = c1[i]·older + c2[i]·newer
// + sum over j of column[j][i]·x_j, S_i taken modulo 2^32 as the microcode's accumulator keeps it.
inline Vec predict8(const PredictorBook& book, int16_t older, int16_t newer, Vec x, Vec scale) {
    const __m128i history = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(newer)) << 16) | static_cast<uint16_t>(older)));
    // Lane pairs (x0, x1), (x2, x3), ... as 32-bit lanes, each spread to all four.
    const __m128i inputs[4] = {_mm_shuffle_epi32(x.v, 0x00), _mm_shuffle_epi32(x.v, 0x55), _mm_shuffle_epi32(x.v, 0xAA),
                               _mm_shuffle_epi32(x.v, 0xFF)};
    __m128i sum_low = _mm_madd_epi16(book.low[0], history);
    __m128i sum_high = _mm_madd_epi16(book.high[0], history);
    for (unsigned p = 1; p < 5; ++p) {
        sum_low = _mm_add_epi32(sum_low, _mm_madd_epi16(book.low[p], inputs[p - 1]));
        sum_high = _mm_add_epi32(sum_high, _mm_madd_epi16(book.high[p], inputs[p - 1]));
    }
    // The high and middle slices of S (S >> 16 always fits 16 bits; the middle is its low half).
    const Vec high = {_mm_packs_epi32(_mm_srai_epi32(sum_low, 16), _mm_srai_epi32(sum_high, 16))};
    const Vec middle = {_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(sum_low, 16), 16),
                                        _mm_srai_epi32(_mm_slli_epi32(sum_high, 16), 16))};
    Accumulator acc;
    vmudn(acc, middle, scale);
    return vmadh(acc, high, scale);
}

} // namespace tavric::audio
