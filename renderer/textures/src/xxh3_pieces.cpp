// The long-input XXH3 over pieces. Its input is cut into 64-byte stripes, each added into eight
// 64-bit accumulators with the secret at 8 bytes per stripe into its block of 16 stripes, and the
// accumulators are scrambled after every block; the stripes end before the last byte, and the last
// 64 bytes are then added once more with a secret of their own. Here the stripes come from a walk
// over the pieces, and the accumulators stay in two AVX2 registers throughout (the steps are
// xxhash's AVX2 ones; its default secret and final merge are taken from its header).

#include "xxh3_pieces.h"

#include "byte_moves.h"

#include <immintrin.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

namespace Vexil::detail {

namespace {

constexpr uint32_t StripeBytes = XXH_STRIPE_LEN;
constexpr uint32_t StripesPerBlock = (XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN) / XXH_SECRET_CONSUME_RATE;

struct Accumulators {
    __m256i low;
    __m256i high;
};

// acc += swap(data) + lo32(data ^ key) * hi32(data ^ key), per 64-bit lane.
__attribute__((target("avx2"), always_inline)) inline __m256i accumulateHalf(__m256i acc, const uint8_t* input,
                                                                             const uint8_t* secret) {
    __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
    // One load of the data: folded into both its uses, it would be loaded twice.
    asm("" : "+x"(data));
    const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(secret));
    const __m256i dataKey = _mm256_xor_si256(data, key);
    const __m256i product = _mm256_mul_epu32(dataKey, _mm256_shuffle_epi32(dataKey, _MM_SHUFFLE(0, 3, 0, 1)));
    return _mm256_add_epi64(product, _mm256_add_epi64(acc, _mm256_shuffle_epi32(data, _MM_SHUFFLE(1, 0, 3, 2))));
}

__attribute__((target("avx2"), always_inline)) inline void accumulate(Accumulators& acc, const uint8_t* stripe,
                                                                      const uint8_t* secret) {
    acc.low = accumulateHalf(acc.low, stripe, secret);
    acc.high = accumulateHalf(acc.high, stripe + 32, secret + 32);
}

// acc = (acc ^ (acc >> 47) ^ key) * PRIME32_1, per 64-bit lane.
__attribute__((target("avx2"), always_inline)) inline __m256i scrambleHalf(__m256i acc, const uint8_t* secret) {
    const __m256i prime = _mm256_set1_epi32(int(XXH_PRIME32_1));
    const __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(secret));
    const __m256i dataKey = _mm256_xor_si256(_mm256_xor_si256(acc, _mm256_srli_epi64(acc, 47)), key);
    const __m256i high = _mm256_mul_epu32(_mm256_shuffle_epi32(dataKey, _MM_SHUFFLE(0, 3, 0, 1)), prime);
    return _mm256_add_epi64(_mm256_mul_epu32(dataKey, prime), _mm256_slli_epi64(high, 32));
}

__attribute__((target("avx2"), always_inline)) inline void scramble(Accumulators& acc) {
    const uint8_t* secret = XXH3_kSecret + XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN;
    acc.low = scrambleHalf(acc.low, secret);
    acc.high = scrambleHalf(acc.high, secret + 32);
}

// Adds stripe number `done` and scrambles after the last stripe of a block.
__attribute__((target("avx2"), always_inline)) inline void addStripe(Accumulators& acc, const uint8_t* stripe,
                                                                     uint64_t done) {
    const uint32_t inBlock = uint32_t(done % StripesPerBlock);
    accumulate(acc, stripe, XXH3_kSecret + inBlock * XXH_SECRET_CONSUME_RATE);
    if (inBlock == StripesPerBlock - 1) {
        scramble(acc);
    }
}

} // namespace

bool canHashPiecesLong() { return __builtin_cpu_supports("avx2") != 0; }

bool piecesHashKeepsPace() { return canHashPiecesLong() && __builtin_cpu_supports("avx512f") == 0; }

__attribute__((target("avx2"))) uint64_t hashPiecesLong(const HashPiece* pieces, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        total += pieces[i].count;
    }
    XXH_ALIGN(64) uint64_t initial[XXH_ACC_NB] = XXH3_INIT_ACC;
    Accumulators acc = {_mm256_load_si256(reinterpret_cast<const __m256i*>(initial)),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(initial + 4))};
    // The stripes before the last byte, numbered from 0; stripe n takes the secret at 8 (n % 16).
    const uint64_t stripes = (total - 1) / StripeBytes;
    uint64_t done = 0;
    alignas(64) uint8_t gathered[StripeBytes];
    uint32_t held = 0;
    for (uint32_t i = 0; i < count && done < stripes; i++) {
        const uint8_t* bytes = pieces[i].bytes;
        uint32_t left = pieces[i].count;
        if (held != 0) {
            const uint32_t taken = std::min(left, StripeBytes - held);
            copyUpTo64(gathered + held, bytes, taken);
            held += taken;
            bytes += taken;
            left -= taken;
            if (held < StripeBytes) {
                continue;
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
                accumulate(acc, bytes + n * StripeBytes, XXH3_kSecret + n * XXH_SECRET_CONSUME_RATE);
            }
            scramble(acc);
            bytes += StripeBytes * StripesPerBlock;
            done += StripesPerBlock;
        }
        while (bytes < end) {
            addStripe(acc, bytes, done++);
            bytes += StripeBytes;
        }
        left -= uint32_t(inPiece * StripeBytes);
        if (left < StripeBytes) {
            copyUpTo64(gathered, bytes, left);
            held = left;
        }
    }
    // The last 64 bytes, gathered from the back.
    alignas(64) uint8_t last[StripeBytes];
    uint32_t wanted = StripeBytes;
    for (uint32_t i = count; i-- > 0 && wanted > 0;) {
        const uint32_t taken = std::min(pieces[i].count, wanted);
        copyUpTo64(last + wanted - taken, pieces[i].bytes + pieces[i].count - taken, taken);
        wanted -= taken;
    }
    accumulate(acc, last, XXH3_kSecret + XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN - XXH_SECRET_LASTACC_START);
    XXH_ALIGN(64) uint64_t final[XXH_ACC_NB];
    _mm256_store_si256(reinterpret_cast<__m256i*>(final), acc.low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(final + 4), acc.high);
    return XXH3_mergeAccs(final, XXH3_kSecret + XXH_SECRET_MERGEACCS_START, total * XXH_PRIME64_1);
}

} // namespace Vexil::detail
