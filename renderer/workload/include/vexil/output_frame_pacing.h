#pragma once
// How many output frames a batch of game frames yields and where each lies between the previous
// game frame (weight 0) and the batch's own (weight 1). A fixed-point accumulator: each batch adds
// the present rate R to `presentTicks`, each output frame consumes the game rate g from
// `gameTicks`, so the remainder of R / g carries from batch to batch (g 30 at R 144 gives
// 4, 5, 5, 5, 5, 4 frames). A change of either rate starts both counters again.
//
// Owned by the workload thread; no locks.

#include <cstdint>

namespace Vexil {

class OutputFramePacing {
public:
    struct Plan {
        uint32_t frames = 1;
        bool interpolating = false;
        float deltaTime = 1.0f / 30.0f; // seconds per output frame
    };

    struct Weights {
        float previous = 0.0f; // w0: where the frame before this one lay
        float current = 1.0f;  // w1: where this frame lies
    };

    uint64_t presentTicks = 0;
    uint64_t gameTicks = 0;
    uint32_t lastGameRate = 0;
    uint32_t lastPresentRate = 0;
    // Set when the workload thread had to wait for the present thread to free an interpolation
    // target: the next batch of two or more frames becomes one frame shorter.
    bool catchUp = false;

    // The batch's plan for game rate g and present rate R (0: the game's own rate, counters kept).
    // `interpolatable` is false when the batch cannot be interpolated: it is paused, or no
    // displayed framebuffer was found.
    Plan plan(uint32_t gameRate, uint32_t presentRate, bool interpolatable);

    // Of the current batch's next frame, interpolating: its weights, clamped to 0..1. Computed on
    // signed values, since `gameTicks` + R may lie below `presentTicks` when a remainder carried.
    Weights interpolatedWeights() const;
    // The ticks after the next frame: `gameTicks` + g when interpolating, else unchanged.
    uint64_t nextTicks() const { return interpolating_ ? gameTicks + gameRate_ : gameTicks; }
    // A frame whose turn passed on the clock: it still consumes its game ticks.
    void skipFrame() { gameTicks += gameRate_; }
    // The frames of the batch that an early end drops, after frame k of `frames`.
    uint64_t droppedTicks(uint32_t k, uint32_t frames) const { return uint64_t(frames - k - 1) * gameRate_; }

private:
    uint32_t gameRate_ = 0;
    uint32_t presentRate_ = 0;
    bool interpolating_ = false;
};

} // namespace Vexil
