// A_ENVMIXER: applies a volume envelope per side and mixes one voice into dry and wet buffers.
//
// Each of the eight lanes carries its own volume (16.16: a signed halfword and an unsigned
// fraction) that is multiplied by the side's rate once per block; the first block of an A_INIT
// command instead ramps from the starting volume toward volume x rate across its eight samples.
// Volumes stop at the target: from above for a rate below 1.0, from below otherwise.

#include <array>
#include <initializer_list>
#include <utility>

#include "commands.h"
#include "tavric/audio/dmem.h"
#include "wide.h"

namespace tavric::audio {

namespace {

// Parameter block layout (eight halfwords), the same in DMEM 0x370 and in the state block.
enum Param : uint32_t {
    left_target,
    left_rate_high,
    left_rate_low,
    right_target,
    right_rate_high,
    right_rate_low,
    dry_gain,
    wet_gain
};

constexpr uint32_t left_volumes = dmem_map::state;
constexpr uint32_t left_fractions = dmem_map::state + 16;
constexpr uint32_t right_volumes = dmem_map::state + 32;
constexpr uint32_t right_fractions = dmem_map::state + 48;
constexpr uint32_t saved_params = dmem_map::state + 64;
constexpr uint32_t state_size = 80;

struct Side {
    Vec volume, fraction;
    int16_t start;
    int16_t target;
    int16_t rate_high;
    uint16_t rate_low;
    uint32_t dry, wet;
};

struct Mixer {
    Accumulator acc;
    VectorFlags flags;
    Vec a, weights, k6, dry_gain, wet_gain;

    // The volumes of the first block of an A_INIT command.
    void ramp(Side& s) {
        const Vec v = vsplat(s.start);
        vmudm(acc, v, vsplat_u(s.rate_low));
        const Vec whole = vmadh(acc, v, vsplat(s.rate_high));
        const Vec frac = vmadn(acc, vzero(), vzero());
        const Vec delta = vsub(acc, flags, whole, v);
        vmudl(acc, frac, weights);
        vmadn(acc, weights, delta);
        s.volume = vmadh(acc, a, v);
        s.fraction = vmadn(acc, vzero(), vzero());
    }

    // Each lane's volume times the rate.
    void step(Side& s) {
        vmul_fixed_16_16(acc, s.volume, s.fraction, vsplat(s.rate_high), vsplat_u(s.rate_low), s.volume, s.fraction);
    }

    // With the carry and enable flags clear, as they always are here, the compare is a signed
    // maximum and the clip an unsigned minimum; the flags and accumulator they also set are
    // never read before the next step or ramp sets them again.
    void limit(Side& s) {
        const __m128i target = _mm_set1_epi16(s.target);
        const __m128i v = s.volume.v;
        s.volume = {s.rate_high < 1 ? _mm_max_epi16(v, target) : _mm_sub_epi16(v, _mm_subs_epu16(v, target))};
    }

    // The accumulator these leave is never read: the next operation is the start of a volume
    // step or ramp, which sets it whole.
    void mix_into(uint32_t buffer, Vec in, Vec gain) {
        dmem_store_vec(buffer, vmulf_vmacf_result(dmem_load_vec(buffer), k6, in, gain));
    }

