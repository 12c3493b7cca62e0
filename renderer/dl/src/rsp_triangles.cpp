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
#include <emmintrin.h>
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

// Truncation toward zero and ceil of a value that is not NaN, saturated to the 32-bit range: the
// tile records' texel bounds, as the RDP's extendTileCoordRange gives them.
int32_t truncateSaturated(float value) {
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    return value <= -2147483648.0f ? INT32_MIN : int32_t(value);
}

int32_t ceilSaturated(float value) {
    if (value > 2147483520.0f) { // the largest float below 2^31 is a whole number
        return INT32_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT32_MIN;
    }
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

void RSP::refreshViewportRects(const FixedRect& scissor) {
    const RSPViewportEntry& viewport = viewportStack[viewportStackSize - 1];
    ViewportRects& cache = viewportRectCache;
    std::memcpy(&cache.viewport, &viewport, sizeof(viewport));
    std::memcpy(cache.clipRatios, clipRatios, sizeof(clipRatios));
    cache.scissor = scissor;
    cache.areaInScissor = viewportRect(viewport, 1.0f, 1.0f, -1.0f, -1.0f).intersection(scissor);
    cache.clipAreaInScissor =
        viewportRect(viewport, clipRatios[0], clipRatios[1], clipRatios[2], clipRatios[3]).intersection(scissor);
    cache.valid = true;
}

const RSP::ViewportRects& RSP::viewportRects(const FixedRect& scissor) {
    // The bytes of the viewport, the clip ratios and the scissor against the cached ones, as
    // memcmp would compare them, in four vector compares: every triangle asks.
    static_assert(sizeof(RSPViewportEntry) == 32 && sizeof(clipRatios) == 8 && sizeof(FixedRect) == 16);
    const ViewportRects& cache = viewportRectCache;
    const auto* viewport = reinterpret_cast<const __m128i*>(&viewportStack[viewportStackSize - 1]);
    const auto* cached = reinterpret_cast<const __m128i*>(&cache.viewport);
    const __m128i viewportSame =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(viewport), _mm_loadu_si128(cached)),
                      _mm_cmpeq_epi8(_mm_loadu_si128(viewport + 1), _mm_loadu_si128(cached + 1)));
    const __m128i clipSame = _mm_cmpeq_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(clipRatios)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cache.clipRatios)));
    const __m128i scissorSame = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&scissor)),
                                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cache.scissor)));
    const __m128i same = _mm_and_si128(_mm_and_si128(viewportSame, clipSame), scissorSame);
    if (!cache.valid || _mm_movemask_epi8(same) != 0xFFFF) {
        refreshViewportRects(scissor);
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
        vertices3[0] = vertexIndices[a];
        vertices3[1] = vertexIndices[b];
        vertices3[2] = vertexIndices[c];
        if (vertices3[0] >= held || vertices3[1] >= held || vertices3[2] >= held) {
            return;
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
    std::vector<uint32_t>& faceIndices = workload.srcFaceIndices;
    const float* texcoords = workload.srcTc.data();
    const uint16_t* worldIndices = workload.srcWorldIndices.data();
    uint16_t minWorld = draw.minWorldMatrix;
    uint16_t maxWorld = draw.maxWorldMatrix;
    for (uint32_t vertex : vertices3) {
        const float s = texcoords[size_t(vertex) * 2];
        const float t = texcoords[size_t(vertex) * 2 + 1];
        if (!std::isnan(s) && !std::isnan(t)) {
            minS = std::min(minS, s);
            minT = std::min(minT, t);
            maxS = std::max(maxS, s);
            maxT = std::max(maxT, t);
        }
        faceIndices.push_back(vertex);
        const uint16_t world = worldIndices[vertex];
        minWorld = std::min(minWorld, world);
        maxWorld = std::max(maxWorld, world);
    }
    draw.minWorldMatrix = minWorld;
    draw.maxWorldMatrix = maxWorld;
    if (minS <= maxS) {
        // The tile records already hold every box grown into them since they were made: a box
        // inside that union would change nothing.
        TexelCover& cover = texelCover;
        if (cover.epoch != parentState.textureTileEpoch || cover.workload != &workload) {
            cover = TexelCover();
            cover.epoch = parentState.textureTileEpoch;
            cover.workload = &workload;
        }
        if (minS < cover.minS || minT < cover.minT || maxS > cover.maxS || maxT > cover.maxT) {
            // RDP::extendTileCoordRange for a box without NaN, kept inline.
            const int32_t lowS = truncateSaturated(minS);
            const int32_t lowT = truncateSaturated(minT);
            const int32_t highS = ceilSaturated(maxS);
            const int32_t highT = ceilSaturated(maxT);
            const size_t end = std::min<size_t>(size_t(draw.tileIndex) + draw.tileCount, workload.textureTiles.size());
            for (size_t i = draw.tileIndex; i < end; i++) {
                TextureTile& record = workload.textureTiles[i];
                record.minS = std::min(record.minS, lowS);
                record.minT = std::min(record.minT, lowT);
                record.maxS = std::max(record.maxS, highS);
                record.maxT = std::max(record.maxT, highT);
            }
            cover.minS = std::min(cover.minS, minS);
            cover.minT = std::min(cover.minT, minT);
            cover.maxS = std::max(cover.maxS, maxS);
            cover.maxT = std::max(cover.maxT, maxT);
        }
    }

    const float* clip = workload.clipPositions.data();
    const float* screenPositions = workload.screenPositions.data();
    const float* screen[3];
    uint32_t behind = 0;
    bool nanPosition = false;
    bool farAway = false;
    for (uint32_t i = 0; i < 3; i++) {
        const float w = clip[size_t(vertices3[i]) * 4 + 3];
        screen[i] = &screenPositions[size_t(vertices3[i]) * 4];
        if (w > 0.0f) {
            // One test for the common case: both squares below the limit rules out NaN and far.
            const float x = screen[i][0];
            const float y = screen[i][1];
            if (!(x * x < FarSquared && y * y < FarSquared)) {
                if (std::isnan(x) || std::isnan(y)) {
                    nanPosition = true;
                } else {
                    farAway = true;
                }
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
    const FixedRect& scissor = rdp.scissor();
    if (!scissor.isNull()) {
        const ViewportRects& rects = viewportRects(scissor);
        if (!rects.areaInScissor.isNull()) {
            pair.viewportArea.merge(rects.areaInScissor);
        }
        if (visible) {
            pair.mergeScissor(scissor);
            FixedRect drawn = rects.clipAreaInScissor;
            if (!partial && !drawn.isNull()) {
                // Truncation and ceil both keep order, so the box of the vertices' extremes is the
                // union of their boxes.
                float minX = ScreenClamp;
                float minY = ScreenClamp;
                float maxX = -ScreenClamp;
                float maxY = -ScreenClamp;
                for (const float* position : screen) {
                    const float x = std::clamp(position[0], -ScreenClamp, ScreenClamp);
                    const float y = std::clamp(position[1], -ScreenClamp, ScreenClamp);
                    minX = std::min(minX, x);
                    minY = std::min(minY, y);
                    maxX = std::max(maxX, x);
                    maxY = std::max(maxY, y);
                }
                drawn = drawn.intersection(FixedRect(int32_t(minX * 4.0f), int32_t(minY * 4.0f), ceilClamped(maxX) * 4,
                                                     ceilClamped(maxY) * 4));
            }
            if (!drawn.isNull()) {
                pair.drawColorArea.merge(drawn);
                if ((otherMode().low & 0x20) != 0) {
                    pair.drawDepthArea.merge(drawn);
                }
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
