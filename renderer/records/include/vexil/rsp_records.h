#pragma once
// Signal-processor records that vertex processing and draw-call preparation append to a workload:
// viewports, fog factors, lights, look-at vectors and transform groups. The first four are read by
// the shaders as they lie (GPU), so their layout is part of the shader interface.

#include <cstddef>
#include <cstdint>

namespace Vexil {

// GPU: one per projection transform.
struct RSPViewport {
    float scale[3] = {};
    float scalePad = 0.0f;
    float translate[3] = {};
    float translatePad = 0.0f;
};

// GPU.
struct RSPFog {
    float mul = 0.0f;
    float offset = 0.0f;
};

// GPU: a directional light (direction in posDir, attenuations 0) or a point light (position in
// posDir). The attenuation factors hold integers.
struct RSPLight {
    float posDir[3] = {};
    uint32_t kc = 0;
    float col[3] = {};
    uint32_t kl = 0;
    float colc[3] = {};
    uint32_t kq = 0;
};

// GPU.
struct RSPLookAt {
    float x[3] = {};
    float xPad = 0.0f;
    float y[3] = {};
    float yPad = 0.0f;
};

// The interpolation settings of a group of matrices (the matrix group record), set by the
// display-list extension and copied into the workload; each world matrix and projection transform
// stores the index of its copy. Ids 0 (no group) and 0xFFFFFFFF have fixed meanings; the defaults
// are those of a group the game never set.
struct TransformGroup {
    uint32_t matrixId = 0xFFFFFFFFu;
    uint8_t decompose = 1;
    uint8_t positionInterpolation = 2;    // POS
    uint8_t rotationInterpolation = 2;    // ROT
    uint8_t scaleInterpolation = 2;       // SCA
    uint8_t skewInterpolation = 2;        // SKEW
    uint8_t perspectiveInterpolation = 2; // PERSP
    uint8_t vertexInterpolation = 0;      // VERT
    uint8_t texcoordInterpolation = 0;    // TC
    uint8_t tileInterpolation = 2;        // TILE
    uint8_t lookAtInterpolation = 2;      // LOOKAT
    uint8_t ordering = 1;                 // ORDER
    uint8_t aspect = 0;                   // ASPECT
    uint8_t editable = 0;                 // EDIT

    bool operator==(const TransformGroup& other) const = default;
};
using MatrixGroup = TransformGroup;

static_assert(sizeof(RSPViewport) == 32 && offsetof(RSPViewport, translate) == 16);
static_assert(sizeof(RSPFog) == 8);
static_assert(sizeof(RSPLight) == 48 && offsetof(RSPLight, col) == 16 && offsetof(RSPLight, kq) == 44);
static_assert(sizeof(RSPLookAt) == 32 && offsetof(RSPLookAt, y) == 16);
static_assert(sizeof(TransformGroup) == 20);

} // namespace Vexil