    void mix_side(const Side& s, Vec in) {
        const Vec dry = vmulf_result(s.volume, dry_gain);
        const Vec wet = vmulf_result(s.volume, wet_gain);
        mix_into(s.dry, in, dry);
        mix_into(s.wet, in, wet);
    }
};

// The step blocks in 256-bit registers. Each side's envelope is one 32-bit lane per sample
// (volume halfword over fraction), in host lane order: a step is the exact 64-bit product with
// the rate, shifted and saturated as the accumulator's high and middle slices read it; the limit
// compares volume and fraction against the target over the same fraction. Gains come from one
// rounding multiply per buffer (exact for any gain but -32768), and a buffer's new samples from
// one multiply-add of (sample, input) pairs by (K6, gain): a gain is at least -32767, so the sum
// of the pair never reaches 2^31. Both dry buffers of a block are read, mixed and written
// together, then both wet ones; without A_AUX the sink stays in a register, mixed left then right
// with the input's terms taken apart from it, the shortest chain from block to block.
struct WideMix {
    uint32_t in;
    uint32_t blocks;
    bool aux;
    int16_t k6;
    uint16_t gains[2];
};

// sat32(floor(e · rate / 65536)) per lane.
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_step(__m256i e, __m256i rate) {
    const __m256i even = _mm256_mul_epi32(e, rate);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(e, 32), rate);
    const __m256i middle = _mm256_blend_epi32(_mm256_srli_epi64(even, 16), _mm256_slli_epi64(odd, 16), 0xAA);
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    const __m256i fits = _mm256_cmpeq_epi32(_mm256_srai_epi32(middle, 16), high);
    const __m256i saturated = _mm256_xor_si256(_mm256_srai_epi32(high, 31), _mm256_set1_epi32(0x7FFFFFFF));
    return _mm256_blendv_epi8(saturated, middle, fits);
}

// The same product where it needs no saturation (floor(e · rate / 65536) fits 32 bits), for the
// lanes in the low halves of the 64-bit lanes; the high halves take what is left of the product.
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_step_low_lanes(__m256i e, __m256i rate) {
    return _mm256_srli_epi64(_mm256_mul_epi32(e, rate), 16);
}

struct WideSide {
    __m256i e;
    __m256i rate;
    // The target in the high halves; in the low ones the value that leaves a fraction as it is
    // under the halfword maximum (-32768) or unsigned minimum (0xFFFF).
    __m256i target;
    bool from_above;
    // After the first step no product needs saturating: from above at a rate in [0, 1) no
    // volume grows; from below the limit keeps each envelope in [0, (target + 1) · 65536), the
    // target taken unsigned as the limit takes it, and (target + 1) · rate stays at most 2^31,
    // so the product stays below 2^47.
    bool in_range;
    uint32_t dry, wet;
};

// The volume halfword held at the target (signed maximum from above, unsigned minimum from
// below); the fraction halfword unchanged.
template <bool FromAbove>
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_limit(__m256i target, __m256i e) {
    return FromAbove ? _mm256_max_epi16(e, target) : _mm256_min_epu16(e, target);
}

// (K6, volume x gain) per lane, the gain in the high halves of `gain`.
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_multipliers(__m256i e, __m256i gain, __m256i k6) {
    return _mm256_blend_epi16(_mm256_mulhrs_epi16(e, gain), k6, 0x55);
}

// (b · K6 + x · gain + 0x4000) >> 15 for (b, x) pairs and (K6, gain) multipliers.
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_mixed(__m256i pairs, __m256i multipliers, __m256i rounding) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, multipliers), rounding), 15);
}

// The envelopes of a block loop: lanes 0-3 of both sides in one register and lanes 4-7 in the
// other, each with the left side's lanes in its low 128 bits; so are each side's rate and target.
// A pair of buffers (left, right) is then read as one register, spread into (sample, input) pairs
// by the two unpacks, whose multiply-adds take the multipliers of these envelopes as they are,
// and the saturating pack gives back the left samples in the low half and the right in the high.
struct SideLanes {
    __m256i low, high;
};

TAVRIC_AUDIO_WIDE_INLINE SideLanes side_lanes(__m256i left, __m256i right) {
    return {_mm256_permute2x128_si256(left, right, 0x20), _mm256_permute2x128_si256(left, right, 0x31)};
}
TAVRIC_AUDIO_WIDE_INLINE __m256i left_of(SideLanes e) { return _mm256_permute2x128_si256(e.low, e.high, 0x20); }
TAVRIC_AUDIO_WIDE_INLINE __m256i right_of(SideLanes e) { return _mm256_permute2x128_si256(e.low, e.high, 0x31); }

// Both sides' limits: one operation where they are taken alike, else each with its own.
template <bool LeftFromAbove, bool RightFromAbove>
TAVRIC_AUDIO_WIDE_INLINE __m256i wide_limits(__m256i targets, __m256i e) {
    if constexpr (LeftFromAbove == RightFromAbove) {
        return wide_limit<LeftFromAbove>(targets, e);
    } else {
        return _mm256_blend_epi32(wide_limit<LeftFromAbove>(targets, e), wide_limit<RightFromAbove>(targets, e), 0xF0);
    }
}

