#include "vexil/matrix_math.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <immintrin.h>

namespace Vexil {

namespace {

float length3(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool hasNaN(const Matrix4& m) {
    for (const auto& row : m.m) {
        for (float v : row) {
            if (std::isnan(v)) {
                return true;
            }
        }
    }
    return false;
}

// Cofactor expansion of the 4 x 4 determinant and inverse, with the 2 x 2 minors of the lower two
// rows shared between them.
struct Cofactors {
    float adjugate[4][4];
    float determinant;
};

// The 2 x 2 minors of the upper two rows (s) and of the lower two rows (c).
struct Minors {
    float s0, s1, s2, s3, s4, s5;
    float c0, c1, c2, c3, c4, c5;

    explicit Minors(const Matrix4& a) {
        const auto& m = a.m;
        s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
        s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
        s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
        s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
        s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
        s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
        c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
        c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
        c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
        c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
        c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
        c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    }
    float determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

// The determinant alone, the same value cofactors() gives.
float cofactorDeterminant(const Matrix4& a) { return Minors(a).determinant(); }

Cofactors cofactors(const Matrix4& a) {
    const auto& m = a.m;
    const Minors minors(a);
    const auto [s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5] = minors;

    Cofactors r;
    r.determinant = minors.determinant();
    auto& b = r.adjugate;
    b[0][0] = m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3;
    b[0][1] = -m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3;
    b[0][2] = m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3;
    b[0][3] = -m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3;
    b[1][0] = -m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1;
    b[1][1] = m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1;
    b[1][2] = -m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1;
    b[1][3] = m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1;
    b[2][0] = m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0;
    b[2][1] = -m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0;
    b[2][2] = m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0;
    b[2][3] = -m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0;
    b[3][0] = -m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0;
    b[3][1] = m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0;
    b[3][2] = -m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0;
    b[3][3] = m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0;
    return r;
}

} // namespace

void splitViewProjection(const Matrix4& m, Matrix4& view, Matrix4& projection) {
    view = IdentityMatrix;
    projection = IdentityMatrix;
    projection.m[2][3] = -1.0f;
    projection.m[3][3] = 0.0f;
    for (int r = 0; r < 4; r++) {
        view.m[r][2] = -m.m[r][3];
    }

    int k = std::fabs(m.m[1][3]) > std::fabs(m.m[0][3]) ? 1 : 0;
    if (std::fabs(m.m[2][3]) > std::fabs(m.m[k][3])) {
        k = 2;
    }
    const float a = m.m[k][2] / view.m[k][2];
    projection.m[2][2] = a;
    projection.m[3][2] = m.m[3][2] - a * view.m[3][2];

    const float sx = length3(m.m[0][0], m.m[1][0], m.m[2][0]);
    const float sy = length3(m.m[0][1], m.m[1][1], m.m[2][1]);
    projection.m[0][0] = sx;
    projection.m[1][1] = sy;
    for (int r = 0; r < 4; r++) {
        view.m[r][0] = m.m[r][0] / sx;
        view.m[r][1] = m.m[r][1] / sy;
    }

    if (hasNaN(view) || hasNaN(projection)) {
        view = IdentityMatrix;
        projection = m;
    }
}

Matrix4 makeTranslationMatrix(const Float4& t) {
    Matrix4 r = IdentityMatrix;
    r.m[3][0] = t.x;
    r.m[3][1] = t.y;
    r.m[3][2] = t.z;
    return r;
}

Matrix3Rows makeRotationMatrixA(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix3Rows{{{c, 0.0f, s, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-s, 0.0f, c, 0.0f}}};
}

Matrix3Rows makeRotationMatrixB(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return Matrix3Rows{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, c, -s, 0.0f}, {0.0f, s, c, 0.0f}}};
}

Matrix3Rows unpackMatrix(const Matrix4& m) {
    Matrix3Rows r;
    for (int row = 0; row < 3; row++) {
        for (int c = 0; c < 3; c++) {
            r.m[row][c] = m.m[row][c];
        }
    }
    return r;
}

Matrix3Rows normalizeMatrixRows(const Matrix3Rows& r) {
    Matrix3Rows n;
    for (int row = 0; row < 3; row++) {
        const float length = length3(r.m[row][0], r.m[row][1], r.m[row][2]);
        for (int c = 0; c < 4; c++) {
            n.m[row][c] = r.m[row][c] / length;
        }
    }
    return n;
}

float matrixTrace3(const Matrix3Rows& r) { return r.m[0][0] + r.m[1][1] + r.m[2][2]; }

float matrixTrace3(const Matrix4& m) { return m.m[0][0] + m.m[1][1] + m.m[2][2]; }

float matrixAbsDifference(const Matrix4& a, const Matrix4& b) {
    float sum = 0.0f;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            sum += std::fabs(a.m[r][c] - b.m[r][c]);
        }
    }
    return sum;
}

