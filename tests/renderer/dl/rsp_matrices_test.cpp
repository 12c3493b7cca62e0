// The RSP's matrices: the fixed-point format, the model and projection stacks with the view and
// projection split, element writes, the extension's matrices and the transform groups.
#include <gtest/gtest.h>

#include <cstring>

#include "state_fixture.h"

namespace Vexil::test {
namespace {

// The F3DEX2 layout's matrix parameter bits.
constexpr uint8_t Projection = 0x4;
// Without this bit the command multiplies the new matrix into the top of its stack and does not
// replace it.
constexpr uint8_t Load = 0x2;
constexpr uint8_t Push = 0x1;

using Elements = float[4][4];

Matrix4 toMatrix(const Elements& elements) {
    Matrix4 m;
    for (uint32_t r = 0; r < 4; r++) {
        for (uint32_t c = 0; c < 4; c++) {
            m.m[r][c] = elements[r][c];
        }
    }
    return m;
}

// The tolerance is absolute, for results that pass through an inverse or a split and so pick up
// rounding. Where the arithmetic must match exactly, the tests use EXPECT_EQ or compare bytes
// instead.
void expectNear(const Matrix4& actual, const Matrix4& expected, float tolerance = 1e-5f) {
    for (uint32_t r = 0; r < 4; r++) {
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << "[" << r << "][" << c << "]";
        }
    }
}

// Matrices reach the RSP as they would from a display list: a test writes one into game memory and
// issues the command on its address. The accessors then read the stack tops that the command left.
class RSPMatrixTest : public StateTest {
protected:
    // The command's parameter bits get their meaning from the adopted GBI, so the bits defined
    // above are registered before a test issues a matrix command.
    RSPMatrixTest() {
        GBI gbi;
        gbi.constants = {{uint32_t(GBIConstant::G_MTX_PROJECTION), Projection},
                         {uint32_t(GBIConstant::G_MTX_LOAD), Load},
                         {uint32_t(GBIConstant::G_MTX_PUSH), Push}};
        state->rsp->adoptGBI(gbi);
    }

    RSP& rsp() { return *state->rsp; }
    // Writes a fixed-point matrix at `offset` and applies it.
    void apply(uint32_t offset, const Elements& elements, uint8_t params) {
        writeFixedPointMatrix(rdram, offset, elements);
        rsp().matrix(offset, params);
    }
    // View, projection and their product lie in three parallel stacks that share one size, so a
    // push or pop has to move them together. The top is at size - 1, which needs at least one
    // entry.
    const Matrix4& view() { return rsp().viewMatrixStack[rsp().projectionMatrixStackSize - 1]; }
    const Matrix4& proj() { return rsp().projMatrixStack[rsp().projectionMatrixStackSize - 1]; }
    const Matrix4& viewProj() { return rsp().viewProjMatrixStack[rsp().projectionMatrixStackSize - 1]; }
    const Matrix4& model() { return rsp().modelMatrixStack[rsp().modelMatrixStackSize - 1]; }
};

TEST_F(RSPMatrixTest, FixedPointElementsJoinTheirHalves) {
    int32_t elements[4][4] = {};
    elements[0][0] = 0x00018000;          // integer 1, fraction 0x8000
    elements[1][2] = int32_t(0xFFFF8000); // integer 0xFFFF, fraction 0x8000
    // This value needs 31 bits and a float holds 24, so it is rounded. The expected value below
    // goes through the same conversion and division to be rounded alike.
    elements[3][3] = 0x7FFF0001;
    writeFixedPointMatrix(rdram, 0x1000, elements);
    const Matrix4 m = matrixFromFixedPoint(rdram, 0x1000);
    EXPECT_EQ(m.m[0][0], 1.5f);
    EXPECT_EQ(m.m[1][2], -0.5f);
    EXPECT_EQ(m.m[3][3], float(0x7FFF0001) / 65536.0f);
    EXPECT_EQ(m.m[0][1], 0.0f);

    // Every element its own halves, negative and positive, rounded where a float cannot hold
    // them, at an offset that is a multiple of 4 but not of 8.
    for (uint32_t i = 0; i < 16; i++) {
        // Indices divisible by 3 keep all 32 bits and may need rounding. The others are shifted
        // right by 9, leaving signed values of at most 23 bits, which a float holds exactly. The
        // cast comes before the shift so that the sign is carried along.
        elements[i / 4][i % 4] = int32_t(0x9E3779B9u * (i + 1)) >> (i % 3 == 0 ? 0 : 9);
    }
    writeFixedPointMatrix(rdram, 0x1104, elements);
    const Matrix4 all = matrixFromFixedPoint(rdram, 0x1104);
    for (uint32_t i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all.m[i / 4][i % 4], float(elements[i / 4][i % 4]) / 65536.0f);
    }
}