// A pair of buffers of one block mixed and written: the left one with the multipliers' low 128
// bits, the right one with their high ones; `x` the block's input in both halves.
TAVRIC_AUDIO_WIDE_INLINE void wide_mix_pair(uint8_t* left, uint8_t* right, __m256i x, __m256i low_multipliers,
                                            __m256i high_multipliers, __m256i rounding) {
    __m128i* pl = reinterpret_cast<__m128i*>(left);
    __m128i* pr = reinterpret_cast<__m128i*>(right);
    const __m256i b = _mm256_loadu2_m128i(pr, pl);
    const __m256i low = wide_mixed(_mm256_unpacklo_epi16(b, x), low_multipliers, rounding);
    const __m256i high = wide_mixed(_mm256_unpackhi_epi16(b, x), high_multipliers, rounding);
    const __m256i both = _mm256_packs_epi32(low, high);
    _mm_storeu_si128(pl, _mm256_castsi256_si128(both));
    _mm_storeu_si128(pr, _mm256_extracti128_si256(both, 1));
}

// The sink, kept as packed halfwords with each 128-bit half's four samples twice over, mixed with
// an input term: clamp16((b · K6 + term) >> 15) with term = x · gain + 0x4000 (wide_mixed's sum
// split in two; both wrap modulo 2^32 alike). The multiply-add by (K6, 0, K6, 0, 0, K6, 0, K6)
// gives the four products of a half in the order 0, 2, 1, 3, and the saturating pack puts them
// back as halfwords in that order; the next mix gives them in order again. So the first mix of a
// pair takes its terms in that order, the second as they are, and only the sink's own
// multiply-add, add, shift and pack run from mix to mix.
TAVRIC_AUDIO_WIDE_INLINE __m256i sink_mixed(__m256i sink, __m256i k6_pattern, __m256i term) {
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(sink, k6_pattern), term), 15);
    return _mm256_packs_epi32(v, v);
}

// x · gain + 0x4000 from (1, x) pairs and (0x4000, volume x gain) multipliers.
TAVRIC_AUDIO_WIDE_INLINE __m256i sink_term(__m256i x_pairs, __m256i e, __m256i gain, __m256i rounding) {
    return _mm256_madd_epi16(x_pairs, _mm256_blend_epi16(_mm256_mulhrs_epi16(e, gain), rounding, 0x55));
}

// Where a block's wet mixes go: the A_AUX buffers; the sink; or the sink with a wet gain of 0,
// whose mixes all add the same term (see settled_sink) and run before the block loop, apart from
// it.
enum class Wet { buffers, sink, constant_sink };

// With a wet gain of 0 each wet product is 0, whatever the input and the volumes, so every mix
// into the sink is s -> clamp16((s · K6 + 0x4000) >> 15), lane by lane: the sink after `mixes`
// of them, which stops early once a mix leaves every lane as it was (each later one would too).
TAVRIC_AUDIO_WIDE_INLINE __m128i settled_sink(__m128i sink, int16_t k6, uint32_t mixes) {
    const __m128i k6_low = _mm_set1_epi32(static_cast<uint16_t>(k6)); // (K6, 0) pairs
    const __m128i rounding = _mm_set1_epi32(0x4000);
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t i = 0; i < mixes; ++i) {
        const __m128i low =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sink, zero), k6_low), rounding), 15);
        const __m128i high =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sink, zero), k6_low), rounding), 15);
        const __m128i next = _mm_packs_epi32(low, high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(next, sink)) == 0xFFFF) {
            break;
        }
        sink = next;
    }
    return sink;
}

struct WideBlocks {
    WideSide sides[2];
    __m256i k6, dry_gain, wet_gain, k6_pattern, sink;
    uint32_t in;
    // Every side's envelopes already lie where the in-range steps keep them, so that the first
    // step needs no saturating either.
    bool starts_in_range;
};