bool isAffineMatrix(const Matrix4& m) {
    return m.m[0][3] == 0.0f && m.m[1][3] == 0.0f && m.m[2][3] == 0.0f && m.m[3][3] == 1.0f;
}

bool isIdentityMatrix(const Matrix4& m) { return m == IdentityMatrix; }

bool isMixedProjection(const Matrix4& m) {
    return std::fabs(m.m[3][3]) >= 1e-6f && std::fabs(1.0f - m.m[3][3]) >= 1e-6f;
}

Matrix4 lerpMatrix(const Matrix4& a, const Matrix4& b, float t) {
    Matrix4 r;
    for (int row = 0; row < 4; row++) {
        for (int c = 0; c < 4; c++) {
            r.m[row][c] = a.m[row][c] + (b.m[row][c] - a.m[row][c]) * t;
        }
    }
    return r;
}

bool isFiniteMatrix(const Matrix4& m) {
    // A value is infinite or NaN when its exponent bits are all set; one test over all sixteen.
    uint32_t nonFinite = 0;
    for (const auto& row : m.m) {
        for (float v : row) {
            nonFinite |= (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0x7F800000u ? 1u : 0u;
        }
    }
    return nonFinite == 0;
}

Matrix4 inverseTranspose(const Matrix4& m) {
    const Cofactors c = cofactors(m);
    const bool singular = !std::isfinite(c.determinant) || std::fabs(c.determinant) < FLT_MIN;
    const float factor = singular ? 1.0f : 1.0f / c.determinant;
    Matrix4 r;
    for (int row = 0; row < 4; row++) {
        for (int col = 0; col < 4; col++) {
            r.m[row][col] = c.adjugate[col][row] * factor;
        }
    }
    return r;
}

bool invertMatrix(const Matrix4& m, Matrix4& inverse) {
    const Cofactors c = cofactors(m);
    if (!std::isfinite(c.determinant) || std::fabs(c.determinant) < FLT_MIN) {
        return false;
    }
    const float factor = 1.0f / c.determinant;
    Matrix4 r;
    for (int row = 0; row < 4; row++) {
        for (int col = 0; col < 4; col++) {
            r.m[row][col] = c.adjugate[row][col] * factor;
        }
    }
    if (!isFiniteMatrix(r)) {
        return false;
    }
    inverse = r;
    return true;
}

Matrix4 interpolateTransform(const Matrix4& a, const Matrix4& b, bool translation, bool basis, bool projective,
                             float t) {
    Matrix4 r = b;
    auto blendRow = [&](int row) {
        for (int c = 0; c < 3; c++) {
            r.m[row][c] = a.m[row][c] + (b.m[row][c] - a.m[row][c]) * t;
        }
    };
    if (basis) {
        blendRow(0);
        blendRow(1);
        blendRow(2);
    }
    if (translation) {
        blendRow(3);
    }
    if (projective) {
        for (int row = 0; row < 4; row++) {
            r.m[row][3] = a.m[row][3] + (b.m[row][3] - a.m[row][3]) * t;
        }
    }
    return r;
}

float estimateNearDistance(const Matrix4& p) {
    return std::max(1e-5f, (p.m[3][2] + p.m[3][3]) / (p.m[2][2] + p.m[2][3]));
}

float estimateFarDistance(const Matrix4& p) {
    return std::max(1e-4f, (p.m[3][2] - p.m[3][3]) / (p.m[2][2] - p.m[2][3]));
}

float estimateFieldOfView(const Matrix4& p) { return std::max(0.01f, 2.0f * std::atan(-p.m[2][3] / p.m[1][1])); }

float nextRandomFloat(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return float(seed & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

Float2 computeBarycentrics(const Float4& p, const Float4& v0, const Float4& v1, const Float4& v2) {
    auto cross = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
    const float e1x = v1.x - v0.x, e1y = v1.y - v0.y;
    const float e2x = v2.x - v0.x, e2y = v2.y - v0.y;
    const float dx = p.x - v0.x, dy = p.y - v0.y;
    const float den = cross(e1x, e1y, e2x, e2y);
    return Float2{cross(dx, dy, e2x, e2y) / den, cross(e1x, e1y, dx, dy) / den};
}

namespace {

// The quaternion of the orthonormal rows of decomposeMatrix (x, y and z written; w too).
void rotationFromRows(const float (&rows)[3][3], Float4& rotation) {
    const float* r0 = rows[0];
    const float* r1 = rows[1];
    const float* r2 = rows[2];
    const float trace = r0[0] + r1[1] + r2[2];
    if (trace > 0.0f) {
        float root = std::sqrt(trace + 1.0f);
        rotation.w = 0.5f * root;
        root = 0.5f / root;
        rotation.x = root * (r1[2] - r2[1]);
        rotation.y = root * (r2[0] - r0[2]);
        rotation.z = root * (r0[1] - r1[0]);
    } else {
        int i = r1[1] > r0[0] ? 1 : 0;
        if (r2[2] > rows[i][i]) {
            i = 2;
        }
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        float root = std::sqrt(rows[i][i] - rows[j][j] - rows[k][k] + 1.0f);
        rotation[i] = 0.5f * root;
        root = 0.5f / root;
        rotation[j] = root * (rows[i][j] + rows[j][i]);
        rotation[k] = root * (rows[i][k] + rows[k][i]);
        rotation.w = root * (rows[j][k] - rows[k][j]);
    }
}

} // namespace

bool decomposeMatrix(const Matrix4& m, Float4& rotation, Float4& scale, Float4& skew, Float4& translation,
                     Float4& perspective, uint8_t& flipped) {
    if (std::fabs(m.m[3][3]) < FLT_EPSILON) {
        return false;
    }
    // Divided by m[3][3]; a division by 1 changes nothing, so the common affine matrix is copied.
    Matrix4 l = m;
    if (m.m[3][3] != 1.0f) {
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                l.m[r][c] = m.m[r][c] / m.m[3][3];
            }
        }
    }
    Matrix4 p = l;
    p.m[0][3] = 0.0f;
    p.m[1][3] = 0.0f;
    p.m[2][3] = 0.0f;
    p.m[3][3] = 1.0f;
    const float determinant = cofactorDeterminant(p);
    if (std::fabs(determinant) < FLT_EPSILON) {
        return false;
    }

    if (std::fabs(l.m[0][3]) < FLT_EPSILON && std::fabs(l.m[1][3]) < FLT_EPSILON &&
        std::fabs(l.m[2][3]) < FLT_EPSILON) {
        perspective = Float4{0.0f, 0.0f, 0.0f, 1.0f};
    } else {
        // p solves P p = r for the column r of projective terms.
        const Cofactors pc = cofactors(p);
        const float rhs[4] = {l.m[0][3], l.m[1][3], l.m[2][3], l.m[3][3]};
        for (int i = 0; i < 4; i++) {
            float sum = 0.0f;
            for (int j = 0; j < 4; j++) {
                sum += pc.adjugate[i][j] * rhs[j];
            }
            perspective[i] = sum / pc.determinant;
        }
    }

    translation = Float4{l.m[3][0], l.m[3][1], l.m[3][2], 1.0f};

    float rows[3][3];
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            rows[r][c] = l.m[r][c];
        }
    }
    float* r0 = rows[0];
    float* r1 = rows[1];
    float* r2 = rows[2];
    auto scaleRow = [](float* row, float factor) {
        row[0] *= factor;
        row[1] *= factor;
        row[2] *= factor;
    };
    auto subtract = [](float* row, const float* other, float factor) {
        row[0] -= factor * other[0];
        row[1] -= factor * other[1];
        row[2] -= factor * other[2];
    };

    scale.x = length3(r0[0], r0[1], r0[2]);
    scaleRow(r0, 1.0f / scale.x);
    skew.z = dot3(r0, r1);
    subtract(r1, r0, skew.z);
    scale.y = length3(r1[0], r1[1], r1[2]);
    scaleRow(r1, 1.0f / scale.y);
    skew.z /= scale.y;
    skew.y = dot3(r0, r2);
    subtract(r2, r0, skew.y);
    skew.x = dot3(r1, r2);
    subtract(r2, r1, skew.x);
    scale.z = length3(r2[0], r2[1], r2[2]);
    scaleRow(r2, 1.0f / scale.z);
    skew.y /= scale.z;
    skew.x /= scale.z;

    const float cross[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2],
                            r1[0] * r2[1] - r1[1] * r2[0]};
    flipped = dot3(r0, cross) < 0.0f ? 1 : 0;
    if (flipped) {
        scale.x = -scale.x;
        scale.y = -scale.y;
        scale.z = -scale.z;
        scaleRow(r0, -1.0f);
        scaleRow(r1, -1.0f);
        scaleRow(r2, -1.0f);
    }

    rotationFromRows(rows, rotation);
    return true;
}

