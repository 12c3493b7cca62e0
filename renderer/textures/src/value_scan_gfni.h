#pragma once
// The GFNI form of the value scan (palette_scan.h), shared with the texture hash, which hashes
// the stripes the scan reads as it reads them (xxh3_pieces.h). Private to the textures library.

#include "palette_scan.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>

namespace Vexil::detail::valuescan {

// The scanned bytes in one place: a chunk of 64 at any offset.
struct ContiguousBytes {
    const uint8_t* bytes;

    __attribute__((target("avx512f"), always_inline)) __m512i load(uint32_t at) const {
        return _mm512_loadu_si512(bytes + at);
    }
};

// The scanned bytes as rows of 32 bytes `stride` apart from `first`, two to a chunk: chunk n holds
// rows 2n and 2n + 1. Only at offsets that are multiples of 64, which a scan of a multiple of 64
// bytes takes alone.
struct RowPairs {
    const uint8_t* first;
    uint32_t stride;

    __attribute__((target("avx512f"), always_inline)) __m512i load(uint32_t at) const {
        const uint8_t* row = first + (at / 32) * stride;
        return _mm512_maskz_inserti64x4(
            0xFF, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + stride)), 1);
    }
};

// Adds to `found` the byte values of the chunks of 64 from `at` to `end` of `count` bytes (at
// least 64; a chunk past the end is taken as the last 64 bytes) that `bytes` loads, as far as the
// parity products below find them: every value they give occurs, but a value can be missed (see
// scanValuesGFNI). The OR of found[q]'s lanes is quarter q of the values (foldParities). Each whole
// chunk read goes to `visit` with its offset.
template <class Source, class Visit>
__attribute__((target("avx512bw,avx512vbmi,gfni"), always_inline)) inline void
addParities(const Source& bytes, uint32_t at, uint32_t end, uint32_t count, __m512i found[4], Visit& visit) {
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
    const __m512i zero = _mm512_setzero_si512();
    for (uint32_t i = at; i < end; i += 64) {
        const __m512i values = bytes.load(i + 64 <= count ? i : count - 64);
        if (i + 64 <= count) {
            visit(i, values);
        }
        // Per 8-byte lane, row j of E is the one-hot of byte j's bits 3 to 5, row j of F that of
        // its bits 0 to 2. The product of E's transpose with F is, over GF(2), bit (v & 63) for
        // every value v that occurs an odd number of times in the lane.
        const __m512i f =
            _mm512_gf2p8affine_epi64_epi8(unit, _mm512_maskz_permutexvar_epi8(~__mmask64(0), values, low), 0);
        // A chunk whose values all lie below 64 adds to the first quarter only.
        if (_mm512_test_epi8_mask(values, _mm512_set1_epi8(char(0xC0))) == 0) {
            const __m512i e = _mm512_maskz_permutexvar_epi8(~__mmask64(0), values, high);
            const __m512i et = _mm512_gf2p8affine_epi64_epi8(unit, e, 0);
            found[0] = _mm512_or_si512(found[0], _mm512_gf2p8affine_epi64_epi8(et, f, 0));
            continue;
        }
        // E of each quarter straight from the values: bit 6 picks the table or the zeros, bit 7
        // the mask (fewer steps than masking one E per quarter).
        const __mmask64 from128 = _mm512_movepi8_mask(values);
        const __m512i eq[4] = {_mm512_maskz_permutex2var_epi8(~from128, high, values, zero),
                               _mm512_maskz_permutex2var_epi8(~from128, zero, values, high),
                               _mm512_maskz_permutex2var_epi8(from128, high, values, zero),
                               _mm512_maskz_permutex2var_epi8(from128, zero, values, high)};
#pragma GCC unroll 4
        for (uint32_t q = 0; q < 4; q++) {
            const __m512i et = _mm512_gf2p8affine_epi64_epi8(unit, eq[q], 0);
            found[q] = _mm512_or_si512(found[q], _mm512_gf2p8affine_epi64_epi8(et, f, 0));
        }
    }
}

