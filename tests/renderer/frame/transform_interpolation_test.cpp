// The interpolation state of a transform: its mode tests, the alternating decompositions, and the
// blend between two game frames at the weights a displayed frame uses. Expected matrices are built
// here from axis-angle rotations, diagonals and translations, apart from the decomposition.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "vexil/interpolation_states.h"

namespace Vexil {
namespace {

Matrix4 translation(float x, float y, float z) { return makeTranslationMatrix(Float4{x, y, z, 1.0f}); }

// Only the upper 3x3 diagonal changes; m[3][3] keeps the identity's 1, so the matrix stays affine
// and has no translation.
Matrix4 diagonal(float a, float b, float c) {
    Matrix4 r = IdentityMatrix;
    r.m[0][0] = a;
    r.m[1][1] = b;
    r.m[2][2] = c;
    return r;
}

// A rotation about z by `degrees`, as row vectors: x goes to (cos, sin).
Matrix4 rotationZ(double degrees) {
    // The angle and its sine and cosine stay in double until the cast, so each expected entry
    // carries a single rounding to float. The cosine of 90 degrees still comes out as a tiny
    // non-zero number, which is one reason results are compared with a tolerance.
    const double angle = degrees * M_PI / 180.0;
    Matrix4 r = IdentityMatrix;
    r.m[0][0] = float(std::cos(angle));
    r.m[0][1] = float(std::sin(angle));
    r.m[1][0] = float(-std::sin(angle));
    r.m[1][1] = float(std::cos(angle));
    return r;
}

// A rotation about a unit axis (x, y, z) by `angle`, as row vectors.
Matrix4 rotation(double x, double y, double z, double angle) {
    // The axis-angle formula needs an axis of length 1, so the random tests divide x, y and z by
    // their length first. For the axis (0, 0, 1) it reduces to rotationZ: m[0][1] = s and m[1][0]
    // = -s.
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double m[3][3] = {
        {t * x * x + c, t * x * y + s * z, t * x * z - s * y},
        {t * x * y - s * z, t * y * y + c, t * y * z + s * x},
        {t * x * z + s * y, t * y * z - s * x, t * z * z + c},
    };
    Matrix4 r = IdentityMatrix;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            r.m[i][j] = float(m[i][j]);
        }
    }
    return r;
}

// The matrix comes in by value, so the caller's copy is untouched. Row 3 is overwritten, not added
// to: a translation already in the matrix is lost.
Matrix4 withTranslation(Matrix4 m, float x, float y, float z) {
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// The tolerance is absolute and applies to each entry by itself. A NaN in the actual matrix fails,
// since no difference from it is within the tolerance, and EXPECT lets the loop go on to report
// every wrong entry.
void expectNear(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << "[" << r << "][" << c << "]";
        }
    }
}

// A matched state for the pair: every component on, both frames decomposed (or not).
TransformInterpolationState matchedState(const Matrix4& previous, const Matrix4& current, uint8_t decompose = 1) {
    // The order of the two decompositions matters: the later one becomes the current slot and the
    // earlier one the slot blended from. Mode 1 switches the components on without measuring the
    // step or the turn, so a large difference between the matrices cannot switch the translation
    // off.
    TransformInterpolationState state;
    state.setTranslationMode(previous, current, 1);
    state.setRotationMode(previous, current, 1, 1, 1);
    state.setPerspectiveMode(1);
    state.decompose(previous, decompose);
    state.decompose(current, decompose);
    return state;
}

