// Rectangles and raw triangles. A rectangle is recorded as a unit quad of six vertices plus the
// draw call's rectangle, which the frame side maps the quad onto, so appending one copies two
// constant arrays and computes only its texture coordinates. Before that its edges are aligned
// (the extension's origins and offsets, or the automatic alignment), its lower-right edge is
// snapped to a scissor edge it misses by a pixel, and the framebuffer pair's areas grow by what
// it covers. Raw triangles arrive already in screen space.
//
// The texel bounds of a draw call's tiles record the lowest and highest texel it samples, for the
// texture side's choice of what to decode.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <iterator>
#include <optional>

#include "vexil/rdp.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

constexpr uint32_t CopyOrFillBit = 1u << 21; // other-mode high: copy or fill cycle
constexpr uint32_t DepthUpdateBit = 0x20;    // other-mode low: Z update
constexpr uint32_t CopyCycle = 2;

// The unit quad: two triangles over (-1, 1) to (1, -1).
constexpr float QuadPositions[24] = {-1.0f, 1.0f,  0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, -1.0f, -1.0f, 0.0f, 1.0f,
                                     1.0f,  -1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, -1.0f, -1.0f, 0.0f, 1.0f};
constexpr float QuadColors[24] = {};

int32_t saturate(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// The rectangle of four edges, each saturated to the 32-bit range; edges that already lie in it
// (as nearly always) are taken with one test for all four.
[[gnu::always_inline]] inline FixedRect saturatedRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    const auto outside = [](int64_t value) { return uint64_t(value - INT32_MIN) >> 32; };
    if ((outside(left) | outside(top) | outside(right) | outside(bottom)) == 0) [[likely]] {
        return FixedRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
    }
    return FixedRect(saturate(left), saturate(top), saturate(right), saturate(bottom));
}

// The overlap of a rectangle with a scissor, in one register: the larger left and top edges and the
// smaller right and bottom ones (equal edges are the same value either way), and whether it is
// the rectangle itself.
struct ScissorOverlap {
    FixedRect rect;
    bool whole;
};

[[gnu::always_inline]] inline ScissorOverlap overlapWithScissor(const FixedRect& scissor, const FixedRect& rect) {
    const __m128i edges = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&scissor));
    const __m128i own = _mm_setr_epi32(rect.ulx, rect.uly, rect.lrx, rect.lry);
    const __m128i takeOwn = _mm_xor_si128(_mm_cmpgt_epi32(edges, own), _mm_setr_epi32(-1, -1, 0, 0));
    const __m128i overlap = _mm_or_si128(_mm_and_si128(takeOwn, own), _mm_andnot_si128(takeOwn, edges));
    ScissorOverlap result;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&result.rect), overlap);
    result.whole = _mm_movemask_epi8(_mm_cmpeq_epi32(overlap, own)) == 0xFFFF;
    return result;
}

// Truncation toward zero of a finite value, saturated to the 32-bit range.
int32_t truncateToInt(float value) { return int32_t(std::clamp(double(value), -2147483648.0, 2147483647.0)); }

// (start x 128 + span x step x 4) >> 7 in the rasteriser's 32-bit arithmetic, over 32.
float texelAfter(int32_t start, int32_t span, int32_t step) {
    const int32_t fixed = int32_t(uint32_t(int64_t(start) * 128 + int64_t(span) * step * 4));
    return float(fixed >> 7) / 32.0f;
}

