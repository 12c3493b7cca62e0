#pragma once
// CPU reference of the geometry microcode's vertex work as the vertex-processing pass does it on the
// GPU, written apart from the shader for the tests that compare the two, in double precision.
//
// Per vertex: the position moved back along its velocity by 1 - curFrameWeight, times the world and
// the view-projection matrices (row vectors: p' = p x M), then the viewport: screen =
// (x/w sx + tx, -y/w sy + ty, z/w sz + tz) and the output position (screen, w). The colour bytes over
// 255, or, with a light count, the lit colour: the bytes read as a signed normal through the world
// matrix's upper 3 x 3, normalised; ambient (the last light) plus each light's colour times
// max(0, n . l), l the normalised direction, or for a light with kc != 0 the normalised direction
// towards its position divided by max(1, kc/8 + kl d/256 + kq d^2/65536); clamped to 1. Texture
// coordinates move back along their velocity; with generation (look-at index bit 0) the stored
// coordinates are scales and the result is u x scale / 64 with u = 0.5 + 0.5 (n . look-at), or
// 1 - acos(n . look-at) / pi for linear generation (bit 1). A fog index f > 0 puts
// clamp(z/w x mul + offset, 0, 255) / 255 into alpha from fog record f - 1.
//
// Screen-position modifications are modelled as the display-list side makes them: a script of
// x/y and z modifications and lines turns into the modification entries, the positions the vertex
// pass leaves (line ends copied as new vertices), and the positions they must end at.

#include <array>
#include <cstdint>
#include <vector>

namespace Vexil::test {

using ReferenceMatrix = std::array<std::array<double, 4>, 4>; // [row][column]

struct ReferenceViewport {
    std::array<double, 3> scale{};
    std::array<double, 3> translate{};
};

struct ReferenceFog {
    double mul = 0.0;
    double offset = 0.0;
};

struct ReferenceLight {
    std::array<double, 3> posDir{};
    std::array<double, 3> color{};
    uint32_t kc = 0;
    uint32_t kl = 0;
    uint32_t kq = 0;
};

struct ReferenceLookAt {
    std::array<double, 3> x{};
    std::array<double, 3> y{};
};

struct ReferenceVertex {
    std::array<double, 3> position{};
    std::array<double, 3> velocity{};
    std::array<double, 2> texcoord{};
    std::array<double, 2> texcoordVelocity{};
    std::array<uint8_t, 4> bytes{}; // colour, or signed normal and alpha when lit
    uint16_t viewProjIndex = 0;
    uint16_t worldIndex = 0;
    uint16_t fogIndex = 0;
    uint16_t lightIndex = 0;
    uint8_t lightCount = 0;
    uint16_t lookAtIndex = 0;
};

struct ReferenceScene {
    std::vector<ReferenceViewport> viewports; // one per view-projection matrix
    std::vector<ReferenceFog> fogs;
    std::vector<ReferenceLight> lights;
    std::vector<ReferenceLookAt> lookAts;
    std::vector<ReferenceMatrix> viewProjections;
    std::vector<ReferenceMatrix> worlds;
};

struct ReferenceVertexResult {
    std::array<double, 4> position{};
    std::array<double, 2> texcoord{};
    std::array<double, 4> color{};
};

ReferenceVertexResult referenceProcessVertex(const ReferenceScene& scene, const ReferenceVertex& vertex,
                                             double curFrameWeight);

struct ModifyStep {
    enum Kind { ScreenXY, ScreenZ, Line } kind = ScreenXY;
    uint32_t vertex = 0; // the vertex, or the first end of a line
    uint32_t other = 0;  // the second end of a line
    uint32_t value = 0;  // the modification's word, or the line's width
};

struct ModifyResult {
    std::vector<uint32_t> entries;                // pairs: vertex x 4 + kind, value
    std::vector<std::array<double, 4>> processed; // what the vertex pass leaves, copies included
    std::vector<std::array<double, 4>> expected;  // where the modifications must leave them
};

// `processed` holds the vertex pass's positions of the vertices the script names.
ModifyResult referenceModifications(const std::vector<std::array<double, 4>>& processed,
                                    const std::vector<ModifyStep>& steps);

} // namespace Vexil::test
