// The long-input XXH3 over pieces. Its input is cut into 64-byte stripes, each added into eight
// 64-bit accumulators with the secret at 8 bytes per stripe into its block of 16 stripes, and the
// accumulators are scrambled after every block; the stripes end before the last byte, and the last
// 64 bytes are then added once more with a secret of their own. Here the stripes come from a walk
// over the pieces, and the accumulators stay in registers throughout: two AVX2 ones, or one
// AVX-512 one where the one-shot hash takes its AVX-512 form too (the steps are xxhash's AVX2 and
// AVX-512 ones; its default secret and final merge are taken from its header). The walk is one
// template; each form is flattened into its entry point, so the steps inline with its target.
// The entry points start on 64-byte boundaries, so where their loops fall in the fetch blocks does
// not move with the size of the code linked before them (that moved the in-place cases by 2-3 %).

#include "xxh3_pieces.h"

#include "byte_moves.h"
#include "value_scan_gfni.h"

#include <immintrin.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

namespace Vexil::detail {

namespace {

constexpr uint32_t StripeBytes = XXH_STRIPE_LEN;
constexpr uint32_t StripesPerBlock = (XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN) / XXH_SECRET_CONSUME_RATE;

// The eight accumulators in two AVX2 registers.
struct LanesAVX2 {
    __m256i low;
    __m256i high;

    // acc += swap(data) + lo32(data ^ key) * hi32(data ^ key), per 64-bit lane.
    __attribute__((target("avx2"), always_inline)) static inline __m256i
    accumulateHalf(__m256i acc, const uint8_t* input, const uint8_t* secret) {
        __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
        // One load of the data: folded into both its uses, it would be loaded twice.
        asm("" : "+x"(data));
        const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(secret));
        const __m256i dataKey = _mm256_xor_si256(data, key);
        const __m256i product = _mm256_mul_epu32(dataKey, _mm256_shuffle_epi32(dataKey, _MM_SHUFFLE(0, 3, 0, 1)));
        return _mm256_add_epi64(product, _mm256_add_epi64(acc, _mm256_shuffle_epi32(data, _MM_SHUFFLE(1, 0, 3, 2))));
    }

    // acc = (acc ^ (acc >> 47) ^ key) * PRIME32_1, per 64-bit lane.
    __attribute__((target("avx2"), always_inline)) static inline __m256i scrambleHalf(__m256i acc,
                                                                                      const uint8_t* secret) {
        const __m256i prime = _mm256_set1_epi32(int(XXH_PRIME32_1));
        const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(secret));
        const __m256i dataKey = _mm256_xor_si256(_mm256_xor_si256(acc, _mm256_srli_epi64(acc, 47)), key);
        const __m256i high = _mm256_mul_epu32(_mm256_shuffle_epi32(dataKey, _MM_SHUFFLE(0, 3, 0, 1)), prime);
        return _mm256_add_epi64(_mm256_mul_epu32(dataKey, prime), _mm256_slli_epi64(high, 32));
    }

    __attribute__((target("avx2"))) inline void load(const uint64_t* initial) {
        low = _mm256_load_si256(reinterpret_cast<const __m256i*>(initial));
        high = _mm256_load_si256(reinterpret_cast<const __m256i*>(initial + 4));
    }
    __attribute__((target("avx2"))) inline void accumulate(const uint8_t* stripe, const uint8_t* secret) {
        low = accumulateHalf(low, stripe, secret);
        high = accumulateHalf(high, stripe + 32, secret + 32);
    }
    // A stripe whose two halves lie apart.
    __attribute__((target("avx2"))) inline void accumulateHalves(const uint8_t* first, const uint8_t* second,
                                                                 const uint8_t* secret) {
        low = accumulateHalf(low, first, secret);
        high = accumulateHalf(high, second, secret + 32);
    }
    __attribute__((target("avx2"))) inline void scramble(const uint8_t* secret) {
        low = scrambleHalf(low, secret);
        high = scrambleHalf(high, secret + 32);
    }
    __attribute__((target("avx2"))) inline void store(uint64_t* final) const {
        _mm256_store_si256(reinterpret_cast<__m256i*>(final), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(final + 4), high);
    }

    // A stripe put together from several pieces, in memory.
    struct Gathered {
        alignas(64) uint8_t bytes[StripeBytes];

