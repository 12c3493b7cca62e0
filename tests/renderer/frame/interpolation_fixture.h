#pragma once
// Workloads for the tests of a batch's processor, of the matching and of the interpolation passes:
// a small ring of workloads built as display-list interpretation fills them (cameras with their
// viewports, pairs, projections, world matrices with their matrix groups and vertices, tiles and
// look-at vectors), and the two processors of a batch.

#include <array>
#include <memory>
#include <vector>

#include "vexil/workload.h"
#include "vexil/workload_processor.h"

namespace Vexil::test {

class InterpolationWorkloads {
public:
    static constexpr uint32_t FullWidth = 320 << 2; // the image's width in 10.2
    static constexpr uint32_t FullHeight = 240 << 2;

    // Workload `slot` of the ring, begun (made on first use).
    Workload& workload(uint32_t slot) {
        if (workloads_[slot] == nullptr) {
            workloads_[slot] = std::make_unique<Workload>();
        }
        ring[slot] = workloads_[slot].get();
        ring[slot]->begin(1);
        return *ring[slot];
    }

    // A projection transform with its camera, a 320 x 240 viewport over the whole image (origin
    // 2048) and a group of its own with this ASPECT setting; returns its index.
    static uint32_t addCamera(Workload& w, const Matrix4& view, const Matrix4& projection, uint8_t aspect = 0) {
        const uint32_t index = uint32_t(w.viewTransforms.size());
        w.viewTransforms.push_back(view);
        w.projTransforms.push_back(projection);
        w.viewProjTransforms.push_back(multiply(view, projection));
        w.rspViewports.push_back(RSPViewport{{160.0f, 120.0f, 0.5f}, 0.0f, {160.0f, 120.0f, 0.5f}, 0.0f});
        w.viewportClipRatios.insert(w.viewportClipRatios.end(), {1, 1, -1, -1});
        w.viewportOrigins.push_back(2048);
        TransformGroup group;
        group.aspect = aspect;
        w.projGroupIndices.push_back(uint32_t(w.transformGroups.size()));
        w.transformGroups.push_back(group);
        return index;
    }

    // A pair drawing over the whole 320 x 240 image at `colorAddress`. It counts a draw, so the
    // next pair is a pair of its own. The reference lasts until the next pair is added.
    static FramebufferPair& addPair(Workload& w, uint32_t colorAddress, uint32_t depthAddress = 0) {
        w.addFramebufferPair(colorAddress, 0, 2, 320, depthAddress);
        FramebufferPair& pair = w.fbPairs.current();
        pair.drawColorArea = FixedRect(0, 0, FullWidth, FullHeight);
        pair.drawCallCount = 1;
        return pair;
    }

    // A projection of the pair whose draws' scissors covered the whole image; returns it.
    static Projection& addProjection(FramebufferPair& pair, uint32_t transform, ProjectionType type) {
        const uint32_t index = pair.appendProjection(transform, type);
        Projection& projection = pair.projections[index];
        projection.area = FixedRect(0, 0, FullWidth, FullHeight);
        return projection;
    }

    // Appends a matrix group record; returns its index.
    static uint32_t addGroup(Workload& w, const TransformGroup& group) {
        w.transformGroups.push_back(group);
        return uint32_t(w.transformGroups.size() - 1);
    }
    // A group of id `id` matched by id (ORDER 0) with every setting off but decompose.
    static TransformGroup groupById(uint32_t id) {
        TransformGroup group;
        group.matrixId = id;
        group.positionInterpolation = 0;
        group.rotationInterpolation = 0;
        group.scaleInterpolation = 0;
        group.skewInterpolation = 0;
        group.perspectiveInterpolation = 0;
        group.tileInterpolation = 0;
        group.lookAtInterpolation = 0;
        group.ordering = 0;
        return group;
    }

    // Appends world matrix `m` of group record `group` and the vertices it places: `positions`
    // (x, y, z each) and `texcoords` (s, t each; zeros when empty), with zero deltas. Returns the
    // matrix's index.
    static uint32_t addWorldMatrix(Workload& w, const Matrix4& m, uint32_t group, const std::vector<float>& positions,
                                   const std::vector<float>& texcoords = {}) {
        const uint32_t index = uint32_t(w.worldTransforms.size());
        w.worldTransforms.push_back(m);
        w.modelGroupIndices.push_back(group);
        w.worldFirstVertices.push_back(uint32_t(w.srcWorldIndices.size()));
        const size_t vertices = positions.size() / 3;
        for (size_t v = 0; v < vertices; v++) {
            for (size_t k = 0; k < 3; k++) {
                w.srcPos.push_back(positions[v * 3 + k]);
                w.srcVel.push_back(0.0f);
            }
            for (size_t k = 0; k < 2; k++) {
                w.srcTc.push_back(texcoords.empty() ? 0.0f : texcoords[v * 2 + k]);
                w.srcTcVel.push_back(0.0f);
            }
            w.srcWorldIndices.push_back(uint16_t(index));
        }
        return index;
    }

    static Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
        Matrix4 r;
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                double sum = 0.0;
                for (int k = 0; k < 4; k++) {
                    sum += double(a.m[i][k]) * double(b.m[k][j]);
                }
                r.m[i][j] = float(sum);
            }
        }
        return r;
    }

    // A perspective projection (w = -z) and a camera moved along x.
    static Matrix4 perspective(float xScale = 1.2f) {
        Matrix4 m;
        m.m[0][0] = xScale;
        m.m[1][1] = 1.6f;
        m.m[2][2] = -1.04f;
        m.m[2][3] = -1.0f;
        m.m[3][2] = -2.04f;
        return m;
    }
    static Matrix4 camera(float x) { return makeTranslationMatrix(Float4{-x, -1.5f, -10.0f, 1.0f}); }

    WorkloadRing ring{};
    WorkloadProcessor current;
    WorkloadProcessor previous;

private:
    std::array<std::unique_ptr<Workload>, WorkloadRingSize> workloads_;
};

} // namespace Vexil::test
