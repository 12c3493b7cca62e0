#pragma once
// The per-batch parameters that rendering an output frame uses: the resolution scale, the aspect
// ratios, the extended-aspect fraction and the present rate, worked out from the user
// configuration and the window's state once per batch by the workload thread.

#include <array>
#include <cstdint>

#include "vexil/user_configuration.h"

namespace Vexil {

struct FrameParameters {
    std::array<float, 4> resolutionScale = {1.0f, 1.0f, 0.0f, 0.0f}; // horizontal, vertical, 0, 0
    uint32_t downsampleMultiplier = 1;
    bool unusedFlag = false;
    float gameAspect = 1.0f;             // width over height of the game's picture
    float targetAspect = 1.0f;           // the output's aspect ratio
    float aspectScale = 1.0f;            // targetAspect / gameAspect
    float extendedAspectFraction = 1.0f; // 0..1
    uint32_t presentRate = 0;            // frames per second to present; 0: the game's own rate
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

// What the parameters are worked out from.
struct FrameParameterInputs {
    uint32_t viewWidth = 0; // the VI view size of the batch's last workload
    uint32_t viewHeight = 0;
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
};

// Fills every field but the noise flags. An unknown picture height (0) reads as 4:3 with a
// reference height of 240; an unknown swap-chain size leaves Expand at the game's aspect, the
// Manual extended fraction at 0 and the integer window scale at 1.
void computeFrameParameters(const UserConfiguration& config, const FrameParameterInputs& inputs,
                            FrameParameters& params);

} // namespace Vexil