        // Puts `count` bytes (at most 64 - `at`) at byte `at` of the stripe.
        inline void put(uint32_t at, const uint8_t* source, uint32_t count) { copyUpTo64(bytes + at, source, count); }
    };
    __attribute__((target("avx2"))) inline void accumulate(const Gathered& stripe, const uint8_t* secret) {
        accumulate(stripe.bytes, secret);
    }
};

// The eight accumulators in one AVX-512 register; the same steps on all eight lanes at once. The
// zero-masked forms: GCC 12 warns about the plain ones' undefined inputs.
struct LanesAVX512 {
    __m512i all;

    __attribute__((target("avx512f"))) inline void load(const uint64_t* initial) { all = _mm512_load_si512(initial); }
    __attribute__((target("avx512f"))) inline void accumulate(const uint8_t* stripe, const uint8_t* secret) {
        __m512i data = _mm512_loadu_si512(stripe);
        asm("" : "+v"(data));
        accumulateData(data, secret);
    }
    // A stripe whose two halves lie apart.
    __attribute__((target("avx512f"))) inline void accumulateHalves(const uint8_t* first, const uint8_t* second,
                                                                    const uint8_t* secret) {
        __m512i data = _mm512_maskz_inserti64x4(
            0xFF, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second)), 1);
        asm("" : "+v"(data));
        accumulateData(data, secret);
    }
    __attribute__((target("avx512f"))) inline void accumulateData(__m512i data, const uint8_t* secret) {
        const __m512i dataKey = _mm512_xor_si512(data, _mm512_loadu_si512(secret));
        const __m512i product = _mm512_maskz_mul_epu32(
            0xFF, dataKey, _mm512_maskz_shuffle_epi32(0xFFFF, dataKey, _MM_PERM_ENUM(_MM_SHUFFLE(0, 3, 0, 1))));
        const __m512i swapped = _mm512_maskz_shuffle_epi32(0xFFFF, data, _MM_PERM_ENUM(_MM_SHUFFLE(1, 0, 3, 2)));
        all = _mm512_add_epi64(product, _mm512_add_epi64(all, swapped));
    }
    __attribute__((target("avx512f"))) inline void scramble(const uint8_t* secret) {
        const __m512i prime = _mm512_set1_epi32(int(XXH_PRIME32_1));
        const __m512i dataKey =
            _mm512_xor_si512(_mm512_xor_si512(all, _mm512_maskz_srli_epi64(0xFF, all, 47)), _mm512_loadu_si512(secret));
        const __m512i high = _mm512_maskz_mul_epu32(
            0xFF, _mm512_maskz_shuffle_epi32(0xFFFF, dataKey, _MM_PERM_ENUM(_MM_SHUFFLE(0, 3, 0, 1))), prime);
        all = _mm512_add_epi64(_mm512_maskz_mul_epu32(0xFF, dataKey, prime), _mm512_maskz_slli_epi64(0xFF, high, 32));
    }
    __attribute__((target("avx512f"))) inline void store(uint64_t* final) const { _mm512_store_si512(final, all); }

    // A stripe put together from several pieces in a register: a stripe stored in parts and
    // loaded whole at once would wait for the stores to reach the cache.
    struct Gathered {
        __m512i bytes;

        __attribute__((target("avx512f"))) Gathered() : bytes(_mm512_setzero_si512()) {}

        // Puts `count` bytes (at most 64 - `at`) at byte `at` of the stripe: a masked load from
        // `at` bytes before them, which reads nothing outside the mask.
        __attribute__((target("avx512f,avx512bw"))) inline void put(uint32_t at, const uint8_t* source,
                                                                    uint32_t count) {
            if (count == 0) {
                return;
            }
            const __mmask64 mask = (count >= 64 ? ~__mmask64(0) : (__mmask64(1) << count) - 1) << at;
            const auto from = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(source) - at);
            bytes = _mm512_mask_loadu_epi8(bytes, mask, from);
        }
    };
    __attribute__((target("avx512f"))) inline void accumulate(const Gathered& stripe, const uint8_t* secret) {
        accumulateData(stripe.bytes, secret);
    }
};

constexpr const uint8_t* ScrambleSecret = XXH3_kSecret + XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN;

// Adds stripe number `done` and scrambles after the last stripe of a block. Always inlined: left to
// the inliner, it took the AVX-512 steps in as calls where the scanning entry points flatten it.
template <class Lanes, class Stripe>
__attribute__((always_inline)) inline void addStripe(Lanes& acc, const Stripe& stripe, uint64_t done) {
    const uint32_t inBlock = uint32_t(done % StripesPerBlock);
    acc.accumulate(stripe, XXH3_kSecret + inBlock * XXH_SECRET_CONSUME_RATE);
    if (inBlock == StripesPerBlock - 1) {
        acc.scramble(ScrambleSecret);
    }
}

