#pragma once
// The copy-to-RAM pass of a full sync: the workload's framebuffer pairs are rendered at once on
// the "Framebuffer Graphics" worker, at scale 1.0 with the display-list state's own framebuffer
// manager, render targets and framebuffer renderer, and the rows every pair drew are written back
// into game memory before the full sync returns, so that game code reading its framebuffers finds
// the rendered frame. A pair that samples, without the framebuffer fast path, memory an earlier
// pair drew into forces the earlier pairs to be rendered and written back before its textures are
// resolved; without "Copy with GPU" every pair boundary does.
//
// Gfx Thread only; one object per full sync. The texture cache's deletion lock taken here is
// released by the full sync after eviction.

#include <cstdint>

#include "vexil/render_target.h"

namespace Vexil {

class State;
struct Framebuffer;
struct Workload;

class FramebufferSync {
public:
    FramebufferSync(State& state, Workload& workload);

    // The whole pass (prepares the targets, renders the pairs piece by piece).
    void run();
    // Fills the current pair's values; false for a pair whose draw area is empty.
    bool preparePair(uint32_t index);
    // preparePair, then the render targets of its colour and depth framebuffers.
    bool prepareTargets(uint32_t index);
    // Renders pairs [renderedPairs, end) and writes their rows into game memory.
    void renderPairs(uint32_t end);

    uint32_t renderedPairs = 0;
    uint32_t loadCursor = 0;
    uint32_t tileCursor = 0;
    uint32_t tilesPrepared = 0;
    bool uploadersListed = false;
    ResolutionScale resolutionScale{1.0f, 1.0f, {0.0f, 0.0f}};
    TargetFramebufferKey targetKeys;
    uint32_t drawHeight = 0;
    uint32_t colorWidth = 0;
    uint32_t depthWidth = 0;
    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    uint32_t colorTop = 0;
    uint32_t colorBottom = 0;
    uint32_t depthTop = 0;
    uint32_t depthBottom = 0;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    uint32_t drawnPairs = 0;

private:
    void restartRecording();
    // The target's contents before the pair draws: kept, converted from the framebuffer's other
    // kind of target, or cleared, then the rows it lacks loaded; true when rows were loaded.
    bool prepareContents(Framebuffer& framebuffer, RenderTarget* target, bool changed, uint32_t usage,
                         uint32_t imageFmt, uint32_t pairIndex, uint32_t rowWidth);
    // Loads the rows of the framebuffer's game memory its target does not hold yet; true when an
    // upload was recorded.
    bool loadRows(Framebuffer& framebuffer, RenderTarget* target, uint32_t pairIndex, uint32_t rowWidth,
                  uint32_t imageFmt, uint32_t usage);
    // Writes rows [top, bottom) of the framebuffer's last readback into game memory, up to the end
    // of the committed range.
    void writeBack(Framebuffer& framebuffer, uint32_t rowWidth, uint32_t top, uint32_t bottom);

    State& state;
    Workload& workload;
};

} // namespace Vexil
