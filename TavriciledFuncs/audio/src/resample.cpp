// A_RESAMPLE: changes the sample rate by a 16.16 pitch, reading four samples per output through a
// 64-phase filter table.
//
// Each output lane has a position: an integer part in samples from in' - 8 and a 16-bit fraction.
// The lane constants of the data image turn the positions into DMEM sample addresses and table
// addresses, which go through DMEM 0xFB0 / 0xFC0 as the microcode keeps them. Four products per
// output are summed pairwise with saturation; outputs k and k + 4 share one register, and the
// selector vectors gather the eight sums into one.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "commands.h"
#include "tavric/audio/dmem.h"
#include "wide.h"

namespace tavric::audio {

namespace {

// Byte by byte from the first on, as the microcode copies. Runs of whole words that neither wrap
// nor overlap keep their host bytes; from and to both even, halfwords move as their two bytes
// would (an overlap is then an even number of bytes apart, so each halfword reads bytes that the
// byte copy would also have read unchanged or already rewritten).
// The runs are 8 or 16 bytes, copied whole where they allow it.
void copy_dmem(uint32_t to, uint32_t from, uint32_t n) {
    const uint32_t t = to & dmem_mask, f = from & dmem_mask;
    const bool inside = t + n <= dmem_size && f + n <= dmem_size;
    if (((t | f | n) & 3u) == 0 && inside && (t + n <= f || f + n <= t)) {
        if (n == 16) {
            std::memcpy(dmem + t, dmem + f, 16);
        } else if (n == 8) {
            std::memcpy(dmem + t, dmem + f, 8);
        } else {
            std::memcpy(dmem + t, dmem + f, n);
        }
        return;
    }
    if (((t | f | n) & 1u) == 0) {
        if (inside) {
            for (uint32_t i = 0; i < n; i += 2) {
                std::memcpy(dmem + rdram::halfword_offset(t + i), dmem + rdram::halfword_offset(f + i), 2);
            }
            return;
        }
        for (uint32_t i = 0; i < n; i += 2) {
            dmem_write_u16(to + i, dmem_read_u16(from + i));
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        dmem_write_u8(to + i, dmem_read_u8(from + i));
    }
}

struct Lanes {
    Vec a, d, g, c0, k2, k4, table, pitch, base;
    Vec selector[4];
    // When every selector lane is 0 or 1, the gathering multiply-accumulate keeps each sum far
    // inside 16 bits above the low slice, so its result is the wrapped sum of the selected lanes.
    bool selectors_are_bits = false;
    __m128i selected[4]; // all ones where the selector lane is 1
    // The accumulator after the one product of each sum that does not change from block to
    // block; each sum then starts from it and adds the changing products. The accumulator adds
    // modulo 2^48, so the order of the products does not change the sum the microcode reads.
    Accumulator base_term;  // a·base, of the sample addresses
    Accumulator table_term; // a·table, of the table addresses
    Accumulator step_term;  // d·pitch, of the next positions
};

// Outputs k and k + 4 before gathering: four products of samples and filter taps each, summed
// pairwise with saturation.
[[gnu::always_inline]] inline Vec pair_sum(uint32_t sample_low, uint32_t sample_high, uint32_t table_low,
                                           uint32_t table_high) {
    const Vec samples = dmem_load_quads(sample_low, sample_high);
    const Vec coefs = dmem_load_quads(table_low, table_high);
    const Vec m = vmulf_result(samples, coefs);
    const Vec pairs = {_mm_adds_epi16(m.v, vsel_odd_pairs(m).v)};
    return Vec{_mm_adds_epi16(pairs.v, vsel_half2(pairs).v)};
}

// One output block from the four pair sums: outputs k and k + 4 from sums[k].
Vec gather(Accumulator& acc, const Lanes& l, const Vec (&sums)[4]) {
    if (l.selectors_are_bits) {
        __m128i out = _mm_and_si128(l.selected[0], vsel_half0(sums[0]).v);
        for (uint32_t k = 1; k < 4; ++k) {
            out = _mm_add_epi16(out, _mm_and_si128(l.selected[k], vsel_half0(sums[k]).v));
        }
        return {out};
    }
    vmudn(acc, l.selector[0], vsel_half0(sums[0]));
    vmadn(acc, l.selector[1], vsel_half0(sums[1]));
    vmadn(acc, l.selector[2], vsel_half0(sums[2]));
    return vmadn(acc, l.selector[3], vsel_half0(sums[3]));
}

struct Positions {
    Vec whole, fraction;
};

// Positions of the block that follows the one whose positions are `p`: a·fraction[7] +
// (a·whole[7] << 16) + d·pitch, whose clamped high part is the whole position; plus a·c0, whose
// low part is the fraction.
Positions advance(Accumulator& acc, const Lanes& l, const Positions& p) {
    acc = l.step_term;
    vmadm(acc, l.a, vbroadcast<7>(p.fraction));
    const Vec whole = vmadh(acc, l.a, vbroadcast<7>(p.whole));
    return {whole, vmadn(acc, l.a, l.c0)};
}

Vec sample_addresses(Accumulator& acc, const Lanes& l, const Positions& p) {
    acc = l.base_term;
    return vmadn(acc, p.whole, l.k2);
}

// (fraction · 64) >> 16 as the table entry, times k4, plus a·table.
Vec table_addresses(Accumulator& acc, const Lanes& l, const Positions& p) {
    acc = l.table_term;
    return vmadn(acc, {_mm_srli_epi16(p.fraction.v, 10)}, l.k4);
}

// The blocks in 256-bit registers, in two passes. The positions and addresses of every block
// come first: with the lane constants checked so that no accumulator sum the microcode reads
// leaves 32 bits (so none clamps), a block's next positions are the 32-bit product of each lane's
// factor with lane 7's position plus a constant, and its sample and table addresses are 16-bit
// multiply-adds of the whole parts and the fractions' top six bits. Then each block's 32
// products come from copies of the read spans with halfwords in console order, checked apart
// from what the blocks write; the pair sums are two saturating horizontal adds. Constants are
// in host lane order (lane j for element j XOR 1).
constexpr uint32_t max_wide_blocks = 256;

struct WideLanes {
    __m256i a;      // a, signed
    __m256i step;   // d · pitch
    __m256i offset; // a (unsigned) · C0
    __m256i bases;  // a (unsigned) · base in the high halves, a (unsigned) · table in the low ones
    int16_t k2, k4;
    uint32_t limit; // largest |lane 7 position| for which no lane's next position leaves 32 bits
};

// Element 0 in the low halfword.
inline int32_t first_element(Vec v) { return _mm_cvtsi128_si32(v.v); }

// Lanes where the 32-bit sum x + y left 32 bits, all ones.
TAVRIC_AUDIO_WIDE_INLINE __m256i sum_overflows(__m256i x, __m256i y) {
    const __m256i sum = _mm256_add_epi32(x, y);
    return _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(sum, x), _mm256_xor_si256(sum, y)), 31);
}

TAVRIC_AUDIO_WIDE_INLINE int32_t lanes_min_epu32(__m256i x) {
    x = _mm256_min_epu32(x, _mm256_permute2x128_si256(x, x, 1));
    x = _mm256_min_epu32(x, _mm256_shuffle_epi32(x, 0x4E));
    return _mm256_cvtsi256_si32(_mm256_min_epu32(x, _mm256_shuffle_epi32(x, 0xB1)));
}

// The standard gathering (output k and k + 4 from sums[k]), even addresses, and sums that never
// clamp. Every product of two halfwords here fits 32 bits; only the address sums with 65535 · K2
// and 63 · K4 can leave them, which is checked.
TAVRIC_AUDIO_WIDE_INLINE bool wide_lanes(const Lanes& l, WideLanes& w) {
    __m128i wrong = _mm_setzero_si128();
    for (uint32_t k = 0; k < 4; ++k) {
        const __m128i expected = _mm_and_si128(_mm_set1_epi16(1), detail::lane_bits(0x11u << k));
        wrong = _mm_or_si128(wrong, _mm_xor_si128(l.selector[k].v, expected));
    }
    const int32_t k2 = static_cast<int16_t>(first_element(l.k2));
    const int32_t k4 = static_cast<int16_t>(first_element(l.k4));
    if (!_mm_testz_si128(wrong, wrong) || ((k2 | k4) & 1) != 0) {
        return false;
    }
    w.k2 = static_cast<int16_t>(k2);
    w.k4 = static_cast<int16_t>(k4);
    const __m128i a16 = detail::swap_halfword_pairs(l.a.v);
    const __m256i a = _mm256_cvtepi16_epi32(a16);
    const __m256i au = _mm256_cvtepu16_epi32(a16);
    const __m256i d = _mm256_cvtepi16_epi32(detail::swap_halfword_pairs(l.d.v));
    w.a = a;
    w.step = _mm256_mullo_epi32(d, _mm256_set1_epi32(first_element(l.pitch) & 0xFFFF));
    w.offset = _mm256_mullo_epi32(au, _mm256_set1_epi32(static_cast<int16_t>(first_element(l.c0))));
    const __m256i at_base = _mm256_mullo_epi32(au, _mm256_set1_epi32(static_cast<int16_t>(first_element(l.base))));
    const __m256i at_table = _mm256_mullo_epi32(au, _mm256_set1_epi32(static_cast<int16_t>(first_element(l.table))));
    w.bases = _mm256_blend_epi16(at_table, _mm256_slli_epi32(at_base, 16), 0xAA);
    const __m256i odd = _mm256_and_si256(_mm256_or_si256(at_base, at_table), _mm256_set1_epi32(1));
    const __m256i overflow = _mm256_or_si256(sum_overflows(at_base, _mm256_set1_epi32(65535 * k2)),
                                             sum_overflows(at_table, _mm256_set1_epi32(63 * k4)));
    // |step| + |offset| stays below 2^32; the positions have room when it is at most 2^31 - 1.
    const __m256i taken = _mm256_add_epi32(_mm256_abs_epi32(w.step), _mm256_abs_epi32(w.offset));
    const __m256i max32 = _mm256_set1_epi32(INT32_MAX);
    const __m256i no_room =
        _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(taken, max32), taken), _mm256_set1_epi32(-1));
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(odd, overflow), no_room);
    if (!_mm256_testz_si256(bad, bad)) {
        return false;
    }
    // The smallest room over the largest factor bounds every lane's |a · x|.
    const uint32_t room = static_cast<uint32_t>(lanes_min_epu32(_mm256_sub_epi32(max32, taken)));
    const uint32_t largest =
        ~static_cast<uint32_t>(lanes_min_epu32(_mm256_xor_si256(_mm256_abs_epi32(a), _mm256_set1_epi32(-1))));
    w.limit = largest == 0 ? INT32_MAX : room / largest;
    return true;
}