DecomposedTransform::DecomposedTransform(const Matrix4& matrix) {
    valid = decomposeMatrix(matrix, rotation, scale, skew, translation, perspective, flipped) ? 1 : 0;
}

namespace {

// The lane types of decomposeAffineLanes: four matrices side by side in SSE registers, or eight in
// AVX ones (two groups of four, one per 128-bit half). Arithmetic, comparisons and bit operations
// are the vector operators (the same instructions as the SSE forms, on every lane); what needs an
// instruction of its own takes its vector by reference, so no vector of AVX width crosses a call.
struct FourLanes {
    using V = float __attribute__((vector_size(16)));
    using Mask = int32_t __attribute__((vector_size(16)));
    static constexpr uint32_t Count = 4;

    static void sqrt(V& v) { v = V(_mm_sqrt_ps(__m128(v))); }
    static uint32_t signs(const Mask& m) { return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(__m128i(m)))); }
    // Transposes each group of four lanes: vector k's group g then holds what lane g * 4 + k held.
    static void transpose(V& a, V& b, V& c, V& d) {
        __m128 w = __m128(a), x = __m128(b), y = __m128(c), z = __m128(d);
        _MM_TRANSPOSE4_PS(w, x, y, z);
        a = V(w);
        b = V(x);
        c = V(y);
        d = V(z);
    }
    // Row r of the matrices, element by element: lane l of e[c] is matrices[l]->m[r][c].
    static void loadRow(const Matrix4* const* matrices, int r, V (&e)[4]) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            e[k] = V(_mm_load_ps(matrices[k]->m[r]));
        }
        transpose(e[0], e[1], e[2], e[3]);
    }
    // After transpose: the four values of lane l.
    static __m128 quarter(const V (&v)[4], uint32_t l) { return __m128(v[l]); }
};

