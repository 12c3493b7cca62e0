// Vertex processing on the software Vulkan driver against the CPU vertex reference: rspProcess over
// 130 vertices (two full groups of 64 and a partial one, starting past the first vertices), lit by two
// directional lights, ambient and a point light, fogged and with generated texture coordinates;
// rspModify with every kind of modification; and the vertex depth test, which passes a group's faces
// on whole or not at all.
//
// Tolerance: the GPU works in single precision and the reference in double, so results are compared
// within 1e-4 times the larger of 1 and the expected value's size (screen coordinates reach a few
// hundred). That is hundreds of single-precision steps of headroom, and far below what a misread
// record, a wrong matrix order or a missing term changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "pass_test.h"
#include "vertex_reference.h"
#include "vexil/descriptor_sets.h"
#include "vexil/matrix_math.h"
#include "vexil/rsp_records.h"
#include "vexil/shader_constants.h"

namespace Vexil::test {
namespace {

// Formatted buffers are read through a view with a texel format, structured ones through a view
// with an element stride; each needs its own flag when the buffer is created.
constexpr trelm::RenderBufferFlags FormattedFlags = trelm::RenderBufferFlag::FORMATTED;
constexpr trelm::RenderBufferFlags StructuredFlags = trelm::RenderBufferFlag::STORAGE;

// The tolerance is absolute up to a size of 1 and relative beyond it: an expected 320 allows
// 0.032, an expected 0.001 allows 0.0001. EXPECT lets the remaining components be checked after a
// failure.
void expectClose(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 1e-4 * std::max(1.0, std::fabs(expected))) << what;
}

// Narrows to single precision and keeps rows as rows, so the GPU gets the same row-vector
// convention as the reference.
Matrix4 toMatrix(const ReferenceMatrix& matrix) {
    Matrix4 result;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            result.m[r][c] = float(matrix[r][c]);
        }
    }
    return result;
}

// A rotation about an axis by an angle, scaled and moved, as row vectors.
ReferenceMatrix worldMatrix(double angle, int axis, double scale, std::array<double, 3> translation) {
    ReferenceMatrix m{};
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // The two axes that turn, in cyclic order after the fixed one: axis 1 gives a = 2 and b = 0,
    // so a positive angle turns z towards x. Swapping them would reverse the rotation.
    const int a = (axis + 1) % 3;
    const int b = (axis + 2) % 3;
    m[axis][axis] = scale;
    m[a][a] = c * scale;
    m[a][b] = s * scale;
    m[b][a] = -s * scale;
    m[b][b] = c * scale;
    // With row vectors the translation belongs in the last row, and the 1 keeps w at 1 for a
    // point.
    m[3] = {translation[0], translation[1], translation[2], 1.0};
    return m;
}

// A perspective projection (w = -z) for points in front of the camera at negative z.
ReferenceMatrix perspective(double near, double far) {
    ReferenceMatrix m{};
    m[0][0] = 1.2;
    m[1][1] = 1.6;
    // Together with m[3][2] this sends z = -near to -1 and z = -far to 1 after the division by w.
    // The two distances must differ, or the divisor is zero.
    m[2][2] = -(far + near) / (far - near);
    m[2][3] = -1.0;
    m[3][2] = -2.0 * far * near / (far - near);
    return m;
}

// Adds upload helpers for the two kinds of shader input, typed texel buffers and arrays of
// records. The tests own the returned buffers and must keep them alive until the dispatch has run
// and the results are read back.
class VertexPassesLavapipeTest : public PassLavapipeTest {
protected:
    // A buffer with one formatted view over the array.
    struct Formatted {
        // Members are destroyed in reverse order, so both views go before the buffer they were
        // made from. Keep the buffer first.
        std::unique_ptr<trelm::RenderBuffer> buffer;
        std::unique_ptr<trelm::RenderBufferFormattedView> view;
        // Stays null unless a test fills it in to read the same bytes through another format.
        std::unique_ptr<trelm::RenderBufferFormattedView> secondView;
    };

    // The format describes one T, not one vertex: positions are pushed as three separate floats
    // and viewed as R32_FLOAT. Nothing checks that T and the format have the same size.
    template <typename T>
    Formatted formatted(const std::vector<T>& values, trelm::RenderFormat format) {
        Formatted result;
        result.buffer = uploadBuffer(values.data(), values.size() * sizeof(T), FormattedFlags);
        result.view = result.buffer->createBufferFormattedView(format);
        return result;
    }

