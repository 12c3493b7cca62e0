// Triangles. A triangle becomes three face indices of the workload in the current draw call;
// culling and clipping happen on the GPU, so every triangle that is not dropped for both cull bits
// is recorded. The CPU-side visibility test only decides which rectangles of the framebuffer pair
// it grows: the viewport area always, the scissor union and the draw areas when some part of it may
// be drawn. Runs of pairs are recorded at once (rsp_pair_recording.cpp), lines and the vertex depth
// test are in rsp_lines.cpp, and the projection side of draw calls in rsp_projection.cpp.

#include "rsp_triangle_state.h"

namespace Vexil {

namespace {

// The union of the two triangles' screen boxes within the clip area, of those that are visible
// (bits 0 and 2 of `visible`) and whose box there is not null; false when there is none. Both
// boxes are cut in one register of lower edges and one of upper edges, the first's in the low
// lanes.
[[gnu::always_inline]] inline bool drawnPairUnion(__m128i clipArea, __m128 p0, __m128 p1, __m128 p2, uint32_t visible,
                                                  __m128i& drawnUnion) {
    __m128i lowEdges;
    __m128i highEdges;
    screenEdges(p0, p1, p2, lowEdges, highEdges);
    const __m128i clipLows = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128i clipHighs = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(3, 2, 3, 2));
    __m128i lows = pickWhere(_mm_cmpgt_epi32(lowEdges, clipLows), lowEdges, clipLows);
    __m128i highs = pickWhere(_mm_cmplt_epi32(highEdges, clipHighs), highEdges, clipHighs);
    const uint32_t empty = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(highs, lows))));
    const bool firstDrawn = (visible & 1) != 0 && (empty & 3) == 0;
    const bool secondDrawn = (visible & 4) != 0 && (empty & 12) == 0;
    if (!firstDrawn && !secondDrawn) {
        return false;
    }
    __m128i secondLows = _mm_shuffle_epi32(lows, _MM_SHUFFLE(3, 2, 3, 2));
    __m128i secondHighs = _mm_shuffle_epi32(highs, _MM_SHUFFLE(3, 2, 3, 2));
    if (!firstDrawn) {
        lows = secondLows;
        highs = secondHighs;
    } else if (!secondDrawn) {
        secondLows = lows;
        secondHighs = highs;
    }
    const __m128i unionLows = pickWhere(_mm_cmplt_epi32(secondLows, lows), secondLows, lows);
    const __m128i unionHighs = pickWhere(_mm_cmpgt_epi32(secondHighs, highs), secondHighs, highs);
    drawnUnion = _mm_unpacklo_epi64(unionLows, unionHighs);
    return true;
}

// The visibility test of two triangles whose vertices are all in front with plain positions (no
// status bit), side by side in one set of registers, the first's x and y in the low lanes, the
// second's in the high ones: as visibleTrianglesOneByOne, adding to anyVisible, anyDrawn and
// drawnUnion.
[[gnu::always_inline]] inline void visiblePlainPair(const uint32_t (&triangles)[2][3], const float* screenPositions,
                                                    bool cull, const FixedRect& clipArea, bool clipAreaNull,
                                                    bool& anyVisible, bool& anyDrawn, __m128i& drawnUnion) {
    const __m128 p0 = pairCorner(triangles, screenPositions, 0);
    const __m128 p1 = pairCorner(triangles, screenPositions, 1);
    const __m128 p2 = pairCorner(triangles, screenPositions, 2);
    // Bit t * 2: triangle t is visible.
    uint32_t visible = 0b101;
    if (cull) {
        visible = uint32_t(_mm_movemask_ps(_mm_cmpge_ps(pairCross(p0, p1, p2), _mm_setzero_ps()))) & 0b101;
    }
    if (visible == 0) {
        return;
    }
    anyVisible = true;
    __m128i drawn;
    if (!clipAreaNull && drawnPairUnion(rectVector(clipArea), p0, p1, p2, visible, drawn)) {
        drawnUnion = anyDrawn ? mergedRects(drawnUnion, drawn) : drawn;
        anyDrawn = true;
    }
}