// One block's addresses: sample addresses in host order, then table addresses.
struct BlockAddresses {
    uint16_t samples[8];
    uint16_t tables[8];
};

TAVRIC_AUDIO_WIDE_INLINE __m256i swap_pairs_32(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                                   7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

// Four quads (four halfwords from each address) of the console-order copy.
TAVRIC_AUDIO_WIDE_INLINE __m256i quads(const uint8_t* copy, const uint16_t* at) {
    const __m128i low =
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(copy + at[0]))),
                                      reinterpret_cast<const double*>(copy + at[1])));
    const __m128i high =
        _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(copy + at[2]))),
                                      reinterpret_cast<const double*>(copy + at[3])));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The result of vmulf alone: the rounding multiply, whose one wrong lane (both factors -32768,
// the only way it gives -32768) flips to 32767. Without `MinTaps` no tap is -32768, so no lane
// is wrong.
template <bool MinTaps>
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_mulf(__m256i s, __m256i t) {
    const __m256i r = _mm256_mulhrs_epi16(s, t);
    if constexpr (!MinTaps) {
        return r;
    }
    return _mm256_xor_si256(r, _mm256_cmpeq_epi16(r, _mm256_set1_epi16(static_cast<int16_t>(0x8000))));
}

TAVRIC_AUDIO_WIDE_INLINE uint32_t lowest_lane(__m128i x) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(x))) & 0xFFFF;
}
TAVRIC_AUDIO_WIDE_INLINE uint32_t highest_lane(__m128i x) {
    return 0xFFFF - lowest_lane(_mm_xor_si128(x, _mm_set1_epi32(-1)));
}

