// The interpolation state of one transform: the mode tests of a matched pair of matrices, the
// alternating decompositions, and the blend of the two game frames' transforms.
#include <algorithm>
#include <cmath>

#include "vexil/interpolation_states.h"

namespace Vexil {

namespace {

constexpr float LengthFloor = 1e-6f;
// A translation continues the previous step while it is shorter than this many units...
constexpr float ContinuedStepLimit = 5.0f;
// ...or shorter than this many times the previous step.
constexpr float ContinuedStepRatio = 10.0f;

float lengthXYZ(const Float4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The angle of the rotation that turns the normalised basis `a` into `b`: with R
// = inverse(A) x B, acos((trace R - 1) / 2). The cosine is clamped, since rounding takes an
// unchanged rotation's just past 1; a basis without an inverse (a zero or non-finite determinant,
// a zero-length row) gives no angle.
float rotationAngleBetween(const Matrix3Rows& a, const Matrix3Rows& b) {
    const auto cross = [](const float* u, const float* v, float* out) {
        out[0] = u[1] * v[2] - u[2] * v[1];
        out[1] = u[2] * v[0] - u[0] * v[2];
        out[2] = u[0] * v[1] - u[1] * v[0];
    };
    // The inverse's columns are the cross products of the rows over the determinant.
    float columns[3][3];
    cross(a.m[1], a.m[2], columns[0]);
    cross(a.m[2], a.m[0], columns[1]);
    cross(a.m[0], a.m[1], columns[2]);
    const float determinant = a.m[0][0] * columns[0][0] + a.m[0][1] * columns[0][1] + a.m[0][2] * columns[0][2];
    if (determinant == 0.0f || !std::isfinite(determinant)) {
        return 0.0f;
    }
    // trace(inverse(A) x B) = sum over i, k of inverse[i][k] x b[k][i], inverse[i][k] = columns[k][i] / det.
    float trace = 0.0f;
    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < 3; k++) {
            trace += columns[k][i] / determinant * b.m[k][i];
        }
    }
    const float cosine = (trace - 1.0f) * 0.5f;
    if (!std::isfinite(cosine)) {
        return 0.0f;
    }
    return std::acos(std::clamp(cosine, -1.0f, 1.0f));
}

bool isFiniteFloat4(const Float4& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

bool isFiniteDecomposition(const DecomposedTransform& d) {
    return isFiniteFloat4(d.rotation) && isFiniteFloat4(d.scale) && isFiniteFloat4(d.skew) &&
           isFiniteFloat4(d.translation) && isFiniteFloat4(d.perspective);
}

float dot4(const Float4& a, const Float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// Brings the previous frame's decomposition to the sign flips of the current one: of its rotation
// and that rotation composed with a half turn about x, y or z (q x r, r the half turn), the one
// closest to the current rotation wins (a later candidate only when strictly closer); a half turn
// about an axis negates the scales of the other two axes, so the matrix stays the same.
void matchFlips(DecomposedTransform& previous, const DecomposedTransform& current) {
    const Float4& q = previous.rotation;
    const Float4 candidates[4] = {
        q, Float4{q.w, q.z, -q.y, -q.x}, // q x (1, 0, 0, 0)
        Float4{-q.z, q.w, q.x, -q.y},    // q x (0, 1, 0, 0)
        Float4{q.y, -q.x, q.w, -q.z},    // q x (0, 0, 1, 0)
    };
    int best = 0;
    float bestDot = std::fabs(dot4(candidates[0], current.rotation));
    for (int i = 1; i < 4; i++) {
        const float d = std::fabs(dot4(candidates[i], current.rotation));
        if (d > bestDot) {
            best = i;
            bestDot = d;
        }
    }
    if (best == 0) {
        return;
    }
    previous.rotation = candidates[best];
    const int axis = best - 1;
    for (int other = 0; other < 3; other++) {
        if (other != axis) {
            previous.scale[other] = -previous.scale[other];
        }
    }
}

} // namespace

void TransformInterpolationState::setTranslationMode(const Matrix4& previous, const Matrix4& current, uint8_t mode) {
    if (mode != 2) {
        pos = mode == 1 ? 1 : 0;
        previousTranslationDelta = Float4();
        return;
    }
    const Float4 d{current.m[3][0] - previous.m[3][0], current.m[3][1] - previous.m[3][1],
                   current.m[3][2] - previous.m[3][2], 0.0f};
    const Float4& p = previousTranslationDelta;
    const float dLength = lengthXYZ(d);
    const float pLength = lengthXYZ(p);
    const float dScale = 1.0f / std::max(dLength, LengthFloor);
    const float pScale = 1.0f / std::max(pLength, LengthFloor);
    const float cosine =
        (d.x * dScale) * (p.x * pScale) + (d.y * dScale) * (p.y * pScale) + (d.z * dScale) * (p.z * pScale);
    const float r = dLength / std::max(cosine, LengthFloor);
    pos = (r < ContinuedStepLimit || r / std::max(pLength, LengthFloor) < ContinuedStepRatio) ? 1 : 0;
    previousTranslationDelta = d;
}

void TransformInterpolationState::setRotationMode(const Matrix4& previous, const Matrix4& current, uint8_t rotMode,
                                                  uint8_t scaMode, uint8_t skewMode) {
    if (rotMode != 2) {
        setRotationModeFromAxes(Matrix3Rows(), Matrix3Rows(), rotMode, scaMode, skewMode); // no angle
        return;
    }
    setRotationModeFromAxes(normalizedRows3(previous), normalizedRows3(current), rotMode, scaMode, skewMode);
}

void TransformInterpolationState::setRotationModeFromAxes(const Matrix3Rows& previousAxes,
                                                          const Matrix3Rows& currentAxes, uint8_t rotMode,
                                                          uint8_t scaMode, uint8_t skewMode) {
    sca = scaMode == 1 ? 1 : 0;
    skew = skewMode == 1 ? 1 : 0;
    if (rotMode != 2) {
        rot = rotMode == 1 ? 1 : 0;
        rotationAngle = 0.0f;
        return;
    }
    rotationAngle = rotationAngleBetween(previousAxes, currentAxes);
    rot = 1;
    if (scaMode == 2) {
        sca = 1;
    }
    if (skewMode == 2) {
        skew = 1;
    }
}

DecomposedTransform& TransformInterpolationState::advanceSlot(uint8_t enable) {
    const uint8_t next = currentSlot ^ 1;
    slots[next] = DecomposedTransform();
    currentSlot = next;
    decomposeEnabled = enable;
    return slots[next];
}

void TransformInterpolationState::decompose(const Matrix4& matrix, uint8_t enable) {
    const uint8_t next = currentSlot ^ 1;
    slots[next] = enable == 1 ? DecomposedTransform(matrix) : DecomposedTransform();
    currentSlot = next;
    decomposeEnabled = enable;
}

Matrix4& TransformInterpolationState::interpolate(Matrix4& out, float weight, const Matrix4& previous,
                                                  const Matrix4& current, uint8_t slerp) const {
    if (!isFiniteMatrix(previous)) {
        out = current;
        return out;
    }
    const DecomposedTransform& now = slots[currentSlot & 1];
    const DecomposedTransform& before = slots[(currentSlot & 1) ^ 1];
    if (decomposeEnabled != 1 || now.valid == 0 || before.valid == 0) {
        out = interpolateTransform(previous, current, pos != 0, rot != 0, persp != 0, weight);
        return out;
    }
    if (!isFiniteDecomposition(before)) {
        out = current;
        return out;
    }
    DecomposedTransform from = before;
    if (from.flipped != now.flipped) {
        matchFlips(from, now);
    }
    const DecomposedTransform blended =
        blendDecomposedTransforms(from, now, weight, pos != 0, rot != 0, sca != 0, skew != 0, persp != 0, slerp != 0);
    out = composeMatrix(blended.rotation, blended.scale, blended.skew, blended.translation, blended.perspective);
    return out;
}

} // namespace Vexil