struct EightLanes {
    using V = float __attribute__((vector_size(32)));
    using Mask = int32_t __attribute__((vector_size(32)));
    static constexpr uint32_t Count = 8;

    __attribute__((target("avx"))) static void sqrt(V& v) { v = V(_mm256_sqrt_ps(__m256(v))); }
    __attribute__((target("avx"))) static uint32_t signs(const Mask& m) {
        return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(__m256i(m))));
    }
    __attribute__((target("avx"))) static void transpose(V& a, V& b, V& c, V& d) {
        const __m256 t0 = _mm256_unpacklo_ps(__m256(a), __m256(b));
        const __m256 t1 = _mm256_unpacklo_ps(__m256(c), __m256(d));
        const __m256 t2 = _mm256_unpackhi_ps(__m256(a), __m256(b));
        const __m256 t3 = _mm256_unpackhi_ps(__m256(c), __m256(d));
        a = V(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)));
        b = V(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)));
        c = V(_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)));
        d = V(_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    __attribute__((target("avx"))) static void loadRow(const Matrix4* const* matrices, int r, V (&e)[4]) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            e[k] = V(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(matrices[k]->m[r])),
                                          _mm_load_ps(matrices[k + 4]->m[r]), 1));
        }
        transpose(e[0], e[1], e[2], e[3]);
    }
    __attribute__((target("avx"))) static __m128 quarter(const V (&v)[4], uint32_t l) {
        return l < 4 ? _mm256_castps256_ps128(__m256(v[l])) : _mm256_extractf128_ps(__m256(v[l - 4]), 1);
    }
};

// The constants the parts of decomposeAffineLanes compare and scale with, in every lane. Sizes
// are compared as |v| < FLT_EPSILON (tiny) and |v| <= FLT_MAX (finite).
template <class L>
struct LaneConstants {
    using V = typename L::V;
    using Mask = typename L::Mask;
    V zero{}, one, epsilon, largest, half;
    Mask signs;
    Mask magnitude; // every bit but the sign

    [[gnu::always_inline]] LaneConstants() {
#pragma GCC unroll 8
        for (uint32_t l = 0; l < L::Count; l++) {
            one[l] = 1.0f;
            epsilon[l] = FLT_EPSILON;
            largest[l] = FLT_MAX;
            half[l] = 0.5f;
            signs[l] = int32_t(0x80000000u);
        }
        magnitude = ~signs;
    }
};

// What passes from one part of decomposeAffineLanes to the next: rows 0 to 2 of the matrices, made
// orthonormal, the scales and skews taken on the way (element 3 of each is set only for the
// store), the lanes whose rows were flipped, and the rotation (x, y, z, w) of the rows.
template <class L>
struct RowLanes {
    using V = typename L::V;
    using Mask = typename L::Mask;
    V r0[3], r1[3], r2[3];
    V scale[4];
    V skew[4];
    V rotation[4];
    Mask flipped;
};

// The parts below take and give their vectors by reference and are always inlined: a vector of
// AVX width would cross a call without AVX.