// DMEM from `from` to `to` (below the end) into `copy` at the same offsets, each halfword at its
// console address, in whole 32-byte lines. True when a halfword of those lines is -32768.
TAVRIC_AUDIO_WIDE_INLINE bool copy_console_order(uint8_t* copy, uint32_t from, uint32_t to) {
    const __m256i min16 = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    __m256i found = _mm256_setzero_si256();
    for (uint32_t line = from & ~31u; line < to; line += 32) {
        const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(dmem + line));
        found = _mm256_or_si256(found, _mm256_cmpeq_epi16(x, min16));
        _mm256_store_si256(reinterpret_cast<__m256i*>(copy + line), swap_pairs_32(x));
    }
    return !_mm256_testz_si256(found, found);
}

// Each block's eight outputs from its quads of samples and taps in the console-order copy.
template <bool MinTaps>
TAVRIC_AUDIO_WIDE_INLINE void sum_blocks(const uint8_t* copy, const BlockAddresses* addresses, uint32_t blocks,
                                         uint32_t out) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
    for (uint32_t k = 0; k < blocks; ++k) {
        const BlockAddresses& at = addresses[k];
        const __m256i low = wide_mulf<MinTaps>(quads(copy, at.samples), quads(copy, at.tables));
        const __m256i high = wide_mulf<MinTaps>(quads(copy, at.samples + 4), quads(copy, at.tables + 4));
        const __m256i pairs = _mm256_hadds_epi16(low, high);
        const __m256i sums = _mm256_permutevar8x32_epi32(_mm256_hadds_epi16(pairs, pairs), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dmem_host(out + 16 * k)), _mm256_castsi256_si128(sums));
    }
}

