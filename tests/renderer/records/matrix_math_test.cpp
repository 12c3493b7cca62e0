// Matrix maths: the projection split, the predicates, blending, the camera estimates, the random
// generator, picking, and the decomposition with its inverse. Reference matrices are built here
// with plain products, apart from the code under test.
#include <bit>
#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vexil/matrix_math.h"

namespace Vexil {
namespace {

// a x b for row vectors: a applies first.
Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            double sum = 0.0;
            for (int k = 0; k < 4; k++) {
                sum += double(a.m[i][k]) * double(b.m[k][j]);
            }
            r.m[i][j] = float(sum);
        }
    }
    return r;
}

// A rotation by `angle` about the unit axis (x, y, z), from the axis-angle form.
Matrix4 rotation(double x, double y, double z, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    Matrix4 r = IdentityMatrix;
    const double m[3][3] = {
        {t * x * x + c, t * x * y - s * z, t * x * z + s * y},
        {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
        {t * x * z - s * y, t * y * z + s * x, t * z * z + c},
    };
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            r.m[i][j] = float(m[i][j]);
        }
    }
    return r;
}

Matrix4 diagonal(float a, float b, float c) {
    Matrix4 r = IdentityMatrix;
    r.m[0][0] = a;
    r.m[1][1] = b;
    r.m[2][2] = c;
    return r;
}

void expectNear(const Matrix4& actual, const Matrix4& expected, float tolerance, const char* what) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << what << " [" << r << "][" << c << "]";
        }
    }
}

// Quaternions q and -q are the same rotation.
void expectSameRotation(const Float4& actual, const Float4& expected, float tolerance) {
    const float dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance) << actual.x << " " << actual.y << " " << actual.z << " " << actual.w;
}

TEST(MatrixPredicates, MixedProjectionTable) {
    struct Case {
        float m33;
        bool mixed;
    };
    const Case cases[] = {{0.0f, false}, {1e-7f, false}, {1.0f, false}, {1.0f - 1e-7f, false},
                          {0.5f, true},  {-0.5f, true},  {2.0f, true}};
    for (const Case& c : cases) {
        Matrix4 m = IdentityMatrix;
        m.m[3][3] = c.m33;
        EXPECT_EQ(isMixedProjection(m), c.mixed) << c.m33;
    }
}

TEST(MatrixPredicates, AffineAndIdentityAreExact) {
    Matrix4 m = IdentityMatrix;
    EXPECT_TRUE(isAffineMatrix(m));
    EXPECT_TRUE(isIdentityMatrix(m));
    m.m[3][0] = 5.0f;
    EXPECT_TRUE(isAffineMatrix(m));
    EXPECT_FALSE(isIdentityMatrix(m));
    m.m[1][3] = 1e-30f;
    EXPECT_FALSE(isAffineMatrix(m));
    m = IdentityMatrix;
    m.m[3][3] = NAN;
    EXPECT_FALSE(isAffineMatrix(m));
    EXPECT_FALSE(isIdentityMatrix(m));
}

TEST(SplitViewProjection, SeparatesCameraFromPerspective) {
    Matrix4 view = multiply(rotation(0.0, 0.6, 0.8, 0.7), makeTranslationMatrix(Float4{3.0f, -2.0f, 40.0f, 1.0f}));
    Matrix4 projection = IdentityMatrix;
    projection.m[0][0] = 1.5f;
    projection.m[1][1] = 2.0f;
    projection.m[2][2] = -1.02f;
    projection.m[2][3] = -1.0f;
    projection.m[3][2] = -20.2f;
    projection.m[3][3] = 0.0f;
    const Matrix4 mixed = multiply(view, projection);
    ASSERT_TRUE(isMixedProjection(mixed));

    Matrix4 splitView, splitProjection;
    splitViewProjection(mixed, splitView, splitProjection);
    expectNear(splitView, view, 1e-4f, "view");
    expectNear(splitProjection, projection, 1e-3f, "projection");
    expectNear(multiply(splitView, splitProjection), mixed, 1e-3f, "product");
}

