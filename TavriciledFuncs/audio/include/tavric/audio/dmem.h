#pragma once
// Reads and writes of `dmem` at console addresses, every address taken AND 0xFFF. A halfword or
// word at an unaligned address is its bytes in console order, wrapping at the end of DMEM.
// Called on the SP Task Thread.

#include <cstdint>
#include <cstring>

#include "tavric/audio/asp_main.h"
#include "tavric/audio/rsp_vector.h"
#include "tavric/rdram.h"

namespace tavric::audio {

inline constexpr uint32_t dmem_size = 0x1000;
inline constexpr uint32_t dmem_mask = dmem_size - 1;

inline uint8_t dmem_read_u8(uint32_t a) { return dmem[rdram::byte_offset(a & dmem_mask)]; }
inline void dmem_write_u8(uint32_t a, uint8_t v) { dmem[rdram::byte_offset(a & dmem_mask)] = v; }

inline uint16_t dmem_read_u16(uint32_t a) {
    if ((a & 1u) == 0) {
        uint16_t v;
        std::memcpy(&v, dmem + rdram::halfword_offset(a & dmem_mask), 2);
        return v;
    }
    return static_cast<uint16_t>((dmem_read_u8(a) << 8) | dmem_read_u8(a + 1));
}
inline int16_t dmem_read_s16(uint32_t a) { return static_cast<int16_t>(dmem_read_u16(a)); }
inline void dmem_write_u16(uint32_t a, uint16_t v) {
    if ((a & 1u) == 0) {
        std::memcpy(dmem + rdram::halfword_offset(a & dmem_mask), &v, 2);
        return;
    }
    dmem_write_u8(a, static_cast<uint8_t>(v >> 8));
    dmem_write_u8(a + 1, static_cast<uint8_t>(v));
}

inline uint32_t dmem_read_u32(uint32_t a) {
    if ((a & 3u) == 0) {
        uint32_t v;
        std::memcpy(&v, dmem + (a & dmem_mask), 4);
        return v;
    }
    return (uint32_t{dmem_read_u16(a)} << 16) | dmem_read_u16(a + 2);
}
inline void dmem_write_u32(uint32_t a, uint32_t v) {
    if ((a & 3u) == 0) {
        std::memcpy(dmem + (a & dmem_mask), &v, 4);
        return;
    }
    dmem_write_u16(a, static_cast<uint16_t>(v >> 16));
    dmem_write_u16(a + 2, static_cast<uint16_t>(v));
}

namespace detail {

// Host halfword pairs are swapped inside each word by the byte rules.
inline __m128i swap_halfword_pairs(__m128i x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1); }

// The four halfwords from `a` on in lanes 0-3, for an even address whose eight bytes lie inside
// DMEM without wrapping; false otherwise. At a word boundary they are one pair-swapped quad; two
// bytes past one they are host halfwords 0, 3, 2 and 5 from two bytes back.
inline bool load_quad_fast(uint32_t a, __m128i& out) {
    const uint32_t m = a & dmem_mask;
    if ((m & 3u) == 0 && m <= dmem_size - 8) {
        out = _mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dmem + m)), 0xB1);
        return true;
    }
    if ((m & 3u) == 2 && m <= dmem_size - 14) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dmem + m - 2));
        out = _mm_insert_epi16(_mm_shufflelo_epi16(x, 0x2C), _mm_extract_epi16(x, 5), 3);
        return true;
    }
    return false;
}

} // namespace detail

// The eight halfwords from `a` on, element 0 at `a`. Buffers are read whole at any address.
inline Vec dmem_load_vec(uint32_t a) {
    const uint32_t m = a & dmem_mask;
    if ((m & 3u) == 0 && m <= dmem_size - 16) {
        return {detail::swap_halfword_pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dmem + m)))};
    }
    int16_t e[8];
    for (unsigned i = 0; i < 8; ++i) {
        e[i] = dmem_read_s16(a + 2 * i);
    }
    return vfrom(e);
}
inline void dmem_store_vec(uint32_t a, Vec x) {
    const uint32_t m = a & dmem_mask;
    if ((m & 3u) == 0 && m <= dmem_size - 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dmem + m), detail::swap_halfword_pairs(x.v));
        return;
    }
    int16_t e[8];
    vto(x, e);
    for (unsigned i = 0; i < 8; ++i) {
        dmem_write_u16(a + 2 * i, static_cast<uint16_t>(e[i]));
    }
}

namespace detail {

// The general case of dmem_load_quads: halfword by halfword, at odd addresses and across the end.
[[gnu::noinline]] inline Vec load_quads_slow(uint32_t low, uint32_t high) {
    return {_mm_setr_epi16(dmem_read_s16(low), dmem_read_s16(low + 2), dmem_read_s16(low + 4), dmem_read_s16(low + 6),
                           dmem_read_s16(high), dmem_read_s16(high + 2), dmem_read_s16(high + 4),
                           dmem_read_s16(high + 6))};
}

} // namespace detail

// Two 8-byte loads (LDV): the four halfwords from `low` on into elements 0-3 and the four from
// `high` on into elements 4-7, at any addresses.
[[gnu::always_inline]] inline Vec dmem_load_quads(uint32_t low, uint32_t high) {
    __m128i l, h;
    if (detail::load_quad_fast(low, l) && detail::load_quad_fast(high, h)) {
        return {_mm_unpacklo_epi64(l, h)};
    }
    return detail::load_quads_slow(low, high);
}

} // namespace tavric::audio