// The element m[3][3] decides. At 0 or 1 the matrix is kept whole as the projection and the view
// becomes the identity; at 0.5 it is taken as a view mixed into a projection and split. The
// combined matrix stays exactly as loaded in every case.
TEST_F(RSPMatrixTest, ProjectionLoadsSplitOnlyMixedProjections) {
    const Elements perspective = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
    const Elements orthographic = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, -0.25f, 0}, {0, 0, 0.5f, 1}};
    // A perspective projection with a camera moved along z mixed into it: m[3][3] = 0.5.
    const Elements mixed = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2.5f, 0.5f}};
    struct Case {
        const char* name;
        const Elements& elements;
        bool split;
    } cases[] = {{"m33 0 kept whole", perspective, false},
                 {"m33 1 kept whole", orthographic, false},
                 {"m33 0.5 split", mixed, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three flags start at the opposite of what the load must leave, so a flag kept from
        // the previous case cannot pass for a new one.
        rsp().projectionChanged = 0;
        rsp().projectionInverseValid = 1;
        rsp().modelViewProjChanged = 0;
        apply(0x2000, c.elements, Projection | Load);
        const Matrix4 m = toMatrix(c.elements);
        EXPECT_EQ(viewProj(), m);
        if (c.split) {
            Matrix4 expectedView;
            Matrix4 expectedProj;
            splitViewProjection(m, expectedView, expectedProj);
            EXPECT_EQ(view(), expectedView);
            EXPECT_EQ(proj(), expectedProj);
            EXPECT_FALSE(isIdentityMatrix(view()));
            expectNear(multiplyMatrix(view(), proj()), m);
        } else {
            EXPECT_EQ(proj(), m);
            EXPECT_EQ(view(), IdentityMatrix);
        }
        EXPECT_EQ(rsp().projectionChanged, 1);
        EXPECT_EQ(rsp().projectionInverseValid, 0);
        EXPECT_EQ(rsp().modelViewProjChanged, 1);
        // No segment has been set here, so the segmented and the physical address are the same
        // number.
        EXPECT_EQ(rsp().projectionMatrixSegmentedAddressStack[0], 0x2000u);
        EXPECT_EQ(rsp().projectionMatrixPhysicalAddressStack[0], 0x2000u);
    }
}

// A multiply is sorted by the kind of matrix: the translation goes into the view, the identity
// moves neither part, and the matrix with 0.5 in its last column goes into the projection. The
// combined matrix takes each of them in command order, the new one on the left.
TEST_F(RSPMatrixTest, ProjectionMultipliesGoToTheViewOrTheProjection) {
    const Elements perspective = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
    const Elements translation = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {3, 4, 5, 1}};
    const Elements identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const Elements projective = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0.5f}, {0, 0, 0, 1}};
    apply(0x2000, perspective, Projection | Load);
    const Matrix4 p = toMatrix(perspective);

    apply(0x2040, translation, Projection);
    const Matrix4 t = toMatrix(translation);
    EXPECT_EQ(view(), t); // identity x ... : the camera moved
    EXPECT_EQ(proj(), p);
    EXPECT_EQ(viewProj(), multiplyMatrix(t, p));

    apply(0x2080, identity, Projection);
    EXPECT_EQ(view(), t);
    EXPECT_EQ(proj(), p);
    EXPECT_EQ(viewProj(), multiplyMatrix(t, p));

    apply(0x20C0, projective, Projection);
    const Matrix4 q = toMatrix(projective);
    EXPECT_EQ(view(), t);
    EXPECT_EQ(proj(), multiplyMatrix(q, p));
    // The combined matrix is now q x t x p, but the view times the projection is t x q x p. These
    // differ: the last row of q x t starts with 3, 4, and that of t x q with 6, 8. The combined
    // matrix therefore cannot be rebuilt from the two parts.
    EXPECT_EQ(viewProj(), multiplyMatrix(q, multiplyMatrix(t, p)));
    EXPECT_EQ(rsp().projectionMatrixSegmentedAddressStack[0], 0x20C0u);
}

