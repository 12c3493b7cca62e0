// The projection pass: the view and projection matrices of the batch's scenes for a displayed
// frame, with the aspect factor, the inspector's camera override and the matched cameras. A
// matched camera whose way from the previous game frame to the current one passes through a view
// or projection flattened below a tenth of the game's own volume, or one not finite, is drawn with
// the game's own matrices.
#include <algorithm>
#include <array>
#include <cmath>

#include "vexil/interpolation_passes.h"
#include "vexil/render_target.h"
#include "vexil/render_worker.h"
#include "vexil/workload.h"

namespace Vexil {

namespace {

// The viewport origin value that leaves the viewport where the game put it.
constexpr uint16_t UnshiftedViewportOrigin = 2048;
constexpr uint8_t CameraSlerp = 1;

// Row vectors: row i of the product is the sum over k of view[i][k] x row k of the projection.
Matrix4 viewTimesProjection(const Matrix4& view, const Matrix4& projection) {
    Matrix4 r;
    for (int i = 0; i < 4; i++) {
        for (int c = 0; c < 4; c++) {
            r.m[i][c] = view.m[i][0] * projection.m[0][c] + view.m[i][1] * projection.m[1][c] +
                        view.m[i][2] * projection.m[2][c] + view.m[i][3] * projection.m[3][c];
        }
    }
    return r;
}

void scaleFirstColumn(Matrix4& m, float factor) {
    for (auto& row : m.m) {
        row[0] *= factor;
    }
}

// The viewport's rectangle in 10.2 fixed point: the translation minus the clip ratios times the
// scale on each axis, each pair of edges put in order.
FixedRect viewportRect(const RSPViewport& viewport, const int16_t* clipRatios) {
    const auto edge = [](float translate, int16_t ratio, float scale) {
        return int32_t(std::lroundf((translate - float(ratio) * scale) * 4.0f));
    };
    const int32_t x0 = edge(viewport.translate[0], clipRatios[0], viewport.scale[0]);
    const int32_t x1 = edge(viewport.translate[0], clipRatios[2], viewport.scale[0]);
    const int32_t y0 = edge(viewport.translate[1], clipRatios[1], viewport.scale[1]);
    const int32_t y1 = edge(viewport.translate[1], clipRatios[3], viewport.scale[1]);
    return FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

// The weights at which a matched camera's way from the previous game frame (0) to the current
// one (1) is sampled, i / 4, and the steps at which it is searched.
constexpr int PathSamples = 5;
constexpr int PathSteps = 64;
// An in-between matrix whose determinant falls below this share of the game's own (or takes the
// other sign) has flattened the world towards a plane: the way is not drawn. A view blended element
// by element between two cameras turned by an angle a apart keeps cos^2(a / 2) of the volume at
// its flattest, halfway: a tenth holds turns up to about 143 degrees and draws sharper cuts with
// the game's own matrices.
constexpr double FlattenedVolumeShare = 0.1;

double determinantInDouble(const Matrix4& m) {
    const auto at = [&](int r, int c) { return double(m.m[r][c]); };
    // Expansion by the 2 x 2 minors of rows 0-1 and rows 2-3.
    const double s0 = at(0, 0) * at(1, 1) - at(1, 0) * at(0, 1);
    const double s1 = at(0, 0) * at(1, 2) - at(1, 0) * at(0, 2);
    const double s2 = at(0, 0) * at(1, 3) - at(1, 0) * at(0, 3);
    const double s3 = at(0, 1) * at(1, 2) - at(1, 1) * at(0, 2);
    const double s4 = at(0, 1) * at(1, 3) - at(1, 1) * at(0, 3);
    const double s5 = at(0, 2) * at(1, 3) - at(1, 2) * at(0, 3);
    const double c5 = at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3);
    const double c4 = at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3);
    const double c3 = at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2);
    const double c2 = at(2, 0) * at(3, 3) - at(3, 0) * at(2, 3);
    const double c1 = at(2, 0) * at(3, 2) - at(3, 0) * at(2, 2);
    const double c0 = at(2, 0) * at(3, 1) - at(3, 0) * at(2, 1);
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// Whether a way given by its matrices at the sampled weights collapses: a sample that is not
// finite, or somewhere a determinant below FlattenedVolumeShare of the game's own `game` (a game
// matrix that is itself singular or not finite is not compared). The determinant along the way is
// a polynomial of degree 4 at most in the weight: the element-wise blends move every element
// linearly, and a blend of decompositions keeps the rotation's determinant at 1 and moves only the
// three scales and the perspective's fourth value, each linearly. The five samples give it
// (Newton's form over their differences), and it is searched at every step.
bool collapsesOnTheWay(const std::array<Matrix4, PathSamples>& samples, const Matrix4& game) {
    static_assert(PathSamples == 5, "the differences below are those of five samples");
    double d[PathSamples];
    for (int i = 0; i < PathSamples; i++) {
        if (!isFiniteMatrix(samples[size_t(i)])) {
            return true;
        }
        d[i] = determinantInDouble(samples[size_t(i)]);
    }
    const double reference = determinantInDouble(game);
    if (reference == 0.0 || !std::isfinite(reference)) {
        return false;
    }
    // Forward differences over the samples at x = 0 to 4 (x = 4 x weight), each over its factorial.
    const double first = d[1] - d[0];
    const double second = (d[2] - 2.0 * d[1] + d[0]) / 2.0;
    const double third = (d[3] - 3.0 * d[2] + 3.0 * d[1] - d[0]) / 6.0;
    const double fourth = (d[4] - 4.0 * d[3] + 6.0 * d[2] - 4.0 * d[1] + d[0]) / 24.0;
    const double perReference = 1.0 / reference;
    for (int step = 0; step <= PathSteps; step++) {
        const double x = double(step) * double(PathSamples - 1) / double(PathSteps);
        const double value = d[0] + x * (first + (x - 1.0) * (second + (x - 2.0) * (third + (x - 3.0) * fourth)));
        if (!(value * perReference >= FlattenedVolumeShare)) {
            return true;
        }
    }
    return false;
}

// Whether a matched camera collapses anywhere between the two game frames: its view interpolated
// as the state says, or its projection blended from `previousProjection` (none: the projection is
// not blended). A camera cut that turns half round does, through the element-wise interpolation.
bool cameraCollapses(const TransformInterpolationState& state, const Matrix4& previousView, const Matrix4& view,
                     const Matrix4* previousProjection, const Matrix4& projection) {
    std::array<Matrix4, PathSamples> views;
    std::array<Matrix4, PathSamples> projections;
    for (int i = 0; i < PathSamples; i++) {
        const float weight = float(i) / float(PathSamples - 1);
        state.interpolate(views[size_t(i)], weight, previousView, view, CameraSlerp);
        if (previousProjection != nullptr) {
            projections[size_t(i)] = lerpMatrix(*previousProjection, projection, weight);
        }
    }
    return collapsesOnTheWay(views, view) ||
           (previousProjection != nullptr && collapsesOnTheWay(projections, projection));
}

bool hasTransform(const Workload& workload, uint32_t t) {
    return t < workload.viewTransforms.size() && t < workload.projTransforms.size() &&
           t < workload.interpolatedViewTransforms.size() && t < workload.interpolatedProjTransforms.size();
}

} // namespace

