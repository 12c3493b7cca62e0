// Runs of triangle pairs (the pair commands and drawIndexedTriPairs) recorded at once: the checks
// drawTriangles makes for each pair made once for the run where they hold for all, the face
// indices, world-matrix range and texel box of the run, and the framebuffer pair's areas from the
// screen boxes of its vertices. The results are those of drawing the pairs one by one.

#include "rsp_triangle_state.h"

namespace Vexil {

namespace {

// A run of pair commands that recordPairCommands did not take, its pairs drawn as
// drawIndexedTriPairs draws them: apart, so that the usual run keeps a small frame.
[[gnu::noinline]] void drawPairCommandsApart(RSP& rsp, const DisplayList* commands, uint32_t count) {
    uint32_t entries[RSP::MaxPairRun][6];
    const uint32_t decoded = std::min(count, RSP::MaxPairRun);
    for (uint32_t p = 0; p < decoded; p++) {
        for (uint32_t i = 0; i < 6; i++) {
            entries[p][i] = pairCommandEntry(commands[p], i);
        }
    }
    rsp.drawIndexedTriPairs(entries, decoded);
}

} // namespace

void RSP::drawIndexedTriPairs(const uint32_t (*entries)[6], uint32_t count) {
    uint32_t next = 0;
    while (next < count) {
        // A pair of the usual path settles the draw state as its own drawing would, and starts a run.
        if (settleForPair(entries[next])) {
            const uint32_t taken = recordSettledPairs(entries + next, count - next);
            if (taken != 0) {
                next += taken;
                continue;
            }
        }
        // Otherwise one pair the usual way settles the draw state (or finds that it cannot be settled).
        const uint32_t* pair = entries[next];
        drawIndexedTriPair(pair[0], pair[1], pair[2], pair[3], pair[4], pair[5]);
        next++;
        if (next < count) {
            next += recordSettledPairs(entries + next, count - next);
        }
    }
}

bool RSP::settleForPair(const uint32_t* flat) {
    // The checks drawTriangles makes before it records a pair the usual way.
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return false;
    }
    const uint32_t mode = geometryMode();
    if (cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) {
        return false;
    }
    if ((flat[0] | flat[1] | flat[2] | flat[3] | flat[4] | flat[5]) >= 64) {
        return false;
    }
    uint32_t mapped[6];
    uint64_t used = 0;
    if (mapPairEntries(flat, vertexIndices, mapped, used) >= target->srcWorldIndices.size()) {
        return false;
    }
    settleDrawState(*target);
    return true;
}

[[gnu::always_inline]] inline bool RSP::pairRunSettled(Workload& workload, uint32_t mode, uint8_t type) {
    // What recordTriangles checks before every triangle, once: nothing would close the draw call
    // or change its status, and the vertex status covers every vertex held.
    const RDP& rdp = *parentState.rdp;
    const DrawCall& draw = parentState.drawCall;
    return !(cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) && rdp.colorImageChanged == 0 &&
           rdp.depthImageChanged == 0 && parentState.drawStatusChanges == 0 && draw.textureOn == textureSettings.on &&
           draw.textureTile == textureSettings.tile && draw.textureLevels == textureSettings.levels &&
           workload.vertexStatus.size() == workload.srcWorldIndices.size() &&
           workload.fbPairs.current().matchesLastProjection(curViewProjIndex, ProjectionType(type));
}

void RSP::drawIndexedTriPairCommands(const DisplayList* commands, uint32_t count) {
    if (!recordPairCommands(commands, count)) {
        drawPairCommandsApart(*this, commands, count);
    }
}

