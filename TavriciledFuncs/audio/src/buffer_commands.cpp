// The buffer commands of the audio microcode; the parameter commands are inline in commands.h.

#include "commands.h"
#include "tavric/audio/dmem.h"

namespace tavric::audio {

namespace {

uint16_t param(uint32_t a) { return dmem_read_u16(a); }

uint32_t blocks(uint32_t count, uint32_t block_size) { return (count + block_size - 1) / block_size; }

// `size` bytes from the console address `a` lie in DMEM from a word boundary on, without wrapping:
// a run of host bytes in the same places.
bool whole_words(uint32_t a, uint32_t size) {
    const uint32_t m = a & dmem_mask;
    return (m & 3u) == 0 && m + size <= dmem_size;
}

} // namespace

void clear_buffer(uint32_t w0, uint32_t w1) {
    const uint32_t out = buffer_address(w0 & 0xFFFF);
    const uint32_t n = blocks(w1 & 0xFFFF, 16);
    if (whole_words(out, 16 * n)) {
        uint8_t* const o = dmem + (out & dmem_mask);
        for (uint32_t k = 0; k < n; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), _mm_setzero_si128());
        }
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        dmem_store_vec(out + 16 * k, vzero());
    }
}

void load_buffer(const uint8_t* rdram, uint32_t w1) {
    const uint16_t count = param(dmem_map::count);
    if (count != 0) {
        rsp_dma_read(param(dmem_map::in), rdram, resolve_segment(w1), count);
    }
}

void save_buffer(uint8_t* rdram, uint32_t w1) {
    const uint16_t count = param(dmem_map::count);
    if (count != 0) {
        rsp_dma_write(param(dmem_map::out), rdram, resolve_segment(w1), count);
    }
}

void load_adpcm_book(const uint8_t* rdram, uint32_t w0, uint32_t w1) {
    rsp_dma_read(dmem_map::codebook, rdram, resolve_segment(w1), w0 & 0xFFFF);
}

void move_dmem(uint32_t w0, uint32_t w1) {
    const uint32_t from = buffer_address(w0 & 0xFFFF);
    const uint32_t to = buffer_address(w1 >> 16);
    const uint32_t n = blocks(w1 & 0xFFFF, 16);
    // Block by block, each read whole before it is written: an overlap repeats blocks instead of
    // moving the data as memmove would.
    for (uint32_t k = 0; k < n; ++k) {
        dmem_store_vec(to + 16 * k, dmem_load_vec(from + 16 * k));
    }
}

void interleave(uint32_t, uint32_t w1) {
    const uint16_t count = param(dmem_map::count);
    const uint32_t left = buffer_address(w1 >> 16);
    const uint32_t right = buffer_address(w1 & 0xFFFF);
    const uint32_t out = param(dmem_map::out);
    const uint32_t n = blocks(count, 16);
    if (whole_words(left, 16 * n) && whole_words(right, 16 * n) && whole_words(out, 32 * n)) {
        // The same reads and writes in the same order, at host places: each output word holds
        // a left and a right halfword, which in host order is the right one first.
        const uint8_t* l = dmem + (left & dmem_mask);
        const uint8_t* r = dmem + (right & dmem_mask);
        uint8_t* o = dmem + (out & dmem_mask);
        for (uint32_t k = 0; k < n; ++k) {
            const __m128i lc =
                detail::swap_halfword_pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l + 16 * k)));
            const __m128i rc =
                detail::swap_halfword_pairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16 * k)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32 * k), _mm_unpacklo_epi16(rc, lc));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32 * k + 16), _mm_unpackhi_epi16(rc, lc));
        }
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const __m128i l = dmem_load_vec(left + 16 * k).v;
        const __m128i r = dmem_load_vec(right + 16 * k).v;
        dmem_store_vec(out + 32 * k, {_mm_unpacklo_epi16(l, r)});
        dmem_store_vec(out + 32 * k + 16, {_mm_unpackhi_epi16(l, r)});
    }
}

void mix(uint32_t w0, uint32_t w1) {
    const uint16_t count = param(dmem_map::count);
    const Vec gain = vsplat(static_cast<int16_t>(w0 & 0xFFFF));
    const Vec k6 = vsplat(dmem_read_s16(dmem_map::vc_k6));
    const uint32_t in = buffer_address(w1 >> 16);
    const uint32_t out = buffer_address(w1 & 0xFFFF);
    const uint32_t n = blocks(count, 32);
    Accumulator acc;
    for (uint32_t k = 0; k < n; ++k) {
        // A block of two vectors is read whole before it is written.
        const uint32_t o = out + 32 * k;
        const uint32_t i = in + 32 * k;
        const Vec o0 = dmem_load_vec(o), o1 = dmem_load_vec(o + 16);
        const Vec i0 = dmem_load_vec(i), i1 = dmem_load_vec(i + 16);
        vmulf(acc, o0, k6);
        const Vec r0 = vmacf(acc, i0, gain);
        vmulf(acc, o1, k6);
        const Vec r1 = vmacf(acc, i1, gain);
        dmem_store_vec(o, r0);
        dmem_store_vec(o + 16, r1);
    }
}

} // namespace tavric::audio