// The values `found` holds, one 64-bit word a quarter: in `sets`, and in every lane of `lanes`,
// which the lookups take as they are (a round trip through a general register would lie on the
// path from the products to them).
__attribute__((target("avx512bw"), always_inline)) inline void foldParities(const __m512i found[4], __m512i lanes[4],
                                                                            uint64_t sets[4]) {
#pragma GCC unroll 4
    for (uint32_t q = 0; q < 4; q++) {
        const __m512i halves = _mm512_or_si512(found[q], _mm512_maskz_shuffle_i64x2(0xFF, found[q], found[q], 0x4E));
        const __m512i pairs = _mm512_or_si512(halves, _mm512_maskz_shuffle_i64x2(0xFF, halves, halves, 0xB1));
        lanes[q] = _mm512_or_si512(pairs, _mm512_maskz_shuffle_epi32(0xFFFF, pairs, _MM_PERM_BADC));
        sets[q] = uint64_t(_mm_cvtsi128_si64(_mm512_maskz_extracti32x4_epi32(0xF, lanes[q], 0)));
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
// one overlapping the one before), whose values all have their flags set. With `belowOnly` (no
// flag from 64 on), the bytes are looked up in `below64`, quarter 0 of the flags as a set in every
// lane. Each whole chunk read goes to `visit` with its offset.
template <class Source, class Visit>
__attribute__((target("avx512bw,avx512vbmi,avx512bitalg"), always_inline)) inline uint32_t
flaggedLead(const Source& bytes, uint32_t count, const __m512i flags[4], bool belowOnly, __m512i below64,
            Visit& visit) {
    // The four chunks of a group, each visited.
    const auto group = [&](uint32_t at, __m512i chunks[4]) __attribute__((always_inline, target("avx512f"))) {
#pragma GCC unroll 4
        for (uint32_t k = 0; k < 4; k++) {
            chunks[k] = bytes.load(at + 64 * k);
            visit(at + 64 * k, chunks[k]);
        }
    };
    const __mmask64 all = ~__mmask64(0);
    uint32_t at = 0;
    if (belowOnly) {
        // Values below 64 only: one bit lookup a byte.
        const __m512i set = below64;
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
            const __m512i values = bytes.load(at + 64 <= count ? at : count - 64);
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
        const __m512i values = bytes.load(at + 64 <= count ? at : count - 64);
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

// Adds the values of `count` bytes, at least 64, that `bytes` loads (ContiguousBytes, RowPairs) to
// `set`, on flags in registers (a vector of 64 0 or 0xFF bytes per quarter of the values). The
// whole chunks of 64 bytes go to `visit(offset, bytes)` as the first passes read them, in order,
// but not all of them: those it has not seen by the end are read only by the lookups.
//
// The parity products find nearly every value at a few instructions per 64 bytes, and never one
// that does not occur; a value whose count is even in every 8-byte lane they miss, so the bytes
// are looked up in the flags after them: that only adds values to the flags, and with the flags
// already holding nearly every value it adds almost nothing. In a long scan, the products first
// run over a prefix: when they find at most one value per 8 of its bytes, the texels use few
// values, which the prefix nearly always holds all of, so the bytes are looked up from the start,
// at a fraction of the products' cost, and the products resume only from the first group of
// bytes with a value not flagged yet.
template <class Source, class Visit>
__attribute__((target("avx512bw,avx512vbmi,gfni,avx512bitalg"), always_inline)) inline void
scanValuesGFNI(const Source& bytes, uint32_t count, uint64_t set[4], Visit& visit) {
    __m512i found[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    __m512i flags[4];
    // The values found so far, which the flags hold once they are made.
    uint64_t held[4] = {set[0], set[1], set[2], set[3]};
    uint32_t flagged = 0; // the bytes before this one have their flags set
    if (count > ParityPrefixBytes) {
        addParities(bytes, 0, ParityPrefixBytes, count, found, visit);
        __m512i lanes[4];
        uint64_t sets[4];
        foldParities(found, lanes, sets);
        uint32_t parityFrom = ParityPrefixBytes;
        if (std::popcount(sets[0]) + std::popcount(sets[1]) + std::popcount(sets[2]) + std::popcount(sets[3]) <=
            int(ParityPrefixBytes / 8)) {
#pragma GCC unroll 4
            for (uint32_t w = 0; w < 4; w++) {
                held[w] |= sets[w];
                flags[w] = _mm512_movm_epi8(held[w]);
            }
            const __m512i below64 = _mm512_or_si512(lanes[0], _mm512_set1_epi64(int64_t(set[0])));
            flagged = flaggedLead(bytes, count, flags, (held[1] | held[2] | held[3]) == 0, below64, visit);
            if (flagged == count) {
                std::copy(held, held + 4, set);
                return;
            }
            parityFrom = std::max(parityFrom, flagged);
        }
        addParities(bytes, parityFrom, count, count, found, visit);
    } else {
        addParities(bytes, 0, count, count, found, visit);
    }
    __m512i below64;
    {
        __m512i lanes[4];
        uint64_t sets[4];
        foldParities(found, lanes, sets);
        below64 = _mm512_or_si512(lanes[0], _mm512_set1_epi64(int64_t(held[0])));
#pragma GCC unroll 4
        for (uint32_t w = 0; w < 4; w++) {
            held[w] |= sets[w];
            flags[w] = _mm512_movm_epi8(held[w]);
        }
    }
    // From here on, the bytes from `flagged` on are looked up.
    const uint32_t start = std::min(flagged, count - 64);
    if ((held[1] | held[2] | held[3]) == 0) {
        // Values below 64 only (or nothing found): one bit lookup per byte, into four
        // independent masks so the lookups overlap.
        __mmask64 known[4] = {~__mmask64(0), ~__mmask64(0), ~__mmask64(0), ~__mmask64(0)};
        uint32_t i = start;
        for (; i + 256 <= count; i += 256) {
#pragma GCC unroll 4
            for (uint32_t k = 0; k < 4; k++) {
                known[k] &= knownBelow64(below64, bytes.load(i + 64 * k));
            }
        }
        for (; i < count; i += 64) {
            known[0] &= knownBelow64(below64, bytes.load(i + 64 <= count ? i : count - 64));
        }
        if ((known[0] & known[1] & known[2] & known[3]) == ~__mmask64(0)) {
            std::copy(held, held + 4, set);
            return;
        }
    }
    // Each byte's flag looked up (values below 128 in the first two vectors, the rest in the
    // last two), first all at once: the flags are usually complete. Otherwise a chunk with a byte
    // not flagged yet is marked byte by byte, which is rare.
    // Two chains of ANDs, each in a register of its own.
    __m512i even = _mm512_set1_epi8(-1);
    __m512i odd = _mm512_set1_epi8(-1);
    uint32_t at = start;
    for (; at + 128 <= count; at += 128) {
        even = _mm512_and_si512(even, lookUpFlags(flags, bytes.load(at)));
        odd = _mm512_and_si512(odd, lookUpFlags(flags, bytes.load(at + 64)));
    }
    for (; at < count; at += 64) {
        const __m512i values = bytes.load(at + 64 <= count ? at : count - 64);
        even = _mm512_and_si512(even, lookUpFlags(flags, values));
    }
    const __m512i complete = _mm512_and_si512(even, odd);
    if (_mm512_test_epi8_mask(complete, complete) == ~__mmask64(0)) {
        std::copy(held, held + 4, set);
        return;
    }
    alignas(64) uint8_t marked[256];
    alignas(64) uint8_t chunk[64];
    for (uint32_t i = start; i < count; i += 64) {
        const __m512i values = bytes.load(i + 64 <= count ? i : count - 64);
        const __m512i flag = lookUpFlags(flags, values);
        if (_mm512_test_epi8_mask(flag, flag) != ~__mmask64(0)) {
            _mm512_store_si512(chunk, values);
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
#pragma GCC unroll 4
    for (uint32_t w = 0; w < 4; w++) {
        set[w] = _mm512_movepi8_mask(flags[w]);
    }
}

// A visitor for scanValuesGFNI that does nothing.
struct NoVisit {
    __attribute__((target("avx512f"), always_inline)) void operator()(uint32_t, __m512i) const {}
};

} // namespace Vexil::detail::valuescan
