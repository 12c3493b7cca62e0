// Triangles, lines and the projection side of draw calls. A triangle becomes three face indices
// of the workload in the current draw call; culling and clipping happen on the GPU, so every
// triangle that is not dropped for both cull bits is recorded. The CPU-side visibility test only
// decides which rectangles of the framebuffer pair it grows: the viewport area always, the
// scissor union and the draw areas when some part of it may be drawn.
//
// prepareDrawCall pushes the projection transforms, viewport and clip ratios into the workload
// when they changed and registers a projection with the current pair; later triangles find it
// again with matchesLastProjection.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vexil/rsp.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

// A screen coordinate at least this far out in either axis (4096 pixels, squared) skips the
// back-face test: its position is not precise enough to trust the winding.
constexpr float FarSquared = 16777216.0f;
constexpr float ScreenClamp = 8192.0f;

// The smallest integer not below a value in [-8192, 8192], as std::ceil would give it: the
// truncation moves up by one when it lies below the value. Without SSE4.1's rounding the library
// ceil is a long dependency chain, paid three times per triangle.
int32_t ceilClamped(float value) {
    const int32_t truncated = int32_t(value);
    return truncated + (float(truncated) < value ? 1 : 0);
}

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

const RSP::ViewportRects& RSP::viewportRects() {
    const RSPViewportEntry& viewport = viewportStack[viewportStackSize - 1];
    ViewportRects& cache = viewportRectCache;
    if (!cache.valid || std::memcmp(&cache.viewport, &viewport, sizeof(viewport)) != 0 ||
        std::memcmp(cache.clipRatios, clipRatios, sizeof(clipRatios)) != 0) {
        std::memcpy(&cache.viewport, &viewport, sizeof(viewport));
        std::memcpy(cache.clipRatios, clipRatios, sizeof(clipRatios));
        cache.area = viewportRect(viewport, 1.0f, 1.0f, -1.0f, -1.0f);
        cache.clipArea = viewportRect(viewport, clipRatios[0], clipRatios[1], clipRatios[2], clipRatios[3]);
        cache.valid = true;
    }
    return cache;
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

void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool rawIndices) {
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return;
    }
    Workload& workload = *target;
    const uint32_t mode = geometryMode();
    // A microcode without cull bits (mask 0) culls nothing.
    if (cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) {
        return;
    }
    // Each index must name a vertex the workload holds, through the vertex table unless raw.
    const size_t held = workload.srcWorldIndices.size();
    uint32_t vertices3[3] = {a, b, c};
    if (rawIndices) {
        if (a >= held || b >= held || c >= held) {
            return;
        }
    } else {
        if ((a | b | c) >= VertexCount) {
            return;
        }
        for (uint32_t& index : vertices3) {
            index = vertexIndices[index];
            if (index >= held) {
                return;
            }
        }
    }

    RDP& rdp = *parentState.rdp;
    if (rdp.colorImageChanged != 0 || rdp.depthImageChanged != 0) {
        rdp.applyImageChanges();
    }
    const uint8_t type = projectionType();
    if (!workload.fbPairs.current().matchesLastProjection(curViewProjIndex, ProjectionType(type))) {
        parentState.flushDrawCall();
        prepareDrawCall(type);
    }
    DrawCall& draw = parentState.drawCall;
    if (draw.textureOn != textureSettings.on || draw.textureTile != textureSettings.tile ||
        draw.textureLevels != textureSettings.levels) {
        draw.textureOn = textureSettings.on;
        draw.textureTile = textureSettings.tile;
        draw.textureLevels = textureSettings.levels;
        parentState.markChange(DrawAttribute::Texture);
    }
    if (parentState.drawStatusChanges != 0 && parentState.checkDrawCallChanges()) {
        parentState.updateDrawStatus();
    }

    if (!rawIndices) {
        setUsed(a);
        setUsed(b);
        setUsed(c);
    }
    // With front culling the winding is reversed, so that one back-face test serves both modes.
    if (cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask) {
        std::swap(vertices3[0], vertices3[2]);
    }
    // The texel bounds grow by the triangle's box of texture coordinates, vertices with a NaN
    // coordinate left out: the same as growing them by each vertex.
    float minS = std::numeric_limits<float>::infinity();
    float minT = minS;
    float maxS = -minS;
    float maxT = -minS;
    const size_t faceEnd = workload.srcFaceIndices.size();
    workload.srcFaceIndices.resize(faceEnd + 3);
    uint32_t* faces = workload.srcFaceIndices.data() + faceEnd;
    for (uint32_t vertex : vertices3) {
        const float s = workload.srcTc[size_t(vertex) * 2];
        const float t = workload.srcTc[size_t(vertex) * 2 + 1];
        if (!std::isnan(s) && !std::isnan(t)) {
            minS = std::min(minS, s);
            minT = std::min(minT, t);
            maxS = std::max(maxS, s);
            maxT = std::max(maxT, t);
        }
        *faces++ = vertex;
        const uint16_t world = workload.srcWorldIndices[vertex];
        draw.minWorldMatrix = std::min(draw.minWorldMatrix, world);
        draw.maxWorldMatrix = std::max(draw.maxWorldMatrix, world);
    }
    if (minS <= maxS) {
        rdp.extendTileCoordRange(minS, minT, maxS, maxT);
    }

    const float* screen[3];
    uint32_t behind = 0;
    bool nanPosition = false;
    bool farAway = false;
    for (uint32_t i = 0; i < 3; i++) {
        const float w = workload.clipPositions[size_t(vertices3[i]) * 4 + 3];
        screen[i] = &workload.screenPositions[size_t(vertices3[i]) * 4];
        if (w > 0.0f) {
            if (std::isnan(screen[i][0]) || std::isnan(screen[i][1])) {
                nanPosition = true;
            } else if (screen[i][0] * screen[i][0] >= FarSquared || screen[i][1] * screen[i][1] >= FarSquared) {
                farAway = true;
            }
        } else {
            behind++; // also a NaN w
        }
    }
    const bool partial = behind == 1 || behind == 2 || nanPosition;
    bool visible = behind < 3;
    if ((mode & cullBothMask) != 0 && behind == 0 && !partial && !farAway) {
        const float e1x = screen[1][0] - screen[0][0];
        const float e1y = screen[1][1] - screen[0][1];
        const float e2x = screen[2][0] - screen[0][0];
        const float e2y = screen[2][1] - screen[0][1];
        visible = e1y * e2x - e2y * e1x >= 0.0f;
    }

    FramebufferPair& pair = workload.fbPairs.current();
    const FixedRect scissor = rdp.scissor();
    const ViewportRects& rects = viewportRects();
    if (!scissor.isNull()) {
        const FixedRect inScissor = rects.area.intersection(scissor);
        if (!inScissor.isNull()) {
            pair.viewportArea.merge(inScissor);
        }
    }
    if (visible && !scissor.isNull()) {
        pair.mergeScissor(scissor);
        FixedRect triangle = scissor;
        if (!partial) {
            triangle = FixedRect();
            for (const float* position : screen) {
                const float x = std::clamp(position[0], -ScreenClamp, ScreenClamp);
                const float y = std::clamp(position[1], -ScreenClamp, ScreenClamp);
                triangle.ulx = std::min(triangle.ulx, int32_t(x * 4.0f));
                triangle.uly = std::min(triangle.uly, int32_t(y * 4.0f));
                triangle.lrx = std::max(triangle.lrx, ceilClamped(x) * 4);
                triangle.lry = std::max(triangle.lry, ceilClamped(y) * 4);
            }
        }
        const FixedRect drawn = rects.clipArea.intersection(scissor.intersection(triangle));
        if (!drawn.isNull()) {
            pair.drawColorArea.merge(drawn);
            if ((otherMode().low & 0x20) != 0) {
                pair.drawDepthArea.merge(drawn);
            }
        }
    }
    draw.triangleCount++;
}