[[gnu::always_inline]] inline bool RSP::recordPairCommands(const DisplayList* commands, uint32_t count) {
    // The checks settleForPair makes, for every pair of the run at once.
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty() || count > MaxPairRun) {
        return false;
    }
    Workload& workload = *target;
    const uint32_t mode = geometryMode();
    if (cullBothMask != 0 && (mode & cullBothMask) == cullBothMask) {
        return false;
    }
    // Through the vertex table: an unbroken range of entries that names consecutive vertices, as
    // a vertex load leaves them, moves by one offset, that of any entry the run uses, such as the
    // first: the entries are decoded with it added (modulo 2^32), read as if below 64 until every
    // one is known to be, with the OR of the commands' words and (where the CPU has AVX2) the bits
    // of the entries. An odd last command leaves a pair after the run, hence the spare pair.
    const uint32_t firstEntry = (commands[0].word0 >> 17) & 63;
    const uint32_t entryOffset = vertexIndices[firstEntry] - firstEntry;
    uint32_t triangles[MaxPairRun + 1][2][3];
    uint64_t used = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexRun = 0;
    const uint32_t anyBits = widePairRuns ? decodePairCommandsWide(commands, count, triangles, entryOffset,
                                                                   vertexIndices, used, firstVertex, vertexRun)
                                          : decodePairCommands(commands, count, triangles, entryOffset);
    // The top bit of every entry: bits 7, 15 and 23 of each word.
    if ((anyBits & 0x00808080u) != 0) {
        return false;
    }
    uint32_t* flatEntries = &triangles[0][0][0];
    const uint32_t entryCount = count * 6;
    if (!widePairRuns) {
        used = pairEntryBits(flatEntries, entryCount, entryOffset);
        consecutiveUsedVertices(vertexIndices, used, firstVertex, vertexRun);
    }
    uint32_t highest = 0;
    if (vertexRun != 0) {
        assert(entryOffset == firstVertex - uint32_t(std::countr_zero(used)));
        highest = firstVertex + vertexRun - 1;
    } else {
        for (uint32_t i = 0; i < entryCount; i++) {
            flatEntries[i] = vertexIndices[flatEntries[i] - entryOffset];
            highest = std::max(highest, flatEntries[i]);
        }
    }
    if (highest >= workload.srcWorldIndices.size()) {
        return false;
    }
    // The first pair settles the draw state as drawIndexedTriPairs would; a second settling finds
    // nothing left to do, so the usual path can still take the run when it is not settled now.
    // Settling applies the image changes, matches the projection, takes the texture settings and
    // updates the draw status: of what pairRunSettled asks (the cull bits were asked above) only
    // the vertex status may still lag behind the vertices held.
    [[maybe_unused]] const uint8_t type = settleDrawState(workload);
    assert(!(cullBothMask != 0 && (mode & cullBothMask) == cullBothMask));
    if (workload.vertexStatus.size() != workload.srcWorldIndices.size()) {
        return false;
    }
    assert(pairRunSettled(workload, mode, type));
    if (cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask) {
        for (uint32_t p = 0; p < count; p++) {
            std::swap(triangles[p][0][0], triangles[p][0][2]);
            std::swap(triangles[p][1][0], triangles[p][1][2]);
        }
    }
    recordMappedPairs(workload, mode, triangles, count, used, firstVertex, vertexRun);
    return true;
}

uint32_t RSP::recordSettledPairs(const uint32_t (*entries)[6], uint32_t count) {
    Workload* target = parentState.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return 0;
    }
    Workload& workload = *target;
    const uint32_t mode = geometryMode();
    const size_t held = workload.srcWorldIndices.size();
    if (!pairRunSettled(workload, mode, projectionType())) {
        return 0;
    }

    // The pairs drawTriangles takes through its usual path, as workload vertices, wound for the
    // back-face test.
    const bool reversed = cullFrontMask != 0 && (mode & cullBothMask) == cullFrontMask;
    uint32_t triangles[MaxPairRun][2][3];
    uint64_t used = 0;
    uint32_t taken = 0;
    for (; taken < count && taken < MaxPairRun; taken++) {
        const uint32_t* flat = entries[taken];
        if ((flat[0] | flat[1] | flat[2] | flat[3] | flat[4] | flat[5]) >= 64) {
            break;
        }
        uint32_t* triangleVertices = &triangles[taken][0][0];
        uint64_t pairUsed = 0;
        if (mapPairEntries(flat, vertexIndices, triangleVertices, pairUsed) >= held) {
            break;
        }
        used |= pairUsed;
        if (reversed) {
            std::swap(triangleVertices[0], triangleVertices[2]);
            std::swap(triangleVertices[3], triangleVertices[5]);
        }
    }
    if (taken != 0) {
        uint32_t firstVertex = 0;
        uint32_t vertexRun = 0;
        consecutiveUsedVertices(vertexIndices, used, firstVertex, vertexRun);
        recordMappedPairs(workload, mode, triangles, taken, used, firstVertex, vertexRun);
    }
    return taken;
}