// One block's wet mix into the sink: the left envelopes' term, then the right ones'.
TAVRIC_AUDIO_WIDE_INLINE __m256i sink_block(__m256i sink, __m256i k6_pattern, __m128i x_read, SideLanes e,
                                            __m256i wet_gain, __m256i rounding) {
    const __m256i x_pairs = _mm256_or_si256(_mm256_slli_epi32(_mm256_cvtepu16_epi32(x_read), 16), _mm256_set1_epi32(1));
    sink = sink_mixed(sink, k6_pattern, _mm256_shuffle_epi32(sink_term(x_pairs, left_of(e), wet_gain, rounding), 0xD8));
    return sink_mixed(sink, k6_pattern, sink_term(x_pairs, right_of(e), wet_gain, rounding));
}

// After `n` blocks: the sink and each side's envelopes kept, its buffers moved on.
template <Wet W>
TAVRIC_AUDIO_WIDE_INLINE void end_blocks(WideBlocks& b, SideLanes e, __m256i sink, uint32_t n) {
    constexpr uint32_t wet_step = W == Wet::buffers ? 16 : 0;
    WideSide& l = b.sides[0];
    WideSide& r = b.sides[1];
    b.sink = sink;
    l.e = left_of(e);
    r.e = right_of(e);
    l.dry += 16 * n;
    r.dry += 16 * n;
    l.wet += wet_step * n;
    r.wet += wet_step * n;
}

// Blocks `first` to `last` - 1, each step saturating or, with `InRange`, not; their wet mixes
// as `W` says, and each side's limit from above or below, as the command's constants choose.
// Buffers are reached through host pointers, which the checks before keep inside DMEM.
template <bool InRange, Wet W, bool LeftFromAbove, bool RightFromAbove>
TAVRIC_AUDIO_WIDE_INLINE void mix_wide_blocks(WideBlocks& b, uint32_t first, uint32_t last) {
    WideSide& l = b.sides[0];
    WideSide& r = b.sides[1];
    constexpr bool Aux = W == Wet::buffers;
    const __m256i k6 = b.k6, dry_gain = b.dry_gain, wet_gain = b.wet_gain, k6_pattern = b.k6_pattern;
    const __m256i rates = _mm256_permute2x128_si256(l.rate, r.rate, 0x20);
    const __m256i targets = _mm256_permute2x128_si256(l.target, r.target, 0x20);
    const __m256i rounding = _mm256_set1_epi32(0x4000);
    __m256i sink = b.sink;
    SideLanes e = side_lanes(l.e, r.e);
    // Steps that need no saturating run on the lanes of each parity apart: the even lanes where
    // they are and the odd ones moved down into them, so that a step is one multiply, one shift
    // and the limit, the shortest chain from block to block; the odd lanes move back up for the
    // mixes.
    SideLanes even = e;
    SideLanes odd = {_mm256_srli_epi64(e.low, 32), _mm256_srli_epi64(e.high, 32)};
    const uint32_t n = last - first;
    const uint8_t* in = dmem_host(b.in + 16 * first);
    uint8_t* ldry = dmem_host(l.dry);
    uint8_t* rdry = dmem_host(r.dry);
    uint8_t* lwet = dmem_host(l.wet);
    uint8_t* rwet = dmem_host(r.wet);
    for (uint32_t k = 0; k < n; ++k) {
        // The input is read once, before the block's writes: a dry buffer may be the input.
        const __m128i x_read = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
        const __m256i x = _mm256_broadcastsi128_si256(x_read);
        if constexpr (InRange) {
            even = {wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(even.low, rates)),
                    wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(even.high, rates))};
            odd = {wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(odd.low, rates)),
                   wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(odd.high, rates))};
            e.low = _mm256_blend_epi32(even.low, _mm256_slli_epi64(odd.low, 32), 0xAA);
            e.high = _mm256_blend_epi32(even.high, _mm256_slli_epi64(odd.high, 32), 0xAA);
        } else {
            e.low = wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step(e.low, rates));
            e.high = wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step(e.high, rates));
        }
        wide_mix_pair(ldry + 16 * k, rdry + 16 * k, x, wide_multipliers(e.low, dry_gain, k6),
                      wide_multipliers(e.high, dry_gain, k6), rounding);
        if constexpr (Aux) {
            wide_mix_pair(lwet + 16 * k, rwet + 16 * k, x, wide_multipliers(e.low, wet_gain, k6),
                          wide_multipliers(e.high, wet_gain, k6), rounding);
        } else if constexpr (W == Wet::sink) {
            sink = sink_block(sink, k6_pattern, x_read, e, wet_gain, rounding);
        }
    }
    end_blocks<W>(b, e, sink, n);
}