// The console-order copies of the sample and table runs that the 256-bit sums read, made on
// first use.
struct LazyCopy {
    uint8_t* bytes;
    uint32_t sample_low, sample_high, table_low, table_high;
    bool min_taps = false; // a halfword of the copied table lines is -32768
    bool made = false;

    TAVRIC_AUDIO_WIDE_INLINE const uint8_t* get() {
        if (!made) {
            copy_console_order(bytes, sample_low, sample_high);
            min_taps = copy_console_order(bytes, table_low, table_high);
            made = true;
        }
        return bytes;
    }

    // Blocks through the 256-bit sums, from the copy.
    TAVRIC_AUDIO_WIDE_INLINE void sum(const BlockAddresses* addresses, uint32_t blocks, uint32_t out) {
        const uint8_t* const copy = get();
        if (min_taps) {
            sum_blocks<true>(copy, addresses, blocks, out);
        } else {
            sum_blocks<false>(copy, addresses, blocks, out);
        }
    }
};

// The widest form of the sums: 32 outputs (four blocks) at a time in 512-bit registers, each of
// the four products of every output in its own register, read straight from DMEM. The table is
// laid out once per command as four tables of 64 entries, one per tap (tap i of entry p at lane p
// of table i); an output's taps are then one permute per tap of its entry number, and its
// samples one permute per tap of its offset in a window of 64 halfwords from the word of the four
// blocks' first sample. In DMEM element e from a word on lies in halfword lane e XOR 1, which the
// permutes' lanes take into account. The products are summed as the pair sums do: taps 0 and 1,
// taps 2 and 3, then both, with saturation. Four blocks whose samples do not lie in the window or
// whose table addresses are not entries from the table's start take the 256-bit form.
struct TapTables {
    __m512i low[4], high[4]; // entries 0-31 and 32-63 of each tap's table
    bool min_taps;           // a halfword of the 512 bytes is -32768
};

// The 128-bit quarters of a and b that `Select` names: 0x44 the low halves of both, 0xEE the
// high ones. (The masked form, whose source is defined.)
template <int Select>
TAVRIC_AUDIO_WIDEST_INLINE __m512i halves(__m512i a, __m512i b) {
    return _mm512_mask_shuffle_i64x2(a, 0xFF, a, b, Select);
}

// The 64 entries of four halfwords from the word at `table` on in DMEM, split by tap.
TAVRIC_AUDIO_WIDEST_INLINE TapTables tap_tables(const uint8_t* table) {
    // Taps 0 and 1 of 16 entries, then taps 2 and 3, from two registers of 8 entries each; each
    // tap's lane XOR 1 for the halfword order in DMEM.
    alignas(64) static constexpr uint16_t split01[32] = {1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61,
                                                         0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};
    alignas(64) static constexpr uint16_t split23[32] = {3, 7, 11, 15, 19, 23, 27, 31, 35, 39, 43, 47, 51, 55, 59, 63,
                                                         2, 6, 10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58, 62};
    const __m512i i01 = _mm512_load_si512(split01);
    const __m512i i23 = _mm512_load_si512(split23);
    const __m512i min16 = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
    __m512i taps01[4], taps23[4];
    __mmask32 min_taps = 0;
    for (int k = 0; k < 4; ++k) {
        const __m512i a = _mm512_loadu_si512(table + 128 * k);
        const __m512i b = _mm512_loadu_si512(table + 128 * k + 64);
        min_taps |= _mm512_cmpeq_epi16_mask(a, min16) | _mm512_cmpeq_epi16_mask(b, min16);
        taps01[k] = _mm512_permutex2var_epi16(a, i01, b);
        taps23[k] = _mm512_permutex2var_epi16(a, i23, b);
    }
    TapTables t;
    // Entries 0-15 of a tap from the first of a pair of registers, 16-31 from the second.
    t.low[0] = halves<0x44>(taps01[0], taps01[1]);
    t.low[1] = halves<0xEE>(taps01[0], taps01[1]);
    t.low[2] = halves<0x44>(taps23[0], taps23[1]);
    t.low[3] = halves<0xEE>(taps23[0], taps23[1]);
    t.high[0] = halves<0x44>(taps01[2], taps01[3]);
    t.high[1] = halves<0xEE>(taps01[2], taps01[3]);
    t.high[2] = halves<0x44>(taps23[2], taps23[3]);
    t.high[3] = halves<0xEE>(taps23[2], taps23[3]);
    t.min_taps = min_taps != 0;
    return t;
}

