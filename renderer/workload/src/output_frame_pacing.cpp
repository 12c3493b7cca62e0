// The output-frame accumulator of the workload thread.

#include "vexil/output_frame_pacing.h"

#include <algorithm>

namespace Vexil {

namespace {

// Spreads output frames over game frames with two running tick counts. Each interpolated plan adds
// the present rate to one count, and each output frame consumes the game rate from the other, so a
// 20 Hz game presented at 60 Hz gets 3 frames per batch. The weights are read from the same
// counts, so they are valid only after an interpolating plan.
float gameFrameTime(uint32_t gameRate) { return gameRate != 0 ? 1.0f / float(gameRate) : 1.0f / 30.0f; }

} // namespace

OutputFramePacing::Plan OutputFramePacing::plan(uint32_t gameRate, uint32_t presentRate, bool interpolatable) {
    gameRate_ = gameRate;
    presentRate_ = presentRate;
    interpolating_ = false;
    Plan result;
    result.deltaTime = gameFrameTime(gameRate);
    if (presentRate == 0) {
        return result;
    }
    if (gameRate == 0 || !interpolatable || presentRate <= gameRate) {
        presentTicks = 0;
        gameTicks = 0;
        lastGameRate = gameRate;
        lastPresentRate = presentRate;
        return result;
    }
    if (gameRate != lastGameRate || presentRate != lastPresentRate) {
        presentTicks = 0;
        gameTicks = 0;
        lastGameRate = gameRate;
        lastPresentRate = presentRate;
    }
    presentTicks += presentRate;
    // gameTicks never passes presentTicks: every batch ends with the frames it planned consumed
    // (skipped, dropped or rendered), which adds at most what this addition allows.
    result.frames = presentTicks > gameTicks ? std::max(uint32_t((presentTicks - gameTicks) / gameRate), 1u) : 1u;
    result.deltaTime = 1.0f / float(presentRate);
    result.interpolating = true;
    interpolating_ = true;
    // Dropping a frame still consumes its ticks, which keeps the remaining weights in phase; the
    // request is spent after one use.
    if (result.frames >= 2 && catchUp) {
        gameTicks += gameRate;
        result.frames--;
        catchUp = false;
    }
    return result;
}

OutputFramePacing::Weights OutputFramePacing::interpolatedWeights() const {
    const int64_t rate = int64_t(presentRate_);
    const int64_t present = int64_t(presentTicks);
    const int64_t game = int64_t(gameTicks);
    const int64_t next = game + int64_t(gameRate_);
    Weights weights;
    // At 20 to 60 Hz, with presentTicks at 60, gameTicks of 0, 20 and 40 give previous/current
    // weights of 0/0.33, 0.33/0.67 and 0.67/1.
    weights.previous = std::clamp(float(game + rate - present) / float(rate), 0.0f, 1.0f);
    weights.current = std::clamp(float(next + rate - present) / float(rate), 0.0f, 1.0f);
    return weights;
}

} // namespace Vexil
