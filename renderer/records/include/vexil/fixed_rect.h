#pragma once
// The renderer's rectangle: scissors, rectangle draws, the draw areas of framebuffer pairs and the
// areas of projections, all in the rasteriser's 10.2 fixed-point screen coordinates (four units per
// pixel). Right and bottom are exclusive for ordinary draws; fill and copy cycles make them
// inclusive by setting their two fraction bits.
//
// The null rectangle (left and top at the largest value, right and bottom at the smallest) is the
// neutral element of merge and the result of a failed intersection; a default-constructed rectangle
// is null. Pure value type, any thread.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace Vexil {

struct FixedRect {
    static constexpr int32_t NullLow = INT32_MAX;  // left and top of the null rectangle
    static constexpr int32_t NullHigh = INT32_MIN; // right and bottom of the null rectangle

    int32_t ulx = NullLow;  // left
    int32_t uly = NullLow;  // top
    int32_t lrx = NullHigh; // right
    int32_t lry = NullHigh; // bottom

    constexpr FixedRect() = default;
    constexpr FixedRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
        : ulx(left), uly(top), lrx(right), lry(bottom) {}

    void reset() { *this = FixedRect(); }
    // The second form of reset: also hands back the null value.
    FixedRect resetCopy() {
        reset();
        return *this;
    }

    // Covers no area (a null rectangle is also empty).
    bool isEmpty() const { return uly >= lry || ulx >= lrx; }
    // Inverted, which includes the null rectangle.
    bool isNull() const { return lrx < ulx || lry < uly; }

    // Grows this rectangle to the union with other; merging the null rectangle changes nothing.
    // Inline, as the following: every triangle of a frame grows its pair's areas through them.
    // The four edges in one register: the other's edge replaces a left or top edge above it and a
    // right or bottom edge not above it (equal edges are the same value either way).
    void merge(const FixedRect& other) {
        const __m128i mine = _mm_loadu_si128(reinterpret_cast<const __m128i*>(this));
        const __m128i theirs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&other));
        const __m128i takeTheirs = _mm_xor_si128(_mm_cmpgt_epi32(mine, theirs), _mm_setr_epi32(0, 0, -1, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(this),
                         _mm_or_si128(_mm_and_si128(takeTheirs, theirs), _mm_andnot_si128(takeTheirs, mine)));
    }
    // The overlap of two rectangles, itself inverted when they do not overlap; the null rectangle
    // when either is inverted.
    FixedRect intersection(const FixedRect& other) const {
        if (isNull() || other.isNull()) {
            return FixedRect();
        }
        return FixedRect(ulx > other.ulx ? ulx : other.ulx, uly > other.uly ? uly : other.uly,
                         lrx < other.lrx ? lrx : other.lrx, lry < other.lry ? lry : other.lry);
    }
    // No null check: every rectangle contains the null rectangle.
    bool contains(const FixedRect& other) const {
        return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
    }
    // All four edges inclusive; false for a null rectangle.
    bool containsPoint(int32_t x, int32_t y) const;

    // An edge in whole pixels, rounded down, or up when roundUp is set.
    int32_t left(bool roundUp) const { return toPixels(ulx, roundUp); }
    int32_t top(bool roundUp) const { return toPixels(uly, roundUp); }
    int32_t right(bool roundUp) const { return toPixels(lrx, roundUp); }
    int32_t bottom(bool roundUp) const { return toPixels(lry, roundUp); }
    int32_t width(bool roundUpLeft, bool roundUpRight) const { return right(roundUpRight) - left(roundUpLeft); }
    int32_t height(bool roundUpTop, bool roundUpBottom) const { return bottom(roundUpBottom) - top(roundUpTop); }
    // (value + 3 x roundUp) >> 2 without overflowing at the null rectangle's extremes.
    static int32_t toPixels(int32_t value, bool roundUp) { return int32_t((int64_t(value) + (roundUp ? 3 : 0)) >> 2); }

    // The rectangle widened to whole pixels, scaled by (x, y) in single precision and returned in
    // 10.2 again: floor on the top-left edges, ceil on the bottom-right ones.
    FixedRect scaled(float x, float y) const;

    bool operator==(const FixedRect& other) const = default;
};

static_assert(sizeof(FixedRect) == 16);
// merge takes the four edges as one 16-byte block in this order.
static_assert(offsetof(FixedRect, ulx) == 0 && offsetof(FixedRect, uly) == 4 && offsetof(FixedRect, lrx) == 8 &&
              offsetof(FixedRect, lry) == 12);

} // namespace Vexil