template <bool MinTaps>
TAVRIC_AUDIO_WIDEST_INLINE __m512i widest_mulf(__m512i s, __m512i t) {
    const __m512i r = _mm512_mulhrs_epi16(s, t);
    if constexpr (!MinTaps) {
        return r;
    }
    return _mm512_mask_mov_epi16(r, _mm512_cmpeq_epi16_mask(r, _mm512_set1_epi16(static_cast<int16_t>(0x8000))),
                                 _mm512_set1_epi16(0x7FFF));
}

// `MinTaps` where the table laid out holds -32768.
template <bool MinTaps>
TAVRIC_AUDIO_WIDEST_INLINE void sum_groups_widest(const TapTables& taps, LazyCopy& copy,
                                                  const BlockAddresses* addresses, uint32_t blocks, uint32_t out,
                                                  uint32_t table) {
    // Output 8b + e of four blocks (b, e) from the host-order lists: element e is lane e XOR 1.
    alignas(64) static constexpr uint16_t sample_order[32] = {1,  0,  3,  2,  5,  4,  7,  6,  17, 16, 19,
                                                              18, 21, 20, 23, 22, 33, 32, 35, 34, 37, 36,
                                                              39, 38, 49, 48, 51, 50, 53, 52, 55, 54};
    const __m512i samples_of = _mm512_load_si512(sample_order);
    const __m512i tables_of = _mm512_add_epi16(samples_of, _mm512_set1_epi16(8));
    const __m512i table_start = _mm512_set1_epi16(static_cast<int16_t>(table));
    const __m512i one = _mm512_set1_epi16(1);
    uint32_t k = 0;
    for (; k + 4 <= blocks; k += 4) {
        const __m512i a0 = _mm512_loadu_si512(&addresses[k]);
        const __m512i a1 = _mm512_loadu_si512(&addresses[k + 2]);
        const uint32_t window = addresses[k].samples[1] & ~3u;
        const __m512i sample_at = _mm512_sub_epi16(_mm512_permutex2var_epi16(a0, samples_of, a1),
                                                   _mm512_set1_epi16(static_cast<int16_t>(window)));
        const __m512i table_at = _mm512_sub_epi16(_mm512_permutex2var_epi16(a0, tables_of, a1), table_start);
        // A sample offset of at most 120 bytes keeps its quad inside the window's 64 halfwords,
        // which lie inside DMEM; a table offset that is a multiple of 8 below 512 names one of
        // the 64 entries.
        const __mmask32 outside = _mm512_cmpgt_epu16_mask(sample_at, _mm512_set1_epi16(120)) |
                                  _mm512_test_epi16_mask(table_at, _mm512_set1_epi16(static_cast<int16_t>(0xFE07)));
        if (outside != 0 || window + 128 > dmem_size) {
            copy.sum(addresses + k, 4, out + 16 * k);
            continue;
        }
        const __m512i w0 = _mm512_loadu_si512(dmem + window);
        const __m512i w1 = _mm512_loadu_si512(dmem + window + 64);
        const __m512i entry = _mm512_srli_epi16(table_at, 3);
        const __m512i at = _mm512_srli_epi16(sample_at, 1);
        __m512i p[4];
        for (int i = 0; i < 4; ++i) {
            const __m512i lane =
                _mm512_xor_si512(_mm512_add_epi16(at, _mm512_set1_epi16(static_cast<int16_t>(i))), one);
            const __m512i s = _mm512_permutex2var_epi16(w0, lane, w1);
            const __m512i t = _mm512_permutex2var_epi16(taps.low[i], entry, taps.high[i]);
            p[i] = widest_mulf<MinTaps>(s, t);
        }
        const __m512i sums = _mm512_adds_epi16(_mm512_adds_epi16(p[0], p[1]), _mm512_adds_epi16(p[2], p[3]));
        // Host order: each 32-bit lane's halfwords swapped (the masked rotate, whose source is defined).
        _mm512_storeu_si512(dmem_host(out + 16 * k), _mm512_mask_rol_epi32(sums, 0xFFFF, sums, 16));
    }
    if (k < blocks) {
        copy.sum(addresses + k, blocks - k, out + 16 * k);
    }
}

// The table from a word at most 512 bytes before the end of DMEM.
TAVRIC_AUDIO_WIDEST void sum_blocks_widest(LazyCopy& copy, const BlockAddresses* addresses, uint32_t blocks,
                                           uint32_t out, uint32_t table) {
    const TapTables taps = tap_tables(dmem + table);
    if (taps.min_taps) {
        sum_groups_widest<true>(taps, copy, addresses, blocks, out, table);
    } else {
        sum_groups_widest<false>(taps, copy, addresses, blocks, out, table);
    }
}

