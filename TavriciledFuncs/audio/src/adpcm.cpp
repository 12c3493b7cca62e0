// A_ADPCM: decodes 9-byte frames of 16 samples each, and A_POLEF: the two-pole filter. Both run the
// two-tap predictor over the codebook rows at DMEM 0x4C0.

#include <cstring>

#include "commands.h"
#include "predictor.h"
#include "tavric/audio/dmem.h"
#include "wide.h"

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

// The frames in 256-bit registers. A frame's 16 residuals are one register: its eight nibble
// bytes spread to halfword lanes by one byte shuffle, masked and multiplied (the products fit 32
// bits, so the low slice is the low half and the scaling multiply's high slice the exact high
// half). The input part of each group's sums (four pair multiply-adds of the predictor's columns
// by input pairs spread to every lane) does not depend on the history; only the history's pair
// multiply-add and the scaling by K4 (a shift when K4 is a power of two) run from group to group,
// in 128-bit halves whose packed result holds the next history in its top word. Each frame is
// read in place: the 16 host bytes from its word on hold it whole, and one byte shuffle by the
// frame's place in its word puts its residual bytes in console order; the output must be apart
// from the frames, which are read after earlier frames' outputs are written. Each frame
// makes its predictor's book from the codebook rows as they are then: the making runs beside the
// group-to-group chain, where a branch on whether the predictor was seen before would mispredict
// on every frame whose predictor changes.
struct WideBook {
    __m256i history; // (c1, c2) per lane
    __m256i inputs[4];
};

TAVRIC_AUDIO_WIDE_INLINE __m256i swap_halfword_pairs_wide(__m256i x) {
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                                   7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}

// The book of the predictor whose rows c1, c2 are at DMEM 0x4C0 + 32 · predictor (a whole 32
// bytes). Input column j is R = (diagonal, c2[0..6]) moved up j lanes, so the pairs of columns
// (0, 1) are Z = (R[i], R[i - 1]) per lane and the pairs (2p, 2p + 1) are Z moved up 2p lanes.
TAVRIC_AUDIO_WIDE_INLINE void make_wide_book(WideBook& book, uint32_t predictor, __m128i diagonal) {
    const __m256i rows = swap_halfword_pairs_wide(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(dmem + dmem_map::codebook + 32 * predictor)));
    book.history = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(rows, 0xD8),
                                       _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                                        9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    const __m128i r = _mm_or_si128(_mm_slli_si128(_mm256_extracti128_si256(rows, 1), 2), diagonal);
    const __m128i r_before = _mm_slli_si128(r, 2);
    const __m256i z = _mm256_set_m128i(_mm_unpackhi_epi16(r, r_before), _mm_unpacklo_epi16(r, r_before));
    const __m256i zero = _mm256_setzero_si256();
    book.inputs[0] = z;
    book.inputs[1] = _mm256_blend_epi32(_mm256_permute4x64_epi64(z, 0x90), zero, 0x03);
    book.inputs[2] = _mm256_permute2x128_si256(z, z, 0x08);
    book.inputs[3] = _mm256_blend_epi32(_mm256_permute4x64_epi64(z, 0x00), zero, 0x3F);
}

struct WideFrames {
    uint32_t in, out; // compressed input; first frame's output
    uint32_t frames;
    int16_t older, newer;
    Vec masks, factors;
    int16_t k4, k5;
};

// The scaling multiply of a frame by the header's shift: mulhi(r, factor) + (r AND keep) is
// r · factor >> 16 for the multiply's unsigned factor, and r itself for shifts from 12 on.
struct ResidualScale {
    alignas(32) int16_t factor[16][16];
    alignas(32) int16_t keep[16][16];
    constexpr ResidualScale() : factor{}, keep{} {
        for (uint32_t shift = 0; shift < 16; ++shift) {
            const uint32_t f = shift < 12 ? 0x8000u >> (11 - shift) : 0;
            for (uint32_t i = 0; i < 16; ++i) {
                factor[shift][i] = static_cast<int16_t>(f);
                keep[shift][i] = static_cast<int16_t>(shift >= 11 ? -1 : 0);
            }
        }
    }
};
constexpr ResidualScale residual_scale;

// y = clamp16(floor(S · K4 / 65536)) for the 32-bit sums of one half.
template <bool Shift>
TAVRIC_AUDIO_WIDE_INLINE __m128i scaled_sums(__m128i sum, __m128i k4_low, __m128i k4_high, __m128i shift) {
    if constexpr (Shift) {
        return _mm_sra_epi32(sum, shift);
    } else {
        const __m128i fraction =
            _mm_add_epi16(_mm_mulhi_epi16(sum, k4_low), _mm_and_si128(_mm_srai_epi16(sum, 15), k4_low));
        return _mm_add_epi32(_mm_madd_epi16(sum, k4_high), _mm_srai_epi32(_mm_slli_epi32(fraction, 16), 16));
    }
}

