// Palette scans. The nibble scan's vector forms look each nibble up in a table that gives bit
// (n & 7) of a byte, one table for n below 8 and one from 8 on, OR the results over all vectors
// and fold the lanes at the end. The byte scan has no cheap vector form for setting flags, but
// texels use few values over and over: its AVX-512 form tests 64 bytes at once against the values
// seen so far and stores flags only for the bytes that bring new ones. In both, the last vector may
// overlap the one before, which only marks again what was marked.

#include "palette_scan.h"

#include <immintrin.h>
#include <initializer_list>

namespace Vexil::detail {

uint32_t nibblesBaseline(const uint8_t* bytes, uint32_t count) {
    uint32_t found = 0;
    for (uint32_t i = 0; i < count; i++) {
        found |= (1u << (bytes[i] >> 4)) | (1u << (bytes[i] & 15));
    }
    return found;
}

namespace {

// The end of both vector nibble scans: each word's eight bytes ORed into one, the nibbles below 8
// in the low byte of the result and those from 8 on in the next.
uint32_t foldLanes(uint64_t lowBits, uint64_t highBits) {
    for (uint32_t shift : {32u, 16u, 8u}) {
        lowBits |= lowBits >> shift;
        highBits |= highBits >> shift;
    }
    return uint32_t(lowBits & 0xFF) | uint32_t(highBits & 0xFF) << 8;
}

} // namespace

__attribute__((target("avx512bw"))) uint32_t nibblesAVX512(const uint8_t* bytes, uint32_t count) {
    if (count < 64) {
        return nibblesBaseline(bytes, count);
    }
    const long long bits = 0x8040201008040201; // byte k: 1 << k
    const __m512i lowTable = _mm512_set_epi64(0, bits, 0, bits, 0, bits, 0, bits);
    const __m512i highTable = _mm512_set_epi64(bits, 0, bits, 0, bits, 0, bits, 0);
    const __m512i nibble = _mm512_set1_epi8(15);
    __m512i low = _mm512_setzero_si512();
    __m512i high = _mm512_setzero_si512();
    for (uint32_t i = 0; i < count; i += 64) {
        const __m512i value = _mm512_loadu_si512(i + 64 <= count ? bytes + i : bytes + count - 64);
        const __m512i first = _mm512_and_si512(value, nibble);
        const __m512i second = _mm512_and_si512(_mm512_srli_epi16(value, 4), nibble);
        low = _mm512_or_si512(
            low, _mm512_or_si512(_mm512_shuffle_epi8(lowTable, first), _mm512_shuffle_epi8(lowTable, second)));
        high = _mm512_or_si512(
            high, _mm512_or_si512(_mm512_shuffle_epi8(highTable, first), _mm512_shuffle_epi8(highTable, second)));
    }
    alignas(64) uint64_t lowWords[8];
    alignas(64) uint64_t highWords[8];
    _mm512_store_si512(lowWords, low);
    _mm512_store_si512(highWords, high);
    uint64_t lowBits = 0;
    uint64_t highBits = 0;
    for (uint32_t i = 0; i < 8; i++) {
        lowBits |= lowWords[i];
        highBits |= highWords[i];
    }
    return foldLanes(lowBits, highBits);
}

__attribute__((target("avx2"))) uint32_t nibblesAVX2(const uint8_t* bytes, uint32_t count) {
    if (count < 32) {
        return nibblesBaseline(bytes, count);
    }
    const __m256i lowTable = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32,
                                              64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i highTable = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0,
                                               0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i nibble = _mm256_set1_epi8(15);
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    for (uint32_t i = 0; i < count; i += 32) {
        const __m256i value =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(i + 32 <= count ? bytes + i : bytes + count - 32));
        const __m256i first = _mm256_and_si256(value, nibble);
        const __m256i second = _mm256_and_si256(_mm256_srli_epi16(value, 4), nibble);
        low = _mm256_or_si256(
            low, _mm256_or_si256(_mm256_shuffle_epi8(lowTable, first), _mm256_shuffle_epi8(lowTable, second)));
        high = _mm256_or_si256(
            high, _mm256_or_si256(_mm256_shuffle_epi8(highTable, first), _mm256_shuffle_epi8(highTable, second)));
    }
    alignas(32) uint64_t lowWords[4];
    alignas(32) uint64_t highWords[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lowWords), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highWords), high);
    uint64_t lowBits = lowWords[0] | lowWords[1] | lowWords[2] | lowWords[3];
    uint64_t highBits = highWords[0] | highWords[1] | highWords[2] | highWords[3];
    return foldLanes(lowBits, highBits);
}

