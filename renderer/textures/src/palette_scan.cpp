// Palette scans. The nibble scan's vector forms look each nibble up in a table that gives bit
// (n & 7) of a byte, one table for n below 8 and one from 8 on, OR the results over the vectors
// and fold the lanes at the end; every 256 bytes they fold them to stop once all 16 indices occur,
// as they do early in most 4-bit textures. The byte scan adds the values to a 256-bit set, and
// texels use few values over and over: its AVX2 form keeps the set in a register, looks 32 bytes
// at once up in it and adds a whole chunk when one is missing; its AVX-512 form tests 64 bytes at
// once against flag bytes of the values seen so far and stores flags only for the bytes that bring
// new ones. With GFNI and VBMI, carry-less 8 x 8 bit-matrix products first find nearly every value
// at a few instructions per 64 bytes (scanValuesGFNI), so that the tested scan after them, on
// flags held in registers, has almost nothing to add; over a long scan whose first 512 bytes hold
// few values, the rest is looked up first and takes the products only from where a value is
// missing. In all, the last vector may overlap the one before, which only marks again what was
// marked.

#include "palette_scan.h"

#include "value_scan_gfni.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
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

// The OR of the four 64-bit lanes.
__attribute__((target("avx2"))) inline uint64_t orLanes(__m256i v) {
    const __m128i pair = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint64_t(_mm_cvtsi128_si64(_mm_or_si128(pair, _mm_unpackhi_epi64(pair, pair))));
}

// The OR of the eight 64-bit lanes (the zero-masked form: GCC 12 warns about the plain one's
// undefined input).
__attribute__((target("avx512bw"))) inline uint64_t orLanes(__m512i v) {
    return orLanes(
        _mm256_or_si256(_mm512_maskz_extracti64x4_epi64(0xF, v, 0), _mm512_maskz_extracti64x4_epi64(0xF, v, 1)));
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
        // Every 256 bytes: once all 16 indices occur, the rest cannot add any.
        if ((i & 255) == 192 && i + 64 < count && foldLanes(orLanes(low), orLanes(high)) == 0xFFFF) {
            return 0xFFFF;
        }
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
        if ((i & 255) == 224 && i + 32 < count && foldLanes(orLanes(low), orLanes(high)) == 0xFFFF) {
            return 0xFFFF;
        }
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

void addValuesBaseline(const uint8_t* bytes, uint32_t count, uint64_t set[4]) {
    for (uint32_t i = 0; i < count; i++) {
        set[bytes[i] / 64] |= uint64_t(1) << (bytes[i] % 64);
    }
}

namespace {

// Bits set in `lanes` for the bytes whose value is in the set: bits 3 to 6 of a value pick a byte
// of the set's lower or upper half (by bit 7), bits 0 to 2 the bit in it.
__attribute__((target("avx2"))) inline uint32_t inSet(__m256i lowHalf, __m256i highHalf, __m256i values) {
    const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64,
                                           -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i row = _mm256_and_si256(_mm256_srli_epi16(values, 3), _mm256_set1_epi8(15));
    const __m256i setByte =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(lowHalf, row), _mm256_shuffle_epi8(highHalf, row), values);
    const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(values, _mm256_set1_epi8(7)));
    return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(setByte, bit), bit)));
}

// Four bytes of any alignment as one 32-bit value.
inline int fourBytes(const uint8_t* bytes) {
    int value;
    __builtin_memcpy(&value, bytes, 4);
    return value;
}

