#pragma once
// What the 256-bit forms of the filter commands share. They are compiled for AVX2 and run only
// where vector_width() is wide or widest; each takes DMEM runs that start on a word and do not
// wrap, so a vector of eight halfwords is one load in host order (element i in lane i XOR 1), and
// checks before it starts that the runs it keeps in registers or reads ahead are apart from those
// it writes. Anything else goes to the 128-bit form, which follows the microcode access by access.
// Called on the SP Task Thread.

#include <immintrin.h>

#include <cstdint>

#include "tavric/audio/dmem.h"
#include "tavric/audio/task_runner.h"

#define TAVRIC_AUDIO_WIDE [[gnu::target("avx2")]]
#define TAVRIC_AUDIO_WIDE_INLINE [[gnu::always_inline, gnu::target("avx2")]] inline
// The AVX-512 forms (512-bit registers, and the dot products of halfword pairs), run only where
// vector_width() is widest.
#define TAVRIC_AUDIO_WIDEST [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")]]
#define TAVRIC_AUDIO_WIDEST_INLINE                                                                                     \
    [[gnu::always_inline, gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")]] inline

namespace tavric::audio {

inline bool wide_vectors() { return vector_width() != VectorWidth::narrow; }

// `size` bytes from the console address `a` lie in DMEM from a word boundary on, without wrapping.
inline bool whole_words(uint32_t a, uint32_t size) {
    const uint32_t m = a & dmem_mask;
    return (m & 3u) == 0 && m + size <= dmem_size;
}

// Two runs of DMEM, neither wrapping, share no byte.
inline bool apart(uint32_t a, uint32_t a_size, uint32_t b, uint32_t b_size) {
    const uint32_t ma = a & dmem_mask, mb = b & dmem_mask;
    return ma + a_size <= mb || mb + b_size <= ma;
}

// The host bytes of DMEM at the console address `a`, for runs that passed whole_words.
inline uint8_t* dmem_host(uint32_t a) { return dmem + (a & dmem_mask); }

// Eight 32-bit lanes in host lane order (lane j for element j XOR 1), `high` in the high halves
// and `low` in the low ones; and back.
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_halves(Vec high, Vec low) {
    const __m128i h = detail::swap_halfword_pairs(high.v);
    const __m128i l = detail::swap_halfword_pairs(low.v);
    return _mm256_set_m128i(_mm_unpackhi_epi16(l, h), _mm_unpacklo_epi16(l, h));
}
TAVRIC_AUDIO_WIDE_INLINE void narrow_halves(__m256i x, Vec& high, Vec& low) {
    const __m256i h = _mm256_srai_epi32(x, 16);
    const __m256i l = _mm256_and_si256(x, _mm256_set1_epi32(0xFFFF));
    high = {detail::swap_halfword_pairs(_mm_packs_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)))};
    low = {detail::swap_halfword_pairs(_mm_packus_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1)))};
}

} // namespace tavric::audio