uint32_t nibblesPresent(const uint8_t* bytes, uint32_t count) {
    if (__builtin_cpu_supports("avx512bw")) {
        return nibblesAVX512(bytes, count);
    }
    if (__builtin_cpu_supports("avx2")) {
        return nibblesAVX2(bytes, count);
    }
    return nibblesBaseline(bytes, count);
}

void markValuesBaseline(const uint8_t* bytes, uint32_t count, uint8_t seen[256]) {
    for (uint32_t i = 0; i < count; i++) {
        seen[bytes[i]] = 0xFF;
    }
}

namespace {

// Every 64-bit lane set to the OR of all eight.
__attribute__((target("avx512f"))) inline __m512i orAllLanes(__m512i v) {
    v = _mm512_or_si512(v, _mm512_maskz_shuffle_i64x2(0xFF, v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm512_or_si512(v, _mm512_maskz_shuffle_i64x2(0xFF, v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm512_or_si512(v, _mm512_maskz_shuffle_epi32(0xFFFF, v, _MM_PERM_BADC));
}

} // namespace

__attribute__((target("avx512bw,avx512bitalg"))) void markValuesAVX512(const uint8_t* bytes, uint32_t count,
                                                                       uint8_t seen[256]) {
    if (count < 64) {
        markValuesBaseline(bytes, count, seen);
        return;
    }
    // The set is four vectors, one per quarter of the values, whose 64-bit lanes ORed together
    // give that quarter's bits; the flags are read at the start and written once at the end. A
    // chunk of 64 bytes is first tested against the set; one that brings new values adds every
    // byte as a one-hot word: a shift by value - 64w is zero outside quarter w (counts from 64 up,
    // and negative ones taken as unsigned, shift everything out). The zero-masked forms: GCC 12
    // warns about the plain ones' undefined inputs.
    __m512i sets[4];
    for (uint32_t w = 0; w < 4; w++) {
        const __m512i flags = _mm512_loadu_si512(seen + 64 * w);
        sets[w] = _mm512_set1_epi64(int64_t(_mm512_test_epi8_mask(flags, flags)));
    }
    const __m512i three = _mm512_set1_epi8(3);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i q1 = _mm512_set1_epi64(64), q2 = _mm512_set1_epi64(128), q3 = _mm512_set1_epi64(192);
    for (uint32_t i = 0; i < count; i += 64) {
        const uint8_t* chunk = i + 64 <= count ? bytes + i : bytes + count - 64;
        const __m512i values = _mm512_loadu_si512(chunk);
        const __m512i quarter = _mm512_and_si512(_mm512_srli_epi16(values, 6), three);
        __mmask64 known = 0;
        for (uint32_t w = 0; w < 4; w++) {
            // Bit (value & 63) of the quarter's word, for the lanes whose value lies in that quarter.
            known |= _mm512_cmpeq_epi8_mask(quarter, _mm512_set1_epi8(char(w))) &
                     _mm512_bitshuffle_epi64_mask(sets[w], values);
        }
        if (known == ~__mmask64(0)) {
            continue;
        }
        __m512i s0 = sets[0], s1 = sets[1], s2 = sets[2], s3 = sets[3];
        for (uint32_t g = 0; g < 64; g += 8) {
            const __m512i value =
                _mm512_maskz_cvtepu8_epi64(0xFF, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chunk + g)));
            s0 = _mm512_or_si512(s0, _mm512_maskz_sllv_epi64(0xFF, one, value));
            s1 = _mm512_or_si512(s1, _mm512_maskz_sllv_epi64(0xFF, one, _mm512_sub_epi64(value, q1)));
            s2 = _mm512_or_si512(s2, _mm512_maskz_sllv_epi64(0xFF, one, _mm512_sub_epi64(value, q2)));
            s3 = _mm512_or_si512(s3, _mm512_maskz_sllv_epi64(0xFF, one, _mm512_sub_epi64(value, q3)));
        }
        sets[0] = orAllLanes(s0);
        sets[1] = orAllLanes(s1);
        sets[2] = orAllLanes(s2);
        sets[3] = orAllLanes(s3);
    }
    for (uint32_t w = 0; w < 4; w++) {
        alignas(64) uint64_t lanes[8];
        _mm512_store_si512(lanes, sets[w]);
        const uint64_t bits = lanes[0];
        _mm512_storeu_si512(seen + 64 * w, _mm512_movm_epi8(bits));
    }
}

void markValues(const uint8_t* bytes, uint32_t count, uint8_t seen[256]) {
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512bitalg")) {
        markValuesAVX512(bytes, count, seen);
        return;
    }
    markValuesBaseline(bytes, count, seen);
}

} // namespace Vexil::detail