// All the blocks of a command: the first step saturating unless the envelopes start in range,
// the others as `InRange` says.
template <bool InRange, Wet W, bool LeftFromAbove, bool RightFromAbove>
TAVRIC_AUDIO_WIDE void mix_wide_form(WideBlocks& b, uint32_t blocks) {
    uint32_t first = 0;
    if (!InRange || !b.starts_in_range) {
        mix_wide_blocks<false, W, LeftFromAbove, RightFromAbove>(b, 0, 1);
        first = 1;
    }
    mix_wide_blocks<InRange, W, LeftFromAbove, RightFromAbove>(b, first, blocks);
}

// The in-range blocks with AVX-512 (widest): the same steps, limits and mixes in fewer
// operations. The odd lanes move back up by one masked shuffle; a multiplier pair is one masked
// rounding multiply over (K6, 0) pairs; a mix's multiply-add and rounding are one dot product.
TAVRIC_AUDIO_WIDEST_INLINE __m256i widest_multipliers(__m256i e, __m256i gain, __m256i k6) {
    return _mm256_mask_mulhrs_epi16(k6, 0xAAAA, e, gain);
}

TAVRIC_AUDIO_WIDEST_INLINE void widest_mix_pair(uint8_t* left, uint8_t* right, __m256i x, __m256i low_multipliers,
                                                __m256i high_multipliers, __m256i rounding) {
    __m128i* pl = reinterpret_cast<__m128i*>(left);
    __m128i* pr = reinterpret_cast<__m128i*>(right);
    const __m256i b = _mm256_loadu2_m128i(pr, pl);
    const __m256i low =
        _mm256_srai_epi32(_mm256_dpwssd_epi32(rounding, _mm256_unpacklo_epi16(b, x), low_multipliers), 15);
    const __m256i high =
        _mm256_srai_epi32(_mm256_dpwssd_epi32(rounding, _mm256_unpackhi_epi16(b, x), high_multipliers), 15);
    const __m256i both = _mm256_packs_epi32(low, high);
    _mm_storeu_si128(pl, _mm256_castsi256_si128(both));
    _mm_storeu_si128(pr, _mm256_extracti128_si256(both, 1));
}

// Blocks `first` to `last` - 1 whose steps need no saturating (see mix_wide_blocks).
template <Wet W, bool LeftFromAbove, bool RightFromAbove>
TAVRIC_AUDIO_WIDEST_INLINE void mix_widest_blocks(WideBlocks& b, uint32_t first, uint32_t last) {
    WideSide& l = b.sides[0];
    WideSide& r = b.sides[1];
    constexpr bool Aux = W == Wet::buffers;
    const __m256i k6 = b.k6, dry_gain = b.dry_gain, wet_gain = b.wet_gain, k6_pattern = b.k6_pattern;
    const __m256i rates = _mm256_permute2x128_si256(l.rate, r.rate, 0x20);
    const __m256i targets = _mm256_permute2x128_si256(l.target, r.target, 0x20);
    const __m256i rounding = _mm256_set1_epi32(0x4000);
    __m256i sink = b.sink;
    SideLanes e = side_lanes(l.e, r.e);
    SideLanes even = e;
    SideLanes odd = {_mm256_srli_epi64(e.low, 32), _mm256_srli_epi64(e.high, 32)};
    const uint32_t n = last - first;
    const uint8_t* in = dmem_host(b.in + 16 * first);
    uint8_t* ldry = dmem_host(l.dry);
    uint8_t* rdry = dmem_host(r.dry);
    uint8_t* lwet = dmem_host(l.wet);
    uint8_t* rwet = dmem_host(r.wet);
    for (uint32_t k = 0; k < n; ++k) {
        const __m128i x_read = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * k));
        const __m256i x = _mm256_broadcastsi128_si256(x_read);
        even = {wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(even.low, rates)),
                wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(even.high, rates))};
        odd = {wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(odd.low, rates)),
               wide_limits<LeftFromAbove, RightFromAbove>(targets, wide_step_low_lanes(odd.high, rates))};
        // Dword 2j + 1 from dword 2j of the odd lanes.
        e.low = _mm256_mask_shuffle_epi32(even.low, 0xAA, odd.low, _MM_PERM_CCAA);
        e.high = _mm256_mask_shuffle_epi32(even.high, 0xAA, odd.high, _MM_PERM_CCAA);
        widest_mix_pair(ldry + 16 * k, rdry + 16 * k, x, widest_multipliers(e.low, dry_gain, k6),
                        widest_multipliers(e.high, dry_gain, k6), rounding);
        if constexpr (Aux) {
            widest_mix_pair(lwet + 16 * k, rwet + 16 * k, x, widest_multipliers(e.low, wet_gain, k6),
                            widest_multipliers(e.high, wet_gain, k6), rounding);
        } else if constexpr (W == Wet::sink) {
            sink = sink_block(sink, k6_pattern, x_read, e, wet_gain, rounding);
        }
    }
    end_blocks<W>(b, e, sink, n);
}

