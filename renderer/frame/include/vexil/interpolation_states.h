#pragma once
// What frame interpolation keeps per element of a game frame between two game frames: the state of
// a transform (a world matrix or a camera), of a texture tile and of a look-at vector. The
// matching of a batch with the previous one fills them (continuing the matched element's state of
// the previous batch); the interpolation passes of every displayed frame read them.
//
// A transform is interpolated either through its decomposition (rotation, scale, skew,
// translation, perspective; computed once per game frame by `decompose`, blended per displayed
// frame) or element by element. The two decomposition slots alternate: after `decompose` the
// current slot holds this game frame's decomposition and the other one the previous frame's.
//
// Plain values, owned by a workload processor's records; used on the workload thread only.

#include <cstdint>
#include <span>

#include "vexil/matrix_math.h"

namespace Vexil {

struct TransformInterpolationState {
    DecomposedTransform slots[2];
    Float4 previousTranslationDelta; // the last translation step, x, y and z
    float rotationAngle = 0.0f;      // radians from the previous rotation to this one (rotation mode 2)
    uint8_t currentSlot = 0;
    // Which components are interpolated: translation, rotation, scale, skew, perspective.
    uint8_t pos = 0;
    uint8_t rot = 0;
    uint8_t sca = 0;
    uint8_t skew = 0;
    uint8_t persp = 0;
    uint8_t decomposeEnabled = 1; // 1: through the decomposition slots
    uint32_t previousIndex = 0;   // the matched element of the previous workload
    uint8_t matched = 0;          // 1: interpolated towards this element from the previous one

    // Empty slots, no delta, angle 0, current slot 0, every component off, decomposition on, no
    // match. A default-constructed state is a reset one.
    void reset() { *this = TransformInterpolationState(); }
    // Mode 1: on; mode 2: on while this step continues the previous one (along its direction and
    // under five units, or under ten times its length), which keeps the step for the next call;
    // any other mode: off. Modes other than 2 forget the previous step.
    void setTranslationMode(const Matrix4& previous, const Matrix4& current, uint8_t mode);
    // Scale and skew are on for mode 1. Rotation mode 1: on; mode 2: on, with the angle between
    // the two normalised bases measured, and scale and skew also on for their mode 2; any other
    // rotation mode: off with angle 0.
    void setRotationMode(const Matrix4& previous, const Matrix4& current, uint8_t rotMode, uint8_t scaMode,
                         uint8_t skewMode);
    // The same, given normalizedRows3 of the previous and the current matrix.
    void setRotationModeFromAxes(const Matrix3Rows& previousAxes, const Matrix3Rows& currentAxes, uint8_t rotMode,
                                 uint8_t scaMode, uint8_t skewMode);
    // The modes setRotationModeFromAxes sets, with angle 0: for rotation mode 2 the caller sets
    // the angle (rotationAnglesBetween).
    void setRotationModes(uint8_t rotMode, uint8_t scaMode, uint8_t skewMode);
    void setPerspectiveMode(uint8_t mode) { persp = mode == 1 ? 1 : 0; }
    // The slot that is not current takes the matrix's decomposition (enable 1) or zeros, and
    // becomes current; decomposeEnabled becomes `enable`.
    void decompose(const Matrix4& matrix, uint8_t enable);
    // decompose, leaving the decomposition to the caller: the slot that is not current is emptied,
    // becomes current and is returned, to take the matrix's decomposition when `enable` is 1.
    DecomposedTransform& advanceSlot(uint8_t enable);
    // The transform at `weight` from the previous game frame to the current one, into `out`
    // (returned). Through the decompositions when both slots are valid, correcting a difference
    // of sign flips between them by a half turn; else element by element. A previous matrix or
    // decomposition that is not finite has nothing to interpolate from: out is the current matrix.
    Matrix4& interpolate(Matrix4& out, float weight, const Matrix4& previous, const Matrix4& current,
                         uint8_t slerp) const;
};

// A state whose translation mode 2 is set from a previous and a current matrix.
struct TranslationStepJob {
    TransformInterpolationState* state = nullptr;
    const Matrix4* previous = nullptr;
    const Matrix4* current = nullptr;
};

// state->setTranslationMode(*previous, *current, 2) for every job, bit for bit; four states at a
// time. The states must be distinct.
void continueTranslationSteps(std::span<const TranslationStepJob> jobs);

// Two normalised bases (normalizedRows3 of a previous and a current matrix) and where the angle of
// the rotation between them goes.
struct RotationAngleJob {
    const Matrix3Rows* previousAxes = nullptr;
    const Matrix3Rows* axes = nullptr;
    float* angle = nullptr;
};

// *angle = the angle setRotationModeFromAxes measures between the two bases, for every job, bit
// for bit; four bases at a time.
void rotationAnglesBetween(std::span<const RotationAngleJob> jobs);

// Indexed by coordinate: uls, ult, lrs, lrt (coordinates 0 and 2 are the S axis, 1 and 3 the T axis).
struct TileInterpolationState {
    float step[4] = {};        // estimated step of each coordinate from the previous game frame
    float previous[4] = {};    // interpolated from
    float current[4] = {};     // interpolated to
    float accumulated[4] = {}; // the scroll filter: sum of the recent accepted steps
    float peak[4] = {};        // largest accepted step since the filter's reset
    float carry[4] = {};       // scroll the filter still owes
    uint16_t frameCount[4] = {};
    uint16_t history[4] = {}; // a bit per recent frame, newest in bit 0: the coordinate moved
    uint8_t interpolate = 0;  // 1: the tile was paired in this batch
};

struct LookAtInterpolationState {
    float deltaX[4] = {}; // current x - previous x, fourth 0
    float deltaY[4] = {};
    uint8_t interpolate = 0;
};

} // namespace Vexil
