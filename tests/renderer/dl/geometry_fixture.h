#pragma once
// A scene for the geometry paths: a begun workload, a microcode with the F3DEX2 family's matrix
// and cull bits, identity model and projection matrices, a 320 x 240 viewport, a 320-pixel 16-bit
// colour image and a depth image, all written into the test's game memory the way a display list
// leaves them. Checks read the workload through its dump, filtered to the lines that matter.

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "state_fixture.h"
#include "vexil/gbi.h"
#include "vexil/workload_dump.h"

namespace Vexil::test {

class GeometryTest : public StateTest {
protected:
    static constexpr uint32_t ColorAddress = 0x100000;
    static constexpr uint32_t DepthAddress = 0x200000;
    static constexpr uint32_t IdentityAddress = 0x1000;
    static constexpr uint32_t MatrixAddress = 0x1040;
    static constexpr uint32_t ViewportAddress = 0x1080;
    static constexpr uint32_t VertexAddress = 0x2000;
    static constexpr uint8_t ProjectionLoad = 0x04 | 0x02;
    static constexpr uint8_t ModelLoad = 0x02;
    static constexpr uint32_t CullFront = 0x200;
    static constexpr uint32_t CullBack = 0x400;
    static constexpr uint32_t CullBoth = 0x600;

    GeometryTest() { setUpScene(); }

    RSP& rsp() { return *state->rsp; }
    RDP& rdp() { return *state->rdp; }

    static GBI sceneGBI() {
        GBI gbi;
        gbi.family = GBIFamily::F3DEX2;
        gbi.constants = {
            {uint32_t(GBIConstant::G_MTX_PROJECTION), 0x04},    {uint32_t(GBIConstant::G_MTX_LOAD), 0x02},
            {uint32_t(GBIConstant::G_MTX_PUSH), 0x01},          {uint32_t(GBIConstant::G_CULL_FRONT), CullFront},
            {uint32_t(GBIConstant::G_CULL_BACK), CullBack},     {uint32_t(GBIConstant::G_CULL_BOTH), CullBoth},
            {uint32_t(GBIConstant::G_SHADING_SMOOTH), 0x200000}};
        return gbi;
    }

    // A fresh State over the same game memory and a freshly begun workload, set up as the scene.
    void restart(const GBI& gbi = sceneGBI()) {
        state = std::make_unique<State>(rdram.get(), &miWord, std::function<void()>());
        state->setCurrentWorkload(&workload);
        setUpScene(gbi);
    }

    void setUpScene(const GBI& gbi = sceneGBI()) {
        workload.begin(1);
        rsp().adoptGBI(gbi);
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        writeFixedPointMatrix(rdram, IdentityAddress, identity);
        rsp().matrix(IdentityAddress, ProjectionLoad);
        rsp().matrix(IdentityAddress, ModelLoad);
        writeViewport(rdram, ViewportAddress, {640, 480, 511}, {640, 480, 512});
        rsp().setViewport(ViewportAddress, 0x800, 0, 0);
        rdp().setColorImage(0, 2, 320, ColorAddress);
        rdp().setDepthImage(DepthAddress);
    }

    // Loads a model matrix whose w is the vertex's z: vertices with z <= 0 lie behind the camera.
    void loadDepthAsW() {
        const float depthAsW[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}};
        writeFixedPointMatrix(rdram, MatrixAddress, depthAsW);
        rsp().matrix(MatrixAddress, ModelLoad);
    }

    void loadVertices(const std::vector<TestVertex>& vertices, uint32_t index = 0) {
        writeVertices(rdram, VertexAddress, vertices);
        rsp().setVertex(VertexAddress, uint32_t(vertices.size()), index);
    }

    // The lines of the workload's dump that start with one of the prefixes, in dump order.
    std::string dumpLines(std::initializer_list<const char*> prefixes) const {
        std::istringstream dump(dumpWorkload(workload));
        std::string result;
        for (std::string line; std::getline(dump, line);) {
            for (const char* prefix : prefixes) {
                if (line.rfind(prefix, 0) == 0) {
                    result += line + "\n";
                    break;
                }
            }
        }
        return result;
    }
};

} // namespace Vexil::test
