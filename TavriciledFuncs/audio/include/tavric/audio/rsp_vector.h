#pragma once
// The signal processor's vector unit as the audio microcode uses it: eight signed 16-bit lanes per
// register, a 48-bit accumulator per lane and the compare flags.
//
// Host layout: a register is one SSE2 value with element i in 16-bit lane i. The accumulator keeps
// each lane's bits 47..16 as one signed 32-bit value (`hm_low` holds lanes 0-3, `hm_high` lanes
// 4-7) and bits 15..0 in `low`; 32-bit wrap-around of bits 47..16 is exactly the 48-bit wrap of
// the hardware, so the high and middle slices are never stored apart. A multiply-accumulate adds
// a 32-bit product either at bit 0 (carrying out of `low` into bits 47..16) or at bit 16.
//
// Operand roles follow the instruction names: in `vmudm(acc, s, t)` s is signed and t unsigned,
// in `vmudn` / `vmadn` s is unsigned and t signed. Every operation returns the destination
// register's new value. Nothing here sets VCO or VCE: the microcode has no instruction that does.

#include <emmintrin.h>

#include <cstdint>

namespace tavric::audio {

struct Vec {
    __m128i v;
};

struct Accumulator {
    __m128i low = _mm_setzero_si128();     // bits 15..0
    __m128i hm_low = _mm_setzero_si128();  // bits 47..16 of lanes 0-3, signed 32-bit
    __m128i hm_high = _mm_setzero_si128(); // bits 47..16 of lanes 4-7, signed 32-bit
};

// VCO: carry bits 0-7, not-equal bits 8-15. VCC: compare bits 0-7, clip bits 8-15. VCE: 8 bits.
struct VectorFlags {
    uint16_t vco = 0;
    uint16_t vcc = 0;
    uint8_t vce = 0;
};

enum class AccSlice { high, middle, low };

// ---------------------------------------------------------------------------------------------
// Building and reading registers

inline Vec vzero() { return {_mm_setzero_si128()}; }
inline Vec vsplat(int16_t x) { return {_mm_set1_epi16(x)}; }
inline Vec vsplat_u(uint16_t x) { return vsplat(static_cast<int16_t>(x)); }
inline Vec vfrom(const int16_t (&e)[8]) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(e))}; }
inline void vto(Vec x, int16_t (&e)[8]) { _mm_storeu_si128(reinterpret_cast<__m128i*>(e), x.v); }
inline int16_t velement(Vec x, unsigned i) {
    int16_t e[8];
    vto(x, e);
    return e[i & 7];
}

// Element selectors of the second operand.
template <unsigned E>
inline Vec vbroadcast(Vec x) {
    static_assert(E < 8);
    if constexpr (E < 4) {
        const __m128i q = _mm_shufflelo_epi16(x.v, E * 0x55);
        return {_mm_unpacklo_epi64(q, q)};
    } else {
        const __m128i q = _mm_shufflehi_epi16(x.v, (E - 4) * 0x55);
        return {_mm_unpackhi_epi64(q, q)};
    }
}
// Elements (1,1,3,3,5,5,7,7).
inline Vec vsel_odd_pairs(Vec x) { return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(x.v, 0xF5), 0xF5)}; }
// Elements (2,2,2,2,6,6,6,6).
inline Vec vsel_half2(Vec x) { return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(x.v, 0xAA), 0xAA)}; }
// Elements (0,0,0,0,4,4,4,4).
inline Vec vsel_half0(Vec x) { return {_mm_shufflehi_epi16(_mm_shufflelo_epi16(x.v, 0x00), 0x00)}; }

