// CRC-32 by folding. The bytes are taken as one long polynomial over GF(2); four 512-bit
// accumulators each hold a 64-byte column of it, and every step multiplies them (carry-less) by
// x to the power of the 2048 bits they move forward, reduced modulo the CRC polynomial, and adds
// the next 256 bytes. That keeps the value of the whole message modulo the polynomial, so at the
// end the 256 bytes of the accumulators stand in for everything read so far and an ordinary CRC
// of them, followed by the bytes left over, gives the message's CRC. Bits are in the zip
// format's reflected order throughout, which is why the constants are bit-reversed and shifted.
//
// The wide path needs AVX-512 with 512-bit carry-less multiplication, checked at each call;
// elsewhere libdeflate's CRC-32 (itself carry-less where the processor allows) does the work.

#include "crc32.h"

#include <immintrin.h>
#include <libdeflate.h>

#include <cstring>

namespace archive::detail {

namespace {

constexpr std::uint32_t reflected_polynomial = 0xEDB88320u;

// x^degree modulo the CRC polynomial, bit-reflected.
constexpr std::uint32_t x_power_mod(unsigned degree) {
    std::uint32_t r = 0x80000000u; // x^0
    for (unsigned i = 0; i < degree; ++i) {
        r = (r >> 1) ^ ((r & 1u) != 0 ? reflected_polynomial : 0u);
    }
    return r;
}

// Folding a 128-bit lane forward by `distance` bits: its low quadword (the earlier bits) is
// multiplied by x^(distance + 32), its high one by x^(distance - 32), both shifted for the
// reflected product.
constexpr std::uint64_t fold_low(unsigned distance) { return std::uint64_t{x_power_mod(distance + 32)} << 1; }
constexpr std::uint64_t fold_high(unsigned distance) { return std::uint64_t{x_power_mod(distance - 32)} << 1; }
static_assert(fold_low(512) == 0x154442bd4u && fold_high(512) == 0x1c6e41596u,
              "the published four-lane folding constants");

constexpr std::size_t block = 256; // four accumulators of 64 bytes
constexpr unsigned block_bits = 2048;
constexpr std::size_t near_prefetch = 4096;
constexpr std::size_t far_prefetch = 12288;

bool has_wide_folding() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq"); }

#define ARCHIVE_WIDE __attribute__((target("avx512f,vpclmulqdq"), always_inline)) inline

ARCHIVE_WIDE __m512i wide_load(std::uint8_t* to, const std::uint8_t* from, std::size_t at, bool copy) {
    const __m512i v = _mm512_loadu_si512(from + at);
    if (copy) {
        _mm512_storeu_si512(to + at, v);
    }
    return v;
}

// a times x^2048, reduced to 96 bits per lane, plus the next 64 bytes.
ARCHIVE_WIDE __m512i wide_fold(__m512i a, __m512i k, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), next,
                                     0x96);
}

// The running value after `count` bytes (at least one block, a whole number of them), from
// `crc`; copies them to `to` too when asked.
template <bool Copy>
__attribute__((target("avx512f,vpclmulqdq"))) std::uint32_t fold_blocks(std::uint32_t crc, std::uint8_t* to,
                                                                        const std::uint8_t* from, std::size_t count) {
    constexpr auto low = static_cast<long long>(fold_low(block_bits));
    constexpr auto high = static_cast<long long>(fold_high(block_bits));
    const __m512i k = _mm512_set_epi64(high, low, high, low, high, low, high, low);
    if (Copy) {
        // The loop below asks for lines as far ahead as it prefetches; the ones before that
        // distance are asked for here, all at once.
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from);
        for (std::size_t line = block; line < near_prefetch + block; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(start + line), _MM_HINT_T0);
        }
        for (std::size_t line = near_prefetch + block; line < far_prefetch + block; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(start + line), _MM_HINT_T1);
        }
    }
    __m512i a0 = wide_load(to, from, 0, Copy);
    __m512i a1 = wide_load(to, from, 64, Copy);
    __m512i a2 = wide_load(to, from, 128, Copy);
    __m512i a3 = wide_load(to, from, 192, Copy);
    // The running value enters as the message's first 32 bits added in.
    a0 = _mm512_xor_si512(a0, _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    for (std::size_t at = block; at < count; at += block) {
        if (Copy) {
            // A copy reads memory that is rarely cached (a mapped pack), and the carry-less
            // multiplies fill the processor's reorder window before enough of its loads are in
            // flight: the lines are asked for ahead, into the second-level cache 12 KiB ahead
            // and from there into the first 4 KiB ahead. A prefetch past the end of the source
            // never faults; the addresses are formed as integers.
            const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(from) + at;
            for (std::size_t line = 0; line < block; line += 64) {
                _mm_prefetch(reinterpret_cast<const char*>(ahead + near_prefetch + line), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(ahead + far_prefetch + line), _MM_HINT_T1);
            }
        }
        a0 = wide_fold(a0, k, wide_load(to, from, at, Copy));
        a1 = wide_fold(a1, k, wide_load(to, from, at + 64, Copy));
        a2 = wide_fold(a2, k, wide_load(to, from, at + 128, Copy));
        a3 = wide_fold(a3, k, wide_load(to, from, at + 192, Copy));
    }
    alignas(64) std::uint8_t rest[block];
    _mm512_store_si512(rest, a0);
    _mm512_store_si512(rest + 64, a1);
    _mm512_store_si512(rest + 128, a2);
    _mm512_store_si512(rest + 192, a3);
    // The accumulators as a message of their own, from a zero state.
    return static_cast<std::uint32_t>(libdeflate_crc32(0xFFFFFFFFu, rest, block));
}

#undef ARCHIVE_WIDE

} // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    if (count >= 2 * block && has_wide_folding()) {
        const std::size_t whole = count - count % block;
        crc = fold_blocks<false>(crc, nullptr, bytes, whole);
        bytes += whole;
        count -= whole;
    }
    return static_cast<std::uint32_t>(libdeflate_crc32(crc, bytes, count));
}

std::uint32_t crc32_copy(std::uint32_t crc, std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count >= 2 * block && has_wide_folding()) {
        const std::size_t whole = count - count % block;
        crc = fold_blocks<true>(crc, to, from, whole);
        to += whole;
        from += whole;
        count -= whole;
        std::memcpy(to, from, count);
        return static_cast<std::uint32_t>(libdeflate_crc32(crc, to, count));
    }
    // In pieces that stay in the first-level cache between the copy and the check.
    constexpr std::size_t piece = 16 * 1024;
    while (count > 0) {
        const std::size_t n = count < piece ? count : piece;
        std::memcpy(to, from, n);
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, to, n));
        to += n;
        from += n;
        count -= n;
    }
    return crc;
}

} // namespace archive::detail
