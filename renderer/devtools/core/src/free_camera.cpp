#include "vexil/free_camera.h"

#include <cmath>

#include "vexil/workload.h"

namespace Vexil {

namespace {

// The camera's movements are written with column vectors, as a transform applied after another
// multiplies from the left. A renderer matrix holds row vectors, which is the same 16 floats read
// the other way: element (r, c) of the column form is m[c][r].
float element(const Matrix4& m, int r, int c) { return m.m[c][r]; }
float& element(Matrix4& m, int r, int c) { return m.m[c][r]; }

Matrix4 product(const Matrix4& a, const Matrix4& b) {
    Matrix4 result;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) {
                sum += element(a, r, k) * element(b, k, c);
            }
            element(result, r, c) = sum;
        }
    }
    return result;
}

Matrix4 translation(float x, float y, float z) { return makeTranslationMatrix(Float4{x, y, z, 0.0f}); }

// Rotation about the y axis (yaw) and about the x axis (pitch), column form.
Matrix4 yaw(float angle) {
    Matrix4 r = IdentityMatrix;
    element(r, 0, 0) = std::cos(angle);
    element(r, 2, 0) = std::sin(angle);
    element(r, 0, 2) = -std::sin(angle);
    element(r, 2, 2) = std::cos(angle);
    return r;
}

Matrix4 pitch(float angle) {
    Matrix4 r = IdentityMatrix;
    element(r, 1, 1) = std::cos(angle);
    element(r, 2, 1) = -std::sin(angle);
    element(r, 1, 2) = std::sin(angle);
    element(r, 2, 2) = std::cos(angle);
    return r;
}

// Takes view and inverse together, or neither.
void commit(FreeCamera& camera, const Matrix4& view, const Matrix4& inverseView) {
    camera.view = view;
    camera.inverseView = inverseView;
}

} // namespace

void FreeCamera::enableFrom(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex) {
    enabled = true;
    target = 0;
    if (pairIndex >= workload.fbPairs.count || pairIndex >= workload.fbPairs.pairs.size()) {
        return;
    }
    const FramebufferPair& pair = workload.fbPairs.pairs[pairIndex];
    if (projectionIndex >= pair.projectionCount || projectionIndex >= pair.projections.size()) {
        return;
    }
    const uint32_t i = pair.projections[projectionIndex].transformIndex;
    if (i >= workload.viewTransforms.size() || i >= workload.projTransforms.size()) {
        return;
    }
    Matrix4 inverse;
    if (!invertMatrix(workload.viewTransforms[i], inverse)) {
        return;
    }
    commit(*this, workload.viewTransforms[i], inverse);
    projection = workload.projTransforms[i];
    nearPlane = estimateNearDistance(projection);
    farPlane = estimateFarDistance(projection);
    fieldOfView = estimateFieldOfView(projection);
}

namespace Inspector {

void updateFreeCamera(CursorPosition& previous, FreeCamera& camera, const FreeCameraInput& input) {
    const CursorPosition from = previous;
    previous = input.cursor;
    if (!camera.enabled || input.wantsMouse || !input.middleButton) {
        return;
    }
    const float step = (camera.farPlane - camera.nearPlane) / 5.0f;
    const float dx = float(int64_t(input.cursor.x) - from.x) / float(input.displaySize.x);
    const float dy = float(int64_t(input.cursor.y) - from.y) / float(input.displaySize.y);

    Matrix4 view;
    Matrix4 inverseView;
    if (input.leftCtrl) {
        view = product(translation(0.0f, 0.0f, step * (dx + dy)), camera.view);
        if (!isFiniteMatrix(view) || !invertMatrix(view, inverseView)) {
            return;
        }
    } else if (input.leftAlt) {
        const Matrix4 turned = product(product(yaw(5.0f * dx), camera.inverseView), pitch(5.0f * dy));
        // Only the upper-left 3 x 3 turns; the position (column 3) and row 3 stay.
        inverseView = camera.inverseView;
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                element(inverseView, r, c) = element(turned, r, c);
            }
        }
        if (!isFiniteMatrix(inverseView) || !invertMatrix(inverseView, view)) {
            return;
        }
    } else {
        view = product(translation(step * dx, -step * dy, 0.0f), camera.view);
        if (!isFiniteMatrix(view) || !invertMatrix(view, inverseView)) {
            return;
        }
    }
    commit(camera, view, inverseView);
}

} // namespace Inspector

} // namespace Vexil
