// World transforms matched by matrix group between a paired workload (slot 0) and its partner of
// the previous batch (slot 1): which matrices meet, which are reset, the used bits, and the
// position and texture-coordinate deltas written for the vertices they place (worked out by hand);
// and the difference measure of a transform from a candidate of the previous frame.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "interpolation_fixture.h"
#include "vexil/frame_matching.h"

namespace Vexil::test {
namespace {

// Differs from every delta the table expects, zero included, so an untouched array can be told
// from one that had zeros written to it.
constexpr float Unwritten = 7.0f; // what the delta arrays hold before the matching
// A group with this id enters neither the id map nor the ungrouped list, as the map test shows.
// The table therefore matches such matrices by calling matchWorldTransform directly.
constexpr uint32_t Automatic = 0xFFFFFFFFu;

// A bar 40 wide and 8 high about its matrix's origin, and its texture coordinates.
const std::vector<float> Bar = {-20.0f, -4.0f, 0.0f, 20.0f, -4.0f, 0.0f, 20.0f, 4.0f, 0.0f, -20.0f, 4.0f, 0.0f};
// The four vertices share the coordinates (1, 2), so one step gives the same delta on each of
// them.
const std::vector<float> BarTexcoords = {1.0f, 2.0f, 1.0f, 2.0f, 1.0f, 2.0f, 1.0f, 2.0f};

// The step repeats over the values and must not be empty. A step of {1, 2, 3} moves x by 1, y by 2
// and z by 3, while {1} moves every component by 1.
std::vector<float> shifted(const std::vector<float>& values, std::vector<float> step) {
    std::vector<float> out = values;
    for (size_t i = 0; i < out.size(); i++) {
        out[i] += step[i % step.size()];
    }
    return out;
}

// Spells out a delta for several vertices: {1, 2, 3} four times gives the 12 floats of the bar.
std::vector<float> repeated(std::vector<float> values, size_t times) {
    std::vector<float> out;
    for (size_t i = 0; i < times; i++) {
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

// With the default arguments the group asks for neither position nor texture-coordinate deltas.
TransformGroup matrixGroup(uint32_t id, uint8_t vert = 0, uint8_t tc = 0) {
    TransformGroup g = InterpolationWorkloads::groupById(id);
    g.vertexInterpolation = vert;
    g.texcoordInterpolation = tc;
    return g;
}

class WorldTransformMatchingTest : public ::testing::Test, public InterpolationWorkloads {
protected:
    // The bar in both workloads: its positions and texture coordinates `now` (slot 0) and `before`
    // (slot 1), in a group of its own in each.
    void bars(const TransformGroup& g, const std::vector<float>& now, const std::vector<float>& before,
              const std::vector<float>& nowTexcoords = BarTexcoords,
              const std::vector<float>& beforeTexcoords = BarTexcoords) {
        // Each workload already holds a world matrix at index 0, so the bar is matrix 1. That is
        // why the expected lists below begin with an entry for a matrix that nothing matches.
        Workload& u = workload(0);
        addWorldMatrix(u, IdentityMatrix, addGroup(u, g), now, nowTexcoords);
        Workload& v = workload(1);
        addWorldMatrix(v, IdentityMatrix, addGroup(v, g), before, beforeTexcoords);
    }
};

// Each row builds a pair of workloads, fills states and delta arrays with recognisable leftovers,
// and runs either the group matching or a single pair. It then checks the matches, the used bits,
// the flags and each delta value, so both a missing write and an unwanted one show up.
TEST_F(WorldTransformMatchingTest, GroupTable) {
    struct Case {
        const char* name;
        std::function<void()> build;
        // Per world matrix of the current workload: the previous matrix it was matched with.
        std::vector<std::optional<uint32_t>> matches;
        std::vector<bool> used; // per world matrix of the previous workload
        // Given as positions, then texcoords. A flag does not say that an array changed: the row
        // with TC 1 and unchanged texture coordinates expects {0, 1} and no delta.
        DeltaUploadFlags flags;
        std::vector<float> velocities; // the current srcVel; empty: nothing written
        std::vector<float> texcoordVelocities;
        bool direct = false;            // matchWorldTransform(1, 1) in place of the group matching
        std::vector<size_t> reset = {}; // matrices whose leftover state is reset
    };
    const std::nullopt_t none = std::nullopt;
    const std::vector<Case> cases = {
        {"group 7 twice here and three times before: the first two in order; groups of one side only",
         [&] {
             // The current matrices 1 and 3 have id 7, and so do the previous matrices 2, 3 and 4.
             // They pair up in index order as 1 with 2 and 3 with 3, which leaves previous matrix
             // 4 unused. Ids 3 and 9 each exist on one side and match nothing.
             Workload& u = workload(0);
             for (uint32_t id : {7u, 3u, 7u}) {
                 addWorldMatrix(u, IdentityMatrix, addGroup(u, matrixGroup(id)), {});
             }
             Workload& v = workload(1);
             for (uint32_t id : {9u, 7u, 7u, 7u}) {
                 addWorldMatrix(v, IdentityMatrix, addGroup(v, matrixGroup(id)), {});
             }
         },
         {none, 2u, none, 3u},
         {false, false, true, true, false},
         {0, 0},
         {},
         {}},
        {"id 0: reset, never matched",
         [&] { bars(matrixGroup(0, 1, 1), shifted(Bar, {1.0f}), Bar); },
         {none, none},
         {false, false},
         {0, 0},
         {},
         {},
         false,
         {1}},
        {"ORDER 1: not matched by id",
         [&] {
             // The id is the same on both sides and the positions moved, so a match by id would
             // show both in the used bits and in the deltas.
             TransformGroup g = matrixGroup(7, 1);
             g.ordering = 1;
             bars(g, shifted(Bar, {1.0f}), Bar);
         },
         {none, none},
         {false, false},
         {0, 0},
         {},
         {}},
        {"VERT, identical positions: no delta",
         [&] { bars(matrixGroup(7, 1), Bar, Bar); },
         {none, 1u},
         {false, true},
         {0, 0},
         {},
         {}},
        {"VERT, positions moved by (1, 2, 3): that delta on every vertex",
         [&] {
             // A delta is the current value minus the previous one: the first vertex goes from
             // (-20, -4, 0) to (-19, -2, 3), which gives (1, 2, 3).
             bars(matrixGroup(7, 1), shifted(Bar, {1.0f, 2.0f, 3.0f}), Bar);
         },
         {none, 1u},
         {false, true},
         {1, 0},
         repeated({1.0f, 2.0f, 3.0f}, 4),
         {}},
        {"VERT, another vertex count: nothing compared",
         [&] {
             // The previous bar lacks its last vertex, so 9 floats stand against 12. The matrices
             // still match, but no vertex can be paired with another. Neither side has texture
             // coordinates, so that flag stays 0 although the group asks for them.
             bars(matrixGroup(7, 1, 1), shifted(Bar, {1.0f}), {Bar.begin(), Bar.end() - 3}, {}, {});
         },
         {none, 1u},
         {false, true},
         {0, 0},
         {},
         {}},
        {"TC 2 with moved positions: texcoords set, no texture-coordinate delta",
         [&] { bars(matrixGroup(7, 0, 2), shifted(Bar, {1.0f}), Bar, shifted(BarTexcoords, {0.25f}), BarTexcoords); },
         {none, 1u},
         {false, true},
         {0, 1},
         {},
         {}},
        {"TC 2 with positions standing still: the texture-coordinate delta",
         [&] {
             // With TC 2 the delta depends on the positions as well. The row before has the same
             // setting but a moved bar, and there the flag is set while the delta array stays
             // untouched.
             bars(matrixGroup(7, 0, 2), Bar, Bar, shifted(BarTexcoords, {0.25f, 0.5f}), BarTexcoords);
         },
         {none, 1u},
         {false, true},
         {0, 1},
         {},
         repeated({0.25f, 0.5f}, 4)},
        {"TC 1, unchanged texture coordinates: texcoords set, nothing written",
         [&] { bars(matrixGroup(7, 0, 1), Bar, Bar); },
         {none, 1u},
         {false, true},
         {0, 1},
         {},
         {}},
        {"texture coordinates on by 31.9 with a period of 32: -0.1",
         [&] {
             // The raw deltas are 31.9 and -31.9. With a period of 32 the shorter way round is
             // 31.9 - 32 = -0.1 on s and -31.9 + 32 = 0.1 on t.
             bars(matrixGroup(7, 0, 1), Bar, Bar, shifted(BarTexcoords, {31.9f, -31.9f}), BarTexcoords);
             // The period is read from the current workload, and it is set after the bars are
             // built because building starts the workload anew.
             ring[0]->texcoordWrapPeriod[0] = 32.0f;
             ring[0]->texcoordWrapPeriod[1] = 32.0f;
         },
         {none, 1u},
         {false, true},
         {0, 1},
         {},
         repeated({-0.1f, 0.1f}, 4)},
        {"a period of 0 on s and of 32 on t: s unfolded",
         [&] {
             // The single step moves s and t alike by 31.9. Each axis goes by its own period, so s
             // keeps 31.9 while t folds to -0.1.
             bars(matrixGroup(7, 0, 1), Bar, Bar, shifted(BarTexcoords, {31.9f}), BarTexcoords);
             ring[0]->texcoordWrapPeriod[0] = 0.0f;
             ring[0]->texcoordWrapPeriod[1] = 32.0f;
         },
         {none, 1u},
         {false, true},
         {0, 1},
         {},
         repeated({31.9f, -0.1f}, 4)},
        {"periods that are negative or not finite: unfolded",
         [&] {
             // Both axes keep the raw 31.9. An ordered comparison with a NaN raises the
             // invalid-operation flag, which the loop checks after the matching, so the period's
             // finiteness has to be settled without such a comparison.
             bars(matrixGroup(7, 0, 1), Bar, Bar, shifted(BarTexcoords, {31.9f}), BarTexcoords);
             ring[0]->texcoordWrapPeriod[0] = -32.0f;
             ring[0]->texcoordWrapPeriod[1] = NAN;
         },
         {none, 1u},
         {false, true},
         {0, 1},
         {},
         repeated({31.9f, 31.9f}, 4)},
        {"the automatic group, a run that jumped further than its extent (40): no delta",
         [&] {
             // The bar reaches from -20 to 20 in x, an extent of 40. A jump of 50 exceeds it, so
             // the matrices match but the vertices are not treated as having moved continuously.
             bars(matrixGroup(Automatic), shifted(Bar, {50.0f, 0.0f, 0.0f}), Bar);
         },
         {none, 1u},
         {false, true},
         {0, 0},
         {},
         {},
         true},
        {"the automatic group, a run that moved within its extent: the delta",
         [&] {
             // A step of exactly 40 still counts as within the extent. It is along y, where the
             // bar is just 8 high, so the limit is the widest extent and not that of the same
             // axis. The length of the whole move, about 41.2, is not what is compared either.
             bars(matrixGroup(Automatic), shifted(Bar, {10.0f, -40.0f, 0.0f}), Bar);
         },
         {none, 1u},
         {false, true},
         {1, 0},
         repeated({10.0f, -40.0f, 0.0f}, 4),
         {},
         true},
        {"the automatic group with VERT: the deltas whatever the jump",
         [&] {
             // This is the jump of 50 that gives no delta two rows up. With vertex interpolation
             // asked for, the extent no longer limits it.
             bars(matrixGroup(Automatic, 1), shifted(Bar, {50.0f, 0.0f, 0.0f}), Bar);
         },
         {none, 1u},
         {false, true},
         {1, 0},
         repeated({50.0f, 0.0f, 0.0f}, 4),
         {},
         true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.build();
        Workload& u = *ring[0];
        Workload& v = *ring[1];
        // The arrays are filled after the build, which gives them their size.
        std::fill(u.srcVel.begin(), u.srcVel.end(), Unwritten);
        std::fill(u.srcTcVel.begin(), u.srcTcVel.end(), Unwritten);
        // As the matching sizes it for the pair, with a state left over in every entry (not
        // matched), which only a match or a reset replaces.
        WorkloadInterpolation record;
        record.valid = 1;
        record.previousSlot = 1;
        record.transformStates.resize(u.worldTransforms.size());
        for (TransformInterpolationState& state : record.transformStates) {
            // No row expects 5 as a previous index, so a state that still holds it was neither
            // matched nor reset.
            state.previousIndex = 5;
            state.pos = 1;
        }
        // One bit per previous matrix, all clear, so each bit found set later comes from this
        // row's matching.
        record.usedPreviousTransforms.assign(v.worldTransforms.size(), false);
        // The group matching looks up ids in the previous workload's map, so the map has to be
        // built from that side once its matrices are in place.
        buildMatrixGroupMap(v);

        DeltaUploadFlags flags;
        // Cleared directly before the matching, so that floating-point work done while building
        // the row does not count.
        std::feclearexcept(FE_ALL_EXCEPT);
        if (c.direct) {
            // This path matches one pair without the group step, so the leftover state is cleared
            // by hand and the pair starts without a history.
            record.transformStates[1].reset();
            matchWorldTransform(u, v, record, nullptr, 1, 1, flags);
        } else {
            matchTransformGroups(u, v, record, nullptr, flags);
        }
        // Read before the comparisons below, which do floating-point work of their own.
        EXPECT_FALSE(std::fetestexcept(FE_INVALID)) << "an invalid operation";

        // An assertion, because the loop below indexes the states by the length of the expected
        // list.
        ASSERT_EQ(record.transformStates.size(), c.matches.size());
        for (size_t i = 0; i < c.matches.size(); i++) {
            const TransformInterpolationState& state = record.transformStates[i];
            if (c.matches[i].has_value()) {
                EXPECT_EQ(state.matched, 1) << "matrix " << i;
                EXPECT_EQ(state.previousIndex, *c.matches[i]) << "matrix " << i;
            } else {
                EXPECT_EQ(state.matched, 0) << "matrix " << i;
            }
        }
        // An unmatched state has matched at 0 whether it was reset or left alone. The leftover
        // previousIndex of 5 and pos of 1 tell the two apart, as a reset clears both.
        for (size_t i : c.reset) {
            EXPECT_EQ(record.transformStates.at(i).previousIndex, 0u) << "matrix " << i;
            EXPECT_EQ(record.transformStates.at(i).pos, 0) << "matrix " << i;
        }
        EXPECT_EQ(record.usedPreviousTransforms, c.used);
        EXPECT_EQ(flags.positions, c.flags.positions);
        EXPECT_EQ(flags.texcoords, c.flags.texcoords);
        const auto expectDeltas = [](const VertexArray<float>& actual, const std::vector<float>& expected,
                                     const char* what) {
            for (size_t i = 0; i < actual.size(); i++) {
                // An empty list expects the filler in every element. A list shorter than the array
                // makes at() throw, so extra values cannot go unnoticed.
                const float value = expected.empty() ? Unwritten : expected.at(i);
                // The tolerance covers the rounding in sums such as 1 + 31.9, which single
                // precision does not hold exactly.
                EXPECT_NEAR(actual[i], value, 1e-5f) << what << " " << i;
            }
        };
        expectDeltas(u.srcVel, c.velocities, "position delta");
        expectDeltas(u.srcTcVel, c.texcoordVelocities, "texture-coordinate delta");
    }
}

// The matrices added here get the indices 1 to 9 in the order of the list, after matrix 0 that the
// workload starts with. The one pushed by hand is index 10.
TEST_F(WorldTransformMatchingTest, TheMapHoldsTheGroupsMatchedByIdInIndexOrderAndTheUngroupedApart) {
    Workload& w = workload(0);
    // Shares id 4 with matrix 3 but has an ordering of 1, and the next group has an ordering of 2.
    // Both must stay out of the map, so id 4 has a single entry.
    TransformGroup byOrder = matrixGroup(4);
    byOrder.ordering = 1;
    TransformGroup other = matrixGroup(4);
    other.ordering = 2;
    for (const TransformGroup& g : {matrixGroup(9), matrixGroup(0), matrixGroup(4), byOrder, matrixGroup(Automatic),
                                    matrixGroup(9), other, matrixGroup(0xFFFFFFFEu), matrixGroup(0)}) {
        addWorldMatrix(w, IdentityMatrix, addGroup(w, g), {});
    }
    w.modelGroupIndices.push_back(999); // a matrix whose group record is missing: never set, automatic
    w.worldTransforms.push_back(IdentityMatrix);
    // A leftover entry that the build must drop, since the expected list does not contain it.
    w.ungroupedTransforms = {42};
    buildMatrixGroupMap(w);
    using Entries = std::vector<std::pair<uint32_t, uint32_t>>;
    // Entries are pairs of id and matrix index, sorted by id and then by index, which is what lets
    // equal ids pair up in order. The largest id listed, 0xFFFFFFFE, is one below the automatic
    // one and is still an ordinary id.
    EXPECT_EQ(Entries(w.groupMap.begin(), w.groupMap.end()), (Entries{{4, 3}, {9, 1}, {9, 6}, {0xFFFFFFFEu, 8}}));
    // These are the two matrices of id 0. Matrices 0, 5 and 10 are in neither list, and nor are
    // the two with another ordering.
    EXPECT_EQ(w.ungroupedTransforms, (std::vector<uint32_t>{2, 9}));
}

// Each row changes one thing between two transforms, so that its effect on the separate measures
// can be worked out by hand.
TEST_F(WorldTransformMatchingTest, DifferenceTable) {
    struct Case {
        const char* name;
        Matrix4 current;
        Matrix4 currentProjection;
        Matrix4 previous;
        Matrix4 previousProjection;
        std::optional<Float4> previousStep; // the previous state's translation step; none: no state
        // In the order translation, rotation, screen, scale, valid. A move by (3, 4, 0) has length
        // 5 and gives {5, 0, 5, 0, 1}.
        TransformDifference expected;
    };
    const auto diagonal = [](float x, float y, float z, float w) {
        Matrix4 m;
        m.m[0][0] = x;
        m.m[1][1] = y;
        m.m[2][2] = z;
        m.m[3][3] = w;
        return m;
    };
    const auto at = [](float x, float y, float z) { return makeTranslationMatrix(Float4{x, y, z, 1.0f}); };
    // The x and y axes each end perpendicular to where they were and z stays, so the expected
    // rotation of 2 is one for each turned axis.
    Matrix4 turned = IdentityMatrix; // 90 degrees about z
    turned.m[0][0] = 0.0f;
    turned.m[0][1] = 1.0f;
    turned.m[1][0] = -1.0f;
    turned.m[1][1] = 0.0f;
    // Scale is measured by logarithms: three axes scaled by e give 1 + 1 + 1 = 3. Halving two axes
    // and doubling one gives three times ln 2, about 2.08, because the sizes are added without
    // their signs and shrinking does not cancel growing.
    const float e = std::numbers::e_v<float>;
    // Projects every point to a w of 0. The row that uses it expects a screen distance of 2, the
    // plain difference in z, so no division took place.
    const Matrix4 noW = diagonal(1.0f, 1.0f, 1.0f, 0.0f);
    const Matrix4 I = IdentityMatrix;
    // A previous step is taken off the translation but not off the screen distance. After a move
    // by (3, 4, 0), an expected step of (3, 4, 0) leaves 0 and one of (0, 4, 0) leaves 3, while
    // screen stays 5 in both rows. A mirrored transform on either side makes the comparison
    // invalid.
    const std::vector<Case> cases = {
        {"a move by (3, 4, 0) without a previous state", at(3, 4, 0), I, I, I, std::nullopt, {5, 0, 5, 0, 1}},
        {"the same move, expected by the previous state", at(3, 4, 0), I, I, I, Float4{3, 4, 0, 0}, {0, 0, 5, 0, 1}},
        {"a step other than the expected one", at(3, 4, 0), I, I, I, Float4{0, 4, 0, 0}, {3, 0, 5, 0, 1}},
        {"a quarter turn about z", turned, I, I, I, std::nullopt, {0, 2, 0, 0, 1}},
        {"axes scaled by e", diagonal(e, e, e, 1.0f), I, I, I, std::nullopt, {0, 0, 0, 3, 1}},
        {"axes halved and one doubled",
         diagonal(0.5f, 0.5f, 2.0f, 1.0f),
         I,
         I,
         I,
         std::nullopt,
         {0, 0, 0, 3.0f * std::numbers::ln2_v<float>, 1}},
        {"through perspective projections, divided by w",
         at(2, 0, -10),
         perspective(),
         at(2, 0, -5),
         perspective(),
         std::nullopt,
         {5, 0, 0.3149857f, 0, 1}},
        {"a w of 0 is not divided by", at(0, 0, 2), noW, I, noW, std::nullopt, {2, 0, 2, 0, 1}},
        {"a mirrored transform", diagonal(-1.0f, 1.0f, 1.0f, 1.0f), I, I, I, std::nullopt, {}},
        {"a mirrored previous one", I, I, diagonal(1.0f, 1.0f, -2.0f, 1.0f), I, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passed along just when the row gives a step. The other rows pass a null pointer, so they
        // cover having no state at all and not a state with a zero step.
        TransformInterpolationState state;
        if (c.previousStep.has_value()) {
            state.previousTranslationDelta = *c.previousStep;
        }
        const TransformDifference d =
            compareWorldTransforms(c.current, c.currentProjection, c.previous, c.previousProjection,
                                   c.previousStep.has_value() ? &state : nullptr);
        EXPECT_EQ(d.valid, c.expected.valid);
        // An invalid comparison reports the largest float in each measure, so it cannot be
        // mistaken for a close one. The row's own expected measures are not used then.
        if (c.expected.valid == 0) {
            EXPECT_EQ(d.translation, FLT_MAX);
            EXPECT_EQ(d.rotation, FLT_MAX);
            EXPECT_EQ(d.screen, FLT_MAX);
            EXPECT_EQ(d.scale, FLT_MAX);
            continue;
        }
        EXPECT_NEAR(d.translation, c.expected.translation, 1e-6f);
        EXPECT_NEAR(d.rotation, c.expected.rotation, 1e-6f);
        EXPECT_NEAR(d.screen, c.expected.screen, 1e-6f);
        EXPECT_NEAR(d.scale, c.expected.scale, 1e-6f);
    }
}

// Turned, scaled and mirrored bases, a zero row, huge and non-finite values, and translations
// whose screen w (through perspective()) is 0, just under the smallest divided w, just at it and
// far past it.
std::vector<Matrix4> oddMatrices() {
    std::vector<Matrix4> matrices;
    // The depths repeat every 6 matrices, while the changes below repeat every 5, 7 and 9, so
    // special depths meet different kinds of basis.
    const float depths[] = {0.0f, 0.99e-6f, -1e-6f, 1e-6f, 2.0f, -5.0f};
    for (int i = 0; i < 36; i++) {
        const float angle = 0.37f * float(i);
        Matrix4 m = makeTranslationMatrix(Float4{float(i) - 7.0f, 0.5f * float(i), depths[i % 6], 1.0f});
        // Stretches the first row's cosine by 1.0 to 1.4, so most of these bases are not pure
        // rotations.
        m.m[0][0] = std::cos(angle) * (1.0f + 0.1f * float(i % 5));
        m.m[0][1] = std::sin(angle);
        m.m[1][0] = -std::sin(angle);
        m.m[1][1] = std::cos(angle);
        // Matrices 3, 10, 17, 24 and 31 get a negative z axis, which mirrors them.
        m.m[2][2] = i % 7 == 3 ? -2.0f : 1.5f;
        switch (i % 9) {
        // A zero row has no direction to normalise and makes the determinant 0.
        case 2: m.m[1][0] = m.m[1][1] = m.m[1][2] = 0.0f; break;
        // Just under the largest float, about 3.4e38, so squaring it overflows to infinity.
        case 4: m.m[0][2] = 3e38f; break;
        case 6: m.m[2][1] = NAN; break;
        // This one is in the translation row, so the basis stays finite while the position does
        // not.
        case 8: m.m[3][1] = INFINITY; break;
        default: break;
        }
        matrices.push_back(m);
    }
    return matrices;
}

// matrixTraitsOfMany gives each record what matrixTraits gives, bit for bit (any NaN for a NaN),
// keeping the record's stamp, for lists of every length up to nine.
TEST_F(WorldTransformMatchingTest, ManyTraitsAtOnceAsOneByOne) {
    const std::vector<Matrix4> matrices = oddMatrices();
    // Comparing bits tells 0.0 from -0.0, which == would not. NaNs count as equal whatever their
    // payload.
    const auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    };
    for (const Matrix4& projection : {IdentityMatrix, perspective()}) {
        // The lengths up to nine include full groups of 2, 4 and 8 as well as lists with a
        // remainder, and the empty list.
        for (size_t count = 0; count <= 9; count++) {
            // The windows follow one another without overlap, and a tail shorter than the count is
            // left out: a count of 5 gives 7 windows over 35 of the 36 matrices. A count of 0 must
            // still advance by 1, or the loop would not end.
            for (size_t start = 0; start + count <= matrices.size(); start += count == 0 ? 1 : count) {
                std::vector<MatrixTraits> out(count);
                std::vector<TraitsJob> jobs;
                for (size_t k = 0; k < count; k++) {
                    // Each record gets its own stamp beforehand, so the check at the end shows a
                    // stamp that was cleared or moved to another record.
                    out[k].stamp = uint32_t(100 + k);
                    // The jobs point into out and matrices, so neither may be resized until the
                    // call is done. That is why out gets its full size up front.
                    jobs.push_back({&matrices[start + k], &out[k]});
                }
                matrixTraitsOfMany(jobs, projection);
                for (size_t k = 0; k < count; k++) {
                    SCOPED_TRACE(testing::Message() << "matrix " << start + k << " of a list of " << count);
                    // The single version is the yardstick, computed from the same matrix and
                    // projection.
                    const MatrixTraits expected = matrixTraits(matrices[start + k], projection);
                    for (int r = 0; r < 3; r++) {
                        for (int c = 0; c < 4; c++) {
                            EXPECT_TRUE(same(out[k].axes.m[r][c], expected.axes.m[r][c])) << "axes " << r << c;
                        }
                    }
                    for (int c = 0; c < 4; c++) {
                        EXPECT_TRUE(same(out[k].screen[c], expected.screen[c])) << "screen " << c;
                    }
                    EXPECT_TRUE(same(out[k].determinant3, expected.determinant3));
                    EXPECT_EQ(out[k].stamp, uint32_t(100 + k));
                }
            }
        }
    }
}

// appendComparedCandidates appends, in order, the candidates of the valid comparisons with the
// cost the matching sums from compareTraits, bit for bit, for lists of every length up to nine:
// each matrix of oddMatrices against its neighbours (so mirrored pairs, which give none, and
// zero, huge and non-finite values meet), with and without a previous state and step.
TEST_F(WorldTransformMatchingTest, ManyComparisonsAtOnceAsOneByOne) {
    const std::vector<Matrix4> matrices = oddMatrices();
    std::vector<MatrixTraits> traits;
    for (const Matrix4& m : matrices) {
        traits.push_back(matrixTraits(m, perspective()));
    }
    // State 0 keeps its default step, state 1 has an ordinary one, and state 2 mixes a negative
    // zero with a NaN.
    std::vector<TransformInterpolationState> states(3);
    states[1].previousTranslationDelta = Float4{0.5f, -1.0f, 0.25f, 0.0f};
    states[2].previousTranslationDelta = Float4{-0.0f, 2.0f, NAN, 0.0f};
    // The entries point into matrices, traits and states, which are complete by now and must not
    // grow while the list is in use.
    std::vector<TraitsComparison> all;
    for (uint32_t a = 0; a < matrices.size(); a++) {
        for (uint32_t step = 0; step < 3; step++) {
            // Each matrix meets the ones 1, 8 and 15 places on, wrapping at 36, so matrix 35 meets
            // 0, 7 and 14 and none meets itself.
            const uint32_t b = (a + step * 7 + 1) % uint32_t(matrices.size());
            // Every fourth sum of matrix and step has no previous state. The others go through the
            // three states in turn.
            const TransformInterpolationState* state = (a + step) % 4 == 0 ? nullptr : &states[(a + step) % 3];
            all.push_back({&matrices[a], &traits[a], &matrices[b], &traits[b], state, a, b});
        }
    }
    // Counts the invalid comparisons over all the list lengths. The check at the end makes sure
    // that the skipping was exercised.
    size_t mirrored = 0;
    for (size_t count = 0; count <= 9; count++) {
        for (size_t start = 0; start + count <= all.size(); start += count == 0 ? 1 : count) {
            const std::span<const TraitsComparison> comparisons(all.data() + start, count);
            std::vector<MatchCandidate> candidates;
            appendComparedCandidates(comparisons, candidates);
            std::vector<MatchCandidate> expected;
            for (const TraitsComparison& c : comparisons) {
                // An invalid pair adds nothing to the expected list, and the remaining ones keep
                // their order, so later candidates move up and are told apart by their indices.
                const TransformDifference d =
                    compareTraits(*c.current, *c.currentTraits, *c.previous, *c.previousTraits, c.previousState);
                if (d.valid == 0) {
                    mirrored++;
                    continue;
                }
                float cost = 0.0f;
                // Float addition depends on its order, so the parts have to be added in this
                // sequence for the sums to agree to the last bit.
                for (float value : {d.translation, d.rotation, d.screen, d.scale}) {
                    // Leaves out FLT_MAX and infinity, and NaN too because the comparison is false
                    // for it. Such a part adds nothing to the cost, while the pair itself remains
                    // a candidate.
                    if (value < FLT_MAX) {
                        cost += value;
                    }
                }
                expected.push_back({c.currentIndex, c.previousIndex, cost});
            }
            // An assertion, because the loop below indexes both lists with the same k.
            ASSERT_EQ(candidates.size(), expected.size()) << "a list of " << count << " from " << start;
            for (size_t k = 0; k < candidates.size(); k++) {
                EXPECT_EQ(candidates[k].current, expected[k].current);
                EXPECT_EQ(candidates[k].previous, expected[k].previous);
                // Compared as bits, so a difference in the last place or in the sign of a zero
                // fails as well.
                EXPECT_EQ(std::bit_cast<uint32_t>(candidates[k].cost), std::bit_cast<uint32_t>(expected[k].cost))
                    << "pair " << expected[k].current << ", " << expected[k].previous << ": " << candidates[k].cost
                    << " for " << expected[k].cost;
            }
        }
    }
    EXPECT_GT(mirrored, 0u);
}

} // namespace
} // namespace Vexil::test