// RDP::extendTileCoordRange for a draw with tiles in a workload, inline in the rectangle.
[[gnu::always_inline]] inline void growTileBounds(Workload& workload, const DrawCall& draw, float minS, float minT,
                                                  float maxS, float maxT) {
    // The four edges in one register: the lower ones truncated toward zero, the upper ones rounded
    // up (the truncation plus one where it lies below), each saturated to the 32-bit range. The
    // conversion's out-of-range value is already the lowest integer, which only values from 2^31
    // up must not keep.
    const __m128 edges = _mm_setr_ps(minS, minT, maxS, maxT);
    if (_mm_movemask_ps(_mm_cmpunord_ps(edges, edges)) != 0) {
        return;
    }
    const __m128i truncated = _mm_cvttps_epi32(edges);
    const __m128i below =
        _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(truncated), edges)), _mm_setr_epi32(0, 0, -1, -1));
    const __m128i tooHigh = _mm_castps_si128(_mm_cmpge_ps(edges, _mm_set1_ps(2147483648.0f)));
    const __m128i rounded = _mm_or_si128(_mm_and_si128(tooHigh, _mm_set1_epi32(INT32_MAX)),
                                         _mm_andnot_si128(tooHigh, _mm_sub_epi32(truncated, below)));
    // A record's four bounds in one register: the new edge replaces a lower bound above it and an
    // upper bound not above it (equal bounds are the same value either way).
    const __m128i upperLanes = _mm_setr_epi32(0, 0, -1, -1);
    const size_t end = std::min<size_t>(size_t(draw.tileIndex) + draw.tileCount, workload.textureTiles.size());
    for (size_t i = draw.tileIndex; i < end; i++) {
        auto* bounds = reinterpret_cast<__m128i*>(&workload.textureTiles[i].minS);
        const __m128i current = _mm_loadu_si128(bounds);
        const __m128i replace = _mm_xor_si128(_mm_cmpgt_epi32(current, rounded), upperLanes);
        _mm_storeu_si128(bounds, _mm_or_si128(_mm_and_si128(replace, rounded), _mm_andnot_si128(replace, current)));
    }
}

// What a rectangle appends besides its draw record, worked out before the draw call is closed so
// that little stays live across the calls that close and open it: the quad's texture coordinates
// and the texel box its tiles grow by (none when the scissor leaves nothing of it).
struct RectTexels {
    float texcoords[12];
    float box[4]; // lowest s and t, highest s and t
    bool boxed = false;
};

// Texture coordinates across the rectangle's whole pixels; a flipped rectangle steps s down and t
// across. `inside` is the part within the scissor (the rectangle itself when the scissor is off
// or holds it), null when nothing of it is inside.
[[gnu::always_inline]] inline void rectTexels(const FixedRect& rect, const FixedRect& inside, bool whole, int16_t s,
                                              int16_t t, int16_t dsdx, int16_t dtdy, bool flip, RectTexels& out) {
    const int32_t widthPixels = rect.width(true, true);
    const int32_t heightPixels = rect.height(true, true);
    const int32_t spanS = flip ? heightPixels : widthPixels;
    const int32_t spanT = flip ? widthPixels : heightPixels;
    const float tOffset = (rect.uly & 3) != 0 ? float(dtdy >> 5) / 32.0f : 0.0f;
    const float sStart = float(s) / 32.0f;
    const float tStart = float(t) / 32.0f + tOffset;
    const float sEnd = texelAfter(s, spanS, dsdx);
    const float tEnd = texelAfter(t, spanT, dtdy) + tOffset;
    const float cornerA[2] = {flip ? sStart : sEnd, flip ? tEnd : tStart};
    const float cornerB[2] = {flip ? sEnd : sStart, flip ? tStart : tEnd};
    const float texcoords[12] = {sStart, tStart, cornerA[0], cornerA[1], cornerB[0], cornerB[1],
                                 sEnd,   tEnd,   cornerA[0], cornerA[1], cornerB[0], cornerB[1]};
    std::memcpy(out.texcoords, texcoords, sizeof(texcoords));
    // Two corners grow the tile records as their box does (the texel edges keep order; no
    // coordinate here is NaN).
    if (whole) {
        out.box[0] = std::min(sStart, sEnd);
        out.box[1] = std::min(tStart, tEnd);
        out.box[2] = std::max(sStart, sEnd);
        out.box[3] = std::max(tStart, tEnd);
        out.boxed = true;
        return;
    }
    // Only the part inside the scissor is sampled.
    if (inside.isNull()) {
        out.boxed = false;
        return;
    }
    const int32_t dL = inside.left(true) - rect.left(true);
    const int32_t dT = inside.top(true) - rect.top(true);
    const int32_t dR = inside.right(true) - rect.left(true);
    const int32_t dB = inside.bottom(true) - rect.top(true);
    const int32_t sLow = flip ? dT : dL;
    const int32_t sHigh = flip ? dB : dR;
    const int32_t tLow = flip ? dL : dT;
    const int32_t tHigh = flip ? dR : dB;
    const float cutS[2] = {texelAfter(s, sLow, dsdx), texelAfter(s, sHigh, dsdx)};
    const float cutT[2] = {texelAfter(t, tLow, dtdy) + tOffset, texelAfter(t, tHigh, dtdy) + tOffset};
    out.box[0] = std::min(cutS[0], cutS[1]);
    out.box[1] = std::min(cutT[0], cutT[1]);
    out.box[2] = std::max(cutS[0], cutS[1]);
    out.box[3] = std::max(cutT[0], cutT[1]);
    out.boxed = true;
}