struct PositionSteps {
    __m256i factors;    // the address steps: K4 in the low halves, K2 in the high ones
    __m256i offset_low; // a · C0 in the low halves, 0 in the high ones
    __m256i split;      // sample addresses of lanes 0-3 then tables of 0-3, per half
    const WideLanes& lanes;
};

// One block's addresses from its positions `p`, kept with the lowest and highest so far: one
// multiply of (fraction >> 10, whole) per lane by (K4, K2), plus the bases.
TAVRIC_AUDIO_WIDE_INLINE void block_at(const PositionSteps& c, BlockAddresses& addresses, __m256i p, __m256i& lowest,
                                       __m256i& highest) {
    const __m256i entry_whole = _mm256_blend_epi16(_mm256_srli_epi16(p, 10), p, 0xAA);
    const __m256i at = _mm256_permute4x64_epi64(
        _mm256_shuffle_epi8(_mm256_add_epi16(_mm256_mullo_epi16(entry_whole, c.factors), c.lanes.bases), c.split),
        0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&addresses), at);
    lowest = _mm256_min_epu16(lowest, at);
    highest = _mm256_max_epu16(highest, at);
}

// The positions from a block's sum: the whole parts its high halves, the fractions the low halves
// of the sum plus a · C0, which a halfword add gives.
TAVRIC_AUDIO_WIDE_INLINE __m256i next_positions(const PositionSteps& c, __m256i sum) {
    return _mm256_add_epi16(sum, c.offset_low);
}

// Each block's sample and table addresses from its positions `p`, and the positions of the block
// after the last. Element 7's position (host lane 6) runs from block to block in a scalar
// register, so that each block's vector depends on it alone and not on the block before: with
// the sum kept inside 32 bits, the next one is a7 · x + step7 with its low half taken from that
// plus a7 · C0; `Additive` when a7 is 1 and that low half is 0, so the next is x + step7. True
// when some x lies beyond the limit, where the sums could leave 32 bits.
//
// Additive, the x of block k is x0 + k · step7; when those of the first and last block lie within
// the limit, every one does and none wraps, and each block's sum is the one before plus
// a · step7 (all modulo 2^32), one add from block to block.
template <bool Additive>
TAVRIC_AUDIO_WIDE_INLINE bool block_addresses(const PositionSteps& c, uint32_t blocks, BlockAddresses* addresses,
                                              __m256i& p, __m256i& lowest, __m256i& highest) {
    uint32_t x = static_cast<uint32_t>(_mm256_extract_epi32(p, 6));
    const uint32_t a7 = static_cast<uint32_t>(_mm256_extract_epi32(c.lanes.a, 6));
    const uint32_t step7 = static_cast<uint32_t>(_mm256_extract_epi32(c.lanes.step, 6));
    const uint32_t offset7 = static_cast<uint32_t>(_mm256_extract_epi32(c.lanes.offset, 6));
    const uint32_t limit = c.lanes.limit;
    if constexpr (Additive) {
        const int64_t first = static_cast<int32_t>(x);
        const int64_t last = first + int64_t{static_cast<int32_t>(step7)} * (blocks - 1);
        const int64_t bound = limit;
        if (first >= -bound && first <= bound && last >= -bound && last <= bound) {
            const __m256i d = _mm256_mullo_epi32(c.lanes.a, _mm256_set1_epi32(static_cast<int32_t>(step7)));
            __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(c.lanes.a, _mm256_set1_epi32(static_cast<int32_t>(x))),
                                           c.lanes.step);
            for (uint32_t k = 0; k < blocks; ++k) {
                block_at(c, addresses[k], p, lowest, highest);
                p = next_positions(c, sum);
                sum = _mm256_add_epi32(sum, d);
            }
            return false;
        }
    }
    uint32_t outside = 0;
    for (uint32_t k = 0; k < blocks; ++k) {
        block_at(c, addresses[k], p, lowest, highest);
        // |x| <= limit as one unsigned compare.
        outside |= static_cast<uint32_t>(x + limit > 2 * limit);
        const __m256i sum =
            _mm256_add_epi32(_mm256_mullo_epi32(c.lanes.a, _mm256_set1_epi32(static_cast<int32_t>(x))), c.lanes.step);
        p = next_positions(c, sum);
        if constexpr (Additive) {
            x += step7;
        } else {
            const uint32_t t = a7 * x + step7;
            x = (t & 0xFFFF0000u) | ((t + offset7) & 0xFFFFu);
        }
    }
    return outside != 0;
}

