// Rectangles and raw triangles: fill and copy cycles, the lower-right fix against the scissor,
// automatic alignment, texture coordinates (flips and fractional tops), texel bounds, the pair's
// areas and projections, and image changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "geometry_fixture.h"
#include "vexil/emulator_configuration.h"

namespace Vexil::test {
namespace {

// The cycle type is a two-bit field at bits 20 and 21 of the high mode word: 0 is one cycle, 2 is
// copy and 3 is fill.
constexpr uint32_t OneCycle = 0;
constexpr uint32_t CopyCycle = 0x00200000;
constexpr uint32_t FillCycle = 0x00300000;
constexpr uint64_t ReadsTexel0 = 1u << 5; // second-cycle colour input A = TEXEL0

// The edges these tests pass are in quarter-pixels, so the 320-pixel image is 1280 units wide and
// a step of 4 is one pixel.
class RectangleTest : public GeometryTest {
protected:
    // The low word carries the depth bits: 0x20 turns depth updates on, and the default of 0
    // leaves them off.
    void cycle(uint32_t high, uint32_t low = 0) { rdp().setOtherMode(high, low); }
    // This is the draw call still being built, so it has to be read before a flush or before a
    // later command opens another one. Draw calls already closed are read from the pair's
    // projections instead.
    const DrawCall& draw() const { return state->drawCall; }
};

// The fill cycle rounds the upper-left corner down to a whole pixel and sets the two fraction bits
// of the lower-right one: 5 and 6 become 4, 100 becomes 103 and 1276 becomes 1279. Whether a
// rectangle is empty is decided after that, so a width of 0 survives as 100 to 103, while 99 stays
// 99, is still left of 100 and is dropped.
TEST_F(RectangleTest, FillRectanglesAndTheirCycles) {
    struct Case {
        const char* name;
        uint32_t cycleBits;
        FixedRect given;
        bool recorded;
        FixedRect rect;
    } cases[] = {
        {"fill cycle: the lower-right pixel is drawn", FillCycle, {0, 0, 1276, 956}, true, {0, 0, 1279, 959}},
        {"one cycle: as given", OneCycle, {0, 0, 1276, 956}, true, {0, 0, 1276, 956}},
        {"fill cycle snaps the upper-left corner", FillCycle, {5, 6, 100, 100}, true, {4, 4, 103, 103}},
        {"a zero-width fill keeps three quarter-pixels", FillCycle, {100, 100, 100, 200}, true, {100, 100, 103, 203}},
        {"a zero-width rectangle in one cycle is empty", OneCycle, {100, 100, 100, 200}, false, {}},
        {"lower-right above the upper-left is dropped", FillCycle, {100, 100, 99, 200}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty workload, since the counts below are totals and a dropped
        // rectangle is recognised by there being no pair at all.
        restart();
        cycle(c.cycleBits);
        rdp().fillRect(c.given.ulx, c.given.uly, c.given.lrx, c.given.lry);
        EXPECT_EQ(draw().triangleCount, c.recorded ? 2u : 0u);
        EXPECT_EQ(workload.fbPairs.count, c.recorded ? 1u : 0u);
        if (c.recorded) {
            EXPECT_EQ(draw().rect, c.rect);
            EXPECT_EQ(draw().minWorldMatrix, 0);
            EXPECT_EQ(draw().maxWorldMatrix, 0);
            // Two triangles of three vertices with four components each make 24 floats.
            EXPECT_EQ(workload.rdpPositions.size(), 24u);
        }
    }
}

// Copy mode gives dsdx for a group of four pixels, so the recorded step is a quarter of it:
// 0x1000, which is 4.0 in s5.10, becomes 0x400, one texel per pixel, and the sign is kept. The
// vertical step is not divided. The right edge gets its fraction bits set as in the fill cycle,
// 400 becoming 403, and one-cycle mode changes neither value.
TEST_F(RectangleTest, CopyCycleStepsFourTexelsPerPixel) {
    struct Case {
        uint32_t cycleBits;
        int16_t dsdx;
        int16_t recorded;
        int32_t right;
    } cases[] = {
        {CopyCycle, 0x1000, 0x400, 403},
        {CopyCycle, -0x1000, -0x400, 403},
        {OneCycle, 0x1000, 0x1000, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsdx);
        restart();
        cycle(c.cycleBits);
        rdp().textureRect(0, 0, 400, 400, 2, 0, 0, c.dsdx, 0x400, false);
        EXPECT_EQ(draw().rectDsdx, c.recorded);
        EXPECT_EQ(draw().rectDtdy, 0x400);
        EXPECT_EQ(draw().rect.lrx, c.right);
        EXPECT_EQ(draw().textureOn, 1);
        EXPECT_EQ(draw().textureTile, 2);
        EXPECT_EQ(draw().textureLevels, 1);
    }
}

// The snap works on each edge separately and reaches exactly 4 units, one pixel, to either side of
// the scissor: 1276 and 1284 both become 1280, while 1275 is 5 away and stays. A rectangle that
// begins at the scissor's right edge is left alone, because pulling 1284 back to 1280 would leave
// it with no width.
TEST_F(RectangleTest, TheLowerRightEdgeSnapsToAScissorItMissesByAPixel) {
    struct Case {
        const char* name;
        bool fix;
        FixedRect given;
        FixedRect rect;
    } cases[] = {
        {"a gap of 4 on both edges", true, {0, 0, 1276, 956}, {0, 0, 1280, 960}},
        {"a gap of 5 stays", true, {0, 0, 1275, 955}, {0, 0, 1275, 955}},
        {"past the edge by 4 comes back", true, {0, 0, 1284, 964}, {0, 0, 1280, 960}},
        {"a left edge at the scissor's right edge stays", true, {1280, 0, 1284, 100}, {1280, 0, 1284, 100}},
        {"off", false, {0, 0, 1276, 956}, {0, 0, 1276, 956}},
    };
    EnhancementConfiguration enhancements;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        state->context.enhancementConfiguration = &enhancements;
        // The setting is read while the rectangle is being recorded, so it has to be in place
        // before fillRect.
        enhancements.fixRectLR = c.fix;
        rdp().setScissor(0, 0, 0, 1280, 960);
        rdp().fillRect(c.given.ulx, c.given.uly, c.given.lrx, c.given.lry);
        EXPECT_EQ(draw().rect, c.rect);
    }
}

// Origin 0 anchors an edge to the left side and 0x400 to the right side, and 0x800 with zero
// offsets is the unaligned result. A right-anchored edge gets an offset of minus the image width,
// 320 * 4 = 1280, which makes its position relative to the right side. The 700-unit case anchors
// its two edges to opposite sides, so it would widen along with the image.
TEST_F(RectangleTest, AutomaticAlignmentAnchorsByPosition) {
    struct Case {
        const char* name;
        FixedRect given;
        uint16_t leftOrigin;
        uint16_t rightOrigin;
        int32_t leftOffset;
        int32_t rightOffset;
    } cases[] = {
        {"top left", {50, 50, 150, 150}, 0, 0, 0, 0},
        {"top right", {950, 50, 1050, 150}, 0x400, 0x400, -1280, -1280},
        {"700 units wide stretches", {100, 500, 800, 600}, 0, 0x400, 0, -1280},
        {"centre of the lower half", {590, 450, 690, 550}, 0x800, 0x800, 0, 0},
        {"middle band, left", {250, 250, 350, 300}, 0, 0, 0, 0},
        {"middle band, right", {950, 250, 1050, 300}, 0x400, 0x400, -1280, -1280},
        {"middle band, centre", {600, 250, 700, 300}, 0x800, 0x800, 0, 0},
        {"bottom, left", {50, 800, 150, 900}, 0, 0, 0, 0},
        {"bottom, right", {1000, 800, 1100, 900}, 0x400, 0x400, -1280, -1280},
        {"the full width is not aligned", {0, 0, 1276, 100}, 0x800, 0x800, 0, 0},
    };
    rdp().setRectAutoAlignment(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RectAlignment result =
            rdp().autoAlignRect(c.given.ulx, c.given.uly, c.given.lrx, c.given.lry, RectAlignment());
        EXPECT_EQ(result.leftOrigin, c.leftOrigin);
        EXPECT_EQ(result.rightOrigin, c.rightOrigin);
        EXPECT_EQ(result.leftOffset, c.leftOffset);
        EXPECT_EQ(result.rightOffset, c.rightOffset);
    }
    // Given origins, automatic alignment off, or no colour image width: unchanged.
    RectAlignment given;
    // One origin that differs from the default is enough to keep the whole alignment as the caller
    // gave it, even though this rectangle would otherwise be anchored to the left.
    given.leftOrigin = 0x200;
    EXPECT_EQ(rdp().autoAlignRect(50, 50, 150, 150, given), given);
    rdp().setRectAutoAlignment(0);
    EXPECT_EQ(rdp().autoAlignRect(50, 50, 150, 150, RectAlignment()), RectAlignment());

    // A right-anchored rectangle stays in place on an image of width 320 and records its origins.
    rdp().setRectAutoAlignment(1);
    // Edge 950 becomes -330 with the offset of -1280, and the right origin adds the image's 1280
    // units back, which gives 950 again. The rectangle would move only on an image of another
    // width.
    rdp().fillRect(950, 50, 1050, 150);
    EXPECT_EQ(draw().rect, FixedRect(950, 50, 1050, 150));
    EXPECT_EQ(draw().rectLeftOrigin, 0x400);
    EXPECT_EQ(draw().rectRightOrigin, 0x400);
}

TEST_F(RectangleTest, TextureCoordinatesFlipsAndFractionalTops) {
    // 16 x 8 pixels flipped: s runs down the 8 rows and t across the 16 columns.
    rdp().textureRect(0, 0, 64, 32, 0, 0, 0, 0x400, 0x400, true);
    // The vertices run upper left, upper right, lower left, then lower right, upper right, lower
    // left. The positions span the whole -1 to 1 square whatever the rectangle's size, since its
    // place is kept in the draw call's rect.
    EXPECT_EQ(dumpLines({"rdpvertex "}),
              "rdpvertex 0 pos=(-1.0000,1.0000,0.0000,1.0000) tc=(0.0000,0.0000) col=(0.0000,0.0000,0.0000,0.0000)\n"
              "rdpvertex 1 pos=(1.0000,1.0000,0.0000,1.0000) tc=(0.0000,16.0000) col=(0.0000,0.0000,0.0000,0.0000)\n"
              "rdpvertex 2 pos=(-1.0000,-1.0000,0.0000,1.0000) tc=(8.0000,0.0000) col=(0.0000,0.0000,0.0000,0.0000)\n"
              "rdpvertex 3 pos=(1.0000,-1.0000,0.0000,1.0000) tc=(8.0000,16.0000) col=(0.0000,0.0000,0.0000,0.0000)\n"
              "rdpvertex 4 pos=(1.0000,1.0000,0.0000,1.0000) tc=(0.0000,16.0000) col=(0.0000,0.0000,0.0000,0.0000)\n"
              "rdpvertex 5 pos=(-1.0000,-1.0000,0.0000,1.0000) tc=(8.0000,0.0000) col=(0.0000,0.0000,0.0000,0.0000)\n");

    // Start coordinates are s10.5 and steps s5.10, so 80 is 2.5 texels and 0x200 is half a texel
    // per pixel: over 16 columns s runs from 2.5 to 2.5 + 8 = 10.5, and over 8 rows t runs from -1
    // to 3. With the top at 2, half a pixel down, t starts one full step later and runs from 1 to
    // 9.
    struct Case {
        const char* name;
        int32_t top;
        int16_t s;
        int16_t t;
        int16_t dsdx;
        int16_t dtdy;
        float start[2];
        float end[2];
    } cases[] = {
        {"a whole-pixel top", 0, 0, 0, 0x400, 0x400, {0, 0}, {16, 8}},
        {"a fractional top starts one step later", 2, 0, 0, 0x400, 0x400, {0, 1}, {16, 9}},
        {"half steps from (2.5, -1)", 0, 80, -32, 0x200, 0x200, {2.5f, -1}, {10.5f, 3}},
        {"a negative step", 0, 512, 0, -0x400, 0x400, {16, 0}, {0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // Moving the bottom along with the top keeps the height at 8 rows, so only the fraction of
        // the top can change the coordinates.
        rdp().textureRect(0, c.top, 64, c.top + 32, 0, c.s, c.t, c.dsdx, c.dtdy, false);
        ASSERT_EQ(workload.rdpTexCoords.size(), 12u);
        // Floats 0 and 1 belong to vertex 0, the upper-left corner, and floats 6 and 7 to vertex
        // 3, the lower-right one.
        EXPECT_EQ(workload.rdpTexCoords[0], c.start[0]);
        EXPECT_EQ(workload.rdpTexCoords[1], c.start[1]);
        EXPECT_EQ(workload.rdpTexCoords[6], c.end[0]);
        EXPECT_EQ(workload.rdpTexCoords[7], c.end[1]);
    }
}

// The maximum is one past the last texel: 16 pixels from s = 4 give 4 to 20. A scissor of 32 by 16
// units leaves 8 by 4 pixels, so the bounds end at 12 and 6. Flipped, s follows the 4 rows and t
// the 8 columns, which gives 8 and 10. Stepping back, the cut removes the low end instead: 20 - 8
// = 12 and 10 - 4 = 6. A null scissor cuts nothing.
TEST_F(RectangleTest, TexelBoundsFollowThePartInsideTheScissor) {
    struct Case {
        const char* name;
        FixedRect scissor;
        bool flip;
        int32_t minS, minT, maxS, maxT;
        // The first texel and the step per pixel (s10.5 and s5.10).
        int16_t s = 4 * 32;
        int16_t t = 2 * 32;
        int16_t step = 0x400;
    } cases[] = {
        {"inside the scissor", {0, 0, 1280, 960}, false, 4, 2, 20, 10},
        {"cut by the scissor", {0, 0, 32, 16}, false, 4, 2, 12, 6},
        {"cut and flipped", {0, 0, 32, 16}, true, 4, 2, 8, 10},
        {"a null scissor", {100, 100, 0, 0}, false, 4, 2, 20, 10},
        {"stepping back from (20, 10)", {0, 0, 1280, 960}, false, 4, 2, 20, 10, 20 * 32, 10 * 32, -0x400},
        {"stepping back, cut by the scissor", {0, 0, 32, 16}, false, 12, 6, 20, 10, 20 * 32, 10 * 32, -0x400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // The combiner reads TEXEL0, so the draw call takes the one tile whose bounds are checked
        // below.
        rdp().setCombine(ReadsTexel0);
        rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().setScissor(0, c.scissor.ulx, c.scissor.uly, c.scissor.lrx, c.scissor.lry);
        // 16 x 8 pixels, one texel per pixel.
        rdp().textureRect(0, 0, 64, 32, 0, c.s, c.t, c.step, c.step, c.flip);
        ASSERT_EQ(draw().tileCount, 1u);
        const TextureTile& tile = workload.textureTiles[draw().tileIndex];
        EXPECT_EQ(tile.minS, c.minS);
        EXPECT_EQ(tile.minT, c.minT);
        EXPECT_EQ(tile.maxS, c.maxS);
        EXPECT_EQ(tile.maxT, c.maxT);
    }

    // The RSP's triangles widen them too: texel coordinates, rounded out.
    restart();
    rdp().setCombine(ReadsTexel0);
    rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    // Scale one half: (1.75, -2.5), (20, 3.5) and (0, 0).
    rsp().setTexture(0, 0, 1, 0x8000, 0x8000);
    loadVertices(
        {TestVertex{0, 0, 0, 0, 3 * 32 + 16, -5 * 32}, TestVertex{1, 0, 0, 0, 40 * 32, 7 * 32}, TestVertex{0, 1, 0}});
    rsp().drawIndexedTri(0, 1, 2);
    ASSERT_EQ(draw().tileCount, 1u);
    const TextureTile& tile = workload.textureTiles[draw().tileIndex];
    // The lower bounds lose their fraction toward zero, so -2.5 gives -2, while the upper bounds
    // are rounded up, so 3.5 gives 4. The vertex at (0, 0) supplies the minimum of s.
    EXPECT_EQ(tile.minS, 0);
    EXPECT_EQ(tile.minT, -2);
    EXPECT_EQ(tile.maxS, 20);
    EXPECT_EQ(tile.maxT, 4);
}

// The given box can only widen the tile's bounds. Lower edges are cut toward zero (-1.5 gives -1,
// -0.75 gives 0) and upper edges are rounded up (20.25 gives 21). Converting a NaN or an
// out-of-range float to int is undefined in C++, so both have to be caught before the conversion:
// far values clamp to the ends of the range, and a NaN in one edge discards the whole box, its
// valid edges included.
TEST_F(RectangleTest, TexelBoundsRoundOutwardAndSaturate) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float minS, minT, maxS, maxT;
        int32_t expectMinS, expectMinT, expectMaxS, expectMaxT;
    } cases[] = {
        // The rectangle below leaves (4, 2) to (20, 10).
        {"fractions round outward", 3.5f, 1.25f, 20.25f, 10.5f, 3, 1, 21, 11},
        {"negative fractions", -1.5f, -0.75f, 19.0f, 9.0f, -1, 0, 20, 10},
        {"far out saturates", -3.0e9f, -2147483648.0f, 3.0e9f, 2147483648.0f, INT32_MIN, INT32_MIN, INT32_MAX,
         INT32_MAX},
        {"the highest float below 2^31", 0.0f, 0.0f, 2147483520.0f, 10.0f, 0, 0, 2147483520, 10},
        {"a NaN changes nothing", NaN, -100.0f, 100.0f, 100.0f, 4, 2, 20, 10},
        {"a NaN upper edge changes nothing", -100.0f, -100.0f, 100.0f, NaN, 4, 2, 20, 10},
        {"a box inside changes nothing", 5.0f, 3.0f, 19.0f, 9.0f, 4, 2, 20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rdp().setCombine(ReadsTexel0);
        rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().textureRect(0, 0, 64, 32, 0, 4 * 32, 2 * 32, 0x400, 0x400, false);
        ASSERT_EQ(draw().tileCount, 1u);
        // This widens the tile of the draw call that is still open, so it has to come after the
        // rectangle and before any flush.
        rdp().extendTileCoordRange(c.minS, c.minT, c.maxS, c.maxT);
        const TextureTile& tile = workload.textureTiles[draw().tileIndex];
        EXPECT_EQ(tile.minS, c.expectMinS);
        EXPECT_EQ(tile.minT, c.expectMinT);
        EXPECT_EQ(tile.maxS, c.expectMaxS);
        EXPECT_EQ(tile.maxT, c.expectMaxT);
    }
}

// Two rectangles with identical state still make two draw calls, whereas raw triangles with the
// same state join the open one. Rectangles and triangles also go into separate projections of the
// pair, in the order they were drawn.
TEST_F(RectangleTest, RectanglesAreDrawCallsOfTheirOwnAndRawTrianglesAddUp) {
    rdp().textureRect(0, 0, 64, 64, 0, 0, 0, 0x400, 0x400, false);
    rdp().textureRect(0, 0, 64, 64, 0, 0, 0, 0x400, 0x400, false);
    const float positions[2][12] = {{10, 10, 0, 1, 20, 10, 0, 1, 10, 30, 0, 1},
                                    {100.5f, 50.25f, 0, 1, 110, 50, 0, 1, 100, 60.75f, 0, 1}};
    const float texcoords[6] = {};
    const float colors[12] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
    rdp().drawTriangles(1, positions[0], texcoords, colors, 0, 0);
    rdp().drawTriangles(1, positions[1], texcoords, colors, 0, 0);
    // The pair counts only closed draw calls, so without this flush the triangles would be absent
    // from the dump. Its colour area is the union of all the shapes rounded out to whole pixels: x
    // reaches 110 * 4 = 440, and y reaches 60.75, which rounds up to 61 * 4 = 244.
    state->flushDrawCall();
    EXPECT_EQ(
        dumpLines({"pair ", "projection "}),
        "pair 0 color=0x00100000/fmt0/siz2/w320 depth=0x00200000 flush=0 colorChanged=0 depthChanged=0 clearsDepth=0 "
        "depthRead=0 "
        "depthWrite=0 syncRequired=0 fillRectsOnly=0 projections=2 drawCalls=3 dither=(3,0,0,0) "
        "scissor=(0,0,8192,8192) "
        "colorArea=(0,0,440,244) viewport=null depthArea=null displayList=0x00000000/0 discards=() startOperations=0 "
        "endOperations=0\n"
        "projection 0.0 type=Rectangle transform=0 drawCalls=2 lights=0 area=(0,0,8192,8192) flag=0 "
        "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n"
        "projection 0.1 type=Triangle transform=0 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 "
        "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n");
    const Projection& triangles = workload.fbPairs.current().projections[1];
    EXPECT_EQ(triangles.drawCalls[0].triangleCount, 2u);
    EXPECT_EQ(workload.rdpPositions.size(), (12u + 6u) * 4u);
    // The two rectangles fill the first 12 vertices, so this is the second vertex of the first raw
    // triangle, the green one. Its red is 0 and its green is 1.
    EXPECT_EQ(workload.rdpColors[12 * 4 + 4], 0.0f);
    EXPECT_EQ(workload.rdpColors[12 * 4 + 5], 1.0f);

    // A level count other than the rectangle's marks the texture and starts a draw call.
    rdp().drawTriangles(1, positions[0], texcoords, colors, 0, 2);
    // The last argument counts the levels beyond the first, so 2 is recorded as 3 and 0 as 1.
    EXPECT_EQ(draw().textureLevels, 3);
    EXPECT_EQ(draw().triangleCount, 1u);
}

// A draw call closed because the texture tile or level count changes keeps its own: the next
// rectangle's or raw triangle's tile goes only into the draw call it opens.
TEST_F(RectangleTest, AClosedDrawCallKeepsItsOwnTextureFields) {
    const float positions[12] = {10, 10, 0, 1, 20, 10, 0, 1, 10, 30, 0, 1};
    const float texcoords[6] = {};
    const float colors[12] = {};
    rdp().textureRect(0, 0, 64, 64, 2, 0, 0, 0x400, 0x400, false);
    rdp().textureRect(0, 0, 64, 64, 6, 0, 0, 0x400, 0x400, false);
    // The two triangle calls differ in both tile and level count, so the second must close the
    // first without writing its own 1 and 0 into it.
    rdp().drawTriangles(1, positions, texcoords, colors, 4, 2);
    rdp().drawTriangles(1, positions, texcoords, colors, 1, 0);
    state->flushDrawCall();
    const FramebufferPair& pair = workload.fbPairs.current();
    ASSERT_EQ(pair.projectionCount, 2u);
    const Projection& rectangles = pair.projections[0];
    const Projection& triangles = pair.projections[1];
    ASSERT_EQ(rectangles.drawCallCount, 2u);
    ASSERT_EQ(triangles.drawCallCount, 2u);
    const struct {
        const DrawCall& draw;
        uint8_t tile;
        uint8_t levels;
    } expected[] = {{rectangles.drawCalls[0], 2, 1},
                    {rectangles.drawCalls[1], 6, 1},
                    {triangles.drawCalls[0], 4, 3},
                    {triangles.drawCalls[1], 1, 1}};
    for (const auto& e : expected) {
        SCOPED_TRACE(int(e.tile));
        EXPECT_EQ(e.draw.textureOn, 1);
        EXPECT_EQ(e.draw.textureTile, e.tile);
        EXPECT_EQ(e.draw.textureLevels, e.levels);
    }
}

// Aligned edges past the 32-bit range are held at its ends, each edge on its own; edges inside it
// are kept as they are.
TEST_F(RectangleTest, AlignedEdgesSaturateToThe32BitRange) {
    struct Case {
        const char* name;
        int32_t leftOffset, topOffset, rightOffset, bottomOffset;
        FixedRect expected;
    } cases[] = {
        {"inside", -4, -8, 12, 16, FixedRect(-12, -24, 112, 216)},
        {"left below", INT32_MIN, 0, 0, 0, FixedRect(INT32_MIN, -16, 100, 200)},
        {"top below", 0, INT32_MIN, 0, 0, FixedRect(-8, INT32_MIN, 100, 200)},
        {"right above", 0, 0, INT32_MAX, 0, FixedRect(-8, -16, INT32_MAX, 200)},
        {"bottom above", 0, 0, 0, INT32_MAX, FixedRect(-8, -16, 100, INT32_MAX)},
        {"all four", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, FixedRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)},
        {"at the ends of the range", INT32_MIN + 8, INT32_MIN + 16, INT32_MAX - 100, INT32_MAX - 200,
         FixedRect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)},
        {"left inside, right above", INT32_MIN + 9, 0, INT32_MAX - 99, 0,
         FixedRect(INT32_MIN + 1, -16, INT32_MAX, 200)},
    };
    rdp().setScissor(0, 0, 0, 4096, 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RectAlignment alignment;
        alignment.leftOffset = c.leftOffset;
        alignment.topOffset = c.topOffset;
        alignment.rightOffset = c.rightOffset;
        alignment.bottomOffset = c.bottomOffset;
        rdp().textureRectAligned(-8, -16, 100, 200, 0, 0, 0, 0x400, 0x400, false, alignment);
        EXPECT_EQ(draw().rect, c.expected);
        // The cases share one workload, so each rectangle is closed once its rect has been
        // checked.
        state->flushDrawCall();
    }
}

TEST_F(RectangleTest, AreasAndImageChanges) {
    rdp().setScissor(0, 0, 0, 640, 480);
    cycle(FillCycle, 0x20);            // with depth update
    rdp().fillRect(800, 0, 1000, 100); // outside the scissor: recorded, covering nothing
    EXPECT_EQ(draw().triangleCount, 2u);
    // The pointer serves only while this pair is the current one. Once the colour image changes,
    // the pairs are reached by index.
    FramebufferPair* pair = &workload.fbPairs.current();
    EXPECT_EQ(pair->scissorArea, FixedRect(0, 0, 640, 480));
    EXPECT_TRUE(pair->drawColorArea.isNull());
    rdp().fillRect(600, 400, 800, 500);
    // The area covers only the part inside the scissor, so the right edge ends at 640 and the
    // bottom at 480, and the earlier rectangle outside the scissor adds nothing. The depth area
    // matches it because depth updates are on.
    EXPECT_EQ(pair->drawColorArea, FixedRect(600, 400, 640, 480));
    EXPECT_EQ(pair->drawDepthArea, FixedRect(600, 400, 640, 480));

    // A new colour image: the next rectangle closes the pair (reason 3) and opens another.
    rdp().setColorImage(0, 2, 320, 0x300000);
    rdp().fillRect(0, 0, 4, 4);
    ASSERT_EQ(workload.fbPairs.count, 2u);
    EXPECT_EQ(workload.fbPairs.pairs[0].flushReason, FlushReason::ColorImageChanged);
    // The rectangle that covered nothing still counts as a draw call of the closed pair.
    EXPECT_EQ(workload.fbPairs.pairs[0].drawCallCount, 2u);
    EXPECT_TRUE(workload.fbPairs.pairs[0].fillRectsOnly);
    EXPECT_EQ(workload.fbPairs.pairs[1].colorAddress, 0x300000u);
    EXPECT_EQ(workload.fbPairs.pairs[1].projectionCount, 1u);
    // Opening the new pair uses up the pending change. If the flag stayed set, the next draw would
    // split the pair again.
    EXPECT_EQ(rdp().colorImageChanged, 0);
    // An empty rectangle leaves a pending change pending.
    rdp().setDepthImage(0x400000);
    // The fill cycle is still active and fillRect would widen 8 to 8 into 8 to 11, so the empty
    // rectangle goes to drawRect directly. It is dropped before the image change is looked at,
    // which leaves the flag set and the pair count at two.
    rdp().drawRect(8, 8, 8, 20, 0, 0, 0, 0, false, RectAlignment());
    EXPECT_EQ(rdp().depthImageChanged, 1);
    EXPECT_EQ(workload.fbPairs.count, 2u);
}

} // namespace
} // namespace Vexil::test
