// The free camera's moves and seeding, the pixel codecs, and the debugger's colours, names and the
// copy of its views into a frame.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vexil/debugger_state.h"
#include "vexil/free_camera.h"
#include "vexil/pixel_formats.h"
#include "vexil/workload.h"

namespace Vexil {
namespace {

// The test's own column-vector arithmetic: element (r, c) of a renderer matrix is m[c][r].
struct Column {
    float m[4][4]; // [row][column]
};

// The renderer keeps a translation in m[3][0..2]; swapping the indices puts it in column 3 of rows
// 0 to 2, where the checks below read it.
Column columnForm(const Matrix4& matrix) {
    Column result;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            result.m[r][c] = matrix.m[c][r];
        }
    }
    return result;
}

// Products of two floats are exact in double, so an element is rounded to float once, at the end.
// That keeps this helper's own error well below the 1e-5 and 1e-6 tolerances used on the camera.
Column multiply(const Column& a, const Column& b) {
    Column result{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            double sum = 0.0;
            for (int k = 0; k < 4; k++) {
                sum += double(a.m[r][k]) * double(b.m[k][c]);
            }
            result.m[r][c] = float(sum);
        }
    }
    return result;
}

void expectNearIdentity(const Column& m, float tolerance) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(m.m[r][c], r == c ? 1.0f : 0.0f, tolerance) << r << "," << c;
        }
    }
}

// std::isfinite rejects NaN as well as both infinities, so one bad element from a division by zero
// is enough to fail the matrix.
bool finite(const Matrix4& m) {
    for (const auto& row : m.m) {
        for (float v : row) {
            if (!std::isfinite(v)) {
                return false;
            }
        }
    }
    return true;
}

// A camera looking from (3, 4, 5) with a turned basis, planes 1 and 26 (a step of 5).
FreeCamera turnedCamera() {
    FreeCamera camera;
    camera.enabled = true;
    camera.nearPlane = 1.0f;
    // The planes lie 25 apart and a fifth of that is 5, which makes a drag over the whole display
    // a move of exactly 5 units.
    camera.farPlane = 26.0f;
    const float c = std::cos(0.3f);
    const float s = std::sin(0.3f);
    // Column form: rotation about z, then the position in column 3.
    const float inverse[4][4] = {{c, -s, 0, 3}, {s, c, 0, 4}, {0, 0, 1, 5}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; r++) {
        for (int col = 0; col < 4; col++) {
            // The literal is written in rows for column vectors, so it is stored with its indices
            // swapped, the reverse of columnForm.
            camera.inverseView.m[col][r] = inverse[r][col];
        }
    }
    // Its inverse: the transposed rotation and the rotated, negated position.
    const float view[4][4] = {{c, s, 0, -(c * 3 + s * 4)}, {-s, c, 0, -(-s * 3 + c * 4)}, {0, 0, 1, -5}, {0, 0, 0, 1}};
    // Both matrices are written out by hand instead of inverting one, so the starting pair agrees
    // within float rounding without relying on any code under test.
    for (int r = 0; r < 4; r++) {
        for (int col = 0; col < 4; col++) {
            camera.view.m[col][r] = view[r][col];
        }
    }
    return camera;
}

// The display is 1000 by 500, so 100 pixels across and 50 pixels down are both a tenth of it. The
// middle button is held because without it nothing moves, as WhenNothingMoves checks.
FreeCameraInput drag(int32_t x, int32_t y, bool ctrl = false, bool alt = false) {
    FreeCameraInput input;
    input.cursor = {x, y};
    input.displaySize = {1000, 500};
    input.middleButton = true;
    input.leftCtrl = ctrl;
    input.leftAlt = alt;
    return input;
}

