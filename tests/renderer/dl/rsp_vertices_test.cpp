// Vertex loads: the bounds of a load, the records a load pushes (world transforms, lights, fog,
// look-at), texture coordinates, modifications of used vertices, attribute sources, the three load
// formats and the depth branches.
#include <gtest/gtest.h>

#include <bit>

#include "geometry_fixture.h"
#include "vexil/emulator_configuration.h"

namespace Vexil::test {
namespace {

// These bits are combined with OR and handed to setGeometryMode. Some work only in pairs:
// GeometryTextureGen without GeometryLighting leaves the texture coordinates as loaded.
constexpr uint32_t GeometryFog = 0x00010000;
constexpr uint32_t GeometryLighting = 0x00020000;
constexpr uint32_t GeometryTextureGen = 0x00040000;
constexpr uint32_t GeometryTextureGenLinear = 0x00080000;
constexpr uint32_t GeometryPointLighting = 0x00400000;

// Gives the vertex tests one way to count what a load appended. The tests compare slots of the
// vertex table (rsp().vertexIndices) with the flat arrays of the workload that those slots point
// into.
class VertexTest : public GeometryTest {
protected:
    // srcWorldIndices holds one entry per vertex, so its size is the count. Other arrays hold
    // several: two values in srcTc, three in srcPos, four in srcCol and screenPositions.
    size_t vertexCount() const { return workload.srcWorldIndices.size(); }
};

TEST_F(VertexTest, LoadsThatReachPastTheTableAreIgnored) {
    const std::vector<TestVertex> seven(7, TestVertex{1, 2, 3});
    writeVertices(rdram, VertexAddress, seven);
    // The table has 256 slots, and 250 + 7 = 257 is one too many. The load is dropped as a whole;
    // the six vertices that would fit are not kept.
    rsp().setVertex(VertexAddress, 7, 250);
    EXPECT_EQ(vertexCount(), 0u);
    rsp().setVertex(VertexAddress, 1, 256);
    EXPECT_EQ(vertexCount(), 0u);
    // In 32 bits 0xFFFFFFFF + 1 is 0, so a bounds check on the plain sum would let this load
    // through.
    rsp().setVertex(VertexAddress, 0xFFFFFFFF, 1); // the count wraps nothing
    EXPECT_EQ(vertexCount(), 0u);

    // 250 + 6 = 256 is the largest load that still fits from slot 250, which pins the other side
    // of the limit.
    rsp().setVertex(VertexAddress, 6, 250);
    ASSERT_EQ(vertexCount(), 6u);
    for (uint32_t i = 250; i < 256; i++) {
        // A slot holds the index of its vertex in the workload, so slot 250 maps to vertex 0 and
        // slot 255 to vertex 5.
        EXPECT_EQ(rsp().vertexIndices[i], i - 250);
    }
    // A source past the committed range is not read.
    state->setExtendedAddressing(1);
    // Two 16-byte vertices from here end at 0xA0000018. The slots 0 and 1 are valid, so it is the
    // source address that stops the load.
    rsp().setVertex(0x9FFFFFF8, 2, 0);
    EXPECT_EQ(vertexCount(), 6u);
}

// State set through the RSP calls is held back until a vertex load, which writes it to the
// workload as records. A count of zero must still do this, while adding no vertex.
TEST_F(VertexTest, ALoadOfNoVertexStillPushesChangedRecords) {
    const uint8_t white[3] = {255, 255, 255};
    const int8_t down[3] = {0, -127, 0};
    writeLight(rdram, 0x3000, white, down);
    // The ambient light sits directly after the directional ones: with a light count of 1 it is
    // light 1. Its 16, 32, 64 are dumped as 0.0627, 0.1255, 0.2510, each divided by 255.
    writeLight(rdram, 0x3010, {16, 32, 64}, {0, 0, 0});
    rsp().setLight(0, 0x3000);
    rsp().setLight(1, 0x3010);
    rsp().setLightCount(1);
    rsp().setFog(256, -128);
    writeLookAt(rdram, 0x3020, {127, 0, 0});
    // With false the x row is set and y stays zero in the dump. The row is scaled, 127 becoming
    // 1.0, whereas a light keeps its direction as the raw -127.
    rsp().setLookAt(false, 0x3020);
    rsp().setGeometryMode(GeometryLighting | GeometryFog | GeometryTextureGen);
    // The id 0x1234 comes back as transform group 1, and world 1 refers to it through group=1.
    // World 0 and group 0 are there besides it.
    rsp().pushMatrixGroup(0x1234, true, false, 1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0, false);

    // Cleared after the setup, so that the Lights bit checked below can come only from the load
    // itself.
    state->drawStatusChanges = 0;
    rsp().setVertex(VertexAddress, 0, 0);
    EXPECT_EQ(vertexCount(), 0u);
    EXPECT_EQ(
        dumpLines(
            {"world ", "transformgroup ", "fog ", "rsplight ", "lookat ", "projectiontransform ", "matrixaddress "}),
        "projectiontransform 0 group=0 origin=0x000 clip=(1,1,-1,-1) viewportScale=(1.0000,1.0000,1.0000) "
        "viewportTranslate=(0.0000,0.0000,0.0000)\n"
        "projectiontransform 1 group=0 origin=0x800 clip=(1,1,-1,-1) viewportScale=(160.0000,120.0000,0.4990) "
        "viewportTranslate=(160.0000,120.0000,0.5000)\n"
        "world 0 group=0 address=0x00000000/0x00000000 firstVertex=0 (1.0000,0.0000,0.0000,0.0000) "
        "(0.0000,1.0000,0.0000,0.0000) "
        "(0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)\n"
        "world 1 group=1 address=0x00001000/0x00001000 firstVertex=0 (1.0000,0.0000,0.0000,0.0000) "
        "(0.0000,1.0000,0.0000,0.0000) "
        "(0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)\n"
        "transformgroup 0 0xFFFFFFFF decompose=1 POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 "
        "ASPECT 0 EDIT 0\n"
        "transformgroup 1 0x00001234 decompose=1 POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 "
        "ASPECT 0 EDIT 0\n"
        "matrixaddress 0x00001000 -> 1\n"
        "matrixaddress 0x00001000 -> 1\n"
        "fog 0 mul=256.0000 offset=-128.0000\n"
        "rsplight 0 posDir=(0.0000,-127.0000,0.0000) col=(1.0000,1.0000,1.0000) colc=(1.0000,1.0000,1.0000) k=(0,0,0)\n"
        "rsplight 1 posDir=(0.0000,0.0000,0.0000) col=(0.0627,0.1255,0.2510) colc=(0.0627,0.1255,0.2510) k=(0,0,0)\n"
        "lookat 0 x=(1.0000,0.0000,0.0000) y=(0.0000,0.0000,0.0000) pads=(0.0000,0.0000)\n");
    // One directional light plus the ambient one.
    EXPECT_EQ(rsp().curLightCount, 2);
    // The record is dumped as fog 0, yet the index is 1: on a vertex, fog index 0 means no fog, so
    // the numbering is shifted by one.
    EXPECT_EQ(rsp().curFogIndex, 1);
    EXPECT_EQ(rsp().curLookAtIndex, 1);
    EXPECT_EQ(rsp().curProjectionIndex, 0);
    EXPECT_NE(state->drawStatusChanges & drawAttributeBit(DrawAttribute::Lights), 0u);

    // Nothing changed since: a second empty load pushes nothing.
    const std::string before = dumpWorkload(workload);
    // The first load must have marked the state as written. If it had not, the same lights, fog
    // and look-at would be appended again by each load, and the full dump would differ.
    rsp().setVertex(VertexAddress, 0, 0);
    EXPECT_EQ(dumpWorkload(workload), before);
}

// Checks how lights in memory become records, and when a light counts as a point light: the
// microcode must support it, the mode bit must be on and kc must not be zero.
TEST_F(VertexTest, LightsGiveOneRecordEachPlusTheAmbientLight) {
    struct Case {
        const char* name;
        uint8_t pointLightingMicrocode;
        uint32_t mode;
        // Leaves out the ambient light, which is read from the next index. With 3 the records are
        // lights 0 to 3.
        uint8_t lightCount;
        // A value other than 0 makes the test write light 0 as a point light with this kc; 0
        // writes a directional one.
        uint8_t firstKc;
        const char* lights;
    } cases[] = {
        {"three directional lights", 0, GeometryLighting, 3, 0,
         "rsplight 0 posDir=(127.0000,0.0000,0.0000) col=(0.0039,0.0078,0.0118) colc=(0.0039,0.0078,0.0118) k=(0,0,0)\n"
         "rsplight 1 posDir=(0.0000,127.0000,0.0000) col=(0.0078,0.0157,0.0235) colc=(0.0078,0.0157,0.0235) k=(0,0,0)\n"
         "rsplight 2 posDir=(0.0000,0.0000,127.0000) col=(0.0118,0.0235,0.0353) colc=(0.0118,0.0235,0.0353) k=(0,0,0)\n"
         "rsplight 3 posDir=(-127.0000,0.0000,0.0000) col=(0.0157,0.0314,0.0471) colc=(0.0157,0.0314,0.0471) "
         "k=(0,0,0)\n"},
        {"a point light and one with kc 0, which is directional", 1, GeometryLighting | GeometryPointLighting, 2, 8,
         "rsplight 0 posDir=(100.0000,-200.0000,300.0000) col=(0.0039,0.0078,0.0118) colc=(0.0039,0.0078,0.0118) "
         "k=(8,2,3)\n"
         "rsplight 1 posDir=(0.0000,127.0000,0.0000) col=(0.0078,0.0157,0.0235) colc=(0.0078,0.0157,0.0235) k=(0,0,0)\n"
         "rsplight 2 posDir=(0.0000,0.0000,127.0000) col=(0.0118,0.0235,0.0353) colc=(0.0118,0.0235,0.0353) "
         "k=(0,0,0)\n"},
        {"point lighting off in the mode", 1, GeometryLighting, 1, 8,
         // The position's first bytes read as a direction.
         "rsplight 0 posDir=(0.0000,100.0000,-1.0000) col=(0.0039,0.0078,0.0118) colc=(0.0039,0.0078,0.0118) "
         "k=(0,0,0)\n"
         "rsplight 1 posDir=(0.0000,127.0000,0.0000) col=(0.0078,0.0157,0.0235) colc=(0.0078,0.0157,0.0235) "
         "k=(0,0,0)\n"},
    };
    // Row 3 is reached just by the case with three lights, where it belongs to the ambient light.
    // Its direction is still copied into the record.
    const int8_t directions[4][3] = {{127, 0, 0}, {0, 127, 0}, {0, 0, 127}, {-127, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GBI gbi = sceneGBI();
        gbi.pointLighting = c.pointLightingMicrocode;
        // Point lighting is a property of the GBI, so each case starts again with its own. This
        // also drops the vertices and lights of the case before, which is why index 0 below is
        // right each time.
        restart(gbi);
        for (uint32_t i = 0; i < 4; i++) {
            // Light i gets i + 1 times (1, 2, 3), so a swapped record shows. Light 1 is (2, 4, 6),
            // or 0.0078, 0.0157, 0.0235 after division by 255.
            const uint8_t color[3] = {uint8_t(i + 1), uint8_t(2 * (i + 1)), uint8_t(3 * (i + 1))};
            if (i == 0 && c.firstKc != 0) {
                // As big-endian 16-bit values, 100 and -200 are the bytes 00 64 FF 38. Read as a
                // signed byte direction, the first three give (0, 100, -1), the result expected
                // when the mode bit is off.
                writePointLight(rdram, 0x3000, color, {100, -200, 300}, c.firstKc, 2, 3);
            } else {
                writeLight(rdram, 0x3000 + i * 16, color, directions[i]);
            }
            rsp().setLight(i, 0x3000 + i * 16);
        }
        rsp().setLightCount(c.lightCount);
        rsp().setGeometryMode(c.mode);
        loadVertices({TestVertex{1, 2, 3}});
        EXPECT_EQ(dumpLines({"rsplight "}), c.lights);
        EXPECT_EQ(workload.srcLightCounts[0], c.lightCount + 1);
        // A vertex names its lights as a first record and a count, and this first load starts at
        // record 0.
        EXPECT_EQ(workload.srcLightIndices[0], 0);
    }
}

TEST_F(VertexTest, LightingAndTextureGenerationSetTheVertexIndices) {
    struct Case {
        const char* name;
        uint32_t mode;
        // The count expected on the vertex. It includes the ambient light, so a lit case has 1
        // although setLightCount gets 0.
        uint8_t lightCount;
        uint16_t fogIndex;
        // 0 means no look-at. Plain generation gives 1, and the linear bit adds 2 to make 3.
        uint16_t lookAtIndex;
        float s;
        float t;
    } cases[] = {
        {"unlit: texture generation without lighting is off", GeometryTextureGen, 0, 0, 0, 16.0f, -1.0f},
        {"lit", GeometryLighting, 1, 0, 0, 16.0f, -1.0f},
        {"fogged", GeometryFog, 0, 1, 0, 16.0f, -1.0f},
        {"texture generation: the coordinates are the scales", GeometryLighting | GeometryTextureGen, 1, 0, 1, 32768.0f,
         4096.0f},
        {"linear generation", GeometryLighting | GeometryTextureGen | GeometryTextureGenLinear, 1, 0, 3, 32768.0f,
         4096.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        rsp().setGeometryMode(c.mode);
        rsp().setLightCount(0); // the ambient light alone
        // With generation on, these scales are stored unchanged as the coordinates: 0x8000 is
        // 32768 and 0x1000 is 4096. The vertex's own s and t are then not used.
        rsp().setTexture(0, 0, 1, 0x8000, 0x1000);
        // s = 32.0 and t = -16.0 in 10.5: 32 x 0x8000 / 2^16 and -16 x 0x1000 / 2^16.
        loadVertices({TestVertex{0, 0, 0, 0, 0x0400, int16_t(-0x0200), {1, 2, 3, 4}}});
        EXPECT_EQ(workload.srcLightCounts[0], c.lightCount);
        EXPECT_EQ(workload.srcFogIndices[0], c.fogIndex);
        EXPECT_EQ(workload.srcLookAtIndices[0], c.lookAtIndex);
        EXPECT_EQ(workload.srcTc[0], c.s);
        EXPECT_EQ(workload.srcTc[1], c.t);
    }
}

TEST_F(VertexTest, VerticesCarryTheirPositionsClipAndScreen) {
    rsp().setTexture(0, 0, 1, 0x8000, 0x8000);
    // Screen values follow from the viewport scale (160, 120, 0.499) and translation (160, 120,
    // 0.5), with y flipped. Vertex 1 at (1, -1, 1) gives 160 + 160 = 320, 120 + 120 = 240 and 0.5
    // + 0.499 = 0.999.
    loadVertices(
        {TestVertex{0, 0, 0, 0, 0x0400, 0x0040, {10, 20, 30, 40}}, TestVertex{1, -1, 1, 0, 0, 0, {50, 60, 70, 80}}});
    EXPECT_EQ(
        dumpLines({"vertex "}),
        "vertex 0 pos=(0.0000,0.0000,0.0000) vel=(0.0000,0.0000,0.0000) tc=(16.0000,1.0000) tcVel=(0.0000,0.0000) "
        "col=(10,20,30,40) viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(0.0000,0.0000,0.0000,1.0000) "
        "screen=(160.0000,120.0000,0.5000,1.0000)\n"
        "vertex 1 pos=(1.0000,-1.0000,1.0000) vel=(0.0000,0.0000,0.0000) tc=(0.0000,0.0000) tcVel=(0.0000,0.0000) "
        "col=(50,60,70,80) viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(1.0000,-1.0000,1.0000,1.0000) "
        "screen=(320.0000,240.0000,0.9990,1.0000)\n");
}

// A vertex that a triangle already uses must keep its values, so a change goes to a copy and the
// slot is pointed at that copy. An unused vertex is changed in place.
TEST_F(VertexTest, ModifyingAUsedVertexMakesANewWorkloadVertex) {
    loadVertices({TestVertex{0, 0, 0}, TestVertex{1, 0, 0}, TestVertex{0, 1, 0}});
    // Unused: changed in place.
    rsp().modifyVertex(0, 0x10, 0x11223344);
    EXPECT_EQ(vertexCount(), 3u);
    EXPECT_EQ(workload.srcCol[0], 0x11);
    EXPECT_EQ(workload.srcCol[3], 0x44);

    // Drawing is what marks the three vertices as used; from here the first change to any of them
    // makes a copy.
    rsp().drawIndexedTri(0, 1, 2);
    rsp().modifyVertex(1, 0x10, 0xAABBCCDD);
    ASSERT_EQ(vertexCount(), 4u);
    EXPECT_EQ(rsp().vertexIndices[1], 3u);
    EXPECT_EQ(workload.srcCol[4], 0); // the drawn vertex keeps its colour
    // Vertex 3 starts at 3 x 4 = 12 in the colour array, while the drawn vertex 1 starts at 4.
    EXPECT_EQ(workload.srcCol[12], 0xAA);
    EXPECT_EQ(workload.srcPos[9], 1.0f); // the copy keeps everything else
    EXPECT_EQ(workload.screenPositions[12], 320.0f);
    // The copy is not used yet: a second change stays in place.
    rsp().modifyVertex(1, 0x14, 0x00400020);
    EXPECT_EQ(vertexCount(), 4u);
    EXPECT_EQ(workload.srcTc[6], 2.0f);
    EXPECT_EQ(workload.srcTc[7], 1.0f);

    // 0x12 copies a used vertex and changes nothing else.
    rsp().modifyVertex(2, 0x12, 0xFFFFFFFF);
    ASSERT_EQ(vertexCount(), 5u);
    EXPECT_EQ(rsp().vertexIndices[2], 4u);
    // Nine characters, the length of "vertex 2 ", are cut off so that the differing indices do not
    // spoil the comparison.
    EXPECT_EQ(dumpLines({"vertex 2 "}).substr(9), dumpLines({"vertex 4 "}).substr(9));

    // Screen positions: x and y in 10.2, z in 16.16, each also a modification entry.
    rsp().modifyVertex(0, 0x18, 0x0140FFFC); // (80.0, -1.0)
    rsp().modifyVertex(0, 0x1C, 0x00018000); // 1.5
    EXPECT_EQ(dumpLines({"modifypos "}), "modifypos 0 vertex=5 kind=ScreenXY value=0x0140FFFC\n"
                                         "modifypos 1 vertex=5 kind=ScreenZ value=0x00018000\n");
    EXPECT_EQ(workload.screenPositions[20], 80.0f);
    EXPECT_EQ(workload.screenPositions[21], -1.0f);
    EXPECT_EQ(workload.screenPositions[22], 1.5f);

    // Past the table, or a vertex of an earlier workload: nothing.
    rsp().modifyVertex(256, 0x10, 0);
    // The slot itself is valid, but it points beyond the six vertices of the workload, as a slot
    // left from an earlier workload could.
    rsp().vertexIndices[7] = 1000;
    rsp().modifyVertex(7, 0x10, 0);
    EXPECT_EQ(vertexCount(), 6u);
}

// Source 0 replaces positions and source 1 velocities. Each takes the address of its floats and a
// reference vertex address, and the distance of a loaded vertex from that reference picks the
// entry.
TEST_F(VertexTest, AttributeSourcesReplacePositionsAndVelocities) {
    // Positions for vertex slots 2 and 3 of a reference load at VertexAddress - 32.
    const float positions[4][3] = {{9, 9, 9}, {9, 9, 9}, {0.5f, -0.5f, 0.25f}, {-1, 1, 0}};
    const float velocities[4][3] = {{0, 0, 0}, {0, 0, 0}, {1, 2, 3}, {4, 5, 6}};
    for (uint32_t i = 0; i < 4; i++) {
        for (uint32_t c = 0; c < 3; c++) {
            // An entry is three floats, 12 bytes, stored as their bit patterns.
            writeU32(rdram, 0x4000 + i * 12 + c * 4, std::bit_cast<uint32_t>(positions[i][c]));
            writeU32(rdram, 0x4100 + i * 12 + c * 4, std::bit_cast<uint32_t>(velocities[i][c]));
        }
    }
    // The reference lies 32 bytes before the load, two vertices of 16 bytes, so the first loaded
    // vertex takes entry 2. Entries 0 and 1 hold other values to expose a wrong offset.
    rsp().setVertexAttributeSource(0, true, 0x4000, VertexAddress - 32);
    rsp().setVertexAttributeSource(1, true, 0x4100, VertexAddress - 32);
    rsp().setVertexAttributeSource(2, true, 0x4200, VertexAddress); // no such slot
    loadVertices({TestVertex{7, 7, 7}, TestVertex{7, 7, 7}});
    // The replacement comes before the transform, since clip and screen follow the new position: x
    // 0.5 gives 160 + 80 = 240, not a value from the stored 7.
    EXPECT_EQ(dumpLines({"vertex "}), "vertex 0 pos=(0.5000,-0.5000,0.2500) vel=(1.0000,2.0000,3.0000) "
                                      "tc=(0.0000,0.0000) tcVel=(0.0000,0.0000) col=(0,0,0,0) "
                                      "viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(0.5000,-0.5000,0.2500,1.0000) "
                                      "screen=(240.0000,180.0000,0.6248,1.0000)\n"
                                      "vertex 1 pos=(-1.0000,1.0000,0.0000) vel=(4.0000,5.0000,6.0000) "
                                      "tc=(0.0000,0.0000) tcVel=(0.0000,0.0000) col=(0,0,0,0) "
                                      "viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(-1.0000,1.0000,0.0000,1.0000) "
                                      "screen=(0.0000,0.0000,0.5000,1.0000)\n");

    // Data past the committed range leaves the vertices' own positions.
    state->setExtendedAddressing(1);
    // The 12 bytes of the first entry would run to 0xA0000004. The vertex is loaded all the same,
    // with 3, 2, 1 from its own data.
    rsp().setVertexAttributeSource(0, true, 0x9FFFFFF8, VertexAddress);
    // Switching the velocity source off brings the velocity back to zero, seen at index 6, the
    // start of vertex 2.
    rsp().setVertexAttributeSource(1, false, 0, 0);
    loadVertices({TestVertex{3, 2, 1}});
    EXPECT_EQ(workload.srcPos[6], 3.0f);
    EXPECT_EQ(workload.srcVel[6], 0.0f);
}

TEST_F(VertexTest, TheColourIndexedAndExtendedFormats) {
    // Colour table with two words; 12-byte vertices naming them by byte offset.
    writeU32(rdram, 0x5000, 0x11223344);
    writeU32(rdram, 0x5004, 0x55667788);
    rsp().setVertexColorBase(0x5000);
    // The first vertex is x 1, y 2, z -3 (FF FD), colour offset 4, s 0x0400 and t 0x0020. Offset 4
    // selects the second word, 0x55667788, or (85, 102, 119, 136). The second vertex has offset 0
    // and so the first word.
    const uint8_t indexed[24] = {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFD, 0x00, 0x04, 0x04, 0x00, 0x00, 0x20,
                                 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    writeBytes(rdram, 0x5104, std::vector<uint8_t>(std::begin(indexed), std::end(indexed)));
    rsp().setTexture(0, 0, 1, 0x8000, 0x8000);
    rsp().setVertexColorIndexed(0x5104, 2, 10); // word aligned is enough
    ASSERT_EQ(workload.srcWorldIndices.size(), 2u);
    EXPECT_EQ(
        dumpLines({"vertex 0 "}),
        "vertex 0 pos=(1.0000,2.0000,-3.0000) vel=(0.0000,0.0000,0.0000) tc=(16.0000,0.5000) tcVel=(0.0000,0.0000) "
        "col=(85,102,119,136) viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(1.0000,2.0000,-3.0000,1.0000) "
        "screen=(320.0000,-120.0000,-0.9971,1.0000)\n");
    EXPECT_EQ(workload.srcCol[4], 0x11);
    EXPECT_EQ(rsp().vertexIndices[10], 0u);
    EXPECT_EQ(rsp().vertexIndices[11], 1u);
    // A colour offset past the committed range ignores the whole load.
    rsp().vertexColorBase = 0x1FFFFFFE;
    rsp().setVertexColorIndexed(0x5104, 2, 0);
    EXPECT_EQ(workload.srcWorldIndices.size(), 2u);

    // 24-byte vertices: the velocity is the position minus the previous one.
    const uint8_t extended[24] = {0x00, 0x0A, 0x00, 0x14, 0x00, 0x1E, 0,    0,    0,    0,    0, 0,
                                  1,    2,    3,    4,    0x00, 0x08, 0x00, 0x18, 0xFF, 0xFF, 0, 0};
    writeBytes(rdram, 0x5200, std::vector<uint8_t>(std::begin(extended), std::end(extended)));
    rsp().setExtendedVertex(0x5200, 1, 3);
    ASSERT_EQ(workload.srcWorldIndices.size(), 3u);
    // Vertices of the indexed format have velocity entries too, so 3 vertices make 9 values and
    // the arrays stay in step.
    EXPECT_EQ(workload.srcVel.size(), 9u);
    EXPECT_EQ(workload.srcTcVel.size(), 6u);
    EXPECT_EQ(workload.srcVel[6], 2.0f);
    EXPECT_EQ(workload.srcVel[7], -4.0f);
    EXPECT_EQ(workload.srcVel[8], 31.0f);
    EXPECT_EQ(workload.srcPos[6], 10.0f);
    EXPECT_EQ(workload.srcCol[8], 1);
}

// A branch is taken when the vertex's depth is below the given value, or when forced. An index
// past the table wins over forcing, and a branch not taken leaves the cursor alone.
TEST_F(VertexTest, DepthBranchesCompareWithTheVertex) {
    loadVertices({TestVertex{0, 0, 0}}); // screen z 0.5, clip w 1
    writeU32(rdram, 0x6000, 0);
    const DisplayList* const start = reinterpret_cast<const DisplayList*>(rdram.get() + 0x7000);
    // A taken branch leaves the cursor one command before the target, so that stepping on to the
    // next command lands on the target.
    const DisplayList* const target = reinterpret_cast<const DisplayList*>(rdram.get() + 0x6000) - 1;
    struct Case {
        const char* name;
        bool w;
        uint16_t index;
        // For z this is 16.16, compared with screen z x 1024, so 512u << 16 is the exact tie and
        // one more is the smallest value that branches. For w it is a whole number.
        uint32_t value;
        bool forceExtended;
        bool forceSetting;
        bool taken;
    } cases[] = {
        {"z: 0.5 x 1024 = 512 is not below 512", false, 0, 512u << 16, false, false, false},
        {"z: above", false, 0, (512u << 16) + 1, false, false, true},
        {"z: forced by the extension", false, 0, 0, true, false, true},
        {"z: forced by the setting", false, 0, 0, false, true, true},
        {"z: an index past the table never branches", false, 256, 0xFFFFFFFF, true, true, false},
        {"w: 1 is not above 1", true, 0, 1, false, false, false},
        {"w: 2 is", true, 0, 2, false, false, true},
        {"w: an index past the table never branches", true, 300, 0xFFFFFFFF, false, true, false},
    };
    EnhancementConfiguration enhancements;
    // The context keeps a pointer to this local object, so the loop can change forceBranch in it
    // without setting the pointer again.
    state->context.enhancementConfiguration = &enhancements;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches stay as they were last set, so each case writes both, even when they are
        // false.
        rsp().setForceBranch(c.forceExtended);
        enhancements.forceBranch = c.forceSetting;
        const DisplayList* cursor = start;
        if (c.w) {
            rsp().branchW(0x6000, c.index, c.value, cursor);
        } else {
            rsp().branchZ(0x6000, c.index, c.value, cursor);
        }
        EXPECT_EQ(cursor, c.taken ? target : start);
    }
    // A target outside the committed range is not taken.
    state->setExtendedAddressing(1);
    const DisplayList* cursor = start;
    // The clip w of 1 is below 2, so the condition holds and the address alone prevents the
    // branch.
    rsp().branchW(0x9FFFFFFC, 0, 2, cursor);
    EXPECT_EQ(cursor, start);
}

} // namespace
} // namespace Vexil::test