TEST(SplitViewProjection, FallsBackWhenTheSplitGivesNaN) {
    Matrix4 mixed = multiply(makeTranslationMatrix(Float4{0.0f, 0.0f, 5.0f, 1.0f}), diagonal(0.0f, 2.0f, 1.0f));
    mixed.m[2][3] = -1.0f;
    mixed.m[3][3] = 0.5f; // a zero first column: 0 / 0 for the view's first column
    Matrix4 splitView, splitProjection;
    splitViewProjection(mixed, splitView, splitProjection);
    EXPECT_EQ(splitView, IdentityMatrix);
    EXPECT_EQ(splitProjection, mixed);
}

TEST(MatrixBuilders, RotationsAndRows) {
    const Matrix3Rows a = makeRotationMatrixA(float(M_PI / 2));
    // About y: the x axis turns towards z.
    EXPECT_NEAR(a.m[0][2], 1.0f, 1e-6f);
    EXPECT_NEAR(a.m[2][0], -1.0f, 1e-6f);
    EXPECT_NEAR(a.m[1][1], 1.0f, 1e-6f);
    const Matrix3Rows b = makeRotationMatrixB(float(M_PI / 2));
    EXPECT_NEAR(b.m[1][2], -1.0f, 1e-6f);
    EXPECT_NEAR(b.m[2][1], 1.0f, 1e-6f);
    EXPECT_EQ(b.m[0][0], 1.0f);

    const Matrix4 scaled = multiply(rotation(1.0, 0.0, 0.0, 0.4), diagonal(2.0f, 3.0f, 4.0f));
    const Matrix3Rows rows = normalizeMatrixRows(unpackMatrix(scaled));
    for (int r = 0; r < 3; r++) {
        EXPECT_NEAR(rows.m[r][0] * rows.m[r][0] + rows.m[r][1] * rows.m[r][1] + rows.m[r][2] * rows.m[r][2], 1.0f,
                    1e-6f)
            << r;
        EXPECT_EQ(rows.m[r][3], 0.0f);
    }
    EXPECT_FLOAT_EQ(matrixTrace3(diagonal(2.0f, 3.0f, 4.0f)), 9.0f);
    EXPECT_FLOAT_EQ(matrixTrace3(unpackMatrix(diagonal(2.0f, 3.0f, 4.0f))), 9.0f);

    Matrix4 other = IdentityMatrix;
    other.m[0][1] = -0.5f;
    other.m[3][3] = 3.0f;
    EXPECT_FLOAT_EQ(matrixAbsDifference(IdentityMatrix, other), 2.5f);
}

TEST(MatrixBlend, LerpAndInterpolateTransform) {
    Matrix4 a, b;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            a.m[r][c] = float(r * 4 + c);
            b.m[r][c] = float(100 + r * 4 + c);
        }
    }
    const Matrix4 half = lerpMatrix(a, b, 0.5f);
    EXPECT_FLOAT_EQ(half.m[2][1], 59.0f);

    EXPECT_EQ(interpolateTransform(a, b, false, false, false, 0.25f), b);
    const Matrix4 all = interpolateTransform(a, b, true, true, true, 0.25f);
    expectNear(all, lerpMatrix(a, b, 0.25f), 1e-4f, "all flags");

    const Matrix4 basis = interpolateTransform(a, b, false, true, false, 0.25f);
    EXPECT_FLOAT_EQ(basis.m[1][2], 31.0f); // 6 + 100 x 0.25
    EXPECT_FLOAT_EQ(basis.m[1][3], b.m[1][3]);
    EXPECT_FLOAT_EQ(basis.m[3][0], b.m[3][0]);

    const Matrix4 projective = interpolateTransform(a, b, true, false, true, 0.25f);
    EXPECT_FLOAT_EQ(projective.m[3][1], 38.0f);
    EXPECT_FLOAT_EQ(projective.m[0][3], 28.0f);
    EXPECT_FLOAT_EQ(projective.m[0][0], b.m[0][0]);
}