// The lanes (bit l for lane l) whose m[3][3] is 1 (no division), whose projective terms are all
// small and whose determinant passes, as a mask in `taken`.
template <class L>
[[gnu::always_inline]] inline uint32_t takeAffineLanes(const typename L::V (&e)[4][4], const LaneConstants<L>& k,
                                                       typename L::Mask& taken) {
    using V = typename L::V;
    using Mask = typename L::Mask;
    taken = e[3][3] == k.one;
#pragma GCC unroll 3
    for (int r = 0; r < 3; r++) {
        taken &= V(Mask(e[r][3]) & k.magnitude) < k.epsilon;
    }
    if (L::signs(taken) == 0) {
        return 0;
    }

    // cofactorDeterminant of the matrix with column 3 set to (0, 0, 0, 1), term by term.
    const V(&p)[4][4] = e;
    const V p03 = k.zero, p13 = k.zero, p23 = k.zero, p33 = k.one;
    const V s0 = p[0][0] * p[1][1] - p[1][0] * p[0][1];
    const V s1 = p[0][0] * p[1][2] - p[1][0] * p[0][2];
    const V s2 = p[0][0] * p13 - p[1][0] * p03;
    const V s3 = p[0][1] * p[1][2] - p[1][1] * p[0][2];
    const V s4 = p[0][1] * p13 - p[1][1] * p03;
    const V s5 = p[0][2] * p13 - p[1][2] * p03;
    const V c5 = p[2][2] * p33 - p[3][2] * p23;
    const V c4 = p[2][1] * p33 - p[3][1] * p23;
    const V c3 = p[2][1] * p[3][2] - p[3][1] * p[2][2];
    const V c2 = p[2][0] * p33 - p[3][0] * p23;
    const V c1 = p[2][0] * p[3][2] - p[3][0] * p[2][2];
    const V c0 = p[2][0] * p[3][1] - p[3][0] * p[2][1];
    const V determinant = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Not below FLT_EPSILON in size (a NaN determinant passes, as it does there).
    taken &= ~(V(Mask(determinant) & k.magnitude) < k.epsilon);
    return L::signs(taken);
}

// Rows 0 to 2 made orthonormal in turn (Gram-Schmidt), with the scales and skews.
template <class L>
[[gnu::always_inline]] inline void orthonormalizeRows(const typename L::V (&e)[4][4], const LaneConstants<L>& k,
                                                      RowLanes<L>& rows) {
    using V = typename L::V;
    V(&r0)[3] = rows.r0;
    V(&r1)[3] = rows.r1;
    V(&r2)[3] = rows.r2;
    V& scaleX = rows.scale[0];
    V& scaleY = rows.scale[1];
    V& scaleZ = rows.scale[2];
    V& skewX = rows.skew[0];
    V& skewY = rows.skew[1];
    V& skewZ = rows.skew[2];
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        r0[c] = e[0][c];
        r1[c] = e[1][c];
        r2[c] = e[2][c];
    }
    scaleX = r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2];
    L::sqrt(scaleX);
    V factor = k.one / scaleX;
#pragma GCC unroll 3
    for (V& v : r0) {
        v = v * factor;
    }
    skewZ = r0[0] * r1[0] + r0[1] * r1[1] + r0[2] * r1[2];
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        r1[c] = r1[c] - skewZ * r0[c];
    }
    scaleY = r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2];
    L::sqrt(scaleY);
    factor = k.one / scaleY;
#pragma GCC unroll 3
    for (V& v : r1) {
        v = v * factor;
    }
    skewZ = skewZ / scaleY;
    skewY = r0[0] * r2[0] + r0[1] * r2[1] + r0[2] * r2[2];
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        r2[c] = r2[c] - skewY * r0[c];
    }
    skewX = r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2];
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        r2[c] = r2[c] - skewX * r1[c];
    }
    scaleZ = r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2];
    L::sqrt(scaleZ);
    factor = k.one / scaleZ;
#pragma GCC unroll 3
    for (V& v : r2) {
        v = v * factor;
    }
    skewY = skewY / scaleZ;
    skewX = skewX / scaleZ;
}

// Lanes whose rows form a left-handed basis negate their scales and rows (a product by -1 is the
// negation).
template <class L>
[[gnu::always_inline]] inline void unflipRows(const LaneConstants<L>& k, RowLanes<L>& rows) {
    using V = typename L::V;
    using Mask = typename L::Mask;
    V(&r0)[3] = rows.r0;
    V(&r1)[3] = rows.r1;
    V(&r2)[3] = rows.r2;
    const V cross[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]};
    rows.flipped = r0[0] * cross[0] + r0[1] * cross[1] + r0[2] * cross[2] < k.zero;
    const Mask flip = rows.flipped & k.signs;
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        rows.scale[c] = V(Mask(rows.scale[c]) ^ flip);
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        r0[c] = V(Mask(r0[c]) ^ flip);
        r1[c] = V(Mask(r1[c]) ^ flip);
        r2[c] = V(Mask(r2[c]) ^ flip);
    }
}

