// Vertex loads through the SIMD blocks. Every per-vertex array of loads of many sizes, at the start,
// middle and end of the vertex table, with lighting, fog and texture generation on and off, through
// the blocks of four and the blocks of eight, compared bit for bit with a plain CPU model of the
// formulas; then the vertex table's words, a load off a word, attribute-source positions and the
// colour-indexed and extended formats through the same blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "geometry_fixture.h"
#include "tavric/rdram.h"

namespace Vexil::test {
namespace {

constexpr uint32_t GeometryFog = 0x00010000;
constexpr uint32_t GeometryLighting = 0x00020000;
constexpr uint32_t GeometryTextureGen = 0x00040000;
constexpr uint32_t GeometryTextureGenLinear = 0x00080000;
constexpr uint32_t AllModes = GeometryFog | GeometryLighting | GeometryTextureGen | GeometryTextureGenLinear;

// What the arrays must hold for one vertex.
struct ExpectedVertex {
    float position[3] = {};
    float texcoord[2] = {};
    uint8_t color[4] = {};
    float clip[4] = {};
    float screen[4] = {};
};

// The CPU model: row vectors (p x M), each sum taken from its first term on; the screen position is
// the clip position times 1 / w through the viewport with y flipped, and keeps w; texture
// coordinates are the 16-bit value times the scale, rounded to single precision, times 2^-21, or the
// scales themselves under texture generation.
struct Model {
    float mvp[4][4] = {};
    RSPViewportEntry viewport;
    uint16_t scaleS = 0;
    uint16_t scaleT = 0;
    bool textureGeneration = false;

    Model(const Matrix4& model, const Matrix4& projection, const RSPViewportEntry& viewportEntry, uint16_t s,
          uint16_t t, bool generation)
        : viewport(viewportEntry), scaleS(s), scaleT(t), textureGeneration(generation) {
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                float sum = model.m[r][0] * projection.m[0][c];
                for (int k = 1; k < 4; k++) {
                    sum = sum + model.m[r][k] * projection.m[k][c];
                }
                mvp[r][c] = sum;
            }
        }
    }

    ExpectedVertex vertex(const float (&p)[3], int16_t s, int16_t t, const uint8_t (&color)[4]) const {
        ExpectedVertex v;
        std::memcpy(v.position, p, sizeof(v.position));
        std::memcpy(v.color, color, sizeof(v.color));
        if (textureGeneration) {
            v.texcoord[0] = float(scaleS);
            v.texcoord[1] = float(scaleT);
        } else {
            v.texcoord[0] = float(int32_t(s) * int32_t(scaleS)) * (1.0f / 2097152.0f);
            v.texcoord[1] = float(int32_t(t) * int32_t(scaleT)) * (1.0f / 2097152.0f);
        }
        for (int c = 0; c < 4; c++) {
            v.clip[c] = p[0] * mvp[0][c] + p[1] * mvp[1][c] + p[2] * mvp[2][c] + mvp[3][c];
        }
        const float inverseW = 1.0f / v.clip[3];
        v.screen[0] = v.clip[0] * inverseW * viewport.scale[0] + viewport.translate[0];
        v.screen[1] = -v.clip[1] * inverseW * viewport.scale[1] + viewport.translate[1];
        v.screen[2] = v.clip[2] * inverseW * viewport.scale[2] + viewport.translate[2];
        v.screen[3] = v.clip[3];
        return v;
    }

    ExpectedVertex vertex(const TestVertex& t) const {
        const float p[3] = {float(t.x), float(t.y), float(t.z)};
        return vertex(p, t.s, t.t, t.color);
    }
};

// Bit patterns, so NaN and the sign of zero count.
std::vector<uint32_t> bits(const float* values, size_t count) {
    std::vector<uint32_t> result(count);
    std::memcpy(result.data(), values, count * sizeof(float));
    return result;
}

