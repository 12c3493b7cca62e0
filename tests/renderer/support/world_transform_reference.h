#pragma once
// CPU reference of frame interpolation's world-transform pass, written apart from the shader for
// the tests that compare the two, in double precision.
//
// Per vertex, with the matrices named by its world index (the identity where there is none) and
// points as row vectors (p' = p x M): the position moved back along its velocity by
// 1 - curFrameWeight, as (p, 1) through the world matrix, is the world position (all four values);
// the same position moved back by 1 - prevFrameWeight, through the previous frame's world matrix,
// is where the vertex was, and the velocity is the world position minus it (x, y, z; w 0); the
// normal is the first three colour bytes as signed values, as (n, 0) through the inverse-transpose
// matrix, normalised (zero stays zero), w 0.

#include <array>
#include <cstdint>
#include <vector>

#include "vertex_reference.h"

namespace Vexil::test {

struct ReferenceWorldVertex {
    std::array<double, 3> position{};
    std::array<double, 3> velocity{};
    std::array<int8_t, 3> normal{};
    uint16_t worldIndex = 0;
};

struct ReferenceWorldMatrices {
    std::vector<ReferenceMatrix> worlds;            // at the current frame's weight
    std::vector<ReferenceMatrix> inverseTransposes; // of those
    std::vector<ReferenceMatrix> previousWorlds;    // at the previous frame's weight
};

struct ReferenceWorldResult {
    std::array<double, 4> position{};
    std::array<double, 4> normal{};
    std::array<double, 4> velocity{};
};

ReferenceWorldResult referenceWorldTransform(const ReferenceWorldVertex& vertex, const ReferenceWorldMatrices& matrices,
                                             double prevFrameWeight, double curFrameWeight);

} // namespace Vexil::test