// rotationFromRows in lanes. A lane with a positive trace takes the root of trace + 1; the others
// pick the largest diagonal element i (y over x only when larger, z over both likewise) and take
// the root of rows[i][i] - rows[j][j] - rows[k][k] + 1, (i, j, k) turning x, y, z. The trace's
// sum is that difference with the signs of j and k turned (a - -b is a + b, bit for bit), so
// every lane takes one root of ((a - b) - c) + 1 and one quotient 0.5 / root.
template <class L>
[[gnu::always_inline]] inline void rotateRows(const LaneConstants<L>& k, RowLanes<L>& rows) {
    using V = typename L::V;
    using Mask = typename L::Mask;
    const V(&r0)[3] = rows.r0;
    const V(&r1)[3] = rows.r1;
    const V(&r2)[3] = rows.r2;
    const V trace = r0[0] + r1[1] + r2[2];
    const Mask positive = trace > k.zero;
    const Mask yOverX = r1[1] > r0[0];
    const Mask zLargest = ~positive & (r2[2] > (yOverX ? r1[1] : r0[0]));
    const Mask yLargest = ~positive & yOverX & ~zLargest;
    const Mask xLargest = ~positive & ~yOverX & ~zLargest;
    const V a = yLargest ? r1[1] : zLargest ? r2[2] : r0[0];
    const V b = positive ? -r1[1] : yLargest ? r2[2] : zLargest ? r0[0] : r1[1];
    const V c = positive ? -r2[2] : yLargest ? r0[0] : zLargest ? r1[1] : r2[2];
    V root = a - b - c + k.one;
    L::sqrt(root);
    const V halfRoot = k.half * root;
    root = k.half / root;
    const V sumXY = r0[1] + r1[0], sumXZ = r0[2] + r2[0], sumYZ = r1[2] + r2[1];
    const V differenceX = r1[2] - r2[1], differenceY = r2[0] - r0[2], differenceZ = r0[1] - r1[0];
    const V rotationX = root * (positive ? differenceX : yLargest ? sumXY : sumXZ);
    const V rotationY = root * (positive ? differenceY : xLargest ? sumXY : sumYZ);
    const V rotationZ = root * (positive ? differenceZ : xLargest ? sumXZ : sumYZ);
    rows.rotation[3] = positive ? halfRoot : root * (xLargest ? differenceX : yLargest ? differenceY : differenceZ);
    rows.rotation[0] = xLargest ? halfRoot : rotationX;
    rows.rotation[1] = yLargest ? halfRoot : rotationY;
    rows.rotation[2] = zLargest ? halfRoot : rotationZ;
}

// The lanes among `taken` whose scales, skews and rows are all finite. The others are left to
// decomposeMatrix (its comparisons of NaNs decide branches this code does not follow).
template <class L>
[[gnu::always_inline]] inline uint32_t finiteLanes(const LaneConstants<L>& k, const RowLanes<L>& rows,
                                                   const typename L::Mask& taken) {
    using V = typename L::V;
    using Mask = typename L::Mask;
    Mask allFinite = taken;
    const auto keepFinite = [&](const V& v) { allFinite &= V(Mask(v) & k.magnitude) <= k.largest; };
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        keepFinite(rows.scale[c]);
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        keepFinite(rows.skew[c]);
    }
#pragma GCC unroll 3
    for (int c = 0; c < 3; c++) {
        keepFinite(rows.r0[c]);
        keepFinite(rows.r1[c]);
        keepFinite(rows.r2[c]);
    }
    return L::signs(allFinite);
}

// The out records of `lanes`, one matrix per vector again.
template <class L>
[[gnu::always_inline]] inline void storeDecomposedLanes(const Matrix4* const* matrices, DecomposedTransform* const* out,
                                                        const LaneConstants<L>& k, RowLanes<L>& rows, uint32_t lanes) {
    const uint32_t flips = L::signs(rows.flipped);
    rows.scale[3] = k.zero;
    rows.skew[3] = k.zero;
    L::transpose(rows.scale[0], rows.scale[1], rows.scale[2], rows.scale[3]);
    L::transpose(rows.skew[0], rows.skew[1], rows.skew[2], rows.skew[3]);
    L::transpose(rows.rotation[0], rows.rotation[1], rows.rotation[2], rows.rotation[3]);
    const __m128 perspective = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
#pragma GCC unroll 8
    for (uint32_t l = 0; l < L::Count; l++) {
        if ((lanes & (1u << l)) == 0) {
            continue;
        }
        const Matrix4& m = *matrices[l];
        DecomposedTransform& d = *out[l];
        _mm_store_ps(&d.scale.x, L::quarter(rows.scale, l));
        _mm_store_ps(&d.skew.x, L::quarter(rows.skew, l));
        _mm_store_ps(&d.rotation.x, L::quarter(rows.rotation, l));
        d.translation = Float4{m.m[3][0], m.m[3][1], m.m[3][2], 1.0f};
        _mm_store_ps(&d.perspective.x, perspective);
        d.flipped = (flips & (1u << l)) != 0 ? 1 : 0;
        d.valid = 1;
    }
}