float ProjectionInterpolationPass::aspectFactor(const Workload& workload, const FramebufferPair& pair,
                                                const Projection& projection, float aspectRatioScale) {
    if (!drawnAtOutputAspect(pair.colorWidth, uint32_t(std::max(workload.viRectangle[0], 0)))) {
        return 1.0f;
    }
    const uint32_t t = projection.transformIndex;
    const uint32_t groupIndex = t < workload.projGroupIndices.size() ? workload.projGroupIndices[t] : 0;
    const uint8_t aspect =
        groupIndex < workload.transformGroups.size() ? workload.transformGroups[groupIndex].aspect : 0;
    if (aspect == 2) {
        return 1.0f / aspectRatioScale;
    }
    if (aspect != 0) {
        return 1.0f;
    }
    if (!projection.usesRSPTransforms() || t >= workload.rspViewports.size() ||
        size_t(t) * 4 + 4 > workload.viewportClipRatios.size() || t >= workload.viewportOrigins.size()) {
        return 1.0f;
    }
    const FixedRect rect = viewportRect(workload.rspViewports[t], &workload.viewportClipRatios[size_t(t) * 4])
                               .intersection(projection.area);
    const FixedRect& drawn = pair.drawColorArea;
    const bool automatic = !rect.isEmpty() && rect.ulx <= drawn.ulx && rect.lrx >= drawn.lrx &&
                           rect.width(true, true) > rect.height(true, true) &&
                           workload.viewportOrigins[t] == UnshiftedViewportOrigin;
    return automatic ? 1.0f / aspectRatioScale : 1.0f;
}