// The core of every rectangle, inline in the plain texture rectangle (the one a frame draws most)
// and in RDP::drawRect for the others.
[[gnu::always_inline]] inline void drawRectBody(RDP& rdp, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s,
                                                int16_t t, int16_t dsdx, int16_t dtdy, bool flip,
                                                const RectAlignment& alignment) {
    Workload* target = rdp.state.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return;
    }
    Workload& workload = *target;
    // Without automatic alignment the rectangle keeps the one it came with (and builds no other).
    std::optional<RectAlignment> automatic;
    const RectAlignment& aligned =
        rdp.rectAutoAlignment != 0 ? automatic.emplace(rdp.autoAlignRect(ulx, uly, lrx, lry, alignment)) : alignment;
    if ((rdp.otherMode.high & CopyOrFillBit) != 0) {
        ulx &= ~3;
        uly &= ~3;
    }
    int64_t left = int64_t(ulx) + aligned.leftOffset;
    const int64_t top = int64_t(uly) + aligned.topOffset;
    int64_t right = int64_t(lrx) + aligned.rightOffset;
    int64_t bottom = int64_t(lry) + aligned.bottomOffset;

    // A rectangle that misses the scissor's lower-right edge by about a pixel was meant to reach it.
    const FixedRect scissorRect = rdp.scissor();
    const bool scissored = !scissorRect.isNull();
    const EnhancementConfiguration* enhancements = rdp.state.context.enhancementConfiguration;
    if (scissored && (enhancements == nullptr || enhancements->fixRectLR)) {
        if (std::llabs(right - scissorRect.lrx) < 5 && left < scissorRect.lrx) {
            right = scissorRect.lrx;
        }
        if (std::llabs(bottom - scissorRect.lry) < 5 && top < scissorRect.lry) {
            bottom = scissorRect.lry;
        }
    }
    const auto originShift = [&rdp](uint16_t origin) {
        return origin < NoOrigin ? int64_t((uint32_t(rdp.colorImage.width) * origin) >> 8) : int64_t(0);
    };
    left += originShift(aligned.leftOrigin);
    right += originShift(aligned.rightOrigin);
    const FixedRect rect = saturatedRect(left, top, right, bottom);
    if (rect.isEmpty()) {
        return;
    }
    // A rectangle that is not empty is not null either, so its overlap with a scissor that is on
    // needs no null checks; the scissor holds it when the overlap is the rectangle itself.
    FixedRect covered = rect;
    bool whole = true;
    if (scissored) {
        const ScissorOverlap overlap = overlapWithScissor(scissorRect, rect);
        covered = overlap.rect;
        whole = overlap.whole;
    }
    RectTexels texels;
    rectTexels(rect, covered, whole, s, t, dsdx, dtdy, flip, texels);
    const uint16_t leftOrigin = aligned.leftOrigin;
    const uint16_t rightOrigin = aligned.rightOrigin;

    if (rdp.colorImageChanged != 0 || rdp.depthImageChanged != 0) {
        rdp.applyImageChanges();
    }
    rdp.state.flushDrawCall();
    FramebufferPair& pair = workload.fbPairs.current();
    if (!pair.matchesLastProjection(0, ProjectionType::Rectangle)) {
        pair.appendProjection(0, ProjectionType::Rectangle);
    }
    if (scissored) {
        pair.mergeScissor(scissorRect);
        if (!covered.isNull()) {
            pair.drawColorArea.merge(covered);
            if ((rdp.otherMode.low & DepthUpdateBit) != 0) {
                pair.drawDepthArea.merge(covered);
            }
        }
    }

    // The draw call was closed above and nothing since adds to it: a change needs no second flush
    // (checkDrawCallChanges would find no triangles to close).
    const bool changed = rdp.state.drawStatusChanges != 0;
    DrawCall& draw = rdp.state.drawCall;
    draw.minWorldMatrix = 0;
    draw.maxWorldMatrix = 0;
    draw.rect = rect;
    draw.rectDsdx = dsdx;
    draw.rectDtdy = dtdy;
    draw.rectLeftOrigin = leftOrigin;
    draw.rectRightOrigin = rightOrigin;
    draw.rectFlag = rdp.rectFlag;
    if (changed) {
        rdp.state.updateDrawStatus();
    }

    // The arrays grow without filling; the quad's six vertices are written in place.
    const size_t firstPosition = workload.rdpPositions.size();
    const size_t firstTexcoord = workload.rdpTexCoords.size();
    const size_t firstColor = workload.rdpColors.size();
    workload.rdpPositions.resize(firstPosition + std::size(QuadPositions));
    workload.rdpTexCoords.resize(firstTexcoord + std::size(texels.texcoords));
    workload.rdpColors.resize(firstColor + std::size(QuadColors));
    std::memcpy(workload.rdpPositions.data() + firstPosition, QuadPositions, sizeof(QuadPositions));
    std::memcpy(workload.rdpTexCoords.data() + firstTexcoord, texels.texcoords, sizeof(texels.texcoords));
    std::memcpy(workload.rdpColors.data() + firstColor, QuadColors, sizeof(QuadColors));
    draw.triangleCount += 2;

    if (draw.tileCount != 0 && texels.boxed) {
        growTileBounds(workload, draw, texels.box[0], texels.box[1], texels.box[2], texels.box[3]);
    }
}

