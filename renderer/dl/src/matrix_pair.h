#pragma once
// a x b and a x c in 128-bit steps (SSE2), inline where a vertex load forms its combined and world
// matrices after a new model matrix: out of line, the call and its loop over the rows made the
// products about a third longer.
//
// Element (r, k) of a x b is ((a[r][0] b[0][k] + a[r][1] b[1][k]) + a[r][2] b[2][k]) + a[r][3] b[3][k],
// as multiplyMatrix sums it; a row's four columns are formed at once, and each element of a is
// spread across a register from its row for both products. The rows of b and c are read first and
// each row of a just before its results are stored, so either result may be one of the operands.

#include <emmintrin.h>

#include "vexil/matrix_math.h"

namespace Vexil {

// Element K of a row in all four lanes: one shuffle that leaves the row in its register.
template <int K>
[[gnu::always_inline]] inline __m128 spreadMatrixElement(__m128 row) {
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(row), _MM_SHUFFLE(K, K, K, K)));
}

// The rows of b and c a pair of products takes, named one by one so they stay in registers.
struct MatrixPairRows {
    __m128 b0, b1, b2, b3;
    __m128 c0, c1, c2, c3;
};

// Row `r` of a x b into ab and of a x c into ac.
[[gnu::always_inline]] inline void multiplyMatrixPairRow(const Matrix4& a, const MatrixPairRows& rows, Matrix4& ab,
                                                         Matrix4& ac, uint32_t r) {
    const __m128 row = _mm_load_ps(a.m[r]);
    const __m128 a0 = spreadMatrixElement<0>(row);
    const __m128 a1 = spreadMatrixElement<1>(row);
    const __m128 a2 = spreadMatrixElement<2>(row);
    const __m128 a3 = spreadMatrixElement<3>(row);
    __m128 sumB = _mm_add_ps(_mm_mul_ps(a0, rows.b0), _mm_mul_ps(a1, rows.b1));
    __m128 sumC = _mm_add_ps(_mm_mul_ps(a0, rows.c0), _mm_mul_ps(a1, rows.c1));
    sumB = _mm_add_ps(sumB, _mm_mul_ps(a2, rows.b2));
    sumC = _mm_add_ps(sumC, _mm_mul_ps(a2, rows.c2));
    _mm_store_ps(ab.m[r], _mm_add_ps(sumB, _mm_mul_ps(a3, rows.b3)));
    _mm_store_ps(ac.m[r], _mm_add_ps(sumC, _mm_mul_ps(a3, rows.c3)));
}

// a x b into ab and a x c into ac, each bit for bit what multiplyMatrix gives. Written out row by
// row: as a loop the compiler keeps it a loop, and reads each element of a on its own.
[[gnu::always_inline]] inline void multiplyMatrixPairNarrow(const Matrix4& a, const Matrix4& b, const Matrix4& c,
                                                            Matrix4& ab, Matrix4& ac) {
    const MatrixPairRows rows{_mm_load_ps(b.m[0]), _mm_load_ps(b.m[1]), _mm_load_ps(b.m[2]), _mm_load_ps(b.m[3]),
                              _mm_load_ps(c.m[0]), _mm_load_ps(c.m[1]), _mm_load_ps(c.m[2]), _mm_load_ps(c.m[3])};
    multiplyMatrixPairRow(a, rows, ab, ac, 0);
    multiplyMatrixPairRow(a, rows, ab, ac, 1);
    multiplyMatrixPairRow(a, rows, ab, ac, 2);
    multiplyMatrixPairRow(a, rows, ab, ac, 3);
}

} // namespace Vexil