namespace detail {

// Sign-extends the 16-bit lanes 0-3 / 4-7 of x to 32 bits.
inline __m128i widen_low(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
inline __m128i widen_high(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }

// 32-bit lanes of the product whose low and high halves are given.
inline __m128i join_low(__m128i lo, __m128i hi) { return _mm_unpacklo_epi16(lo, hi); }
inline __m128i join_high(__m128i lo, __m128i hi) { return _mm_unpackhi_epi16(lo, hi); }

// High halves of exact 16 x 16 products by operand signedness.
inline __m128i mulhi_ss(__m128i s, __m128i t) { return _mm_mulhi_epi16(s, t); }
inline __m128i mulhi_su(__m128i s, __m128i t) {
    return _mm_add_epi16(_mm_mulhi_epi16(s, t), _mm_and_si128(s, _mm_srai_epi16(t, 15)));
}
inline __m128i mulhi_us(__m128i s, __m128i t) { return mulhi_su(t, s); }

// clamp16 of bits 47..16.
inline __m128i clamp_hm(const Accumulator& a) { return _mm_packs_epi32(a.hm_low, a.hm_high); }

// The low slice when bits 47..16 fit in a signed 16-bit value, else 0 (negative) or 0xFFFF.
inline __m128i low_or_clamp(const Accumulator& a) {
    const __m128i max16 = _mm_set1_epi32(32767);
    const __m128i min16 = _mm_set1_epi32(-32768);
    const __m128i over = _mm_packs_epi32(_mm_cmpgt_epi32(a.hm_low, max16), _mm_cmpgt_epi32(a.hm_high, max16));
    const __m128i under = _mm_packs_epi32(_mm_cmplt_epi32(a.hm_low, min16), _mm_cmplt_epi32(a.hm_high, min16));
    return _mm_or_si128(_mm_andnot_si128(_mm_or_si128(over, under), a.low), over);
}

// Adds at bit 0 a value whose bits 15..0 are `lo` and whose bits 47..16 are (hm_l, hm_h).
inline void add_at_bit0(Accumulator& a, __m128i lo, __m128i hm_l, __m128i hm_h) {
    const __m128i sum = _mm_add_epi16(a.low, lo);
    // A lane carried exactly when the saturating unsigned sum differs from the wrapped one.
    const __m128i no_carry = _mm_cmpeq_epi16(_mm_adds_epu16(a.low, lo), sum);
    const __m128i carry = _mm_andnot_si128(no_carry, _mm_set1_epi16(1));
    a.low = sum;
    a.hm_low = _mm_add_epi32(a.hm_low, _mm_add_epi32(hm_l, _mm_unpacklo_epi16(carry, _mm_setzero_si128())));
    a.hm_high = _mm_add_epi32(a.hm_high, _mm_add_epi32(hm_h, _mm_unpackhi_epi16(carry, _mm_setzero_si128())));
}

// A 32-bit product given by its 16-bit halves, set or added at bit 0.
inline void set_product(Accumulator& a, __m128i lo, __m128i hi) {
    a.low = lo;
    a.hm_low = widen_low(hi);
    a.hm_high = widen_high(hi);
}
inline void add_product(Accumulator& a, __m128i lo, __m128i hi) { add_at_bit0(a, lo, widen_low(hi), widen_high(hi)); }

// 2·s·t (both signed) as low slice and bits 47..16.
struct Doubled {
    __m128i lo, hm_l, hm_h;
};
inline Doubled doubled_product(__m128i s, __m128i t) {
    const __m128i lo = _mm_mullo_epi16(s, t);
    const __m128i hi = _mm_mulhi_epi16(s, t);
    // Bits 47..16 of 2p are bits 46..15 of p; p itself fits in 32 bits.
    return {_mm_slli_epi16(lo, 1), _mm_srai_epi32(join_low(lo, hi), 15), _mm_srai_epi32(join_high(lo, hi), 15)};
}

inline __m128i lane_bits(unsigned bits) {
    const __m128i b = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i m = _mm_and_si128(_mm_set1_epi16(static_cast<int16_t>(bits & 0xFF)), b);
    return _mm_cmpeq_epi16(m, b); // all ones where the lane's bit is set
}
inline unsigned lane_mask(__m128i m) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(m, _mm_setzero_si128()))) & 0xFF;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// Multiplies

