/*
 * Derives a vertex's world position, its motion since the previous frame and its unit normal. Two
 * interpolated object positions go through the current and previous world matrices, and their
 * difference is the velocity, so it holds both the vertex's own motion and that of its matrix.
 */
#include "world_transform_reference.h"

#include <cmath>

namespace Vexil::test {

namespace {

// Each matrix list is checked separately, so one may fall back to the identity while another
// supplies a real matrix.
ReferenceMatrix matrixAt(const std::vector<ReferenceMatrix>& matrices, uint16_t index) {
    if (index < matrices.size()) {
        return matrices[index];
    }
    ReferenceMatrix identity{};
    for (int i = 0; i < 4; i++) {
        identity[size_t(i)][size_t(i)] = 1.0;
    }
    return identity;
}

// The row vector v times m.
std::array<double, 4> times(const std::array<double, 4>& v, const ReferenceMatrix& m) {
    std::array<double, 4> r{};
    for (size_t c = 0; c < 4; c++) {
        for (size_t k = 0; k < 4; k++) {
            r[c] += v[k] * m[k][c];
        }
    }
    return r;
}

} // namespace

ReferenceWorldResult referenceWorldTransform(const ReferenceWorldVertex& vertex, const ReferenceWorldMatrices& matrices,
                                             double prevFrameWeight, double curFrameWeight) {
    std::array<double, 4> now{0.0, 0.0, 0.0, 1.0};
    std::array<double, 4> before{0.0, 0.0, 0.0, 1.0};
    for (size_t k = 0; k < 3; k++) {
        // Position 8 and velocity 4 with weights 1 (current) and 0.5 (previous) give 8 and 6, a
        // velocity of 2 under identity matrices.
        now[k] = vertex.position[k] - vertex.velocity[k] * (1.0 - curFrameWeight);
        before[k] = vertex.position[k] - vertex.velocity[k] * (1.0 - prevFrameWeight);
    }
    ReferenceWorldResult result;
    result.position = times(now, matrixAt(matrices.worlds, vertex.worldIndex));
    const std::array<double, 4> was = times(before, matrixAt(matrices.previousWorlds, vertex.worldIndex));
    for (size_t k = 0; k < 3; k++) {
        result.velocity[k] = result.position[k] - was[k];
    }
    // A fourth component of 0 keeps matrix row 3 out of the normal.
    const std::array<double, 4> direction = {double(vertex.normal[0]), double(vertex.normal[1]),
                                             double(vertex.normal[2]), 0.0};
    const std::array<double, 4> turned = times(direction, matrixAt(matrices.inverseTransposes, vertex.worldIndex));
    const double length = std::sqrt(turned[0] * turned[0] + turned[1] * turned[1] + turned[2] * turned[2]);
    // Only x, y and z are written, so w keeps its initial 0.
    for (size_t k = 0; k < 3; k++) {
        result.normal[k] = length > 0.0 ? turned[k] / length : 0.0;
    }
    return result;
}

} // namespace Vexil::test