TEST_F(RSPMatrixTest, AModelPushOnAFullStackReplacesTheTop) {
    Elements scale = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    apply(0x3000, scale, Load);
    for (uint32_t i = 1; i <= 32; i++) {
        scale[0][0] = float(i + 1);
        // Element [0][0] tags each matrix with i + 1. The push at i = 31 fills the last of the 32
        // entries, and the one at i = 32 finds no room and overwrites it, so the tag 32 is lost.
        apply(0x3000 + i * 64, scale, Load | Push);
        EXPECT_EQ(rsp().modelMatrixStackSize, std::min(i + 1, 32u));
    }
    EXPECT_EQ(model().m[0][0], 33.0f); // the 33rd matrix replaced the 32nd
    EXPECT_EQ(rsp().modelMatrixSegmentedAddressStack[31], 0x3000u + 32 * 64);
    rsp().modelViewProjChanged = 0;
    rsp().popMatrix(1);
    EXPECT_EQ(rsp().modelMatrixStackSize, 31u);
    // Entry 30 was pushed at i = 30 with the tag 31. The pop uncovers it and not 32, because the
    // overwritten matrix was not kept.
    EXPECT_EQ(model().m[0][0], 31.0f); // entry 30
    EXPECT_EQ(rsp().modelViewProjChanged, 1);

    // Multiply applies the new matrix first.
    const Elements translation = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
    // A copy is needed: model() returns a reference into the stack, and the multiply below
    // overwrites that entry.
    const Matrix4 before = model();
    apply(0x4000, translation, 0);
    EXPECT_EQ(model(), multiplyMatrix(toMatrix(translation), before));

    rsp().popMatrix(0);
    EXPECT_EQ(rsp().modelMatrixStackSize, 31u);
    // Popping more than the stack holds stops at one entry, so there is still a top to read.
    rsp().popMatrix(100);
    EXPECT_EQ(rsp().modelMatrixStackSize, 1u);
}