TAVRIC_AUDIO_WIDE bool resample_blocks_wide(const Lanes& l, uint32_t out, uint32_t blocks, Positions& pos) {
    WideLanes w;
    if (blocks > max_wide_blocks || !whole_words(out, 16 * blocks) ||
        !apart(out, 16 * blocks, dmem_map::resample_addresses, 32) || !wide_lanes(l, w)) {
        return false;
    }
    const __m256i factors = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(w.k2)) << 16) | static_cast<uint16_t>(w.k4)));
    // Sample addresses of lanes 0-3 then tables of 0-3 in the low half; lanes 4-7 in the high one.
    const __m256i split = _mm256_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14,
                                           15, 0, 1, 4, 5, 8, 9, 12, 13);

    BlockAddresses addresses[max_wide_blocks];
    __m256i p = wide_halves(pos.whole, pos.fraction);
    __m256i lowest = _mm256_set1_epi16(-1);
    __m256i highest = _mm256_setzero_si256();
    const PositionSteps steps{factors, _mm256_and_si256(w.offset, _mm256_set1_epi32(0xFFFF)), split, w};
    const bool outside = _mm256_extract_epi32(w.a, 6) == 1 && (_mm256_extract_epi32(w.offset, 6) & 0xFFFF) == 0
                             ? block_addresses<true>(steps, blocks, addresses, p, lowest, highest)
                             : block_addresses<false>(steps, blocks, addresses, p, lowest, highest);
    if (outside) {
        return false;
    }
    // Every quad must lie below the end of DMEM and apart from what the blocks write: the output
    // and the address lists.
    const uint32_t sample_low = lowest_lane(_mm256_castsi256_si128(lowest));
    const uint32_t sample_high = highest_lane(_mm256_castsi256_si128(highest)) + 8;
    const uint32_t table_low = lowest_lane(_mm256_extracti128_si256(lowest, 1));
    const uint32_t table_high = highest_lane(_mm256_extracti128_si256(highest, 1)) + 8;
    if (sample_high > dmem_size || table_high > dmem_size) {
        return false;
    }
    for (const auto& [from, to] : {std::pair{sample_low, sample_high}, std::pair{table_low, table_high}}) {
        if (!apart(out, 16 * blocks, from, to - from) || !apart(dmem_map::resample_addresses, 32, from, to - from)) {
            return false;
        }
    }

    // The widest form reads the samples and taps straight from DMEM: a window of 128 bytes from
    // each four blocks' first sample and 512 bytes of the table from its lowest entry read. The
    // quads and entries its outputs take lie in the runs checked above to be apart from what the
    // blocks write; lanes beyond them, whatever they hold, are never taken. The 256-bit form reads
    // the copy, made when it first runs (the runs it copies are not written before).
    alignas(32) uint8_t copy_bytes[dmem_size];
    LazyCopy copy{copy_bytes, sample_low, sample_high, table_low, table_high};
    if (vector_width() == VectorWidth::widest && blocks >= 4 && (table_low & 3u) == 0 && table_low + 512 <= dmem_size) {
        sum_blocks_widest(copy, addresses, blocks, out, table_low);
    } else {
        copy.sum(addresses, blocks, out);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dmem_host(dmem_map::resample_addresses)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&addresses[blocks - 1])));
    narrow_halves(p, pos.whole, pos.fraction);
    return true;
}

} // namespace