// decomposeMatrix of L::Count matrices side by side, lane l holding matrix l: the same operations
// in the same order on each lane, so each lane's values are those of the one-matrix code. Only the
// common case is taken here: m[3][3] exactly 1, no projective terms, a determinant that passes,
// and finite results. Returns the lanes (bit l for lane l) it decomposed; their out records are
// written, the others are left for decomposeMatrix. Each form is flattened into its entry point
// below, so everything inlines with the entry point's target.
template <class L>
inline uint32_t decomposeAffineLanes(const Matrix4* const* matrices, DecomposedTransform* const* out) {
    using V = typename L::V;
    using Mask = typename L::Mask;
    // e[r][c]: element (r, c) of the matrices.
    V e[4][4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; r++) {
        L::loadRow(matrices, r, e[r]);
    }
    const LaneConstants<L> k;
    Mask taken;
    if (takeAffineLanes<L>(e, k, taken) == 0) {
        return 0;
    }
    RowLanes<L> rows;
    orthonormalizeRows<L>(e, k, rows);
    unflipRows<L>(k, rows);
    rotateRows<L>(k, rows);
    const uint32_t lanes = finiteLanes<L>(k, rows, taken);
    storeDecomposedLanes<L>(matrices, out, k, rows, lanes);
    return lanes;
}

// Decomposes the jobs in groups of L::Count and returns how many it took (a multiple of
// L::Count); the lanes a group leaves go to the one-matrix code.
template <class L>
inline size_t decomposeGroups(std::span<const DecompositionJob> jobs) {
    constexpr uint32_t Count = L::Count;
    size_t i = 0;
    for (; i + Count <= jobs.size(); i += Count) {
        const Matrix4* matrices[Count];
        DecomposedTransform* out[Count];
        for (uint32_t l = 0; l < Count; l++) {
            matrices[l] = jobs[i + l].matrix;
            out[l] = jobs[i + l].out;
        }
        const uint32_t lanes = decomposeAffineLanes<L>(matrices, out);
        for (uint32_t l = 0; l < Count; l++) {
            if ((lanes & (1u << l)) == 0) {
                *out[l] = DecomposedTransform(*matrices[l]);
            }
        }
    }
    return i;
}

size_t decomposeFourLanes(std::span<const DecompositionJob> jobs) { return decomposeGroups<FourLanes>(jobs); }

__attribute__((target("avx"), flatten)) size_t decomposeEightLanes(std::span<const DecompositionJob> jobs) {
    return decomposeGroups<EightLanes>(jobs);
}

} // namespace

bool wideDecompositions() { return __builtin_cpu_supports("avx") != 0; }

void decomposeMatrices(std::span<const DecompositionJob> jobs) { decomposeMatrices(jobs, wideDecompositions()); }

void decomposeMatrices(std::span<const DecompositionJob> jobs, bool wide) {
    size_t i = wide ? decomposeEightLanes(jobs) : 0;
    i += decomposeFourLanes(jobs.subspan(i));
    for (; i < jobs.size(); i++) {
        *jobs[i].out = DecomposedTransform(*jobs[i].matrix);
    }
}

float approximateArcCosine(float c) {
    const float a = std::fabs(c);
    const float polynomial =
        ((((-0.0043601324f * a + 0.019467467f) * a - 0.045130268f) * a + 0.08797309f) * a - 0.21453293f) * a +
        1.5707964f;
    const float result = polynomial * std::sqrt(1.0f - a);
    return c < 0.0f ? 3.1415927f - result : result;
}

float approximateSine(float x) {
    // Within a half turn either way the reduction below gives x itself (q is at most 0.5 in size,
    // so both truncations give 0): the blends' angles skip it.
    float r = x;
    if (!(std::fabs(x) <= 3.1415927f)) {
        const float q = x * 0.15915494f;
        const float g = std::trunc(q);
        const float n = std::trunc((q - g) * 1.9999999f) + g;
        r = x - n * 6.2831855f;
    }
    if (r > 1.5707964f) {
        r = 3.1415927f - r;
    } else if (r < -1.5707964f) {
        r = -3.1415927f - r;
    }
    const float r2 = r * r;
    return r * (1.0f + r2 * (-0.16665578f + r2 * (0.008310938f + r2 * -0.00018447748f)));
}