// The stripes of a sequence of `total` bytes, taken piece by piece in order; the last 64 bytes are
// added by `finish`.
template <class Lanes>
struct Walk {
    Lanes acc;
    // The stripes before the last byte, numbered from 0; stripe n takes the secret at 8 (n % 16).
    uint64_t stripes;
    uint64_t done = 0;
    typename Lanes::Gathered gathered;
    uint32_t held = 0;

    explicit Walk(uint64_t total) : stripes((total - 1) / StripeBytes) {
        XXH_ALIGN(64) uint64_t initial[XXH_ACC_NB] = XXH3_INIT_ACC;
        acc.load(initial);
    }

    // The next `left` bytes of the sequence; past the stripes they add nothing.
    inline void add(const uint8_t* bytes, uint32_t left) {
        if (done >= stripes) {
            return;
        }
        if (held != 0) {
            const uint32_t taken = std::min(left, StripeBytes - held);
            gathered.put(held, bytes, taken);
            held += taken;
            bytes += taken;
            left -= taken;
            if (held < StripeBytes) {
                return;
            }
            addStripe(acc, gathered, done++);
            held = 0;
        }
        // Single stripes up to a block's start, whole blocks, then single stripes again.
        const uint64_t inPiece = std::min<uint64_t>(left / StripeBytes, stripes - done);
        const uint8_t* end = bytes + inPiece * StripeBytes;
        while (done % StripesPerBlock != 0 && bytes < end) {
            addStripe(acc, bytes, done++);
            bytes += StripeBytes;
        }
        while (end - bytes >= StripeBytes * StripesPerBlock) {
            for (uint32_t n = 0; n < StripesPerBlock; n++) {
                acc.accumulate(bytes + n * StripeBytes, XXH3_kSecret + n * XXH_SECRET_CONSUME_RATE);
            }
            acc.scramble(ScrambleSecret);
            bytes += StripeBytes * StripesPerBlock;
            done += StripesPerBlock;
        }
        while (bytes < end) {
            addStripe(acc, bytes, done++);
            bytes += StripeBytes;
        }
        left -= uint32_t(inPiece * StripeBytes);
        if (left < StripeBytes) {
            gathered.put(0, bytes, left);
            held = left;
        }
    }

    // Adds the last 64 bytes, gathered from the back of `pieces` and, where those hold fewer, from
    // the back of the pieces before them, `earlier` (the nearest first), and merges: the hash of the
    // `total` bytes.
    inline uint64_t finish(const HashPiece* pieces, uint32_t count, const HashPiece* earlier, uint32_t earlierCount,
                           uint64_t total) {
        typename Lanes::Gathered last;
        uint32_t wanted = StripeBytes;
        // The back of a piece, in front of what is gathered so far.
        const auto takeBack = [&](const HashPiece& piece) __attribute__((always_inline)) {
            const uint32_t taken = std::min(piece.count, wanted);
            last.put(wanted - taken, piece.bytes + piece.count - taken, taken);
            wanted -= taken;
        };
        for (uint32_t i = count; i-- > 0 && wanted > 0;) {
            takeBack(pieces[i]);
        }
        for (uint32_t i = 0; i < earlierCount && wanted > 0; i++) {
            takeBack(earlier[i]);
        }
        acc.accumulate(last, XXH3_kSecret + XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN - XXH_SECRET_LASTACC_START);
        XXH_ALIGN(64) uint64_t final[XXH_ACC_NB];
        acc.store(final);
        return XXH3_mergeAccs(final, XXH3_kSecret + XXH_SECRET_MERGEACCS_START, total * XXH_PRIME64_1);
    }
};

template <class Lanes>
inline uint64_t hashPieces(const HashPiece* pieces, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        total += pieces[i].count;
    }
    Walk<Lanes> walk(total);
    for (uint32_t i = 0; i < count && walk.done < walk.stripes; i++) {
        walk.add(pieces[i].bytes, pieces[i].count);
    }
    return walk.finish(pieces, count, nullptr, 0, total);
}