TEST(CameraEstimates, StandardPerspectiveGivesItsParameters) {
    const float nearDistance = 0.5f, farDistance = 100.0f, fov = 1.0f, aspect = 4.0f / 3.0f;
    const float f = 1.0f / std::tan(fov / 2.0f);
    Matrix4 p;
    p.m[0][0] = f / aspect;
    p.m[1][1] = f;
    p.m[2][2] = -(farDistance + nearDistance) / (farDistance - nearDistance);
    p.m[2][3] = -1.0f;
    p.m[3][2] = -2.0f * farDistance * nearDistance / (farDistance - nearDistance);
    EXPECT_NEAR(estimateNearDistance(p), nearDistance, 1e-5f);
    EXPECT_NEAR(estimateFarDistance(p), farDistance, 0.05f);
    EXPECT_NEAR(estimateFieldOfView(p), fov, 1e-5f);

    // Other matrices are bounded below.
    EXPECT_EQ(estimateNearDistance(IdentityMatrix), 1.0f); // (0 + 1) / (1 + 0)
    EXPECT_EQ(estimateFieldOfView(IdentityMatrix), 0.01f);
}

TEST(RandomFloat, LinearCongruentialSteps) {
    uint32_t seed = 0;
    const float first = nextRandomFloat(seed);
    EXPECT_EQ(seed, 1013904223u);
    EXPECT_EQ(first, float(1013904223u & 0xFFFFFFu) / 16777216.0f);
    nextRandomFloat(seed);
    EXPECT_EQ(seed, uint32_t(1013904223ull * 1664525ull + 1013904223ull));
    for (int i = 0; i < 1000; i++) {
        const float v = nextRandomFloat(seed);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(Barycentrics, CornersAndInside) {
    const Float4 v0{10.0f, 20.0f, 5.0f, 1.0f}, v1{30.0f, 20.0f, 0.0f, 1.0f}, v2{10.0f, 60.0f, 0.0f, 1.0f};
    struct Case {
        Float4 p;
        float u;
        float v;
    };
    const Case cases[] = {
        {v0, 0.0f, 0.0f},
        {v1, 1.0f, 0.0f},
        {v2, 0.0f, 1.0f},
        {Float4{20.0f, 40.0f, 99.0f, 0.0f}, 0.5f, 0.5f},
        {Float4{0.0f, 20.0f}, -0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        const Float2 uv = computeBarycentrics(c.p, v0, v1, v2);
        EXPECT_NEAR(uv.x, c.u, 1e-6f) << c.p.x << "," << c.p.y;
        EXPECT_NEAR(uv.y, c.v, 1e-6f) << c.p.x << "," << c.p.y;
    }
    const Float2 degenerate = computeBarycentrics(Float4{1.0f, 1.0f}, v0, v0, v1);
    EXPECT_FALSE(degenerate.x >= 0.0f && degenerate.y >= 0.0f && degenerate.x + degenerate.y <= 1.0f);
}

TEST(Decompose, IdentityAndFailures) {
    const DecomposedTransform identity(IdentityMatrix);
    ASSERT_EQ(identity.valid, 1);
    EXPECT_EQ(identity.translation, (Float4{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(identity.scale, (Float4{1.0f, 1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(identity.skew, Float4());
    EXPECT_EQ(identity.perspective, (Float4{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(identity.rotation, (Float4{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(identity.flipped, 0);

    Matrix4 perspective = IdentityMatrix;
    perspective.m[2][3] = -1.0f;
    perspective.m[3][3] = 0.0f;
    EXPECT_EQ(DecomposedTransform(perspective).valid, 0);

    // A singular basis fails and writes nothing.
    Float4 untouched{7.0f, 7.0f, 7.0f, 7.0f};
    Float4 rotationOut = untouched, scaleOut = untouched, skewOut = untouched, translationOut = untouched,
           perspectiveOut = untouched;
    uint8_t flipped = 9;
    EXPECT_FALSE(decomposeMatrix(diagonal(1.0f, 0.0f, 1.0f), rotationOut, scaleOut, skewOut, translationOut,
                                 perspectiveOut, flipped));
    EXPECT_EQ(rotationOut, untouched);
    EXPECT_EQ(translationOut, untouched);
    EXPECT_EQ(perspectiveOut, untouched);
    EXPECT_EQ(flipped, 9);
}

TEST(Decompose, NegativeDeterminantFlipsAllScales) {
    const Matrix4 mirrored = multiply(diagonal(-2.0f, 3.0f, 0.5f), rotation(0.0, 0.0, 1.0, 0.3));
    const DecomposedTransform d(mirrored);
    ASSERT_EQ(d.valid, 1);
    EXPECT_EQ(d.flipped, 1);
    EXPECT_LT(d.scale.x, 0.0f);
    EXPECT_LT(d.scale.y, 0.0f);
    EXPECT_LT(d.scale.z, 0.0f);
    EXPECT_NEAR(std::fabs(d.scale.x), 2.0f, 1e-5f);
    expectNear(composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective), mirrored, 1e-5f, "mirrored");
}

TEST(Decompose, PerspectiveSolvesTheProjectiveColumn) {
    Matrix4 m = multiply(rotation(0.6, 0.0, 0.8, 0.9), makeTranslationMatrix(Float4{1.0f, 2.0f, 3.0f, 1.0f}));
    m.m[0][3] = 0.1f;
    m.m[1][3] = -0.2f;
    m.m[2][3] = 0.05f;
    m.m[3][3] = 2.0f;
    const DecomposedTransform d(m);
    ASSERT_EQ(d.valid, 1);
    // Row i of the perspective-free part, dotted with the perspective, gives the projective term
    // of row i, everything divided by m[3][3] first.
    for (int i = 0; i < 4; i++) {
        double dot = 0.0;
        for (int j = 0; j < 4; j++) {
            const double pij = j == 3 ? (i == 3 ? 1.0 : 0.0) : m.m[i][j] / 2.0;
            dot += pij * d.perspective[j];
        }
        EXPECT_NEAR(dot, m.m[i][3] / 2.0, 1e-5) << i;
    }
    EXPECT_NEAR(d.translation.x, 0.5f, 1e-6f);
}

// A random translation-rotation-scale-skew matrix: rows are scale x shear x rotation, row 3 the
// translation. About a quarter of the scales are negative, so some matrices are mirrored.
Matrix4 randomTransform(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> magnitude(0.5, 2.0);
    double x, y, z, length;
    do {
        x = unit(rng);
        y = unit(rng);
        z = unit(rng);
        length = std::sqrt(x * x + y * y + z * z);
    } while (length < 0.1);
    const Matrix4 r = rotation(x / length, y / length, z / length, unit(rng) * M_PI);
    Matrix4 shear = IdentityMatrix;
    shear.m[1][0] = float(unit(rng) * 0.5);
    shear.m[2][0] = float(unit(rng) * 0.5);
    shear.m[2][1] = float(unit(rng) * 0.5);
    float s[3];
    for (float& value : s) {
        value = float(magnitude(rng) * (unit(rng) < -0.5 ? -1.0 : 1.0));
    }
    Matrix4 m = multiply(multiply(diagonal(s[0], s[1], s[2]), shear), r);
    m.m[3][0] = float(unit(rng) * 10.0);
    m.m[3][1] = float(unit(rng) * 10.0);
    m.m[3][2] = float(unit(rng) * 10.0);
    return m;
}

TEST(Decompose, ComposeInvertsDecomposeForRandomTransforms) {
    std::mt19937 rng(0x5EED1234u);
    int mirrored = 0;
    for (int i = 0; i < 1000; i++) {
        const Matrix4 m = randomTransform(rng);
        const DecomposedTransform d(m);
        ASSERT_EQ(d.valid, 1) << "matrix " << i;
        mirrored += d.flipped;
        const Matrix4 back = composeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                ASSERT_NEAR(back.m[r][c], m.m[r][c], 1e-4f) << "matrix " << i << " [" << r << "][" << c << "]";
            }
        }
    }
    // Both hands were exercised.
    EXPECT_GT(mirrored, 100);
    EXPECT_LT(mirrored, 900);
}

// A matrix whose m[3][3] is 1 is decomposed without the division by it; doubling every element
// (m[3][3] 2) takes the division, which gives back the same values exactly (halving is exact), so
// both decompositions must agree bit for bit: affine, mirrored, projective, singular and
// non-finite matrices.
// Every field of a decomposition as bits, for comparisons that must hold bit for bit.
std::vector<uint32_t> decompositionBits(const DecomposedTransform& d) {
    std::vector<uint32_t> out;
    for (const Float4* v : {&d.rotation, &d.scale, &d.skew, &d.translation, &d.perspective}) {
        for (int k = 0; k < 4; k++) {
            out.push_back(std::bit_cast<uint32_t>((*v)[k]));
        }
    }
    out.push_back(d.flipped);
    out.push_back(d.valid);
    return out;
}

TEST(Decompose, WithoutTheDivisionByOneAsWithIt) {
    std::mt19937 rng(0xD1A6u);
    std::vector<Matrix4> matrices = {IdentityMatrix, diagonal(1.0f, 0.0f, 1.0f), diagonal(-1.0f, 2.0f, 3.0f)};
    for (int i = 0; i < 200; i++) {
        Matrix4 m = randomTransform(rng);
        if (i % 4 == 1) { // projective terms
            m.m[0][3] = 0.1f * float(i % 7);
            m.m[2][3] = -0.05f;
        }
        matrices.push_back(m);
    }
    Matrix4 infinite = IdentityMatrix;
    infinite.m[3][0] = INFINITY;
    matrices.push_back(infinite);
    for (size_t i = 0; i < matrices.size(); i++) {
        Matrix4 doubled = matrices[i];
        for (auto& row : doubled.m) {
            for (float& value : row) {
                value *= 2.0f;
            }
        }
        ASSERT_EQ(doubled.m[3][3], 2.0f);
        EXPECT_EQ(decompositionBits(DecomposedTransform(matrices[i])), decompositionBits(DecomposedTransform(doubled)))
            << "matrix " << i;
    }
}

// decomposeMatrices agrees bit for bit with one DecomposedTransform per matrix, in each of its
// widths this processor runs, for lists of every length up to seventeen whose groups of four and
// eight mix affine matrices (rotations past a half turn about each axis, so every branch of the
// rotation, bases whose diagonal elements tie, mirrored, sheared, scaled) with the ones it leaves
// to the one-matrix code: m[3][3] not 1, projective terms, singular (with a zero row, and with
// rows that depend on each other), tiny, huge and non-finite.
TEST(Decompose, ManyAtOnceAsOneByOne) {
    std::mt19937 rng(0x4D17u);
    std::vector<Matrix4> matrices = {
        IdentityMatrix,
        rotation(1.0, 0.0, 0.0, 3.0),
        rotation(0.0, 1.0, 0.0, 3.0),
        rotation(0.0, 0.0, 1.0, 3.0),
        diagonal(-1.0f, 2.0f, 3.0f),
        diagonal(1.0f, 0.0f, 1.0f),
        diagonal(1e-30f, 1e-30f, 1e-30f),
        diagonal(1e-3f, 1e-3f, 1e-3f),
        diagonal(3e38f, 1.0f, 1.0f),
        diagonal(-1.0f, -1.0f, 1.0f),
    };
    // Singular with no zero row: the third row is the sum of the others plus a little along z, so
    // each cofactor term of the determinant is large while their sum is below FLT_EPSILON.
    for (const float along : {0.0f, 1e-9f}) {
        Matrix4 m = IdentityMatrix;
        const float rows[3][3] = {{1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, {1.0f, 2.0f, 1.0f + along}};
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                m.m[r][c] = rows[r][c];
            }
        }
        matrices.push_back(m);
    }
    // Bases whose largest diagonal elements tie, where the rotation takes the first of them (the
    // other choices give other bits, some the opposite quaternion): every diagonal element 0, a
    // mirrored one whose y and z tie, and a sheared one whose x and y tie.
    const float tiedBases[][3][3] = {
        {{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 0.0f}},
        {{0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
    };
    for (const auto& rows : tiedBases) {
        Matrix4 m = IdentityMatrix;
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                m.m[r][c] = rows[r][c];
            }
        }
        matrices.push_back(m);
    }
    for (int i = 0; i < 60; i++) {
        Matrix4 m = randomTransform(rng);
        switch (i % 10) {
        case 3: m.m[3][3] = 2.0f; break;
        case 5: m.m[1][3] = 0.25f; break;
        case 7: m.m[2][1] = NAN; break;
        case 8: m.m[3][0] = INFINITY; break;
        case 9: m.m[0][0] = -INFINITY; break;
        default: break;
        }
        matrices.push_back(m);
    }
    std::vector<bool> widths = {false};
    if (wideDecompositions()) {
        widths.push_back(true);
    }
    for (const bool wide : widths) {
        for (size_t count = 0; count <= 17; count++) {
            for (size_t start = 0; start + count <= matrices.size(); start += count == 0 ? 1 : count) {
                std::vector<DecomposedTransform> out(count);
                std::vector<DecompositionJob> jobs;
                for (size_t k = 0; k < count; k++) {
                    out[k].rotation.x = 7.0f; // every field is written
                    jobs.push_back({&matrices[start + k], &out[k]});
                }
                decomposeMatrices(jobs, wide);
                for (size_t k = 0; k < count; k++) {
                    EXPECT_EQ(decompositionBits(out[k]), decompositionBits(DecomposedTransform(matrices[start + k])))
                        << "matrix " << start + k << " of a list of " << count << (wide ? ", wide" : "");
                }
            }
        }
    }
}

// normalizedRows3 gives the quotients normalizeMatrixRows gives in the first three columns, for
// plain, scaled, zero-row, tiny and huge bases.
TEST(MatrixBuilders, NormalizedRowsAsNormalizeMatrixRows) {
    std::mt19937 rng(0x0A0Bu);
    std::vector<Matrix4> matrices = {IdentityMatrix, diagonal(0.0f, 1.0f, 1.0f), diagonal(1e-30f, 1e30f, -3.0f)};
    for (int i = 0; i < 100; i++) {
        matrices.push_back(randomTransform(rng));
    }
    for (size_t i = 0; i < matrices.size(); i++) {
        const Matrix3Rows expected = normalizeMatrixRows(unpackMatrix(matrices[i]));
        const Matrix3Rows rows = normalizedRows3(matrices[i]);
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                EXPECT_EQ(std::bit_cast<uint32_t>(rows.m[r][c]), std::bit_cast<uint32_t>(expected.m[r][c]))
                    << "matrix " << i << " [" << r << "][" << c << "]";
            }
        }
    }
}

TEST(BlendDecomposed, EndsAndFlags) {
    const DecomposedTransform a(multiply(multiply(diagonal(1.0f, 2.0f, 1.0f), rotation(0.0, 0.0, 1.0, 0.2)),
                                         makeTranslationMatrix(Float4{1.0f, 2.0f, 3.0f, 1.0f})));
    const DecomposedTransform b(multiply(multiply(diagonal(3.0f, 2.0f, 1.0f), rotation(0.0, 1.0, 0.0, 1.4)),
                                         makeTranslationMatrix(Float4{5.0f, 6.0f, 7.0f, 1.0f})));
    ASSERT_TRUE(a.valid && b.valid);
    for (bool slerp : {false, true}) {
        const DecomposedTransform start = blendDecomposedTransforms(a, b, 0.0f, true, true, true, true, true, slerp);
        expectSameRotation(start.rotation, a.rotation, 1e-6f);
        EXPECT_EQ(start.translation, a.translation);
        EXPECT_NEAR(start.scale.x, 1.0f, 1e-6f);
        EXPECT_EQ(start.valid, 1);
        EXPECT_EQ(start.flipped, 0);
        const DecomposedTransform end = blendDecomposedTransforms(a, b, 1.0f, true, true, true, true, true, slerp);
        expectSameRotation(end.rotation, b.rotation, 1e-5f);
        EXPECT_NEAR(end.translation.x, 5.0f, 1e-6f);
        EXPECT_NEAR(end.scale.x, 3.0f, 1e-6f);
        const DecomposedTransform middle = blendDecomposedTransforms(a, b, 0.5f, true, true, true, true, true, slerp);
        EXPECT_NEAR(middle.translation.y, 4.0f, 1e-6f);
        const Float4& q = middle.rotation;
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
    }
    const DecomposedTransform untouched =
        blendDecomposedTransforms(a, b, 0.5f, false, false, false, false, false, true);
    EXPECT_EQ(untouched.translation, b.translation);
    EXPECT_EQ(untouched.rotation, b.rotation);
    EXPECT_EQ(untouched.scale, b.scale);
    EXPECT_EQ(untouched.skew, b.skew);
    EXPECT_EQ(untouched.perspective, b.perspective);
}

TEST(BlendDecomposed, TakesTheShorterWayRound) {
    DecomposedTransform a, b;
    a.rotation = Float4{0.0f, 0.0f, 0.0f, 1.0f};
    b.rotation = Float4{0.0f, 0.0f, -0.6f, -0.8f}; // dot -0.8: the same rotation as (0, 0, 0.6, 0.8)
    const DecomposedTransform end = blendDecomposedTransforms(a, b, 1.0f, false, true, false, false, false, false);
    EXPECT_NEAR(end.rotation.z, 0.6f, 1e-6f);
    EXPECT_NEAR(end.rotation.w, 0.8f, 1e-6f);
    const DecomposedTransform middle = blendDecomposedTransforms(a, b, 0.5f, false, true, false, false, false, true);
    EXPECT_GT(middle.rotation.z, 0.0f);
    EXPECT_GT(middle.rotation.w, 0.8f);
}

// A quarter turn about z, blended: the rotation at t is t x 90 degrees about z. A single weight
// sin(t theta) / sin(theta) on (b - a) would land half way at 48.9 degrees.
TEST(BlendDecomposed, SlerpFollowsTheArc) {
    DecomposedTransform a, b;
    a.rotation = Float4{0.0f, 0.0f, 0.0f, 1.0f};
    b.rotation = Float4{0.0f, 0.0f, float(std::sin(M_PI / 4.0)), float(std::cos(M_PI / 4.0))};
    for (const float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        SCOPED_TRACE(t);
        const DecomposedTransform blended = blendDecomposedTransforms(a, b, t, false, true, false, false, false, true);
        const double half = t * M_PI / 4.0;
        EXPECT_NEAR(blended.rotation.x, 0.0f, 1e-6f);
        EXPECT_NEAR(blended.rotation.y, 0.0f, 1e-6f);
        EXPECT_NEAR(blended.rotation.z, std::sin(half), 1e-5);
        EXPECT_NEAR(blended.rotation.w, std::cos(half), 1e-5);
    }
    const DecomposedTransform middle = blendDecomposedTransforms(a, b, 0.5f, false, true, false, false, false, true);
    EXPECT_NEAR(middle.rotation.z, 0.382683f, 1e-5f);
    EXPECT_NEAR(middle.rotation.w, 0.923880f, 1e-5f);
    // Where the two rotations are equal the arc has no length: the blend is the rotation itself.
    const DecomposedTransform same = blendDecomposedTransforms(b, b, 0.3f, false, true, false, false, false, true);
    EXPECT_NEAR(same.rotation.z, b.rotation.z, 1e-6f);
    EXPECT_NEAR(same.rotation.w, b.rotation.w, 1e-6f);
}

// The polynomials at the angles and cosines the blends meet, against the library's functions.
TEST(Approximations, WithinOneAndAHalfMillionthsAtTheTablesPoints) {
    for (const float c : {-1.0f, -0.9f, -0.70710678f, -0.5f, 0.0f, 0.3f, 0.5f, 0.70710678f, 0.9f, 0.99f, 1.0f}) {
        EXPECT_NEAR(approximateArcCosine(c), std::acos(double(c)), 1.5e-6) << c;
    }
    for (const float x : {-9.0f, -3.1415927f, -2.0f, -1.5707964f, -0.5f, 0.0f, 0.25f, 0.7853982f, 1.0f, 1.5707964f,
                          2.5f, 3.1415927f, 7.0f}) {
        EXPECT_NEAR(approximateSine(x), std::sin(double(x)), 1.5e-6) << x;
    }
}

// The inverse transpose carries normals: (M^-1)^T x M^T = I. A singular matrix (a zero scale, a
// NaN) gets its cofactor matrix, which is finite where the matrix is.
TEST(InverseTranspose, RegularMatricesAndSingularOnes) {
    const Matrix4 m = multiply(multiply(diagonal(2.0f, 0.5f, 3.0f), rotation(0.6, 0.0, 0.8, 0.7)),
                               makeTranslationMatrix(Float4{4.0f, -2.0f, 1.0f, 1.0f}));
    const Matrix4 inverseT = inverseTranspose(m);
    Matrix4 transposed;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            transposed.m[r][c] = m.m[c][r];
        }
    }
    expectNear(multiply(inverseT, transposed), IdentityMatrix, 1e-5f, "inverse transpose x transpose");

    const Matrix4 flat = diagonal(0.0f, 1.0f, 1.0f);
    const Matrix4 cofactorsOfFlat = inverseTranspose(flat);
    EXPECT_TRUE(isFiniteMatrix(cofactorsOfFlat));
    Matrix4 onlyX;
    onlyX.m[0][0] = 1.0f;
    EXPECT_EQ(cofactorsOfFlat, onlyX);
    const Matrix4 tiny = diagonal(1e-13f, 1e-13f, 1e-13f); // determinant 1e-39, below FLT_MIN
    EXPECT_TRUE(isFiniteMatrix(inverseTranspose(tiny)));
    EXPECT_FALSE(isFiniteMatrix(diagonal(NAN, 1.0f, 1.0f)));
    EXPECT_FALSE(isFiniteMatrix(makeTranslationMatrix(Float4{INFINITY, 0.0f, 0.0f, 1.0f})));
    EXPECT_TRUE(isFiniteMatrix(m));
}

TEST(Approximations, FollowTheFunctionsTheyStandFor) {
    for (int i = -1000; i <= 1000; i++) {
        const float c = float(i) / 1000.0f;
        ASSERT_NEAR(approximateArcCosine(c), std::acos(c), 5e-6f) << c;
    }
    for (int i = -2000; i <= 2000; i++) {
        const float x = float(i) / 100.0f;
        ASSERT_NEAR(approximateSine(x), std::sin(x), 5e-6f) << x;
    }
}

} // namespace
} // namespace Vexil
