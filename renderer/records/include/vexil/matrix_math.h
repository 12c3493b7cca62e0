#pragma once
// The renderer's 4 x 4 matrix maths: the view/projection split of a projection matrix with a
// camera mixed into it, the transforms of two frames blended element by element or through a
// decomposition into rotation, scale, skew, translation and perspective, and the inspector's
// camera estimates, picking and random colours.
//
// Matrices hold row vectors: a point p becomes p x M, row 3 is the translation and column 3 the
// projective terms; m[r][c] is row r, column c. Each row is 16 bytes and 16-byte aligned so it can
// be one vector register; the code stays plain C++ and leaves vectorising to the compiler. Every
// operation is a pure function of its arguments (the random generator keeps its state in the
// caller's word), callable from any thread.

#include <cmath>
#include <cstdint>
#include <span>

namespace Vexil {

struct alignas(16) Float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
    bool operator==(const Float4& other) const = default;
};

struct Float2 {
    float x = 0.0f;
    float y = 0.0f;
};

struct Matrix4 {
    alignas(16) float m[4][4] = {};

    bool operator==(const Matrix4& other) const = default;
};

// Three rows of four floats (the fourth 0): rotations and the upper-left 3 x 3 of a matrix.
struct Matrix3Rows {
    alignas(16) float m[3][4] = {};
};

// Quaternion (x, y, z, w); scale and skew use x, y, z and keep w spare.
struct DecomposedTransform {
    Float4 rotation;
    Float4 scale;
    Float4 skew;
    Float4 translation;
    Float4 perspective;
    uint8_t flipped = 0; // the basis had a negative determinant: all three scales were negated
    uint8_t valid = 0;   // 0 when the matrix cannot be decomposed; blend element by element then

    DecomposedTransform() = default;
    explicit DecomposedTransform(const Matrix4& matrix);
};

// A matrix to decompose and the record that takes its decomposition.
struct DecompositionJob {
    const Matrix4* matrix = nullptr;
    DecomposedTransform* out = nullptr;
};

// *out = DecomposedTransform(*matrix) for every job, bit for bit, several matrices at a time where
// they are affine (m[3][3] 1, no projective terms): eight at a time in AVX registers where the
// processor has AVX (wideDecompositions), then four at a time in SSE ones. The records must not
// overlap the matrices. The form with `wide` false takes four at a time only, so the tests can check
// each width; `wide` true needs wideDecompositions.
void decomposeMatrices(std::span<const DecompositionJob> jobs);
void decomposeMatrices(std::span<const DecompositionJob> jobs, bool wide);
bool wideDecompositions();

static_assert(sizeof(Matrix4) == 64 && alignof(Matrix4) == 16);
static_assert(sizeof(Matrix3Rows) == 48);
static_assert(sizeof(DecomposedTransform) == 96);