// The set (bit v: bit v % 8 of byte v / 8) with the values of `count` bytes, at least 32, added. The set
// stays in a register: a chunk of 32 bytes is looked up in it, and a chunk with a value missing
// from it adds all its bytes, four at a time as one-hot 64-bit lanes, one vector per quarter of
// the values (a shift by value - 64 q is zero outside quarter q: counts from 64 up, and negative
// ones taken as unsigned, shift everything out). A chunk whose values all lie below 64 needs the
// first quarter only. No branch depends on how many are missing.
__attribute__((target("avx2"), always_inline)) inline __m256i addValuesToSet(const uint8_t* bytes, uint32_t count,
                                                                             __m256i set) {
    __m256i lowHalf = _mm256_permute2x128_si256(set, set, 0x00);
    __m256i highHalf = _mm256_permute2x128_si256(set, set, 0x11);
    const __m256i one = _mm256_set1_epi64x(1);
    for (uint32_t i = 0; i < count; i += 32) {
        const uint8_t* chunk = i + 32 <= count ? bytes + i : bytes + count - 32;
        const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk));
        if (inSet(lowHalf, highHalf, values) == ~0u) {
            continue;
        }
        __m256i quarters[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                               _mm256_setzero_si256()};
        if (_mm256_movemask_epi8(_mm256_or_si256(values, _mm256_slli_epi16(values, 1))) == 0) {
            for (uint32_t g = 0; g < 32; g += 4) {
                const __m256i value = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(fourBytes(chunk + g)));
                quarters[0] = _mm256_or_si256(quarters[0], _mm256_sllv_epi64(one, value));
            }
        } else {
            for (uint32_t g = 0; g < 32; g += 4) {
                const __m256i value = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(fourBytes(chunk + g)));
#pragma GCC unroll 4
                for (uint32_t q = 0; q < 4; q++) {
                    const __m256i shift = _mm256_sub_epi64(value, _mm256_set1_epi64x(64 * q));
                    quarters[q] = _mm256_or_si256(quarters[q], _mm256_sllv_epi64(one, shift));
                }
            }
        }
        // Lane q of the sum: the OR of quarter q's four lanes.
        const __m256i first = _mm256_or_si256(_mm256_unpacklo_epi64(quarters[0], quarters[1]),
                                              _mm256_unpackhi_epi64(quarters[0], quarters[1]));
        const __m256i second = _mm256_or_si256(_mm256_unpacklo_epi64(quarters[2], quarters[3]),
                                               _mm256_unpackhi_epi64(quarters[2], quarters[3]));
        set = _mm256_or_si256(set, _mm256_or_si256(_mm256_permute2x128_si256(first, second, 0x20),
                                                   _mm256_permute2x128_si256(first, second, 0x31)));
        lowHalf = _mm256_permute2x128_si256(set, set, 0x00);
        highHalf = _mm256_permute2x128_si256(set, set, 0x11);
    }
    return set;
}

} // namespace

__attribute__((target("avx2"))) void addValuesAVX2(const uint8_t* bytes, uint32_t count, uint64_t set[4]) {
    if (count < 32) {
        addValuesBaseline(bytes, count, set);
        return;
    }
    // Bit v % 8 of byte v / 8 is bit v % 64 of word v / 64.
    const __m256i added = addValuesToSet(bytes, count, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(set)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(set), added);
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

__attribute__((target("avx512bw,avx512vbmi,gfni,avx512bitalg"))) void addValuesGFNI(const uint8_t* bytes,
                                                                                    uint32_t count, uint64_t set[4]) {
    if (count < 64) {
        addValuesBaseline(bytes, count, set);
        return;
    }
    valuescan::NoVisit none;
    valuescan::scanValuesGFNI(valuescan::ContiguousBytes{bytes}, count, set, none);
}

__attribute__((target("avx512bw"))) void valueSetAVX512(const uint8_t seen[256], uint64_t words[4]) {
    for (uint32_t w = 0; w < 4; w++) {
        words[w] = _mm512_movepi8_mask(_mm512_loadu_si512(seen + 64 * w));
    }
}

__attribute__((target("avx512bw,avx512bitalg"))) void addValuesAVX512(const uint8_t* bytes, uint32_t count,
                                                                      uint64_t set[4]) {
    // Through flags: processors with this scan but without the GFNI one are rare.
    alignas(64) uint8_t seen[256];
    for (uint32_t w = 0; w < 4; w++) {
        _mm512_store_si512(seen + 64 * w, _mm512_movm_epi8(set[w]));
    }
    markValuesAVX512(bytes, count, seen);
    valueSetAVX512(seen, set);
}

void addValues(const uint8_t* bytes, uint32_t count, uint64_t set[4]) {
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512bitalg")) {
        if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("gfni")) {
            addValuesGFNI(bytes, count, set);
            return;
        }
        addValuesAVX512(bytes, count, set);
        return;
    }
    if (__builtin_cpu_supports("avx2")) {
        addValuesAVX2(bytes, count, set);
        return;
    }
    addValuesBaseline(bytes, count, set);
}

} // namespace Vexil::detail