struct GroupConstants {
    __m128i k4_low, k4_high, shift, swap;
};

// One group of eight outputs from the history and four input pairs `First` to `First + 3` (0 or
// 4) of the residuals; returns the packed outputs (the next history is their top word).
template <bool Shift, uint32_t First>
TAVRIC_AUDIO_WIDE_INLINE __m128i predict_group(const WideBook& book, __m256i r, __m128i history,
                                               const GroupConstants& c) {
    static_assert(First == 0 || First == 4);
    // The group's four input pairs in both 128-bit halves, each spread by an in-lane shuffle.
    const __m256i group = _mm256_permute4x64_epi64(r, First == 0 ? 0x44 : 0xEE);
    const __m256i inputs =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(book.inputs[0], _mm256_shuffle_epi32(group, 0x00)),
                                          _mm256_madd_epi16(book.inputs[1], _mm256_shuffle_epi32(group, 0x55))),
                         _mm256_add_epi32(_mm256_madd_epi16(book.inputs[2], _mm256_shuffle_epi32(group, 0xAA)),
                                          _mm256_madd_epi16(book.inputs[3], _mm256_shuffle_epi32(group, 0xFF))));
    const __m128i low =
        _mm_add_epi32(_mm256_castsi256_si128(inputs), _mm_madd_epi16(_mm256_castsi256_si128(book.history), history));
    const __m128i high = _mm_add_epi32(_mm256_extracti128_si256(inputs, 1),
                                       _mm_madd_epi16(_mm256_extracti128_si256(book.history, 1), history));
    return _mm_packs_epi32(scaled_sums<Shift>(low, c.k4_low, c.k4_high, c.shift),
                           scaled_sums<Shift>(high, c.k4_low, c.k4_high, c.shift));
}

// For a frame at byte `place` of its word, the shuffles of the 16 host bytes from that word that
// spread its residual bytes (console bytes 1-8 of the frame) to the halfword lanes: word q of the
// residuals (high byte first on the console) to lanes 4q to 4q + 3 of half q / 2.
struct ResidualSpread {
    alignas(32) int8_t bytes[4][32];
    constexpr ResidualSpread() : bytes{} {
        for (uint32_t place = 0; place < 4; ++place) {
            for (uint32_t i = 0; i < 32; ++i) {
                const uint32_t word = 2 * (i / 16) + (i % 16) / 8;
                const uint32_t console = 1 + 2 * word + ((i & 1) == 0 ? 1 : 0);
                bytes[place][i] = static_cast<int8_t>((place + console) ^ 3u);
            }
        }
    }
};
constexpr ResidualSpread residual_spread;

// The frames' scale constants as both group steps take them (`swap` is the 256-bit form's own).
template <bool Shift>
TAVRIC_AUDIO_WIDE_INLINE GroupConstants group_constants(const WideFrames& f) {
    GroupConstants c{};
    c.k4_low = _mm_set1_epi32(static_cast<uint16_t>(f.k4));
    c.k4_high = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(f.k4)) << 16));
    c.shift = _mm_cvtsi32_si128(Shift ? 16 - __builtin_ctz(static_cast<uint32_t>(f.k4)) : 0);
    return c;
}

template <bool Shift>
TAVRIC_AUDIO_WIDE void decode_frames_wide(const WideFrames& f) {
    const __m256i masks = _mm256_broadcastsi128_si256(f.masks.v);
    const __m256i factors = _mm256_broadcastsi128_si256(f.factors.v);
    GroupConstants c = group_constants<Shift>(f);
    c.swap = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m128i diagonal = _mm_cvtsi32_si128(static_cast<uint16_t>(f.k5));
    __m128i history = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(f.newer)) << 16) | static_cast<uint16_t>(f.older)));
    uint32_t out = f.out & dmem_mask;
    for (uint32_t k = 0, in = f.in; k < f.frames; ++k, in += 9, out += 32) {
        const uint32_t header = dmem[in ^ 3u];
        const uint32_t predictor = header & 0xF;
        WideBook book;
        make_wide_book(book, predictor, diagonal);
        const __m256i word =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dmem + (in & ~3u))));
        const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(residual_spread.bytes[in & 3u]));
        const __m256i r = _mm256_mullo_epi16(_mm256_and_si256(_mm256_shuffle_epi8(word, spread), masks), factors);
        const uint32_t shift = header >> 4;
        const __m256i scaled = _mm256_add_epi16(
            _mm256_mulhi_epi16(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(residual_scale.factor[shift]))),
            _mm256_and_si256(r, _mm256_load_si256(reinterpret_cast<const __m256i*>(residual_scale.keep[shift]))));
        const __m128i y0 = predict_group<Shift, 0>(book, scaled, history, c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dmem + out), _mm_shuffle_epi8(y0, c.swap));
        const __m128i y1 = predict_group<Shift, 4>(book, scaled, _mm_shuffle_epi32(y0, 0xFF), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dmem + out + 16), _mm_shuffle_epi8(y1, c.swap));
        history = _mm_shuffle_epi32(y1, 0xFF);
    }
}