// All the blocks of a command, as mix_wide_form runs them, the in-range ones with AVX-512.
template <bool InRange, Wet W, bool LeftFromAbove, bool RightFromAbove>
TAVRIC_AUDIO_WIDEST void mix_widest_form(WideBlocks& b, uint32_t blocks) {
    uint32_t first = 0;
    if (!InRange || !b.starts_in_range) {
        mix_wide_blocks<false, W, LeftFromAbove, RightFromAbove>(b, 0, 1);
        first = 1;
    }
    if constexpr (InRange) {
        mix_widest_blocks<W, LeftFromAbove, RightFromAbove>(b, first, blocks);
    } else {
        mix_wide_blocks<false, W, LeftFromAbove, RightFromAbove>(b, first, blocks);
    }
}

using WideBlocksForm = void (*)(WideBlocks&, uint32_t);

// The forms by (in range, wet mixes, left from above, right from above): 4 · (3 · in range + wet)
// + 2 · left + right.
constexpr uint32_t wide_form_count = 24;
template <size_t... Forms>
constexpr std::array<WideBlocksForm, wide_form_count> wide_block_forms(std::index_sequence<Forms...>) {
    return {&mix_wide_form<Forms / 12 != 0, static_cast<Wet>(Forms / 4 % 3), (Forms & 2) != 0, (Forms & 1) != 0>...};
}
constexpr std::array<WideBlocksForm, wide_form_count> block_forms =
    wide_block_forms(std::make_index_sequence<wide_form_count>());
template <size_t... Forms>
constexpr std::array<WideBlocksForm, wide_form_count> widest_block_forms(std::index_sequence<Forms...>) {
    return {&mix_widest_form<Forms / 12 != 0, static_cast<Wet>(Forms / 4 % 3), (Forms & 2) != 0, (Forms & 1) != 0>...};
}
constexpr std::array<WideBlocksForm, wide_form_count> widest_forms =
    widest_block_forms(std::make_index_sequence<wide_form_count>());