// The status of vertices appended to the workload by a writer that did not give them one, from
// their positions, so that a triangle never reads past the status array.
void refreshVertexStatus(Workload& workload) {
    const size_t held = workload.srcWorldIndices.size();
    const size_t from = std::min(workload.vertexStatus.size(), held);
    workload.vertexStatus.resize(held);
    const bool positioned = workload.clipPositions.size() >= held * 4 && workload.screenPositions.size() >= held * 4;
    for (size_t v = from; v < held; v++) {
        workload.vertexStatus[v] =
            positioned ? VertexStatus::of(workload.clipPositions[v * 4 + 3], workload.screenPositions[v * 4],
                                          workload.screenPositions[v * 4 + 1])
                       : VertexStatus::Behind;
    }
}

} // namespace

template <uint32_t Count>
[[gnu::always_inline]] inline void RSP::growTexelBounds(Workload& workload, DrawCall& draw,
                                                        const uint32_t (&triangles)[Count][3]) {
    growTexelBoundsOf(workload, draw, &triangles[0][0], Count * 3);
}

template <uint32_t Count, bool RawIndices>
[[gnu::always_inline]] inline void RSP::drawTriangles(const uint32_t (&entries)[Count][3]) {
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
    // Each index must name a vertex the workload holds, through the vertex table unless raw. The
    // triangles that do are packed to the front, in order.
    const size_t held = workload.srcWorldIndices.size();
    uint32_t triangles[Count][3];
    if constexpr (!RawIndices && Count == 2) {
        // The usual pair: every entry among the first 64, every vertex held.
        const uint32_t* flat = &entries[0][0];
        const uint32_t any = flat[0] | flat[1] | flat[2] | flat[3] | flat[4] | flat[5];
        if (any < 64) {
            uint64_t used = 0;
            const uint32_t highest = mapPairEntries(flat, vertexIndices, &triangles[0][0], used);
            if (highest < held) {
                usedVertexBits[0] |= used;
                recordTriangles<2>(workload, mode, triangles);
                return;
            }
        }
    }
    uint32_t count = 0;
    for (uint32_t t = 0; t < Count; t++) {
        const uint32_t a = entries[t][0];
        const uint32_t b = entries[t][1];
        const uint32_t c = entries[t][2];
        uint32_t* vertices3 = triangles[count];
        if constexpr (RawIndices) {
            vertices3[0] = a;
            vertices3[1] = b;
            vertices3[2] = c;
        } else {
            if ((a | b | c) >= VertexCount) {
                continue;
            }
            vertices3[0] = vertexIndices[a];
            vertices3[1] = vertexIndices[b];
            vertices3[2] = vertexIndices[c];
        }
        if (vertices3[0] >= held || vertices3[1] >= held || vertices3[2] >= held) {
            continue;
        }
        if constexpr (!RawIndices) {
            // Entries of the first 64, the usual case, marked in one write.
            if ((a | b | c) < 64) {
                usedVertexBits[0] |= (uint64_t(1) << a) | (uint64_t(1) << b) | (uint64_t(1) << c);
            } else {
                setUsed(a);
                setUsed(b);
                setUsed(c);
            }
        }
        count++;
    }
    if constexpr (Count == 2) {
        if (count == 2) {
            recordTriangles<2>(workload, mode, triangles);
            return;
        }
    }
    if (count != 0) {
        uint32_t(&first)[1][3] = *reinterpret_cast<uint32_t(*)[1][3]>(&triangles[0]);
        recordTriangles<1>(workload, mode, first);
    }
}