// A matrix handed over as floats (applyMatrix) leaves the stacks as the command reading the same
// matrix from game memory does, for every kind of matrix command, at a segmented address.
TEST_F(RSPMatrixTest, AGivenMatrixActsAsTheCommandReadingIt) {
    const Elements first = {{2, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
    const Elements second = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, -1}, {4, -5, 6.25f, 0}};
    // Segment 6 starts at 0x100000 in this test, and the offset 0x40 is added to it, which gives
    // the physical address on the next line.
    constexpr uint32_t Segmented = 0x06000040;
    constexpr uint32_t Physical = 0x100040;
    // Everything is held by value. The second run resets and refills the same stacks, so
    // references taken after the first would show the second run's matrices and the comparison
    // would prove nothing.
    struct Snapshot {
        Matrix4 model, view, proj, viewProj;
        uint32_t modelSize, modelSegmented, modelPhysical;
        uint32_t projectionSize, projectionSegmented, projectionPhysical;
        uint8_t modelViewProjChanged, projectionChanged, projectionInverseValid;
    };
    // The state the commands start from: a model and a projection loaded, flags cleared.
    const auto start = [&] {
        rsp().reset();
        rsp().setSegment(6, 0x100000);
        apply(0x2000, first, Load);
        apply(0x2040, first, Projection | Load);
        rsp().modelViewProjChanged = 0;
        rsp().projectionChanged = 0;
        rsp().projectionInverseValid = 1;
    };
    const auto snapshot = [&] {
        const uint32_t m = rsp().modelMatrixStackSize - 1;
        const uint32_t p = rsp().projectionMatrixStackSize - 1;
        return Snapshot{model(),
                        view(),
                        proj(),
                        viewProj(),
                        m + 1,
                        rsp().modelMatrixSegmentedAddressStack[m],
                        rsp().modelMatrixPhysicalAddressStack[m],
                        p + 1,
                        rsp().projectionMatrixSegmentedAddressStack[p],
                        rsp().projectionMatrixPhysicalAddressStack[p],
                        rsp().modelViewProjChanged,
                        rsp().projectionChanged,
                        rsp().projectionInverseValid};
    };
    const struct {
        const char* name;
        uint8_t params;
    } cases[] = {{"model load", Load},
                 {"model load with a push", Load | Push},
                 {"model multiply", 0},
                 {"model multiply with a push", Push},
                 {"projection load", Projection | Load},
                 {"projection multiply", Projection}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        writeFixedPointMatrix(rdram, Physical, second);
        rsp().matrix(Segmented, c.params);
        const Snapshot command = snapshot();
        start();
        rsp().applyMatrix(toMatrix(second), Segmented, c.params);
        const Snapshot given = snapshot();
        EXPECT_EQ(given.model, command.model);
        EXPECT_EQ(given.view, command.view);
        EXPECT_EQ(given.proj, command.proj);
        EXPECT_EQ(given.viewProj, command.viewProj);
        EXPECT_EQ(given.modelSize, command.modelSize);
        EXPECT_EQ(given.modelSegmented, command.modelSegmented);
        EXPECT_EQ(given.modelPhysical, command.modelPhysical);
        EXPECT_EQ(given.projectionSize, command.projectionSize);
        EXPECT_EQ(given.projectionSegmented, command.projectionSegmented);
        EXPECT_EQ(given.projectionPhysical, command.projectionPhysical);
        EXPECT_EQ(given.modelViewProjChanged, command.modelViewProjChanged);
        EXPECT_EQ(given.projectionChanged, command.projectionChanged);
        EXPECT_EQ(given.projectionInverseValid, command.projectionInverseValid);
        // The command's addresses are the ones given, translated.
        const bool projection = (c.params & Projection) != 0;
        EXPECT_EQ(projection ? given.projectionSegmented : given.modelSegmented, Segmented);
        EXPECT_EQ(projection ? given.projectionPhysical : given.modelPhysical, Physical);
    }
}

TEST_F(RSPMatrixTest, ProjectionPushesAndPops) {
    const Elements perspective = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
    apply(0x2000, perspective, Projection | Load);
    rsp().projectionChanged = 0;
    // Fifteen of the twenty pushes fill the stack to 16 and the rest leave it there. A push copies
    // the top with its address, so the projection in use stays the same and is not marked. A pop
    // marks it, even though the uncovered entry is equal here.
    for (uint32_t i = 0; i < 20; i++) {
        rsp().pushProjection();
    }
    EXPECT_EQ(rsp().projectionMatrixStackSize, 16u);
    EXPECT_EQ(proj(), toMatrix(perspective));
    EXPECT_EQ(rsp().projectionMatrixSegmentedAddressStack[15], 0x2000u);
    EXPECT_EQ(rsp().projectionChanged, 0);
    rsp().modelViewProjChanged = 0;
    rsp().projectionInverseValid = 1;
    rsp().popProjection();
    EXPECT_EQ(rsp().projectionMatrixStackSize, 15u);
    EXPECT_EQ(rsp().modelViewProjChanged, 1);
    EXPECT_EQ(rsp().projectionChanged, 1);
    EXPECT_EQ(rsp().projectionInverseValid, 0);
}