void resample(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state) {
    const uint32_t in = dmem_read_u16(dmem_map::in);
    uint32_t out = dmem_read_u16(dmem_map::out);
    int32_t count = dmem_read_s16(dmem_map::count);
    const uint32_t flags = command_flags(w0);
    const uint32_t state = resolve_segment(w1);
    dmem_write_u32(dmem_map::resample_state_address, state);

    constexpr uint32_t history = dmem_map::state;
    constexpr uint32_t fraction = dmem_map::state + 8;
    constexpr uint32_t back_offset = dmem_map::state + 10;
    constexpr uint32_t kept_input = dmem_map::state + 16;
    if (load_state) {
        if ((flags & flag_init) == 0) {
            rsp_dma_read(dmem_map::state, rdram, state, 32);
        } else {
            dmem_write_u32(history, 0);
            dmem_write_u32(history + 4, 0);
            dmem_write_u16(fraction, 0);
        }
    }

    uint32_t start = in;
    if ((flags & flag_loop) != 0) {
        copy_dmem(in - 16, kept_input, 16);
        start = in - dmem_read_u16(back_offset);
    }
    copy_dmem(start - 8, history, 8);

    Accumulator acc;
    VectorFlags vf;
    Lanes l;
    l.a = dmem_load_vec(dmem_map::lane_a);
    l.d = vsub(acc, vf, dmem_load_vec(dmem_map::lane_b), l.a);
    l.g = vsub(acc, vf, l.d, l.a);
    l.c0 = vsplat(dmem_read_s16(dmem_map::resample_c0));
    l.k2 = vsplat(dmem_read_s16(dmem_map::resample_k2));
    l.k4 = vsplat(dmem_read_s16(dmem_map::resample_k4));
    l.table = vsplat(static_cast<int16_t>(dmem_map::filter_table));
    l.pitch = vsplat_u(static_cast<uint16_t>(w0 & 0xFFFF));
    l.base = vsplat(static_cast<int16_t>(start - 8));
    for (uint32_t k = 0; k < 4; ++k) {
        l.selector[k] = dmem_load_vec(dmem_map::resample_selectors + 16 * k);
    }
    vmudn(l.base_term, l.a, l.base);

    Positions pos;
    vmudm(acc, l.a, vsplat_u(dmem_read_u16(fraction)));
    pos.whole = vmadm(acc, l.g, l.pitch);
    pos.fraction = vmadn(acc, l.a, l.c0);

    const uint32_t blocks = count <= 16 ? 1u : static_cast<uint32_t>(count + 15) / 16;
    if (!wide_vectors() || !resample_blocks_wide(l, out, blocks, pos)) {
        // What only the blocks here use.
        __m128i not_bits = _mm_setzero_si128();
        for (uint32_t k = 0; k < 4; ++k) {
            not_bits = _mm_or_si128(not_bits, _mm_andnot_si128(_mm_set1_epi16(1), l.selector[k].v));
            l.selected[k] = _mm_cmpeq_epi16(l.selector[k].v, _mm_set1_epi16(1));
        }
        l.selectors_are_bits = _mm_movemask_epi8(_mm_cmpeq_epi16(not_bits, _mm_setzero_si128())) == 0xFFFF;
        vmudn(l.table_term, l.a, l.table);
        vmudm(l.step_term, l.d, l.pitch);
        for (;;) {
            // The address lists go through DMEM as the microcode keeps them; the stored vectors are
            // what the halfword reads would give back, so the reads are taken from the vectors.
            const Vec samples_at = sample_addresses(acc, l, pos);
            const Vec table_at = table_addresses(acc, l, pos);
            dmem_store_vec(dmem_map::resample_addresses, samples_at);
            dmem_store_vec(dmem_map::resample_table_addresses, table_at);
            // Nothing reads the accumulator between here and the gathering, which sets it whole,
            // and the carry bits stay clear: the products and sums need their results only. The
            // addresses leave the vectors lane by lane (k and k + 4 feed the sum of outputs k, k + 4).
            const __m128i sa = samples_at.v, ta = table_at.v;
            const Vec sums[4] = {pair_sum(_mm_extract_epi16(sa, 0), _mm_extract_epi16(sa, 4), _mm_extract_epi16(ta, 0),
                                          _mm_extract_epi16(ta, 4)),
                                 pair_sum(_mm_extract_epi16(sa, 1), _mm_extract_epi16(sa, 5), _mm_extract_epi16(ta, 1),
                                          _mm_extract_epi16(ta, 5)),
                                 pair_sum(_mm_extract_epi16(sa, 2), _mm_extract_epi16(sa, 6), _mm_extract_epi16(ta, 2),
                                          _mm_extract_epi16(ta, 6)),
                                 pair_sum(_mm_extract_epi16(sa, 3), _mm_extract_epi16(sa, 7), _mm_extract_epi16(ta, 3),
                                          _mm_extract_epi16(ta, 7))};
            dmem_store_vec(out, gather(acc, l, sums));
            out += 16;

            pos = advance(acc, l, pos);
            const int32_t before = count;
            count -= 16;
            if (before <= 16) {
                break;
            }
        }
    }

    // The next block's first position becomes the saved state: its fraction, the four samples
    // there, and the input line around it for a continuation with the second flag.
    const uint32_t next = static_cast<uint16_t>(velement(sample_addresses(acc, l, pos), 0));
    dmem_write_u16(fraction, static_cast<uint16_t>(velement(pos.fraction, 0)));
    copy_dmem(history, next, 8);
    const uint32_t c = (next - in + 8) & 15;
    dmem_write_u16(back_offset, static_cast<uint16_t>(c != 0 ? 16 - c : 0));
    copy_dmem(kept_input, next + 8 - c, 16);
    rsp_dma_write(dmem_map::state, rdram, dmem_read_u32(dmem_map::resample_state_address), 32);
}

} // namespace tavric::audio