// The texture rectangle's own part, one body for both forms, inline in each; the plain form takes
// the rectangle's core inline too, so the command's handler makes one call for all of it.
template <bool InlineCore>
[[gnu::always_inline]] inline void drawRectWithTexture(RDP& rdp, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                                                       uint8_t tile, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                                                       bool flip, const RectAlignment& alignment) {
    DrawCall& draw = rdp.state.drawCall;
    if (draw.textureOn != 1 || draw.textureTile != tile || draw.textureLevels != 1) {
        // The open draw call closes with its own texture fields before they change.
        rdp.state.flushDrawCall();
        draw.textureOn = 1;
        draw.textureTile = tile;
        draw.textureLevels = 1;
        rdp.state.markChange(DrawAttribute::Texture);
    }
    // A copy cycle steps four texels per pixel step.
    const bool copy = ((rdp.otherMode.high >> 20) & 3) == CopyCycle;
    const int32_t inclusive = copy ? 3 : 0;
    const int16_t step = copy ? int16_t(dsdx >> 2) : dsdx;
    if constexpr (InlineCore) {
        drawRectBody(rdp, ulx, uly, lrx | inclusive, lry | inclusive, s, t, step, dtdy, flip, alignment);
    } else {
        rdp.drawRect(ulx, uly, lrx | inclusive, lry | inclusive, s, t, step, dtdy, flip, alignment);
    }
}

} // namespace

void RDP::fillRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    fillRectAligned(ulx, uly, lrx, lry, rectAlignment);
}

void RDP::fillRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, const RectAlignment& alignment) {
    if (lrx < ulx || lry < uly) {
        return;
    }
    if ((otherMode.high & CopyOrFillBit) != 0) {
        // Copy and fill cycles draw the lower-right pixel too.
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::textureRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                      int16_t dsdx, int16_t dtdy, bool flip) {
    drawRectWithTexture<true>(*this, ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlignment);
}

void RDP::textureRectAligned(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, uint8_t tile, int16_t s, int16_t t,
                             int16_t dsdx, int16_t dtdy, bool flip, const RectAlignment& alignment) {
    drawRectWithTexture<false>(*this, ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, alignment);
}

RectAlignment RDP::autoAlignRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                                 const RectAlignment& alignment) const {
    const int64_t width = colorImage.width;
    if (rectAutoAlignment == 0 || alignment.leftOrigin != NoOrigin || alignment.rightOrigin != NoOrigin || width == 0 ||
        !(ulx > 0 || int64_t(lrx) + 4 < 4 * width)) {
        return alignment;
    }
    // Thresholds of a 4:3 image, whose height in 10.2 units is 3W.
    const int64_t widthUnits = 4 * width;
    RectAlignment result = alignment;
    enum class Anchor { Left, Right, None } anchor = Anchor::None;
    if (2 * (int64_t(lrx) - ulx) >= widthUnits) {
        result.leftOrigin = 0;
        result.rightOrigin = 0x400;
        result.rightOffset = saturate(int64_t(result.rightOffset) - widthUnits);
        return result;
    }
    const int64_t cx = (int64_t(ulx) + lrx) / 2;
    const int64_t cy = (int64_t(uly) + lry) / 2;
    if (cy < (3 * width) >> 2) {
        anchor = cx < 2 * width ? Anchor::Left : Anchor::Right;
    } else if (cy < width) {
        if (cx < (12 * width) / 10) {
            anchor = Anchor::Left;
        } else if (cx > (28 * width) / 10) {
            anchor = Anchor::Right;
        }
    } else if (cy > (9 * width) >> 2) {
        anchor = cx < (24 * width) / 10 ? Anchor::Left : Anchor::Right;
    }
    switch (anchor) {
    case Anchor::Left:
        result.leftOrigin = 0;
        result.rightOrigin = 0;
        break;
    case Anchor::Right:
        result.leftOrigin = 0x400;
        result.rightOrigin = 0x400;
        result.leftOffset = saturate(int64_t(result.leftOffset) - widthUnits);
        result.rightOffset = saturate(int64_t(result.rightOffset) - widthUnits);
        break;
    case Anchor::None:
        result.leftOrigin = NoOrigin;
        result.rightOrigin = NoOrigin;
        break;
    }
    return result;
}