inline constexpr Matrix4 IdentityMatrix = {
    {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};

// Splits a projection for which isMixedProjection holds into a view (rotation and translation)
// and a projection with [2][3] = -1 and [3][3] = 0, so that m = view x projection. When the split
// yields NaN, view is the identity and projection is m.
void splitViewProjection(const Matrix4& m, Matrix4& view, Matrix4& projection);

Matrix4 makeTranslationMatrix(const Float4& t);
// Rotation about the y axis.
Matrix3Rows makeRotationMatrixA(float angle);
// Rotation about the x axis.
Matrix3Rows makeRotationMatrixB(float angle);
Matrix3Rows unpackMatrix(const Matrix4& m);
// Each row divided (all four values) by the length of its first three.
Matrix3Rows normalizeMatrixRows(const Matrix3Rows& r);
// normalizeMatrixRows(unpackMatrix(m)) in the first three columns (the same quotients), inline;
// the fourth column holds each row's length (over its first three values).
inline Matrix3Rows normalizedRows3(const Matrix4& m) {
    Matrix3Rows n;
    for (int row = 0; row < 3; row++) {
        const float x = m.m[row][0];
        const float y = m.m[row][1];
        const float z = m.m[row][2];
        const float length = std::sqrt(x * x + y * y + z * z);
        n.m[row][0] = x / length;
        n.m[row][1] = y / length;
        n.m[row][2] = z / length;
        n.m[row][3] = length;
    }
    return n;
}
float matrixTrace3(const Matrix3Rows& r);
float matrixTrace3(const Matrix4& m);
// L1 distance of all sixteen elements.
float matrixAbsDifference(const Matrix4& a, const Matrix4& b);

// Column 3 is exactly (0, 0, 0, 1); a NaN makes it false.
bool isAffineMatrix(const Matrix4& m);
bool isIdentityMatrix(const Matrix4& m);
// m[3][3] is neither 0 (perspective) nor 1 (orthographic), within 1e-6.
bool isMixedProjection(const Matrix4& m);

Matrix4 lerpMatrix(const Matrix4& a, const Matrix4& b, float t);
// All sixteen values are finite.
bool isFiniteMatrix(const Matrix4& m);
// The transpose of the inverse (cofactors over the determinant), which carries normals. A
// singular matrix (determinant below FLT_MIN in size, or not finite) has none: the cofactor
// matrix itself is returned, finite wherever m is, which keeps the directions it can carry.
Matrix4 inverseTranspose(const Matrix4& m);
// The inverse (cofactors over the determinant). False, leaving `inverse` as it was, for a singular
// matrix (determinant below FLT_MIN in size, or not finite) or an inverse that is not finite.
bool invertMatrix(const Matrix4& m, Matrix4& inverse);
// Starts from b; basis blends the first three values of rows 0 to 2, translation those of row 3,
// projective (applied last) the fourth value of every row.
Matrix4 interpolateTransform(const Matrix4& a, const Matrix4& b, bool translation, bool basis, bool projective,
                             float t);

// For the standard perspective with near n, far f and vertical field of view phi these give n, f
// and phi (radians); for other matrices whatever the formulas give, bounded below.
float estimateNearDistance(const Matrix4& p);
float estimateFarDistance(const Matrix4& p);
float estimateFieldOfView(const Matrix4& p);

// One step of the 32-bit linear congruential generator kept in seed; a value in [0, 1).
float nextRandomFloat(uint32_t& seed);

// (u, v) with p = v0 + u (v1 - v0) + v (v2 - v0) on x and y; a degenerate triangle gives infinite
// or NaN values, which an inside test rejects.
Float2 computeBarycentrics(const Float4& p, const Float4& v0, const Float4& v1, const Float4& v2);

// Returns false, writing nothing, when |m[3][3]| is below FLT_EPSILON or the perspective-free part
// is near singular. The fourth values of scale and skew are left as they were.
bool decomposeMatrix(const Matrix4& m, Float4& rotation, Float4& scale, Float4& skew, Float4& translation,
                     Float4& perspective, uint8_t& flipped);

// Each flagged component goes from a towards b by t (translation, scale and skew on x, y, z, the
// fourth value from a; perspective on all four); an unflagged one is b's. The rotation takes the
// shorter way round and is normalised: with slerp along the great arc, (sin((1 - t) theta) a +
// sin(t theta) b) / sin theta with the approximations below (linearly where sin theta is 0),
// without it linearly.
DecomposedTransform blendDecomposedTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                              bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                              bool slerp);

// The inverse of decomposeMatrix: a decomposable matrix comes back up to rounding.
Matrix4 composeMatrix(const Float4& rotation, const Float4& scale, const Float4& skew, const Float4& translation,
                      const Float4& perspective);

// The polynomial approximations the rotation blend uses: arc cosine on [-1, 1] and sine of any
// angle after reduction to [-pi, pi].
float approximateArcCosine(float c);
float approximateSine(float x);

} // namespace Vexil