TEST(TransformInterpolationState, AResetStateIsADefaultOne) {
    TransformInterpolationState state = matchedState(translation(1.0f, 2.0f, 3.0f), translation(2.0f, 2.0f, 3.0f));
    // These three fields are set by hand because the calls in matchedState would not show a missed
    // reset of them; rotation mode 1, for one, already leaves the angle at 0.
    state.previousIndex = 7;
    state.matched = 1;
    state.rotationAngle = 1.0f;
    state.reset();
    EXPECT_EQ(state.slots[0].valid, 0);
    EXPECT_EQ(state.slots[1].valid, 0);
    EXPECT_EQ(state.slots[1].flipped, 0);
    EXPECT_EQ(state.previousTranslationDelta, Float4());
    EXPECT_EQ(state.rotationAngle, 0.0f);
    EXPECT_EQ(state.currentSlot, 0);
    // The flags are unsigned, so their sum is 0 only if each of them is 0.
    EXPECT_EQ(state.pos + state.rot + state.sca + state.skew + state.persp, 0);
    // Unlike the other fields checked here, this one goes back to 1: decomposition is on until a
    // call to decompose turns it off.
    EXPECT_EQ(state.decomposeEnabled, 1);
    EXPECT_EQ(state.previousIndex, 0u);
    EXPECT_EQ(state.matched, 0);
}

