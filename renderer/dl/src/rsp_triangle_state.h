#pragma once
// The RSP's steps that single triangles (rsp_triangles.cpp) and runs of pairs
// (rsp_pair_recording.cpp) both take, inline in each: the draw state settled before recording, the
// viewport's rectangles within the scissor, and the growth of the tile records by a texel box.

#include "rsp_triangle_geometry.h"

namespace Vexil {

[[gnu::always_inline]] inline const RSP::ViewportRects& RSP::viewportRects(const FixedRect& scissor) {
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

[[gnu::always_inline]] inline void RSP::growTexelBoundsOf(Workload& workload, DrawCall& draw,
                                                          const uint32_t* flatVertices, uint32_t vertexCount) {
    // The vertices' box of texture coordinates, vertices with a NaN coordinate left out: growing
    // the tile records by it is the same as growing them by each vertex, since the texel edges
    // keep order. The minimum and maximum
    // instructions return their second operand on equal values, as std::min and std::max return
    // their first, so with the operands swapped they give the box of the one-by-one fold; the fold
    // keeps the vertices' order, which decides between zeros of either sign.
    const float* texcoords = workload.srcTc.data();
    __m128 low = loadPair(&texcoords[size_t(flatVertices[0]) * 2]);
    __m128 high = low;
    __m128 unordered = _mm_cmpunord_ps(low, low);
#pragma GCC unroll 6
    for (uint32_t i = 1; i < vertexCount; i++) {
        const __m128 st = loadPair(&texcoords[size_t(flatVertices[i]) * 2]);
        unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(st, st));
        low = _mm_min_ps(st, low);
        high = _mm_max_ps(st, high);
    }
    growTexelBox(workload, draw, flatVertices, vertexCount, low, high, unordered);
}

[[gnu::always_inline]] inline void RSP::growTexelBox(Workload& workload, DrawCall& draw, const uint32_t* flatVertices,
                                                     uint32_t vertexCount, __m128 low, __m128 high, __m128 unordered) {
    const float* texcoords = workload.srcTc.data();
    if ((_mm_movemask_ps(unordered) & 3) != 0) [[unlikely]] {
        float minS = std::numeric_limits<float>::infinity();
        float minT = minS;
        float maxS = -minS;
        float maxT = -minS;
        for (uint32_t i = 0; i < vertexCount; i++) {
            const float s = texcoords[size_t(flatVertices[i]) * 2];
            const float tc = texcoords[size_t(flatVertices[i]) * 2 + 1];
            if (!std::isnan(s) && !std::isnan(tc)) {
                minS = std::min(minS, s);
                minT = std::min(minT, tc);
                maxS = std::max(maxS, s);
                maxT = std::max(maxT, tc);
            }
        }
        if (!(minS <= maxS)) {
            return;
        }
        low = _mm_setr_ps(minS, minT, 0.0f, 0.0f);
        high = _mm_setr_ps(maxS, maxT, 0.0f, 0.0f);
    }
    // The tile records already hold every box grown into them since they were made: a box inside
    // that union would change nothing.
    TexelCover& cover = texelCover;
    if (cover.epoch != parentState.textureTileEpoch || cover.workload != &workload) [[unlikely]] {
        cover = TexelCover();
        cover.epoch = parentState.textureTileEpoch;
        cover.workload = &workload;
    }
    const __m128 coverLow = loadPair(&cover.minS);
    const __m128 coverHigh = loadPair(&cover.maxS);
    if ((_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(low, coverLow), _mm_cmpgt_ps(high, coverHigh))) & 3) == 0) {
        return;
    }
    // RDP::extendTileCoordRange for a box without NaN, kept inline.
    const __m128i edges = texelEdges(low, high);
    const size_t end = std::min<size_t>(size_t(draw.tileIndex) + draw.tileCount, workload.textureTiles.size());
    for (size_t i = draw.tileIndex; i < end; i++) {
        static_assert(offsetof(TextureTile, minT) == offsetof(TextureTile, minS) + 4 &&
                      offsetof(TextureTile, maxS) == offsetof(TextureTile, minS) + 8 &&
                      offsetof(TextureTile, maxT) == offsetof(TextureTile, minS) + 12);
        mergeRect(*reinterpret_cast<FixedRect*>(&workload.textureTiles[i].minS), edges);
    }
    storePair(&cover.minS, _mm_min_ps(low, coverLow));
    storePair(&cover.maxS, _mm_max_ps(high, coverHigh));
}

[[gnu::always_inline]] inline uint8_t RSP::settleDrawState(Workload& workload) {
    RDP& rdp = *parentState.rdp;
    if (rdp.colorImageChanged != 0 || rdp.depthImageChanged != 0) {
        rdp.applyImageChanges();
    }
    const uint8_t type = projectionType();
    FramebufferPair& pair = workload.fbPairs.current();
    if (!pair.matchesLastProjection(curViewProjIndex, ProjectionType(type))) {
        parentState.flushDrawCall();
        if ((projGroupChanged | projectionChanged | viewportChanged) == 0 && !workload.fbPairs.pairs.empty()) {
            // prepareDrawCall with no transform to push: the projection is only registered.
            curProjectionIndex = int32_t(pair.appendProjection(curViewProjIndex, ProjectionType(type)));
        } else {
            prepareDrawCall(type);
        }
    }
    DrawCall& draw = parentState.drawCall;
    if (draw.textureOn != textureSettings.on || draw.textureTile != textureSettings.tile ||
        draw.textureLevels != textureSettings.levels) {
        // The open draw call closes with its own texture fields before they change.
        parentState.flushDrawCall();
        draw.textureOn = textureSettings.on;
        draw.textureTile = textureSettings.tile;
        draw.textureLevels = textureSettings.levels;
        parentState.markChange(DrawAttribute::Texture);
    }
    if (parentState.drawStatusChanges != 0 && parentState.checkDrawCallChanges()) {
        parentState.updateDrawStatus();
    }
    return type;
}

} // namespace Vexil
