#pragma once
// The two-tap predictor shared by the ADPCM decoder and the pole filter: eight outputs from two
// history samples and eight inputs, summed at bit 16 of the accumulator.
// Called on the SP Task Thread.

#include "tavric/audio/rsp_vector.h"

namespace tavric::audio {

// Columns of the lower-triangular input matrix: column j holds row[i - 1 - j] in lane i > j,
// `diagonal` in lane j and 0 above it.
struct PredictorBook {
    Vec column[8];

    PredictorBook(Vec row, int16_t diagonal) {
        int16_t r[8];
        vto(row, r);
        for (unsigned j = 0; j < 8; ++j) {
            int16_t c[8] = {};
            c[j] = diagonal;
            for (unsigned i = j + 1; i < 8; ++i) {
                c[i] = r[i - 1 - j];
            }
            column[j] = vfrom(c);
        }
    }
};

// y_i = clamp16(floor(S_i · scale / 65536)) with S_i = c1[i]·older + c2[i]·newer
// + sum over j of book.column[j][i]·x_j, S_i taken as the 32-bit value of the accumulator's high
// and middle slices.
inline Vec predict8(Vec c1, Vec c2, const PredictorBook& book, int16_t older, int16_t newer, Vec x, Vec scale) {
    Accumulator acc;
    vmudh(acc, c1, vsplat(older));
    vmadh(acc, c2, vsplat(newer));
    int16_t xs[8];
    vto(x, xs);
    for (unsigned j = 0; j < 8; ++j) {
        vmadh(acc, book.column[j], vsplat(xs[j]));
    }
    const Vec high = vsar(acc, AccSlice::high);
    const Vec middle = vsar(acc, AccSlice::middle);
    vmudn(acc, middle, scale);
    return vmadh(acc, high, scale);
}

} // namespace tavric::audio