    // The records are uploaded with their C++ layout, so sizeof(T) must equal the stride of the
    // structured view bound later.
    template <typename T>
    std::unique_ptr<trelm::RenderBuffer> structured(const std::vector<T>& values) {
        return uploadBuffer(values.data(), values.size() * sizeof(T), StructuredFlags);
    }
};

// One list of vertices and one scene feed both sides. They are built in double precision,
// flattened into the arrays the shader reads, rounded where the two sides must start from equal
// inputs, and then processed by the GPU and by referenceProcessVertex. A new input has to be added
// to the random setup, the flattening and the bindings alike.
TEST_F(VertexPassesLavapipeTest, ProcessingMatchesTheReferenceOverTwoFullGroupsAndAPartialOne) {
    // A start other than zero shows whether the shader offsets its reads and writes. The 130
    // vertices occupy indices 3 to 132 of arrays sized for 133.
    constexpr uint32_t First = 3;
    constexpr uint32_t Count = 130;
    constexpr uint32_t Total = First + Count;
    constexpr double CurFrameWeight = 0.75;

    ReferenceScene scene;
    // The second matrix has angle 0, so it only scales and moves and leaves w at 1. Vertices are
    // thus processed both with and without a real perspective division.
    scene.viewProjections = {perspective(1.0, 50.0), worldMatrix(0.0, 0, 0.2, {0.1, -0.1, 0.5})};
    scene.viewports = {{{160.0, 120.0, 0.5}, {160.0, 120.0, 0.5}}, {{64.0, 48.0, 0.25}, {80.0, 60.0, 0.5}}};
    scene.worlds = {worldMatrix(0.4, 1, 1.5, {0.0, 0.0, -8.0}), worldMatrix(-1.1, 0, 0.8, {1.0, -2.0, -5.0}),
                    worldMatrix(2.0, 2, 2.0, {-1.5, 0.5, -12.0})};
    // Lights 0 to 3: two directional lights, a point light and the ambient colour; 4 and 5: one
    // directional light and its ambient.
    scene.lights = {
        {{40.0, 90.0, -20.0}, {0.6, 0.3, 0.1}, 0, 0, 0},   {{-70.0, 10.0, 60.0}, {0.1, 0.5, 0.2}, 0, 0, 0},
        {{2.0, 1.0, -6.0}, {0.9, 0.8, 0.7}, 16, 200, 100}, {{0.15, 0.1, 0.2}, {0.15, 0.1, 0.2}, 0, 0, 0},
        {{0.0, 0.0, 127.0}, {1.0, 1.0, 1.0}, 0, 0, 0},     {{0.05, 0.05, 0.05}, {0.05, 0.05, 0.05}, 0, 0, 0},
    };
    scene.fogs = {{900.0, -700.0}, {2500.0, -2300.0}};
    scene.lookAts = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}}, {{0.0, 0.6, 0.8}, {0.8, 0.0, -0.6}}};

    // The seed is fixed and the standard defines this generator's sequence, so a failing vertex
    // can be reproduced. Each call of the lambda draws once, and braced lists evaluate from left
    // to right, so adding or moving a call changes the values that follow.
    std::mt19937 random(130);
    const auto uniform = [&](double low, double high) {
        return low + (high - low) * (random() / double(std::mt19937::max()));
    };
    std::vector<ReferenceVertex> vertices(Total);
    for (uint32_t i = 0; i < Total; i++) {
        ReferenceVertex& v = vertices[i];
        v.position = {uniform(-2.0, 2.0), uniform(-2.0, 2.0), uniform(-2.0, 2.0)};
        // Two of three vertices keep their default velocity, so moving and other vertices lie side
        // by side in one group.
        if (i % 3 == 0) {
            v.velocity = {uniform(-0.5, 0.5), uniform(-0.5, 0.5), uniform(-0.5, 0.5)};
        }
        v.texcoord = {uniform(-40.0, 40.0), uniform(-40.0, 40.0)};
        v.texcoordVelocity = {uniform(-2.0, 2.0), uniform(-2.0, 2.0)};
        // These bytes are bound twice later, as the colour and as the normal, so one random set
        // serves lit and unlit vertices.
        for (uint8_t& byte : v.bytes) {
            byte = uint8_t(random());
        }
        // Different divisors mix the records. Vertex 7 takes view-projection 1, world 1, fog index
        // 2 and the last case of the switch. Each index must stay inside its scene list, and a
        // light range too: start 4 with count 2 ends exactly at the sixth light.
        v.viewProjIndex = uint16_t(i % 2);
        v.worldIndex = uint16_t(i % 3);
        v.fogIndex = uint16_t(i % 5 == 0 ? 0 : 1 + i % 2);
        switch (i % 4) {
        case 0: break;
        case 1:
            v.lightIndex = 0;
            v.lightCount = 4;
            break;
        case 2:
            v.lightIndex = 4;
            v.lightCount = 2;
            break;
        default:
            v.lightIndex = 0;
            v.lightCount = 4;
            // Yields 1, 5 or 7 in turn, for vertices 3, 7 and 11. Above the low two bits stands 0
            // or 1, which matches the two look-at records; the low bits are 1 or 3.
            v.lookAtIndex = uint16_t((i / 4) % 3 == 0 ? 1 : ((1 << 2) | ((i / 4) % 3 == 1 ? 1 : 3)));
            v.texcoord = {1984.0, 4032.0}; // the texture scales
            v.texcoordVelocity = {0.0, 0.0};
            break;
        }
    }

    // The workload's arrays as display-list interpretation fills them.
    std::vector<float> positions, velocities, texcoords, texcoordVelocities;
    std::vector<uint8_t> colors, lightCounts;
    std::vector<uint16_t> viewProjIndices, worldIndices, fogIndices, lightIndices, lookAtIndices;
    // Components are laid end to end, so vertex i starts at i * 3 in the positions and velocities
    // and at i * 2 in the texture coordinates. The index arrays have one entry per vertex.
    for (const ReferenceVertex& v : vertices) {
        for (int k = 0; k < 3; k++) {
            positions.push_back(float(v.position[k]));
            velocities.push_back(float(v.velocity[k]));
        }
        for (int k = 0; k < 2; k++) {
            texcoords.push_back(float(v.texcoord[k]));
            texcoordVelocities.push_back(float(v.texcoordVelocity[k]));
        }
        colors.insert(colors.end(), v.bytes.begin(), v.bytes.end());
        viewProjIndices.push_back(v.viewProjIndex);
        worldIndices.push_back(v.worldIndex);
        fogIndices.push_back(v.fogIndex);
        lightIndices.push_back(v.lightIndex);
        lightCounts.push_back(v.lightCount);
        lookAtIndices.push_back(v.lookAtIndex);
    }
    std::vector<RSPViewport> viewports;
    for (const ReferenceViewport& r : scene.viewports) {
        RSPViewport viewport;
        for (int k = 0; k < 3; k++) {
            viewport.scale[k] = float(r.scale[k]);
            viewport.translate[k] = float(r.translate[k]);
        }
        viewports.push_back(viewport);
    }
    std::vector<RSPFog> fogs;
    for (const ReferenceFog& r : scene.fogs) {
        fogs.push_back({float(r.mul), float(r.offset)});
    }
    std::vector<RSPLight> lights;
    for (const ReferenceLight& r : scene.lights) {
        RSPLight light;
        for (int k = 0; k < 3; k++) {
            light.posDir[k] = float(r.posDir[k]);
            // The reference light has a single colour, so both colour fields of the record receive
            // it.
            light.col[k] = float(r.color[k]);
            light.colc[k] = float(r.color[k]);
        }
        light.kc = r.kc;
        light.kl = r.kl;
        light.kq = r.kq;
        lights.push_back(light);
    }
    std::vector<RSPLookAt> lookAts;
    for (const ReferenceLookAt& r : scene.lookAts) {
        RSPLookAt lookAt;
        for (int k = 0; k < 3; k++) {
            lookAt.x[k] = float(r.x[k]);
            lookAt.y[k] = float(r.y[k]);
        }
        lookAts.push_back(lookAt);
    }
    std::vector<Matrix4> viewProjections, worlds;
    for (const ReferenceMatrix& m : scene.viewProjections) {
        viewProjections.push_back(toMatrix(m));
    }
    for (const ReferenceMatrix& m : scene.worlds) {
        worlds.push_back(toMatrix(m));
    }
    // The reference sees exactly the single-precision values the GPU reads.
    for (ReferenceMatrix& m : scene.viewProjections) {
        for (auto& row : m) {
            for (double& value : row) {
                value = float(value);
            }
        }
    }
    for (ReferenceMatrix& m : scene.worlds) {
        for (auto& row : m) {
            for (double& value : row) {
                value = float(value);
            }
        }
    }
    // Only positions and velocities are rounded here. Texture coordinates, lights, fog and
    // viewports stay in double precision, where the rounding difference is far below the
    // tolerance.
    for (ReferenceVertex& v : vertices) {
        for (int k = 0; k < 3; k++) {
            v.position[k] = float(v.position[k]);
            v.velocity[k] = float(v.velocity[k]);
        }
    }

    Formatted pos = formatted(positions, trelm::R32_FLOAT);
    Formatted vel = formatted(velocities, trelm::R32_FLOAT);
    Formatted tc = formatted(texcoords, trelm::R32_FLOAT);
    Formatted tcVel = formatted(texcoordVelocities, trelm::R32_FLOAT);
    Formatted col = formatted(colors, trelm::R8_UINT);
    // The normals are the colour bytes read as signed numbers: a byte of 200 is 200 through the
    // first view and -56 through this one.
    col.secondView = col.buffer->createBufferFormattedView(trelm::R8_SINT);
    Formatted viewProjIdx = formatted(viewProjIndices, trelm::R16_UINT);
    Formatted worldIdx = formatted(worldIndices, trelm::R16_UINT);
    Formatted fogIdx = formatted(fogIndices, trelm::R16_UINT);
    Formatted lightIdx = formatted(lightIndices, trelm::R16_UINT);
    Formatted lightCnt = formatted(lightCounts, trelm::R8_UINT);
    Formatted lookAtIdx = formatted(lookAtIndices, trelm::R16_UINT);
    std::unique_ptr<trelm::RenderBuffer> viewportBuffer = structured(viewports);
    std::unique_ptr<trelm::RenderBuffer> fogBuffer = structured(fogs);
    std::unique_ptr<trelm::RenderBuffer> lightBuffer = structured(lights);
    std::unique_ptr<trelm::RenderBuffer> lookAtBuffer = structured(lookAts);
    std::unique_ptr<trelm::RenderBuffer> viewProjBuffer = structured(viewProjections);
    std::unique_ptr<trelm::RenderBuffer> worldBuffer = structured(worlds);
    // A known fill lets the test tell untouched output from written output. It is sized for four
    // floats per vertex; the texture coordinates upload only its first half.
    const std::vector<float> marker(Total * 4, -7.0f);
    std::unique_ptr<trelm::RenderBuffer> dstPos = uploadBuffer(marker.data(), Total * 16, StructuredFlags);
    std::unique_ptr<trelm::RenderBuffer> dstTc = uploadBuffer(marker.data(), Total * 8, StructuredFlags);
    std::unique_ptr<trelm::RenderBuffer> dstCol = uploadBuffer(marker.data(), Total * 16, StructuredFlags);

    const FramebufferRendererDrawDescriptorSet set(device());
    trelm::RenderDescriptorSet& descriptors = *set.descriptorSet;
    // Typed buffers pass null for the structured view and give their formatted view last. The
    // record buffers further down pass a structured view and no formatted one.
    descriptors.setBuffer(set.srcPos, pos.buffer.get(), 0, nullptr, pos.view.get());
    descriptors.setBuffer(set.srcVel, vel.buffer.get(), 0, nullptr, vel.view.get());
    descriptors.setBuffer(set.srcTc, tc.buffer.get(), 0, nullptr, tc.view.get());
    descriptors.setBuffer(set.srcTcVel, tcVel.buffer.get(), 0, nullptr, tcVel.view.get());
    descriptors.setBuffer(set.srcCol, col.buffer.get(), 0, nullptr, col.view.get());
    descriptors.setBuffer(set.srcNorm, col.buffer.get(), 0, nullptr, col.secondView.get());
    descriptors.setBuffer(set.srcViewProjIndices, viewProjIdx.buffer.get(), 0, nullptr, viewProjIdx.view.get());
    descriptors.setBuffer(set.srcWorldIndices, worldIdx.buffer.get(), 0, nullptr, worldIdx.view.get());
    descriptors.setBuffer(set.srcFogIndices, fogIdx.buffer.get(), 0, nullptr, fogIdx.view.get());
    descriptors.setBuffer(set.srcLightIndices, lightIdx.buffer.get(), 0, nullptr, lightIdx.view.get());
    descriptors.setBuffer(set.srcLightCounts, lightCnt.buffer.get(), 0, nullptr, lightCnt.view.get());
    descriptors.setBuffer(set.srcLookAtIndices, lookAtIdx.buffer.get(), 0, nullptr, lookAtIdx.view.get());
    // Strides in bytes, which have to match the uploaded records: 8 is two floats, for fog and
    // output texture coordinates, 16 is four floats, and 64 a 4 x 4 float matrix.
    const trelm::RenderBufferStructuredView view32 = {32, 0}, view8 = {8, 0}, view48 = {48, 0}, view64 = {64, 0},
                                            view16 = {16, 0};
    descriptors.setBuffer(set.rspViewportVector, viewportBuffer.get(), 0, &view32);
    descriptors.setBuffer(set.rspFogVector, fogBuffer.get(), 0, &view8);
    descriptors.setBuffer(set.rspLightVector, lightBuffer.get(), 0, &view48);
    descriptors.setBuffer(set.rspLookAtVector, lookAtBuffer.get(), 0, &view32);
    descriptors.setBuffer(set.viewProjTransforms, viewProjBuffer.get(), 0, &view64);
    descriptors.setBuffer(set.worldTransforms, worldBuffer.get(), 0, &view64);
    descriptors.setBuffer(set.dstPos, dstPos.get(), 0, &view16);
    descriptors.setBuffer(set.dstTc, dstTc.get(), 0, &view8);
    descriptors.setBuffer(set.dstCol, dstCol.get(), 0, &view16);

    RSPProcessCB constants;
    constants.vertexStart = First;
    constants.vertexCount = Count;
    // The two weights add up to 1 and both are exact in binary. The reference is given only the
    // current frame's weight, so a change there has to be matched here.
    constants.prevFrameWeight = 0.25f;
    constants.curFrameWeight = float(CurFrameWeight);
    ComputePass pass;
    pass.record = &library().rspProcess;
    pass.constants = &constants;
    pass.sets = {set.descriptorSet.get()};
    pass.writes = {dstPos.get(), dstTc.get(), dstCol.get()};
    // Rounds up: (130 + 63) / 64 is 3 groups, or 192 threads, of which the last 62 have no vertex
    // to process.
    pass.groups[0] = (Count + 63) / 64;
    dispatch(pass);

    const std::vector<uint8_t> posBytes = readBuffer(*dstPos, Total * 16);
    const std::vector<uint8_t> tcBytes = readBuffer(*dstTc, Total * 8);
    const std::vector<uint8_t> colBytes = readBuffer(*dstCol, Total * 16);
    std::vector<float> outPos(Total * 4), outTc(Total * 2), outCol(Total * 4);
    // The read-back is raw bytes; copying them into float vectors avoids reading floats through a
    // byte pointer.
    std::memcpy(outPos.data(), posBytes.data(), posBytes.size());
    std::memcpy(outTc.data(), tcBytes.data(), tcBytes.size());
    std::memcpy(outCol.data(), colBytes.data(), colBytes.size());
    // Vertices 0 to 2 must still hold the marker. If the shader wrote from index 0 instead of
    // vertexStart, this would catch it.
    for (uint32_t i = 0; i < First; i++) {
        EXPECT_EQ(outPos[i * 4], -7.0f) << "vertex " << i << " lies before vertexStart";
    }
    // Results sit at the source vertex's own index, not counted from vertexStart, so i addresses
    // the input and all three outputs.
    for (uint32_t i = First; i < Total; i++) {
        const ReferenceVertexResult expected = referenceProcessVertex(scene, vertices[i], CurFrameWeight);
        const std::string where = "vertex " + std::to_string(i);
        for (int k = 0; k < 4; k++) {
            expectClose(outPos[i * 4 + k], expected.position[k], where + " position " + std::to_string(k));
            expectClose(outCol[i * 4 + k], expected.color[k], where + " colour " + std::to_string(k));
        }
        for (int k = 0; k < 2; k++) {
            expectClose(outTc[i * 2 + k], expected.texcoord[k], where + " texture coordinate " + std::to_string(k));
        }
    }
}