template <uint32_t Count>
[[gnu::always_inline]] inline void RSP::recordTriangles(Workload& workload, uint32_t mode,
                                                        uint32_t (&triangles)[Count][3]) {
    // The draw state, once for the command: after the first triangle nothing is left to change.
    settleDrawState(workload);
    RDP& rdp = *parentState.rdp;
    DrawCall& draw = parentState.drawCall;

    // With front culling the winding is reversed, so that one back-face test serves both modes.
    const bool reversed = cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask;
    if (reversed) {
        for (uint32_t t = 0; t < Count; t++) {
            std::swap(triangles[t][0], triangles[t][2]);
        }
    }
    std::vector<uint32_t>& faceIndices = workload.srcFaceIndices;
    const uint32_t* triangleVertices = &triangles[0][0];
    const uint16_t* worldIndices = workload.srcWorldIndices.data();
    uint16_t minWorld = draw.minWorldMatrix;
    uint16_t maxWorld = draw.maxWorldMatrix;
#pragma GCC unroll 6
    for (uint32_t i = 0; i < Count * 3; i++) {
        faceIndices.push_back(triangleVertices[i]);
        minWorld = std::min(minWorld, worldIndices[triangleVertices[i]]);
        maxWorld = std::max(maxWorld, worldIndices[triangleVertices[i]]);
    }
    draw.minWorldMatrix = minWorld;
    draw.maxWorldMatrix = maxWorld;
    growTexelBounds<Count>(workload, draw, triangles);

    const size_t held = workload.srcWorldIndices.size();
    if (workload.vertexStatus.size() != held) {
        refreshVertexStatus(workload);
    }
    const uint8_t* status = workload.vertexStatus.data();
    const float* screenPositions = workload.screenPositions.data();
    FramebufferPair& pair = workload.fbPairs.current();
    const FixedRect& scissor = rdp.scissor();
    draw.triangleCount += Count;
    if (scissor.isNull()) {
        return;
    }
    const ViewportRects& rects = viewportRects(scissor);
    if (!rects.areaInScissorNull) {
        mergeRect(pair.viewportArea, rectVector(rects.areaInScissor));
    }
    bool anyVisible = false;
    bool anyDrawn = false;
    __m128i drawnUnion = _mm_setzero_si128();
    const bool cull = (mode & cullBothMask) != 0;
    uint32_t anyStatus[Count];
    for (uint32_t t = 0; t < Count; t++) {
        anyStatus[t] = uint32_t(status[triangles[t][0]] | status[triangles[t][1]] | status[triangles[t][2]]);
    }
    if constexpr (Count == 2) {
        if ((anyStatus[0] | anyStatus[1]) == 0) {
            visiblePlainPair(triangles, screenPositions, cull, rects.clipAreaInScissor, rects.clipAreaInScissorNull,
                             anyVisible, anyDrawn, drawnUnion);
        } else {
            visibleTrianglesOneByOne<Count>(triangles, anyStatus, status, screenPositions, cull,
                                            rects.clipAreaInScissor, rects.clipAreaInScissorNull, anyVisible, anyDrawn,
                                            drawnUnion);
        }
    } else {
        visibleTrianglesOneByOne<Count>(triangles, anyStatus, status, screenPositions, cull, rects.clipAreaInScissor,
                                        rects.clipAreaInScissorNull, anyVisible, anyDrawn, drawnUnion);
    }
    // Merging is a union: the triangles' rectangles merge as one.
    mergePairAreas(pair, scissor, anyVisible, anyDrawn, drawnUnion, (otherMode().low & 0x20) != 0);
}

void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c, bool rawIndices) {
    const uint32_t entries[1][3] = {{a, b, c}};
    if (rawIndices) {
        drawTriangles<1, true>(entries);
    } else {
        drawTriangles<1, false>(entries);
    }
}

void RSP::drawIndexedTriPair(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
    const uint32_t entries[2][3] = {{a, b, c}, {d, e, f}};
    drawTriangles<2, false>(entries);
}

} // namespace Vexil