template <class Lanes>
inline uint64_t hashRows(const PieceRows& rows, const HashPiece* pieces, uint32_t count) {
    uint64_t total = uint64_t(rows.parts) * rows.rows * rows.rowBytes;
    for (uint32_t i = 0; i < count; i++) {
        total += pieces[i].count;
    }
    Walk<Lanes> walk(total);
    for (uint32_t p = 0; p < rows.parts; p++) {
        const uint8_t* part = rows.part[p];
        uint32_t row = 0;
        // The next row's start in the part.
        uint32_t at = rows.start & rows.mask;
        const auto next = [&]() __attribute__((always_inline)) {
            const uint8_t* bytes = part + at;
            at = (at + rows.stride) & rows.mask;
            return bytes;
        };
        if (walk.held == 0 && (rows.rowBytes == StripeBytes || rows.rowBytes == StripeBytes / 2)) {
            // A row a stripe, or two rows a stripe put together in registers: single stripes up
            // to a block's start, whole blocks, then single stripes again.
            const uint32_t perStripe = rows.rowBytes == StripeBytes ? 1 : 2;
            const auto stripeAt = [&](const uint8_t* secret) __attribute__((always_inline)) {
                if (perStripe == 1) {
                    walk.acc.accumulate(next(), secret);
                } else {
                    const uint8_t* first = next();
                    walk.acc.accumulateHalves(first, next(), secret);
                }
            };
            const uint32_t stripes = rows.rows / perStripe;
            uint32_t stripe = 0;
            for (; stripe < stripes && walk.done % StripesPerBlock != 0; stripe++) {
                const uint32_t inBlock = uint32_t(walk.done % StripesPerBlock);
                stripeAt(XXH3_kSecret + inBlock * XXH_SECRET_CONSUME_RATE);
                if (inBlock == StripesPerBlock - 1) {
                    walk.acc.scramble(ScrambleSecret);
                }
                walk.done++;
            }
            for (; stripe + StripesPerBlock <= stripes; stripe += StripesPerBlock) {
#pragma GCC unroll 16
                for (uint32_t n = 0; n < StripesPerBlock; n++) {
                    stripeAt(XXH3_kSecret + n * XXH_SECRET_CONSUME_RATE);
                }
                walk.acc.scramble(ScrambleSecret);
                walk.done += StripesPerBlock;
            }
            for (; stripe < stripes; stripe++) {
                stripeAt(XXH3_kSecret + uint32_t(walk.done % StripesPerBlock) * XXH_SECRET_CONSUME_RATE);
                walk.done++;
            }
            row = stripes * perStripe;
        } else if (walk.held == 0 && rows.rowBytes % StripeBytes == 0) {
            // Whole stripes in every row.
            for (; row < rows.rows; row++) {
                const uint8_t* bytes = next();
                for (uint32_t inRow = 0; inRow < rows.rowBytes; inRow += StripeBytes) {
                    addStripe(walk.acc, bytes + inRow, walk.done++);
                }
            }
        }
        for (; row < rows.rows; row++) {
            walk.add(next(), rows.rowBytes);
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        walk.add(pieces[i].bytes, pieces[i].count);
    }
    // The last rows, the nearest first, as far as the pieces hold fewer than 64 bytes.
    uint64_t wanted = StripeBytes;
    for (uint32_t i = 0; i < count; i++) {
        wanted -= std::min<uint64_t>(wanted, pieces[i].count);
    }
    HashPiece earlier[StripeBytes];
    uint32_t earlierCount = 0;
    for (uint32_t p = rows.parts; p-- > 0 && wanted > 0;) {
        for (uint32_t row = rows.rows; row-- > 0 && wanted > 0;) {
            earlier[earlierCount++] = {rows.part[p] + ((rows.start + row * rows.stride) & rows.mask), rows.rowBytes};
            wanted -= std::min<uint64_t>(wanted, rows.rowBytes);
        }
    }
    return walk.finish(pieces, count, earlier, earlierCount, total);
}

// hashScanningValues over the chunks `texels` loads (valuescan::ContiguousBytes, RowPairs), a
// multiple of 64 bytes in all; `before` are the texels' last bytes, as pieces, the nearest first.
template <class Source>
__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni,avx512bitalg"), always_inline)) inline uint64_t
hashScanning(const Source& texels, uint32_t length, PiecesForValues more, void* context, const HashPiece* before,
             uint32_t beforeCount) {
    LanesAVX512 acc;
    {
        XXH_ALIGN(64) uint64_t initial[XXH_ACC_NB] = XXH3_INIT_ACC;
        acc.load(initial);
    }
    // The stripes go in as the scan's first passes load them, in order; any they do not load
    // whole and in order (none, as the scan stands) are added after it.
    const uint32_t stripes = length / StripeBytes;
    uint32_t added = 0;
    const auto addData = [&](__m512i values) __attribute__((always_inline, target("avx512f"))) {
        const uint32_t inBlock = added % StripesPerBlock;
        acc.accumulateData(values, XXH3_kSecret + inBlock * XXH_SECRET_CONSUME_RATE);
        if (inBlock == StripesPerBlock - 1) {
            acc.scramble(ScrambleSecret);
        }
        added++;
    };
    const auto visit = [&](uint32_t at, __m512i values) __attribute__((always_inline, target("avx512f"))) {
        if (at == added * StripeBytes) {
            addData(values);
        }
    };
    uint64_t set[4] = {};
    valuescan::scanValuesGFNI(texels, length, set, visit);
    while (added < stripes) {
        addData(texels.load(added * StripeBytes));
    }
    HashPiece pieces[MaxPiecesForValues];
    const uint32_t count = more(context, set, pieces);
    uint64_t total = length;
    for (uint32_t i = 0; i < count; i++) {
        total += pieces[i].count;
    }
    // The texels' stripes all end before the last byte, which the pieces hold.
    Walk<LanesAVX512> walk(total);
    walk.acc = acc;
    walk.done = stripes;
    for (uint32_t i = 0; i < count && walk.done < walk.stripes; i++) {
        walk.add(pieces[i].bytes, pieces[i].count);
    }
    return walk.finish(pieces, count, before, beforeCount, total);
}

} // namespace