// The frames with AVX-512 (widest). A frame's book is six halfword permutes of its two codebook
// rows and the diagonal, laid out so that output lane j of a group sums for element j XOR 1: the
// packed outputs are then in host order. The input part of each group is four pair dot products
// into 32-bit sums, each pair of inputs broadcast from memory, in two independent halves. From
// group to group only the history's dot product, the scaling and the pack run: the next history
// comes from a third sum of elements 6 and 7 alone, in lanes (6, 7, 6, 7), whose pack is
// (older, newer) in every dword, ready for the next group's dot products without a shuffle.
struct WidestBookIndices {
    // Halfword lanes of (rows, diagonal): rows in host order (element e of c1 at lane e XOR 1, of
    // c2 at lane (8 + e) XOR 1), the diagonal at lane 16 and 0 at lane 17.
    alignas(32) uint16_t history[16];
    alignas(32) uint16_t chain[16];
    alignas(32) uint16_t inputs[4][16];
    constexpr WidestBookIndices() : history{}, chain{}, inputs{} {
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t i = j ^ 1u;                                // the element whose sum lane j holds
            history[2 * j] = static_cast<uint16_t>(i ^ 1u);           // c1[i], times older
            history[2 * j + 1] = static_cast<uint16_t>((8 + i) ^ 1u); // c2[i], times newer
            // Lanes 0-3 of the chain's book: elements 6, 7, 6 and 7.
            const uint32_t e = 6 + (j & 1u);
            chain[2 * j] = static_cast<uint16_t>(e ^ 1u);
            chain[2 * j + 1] = static_cast<uint16_t>((8 + e) ^ 1u);
            // R[m]: the diagonal for m = 0, c2[m - 1] above, 0 below.
            const auto r = [](int m) -> uint16_t {
                return static_cast<uint16_t>(m < 0 ? 17u : m == 0 ? 16u : (8u + static_cast<uint32_t>(m) - 1u) ^ 1u);
            };
            for (uint32_t p = 0; p < 4; ++p) {
                inputs[p][2 * j] = r(static_cast<int>(i) - static_cast<int>(2 * p));
                inputs[p][2 * j + 1] = r(static_cast<int>(i) - static_cast<int>(2 * p) - 1);
            }
        }
    }
};
constexpr WidestBookIndices widest_book_indices;

// The scaling of a frame's residuals by its header's shift, as an arithmetic shift right: the
// multiply by 0x8000 >> (11 - shift) keeps the high half of r · 2^(4 + shift), which is
// r >> (12 - shift), and shifts from 12 on keep r.
struct ResidualShifts {
    uint64_t count[16];
    constexpr ResidualShifts() : count{} {
        for (uint32_t shift = 0; shift < 16; ++shift) {
            count[shift] = shift < 12 ? 12 - shift : 0;
        }
    }
    const uint64_t& operator[](uint32_t shift) const { return count[shift]; }
};
constexpr ResidualShifts residual_shifts;