DecomposedTransform blendDecomposedTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                              bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                              bool slerp) {
    auto blend3 = [t](const Float4& from, const Float4& to) {
        return Float4{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, from.z + (to.z - from.z) * t, from.w};
    };
    auto blend4 = [](const Float4& from, const Float4& to, float weight) {
        return Float4{from.x + (to.x - from.x) * weight, from.y + (to.y - from.y) * weight,
                      from.z + (to.z - from.z) * weight, from.w + (to.w - from.w) * weight};
    };

    // Every field is written below; starting from a copy of b is cheaper than zeroing the record.
    DecomposedTransform d = b;
    d.translation = translation ? blend3(a.translation, b.translation) : b.translation;
    d.scale = scale ? blend3(a.scale, b.scale) : b.scale;
    d.skew = skew ? blend3(a.skew, b.skew) : b.skew;
    d.perspective = perspective ? blend4(a.perspective, b.perspective, t) : b.perspective;

    if (!rotation) {
        d.rotation = b.rotation;
    } else {
        const Float4& qa = a.rotation;
        Float4 qb = b.rotation;
        float dot = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
        if (dot <= 0.0f) {
            qb = Float4{-qb.x, -qb.y, -qb.z, -qb.w};
            dot = -dot;
        }
        Float4 q = blend4(qa, qb, t);
        if (slerp) {
            // Both ends weighted by the sines of their remaining arcs, (sin((1 - t) theta) a +
            // sin(t theta) b) / sin theta: a + w (b - a) with one weight is no arc (half of a
            // quarter turn would land at 48.9 degrees). The division by sin theta is left to the
            // normalisation below. theta lies in [0, pi / 2] (the dot product is not negative),
            // where the sine is 0 only at 0; there the blend stays linear. A theta that is not 0
            // is at least 3.8e-4 (the arc cosine's nearest value to 1), so the weights never vanish.
            const float theta = approximateArcCosine(std::clamp(dot, -1.0f, 1.0f));
            if (theta != 0.0f) {
                const float wa = approximateSine((1.0f - t) * theta);
                const float wb = approximateSine(t * theta);
                q = Float4{wa * qa.x + wb * qb.x, wa * qa.y + wb * qb.y, wa * qa.z + wb * qb.z, wa * qa.w + wb * qb.w};
            }
        }
        const float inverseLength = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        d.rotation = Float4{q.x * inverseLength, q.y * inverseLength, q.z * inverseLength, q.w * inverseLength};
    }
    d.flipped = 0;
    d.valid = 1;
    return d;
}

Matrix4 composeMatrix(const Float4& rotation, const Float4& scale, const Float4& skew, const Float4& translation,
                      const Float4& perspective) {
    // From the identity with the perspective column: the translation row is (t, p.w + t . p), and
    // the rotation turns rows 0 to 2, the identity's rows with their perspective values, into the
    // rotation's rows with R[i] . p as their fourth value.
    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    const float rot[3][3] = {
        {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)},
        {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)},
        {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)},
    };
    // The rows are built in local four-value arrays and stored once.
    float rows[4][4];
    for (int i = 0; i < 3; i++) {
        rows[i][0] = rot[i][0];
        rows[i][1] = rot[i][1];
        rows[i][2] = rot[i][2];
        rows[i][3] = rot[i][0] * perspective.x + rot[i][1] * perspective.y + rot[i][2] * perspective.z;
    }
    rows[3][0] = translation.x;
    rows[3][1] = translation.y;
    rows[3][2] = translation.z;
    rows[3][3] =
        perspective.w + (translation.x * perspective.x + translation.y * perspective.y + translation.z * perspective.z);

    auto addRow = [&rows](int to, int from, float factor) {
        for (int c = 0; c < 4; c++) {
            rows[to][c] += factor * rows[from][c];
        }
    };
    if (skew.x != 0.0f) {
        addRow(2, 1, skew.x);
    }
    if (skew.y != 0.0f) {
        addRow(2, 0, skew.y);
    }
    if (skew.z != 0.0f) {
        addRow(1, 0, skew.z);
    }

    const float factors[3] = {scale.x, scale.y, scale.z};
    Matrix4 m;
    for (int i = 0; i < 3; i++) {
        for (int c = 0; c < 4; c++) {
            m.m[i][c] = rows[i][c] * factors[i];
        }
    }
    for (int c = 0; c < 4; c++) {
        m.m[3][c] = rows[3][c];
    }
    return m;
}

} // namespace Vexil