void RSP::drawIndexedLine(uint32_t a, uint32_t b, uint8_t width) {
    Workload* target = parentState.currentWorkload();
    if ((a | b) > VertexCount - 1 || target == nullptr) {
        return;
    }
    Workload& workload = *target;
    uint32_t ends[2] = {};
    if (!workloadVertex(workload, a, ends[0]) || !workloadVertex(workload, b, ends[1])) {
        return;
    }
    setUsed(b);
    setUsed(a);

    // The quad's half width in pixels.
    const float half = (float(width) * 0.5f + 1.5f) * 0.5f;
    uint32_t corners[4];
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t end = ends[k < 2 ? 0 : 1];
        const uint32_t other = ends[k < 2 ? 1 : 0];
        corners[k] = copyVertex(end);
        workload.srcModifyPos.push_back(corners[k] * 4 + uint32_t(ModifyPositionKind::LineExpand));
        workload.srcModifyPos.push_back((other << 9) | ((k & 1) << 8) | width);
        const float endX = workload.screenPositions[size_t(end) * 4];
        const float endY = workload.screenPositions[size_t(end) * 4 + 1];
        const float dx = workload.screenPositions[size_t(other) * 4] - endX;
        const float dy = workload.screenPositions[size_t(other) * 4 + 1] - endY;
        const float lengthSquared = dx * dx + dy * dy;
        float ux = 1.0f;
        float uy = 0.0f;
        if (lengthSquared > 0.0f) {
            const float length = std::sqrt(lengthSquared);
            ux = dx / length;
            uy = dy / length;
        }
        const float side = (k & 1) != 0 ? -half : half;
        workload.screenPositions[size_t(corners[k]) * 4] = endX - uy * side;
        workload.screenPositions[size_t(corners[k]) * 4 + 1] = endY + ux * side;
    }

    // Lines are never culled.
    const uint32_t cullBits = geometryMode() & cullBothMask;
    if (cullBits != 0) {
        clearGeometryMode(cullBits);
    }
    drawIndexedTri(corners[0], corners[1], corners[2], true);
    drawIndexedTri(corners[0], corners[2], corners[3], true);
    if (cullBits != 0) {
        setGeometryMode(cullBits);
    }
}

void RSP::startVertexTestZ(uint8_t index) {
    vertexTestZ = 1;
    vertexTestIndex = vertexIndices[index];
    parentState.markChange(DrawAttribute::Extended);
    drawIndexedTri(index, index, index);
    vertexTestZ = 0;
    parentState.markChange(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    vertexTestZ = 2;
    parentState.markChange(DrawAttribute::Extended);
    drawIndexedTri(vertexTestIndex, vertexTestIndex, vertexTestIndex, true);
    vertexTestZ = 0;
    parentState.markChange(DrawAttribute::Extended);
}

} // namespace Vexil
