#pragma once
// The display-list state over a fresh test rdram, with the MI interrupt word and a counting
// interrupt callback, and a workload the state records into. Draws go through the same steps the
// triangle and rectangle paths take: check the change set, set the geometry fields, update.

#include <gtest/gtest.h>

#include <memory>

#include "game_memory.h"
#include "vexil/state.h"
#include "vexil/workload.h"

namespace Vexil::test {

class StateTest : public ::testing::Test {
protected:
    StateTest() {
        state = std::make_unique<State>(rdram.get(), &miWord, [this] { interruptChecks++; });
        state->setCurrentWorkload(&workload);
    }

    // Opens a pair on the current images with one perspective projection, as the first triangle
    // of a pair does.
    void openPair(uint32_t colorAddress = 0x100000, uint32_t depthAddress = 0x200000) {
        workload.addFramebufferPair(colorAddress, 0, 2, 320, depthAddress);
        workload.fbPairs.current().appendProjection(0, ProjectionType::Perspective);
    }

    // Adds `triangles` triangles to the current draw call, with the texture settings given.
    void draw(uint32_t triangles, uint8_t textureOn = 1, uint8_t textureTile = 0, uint8_t textureLevels = 1) {
        const bool changed = state->checkDrawCallChanges();
        state->drawCall.textureOn = textureOn;
        state->drawCall.textureTile = textureTile;
        state->drawCall.textureLevels = textureLevels;
        state->drawCall.triangleCount += triangles;
        if (changed) {
            state->updateDrawStatus();
        }
    }

    // The draw calls of the current pair's last projection.
    const Projection& lastProjection() {
        const FramebufferPair& pair = workload.fbPairs.current();
        return pair.projections[pair.projectionCount - 1];
    }

    TestRDRAM rdram;
    uint32_t miWord = 0;
    uint32_t interruptChecks = 0;
    Workload workload;
    std::unique_ptr<State> state;
};

} // namespace Vexil::test