TEST(FreeCamera, Moves) {
    struct Case {
        const char* name;
        FreeCameraInput input;
        // Expected view translation (column 3) change in camera space, for pans and dollies.
        float dx, dy, dz;
        // Selects the set of checks: true compares the basis with a yaw and a pitch and ignores
        // dx, dy and dz, false expects only the translation to change.
        bool rotates;
    };
    // Expected moves are the drag as a fraction of the display times the step of 5. A pan of 250
    // pixels down is 250 / 500 * 5 = 2.5, negative in y; a dolly adds both fractions, so (100, 50)
    // gives (0.1 + 0.1) * 5 = 1.
    const std::vector<Case> cases = {
        {"a full-width pan moves a fifth of the planes' distance", drag(1000, 0), 5.0f, 0.0f, 0.0f, false},
        {"a pan down moves up", drag(0, 250), 0.0f, -2.5f, 0.0f, false},
        {"a dolly", drag(100, 50, true), 0.0f, 0.0f, 1.0f, false},
        {"dx = -dy dollies nothing", drag(100, -50, true), 0.0f, 0.0f, 0.0f, false},
        {"Ctrl and Alt together dolly", drag(0, 100, true, true), 0.0f, 0.0f, 1.0f, false},
        {"Alt rotates", drag(100, 50, false, true), 0.0f, 0.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeCamera camera = turnedCamera();
        const FreeCamera before = camera;
        // The movement is the cursor less this position, so the expected numbers hold only because
        // a default CursorPosition is the origin.
        CursorPosition previous;
        Inspector::updateFreeCamera(previous, camera, c.input);
        EXPECT_EQ(previous.x, c.input.cursor.x);
        EXPECT_EQ(previous.y, c.input.cursor.y);
        const Column view = columnForm(camera.view);
        const Column old = columnForm(before.view);
        // The update has to change the view and its inverse together; if only one followed the
        // drag, their product would no longer be the identity.
        expectNearIdentity(multiply(view, columnForm(camera.inverseView)), 1e-5f);
        if (!c.rotates) {
            // T x view: the basis stays, the translation moves in camera space.
            for (int r = 0; r < 3; r++) {
                for (int col = 0; col < 3; col++) {
                    // Exact equality is fair here: a translation multiplied from the left adds
                    // multiples of the bottom row (0, 0, 0, 1), which reaches column 3 alone.
                    EXPECT_EQ(view.m[r][col], old.m[r][col]);
                }
            }
            EXPECT_NEAR(view.m[0][3] - old.m[0][3], c.dx, 1e-5f);
            EXPECT_NEAR(view.m[1][3] - old.m[1][3], c.dy, 1e-5f);
            EXPECT_NEAR(view.m[2][3] - old.m[2][3], c.dz, 1e-5f);
            continue;
        }
        // Ry(5 dx) x M x Rx(5 dy) with dx = 0.1, dy = 0.1, and the position kept.
        const Column inverse = columnForm(camera.inverseView);
        const Column oldInverse = columnForm(before.inverseView);
        for (int r = 0; r < 4; r++) {
            // Column 3 of the inverse view is the camera's position in the world. Turning must
            // leave it bit for bit, so the camera rotates in place and does not orbit the origin.
            EXPECT_EQ(inverse.m[r][3], oldInverse.m[r][3]) << "column 3, row " << r;
            EXPECT_EQ(inverse.m[3][r], oldInverse.m[3][r]) << "row 3, column " << r;
        }
        // In radians: 100 of 1000 pixels is 0.1, and 5 * 0.1 = 0.5. The pitch angle comes the same
        // way from 50 of 500 pixels.
        const float a = 0.5f;
        const float b = 0.5f;
        // Column 2 shows the direction of the turn: a positive angle carries the z axis towards
        // minus x.
        const Column yaw = {
            {{std::cos(a), 0, -std::sin(a), 0}, {0, 1, 0, 0}, {std::sin(a), 0, std::cos(a), 0}, {0, 0, 0, 1}}};
        // Column 1 shows the direction here: a positive angle carries the y axis towards minus z.
        const Column pitch = {
            {{1, 0, 0, 0}, {0, std::cos(b), std::sin(b), 0}, {0, -std::sin(b), std::cos(b), 0}, {0, 0, 0, 1}}};
        // The position is cleared first, because the yaw multiplies from the left and would
        // otherwise swing it about the origin. It has been checked separately above.
        Column basis = oldInverse;
        for (int i = 0; i < 3; i++) {
            basis.m[i][3] = 0.0f;
        }
        // The inverse view maps camera space to the world, so the yaw on the left turns about the
        // world's y axis and the pitch on the right about the camera's own x axis. Swapping the
        // sides gives a different basis.
        const Column expected = multiply(multiply(yaw, basis), pitch);
        for (int r = 0; r < 3; r++) {
            for (int col = 0; col < 3; col++) {
                EXPECT_NEAR(inverse.m[r][col], expected.m[r][col], 1e-6f) << r << "," << col;
            }
        }
    }
}

TEST(FreeCamera, WhenNothingMoves) {
    struct Case {
        const char* name;
        bool enabled;
        FreeCameraInput input;
    };
    // The inputs start from a drag that would move the camera and change one condition each, so a
    // failure points at the condition that was ignored.
    FreeCameraInput captured = drag(300, 200);
    captured.wantsMouse = true;
    FreeCameraInput released = drag(300, 200);
    released.middleButton = false;
    FreeCameraInput noDisplay = drag(300, 200);
    // Dividing the drag by this size would give infinities, which would then spread through both
    // matrices.
    noDisplay.displaySize = {0, 0};
    const std::vector<Case> cases = {
        {"the inspector wants the mouse", true, captured},
        {"the middle button is up", true, released},
        {"the camera is off", false, drag(300, 200)},
        {"no display size", true, noDisplay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeCamera camera = turnedCamera();
        camera.enabled = c.enabled;
        const FreeCamera before = camera;
        // Away from the cursor on purpose: there is a movement of (295, 194) to ignore, and the
        // checks for 300 and 200 can pass only if the position was written.
        CursorPosition previous{5, 6};
        Inspector::updateFreeCamera(previous, camera, c.input);
        // The previous position follows the cursor even when the camera stays put. Otherwise the
        // first drag after a pause would jump by all the movement made in between.
        EXPECT_EQ(previous.x, 300);
        EXPECT_EQ(previous.y, 200);
        EXPECT_EQ(camera.view, before.view);
        EXPECT_EQ(camera.inverseView, before.inverseView);
    }
}

TEST(FreeCamera, AFreshCameraStaysFinite) {
    FreeCamera camera;
    EXPECT_EQ(camera.view, IdentityMatrix);
    EXPECT_EQ(camera.inverseView, IdentityMatrix);
    EXPECT_EQ(camera.projection, Matrix4());
    EXPECT_EQ(camera.nearPlane, 1.0f);
    EXPECT_EQ(camera.farPlane, 1000.0f);
    EXPECT_EQ(camera.fieldOfView, 0.75f);

    // Enabled in a frame without a perspective projection, then turned and moved.
    Workload frame;
    // The workload has no framebuffer pairs, so the indices 0, 0 name nothing and the camera keeps
    // its default matrices and planes.
    camera.enableFrom(frame, 0, 0);
    EXPECT_TRUE(camera.enabled);
    CursorPosition previous;
    // The previous position carries over between the inputs, so the second one pans by (-120, -30)
    // and not by (-20, 10).
    for (const FreeCameraInput& input : {drag(100, 40, false, true), drag(-20, 10), drag(0, 0, true)}) {
        Inspector::updateFreeCamera(previous, camera, input);
        // ASSERT ends the test at the first bad matrix, since later moves would only carry the NaN
        // or infinity on.
        ASSERT_TRUE(finite(camera.view));
        ASSERT_TRUE(finite(camera.inverseView));
    }
    expectNearIdentity(multiply(columnForm(camera.view), columnForm(camera.inverseView)), 1e-5f);
}

TEST(FreeCamera, EnableFromSeedsFromTheFrame) {
    Workload frame;
    frame.begin(1);
    frame.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    FramebufferPair& pair = frame.fbPairs.current();
    pair.appendProjection(0, ProjectionType::Orthographic);
    pair.appendProjection(1, ProjectionType::Perspective);
    pair.appendProjection(2, ProjectionType::Perspective);
    // One view and one projection for each of the three appended projections; the entries at 1 and
    // 2 are then replaced.
    frame.viewTransforms.resize(3, IdentityMatrix);
    frame.projTransforms.resize(3);
    // A standard perspective with near 2, far 200 and a vertical field of view of 1 radian.
    const float n = 2.0f;
    const float f = 200.0f;
    // The scale is the cotangent of half the field of view, hence 0.5 for an angle of 1 radian.
    const float t = 1.0f / std::tan(0.5f);
    Matrix4 projection;
    projection.m[0][0] = t;
    projection.m[1][1] = t;
    // With these planes m[2][2] is -202 / 198 = -1.0202 and m[3][2] is -800 / 198 = -4.0404. The
    // planes can be read back from them: -4.0404 / (-1.0202 - 1) = 2 and -4.0404 / (-1.0202 + 1) =
    // 200.
    projection.m[2][2] = -(f + n) / (f - n);
    projection.m[2][3] = -1.0f;
    projection.m[3][2] = -2.0f * f * n / (f - n);
    frame.projTransforms[1] = projection;
    frame.viewTransforms[1].m[3][0] = 7.0f; // moved along x
    Matrix4 singular;
    frame.viewTransforms[2] = singular;

    FreeCamera camera;
    // Not 0, so the check below shows that enabling wrote the target.
    camera.target = 4;
    camera.enableFrom(frame, 0, 1);
    EXPECT_TRUE(camera.enabled);
    EXPECT_EQ(camera.target, 0u);
    EXPECT_EQ(camera.view, frame.viewTransforms[1]);
    // The view is a pure translation by 7, so its inverse is one by -7, with no rounding to allow
    // for.
    EXPECT_EQ(camera.inverseView.m[3][0], -7.0f);
    EXPECT_EQ(camera.projection, projection);
    EXPECT_NEAR(camera.nearPlane, 2.0f, 1e-3f);
    // The far plane gets a wider tolerance because it depends on m[2][2] + 1, a small difference
    // of nearly equal numbers that magnifies float rounding.
    EXPECT_NEAR(camera.farPlane, 200.0f, 1e-1f);
    EXPECT_NEAR(camera.fieldOfView, 1.0f, 1e-5f);

    // A singular view, or indices that name nothing, only enable the camera.
    for (const auto& [pairIndex, projectionIndex] :
         std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {0, 3}, {1, 0}}) {
        // Starting from the seeded camera makes a partial seeding visible. Pair 0 has projections
        // 0 to 2, so 3 is one past the end, and pair 1 does not exist.
        FreeCamera kept = camera;
        kept.enabled = false;
        kept.enableFrom(frame, pairIndex, projectionIndex);
        EXPECT_TRUE(kept.enabled);
        EXPECT_EQ(kept.view, camera.view);
        EXPECT_EQ(kept.inverseView, camera.inverseView);
        EXPECT_EQ(kept.projection, camera.projection);
    }
}

TEST(PixelCodecs, DecodeAndEncode) {
    // The lowest bit alone is alpha. In the next check a full 5-bit field, 31, has to come out as
    // exactly 1.0.
    EXPECT_EQ(decodeRGBA16(0x0001), (ColorFloats{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(decodeRGBA16(0xFFFF), (ColorFloats{1.0f, 1.0f, 1.0f, 1.0f}));
    struct Case {
        ColorFloats color;
        uint32_t word;
    };
    // Ordered comparisons with NaN are false, so the way a clamp is written decides which bound it
    // ends at; the third case pins that down.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Red is the top byte and alpha the lowest, so 0x8040BF00 reads as 128, 64, 191 and 0. Values
    // go to the nearest step and a tie goes down.
    const std::vector<Case> cases = {
        {{1.0f, 0.0f, 0.0f, 0.5f}, 0xFF00007Fu},       // 127.5 rounds down
        {{0.6f, 0.0f, 0.0f, 0.0f}, 0x99000000u},       // 153 exactly
        {{-1.0f, 2.0f, nan, 1.0f}, 0x00FFFFFFu},       // clamped; NaN as 255
        {{0.50197f, 0.25f, 0.75f, 0.0f}, 0x8040BF00u}, // 128.002, 63.75 up, 191.25 down
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeRGBA8(c.color), c.word) << std::hex << c.word;
    }
    // The step 0.0625 is a power of two, so the sum has no rounding error and the loop reaches 1.0
    // itself.
    for (float r = 0.0f; r <= 1.0f; r += 0.0625f) {
        for (float g : {0.0f, 0.1f, 0.33f, 0.999f}) {
            const ColorFloats color{r, g, 1.0f - r, g * 0.5f};
            const ColorFloats back = decodeRGBA8(encodeRGBA8(color));
            for (int i = 0; i < 4; i++) {
                // Rounding to the nearest step is off by at most half a step; allowing a whole one
                // leaves room for float error.
                EXPECT_NEAR(back[size_t(i)], color[size_t(i)], 1.0f / 255.0f) << r << " " << g << " " << i;
            }
        }
    }
}

TEST(DebuggerState, ColoursAndNames) {
    const HighlightColors colors = HighlightColors::make();
    // Read in encodeRGBA8's byte order, the low byte 7F is what an alpha of 0.5 encodes to.
    EXPECT_EQ(colors.hover, 0xFF00FF7Fu);
    EXPECT_EQ(colors.groupZero, 0x4040407Fu);
    EXPECT_EQ(colors.noTextures, 0x4040407Fu);
    EXPECT_EQ(colors.noneNative, 0xBF40407Fu);
    EXPECT_EQ(colors.someNative, 0x4040BF7Fu);
    EXPECT_EQ(colors.allNative, 0x40BF407Fu);

    // The numbers 1 and 5 and a negative one have no name, and the text must then show the raw
    // value with its sign.
    const std::vector<std::pair<int32_t, std::string>> formats = {
        {0, "G_IM_FMT_RGBA"}, {1, "Unknown (1)"}, {2, "G_IM_FMT_CI"},  {3, "G_IM_FMT_IA"},
        {4, "G_IM_FMT_I"},    {5, "Unknown (5)"}, {-3, "Unknown (-3)"}};
    for (const auto& [format, name] : formats) {
        EXPECT_EQ(Inspector::imageFormatName(format), name);
    }
    const std::vector<std::pair<int32_t, std::string>> sizes = {
        {0, "G_IM_SIZ_4b"}, {1, "G_IM_SIZ_8b"}, {2, "G_IM_SIZ_16b"}, {3, "G_IM_SIZ_32b"}, {4, "Unknown (4)"}};
    for (const auto& [size, name] : sizes) {
        EXPECT_EQ(Inspector::pixelSizeName(size), name);
    }
}

TEST(DebuggerState, InitialValuesAndTheCopyIntoAFrame) {
    DebuggerState debugger;
    // The indices start at -1 and not at 0, because 0 would already point at a first entry.
    EXPECT_EQ(debugger.highlightedLoadOperation, -1);
    EXPECT_EQ(debugger.highlightedTextureTile, -1);
    EXPECT_EQ(debugger.viewFramebuffer, -1);
    EXPECT_EQ(debugger.viewDrawCall, -1);
    EXPECT_EQ(debugger.interpolationWeight, 1.0f);
    EXPECT_FALSE(debugger.paused);
    EXPECT_FALSE(debugger.camera.enabled);

    debugger.viewDepthBuffer = true;
    debugger.viewFramebuffer = 2;
    debugger.viewedImageAddress = 0x80123400u;
    debugger.viewDrawCall = 17;
    debugger.interpolationWeight = 0.25f;
    debugger.camera = turnedCamera();
    // Makes the projection differ from a default matrix, so the comparison below fails if it was
    // not copied.
    debugger.camera.projection.m[2][3] = -1.0f;
    debugger.camera.target = 3;
    Workload frame;
    debugger.copyViewsInto(frame);
    // The slots hold the depth flag as 1, the framebuffer, the image address and the draw call, in
    // that order. The address has its top bit set, so it turns negative as int32_t while its bits
    // stay the same.
    EXPECT_EQ(std::vector<int32_t>(std::begin(frame.debuggerLimits), std::end(frame.debuggerLimits)),
              (std::vector<int32_t>{1, 2, int32_t(0x80123400u), 17}));
    EXPECT_EQ(frame.pausedInterpolationWeight, 0.25f);
    EXPECT_TRUE(frame.hasCameraOverride());
    EXPECT_EQ(frame.cameraOverrideView(), debugger.camera.view);
    EXPECT_EQ(frame.cameraOverrideProjection(), debugger.camera.projection);
    EXPECT_EQ(frame.cameraOverrideScene(), 3u);
    // The far plane's float bits fill the high half and the near plane's the low half: 0x41D00000
    // for 26 and 0x3F800000 for 1.
    EXPECT_EQ(frame.cameraValue64, (uint64_t(std::bit_cast<uint32_t>(26.0f)) << 32) | std::bit_cast<uint32_t>(1.0f));

    // The same frame is used again, so the copy has to remove the override it set before, not
    // merely leave it unwritten.
    debugger.camera.enabled = false;
    debugger.copyViewsInto(frame);
    EXPECT_FALSE(frame.hasCameraOverride());
}

} // namespace
} // namespace Vexil