bool canHashPiecesLong() { return __builtin_cpu_supports("avx2") != 0; }

bool piecesHashKeepsPace() {
    return canHashPiecesLong() && (__builtin_cpu_supports("avx512bw") != 0 || __builtin_cpu_supports("avx512f") == 0);
}

__attribute__((target("avx2"), flatten, aligned(64))) uint64_t hashPiecesAVX2(const HashPiece* pieces, uint32_t count) {
    return hashPieces<LanesAVX2>(pieces, count);
}

__attribute__((target("avx512f,avx512bw"), flatten, aligned(64))) uint64_t hashPiecesAVX512(const HashPiece* pieces,
                                                                                            uint32_t count) {
    return hashPieces<LanesAVX512>(pieces, count);
}

uint64_t hashPiecesLong(const HashPiece* pieces, uint32_t count) {
    return __builtin_cpu_supports("avx512bw") ? hashPiecesAVX512(pieces, count) : hashPiecesAVX2(pieces, count);
}

bool canHashScanningValues() {
    return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0 &&
           __builtin_cpu_supports("gfni") != 0 && __builtin_cpu_supports("avx512bitalg") != 0;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni,avx512bitalg"), flatten, aligned(64))) uint64_t
hashScanningValues(const uint8_t* texels, uint32_t length, PiecesForValues more, void* context) {
    const HashPiece before = {texels, length};
    return hashScanning(valuescan::ContiguousBytes{texels}, length, more, context, &before, 1);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,gfni,avx512bitalg"), flatten, aligned(64))) uint64_t
hashScanningRowPairs(const uint8_t* first, uint32_t stride, uint32_t pairs, PiecesForValues more, void* context) {
    // The last two rows, the nearest first, for a last stripe that reaches into them.
    const uint8_t* last = first + (2 * pairs - 1) * stride;
    const HashPiece before[2] = {{last, 32}, {last - stride, 32}};
    return hashScanning(valuescan::RowPairs{first, stride}, 64 * pairs, more, context, before, 2);
}

__attribute__((target("avx2"), flatten, aligned(64))) uint64_t hashRowsAVX2(const PieceRows& rows,
                                                                            const HashPiece* pieces, uint32_t count) {
    return hashRows<LanesAVX2>(rows, pieces, count);
}

__attribute__((target("avx512f,avx512bw"), flatten, aligned(64))) uint64_t
hashRowsAVX512(const PieceRows& rows, const HashPiece* pieces, uint32_t count) {
    return hashRows<LanesAVX512>(rows, pieces, count);
}

uint64_t hashRowsLong(const PieceRows& rows, const HashPiece* pieces, uint32_t count) {
    return __builtin_cpu_supports("avx512bw") ? hashRowsAVX512(rows, pieces, count) : hashRowsAVX2(rows, pieces, count);
}

} // namespace Vexil::detail