// Deterministic vertices over the whole 16-bit range, with the extremes and the origin (where a
// perspective w is 0) among them.
class VertexSource {
public:
    std::vector<TestVertex> next(uint32_t count) {
        std::vector<TestVertex> vertices(count);
        for (TestVertex& v : vertices) {
            v.x = int16_t(word());
            v.y = int16_t(word());
            v.z = int16_t(word());
            v.flag = uint16_t(word());
            v.s = int16_t(word());
            v.t = int16_t(word());
            const uint32_t color = state;
            std::memcpy(v.color, &color, 4);
            word();
        }
        if (count > 2) {
            vertices[1] = TestVertex{-32768, 32767, -32768, 0xFFFF, -32768, 32767, {255, 0, 255, 0}};
            vertices[2] = TestVertex{0, 0, 0, 0, 0, 0, {1, 2, 3, 4}};
        }
        return vertices;
    }

private:
    uint32_t word() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state >> 8;
    }
    uint32_t state = 0x12345678;
};

// Parameter: the blocks of eight (AVX2) rather than of four.
class VertexBlockTest : public GeometryTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr uint32_t SourceAddress = 0x8000; // vertices of the loads under test

    VertexBlockTest() {
        wideAvailable = rsp().wideVertexBlocks;
        model.m[0][0] = 0.8660254f;
        model.m[0][2] = -0.5f;
        model.m[1][1] = 1.25f;
        model.m[2][0] = 0.5f;
        model.m[2][2] = 0.8660254f;
        model.m[3][0] = 17.25f;
        model.m[3][1] = -3.125f;
        model.m[3][2] = -40000.0f;
        model.m[3][3] = 1.0f;
        // A perspective projection: w is -z.
        projection.m[0][0] = 1.2071068f;
        projection.m[1][1] = 1.6094757f;
        projection.m[2][2] = -1.0001f;
        projection.m[2][3] = -1.0f;
        projection.m[3][2] = -20.001f;
        rsp().applyMatrix(projection, 0x3000, ProjectionLoad);
        // Records before the loads under test, so each index array holds a value of its own.
        writeVertices(rdram, SourceAddress, {TestVertex{}});
        rsp().setGeometryMode(GeometryLighting | GeometryFog | GeometryTextureGen);
        for (int i = 0; i < 3; i++) {
            const float x[3] = {1.0f, 0.0f, float(i)};
            const float y[3] = {0.0f, 1.0f, float(i)};
            rsp().setFog(256 + i, i);
            rsp().setLightCount(uint32_t(i + 1));
            rsp().setLookAtVectors(x, y);
            rsp().applyMatrix(model, 0x3040, ModelLoad);
            rsp().setVertex(SourceAddress, 1, 0);
        }
        rsp().clearGeometryMode(AllModes);
    }

    void SetUp() override {
        if (GetParam() && !wideAvailable) {
            GTEST_SKIP() << "the CPU has no AVX2 for the blocks of eight";
        }
        rsp().wideVertexBlocks = GetParam();
    }

    Model currentModel() {
        const uint32_t mode = rsp().geometryMode();
        const bool generation = (mode & GeometryLighting) != 0 && (mode & GeometryTextureGen) != 0;
        return Model(model, projection, rsp().viewportStack[rsp().viewportStackSize - 1], rsp().textureSettings.scaleS,
                     rsp().textureSettings.scaleT, generation);
    }

    // The workload vertices [first, first + expected.size()) hold the expected values and the
    // record indices of the load; the table maps entries from `entry` on to them.
    void expectVertices(size_t first, const std::vector<ExpectedVertex>& expected, uint32_t entry) {
        ASSERT_GE(workload.srcWorldIndices.size(), first + expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            SCOPED_TRACE("vertex " + std::to_string(i));
            const size_t v = first + i;
            const ExpectedVertex& e = expected[i];
            EXPECT_EQ(bits(&workload.srcPos[v * 3], 3), bits(e.position, 3));
            EXPECT_EQ(bits(&workload.srcTc[v * 2], 2), bits(e.texcoord, 2));
            EXPECT_EQ(std::vector<uint8_t>(&workload.srcCol[v * 4], &workload.srcCol[v * 4] + 4),
                      std::vector<uint8_t>(e.color, e.color + 4));
            EXPECT_EQ(bits(&workload.clipPositions[v * 4], 4), bits(e.clip, 4));
            EXPECT_EQ(bits(&workload.screenPositions[v * 4], 4), bits(e.screen, 4));
            EXPECT_EQ(workload.srcViewProjIndices[v], rsp().curViewProjIndex);
            EXPECT_EQ(workload.srcWorldIndices[v], rsp().curWorldIndex);
            EXPECT_EQ(workload.srcFogIndices[v], rsp().curFogIndex);
            EXPECT_EQ(workload.srcLightIndices[v], rsp().curLightIndex);
            EXPECT_EQ(workload.srcLightCounts[v], rsp().curLightCount);
            EXPECT_EQ(workload.srcLookAtIndices[v], rsp().curLookAtIndex);
            EXPECT_EQ(rsp().vertexIndices[entry + i], v);
        }
    }

    bool wideAvailable = false;
    Matrix4 model;
    Matrix4 projection;
    VertexSource source;
};