TEST_F(RSPMatrixTest, TheCombinedMatrixIsWrittenOrComputed) {
    const Elements a = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
    const Elements b = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {7, 8, 9, 1}};
    writeFixedPointMatrix(rdram, 0x5000, a);
    rsp().modelViewProjChanged = 1;
    // The loaded matrix becomes the combined one directly. The changed flag must go down with it,
    // since it asks for a product of the stacks that would replace the loaded matrix; the inserted
    // flag records where the matrix came from.
    rsp().loadMatrix(0x5000);
    EXPECT_EQ(rsp().modelViewProjMatrix, toMatrix(a));
    EXPECT_EQ(rsp().modelViewProjChanged, 0);
    EXPECT_EQ(rsp().modelViewProjInserted, 1);

    apply(0x5040, a, Load);
    apply(0x5080, b, Projection | Load);
    rsp().updateModelViewProj();
    EXPECT_EQ(rsp().modelViewProjMatrix, multiplyMatrix(toMatrix(a), toMatrix(b)));
    EXPECT_EQ(rsp().modelViewProjInserted, 0);
    rsp().setModelViewProjChanged(true);
    EXPECT_EQ(rsp().modelViewProjChanged, 1);
}

TEST_F(RSPMatrixTest, ElementWritesReplaceHalvesOfTwoElements) {
    rsp().modelViewProjMatrix.m[0][0] = 5.25f;  // fraction 0x4000
    rsp().modelViewProjMatrix.m[0][1] = -0.75f; // 0xFFFF4000
    // Offsets count bytes: 0 to 31 hold the integer halves, 32 to 63 the fractions, and one word
    // covers two neighbouring columns. An integer write keeps the fraction bits, so 0xFFFF4000
    // becomes 0x00024000. That is 2.25, as the fraction of -0.75 counts up from -1.
    rsp().setMatrixElement(0, 0x00010002);
    EXPECT_EQ(rsp().modelViewProjMatrix.m[0][0], 1.25f);
    EXPECT_EQ(rsp().modelViewProjMatrix.m[0][1], 2.25f);
    EXPECT_EQ(rsp().modelViewProjInserted, 1);

    rsp().setMatrixElement(32, 0x80000000);
    EXPECT_EQ(rsp().modelViewProjMatrix.m[0][0], 1.5f);
    EXPECT_EQ(rsp().modelViewProjMatrix.m[0][1], 2.0f);

    // Row 1, columns 2 and 3: byte 12 of the integer halves.
    rsp().setMatrixElement(12, 0xFFFF0003);
    EXPECT_EQ(rsp().modelViewProjMatrix.m[1][2], -1.0f);
    EXPECT_EQ(rsp().modelViewProjMatrix.m[1][3], 3.0f);

    const Matrix4 before = rsp().modelViewProjMatrix;
    rsp().setMatrixElement(64, 0x12345678); // past the combined matrix
    EXPECT_EQ(rsp().modelViewProjMatrix, before);

    // 0xFFC0 to 0xFFFF: the projection top, which marks the projection changed.
    rsp().projectionChanged = 0;
    rsp().projectionInverseValid = 1;
    // Offset 60 lies 28 bytes into the fractions. At two bytes each that is half 14, so row 3,
    // columns 2 and 3. The write changes the combined view and projection matrix, not its two
    // parts.
    rsp().setMatrixElement(0xFFC0 + 60, 0x00070008);
    EXPECT_EQ(viewProj().m[3][2], float(0x00000007) / 65536.0f);
    EXPECT_EQ(viewProj().m[3][3], float(0x00000008) / 65536.0f);
    EXPECT_EQ(rsp().projectionChanged, 1);
    EXPECT_EQ(rsp().projectionInverseValid, 0);

    // 0xFF80 to 0xFFBF: the model top, which marks nothing.
    rsp().modelViewProjChanged = 0;
    // An earlier write to the combined matrix raised this flag, so it is cleared to show that a
    // write to the model top leaves it alone.
    rsp().modelViewProjInserted = 0;
    rsp().projectionChanged = 0;
    rsp().setMatrixElement(0xFF80, 0x00040005);
    EXPECT_EQ(model().m[0][0], 4.0f);
    EXPECT_EQ(model().m[0][1], 5.0f);
    EXPECT_EQ(rsp().modelViewProjChanged, 0);
    EXPECT_EQ(rsp().modelViewProjInserted, 0);
    EXPECT_EQ(rsp().projectionChanged, 0);
}