// ACC = 2·s·t + 0x8000; result clamp16(ACC >> 16).
inline Vec vmulf(Accumulator& a, Vec s, Vec t) {
    const detail::Doubled p = detail::doubled_product(s.v, t.v);
    // Adding 0x8000 flips bit 15 of the low slice and carries where that bit was set.
    const __m128i carry = _mm_srli_epi16(p.lo, 15);
    a.low = _mm_xor_si128(p.lo, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    a.hm_low = _mm_add_epi32(p.hm_l, _mm_unpacklo_epi16(carry, _mm_setzero_si128()));
    a.hm_high = _mm_add_epi32(p.hm_h, _mm_unpackhi_epi16(carry, _mm_setzero_si128()));
    return {detail::clamp_hm(a)};
}

// The result of vmulf alone, for sequences that set the whole accumulator again before they read
// it: clamp16((2·s·t + 0x8000) >> 16) = clamp16(2·(p >> 16) + ((p AND 0xFFFF) + 0x4000) >> 15)
// for the product p, where only 2·(p >> 16) = 32768 (both factors -32768) leaves 16 bits, and
// saturating adds clamp it exactly.
inline Vec vmulf_result(Vec s, Vec t) {
    const __m128i hi = _mm_mulhi_epi16(s.v, t.v);
    const __m128i rounding =
        _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(s.v, t.v), 14), _mm_set1_epi16(1)), 1);
    return {_mm_adds_epi16(_mm_adds_epi16(hi, hi), rounding)};
}

// The result of vmulf(a, b) followed by vmacf(c, d), for sequences that set the whole
// accumulator again before they read it: clamp16((2·a·b + 0x8000 + 2·c·d) >> 16). The pair sum
// s = a·b + c·d is one multiply-add; it leaves 32 bits only as 2^31 (all four factors -32768),
// which wraps to the one value s cannot otherwise take, and then the result is 32767.
inline Vec vmulf_vmacf_result(Vec a, Vec b, Vec c, Vec d) {
    const __m128i sum_low = _mm_madd_epi16(_mm_unpacklo_epi16(a.v, c.v), _mm_unpacklo_epi16(b.v, d.v));
    const __m128i sum_high = _mm_madd_epi16(_mm_unpackhi_epi16(a.v, c.v), _mm_unpackhi_epi16(b.v, d.v));
    const __m128i rounding = _mm_set1_epi32(0x4000);
    const __m128i r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sum_low, rounding), 15),
                                      _mm_srai_epi32(_mm_add_epi32(sum_high, rounding), 15));
    const __m128i min32 = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    const __m128i wrapped = _mm_packs_epi32(_mm_cmpeq_epi32(sum_low, min32), _mm_cmpeq_epi32(sum_high, min32));
    // Those lanes came out as -32768; flipping every bit makes them 32767.
    return {_mm_xor_si128(r, wrapped)};
}

// The results of the 16.16 multiply the microcode writes as vmudl(f, l); vmadm(w, l);
// vmadn(f, h); w' = vmadh(w, h); f' = vmadn(0, 0), for a value w.f (whole part signed, fraction
// unsigned) and a factor h.l alike. The accumulator is (f·l >> 16) + w·l + f·h at bit 0 plus w·h
// at bit 16; the three terms at bit 0 are summed as low halves with their carries and high
// halves, so every sum fits its lanes. Sets the accumulator's value as the sequence does.
inline void vmul_fixed_16_16(Accumulator& a, Vec whole, Vec fraction, Vec high, Vec low, Vec& whole_out,
                             Vec& fraction_out) {
    const __m128i t0 = _mm_mulhi_epu16(fraction.v, low.v);
    const __m128i t1_low = _mm_mullo_epi16(whole.v, low.v);
    const __m128i t1_high = detail::mulhi_su(whole.v, low.v);
    const __m128i t2_low = _mm_mullo_epi16(fraction.v, high.v);
    const __m128i t2_high = detail::mulhi_us(fraction.v, high.v);
    const __m128i one = _mm_set1_epi16(1);
    // The low slice and the carries out of it (0 to 2 per lane).
    const __m128i s1 = _mm_add_epi16(t0, t1_low);
    const __m128i c1 = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_adds_epu16(t0, t1_low), s1), one);
    const __m128i s2 = _mm_add_epi16(s1, t2_low);
    const __m128i c2 = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_adds_epu16(s1, t2_low), s2), one);
    // Bits 47..16: the two high halves and the carries (a small signed value) plus w·h.
    const __m128i small = _mm_add_epi16(c1, c2);
    const __m128i w_h_low = _mm_mullo_epi16(whole.v, high.v);
    const __m128i w_h_high = _mm_mulhi_epi16(whole.v, high.v);
    const auto half = [&](auto unpack, auto widen) {
        return _mm_add_epi32(_mm_add_epi32(unpack(w_h_low, w_h_high), widen(t1_high)),
                             _mm_add_epi32(widen(t2_high), unpack(small, _mm_setzero_si128())));
    };
    a.low = s2;
    a.hm_low = half([](__m128i x, __m128i y) { return _mm_unpacklo_epi16(x, y); }, detail::widen_low);
    a.hm_high = half([](__m128i x, __m128i y) { return _mm_unpackhi_epi16(x, y); }, detail::widen_high);
    whole_out = {detail::clamp_hm(a)};
    fraction_out = {detail::low_or_clamp(a)};
}

