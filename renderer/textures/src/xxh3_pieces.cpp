// The long-input XXH3 over pieces. Its input is cut into 64-byte stripes, each added into eight
// accumulators with the secret at 8 bytes per stripe into its block of 16 stripes, and the
// accumulators are scrambled after every block; the stripes end before the last byte, and the last
// 64 bytes are then added once more with a secret of their own. Here the stripes come from a
// walk over the pieces, with the accumulate and scramble steps of xxhash itself compiled for AVX2
// and AVX-512 (as its own run-time dispatch does), so the values are XXH3's.

#include "xxh3_pieces.h"

#include <immintrin.h>

// GCC 12 takes the undefined first operand of some AVX-512 intrinsics in xxhash's code for an
// uninitialised value, where those steps are inlined into this file's functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define XXH_INLINE_ALL
#define XXH_X86DISPATCH
#define XXH_DISPATCH_AVX2 1
#define XXH_DISPATCH_AVX512 1
#define XXH_TARGET_AVX2 __attribute__((__target__("avx2")))
#define XXH_TARGET_AVX512 __attribute__((__target__("avx512f")))
#include <xxhash.h>

#include <cstring>

namespace Vexil::detail {

namespace {

constexpr uint32_t StripeBytes = XXH_STRIPE_LEN;
constexpr uint32_t StripesPerBlock = (XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN) / XXH_SECRET_CONSUME_RATE;

XXH_FORCE_INLINE uint64_t hashPieces(const HashPiece* pieces, uint32_t count, XXH3_f_accumulate_512 accumulate,
                                     XXH3_f_scrambleAcc scramble) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) {
        total += pieces[i].count;
    }
    const uint8_t* secret = XXH3_kSecret;
    XXH_ALIGN(64) uint64_t acc[XXH_ACC_NB] = XXH3_INIT_ACC;
    // The stripes before the last byte, numbered from 0; stripe n takes the secret at 8 (n % 16).
    const uint64_t stripes = (total - 1) / StripeBytes;
    uint64_t done = 0;
    const auto add = [&](const uint8_t* stripe) {
        const uint32_t inBlock = uint32_t(done % StripesPerBlock);
        accumulate(acc, stripe, secret + inBlock * XXH_SECRET_CONSUME_RATE);
        done++;
        if (inBlock == StripesPerBlock - 1) {
            scramble(acc, secret + XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN);
        }
    };
    alignas(64) uint8_t gathered[StripeBytes];
    uint32_t held = 0;
    for (uint32_t i = 0; i < count && done < stripes; i++) {
        const uint8_t* bytes = pieces[i].bytes;
        uint32_t left = pieces[i].count;
        if (held != 0) {
            const uint32_t taken = left < StripeBytes - held ? left : StripeBytes - held;
            std::memcpy(gathered + held, bytes, taken);
            held += taken;
            bytes += taken;
            left -= taken;
            if (held < StripeBytes) {
                continue;
            }
            add(gathered);
            held = 0;
        }
        while (left >= StripeBytes && done < stripes) {
            add(bytes);
            bytes += StripeBytes;
            left -= StripeBytes;
        }
        std::memcpy(gathered, bytes, left);
        held = left;
    }
    // The last 64 bytes, gathered from the back.
    alignas(64) uint8_t last[StripeBytes];
    uint32_t wanted = StripeBytes;
    for (uint32_t i = count; i-- > 0 && wanted > 0;) {
        const uint32_t taken = pieces[i].count < wanted ? pieces[i].count : wanted;
        std::memcpy(last + wanted - taken, pieces[i].bytes + pieces[i].count - taken, taken);
        wanted -= taken;
    }
    accumulate(acc, last, secret + XXH_SECRET_DEFAULT_SIZE - XXH_STRIPE_LEN - XXH_SECRET_LASTACC_START);
    return XXH3_mergeAccs(acc, secret + XXH_SECRET_MERGEACCS_START, total * XXH_PRIME64_1);
}

XXH_TARGET_AVX2 uint64_t hashPiecesAVX2(const HashPiece* pieces, uint32_t count) {
    return hashPieces(pieces, count, XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2);
}

XXH_TARGET_AVX512 uint64_t hashPiecesAVX512(const HashPiece* pieces, uint32_t count) {
    return hashPieces(pieces, count, XXH3_accumulate_512_avx512, XXH3_scrambleAcc_avx512);
}

} // namespace

bool canHashPiecesLong() { return __builtin_cpu_supports("avx2") != 0; }

uint64_t hashPiecesLong(const HashPiece* pieces, uint32_t count) {
    if (__builtin_cpu_supports("avx512f")) {
        return hashPiecesAVX512(pieces, count);
    }
    return hashPiecesAVX2(pieces, count);
}

} // namespace Vexil::detail

#pragma GCC diagnostic pop
