// The interpolation state of one transform: the mode tests of a matched pair of matrices, the
// alternating decompositions, and the blend of the two game frames' transforms.
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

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
    setRotationModes(rotMode, scaMode, skewMode);
    if (rotMode == 2) {
        rotationAngle = rotationAngleBetween(previousAxes, currentAxes);
    }
}

void TransformInterpolationState::setRotationModes(uint8_t rotMode, uint8_t scaMode, uint8_t skewMode) {
    sca = scaMode == 1 ? 1 : 0;
    skew = skewMode == 1 ? 1 : 0;
    rotationAngle = 0.0f;
    if (rotMode != 2) {
        rot = rotMode == 1 ? 1 : 0;
        return;
    }
    rot = 1;
    if (scaMode == 2) {
        sca = 1;
    }
    if (skewMode == 2) {
        skew = 1;
    }
}

void continueTranslationSteps(std::span<const TranslationStepJob> jobs) {
    const auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    const auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 floor = _mm_set1_ps(LengthFloor);
    // std::max(value, floor): the value unless it is below the floor (a NaN stays).
    const auto atLeastFloor = [&](__m128 value) { return _mm_max_ps(floor, value); };
    size_t i = 0;
    // Four states side by side (lane l job l), each value by the operations of setTranslationMode
    // (mode 2) in their order.
    for (; i + 4 <= jobs.size(); i += 4) {
        const TranslationStepJob* job = &jobs[i];
        __m128 now[4];
        __m128 before[4];
        __m128 p[4];
        for (int l = 0; l < 4; l++) {
            now[l] = _mm_load_ps(job[l].current->m[3]);
            before[l] = _mm_load_ps(job[l].previous->m[3]);
            p[l] = _mm_load_ps(&job[l].state->previousTranslationDelta.x);
        }
        _MM_TRANSPOSE4_PS(now[0], now[1], now[2], now[3]);
        _MM_TRANSPOSE4_PS(before[0], before[1], before[2], before[3]);
        _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
        __m128 d[4] = {_mm_sub_ps(now[0], before[0]), _mm_sub_ps(now[1], before[1]), _mm_sub_ps(now[2], before[2]),
                       _mm_setzero_ps()};
        const __m128 dLength = _mm_sqrt_ps(add(add(mul(d[0], d[0]), mul(d[1], d[1])), mul(d[2], d[2])));
        const __m128 pLength = _mm_sqrt_ps(add(add(mul(p[0], p[0]), mul(p[1], p[1])), mul(p[2], p[2])));
        const __m128 dScale = _mm_div_ps(one, atLeastFloor(dLength));
        const __m128 pScale = _mm_div_ps(one, atLeastFloor(pLength));
        const __m128 cosine =
            add(add(mul(mul(d[0], dScale), mul(p[0], pScale)), mul(mul(d[1], dScale), mul(p[1], pScale))),
                mul(mul(d[2], dScale), mul(p[2], pScale)));
        const __m128 r = _mm_div_ps(dLength, atLeastFloor(cosine));
        const __m128 continued =
            _mm_or_ps(_mm_cmplt_ps(r, _mm_set1_ps(ContinuedStepLimit)),
                      _mm_cmplt_ps(_mm_div_ps(r, atLeastFloor(pLength)), _mm_set1_ps(ContinuedStepRatio)));
        const uint32_t positions = uint32_t(_mm_movemask_ps(continued));
        _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
        for (int l = 0; l < 4; l++) {
            job[l].state->pos = (positions & (1u << l)) != 0 ? 1 : 0;
            _mm_store_ps(&job[l].state->previousTranslationDelta.x, d[l]);
        }
    }
    for (; i < jobs.size(); i++) {
        jobs[i].state->setTranslationMode(*jobs[i].previous, *jobs[i].current, 2);
    }
}

