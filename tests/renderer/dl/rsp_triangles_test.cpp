// Triangles and lines over identity matrices and a 320 x 240 viewport, as workload dumps: culling
// and winding, the visibility test and the pair areas it grows, lines, projections, the texture
// settings, the texel bounds of tile records and the vertex depth test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "geometry_fixture.h"

namespace Vexil::test {
namespace {

// A single bit, 1 << 5. The tests pass it to setOtherModeL with size 1 and shift 5, so the write
// covers that bit alone. With it set, a drawn triangle grows the pair's depth area as well as its
// colour area, and the pair's line shows depthWrite=1.
constexpr uint32_t DepthUpdate = 0x20;

// Fixture for the triangle tests. The helpers load vertices through the RSP, then reach into the
// workload to bend single vertices, and drawOutcome turns the result into one string. A test can
// therefore draw the same scene along two paths and compare the strings, without listing what each
// path should have recorded.
class TriangleTest : public GeometryTest {
protected:
    // (0, 0), (1, 0) and (0, 1) land at screen (160, 120), (320, 120) and (160, 0).
    void loadTriangle() { loadVertices({TestVertex{0, 0, 0}, TestVertex{1, 0, 0}, TestVertex{0, 1, 0}}); }
    // The same with w = z: z 1 in front, -1 behind.
    void loadTriangleWithDepths(int16_t z0, int16_t z1, int16_t z2) {
        // The matrix goes first because vertices are transformed when they are loaded; a matrix
        // set afterwards would leave these three with the w of the earlier one.
        loadDepthAsW();
        loadVertices({TestVertex{0, 0, z0}, TestVertex{1, 0, z1}, TestVertex{0, 1, z2}});
    }
    // Keeps just the pair and face lines of the dump. Nothing is closed here, so call
    // flushDrawCall first if the pair line has to count the open draw call.
    std::string pairLines() const { return dumpLines({"pair ", "face "}); }