TEST_F(RSPMatrixTest, ExtraMatricesCombineWithTheirInverses) {
    const Elements a = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}};
    const Elements b = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 6, 7, 1}};
    writeFloatMatrix(rdram, 0x6000, a);
    writeFloatMatrix(rdram, 0x6040, b);
    // Each load refreshes the product A x B and the inverses, so the checks hold after the second
    // load. These matrices are read as plain floats, not as fixed-point halves.
    rsp().loadExtraMatrixA(0x6000);
    rsp().loadExtraMatrixB(0x6040);
    const Matrix4 product = multiplyMatrix(toMatrix(a), toMatrix(b));
    EXPECT_EQ(rsp().extraMatrixA, toMatrix(a));
    EXPECT_EQ(rsp().extraMatrixB, toMatrix(b));
    EXPECT_EQ(rsp().extraMatrix, product);
    expectNear(multiplyMatrix(rsp().extraMatrixA, rsp().extraMatrixAInverse), IdentityMatrix);
    expectNear(multiplyMatrix(rsp().extraMatrixB, rsp().extraMatrixBInverse), IdentityMatrix);
    expectNear(multiplyMatrix(rsp().extraMatrix, rsp().extraMatrixInverse), IdentityMatrix);
    for (uint32_t r = 0; r < 3; r++) {
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(rsp().extraMatrixRows.m[r][c], product.m[r][c]);
        }
    }
    // The extra matrix affects more than positions: the lights and the look-at vectors are marked
    // as well, so whatever is derived from them is worked out again.
    EXPECT_EQ(rsp().projectionChanged, 1);
    EXPECT_EQ(rsp().modelViewProjChanged, 1);
    EXPECT_EQ(rsp().lightsChanged, 1);
    EXPECT_EQ(rsp().lookAtChanged, 1);

    // A float matrix through G_MTX's extension form.
    rsp().matrixFloat(0x6040, Load);
    EXPECT_EQ(model(), toMatrix(b));

    // The reset must restore the inverses and the copied rows along with the matrices, or the next
    // use would pair an identity with an old inverse.
    rsp().resetExtended();
    EXPECT_EQ(rsp().extraMatrix, IdentityMatrix);
    EXPECT_EQ(rsp().extraMatrixAInverse, IdentityMatrix);
    EXPECT_EQ(rsp().extraMatrixRows.m[1][1], 1.0f);
}

// The last column is not 0, 0, 0, 1, so an inverse that handled only rotation, scale and
// translation would fail here. Both orders are checked, since a true inverse works on either side.
TEST_F(RSPMatrixTest, TheInverseOfAGeneralMatrix) {
    const Elements general = {{2, -1, 0.5f, 0.25f}, {1, 3, -2, 0}, {0.5f, 0, 1, -1}, {4, 1, -3, 2}};
    const Matrix4 m = toMatrix(general);
    expectNear(multiplyMatrix(m, invertMatrix(m)), IdentityMatrix, 1e-5f);
    expectNear(multiplyMatrix(invertMatrix(m), m), IdentityMatrix, 1e-5f);
}