void rotationAnglesBetween(std::span<const RotationAngleJob> jobs) {
    const auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    const auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
    const auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 signs = _mm_set1_ps(-0.0f);
    size_t i = 0;
    // Four bases side by side (lane l job l), each value by the operations of rotationAngleBetween
    // in their order; the arc cosines one after another.
    for (; i + 4 <= jobs.size(); i += 4) {
        const RotationAngleJob* job = &jobs[i];
        // a[r][c], b[r][c]: element (r, c) of the four previous and current bases.
        __m128 a[3][4];
        __m128 b[3][4];
        for (int r = 0; r < 3; r++) {
            a[r][0] = _mm_load_ps(job[0].previousAxes->m[r]);
            a[r][1] = _mm_load_ps(job[1].previousAxes->m[r]);
            a[r][2] = _mm_load_ps(job[2].previousAxes->m[r]);
            a[r][3] = _mm_load_ps(job[3].previousAxes->m[r]);
            _MM_TRANSPOSE4_PS(a[r][0], a[r][1], a[r][2], a[r][3]);
            b[r][0] = _mm_load_ps(job[0].axes->m[r]);
            b[r][1] = _mm_load_ps(job[1].axes->m[r]);
            b[r][2] = _mm_load_ps(job[2].axes->m[r]);
            b[r][3] = _mm_load_ps(job[3].axes->m[r]);
            _MM_TRANSPOSE4_PS(b[r][0], b[r][1], b[r][2], b[r][3]);
        }
        const auto cross = [&](const __m128(&u)[4], const __m128(&v)[4], __m128(&out)[3]) {
            out[0] = sub(mul(u[1], v[2]), mul(u[2], v[1]));
            out[1] = sub(mul(u[2], v[0]), mul(u[0], v[2]));
            out[2] = sub(mul(u[0], v[1]), mul(u[1], v[0]));
        };
        __m128 columns[3][3];
        cross(a[1], a[2], columns[0]);
        cross(a[2], a[0], columns[1]);
        cross(a[0], a[1], columns[2]);
        const __m128 determinant =
            add(add(mul(a[0][0], columns[0][0]), mul(a[0][1], columns[0][1])), mul(a[0][2], columns[0][2]));
        // Lanes with a determinant that gives no angle divide by 1 instead, raising nothing.
        const __m128 usable =
            _mm_and_ps(_mm_cmpneq_ps(determinant, zero), _mm_cmple_ps(_mm_andnot_ps(signs, determinant), largest));
        const __m128 divisor = _mm_or_ps(_mm_and_ps(usable, determinant), _mm_andnot_ps(usable, one));
        __m128 trace = zero;
        for (int r = 0; r < 3; r++) {
            for (int k = 0; k < 3; k++) {
                trace = add(trace, mul(_mm_div_ps(columns[k][r], divisor), b[k][r]));
            }
        }
        const __m128 cosine = mul(sub(trace, one), _mm_set1_ps(0.5f));
        const uint32_t lanes =
            uint32_t(_mm_movemask_ps(_mm_and_ps(usable, _mm_cmple_ps(_mm_andnot_ps(signs, cosine), largest))));
        alignas(16) float cosines[4];
        _mm_store_ps(cosines, cosine);
        for (int l = 0; l < 4; l++) {
            *job[l].angle = (lanes & (1u << l)) != 0 ? std::acos(std::clamp(cosines[l], -1.0f, 1.0f)) : 0.0f;
        }
    }
    for (; i < jobs.size(); i++) {
        *jobs[i].angle = rotationAngleBetween(*jobs[i].previousAxes, *jobs[i].axes);
    }
}

// advanceSlot clears a record field by field: a field added to it must be cleared there too.
static_assert(offsetof(DecomposedTransform, perspective) == 64 && offsetof(DecomposedTransform, valid) == 81 &&
                  sizeof(DecomposedTransform) == 96,
              "advanceSlot clears every field of DecomposedTransform");

DecomposedTransform& TransformInterpolationState::advanceSlot(uint8_t enable) {
    const uint8_t next = currentSlot ^ 1;
    // Emptied (as DecomposedTransform() is, all zeros) by five vector stores and two bytes: the
    // assignment of a new record becomes a string store, which is slow for 82 bytes.
    DecomposedTransform& slot = slots[next];
    const __m128 zero = _mm_setzero_ps();
    _mm_store_ps(&slot.rotation.x, zero);
    _mm_store_ps(&slot.scale.x, zero);
    _mm_store_ps(&slot.skew.x, zero);
    _mm_store_ps(&slot.translation.x, zero);
    _mm_store_ps(&slot.perspective.x, zero);
    slot.flipped = 0;
    slot.valid = 0;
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
