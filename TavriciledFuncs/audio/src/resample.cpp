// A_RESAMPLE: changes the sample rate by a 16.16 pitch, reading four samples per output through a
// 64-phase filter table.
//
// Each output lane has a position: an integer part in samples from in' - 8 and a 16-bit fraction.
// The lane constants of the data image turn the positions into DMEM sample addresses and table
// addresses, which go through DMEM 0xFB0 / 0xFC0 as the microcode keeps them. Four products per
// output are summed pairwise with saturation; outputs k and k + 4 share one register, and the
// selector vectors gather the eight sums into one.

#include "commands.h"
#include "tavric/audio/dmem.h"

namespace tavric::audio {

namespace {

void copy_dmem(uint32_t to, uint32_t from, uint32_t n) {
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
    __m128i not_bits = _mm_setzero_si128();
    for (uint32_t k = 0; k < 4; ++k) {
        l.selector[k] = dmem_load_vec(dmem_map::resample_selectors + 16 * k);
        not_bits = _mm_or_si128(not_bits, _mm_andnot_si128(_mm_set1_epi16(1), l.selector[k].v));
        l.selected[k] = _mm_cmpeq_epi16(l.selector[k].v, _mm_set1_epi16(1));
    }
    l.selectors_are_bits = _mm_movemask_epi8(_mm_cmpeq_epi16(not_bits, _mm_setzero_si128())) == 0xFFFF;
    vmudn(l.base_term, l.a, l.base);
    vmudn(l.table_term, l.a, l.table);
    vmudm(l.step_term, l.d, l.pitch);

    Positions pos;
    vmudm(acc, l.a, vsplat_u(dmem_read_u16(fraction)));
    pos.whole = vmadm(acc, l.g, l.pitch);
    pos.fraction = vmadn(acc, l.a, l.c0);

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