// Both products of a pair are bit for bit multiplyMatrix's, whose sums run left to right: with
// 2^24 + 1 - 2^24 + 3 a different order gives 4 or 2 instead of 3.
TEST_F(RSPMatrixTest, PairedProductsMatchSingleProducts) {
    // This is 2^24, where a float can no longer hold the next odd number. From left to right, 2^24
    // + 1 rounds back to 2^24, subtracting 2^24 leaves 0, and adding 3 gives 3.
    const float big = 16777216.0f;
    const Elements general = {{2, -1, 0.5f, 0.25f}, {1, 3, -2, 0}, {0.5f, 0, 1, -1}, {4, 1, -3, 2}};
    const Elements ordered = {{big, 1, -big, 3}, {1, big, 3, -big}, {0.1f, 0.2f, 0.3f, 0.4f}, {-7, 0, 1e-8f, 5}};
    const Elements columns = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    const Elements scaled = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0.5f, 0}, {3, -4, 5, 1}};
    struct Case {
        const char* name;
        const Elements* a;
        const Elements* b;
        const Elements* c;
    } cases[] = {
        {"sums that depend on their order", &ordered, &columns, &general},
        {"general by general and scaled", &general, &general, &scaled},
        {"scaled by sums that depend on their order", &scaled, &ordered, &columns},
        {"identity second", &ordered, &general, nullptr},
    };
    for (const bool wide : {false, true}) {
        // Where the wide steps are not available the round is skipped, and the 128-bit steps are
        // still checked.
        if (wide && !widePairRunsAvailable()) {
            continue;
        }
        SCOPED_TRACE(wide ? "256-bit steps" : "128-bit steps");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Matrix4 a = toMatrix(*c.a);
            const Matrix4 b = toMatrix(*c.b);
            const Matrix4 second = c.c != nullptr ? toMatrix(*c.c) : IdentityMatrix;
            Matrix4 ab;
            Matrix4 ac;
            multiplyMatrixPair(a, b, second, ab, ac, wide);
            const Matrix4 expectedB = multiplyMatrix(a, b);
            const Matrix4 expectedC = multiplyMatrix(a, second);
            // Comparing bytes is stricter than comparing floats, which would accept 0 and -0 as
            // equal.
            EXPECT_EQ(std::memcmp(&ab, &expectedB, sizeof(Matrix4)), 0);
            EXPECT_EQ(std::memcmp(&ac, &expectedC, sizeof(Matrix4)), 0);
        }
        // The first row of ordered x columns sums 2^24, 1, -2^24 and 3 in that order.
        Matrix4 ab;
        Matrix4 ac;
        multiplyMatrixPair(toMatrix(ordered), toMatrix(columns), IdentityMatrix, ab, ac, wide);
        EXPECT_EQ(ab.m[0][0], 3.0f);
        // A result may be an operand, either of them.
        Matrix4 a = toMatrix(general);
        Matrix4 copy = a;
        multiplyMatrixPair(a, toMatrix(scaled), toMatrix(general), a, ac, wide);
        const Matrix4 expectedA = multiplyMatrix(copy, toMatrix(scaled));
        const Matrix4 expectedC = multiplyMatrix(copy, toMatrix(general));
        EXPECT_EQ(std::memcmp(&a, &expectedA, sizeof(Matrix4)), 0);
        EXPECT_EQ(std::memcmp(&ac, &expectedC, sizeof(Matrix4)), 0);
        Matrix4 c = toMatrix(general);
        // Here c is the left operand, the second right operand and the second result at once. The
        // function must have read what it needs before it stores, or the square would be built
        // from rows already replaced. The copy still holds the original values for the expected
        // results.
        multiplyMatrixPair(c, toMatrix(ordered), c, ab, c, wide);
        const Matrix4 expectedAB = multiplyMatrix(copy, toMatrix(ordered));
        const Matrix4 expectedSquare = multiplyMatrix(copy, copy);
        EXPECT_EQ(std::memcmp(&ab, &expectedAB, sizeof(Matrix4)), 0);
        EXPECT_EQ(std::memcmp(&c, &expectedSquare, sizeof(Matrix4)), 0);
    }
}