// The steps are handed to the reference, which returns the starting vertices, the entry list for
// the shader and the expected positions. The GPU then applies the entries to a copy of the
// starting vertices.
TEST_F(VertexPassesLavapipeTest, ModificationsApplyEveryKindInDisplayListOrder) {
    // Ten processed vertices; the script modifies some and draws lines between others.
    std::vector<std::array<double, 4>> processed;
    for (int i = 0; i < 10; i++) {
        // Each vertex gets its own values, for example (33, 179, 0.3, 4) for vertex 3, so a write
        // to the wrong vertex or component shows up.
        processed.push_back({10.0 * i + 3.0, 200.0 - 7.0 * i, 0.1 * i, 1.0 + i});
    }
    // The step below packs two signed 16-bit numbers into one word. Casting through uint16_t keeps
    // the sign of the low half from spilling into the high half: -37 and 805 become 0xFFDB0325.
    const std::vector<ModifyStep> steps = {
        {ModifyStep::ScreenXY, 1, 0, (uint32_t(uint16_t(int16_t(-37))) << 16) | uint16_t(int16_t(805))},
        {ModifyStep::ScreenZ, 2, 0, 0x01F48000},
        {ModifyStep::ScreenXY, 3, 0, (uint32_t(400) << 16) | 40},
        {ModifyStep::ScreenXY, 3, 0, (uint32_t(120) << 16) | 36}, // the later one wins
        {ModifyStep::Line, 1, 4, 3},                              // its first end was moved before
        {ModifyStep::Line, 2, 5, 0},                              // its first end's depth was changed
        {ModifyStep::Line, 6, 6, 9},                              // both ends meet
        {ModifyStep::ScreenZ, 7, 0, 0x03FF0000},
        {ModifyStep::Line, 8, 9, 255},
    };
    const ModifyResult reference = referenceModifications(processed, steps);

    std::vector<float> initial;
    // Filled from the reference's own list and not from the local one, so that the buffer matches
    // what its entries and expected results refer to.
    for (const auto& position : reference.processed) {
        initial.insert(initial.end(), position.begin(), position.end());
    }
    std::unique_ptr<trelm::RenderBuffer> positions = uploadBuffer(initial.data(), initial.size() * 4, StructuredFlags);
    Formatted entries = formatted(reference.entries, trelm::R32_UINT);
    const FramebufferRendererBufferDescriptorSet set(device());
    const trelm::RenderBufferStructuredView view16 = {16, 0};
    set.descriptorSet->setBuffer(set.srcModifyPos, entries.buffer.get(), 0, nullptr, entries.view.get());
    set.descriptorSet->setBuffer(set.screenPos, positions.get(), 0, &view16);
    RSPModifyCB constants;
    // An entry takes two words, so the count is half the array's length. Passing the full length
    // would send the shader past the end.
    constants.modifyCount = uint32_t(reference.entries.size() / 2);
    ComputePass pass;
    pass.record = &library().rspModify;
    pass.constants = &constants;
    pass.sets = {set.descriptorSet.get()};
    pass.writes = {positions.get()};
    pass.groups[0] = (constants.modifyCount + 63) / 64;
    dispatch(pass);

    const std::vector<uint8_t> bytes = readBuffer(*positions, initial.size() * 4);
    std::vector<float> result(initial.size());
    std::memcpy(result.data(), bytes.data(), bytes.size());
    // Compares the whole expected list and not just the modified vertices, so a stray change to
    // another vertex fails too.
    for (size_t v = 0; v < reference.expected.size(); v++) {
        for (int k = 0; k < 4; k++) {
            expectClose(result[v * 4 + k], reference.expected[v][k],
                        "vertex " + std::to_string(v) + " component " + std::to_string(k));
        }
    }
}