    // Tiles 0 and 1 sampled (two levels of detail), full-scale texture coordinates.
    void sampleTwoTiles() {
        // The second argument of setTexture is one less than the number of levels: 1 here gives
        // tiles 0 and 1, as setTexture(3, 2, ...) elsewhere gives textureLevels 3. The one-bit
        // write at bit 16 of the high mode goes with it. A draw after this has two tile records to
        // grow, so a path that grows the first record alone shows up in the dump.
        rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().setTile(1, 0, 2, 8, 0x100, 0, 0, 0, 0, 0, 0, 0);
        rdp().setCombine(uint64_t(1) << 5);
        rsp().setOtherModeH(1, 16, 1u << 16);
        rsp().setTexture(0, 1, 1, 0xFFFF, 0xFFFF);
    }
    // Six vertices: a front-facing triangle (0, 1, 2) and its back-facing twin (0, 2, 1), a second
    // front-facing one (3, 4, 5) whose texels reach further, ties in s and t among them.
    void loadSixVertices(uint32_t index = 0) {
        // On screen the first triangle fills x 160 to 320 and y 0 to 120, the second (0, 120),
        // (160, 240), (160, 120): opposite quarters around the centre. The scissor cases rely on
        // this, since a rectangle can leave out one triangle and keep the other. Entry 5 lies on
        // the same spot as entry 0 but has its own texture coordinates. A non-zero index moves the
        // entries, so index 10 fills 10 to 15.
        loadVertices({TestVertex{0, 0, 0, 0, 0, 0}, TestVertex{1, 0, 0, 0, 64, 0}, TestVertex{0, 1, 0, 0, 0, 64},
                      TestVertex{-1, 0, 0, 0, -64, 64}, TestVertex{0, -1, 0, 0, 64, 160},
                      TestVertex{0, 0, 0, 0, 64, 64}},
                     index);
    }
    // Through w = z: vertex 2 behind the camera, 3 to 5 all behind.
    void loadSixWithDepths() {
        // Entries 0 and 1 are the only ones in front, with w 1. Entry 2 has w -1, so triangle (0,
        // 1, 2) is the mixed case, and (3, 4, 5) with w -1, -2 and -1 is the one with nothing in
        // front.
        loadDepthAsW();
        loadVertices({TestVertex{0, 0, 1, 0, 0, 0}, TestVertex{1, 0, 1, 0, 64, 0}, TestVertex{0, 1, -1, 0, 0, 64},
                      TestVertex{0, 0, -1, 0, 32, 32}, TestVertex{1, 0, -2, 0, 96, 0}, TestVertex{0, 1, -1, 0, 0, 0}});
    }
    // A workload vertex's texture coordinates or screen position replaced, its status with it.
    void setTexcoords(uint32_t entry, float s, float t) {
        // The entry is translated to its workload vertex first, because the two numberings part as
        // soon as entries are loaded twice or from another index. The entry must have been loaded:
        // nothing here checks the index before it is used to write.
        const uint32_t v = rsp().vertexIndices[entry];
        workload.srcTc[v * 2] = s;
        workload.srcTc[v * 2 + 1] = t;
    }
    void setScreen(uint32_t entry, float x, float y) {
        // The status is worked out again because the triangle code goes by it; a position written
        // alone would leave a NaN or far-out vertex marked as an ordinary one. It also reads the
        // clip w, so a test that changes w as well has to do that before calling this.
        const uint32_t v = rsp().vertexIndices[entry];
        workload.screenPositions[v * 4] = x;
        workload.screenPositions[v * 4 + 1] = y;
        workload.vertexStatus[v] = VertexStatus::of(workload.clipPositions[v * 4 + 3], x, y);
    }
    // The workload's dump, the pair areas and tile records included, the triangle count and the
    // used entries, after closing the draw call.
    std::string drawOutcome() {
        // Read before the flush, which closes the draw call this count belongs to. The count
        // stands in the string beside the dump, so two paths that record the same faces but count
        // them differently still compare unequal.
        const uint32_t triangles = state->drawCall.triangleCount;
        state->flushDrawCall();
        std::string result = dumpWorkload(workload) + "triangles " + std::to_string(triangles) + "\nused";
        // One bit per RSP entry: drawing entries 0, 1 and 2 sets 0x7 in the first word. The words
        // are printed in order, so a path that draws correctly but forgets to mark an entry as
        // used fails the comparison.
        for (uint64_t word : rsp().usedVertexBits) {
            result += " " + std::to_string(word);
        }
        return result;
    }
};

// The pair line with its areas and draw-call count; everything else is that of a fresh pair.
std::string pairLine(uint32_t drawCalls, const char* scissor, const char* colorArea, const char* viewport,
                     const char* depthArea) {
    // Fits cases that leave the other mode alone. There the draw calls are counted in the first
    // dither slot, which is why drawCalls is printed twice. The first case of the table writes the
    // other mode, which gives depthWrite=1 and a count in the fourth slot, so it spells out its
    // line.
    return std::string("pair 0 color=0x00100000/fmt0/siz2/w320 depth=0x00200000 flush=0 colorChanged=0 depthChanged=0 "
                       "clearsDepth=0 "
                       "depthRead=0 depthWrite=0 syncRequired=0 fillRectsOnly=0 projections=1 drawCalls=") +
           std::to_string(drawCalls) + " dither=(" + std::to_string(drawCalls) + ",0,0,0) scissor=" + scissor +
           " colorArea=" + colorArea + " viewport=" + viewport + " depthArea=" + depthArea +
           " displayList=0x00000000/0 discards=() startOperations=0 endOperations=0\n";
}

// Each case starts from a fresh scene, draws one triangle and states the triangle count and the
// pair and face lines. Areas are in quarter pixels: the triangle of loadTriangle spans x 160 to
// 320 and y 0 to 120, which gives (640,0,1280,480), and the full viewport is (0,0,1280,960).
TEST_F(TriangleTest, TheTriangleTable) {
    struct Case {
        const char* name;
        std::function<void()> draw;
        uint32_t triangles;
        std::string expected;
    } cases[] = {
        {"front-facing with back culling and depth update grows every area by its bounds",
         [this] {
             loadTriangle();
             rsp().setGeometryMode(CullBack);
             rsp().setOtherModeL(1, 5, DepthUpdate);
             rsp().drawIndexedTri(0, 1, 2);
         },
         // The other-mode write also hands the RSP's high word (dither bits 3) to the RDP.
         1,
         "pair 0 color=0x00100000/fmt0/siz2/w320 depth=0x00200000 flush=0 colorChanged=0 depthChanged=0 clearsDepth=0 "
         "depthRead=0 "
         "depthWrite=1 syncRequired=0 fillRectsOnly=0 projections=1 drawCalls=1 dither=(0,0,0,1) "
         "scissor=(0,0,8192,8192) "
         "colorArea=(640,0,1280,480) viewport=(0,0,1280,960) depthArea=(640,0,1280,480) displayList=0x00000000/0 "
         "discards=() "
         "startOperations=0 endOperations=0\n"
         "face 0 0 1 2\n"},
        {"both cull bits record nothing",
         [this] {
             // The expected text is empty, without even a pair line: a triangle dropped by both
             // cull bits must leave no trace of itself, not even a viewport area.
             loadTriangle();
             rsp().setGeometryMode(CullBoth);
             rsp().drawIndexedTri(0, 1, 2);
         },
         0, ""},
        {"front culling records (c, b, a), and this winding faces away",
         [this] {
             // Reversing the order to 2 1 0 lets the rest of the path treat front culling as back
             // culling. The reversed triangle then fails the facing test, so it is counted and
             // recorded as a face while the colour area stays null.
             loadTriangle();
             rsp().setGeometryMode(CullFront);
             rsp().drawIndexedTri(0, 1, 2);
         },
         1, pairLine(1, "null", "null", "(0,0,1280,960)", "null") + "face 0 2 1 0\n"},
        {"one vertex behind the camera: the scissor clipped to the clip-ratio area, no back-face test",
         [this] {
             // With w not above 0 the screen positions give no usable bounds, so the area comes
             // from the clip ratios. The viewport's centre is (640, 480) and its half size the
             // same in quarter pixels; ratio 2 gives x -640 to 1920 and y -480 to 1440, and the
             // scissor cuts the negative part to 0. Entries 0, 2, 1 are the back-facing order,
             // which shows that culling does not apply here.
             rsp().setClipRatios(2);
             loadTriangleWithDepths(1, 1, -1);
             rsp().setGeometryMode(CullBack);
             rsp().drawIndexedTri(0, 2, 1);
         },
         1, pairLine(1, "(0,0,8192,8192)", "(0,0,1920,1440)", "(0,0,1280,960)", "null") + "face 0 0 2 1\n"},
        {"all three behind: only the viewport area",
         [this] {
             // Nothing of the triangle can be seen, so no colour area grows, yet it is still
             // counted and its face is recorded. The viewport area grows for any triangle recorded
             // under a scissor that is not null.
             loadTriangleWithDepths(-1, -1, -1);
             rsp().drawIndexedTri(0, 1, 2);
         },
         1, pairLine(1, "null", "null", "(0,0,1280,960)", "null") + "face 0 0 1 2\n"},
        {"back-facing with back culling: counted, no draw area",
         [this] {
             loadTriangle();
             rsp().setGeometryMode(CullBack);
             rsp().drawIndexedTri(0, 2, 1);
         },
         1, pairLine(1, "null", "null", "(0,0,1280,960)", "null") + "face 0 0 2 1\n"},
        {"a null scissor grows nothing",
         [this] {
             // The left and top edges, 100, lie beyond the right and bottom ones, 0, so the
             // rectangle is empty. Here even the viewport area stays null, unlike in the culled
             // cases, while the face is recorded all the same.
             rdp().setScissor(0, 100, 100, 0, 0);
             loadTriangle();
             rsp().drawIndexedTri(0, 1, 2);
         },
         1, pairLine(1, "null", "null", "null", "null") + "face 0 0 1 2\n"},
        {"the scissor and the clip ratios cut the bounds",
         [this] {
             // The bounds (640,0,1280,480) are cut to (640,0,1000,200). The viewport area is cut
             // by the scissor alone: its left edge stays at 0 although the clip ratio puts the
             // drawing area's left edge at 640.
             rdp().setScissor(0, 0, 0, 1000, 200);
             rsp().setClipRatio(2, -1);
             rsp().setClipRatio(0, 0); // the left edge moves to the centre
             loadTriangle();
             rsp().drawIndexedTri(0, 1, 2);
         },
         1, pairLine(1, "(0,0,1000,200)", "(640,0,1000,200)", "(0,0,1000,200)", "null") + "face 0 0 1 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        c.draw();
        // The count is read from the open draw call, so this check has to come before the flush;
        // the pair's own draw-call count, in contrast, is right once the draw call is closed.
        EXPECT_EQ(state->drawCall.triangleCount, c.triangles);
        state->flushDrawCall();
        EXPECT_EQ(pairLines(), c.expected);
    }
}

TEST_F(TriangleTest, AMicrocodeWithoutCullBitsDrawsEverything) {
    // A default-constructed table has no cull bits and no matrix bits, so CullBoth names nothing
    // this microcode knows. The back-facing order 0, 2, 1 must then be drawn and must grow the
    // colour area like a front-facing one.
    restart(GBI());
    // A table without matrix bits only multiplies the model stack: put identities in place.
    rsp().modelMatrixStack[0] = IdentityMatrix;
    rsp().projMatrixStack[0] = IdentityMatrix;
    rsp().viewProjMatrixStack[0] = IdentityMatrix;
    // The stacks above were written directly, so the combined matrix has to be marked as changed
    // by hand for the next load to use the identities.
    rsp().setModelViewProjChanged(true);
    loadTriangle();
    rsp().setGeometryMode(CullBoth);
    rsp().drawIndexedTri(0, 2, 1);
    // Starting the test records a triangle that names vertex 1 three times, in a draw call of its
    // own. The count of 1 checked below is therefore that of this new draw call, not of both
    // triangles together.
    rsp().startVertexTestZ(1);
    EXPECT_EQ(dumpLines({"face "}), "face 0 0 2 1\nface 1 1 1 1\n");
    EXPECT_EQ(state->drawCall.triangleCount, 1u);
    const FramebufferPair& pair = workload.fbPairs.current();
    EXPECT_EQ(pair.drawColorArea, FixedRect(640, 0, 1280, 480));
}

TEST_F(TriangleTest, TrianglesShareAProjectionUntilItChanges) {
    // Both triangles land in one draw call, the second in reversed order: neither the order of the
    // entries nor their being used before is a reason to begin another.
    loadTriangle();
    rsp().drawIndexedTri(0, 1, 2);
    rsp().drawIndexedTri(2, 1, 0);
    EXPECT_EQ(state->drawCall.triangleCount, 2u);
    // A new viewport pushes a projection transform at the next load and starts a draw call there.
    writeViewport(rdram, ViewportAddress + 16, {320, 240, 511}, {320, 240, 512});
    // A scale of 320 and 240 in quarter pixels is 80 by 60 pixels, and 511 / 1024 is the 0.4990 of
    // the dump. The viewport spans 160 x 120 pixels, a quarter of the first one.
    rsp().setViewport(ViewportAddress + 16, 0x800, 0, 0);
    loadTriangle();
    rsp().drawIndexedTri(0, 1, 2);
    state->flushDrawCall();
    EXPECT_EQ(dumpLines({"projection "}),
              "projection 0.0 type=Orthographic transform=1 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 "
              "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n"
              "projection 0.1 type=Orthographic transform=2 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 "
              "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n");
    EXPECT_EQ(dumpLines({"projectiontransform 2"}),
              "projectiontransform 2 group=0 origin=0x800 clip=(1,1,-1,-1) viewportScale=(80.0000,60.0000,0.4990) "
              "viewportTranslate=(80.0000,60.0000,0.5000)\n");
    // The second viewport alone would be (0,0,640,480). The pair keeps the union of what its
    // triangles brought, so the area of the first one remains.
    EXPECT_EQ(workload.fbPairs.current().viewportArea, FixedRect(0, 0, 1280, 960));

    // A perspective projection (w from -z, [3][3] = 0).
    const float perspective[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
    writeFixedPointMatrix(rdram, MatrixAddress, perspective);
    rsp().matrix(MatrixAddress, ProjectionLoad);
    EXPECT_EQ(rsp().projectionType(), 1);
    // No vertices are loaded in between: the triangle itself takes up the waiting projection and
    // pushes transform 3, although its vertices were transformed under the old one.
    rsp().drawIndexedTri(0, 1, 2);
    state->flushDrawCall();
    EXPECT_EQ(dumpLines({"projection 0.2"}),
              "projection 0.2 type=Perspective transform=3 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 "
              "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n");
}

TEST_F(TriangleTest, ATriangleAfterARectangleRegistersItsProjectionAgain) {
    loadTriangle();
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(rsp().curProjectionIndex, 0);
    // The rectangle takes a projection of its own; the next triangle, with no transform to push,
    // registers the triangles' projection again and names it.
    rdp().fillRect(0, 0, 40, 40);
    // Three entries must come out, in drawing order. The last one names transform 1 again, which
    // shows that the transform was reused and that only the entry is new; the rectangle's own
    // entry names transform 0.
    rsp().drawIndexedTri(2, 1, 0);
    state->flushDrawCall();
    EXPECT_EQ(rsp().curProjectionIndex, 2);
    EXPECT_EQ(dumpLines({"projection "}),
              "projection 0.0 type=Orthographic transform=1 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 "
              "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n"
              "projection 0.1 type=Rectangle transform=0 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 "
              "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n"
              "projection 0.2 type=Orthographic transform=1 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 "
              "ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0\n");
}

// Follows the texture settings into the open draw call, then changes them to see which draw call
// gets which. textureLevels is the level argument plus one: 2 becomes 3, and 0 becomes 1.
TEST_F(TriangleTest, TextureSettingsAndWorldRangeReachTheDrawCall) {
    loadTriangle();
    rsp().setTexture(3, 2, 1, 0x8000, 0x8000);
    // With the change bits cleared, the draw cannot lean on one left over from the setup: the
    // texture settings have to reach the draw call without it.
    state->drawStatusChanges = 0;
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(state->drawCall.textureOn, 1);
    EXPECT_EQ(state->drawCall.textureTile, 3);
    EXPECT_EQ(state->drawCall.textureLevels, 3);
    // All three vertices were loaded under one model matrix, so the range closes on a single
    // index. Vertices of different matrices in one draw call would pull the two ends apart.
    EXPECT_EQ(state->drawCall.minWorldMatrix, 1);
    EXPECT_EQ(state->drawCall.maxWorldMatrix, 1);
    EXPECT_TRUE(rsp().usedVertexBits[0] == 0x7);
    // The same settings again change nothing.
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(state->drawCall.triangleCount, 2u);
    // Still nothing closed: repeating the same settings must not split the draw call, and its
    // triangle count goes on to 2.
    EXPECT_EQ(workload.drawCallCount, 0u);
    // New settings close the draw call with its own: the next tile goes only into the next one.
    rsp().setTexture(5, 0, 1, 0x8000, 0x8000);
    rsp().drawIndexedTri(0, 1, 2);
    state->flushDrawCall();
    // The closed draw call must hold both earlier triangles with tile 3. If the new settings were
    // written before the close, drawCalls[0] would show tile 5 for triangles that were drawn with
    // tile 3.
    const Projection& projection = workload.fbPairs.current().projections[0];
    ASSERT_EQ(projection.drawCallCount, 2u);
    EXPECT_EQ(projection.drawCalls[0].textureTile, 3);
    EXPECT_EQ(projection.drawCalls[0].textureLevels, 3);
    EXPECT_EQ(projection.drawCalls[0].triangleCount, 2u);
    EXPECT_EQ(projection.drawCalls[1].textureTile, 5);
    EXPECT_EQ(projection.drawCalls[1].textureLevels, 1);
}

// Entries that no load of the workload filled name no vertex: a triangle, a pair or a run of pairs
// that touches one draws nothing (never the workload's vertex 0), the others draw.
TEST_F(TriangleTest, EntriesNeverLoadedDrawNothing) {
    restart();
    loadTriangle();
    // Entries 0 to 2 are loaded and 7 is not. One such entry is enough to drop the whole triangle,
    // while in a pair the other triangle still draws.
    rsp().drawIndexedTri(0, 1, 7);
    rsp().drawIndexedTri(7, 8, 9);
    rsp().drawIndexedTriPair(0, 1, 2, 0, 2, 9);
    EXPECT_EQ(workload.srcFaceIndices, (std::vector<uint32_t>{0, 1, 2})) << "the pair's first triangle only";
    // Each byte is an entry times two: 0x000204 names entries 0, 1, 2 and 0x000012 names 0, 0, 9.
    // The run therefore holds four triangles, of which the second is dropped, and the three left
    // append nine indices to the three already there.
    const DisplayList run[2] = {{0x06000204, 0x00000012}, {0x06000204, 0x00000204}};
    rsp().drawIndexedTriPairCommands(run, 2);
    EXPECT_EQ(workload.srcFaceIndices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}))
        << "the run's triangles over entries 0 to 2, not the one over entry 9";
    EXPECT_EQ(workload.srcWorldIndices.size(), 3u);

    // A reset forgets the loads too.
    rsp().reset();
    for (uint32_t entry : {0u, 1u, 2u, 255u}) {
        EXPECT_EQ(rsp().vertexIndices[entry], RSP::UnloadedVertex) << entry;
    }
    EXPECT_EQ(rsp().usedVertexBits[0], 0u);
}

// Four ways to name a missing vertex: an entry one past the table's last, 255; a loaded-looking
// entry whose vertex index is too large; a workload index past the three held, through the flag
// that skips the entry table; and a line's end past the table. The vertex count has to stay at 3,
// so the line must not have copied its valid end either.
TEST_F(TriangleTest, BadIndicesAreIgnored) {
    loadTriangle();
    rsp().drawIndexedTri(0, 1, 256);
    rsp().vertexIndices[5] = 77; // a vertex of an earlier workload
    rsp().drawIndexedTri(5, 1, 2);
    rsp().drawIndexedTri(0, 1, 3, true);
    rsp().drawIndexedLine(0, 300, 1);
    EXPECT_TRUE(workload.srcFaceIndices.empty());
    EXPECT_EQ(workload.srcWorldIndices.size(), 3u);
}

TEST_F(TriangleTest, ALineIsAQuadOfFourCopiedVertices) {
    loadTriangle();
    // Back culling is on so that the test can show the line drawing without it and then putting
    // the mode back.
    rsp().setGeometryMode(CullBack);
    const uint32_t mode = rsp().geometryMode();
    // Corners 3 and 4 are copies of entry 1's vertex, 5 and 6 of entry 2's, one on each side of
    // the line. The faces 3 4 5 and 3 5 6 share the diagonal from 3 to 5. The three loaded
    // vertices stay as they are, since other triangles may still name them.
    rsp().drawIndexedLine(1, 2, 0);
    EXPECT_EQ(rsp().geometryMode(), mode);
    EXPECT_EQ(workload.srcWorldIndices.size(), 7u);
    EXPECT_EQ(workload.srcModifyPos.size(), 8u);
    EXPECT_EQ(workload.srcFaceIndices.size(), 6u);
    // Ends (320, 120) and (160, 0); half width (0 x 0.5 + 1.5) x 0.5 = 0.75 across the line.
    EXPECT_EQ(dumpLines({"face ", "modifypos "}), "face 0 3 4 5\n"
                                                  "face 1 3 5 6\n"
                                                  "modifypos 0 vertex=3 kind=LineExpand value=0x00000400\n"
                                                  "modifypos 1 vertex=4 kind=LineExpand value=0x00000500\n"
                                                  "modifypos 2 vertex=5 kind=LineExpand value=0x00000200\n"
                                                  "modifypos 3 vertex=6 kind=LineExpand value=0x00000300\n");
    // Four floats per vertex, so index 12 is x of vertex 3, 16 of vertex 4, 20 of vertex 5 and 24
    // of vertex 6. Corners 3 and 6 lie on one side of the line, 4 and 5 on the other, which makes
    // 3, 4, 5, 6 a walk around the quad and not a crossed one.
    const float* screen = workload.screenPositions.data();
    // From (320, 120) the line runs along (-0.8, -0.6); its sides lie along (0.6, -0.8).
    EXPECT_FLOAT_EQ(screen[12], 320.0f + 0.6f * 0.75f);
    EXPECT_FLOAT_EQ(screen[13], 120.0f - 0.8f * 0.75f);
    EXPECT_FLOAT_EQ(screen[16], 320.0f - 0.6f * 0.75f);
    EXPECT_FLOAT_EQ(screen[17], 120.0f + 0.8f * 0.75f);
    EXPECT_FLOAT_EQ(screen[20], 160.0f - 0.6f * 0.75f);
    EXPECT_FLOAT_EQ(screen[21], 0.0f + 0.8f * 0.75f);
    EXPECT_FLOAT_EQ(screen[24], 160.0f + 0.6f * 0.75f);
    EXPECT_FLOAT_EQ(screen[25], 0.0f - 0.8f * 0.75f);
    // Bits 1 and 2: the entries of the two ends count as used although the faces name the copies.
    EXPECT_EQ(rsp().usedVertexBits[0], 0x6u);
    // Its own draw call without the cull bits, and the next triangle is back in the culled state.
    state->flushDrawCall();
    // The quad's facing depends on the direction of the line, so cull bits could drop it; its draw
    // call therefore carries none. The GeometryMode change bit must stay set afterwards, or the
    // next triangle would go on without culling.
    ASSERT_EQ(workload.fbPairs.current().drawCallCount, 1u);
    EXPECT_EQ(workload.fbPairs.current().projections[0].drawCalls[0].geometryMode & CullBoth, 0u);
    EXPECT_NE(state->drawStatusChanges & drawAttributeBit(DrawAttribute::GeometryMode), 0u);

    // A line without length points along x.
    rsp().drawIndexedLine(0, 0, 2);
    const size_t first = 7 * 4;
    EXPECT_FLOAT_EQ(workload.screenPositions[first], 160.0f);
    EXPECT_FLOAT_EQ(workload.screenPositions[first + 1], 120.0f + 1.25f);
}

TEST_F(TriangleTest, AScissorChangeBetweenTrianglesCutsEachByItsOwn) {
    loadTriangle();
    // The areas are read without a flush: each triangle grows them as it is drawn, under the
    // scissor in force at that moment. Cutting once at the end would give both triangles the last
    // scissor.
    rdp().setScissor(0, 0, 0, 1000, 200);
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(workload.fbPairs.current().drawColorArea, FixedRect(640, 0, 1000, 200));
    EXPECT_EQ(workload.fbPairs.current().viewportArea, FixedRect(0, 0, 1000, 200));
    rdp().setScissor(0, 0, 0, 8192, 8192);
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(workload.fbPairs.current().drawColorArea, FixedRect(640, 0, 1280, 480));
    EXPECT_EQ(workload.fbPairs.current().viewportArea, FixedRect(0, 0, 1280, 960));
    // Just the vertical edges are the wrong way round here, 100 to 0; x runs from 0 to 100 as
    // usual. One reversed axis is enough to make the scissor null.
    rdp().setScissor(0, 0, 100, 100, 0); // null: grows nothing
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(workload.fbPairs.current().drawColorArea, FixedRect(640, 0, 1280, 480));
}

TEST_F(TriangleTest, EveryNewTileRecordGrowsByTheTexelsOfItsTriangles) {
    // Tile 0 sampled as the combiner's texel 0 (one cycle, the colour's first input), full-scale
    // texture coordinates: the triangle samples texels 0 to 2 in both axes.
    const auto setUpTexture = [this](uint64_t combiner) {
        // Coordinates of 64 are 2 texels at 32 steps each, hence bounds from 0 to 2. The lambda is
        // run again by the cases below, which repeat everything so that just the combiner or the
        // workload differs.
        rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        rdp().setCombine(combiner);
        rsp().setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
        loadVertices({TestVertex{0, 0, 0, 0, 0, 0}, TestVertex{1, 0, 0, 0, 64, 0}, TestVertex{0, 1, 0, 0, 0, 64}});
    };
    // Finds the record through the open draw call's tileIndex, so it must be called before a
    // flush. The at() throws if the draw made no record, where plain indexing would read past the
    // end.
    const auto texelBounds = [this] {
        const TextureTile& record = workload.textureTiles.at(state->drawCall.tileIndex);
        return std::array<int32_t, 4>{record.minS, record.minT, record.maxS, record.maxT};
    };
    const uint64_t texel0 = uint64_t(1) << 5;
    const std::array<int32_t, 4> sampled = {0, 0, 2, 2};
    setUpTexture(texel0);
    rsp().drawIndexedTri(0, 1, 2);
    ASSERT_EQ(state->drawCall.tileCount, 1u);
    EXPECT_EQ(texelBounds(), sampled);

    // Each change is followed by the same triangle. What is at risk is a shortcut that remembers
    // which texels were covered: after the workload begins again, a new record sits at an old
    // index, and a memory that goes by the index alone would take it as already grown and leave it
    // without bounds.
    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"the same triangle again changes nothing", [] {}},
        {"another combiner reading texel 0 makes new records", [&] { setUpTexture(texel0 | (uint64_t(1) << 32)); }},
        {"the workload begun again for the next frame makes new records in the same places",
         [&] {
             setUpScene();
             setUpTexture(texel0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        rsp().drawIndexedTri(0, 1, 2);
        ASSERT_EQ(state->drawCall.tileCount, 1u);
        EXPECT_EQ(texelBounds(), sampled);
    }
    // A wider box grows the record, a box inside it leaves the record as it is.
    loadVertices({TestVertex{0, 0, 0, 0, -64, 0}, TestVertex{1, 0, 0, 0, 160, 0}, TestVertex{0, 1, 0, 0, 0, 32}});
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(texelBounds(), (std::array<int32_t, 4>{-1, 0, 5, 2}));
    loadVertices({TestVertex{0, 0, 0, 0, 0, 0}, TestVertex{1, 0, 0, 0, 64, 0}, TestVertex{0, 1, 0, 0, 0, 64}});
    rsp().drawIndexedTri(0, 1, 2);
    EXPECT_EQ(texelBounds(), (std::array<int32_t, 4>{-1, 0, 5, 2}));
}

// Draws every case twice from the same setup, once as two drawIndexedTri calls and once as one
// drawIndexedTriPair, and compares the two outcomes. The single-triangle path serves as the
// reference, so a rule that changes there must change in the pair path too.
TEST_F(TriangleTest, ATrianglePairDrawsAsItsTwoTrianglesOneAfterTheOther) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    const auto texture = [this] { sampleTwoTiles(); };
    const auto six = [this] { loadSixVertices(); };
    const auto withDepths = [this] { loadSixWithDepths(); };
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::array<uint32_t, 6> entries;
        // How many triangles are recorded as faces, which includes back-facing ones and those
        // outside the scissor. Only missing vertices and both cull bits bring it below 2.
        uint32_t triangles;
    } cases[] = {
        {"both front-facing with back culling, depth update and two tiles",
         [&] {
             texture();
             six();
             rsp().setGeometryMode(CullBack);
             rsp().setOtherModeL(1, 5, DepthUpdate);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"the first back-facing, the second front-facing",
         [&] {
             // Only the second triangle may grow the areas. A pair path that joins the bounds of
             // both before testing their facing would bring in the first one's quarter of the
             // screen as well.
             texture();
             six();
             rsp().setGeometryMode(CullBack);
         },
         {0, 2, 1, 3, 4, 5},
         2},
        {"both back-facing",
         [&] {
             six();
             rsp().setGeometryMode(CullBack);
         },
         {0, 2, 1, 3, 5, 4},
         2},
        {"the first front-facing, the second back-facing",
         [&] {
             texture();
             six();
             rsp().setGeometryMode(CullBack);
             rsp().setOtherModeL(1, 5, DepthUpdate);
         },
         {0, 1, 2, 3, 5, 4},
         2},
        {"a first triangle without area and a back-facing second",
         [&] {
             // Entry 1 twice makes a triangle whose area is zero, neither clearly front- nor
             // back-facing. The pair must settle that the same way as the single path does.
             six();
             rsp().setGeometryMode(CullBack);
         },
         {0, 1, 1, 3, 5, 4},
         2},
        {"the scissor leaves out the first, the second drawn inside it",
         [&] {
             // A right edge of 400 is pixel 100. The first triangle begins at x = 640 quarter
             // pixels and falls outside; the second spans 0 to 640 and is cut. Joining both bounds
             // first and cutting afterwards would give an area reaching up into rows that the
             // second triangle does not touch.
             six();
             rsp().setGeometryMode(CullBack);
             rsp().setOtherModeL(1, 5, DepthUpdate);
             rdp().setScissor(0, 0, 0, 400, 960);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"the scissor leaves out the second, the first drawn inside it",
         [&] {
             // The mirror of the case above: the second triangle ends at x = 640, left of the
             // scissor's edge at 800, and the first is cut to begin there.
             six();
             rdp().setScissor(0, 800, 0, 1280, 960);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"the scissor leaves out both",
         [&] {
             // The two fall outside for different reasons, the first in x (from 640) and the
             // second in y (from 480). Their joined bounds, the whole viewport, do overlap the
             // scissor, so each triangle must be tested by itself.
             six();
             rdp().setScissor(0, 0, 0, 400, 400);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"front culling reverses both",
         [&] {
             texture();
             six();
             rsp().setGeometryMode(CullFront);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"both cull bits draw neither",
         [&] {
             six();
             rsp().setGeometryMode(CullBoth);
         },
         {0, 1, 2, 3, 4, 5},
         0},
        {"the first names an entry past the table",
         [&] {
             // The missing triangle must not take the other one with it, and its valid entries 0
             // and 1 must be treated as the single path treats them.
             texture();
             six();
         },
         {0, 1, 300, 3, 4, 5},
         1},
        {"the second names a vertex the workload does not hold",
         [&] {
             texture();
             six();
             rsp().vertexIndices[9] = 77;
         },
         {0, 1, 2, 3, 9, 5},
         1},
        {"neither is there",
         [&] {
             six();
             rsp().vertexIndices[9] = 77;
         },
         {0, 1, 256, 9, 4, 5},
         0},
        {"one vertex behind the camera, then all three behind",
         [&] {
             // The first triangle takes the area from the clip ratios and the second adds none.
             // The clip ratios of 2 make that area larger than the viewport, so it cannot be
             // mistaken for it in the dump.
             texture();
             rsp().setClipRatios(2);
             withDepths();
             rsp().setGeometryMode(CullBack);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"all behind, then in front",
         [&] {
             // Entries 0 and 1 are the only vertices in front of the camera, so the second
             // triangle has to repeat one of them and has no area.
             withDepths();
             rsp().setGeometryMode(CullBack);
         },
         {3, 4, 5, 0, 1, 0},
         2},
        {"NaN texture coordinates and a NaN screen position",
         [&] {
             texture();
             six();
             rsp().setGeometryMode(CullBack);
             // One coordinate of each vertex is a number and the other NaN, so s and t must be
             // judged apart. Comparisons with NaN are false, which makes a minimum or maximum
             // depend on the order of its operands; the pair path has to come out as the single
             // path does.
             setTexcoords(1, NaN, 3.0f);
             setTexcoords(4, 5.0f, NaN);
             setScreen(5, NaN, 10.0f);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"every texture coordinate NaN",
         [&] {
             texture();
             six();
             // With no number left, the bounds keep whatever they started from, and that must not
             // turn into texels in the tile record.
             for (uint32_t entry = 0; entry < 6; entry++) {
                 setTexcoords(entry, NaN, NaN);
             }
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"a screen position far out",
         [&] {
             six();
             rsp().setGeometryMode(CullBack);
             // Past the limit of 4096 pixels in both directions, and in the second triangle only,
             // so the first must still be handled by the ordinary bounds.
             setScreen(4, 9000.0f, -7000.0f);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"texels covered by an earlier triangle, a negative zero and huge coordinates",
         [&] {
             texture();
             six();
             // Drawing first leaves the tile record already covering the first triangle's texels,
             // which is where a path may skip the growing. 3.0e9 lies outside the range of a
             // 32-bit int, about 2.1e9, so the conversion to texel bounds has to handle it; -0.0
             // compares equal to 0 but has other bits.
             rsp().drawIndexedTri(0, 1, 2);
             setTexcoords(3, -0.0f, 0.0f);
             setTexcoords(4, 3.0e9f, -3.0e9f);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"the same triangle twice",
         [&] {
             texture();
             six();
         },
         {3, 4, 5, 3, 4, 5},
         2},
        {"the scissor and the clip ratios cut both",
         [&] {
             six();
             rdp().setScissor(0, 0, 0, 1000, 200);
             rsp().setClipRatio(2, -1);
             rsp().setClipRatio(0, 0);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"a null scissor",
         [&] {
             six();
             rdp().setScissor(0, 100, 100, 0, 0);
         },
         {0, 1, 2, 3, 4, 5},
         2},
        {"a new projection and texture settings wait for the pair",
         [&] {
             six();
             // The triangle drawn first fixes a projection and a draw call, so the changes after
             // it are pending when the pair arrives. They must be taken up once, before the pair's
             // first triangle, and not again for its second.
             rsp().drawIndexedTri(0, 1, 2);
             rsp().matrix(IdentityAddress, ProjectionLoad);
             texture();
         },
         {0, 1, 2, 3, 4, 5},
         2},
    };
    const auto outcome = [this] { return drawOutcome(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<uint32_t, 6>& e = c.entries;
        restart();
        c.setUp();
        // Some setups draw a triangle themselves, so the pair's share is the difference. Checking
        // it against the case keeps the comparison honest: two paths that both drew nothing would
        // otherwise agree.
        const size_t before = workload.srcFaceIndices.size();
        rsp().drawIndexedTri(e[0], e[1], e[2]);
        rsp().drawIndexedTri(e[3], e[4], e[5]);
        EXPECT_EQ(workload.srcFaceIndices.size() - before, c.triangles * 3);
        const std::string oneByOne = outcome();
        restart();
        c.setUp();
        rsp().drawIndexedTriPair(e[0], e[1], e[2], e[3], e[4], e[5]);
        EXPECT_EQ(outcome(), oneByOne);
    }
}

// A run of pairs draws as its pairs drawn one after the other: one by one, as one run (one pair at
// a time and, where the CPU has it, two at a time) and as pair commands.
class PairRunTest : public TriangleTest {
protected:
    using Pairs = std::vector<std::array<uint32_t, 6>>;
    // setUp runs once for each way of drawing, after a restart, so it must build its scene from
    // nothing and give the same one every time. pairs holds at most RSP::MaxPairRun rows, the size
    // of the array they are copied to.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        Pairs pairs;
    };
    static constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

    // Front-facing, back-facing and mixed pairs over the six vertices.
    static Pairs mixed() { return {{0, 1, 2, 3, 4, 5}, {0, 2, 1, 3, 5, 4}, {3, 4, 5, 0, 2, 1}, {0, 1, 2, 0, 1, 2}}; }

    // Fills a run to its limit. The pattern repeats every three pairs, so the first kind falls on
    // even places (0, 6) and on odd ones (3, 9); when pairs are taken two at a time it is met in
    // both halves.
    static Pairs longest() {
        Pairs pairs;
        for (uint32_t k = 0; k < RSP::MaxPairRun; k++) {
            pairs.push_back(k % 3 == 0 ? std::array<uint32_t, 6>{0, 1, 2, 0, 2, 1}
                                       : std::array<uint32_t, 6>{3, 4, 5, 0, 1, 2});
        }
        return pairs;
    }

    // `count` vertices at entries from `index`, spread over the screen, their texels apart.
    void loadRange(uint32_t count, uint32_t index, int16_t shift) {
        // x steps through three columns and y through three rows, so vertex 4 sits at (0, 0) and
        // vertex 9 is back on the place of vertex 0, though s and t go on growing by 16 and -8.
        // shift moves the columns and adds 100 to s for each step. A negative shift wraps in the
        // unsigned product, and the cast to int16_t brings it back: -4 gives -400.
        std::vector<TestVertex> vertices;
        for (uint32_t i = 0; i < count; i++) {
            vertices.push_back(TestVertex{int16_t(int32_t(i % 3) - 1 + shift), int16_t(int32_t(i / 3 % 3) - 1), 0, 0,
                                          int16_t(i * 16 + uint32_t(shift) * 100), int16_t(-int32_t(i) * 8)});
        }
        loadVertices(vertices, index);
    }

    // Six vertices in front of the camera: a large front-facing triangle (0, 1, 2) and a small one
    // (3, 4, 5) inside it but for its second vertex, `reach` pixels to the right.
    void placeBigAndSmallTriangles(float reach) {
        // The large triangle's bounds are 10 to 200 in x and 10 to 150 in y. With reach 150.5 the
        // small one lies within them; with 250.5 it sticks out on the right and nowhere else. The
        // load supplies the clip w and texture coordinates, and setScreen then moves each vertex
        // with its status.
        loadSixVertices();
        const float places[6][2] = {{10.0f, 10.0f}, {10.0f, 150.0f}, {200.0f, 10.0f},
                                    {20.0f, 20.0f}, {30.0f, 40.0f},  {reach, 30.0f}};
        for (uint32_t entry = 0; entry < 6; entry++) {
            setScreen(entry, places[entry][0], places[entry][1]);
        }
    }

    // Pairs naming every entry from 0 to last, and no other.
    static Pairs pairsThrough(uint32_t last) {
        // Pair k uses entries 3k to 3k + 3, so neighbouring pairs share one, and numbers past the
        // last are clamped to it. For last = 11, the fourth pair is 9, 10, 11 and 11, 10, 11; for
        // last = 12, a fifth pair names 12 six times. Clamping matters because one entry more
        // could name a vertex the case never loaded.
        Pairs pairs;
        for (uint32_t k = 0; 3 * k <= last; k++) {
            const auto entry = [&](uint32_t e) { return std::min(e, last); };
            pairs.push_back({entry(3 * k), entry(3 * k + 1), entry(3 * k + 2), entry(3 * k + 2), entry(3 * k + 1),
                             entry(3 * k + 3)});
        }
        return pairs;
    }

    void underMovedMatrix() {
        // Moves later vertices 0.25 to the right, 40 pixels, and, more to the point, gives them
        // another world matrix index. Vertices loaded before keep the old one, so a run over both
        // has to widen the draw call's matrix range.
        const float moved[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.25f, 0, 0, 1}};
        writeFixedPointMatrix(rdram, MatrixAddress, moved);
        rsp().matrix(MatrixAddress, ModelLoad);
    }

    // Vertices loaded after this land within a few pixels of the centre of the screen.
    void nearTheCentre() {
        // One unit becomes about 1.6 pixels in x and 1.2 in y. With the other vertices so close
        // together, a single one placed elsewhere decides the areas, and a path that overlooks it
        // gives a visibly different dump.
        const float small[4][4] = {{0.01f, 0, 0, 0}, {0, 0.01f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        writeFixedPointMatrix(rdram, MatrixAddress, small);
        rsp().matrix(MatrixAddress, ModelLoad);
    }

    // Draws each case's pairs one by one, then as runs and as commands, expecting the same outcome.
    void expectRunsDrawAsTheirPairs(std::initializer_list<Case> cases) {
        // The reference is a series of drawIndexedTriPair calls, which the test above holds
        // against single triangles. The run and the commands are then compared with that one
        // string, so all ways of drawing are tied back to drawIndexedTri.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            restart();
            c.setUp();
            for (const std::array<uint32_t, 6>& e : c.pairs) {
                rsp().drawIndexedTriPair(e[0], e[1], e[2], e[3], e[4], e[5]);
            }
            const std::string oneByOne = drawOutcome();
            // Both copies of the pair-area gathering where the CPU has the wide one, the baseline copy first.
            std::vector<bool> wideCopies = {false};
            // Asked right after a restart, when the flag tells whether the wide copy can be used.
            // Turning it on where it is off would run instructions the CPU may lack.
            if (rsp().widePairRuns) {
                wideCopies.push_back(true);
            }
            for (const bool wide : wideCopies) {
                SCOPED_TRACE(wide ? "two pairs at a time" : "one pair at a time");
                // The flag is set after the restart and before the setup, so that a fresh scene
                // cannot undo the choice and whatever the setup draws is covered by it too.
                restart();
                rsp().widePairRuns = wide;
                c.setUp();
                // A fixed array in the layout drawIndexedTriPairs takes. The copy below has no
                // bounds check, so a case with more than MaxPairRun pairs would write past its
                // end.
                uint32_t entries[RSP::MaxPairRun][6];
                for (size_t k = 0; k < c.pairs.size(); k++) {
                    std::copy(c.pairs[k].begin(), c.pairs[k].end(), entries[k]);
                }
                rsp().drawIndexedTriPairs(entries, uint32_t(c.pairs.size()));
                EXPECT_EQ(drawOutcome(), oneByOne);

                // The same run as pair commands, where their seven-bit fields can hold the entries: the
                // entries times two in bits 16-23, 8-15 and 0-7 of each word.
                std::vector<DisplayList> commands;
                bool encodable = true;
                // An entry is doubled to fill its byte: 127 gives 254, but 128 gives 256 and would
                // spill into the field above. Entries 0, 1, 2 with opcode 0x06 make 0x06000204,
                // and 3, 4, 5 make 0x0006080A in the second word. One entry too large makes the
                // whole case skip the commands, as those naming entry 256 do.
                for (const std::array<uint32_t, 6>& e : c.pairs) {
                    encodable = encodable && *std::max_element(e.begin(), e.end()) < 128;
                    const auto word = [](uint32_t opcode, uint32_t a, uint32_t b, uint32_t d) {
                        return (opcode << 24) | (a * 2) << 16 | (b * 2) << 8 | d * 2;
                    };
                    commands.push_back(DisplayList{word(0x06, e[0], e[1], e[2]), word(0, e[3], e[4], e[5])});
                }
                if (encodable) {
                    SCOPED_TRACE("as commands");
                    restart();
                    rsp().widePairRuns = wide;
                    c.setUp();
                    rsp().drawIndexedTriPairCommands(commands.data(), uint32_t(commands.size()));
                    EXPECT_EQ(drawOutcome(), oneByOne);
                }
            }
        }
    }
};

// Ranges of entries: vertices that break off, lie under other model matrices, behind the camera
// or at NaN positions, and entries past those held.
TEST_F(PairRunTest, RangesOfEntries) {
    expectRunsDrawAsTheirPairs({
        {"pairs naming every entry once",
         [&] {
             sampleTwoTiles();
             loadRange(18, 0, 0);
         },
         {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11}, {12, 13, 14, 15, 16, 17}}},
        {"twelve pairs of which only the fifth reaches a vertex far out",
         [&] {
             // All vertices but one are packed into six by six pixels from (10, 12). Entry 13
             // occurs in the fifth pair alone, 12, 13, 14 and 14, 13, 15, so four pairs before it
             // and seven after it add next to nothing, and losing that single vertex would lose
             // most of the area.
             sampleTwoTiles();
             loadRange(36, 0, 0);
             for (uint32_t entry = 0; entry < 36; entry++) {
                 setScreen(entry, 10.0f + float(entry % 6), 12.0f + float(entry / 6));
             }
             setScreen(13, 300.25f, 200.5f);
         },
         pairsThrough(35)},
        {"one range of entries whose vertices break off after six",
         [&] {
             // Entries 6 to 11 are loaded a second time, so they name vertices 12 to 17 while 0 to
             // 5 still name 0 to 5. A path that treats the entries as one block of consecutive
             // vertices would read vertices 6 to 11, which no entry names any more.
             sampleTwoTiles();
             loadRange(12, 0, 0);
             underMovedMatrix();
             loadRange(6, 6, 2);
         },
         pairsThrough(11)},
        {"one range of entries whose vertices break off at its tenth, of twelve",
         [&] {
             sampleTwoTiles();
             loadRange(12, 0, 0);
             underMovedMatrix();
             loadRange(3, 9, 3);
         },
         pairsThrough(11)},
        {"one range of sixteen entries whose fourth names a vertex loaded later",
         [&] {
             // Entry 3 alone now names vertex 16, and entry 4 is back at vertex 4. Comparing just
             // the first and the last entry of the range would not notice the gap, since both of
             // them still fit.
             sampleTwoTiles();
             loadRange(16, 0, 0);
             underMovedMatrix();
             loadRange(1, 3, 3);
         },
         pairsThrough(15)},
        {"one range of 40 entries whose thirty-fifth names a vertex loaded later",
         [&] {
             // Entry 34 names vertex 40, with consecutive entries on both sides of it. The break
             // lies past the first 32 entries, so a check that stops there would take the range as
             // unbroken.
             sampleTwoTiles();
             loadRange(40, 0, 0);
             underMovedMatrix();
             loadRange(1, 34, 3);
         },
         pairsThrough(39)},
        {"one range of entries whose vertices break off at its ninth",
         [&] {
             sampleTwoTiles();
             loadRange(10, 0, 0);
             underMovedMatrix();
             loadRange(2, 8, 3);
         },
         pairsThrough(9)},
        {"a range of 39 vertices whose last lies under another model matrix with texels further out",
         [&] {
             // Here the vertices are consecutive, 0 to 38, and only the matrix of the last one
             // differs. An unbroken range of vertices does not mean one matrix: the world indices
             // of all of them have to be looked at, down to the last.
             sampleTwoTiles();
             rsp().setGeometryMode(CullBack);
             loadRange(38, 0, 0);
             underMovedMatrix();
             loadRange(1, 38, 4);
         },
         pairsThrough(38)},
        {"a range of 39 vertices whose first lies under another model matrix with texels further out",
         [&] {
             // The odd vertex comes first this time, under the moved matrix, and the identity is
             // loaded again before the rest. The identity's second load counts as a new matrix, so
             // the first vertex holds the lowest index of the range.
             sampleTwoTiles();
             underMovedMatrix();
             loadRange(1, 0, -4);
             rsp().matrix(IdentityAddress, ModelLoad);
             loadRange(38, 1, 0);
         },
         pairsThrough(38)},
        {"a range of 40 vertices whose twenty-first lies under a later model matrix with texels further out",
         [&] {
             // Entry 40 is loaded just to get a vertex with the later matrix; no pair names it.
             // Copying its world index to entry 20's vertex puts the odd matrix in the middle of a
             // range that is still consecutive, where looking at the two ends would miss it.
             sampleTwoTiles();
             loadRange(40, 0, 0);
             underMovedMatrix();
             loadRange(1, 40, 1);
             workload.srcWorldIndices[rsp().vertexIndices[20]] = workload.srcWorldIndices[rsp().vertexIndices[40]];
             setTexcoords(20, 4000.0f, -3000.0f);
         },
         pairsThrough(39)},
        {"a range of 40 vertices near the centre whose thirty-sixth lies behind the camera",
         [&] {
             // The clip w is changed before setScreen because setScreen derives the status from
             // it; the other way round, the vertex would keep the status of one in front. Its
             // place at (30, 40), well away from the others, would show in the area if it were
             // taken for an ordinary vertex.
             sampleTwoTiles();
             nearTheCentre();
             loadRange(40, 0, 0);
             workload.clipPositions[rsp().vertexIndices[35] * 4 + 3] = -1.0f;
             setScreen(35, 30.0f, 40.0f);
         },
         pairsThrough(39)},
        {"a range of 24 vertices whose seventeenth lies under another model matrix with texels further out",
         [&] {
             sampleTwoTiles();
             loadRange(16, 0, 0);
             underMovedMatrix();
             loadRange(1, 16, 4);
             rsp().matrix(IdentityAddress, ModelLoad);
             loadRange(7, 17, 0);
         },
         pairsThrough(23)},
        {"a range of 20 vertices near the centre whose sixth has a NaN screen position",
         [&] {
             sampleTwoTiles();
             const float small[4][4] = {{0.01f, 0, 0, 0}, {0, 0.01f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
             writeFixedPointMatrix(rdram, MatrixAddress, small);
             rsp().matrix(MatrixAddress, ModelLoad);
             loadRange(20, 0, 0);
             setScreen(5, NaN, 10.0f);
         },
         pairsThrough(19)},
        {"a range of 39 vertices whose last has a NaN screen position",
         [&] {
             sampleTwoTiles();
             loadRange(39, 0, 0);
             setScreen(38, NaN, 10.0f);
         },
         pairsThrough(38)},
        {"a range of 39 vertices near the centre whose sixth has a NaN screen position and a later model matrix",
         [&] {
             sampleTwoTiles();
             const float small[4][4] = {{0.01f, 0, 0, 0}, {0, 0.01f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
             writeFixedPointMatrix(rdram, MatrixAddress, small);
             rsp().matrix(MatrixAddress, ModelLoad);
             loadRange(39, 0, 0);
             underMovedMatrix();
             loadRange(1, 40, 1);
             workload.srcWorldIndices[rsp().vertexIndices[5]] = workload.srcWorldIndices[rsp().vertexIndices[40]];
             setScreen(5, NaN, 10.0f);
         },
         pairsThrough(38)},
        {"a range of 39 vertices whose last has a NaN texture coordinate",
         [&] {
             sampleTwoTiles();
             loadRange(39, 0, 0);
             setTexcoords(38, 2.0f, NaN);
             setTexcoords(37, -900.0f, 700.0f);
         },
         pairsThrough(38)},
        {"a range of 33 vertices whose last has texels further out",
         [&] {
             // Entry 32 is the one left over after blocks of 4, 8, 16 or 32 vertices. Its
             // coordinates exceed all others, so leaving out the remainder would change the texel
             // bounds.
             sampleTwoTiles();
             loadRange(33, 0, 0);
             setTexcoords(32, 4000.0f, -3000.0f);
         },
         pairsThrough(32)},
        {"a range of 13 vertices near the centre whose last lies behind the camera",
         [&] {
             sampleTwoTiles();
             nearTheCentre();
             loadRange(13, 0, 0);
             workload.clipPositions[rsp().vertexIndices[12] * 4 + 3] = -1.0f;
             setScreen(12, 30.0f, 40.0f);
         },
         pairsThrough(12)},
        {"a range of 13 vertices near the centre drawn before, whose last then moved out past the areas",
         [&] {
             // The first round of triangles leaves areas and texels that cover the whole range.
             // Then the last vertex moves to (300.25, 200.5): a check that the run lies within the
             // areas already drawn has to use the present positions and include this last one.
             sampleTwoTiles();
             nearTheCentre();
             loadRange(13, 0, 0);
             for (const std::array<uint32_t, 6>& e : pairsThrough(12)) {
                 rsp().drawIndexedTri(e[0], e[1], e[2]);
                 rsp().drawIndexedTri(e[3], e[4], e[5]);
             }
             setScreen(12, 300.25f, 200.5f);
         },
         pairsThrough(12)},
        {"a range of entries from the eleventh whose vertices follow others",
         [&] {
             // Entries 10 to 15 name vertices 6 to 11, so entry and vertex differ by 4 throughout.
             // The range is consecutive, but a path that uses the entry number as the vertex
             // number would read the wrong vertices.
             sampleTwoTiles();
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
             loadSixVertices(10);
         },
         {{10, 11, 12, 13, 14, 15},
          {10, 12, 11, 13, 15, 14},
          {13, 14, 15, 10, 12, 11},
          {10, 11, 12, 10, 11, 12},
          {15, 14, 13, 12, 11, 10}}},
        {"a range of entries naming consecutive vertices past those held",
         [&] {
             // Six vertices are held, 0 to 5, yet entries 6 and 7 carry on the count with 6 and 7.
             // The range looks unbroken, so being consecutive is not enough: its end has to be
             // compared with the number of vertices held, or the run would read past the arrays.
             sampleTwoTiles();
             loadSixVertices();
             rsp().vertexIndices[6] = 6;
             rsp().vertexIndices[7] = 7;
         },
         {{0, 1, 2, 3, 4, 5}, {6, 7, 0, 1, 2, 3}, {3, 4, 5, 0, 1, 2}}},
    });
}

// Facing and culling: back-facing and mixed pairs, vertices without their status, texels far out
// or growing.
TEST_F(PairRunTest, FacingAndCulling) {
    expectRunsDrawAsTheirPairs({
        {"back culling, depth update and two tiles",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
             rsp().setOtherModeL(1, 5, DepthUpdate);
         },
         mixed()},
        {"back-facing triangles reaching past the front-facing ones",
         [&] {
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
             rsp().setOtherModeL(1, 5, DepthUpdate);
         },
         {{3, 4, 5, 0, 2, 1}, {0, 2, 1, 3, 4, 5}, {3, 4, 5, 3, 4, 5}}},
        {"vertices appended without their status",
         [&] {
             // The triangle code has to work out the missing statuses before it uses them. clear()
             // alone would leave the old bytes in the vector's storage, where a read without a
             // size check could still find the right values; shrink_to_fit asks for that storage
             // to be given up.
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
             workload.vertexStatus.clear();
             workload.vertexStatus.shrink_to_fit();
         },
         mixed()},
        {"texels all far from zero",
         [&] {
             // s runs from 5 to 10 and t from -7 to -12, so no coordinate is zero. Bounds that
             // start from 0 rather than from the first vertex would reach too far on the near side
             // and show here.
             sampleTwoTiles();
             loadSixVertices();
             for (uint32_t entry = 0; entry < 6; entry++) {
                 setTexcoords(entry, 5.0f + float(entry), -7.0f - float(entry));
             }
         },
         {{0, 1, 2, 3, 4, 5}, {3, 4, 5, 0, 1, 2}}},
        {"every triangle back-facing",
         [&] {
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
         },
         {{0, 2, 1, 0, 2, 1}, {0, 2, 1, 0, 2, 1}}},
        {"back-facing pairs first, then pairs with front-facing triangles",
         [&] {
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
         },
         {{0, 2, 1, 0, 2, 1}, {0, 2, 1, 3, 4, 5}, {0, 2, 1, 0, 2, 1}, {0, 1, 2, 0, 2, 1}}},
        {"pairs with front-facing triangles first, then back-facing pairs",
         [&] {
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
         },
         {{0, 1, 2, 0, 2, 1}, {0, 2, 1, 0, 2, 1}, {3, 4, 5, 0, 2, 1}, {0, 2, 1, 0, 2, 1}}},
        {"texels that grow from pair to pair",
         [&] {
             // The second pair goes past the first in s and t, the third past the second, and the
             // last, six times entry 0, adds nothing. The bounds must gather all pairs, not just
             // the first or the last one.
             sampleTwoTiles();
             loadSixVertices();
         },
         {{0, 1, 2, 0, 1, 2}, {0, 1, 2, 0, 1, 5}, {3, 4, 5, 3, 4, 5}, {0, 0, 0, 0, 0, 0}}},
    });
}

// Entries past the first 64, loaded under another model matrix, or naming vertices the workload
// does not hold.
TEST_F(PairRunTest, EntriesOutsideTheWorkload) {
    expectRunsDrawAsTheirPairs({
        {"a pair of entries past the first 64 between others",
         [&] {
             // Entries 70 to 75 have their used bits beyond the first word of 64. Pairs 2 and 3
             // mix low and high entries, so a path that keeps a single word of bits must recognise
             // even one high entry and leave that shortcut.
             sampleTwoTiles();
             loadSixVertices();
             loadSixVertices(70);
             rsp().setGeometryMode(CullBack);
         },
         {{0, 1, 2, 3, 4, 5}, {70, 71, 72, 0, 1, 2}, {3, 4, 5, 73, 74, 75}, {0, 2, 1, 3, 4, 5}}},
        {"entries above 31 loaded under another model matrix",
         [&] {
             // Entries 62 and 63 are the last two of the first 64, and their vertices lie under
             // the moved matrix. Vertex numbers start at 0 for entry 40, so the entries are high
             // while the vertices are low, and both kinds of matrix meet within one triangle.
             sampleTwoTiles();
             loadSixVertices(40);
             const float moved[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.25f, 0, 0, 1}};
             writeFixedPointMatrix(rdram, MatrixAddress, moved);
             rsp().matrix(MatrixAddress, ModelLoad);
             loadVertices({TestVertex{2, 0, 0, 0, 320, 0}, TestVertex{0, 3, 0, 0, 0, -320}}, 62);
         },
         {{40, 41, 42, 43, 44, 45}, {40, 41, 42, 40, 41, 42}, {62, 63, 40, 45, 44, 43}, {41, 62, 42, 63, 40, 41}}},
        {"a pair naming a vertex the workload does not hold between others",
         [&] {
             // Entry 9 spoils one triangle of the middle pair. Its partner (3, 4, 5) must still
             // draw, and the pairs on either side must not be affected.
             sampleTwoTiles();
             loadSixVertices();
             rsp().vertexIndices[9] = 77;
         },
         {{0, 1, 2, 3, 4, 5}, {0, 1, 9, 3, 4, 5}, {3, 4, 5, 0, 1, 2}}},
        {"a first pair with neither triangle there",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             rsp().vertexIndices[9] = 77;
         },
         {{0, 1, 256, 9, 4, 5}, {0, 1, 2, 3, 4, 5}, {3, 4, 5, 0, 1, 2}}},
    });
}

// Vertices behind the camera, NaN texture coordinates and screen positions, and positions far
// out in later pairs.
TEST_F(PairRunTest, BadVerticesInLaterPairs) {
    expectRunsDrawAsTheirPairs({
        {"vertices behind the camera",
         [&] {
             // The first pair is made of entries 0 and 1 alone, both in front, so the run begins
             // as an ordinary one and meets vertices behind the camera in its second pair. The
             // areas gathered up to there must be kept.
             sampleTwoTiles();
             rsp().setClipRatios(2);
             loadSixWithDepths();
             rsp().setGeometryMode(CullBack);
         },
         {{0, 1, 0, 1, 0, 1}, {0, 1, 2, 3, 4, 5}, {3, 4, 5, 0, 1, 0}, {0, 1, 0, 0, 1, 0}}},
        {"NaN texture coordinates and a NaN screen position in later pairs",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
             setTexcoords(1, NaN, 3.0f);
             setTexcoords(4, 5.0f, NaN);
             setScreen(5, NaN, 10.0f);
         },
         {{0, 2, 3, 0, 2, 3}, {0, 1, 2, 3, 4, 5}, {3, 4, 5, 3, 4, 5}}},
        {"every texture coordinate of a later pair NaN",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             for (uint32_t entry = 3; entry < 6; entry++) {
                 setTexcoords(entry, NaN, NaN);
             }
         },
         {{0, 1, 2, 0, 1, 2}, {3, 4, 5, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}},
        {"a screen position far out and texels covered by earlier triangles",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
             rsp().drawIndexedTri(3, 4, 5);
             setScreen(4, 9000.0f, -7000.0f);
             setTexcoords(0, -0.0f, 0.0f);
             setTexcoords(2, 3.0e9f, -3.0e9f);
         },
         mixed()},
    });
}

// Front culling, and runs measured against the areas drawn before them.
TEST_F(PairRunTest, AreasDrawnBefore) {
    expectRunsDrawAsTheirPairs({
        {"front culling reverses every pair",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             rsp().setGeometryMode(CullFront);
             rsp().setOtherModeL(1, 5, DepthUpdate);
         },
         mixed()},
        {"a run reaching past the areas drawn before it on one side only",
         [&] {
             // The earlier triangle already covers all of the run but the small triangle's vertex
             // at x = 250.5. Depth writing is on for both, so the depth area must grow to the
             // right along with the colour area.
             placeBigAndSmallTriangles(250.5f);
             rsp().setOtherModeL(1, 5, DepthUpdate);
             rsp().drawIndexedTri(0, 1, 2);
         },
         {{3, 4, 5, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}},
        {"a run whose only vertex past the areas drawn before it is its fourth",
         [&] {
             placeBigAndSmallTriangles(150.5f);
             setScreen(3, 250.5f, 20.0f);
             rsp().drawIndexedTri(0, 1, 2);
         },
         {{3, 4, 5, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}},
        {"a run inside the colour area drawn before it that first writes depth",
         [&] {
             // The colour area already covers the whole run, but the first triangle wrote no
             // depth, so the depth area is still null. A shortcut that skips the run because its
             // colour bounds are covered would lose the depth area.
             placeBigAndSmallTriangles(150.5f);
             rsp().drawIndexedTri(0, 1, 2);
             rsp().setOtherModeL(1, 5, DepthUpdate);
         },
         {{3, 4, 5, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}},
        {"a run inside the areas drawn before it under a wider scissor",
         [&] {
             // The bounds add nothing new, but the pair also records the scissor and the viewport
             // area cut by it. Both have to grow from 1000 x 800 to 1200 x 900, so a run inside
             // the drawn area still has work to do.
             placeBigAndSmallTriangles(150.5f);
             rdp().setScissor(0, 0, 0, 1000, 800);
             rsp().drawIndexedTri(0, 1, 2);
             rdp().setScissor(0, 0, 0, 1200, 900);
         },
         {{3, 4, 5, 3, 4, 5}, {0, 1, 2, 3, 4, 5}}},
    });
}

// Screen positions between pixels, both cull bits, the scissor and the clip ratios.
TEST_F(PairRunTest, ScissorAndRounding) {
    expectRunsDrawAsTheirPairs({
        {"screen positions between pixels, their edges rounded outwards",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
             rsp().setOtherModeL(1, 5, DepthUpdate);
             const float between[6][2] = {{10.25f, 20.75f}, {30.5f, 5.25f}, {17.75f, 40.5f},
                                          {3.5f, 7.25f},    {60.75f, 0.5f}, {21.25f, 33.75f}};
             for (uint32_t entry = 0; entry < 6; entry++) {
                 setScreen(entry, between[entry][0], between[entry][1]);
             }
         },
         mixed()},
        {"both cull bits draw none",
         [&] {
             loadSixVertices();
             rsp().setGeometryMode(CullBoth);
         },
         mixed()},
        {"a null scissor",
         [&] {
             loadSixVertices();
             rdp().setScissor(0, 100, 100, 0, 0);
         },
         mixed()},
        {"the scissor and the clip ratios cut the pairs",
         [&] {
             loadSixVertices();
             rsp().setOtherModeL(1, 5, DepthUpdate);
             rdp().setScissor(0, 0, 0, 1000, 200);
             rsp().setClipRatio(2, -1);
             rsp().setClipRatio(0, 0);
         },
         mixed()},
        {"triangles outside the scissor in one direction only",
         [&] {
             // The first triangle starts at x = 640, past the scissor's right edge of 600, while
             // its y range lies fully inside. Testing one axis alone, or asking for both to miss,
             // would count it as visible.
             loadSixVertices();
             rsp().setOtherModeL(1, 5, DepthUpdate);
             rdp().setScissor(0, 0, 0, 600, 1000);
         },
         {{0, 1, 2, 3, 4, 5}, {3, 4, 5, 0, 1, 2}, {0, 1, 2, 0, 1, 2}, {3, 4, 5, 3, 4, 5}}},
    });
}

// A new projection, texture settings and colour image waiting for the first pair drawn.
TEST_F(PairRunTest, AWaitingProjection) {
    expectRunsDrawAsTheirPairs({
        {"a new projection, texture settings and colour image wait for the first pair",
         [&] {
             // The new colour image calls for another framebuffer pair, while the projection and
             // the texture settings wait as well. The first pair of the run has to settle all of
             // this before any area is grown, or the bounds would go to the old framebuffer pair.
             loadSixVertices();
             rsp().drawIndexedTri(0, 1, 2);
             rsp().matrix(IdentityAddress, ProjectionLoad);
             sampleTwoTiles();
             rdp().setColorImage(0, 2, 320, ColorAddress + 0x40000);
         },
         mixed()},
        {"a lone pair naming a vertex the workload does not hold leaves a waiting projection",
         [&] {
             // Neither triangle can be drawn, so nothing may be taken up: a projection pushed here
             // would appear in the dump without a triangle to use it. A run of one pair is the
             // smallest one in which this can go wrong.
             loadSixVertices();
             rsp().drawIndexedTri(0, 1, 2);
             rsp().matrix(IdentityAddress, ProjectionLoad);
             sampleTwoTiles();
             rsp().vertexIndices[9] = 77;
         },
         {{0, 1, 9, 9, 4, 5}}},
        {"a lone pair under both cull bits leaves a waiting projection",
         [&] {
             loadSixVertices();
             rsp().drawIndexedTri(0, 1, 2);
             rsp().matrix(IdentityAddress, ProjectionLoad);
             sampleTwoTiles();
             rsp().setGeometryMode(CullBoth);
         },
         {{0, 1, 2, 3, 4, 5}}},
        {"a lone pair with an entry past the table in each triangle leaves a waiting projection",
         [&] {
             loadSixVertices();
             rsp().matrix(IdentityAddress, ProjectionLoad);
             sampleTwoTiles();
         },
         {{0, 1, 256, 0, 1, 256}}},
    });
}

// The longest run of pairs one command holds.
TEST_F(PairRunTest, TheLongestRun) {
    expectRunsDrawAsTheirPairs({
        {"the longest run",
         [&] {
             sampleTwoTiles();
             loadSixVertices();
             rsp().setGeometryMode(CullBack);
         },
         longest()},
    });
}

// Four draw calls come out: the triangle, the start of the test, the triangle between, and the
// end. Start and end each record a triangle that names the tested vertex three times, here vertex
// 2, and carry vertexTestZ 1 and 2; ordinary triangles carry 0 even while the test is active.
TEST_F(TriangleTest, TheVertexDepthTestStartsAndEndsInDrawCallsOfTheirOwn) {
    loadTriangle();
    rsp().drawIndexedTri(0, 1, 2);
    rsp().startVertexTestZ(2);
    rsp().drawIndexedTri(0, 1, 2);
    rsp().endVertexTestZ();
    state->flushDrawCall();
    const Projection& projection = workload.fbPairs.current().projections[0];
    ASSERT_EQ(projection.drawCallCount, 4u);
    const uint8_t tests[4] = {0, 1, 0, 2};
    for (uint32_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(projection.drawCalls[i].triangleCount, 1u);
        EXPECT_EQ(projection.drawCalls[i].vertexTestZ, tests[i]);
    }
    EXPECT_EQ(projection.drawCalls[1].vertexTestIndex, 2u);
    EXPECT_EQ(dumpLines({"face 1", "face 3"}), "face 1 2 2 2\nface 3 2 2 2\n");
    EXPECT_EQ(workload.secondIndexCount, 3u);
    EXPECT_EQ(state->vertexTestZActive, 0);
}

// What the triangle paths must know of a workload vertex, from its clip w and screen x and y: behind
// the camera (w not above 0, or NaN), else a NaN screen position, else one at least 4096 pixels out.
uint8_t referenceStatus(const Workload& w, size_t v) {
    // Written apart from VertexStatus::of so that the two check each other. The order counts: a
    // vertex behind the camera is Behind even if its position is NaN. w needs the isnan test
    // because NaN <= 0 is false. An infinite position passes the NaN test and ends as ScreenFar.
    const float clipW = w.clipPositions[v * 4 + 3];
    const float x = w.screenPositions[v * 4];
    const float y = w.screenPositions[v * 4 + 1];
    if (std::isnan(clipW) || clipW <= 0.0f) {
        return VertexStatus::Behind;
    }
    if (std::isnan(x) || std::isnan(y)) {
        return VertexStatus::ScreenNaN;
    }
    return std::fabs(x) >= 4096.0f || std::fabs(y) >= 4096.0f ? VertexStatus::ScreenFar : 0;
}

// Runs every way in which the tests can put a vertex or its screen position into the workload,
// then compares each vertex's stored status with referenceStatus. A new writer of screenPositions
// deserves a case here, since a stale status makes the triangle code pick the wrong way to gather
// bounds.
TEST_F(TriangleTest, EveryWriterOfScreenPositionsKeepsTheVertexStatus) {
    // Read before any case turns the flag off, so that the cases for blocks of eight can put back
    // what the CPU offers.
    const bool wideAvailable = rsp().wideVertexBlocks;
    // Through w = z: in front, behind, w of 0, far out in x (25 x 160 + 160 pixels) and in y, and
    // just inside the limit; eleven vertices fill a block of eight and a partial block.
    const auto loadMixed = [this] {
        loadDepthAsW();
        loadVertices({TestVertex{0, 0, 1}, TestVertex{1, 0, 1}, TestVertex{0, 0, -1}, TestVertex{0, 0, 0},
                      TestVertex{25, 0, 1}, TestVertex{0, -26, 1}, TestVertex{1, 1, 1}, TestVertex{-24, 24, 1},
                      TestVertex{50, 0, 2}, TestVertex{3, 3, -2}, TestVertex{-27, 0, 1}});
    };
    // NaN and infinite screen positions in front: through a model matrix whose products overflow, clip x
    // is 3e38 x - 3e38 y and clip y is -3e38 x + 3e38 z, w is 1. A sum of two overflowing terms is NaN,
    // of one infinite: NaN in y alone, in x alone, in both, then an infinite x and a vertex near the
    // middle: a whole block of four and one vertex after it.
    const auto loadOverflowing = [this] {
        // Passed to applyMatrix as floats because the fixed-point format in memory ends near
        // 32768. The largest float is about 3.4e38, so a coordinate of 2 overflows a product with
        // 3e38 while a coordinate of 1 does not; that is why the vertex (1, 1, 1) stays near the
        // middle.
        Matrix4 overflowing;
        overflowing.m[0][0] = 3e38f;
        overflowing.m[1][0] = -3e38f;
        overflowing.m[0][1] = -3e38f;
        overflowing.m[2][1] = 3e38f;
        overflowing.m[3][3] = 1.0f;
        rsp().applyMatrix(overflowing, MatrixAddress, ModelLoad);
        loadVertices(
            {TestVertex{2, 0, 2}, TestVertex{2, 2, 0}, TestVertex{2, 2, 2}, TestVertex{0, 2, 0}, TestVertex{1, 1, 1}});
    };
    // Screen positions in 10.2, x in the high half.
    const auto screenWord = [](int32_t x, int32_t y) { return (uint32_t(uint16_t(x)) << 16) | uint16_t(y); };
    struct Case {
        const char* name;
        std::function<void()> write;
    } cases[] = {
        {"loads in blocks of four",
         [&] {
             rsp().wideVertexBlocks = false;
             loadMixed();
         }},
        {"loads in blocks of eight where the CPU has them",
         [&] {
             rsp().wideVertexBlocks = wideAvailable;
             loadMixed();
         }},
        {"loads of NaN and infinite screen positions in blocks of four",
         [&] {
             rsp().wideVertexBlocks = false;
             loadOverflowing();
         }},
        {"loads of NaN and infinite screen positions in blocks of eight where the CPU has them",
         [&] {
             rsp().wideVertexBlocks = wideAvailable;
             loadOverflowing();
         }},
        {"screen positions moved far out and back in",
         [&] {
             loadMixed();
             // In quarter pixels 0x7000 is 7168 pixels, past the limit of 4096, and 0x100 is 64.
             // Vertex 0 thus goes from ordinary to far, and vertex 4, loaded at x = 4160, comes
             // back to ordinary.
             rsp().modifyVertex(0, 0x18, screenWord(0x7000, 0x40));
             rsp().modifyVertex(4, 0x18, screenWord(0x100, 0x100));
             rsp().modifyVertex(2, 0x18, screenWord(0x7000, 0x40)); // behind stays behind
         }},
        {"a used vertex moved out is a copy with its own status",
         [&] {
             // A triangle already names the vertex, so changing it in place would move that
             // triangle too. The change makes a copy at x = -8191 pixels, marked as far, while the
             // original must keep its status of 0.
             loadTriangle();
             rsp().drawIndexedTri(0, 1, 2);
             rsp().modifyVertex(1, 0x18, screenWord(-0x7FFC, 0));
         }},
        {"a colour or depth change of a used vertex copies its status",
         [&] {
             // Neither change touches the position, so the copies take over the status of their
             // originals: far out for entry 4 and behind the camera for entry 2.
             loadMixed();
             rsp().drawIndexedTri(4, 5, 2);
             rsp().modifyVertex(4, 0x10, 0x11223344);
             rsp().modifyVertex(2, 0x1C, 0x8000);
         }},
        {"the corners of a line beside the far limit",
         [&] {
             // 4 x 4095 + 2 is 4095.5 pixels, just inside the limit, and the line runs straight
             // down from y 100 to 200. With a half width of 0.75 its corners lie at x 4096.25 and
             // 4094.75, one side past the limit and one within. Copying the status of the ends
             // would mark all four as near.
             loadTriangle();
             rsp().modifyVertex(0, 0x18, screenWord(4 * 4095 + 2, 400));
             rsp().modifyVertex(1, 0x18, screenWord(4 * 4095 + 2, 800));
             rsp().drawIndexedLine(0, 1, 0);
         }},
        {"vertices another writer appended get theirs at the next triangle",
         [&] {
             loadTriangle();
             const float added[3][4] = {{10.0f, 10.0f, 0.0f, -1.0f},
                                        {5000.0f, 10.0f, 0.0f, 1.0f},
                                        {std::numeric_limits<float>::quiet_NaN(), 10.0f, 0.0f, 2.0f}};
             // Fills every array a vertex needs except vertexStatus, which falls three behind. The
             // vertices are behind the camera, far out and at NaN, so defaulting the missing
             // statuses to 0 would be wrong for each. The draw names them by workload index,
             // through the last argument, as no RSP entry refers to them.
             for (const auto& screen : added) {
                 workload.srcWorldIndices.push_back(1);
                 workload.srcTc.insert(workload.srcTc.end(), {0.0f, 0.0f});
                 workload.clipPositions.insert(workload.clipPositions.end(), {0.0f, 0.0f, 0.0f, screen[3]});
                 workload.screenPositions.insert(workload.screenPositions.end(), std::begin(screen), std::end(screen));
             }
             rsp().drawIndexedTri(3, 4, 5, true);
         }},
    };
    uint32_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        c.write();
        // Must stop the test on failure, because the loop below indexes vertexStatus by the vertex
        // count.
        ASSERT_EQ(workload.vertexStatus.size(), workload.srcWorldIndices.size());
        for (size_t v = 0; v < workload.srcWorldIndices.size(); v++) {
            SCOPED_TRACE("vertex " + std::to_string(v));
            EXPECT_EQ(workload.vertexStatus[v], referenceStatus(workload, v));
            seen |= 1u << workload.vertexStatus[v];
        }
    }
    // Every kind of vertex came up, so a writer that left a status alone would have shown.
    EXPECT_EQ(seen, (1u << 0) | (1u << VertexStatus::Behind) | (1u << VertexStatus::ScreenNaN) |
                        (1u << VertexStatus::ScreenFar));
}

} // namespace
} // namespace Vexil::test