// ACC += 2·s·t; result clamp16(ACC >> 16).
inline Vec vmacf(Accumulator& a, Vec s, Vec t) {
    const detail::Doubled p = detail::doubled_product(s.v, t.v);
    detail::add_at_bit0(a, p.lo, p.hm_l, p.hm_h);
    return {detail::clamp_hm(a)};
}

// ACC = (s·t) >> 16, both unsigned; result the low slice.
inline Vec vmudl(Accumulator& a, Vec s, Vec t) {
    a.low = _mm_mulhi_epu16(s.v, t.v);
    a.hm_low = _mm_setzero_si128();
    a.hm_high = _mm_setzero_si128();
    return {a.low};
}

// ACC = s·t, s signed, t unsigned; result clamp16(ACC >> 16).
inline Vec vmudm(Accumulator& a, Vec s, Vec t) {
    detail::set_product(a, _mm_mullo_epi16(s.v, t.v), detail::mulhi_su(s.v, t.v));
    return {detail::clamp_hm(a)};
}

// ACC += s·t, s signed, t unsigned; result clamp16(ACC >> 16).
inline Vec vmadm(Accumulator& a, Vec s, Vec t) {
    detail::add_product(a, _mm_mullo_epi16(s.v, t.v), detail::mulhi_su(s.v, t.v));
    return {detail::clamp_hm(a)};
}

// ACC = s·t, s unsigned, t signed; result the low slice, or 0 / 0xFFFF when ACC >> 16 is out of range.
inline Vec vmudn(Accumulator& a, Vec s, Vec t) {
    detail::set_product(a, _mm_mullo_epi16(s.v, t.v), detail::mulhi_us(s.v, t.v));
    return {detail::low_or_clamp(a)};
}

// ACC += s·t, s unsigned, t signed; result as for vmudn.
inline Vec vmadn(Accumulator& a, Vec s, Vec t) {
    detail::add_product(a, _mm_mullo_epi16(s.v, t.v), detail::mulhi_us(s.v, t.v));
    return {detail::low_or_clamp(a)};
}

// ACC = (s·t) << 16, both signed; result clamp16(ACC >> 16).
inline Vec vmudh(Accumulator& a, Vec s, Vec t) {
    const __m128i lo = _mm_mullo_epi16(s.v, t.v);
    const __m128i hi = _mm_mulhi_epi16(s.v, t.v);
    a.low = _mm_setzero_si128();
    a.hm_low = detail::join_low(lo, hi);
    a.hm_high = detail::join_high(lo, hi);
    return {detail::clamp_hm(a)};
}

// ACC += (s·t) << 16, both signed; result clamp16(ACC >> 16).
inline Vec vmadh(Accumulator& a, Vec s, Vec t) {
    const __m128i lo = _mm_mullo_epi16(s.v, t.v);
    const __m128i hi = _mm_mulhi_epi16(s.v, t.v);
    a.hm_low = _mm_add_epi32(a.hm_low, detail::join_low(lo, hi));
    a.hm_high = _mm_add_epi32(a.hm_high, detail::join_high(lo, hi));
    return {detail::clamp_hm(a)};
}