// For each vertex, the shader gets a range of face indices to copy if the vertex passes the depth
// test and to replace with zeros if it does not. Six equal indices make triangles without area, so
// a draw of that range shows nothing.
TEST_F(VertexPassesLavapipeTest, DepthTestPassesTheFacesOfAVisibleVertexAndEmptiesThoseOfAHiddenOne) {
    // Background depth 0.5 on the left half of an 8 x 4 target, 0.2 on the right half.
    std::vector<float> depths(8 * 4);
    for (uint32_t i = 0; i < depths.size(); i++) {
        // Columns 0 to 3 get 0.5 and columns 4 to 7 get 0.2. A smaller depth is nearer, so the
        // right half hides more.
        depths[i] = (i % 8) < 4 ? 0.5f : 0.2f;
    }
    trelm::RenderTextureDesc depthDesc;
    depthDesc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    depthDesc.width = 8;
    depthDesc.height = 4;
    depthDesc.format = trelm::D32_FLOAT;
    depthDesc.flags = trelm::RenderTextureFlag::DEPTH_TARGET;
    std::unique_ptr<trelm::RenderTexture> depth = uploadTexture(depthDesc, depths.data());
    // Screen positions in console pixels at half the target's resolution.
    const std::vector<float> positions = {
        1.5f,  1.0f, 0.3f, 1.0f, // in front of the left half
        3.0f,  0.5f, 0.3f, 1.0f, // behind the right half
        1.0f,  1.0f, 0.5f, 1.0f, // exactly at the depth there
        -1.0f, 1.0f, 0.0f, 1.0f, // off the target
    };
    std::unique_ptr<trelm::RenderBuffer> screen = uploadBuffer(positions.data(), positions.size() * 4, StructuredFlags);
    // The values 100 to 111 are distinct and differ from both 0 and the marker, so a result tells
    // which source slot it came from.
    std::vector<uint32_t> faces(12);
    for (uint32_t i = 0; i < faces.size(); i++) {
        faces[i] = 100 + i;
    }
    std::unique_ptr<trelm::RenderBuffer> source = uploadBuffer(faces.data(), faces.size() * 4, StructuredFlags);
    const trelm::RenderBufferStructuredView view16 = {16, 0}, view4 = {4, 0};
    // With the scale of 2, vertex 0 lands on texel (3, 2) and passes with 0.3 against 0.5. Vertex
    // 1 lands on (6, 1) and fails with 0.3 against 0.2. Vertex 2 equals the stored 0.5, which a
    // float holds exactly, and passes. Vertex 3 lands at x = -2 and counts as hidden.
    const struct {
        uint32_t vertex;
        bool visible;
    } cases[] = {{0, true}, {1, false}, {2, true}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "vertex " << c.vertex);
        // A fresh destination for each case, so no result carries over from the one before. Of its
        // ten words the outer four, 0, 1, 8 and 9, must keep the marker.
        const std::vector<uint32_t> marker(10, 0xABCDu);
        std::unique_ptr<trelm::RenderBuffer> tested = uploadBuffer(marker.data(), marker.size() * 4, StructuredFlags);
        const RasterBufferDescriptorSet buffers(device());
        buffers.descriptorSet->setBuffer(buffers.screenPos, screen.get(), 0, &view16);
        buffers.descriptorSet->setBuffer(buffers.srcFaceIndices, source.get(), 0, &view4);
        buffers.descriptorSet->setBuffer(buffers.dstFaceIndices, tested.get(), 0, &view4);
        const RasterFramebufferDescriptorSet framebuffer(device());
        framebuffer.descriptorSet->setTexture(framebuffer.gBackgroundDepth, depth.get(),
                                              trelm::RenderTextureLayout::SHADER_READ);
        RSPVertexTestZCB constants;
        constants.resolutionScale[0] = 2.0f;
        constants.resolutionScale[1] = 2.0f;
        constants.vertexIndex = c.vertex;
        // Source and destination start at different places, so exchanged offsets would be noticed.
        // The six indices come from slots 3 to 8 and go to slots 2 to 7.
        constants.srcIndexStart = 3;
        constants.dstIndexStart = 2;
        constants.indexCount = 6;
        ComputePass pass;
        pass.record = &library().rspVertexTestZ;
        pass.constants = &constants;
        pass.sets = {buffers.descriptorSet.get(), framebuffer.descriptorSet.get()};
        pass.reads = {screen.get(), source.get()};
        pass.writes = {tested.get()};
        pass.readTextures = {depth.get()};
        dispatch(pass);
        const std::vector<uint8_t> bytes = readBuffer(*tested, marker.size() * 4);
        std::vector<uint32_t> result(marker.size());
        std::memcpy(result.data(), bytes.data(), bytes.size());
        for (uint32_t i = 0; i < result.size(); i++) {
            const bool written = i >= 2 && i < 8;
            // For a visible vertex, index 2 expects faces[3], which is 103, and index 7 expects
            // faces[8], which is 108. A hidden one expects 0 in the same six places, not the
            // marker, so skipping the write would fail.
            const uint32_t expected = !written ? 0xABCDu : (c.visible ? faces[3 + i - 2] : 0u);
            EXPECT_EQ(result[i], expected) << "index " << i;
        }
    }
}

} // namespace
} // namespace Vexil::test