void ProjectionInterpolationPass::run(const InterpolationPassArgs& args) {
    const WorkloadProcessor& current = *args.current;
    const WorkloadRing& ring = *args.ring;
    for (uint32_t slot : current.slots) {
        Workload& w = *ring[slot];
        w.interpolatedViewTransforms.assign(w.viewTransforms.begin(), w.viewTransforms.end());
        w.interpolatedProjTransforms.assign(w.projTransforms.begin(), w.projTransforms.end());
        w.interpolatedViewProjTransforms.assign(w.viewProjTransforms.begin(), w.viewProjTransforms.end());
        w.prevViewTransforms.assign(w.viewTransforms.begin(), w.viewTransforms.end());
        w.prevProjTransforms.assign(w.projTransforms.begin(), w.projTransforms.end());
        w.prevViewProjTransforms.assign(w.viewProjTransforms.begin(), w.viewProjTransforms.end());
    }

    uint32_t sceneIndex = 0;
    for (const std::vector<Scene>* scenes : {&current.perspectiveScenes, &current.orthographicScenes}) {
        for (const Scene& scene : *scenes) {
            const uint32_t s = sceneIndex++;
            for (const ProjectionRef& ref : scene) {
                Workload& w = *ring[ref.slot];
                const FramebufferPair& pair = w.fbPairs.pairs[ref.pairIndex];
                const Projection& projection = pair.projections[ref.projectionIndex];
                const uint32_t t = projection.transformIndex;
                if (projection.area.isNull() || !hasTransform(w, t)) {
                    continue;
                }
                const bool overridden = w.hasCameraOverride();

                // The matched camera of the previous game frame, if any.
                const WorkloadInterpolation& record = current.interpolations[ref.slot];
                const TransformInterpolationState* state = nullptr;
                const Matrix4* previousView = nullptr;
                const Matrix4* previousProjection = nullptr;
                if (record.valid == 1 && !overridden && t < record.projectionStates.size() &&
                    record.projectionStates[t].matched == 1) {
                    const Workload& before = *ring[record.previousSlot & (WorkloadRingSize - 1)];
                    const uint32_t u = record.projectionStates[t].previousIndex;
                    if (u < before.viewTransforms.size() && u < before.projTransforms.size()) {
                        state = &record.projectionStates[t];
                        previousView = &before.viewTransforms[u];
                        previousProjection = &before.projTransforms[u];
                    }
                }

                const float factor = aspectFactor(w, pair, projection, args.aspectRatioScale);
                Matrix4 view = w.viewTransforms[t];
                Matrix4 proj = w.projTransforms[t];
                if (overridden && projection.type == ProjectionType::Perspective && w.cameraOverrideScene() == s) {
                    view = w.cameraOverrideView();
                    proj = w.cameraOverrideProjection();
                }
                scaleFirstColumn(proj, factor);

                Matrix4 from;
                const bool blendProjection = state != nullptr && (state->pos != 0 || state->rot != 0);
                if (blendProjection) {
                    from = *previousProjection;
                    scaleFirstColumn(from, factor);
                }
                if (state != nullptr &&
                    cameraCollapses(*state, *previousView, view, blendProjection ? &from : nullptr, proj)) {
                    state = nullptr; // drawn with the game's own matrices, as an unmatched camera
                }

                Matrix4 currentView = view;
                Matrix4 currentProj = proj;
                Matrix4 previousSetView = view;
                Matrix4 previousSetProj = proj;
                if (state != nullptr) {
                    state->interpolate(currentView, args.curFrameWeight, *previousView, view, CameraSlerp);
                    state->interpolate(previousSetView, args.prevFrameWeight, *previousView, view, CameraSlerp);
                    if (blendProjection) {
                        currentProj = lerpMatrix(from, proj, args.curFrameWeight);
                        previousSetProj = lerpMatrix(from, proj, args.prevFrameWeight);
                    }
                }
                w.interpolatedViewTransforms[t] = currentView;
                w.interpolatedProjTransforms[t] = currentProj;
                w.prevViewTransforms[t] = previousSetView;
                w.prevProjTransforms[t] = previousSetProj;
                if (t < w.interpolatedViewProjTransforms.size()) {
                    w.interpolatedViewProjTransforms[t] = viewTimesProjection(currentView, currentProj);
                    w.prevViewProjTransforms[t] = viewTimesProjection(previousSetView, previousSetProj);
                }
            }
        }
    }
}

bool ProjectionInterpolationPass::finish(const InterpolationPassArgs& args) {
    requests_.clear();
    for (uint32_t slot : args.current->slots) {
        Workload& workload = *(*args.ring)[slot];
        addRequest(workload.interpolatedViewProjTransforms.data(), workload.interpolatedViewProjTransforms.size(),
                   sizeof(Matrix4), workload.drawBuffers[drawBufferSlot(DrawArray::ViewProjTransforms)]);
    }
    return submit(args.worker, true);
}

} // namespace Vexil
