/*
 * Computes in double arithmetic what a vertex becomes on its way to the screen, and what
 * screen-space edits then make of such positions. In the first routine the world position feeds
 * the clip position and the positional lights, the turned normal feeds lighting and generated
 * texture coordinates, and fog comes last because it replaces alpha. Scene records are looked up
 * with a bounds check, and a missing one is replaced by a default or skipped. The second routine
 * replays a script in order, so later steps see what earlier ones did.
 */
#include "vertex_reference.h"

#include <algorithm>
#include <cmath>

namespace Vexil::test {

namespace {

using Vec3 = std::array<double, 3>;
using Vec4 = std::array<double, 4>;

// With row vectors the translation sits in matrix row 3, and a fourth component of 1 brings it in.
Vec4 timesMatrix(const Vec4& row, const ReferenceMatrix& matrix) {
    Vec4 result{};
    for (int column = 0; column < 4; column++) {
        for (int k = 0; k < 4; k++) {
            result[column] += row[k] * matrix[k][column];
        }
    }
    return result;
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector stays zero instead of becoming NaN, so every dot product with it is 0 and it adds
// no light.
Vec3 unit(const Vec3& v) {
    const double length = std::sqrt(dot(v, v));
    if (length == 0.0) {
        return {0.0, 0.0, 0.0};
    }
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The pointer refers into the vector itself; null means the index is past its end, and each caller
// chooses its own fallback.
template <typename T>
const T* recordAt(const std::vector<T>& records, size_t index) {
    return index < records.size() ? &records[index] : nullptr;
}

ReferenceMatrix identity() {
    ReferenceMatrix matrix{};
    for (int i = 0; i < 4; i++) {
        matrix[i][i] = 1.0;
    }
    return matrix;
}

} // namespace

ReferenceVertexResult referenceProcessVertex(const ReferenceScene& scene, const ReferenceVertex& vertex,
                                             double curFrameWeight) {
    // A weight of 1 leaves the stored position as it is; a weight of 0 moves it back by the whole
    // velocity.
    const double back = 1.0 - curFrameWeight;
    const ReferenceMatrix* worldRecord = recordAt(scene.worlds, vertex.worldIndex);
    const ReferenceMatrix world = worldRecord ? *worldRecord : identity();
    const ReferenceMatrix* viewProjRecord = recordAt(scene.viewProjections, vertex.viewProjIndex);
    const ReferenceMatrix viewProj = viewProjRecord ? *viewProjRecord : identity();

    const Vec4 objectPosition = {vertex.position[0] - vertex.velocity[0] * back,
                                 vertex.position[1] - vertex.velocity[1] * back,
                                 vertex.position[2] - vertex.velocity[2] * back, 1.0};
    const Vec4 worldPosition = timesMatrix(objectPosition, world);
    const Vec4 clip = timesMatrix(worldPosition, viewProj);
    double w = clip[3];
    // Keeps the divisions below finite while preserving the sign; an exact zero becomes +1e-6. The
    // adjusted w is also the one returned and the one fog divides by.
    if (std::fabs(w) < 1e-6) {
        w = w < 0.0 ? -1e-6 : 1e-6;
    }
    // Viewports share the index of the view-projection matrices. Without a record, scale and
    // translation are zero, so x, y and z all come out as 0.
    const ReferenceViewport* viewportRecord = recordAt(scene.viewports, vertex.viewProjIndex);
    const ReferenceViewport viewport = viewportRecord ? *viewportRecord : ReferenceViewport{};

    ReferenceVertexResult result;
    result.position = {clip[0] / w * viewport.scale[0] + viewport.translate[0],
                       -clip[1] / w * viewport.scale[1] + viewport.translate[1],
                       clip[2] / w * viewport.scale[2] + viewport.translate[2], w};

    // The normal through the upper 3 x 3 of the world matrix, as a row vector.
    const Vec3 rawNormal = {double(int8_t(vertex.bytes[0])), double(int8_t(vertex.bytes[1])),
                            double(int8_t(vertex.bytes[2]))};
    Vec3 turned{};
    for (int column = 0; column < 3; column++) {
        turned[column] =
            rawNormal[0] * world[0][column] + rawNormal[1] * world[1][column] + rawNormal[2] * world[2][column];
    }
    const Vec3 normal = unit(turned);

    // Alpha from byte 3 survives lighting, which overwrites only the first three channels.
    for (int i = 0; i < 4; i++) {
        result.color[i] = vertex.bytes[i] / 255.0;
    }
    if (vertex.lightCount != 0) {
        // With lightIndex 2 and lightCount 3, records 2 and 3 are the lights and record 4 is the
        // ambient one. A count of 1 leaves ambient alone, as the loop below does not run.
        const ReferenceLight* ambient = recordAt(scene.lights, size_t(vertex.lightIndex) + vertex.lightCount - 1);
        Vec3 sum = ambient ? ambient->color : Vec3{};
        for (uint32_t k = 0; k + 1 < vertex.lightCount; k++) {
            const ReferenceLight* light = recordAt(scene.lights, size_t(vertex.lightIndex) + k);
            if (light == nullptr) {
                continue;
            }
            double intensity;
            if (light->kc != 0) {
                const Vec3 toLight = {light->posDir[0] - worldPosition[0], light->posDir[1] - worldPosition[1],
                                      light->posDir[2] - worldPosition[2]};
                const double distance = std::sqrt(dot(toLight, toLight));
                // With kc 8, kl 16, kq 0 and a distance of 32 this is 1 + 2 + 0 = 3, a third of
                // the light. The lower bound of 1 below stops a small falloff from brightening it.
                const double falloff =
                    light->kc / 8.0 + light->kl * distance / 256.0 + light->kq * distance * distance / 65536.0;
                intensity = std::max(dot(normal, unit(toLight)), 0.0) / std::max(falloff, 1.0);
            } else {
                intensity = std::max(dot(normal, unit(light->posDir)), 0.0);
            }
            for (int c = 0; c < 3; c++) {
                sum[c] += light->color[c] * intensity;
            }
        }
        for (int c = 0; c < 3; c++) {
            result.color[c] = std::clamp(sum[c], 0.0, 1.0);
        }
    }

    if (vertex.lookAtIndex & 1) {
        // The low two bits are flags and the rest is the record number: 7 means record 1 with
        // linear generation.
        const ReferenceLookAt* lookAt = recordAt(scene.lookAts, vertex.lookAtIndex >> 2);
        const ReferenceLookAt directions = lookAt ? *lookAt : ReferenceLookAt{};
        // Rounding can push the dot product of two unit vectors just past 1, where acos would
        // return NaN.
        const double facing[2] = {std::clamp(dot(normal, directions.x), -1.0, 1.0),
                                  std::clamp(dot(normal, directions.y), -1.0, 1.0)};
        for (int i = 0; i < 2; i++) {
            const double u = (vertex.lookAtIndex & 2) ? 1.0 - std::acos(facing[i]) / M_PI : 0.5 + 0.5 * facing[i];
            result.texcoord[i] = u * vertex.texcoord[i] / 64.0;
        }
    } else {
        for (int i = 0; i < 2; i++) {
            result.texcoord[i] = vertex.texcoord[i] - vertex.texcoordVelocity[i] * back;
        }
    }

    if (vertex.fogIndex != 0) {
        // Index 0 means no fog, so stored indices are one higher than the record they name.
        const ReferenceFog* fog = recordAt(scene.fogs, vertex.fogIndex - 1u);
        const ReferenceFog values = fog ? *fog : ReferenceFog{};
        result.color[3] = std::clamp(clip[2] / w * values.mul + values.offset, 0.0, 255.0) / 255.0;
    }
    return result;
}

// Steps index the positions unchecked, so each vertex they name must already exist. `processed`
// gains only unmoved line copies, while `expected` also takes the moves; both grow together and
// keep the same numbering.
ModifyResult referenceModifications(const std::vector<std::array<double, 4>>& processed,
                                    const std::vector<ModifyStep>& steps) {
    ModifyResult result;
    result.processed = processed;
    result.expected = processed;
    for (const ModifyStep& step : steps) {
        switch (step.kind) {
        case ModifyStep::ScreenXY:
            result.entries.insert(result.entries.end(), {step.vertex * 4, step.value});
            // Each half is a signed count of quarter pixels: 0x0028FFF8 gives x = 40 / 4 = 10 and
            // y = -8 / 4 = -2.
            result.expected[step.vertex][0] = int16_t(step.value >> 16) / 4.0;
            result.expected[step.vertex][1] = int16_t(step.value & 0xFFFF) / 4.0;
            break;
        case ModifyStep::ScreenZ:
            result.entries.insert(result.entries.end(), {step.vertex * 4 + 1, step.value});
            // The word is 16.16 fixed point scaled down by 1024: 0x02000000 is 512, which gives
            // 0.5.
            result.expected[step.vertex][2] = step.value / 65536.0 / 1024.0;
            break;
        case ModifyStep::Line: {
            // Four copies, two per end, each pushed half the line's width to one side.
            const double half = ((step.value & 0xFF) * 0.5 + 1.5) * 0.5;
            // Taken by value, because the push_back calls below may reallocate `expected`. Reading
            // from there also lets earlier moves of the ends shape the line.
            const std::array<double, 4> first = result.expected[step.vertex];
            const std::array<double, 4> second = result.expected[step.other];
            for (uint32_t k = 0; k < 4; k++) {
                const bool atFirst = k < 2;
                const uint32_t end = atFirst ? step.vertex : step.other;
                const uint32_t other = atFirst ? step.other : step.vertex;
                const std::array<double, 4>& from = atFirst ? first : second;
                const std::array<double, 4>& to = atFirst ? second : first;
                const uint32_t copy = uint32_t(result.processed.size());
                result.processed.push_back(result.processed[end]);
                // The value packs the opposite end from bit 9 up, the side in bit 8 and the width
                // in the low byte: other end 5, side 1, width 2 gives 2560 + 256 + 2 = 2818.
                result.entries.insert(result.entries.end(),
                                      {copy * 4 + 2, other << 9 | (k & 1) << 8 | (step.value & 0xFF)});
                double dx = to[0] - from[0];
                double dy = to[1] - from[1];
                const double length = std::sqrt(dx * dx + dy * dy);
                // Ends that coincide on screen have no direction, so x is assumed and the copies
                // spread along y.
                if (length > 0.0) {
                    dx /= length;
                    dy /= length;
                } else {
                    dx = 1.0;
                    dy = 0.0;
                }
                // The direction runs from each end to the other, so equal k falls on opposite
                // sides. For (0, 0) to (10, 0) and half 1.25 the copies are (0, 1.25), (0, -1.25),
                // (10, -1.25) and (10, 1.25).
                const double t = (k & 1) ? -half : half;
                result.expected.push_back({from[0] - dy * t, from[1] + dx * t, from[2], from[3]});
            }
            break;
        }
        }
    }
    return result;
}

} // namespace Vexil::test
