// A_ADPCM: decodes 9-byte frames of 16 samples each, and A_POLEF: the two-pole filter. Both run the
// two-tap predictor over the codebook rows at DMEM 0x4C0.

#include "commands.h"
#include "predictor.h"
#include "tavric/audio/dmem.h"

namespace tavric::audio {

namespace {

bool same_vec(Vec a, Vec b) { return _mm_movemask_epi8(_mm_cmpeq_epi16(a.v, b.v)) == 0xFFFF; }

// The books of one A_ADPCM command by predictor index, each made on first use. A book depends
// only on its two codebook rows (and the diagonal, fixed for the command); the rows are read
// again for every frame, as the microcode reads them, and a book whose rows changed (an output
// that overwrote the codebook) is made again.
class Books {
public:
    explicit Books(int16_t diagonal) : diagonal_(diagonal) {}

    const PredictorBook& get(uint32_t predictor, Vec c1, Vec c2) {
        const uint32_t bit = 1u << predictor;
        if ((made_ & bit) == 0 || !same_vec(c1_[predictor], c1) || !same_vec(c2_[predictor], c2)) {
            books_[predictor] = PredictorBook(c1, c2, c2, diagonal_);
            c1_[predictor] = c1;
            c2_[predictor] = c2;
            made_ |= bit;
        }
        return books_[predictor];
    }

private:
    int16_t diagonal_;
    uint32_t made_ = 0; // one bit per predictor whose entries below are filled
    PredictorBook books_[16];
    Vec c1_[16];
    Vec c2_[16];
};

// Residuals of one frame group: halfwords `first` and `second` of the frame, each split into
// four lanes by the nibble masks and factors, then scaled.
Vec residuals(Accumulator& acc, uint16_t first, uint16_t second, Vec masks, Vec factors, bool scaled, Vec scale) {
    const Vec words = {
        _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(first)), _mm_set1_epi16(static_cast<int16_t>(second)))};
    const Vec r = vmudn(acc, vand(acc, words, masks), factors);
    return scaled ? vmudm(acc, r, scale) : r;
}

} // namespace

void adpcm(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state) {
    uint32_t in = dmem_read_u16(dmem_map::in);
    const uint32_t out = dmem_read_u16(dmem_map::out);
    int32_t count = dmem_read_s16(dmem_map::count);
    const uint32_t state = resolve_segment(w1);
    const uint32_t flags = command_flags(w0);

    if (load_state) {
        dmem_store_vec(out, vzero());
        dmem_store_vec(out + 16, vzero());
        if ((flags & flag_init) == 0) {
            const uint32_t from = (flags & flag_loop) != 0 ? dmem_read_u32(dmem_map::loop_address) : state;
            rsp_dma_read(out, rdram, from, 32);
        }
    }
    int16_t older = dmem_read_s16(out + 28);
    int16_t newer = dmem_read_s16(out + 30);

    const Vec masks = dmem_load_quads(dmem_map::nibble_masks, dmem_map::nibble_masks);
    const Vec factors = dmem_load_quads(dmem_map::nibble_factors, dmem_map::nibble_factors);
    const Vec k4 = vsplat(dmem_read_s16(dmem_map::vc_k4));
    const int16_t k5 = dmem_read_s16(dmem_map::vc_k5);

    uint32_t last = out;
    uint32_t frame_out = out + 32;
    Accumulator acc;
    Books books(k5);
    if (count != 0) {
        do {
            const uint8_t header = dmem_read_u8(in);
            const unsigned shift = header >> 4;
            const uint32_t predictor = header & 0xF;
            const bool scaled = 12 - static_cast<int>(shift) > 0;
            const Vec scale = vsplat_u(static_cast<uint16_t>(0x8000u >> ((11 - shift) & 31)));

            const Vec c1 = dmem_load_vec(dmem_map::codebook + 32 * predictor);
            const Vec c2 = dmem_load_vec(dmem_map::codebook + 16 + 32 * predictor);
            const PredictorBook& book = books.get(predictor, c1, c2);
            // The whole frame is read before any of its output is written.
            uint16_t words[4];
            for (uint32_t q = 0; q < 4; ++q) {
                words[q] = dmem_read_u16(in + 1 + 2 * q);
            }
            const Vec r[2] = {residuals(acc, words[0], words[1], masks, factors, scaled, scale),
                              residuals(acc, words[2], words[3], masks, factors, scaled, scale)};
            for (uint32_t g = 0; g < 2; ++g) {
                const Vec y = predict8(book, older, newer, r[g], k4);
                dmem_store_vec(frame_out + 16 * g, y);
                older = static_cast<int16_t>(_mm_extract_epi16(y.v, 6));
                newer = static_cast<int16_t>(_mm_extract_epi16(y.v, 7));
            }
            last = frame_out;
            frame_out += 32;
            in += 9;
            count -= 32;
        } while (count > 0);
    }
    rsp_dma_write(last, rdram, state, 32);
}

void pole_filter(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state) {
    const uint16_t count = dmem_read_u16(dmem_map::count);
    if (count == 0) {
        return;
    }
    uint32_t in = dmem_read_u16(dmem_map::in);
    uint32_t out = dmem_read_u16(dmem_map::out);
    const uint32_t state = resolve_segment(w1);
    const int16_t gain = static_cast<int16_t>(w0 & 0xFFFF);

    int16_t older = 0;
    int16_t newer = 0;
    if (load_state && (command_flags(w0) & flag_init) != 0) {
        dmem_write_u32(dmem_map::state, 0);
    } else {
        if (load_state) {
            rsp_dma_read(dmem_map::state, rdram, state, 8);
        }
        older = dmem_read_s16(dmem_map::state + 4);
        newer = dmem_read_s16(dmem_map::state + 6);
    }

    Accumulator acc;
    const Vec c1 = dmem_load_vec(dmem_map::codebook);
    const Vec c2 = dmem_load_vec(dmem_map::codebook + 16);
    const Vec scaled_row = vmudm(acc, c2, vsplat_u(static_cast<uint16_t>(4 * static_cast<uint32_t>(gain))));
    dmem_store_vec(dmem_map::codebook + 16, scaled_row);
    const PredictorBook book(c1, c2, scaled_row, gain);
    const Vec four = vsplat(4);

    uint32_t last = out;
    for (uint32_t k = 0, n = (count + 15u) / 16; k < n; ++k) {
        const Vec y = predict8(book, older, newer, dmem_load_vec(in), four);
        dmem_store_vec(out, y);
        older = static_cast<int16_t>(_mm_extract_epi16(y.v, 6));
        newer = static_cast<int16_t>(_mm_extract_epi16(y.v, 7));
        last = out;
        in += 16;
        out += 16;
    }
    rsp_dma_write(last + 8, rdram, state, 8);
}

} // namespace tavric::audio