[[gnu::always_inline]] inline void RSP::gatherMappedPairVertices(Workload& workload, uint64_t used,
                                                                 MappedPairRun& run) {
    DrawCall& draw = parentState.drawCall;
    const uint32_t firstVertex = run.firstVertex;
    const uint32_t vertexRun = run.vertexRun;
    const uint16_t* worldIndices = workload.srcWorldIndices.data();
    uint16_t minWorld = draw.minWorldMatrix;
    uint16_t maxWorld = draw.maxWorldMatrix;
    const uint8_t* status = workload.vertexStatus.data();
    // The texel box as growTexelBoundsOf folds it, the vertices in the same order: starting from
    // the infinities, the first vertex's coordinates win both comparisons.
    const float* texcoords = workload.srcTc.data();
    __m128 low = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 high = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    __m128 unordered = _mm_setzero_ps();
    uint32_t anyUsedStatus = 0;
    const float* screenPositions = workload.screenPositions.data();
    if (vertexRun != 0) {
        // The usual case after a vertex load: the vertices in blocks.
        if (widePairRuns && vertexRun >= WideVertexRunMinimum && vertexRun <= WideVertexRunMaximum) {
            VertexRunGather gather;
            gather.minWorld = minWorld;
            gather.maxWorld = maxWorld;
            run.screenRangeKnown = gatherVertexRunWide(status + firstVertex, worldIndices + firstVertex,
                                                       texcoords + size_t(firstVertex) * 2,
                                                       screenPositions + size_t(firstVertex) * 4, vertexRun, gather);
            low = gather.low;
            high = gather.high;
            unordered = gather.unordered;
            if (run.screenRangeKnown) {
                run.screenLow = gather.screenLow;
                run.screenHigh = gather.screenHigh;
            }
            anyUsedStatus = gather.anyStatus;
            minWorld = gather.minWorld;
            maxWorld = gather.maxWorld;
        } else {
            (widePairRuns ? gatherVertexRangeWide : gatherVertexRange)(status, worldIndices, texcoords, firstVertex,
                                                                       vertexRun, anyUsedStatus, minWorld, maxWorld,
                                                                       low, high, unordered);
        }
    } else {
        for (uint64_t usedEntries = used; usedEntries != 0; usedEntries &= usedEntries - 1) {
            const uint32_t vertex = vertexIndices[size_t(std::countr_zero(usedEntries))];
            anyUsedStatus |= status[vertex];
            minWorld = std::min(minWorld, worldIndices[vertex]);
            maxWorld = std::max(maxWorld, worldIndices[vertex]);
            const __m128 st = loadPair(&texcoords[size_t(vertex) * 2]);
            unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(st, st));
            low = _mm_min_ps(st, low);
            high = _mm_max_ps(st, high);
        }
    }
    run.anyUsedStatus = anyUsedStatus;
    draw.minWorldMatrix = minWorld;
    draw.maxWorldMatrix = maxWorld;
    // The vertices one by one only where a coordinate is NaN.
    uint32_t usedVertices[64]; // the first usedCount are written below, at least one
    usedVertices[0] = 0;
    uint32_t usedCount = 0;
    if ((_mm_movemask_ps(unordered) & 3) != 0) [[unlikely]] {
        for (uint64_t usedEntries = used; usedEntries != 0; usedEntries &= usedEntries - 1) {
            usedVertices[usedCount++] = vertexIndices[std::countr_zero(usedEntries)];
        }
    }
    growTexelBox(workload, draw, usedVertices, usedCount, low, high, unordered);
}