// Each case applies its calls to a new state and then checks the result. The cases cover the three
// translation modes, the rotation, scale and skew modes that setRotationMode takes together, the
// perspective mode and the two slots that decompose fills in turn.
TEST(TransformInterpolationState, ModeTable) {
    struct Case {
        const char* name;
        std::function<void(TransformInterpolationState&)> run;
        std::function<void(const TransformInterpolationState&)> check;
    };
    // The previous step of the automatic translation cases: (1, 0, 0).
    const auto afterStepOfOne = [](TransformInterpolationState& s) {
        // Mode 2 compares a step with the one before it, so a first call has to store one. Only
        // the stored step matters here; the second call in each case sets pos again.
        s.setTranslationMode(translation(0.0f, 0.0f, 0.0f), translation(1.0f, 0.0f, 0.0f), 2);
    };
    const std::vector<Case> cases = {
        {"translation mode 2: a step of 3 along the last one continues it",
         [&](TransformInterpolationState& s) {
             // The second call starts where the first ended, at x = 1, so the steps are 1 and then
             // 3 in the same direction. A step of 3 is below the length limit of 5, and it
             // replaces the stored step for the next comparison.
             afterStepOfOne(s);
             s.setTranslationMode(translation(1.0f, 0.0f, 0.0f), translation(4.0f, 0.0f, 0.0f), 2);
         },
         [](const TransformInterpolationState& s) {
             EXPECT_EQ(s.pos, 1);
             EXPECT_EQ(s.previousTranslationDelta, (Float4{3.0f, 0.0f, 0.0f, 0.0f}));
         }},
        {"translation mode 2: a step of 100 is a jump",
         [&](TransformInterpolationState& s) {
             // The direction is unchanged, so it is the length alone that makes this a jump: 100
             // is far over the limit of 5 and a hundred times the previous step.
             afterStepOfOne(s);
             s.setTranslationMode(translation(1.0f, 0.0f, 0.0f), translation(101.0f, 0.0f, 0.0f), 2);
         },
         [](const TransformInterpolationState& s) { EXPECT_EQ(s.pos, 0); }},
        {"translation mode 2: a step of 3 backwards is a jump",
         [&](TransformInterpolationState& s) {
             // From 1 to -2 is a step of -3, as long as the accepted step in the first case. Only
             // the reversed direction turns the translation off.
             afterStepOfOne(s);
             s.setTranslationMode(translation(1.0f, 0.0f, 0.0f), translation(-2.0f, 0.0f, 0.0f), 2);
         },
         [](const TransformInterpolationState& s) { EXPECT_EQ(s.pos, 0); }},
        {"translation mode 1 is on and forgets the step",
         [&](TransformInterpolationState& s) {
             // A move of 900 would be a jump in mode 2. Mode 1 does not measure it, and clears the
             // stored step so that a later mode 2 call does not compare with a move from before.
             afterStepOfOne(s);
             s.setTranslationMode(translation(0.0f, 0.0f, 0.0f), translation(900.0f, 0.0f, 0.0f), 1);
         },
         [](const TransformInterpolationState& s) {
             EXPECT_EQ(s.pos, 1);
             EXPECT_EQ(s.previousTranslationDelta, Float4());
         }},
        {"translation mode 0 is off",
         [](TransformInterpolationState& s) { s.setTranslationMode(translation(0, 0, 0), translation(1, 0, 0), 0); },
         [](const TransformInterpolationState& s) { EXPECT_EQ(s.pos, 0); }},
        {"rotation mode 2 from 0 to 90 degrees about z measures a quarter turn",
         [](TransformInterpolationState& s) { s.setRotationMode(rotationZ(0.0), rotationZ(90.0), 2, 2, 0); },
         [](const TransformInterpolationState& s) {
             // The angle is in radians. The last three arguments are the rotation, scale and skew
             // modes in that order, so 2, 2, 0 gives rot 1, sca 1 and skew 0.
             EXPECT_NEAR(s.rotationAngle, M_PI / 2.0, 1e-6);
             EXPECT_EQ(s.rot, 1);
             EXPECT_EQ(s.sca, 1);
             EXPECT_EQ(s.skew, 0);
         }},
        {"rotation mode 2 of a scaled and moved basis measures only the turn",
         [](TransformInterpolationState& s) {
             // Both the scale of 3 and the two translations have to drop out: with its rows
             // normalized the first basis is the identity, which leaves the turn of 0.5 about y.
             s.setRotationMode(withTranslation(diagonal(3.0f, 3.0f, 3.0f), 5, 6, 7),
                               withTranslation(rotation(0.0, 1.0, 0.0, 0.5), -1, 0, 2), 2, 0, 2);
         },
         [](const TransformInterpolationState& s) {
             EXPECT_NEAR(s.rotationAngle, 0.5, 1e-6);
             EXPECT_EQ(s.sca, 0);
             EXPECT_EQ(s.skew, 1);
         }},
        {"rotation mode 2 of a basis without an inverse has no angle",
         [](TransformInterpolationState& s) {
             // The zero x row makes the basis singular, so no relative rotation can be formed. The
             // angle must then be 0, not NaN or the 0.52 radians of the other matrix, while the
             // rotation itself stays on.
             s.setRotationMode(diagonal(0.0f, 1.0f, 1.0f), rotationZ(30.0), 2, 1, 1);
         },
         [](const TransformInterpolationState& s) {
             EXPECT_EQ(s.rotationAngle, 0.0f);
             EXPECT_EQ(s.rot, 1);
         }},
        {"rotation mode 1 is on with angle 0; scale mode 2 counts only with rotation mode 2",
         [](TransformInterpolationState& s) { s.setRotationMode(rotationZ(0.0), rotationZ(90.0), 1, 2, 1); },
         [](const TransformInterpolationState& s) {
             // The matrices are a quarter turn apart, yet mode 1 reports 0 because it does not
             // measure. Scale mode 2 relies on that measurement and so stays off, while skew mode
             // 1 needs none.
             EXPECT_EQ(s.rot, 1);
             EXPECT_EQ(s.rotationAngle, 0.0f);
             EXPECT_EQ(s.sca, 0);
             EXPECT_EQ(s.skew, 1);
         }},
        {"perspective mode 1 only", [](TransformInterpolationState& s) { s.setPerspectiveMode(2); },
         [](const TransformInterpolationState& s) { EXPECT_EQ(s.persp, 0); }},
        {"after two decompositions the second is current",
         [](TransformInterpolationState& s) {
             // There are two slots, and currentSlot ^ 1 names the other one. Different x values
             // show which matrix landed where: 2 in the current slot, 1 in the previous one.
             s.decompose(translation(1.0f, 0.0f, 0.0f), 1);
             s.decompose(translation(2.0f, 0.0f, 0.0f), 1);
         },
         [](const TransformInterpolationState& s) {
             EXPECT_EQ(s.slots[s.currentSlot].translation.x, 2.0f);
             EXPECT_EQ(s.slots[s.currentSlot ^ 1].translation.x, 1.0f);
             EXPECT_EQ(s.slots[s.currentSlot].valid, 1);
             EXPECT_EQ(s.decomposeEnabled, 1);
         }},
        {"a disabled decomposition leaves its slot empty",
         [](TransformInterpolationState& s) {
             // The first call leaves a valid slot with x = 1, so the checks would notice a
             // disabled call that kept that slot current or stored its own x = 2. decomposeEnabled
             // follows the latest call.
             s.decompose(translation(1.0f, 0.0f, 0.0f), 1);
             s.decompose(translation(2.0f, 0.0f, 0.0f), 0);
         },
         [](const TransformInterpolationState& s) {
             EXPECT_EQ(s.slots[s.currentSlot].valid, 0);
             EXPECT_EQ(s.slots[s.currentSlot].translation.x, 0.0f);
             EXPECT_EQ(s.decomposeEnabled, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, since mode 2 depends on the step stored by earlier calls and
        // the slots on how many decompositions came before.
        TransformInterpolationState state;
        c.run(state);
        c.check(state);
    }
}

// Rounding takes the cosine of an unchanged rotation just past 1, where the arc cosine has no value.
TEST(TransformInterpolationState, IdenticalRotationsMeasureNoAngle) {
    std::mt19937 random(88);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 1000; i++) {
        double x = unit(random), y = unit(random), z = unit(random);
        const double length = std::sqrt(x * x + y * y + z * z);
        // The angle lies within 3 radians either way, just short of a half turn. The same matrix
        // is passed as both frames below, so the true angle between them is 0 whatever the
        // rotation.
        const Matrix4 m = rotation(x / length, y / length, z / length, 3.0 * unit(random));
        TransformInterpolationState state;
        state.setRotationMode(m, m, 2, 0, 0);
        ASSERT_FALSE(std::isnan(state.rotationAngle)) << i;
        // The arc cosine is steep near 1, so a tiny rounding error in the cosine becomes a much
        // larger angle: a cosine of 1 - 1.2e-7 gives about sqrt(2.4e-7) = 4.9e-4. The bound of
        // 1e-3 leaves room for that.
        ASSERT_LT(state.rotationAngle, 1e-3f) << i;
    }
}

// continueTranslationSteps sets each state as setTranslationMode with mode 2 does, bit for bit,
// for lists of every length up to nine: steps that continue the previous one or turn away from
// it, short and long ones, none at all, ones from no previous step, and non-finite ones.
TEST(TransformInterpolationState, ManyTranslationStepsAtOnceAsOneByOne) {
    const float values[] = {0.0f, 1.0f, -3.0f, 0.5e-6f, 4.9f, 60.0f, -0.0f};
    std::vector<Matrix4> previous;
    std::vector<Matrix4> current;
    std::vector<Float4> steps;
    for (int i = 0; i < 49; i++) {
        // The index runs through all 49 pairs of the seven values, a changing fastest. For i = 9,
        // a is -3 and b is 1.
        const float a = values[i % 7];
        const float b = values[(i / 7) % 7];
        previous.push_back(translation(1.0f, -2.0f, 0.5f));
        current.push_back(translation(1.0f + a, -2.0f + b, 0.5f + (i % 3 == 0 ? a * 0.5f : 0.0f)));
        // The previous step holds the pair swapped, so equal values give steps that agree and
        // others turn away. For i = 8 both are (1, 1, 0); for i = 9 the step (-3, 1, -1.5) meets
        // the previous (1, -3, 0), with a dot product of -6.
        steps.push_back(Float4{b, a, i % 5 == 2 ? 1.0f : 0.0f, 0.0f});
    }
    // Steps of just under and exactly the length limit along the previous one, which was too
    // short for the ratio.
    for (const float length : {5.0f, std::nextafter(5.0f, 0.0f)}) {
        // Inserting at the front moves the 49 steps above up by two places, to 51 in all, and puts
        // the step just under 5 at index 0 and the step of exactly 5 at index 1. The fixed indexes
        // below refer to the lists after this shift.
        previous.insert(previous.begin(), translation(0.0f, 0.0f, 0.0f));
        current.insert(current.begin(), translation(length, 0.0f, 0.0f));
        steps.insert(steps.begin(), Float4{0.25f, 0.0f, 0.0f, 0.0f});
    }
    current[10].m[3][1] = NAN;
    current[20].m[3][2] = INFINITY;
    steps[30].y = INFINITY;
    steps[31].x = NAN;
    // Comparing bit patterns lets a NaN equal the same NaN and tells -0 from 0, neither of which a
    // float comparison does. The flag and the stored step are the two results of a translation
    // step.
    const auto bits = [](const TransformInterpolationState& state) {
        std::vector<uint32_t> out = {state.pos};
        for (int k = 0; k < 4; k++) {
            out.push_back(std::bit_cast<uint32_t>(state.previousTranslationDelta[k]));
        }
        return out;
    };
    for (size_t count = 0; count <= 9; count++) {
        // An empty list still has to advance by one, or the loop would not end. Steps that do not
        // fill a last list are left out, for lists of four the last three of 51, but lists of one
        // and of three reach them all.
        for (size_t start = 0; start + count <= previous.size(); start += count == 0 ? 1 : count) {
            // Sized before the jobs are made: each job keeps a pointer into this vector, and
            // growing it later would leave those pointers dangling.
            std::vector<TransformInterpolationState> states(count);
            std::vector<TranslationStepJob> jobs;
            for (size_t k = 0; k < count; k++) {
                states[k].previousTranslationDelta = steps[start + k];
                jobs.push_back({&states[k], &previous[start + k], &current[start + k]});
            }
            continueTranslationSteps(jobs);
            for (size_t k = 0; k < count; k++) {
                // The reference starts from a new state holding the same previous step and goes
                // through the single-step call, so the two results may differ only in how the step
                // was computed.
                TransformInterpolationState expected;
                expected.previousTranslationDelta = steps[start + k];
                expected.setTranslationMode(previous[start + k], current[start + k], 2);
                EXPECT_EQ(bits(states[k]), bits(expected)) << "step " << start + k << " of a list of " << count;
            }
        }
    }
}

// rotationAnglesBetween gives each job the angle setRotationModeFromAxes measures (rotation mode
// 2), bit for bit, for lists of every length up to nine: turns of every size (none, so the
// cosine passes 1, and a half turn), scaled, sheared and mirrored bases, and ones without an
// inverse or with non-finite values.
TEST(TransformInterpolationState, ManyRotationAnglesAtOnceAsOneByOne) {
    std::mt19937 rng(0xA49Eu);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Fixed cases first: no turn, a half turn, where the cosine reaches -1, one just short of it,
    // a singular basis, and a mirrored one with uneven scale.
    std::vector<Matrix4> matrices = {IdentityMatrix, rotationZ(180.0), rotationZ(179.9), diagonal(1.0f, 0.0f, 1.0f),
                                     diagonal(-1.0f, 2.0f, 1.0f)};
    for (int i = 0; i < 40; i++) {
        const double x = unit(rng), y = unit(rng), z = unit(rng);
        const double length = std::sqrt(x * x + y * y + z * z);
        // The factor 3.2 goes slightly beyond pi, so some of the random turns pass the half turn.
        Matrix4 m = rotation(x / length, y / length, z / length, unit(rng) * 3.2);
        m.m[1][0] += i % 3 == 0 ? 0.3f : 0.0f;
        // A negative factor mirrors the basis as well as stretching it. The divisors 3, 5, 11 and
        // 13 share no factor, so the shear, the mirror and the non-finite values turn up both
        // alone and together.
        m.m[2][2] *= i % 5 == 1 ? -1.5f : 1.0f;
        if (i % 11 == 4) {
            m.m[0][1] = NAN;
        }
        if (i % 13 == 6) {
            m.m[2][0] = INFINITY;
        }
        matrices.push_back(m);
    }
    std::vector<Matrix3Rows> axes;
    for (const Matrix4& m : matrices) {
        // Both ways of measuring take normalized rows, so these are made once and shared; a
        // difference in the angles can then only come from the measurement.
        axes.push_back(normalizedRows3(m));
    }
    for (size_t count = 0; count <= 9; count++) {
        for (size_t start = 0; start + count <= axes.size(); start += count == 0 ? 1 : count) {
            // An angle from an arc cosine lies between 0 and pi, so a -7 left over shows a job
            // whose result was not written.
            std::vector<float> angles(count, -7.0f);
            std::vector<RotationAngleJob> jobs;
            for (size_t k = 0; k < count; k++) {
                // Each basis against the one three before it, and the first ones against themselves.
                const size_t previous = start + k >= 3 && k % 4 != 0 ? start + k - 3 : start + k;
                // For a list of five starting at basis 5, k = 2 compares basis 7 with basis 4,
                // while k = 4 compares basis 9 with itself. That mixes unchanged rotations with
                // real turns in one list.
                jobs.push_back({&axes[previous], &axes[start + k], &angles[k]});
            }
            rotationAnglesBetween(jobs);
            for (size_t k = 0; k < count; k++) {
                TransformInterpolationState state;
                state.setRotationModeFromAxes(*jobs[k].previousAxes, *jobs[k].axes, 2, 2, 2);
                EXPECT_EQ(std::bit_cast<uint32_t>(angles[k]), std::bit_cast<uint32_t>(state.rotationAngle))
                    << "basis " << start + k << " of a list of " << count << ": " << angles[k] << " for "
                    << state.rotationAngle;
            }
        }
    }
}

// Each case gives two frames and a formula for the matrix expected at a weight. The blend goes
// through the decompositions where both frames have one, entry by entry where they do not, and is
// skipped for a previous frame that is not finite.
TEST(TransformInterpolationState, InterpolationTable) {
    struct Case {
        const char* name;
        Matrix4 previous;
        Matrix4 current;
        uint8_t decompose;
        std::function<Matrix4(float)> expected;
    };
    const Matrix4 mirror = diagonal(-1.0f, 1.0f, 1.0f);
    Matrix4 projectivePrevious = IdentityMatrix; // m[3][3] = 0: no decomposition
    projectivePrevious.m[2][3] = -1.0f;
    projectivePrevious.m[3][3] = 0.0f;
    projectivePrevious.m[3][2] = -2.0f;
    Matrix4 projectiveCurrent = projectivePrevious;
    projectiveCurrent.m[0][0] = 3.0f;
    projectiveCurrent.m[3][0] = 4.0f;
    projectiveCurrent.m[2][3] = -3.0f;
    // In the mirror case the x entry runs 1, 0.5, 0, -1 over the four weights, so half way the
    // expected matrix is flat and has no inverse. A mirror in both frames has to survive unchanged
    // while only the translation moves.
    const std::vector<Case> cases = {
        {"translation from 0 to (10, 0, 0)", translation(0, 0, 0), translation(10, 0, 0), 1,
         [](float w) { return translation(10.0f * w, 0.0f, 0.0f); }},
        {"scale from 1 to 3", IdentityMatrix, diagonal(3.0f, 3.0f, 3.0f), 1,
         [](float w) { return diagonal(1.0f + 2.0f * w, 1.0f + 2.0f * w, 1.0f + 2.0f * w); }},
        {"0 to 90 degrees about z", rotationZ(0.0), rotationZ(90.0), 1, [](float w) { return rotationZ(90.0 * w); }},
        {"identity to a mirror: the flips agree through a half turn", IdentityMatrix, mirror, 1,
         [](float w) { return diagonal(1.0f - 2.0f * w, 1.0f, 1.0f); }},
        {"a mirror moving from 0 to (10, 0, 0)", mirror, withTranslation(mirror, 10.0f, 0.0f, 0.0f), 1,
         [&](float w) { return withTranslation(mirror, 10.0f * w, 0.0f, 0.0f); }},
        {"m[3][3] = 0 takes the direct path", projectivePrevious, projectiveCurrent, 1,
         [&](float w) {
             // The entries that are equal in both frames come from the current matrix, and the
             // three that differ are blended one by one: at weight 0.25 they are 1.5, 1 and -1.5.
             Matrix4 r = projectiveCurrent;
             r.m[0][0] = 1.0f + 2.0f * w;
             r.m[3][0] = 4.0f * w;
             r.m[2][3] = -1.0f - 2.0f * w;
             return r;
         }},
        {"the direct path when decomposition is off", translation(0, 0, 0), translation(10, 0, 0), 0,
         [](float w) { return translation(10.0f * w, 0.0f, 0.0f); }},
        {"a NaN previous matrix leaves the current one", diagonal(NAN, 1.0f, 1.0f), translation(10, 0, 0), 1,
         [](float) { return translation(10.0f, 0.0f, 0.0f); }},
        {"an infinite previous matrix leaves the current one, also directly", translation(INFINITY, 0.0f, 0.0f),
         translation(10, 0, 0), 0, [](float) { return translation(10.0f, 0.0f, 0.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One state serves all four weights, and being const it cannot be changed by interpolate:
        // several displayed frames can be blended from one pair of game frames.
        const TransformInterpolationState state = matchedState(c.previous, c.current, c.decompose);
        for (const float w : {0.0f, 0.25f, 0.5f, 1.0f}) {
            SCOPED_TRACE(w);
            Matrix4 out;
            const Matrix4& returned = state.interpolate(out, w, c.previous, c.current, 1);
            EXPECT_EQ(&returned, &out);
            // The formulas for the non-finite cases ignore the weight, so even at weight 0 the
            // result must be the current translation of 10 and not the previous frame.
            expectNear(out, c.expected(w), 1e-5f);
        }
    }
    // The quarter turn at half way, as a quaternion.
    const Matrix4 start = rotationZ(0.0);
    const Matrix4 end = rotationZ(90.0);
    Matrix4 half;
    matchedState(start, end).interpolate(half, 0.5f, start, end, 1);
    const DecomposedTransform middle(half);
    EXPECT_NEAR(middle.rotation.x, 0.0f, 1e-5f);
    EXPECT_NEAR(middle.rotation.y, 0.0f, 1e-5f);
    // Half of 90 degrees is 45, and a quaternion holds the sine and cosine of half its angle:
    // sin(22.5) = 0.382683 on z and cos(22.5) = 0.923880 in w.
    EXPECT_NEAR(middle.rotation.z, 0.382683f, 1e-5f);
    EXPECT_NEAR(middle.rotation.w, 0.923880f, 1e-5f);
}

// A decomposition that took in a NaN is marked valid but has nothing to blend from.
TEST(TransformInterpolationState, ANonFiniteDecompositionCountsAsUnmatched) {
    const Matrix4 current = translation(10.0f, 0.0f, 0.0f);
    TransformInterpolationState state = matchedState(translation(0, 0, 0), current);
    // The slot that is not current holds the previous frame. Weight 1 does not hide the NaN, since
    // NaN times 0 is still NaN, so an exact match with the current matrix shows that no blend took
    // place.
    state.slots[state.currentSlot ^ 1].translation.x = NAN;
    Matrix4 out;
    state.interpolate(out, 1.0f, translation(0, 0, 0), current, 1);
    EXPECT_EQ(out, current);
}

// Components that are off take the current frame's values.
TEST(TransformInterpolationState, OnlyTheFlaggedComponentsMove) {
    const Matrix4 previous = withTranslation(diagonal(2.0f, 2.0f, 2.0f), 0.0f, 0.0f, 0.0f);
    const Matrix4 current = withTranslation(diagonal(4.0f, 4.0f, 4.0f), 8.0f, 0.0f, 0.0f);
    TransformInterpolationState state;
    state.setTranslationMode(previous, current, 1);
    state.setRotationMode(previous, current, 0, 0, 0);
    state.decompose(previous, 1);
    state.decompose(current, 1);
    Matrix4 out;
    state.interpolate(out, 0.5f, previous, current, 1);
    // The translation is half way from 0 to 8, at 4. The scale would be 3 if it were blended, but
    // it is off and stays at the current frame's 4.
    expectNear(out, withTranslation(diagonal(4.0f, 4.0f, 4.0f), 4.0f, 0.0f, 0.0f), 1e-5f);
}

} // namespace
} // namespace Vexil