TAVRIC_AUDIO_WIDE void mix_blocks_wide(const WideMix& w, Side& left, Side& right) {
    WideBlocks b;
    b.k6 = _mm256_set1_epi32(static_cast<uint16_t>(w.k6));
    b.dry_gain = _mm256_set1_epi32(static_cast<int32_t>(uint32_t{w.gains[0]} << 16));
    b.wet_gain = _mm256_set1_epi32(static_cast<int32_t>(uint32_t{w.gains[1]} << 16));
    Side* narrow[2] = {&left, &right};
    bool in_range = true;
    b.starts_in_range = true;
    for (int i = 0; i < 2; ++i) {
        const Side& n = *narrow[i];
        WideSide& s = b.sides[i];
        s.e = wide_halves(n.volume, n.fraction);
        const uint32_t rate = (static_cast<uint32_t>(static_cast<uint16_t>(n.rate_high)) << 16) | n.rate_low;
        s.rate = _mm256_set1_epi32(static_cast<int32_t>(rate));
        s.from_above = n.rate_high < 1;
        s.target = _mm256_set1_epi32(static_cast<int32_t>(
            (static_cast<uint32_t>(static_cast<uint16_t>(n.target)) << 16) | (s.from_above ? 0x8000u : 0xFFFFu)));
        s.in_range = s.from_above ? n.rate_high == 0
                                  : n.target >= 0 &&
                                        (uint64_t{static_cast<uint16_t>(n.target)} + 1) * rate <= (uint64_t{1} << 31);
        in_range = in_range && s.in_range;
        // From above no in-range step grows a volume; from below the envelopes must lie in
        // [0, (target + 1) · 65536): no volume halfword above the target, taken unsigned.
        if (!s.from_above) {
            const __m256i most = _mm256_set1_epi32(
                static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(n.target)) << 16) | 0xFFFFu));
            const __m256i above =
                _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(s.e, most), s.e), _mm256_set1_epi32(-1));
            b.starts_in_range = b.starts_in_range && _mm256_testz_si256(above, above);
        }
        s.dry = n.dry;
        s.wet = n.wet;
    }
    __m128i* sink_at = reinterpret_cast<__m128i*>(dmem_host(dmem_map::wet_sink));
    b.sink = _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(sink_at)), 0x50);
    const int16_t f = w.k6;
    b.k6_pattern = _mm256_setr_epi16(f, 0, f, 0, 0, f, 0, f, f, 0, f, 0, 0, f, 0, f);
    b.in = w.in;
    const Wet wet = w.aux ? Wet::buffers : w.gains[1] != 0 ? Wet::sink : Wet::constant_sink;
    if (wet == Wet::constant_sink) {
        const __m128i sink = settled_sink(_mm_loadu_si128(sink_at), w.k6, 2 * w.blocks);
        b.sink = _mm256_permute4x64_epi64(_mm256_castsi128_si256(sink), 0x50);
    }
    const uint32_t form = 4 * (3 * (in_range ? 1u : 0u) + static_cast<uint32_t>(wet)) +
                          (b.sides[0].from_above ? 2u : 0u) + (b.sides[1].from_above ? 1u : 0u);
    (vector_width() == VectorWidth::widest ? widest_forms : block_forms)[form](b, w.blocks);
    if (!w.aux) {
        _mm_storeu_si128(sink_at, _mm256_castsi256_si128(_mm256_permute4x64_epi64(b.sink, 0x08)));
    }
    for (int i = 0; i < 2; ++i) {
        narrow_halves(b.sides[i].e, narrow[i]->volume, narrow[i]->fraction);
        narrow[i]->dry = b.sides[i].dry;
        narrow[i]->wet = b.sides[i].wet;
    }
}

// Whether the step blocks can run wide: every buffer a run of whole words; the buffers mixed
// together apart (both dry ones, both wet ones, and the right dry one from the left wet one, which
// the microcode writes before it reads that); without A_AUX the sink apart from the input and dry
// buffers; the
// left envelope's DMEM copy (written after each block) apart from every buffer, so that it is
// written once at the end; K6 and the gains not -32768.
bool wide_fits(const WideMix& w, const Side& left, const Side& right) {
    if (w.gains[0] == 0x8000 || w.gains[1] == 0x8000) {
        return false;
    }
    const uint32_t size = 16 * w.blocks;
    const uint32_t wet_size = w.aux ? size : 16;
    const uint32_t runs[5][2] = {
        {w.in, size}, {left.dry, size}, {right.dry, size}, {left.wet, wet_size}, {right.wet, wet_size}};
    for (const auto& [at, bytes] : runs) {
        if (!whole_words(at, bytes) || !apart(at, bytes, left_volumes, 32)) {
            return false;
        }
    }
    if (!apart(left.dry, 16, right.dry, 16)) {
        return false;
    }
    if (w.aux) {
        return apart(left.wet, 16, right.wet, 16) && apart(right.dry, 16, left.wet, 16);
    }
    return apart(w.in, size, dmem_map::wet_sink, 16) && apart(left.dry, size, dmem_map::wet_sink, 16) &&
           apart(right.dry, size, dmem_map::wet_sink, 16);
}

} // namespace