[[gnu::always_inline]] inline void RSP::mergePlainPairAreas(Workload& workload, FramebufferPair& pair,
                                                            const FixedRect& scissor, const ViewportRects& rects,
                                                            bool cull, MappedPairRun& run) {
    // Every pair has plain positions and the clip area is not null, the usual case.
    const float* screenPositions = workload.screenPositions.data();
    const bool depthWritten = (otherMode().low & 0x20) != 0;
    // Once the pair's areas hold the scissor and the box of every vertex of the run, which holds
    // every drawn triangle's, the pairs would change none of them.
    if (run.vertexRun != 0 && rectHolds(pair.scissorArea, rectVector(scissor))) {
        if (!run.screenRangeKnown) {
            (widePairRuns ? screenRangeOfWide : screenRangeOf)(screenPositions, run.firstVertex, run.vertexRun,
                                                               run.screenLow, run.screenHigh);
        }
        const __m128i box = edgedScreenBox(run.screenLow, run.screenHigh, rects.clipAreaInScissor);
        if (rectHolds(pair.drawColorArea, box) && (!depthWritten || rectHolds(pair.drawDepthArea, box))) {
            return;
        }
    }
    // The pairs' corners, in pairCornerAt's form.
    bool anyVisible = false;
    bool anyDrawn = false;
    __m128i drawnUnion = _mm_setzero_si128();
    uint32_t corners[MaxPairRun][2][3];
    cornerEntries(run.faceIndices, &corners[0][0][0], run.taken * 6);
    (widePairRuns ? gatherPlainPairsWide : gatherPlainPairs)(corners, run.taken, screenPositions, cull,
                                                             rects.clipAreaInScissor, anyVisible, anyDrawn, drawnUnion);
    mergePairAreas(pair, scissor, anyVisible, anyDrawn, drawnUnion, depthWritten);
}

[[gnu::always_inline]] inline void RSP::mergeMixedPairAreas(Workload& workload, FramebufferPair& pair,
                                                            const FixedRect& scissor, const ViewportRects& rects,
                                                            bool cull, const MappedPairRun& run) {
    // Pairs with plain positions gather their drawn triangles' edges lane by lane, without a
    // branch per triangle: the lowest lower edges and the highest upper edges, the first
    // triangles' in lanes 0 and 1, the second ones' in lanes 2 and 3.
    const auto* triangles = reinterpret_cast<const uint32_t(*)[2][3]>(run.faceIndices);
    const uint8_t* status = workload.vertexStatus.data();
    const float* screenPositions = workload.screenPositions.data();
    bool anyVisible = false;
    bool anyDrawn = false;
    __m128i drawnUnion = _mm_setzero_si128();
    const __m128i clipArea = rectVector(rects.clipAreaInScissor);
    const __m128i clipLows = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128i clipHighs = _mm_shuffle_epi32(clipArea, _MM_SHUFFLE(3, 2, 3, 2));
    __m128i gatheredLows = _mm_set1_epi32(INT32_MAX);
    __m128i gatheredHighs = _mm_set1_epi32(INT32_MIN);
    int gatheredAny = 0;
    for (uint32_t p = 0; p < run.taken; p++) {
        const uint32_t(&pairTriangles)[2][3] = triangles[p];
        // Without a status bit among all the vertices the run uses, every pair has plain positions.
        if (run.anyUsedStatus != 0) {
            const uint32_t anyStatus[2] = {
                uint32_t(status[pairTriangles[0][0]] | status[pairTriangles[0][1]] | status[pairTriangles[0][2]]),
                uint32_t(status[pairTriangles[1][0]] | status[pairTriangles[1][1]] | status[pairTriangles[1][2]])};
            if ((anyStatus[0] | anyStatus[1]) != 0) {
                visibleTrianglesOneByOne<2>(pairTriangles, anyStatus, status, screenPositions, cull,
                                            rects.clipAreaInScissor, rects.clipAreaInScissorNull, anyVisible, anyDrawn,
                                            drawnUnion);
                continue;
            }
        }
        const __m128 p0 = pairCorner(pairTriangles, screenPositions, 0);
        const __m128 p1 = pairCorner(pairTriangles, screenPositions, 1);
        const __m128 p2 = pairCorner(pairTriangles, screenPositions, 2);
        // Every lane of a visible triangle set.
        __m128i visible = _mm_set1_epi32(-1);
        if (cull) {
            const __m128 facing = _mm_cmpge_ps(pairCross(p0, p1, p2), _mm_setzero_ps());
            visible = _mm_shuffle_epi32(_mm_castps_si128(facing), _MM_SHUFFLE(2, 2, 0, 0));
        }
        if (_mm_movemask_epi8(visible) == 0) {
            continue;
        }
        anyVisible = true;
        if (rects.clipAreaInScissorNull) {
            continue;
        }
        __m128i lowEdges;
        __m128i highEdges;
        screenEdges(p0, p1, p2, lowEdges, highEdges);
        const __m128i lows = pickWhere(_mm_cmpgt_epi32(lowEdges, clipLows), lowEdges, clipLows);
        const __m128i highs = pickWhere(_mm_cmplt_epi32(highEdges, clipHighs), highEdges, clipHighs);
        // A triangle is drawn when it is visible and neither of its lanes is empty.
        const __m128i empty = _mm_cmplt_epi32(highs, lows);
        const __m128i drawn =
            _mm_andnot_si128(_mm_or_si128(empty, _mm_shuffle_epi32(empty, _MM_SHUFFLE(2, 3, 0, 1))), visible);
        gatheredAny |= _mm_movemask_epi8(drawn);
        gatheredLows = pickWhere(_mm_and_si128(drawn, _mm_cmplt_epi32(lows, gatheredLows)), lows, gatheredLows);
        gatheredHighs = pickWhere(_mm_and_si128(drawn, _mm_cmpgt_epi32(highs, gatheredHighs)), highs, gatheredHighs);
    }
    if (gatheredAny != 0) {
        // The lanes of a half that drew nothing still hold the extremes, which lose both comparisons.
        const __m128i secondLows = _mm_shuffle_epi32(gatheredLows, _MM_SHUFFLE(3, 2, 3, 2));
        const __m128i secondHighs = _mm_shuffle_epi32(gatheredHighs, _MM_SHUFFLE(3, 2, 3, 2));
        const __m128i unionLows = pickWhere(_mm_cmplt_epi32(secondLows, gatheredLows), secondLows, gatheredLows);
        const __m128i unionHighs = pickWhere(_mm_cmpgt_epi32(secondHighs, gatheredHighs), secondHighs, gatheredHighs);
        const __m128i gathered = _mm_unpacklo_epi64(unionLows, unionHighs);
        drawnUnion = anyDrawn ? mergedRects(drawnUnion, gathered) : gathered;
        anyDrawn = true;
    }
    mergePairAreas(pair, scissor, anyVisible, anyDrawn, drawnUnion, (otherMode().low & 0x20) != 0);
}