void RDP::drawRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int16_t s, int16_t t, int16_t dsdx, int16_t dtdy,
                   bool flip, const RectAlignment& alignment) {
    drawRectBody(*this, ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

void RDP::drawTriangles(uint32_t count, const float* positions, const float* texcoords, const float* colors,
                        uint8_t tile, uint8_t levels) {
    Workload* target = state.currentWorkload();
    if (target == nullptr || target->fbPairs.pairs.empty()) {
        return;
    }
    Workload& workload = *target;
    DrawCall& draw = state.drawCall;
    const uint8_t levelCount = uint8_t(levels + 1);
    if (draw.textureOn != 1 || draw.textureTile != tile || draw.textureLevels != levelCount) {
        state.flushDrawCall();
        draw.textureOn = 1;
        draw.textureTile = tile;
        draw.textureLevels = levelCount;
        state.markChange(DrawAttribute::Texture);
    }
    applyImageChanges();
    FramebufferPair& pair = workload.fbPairs.current();
    if (!pair.matchesLastProjection(0, ProjectionType::Triangle)) {
        state.flushDrawCall();
        pair.appendProjection(0, ProjectionType::Triangle);
    }
    const bool changed = state.checkDrawCallChanges();
    draw.minWorldMatrix = 0;
    draw.maxWorldMatrix = 0;
    if (changed) {
        state.updateDrawStatus();
    }
    const size_t vertexCount = size_t(count) * 3;
    workload.rdpPositions.insert(workload.rdpPositions.end(), positions, positions + vertexCount * 4);
    workload.rdpTexCoords.insert(workload.rdpTexCoords.end(), texcoords, texcoords + vertexCount * 2);
    workload.rdpColors.insert(workload.rdpColors.end(), colors, colors + vertexCount * 4);
    draw.triangleCount += count;

    const FixedRect scissorRect = scissor();
    if (scissorRect.isNull()) {
        return;
    }
    pair.mergeScissor(scissorRect);
    FixedRect bounds;
    for (size_t v = 0; v < vertexCount; v++) {
        const float x = positions[v * 4];
        const float y = positions[v * 4 + 1];
        if (std::isnan(x) || std::isnan(y)) {
            continue;
        }
        bounds.ulx = std::min(bounds.ulx, truncateToInt(x * 4.0f));
        bounds.uly = std::min(bounds.uly, truncateToInt(y * 4.0f));
        bounds.lrx = std::max(bounds.lrx, truncateToInt(std::ceil(x) * 4.0f));
        bounds.lry = std::max(bounds.lry, truncateToInt(std::ceil(y) * 4.0f));
    }
    const FixedRect covered = scissorRect.intersection(bounds);
    if (!covered.isNull()) {
        pair.drawColorArea.merge(covered);
        if ((otherMode.low & DepthUpdateBit) != 0) {
            pair.drawDepthArea.merge(covered);
        }
    }
}

void RDP::extendTileCoordBounds(float s, float t) { mergeTexel(s, t); }

void RDP::mergeTexel(float s, float t) { extendTileCoordRange(s, t, s, t); }

void RDP::extendTileCoordRange(float minS, float minT, float maxS, float maxT) {
    const DrawCall& draw = state.drawCall;
    Workload* workload = state.currentWorkload();
    if (draw.tileCount == 0 || workload == nullptr) {
        return;
    }
    growTileBounds(*workload, draw, minS, minT, maxS, maxT);
}

} // namespace Vexil