void envelope_mixer(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state) {
    const uint32_t flags = command_flags(w0);
    const bool init = load_state && (flags & flag_init) != 0;
    const bool aux = (flags & flag_aux) != 0;
    uint32_t in = dmem_read_u16(dmem_map::in);
    int32_t count = dmem_read_s16(dmem_map::count);
    const uint32_t state = resolve_segment(w1);

    if (load_state && !init) {
        rsp_dma_read(dmem_map::state, rdram, state, state_size);
    }
    const uint32_t params = init ? dmem_map::env_params : saved_params;
    const auto param = [params](Param p) { return dmem_read_u16(params + 2 * p); };

    Side left{}, right{};
    left.target = static_cast<int16_t>(param(left_target));
    left.rate_high = static_cast<int16_t>(param(left_rate_high));
    left.rate_low = param(left_rate_low);
    right.target = static_cast<int16_t>(param(right_target));
    right.rate_high = static_cast<int16_t>(param(right_rate_high));
    right.rate_low = param(right_rate_low);
    const uint16_t gains[2] = {param(dry_gain), param(wet_gain)};
    // The block is saved as it was read, in one vector: storing its halfwords apart and reading
    // them back as one would wait for the stores.
    const Vec saved = dmem_load_vec(params);
    if (init) {
        left.start = dmem_read_s16(dmem_map::vol_left);
        right.start = dmem_read_s16(dmem_map::vol_right);
    } else {
        left.volume = dmem_load_vec(left_volumes);
        left.fraction = dmem_load_vec(left_fractions);
        right.volume = dmem_load_vec(right_volumes);
        right.fraction = dmem_load_vec(right_fractions);
    }
    left.dry = dmem_read_u16(dmem_map::out);
    right.dry = dmem_read_u16(dmem_map::dry_right);
    left.wet = aux ? dmem_read_u16(dmem_map::wet_left) : dmem_map::wet_sink;
    right.wet = aux ? dmem_read_u16(dmem_map::wet_right) : dmem_map::wet_sink;
    const uint32_t wet_step = aux ? 16 : 0;

    Mixer m;
    m.a = dmem_load_vec(dmem_map::lane_a);
    m.weights = dmem_load_vec(dmem_map::ramp_weights);
    m.k6 = vsplat(dmem_read_s16(dmem_map::vc_k6));
    m.dry_gain = vsplat_u(gains[0]);
    m.wet_gain = vsplat_u(gains[1]);

    const auto block = [&](bool ramp) {
        const Vec x = dmem_load_vec(in);
        for (Side* s : {&left, &right}) {
            if (ramp) {
                m.ramp(*s);
            } else {
                m.step(*s);
            }
            m.limit(*s);
            m.mix_side(*s, x);
            s->dry += 16;
            s->wet += wet_step;
        }
        dmem_store_vec(left_volumes, left.volume);
        dmem_store_vec(left_fractions, left.fraction);
        in += 16;
    };

    if (init) {
        block(true);
        count -= 16;
    }
    const WideMix wide{in,
                       count <= 16 ? 1u : static_cast<uint32_t>(count + 15) / 16,
                       aux,
                       static_cast<int16_t>(_mm_cvtsi128_si32(m.k6.v)),
                       {gains[0], gains[1]}};
    if (wide_vectors() && wide_fits(wide, left, right)) {
        mix_blocks_wide(wide, left, right);
        dmem_store_vec(left_volumes, left.volume);
        dmem_store_vec(left_fractions, left.fraction);
    } else {
        for (;;) {
            block(false);
            const int32_t before = count;
            count -= 16;
            if (before <= 16) {
                break;
            }
        }
    }

    dmem_store_vec(right_volumes, right.volume);
    dmem_store_vec(right_fractions, right.fraction);
    dmem_store_vec(saved_params, saved);
    rsp_dma_write(dmem_map::state, rdram, state, state_size);
}

} // namespace tavric::audio
