// Fixed-point rectangles: null versus empty, edges in whole pixels, union, overlap, containment
// and scaling.
#include <cstdint>

#include <gtest/gtest.h>

#include "vexil/fixed_rect.h"

namespace Vexil {
namespace {

// Checks a fixed-point rectangle type whose coordinates carry two fractional bits, so 4 is one
// whole pixel. Each test builds its own rectangles and compares accessors or results with worked
// values; no state passes between tests. A default or reset rectangle is inverted to the integer
// extremes, and the union, intersection and containment tests build on that value. The later tests
// on sizes and scaling rest on the edge rounding checked before them.
TEST(FixedRect, NullAndEmpty) {
    struct Case {
        FixedRect rect;
        bool empty;
        bool null;
    };
    const Case cases[] = {
        {FixedRect(0, 0, 4, 4), false, false},     {FixedRect(4, 0, 4, 4), true, false}, // no width, not inverted
        {FixedRect(5, 0, 4, 4), true, true},                                             // inverted
        {FixedRect(0, 4, 4, 4), true, false},      {FixedRect(0, 5, 4, 4), true, true},  {FixedRect(), true, true},
        {FixedRect(-8, -8, -4, -4), false, false},
    };
    for (const Case& c : cases) {
        const FixedRect& r = c.rect;
        EXPECT_EQ(r.isEmpty(), c.empty) << r.ulx << "," << r.uly << "," << r.lrx << "," << r.lry;
        EXPECT_EQ(r.isNull(), c.null) << r.ulx << "," << r.uly << "," << r.lrx << "," << r.lry;
    }
}

// The call resets the rectangle in place and also returns the new value, so both must match. The
// upper-left edges hold the largest integer and the lower-right edges the smallest, which lets a
// later union take over the other rectangle's edges unchanged.
TEST(FixedRect, ResetGivesTheNullRectangle) {
    FixedRect r(1, 2, 3, 4);
    const FixedRect copy = r.resetCopy();
    EXPECT_EQ(copy, FixedRect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN));
    EXPECT_EQ(r, copy);
}

TEST(FixedRect, EdgesInWholePixels) {
    struct Case {
        int32_t value;
        int32_t down;
        int32_t up;
    };
    // Down is the value shifted right by two, up the same after adding 3: 7 gives 1 and 2, -5
    // gives -2 and -1. Adding 3 to INT32_MAX in 32 bits would overflow, yet 0x20000000 is
    // expected.
    const Case cases[] = {
        {-1, -1, 0}, // arithmetic shift
        {-4, -1, -1},
        {-5, -2, -1},
        {0, 0, 0},
        {1, 0, 1},
        {4, 1, 1},
        {7, 1, 2},
        {INT32_MAX, 0x1FFFFFFF, 0x20000000}, // no overflow at the null rectangle's edges
        {INT32_MIN, -0x20000000, -0x20000000},
    };
    for (const Case& c : cases) {
        // One value serves as all four edges, so a single table covers every accessor.
        const FixedRect r(c.value, c.value, c.value, c.value);
        EXPECT_EQ(r.left(false), c.down) << c.value;
        EXPECT_EQ(r.left(true), c.up) << c.value;
        EXPECT_EQ(r.top(true), c.up) << c.value;
        EXPECT_EQ(r.right(false), c.down) << c.value;
        EXPECT_EQ(r.bottom(true), c.up) << c.value;
    }
}

TEST(FixedRect, WidthAndHeightRoundEachEdge) {
    const FixedRect oneToSeven(1, 1, 7, 7);
    EXPECT_EQ(oneToSeven.width(true, true), 1);   // 2 - 1
    EXPECT_EQ(oneToSeven.width(false, false), 1); // 1 - 0
    EXPECT_EQ(oneToSeven.width(false, true), 2);
    // The first flag rounds the top edge up and the second leaves the bottom rounded down: 1
    // becomes pixel 1, 7 becomes pixel 1, and the height is 0.
    EXPECT_EQ(oneToSeven.height(true, false), 0);
    const FixedRect zeroToFive(0, 0, 5, 5);
    EXPECT_EQ(zeroToFive.width(true, true), 2);
    EXPECT_EQ(zeroToFive.height(true, true), 2);
    EXPECT_EQ(zeroToFive.height(false, false), 1);
}

TEST(FixedRect, MergeHasTheNullRectangleAsNeutral) {
    FixedRect r;
    r.merge(FixedRect(4, 8, 12, 16));
    EXPECT_EQ(r, FixedRect(4, 8, 12, 16));
    r.merge(FixedRect());
    EXPECT_EQ(r, FixedRect(4, 8, 12, 16));
    r.merge(FixedRect(-4, 10, 8, 40));
    EXPECT_EQ(r, FixedRect(-4, 8, 12, 40));
}

TEST(FixedRect, Intersection) {
    EXPECT_EQ(FixedRect(0, 0, 8, 8).intersection(FixedRect(4, 2, 12, 6)), FixedRect(4, 2, 8, 6));
    // Taking the larger upper-left and the smaller lower-right leaves disjoint inputs inverted at
    // 16 and 8. The result counts as null without equalling the default rectangle, so callers must
    // test isNull() instead of comparing values.
    const FixedRect apart = FixedRect(0, 0, 8, 8).intersection(FixedRect(16, 16, 24, 24));
    EXPECT_EQ(apart, FixedRect(16, 16, 8, 8));
    EXPECT_TRUE(apart.isNull());
    EXPECT_EQ(FixedRect(0, 0, 8, 8).intersection(FixedRect()), FixedRect());
    EXPECT_EQ(FixedRect().intersection(FixedRect(0, 0, 8, 8)), FixedRect());
    // An inverted rectangle that is not the null value still fails the intersection.
    EXPECT_EQ(FixedRect(0, 0, 8, 8).intersection(FixedRect(6, 0, 2, 8)), FixedRect());
}

TEST(FixedRect, Containment) {
    const FixedRect r(0, 0, 8, 8);
    EXPECT_TRUE(r.contains(FixedRect(0, 0, 8, 8)));
    EXPECT_TRUE(r.contains(FixedRect(2, 2, 6, 6)));
    EXPECT_FALSE(r.contains(FixedRect(2, 2, 9, 6)));
    EXPECT_FALSE(r.contains(FixedRect(-1, 2, 6, 6)));
    EXPECT_TRUE(r.contains(FixedRect()));
    EXPECT_TRUE(FixedRect().contains(FixedRect()));

    struct Point {
        int32_t x;
        int32_t y;
        bool inside;
    };
    // Right and bottom edges belong to the rectangle here: (8,8) is inside, (9,4) is not.
    const Point points[] = {{0, 0, true}, {8, 8, true},  {8, 0, true},   {0, 8, true},
                            {4, 4, true}, {9, 4, false}, {4, -1, false}, {-1, 8, false}};
    for (const Point& p : points) {
        EXPECT_EQ(r.containsPoint(p.x, p.y), p.inside) << p.x << "," << p.y;
    }
    EXPECT_FALSE(FixedRect().containsPoint(0, 0));
    EXPECT_FALSE(FixedRect(8, 0, 0, 8).containsPoint(4, 4));
}

TEST(FixedRect, ScaledWidensToWholePixels) {
    EXPECT_EQ(FixedRect(1, 1, 7, 7).scaled(2.0f, 2.0f), FixedRect(0, 0, 16, 16));
    // left -5 is pixel -2, times 1.5 floors to -3; right 9 rounds up to pixel 3, times 1.5 ceils to 5.
    EXPECT_EQ(FixedRect(-5, 2, 9, 10).scaled(1.5f, 0.5f), FixedRect(-12, 0, 20, 8));
    // Edges already on whole pixels pass through a scale of 1 unchanged.
    EXPECT_EQ(FixedRect(0, 0, 1280, 960).scaled(1.0f, 1.0f), FixedRect(0, 0, 1280, 960));
}

} // namespace
} // namespace Vexil