template <bool Shift>
TAVRIC_AUDIO_WIDEST void decode_frames_widest(const WideFrames& f) {
    const __m256i masks = _mm256_broadcastsi128_si256(f.masks.v);
    const __m256i factors = _mm256_broadcastsi128_si256(f.factors.v);
    GroupConstants c = group_constants<Shift>(f);
    const __m256i diagonal = _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<uint16_t>(f.k5)));
    const __m256i history_index = _mm256_load_si256(reinterpret_cast<const __m256i*>(widest_book_indices.history));
    __m256i input_index[4];
    for (uint32_t p = 0; p < 4; ++p) {
        input_index[p] = _mm256_load_si256(reinterpret_cast<const __m256i*>(widest_book_indices.inputs[p]));
    }
    const __m256i chain_index = _mm256_load_si256(reinterpret_cast<const __m256i*>(widest_book_indices.chain));
    __m128i history = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(f.newer)) << 16) | static_cast<uint16_t>(f.older)));
    uint32_t out = f.out & dmem_mask;
    alignas(32) int32_t pairs[8];
    for (uint32_t k = 0, in = f.in; k < f.frames; ++k, in += 9, out += 32) {
        const uint32_t header = dmem[in ^ 3u];
        const uint32_t predictor = header & 0xF;
        const __m256i rows =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(dmem + dmem_map::codebook + 32 * predictor));
        const __m256i history_book = _mm256_permutexvar_epi16(history_index, rows);
        const __m128i chain_book = _mm256_castsi256_si128(_mm256_permutexvar_epi16(chain_index, rows));
        const __m256i word =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dmem + (in & ~3u))));
        const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(residual_spread.bytes[in & 3u]));
        const __m256i r = _mm256_mullo_epi16(_mm256_and_si256(_mm256_shuffle_epi8(word, spread), masks), factors);
        const __m256i scaled =
            _mm256_sra_epi16(r, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&residual_shifts[header >> 4])));
        _mm256_store_si256(reinterpret_cast<__m256i*>(pairs), scaled);
        // Read back from memory: each pair of inputs is then a broadcast load, not a shuffle.
        asm("" : "+m"(pairs));
        __m256i books[4];
        for (uint32_t p = 0; p < 4; ++p) {
            books[p] = _mm256_permutex2var_epi16(rows, input_index[p], diagonal);
        }
        __m256i inputs[2];
        for (uint32_t g = 0; g < 2; ++g) {
            const __m256i front = _mm256_dpwssd_epi32(_mm256_madd_epi16(books[0], _mm256_set1_epi32(pairs[4 * g])),
                                                      books[1], _mm256_set1_epi32(pairs[4 * g + 1]));
            const __m256i back = _mm256_dpwssd_epi32(_mm256_madd_epi16(books[2], _mm256_set1_epi32(pairs[4 * g + 2])),
                                                     books[3], _mm256_set1_epi32(pairs[4 * g + 3]));
            inputs[g] = _mm256_add_epi32(front, back);
        }
        const __m128i book_low = _mm256_castsi256_si128(history_book);
        const __m128i book_high = _mm256_extracti128_si256(history_book, 1);
        for (uint32_t g = 0; g < 2; ++g) {
            const __m128i inputs_high = _mm256_extracti128_si256(inputs[g], 1);
            const __m128i low = _mm_dpwssd_epi32(_mm256_castsi256_si128(inputs[g]), book_low, history);
            const __m128i high = _mm_dpwssd_epi32(inputs_high, book_high, history);
            const __m128i y = _mm_packs_epi32(scaled_sums<Shift>(low, c.k4_low, c.k4_high, c.shift),
                                              scaled_sums<Shift>(high, c.k4_low, c.k4_high, c.shift));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dmem + out + 16 * g), y);
            // The next history: elements 6 and 7 (host lanes 7 and 6 of the inputs) again.
            const __m128i chain =
                scaled_sums<Shift>(_mm_dpwssd_epi32(_mm_shuffle_epi32(inputs_high, 0xBB), chain_book, history),
                                   c.k4_low, c.k4_high, c.shift);
            history = _mm_packs_epi32(chain, chain);
        }
    }
}

// Whether the frames can run wide (see above); then they are decoded.
TAVRIC_AUDIO_WIDE bool adpcm_frames_wide(const WideFrames& f) {
    const uint32_t in = f.in & dmem_mask;
    // The last frame's 16 host bytes from its word lie inside DMEM too.
    if (f.frames == 0 || (in & ~3u) + 9 * (f.frames - 1) + 3 + 16 > dmem_size || !whole_words(f.out, 32 * f.frames) ||
        !apart(f.out, 32 * f.frames, in, 9 * f.frames)) {
        return false;
    }
    WideFrames at = f;
    at.in = in;
    const uint32_t k4 = static_cast<uint16_t>(f.k4);
    const bool shift = k4 != 0 && k4 < 0x8000 && (k4 & (k4 - 1)) == 0;
    if (vector_width() == VectorWidth::widest) {
        if (shift) {
            decode_frames_widest<true>(at);
        } else {
            decode_frames_widest<false>(at);
        }
    } else if (shift) {
        decode_frames_wide<true>(at);
    } else {
        decode_frames_wide<false>(at);
    }
    return true;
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
    const uint32_t frames = count == 0 ? 0u : count < 0 ? 1u : static_cast<uint32_t>(count + 31) / 32;
    if (wide_vectors() &&
        adpcm_frames_wide({in, frame_out, frames, older, newer, masks, factors, velement(k4, 0), k5})) {
        last = frame_out + 32 * (frames - 1);
    } else if (count != 0) {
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
