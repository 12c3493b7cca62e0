// The projection side of draw calls: prepareDrawCall pushes the projection transforms, viewport
// and clip ratios into the workload when they changed and registers a projection with the current
// pair (later triangles find it again with matchesLastProjection), and the viewport's rectangles
// within the scissor are worked out again when the viewport, the clip ratios or the scissor change.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "vexil/rsp.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

// The nearest integer, halves away from zero, of a finite value.
int32_t nearest(float value) { return int32_t(std::clamp<long>(std::lround(double(value)), INT32_MIN, INT32_MAX)); }

FixedRect orderedRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return FixedRect(std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom));
}

// The viewport's rectangle in 10.2, its half extents scaled per edge: (1, 1, -1, -1) gives the
// viewport itself.
FixedRect viewportRect(const RSPViewportEntry& viewport, float left, float top, float right, float bottom) {
    const float* s = viewport.scale;
    const float* t = viewport.translate;
    return orderedRect(nearest((t[0] - left * s[0]) * 4.0f), nearest((t[1] - top * s[1]) * 4.0f),
                       nearest((t[0] - right * s[0]) * 4.0f), nearest((t[1] - bottom * s[1]) * 4.0f));
}

} // namespace

void RSP::refreshViewportRects(const FixedRect& scissor) {
    const RSPViewportEntry& viewport = viewportStack[viewportStackSize - 1];
    ViewportRects& cache = viewportRectCache;
    std::memcpy(&cache.viewport, &viewport, sizeof(viewport));
    std::memcpy(cache.clipRatios, clipRatios, sizeof(clipRatios));
    cache.scissor = scissor;
    cache.areaInScissor = viewportRect(viewport, 1.0f, 1.0f, -1.0f, -1.0f).intersection(scissor);
    cache.clipAreaInScissor =
        viewportRect(viewport, clipRatios[0], clipRatios[1], clipRatios[2], clipRatios[3]).intersection(scissor);
    cache.areaInScissorNull = cache.areaInScissor.isNull();
    cache.clipAreaInScissorNull = cache.clipAreaInScissor.isNull();
    cache.valid = true;
}

void RSP::prepareDrawCall(uint8_t type) {
    Workload* target = parentState.currentWorkload();
    if (target == nullptr) {
        return;
    }
    Workload& workload = *target;
    if (projGroupChanged != 0) {
        projGroupIndex = uint32_t(workload.transformGroups.size());
        workload.transformGroups.push_back(projGroupStack[projGroupStackSize - 1]);
        projGroupChanged = 0;
    }
    if (projectionChanged != 0 || viewportChanged != 0) {
        const uint32_t top = projectionMatrixStackSize - 1;
        curViewProjIndex = uint16_t(workload.viewProjTransforms.size());
        workload.matrixAddressMap.emplace(projectionMatrixPhysicalAddressStack[top],
                                          uint32_t(workload.projGroupIndices.size()));
        // Taking the extension's extra matrices out again: a world transform made with them times
        // this merged projection gives model x projection.
        workload.viewTransforms.push_back(multiplyMatrix(extraMatrixAInverse, viewMatrixStack[top]));
        workload.projTransforms.push_back(multiplyMatrix(extraMatrixBInverse, projMatrixStack[top]));
        workload.viewProjTransforms.push_back(multiplyMatrix(extraMatrixInverse, viewProjMatrixStack[top]));
        workload.projGroupIndices.push_back(projGroupIndex);
        const RSPViewportEntry& viewport = viewportStack[viewportStackSize - 1];
        RSPViewport record;
        std::copy(std::begin(viewport.scale), std::end(viewport.scale), record.scale);
        record.scalePad = viewport.scalePad;
        std::copy(std::begin(viewport.translate), std::end(viewport.translate), record.translate);
        record.translatePad = viewport.translatePad;
        workload.rspViewports.push_back(record);
        workload.viewportOrigins.push_back(viewportOriginStack[viewportStackSize - 1]);
        workload.viewportClipRatios.insert(workload.viewportClipRatios.end(), std::begin(clipRatios),
                                           std::end(clipRatios));
        projectionChanged = 0;
        viewportChanged = 0;
    }
    if (!workload.fbPairs.pairs.empty()) {
        curProjectionIndex =
            int32_t(workload.fbPairs.current().appendProjection(curViewProjIndex, ProjectionType(type)));
    }
}

} // namespace Vexil