TEST_F(RSPMatrixTest, GroupStacksHold256AndPushesActOnTheTopWhenFull) {
    // The stack starts with one entry, so 255 pushes fill it and the id equals the index. The two
    // flags after the id choose push and projection, and the last one says whether the id is an
    // address.
    for (uint32_t i = 1; i < 256; i++) {
        rsp().pushMatrixGroup(i, true, false, 1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0, false);
    }
    EXPECT_EQ(rsp().modelGroupStackSize, 256u);
    EXPECT_EQ(rsp().modelGroupStack[255].matrixId, 255u);
    // The stack is full, so the size stays at 256, but the group is not dropped: its values
    // replace those of the top, here id 255.
    rsp().pushMatrixGroup(0xABCD, true, false, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, false);
    EXPECT_EQ(rsp().modelGroupStackSize, 256u);
    const TransformGroup& top = rsp().modelGroupStack[255];
    EXPECT_EQ(top.matrixId, 0xABCDu);
    EXPECT_EQ(top.decompose, 0);
    EXPECT_EQ(top.vertexInterpolation, 1);
    EXPECT_EQ(top.editable, 1);
    EXPECT_EQ(rsp().modelGroupChanged, 1);
    EXPECT_EQ(rsp().projGroupStackSize, 1u);

    // Without push the top is overwritten, id unchanged by any translation.
    rsp().pushMatrixGroup(0x06000010, false, true, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(rsp().projGroupStackSize, 1u);
    EXPECT_EQ(rsp().projGroupStack[0].matrixId, 0x06000010u);
    EXPECT_EQ(rsp().projGroupChanged, 1);

    rsp().modelGroupChanged = 0;
    rsp().popMatrixGroup(10, false);
    EXPECT_EQ(rsp().modelGroupStackSize, 246u);
    EXPECT_EQ(rsp().modelGroupChanged, 1);
    // Only 245 of the 246 entries can go, so the pop stops at one. The next pop finds nothing to
    // remove and marks nothing.
    rsp().popMatrixGroup(255, false);
    EXPECT_EQ(rsp().modelGroupStackSize, 1u);
    rsp().modelGroupChanged = 0;
    rsp().popMatrixGroup(1, false);
    EXPECT_EQ(rsp().modelGroupChanged, 0);
}

TEST_F(RSPMatrixTest, EditingByAddressChangesOnlyEditableGroupsInTheWorkload) {
    // Segment 4 makes 0x04000040 the physical address 0x80040, which is the key the address map
    // uses below.
    rsp().setSegment(4, 0x00080000);
    TransformGroup editable;
    editable.matrixId = 11;
    editable.editable = 1;
    TransformGroup fixed;
    fixed.matrixId = 12;
    workload.transformGroups = {editable, fixed, editable, editable};
    workload.transformGroups[2].matrixId = 13;
    workload.transformGroups[3].matrixId = 14;
    // The address map yields transform indices, not groups, and these lists turn an index into a
    // group. Model indices 0, 1 and 2 name groups 0, 1 and 2, while projection index 0 names group
    // 3.
    workload.modelGroupIndices = {0, 1, 2};
    workload.projGroupIndices = {3};
    // Model transforms 0 and 1 and projection transform 0 came from 0x80040; 2 from elsewhere; 7 is
    // past both lists.
    workload.matrixAddressMap.insert({0x80040, 0});
    workload.matrixAddressMap.insert({0x80040, 1});
    workload.matrixAddressMap.insert({0x90000, 2});
    workload.matrixAddressMap.insert({0x80040, 7});

    // The last argument turns the id into an address to look up. It matches indices 0, 1 and 7:
    // group 0 takes the new values but keeps its id, group 1 is not editable, and index 7 has no
    // group and must be skipped. Group 2 keeps the default of 2.
    rsp().pushMatrixGroup(0x04000040, false, false, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1, true);
    EXPECT_EQ(workload.transformGroups[0].positionInterpolation, 7);
    EXPECT_EQ(workload.transformGroups[0].matrixId, 11u);
    EXPECT_EQ(workload.transformGroups[1], fixed);                   // not editable
    EXPECT_EQ(workload.transformGroups[2].positionInterpolation, 2); // another address
    EXPECT_EQ(workload.transformGroups[3].positionInterpolation, 2);
    EXPECT_EQ(rsp().modelGroupStack[0], TransformGroup()); // the stacks stay

    // With projection set, index 0 names the projection's group.
    rsp().pushMatrixGroup(0x04000040, false, true, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0, true);
    EXPECT_EQ(workload.transformGroups[3].positionInterpolation, 5);
    // The edit also writes the editable flag, given as 0 in this call. The group was open to this
    // edit, but is closed to later ones by address.
    EXPECT_EQ(workload.transformGroups[3].editable, 0);
    EXPECT_EQ(workload.transformGroups[3].matrixId, 14u);
    // Index 1 is past the projection list and falls back to the model list's group 1 (fixed).
    EXPECT_EQ(workload.transformGroups[1], fixed);
    EXPECT_EQ(rsp().projGroupStack[0], TransformGroup());
}

} // namespace
} // namespace Vexil::test
