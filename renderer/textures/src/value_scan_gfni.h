#pragma once
// The GFNI form of the value scan (palette_scan.h), shared with the texture hash, which hashes
// the stripes the scan reads as it reads them (xxh3_pieces.h). Private to the textures library.

#include "palette_scan.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>

namespace Vexil::detail::valuescan {

// Adds to `found` the byte values of the chunks of 64 from `at` to `end` of `count` bytes (at
// least 64; a chunk past the end is taken as the last 64 bytes), as far as the parity products
// below find them: every value they give occurs, but a value can be missed (see scanValuesGFNI).
// The OR of found[q]'s lanes is quarter q of the values (foldParities). Each whole chunk read goes
// to `visit` with its offset.
template <class Visit>
__attribute__((target("avx512bw,avx512vbmi,gfni"), always_inline)) inline void
addParities(const uint8_t* bytes, uint32_t at, uint32_t end, uint32_t count, __m512i found[4], Visit& visit) {
    // Byte v of a table: the one-hot byte of bits 3 to 5 of v, and of bits 0 to 2 of v reversed.
    alignas(64) static constexpr uint8_t OneHotHigh[64] = {
        1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  2,   2,   2,   2,   4,   4,   4,   4,  4,  4,
        4,  4,  8,  8,  8,  8,  8,  8,  8,  8,  16, 16, 16,  16,  16,  16,  16,  16,  32,  32, 32, 32,
        32, 32, 32, 32, 64, 64, 64, 64, 64, 64, 64, 64, 128, 128, 128, 128, 128, 128, 128, 128};
    alignas(64) static constexpr uint8_t OneHotLowReversed[64] = {
        128, 64, 32,  16, 8,   4,  2,  1,  128, 64, 32,  16, 8,   4,  2,  1,  128, 64, 32,  16, 8,  4,
        2,   1,  128, 64, 32,  16, 8,  4,  2,   1,  128, 64, 32,  16, 8,  4,  2,   1,  128, 64, 32, 16,
        8,   4,  2,   1,  128, 64, 32, 16, 8,   4,  2,   1,  128, 64, 32, 16, 8,   4,  2,   1};
    const __m512i high = _mm512_load_si512(OneHotHigh);
    const __m512i low = _mm512_load_si512(OneHotLowReversed);
    // Its matrix, multiplied by byte p's unit vector, gives column p of a lane: the transpose.
    const __m512i unit = _mm512_set1_epi64(0x8040201008040201);
    const __m512i c64 = _mm512_set1_epi8(64), c128 = _mm512_set1_epi8(char(128)), c192 = _mm512_set1_epi8(char(192));
    for (uint32_t i = at; i < end; i += 64) {
        const __m512i values = _mm512_loadu_si512(i + 64 <= count ? bytes + i : bytes + count - 64);
        if (i + 64 <= count) {
            visit(i, values);
        }
        // Per 8-byte lane, row j of E is the one-hot of byte j's bits 3 to 5, row j of F that of
        // its bits 0 to 2. The product of E's transpose with F is, over GF(2), bit (v & 63) for
        // every value v that occurs an odd number of times in the lane.
        const __m512i e = _mm512_maskz_permutexvar_epi8(~__mmask64(0), values, high);
        const __m512i f =
            _mm512_gf2p8affine_epi64_epi8(unit, _mm512_maskz_permutexvar_epi8(~__mmask64(0), values, low), 0);
        // A chunk whose values all lie below 64 adds to the first quarter only.
        if (_mm512_test_epi8_mask(values, _mm512_set1_epi8(char(0xC0))) == 0) {
            const __m512i et = _mm512_gf2p8affine_epi64_epi8(unit, e, 0);
            found[0] = _mm512_or_si512(found[0], _mm512_gf2p8affine_epi64_epi8(et, f, 0));
            continue;
        }
        const __mmask64 below64 = _mm512_cmplt_epu8_mask(values, c64);
        const __mmask64 below128 = _mm512_cmplt_epu8_mask(values, c128);
        const __mmask64 below192 = _mm512_cmplt_epu8_mask(values, c192);
        const __mmask64 quarters[4] = {below64, below128 & ~below64, below192 & ~below128, ~below192};
#pragma GCC unroll 4
        for (uint32_t q = 0; q < 4; q++) {
            const __m512i et = _mm512_gf2p8affine_epi64_epi8(unit, _mm512_maskz_mov_epi8(quarters[q], e), 0);
            found[q] = _mm512_or_si512(found[q], _mm512_gf2p8affine_epi64_epi8(et, f, 0));
        }
    }
}

// The values `found` holds, one 64-bit word a quarter.
__attribute__((target("avx512bw"), always_inline)) inline void foldParities(const __m512i found[4], uint64_t sets[4]) {
#pragma GCC unroll 4
    for (uint32_t q = 0; q < 4; q++) {
        const __m512i folded = _mm512_or_si512(found[q], _mm512_maskz_shuffle_i64x2(0xFF, found[q], found[q], 0x4E));
        const __m512i pairs = _mm512_or_si512(folded, _mm512_maskz_shuffle_i64x2(0xFF, folded, folded, 0xB1));
        const __m128i lanes = _mm512_maskz_extracti32x4_epi32(0xF, pairs, 0);
        sets[q] = uint64_t(_mm_cvtsi128_si64(lanes)) | uint64_t(_mm_extract_epi64(lanes, 1));
    }
}

// The flag of each byte's value in four vectors of 64 flags.
__attribute__((target("avx512bw,avx512vbmi"))) inline __m512i lookUpFlags(const __m512i flags[4], __m512i values) {
    const __m512i below = _mm512_maskz_permutex2var_epi8(~__mmask64(0), flags[0], values, flags[1]);
    const __m512i above = _mm512_maskz_permutex2var_epi8(~__mmask64(0), flags[2], values, flags[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(values), below, above);
}

// Parity products over the first bytes of a long scan; when they find few values, those usually
// are all the values, and the rest is only looked up.
constexpr uint32_t ParityPrefixBytes = 512;

// Whether every byte of `chunk` has its flag set, for flags `set` (quarter 0 of the values, in
// every lane) that hold no value from 64 on: a byte from 64 on counts as missing.
__attribute__((target("avx512bw,avx512vbmi,avx512bitalg"))) inline __mmask64 knownBelow64(__m512i set, __m512i values) {
    return _mm512_mask_bitshuffle_epi64_mask(_mm512_cmplt_epu8_mask(values, _mm512_set1_epi8(64)), set, values);
}

// The length of the longest run of whole groups of 256 bytes from the start, then of 64 (the last
// one overlapping the one before), whose values all have their flags set. Each whole chunk read
// goes to `visit` with its offset.
template <class Visit>
__attribute__((target("avx512bw,avx512vbmi,avx512bitalg"), always_inline)) inline uint32_t
flaggedLead(const uint8_t* bytes, uint32_t count, const __m512i flags[4], Visit& visit) {
    // The four chunks of a group, each visited.
    const auto group = [&](uint32_t at, __m512i chunks[4]) __attribute__((always_inline, target("avx512f"))) {
#pragma GCC unroll 4
        for (uint32_t k = 0; k < 4; k++) {
            chunks[k] = _mm512_loadu_si512(bytes + at + 64 * k);
            visit(at + 64 * k, chunks[k]);
        }
    };
    const __mmask64 all = ~__mmask64(0);
    const uint64_t upper =
        _mm512_test_epi8_mask(_mm512_or_si512(flags[1], _mm512_or_si512(flags[2], flags[3])), _mm512_set1_epi8(-1));
    uint32_t at = 0;
    if (upper == 0) {
        // Values below 64 only: one bit lookup a byte.
        const __m512i set = _mm512_set1_epi64(int64_t(_mm512_test_epi8_mask(flags[0], flags[0])));
        for (; at + 256 <= count; at += 256) {
            __m512i chunks[4];
            group(at, chunks);
            const __mmask64 known = knownBelow64(set, chunks[0]) & knownBelow64(set, chunks[1]) &
                                    knownBelow64(set, chunks[2]) & knownBelow64(set, chunks[3]);
            if (known != all) {
                return at;
            }
        }
        for (; at < count; at += 64) {
            const uint8_t* chunk = at + 64 <= count ? bytes + at : bytes + count - 64;
            const __m512i values = _mm512_loadu_si512(chunk);
            if (at + 64 <= count) {
                visit(at, values);
            }
            if (knownBelow64(set, values) != all) {
                return at;
            }
        }
        return count;
    }
    for (; at + 256 <= count; at += 256) {
        __m512i chunks[4];
        group(at, chunks);
        const __m512i known =
            _mm512_and_si512(_mm512_and_si512(lookUpFlags(flags, chunks[0]), lookUpFlags(flags, chunks[1])),
                             _mm512_and_si512(lookUpFlags(flags, chunks[2]), lookUpFlags(flags, chunks[3])));
        if (_mm512_test_epi8_mask(known, known) != all) {
            return at;
        }
    }
    for (; at < count; at += 64) {
        const uint8_t* chunk = at + 64 <= count ? bytes + at : bytes + count - 64;
        const __m512i values = _mm512_loadu_si512(chunk);
        if (at + 64 <= count) {
            visit(at, values);
        }
        const __m512i known = lookUpFlags(flags, values);
        if (_mm512_test_epi8_mask(known, known) != all) {
            return at;
        }
    }
    return count;
}

// Adds the values of `count` bytes, at least 64, to `set`, on flags in registers (a vector of
// 64 0 or 0xFF bytes per quarter of the values): `flags` takes the set with them added. The whole
// chunks of 64 bytes go to `visit(offset, bytes)` as the first passes read them, in order, but
// not all of them: those it has not seen by the end are read only by the lookups.
//
// The parity products find nearly every value at a few instructions per 64 bytes, and never one
// that does not occur; a value whose count is even in every 8-byte lane they miss, so the bytes
// are looked up in the flags after them: that only adds values to the flags, and with the flags
// already holding nearly every value it adds almost nothing. In a long scan, the products first
// run over a prefix: when they find at most one value per 8 of its bytes, the texels use few
// values, which the prefix nearly always holds all of, so the bytes are looked up from the start,
// at a fraction of the products' cost, and the products resume only from the first group of
// bytes with a value not flagged yet.
template <class Visit>
__attribute__((target("avx512bw,avx512vbmi,gfni,avx512bitalg"), always_inline)) inline void
scanValuesGFNI(const uint8_t* bytes, uint32_t count, const uint64_t set[4], __m512i flags[4], Visit& visit) {
    __m512i found[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    uint32_t flagged = 0; // the bytes before this one have their flags set
    bool haveFlags = false;
    if (count > ParityPrefixBytes) {
        addParities(bytes, 0, ParityPrefixBytes, count, found, visit);
        uint64_t sets[4];
        foldParities(found, sets);
        uint32_t parityFrom = ParityPrefixBytes;
        if (std::popcount(sets[0]) + std::popcount(sets[1]) + std::popcount(sets[2]) + std::popcount(sets[3]) <=
            int(ParityPrefixBytes / 8)) {
#pragma GCC unroll 4
            for (uint32_t w = 0; w < 4; w++) {
                flags[w] = _mm512_movm_epi8(set[w] | sets[w]);
            }
            haveFlags = true;
            flagged = flaggedLead(bytes, count, flags, visit);
            if (flagged == count) {
                return;
            }
            parityFrom = std::max(parityFrom, flagged);
        }
        addParities(bytes, parityFrom, count, count, found, visit);
    } else {
        addParities(bytes, 0, count, count, found, visit);
    }
    {
        uint64_t sets[4];
        foldParities(found, sets);
#pragma GCC unroll 4
        for (uint32_t w = 0; w < 4; w++) {
            const uint64_t before =
                haveFlags ? uint64_t(_mm512_test_epi8_mask(flags[w], _mm512_set1_epi8(-1))) : set[w];
            flags[w] = _mm512_movm_epi8(before | sets[w]);
        }
    }
    // From here on, the bytes from `flagged` on are looked up.
    const uint32_t start = std::min(flagged, count - 64);
    bytes += start;
    count -= start;
    const uint64_t upper =
        _mm512_test_epi8_mask(_mm512_or_si512(flags[1], _mm512_or_si512(flags[2], flags[3])), _mm512_set1_epi8(-1));
    if (upper == 0) {
        // Values below 64 only (or nothing found): one bit lookup per byte, into four
        // independent masks so the lookups overlap.
        const __m512i below64 = _mm512_set1_epi64(int64_t(_mm512_test_epi8_mask(flags[0], flags[0])));
        __mmask64 known[4] = {~__mmask64(0), ~__mmask64(0), ~__mmask64(0), ~__mmask64(0)};
        uint32_t i = 0;
        for (; i + 256 <= count; i += 256) {
#pragma GCC unroll 4
            for (uint32_t k = 0; k < 4; k++) {
                known[k] &= knownBelow64(below64, _mm512_loadu_si512(bytes + i + 64 * k));
            }
        }
        for (; i < count; i += 64) {
            known[0] &= knownBelow64(below64, _mm512_loadu_si512(i + 64 <= count ? bytes + i : bytes + count - 64));
        }
        if ((known[0] & known[1] & known[2] & known[3]) == ~__mmask64(0)) {
            return;
        }
    }
    // Each byte's flag looked up (values below 128 in the first two vectors, the rest in the
    // last two), first all at once: the flags are usually complete. Otherwise a chunk with a byte
    // not flagged yet is marked byte by byte, which is rare.
    // Two chains of ANDs, each in a register of its own.
    __m512i even = _mm512_set1_epi8(-1);
    __m512i odd = _mm512_set1_epi8(-1);
    uint32_t at = 0;
    for (; at + 128 <= count; at += 128) {
        even = _mm512_and_si512(even, lookUpFlags(flags, _mm512_loadu_si512(bytes + at)));
        odd = _mm512_and_si512(odd, lookUpFlags(flags, _mm512_loadu_si512(bytes + at + 64)));
    }
    for (; at < count; at += 64) {
        const __m512i values = _mm512_loadu_si512(at + 64 <= count ? bytes + at : bytes + count - 64);
        even = _mm512_and_si512(even, lookUpFlags(flags, values));
    }
    const __m512i complete = _mm512_and_si512(even, odd);
    if (_mm512_test_epi8_mask(complete, complete) == ~__mmask64(0)) {
        return;
    }
    alignas(64) uint8_t marked[256];
    for (uint32_t i = 0; i < count; i += 64) {
        const uint8_t* chunk = i + 64 <= count ? bytes + i : bytes + count - 64;
        const __m512i flag = lookUpFlags(flags, _mm512_loadu_si512(chunk));
        if (_mm512_test_epi8_mask(flag, flag) != ~__mmask64(0)) {
#pragma GCC unroll 4
            for (uint32_t w = 0; w < 4; w++) {
                _mm512_store_si512(marked + 64 * w, flags[w]);
            }
            markValuesBaseline(chunk, 64, marked);
#pragma GCC unroll 4
            for (uint32_t w = 0; w < 4; w++) {
                flags[w] = _mm512_load_si512(marked + 64 * w);
            }
        }
    }
}

// A visitor for scanValuesGFNI that does nothing.
struct NoVisit {
    __attribute__((target("avx512f"), always_inline)) void operator()(uint32_t, __m512i) const {}
};

} // namespace Vexil::detail::valuescan