void RSP::recordMappedPairs(Workload& workload, uint32_t mode, const uint32_t (*pairs)[2][3], uint32_t taken,
                            uint64_t used, uint32_t firstVertex, uint32_t vertexRun) {
    usedVertexBits[0] |= used;

    // Face indices at once. The world-matrix range and the texel box depend only on which
    // vertices the pairs name, not on how often or in which order: each vertex is taken once,
    // through the entries the pairs use.
    const uint32_t* flatPairs = &pairs[0][0][0];
    std::vector<uint32_t>& faceIndices = workload.srcFaceIndices;
    const size_t firstIndex = faceIndices.size();
    faceIndices.insert(faceIndices.end(), flatPairs, flatPairs + taken * 6);
    MappedPairRun run;
    run.faceIndices = faceIndices.data() + firstIndex;
    run.taken = taken;
    run.firstVertex = firstVertex;
    run.vertexRun = vertexRun;
    gatherMappedPairVertices(workload, used, run);
    parentState.drawCall.triangleCount += 2 * taken;

    // The areas: merging is a union, so the pairs' rectangles merge as one.
    const FixedRect& scissor = parentState.rdp->scissor();
    if (scissor.isNull()) {
        return;
    }
    const ViewportRects& rects = viewportRects(scissor);
    FramebufferPair& pair = workload.fbPairs.current();
    if (!rects.areaInScissorNull) {
        mergeRect(pair.viewportArea, rectVector(rects.areaInScissor));
    }
    const bool cull = (mode & cullBothMask) != 0;
    // Twice a vertex held fits the corners' 32 bits.
    if (run.anyUsedStatus == 0 && !rects.clipAreaInScissorNull &&
        workload.srcWorldIndices.size() <= (size_t(1) << 31)) {
        mergePlainPairAreas(workload, pair, scissor, rects, cull, run);
    } else {
        mergeMixedPairAreas(workload, pair, scissor, rects, cull, run);
    }
}

} // namespace Vexil