// A copy of one accumulator slice.
inline Vec vsar(const Accumulator& a, AccSlice slice) {
    switch (slice) {
    case AccSlice::high: return {_mm_packs_epi32(_mm_srai_epi32(a.hm_low, 16), _mm_srai_epi32(a.hm_high, 16))};
    case AccSlice::middle:
        return {_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a.hm_low, 16), 16),
                                _mm_srai_epi32(_mm_slli_epi32(a.hm_high, 16), 16))};
    case AccSlice::low: break;
    }
    return {a.low};
}

// ---------------------------------------------------------------------------------------------
// Adds, logic and compares. Each writes its result to the low slice.

namespace detail {

// clamp16(s ± t ± carry), carry from the VCO carry bits; the low slice takes the wrapped value.
template <bool Subtract>
inline Vec add_with_carry(Accumulator& a, VectorFlags& f, Vec s, Vec t) {
    const auto op16 = [](__m128i x, __m128i y) { return Subtract ? _mm_sub_epi16(x, y) : _mm_add_epi16(x, y); };
    const auto op32 = [](__m128i x, __m128i y) { return Subtract ? _mm_sub_epi32(x, y) : _mm_add_epi32(x, y); };
    if (f.vco == 0) {
        a.low = op16(s.v, t.v);
        return {Subtract ? _mm_subs_epi16(s.v, t.v) : _mm_adds_epi16(s.v, t.v)};
    }
    const __m128i carry = _mm_srli_epi16(lane_bits(f.vco), 15);
    a.low = op16(op16(s.v, t.v), carry);
    const __m128i lo4 = op32(op32(widen_low(s.v), widen_low(t.v)), _mm_unpacklo_epi16(carry, _mm_setzero_si128()));
    const __m128i hi4 = op32(op32(widen_high(s.v), widen_high(t.v)), _mm_unpackhi_epi16(carry, _mm_setzero_si128()));
    f.vco = 0;
    return {_mm_packs_epi32(lo4, hi4)};
}

} // namespace detail

// clamp16(s + t + carry), carry from the VCO carry bits; VCO cleared.
inline Vec vadd(Accumulator& a, VectorFlags& f, Vec s, Vec t) { return detail::add_with_carry<false>(a, f, s, t); }

// clamp16(s - t - carry), carry from the VCO carry bits; VCO cleared.
inline Vec vsub(Accumulator& a, VectorFlags& f, Vec s, Vec t) { return detail::add_with_carry<true>(a, f, s, t); }

inline Vec vand(Accumulator& a, Vec s, Vec t) {
    a.low = _mm_and_si128(s.v, t.v);
    return {a.low};
}

inline Vec vxor(Accumulator& a, Vec s, Vec t) {
    a.low = _mm_xor_si128(s.v, t.v);
    return {a.low};
}

// VCC compare bits = s > t, or s = t unless both VCO bits of the lane are set; result VCC ? s : t.
// Clip bits and VCO cleared.
inline Vec vge(Accumulator& a, VectorFlags& f, Vec s, Vec t) {
    const unsigned both = f.vco & (f.vco >> 8) & 0xFF;
    const __m128i eq = _mm_andnot_si128(detail::lane_bits(both), _mm_cmpeq_epi16(s.v, t.v));
    const __m128i take_s = _mm_or_si128(_mm_cmpgt_epi16(s.v, t.v), eq);
    a.low = _mm_or_si128(_mm_and_si128(take_s, s.v), _mm_andnot_si128(take_s, t.v));
    f.vcc = static_cast<uint16_t>(detail::lane_mask(take_s));
    f.vco = 0;
    return {a.low};
}

// The form the microcode runs, with VCO and VCE clear: VCC clip bit = (s >= t, unsigned), result
// that bit ? t : s, the unsigned minimum. Compare bits kept; VCO and VCE cleared.
inline Vec vcl(Accumulator& a, VectorFlags& f, Vec s, Vec t) {
    const __m128i ge = _mm_cmpeq_epi16(_mm_subs_epu16(t.v, s.v), _mm_setzero_si128());
    a.low = _mm_or_si128(_mm_and_si128(ge, t.v), _mm_andnot_si128(ge, s.v));
    f.vcc = static_cast<uint16_t>((f.vcc & 0xFF) | (detail::lane_mask(ge) << 8));
    f.vco = 0;
    f.vce = 0;
    return {a.low};
}

} // namespace tavric::audio