TEST_P(VertexBlockTest, LoadsMatchTheModelAtEverySizeAndPlace) {
    struct Mode {
        const char* name;
        uint32_t bits;
        uint16_t scaleS;
        uint16_t scaleT;
    } modes[] = {
        {"unlit, no fog", 0, 0xFFFF, 0x0001},
        {"lit and fogged", GeometryLighting | GeometryFog, 0x8000, 0x7FFF},
        {"lit with texture generation", GeometryLighting | GeometryTextureGen, 0x1234, 0xFFFF},
        {"fogged with linear generation, unlit so generation is off", GeometryFog | GeometryTextureGenLinear, 0x0400,
         0x0800},
    };
    const uint32_t counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 64};
    // Storage an earlier frame left dirty, enough for every load here: the arrays grow without
    // filling, so each load must write all it adds, zero velocities included.
    const size_t velocities = workload.srcVel.size();
    const size_t texcoordVelocities = workload.srcTcVel.size();
    workload.srcVel.resize(velocities + 16384, 1.0f);
    workload.srcTcVel.resize(texcoordVelocities + 16384, 1.0f);
    workload.srcVel.resize(velocities);
    workload.srcTcVel.resize(texcoordVelocities);
    for (const Mode& mode : modes) {
        rsp().clearGeometryMode(AllModes);
        rsp().setGeometryMode(mode.bits);
        rsp().setTexture(0, 0, 1, mode.scaleS, mode.scaleT);
        const Model expected = currentModel();
        for (const uint32_t count : counts) {
            for (const uint32_t entry : {0u, 1u, RSP::VertexCount - count}) {
                SCOPED_TRACE(std::string(mode.name) + ", " + std::to_string(count) + " vertices into entry " +
                             std::to_string(entry));
                const std::vector<TestVertex> vertices = source.next(count);
                writeVertices(rdram, SourceAddress, vertices);
                const size_t first = workload.srcWorldIndices.size();
                rsp().setVertex(SourceAddress, count, entry);
                std::vector<ExpectedVertex> wanted;
                for (const TestVertex& v : vertices) {
                    wanted.push_back(expected.vertex(v));
                }
                expectVertices(first, wanted, entry);
                EXPECT_EQ(std::vector<float>(workload.srcVel.begin(), workload.srcVel.end()),
                          std::vector<float>(workload.srcWorldIndices.size() * 3, 0.0f));
                EXPECT_EQ(std::vector<float>(workload.srcTcVel.begin(), workload.srcTcVel.end()),
                          std::vector<float>(workload.srcWorldIndices.size() * 2, 0.0f));
                // The table holds each vertex as game memory's words.
                for (uint32_t i = 0; i < count; i++) {
                    for (uint32_t w = 0; w < 4; w++) {
                        ASSERT_EQ(rsp().vertices[entry + i][w],
                                  tavric::rdram::read_u32(rdram.get(), tavric::rdram::base_address + SourceAddress +
                                                                           i * 16 + w * 4));
                    }
                }
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_P(VertexBlockTest, SourcesOffAWordWithoutAWorkloadAndFromAttributes) {
    rsp().setTexture(0, 0, 1, 0x8000, 0x8000);
    const Model expected = currentModel();
    // A physical address two bytes into a word (extended addressing): the table takes the
    // console's bytes in order.
    const std::vector<TestVertex> offWord = source.next(11);
    std::vector<uint8_t> bytes;
    for (const TestVertex& v : offWord) {
        const uint8_t vertex[16] = {uint8_t(v.x >> 8), uint8_t(v.x), uint8_t(v.y >> 8),    uint8_t(v.y),
                                    uint8_t(v.z >> 8), uint8_t(v.z), uint8_t(v.flag >> 8), uint8_t(v.flag),
                                    uint8_t(v.s >> 8), uint8_t(v.s), uint8_t(v.t >> 8),    uint8_t(v.t),
                                    v.color[0],        v.color[1],   v.color[2],           v.color[3]};
        bytes.insert(bytes.end(), std::begin(vertex), std::end(vertex));
    }
    writeBytes(rdram, SourceAddress + 2, bytes);
    state->setExtendedAddressing(1);
    size_t first = workload.srcWorldIndices.size();
    rsp().setVertex(0x80000000u | (SourceAddress + 2), 11, 100);
    state->setExtendedAddressing(0);
    std::vector<ExpectedVertex> wanted;
    for (const TestVertex& v : offWord) {
        wanted.push_back(expected.vertex(v));
    }
    expectVertices(first, wanted, 100);

    // Without a workload the table still takes the vertices.
    const std::vector<TestVertex> unrecorded = source.next(9);
    writeVertices(rdram, SourceAddress, unrecorded);
    state->setCurrentWorkload(nullptr);
    rsp().setVertex(SourceAddress, 9, 20);
    state->setCurrentWorkload(&workload);
    EXPECT_EQ(rsp().vertices[28][0], uint32_t(uint16_t(unrecorded[8].x)) << 16 | uint16_t(unrecorded[8].y));
    EXPECT_EQ(rsp().vertices[20][3], uint32_t(unrecorded[0].color[0]) << 24 | uint32_t(unrecorded[0].color[1]) << 16 |
                                         uint32_t(unrecorded[0].color[2]) << 8 | unrecorded[0].color[3]);

    // Attribute-source positions (three floats each) for an odd count: the clip and screen
    // positions follow them.
    const std::vector<TestVertex> sourced = source.next(13);
    writeVertices(rdram, SourceAddress, sourced);
    wanted.clear();
    for (uint32_t i = 0; i < 13; i++) {
        const float p[3] = {float(i) * 0.75f - 4.0f, 1000.5f - float(i * i), -2.0f * float(i) - 30.0f};
        for (uint32_t c = 0; c < 3; c++) {
            writeU32(rdram, 0x9000 + i * 12 + c * 4, std::bit_cast<uint32_t>(p[c]));
        }
        wanted.push_back(expected.vertex(p, sourced[i].s, sourced[i].t, sourced[i].color));
    }
    rsp().setVertexAttributeSource(0, true, 0x9000, SourceAddress);
    first = workload.srcWorldIndices.size();
    rsp().setVertex(SourceAddress, 13, 7);
    rsp().setVertexAttributeSource(0, false, 0, 0);
    expectVertices(first, wanted, 7);
}

TEST_P(VertexBlockTest, TheColourIndexedAndExtendedFormatsThroughTheBlocks) {
    rsp().setTexture(0, 0, 1, 0x2000, 0xC000);
    rsp().setGeometryMode(GeometryLighting | GeometryFog);
    const Model expected = currentModel();
    // A colour table of 64 bytes; each 12-byte vertex names a byte offset into it.
    std::vector<uint8_t> colors(64);
    for (uint32_t i = 0; i < colors.size(); i++) {
        colors[i] = uint8_t(i * 37 + 5);
    }
    writeBytes(rdram, 0xA000, colors);
    rsp().setVertexColorBase(0xA000);
    const std::vector<TestVertex> indexed = source.next(19);
    std::vector<uint8_t> bytes;
    std::vector<ExpectedVertex> wanted;
    for (uint32_t i = 0; i < indexed.size(); i++) {
        TestVertex v = indexed[i];
        const uint8_t offset = uint8_t((i * 7) % 60); // not always a multiple of 4
        const uint8_t vertex[12] = {uint8_t(v.x >> 8),
                                    uint8_t(v.x),
                                    uint8_t(v.y >> 8),
                                    uint8_t(v.y),
                                    uint8_t(v.z >> 8),
                                    uint8_t(v.z),
                                    0x5A,
                                    offset,
                                    uint8_t(v.s >> 8),
                                    uint8_t(v.s),
                                    uint8_t(v.t >> 8),
                                    uint8_t(v.t)};
        bytes.insert(bytes.end(), std::begin(vertex), std::end(vertex));
        std::memcpy(v.color, &colors[offset], 4);
        wanted.push_back(expected.vertex(v));
    }
    writeBytes(rdram, 0xB004, bytes); // word aligned is enough
    size_t first = workload.srcWorldIndices.size();
    rsp().setVertexColorIndexed(0xB004, 19, 31);
    expectVertices(first, wanted, 31);

    // 24-byte vertices: the standard 16 bytes, then the previous position.
    const std::vector<TestVertex> extended = source.next(21);
    bytes.clear();
    wanted.clear();
    std::vector<float> velocities;
    for (uint32_t i = 0; i < extended.size(); i++) {
        const TestVertex& v = extended[i];
        const int16_t previous[3] = {int16_t(v.x - int16_t(i)), int16_t(v.y + 3), int16_t(i * 100)};
        const uint8_t vertex[24] = {uint8_t(v.x >> 8),
                                    uint8_t(v.x),
                                    uint8_t(v.y >> 8),
                                    uint8_t(v.y),
                                    uint8_t(v.z >> 8),
                                    uint8_t(v.z),
                                    uint8_t(v.flag >> 8),
                                    uint8_t(v.flag),
                                    uint8_t(v.s >> 8),
                                    uint8_t(v.s),
                                    uint8_t(v.t >> 8),
                                    uint8_t(v.t),
                                    v.color[0],
                                    v.color[1],
                                    v.color[2],
                                    v.color[3],
                                    uint8_t(previous[0] >> 8),
                                    uint8_t(previous[0]),
                                    uint8_t(previous[1] >> 8),
                                    uint8_t(previous[1]),
                                    uint8_t(previous[2] >> 8),
                                    uint8_t(previous[2]),
                                    0,
                                    0};
        bytes.insert(bytes.end(), std::begin(vertex), std::end(vertex));
        wanted.push_back(expected.vertex(v));
        velocities.insert(velocities.end(), {float(v.x) - float(previous[0]), float(v.y) - float(previous[1]),
                                             float(v.z) - float(previous[2])});
    }
    writeBytes(rdram, 0xC000, bytes);
    first = workload.srcWorldIndices.size();
    rsp().setExtendedVertex(0xC000, 21, 200);
    expectVertices(first, wanted, 200);
    ASSERT_EQ(workload.srcVel.size(), workload.srcWorldIndices.size() * 3);
    EXPECT_EQ(std::vector<float>(workload.srcVel.begin() + long(first * 3), workload.srcVel.end()), velocities);
}

INSTANTIATE_TEST_SUITE_P(Widths, VertexBlockTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& width) { return width.param ? "Eight" : "Four"; });

} // namespace
} // namespace Vexil::test
